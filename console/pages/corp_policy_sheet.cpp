// console/pages/corp_policy_sheet.cpp - the corporate policy sheet's
// pages: virus scanning, the in-box's and out-box's rules, housekeeping.
#include "console/pages/corp_policy_sheet.h"

#include <utility>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/rule_resources.h"
#include "console/pages/rule_wizard.h"
#include "console/pages/small_dialogs.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "processing/virus_scan.h"
#include "store/archive.h"
#include "store/message_box.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console {

namespace {

// Backs the pages of one property sheet with field declarations, button handling and storage. Each
// page loads its data in OnInitDialog and stores it in OnApply, which ends in the base class call.
// The scanner and housekeeping pages move values between fields and members in DoDataExchange,
// while the rule page edits its row vector directly and rebuilds the list from it. Scanner values
// are bound to named settings, rules go to a file named after the box, and housekeeping goes to
// one binary file. A failed file write returns false before the base class is reached.
constexpr const char* kVirusSection = "VirusScanner";
constexpr const char* kHousekeepingFile = "housekeeping.dat";
constexpr uint32_t kHousekeepingVersion = 1;

// The index of the list's selected row, or -1.
int SelectedIndex(const FieldState& list, size_t count) {
  // The first entry of the multiple selection wins over the single one when both are present. The
  // range check turns a stale row into -1: row 2 in a list that now has two rows counts as no
  // selection.
  const int row = list.selections.empty() ? list.selection : list.selections.front();
  return row >= 0 && static_cast<size_t>(row) < count ? row : -1;
}

}  // namespace

// ------------------------------------------------------------ virus scan

CCorpPolicyVirusScan::CCorpPolicyVirusScan() : CPropertyPageModel(kDlgCorpVirus, kStrCorpVirusPage) {
  AddCheck(kEnable, kStrVirusEnable);
  AddField(FieldDesc{.id = kScanner, .kind = FieldKind::kDropList, .labelId = kStrVirusScanner});
  AddCheck(kWarnPostmaster, kStrVirusWarnPostmaster);
  AddEdit(kPostmasterAddress, kStrVirusPostmasterAddress, 255);
  AddCheck(kWarnSender, kStrVirusWarnSender);
  AddCheck(kWarnRecipient, kStrVirusWarnRecipient);
  // Both radios share group 1, and DoDataExchange handles the pair as one index: 0 for remove, 1
  // for quarantine.
  AddField(FieldDesc{.id = kActionRemove, .kind = FieldKind::kRadio, .labelId = kStrVirusActionRemove, .group = 1});
  AddField(
      FieldDesc{.id = kActionQuarantine, .kind = FieldKind::kRadio, .labelId = kStrVirusActionQuarantine, .group = 1});
  AddEdit(kQuarantineFolder, kStrVirusQuarantineFolder, 255);
  AddButton(kQuarantineBrowse, kStrBrowse, 1);
  AddEdit(kScanFolder, kStrVirusScanFolder, 255);
  AddButton(kScanBrowse, kStrBrowse, 2);
  // Written in this order.
  BindSetting(kVirusSection, "EnableScan", m_enableScan);
  BindSetting(kVirusSection, "WarnPostmaster", m_warnPostmaster);
  BindSetting(kVirusSection, "PostmasterMailTo", m_postmasterMailTo);
  BindSetting(kVirusSection, "WarnSender", m_warnSender);
  BindSetting(kVirusSection, "WarnRecipient", m_warnRecipient);
  // The name is the stored key, spelled exactly so; values already saved are found only under this
  // spelling.
  BindSetting(kVirusSection, "QuaranteenPath", m_quarantinePath);
  BindSetting(kVirusSection, "ScanTempPath", m_scanTempPath);
  BindSetting(kVirusSection, "Action", m_action);
  BindSetting(kVirusSection, "ID", m_id);
}

