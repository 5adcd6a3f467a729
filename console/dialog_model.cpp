// console/dialog_model.cpp - fields, data exchange and dialog events.
#include "console/dialog_model.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "core/common/domain_name.h"
#include "core/common/text_conversions.h"
#include "core/server_log.h"
#include "platform/string_resources.h"

namespace console {

// Moves values between a dialog's member variables and its fields, and turns what the user does
// into field changes. UpdateData runs DoDataExchange in either direction: with false the DDX
// functions fill the fields, with true they read them back and the DDV functions may refuse a
// value, after which the rest of that pass does nothing. Input from the screen arrives through the
// OnUser functions, which update the FieldState and call OnFieldChanged for the dialog's own
// logic. Notify goes the other way and tells the screen that a field must be shown again.
CConsoleExchange::CConsoleExchange(CDialogModel& dialog, bool save) : CDataExchange(save, &dialog), m_dialog(dialog) {}

namespace {

// Fails the exchange with a formatted message shown once.
void FailWith(CConsoleExchange& dx, const std::string& text) {
  // The text must be shown here, since Fail gets only the number 0. UpdateData later sees the
  // failure and moves the focus to the exchange's current field.
  dx.Dialog().ShowExchangeMessage(text);
  dx.Fail(0);
}

// Takes the whole text or refuses it. Blanks and tabs at both ends are dropped, so " 42 " gives
// 42, while "12a", "1 2" and "3000000000" (past the int32_t range) are refused. After a refusal
// out may still have been written, as with the 12 of "12a", so callers must go by the result.
bool ParseInt(const std::string& text, int32_t& out) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  // from_chars accepts a minus sign but no plus sign, so the plus is stepped over.
  if (*first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && ptr == last;
}

}  // namespace

void DDX_Text(CConsoleExchange& dx, int id, std::string& member) {
  if (dx.IsSaveAndValidate() && dx.HasFailed()) return;  // the exchange stops at its first refusal
  dx.PrepareField(id);
  FieldState& state = dx.Dialog().State(id);
  if (dx.IsSaveAndValidate()) {
    // Copied without a length check: DDV_MaxChars is a separate call, and by the time it refuses,
    // the member already holds the new text.
    member = state.text;
  } else {
    dx.Dialog().SetFieldText(id, member);
  }
}

void DDX_Text(CConsoleExchange& dx, int id, int32_t& member) {
  if (dx.IsSaveAndValidate() && dx.HasFailed()) return;  // the exchange stops at its first refusal
  dx.PrepareField(id);
  FieldState& state = dx.Dialog().State(id);
  if (dx.IsSaveAndValidate()) {
    // Parsed into a local, so the member keeps its old number when the text is refused.
    int32_t value = 0;
    if (!ParseInt(state.text, value)) {
      FailWith(dx, platform::LoadStringResource(kStrNotANumber));
      return;
    }
    member = value;
  } else {
    state.number = member;
    dx.Dialog().SetFieldText(id, std::to_string(member));
  }
}

void DDX_Check(CConsoleExchange& dx, int id, int32_t& member) {
  if (dx.IsSaveAndValidate() && dx.HasFailed()) return;  // the exchange stops at its first refusal
  dx.PrepareField(id);
  FieldState& state = dx.Dialog().State(id);
  if (dx.IsSaveAndValidate()) {
    member = state.check;
  } else {
    state.check = member != 0 ? 1 : 0;
    dx.Dialog().Refresh(id);
  }
}

// The member is a button's position within its group, not its id; id names the button that counts
// as 0. With buttons 10, 11 and 12 and the last one checked, saving gives 2, and with none checked
// -1. Loading -1, or a position past the end, clears the whole group.
void DDX_Radio(CConsoleExchange& dx, int id, int32_t& member) {
  if (dx.IsSaveAndValidate() && dx.HasFailed()) return;  // the exchange stops at its first refusal
  dx.PrepareField(id);
  const Field* first = dx.Dialog().FindField(id);
  if (first == nullptr) return;
  const int group = first->desc.group;
  // The buttons of the group, in field order from the first one.
  std::vector<int> ids;
  // Buttons of the same group that were added before id are left out of the count, so the order of
  // the AddField calls decides the stored numbers.
  bool started = false;
  for (const Field& f : dx.Dialog().Fields()) {
    if (f.desc.id == id) started = true;
    if (started && f.desc.kind == FieldKind::kRadio && f.desc.group == group) ids.push_back(f.desc.id);
  }
  if (dx.IsSaveAndValidate()) {
    member = -1;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (dx.Dialog().State(ids[i]).check != 0) member = static_cast<int32_t>(i);
    }
  } else {
    for (size_t i = 0; i < ids.size(); ++i) {
      dx.Dialog().State(ids[i]).check = static_cast<int32_t>(i) == member ? 1 : 0;
      dx.Dialog().Refresh(ids[i]);
    }
  }
}

