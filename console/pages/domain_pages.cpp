// console/pages/domain_pages.cpp - the domain list, the domain sheet and the
// DNS cache page.
#include "console/pages/domain_pages.h"

#include <algorithm>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/server_page_util.h"
#include "console/pages/server_resources.h"
#include "console/removal_text.h"
#include "console/server_control.h"
#include "core/common/ascii_case.h"
#include "core/common/ip_range_list.h"
#include "core/common/text_conversions.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "store/store_tables.h"

namespace console {

namespace {

std::string Text(unsigned id) { return platform::LoadStringResource(id); }

// Domain names are one name whatever their letter case; the whole name must
// match (never a prefix), and an empty name matches nothing.
bool SameDomainName(const std::string& a, const std::string& b) { return !a.empty() && EqualsNoCase(a, b); }

// Shows the rows of a list field with one row chosen (-1: none).
void ShowRows(CDialogModel& dialog, int id, const std::vector<std::string>& rows, int select) {
  FieldState& list = dialog.State(id);
  list.items = rows;
  list.selection = select;
  list.selections.clear();
  if (select >= 0) list.selections.push_back(select);
  dialog.Refresh(id);
}

}  // namespace

// ----------------------------------------------------------- domain sheet

CTargetSelectPage::CTargetSelectPage() : CPropertyPageModel(kDlgTargetSelect, kStrTargetPage) {
  // The field takes more than the store's field holds, so that a name too
  // long is refused with the limit said, never cut short.
  AddEdit(kName, kStrTargetNameLabel, 255);
  AddField(FieldDesc{.id = kRule0, .kind = FieldKind::kRadio, .labelId = kStrTargetRule0, .group = 1});
  AddField(FieldDesc{.id = kRule1, .kind = FieldKind::kRadio, .labelId = kStrTargetRule1, .group = 1});
  AddField(FieldDesc{.id = kRule2, .kind = FieldKind::kRadio, .labelId = kStrTargetRule2, .group = 1});
  AddField(FieldDesc{.id = kRule3, .kind = FieldKind::kRadio, .labelId = kStrTargetRule3, .group = 1});
  AddField(FieldDesc{.id = kTree, .kind = FieldKind::kTree, .labelId = kStrTargetBox, .wide = true});
  AddField(FieldDesc{.id = kRule4, .kind = FieldKind::kRadio, .labelId = kStrTargetRule4, .group = 1});
  AddField(FieldDesc{.id = kDomains, .kind = FieldKind::kDropList, .labelId = kStrTargetDomain});
}

bool CTargetSelectPage::OnInitDialog() {
  if (m_captionFlag) SetCaption(Text(kStrTargetPage) + " " + Text(kStrTargetCaptionSuffix));
  m_tree = CMailboxTreeCtrl(Context());
  m_tree.MailboxTreeFill(false);
  m_domains = CDomainCombo(Context());
  m_domains.DomainComboFill();
  // A domain is never its own target.
  CDomainCombo others(Context());
  for (const CIdCombo::Entry& e : m_domains.Entries())
    if (!SameDomainName(e.text, m_name)) others.Append(e.text, e.id);
  m_domains = others;
  if (m_rule == 3) m_tree.MailboxTreeSelectById(m_targetId);
  if (m_rule == 4) m_domains.DomainComboSelectById(m_targetId);
  FieldState& tree = State(kTree);
  tree.nodes = m_tree.Nodes(&m_handles);
  tree.selection = -1;
  for (size_t i = 0; i < m_handles.size(); ++i)
    if (m_handles[i] == m_tree.GetSelectedItem()) tree.selection = static_cast<int>(i);
  FieldState& combo = State(kDomains);
  combo.items.clear();
  for (const CIdCombo::Entry& e : m_domains.Entries()) combo.items.push_back(e.text);
  combo.selection = m_domains.GetCurSel();
  EnableField(kDomains, m_domains.Count() > 0);
  EnableField(kRule4, m_domains.Count() > 0 || m_rule == 4);
  CPropertyPageModel::OnInitDialog();
  return true;
}

void CTargetSelectPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kName, m_name);
  DDV_NotEmpty(dx, m_name, 1, kStrDomainNameNeeded);
  // A name the DNS cannot hold is refused; one with letters beyond ASCII is
  // stored in the form mail is addressed to.
  DDV_DomainName(dx, m_name, kDomainNameWidth);
  DDX_Radio(dx, kRule0, m_rule);
}

