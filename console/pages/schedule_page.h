// console/pages/schedule_page.h - the connection schedule page (when the
// server connects to deliver and fetch: the simple rules of the "Schedule"
// section and the timetable "connection.sch") and the dialog that edits one
// timetable slot.
// Contract: user-interface thread only. Apply writes the rules, the whole
// timetable and "connection" "UseAdvanced", then reloads the connection
// module of the running server (which reloads the timetable).
// Field ids start at 10: 1 and 2 are the OK and Cancel buttons.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/property_sheet.h"
#include "processing/schedule.h"

namespace console {

// The slot dialog: seven weekdays, a switch for all of them, the slot's
// times, and pickers for one time or a series ("HH:MM" texts).
class CScheduleDlg : public CDialogModel {
 public:
  enum : int {
    kSunday = 10,  // to kSunday + 6 (Saturday)
    kAllDays = 20, kTimes, kTime, kAddTime, kSeriesStart, kSeriesEnd, kSeriesInterval, kAddSeries, kRemove
  };
  explicit CScheduleDlg(const CScheduleSlot& slot = CScheduleSlot());
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  void OnOK() override;
  // The edited slot (after kIdOk).
  const CScheduleSlot& Slot() const { return m_editor.GetSlot(); }

 private:
  void ShowTimes();
  bool ReadTime(int id, uint32_t& minutes);
  ::CScheduleDlg m_editor;
  bool m_allOn = false;
};

class CSchedulePage : public CPropertyPageModel {
 public:
  enum : int {
    kUseAlways = 10, kUseNumMsgs, kWaiting, kUseOldest, kOldMin, kUseEveryMin, kEveryMin, kUsePriority,
    kPriority, kUseAdvanced, kList, kAdd, kEdit, kRemove
  };
  explicit CSchedulePage(unsigned templateId = 178);
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  const std::vector<CScheduleSlot>& Slots() const { return m_slots; }
  static std::string RowText(const CScheduleSlot& slot);

  int32_t m_useNumMsgs = 0, m_useOldest = 0, m_useAlways = 0, m_waiting = 1, m_useEveryMin = 1;
  int32_t m_everyMin = 30, m_oldMin = 60, m_useAdvanced = 0, m_priority = -1;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ApplyEnableRules();
  void ShowRows();
  std::vector<CScheduleSlot> m_slots;  // one per row
};

}  // namespace console