void DDX_CBString(CConsoleExchange& dx, int id, std::string& member) {
  if (dx.IsSaveAndValidate() && dx.HasFailed()) return;  // the exchange stops at its first refusal
  dx.PrepareField(id);
  FieldState& state = dx.Dialog().State(id);
  if (dx.IsSaveAndValidate()) {
    // A selection outside the list, -1 included, falls back on the text in the field.
    if (state.selection >= 0 && static_cast<size_t>(state.selection) < state.items.size())
      member = state.items[static_cast<size_t>(state.selection)];
    else
      member = state.text;
    return;
  }
  state.selection = -1;
  for (size_t i = 0; i < state.items.size(); ++i) {
    // Compares only the first member.size() characters, so "ab" chooses an item "abc", and the
    // first such item wins. With no match the selection stays -1 and only the text is shown.
    if (state.items[i].compare(0, member.size(), member) == 0) {
      state.selection = static_cast<int>(i);
      break;
    }
  }
  state.text = member;
  dx.Dialog().Refresh(id);
}

void DDX_CBIndex(CConsoleExchange& dx, int id, int32_t& member) {
  if (dx.IsSaveAndValidate() && dx.HasFailed()) return;  // the exchange stops at its first refusal
  dx.PrepareField(id);
  FieldState& state = dx.Dialog().State(id);
  if (dx.IsSaveAndValidate()) {
    member = state.selection;
  } else {
    state.selection = member;
    dx.Dialog().Refresh(id);
  }
}

void DDX_Slider(CConsoleExchange& dx, int id, int32_t& member) {
  if (dx.IsSaveAndValidate() && dx.HasFailed()) return;  // the exchange stops at its first refusal
  dx.PrepareField(id);
  if (dx.IsSaveAndValidate()) {
    member = dx.Dialog().State(id).number;
  } else {
    // SetPosition clamps, so the range has to be set before the values are loaded: with a range of
    // 0 to 10, a member of 15 is shown, and saved again, as 10.
    dx.Dialog().SetPosition(id, member);
  }
}

std::string NormalizeIpAddressText(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.') {
      // A fourth dot ends the reading, and what follows it is dropped.
      if (parts.size() == 4) break;
      parts.emplace_back();
    } else if (c >= '0' && c <= '9' && parts.back().size() < 3) {
      parts.back() += c;
    }
  }
  parts.resize(4);
  bool blank = true;
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string& part = parts[i];
    if (!part.empty()) {
      blank = false;
      // With three digits at most, stoi cannot overflow; empty parts never get here, since stoi
      // would throw on them.
      if (std::stoi(part) > 255) part = "255";
    }
    if (i > 0) out += '.';
    out += part;
  }
  return blank ? std::string() : out;
}

// A column is as wide as its widest title or cell plus the margin, but never below the minimum. A
// title of 40 with cells of 55 and 30, a margin of 12 and a minimum of 50 gives 67. The titles set
// the number of columns: rows may be shorter, and cells beyond the last title are ignored.
std::vector<int> FitColumns(const std::vector<int>& titleWidths, const std::vector<std::vector<int>>& cellWidths,
                            int margin, int minimum) {
  std::vector<int> widths(titleWidths.size(), 0);
  for (size_t c = 0; c < widths.size(); ++c) widths[c] = titleWidths[c];
  for (const std::vector<int>& row : cellWidths)
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], row[c]);
  for (int& width : widths) width = std::max(width + margin, minimum);
  return widths;
}

