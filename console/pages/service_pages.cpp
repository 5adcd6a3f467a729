// console/pages/service_pages.cpp - the listening services and the
// service's sheet.
#include "console/pages/service_pages.h"

#include <arpa/inet.h>

#include <algorithm>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/server_page_util.h"
#include "console/pages/server_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/server_control.h"
#include "core/common/ascii_case.h"
#include "core/common/ip_range_list.h"
#include "core/host_utils.h"
#include "core/service_providers.h"
#include "platform/file.h"
#include "platform/string_resources.h"

namespace console {

namespace {

// Lets the administrator list, add, edit and delete the listening services. The list page holds
// the records in memory and runs a sheet on a copy of one of them: Add runs a one-page wizard and
// then the full sheet, Edit the full sheet alone. The pages of a sheet share its one record, which
// goes back into the list only when the sheet closes with OK. Files that belong to a service, such
// as its IP ranges, go through a set of side files owned by the list page. Only the list page's
// own OnApply puts those files in place, saves the records and tells the server.
std::string Text(unsigned id) { return platform::LoadStringResource(id); }

// A type with no name here is shown as its number, so a record of an unknown type still gets a
// readable row.
std::string TypeName(uint32_t type) {
  switch (type) {
    case kServicePop3: return Text(kStrServicePop3);
    case kServiceSmtp: return Text(kStrServiceSmtp);
    case 3: return Text(kStrServiceType3);
    case kServiceHttp: return Text(kStrServiceHttp);
    case kServicePlugin: return Text(kStrServicePlugin);
    default: return std::to_string(type);
  }
}

// "a.b.c.d" of an address kept in network order; "" for 0 (all).
std::string AddressText(uint32_t networkOrder) {
  // Records keep addresses in network order while the formatter takes host order.
  // CServicePage::OnApply converts the other way with htonl.
  return networkOrder == 0 ? std::string() : FormatDottedIPv4(ntohl(networkOrder));
}

// With several rows chosen the topmost counts, whatever the order of clicking: selections 4 and 2
// give 2. Without a multiple selection the single one is used, which is -1 for none.
int FirstSelection(const FieldState& state) {
  if (!state.selections.empty()) return *std::min_element(state.selections.begin(), state.selections.end());
  return state.selection;
}

}  // namespace

// Reads the provider list afresh at each call and keeps only the plug-in providers. The service
// page uses this unless the list page hands it another source.
std::vector<PluginServiceKind> LoadedPluginServices() {
  std::vector<PluginServiceKind> kinds;
  const CServiceProviderList& providers = TheServiceProviders();
  for (int i = 0; i < providers.GetCount(); ++i) {
    const ServiceProviderRecord& p = providers.GetAt(i);
    if (p.m_serviceType == kServicePlugin) kinds.push_back(PluginServiceKind{p.m_name, p.m_defaultServicePort});
  }
  return kinds;
}

// ---------------------------------------------------------- service page

CServicePage::CServicePage() : CPropertyPageModel(kDlgService, kStrServicePage) {
  AddField(FieldDesc{.id = kType, .kind = FieldKind::kDropList, .labelId = kStrServiceType});
  AddLabel(kDescription, 0);
  AddEdit(kPort, kStrServicePort, 5, FieldKind::kNumber);
  AddCheck(kEnabled, kStrServiceEnabled);
  AddField(FieldDesc{.id = kTimeout, .kind = FieldKind::kSlider, .labelId = kStrServiceTimeout});
  AddLabel(kTimeoutLabel, 0, false);
  AddField(FieldDesc{.id = kAddress, .kind = FieldKind::kDropList, .labelId = kStrServiceAddress});
  AddCheck(kUseIpList, kStrServiceUseIpList);
  AddField(FieldDesc{.id = kRanges,
                     .kind = FieldKind::kColumns,
                     .labelId = kStrServiceRanges,
                     .multiSelect = true,
                     .columnTitles = {kStrRangeStart, kStrRangeEnd},
                     .wide = true});
  AddButton(kAddRange, kStrServiceAddRange, 1);
  AddButton(kDeleteRanges, kStrServiceDeleteRanges, 1);
  // The sources of addresses and plug-ins are replaceable functions, which
  // CSystemServicesPage::Prepare may swap before the sheet runs. The places that call them accept
  // an empty function as an empty list.
  m_localAddresses = [] {
    std::vector<std::string> addresses;
    GetLocalAddresses(addresses);
    return addresses;
  };
  m_plugins = LoadedPluginServices;
  // The wizard's step takes the record when the administrator moves on
  // (Next or Finish), refusing a service id that is taken.
  SetApplyOnKillActive(true, true);
}

// Gives null when the page does not sit in a service sheet; OnInitDialog and OnApply then leave
// the record work out.
CSystemServicePropertySheet* CServicePage::ServiceSheet() { return dynamic_cast<CSystemServicePropertySheet*>(Sheet()); }

// Fills the page from the sheet's record. The type list has to be complete before ChooseType looks
// up an index in it, and the address and slider range are set before the base class takes over.
bool CServicePage::OnInitDialog() {
  CSystemServicePropertySheet* sheet = ServiceSheet();
  if (sheet == nullptr) return CPropertyPageModel::OnInitDialog();
  const CServiceConfig& r = sheet->m_record;
  // The record stores "disabled" while the page shows "enabled", so the flag is turned round here
  // and back again in OnApply.
  m_enabled = r.m_disabled != 0 ? 0 : 1;
  m_useIpList = r.m_useIpList != 0 ? 1 : 0;
  m_timeout = static_cast<int32_t>(r.m_connectionTimeout);
  m_port = static_cast<int32_t>(r.m_port);
  m_type = r.m_type;
  // A new service starts as POP3 on port 110.
  if (m_type == kServiceNone) {
    m_type = kServicePop3;
    m_port = 110;
  }
  // The type combo: POP3, SMTP, then one entry per plug-in service.
  std::vector<std::string> items = {Text(kStrServicePop3), Text(kStrServiceSmtp)};
  // Runs parallel to the combo's items: entry i here is the service type of item i there. Whatever
  // is added to one must be added to the other, or a choice would select the wrong type.
  m_typeOfItem = {kServicePop3, kServiceSmtp};
  for (const PluginServiceKind& p : m_plugins ? m_plugins() : std::vector<PluginServiceKind>{}) {
    items.push_back(p.name);
    m_typeOfItem.push_back(kServicePlugin);
  }
  if (std::find(m_typeOfItem.begin(), m_typeOfItem.end(), m_type) == m_typeOfItem.end()) {
    // A type this host offers no more (HTTP, a plug-in not loaded) stays
    // shown as it is.
    items.push_back(TypeName(m_type));
    m_typeOfItem.push_back(m_type);
  }
  State(kType).items = items;
  // The port is not filled in here, so an existing POP3 service on port 1110 keeps it instead of
  // going back to 110.
  ChooseType(m_type, false);
  // The ranges of an existing service, from its list file.
  m_ranges.clear();
  // A new service has no list file yet. An existing one is read under m_originalId, the id its
  // files were stored with.
  if (!sheet->m_isNew) {
    CIpRangeList list;
    list.SetFileName(SideFileToRead(Context(), sheet->m_sideFiles, sheet->m_originalId + ".ip"));
    list.Load();
    for (int i = 0; i < list.GetCount(); ++i) m_ranges.emplace_back(list.GetStartText(i), list.GetEndText(i));
  }
  ShowRanges();
  // The bind address: all addresses first, then the host's own.
  std::vector<std::string> addresses = {Text(kStrAllAddresses)};
  for (const std::string& a : m_localAddresses ? m_localAddresses() : std::vector<std::string>{})
    if (std::find(addresses.begin() + 1, addresses.end(), a) == addresses.end()) addresses.push_back(a);
  // Empty for address 0, which leaves the first entry, all addresses, chosen. The searches skip
  // that first entry, because it is a label and not an address.
  const std::string current = AddressText(r.m_ip);
  int chosen = 0;
  if (!current.empty()) {
    auto it = std::find(addresses.begin() + 1, addresses.end(), current);
    // Decision: an address the host no longer has stays listed, so an
    // edit does not move the service to all addresses unasked.
    if (it == addresses.end()) it = addresses.insert(addresses.end(), current);
    // Inserting can move the vector's storage, so the index is worked out from the iterator that
    // insert returned and not from the old one.
    chosen = static_cast<int>(it - addresses.begin());
  }
  State(kAddress).items = addresses;
  State(kAddress).selection = chosen;
  State(kAddress).text = addresses[static_cast<size_t>(chosen)];
  SetRange(kTimeout, 10, 600);
  SetSliderSteps(kTimeout, 60, 50);
  CPropertyPageModel::OnInitDialog();
  // Taken from the slider's state and not from m_timeout, so the label matches the position shown.
  SetFieldText(kTimeoutLabel, platform::FormatStringResource(kStrSecondsShown, {State(kTimeout).number}));
  // The type of an existing service cannot change.
  EnableField(kType, sheet->m_isNew && sheet->IsWizard());
  EnableFields({kRanges, kAddRange, kDeleteRanges}, m_useIpList != 0);
  return true;
}

// Makes the member, the combo and the description agree on one type. OnInitDialog calls it without
// touching the port; a choice by the administrator also brings in the usual port of the type. A
// type not in the list gives index -1 and an empty text.
void CServicePage::ChooseType(uint32_t type, bool fillPort) {
  m_type = type;
  int index = -1;
  for (size_t i = 0; i < m_typeOfItem.size(); ++i)
    if (m_typeOfItem[i] == type) {
      index = static_cast<int>(i);
      break;
    }
  FieldState& combo = State(kType);
  combo.selection = index;
  combo.text = index >= 0 ? combo.items[static_cast<size_t>(index)] : std::string();
  Refresh(kType);
  uint32_t port = 0;
  std::string description;
  switch (type) {
    case kServicePop3:
      port = 110;
      description = Text(kStrServicePop3Text);
      break;
    case kServiceSmtp:
      port = 25;
      description = Text(kStrServiceSmtpText);
      break;
    case kServiceHttp:
      port = 80;
      description = Text(kStrServiceHttpText);
      break;
    case kServicePlugin: {
      // Stands when no loaded plug-in names a port of its own. Otherwise the first port that is
      // not zero wins: defaults of 0 and 2000 give 2000, which also appears in the description.
      port = 143;
      for (const PluginServiceKind& p : m_plugins ? m_plugins() : std::vector<PluginServiceKind>{})
        if (p.defaultPort != 0) {
          port = p.defaultPort;
          break;
        }
      description = platform::FormatStringResource(kStrServicePluginText, {port});
      break;
    }
    default: break;
  }
  SetFieldText(kDescription, description);
  // A type without a usual port leaves the current one alone. The member and the field are set
  // together so that they do not disagree before the next exchange.
  if (fillPort && port != 0) {
    m_port = static_cast<int32_t>(port);
    SetFieldText(kPort, std::to_string(port));
  }
}

// Rebuilds the rows so that row i is m_ranges[i], which the deletion relies on. The selection is
// dropped because old row numbers may mean other ranges after a change.
void CServicePage::ShowRanges() {
  FieldState& list = State(kRanges);
  list.rows.clear();
  for (const auto& [start, end] : m_ranges) list.rows.push_back({start, end});
  list.selections.clear();
  list.selection = -1;
  Refresh(kRanges);
}

// Carries the simple fields both ways between members and controls. The type, address and ranges
// are not exchanged here: ChooseType and OnButton keep the first and last in members, and OnApply
// reads the address from the combo.
void CServicePage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kPort, m_port);
  // Checked only when saving, and only if the port was read without an error, so an earlier
  // failure keeps its own message. Ports 1 and 65535 pass; 0 and 65536 are refused.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && (m_port < 1 || m_port > 65535)) dx.Fail(kStrServicePortRange);
  DDX_Check(dx, kEnabled, m_enabled);
  DDX_Slider(dx, kTimeout, m_timeout);
  DDX_Check(dx, kUseIpList, m_useIpList);
}

