// console/pages/schedule_page.cpp - the connection schedule page and the
// slot dialog.
#include "console/pages/schedule_page.h"

#include <algorithm>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/transport_resources.h"
#include "console/server_control.h"
#include "platform/string_resources.h"

namespace console {

namespace {

// "HH:MM" (or "H:MM") as minutes after midnight; false for anything else.
bool ParseTime(const std::string& text, uint32_t& minutes) {
  // The length test demands exactly two characters after the colon and one or two before it; the
  // loop then rejects everything but digits, including a second colon. "7:05" has its colon at 1
  // and length 4, so it passes and gives 7 * 60 + 5 = 425.
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
  // At most two digits reach stoi on either side, so it can neither throw nor overflow here.
  const uint32_t hours = static_cast<uint32_t>(std::stoi(text.substr(0, colon)));
  const uint32_t mins = static_cast<uint32_t>(std::stoi(text.substr(colon + 1)));
  if (hours > 23 || mins > 59) return false;
  // The output is written only on success; a rejected text leaves the caller's value as it was.
  minutes = hours * 60 + mins;
  return true;
}

}  // namespace

// ------------------------------------------------------------ slot dialog

CScheduleDlg::CScheduleDlg(const CScheduleSlot& slot) : CDialogModel(kDlgScheduleSlot, kStrScheduleSlot), m_editor(slot) {
  // Control ids and string ids are both computed by adding the day, so the seven of each must stay
  // consecutive and start with Sunday.
  for (int day = 0; day < 7; ++day) AddCheck(kSunday + day, kStrSunday + static_cast<unsigned>(day));
  AddButton(kAllDays, kStrAllDaysOn, 1);
  AddField(FieldDesc{.id = kTimes, .kind = FieldKind::kListBox, .labelId = kStrTimes, .multiSelect = true,
                     .wide = true});
  AddButton(kRemove, kStrRemove, 2);
  AddEdit(kTime, kStrTime, 5);
  AddButton(kAddTime, kStrAddTime, 3);
  AddEdit(kSeriesStart, kStrSeriesStart, 5);
  AddEdit(kSeriesEnd, kStrSeriesEnd, 5);
  AddEdit(kSeriesInterval, kStrSeriesInterval, 5);
  AddButton(kAddSeries, kStrAddSeries, 4);
  AddOkCancel(*this);
}

bool CScheduleDlg::OnInitDialog() {
  // The check boxes are filled from the editor's slot, which from then on holds the real state;
  // the later handlers pass each change on to the editor.
  const CScheduleSlot& slot = m_editor.GetSlot();
  for (int day = 0; day < 7; ++day) State(kSunday + day).check = slot.m_days[static_cast<size_t>(day)] != 0 ? 1 : 0;
  State(kTime).text = "00:00";
  State(kSeriesStart).text = "00:00";
  State(kSeriesEnd).text = "00:00";
  State(kSeriesInterval).text = "00:00";
  ShowTimes();
  Refresh(kAllFields);
  return true;
}

void CScheduleDlg::ShowTimes() {
  std::vector<std::string> items;
  // Rows are added in the order the editor returns them, because OnButton later hands row numbers
  // back to RemoveTimes.
  for (const auto& [text, minutes] : m_editor.Times()) items.push_back(text);
  SetFieldItems(kTimes, std::move(items));
  // Old selections are row numbers in the previous list and would point at other times after a
  // change.
  State(kTimes).selections.clear();
}

bool CScheduleDlg::ReadTime(int id, uint32_t& minutes) {
  // On bad input the user has already been told and the focus moved when false comes back, so
  // callers just return.
  if (ParseTime(State(id).text, minutes)) return true;
  MessageBoxId(kStrBadTime, kIconExclamation);
  SetFocusField(id);
  return false;
}

void CScheduleDlg::OnFieldChanged(int id) {
  // SetDay counts days from 1 for Sunday, while the check box offset and m_days count from 0;
  // Tuesday is offset 2 and is passed as 3.
  if (id >= kSunday && id < kSunday + 7) m_editor.SetDay(id - kSunday + 1, State(id).check);
}

void CScheduleDlg::OnButton(int id) {
  if (id == kAllDays) {
    // The flag follows this button only; ticking days one by one does not change it. The caption
    // names what the next press will do.
    m_allOn = !m_allOn;
    m_editor.SetAllDays(m_allOn);
    for (int day = 0; day < 7; ++day) {
      State(kSunday + day).check = m_allOn ? 1 : 0;
      Refresh(kSunday + day);
    }
    SetFieldText(kAllDays, platform::LoadStringResource(m_allOn ? kStrAllDaysOff : kStrAllDaysOn));
  } else if (id == kAddTime) {
    uint32_t minutes = 0;
    if (!ReadTime(kTime, minutes)) return;
    m_editor.AddTime(minutes);
    ShowTimes();
  } else if (id == kAddSeries) {
    uint32_t start = 0, end = 0, interval = 0;
    // Evaluation stops at the first unreadable field, so one message appears at most. The interval
    // is typed as a time too: "01:30" means 90 minutes.
    if (!ReadTime(kSeriesStart, start) || !ReadTime(kSeriesEnd, end) || !ReadTime(kSeriesInterval, interval)) return;
    if (!m_editor.AddSeries(start, end, interval)) {
      MessageBoxId(kStrScheduleNoInterval, kIconExclamation);
      SetFocusField(kSeriesInterval);
      return;
    }
    ShowTimes();
  } else if (id == kRemove) {
    m_editor.RemoveTimes(State(kTimes).selections);
    ShowTimes();
  }
}

void CScheduleDlg::OnOK() {
  // The editor decides whether the slot is complete, and a refusal keeps the dialog open. The
  // leading :: is needed because the plain name means this dialog class here, not the global one
  // that declares Refusal.
  switch (m_editor.OnOK()) {
    case ::CScheduleDlg::Refusal::NoDay:
      MessageBoxId(kStrScheduleNoDay, kIconExclamation);
      SetFocusField(kSunday);
      return;
    case ::CScheduleDlg::Refusal::NoTime:
      MessageBoxId(kStrScheduleNoTime, kIconExclamation);
      SetFocusField(kTime);
      return;
    case ::CScheduleDlg::Refusal::None:
      break;
  }
  EndDialog(kIdOk);
}

// ------------------------------------------------------------------ page

CSchedulePage::CSchedulePage(unsigned templateId) : CPropertyPageModel(templateId, kStrSchedule) {
  AddCheck(kUseAlways, kStrUseAlways);
  AddCheck(kUseNumMsgs, kStrUseNumMsgs);
  AddEdit(kWaiting, kStrWaiting, 2, FieldKind::kNumber);
  AddCheck(kUseOldest, kStrUseOldest);
  AddEdit(kOldMin, kStrOldMin, 3, FieldKind::kNumber);
  AddCheck(kUseEveryMin, kStrUseEveryMin);
  AddEdit(kEveryMin, kStrEveryMin, 3, FieldKind::kNumber);
  AddCheck(kUsePriority, kStrUsePriority);
  AddField(FieldDesc{.id = kPriority, .kind = FieldKind::kDropList, .labelId = kStrUsePriority});
  AddCheck(kUseAdvanced, kStrUseAdvanced);
  AddField(FieldDesc{.id = kList,
                     .kind = FieldKind::kColumns,
                     .multiSelect = true,
                     .columnTitles = {kStrScheduleColumn},
                     .wide = true});
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kEdit, kStrEdit, 1);
  AddButton(kRemove, kStrRemove, 1);
  // Section and key names identify the stored values, so their spelling must stay as it is,
  // "UseAllways" included. UseAdvanced sits in another section than the rest.
  BindSetting("Schedule", "UseNumMsgs", m_useNumMsgs);
  BindSetting("Schedule", "UseOldest", m_useOldest);
  BindSetting("Schedule", "UseAllways", m_useAlways);
  BindSetting("Schedule", "Waiting", m_waiting);
  BindSetting("Schedule", "UseEveryMin", m_useEveryMin);
  BindSetting("Schedule", "EveryMin", m_everyMin);
  BindSetting("Schedule", "OldMin", m_oldMin);
  BindSetting("connection", "UseAdvanced", m_useAdvanced);
  BindSetting("Schedule", "Priority", m_priority);
  SetApplyOnKillActive(true);
}