void CTargetSelectPage::OnFieldChanged(int id) {
  if (id == kTree) {
    const int node = State(kTree).selection;
    m_tree.SelectItem(node >= 0 && static_cast<size_t>(node) < m_handles.size() ? m_handles[static_cast<size_t>(node)]
                                                                                : -1);
  }
  if (id == kDomains) m_domains.SetCurSel(State(kDomains).selection);
  CPropertyPageModel::OnFieldChanged(id);
}

bool CTargetSelectPage::OnApply() {
  double domainId = 0, boxId = 0, folderId = 0;
  m_tree.MailboxTreeGetSelectedIds(domainId, boxId, folderId);
  if (m_rule == 3) {
    if (boxId == 0) {
      MessageBoxId(kStrChooseTargetBox, kIconExclamation);
      SetFocusField(kTree);
      return false;
    }
    m_targetId = boxId;
  } else if (m_rule == 4) {
    double id = 0;
    if (!m_domains.DomainComboGetSelectedId(id)) {
      MessageBoxId(kStrChooseTargetDomain, kIconExclamation);
      SetFocusField(kDomains);
      return false;
    }
    m_targetId = id;
  } else {
    m_targetId = 0;
  }
  SetModified(false);
  return true;
}

CDomainPropertySheet::CDomainPropertySheet() : CPropertySheetModel(kStrNewDomain) {
  AddPage(m_target);
  AddPage(m_password);
}

void CDomainPropertySheet::LoadFrom(CMessageDomain& domain) {
  // A domain that exists is captioned with its name, not "New domain".
  SetCaption(platform::FormatStringResource(kStrDomainPropertiesCaption, {domain.GetName()}));
  m_target.m_name = domain.GetName();
  m_target.m_rule = static_cast<int32_t>(domain.GetUndeliverable());
  m_target.m_targetId = domain.GetUndeliverableBoxID();
  m_password.m_password = domain.GetPassword();
}

bool CDomainPropertySheet::SaveTo(CMessageDomain& domain) const {
  domain.SetName(m_target.m_name);
  domain.SetUndeliverable(static_cast<unsigned>(m_target.m_rule));
  domain.SetUndeliverableBoxID(m_target.m_targetId);
  return domain.SetPassword(m_password.m_password) != 0;
}

void CDomainPropertySheet::AddDomainOnOk() {
  m_addOnOk = true;
  HideApplyButton();
}

bool CDomainPropertySheet::OnPagesApplied() {
  if (!m_addOnOk) return true;
  StorePtr store = Context() != nullptr ? Context()->OpenStore() : StorePtr();
  bool added = false;
  std::string existing;
  if (store) {
    // A name the store holds once mapped (the page stores the mapped form)
    // is that domain: said so, rather than a refusal without its reason.
    if (StoreHold<CMessageDomain> found(store.get(), store->FindDomain(m_target.m_name)); found) {
      existing = found->GetName();
    } else {
      StoreHold<CMessageDomain> domain(store.get(), store->NewDomain());
      added = domain && SaveTo(*domain) && store->AddDomain(domain.get()) != 0;
    }
  }
  if (added) return true;
  // Decision: a domain the store refuses (a name already taken) is said,
  // and the sheet stays open with everything typed in it, the name's page
  // shown and its field given the keys, so the name can be mended.
  if (!existing.empty()) {
    m_target.MessageBox(platform::FormatStringResource(kStrDomainExists, {existing}), kIconError);
  } else {
    m_target.MessageBoxId(kStrDomainRefused, kIconError);
  }
  SetActivePage(0);
  m_target.SetFocusField(CTargetSelectPage::kName);
  return false;
}

// ------------------------------------------------------------ domain list

CDomainPropertyPage::CDomainPropertyPage() : CPropertyPageModel(kDlgDomainList, kStrDomainsPage) {
  AddEdit(kPrimary, kStrPrimaryDomain, 255);
  AddButton(kEditPrimary, kStrEditPrimary, 1);
  AddField(FieldDesc{.id = kList, .kind = FieldKind::kListBox, .labelId = kStrDomainList, .wide = true});
  AddButton(kNew, kStrNewDomainButton, 2);
  AddButton(kDelete, kStrDeleteDomain, 2);
  AddButton(kMakePrimary, kStrMakePrimary, 2);
  AddButton(kEdit, kStrEditDomain, 2);
  m_runSheet = [this](CDomainPropertySheet& sheet) { return Context()->DoModal(sheet); };
  m_deleteDomain = [](CMessageStore& store, CMessageDomain& domain) { return store.DeleteDomain(&domain); };
}