void CServicePage::OnFieldChanged(int id) {
  if (id == kType) {
    const int index = State(kType).selection;
    // Choosing a type replaces the port shown, even one typed by hand: SMTP puts 25 there.
    if (index >= 0 && index < static_cast<int>(m_typeOfItem.size())) ChooseType(m_typeOfItem[static_cast<size_t>(index)], true);
  }
  if (id == kTimeout)
    SetFieldText(kTimeoutLabel, platform::FormatStringResource(kStrSecondsShown, {State(kTimeout).number}));
  // The ranges count only while the IP list is used.
  if (id == kUseIpList) EnableFields({kRanges, kAddRange, kDeleteRanges}, State(kUseIpList).check != 0);
  CPropertyPageModel::OnFieldChanged(id);
}

// Both buttons change only m_ranges and the list on screen; the file is written in OnApply.
void CServicePage::OnButton(int id) {
  if (id == kAddRange) {
    CIpRangeDlg dialog;
    if (Context()->DoModal(dialog) != kIdOk) return;
    m_ranges.emplace_back(dialog.m_start, dialog.m_end.empty() ? dialog.m_start : dialog.m_end);
    ShowRanges();
    SetModified(true);
  }
  if (id == kDeleteRanges) {
    std::vector<int> rows = State(kRanges).selections;
    // Sorting through reverse iterators gives descending order. Erasing from the bottom up keeps
    // the remaining row numbers valid: for rows 1 and 3, row 3 goes first and row 1 is still the
    // same range.
    std::sort(rows.rbegin(), rows.rend());
    // std::unique drops only neighbouring duplicates, so it has to follow the sort. A row listed
    // twice would otherwise also erase the range that moves into its place.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows)
      if (row >= 0 && row < static_cast<int>(m_ranges.size())) m_ranges.erase(m_ranges.begin() + row);
    ShowRanges();
    SetModified(true);
  }
}