// The order matters here: defaults go into the members, the scanner rows are built, and then the
// base call reads the settings and fills the fields. The scanner row can be selected from m_id
// only if m_rows is ready by then, and the enabling afterwards needs the loaded m_enableScan.
bool CCorpPolicyVirusScan::OnInitDialog() {
  m_postmasterMailTo = GetPostmasterCAddress().Address();
  if (Context() != nullptr) m_scanTempPath = Context()->SpoolPath("ScanTemp/");
  // The scanners: the configured scanner command when it can be run, and
  // the on-access kind; listed from the last reported to the first.
  std::vector<uint32_t> kinds;
  m_scannerAvailable = VirusScanFindScanners(kinds) != 0 && !kinds.empty() ? 1 : 0;
  m_rows.clear();
  std::vector<std::string> items;
  // Reported kinds {1, 2} become rows {2, 1}, so the on-access kind comes above the command.
  for (auto it = kinds.rbegin(); it != kinds.rend(); ++it) {
    if (*it == kVirusScannerCommand) {
      items.push_back(platform::FormatStringResource(kStrScannerCommand, {VirusScanCommand()}));
    } else if (*it == kVirusScannerOnAccess) {
      items.push_back(platform::LoadStringResource(kStrScannerOnAccess));
    } else {
      // An unknown kind adds neither a text nor a row, which keeps items and m_rows matched index
      // by index.
      continue;
    }
    m_rows.push_back(*it);
  }
  // The placeholder text has no entry in m_rows, so its row can never be saved as a scanner kind.
  if (m_rows.empty()) items = {platform::LoadStringResource(kStrNoScanner)};
  SetFieldItems(kScanner, std::move(items));
  CPropertyPageModel::OnInitDialog();  // the settings, then the fields
  // The enable box depends only on a scanner being there. EnableControls leaves it alone,
  // otherwise switching scanning off would also block switching it on again.
  EnableField(kEnable, m_scannerAvailable != 0);
  EnableControls(m_scannerAvailable != 0 && m_enableScan != 0);
  return true;
}

// The same calls serve both directions, and dx decides whether fields or members are the source.
// The action and the scanner kind need translating, because neither is stored as the index the
// field shows.
void CCorpPolicyVirusScan::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kEnable, m_enableScan);
  DDX_Check(dx, kWarnPostmaster, m_warnPostmaster);
  DDX_Text(dx, kPostmasterAddress, m_postmasterMailTo);
  DDX_Check(dx, kWarnSender, m_warnSender);
  DDX_Check(dx, kWarnRecipient, m_warnRecipient);
  // Action 2 shows as radio index 1, and any other stored value shows as remove. Saving then
  // writes 1 or 2, so a stored 0 comes back as 1.
  int32_t quarantine = m_action == 2 ? 1 : 0;
  DDX_Radio(dx, kActionRemove, quarantine);
  DDX_Text(dx, kQuarantineFolder, m_quarantinePath);
  DDX_Text(dx, kScanFolder, m_scanTempPath);
  FieldState& scanner = State(kScanner);
  if (dx.IsSaveAndValidate()) {
    m_action = quarantine == 1 ? 2 : 1;
    const int row = scanner.selection;
    // The kind is saved, not the row: with rows {2, 1}, choosing row 1 stores 1. No selection, or
    // a row beyond m_rows, stores 0.
    m_id = row >= 0 && static_cast<size_t>(row) < m_rows.size() ? static_cast<int32_t>(m_rows[static_cast<size_t>(row)])
                                                                : 0;
  } else {
    // A stored kind that is not listed leaves nothing selected. With ID 1 and rows {2} the
    // selection stays -1, and the next save turns the ID into 0.
    scanner.selection = -1;
    for (size_t i = 0; i < m_rows.size(); ++i)
      if (m_rows[i] == static_cast<uint32_t>(m_id)) scanner.selection = static_cast<int>(i);
    Refresh(kScanner);
  }
}

// Switches the plain controls together, then lets the two helpers decide about the fields that
// also depend on another choice. Those fields are left out of the list so that enabling the page
// does not open them regardless of that choice.
void CCorpPolicyVirusScan::EnableControls(bool enable) {
  for (int id : {kScanner, kWarnPostmaster, kWarnRecipient, kWarnSender, kActionRemove, kActionQuarantine, kScanFolder,
                 kScanBrowse})
    EnableField(id, enable);
  EnablePostmaster();
  EnableQuarantine();
}

