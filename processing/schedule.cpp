// processing/schedule.cpp - schedules, their ".sch" file and the slot
// editor without a window.
#include "processing/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/settings.h"
#include "platform/file.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "processing/mail_router_strings.h"

namespace {

// A file larger than this is not a schedule (a slot holds at most a day's
// worth of minutes; this leaves room for many).
constexpr int64_t kMaxScheduleFileBytes = 4 * 1024 * 1024;
// Files of this version still have a word in the action's place; Load reads it and puts
// kScheduleActionAny in its stead.
constexpr uint32_t kVersionWithoutActions = 1;

// Index 0 is Sunday, the same order as a slot's m_days.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Minutes after midnight of an OLE date's time of day, and its weekday.
bool MinutesAndWeekday(double date, int& minutes, int& weekday) {
  platform::DateTimeParts parts;
  if (!platform::OleDateToParts(date, parts)) return false;
  // Seconds are dropped, so 10:30:59 counts as minute 630.
  minutes = parts.hour * 60 + parts.minute;
  weekday = parts.dayOfWeek;
  return true;
}

double StartOfDay(double date) {
  platform::DateTimeParts parts;
  // A date that cannot be split into parts falls back to its whole-day number, 45000.75 to 45000.
  if (!platform::OleDateToParts(date, parts)) return std::floor(date);
  parts.hour = parts.minute = parts.second = 0;
  double out = std::floor(date);
  platform::OleDateFromParts(parts, out);
  return out;
}

class CWordReader {
 public:
  explicit CWordReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  bool Read(uint32_t& value) {
    // m_at moves by 4 only after this check, so it cannot pass the size and the subtraction cannot
    // wrap. A failed read leaves the position and the value alone.
    if (m_bytes.size() - m_at < 4) return false;
    // Low byte first: 2C 01 00 00 reads as 300. The casts come before the shifts so that a high
    // top byte is not shifted into an int's sign bit.
    value = uint32_t(m_bytes[m_at]) | uint32_t(m_bytes[m_at + 1]) << 8 | uint32_t(m_bytes[m_at + 2]) << 16 |
            uint32_t(m_bytes[m_at + 3]) << 24;
    m_at += 4;
    return true;
  }
  bool Read(int32_t& value) {
    uint32_t word = 0;
    if (!Read(word)) return false;
    value = static_cast<int32_t>(word);
    return true;
  }

 private:
  const std::vector<uint8_t>& m_bytes;
  size_t m_at = 0;
};

// The counterpart of CWordReader::Read, low byte first; Save and Load depend on the two agreeing.
void PutWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  platform::File file;
  if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::DenyWrite,
                 platform::FileCreate::OpenExisting)) {
    return false;
  }
  const int64_t size = file.Size();
  // Checked before the resize, so an oversized file is refused without taking memory for it.
  if (size < 0 || size > kMaxScheduleFileBytes) return false;
  bytes.resize(static_cast<size_t>(size));
  if (size > 0 && file.ReadAt(0, bytes.data(), size) != size) return false;
  return true;
}

}  // namespace

std::string FormatScheduleTime(uint32_t minutes) {
  // Minute 545 becomes 09:05. Hours are not wrapped at midnight, so 1500 would show as 25:00;
  // callers reduce the value first where that matters.
  return platform::FormatText("%2.2d:%2.2d", {minutes / 60, minutes % 60});
}

// ---- CScheduleSlot

int CScheduleSlot::GetDay(int day) const {
  // Callers count days from 1 for Sunday to 7 for Saturday, one above the array index. Another
  // number reads as not set, and SetDay ignores it.
  if (day < 1 || day > 7) return 0;
  return m_days[static_cast<size_t>(day - 1)];
}

void CScheduleSlot::SetDay(int day, int flag) {
  if (day < 1 || day > 7) return;
  m_days[static_cast<size_t>(day - 1)] = flag;
}

// Gives the index of the first listed time after the last check and not after now, or -1. With a
// last check at 600 and now at 615, times 605 and 615 match but 600 does not. Just the time of day
// is compared, so both dates should lie on the same day; IsDue sees to that when the weekday
// changes.
int CScheduleSlot::Match(double lastCheck, double now) const {
  int lastMinutes = 0, nowMinutes = 0, lastDay = 0, nowDay = 0;
  if (!MinutesAndWeekday(lastCheck, lastMinutes, lastDay) || !MinutesAndWeekday(now, nowMinutes, nowDay)) {
    return -1;
  }
  if (m_days[static_cast<size_t>(nowDay)] == 0) return -1;
  for (size_t i = 0; i < m_times.size(); ++i) {
    // Signed and wide on purpose: subtracting the stored unsigned minutes directly would give an
    // unsigned result, and the test for >= 0 would hold for later times too.
    const int64_t t = m_times[i];
    if (nowMinutes - t >= 0 && t - lastMinutes > 0) return static_cast<int>(i);
  }
  return -1;
}

