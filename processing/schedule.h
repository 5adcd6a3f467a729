// processing/schedule.h - CSchedule: at which times of which weekdays
// something is due (the delivery scheduler's "connection.sch", the robot
// boxes' schedules, the backup's "Sys.sch"), kept in a small binary file.
// Binding: the ".sch" layout, 32-bit little-endian words: version (2 written,
// 1 read), slot count N, N slot records (enabled, action, seven weekday
// flags from Sunday, time count M, M times in minutes after midnight), then
// the stored value.
// Contract: the owner names the file, loads it, sets the last check from
// its own record of its last run, asks IsDue and records its run after
// acting. A schedule belongs to one thread. Nothing here throws or logs.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kScheduleActionAny = 65535;   // a new slot's action
inline constexpr uint32_t kScheduleFileVersion = 2;
// Action bits named by CSchedule::GetDescription.
inline constexpr int32_t kScheduleActionDeliver = 0x20;
inline constexpr int32_t kScheduleActionFetch = 0x10;
inline constexpr int32_t kScheduleActionPullwick = 0x40;
inline constexpr int32_t kScheduleActionAll = 0x70;  // what the connection page gives a new slot
inline constexpr uint32_t kMinutesPerDay = 1440;

class CScheduleSlot {
 public:
  CScheduleSlot() = default;
  virtual ~CScheduleSlot() = default;
  CScheduleSlot(const CScheduleSlot&) = default;
  CScheduleSlot& operator=(const CScheduleSlot&) = default;

  // Day numbers 1 (Sunday) to 7 (Saturday); out of range reads 0 and
  // writes nothing.
  int GetDay(int day) const;
  void SetDay(int day, int flag);

  // Index of the first time t with last < t <= now (minutes of the day,
  // dates ignored) on a day the slot applies to (now's weekday); -1 when
  // none. Both are OLE dates.
  int Match(double lastCheck, double now) const;
  // "Mon,Tue,08:00 12:30 " - enabled days, then at most seven times, then
  // "..." when there are more.
  std::string GetDescription() const;

  int32_t m_enabled = 1;
  std::array<int32_t, 7> m_days{};  // index 0 Sunday
  std::vector<uint32_t> m_times;    // minutes after midnight, in entry order
  int32_t m_action = kScheduleActionAny;
};

class CSchedule {
 public:
  // Empty, last check today 00:00, stored value 0.
  CSchedule();
  virtual ~CSchedule() = default;
  CSchedule(const CSchedule&) = default;
  CSchedule& operator=(const CSchedule&) = default;

  // A bare name lies in the store folder; a name starting with "/" is a
  // full path.
  void SetFileName(const std::string& name) { m_fileName = name; }
  const std::string& GetFileName() const { return m_fileName; }
  std::string FilePath() const;

  // Empties the slots and reads the file. false for a missing or short
  // file; the slots read before a short record stay.
  bool Load();
  // Writes the whole schedule (version 2) under a new name and renames it
  // over the file. false when it could not be written; the old file stays.
  bool Save() const;

  int GetSize() const { return static_cast<int>(m_slots.size()); }
  bool GetAt(int index, CScheduleSlot& out) const;
  // Requires: 0 <= index < GetSize().
  void SetAt(int index, const CScheduleSlot& slot) { m_slots[static_cast<size_t>(index)] = slot; }
  int AddSlot(const CScheduleSlot& slot);
  void RemoveAll() { m_slots.clear(); }

  // The action of the first slot due since the last check, 0 when none. A
  // change of weekday since the last check first moves the last check to
  // 00:00 of now's day.
  int32_t IsDue();
  int32_t IsDue(double now);
  void SetLastCheck(double oleDate) { m_lastCheck = oleDate; }
  double GetLastCheck() const { return m_lastCheck; }

  int32_t GetStoredValue() const { return m_storedValue; }
  void SetStoredValue(int32_t value) { m_storedValue = value; }

  // The names of the actions in the value (0 names all three).
  static std::string GetDescription(int32_t action);

 private:
  std::vector<CScheduleSlot> m_slots;
  double m_lastCheck = 0;
  int32_t m_storedValue = 0;
  std::string m_fileName;
};

// What the slot edit dialog does, without a window: times are kept as
// "%H:%M" texts with their minutes, in list order.
class CScheduleDlg {
 public:
  // Why OK was refused.
  enum class Refusal { None, NoDay, NoTime };

  explicit CScheduleDlg(const CScheduleSlot& slot);
  // Adds one time unless the same text is listed; false when it was.
  bool AddTime(uint32_t minutes);
  // Every time from start (inclusive), stepping by interval, before end
  // (exclusive); start and end are swapped when end is before start. false
  // (nothing added) for a zero interval.
  bool AddSeries(uint32_t start, uint32_t end, uint32_t interval);
  void RemoveTimes(const std::vector<int>& indexes);
  void SetAllDays(bool on);
  void SetDay(int day, int flag);
  const std::vector<std::pair<std::string, uint32_t>>& Times() const { return m_times; }
  // Takes the times and days into the slot; a refusal leaves it as it was.
  Refusal OnOK();
  const CScheduleSlot& GetSlot() const { return m_slot; }

 private:
  CScheduleSlot m_slot;
  std::array<int32_t, 7> m_days{};
  std::vector<std::pair<std::string, uint32_t>> m_times;
};

// "%2.2d:%2.2d" of minutes after midnight.
std::string FormatScheduleTime(uint32_t minutes);