// Reads the check marks from the fields rather than the members, because the members catch up only
// at a save exchange and would be behind right after a click.
void CCorpPolicyVirusScan::EnablePostmaster() {
  EnableField(kPostmasterAddress,
              State(kEnable).check != 0 && State(kWarnPostmaster).check != 0 && m_scannerAvailable != 0);
}

void CCorpPolicyVirusScan::EnableQuarantine() {
  const bool on = State(kEnable).check != 0 && State(kActionQuarantine).check != 0 && m_scannerAvailable != 0;
  EnableField(kQuarantineFolder, on);
  EnableField(kQuarantineBrowse, on);
}

// The dependent fields are recomputed first, then the base class hears of the change for every id,
// including those with no dependents.
void CCorpPolicyVirusScan::OnFieldChanged(int id) {
  if (id == kEnable) EnableControls(m_scannerAvailable != 0 && State(kEnable).check != 0);
  if (id == kWarnPostmaster) EnablePostmaster();
  if (id == kActionRemove || id == kActionQuarantine) EnableQuarantine();
  CPropertyPageModel::OnFieldChanged(id);
}

void CCorpPolicyVirusScan::OnButton(int id) {
  if ((id != kQuarantineBrowse && id != kScanBrowse) || Context() == nullptr) return;
  const int edit = id == kQuarantineBrowse ? kQuarantineFolder : kScanFolder;
  // The chooser receives the edit's present text and hands the choice back in the same variable.
  // Cancelling returns before the field or the modified mark is touched.
  std::string folder = State(edit).text;
  if (!Context()->Ui().ChooseFolder(platform::LoadStringResource(kStrChooseFolder), folder)) return;
  SetFieldText(edit, folder);
  SetModified();
}

bool CCorpPolicyVirusScan::OnApply() {
  // The default must be filled in before the base call writes the bound settings. This relies on
  // the exchange having already copied the field's text into the member, so a folder the user
  // emptied is stored as the default.
  if (m_scanTempPath.empty() && Context() != nullptr) m_scanTempPath = Context()->SpoolPath("ScanTemp/");
  return CPropertyPageModel::OnApply();
}

// ----------------------------------------------------------------- rules

CCorpPolicyInRulesPage::CCorpPolicyInRulesPage(double boxId, unsigned captionId)
    : CPropertyPageModel(kDlgCorpRules, captionId), m_boxId(boxId) {
  AddField(FieldDesc{.id = kRules, .kind = FieldKind::kListBox, .labelId = kStrRules, .wide = true});
  // Decision: the rows' check marks are one check box that shows and sets
  // the selected rule's enabled flag (the field kinds have no check list).
  AddCheck(kEnabled, kStrRuleEnabled);
  AddButton(kMoveUp, kStrMoveUp, 1);
  AddButton(kMoveDown, kStrMoveDown, 1);
  AddButton(kNew, kStrNewRule, 2);
  AddButton(kEdit, kStrEditRule, 2);
  AddButton(kDelete, kStrDeleteRule, 2);
}

// Builds the path from the box's own id text, so box 1 gives "0000001.rul". Without a context, a
// store or the box it returns an empty string, which callers take as nothing to load or save.
std::string CCorpPolicyInRulesPage::FindRuleFile() const {
  if (Context() == nullptr) return std::string();
  StorePtr store = Context()->OpenStore();
  if (!store) return std::string();
  // Declared after the store, so it is destroyed before the store is.
  StoreHold<CMessageBox> box(store.get(), store->FindBox(m_boxId));
  if (!box) return std::string();
  return Context()->SpoolPath(box->GetIDAsStr() + ".rul");
}