std::string CScheduleSlot::GetDescription() const {
  // Monday and Friday at 9:00 and 17:30 give "Mon,Fri,09:00 17:30 ", with the times directly after
  // the last comma.
  std::string text;
  for (size_t day = 0; day < m_days.size(); ++day) {
    if (m_days[day] != 0) text += std::string(kDayNames[day]) + ",";
  }
  const size_t shown = std::min<size_t>(m_times.size(), 7);
  for (size_t i = 0; i < shown; ++i) text += FormatScheduleTime(m_times[i] % kMinutesPerDay) + " ";
  if (m_times.size() > 7) text += "...";
  return text;
}

// ---- CSchedule

CSchedule::CSchedule() : m_lastCheck(StartOfDay(platform::OleDateNow())) {}

std::string CSchedule::FilePath() const {
  if (!m_fileName.empty() && m_fileName[0] == '/') return m_fileName;
  return SpoolPath(m_fileName.c_str());
}

bool CSchedule::GetAt(int index, CScheduleSlot& out) const {
  if (index < 0 || index >= GetSize()) return false;
  out = m_slots[static_cast<size_t>(index)];
  return true;
}

int CSchedule::AddSlot(const CScheduleSlot& slot) {
  m_slots.push_back(slot);
  return GetSize() - 1;
}

bool CSchedule::Load() {
  // The old slots go before the file is opened, so a failed load leaves the list empty or with the
  // slots read up to the failure.
  m_slots.clear();
  std::vector<uint8_t> bytes;
  if (m_fileName.empty() || !ReadWholeFile(FilePath(), bytes)) return false;
  CWordReader in(bytes);
  uint32_t version = 0, count = 0;
  if (!in.Read(version) || !in.Read(count)) return false;
  // The slot count needs no check of its own: the first read past the end stops the loop, however
  // large the count.
  for (uint32_t n = 0; n < count; ++n) {
    CScheduleSlot slot;
    uint32_t timeCount = 0;
    if (!in.Read(slot.m_enabled) || !in.Read(slot.m_action)) return false;
    // The action was read above in this version too, which keeps the following reads in place.
    if (version == kVersionWithoutActions) slot.m_action = kScheduleActionAny;
    for (int32_t& day : slot.m_days) {
      if (!in.Read(day)) return false;
    }
    if (!in.Read(timeCount)) return false;
    // Decision: a time count the file cannot back is a short record, read
    // without reserving room for it first.
    if (timeCount > (bytes.size() / 4)) return false;
    for (uint32_t i = 0; i < timeCount; ++i) {
      uint32_t minutes = 0;
      if (!in.Read(minutes)) return false;
      slot.m_times.push_back(minutes);
    }
    m_slots.push_back(std::move(slot));
  }
  int32_t stored = 0;
  // This last word is optional: a file that ends after its slots still loads and leaves
  // m_storedValue as it was.
  if (in.Read(stored)) m_storedValue = stored;
  return true;
}

// Writes the words in the order Load reads them, so a change to one needs the same change in the
// other. A slot with two times takes 12 words, 48 bytes: enabled, action, seven days, the count
// and the times.
bool CSchedule::Save() const {
  if (m_fileName.empty()) return false;
  std::vector<uint8_t> bytes;
  PutWord(bytes, kScheduleFileVersion);
  PutWord(bytes, static_cast<uint32_t>(m_slots.size()));
  for (const CScheduleSlot& slot : m_slots) {
    PutWord(bytes, static_cast<uint32_t>(slot.m_enabled));
    PutWord(bytes, static_cast<uint32_t>(slot.m_action));
    for (int32_t day : slot.m_days) PutWord(bytes, static_cast<uint32_t>(day));
    PutWord(bytes, static_cast<uint32_t>(slot.m_times.size()));
    for (uint32_t t : slot.m_times) PutWord(bytes, t);
  }
  PutWord(bytes, static_cast<uint32_t>(m_storedValue));

  // Decision: written beside the old file and renamed over it, so a failed
  // write never leaves half a schedule.
  const std::string path = FilePath();
  const std::string temporary = path + ".new";
  platform::File file;
  if (!file.Open(temporary, platform::FileAccess::ReadWrite, platform::FileShare::DenyAll,
                 platform::FileCreate::CreateAlways)) {
    return false;
  }
  // Flushed before the rename, so the new contents are handed on before they take the old file's
  // name.
  const bool written = file.WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size())) && file.Flush();
  // Closed even after a failed write, because the file is renamed or removed next.
  const bool closed = file.Close();
  // The rename is tried only when both steps before it worked. After a failure the temporary file
  // is removed and the former schedule stays in place.
  if (!written || !closed || !platform::RenameFile(temporary, path)) {
    platform::RemoveFile(temporary);
    return false;
  }
  return true;
}