// Builds the new record in a copy and hands it to the sheet only when the checks and the file work
// have succeeded. On a refusal the sheet therefore still holds the old record.
bool CServicePage::OnApply() {
  CSystemServicePropertySheet* sheet = ServiceSheet();
  if (sheet == nullptr) return true;
  // The record as the page says.
  CServiceConfig record = sheet->m_record;
  // Entry 0 is the label for all addresses and is never parsed; the later entries are dotted
  // addresses.
  const int address = State(kAddress).selection;
  uint32_t hostOrder = 0;
  if (address > 0 && ParseDottedIPv4(State(kAddress).items[static_cast<size_t>(address)], &hostOrder))
    record.m_ip = htonl(hostOrder);
  else
    record.m_ip = 0;  // all addresses
  if (m_type == kServicePlugin) record.m_index = 0;
  record.m_disabled = m_enabled != 0 ? 0 : 1;
  record.m_useIpList = m_useIpList != 0 ? 1 : 0;
  record.m_connectionTimeout = static_cast<uint32_t>(m_timeout);
  record.m_port = static_cast<uint32_t>(m_port);
  record.m_type = m_type;
  // Every service's id is its own, and its port free where it listens,
  // on an edit as on an add.
  if (const std::string clash = sheet->m_clash ? sheet->m_clash(record) : std::string(); !clash.empty()) {
    // The clash check returns the finished message, with an empty text for no clash. Returning
    // false refuses the Apply, and the focus goes to the port as the field to correct.
    MessageBox(clash, kIconExclamation);
    SetFocusField(kPort);
    return false;
  }
  if (sheet->m_isNew && sheet->IsWizard()) {
    // The wizard's first step only takes the record; the whole sheet that
    // follows writes the files.
    sheet->m_record = record;
    SetModified(false);
    return true;
  }
  // A warning only. The service is still taken with its list switched on and empty.
  if (m_useIpList != 0 && m_ranges.empty()) MessageBoxId(kStrServiceEmptyIpList, kIconExclamation);
  // The side files are named after the id, so an edit that changes the id has to carry them along
  // before anything is written under the new name.
  const std::string id = ServiceConfigMakeId(record);
  if (!sheet->m_isNew && id != sheet->m_originalId) {
    // The side files go with the service to its new id.
    for (const char* suffix : kServiceSideFiles) {
      const std::string from = sheet->m_originalId + suffix;
      const std::string to = id + suffix;
      bool moved = true;
      if (sheet->m_sideFiles != nullptr)
        moved = sheet->m_sideFiles->Move(from, to);
      else if (platform::FileExists(Context()->SpoolPath(from)))
        moved = platform::RenameFile(Context()->SpoolPath(from), Context()->SpoolPath(to));
      if (!moved) {
        MessageBox(platform::FormatStringResource(kStrFileNotMoved, {Context()->SpoolPath(from), Context()->SpoolPath(to)}),
                   kIconError);
        return false;
      }
    }
    // From here on the files go by the new id, so another Apply on the same sheet starts from the
    // right names.
    sheet->m_originalId = id;
  }
  // Written after the move, because a moved old list would otherwise replace the new one. It is
  // saved even when the IP list is switched off, so the ranges are still there when it is switched
  // on again.
  CIpRangeList list;
  list.SetFileName(SideFileToWrite(Context(), sheet->m_sideFiles, id + ".ip"));
  for (const auto& [start, end] : m_ranges) list.Add(start, end);
  if (list.Save() == 0) {
    MessageBox(platform::FormatStringResource(kStrSideFileNotSaved, {list.GetFileName()}), kIconError);
    return false;
  }
  // Taken last, once the range list is saved.
  sheet->m_record = record;
  SetModified(false);
  return true;
}