bool CCorpPolicyInRulesPage::OnInitDialog() {
  CPropertyPageModel::OnInitDialog();
  m_rows.clear();
  m_path = FindRuleFile();
  // A missing path or a failed load leaves the page with no rows.
  if (!m_path.empty() && m_list.Load(m_path) != 0) m_rows = m_list.Rules();
  // m_list only carries rules to and from the file. The working copy is m_rows, and emptying the
  // list here leaves a single place to edit.
  m_list.Rules().clear();
  ShowRows();
  return true;
}

int CCorpPolicyInRulesPage::Selected() const {
  const Field* list = FindField(kRules);
  return list != nullptr ? SelectedIndex(list->state, m_rows.size()) : -1;
}

// Takes -1 or a valid index into m_rows, which it uses without a check. It keeps both selection
// forms in agreement and makes the check box show the flag of the chosen rule, disabled when no
// rule is chosen.
void CCorpPolicyInRulesPage::Select(int row) {
  FieldState& list = State(kRules);
  list.selections.clear();
  list.selection = row;
  if (row >= 0) list.selections.push_back(row);
  State(kEnabled).check = row >= 0 && m_rows[static_cast<size_t>(row)].GetEnabled() != 0 ? 1 : 0;
  EnableField(kEnabled, row >= 0);
  Refresh(kRules);
  Refresh(kEnabled);
}

void CCorpPolicyInRulesPage::ShowRows() {
  // Selected() checks against the new size of m_rows, so callers must set the selection they want
  // before calling. After a move from row 0 to 1 the handler stores 1, and the check box then
  // shows the moved rule.
  const int selected = Selected();
  std::vector<std::string> names;
  for (const CMailRule& rule : m_rows) names.push_back(rule.GetName());
  State(kRules).items = std::move(names);
  Select(selected);
}

// The caller's rule is overwritten only when the wizard ends with OK or Finish; otherwise it is
// left as it was and false is returned.
bool CCorpPolicyInRulesPage::RunWizard(CMailRule& rule) {
  if (Context() == nullptr) return false;
  CRuleWizPropertySheet wizard;
  wizard.SetRule(rule);
  const int result = Context()->DoModal(wizard);
  if (result != kIdOk && result != kIdWizFinish) return false;
  rule = wizard.Rule();
  return true;
}

// Cases that change the rows break out to the redraw and the modified mark below. Those with
// nothing to do return, so a cancelled wizard does not mark the page as changed.
void CCorpPolicyInRulesPage::OnButton(int id) {
  const int row = Selected();
  switch (id) {
    case kMoveUp:
    case kMoveDown: {
      const int other = id == kMoveUp ? row - 1 : row + 1;
      // Moving the top row up gives -1 and stops. The test on row itself is needed too: with
      // nothing selected, moving down would give 0, a valid index.
      if (row < 0 || other < 0 || static_cast<size_t>(other) >= m_rows.size()) return;
      std::swap(m_rows[static_cast<size_t>(row)], m_rows[static_cast<size_t>(other)]);
      State(kRules).selections = {other};
      State(kRules).selection = other;
      break;
    }
    case kNew: {
      CMailRule rule;
      if (!RunWizard(rule)) return;
      m_rows.push_back(rule);
      State(kRules).selections = {static_cast<int>(m_rows.size()) - 1};
      State(kRules).selection = static_cast<int>(m_rows.size()) - 1;
      break;
    }
    case kEdit: {
      if (row < 0) return;
      // The wizard works on a copy, so cancelling leaves the row intact.
      CMailRule rule = m_rows[static_cast<size_t>(row)];
      if (!RunWizard(rule)) return;
      // The edited rule keeps its place in the list.
      m_rows[static_cast<size_t>(row)] = rule;
      break;
    }
    case kDelete: {
      if (row < 0) return;
      m_rows.erase(m_rows.begin() + row);
      State(kRules).selections.clear();
      State(kRules).selection = -1;
      break;
    }
    default: return;
  }
  ShowRows();
  SetModified();
}