bool CDomainPropertyPage::OnInitDialog() {
  m_names.clear();
  StorePtr store = Context()->OpenStore();
  if (store) {
    StoreHold<CMessageDomain> domain(store.get(), store->GetFirstDomain());
    while (domain) {
      m_names.push_back(domain->GetName());
      if (!store->GetNextDomain(domain.get())) break;
    }
  }
  m_primary.clear();
  ReadSettingTextInto("General", "PrimaryDomain", m_primary);
  TrimText(m_primary);
  // The primary domain is shown apart, not in the list.
  auto it = std::find_if(m_names.begin(), m_names.end(), [&](const std::string& n) { return SameDomainName(n, m_primary); });
  if (it != m_names.end()) m_names.erase(it);
  SetFieldText(kPrimary, m_primary);
  EnableField(kPrimary, false);
  ShowList();
  return true;
}

int CDomainPropertyPage::Selected() const {
  const FieldState& s = const_cast<CDomainPropertyPage*>(this)->State(kList);
  const int row = s.selections.empty() ? s.selection : s.selections.front();
  return row >= 0 && row < static_cast<int>(m_names.size()) ? row : -1;
}

void CDomainPropertyPage::ShowList(int select) {
  ShowRows(*this, kList, m_names, select);
  EnableField(kDelete, Selected() >= 0);
  EnableField(kMakePrimary, Selected() >= 0);
  EnableField(kEdit, Selected() >= 0);
}

void CDomainPropertyPage::OnFieldChanged(int id) {
  if (id == kList) {
    EnableField(kDelete, Selected() >= 0);
    EnableField(kMakePrimary, Selected() >= 0);
    EnableField(kEdit, Selected() >= 0);
    return;  // a selection changes nothing
  }
  CPropertyPageModel::OnFieldChanged(id);
}

void CDomainPropertyPage::OnButton(int id) {
  switch (id) {
    case kNew: NewDomain(); break;
    case kDelete: DeleteDomain(); break;
    case kMakePrimary: MakePrimary(); break;
    case kEdit:
      if (Selected() >= 0) EditDomain(m_names[static_cast<size_t>(Selected())], Selected());
      break;
    case kEditPrimary: EditDomain(m_primary, -1); break;
    default: break;
  }
}

void CDomainPropertyPage::NewDomain() {
  // The sheet adds the domain at OK; a refusal keeps it open.
  CDomainPropertySheet sheet;
  sheet.AddDomainOnOk();
  if (m_runSheet(sheet) != kIdOk) return;
  const std::string name = sheet.m_target.m_name;
  Context()->StoreChanged();
  const bool listed = std::any_of(m_names.begin(), m_names.end(), [&](const std::string& n) { return n == name; });
  if (!listed && !SameDomainName(name, m_primary)) {
    m_names.push_back(name);
    ShowList(static_cast<int>(m_names.size()) - 1);
  }
}

void CDomainPropertyPage::DeleteDomain() {
  const int row = Selected();
  if (row < 0) return;
  const std::string name = m_names[static_cast<size_t>(row)];
  StorePtr store = Context()->OpenStore();
  if (!store) {
    MessageBox(platform::FormatStringResource(kStrDomainNotDeleted, {name}), kIconError);
    return;
  }
  StoreHold<CMessageDomain> domain(store.get(), store->FindDomain(name));
  if (domain) {
    // Decision: every deletion is asked, naming the boxes and counting the
    // messages that go with the domain: the system boxes every domain gets
    // hold mail too (the postmaster's), and Cancel cannot bring them back.
    if (MessageBox(DomainRemovalQuestion(*store, *domain), kRemovalQuestion) != kIdYes) return;
    // Decision: a domain the store did not delete stays listed and the
    // administrator is told, instead of vanishing from the list only.
    if (m_deleteDomain(*store, *domain) == 0) {
      MessageBox(platform::FormatStringResource(kStrDomainNotDeleted, {name}), kIconError);
      return;
    }
  }
  m_names.erase(m_names.begin() + row);
  ShowList();
  Context()->StoreChanged();
}