// --------------------------------------------------- primary domain page

CServicePrimaryDPage::CServicePrimaryDPage() : CServiceRecordPage(kDlgServicePrimary, kStrServicePrimaryPage) {
  AddField(FieldDesc{.id = kDomain, .kind = FieldKind::kDropList, .labelId = kStrServicePrimaryDomain});
  AddCheck(kOnlyPrimary, kStrServiceOnlyPrimary);
}

// Fills the list with the domains and selects the one the record names. Without a record, or with
// no match, nothing is selected and the text is empty.
bool CServicePrimaryDPage::OnInitDialog() {
  CServiceConfig* record = Record();
  m_domains = CDomainCombo(Context());
  m_domains.DomainComboFill();
  FieldState& combo = State(kDomain);
  combo.items.clear();
  // Doubles as "not found yet", so the first matching entry wins. Its index is taken before the
  // entry is added, when the size of the list is the position the entry will get.
  int chosen = -1;
  for (const CIdCombo::Entry& e : m_domains.Entries()) {
    // The whole name, letter case aside; an empty name picks nothing.
    if (chosen < 0 && record != nullptr && !record->m_primaryDomain.empty() &&
        EqualsNoCase(e.text, record->m_primaryDomain))
      chosen = static_cast<int>(combo.items.size());
    combo.items.push_back(e.text);
  }
  combo.selection = chosen;
  combo.text = chosen >= 0 ? combo.items[static_cast<size_t>(chosen)] : std::string();
  State(kOnlyPrimary).check = record != nullptr && record->m_onlyPrimaryAccounts != 0 ? 1 : 0;
  Refresh(kAllFields);
  return true;
}

