// console/property_sheet.cpp - pages with bound settings, and the sheet's
// protocol.
#include "console/property_sheet.h"

#include "console/console_context.h"
#include "console/console_resources.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/string_resources.h"

namespace console {

std::string ConsoleHelpPage(const std::string& page) {
  std::string path;
  GetProgramPath(path, (std::string(kConsoleHelpFolder) + "/" + page).c_str());
  return path;
}

// Matches the whole anchor exactly and returns a bare page name, without a folder;
// ConsoleHelpSection adds the path and the anchor.
std::string ConsoleHelpPageOf(const std::string& anchor) {
  static const std::pair<const char*, const char*> kSections[] = {
      {"the-wizards", "wizards.html"},
      {"the-first-time-wizard", "wizards.html"},
      {"the-mailing-list-wizard", "wizards.html"},
      {"the-rule-wizard", "wizards.html"},
      {"the-box-property-sheets", "mailboxes.html"},
      {"the-mailboxes", "mailboxes.html"},
      {"the-messages", "mailboxes.html"},
      {"the-inout-sheet", "settings.html"},
      {"the-spam-control-sheet-and-the-dial-up-entry", "settings.html"},
      {"the-server-settings", "settings.html"},
  };
  for (const auto& [section, page] : kSections)
    if (anchor == section) return page;
  return "index.html";
}

// For "the-rule-wizard" the result ends in console-help/wizards.html#the-rule-wizard. An unlisted
// anchor is still appended, after index.html.
std::string ConsoleHelpSection(const std::string& anchor) {
  return ConsoleHelpPage(ConsoleHelpPageOf(anchor)) + "#" + anchor;
}

CPropertyPageModel::CPropertyPageModel(unsigned templateId, unsigned captionId)
    : CDialogModel(templateId, captionId) {}

// Keeps the member's address, so the member must stay in place as long as the page loads or saves.
// Exactly one of the two pointers in a binding is set, and that tells LoadSettings and
// SaveSettings which kind of value it is.
void CPropertyPageModel::BindSetting(const std::string& section, const std::string& name, int32_t& member) {
  m_bindings.push_back(Binding{section, name, &member, nullptr, 4});
}

void CPropertyPageModel::BindSetting(const std::string& section, const std::string& name, std::string& member,
                                     size_t bufferSize) {
  m_bindings.push_back(Binding{section, name, nullptr, &member, bufferSize});
}

void CPropertyPageModel::LoadSettings() {
  for (Binding& b : m_bindings) {
    if (b.number != nullptr)
      ReadSettingNumberInto(b.section, b.name, *b.number);
    else
      ReadSettingTextInto(b.section, b.name, *b.text, b.bufferSize);
  }
}

bool CPropertyPageModel::SaveSettings() {
  bool all = true;
  for (Binding& b : m_bindings) {
    bool ok;
    if (b.number != nullptr) {
      ok = WriteSettingNumber(b.section, b.name, *b.number);
    } else {
      // Decision: a text longer than its read buffer would never read back
      // (the read keeps the default): it is cut to what the buffer holds.
      std::string text = *b.text;
      // One byte is kept for the terminator: with a buffer of 256, a text of 300 bytes is written
      // as its first 255. Only the copy is cut; the bound member keeps its full text. A size of 0
      // means no cut.
      if (b.bufferSize > 0 && text.size() > b.bufferSize - 1) text.resize(b.bufferSize - 1);
      ok = WriteSettingText(b.section, b.name, text);
    }
    // The write has already run when the results are combined, so one failure does not keep the
    // later settings from being written.
    all = all && ok;
  }
  return all;
}

// The mark is set before the sheet is told, so a listener that asks IsApplyEnabled gets the new
// answer. A page without a sheet just keeps the mark.
void CPropertyPageModel::SetModified(bool modified) {
  m_modified = modified;
  if (m_sheet != nullptr) m_sheet->NotifyChange();
}

bool CPropertyPageModel::OnInitDialog() {
  // Must come before the base call, which fills the fields from the members.
  LoadSettings();
  return CDialogModel::OnInitDialog();
}

bool CPropertyPageModel::OnApply() {
  // Decision: a value the settings file refused is logged by the writer;
  // the page closes as the Part's pages do (failed writes are not reported).
  SaveSettings();
  SetModified(false);
  return true;
}

bool CPropertyPageModel::OnKillActive() {
  // Moves the fields into the members with validation; OnApply writes the members, so it must not
  // run before this has succeeded.
  if (!UpdateData(true)) return false;
  // OnFinish ends a wizard without calling Apply, so a wizard page that relies on the default
  // OnApply needs this flag to get its settings written.
  if (m_applyOnKillActive && m_sheet != nullptr && m_sheet->IsWizard()) {
    const bool applied = OnApply();
    // Without the report flag a refusal by OnApply is dropped and the page can be left.
    if (m_reportApply) return applied;
  }
  return true;
}

int CPropertyPageModel::OnWizardNext() { return OnKillActive() ? kWizardNeighbour : kWizardStay; }

void CPropertyPageModel::OnFieldChanged(int id) {
  (void)id;
  SetModified(true);
}

// ------------------------------------------------------------------ sheet

CPropertySheetModel::CPropertySheetModel(unsigned captionId) : m_captionId(captionId) {}

std::string CPropertySheetModel::Caption() const {
  return m_caption.empty() ? platform::LoadStringResource(m_captionId) : m_caption;
}

// Reaches the pages already added; AddPage hands the context to later ones, so the two calls may
// come in either order.
void CPropertySheetModel::SetContext(CConsoleContext* context) {
  m_context = context;
  for (CPropertyPageModel* page : m_pages) page->SetContext(context);
}

// m_pages and m_shown grow together and share their index. Only the page's address is stored, so
// the page must outlive its use by the sheet.
void CPropertySheetModel::AddPage(CPropertyPageModel& page) {
  page.SetSheet(this);
  page.SetContext(m_context);
  m_pages.push_back(&page);
  m_shown.push_back(false);
}

CPropertyPageModel* CPropertySheetModel::ActivePage() {
  if (m_active < 0 || m_active >= PageCount()) return nullptr;
  return m_pages[static_cast<size_t>(m_active)];
}

// The state has already changed when this runs, so an exception from the listener is logged and
// goes no further; the caller carries on as usual.
void CPropertySheetModel::NotifyChange() {
  if (!m_onChange) return;
  try {
    m_onChange();
  } catch (...) {
    LogWrite(kLogError, "The console could not show a sheet");
  }
}

void CPropertySheetModel::Start() {
  m_ended = false;
  m_result = 0;
  if (m_pages.empty()) return;
  // With no active page, SetActivePage(0) neither returns early as "already there" nor asks a page
  // for permission to leave.
  m_active = -1;
  SetActivePage(0);
}

bool CPropertySheetModel::SetActivePage(int index) {
  // Asking for the page already active succeeds without running its OnKillActive; an index outside
  // the pages fails.
  if (index < 0 || index >= PageCount() || index == m_active) return index == m_active;
  CPropertyPageModel* current = ActivePage();
  if (current != nullptr && !current->OnKillActive()) {
    NotifyChange();
    return false;
  }
  return ShowPage(index);
}

bool CPropertySheetModel::IsApplyEnabled() const {
  if (m_applyHidden) return false;
  for (const CPropertyPageModel* page : m_pages)
    if (page->IsModified()) return true;
  return false;
}

bool CPropertySheetModel::Apply() {
  try {
    CPropertyPageModel* current = ActivePage();
    // Brings the active page's fields into its members before anything is written; a refusal here
    // means the loop below writes nothing.
    if (current != nullptr && !current->OnKillActive()) {
      NotifyChange();
      return false;
    }
    for (size_t i = 0; i < m_pages.size(); ++i) {
      // A page never shown was never initialised, so its members may still hold defaults; applying
      // it would write those over the stored settings.
      if (!m_shown[i]) continue;
      // Nothing is rolled back: if the second of three shown pages refuses, the first stays
      // applied and the third is not reached.
      if (!m_pages[i]->OnApply()) {
        if (static_cast<int>(i) != m_active) {
          // Set directly rather than through ShowPage: the page was shown before, and no
          // OnKillActive, OnSetActive or button reset runs.
          m_active = static_cast<int>(i);
        }
        NotifyChange();
        return false;
      }
    }
    if (!OnPagesApplied()) {
      NotifyChange();
      return false;
    }
  } catch (...) {
    // Pages applied before the exception stay written; the false keeps OnOK from ending the sheet.
    LogWrite(kLogError, "A console sheet failed to apply");
    return false;
  }
  NotifyChange();
  return true;
}

void CPropertySheetModel::OnOK() {
  if (Apply()) End(kIdOk);
}

void CPropertySheetModel::OnCancel() { End(kIdCancel); }

void CPropertySheetModel::CancelToClose() {
  if (m_cancelToClose) return;
  m_cancelToClose = true;
  NotifyChange();
}

bool CPropertySheetModel::OnNext() {
  if (!m_wizard) return SetActivePage(m_active + 1);
  CPropertyPageModel* current = ActivePage();
  if (current == nullptr) return false;
  // The page does its own leaving check here, so the move below uses ShowPage; SetActivePage would
  // run OnKillActive a second time.
  const int answer = current->OnWizardNext();
  if (answer == CPropertyPageModel::kWizardStay) {
    NotifyChange();
    return false;
  }
  // From page 1, the answer 0 leads to page 2, while any other number is looked up as a template
  // id. An id no page has gives -1, which ShowPage turns down.
  return ShowPage(answer == CPropertyPageModel::kWizardNeighbour ? m_active + 1 : FindPage(unsigned(answer)));
}

bool CPropertySheetModel::OnBack() {
  // Going back leaves the page without checking it, as a wizard does.
  if (m_active <= 0) return false;
  int target = m_active - 1;
  if (m_wizard) {
    const int answer = m_pages[static_cast<size_t>(m_active)]->OnWizardBack();
    if (answer == CPropertyPageModel::kWizardStay) {
      NotifyChange();
      return false;
    }
    if (answer != CPropertyPageModel::kWizardNeighbour) target = FindPage(unsigned(answer));
  }
  return ShowPage(target);
}

void CPropertySheetModel::OnFinish() {
  CPropertyPageModel* current = ActivePage();
  // A plain sheet falls back to the leaving check, and a sheet without an active page ends at
  // once. Either way OnApply is not called for the other pages.
  const bool done = current == nullptr || (m_wizard ? current->OnWizardFinish() : current->OnKillActive());
  if (!done) {
    NotifyChange();
    return;
  }
  End(kIdOk);
}

bool CPropertySheetModel::ShowPage(int index) {
  if (index < 0 || index >= PageCount()) return false;
  // Set before Initialise and OnSetActive, so page code that asks the sheet for its active page
  // finds itself.
  m_active = index;
  CPropertyPageModel& page = *m_pages[static_cast<size_t>(index)];
  m_shown[static_cast<size_t>(index)] = true;
  page.Initialise();
  if (m_wizard) {
    // With three pages this gives Next (2) on the first, Back and Next (3) on the second, Back and
    // Finish (5) on the last. It precedes OnSetActive so that the page can replace these buttons
    // there.
    const unsigned place = (index > 0 ? kWizardButtonBack : 0u) |
                           (index + 1 < PageCount() ? kWizardButtonNext : kWizardButtonFinish);
    ShowWizardButtons(place);
  }
  page.OnSetActive();
  NotifyChange();
  return true;
}

void CPropertySheetModel::SetWizardButtons(unsigned flags) {
  ShowWizardButtons(flags);
  NotifyChange();
}

void CPropertySheetModel::ShowWizardButtons(unsigned flags) {
  m_wizardButtons = flags;
  WizardButtonState& back = m_buttonState[size_t(WizardControl::kBack)];
  WizardButtonState& next = m_buttonState[size_t(WizardControl::kNext)];
  WizardButtonState& finish = m_buttonState[size_t(WizardControl::kFinish)];
  // The disabled bit wins when both Finish bits are set.
  const bool finishEnabled = (flags & kWizardButtonFinish) != 0 && (flags & kWizardButtonDisabledFinish) == 0;
  back = {true, (flags & kWizardButtonBack) != 0};
  if (IsFinishShown()) {
    next = {true, (flags & kWizardButtonNext) != 0};
    finish = {true, finishEnabled};
    return;
  }
  // Either Finish bit puts Finish in Next's place: flags 5 show it enabled and 9 show it disabled,
  // with Next hidden in both cases.
  const bool finishInstead = (flags & (kWizardButtonFinish | kWizardButtonDisabledFinish)) != 0;
  next = {!finishInstead, (flags & kWizardButtonNext) != 0};
  finish = {finishInstead, finishInstead && finishEnabled};
}

// Changes the button's state but not m_wizardButtons, so the next SetWizardButtons or wizard page
// change overwrites it.
void CPropertySheetModel::EnableWizardButton(WizardControl which, bool enable) {
  m_buttonState[static_cast<size_t>(which)].enabled = enable;
  NotifyChange();
}

void CPropertySheetModel::ShowWizardButton(WizardControl which, bool show) {
  m_buttonState[static_cast<size_t>(which)].shown = show;
  NotifyChange();
}

void CPropertySheetModel::EnableCancel(bool enable) {
  m_cancelEnabled = enable;
  NotifyChange();
}

int CPropertySheetModel::FindPage(unsigned templateId) const {
  for (size_t i = 0; i < m_pages.size(); ++i)
    if (m_pages[i]->TemplateId() == templateId) return static_cast<int>(i);
  return -1;
}

bool CPropertySheetModel::IsHelpShown() const {
  if (HelpLocation().empty()) return false;
  for (const CPropertyPageModel* page : m_pages)
    if (page->HasHelp()) return true;
  return false;
}

bool CPropertySheetModel::IsHelpEnabled() const {
  // The range check comes first because m_active is -1 until a page has been shown.
  if (m_active < 0 || m_active >= PageCount()) return false;
  return m_pages[static_cast<size_t>(m_active)]->HasHelp() && !HelpLocation().empty();
}

bool CPropertySheetModel::OnHelp() {
  if (!IsHelpEnabled() || m_context == nullptr) return false;
  const std::string location = HelpLocation();
  if (m_context->Ui().OpenDocument(location)) return true;
  // The user is told which location failed, but the answer stays false, since nothing was opened.
  m_context->Ui().MessageBox(platform::FormatStringResource(kStrHelpNotOpened, {location}), kIconExclamation);
  return false;
}

// Both values are stored before the listener runs, so it can learn from IsEnded and Result that
// the sheet is over and how it ended.
void CPropertySheetModel::End(int result) {
  m_ended = true;
  m_result = result;
  NotifyChange();
}

}  // namespace console