// Counts the cells that do not fit with their padding. In a column of 60 with a padding of 6, a
// cell of 54 just fits and one of 55 is counted.
int CutCells(const std::vector<int>& columnWidths, const std::vector<std::vector<int>>& cellWidths, int padding) {
  int cut = 0;
  for (const std::vector<int>& row : cellWidths)
    for (size_t c = 0; c < row.size() && c < columnWidths.size(); ++c)
      if (row[c] + padding > columnWidths[c]) ++cut;
  return cut;
}

std::string DecimalText(double value) {
  char text[64];
  // Ten significant digits without trailing zeros: 2.50 gives "2.5". From 10000000000 up the text
  // turns to exponent form, "1e+10".
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

void DDV_MaxChars(CConsoleExchange& dx, const std::string& value, int maxChars) {
  // A maxChars of 0 or less means no limit. The size is counted in bytes.
  if (!dx.IsSaveAndValidate() || dx.HasFailed() || maxChars <= 0 || value.size() <= static_cast<size_t>(maxChars)) return;
  FailWith(dx, platform::FormatStringResource(kStrTooLong, {maxChars}));
}

void DDV_MinMaxInt(CConsoleExchange& dx, int32_t value, int32_t minimum, int32_t maximum) {
  // Both bounds are themselves allowed values.
  if (!dx.IsSaveAndValidate() || dx.HasFailed() || (value >= minimum && value <= maximum)) return;
  FailWith(dx, platform::FormatStringResource(kStrNumberRange, {minimum, maximum}));
}

// Checks the name and, when it is accepted, replaces it with its ASCII form. That form is what
// maxChars limits, so a name that looks short enough can still be refused.
void DDV_DomainName(CConsoleExchange& dx, std::string& name, size_t maxChars) {
  if (!dx.IsSaveAndValidate() || dx.HasFailed()) return;
  std::string ascii;
  const DomainNameFault fault = CheckDomainName(name, ascii);
  if (fault == DomainNameFault::kEmpty) return;  // the caller's own check says it
  if (fault == DomainNameFault::kTooLong || (fault == DomainNameFault::kNone && ascii.size() > maxChars)) {
    // Either limit may have refused the name, so the smaller one is told.
    FailWith(dx, platform::FormatStringResource(kStrDomainNameTooLong, {std::min(maxChars, kMaxDomainName)}));
    return;
  }
  if (fault != DomainNameFault::kNone) {
    FailWith(dx, platform::FormatStringResource(kStrDomainNameInvalid, {name}));
    return;
  }
  // Trimmed in a copy for the comparison, so that surrounding blanks alone do not bring up the
  // message about the stored form.
  std::string trimmed = name;
  TrimText(trimmed);
  if (ascii != trimmed)
    dx.Dialog().MessageBox(platform::FormatStringResource(kStrDomainNameStoredAs, {trimmed, ascii}),
                           kIconInformation);
  name = ascii;
  // The field is rewritten as well, so it shows what was stored and the next save reads the same
  // name.
  if (dx.CurrentField() != 0) dx.Dialog().SetFieldText(dx.CurrentField(), ascii);
}

// ----------------------------------------------------------------- dialog

CDialogModel::CDialogModel(unsigned templateId, unsigned captionId)
    : m_templateId(templateId), m_captionId(captionId) {}

CDialogModel::~CDialogModel() = default;

std::string CDialogModel::Caption() const {
  // A caption text of the dialog's own goes before the resource text.
  if (!m_caption.empty()) return m_caption;
  return platform::LoadStringResource(m_captionId);
}

Field* CDialogModel::FindField(int id) {
  for (Field& f : m_fields)
    if (f.desc.id == id) return &f;
  return nullptr;
}

const Field* CDialogModel::FindField(int id) const {
  for (const Field& f : m_fields)
    if (f.desc.id == id) return &f;
  return nullptr;
}

FieldState& CDialogModel::State(int id) {
  Field* f = FindField(id);
  if (f == nullptr) {
    // A dialog that asks for a field it never added is a programming fault:
    // it gets a scratch state so nothing is written out of bounds.
    static thread_local FieldState scratch;
    // Cleared at each miss, so one wrong id cannot read what another left behind. A reference
    // returned by an earlier miss on this thread is wiped with it.
    scratch = FieldState();
    LogWrite(kLogError, "Console dialog " + std::to_string(m_templateId) + " has no field " + std::to_string(id));
    return scratch;
  }
  return f->state;
}

Field& CDialogModel::AddField(FieldDesc desc) {
  m_fields.push_back(Field{std::move(desc), FieldState()});
  return m_fields.back();
}

Field& CDialogModel::AddLabel(int id, unsigned textId, bool wide) {
  Field& f = AddField(FieldDesc{.id = id, .kind = FieldKind::kLabel, .labelId = textId, .wide = wide});
  f.state.text = platform::LoadStringResource(textId);
  return f;
}

Field& CDialogModel::AddEdit(int id, unsigned labelId, int maxChars, FieldKind kind) {
  return AddField(FieldDesc{.id = id, .kind = kind, .labelId = labelId, .maxChars = maxChars});
}

Field& CDialogModel::AddCheck(int id, unsigned labelId) {
  return AddField(FieldDesc{.id = id, .kind = FieldKind::kCheck, .labelId = labelId});
}

Field& CDialogModel::AddButton(int id, unsigned labelId, int row) {
  // The row is kept in desc.group, which radio buttons use for their group. The two do not mix,
  // because the group loops look at kRadio fields only.
  return AddField(FieldDesc{.id = id, .kind = FieldKind::kButton, .labelId = labelId, .group = row});
}

void CDialogModel::SetFocusField(int id) {
  // Noted before the callback, so the wish stands even when no callback is set or the callback
  // throws.
  m_focus = id;
  m_focusPending = true;
  if (!m_onFocus) return;
  try {
    m_onFocus(id);
  } catch (...) {
    LogWrite(kLogError, "The console could not give a field the keys");
  }
}

// An exception from the callback ends here with a log line, so a field that cannot be shown does
// not break off the state change or the exchange that called this.
void CDialogModel::Notify(int id) {
  if (!m_onField) return;
  try {
    m_onField(id);
  } catch (...) {
    LogWrite(kLogError, "The console could not show a field");
  }
}

void CDialogModel::SetFieldText(int id, const std::string& text) {
  State(id).text = text;
  Notify(id);
}

void CDialogModel::SetFieldItems(int id, std::vector<std::string> items) {
  FieldState& s = State(id);
  s.items = std::move(items);
  // An index that still fits is kept, although it may now stand for another item. With row 3
  // chosen, a new list of three items gives -1.
  if (s.selection >= static_cast<int>(s.items.size())) s.selection = -1;
  s.selections.clear();
  Notify(id);
}

void CDialogModel::EnableField(int id, bool enable) {
  State(id).enabled = enable;
  Notify(id);
}

void CDialogModel::EnableFields(std::initializer_list<int> ids, bool enable) {
  for (int id : ids) EnableField(id, enable);
}

void CDialogModel::ShowField(int id, bool show) {
  State(id).visible = show;
  Notify(id);
}

void CDialogModel::Refresh(int id) { Notify(id); }

namespace {

int32_t Clamp(int32_t value, const FieldState& s) {
  // A range with low above high counts as no limit; std::clamp has undefined behaviour for such
  // bounds.
  return s.low <= s.high ? std::clamp(value, s.low, s.high) : value;
}

}  // namespace

void CDialogModel::SetRange(int id, int32_t low, int32_t high) {
  FieldState& s = State(id);
  s.low = low;
  s.high = high;
  const Field* f = FindField(id);
  // Only a slider's number is pulled into the new range at once. A spin's text stays as it is
  // until OnUserSpin clamps it.
  if (f != nullptr && f->desc.kind == FieldKind::kSlider) s.number = Clamp(s.number, s);
  Notify(id);
}

void CDialogModel::SetSliderSteps(int id, int32_t pageSize, int32_t tickFrequency) {
  FieldState& s = State(id);
  s.pageSize = pageSize;
  s.tickFrequency = tickFrequency;
  Notify(id);
}

void CDialogModel::SetPosition(int id, int32_t position) {
  FieldState& s = State(id);
  s.number = Clamp(position, s);
  Notify(id);
}

void CDialogModel::OnUserPosition(int id, int32_t position) {
  FieldState& s = State(id);
  position = Clamp(position, s);
  // Compared after the clamp, so dragging further past the end of the range reports no new change.
  if (s.number == position) return;
  s.number = position;
  OnFieldChanged(id);
}

void CDialogModel::OnUserSpin(int id, int delta) {
  const Field* f = FindField(id);
  FieldState& s = State(id);
  std::string text;
  if (f != nullptr && f->desc.kind == FieldKind::kTime) {
    // Minutes round the clock; a text that is no time starts at midnight.
    int32_t hours = 0, minutes = 0;
    const size_t colon = s.text.find(':');
    if (colon == std::string::npos || !ParseInt(s.text.substr(0, colon), hours) ||
        !ParseInt(s.text.substr(colon + 1), minutes) || hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
      hours = 0;
      minutes = 0;
    }
    const int64_t day = 24 * 60;
    // The remainder keeps the sign of a negative sum, so a day is added before the second one.
    // 00:10 with a delta of -30 gives -20, then 1420, which is 23:40.
    const int64_t total = ((int64_t(hours) * 60 + minutes + delta) % day + day) % day;
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", int(total / 60), int(total % 60));
    text = buffer;
  } else {
    int32_t value = 0;
    // Starts one step outside the range, so that adding delta lands on its end: with 1 to 10, a
    // text that is no number becomes 1 for a delta of +1 and 10 for -1.
    if (!ParseInt(s.text, value)) value = delta > 0 ? s.low - delta : s.high - delta;
    // Added in 64 bits and cut to the int32_t limits before the clamp, so a number near either
    // limit cannot wrap round.
    text = std::to_string(Clamp(static_cast<int32_t>(std::clamp<int64_t>(int64_t(value) + delta, INT32_MIN, INT32_MAX)), s));
  }
  // At the end of the range a further step gives the same text, and the dialog is not told of a
  // change.
  if (text == s.text) return;
  s.text = text;
  Notify(id);
  OnFieldChanged(id);
}

void CDialogModel::OnUserText(int id, const std::string& text) {
  const Field* f = FindField(id);
  FieldState& s = State(id);
  if (f != nullptr && f->desc.kind == FieldKind::kIpAddress) {
    // The fields take digits only, up to 255: the control shows what it kept.
    const std::string kept = NormalizeIpAddressText(text);
    if (kept != text) {
      const bool same = s.text == kept;
      s.text = kept;
      Notify(id);
      if (same) return;
      OnFieldChanged(id);
      return;
    }
  }
  if (s.text == text) return;
  s.text = text;
  OnFieldChanged(id);
}

void CDialogModel::OnUserCheck(int id, int check) {
  Field* f = FindField(id);
  if (f == nullptr) return;
  // The button takes the check before the others of its group are shown
  // cleared, so that whoever shows them finds the group's new choice.
  f->state.check = check;
  // Clearing a radio button leaves its group alone, so a group can end with none checked, which
  // DDX_Radio saves as -1.
  if (f->desc.kind == FieldKind::kRadio && check != 0) {
    for (Field& other : m_fields) {
      if (other.desc.kind == FieldKind::kRadio && other.desc.group == f->desc.group && other.desc.id != id &&
          other.state.check != 0) {
        other.state.check = 0;
        Notify(other.desc.id);
      }
    }
  }
  OnFieldChanged(id);
}

void CDialogModel::OnUserSelect(int id, int selection) {
  FieldState& s = State(id);
  s.selection = selection;
  // A check list's row chosen leaves its checks as they are.
  const Field* field = FindField(id);
  if (field != nullptr && field->desc.kind == FieldKind::kCheckList) {
    OnFieldChanged(id);
    return;
  }
  s.selections.clear();
  if (selection >= 0) s.selections.push_back(selection);
  // The text follows the chosen row, so DDX_Text and DDX_CBString save the same value; a selection
  // of -1 leaves the old text.
  if (selection >= 0 && static_cast<size_t>(selection) < s.items.size()) s.text = s.items[static_cast<size_t>(selection)];
  OnFieldChanged(id);
}

void CDialogModel::OnUserSelections(int id, std::vector<int> selections) {
  FieldState& s = State(id);
  s.selections = std::move(selections);
  // A check list's checks leave the row chosen as it is.
  const Field* field = FindField(id);
  // In other lists the first entry, in the order given, becomes the single selection, and an empty
  // list gives -1.
  if (field == nullptr || field->desc.kind != FieldKind::kCheckList)
    s.selection = s.selections.empty() ? -1 : s.selections.front();
  OnFieldChanged(id);
}

// Sends a button to OnOK, OnCancel or OnButton by its id. An exception from them is logged and
// goes no further, and the dialog stays open unless it had already ended.
void CDialogModel::OnUserClick(int id) {
  try {
    if (id == kIdOk)
      OnOK();
    else if (id == kIdCancel)
      OnCancel();
    else
      OnButton(id);
  } catch (const std::exception& e) {
    LogWrite(kLogError, std::string("A console dialog failed: ") + e.what());
  } catch (...) {
    LogWrite(kLogError, "A console dialog failed");
  }
}

void CDialogModel::OnUserEscape() { OnUserClick(kIdCancel); }

bool CDialogModel::OnInitDialog() {
  UpdateData(false);
  return true;
}

void CDialogModel::Initialise() {
  if (m_initialised) return;
  // Set before OnInitDialog runs, so a nested call returns at once and a failed initialisation is
  // not tried again.
  m_initialised = true;
  try {
    OnInitDialog();
  } catch (...) {
    LogWrite(kLogError, "A console dialog could not be initialised");
  }
  // Sent after a failed initialisation too, so the screen shows whatever the fields hold.
  Notify(kAllFields);
}

bool CDialogModel::UpdateData(bool save) {
  // Lets this exchange show one message of its own; refusals after the first stay silent.
  m_exchangeShown = false;
  CConsoleExchange dx(*this, save);
  try {
    DoDataExchange(dx);
  } catch (...) {
    LogWrite(kLogError, "A console dialog's data exchange failed");
    // An exception counts as a refusal, so OnOK does not close the dialog on half-read values.
    // Members saved before it keep their new values.
    dx.Fail(0);
  }
  if (dx.HasFailed()) {
    m_lastMessage = dx.GetFailMessage();
    SetFocusField(dx.CurrentField());
    Notify(kAllFields);
    return false;
  }
  return true;
}

void CDialogModel::DoDataExchange(CConsoleExchange& dx) { (void)dx; }

void CDialogModel::OnOK() {
  // A refused value leaves the dialog open for a correction.
  if (UpdateData(true)) EndDialog(kIdOk);
}

void CDialogModel::OnCancel() { EndDialog(kIdCancel); }

void CDialogModel::OnButton(int id) { (void)id; }

void CDialogModel::OnFieldChanged(int id) { (void)id; }

void CDialogModel::EndDialog(int result) {
  m_ended = true;
  m_result = result;
  // Called last, so the callback finds the end mark and the result in place.
  if (m_onEnd) m_onEnd(result);
}

void CDialogModel::Reopen() {
  m_ended = false;
  m_result = 0;
}

int CDialogModel::MessageBox(const std::string& text, unsigned icon) {
  // Without a context there is no screen to ask. The text goes to the log and the answer is kIdOk
  // even for a Yes/No question, so a caller that tests for kIdYes does not go ahead.
  if (m_context == nullptr) {
    LogWrite(kLogEvent, text);
    return kIdOk;
  }
  return m_context->Ui().MessageBox(text, icon);
}

int CDialogModel::MessageBoxId(unsigned stringId, unsigned icon) {
  return MessageBox(platform::LoadStringResource(stringId), icon);
}

void CDialogModel::ShowFieldMessage(int stringId) {
  // Checked here as well, so that m_lastMessage keeps the number of the message shown and not of
  // one that was dropped.
  if (m_exchangeShown) return;
  m_lastMessage = stringId;
  ShowExchangeMessage(platform::LoadStringResource(static_cast<unsigned>(stringId)));
}

void CDialogModel::ShowExchangeMessage(const std::string& text) {
  if (m_exchangeShown) return;
  // Set before the box opens, so a message raised while it is up is dropped. The mark outlasts the
  // exchange until UpdateData clears it.
  m_exchangeShown = true;
  MessageBox(text, kIconExclamation);
}

}  // namespace console
