// console/dialog_model.h - the model of every console dialog and page: its
// fields (what the renderer lays out and shows), the data exchange that
// binds the fields to the dialog's members and validates them, and the
// dialog's events (a text typed, a box ticked, a button pressed, OK,
// Cancel).
// Contract: user-interface thread only. The renderer builds one widget per
// field from its description, reports every user change through the Set*
// and Click operations, and shows a field again when the model calls the
// field listener with its id (kAllFields: every field). Nothing of a
// dialog's behaviour lives in the renderer: tests drive the same
// operations without a display. No exception leaves an operation.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/common/field_checks.h"

namespace console {

class CConsoleContext;
class CHyperLinkListBox;
class CIconListBox;

// Field kinds: the controls a dialog template can hold.
enum class FieldKind {
  kLabel,      // static text (text = the label)
  kText,       // one-line edit
  kMultiLine,  // multi-line edit
  kPassword,   // one-line edit showing stars
  kNumber,     // one-line edit of a whole number
  kDecimal,    // number with decimals, drawn by the toolkit's numeric edit
               // (text: the number as DecimalText writes it, "1.5")
  kCheck,      // check box (check 0 or 1)
  kRadio,      // radio button; the buttons of a group share `group`
  kDropList,   // drop-down list (items, selection)
  kComboEdit,  // drop-down with an edit (items, text)
  kListBox,    // list box (items, selections; multiSelect)
  kColumns,    // list control in report style (rows of cells, selections)
  kTree,       // tree of items (tree nodes, selection = node index)
  kButton,     // push button (click); ids kIdOk and kIdCancel are the dialog's
  kIcon,       // an icon (number = icon id)
  kMeter,      // progress or level meter (number = 0..100)
  kVirtualList,  // one-column list whose rows the model gives on demand
                 // (number = row count, selections; VirtualRowText)
  kLinkList,     // lines with links, drawn by the model's CHyperLinkListBox
                 // (LinkList; selections, multiSelect)
  kSlider,     // track bar (number = the position within low..high; pageSize,
               // tickFrequency)
  kSpin,       // number edit with up-down arrows (text; the arrows step the
               // number within low..high)
  kIpAddress,  // IPv4 address in four number fields (text "a.b.c.d", a blank
               // field empty: "10..0.1"; all blank: "")
  kDate,       // date picker (text "yyyy-mm-dd"; "" shows today)
  kTime,       // time of day with up-down arrows (text "hh:mm", 24 hours)
  kIconList,   // list whose lines the model's CIconListBox draws, each with
               // its own picture (IconList; selections)
  kCheckList,  // list box with a check box before each item (items;
               // selections = the items checked; a check never drops
               // another item's; selection = the row chosen, apart from
               // the checks)
};

inline constexpr int kAllFields = -1;

// One node of a tree field, in display order (a parent before its children).
struct TreeNode {
  int parent = -1;  // index of the parent node, -1 at the top
  std::string text;
  uint64_t data = 0;  // the owner's value (store ids packed by the owner)
};

struct FieldDesc {
  int id = 0;
  FieldKind kind = FieldKind::kLabel;
  unsigned labelId = 0;   // string resource of its label or caption (0: none)
  int maxChars = 0;       // edits: at most so many characters (0: no limit)
  int group = 0;          // radio group; for buttons: the row they stand in
  bool multiSelect = false;
  std::vector<unsigned> columnTitles{};  // kColumns: string ids of the titles
  bool wide = false;      // takes the whole width (lists, trees, long labels)
  // Edits and lists: the size the control asks for, in characters of the
  // dialog's font (0: the renderer's own).
  int columns = 0;
  int lines = 0;
};

// What a field shows: the state the renderer mirrors.
struct FieldState {
  std::string text;
  int32_t number = 0;
  int check = 0;
  int selection = -1;
  std::vector<int> selections;
  std::vector<std::string> items;
  std::vector<std::vector<std::string>> rows;
  // kColumns: each row's icon, a file-type icon (GetFileIcon); 0 or a row
  // past the end: none.
  std::vector<uint32_t> rowIcons;
  std::vector<TreeNode> nodes;
  // kSlider and kSpin: the range (SetRange); kSlider: the step of Page Up
  // and Page Down and the distance between the tick marks (0: none).
  int32_t low = 0;
  int32_t high = 100;
  int32_t pageSize = 0;
  int32_t tickFrequency = 0;
  bool enabled = true;
  bool visible = true;
};

struct Field {
  FieldDesc desc;
  FieldState state;
};

class CDialogModel;

// The data exchange of one UpdateData: the core's exchange (its checks
// fail through it) with the field each step works on, so a refusal puts
// the focus there.
class CConsoleExchange : public CDataExchange {
 public:
  CConsoleExchange(CDialogModel& dialog, bool save);
  CDialogModel& Dialog() { return m_dialog; }
  // The field the next checks are about.
  // Once a check failed the field stays the failing one.
  void PrepareField(int id) {
    if (!HasFailed()) m_field = id;
  }
  int CurrentField() const { return m_field; }