int32_t CSchedule::IsDue() { return IsDue(platform::OleDateNow()); }

int32_t CSchedule::IsDue(double now) {
  int lastMinutes = 0, nowMinutes = 0, lastDay = 0, nowDay = 0;
  if (!MinutesAndWeekday(m_lastCheck, lastMinutes, lastDay) || !MinutesAndWeekday(now, nowMinutes, nowDay)) {
    return 0;
  }
  // On a new weekday the window starts again at midnight. With a last check on Monday 23:50 and
  // now Tuesday 00:10, a time of 00:05 is due, while Monday's 23:55 is passed over.
  if (lastDay != nowDay) m_lastCheck = StartOfDay(now);
  for (const CScheduleSlot& slot : m_slots) {
    // The first matching slot decides and later ones are not looked at. m_lastCheck is not moved
    // on to now, so the same time is reported again until it is moved forward.
    if (slot.Match(m_lastCheck, now) != -1) return slot.m_action;
  }
  return 0;
}

std::string CSchedule::GetDescription(int32_t action) {
  // Here 0 stands for all three actions, whereas from IsDue it means that nothing is due.
  const bool all = action == 0;
  std::string text;
  if (all || (action & kScheduleActionDeliver) != 0) text += platform::LoadStringResource(kStrActionDeliver) + " ";
  if (all || (action & kScheduleActionFetch) != 0) text += platform::LoadStringResource(kStrActionFetch) + " ";
  if (all || (action & kScheduleActionPullwick) != 0) text += platform::LoadStringResource(kStrActionPullwick) + " ";
  return text;
}

// ---- CScheduleDlg

CScheduleDlg::CScheduleDlg(const CScheduleSlot& slot) : m_slot(slot), m_days(slot.m_days) {
  // The editor changes its own copies of the times and days; the slot itself is written in OnOK.
  for (uint32_t t : slot.m_times) m_times.emplace_back(FormatScheduleTime(t), t);
}

bool CScheduleDlg::AddTime(uint32_t minutes) {
  // Wrapped into one day, so 1445 becomes 5 and is listed as 00:05. The shown text then serves as
  // the key that refuses duplicates.
  minutes %= kMinutesPerDay;
  const std::string text = FormatScheduleTime(minutes);
  for (const auto& entry : m_times) {
    if (entry.first == text) return false;
  }
  m_times.emplace_back(text, minutes);
  return true;
}

bool CScheduleDlg::AddSeries(uint32_t start, uint32_t end, uint32_t interval) {
  // An interval of 0 would keep the loop below on the same minute for ever.
  if (interval == 0) return false;
  if (end < start) std::swap(start, end);
  // The end is left out: 540 to 600 by 20 adds 540, 560 and 580. Times already listed are refused
  // by AddTime and passed over, and the series still counts as added.
  for (uint32_t t = start; t < end && t < kMinutesPerDay; t += interval) AddTime(t);
  return true;
}

void CScheduleDlg::RemoveTimes(const std::vector<int>& indexes) {
  std::vector<int> sorted(indexes);
  // Highest index first, so an erase does not shift the entries still to be removed. Repeats must
  // go as well: for 3, 3, 1 the second 3 would take the entry that moved up into that place.
  std::sort(sorted.rbegin(), sorted.rend());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (int i : sorted) {
    if (i >= 0 && i < static_cast<int>(m_times.size())) m_times.erase(m_times.begin() + i);
  }
}

void CScheduleDlg::SetAllDays(bool on) { m_days.fill(on ? 1 : 0); }

void CScheduleDlg::SetDay(int day, int flag) {
  if (day >= 1 && day <= 7) m_days[static_cast<size_t>(day - 1)] = flag;
}

CScheduleDlg::Refusal CScheduleDlg::OnOK() {
  // Both refusals come before the slot is touched, so a refused OK leaves it as it was. A missing
  // day is reported ahead of a missing time.
  if (std::all_of(m_days.begin(), m_days.end(), [](int32_t d) { return d == 0; })) return Refusal::NoDay;
  if (m_times.empty()) return Refusal::NoTime;
  m_slot.m_times.clear();
  // Times are stored in the order they were added, not sorted; Match returns its index in that
  // order.
  for (const auto& entry : m_times) m_slot.m_times.push_back(entry.second);
  m_slot.m_days = m_days;
  return Refusal::None;
}