void CCorpPolicyInRulesPage::OnFieldChanged(int id) {
  if (id == kRules) {
    // Selecting again brings the check box in line with the newly chosen rule.
    Select(Selected());
    return;  // choosing a row changes nothing
  }
  if (id == kEnabled) {
    const int row = Selected();
    if (row < 0) return;
    m_rows[static_cast<size_t>(row)].SetEnabled(State(kEnabled).check != 0 ? 1 : 0);
  }
  CPropertyPageModel::OnFieldChanged(id);
}

bool CCorpPolicyInRulesPage::OnApply() {
  // The path is looked up afresh instead of taken from m_path, so the store decides at the moment
  // of saving. An empty path skips the write and still lets the apply succeed.
  const std::string path = FindRuleFile();
  if (!path.empty()) {
    m_list.Rules() = m_rows;
    const int saved = m_list.Save(path);
    m_list.Rules().clear();
    if (saved == 0) {
      MessageBox(platform::FormatStringResource(kStrRulesNotWritten, {path}), kIconExclamation);
      return false;
    }
  }
  return CPropertyPageModel::OnApply();
}

// ---------------------------------------------------------- housekeeping

CCorpPolicyHousekeeping::CCorpPolicyHousekeeping()
    : CPropertyPageModel(kDlgCorpHousekeeping, kStrCorpHousekeepingPage) {
  AddCheck(kEnable, kStrHousekeepingEnable);
  AddEdit(kDays, kStrHousekeepingDays, 5, FieldKind::kSpin);
  AddCheck(kExport, kStrHousekeepingExport);
  AddEdit(kExportFolder, kStrHousekeepingExportFolder, 255);
  AddButton(kBrowse, kStrBrowse, 1);
  AddCheck(kUseExclusions, kStrHousekeepingUseExclusions);
  AddField(FieldDesc{.id = kExclusions, .kind = FieldKind::kListBox, .labelId = kStrHousekeepingExclusions,
                     .wide = true});
  AddButton(kAdd, kStrAdd, 2);
  AddButton(kRemove, kStrRemove, 2);
}

// The order of the writes is the file layout and must match ReadHousekeepingFileBytes. Flags are
// reduced to 0 or 1, and the entry count goes ahead of the entries so the reader knows when to
// stop.
std::vector<uint8_t> HousekeepingFileBytes(const CCorpPolicyHousekeeping& page) {
  CArchiveWriter out;
  out.WriteDword(kHousekeepingVersion);
  out.WriteDword(page.m_enabled != 0 ? 1 : 0);
  out.WriteDword(static_cast<uint32_t>(page.m_days));
  out.WriteDword(page.m_export != 0 ? 1 : 0);
  out.WriteString(page.m_exportFolder);
  out.WriteDword(page.m_useExclusions != 0 ? 1 : 0);
  out.WriteDword(static_cast<uint32_t>(page.m_exclusions.size()));
  for (const std::string& entry : page.m_exclusions) out.WriteString(entry);
  return out.Bytes();
}

bool ReadHousekeepingFileBytes(const std::vector<uint8_t>& bytes, CCorpPolicyHousekeeping& page) {
  CArchiveReader in(bytes);
  // Everything is read into locals first, so a failure part way through leaves the page as it was.
  uint32_t version = 0, enabled = 0, days = 0, exporting = 0, useList = 0, count = 0;
  std::string folder;
  if (!in.ReadDword(version) || !in.ReadDword(enabled) || !in.ReadDword(days) || !in.ReadDword(exporting) ||
      !in.ReadString(folder) || !in.ReadDword(useList) || !in.ReadDword(count)) {
    return false;
  }
  std::vector<std::string> entries;
  for (uint32_t i = 0; i < count; ++i) {
    std::string entry;
    // A count of 2 followed by one entry fails here, and the entry already read is dropped.
    if (!in.ReadString(entry)) return false;
    entries.push_back(std::move(entry));
  }
  page.m_enabled = enabled != 0 ? 1 : 0;
  page.m_days = static_cast<int32_t>(days);
  page.m_export = exporting != 0 ? 1 : 0;
  page.m_exportFolder = std::move(folder);
  page.m_useExclusions = useList != 0 ? 1 : 0;
  page.m_exclusions = std::move(entries);
  return true;
}