 private:
  CDialogModel& m_dialog;
  int m_field = 0;
};

// Exchanges of a field with a member: while loading the member goes into
// the field, while saving the field into the member. A number that does
// not read fails with message kStrNotANumber.
void DDX_Text(CConsoleExchange& dx, int id, std::string& member);
void DDX_Text(CConsoleExchange& dx, int id, int32_t& member);
void DDX_Check(CConsoleExchange& dx, int id, int32_t& member);
// The index of the chosen button of the radio group that starts with id.
void DDX_Radio(CConsoleExchange& dx, int id, int32_t& member);
// The text of a drop-down: saving takes the chosen item's text (or the
// edit's); loading chooses the first item that starts with the member.
void DDX_CBString(CConsoleExchange& dx, int id, std::string& member);
void DDX_CBIndex(CConsoleExchange& dx, int id, int32_t& member);
// The position of a slider (loading puts it within the slider's range).
void DDX_Slider(CConsoleExchange& dx, int id, int32_t& member);
// Range and length checks of the class library (while saving only).
void DDV_MaxChars(CConsoleExchange& dx, const std::string& value, int maxChars);
void DDV_MinMaxInt(CConsoleExchange& dx, int32_t value, int32_t minimum, int32_t maximum);
// A domain name as the DNS and mail take it (core/common/domain_name.h),
// whose ASCII form holds at most `maxChars` characters (the store's field):
// the member, and the field the last DDX_* call named, then hold that
// form ("xn--..." for a name with letters beyond ASCII, said once in an
// information box); a name that cannot be one fails with what is wrong.
void DDV_DomainName(CConsoleExchange& dx, std::string& name, size_t maxChars);

// The text of an IP address field as its four number fields hold it: in
// each field only digits, at most three, and a number over 255 becomes 255;
// a text of four blank fields is "".
std::string NormalizeIpAddressText(const std::string& text);
// A kDecimal field's text: the number in the C locale's notation, to ten
// significant digits, without trailing zeros ("1.5", "2097151.999"; an
// exponent only from 10^10 up or below 10^-4).
std::string DecimalText(double value);

// The widths of a report list's columns fitted to their contents: each
// column as wide as its widest text (its title or a cell; widths in pixels,
// a row may have fewer cells than there are titles) plus the margin, and
// never narrower than the minimum.
inline constexpr int kColumnTextMargin = 24;
inline constexpr int kColumnMinimumWidth = 60;
std::vector<int> FitColumns(const std::vector<int>& titleWidths, const std::vector<std::vector<int>>& cellWidths,
                            int margin = kColumnTextMargin, int minimum = kColumnMinimumWidth);
// The cells whose text does not fit their column (text + padding wider than
// the column): what a report list cuts off.
int CutCells(const std::vector<int>& columnWidths, const std::vector<std::vector<int>>& cellWidths, int padding);

class CDialogModel : public CFieldMessageSink {
 public:
  CDialogModel(unsigned templateId, unsigned captionId);
  ~CDialogModel() override;
  CDialogModel(const CDialogModel&) = delete;
  CDialogModel& operator=(const CDialogModel&) = delete;

  unsigned TemplateId() const { return m_templateId; }
  unsigned CaptionId() const { return m_captionId; }
  // The caption: the caption string, unless SetCaption gave one.
  std::string Caption() const;
  void SetCaption(std::string text) { m_caption = std::move(text); }

  // The context the dialog works in; set by whoever runs it (DoModal, the
  // sheet) before OnInitDialog.
  void SetContext(CConsoleContext* context) { m_context = context; }
  CConsoleContext* Context() const { return m_context; }

  // Fields, in the order the renderer lays them out.
  const std::vector<Field>& Fields() const { return m_fields; }
  Field* FindField(int id);
  const Field* FindField(int id) const;
  FieldState& State(int id);  // requires: the field exists

  // Changes made by the dialog itself: the field is shown again.
  void SetFieldText(int id, const std::string& text);
  void SetFieldItems(int id, std::vector<std::string> items);
  void EnableField(int id, bool enable);
  // The fields that depend on one switch: each enabled exactly while it is on.
  void EnableFields(std::initializer_list<int> ids, bool enable);
  void ShowField(int id, bool show);
  void Refresh(int id);
  // Sliders and spins: the range; a slider's position is kept within it.
  void SetRange(int id, int32_t low, int32_t high);
  // A slider's page step and tick distance.
  void SetSliderSteps(int id, int32_t pageSize, int32_t tickFrequency);
  // A slider's position, kept within its range.
  void SetPosition(int id, int32_t position);