// Writes straight into the record shared by the sheet's pages. With nothing selected the primary
// domain becomes empty.
bool CServicePrimaryDPage::OnApply() {
  CServiceConfig* record = Record();
  if (record != nullptr) {
    const int chosen = State(kDomain).selection;
    record->m_primaryDomain =
        chosen >= 0 && chosen < static_cast<int>(State(kDomain).items.size()) ? State(kDomain).items[static_cast<size_t>(chosen)] : std::string();
    record->m_onlyPrimaryAccounts = State(kOnlyPrimary).check != 0 ? 1 : 0;
  }
  SetModified(false);
  return true;
}

// ------------------------------------------------------- service's sheet

CSystemServicePropertySheet::CSystemServicePropertySheet(const CServiceConfig& record, bool isNew, ServiceClash clash)
    : CPropertySheetModel(kStrServiceSheet),
      m_record(record),
      m_isNew(isNew),
      m_originalId(ServiceConfigMakeId(record)),
      m_clash(std::move(clash)) {
  // Each of these pages gets a function returning the sheet's own record, so they all edit the
  // same object. The function holds the sheet's address, so the sheet must stay where it is while
  // the pages are in use. The service page is not among them; it finds the record through its
  // sheet.
  for (CServiceRecordPage* page : RecordPages()) page->SetRecordOf([this](CPropertyPageModel&) { return &m_record; });
  // The only page the wizard step shows. The others are added by SetPagesForType once the type is
  // known.
  AddPage(m_servicePage);
  // What the sheet writes counts only with its OK (the services page takes
  // the record then): an Apply followed by Cancel would leave side files
  // staged for a record the page never took.
  HideApplyButton();
}

