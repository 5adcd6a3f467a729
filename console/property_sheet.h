// console/property_sheet.h - property pages and the sheet that runs them:
// the page framework every settings window of the console follows.
// Contract: user-interface thread only. A sheet holds its pages (usually
// members of a sheet subclass; the sheet never owns them), shows one at a
// time and runs the protocol:
//   - a page is initialised (OnInitDialog: settings bound with Bind* are
//     read, then the fields are filled) the first time it is shown;
//   - any change marks the page modified (SetModified), which enables Apply;
//   - leaving a page runs its OnKillActive (the data exchange with
//     validation); a refusal keeps it the active page;
//   - Apply or OK runs OnKillActive of the active page, then OnApply of
//     every page that was shown, in order; a page answering false becomes
//     the active page and the sheet stays open; then the sheet's own
//     OnPagesApplied (false: it stays open); OK then ends with kIdOk;
//   - Cancel writes nothing and ends with kIdCancel.
// In a wizard sheet the buttons are Back, Next and Finish; a page marked
// ApplyOnKillActive writes its values when the administrator moves on.
// No exception leaves an operation.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/dialog_model.h"

namespace console {

class CPropertySheetModel;

// The user's help: pages in a folder beside the program (console/help/ in
// the sources, installed with the program).
inline constexpr const char* kConsoleHelpFolder = "console-help";
// A page of it ("index.html").
std::string ConsoleHelpPage(const std::string& page);
// The page that holds a section, and the location of the section: the
// page, "#" and the section's anchor ("the-first-time-wizard"); a section
// no page holds leads to the first page.
std::string ConsoleHelpPageOf(const std::string& anchor);
std::string ConsoleHelpSection(const std::string& anchor);

class CPropertyPageModel : public CDialogModel {
 public:
  CPropertyPageModel(unsigned templateId, unsigned captionId);

  CPropertySheetModel* Sheet() const { return m_sheet; }
  void SetSheet(CPropertySheetModel* sheet) { m_sheet = sheet; }

  // Settings bound to members: read before the fields are filled (a missing
  // value keeps the member's default), written by the default OnApply.
  // Texts are read into buffers of bufferSize bytes.
  void BindSetting(const std::string& section, const std::string& name, int32_t& member);
  void BindSetting(const std::string& section, const std::string& name, std::string& member,
                   size_t bufferSize = 256);
  void LoadSettings();
  // false when a value could not be written.
  bool SaveSettings();

  // The sheet's Apply state follows this.
  void SetModified(bool modified = true);
  bool IsModified() const { return m_modified; }

  // Default: LoadSettings, then the fields from the members.
  bool OnInitDialog() override;
  // Default: writes the bound settings, clears the modified mark; true.
  // false keeps the sheet open on this page.
  virtual bool OnApply();
  // Default: UpdateData(true); in a wizard sheet with ApplyOnKillActive
  // set, OnApply follows at once (its result is reported only when
  // ReportApplyOnKillActive is set, else the move succeeds).
  virtual bool OnKillActive();
  virtual bool OnSetActive() { return true; }
  // Wizard sheets only. Next and Back answer kWizardStay, kWizardNeighbour
  // (the page after or before) or the template id of the page to show.
  // Default Next: OnKillActive (stay when it refuses); default Back: no
  // check. Finish: true ends the wizard; default OnKillActive.
  virtual int OnWizardNext();
  virtual int OnWizardBack() { return kWizardNeighbour; }
  virtual bool OnWizardFinish() { return OnKillActive(); }
  static constexpr int kWizardStay = -1;
  static constexpr int kWizardNeighbour = 0;
  void SetApplyOnKillActive(bool on, bool report = false) {
    m_applyOnKillActive = on;
    m_reportApply = report;
  }
  // Every user change marks the page modified.
  void OnFieldChanged(int id) override;
  // The page's has-help flag: the sheet's Help button is shown when a page
  // has it and enabled while such a page is the active one.
  void SetHasHelp(bool hasHelp = true) { m_hasHelp = hasHelp; }
  bool HasHelp() const { return m_hasHelp; }

 private:
  struct Binding {
    std::string section;
    std::string name;
    int32_t* number = nullptr;
    std::string* text = nullptr;
    size_t bufferSize = 256;
  };
  CPropertySheetModel* m_sheet = nullptr;
  std::vector<Binding> m_bindings;
  bool m_modified = false;
  bool m_applyOnKillActive = false;
  bool m_reportApply = false;
  bool m_hasHelp = false;
};

// The wizard buttons a page shows (the window system's bits).
inline constexpr unsigned kWizardButtonBack = 1;
inline constexpr unsigned kWizardButtonNext = 2;
inline constexpr unsigned kWizardButtonFinish = 4;
inline constexpr unsigned kWizardButtonDisabledFinish = 8;

// The buttons of a wizard's window, and how the window shows one.
enum class WizardControl { kBack = 0, kNext = 1, kFinish = 2 };
struct WizardButtonState {
  bool shown = false;
  bool enabled = false;
  bool operator==(const WizardButtonState&) const = default;
};

class CPropertySheetModel {
 public:
  explicit CPropertySheetModel(unsigned captionId);
  virtual ~CPropertySheetModel() = default;
  CPropertySheetModel(const CPropertySheetModel&) = delete;
  CPropertySheetModel& operator=(const CPropertySheetModel&) = delete;