bool CCorpPolicyHousekeeping::OnInitDialog() {
  std::vector<uint8_t> bytes;
  // A missing or unreadable file leaves the defaults.
  if (Context() != nullptr && ReadSideFile(Context()->SpoolPath(kHousekeepingFile), bytes))
    ReadHousekeepingFileBytes(bytes, *this);
  // The same limits are checked in DoDataExchange; change both together.
  SetRange(kDays, 1, 32767);
  return CPropertyPageModel::OnInitDialog();
}

void CCorpPolicyHousekeeping::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kEnable, m_enabled);
  DDX_Text(dx, kDays, m_days);
  DDV_MinMaxInt(dx, m_days, 1, 32767);
  DDX_Check(dx, kExport, m_export);
  DDX_Text(dx, kExportFolder, m_exportFolder);
  DDX_Check(dx, kUseExclusions, m_useExclusions);
  if (dx.IsSaveAndValidate()) {
    // While the page is open the list field holds the current exclusions. Adding and removing
    // touch only its items, and the member catches up here.
    m_exclusions = State(kExclusions).items;
  } else {
    SetFieldItems(kExclusions, m_exclusions);
  }
}

void CCorpPolicyHousekeeping::OnButton(int id) {
  if (Context() == nullptr) return;
  FieldState& list = State(kExclusions);
  if (id == kAdd) {
    CAddressPairDlg pair;
    if (Context()->DoModal(pair) != kIdOk) return;
    std::vector<std::string> items = list.items;
    items.push_back(pair.m_user + "@" + pair.m_domain);
    SetFieldItems(kExclusions, std::move(items));
  } else if (id == kRemove) {
    // Nothing selected gives -1 and leaves the list alone. The erase below needs this check, since
    // it indexes by row.
    const int row = SelectedIndex(list, list.items.size());
    if (row < 0) return;
    std::vector<std::string> items = list.items;
    items.erase(items.begin() + row);
    list.selections.clear();
    list.selection = -1;
    SetFieldItems(kExclusions, std::move(items));
  } else if (id == kBrowse) {
    std::string folder = State(kExportFolder).text;
    if (!Context()->Ui().ChooseFolder(platform::LoadStringResource(kStrChooseFolder), folder)) return;
    SetFieldText(kExportFolder, folder);
  } else {
    return;
  }
  SetModified();
}

// The file is written first, and only a successful write goes on to reset the run date. The bytes
// come from the members, so the exchange must have run before.
bool CCorpPolicyHousekeeping::OnApply() {
  if (Context() == nullptr) return false;
  const std::string path = Context()->SpoolPath(kHousekeepingFile);
  // Written beside the old file and renamed over it: a failed write keeps
  // the old settings, is said, and leaves the last run's date alone.
  if (!WriteSideFile(path, HousekeepingFileBytes(*this))) {
    MessageBox(platform::FormatStringResource(kStrHousekeepingNotWritten, {path}), kIconExclamation);
    return false;
  }
  // The router's next pass runs housekeeping again.
  const uint8_t never[12] = {};
  // A failed reset is only logged: the settings file is already in place, so the apply goes on.
  if (RegWriteSetting("General", "HouseKeepingDT", kRegBinary, never, sizeof never) == 0)
    LogWrite(kLogError, "The console could not reset General\\HouseKeepingDT");
  return CPropertyPageModel::OnApply();
}

// ----------------------------------------------------------------- sheet

CCorpPolicySheet::CCorpPolicySheet()
    : CPropertySheetModel(kStrCorpPolicy), m_inRules(1.0, kStrCorpInRulesPage), m_outRules(2.0, kStrCorpOutRulesPage) {
  // The order of these calls fixes the page indexes: virus 0, in-box rules 1, out-box rules 2,
  // housekeeping 3.
  AddPage(m_virus);
  AddPage(m_inRules);
  AddPage(m_outRules);
  AddPage(m_housekeeping);
}

}  // namespace console