// Lists the pages whether or not the sheet shows them, so that they have their record and side
// files before SetPagesForType adds any.
std::vector<CServiceRecordPage*> CSystemServicePropertySheet::RecordPages() {
  return {&m_primaryPage, &m_smtpOptions, &m_relaying, &m_relaying2, &m_relaying3, &m_pop3Options, &m_blockLists};
}

// The set is only borrowed: the list page owns it and must outlive the sheet.
void CSystemServicePropertySheet::SetSideFiles(CServiceSideFiles* files) {
  m_sideFiles = files;
  for (CServiceRecordPage* page : RecordPages()) page->SetSideFiles(files);
}

// Must be called when the record's type is final, since it decides the pages. The flag makes a
// second call do nothing, because the same pages would otherwise be added twice.
void CSystemServicePropertySheet::SetPagesForType() {
  if (m_pagesSet) return;
  m_pagesSet = true;
  if (m_record.m_builtIn == 0) AddPage(m_primaryPage);
  // Only POP3 and SMTP have pages of their own. Any other type shows the service page and, unless
  // it is built in, the primary domain page.
  if (m_record.m_type == kServicePop3) AddPage(m_pop3Options);
  if (m_record.m_type == kServiceSmtp) {
    AddPage(m_smtpOptions);
    AddPage(m_relaying);
    // Pages are added in the order they are to appear, so m_relaying3 comes before m_relaying2.
    AddPage(m_relaying3);
    AddPage(m_relaying2);
    AddPage(m_blockLists);
  }
}

// --------------------------------------------------------- services list

CSystemServicesPage::CSystemServicesPage() : CPropertyPageModel(kDlgServices, kStrServicesPage) {
  AddField(FieldDesc{.id = kList,
                     .kind = FieldKind::kColumns,
                     .labelId = kStrServicesPage,
                     .multiSelect = true,
                     .columnTitles = {kStrServiceColumnType, kStrServiceColumnAddress, kStrServiceColumnPort},
                     .wide = true});
  AddButton(kAdd, kStrServiceAdd, 1);
  AddButton(kEdit, kStrServiceEdit, 1);
  AddButton(kDelete, kStrServiceDelete, 1);
  // Running a sheet goes through a replaceable function, so Add and Edit can work without a real
  // dialog. The context is asked for when a sheet runs, not while the page is being constructed.
  m_runSheet = [this](CSystemServicePropertySheet& sheet) { return Context()->DoModal(sheet); };
}

// The three texts follow the order of the column titles set in the constructor: type, address,
// port.
std::vector<std::string> CSystemServicesPage::RowText(const CServiceConfig& record) {
  std::string type = TypeName(record.m_type);
  if (record.m_builtIn != 0) type = platform::FormatStringResource(kStrServiceBuiltIn, {type});
  // Address 0 is every address of the host.
  const std::string address = record.m_ip == 0 ? Text(kStrAllAddresses) : AddressText(record.m_ip);
  return {type, address, std::to_string(record.m_port)};
}

// Loading again throws away unsaved changes to the records, so the change mark is cleared with it.
bool CSystemServicesPage::OnInitDialog() {
  m_records.Load();
  m_changed = false;
  ShowRows();
  return true;
}

// Rebuilds the list and the table from rows to records. Records of type kServiceNone get no row,
// so the two numberings can differ: records POP3, none, SMTP give two rows and m_rowRecord {0, 2}.
// Row numbers must go through that table before they are used on m_records.
void CSystemServicesPage::ShowRows(int select) {
  m_rowRecord.clear();
  FieldState& list = State(kList);
  list.rows.clear();
  for (int i = 0; i < m_records.GetCount(); ++i) {
    if (m_records.GetAt(i).m_type == kServiceNone) continue;
    m_rowRecord.push_back(i);
    list.rows.push_back(RowText(m_records.GetAt(i)));
  }
  list.selections.clear();
  list.selection = select;
  // FirstSelection looks at the multiple selection first, so both forms of the selection are set
  // alike.
  if (select >= 0) list.selections.push_back(select);
  Refresh(kList);
  // Comes after the selection is set, because it reads it.
  EnableDelete();
}