  // User events from the renderer or a test.
  void OnUserText(int id, const std::string& text);
  void OnUserCheck(int id, int check);
  void OnUserSelect(int id, int selection);
  void OnUserSelections(int id, std::vector<int> selections);
  void OnUserClick(int id);
  // Escape: as Cancel.
  void OnUserEscape();
  // A slider moved to the position (kept within the range).
  void OnUserPosition(int id, int32_t position);
  // A spin's arrow: the number of its text steps by delta within the range
  // (a text that is no number starts from the range's end it steps away
  // from).
  void OnUserSpin(int id, int delta);

  // The text of a row of a kVirtualList field, asked for while it is shown.
  virtual std::string VirtualRowText(int id, int row) {
    (void)id;
    (void)row;
    return std::string();
  }

  // The lines of a kLinkList field (null: the field has none).
  virtual CHyperLinkListBox* LinkList(int id) {
    (void)id;
    return nullptr;
  }

  // The lines of a kIconList field (null: the field has none).
  virtual CIconListBox* IconList(int id) {
    (void)id;
    return nullptr;
  }

  // The tool tip of a field's control ("": none), asked for when the
  // control is made.
  virtual std::string ToolTipText(int id) const {
    (void)id;
    return std::string();
  }

  // The lifecycle. OnInitDialog loads (UpdateData(false)) and answers true.
  virtual bool OnInitDialog();
  bool IsInitialised() const { return m_initialised; }
  // Runs OnInitDialog once.
  void Initialise();
  // Runs the data exchange; while saving a refusal has shown its message and
  // put the focus into its field: false then.
  bool UpdateData(bool save);
  // OK: UpdateData(true), then ends with kIdOk. Cancel ends with kIdCancel.
  virtual void OnOK();
  virtual void OnCancel();
  // A button other than OK and Cancel.
  virtual void OnButton(int id);
  // A field the user changed (text, check, selection).
  virtual void OnFieldChanged(int id);
  // A dialog that watches work of another thread asks for a tick: the
  // renderer calls OnTimer every TimerMs() milliseconds while the dialog is
  // shown (0: never).
  virtual unsigned TimerMs() const { return 0; }
  virtual void OnTimer() {}

  void EndDialog(int result);
  bool IsEnded() const { return m_ended; }
  int Result() const { return m_result; }
  // Makes the dialog ready to run again.
  void Reopen();
  // The field a refusal (or SetFocusField) named last: where the keys go.
  // The renderer is told at once (SetFocusListener), so that the keys are
  // in the refused field when its message box has closed.
  int FocusField() const { return m_focus; }
  void SetFocusField(int id);
  // The renderer, showing the field: true once after the field was named
  // (the window is given the keys then), so that a field refreshed while
  // the administrator types in it does not take the keys again (which
  // selects its whole text).
  bool TakeFocusRequest(int id) {
    if (!m_focusPending || id != m_focus) return false;
    m_focusPending = false;
    return true;
  }
  // The message of the last refusal (0: none), for tests.
  int LastFieldMessage() const { return m_lastMessage; }

  // Shows a text, or a string resource, to the administrator (the
  // context's message box; without a context the text is logged).
  int MessageBox(const std::string& text, unsigned icon);
  int MessageBoxId(unsigned stringId, unsigned icon);
  // CFieldMessageSink: a refused field's message.
  void ShowFieldMessage(int stringId) override;
  // Shows the refusal of the running exchange: only its first is shown.
  void ShowExchangeMessage(const std::string& text);

  // The renderer's listener: a field (or kAllFields) must be shown again;
  // the dialog ended.
  void SetFieldListener(std::function<void(int)> listener) { m_onField = std::move(listener); }
  void SetEndListener(std::function<void(int)> listener) { m_onEnd = std::move(listener); }
  // The renderer's listener: a field was named to take the keys.
  void SetFocusListener(std::function<void(int)> listener) { m_onFocus = std::move(listener); }

  // Building the fields (constructors). Buttons of one row stand side by
  // side; OK and Cancel go in row 100 (AddOkCancel), below everything.
  Field& AddField(FieldDesc desc);
  Field& AddLabel(int id, unsigned textId, bool wide = true);
  Field& AddEdit(int id, unsigned labelId, int maxChars = 0, FieldKind kind = FieldKind::kText);
  Field& AddCheck(int id, unsigned labelId);
  Field& AddButton(int id, unsigned labelId, int row = 0);

 protected:
  // The members are exchanged here; the default exchanges nothing.
  virtual void DoDataExchange(CConsoleExchange& dx);

 private:
  void Notify(int id);
  unsigned m_templateId;
  unsigned m_captionId;
  std::string m_caption;
  CConsoleContext* m_context = nullptr;
  std::vector<Field> m_fields;
  bool m_initialised = false;
  bool m_ended = false;
  int m_result = 0;
  int m_focus = 0;
  bool m_focusPending = false;  // m_focus not yet given the keys
  int m_lastMessage = 0;
  bool m_exchangeShown = false;  // a refusal of this exchange was shown
  std::function<void(int)> m_onField;
  std::function<void(int)> m_onEnd;
  std::function<void(int)> m_onFocus;
};

}  // namespace console