std::string CSchedulePage::RowText(const CScheduleSlot& slot) {
  return slot.GetDescription() + CSchedule::GetDescription(slot.m_action);
}

bool CSchedulePage::OnInitDialog() {
  LoadSettings();
  // The order matters: DoDataExchange treats index 0 as priority 8 and index 1 as 6.
  State(kPriority).items = {platform::LoadStringResource(kStrPriorityHigh),
                            platform::LoadStringResource(kStrPriorityNormal)};
  CSchedule schedule;
  schedule.SetFileName("connection.sch");
  schedule.Load();  // a missing file is an empty timetable
  // m_slots is the page's working copy; buttons change only this, and the file is not written
  // until OnApply.
  m_slots.clear();
  for (int i = 0; i < schedule.GetSize(); ++i) {
    CScheduleSlot slot;
    if (schedule.GetAt(i, slot)) m_slots.push_back(slot);
  }
  UpdateData(false);
  ShowRows();
  // Must follow UpdateData, since the rules read the check boxes from the field states and not
  // from the members.
  ApplyEnableRules();
  return true;
}

void CSchedulePage::ShowRows() {
  FieldState& s = State(kList);
  s.rows.clear();
  for (const CScheduleSlot& slot : m_slots) s.rows.push_back({RowText(slot)});
  s.selections.clear();
  s.selection = -1;
  Refresh(kList);
}