void CDomainPropertyPage::MakePrimary() {
  const int row = Selected();
  if (row < 0) return;
  const std::string name = m_names[static_cast<size_t>(row)];
  // Stored at once (trimmed, never empty).
  SetPrimaryDomain(name);
  const std::string former = m_primary;
  m_names.erase(m_names.begin() + row);
  if (!former.empty() && !SameDomainName(former, name)) m_names.push_back(former);
  m_primary = name;
  TrimText(m_primary);
  SetFieldText(kPrimary, m_primary);
  ShowList();
  // The server's own addresses (postmaster, null sender, mail daemon) move
  // to the new primary domain.
  Context()->Server().ReloadSettings(IServerControl::Reload::kServerAddresses);
}

void CDomainPropertyPage::EditDomain(const std::string& name, int row) {
  if (name.empty()) return;
  StorePtr store = Context()->OpenStore();
  if (!store) return;
  StoreHold<CMessageDomain> domain(store.get(), store->FindDomain(name));
  if (!domain) return;
  CDomainPropertySheet sheet;
  sheet.LoadFrom(*domain);
  if (m_runSheet(sheet) != kIdOk) return;
  if (!sheet.SaveTo(*domain) || store->ReplaceDomain(domain.get()) == 0) {
    MessageBox(platform::FormatStringResource(kStrDomainNotReplaced, {name}), kIconError);
    return;
  }
  Context()->StoreChanged();
  const std::string newName = domain->GetName();
  if (row >= 0) {
    m_names[static_cast<size_t>(row)] = newName;
    ShowList(row);
  } else if (newName != m_primary) {
    // Decision: the primary domain renamed stays the primary domain under
    // its new name.
    SetPrimaryDomain(newName);
    m_primary = newName;
    SetFieldText(kPrimary, m_primary);
    Context()->Server().ReloadSettings(IServerControl::Reload::kServerAddresses);
  }
}

bool CDomainPropertyPage::OnKillActive() {
  // Decision: with no domain at all there is nothing to choose, and the
  // administrator may leave the page without a primary domain.
  if (m_primary.empty() && !m_names.empty()) {
    MessageBoxId(kStrNoPrimaryDomain, kIconExclamation);
    SetFocusField(kList);
    return false;
  }
  return CPropertyPageModel::OnKillActive();
}

bool CDomainPropertyPage::OnApply() {
  SetModified(false);
  return true;
}

// -------------------------------------------------------------- DNS cache

CDnsCachePage::CDnsCachePage() : CPropertyPageModel(kDlgDnsCache, kStrDnsCachePage) {
  AddField(FieldDesc{.id = kDnsLife, .kind = FieldKind::kSlider, .labelId = kStrDnsLife});
  AddLabel(kDnsLifeLabel, 0, false);
  AddEdit(kDnsSize, kStrDnsSize, 5, FieldKind::kSpin);
  AddButton(kEmptyDns, kStrEmptyDnsCache, 1);
  AddField(FieldDesc{.id = kMxLife, .kind = FieldKind::kSlider, .labelId = kStrMxLife});
  AddLabel(kMxLifeLabel, 0, false);
  AddEdit(kMxSize, kStrMxSize, 5, FieldKind::kSpin);
  AddButton(kEmptyMx, kStrEmptyMxCache, 2);
  AddField(FieldDesc{.id = kServers, .kind = FieldKind::kComboEdit, .labelId = kStrDnsServers, .maxChars = 255});
  AddButton(kAdd, kStrDnsAdd, 3);
  AddButton(kDelete, kStrDnsDelete, 3);
  AddButton(kUp, kStrDnsUp, 3);
  AddButton(kDown, kStrDnsDown, 3);
  BindSetting("General", "DNSCacheLife", m_dnsLife);
  BindSetting("General", "DNSCacheSize", m_dnsSize);
  BindSetting("General", "MXCacheLife", m_mxLife);
  BindSetting("General", "MXCacheSize", m_mxSize);
}