void CSystemServicesPage::EnableDelete() {
  // Decision: Delete is offered while the rows chosen hold no built-in
  // service (the server's own POP3 and SMTP records, which stay), rather
  // than doing nothing at a click.
  bool any = false, builtIn = false;
  for (int row : State(kList).selections) {
    // A row number outside the table is ignored, so a stale selection cannot reach a wrong record.
    if (row < 0 || row >= static_cast<int>(m_rowRecord.size())) continue;
    any = true;
    builtIn = builtIn || m_records.GetAt(m_rowRecord[static_cast<size_t>(row)]).m_builtIn != 0;
  }
  // An empty selection disables the button as well.
  EnableField(kDelete, any && !builtIn);
}

// Compares ids, whether or not a service is enabled. An edit passes the index of its own record as
// the exception; otherwise a service saved with an unchanged id would clash with itself.
bool CSystemServicesPage::ServiceExists(const CServiceConfig& record, int except) const {
  const std::string id = ServiceConfigMakeId(record);
  for (int i = 0; i < m_records.GetCount(); ++i) {
    if (i == except || m_records.GetAt(i).m_type == kServiceNone) continue;
    if (ServiceConfigMakeId(m_records.GetAt(i)) == id) return true;
  }
  return false;
}

// Returns the message to show, or an empty text when the record may be taken. The id is checked
// first and for disabled services too; the port matters only between two enabled ones.
std::string CSystemServicesPage::ServiceClash(const CServiceConfig& record, int except) const {
  if (ServiceExists(record, except)) return Text(kStrServiceIdExists);
  // Decision: a disabled service listens nowhere (the server passes it
  // over), so it clashes with nothing until it is enabled, when its own
  // sheet asks again.
  if (record.m_type == kServiceNone || record.m_disabled != 0) return std::string();
  for (int i = 0; i < m_records.GetCount(); ++i) {
    const CServiceConfig& other = m_records.GetAt(i);
    if (i == except || other.m_type == kServiceNone || other.m_disabled != 0 || other.m_port != record.m_port)
      continue;
    if (record.m_ip != 0 && other.m_ip != 0 && record.m_ip != other.m_ip) continue;
    const std::string where = other.m_ip == 0 ? Text(kStrAllAddresses) : AddressText(other.m_ip);
    return platform::FormatStringResource(kStrServicePortInUse, {record.m_port, TypeName(other.m_type), where});
  }
  return std::string();
}

void CSystemServicesPage::OnFieldChanged(int id) {
  if (id == kList) {  // choosing rows changes nothing but what Delete offers
    EnableDelete();
    return;
  }
  CPropertyPageModel::OnFieldChanged(id);
}

void CSystemServicesPage::OnButton(int id) {
  if (id == kAdd) Add();
  if (id == kEdit) Edit();
  if (id == kDelete) Delete();
}

// Has to run before the sheet does, because the service page asks for addresses and plug-ins as it
// opens. A source not set on this page leaves the sheet's own in place.
void CSystemServicesPage::Prepare(CSystemServicePropertySheet& sheet) {
  sheet.m_servicePage.m_localAddresses = m_localAddresses ? m_localAddresses : sheet.m_servicePage.m_localAddresses;
  sheet.m_servicePage.m_plugins = m_plugins ? m_plugins : sheet.m_servicePage.m_plugins;
  sheet.SetSideFiles(SideFiles());
}

// Created at the first use, when the page has a context to give the spool folder, and null until
// then. The same set then serves each later sheet, so the file changes of several edits collect
// until OnApply.
CServiceSideFiles* CSystemServicesPage::SideFiles() {
  if (!m_sideFiles && Context() != nullptr) m_sideFiles = std::make_unique<CServiceSideFiles>(Context()->SpoolPath(""));
  return m_sideFiles.get();
}

void CSystemServicesPage::NoteChange() {
  m_changed = true;
  SetModified(true);
}