  unsigned CaptionId() const { return m_captionId; }
  std::string Caption() const;
  void SetCaption(std::string text) { m_caption = std::move(text); }
  void SetContext(CConsoleContext* context);
  CConsoleContext* Context() const { return m_context; }

  void AddPage(CPropertyPageModel& page);
  int PageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPageModel& Page(int index) { return *m_pages[static_cast<size_t>(index)]; }
  int ActiveIndex() const { return m_active; }
  CPropertyPageModel* ActivePage();

  // The header flag of a wizard sheet.
  void SetWizardMode(bool on) { m_wizard = on; }
  bool IsWizard() const { return m_wizard; }

  // Shows the first page (initialising it); called by whoever runs the sheet.
  void Start();
  // Moves to another page; false when the active page refused to be left.
  bool SetActivePage(int index);
  // Apply's state: enabled while a page is modified and the button shown.
  bool IsApplyEnabled() const;
  // Hides the Apply button: the pages are then written by OK only.
  void HideApplyButton() { m_applyHidden = true; }
  bool IsApplyShown() const { return !m_applyHidden; }
  // Apply; true when every shown page applied and then the sheet.
  bool Apply();
  // After every shown page applied: what the sheet writes itself (a new
  // domain added to the store). false keeps the sheet open; the sheet has
  // then said why and shown the page and field to mend. Default: true.
  virtual bool OnPagesApplied() { return true; }
  void OnOK();
  void OnCancel();
  // Escape: as Cancel while Cancel is enabled.
  void OnUserEscape() {
    if (IsCancelEnabled() && !IsEnded()) OnCancel();
  }
  // Wizard buttons: each asks the active page (OnWizardNext, ...); false
  // when the wizard stays where it is.
  bool OnNext();
  bool OnBack();
  void OnFinish();
  // The buttons of a wizard (kWizardButton* bits). Back is always shown,
  // enabled by its bit. While Finish is not shown beside Next
  // (IsFinishShown), Next is shown, enabled by its bit, unless a Finish bit
  // is set: then Finish stands in Next's place, disabled by the disabled
  // bit. While it is shown beside Next, Back, Next and Finish are each
  // enabled by their own bit (Finish disabled by the disabled bit).
  // Decision: a page that sets no buttons when it becomes active shows
  // those of its place: Back unless it is the first, Next unless it is the
  // last, Finish on the last.
  void SetWizardButtons(unsigned flags);
  unsigned WizardButtons() const { return m_wizardButtons; }
  // The button as the window shows it.
  WizardButtonState WizardButton(WizardControl which) const {
    return m_buttonState[static_cast<size_t>(which)];
  }
  // Enables or disables one button as it stands, until the buttons are set
  // again.
  void EnableWizardButton(WizardControl which, bool enable);
  // Finish shown beside Next (the wizard base's ShowFinishButton).
  virtual bool IsFinishShown() const { return false; }
  void EnableCancel(bool enable);
  bool IsCancelEnabled() const { return m_cancelEnabled; }
  // The index of the page made from the template; -1 when none is.
  int FindPage(unsigned templateId) const;

  // Where Help leads: a document, with "#section" for a section of it
  // (empty: the sheet has no help).
  virtual std::string HelpLocation() const { return std::string(); }
  // The Help button: shown when the sheet has a help location and a page
  // with the has-help flag, enabled while such a page is active.
  bool IsHelpShown() const;
  bool IsHelpEnabled() const;
  // Help pressed (or F1): the location opened in the desktop's viewer
  // through the context's screen, for a page with help; a viewer that
  // cannot open it is said. false when nothing opened.
  bool OnHelp();

  bool IsEnded() const { return m_ended; }
  int Result() const { return m_result; }
  // A page changed something that Cancel cannot take back: the Cancel
  // button becomes Close (it still ends with kIdCancel).
  void CancelToClose();
  bool IsCancelClose() const { return m_cancelToClose; }
  // The renderer's listener: the active page or the buttons changed.
  void SetChangeListener(std::function<void()> listener) { m_onChange = std::move(listener); }
  void NotifyChange();

 protected:
  // For the wizard base: shows or hides one button as it stands.
  void ShowWizardButton(WizardControl which, bool show);

 private:
  void End(int result);
  // Makes the page the active one without asking the page left.
  bool ShowPage(int index);
  void ShowWizardButtons(unsigned flags);
  unsigned m_captionId;
  std::string m_caption;
  CConsoleContext* m_context = nullptr;
  std::vector<CPropertyPageModel*> m_pages;
  std::vector<bool> m_shown;
  int m_active = -1;
  bool m_wizard = false;
  unsigned m_wizardButtons = kWizardButtonBack | kWizardButtonNext;
  WizardButtonState m_buttonState[3] = {{true, true}, {true, true}, {false, false}};
  bool m_cancelEnabled = true;
  bool m_ended = false;
  int m_result = 0;
  bool m_cancelToClose = false;
  bool m_applyHidden = false;
  std::function<void()> m_onChange;
};

}  // namespace console