bool CDnsCachePage::OnInitDialog() {
  LoadSettings();
  m_servers.clear();
  for (int i = 1; i <= 99; ++i) {
    std::string server;
    if (!ReadSettingTextInto("Delivery", "DNS" + std::to_string(i), server)) break;
    if (!server.empty()) m_servers.push_back(server);
  }
  // Whole days on sliders of 1 to 30 days; sizes on spins of 0 to 10000.
  for (int slider : {kDnsLife, kMxLife}) {
    SetRange(slider, 1, 30);
    SetSliderSteps(slider, 0, 3);
  }
  SetRange(kDnsSize, 0, 10000);
  SetRange(kMxSize, 0, 10000);
  SetPosition(kDnsLife, m_dnsLife / 86400);
  SetPosition(kMxLife, m_mxLife / 86400);
  SetFieldText(kDnsSize, std::to_string(m_dnsSize));
  SetFieldText(kMxSize, std::to_string(m_mxSize));
  ShowDays(kDnsLifeLabel, State(kDnsLife).number);
  ShowDays(kMxLifeLabel, State(kMxLife).number);
  ShowServers(-1);
  return true;
}

void CDnsCachePage::ShowDays(int labelId, int32_t days) {
  SetFieldText(labelId,
               platform::FormatStringResource(platform::CountResource(days, kStrDaysShownOne, kStrDaysShown), {days}));
}

void CDnsCachePage::ShowServers(int select) { ShowRows(*this, kServers, m_servers, select); }

void CDnsCachePage::DoDataExchange(CConsoleExchange& dx) {
  // The fields are filled by OnInitDialog; the lives move with their
  // sliders (OnFieldChanged).
  if (!dx.IsSaveAndValidate()) return;
  DDX_Text(dx, kDnsSize, m_dnsSize);
  DDV_MinMaxInt(dx, m_dnsSize, 0, 10000);
  DDX_Text(dx, kMxSize, m_mxSize);
  DDV_MinMaxInt(dx, m_mxSize, 0, 10000);
}

void CDnsCachePage::OnFieldChanged(int id) {
  // A life that is no whole number of days stays as stored until its
  // slider moves.
  if (id == kDnsLife) {
    m_dnsLife = State(kDnsLife).number * 86400;
    ShowDays(kDnsLifeLabel, State(kDnsLife).number);
  }
  if (id == kMxLife) {
    m_mxLife = State(kMxLife).number * 86400;
    ShowDays(kMxLifeLabel, State(kMxLife).number);
  }
  if (id == kServers) return;  // choosing or typing an entry changes nothing yet
  CPropertyPageModel::OnFieldChanged(id);
}

void CDnsCachePage::OnButton(int id) {
  const int selected = State(kServers).selection;
  const bool hasSelection = selected >= 0 && selected < static_cast<int>(m_servers.size());
  switch (id) {
    case kAdd: {
      std::string text = State(kServers).text;
      TrimText(text);
      uint32_t address = 0;
      if (!ParseDottedIPv4(text, &address) || static_cast<int>(m_servers.size()) >= kMaxServers) {
        MessageBoxId(kStrNotAnAddress, kIconExclamation);
        SetFocusField(kServers);
        return;
      }
      m_servers.push_back(text);
      State(kServers).text.clear();
      ShowServers(-1);
      break;
    }
    case kDelete:
      if (!hasSelection) return;
      m_servers.erase(m_servers.begin() + selected);
      ShowServers(-1);
      break;
    case kUp:
      if (!hasSelection || selected == 0) return;
      std::swap(m_servers[static_cast<size_t>(selected)], m_servers[static_cast<size_t>(selected - 1)]);
      ShowServers(selected - 1);
      break;
    case kDown:
      if (!hasSelection || selected + 1 >= static_cast<int>(m_servers.size())) return;
      std::swap(m_servers[static_cast<size_t>(selected)], m_servers[static_cast<size_t>(selected + 1)]);
      ShowServers(selected + 1);
      break;
    case kEmptyDns:
    case kEmptyMx:
      // The running server's cache, at once.
      if (!Context()->Server().ClearDnsCache(id == kEmptyMx)) MessageBoxId(kStrCacheNotEmptied, kIconError);
      return;
    default: return;
  }
  SetModified(true);
}

bool CDnsCachePage::OnApply() {
  if (!SavePageSettings(*this)) return false;
  // Decision: the new list is written first and the stale values behind it
  // removed after, so a reader never finds the list empty between the two.
  bool written = true;
  int n = 0;
  for (const std::string& server : m_servers) {
    if (++n > kMaxServers) break;
    written = WriteSettingText("Delivery", "DNS" + std::to_string(n), server) && written;
  }
  if (!written) return SayNotSaved(*this);
  for (int i = n + 1; i <= 99; ++i)
    if (RegDeleteSettingValue("Delivery", ("DNS" + std::to_string(i)).c_str()) == 0) break;
  SetModified(false);
  return true;
}

}  // namespace console