// Runs two sheets in turn; a cancel in either one adds nothing to the records. The first settles
// the type, address and port, and the second shows the pages that fit the type.
void CSystemServicesPage::Add() {
  auto taken = [this](const CServiceConfig& r) { return ServiceClash(r); };
  CServiceConfig blank;
  CSystemServicePropertySheet first(blank, true, taken);
  first.SetWizardMode(true);
  Prepare(first);
  if (m_runSheet(first) != kIdOk) return;
  // A second sheet built from the wizard's result, still marked as new but not a wizard. Its
  // service page therefore locks the type and, on OK, writes the files that the first step left
  // out.
  CSystemServicePropertySheet whole(first.m_record, true, taken);
  whole.SetPagesForType();
  Prepare(whole);
  if (m_runSheet(whole) != kIdOk) return;
  m_records.Add(std::make_unique<CServiceConfig>(whole.m_record));
  NoteChange();
  ShowRows(static_cast<int>(m_rowRecord.size()) - 1);
}

// Works on a copy held by the sheet, so a cancel leaves the list as it was. With several rows
// chosen the topmost is edited.
void CSystemServicesPage::Edit() {
  const int row = FirstSelection(State(kList));
  if (row < 0 || row >= static_cast<int>(m_rowRecord.size())) return;
  const int index = m_rowRecord[static_cast<size_t>(row)];
  CSystemServicePropertySheet sheet(m_records.GetAt(index), false,
                                    [this, index](const CServiceConfig& r) { return ServiceClash(r, index); });
  sheet.SetPagesForType();
  Prepare(sheet);
  if (m_runSheet(sheet) != kIdOk) return;
  // The record keeps its index, and its type cannot have changed in the sheet, so the same row can
  // be selected again below.
  m_records.GetAt(index) = sheet.m_record;
  NoteChange();
  ShowRows(row);
}

// Collects the record indexes first and removes afterwards, so that the row table stays valid
// while it is being read.
void CSystemServicesPage::Delete() {
  std::vector<int> rows = State(kList).selections;
  // Top to bottom, because a built-in service stops the collection: of rows 0 to 3 with row 2
  // built in, only 0 and 1 are deleted.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<int> indexes;
  for (int row : rows) {
    if (row < 0 || row >= static_cast<int>(m_rowRecord.size())) continue;
    const int index = m_rowRecord[static_cast<size_t>(row)];
    if (m_records.GetAt(index).m_builtIn != 0) break;  // a built-in service ends the deletion
    indexes.push_back(index);
  }
  if (indexes.empty()) return;
  // From the highest index down, so that a removal does not shift the records still to be removed.
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) m_records.RemoveAt(*it);
  NoteChange();
  ShowRows();
}

// Saves what the sheets have collected. With nothing changed it neither writes nor disturbs the
// server.
bool CSystemServicesPage::OnApply() {
  // An edit may change only a side file, so the set is asked as well as the flag.
  if (m_changed || (m_sideFiles && m_sideFiles->HasChanges())) {
    // The side files under their new names first, then the records that
    // name them, then the files of the names no record uses any more: a
    // running server never reads a record whose files are not there.
    std::string failed;
    // On failure the name of the file concerned comes back for the message. The records are not
    // saved then, and the change mark stays set, so the next Apply tries again.
    if (m_sideFiles && !m_sideFiles->PutInPlace(failed)) {
      MessageBox(platform::FormatStringResource(kStrSideFileNotSaved, {failed}), kIconError);
      return false;
    }
    if (!m_records.Save()) {
      MessageBoxId(kStrServicesNotSaved, kIconError);
      return false;
    }
    if (m_sideFiles) m_sideFiles->RemoveGone();
    // The running server opens and closes its listeners to match; when it
    // cannot be told, the change waits for its next start.
    if (!Context()->Server().ReloadSettings(IServerControl::Reload::kServices))
      MessageBoxId(kStrServicesRestart, kIconInformation);
    // Reached only after the records are saved. A server that could not be told does not keep the
    // mark set, because the settings themselves are stored.
    m_changed = false;
  }
  SetModified(false);
  return true;
}

}  // namespace console