void CSchedulePage::ApplyEnableRules() {
  // "Always" overrides the other conditions; otherwise each value field follows its own check box.
  // The timetable controls depend on the advanced box alone.
  const bool always = State(kUseAlways).check != 0;
  EnableField(kUseNumMsgs, !always);
  EnableField(kUseOldest, !always);
  EnableField(kUseEveryMin, !always);
  EnableField(kWaiting, !always && State(kUseNumMsgs).check != 0);
  EnableField(kOldMin, !always && State(kUseOldest).check != 0);
  EnableField(kEveryMin, !always && State(kUseEveryMin).check != 0);
  EnableField(kUsePriority, !always);
  EnableField(kPriority, !always && State(kUsePriority).check != 0);
  const bool advanced = State(kUseAdvanced).check != 0;
  for (int id : {kList, kAdd, kEdit, kRemove}) EnableField(id, advanced);
}

void CSchedulePage::OnFieldChanged(int id) {
  ApplyEnableRules();
  CPropertyPageModel::OnFieldChanged(id);
}

void CSchedulePage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kUseAlways, m_useAlways);
  DDX_Check(dx, kUseNumMsgs, m_useNumMsgs);
  DDX_Text(dx, kWaiting, m_waiting);
  DDV_MinMaxInt(dx, m_waiting, 1, 50);
  DDX_Check(dx, kUseOldest, m_useOldest);
  DDX_Text(dx, kOldMin, m_oldMin);
  DDV_MinMaxInt(dx, m_oldMin, 1, 600);
  DDX_Check(dx, kUseEveryMin, m_useEveryMin);
  DDX_Text(dx, kEveryMin, m_everyMin);
  DDV_MinMaxInt(dx, m_everyMin, 1, 600);
  // Priority: -1 without the check box, 8 for the first entry, 6 for the
  // second; any stored value but -1 sets the box, 6 the second entry.
  int32_t usePriority = m_priority != -1 ? 1 : 0;
  // A stored 3 therefore shows as a set box with the first entry, and saving turns it into 8.
  int32_t entry = m_priority == 6 ? 1 : 0;
  DDX_Check(dx, kUsePriority, usePriority);
  DDX_CBIndex(dx, kPriority, entry);
  if (dx.IsSaveAndValidate()) m_priority = usePriority == 0 ? -1 : (entry == 1 ? 6 : 8);
  DDX_Check(dx, kUseAdvanced, m_useAdvanced);
  dx.PrepareField(kList);
  // Advanced mode needs at least one slot. An earlier failure takes precedence, so its message is
  // not replaced.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && m_useAdvanced != 0 && m_slots.empty()) dx.Fail(kStrScheduleNoTime);
}

void CSchedulePage::OnButton(int id) {
  if (Context() == nullptr) return;
  FieldState& s = State(kList);
  if (id == kAdd) {
    CScheduleDlg dlg;
    if (Context()->DoModal(dlg) != kIdOk) return;
    CScheduleSlot slot = dlg.Slot();
    // The dialog offers no field for the action, so a new slot gets it here.
    slot.m_action = kScheduleActionAll;
    m_slots.push_back(slot);
  } else if (id == kEdit) {
    // With several rows selected the topmost is edited: {4, 2} opens row 2. Without any, the
    // single selection counts, where -1 means none.
    const int row = s.selections.empty() ? s.selection : *std::min_element(s.selections.begin(), s.selections.end());
    if (row < 0 || row >= static_cast<int>(m_slots.size())) return;
    CScheduleDlg dlg(m_slots[static_cast<size_t>(row)]);
    if (Context()->DoModal(dlg) != kIdOk) return;
    m_slots[static_cast<size_t>(row)] = dlg.Slot();
  } else if (id == kRemove) {
    std::vector<int> rows = s.selections;
    // Sorting through reverse iterators gives descending order. Rows 1 and 3 are erased as 3, then
    // 1; the other way round, erasing 1 would shift the later row to 2.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows)
      if (row >= 0 && row < static_cast<int>(m_slots.size())) m_slots.erase(m_slots.begin() + row);
  } else {
    return;
  }
  // Reached only after a change was carried out; a cancelled dialog returns earlier and leaves the
  // page unmodified.
  ShowRows();
  SetModified(true);
}

bool CSchedulePage::OnApply() {
  // The timetable is written first (also when it is not in use), then the
  // settings that refer to it.
  CSchedule schedule;
  // No Load here: the timetable is built from m_slots alone, so slots removed on the page are not
  // carried over.
  schedule.SetFileName("connection.sch");
  for (const CScheduleSlot& slot : m_slots) schedule.AddSlot(slot);
  if (!schedule.Save()) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {schedule.FilePath()}), kIconError);
    return false;
  }
  // If this fails, the timetable is already on disk and stays there; the page remains modified, so
  // applying again writes both.
  if (!SaveSettings()) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {"Schedule"}), kIconError);
    return false;
  }
  // Called only once both saves have succeeded, so the server side is not told to start over on
  // half-written settings.
  if (Context() != nullptr) Context()->Server().ConnectionModuleInit();
  SetModified(false);
  return true;
}

}  // namespace console
