// console/pages/relay_sheet.cpp - the relay box's sheet.
#include "console/pages/relay_sheet.h"

#include <algorithm>
#include <cctype>

#include "console/console_resources.h"
#include "console/pages/box_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/transport_dialog.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"

namespace console {

// Reads the digits at the start and stops at the first other character: "25x" gives 25, while "",
// "abc" and "-5" give 0. Anything above 65535 gives 65535, so "70000" does too. Leaving the loop
// at that point also keeps a long row of digits from overflowing value. The cast to unsigned char
// is needed because isdigit is undefined for negative char values.
int LeadingNumber(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + (c - '0');
    if (value > 65535) return 65535;
  }
  return static_cast<int>(value);
}

// ------------------------------------------------------------ general

CRelayMBPropertyPage::CRelayMBPropertyPage() : CGeneralBoxPage(kDlgRelayBox, kStrPageGeneral) {
  AddEdit(kFieldPassword, kStrLabelPassword, 0, FieldKind::kPassword);
  AddEdit(kFieldConfirm, kStrLabelConfirm, 0, FieldKind::kPassword);
}

// An existing box puts its password in both fields, so an untouched pair passes the comparison in
// DoDataExchange. The members are filled ahead of the base class call, so they are in place when
// it sets up the page.
bool CRelayMBPropertyPage::OnInitDialog() {
  if (Box() != nullptr) {
    m_password = m_confirm = Box()->GetPassword();
  } else if (BoxSheet() != nullptr) {
    // A new relay box is named after the domain it relays for.
    m_boxName = m_comment = BoxSheet()->DefaultDomain();
  }
  return CGeneralBoxPage::OnInitDialog();
}

void CRelayMBPropertyPage::DoDataExchange(CConsoleExchange& dx) {
  ExchangeIdentity(dx);
  DDX_Text(dx, kFieldConfirm, m_confirm);
  DDX_Text(dx, kFieldPassword, m_password);
  // Makes the password the field that a mismatch is reported on, so this has to come right before
  // the comparison.
  dx.PrepareField(kFieldPassword);
  DDV_SameText(dx, m_password, m_confirm, 1, kStrPasswordsDiffer);
}

bool CRelayMBPropertyPage::OnApply() {
  // The lambda does this page's own part of storing the box. Returning false from it, as when the
  // password can't be set, makes the apply fail with the focus back on the password, and the base
  // class's OnApply is then not reached.
  const bool done = ApplyBox(false, [this](CMessageBox& box, bool isNew) {
    if (!SetBoxPasswordOrWarn(*this, box, m_password)) {
      SetFocusField(kFieldPassword);
      return false;
    }
    auto* relay = dynamic_cast<CRelayMessageBox*>(&box);
    // A new box starts in peer mode with ATRN and forced connection on, the same values the other
    // two pages assume while there is no box. An existing box is left alone here, or an apply of
    // this page would undo what was chosen on the others.
    if (isNew && relay != nullptr) {
      relay->SetPeerIPStatus(1);
      relay->SetForceConnectionStatus(1);
      relay->SetATRNStatus(1);
    }
    return true;
  });
  return done && CGeneralBoxPage::OnApply();
}

// ------------------------------------------------------ peers and servers

CRelayWherePropertyPage::CRelayWherePropertyPage() : CBoxPage(kDlgRelayWhere, kStrPageWhere) {
  // The two mode radios share group 1, so they act as one choice. EnableByMode reads the server
  // radio, while OnApply reads the peer radio.
  AddField(FieldDesc{.id = kFieldPeerMode, .kind = FieldKind::kRadio, .labelId = kStrLabelPeerMode, .group = 1});
  AddCheck(kFieldUseList, kStrLabelUseRanges);
  AddButton(kFieldRanges, kStrLabelRanges, 1);
  AddField(FieldDesc{.id = kFieldServerMode, .kind = FieldKind::kRadio, .labelId = kStrLabelServerMode, .group = 1});
  // The column order is also the order of the cells in m_servers: 0 host, 1 port, 2 user, 3
  // password. OnButton and OnApply use those numbers, so a change here has to be made there too.
  AddField(FieldDesc{.id = kFieldServers,
                     .kind = FieldKind::kColumns,
                     .columnTitles = {kStrHostColumn, kStrPortColumn, kStrUserServerColumn, kStrPasswordColumn},
                     .wide = true});
  AddButton(kFieldAdd, kStrAddMember, 2);
  AddButton(kFieldEdit, kStrLabelEdit, 2);
  AddButton(kFieldRemove, kStrLabelRemove, 2);
  AddButton(kFieldUp, kStrLabelUp, 2);
  AddButton(kFieldDown, kStrLabelDown, 2);
}

bool CRelayWherePropertyPage::OnInitDialog() {
  int peer = 1;
  // Both lists are emptied first, so that running this again does not double the entries.
  m_ranges.clear();
  m_servers.clear();
  if (auto* relay = dynamic_cast<CRelayMessageBox*>(Box())) {
    m_useList = relay->GetIPListStatus();
    for (int i = 0; i < relay->GetNumberOkPeerIP(); ++i) {
      std::string low, high;
      if (relay->GetOkPeerIPRange(i, low, high)) m_ranges.emplace_back(low, high);
    }
    for (int i = 0; i < relay->GetNumberSMTPServers(); ++i) {
      std::string host, user, password;
      int port = 0;
      if (relay->GetSMTPServer(i, host, user, password, &port))
        m_servers.push_back({host, std::to_string(static_cast<unsigned>(port)), user, password});
    }
    peer = relay->GetPeerIPStatus() != 0 ? 1 : 0;
  }
  CBoxPage::OnInitDialog();
  // These are set after the base class call so that it can't overwrite them. EnableByMode comes
  // last because it reads the checks set here. Without a box, peer stays 1 and the page opens in
  // peer mode.
  State(kFieldUseList).check = m_useList;
  State(kFieldPeerMode).check = peer;
  State(kFieldServerMode).check = 1 - peer;
  ShowServers(-1);
  EnableByMode();
  return true;
}

// Server mode opens the list and its five buttons; peer mode opens the range tick. The range
// button needs both peer mode and the tick, so in peer mode with the tick off, the tick is the one
// range control in use.
void CRelayWherePropertyPage::EnableByMode() {
  const bool server = State(kFieldServerMode).check != 0;
  for (int id : {int(kFieldServers), int(kFieldAdd), int(kFieldEdit), int(kFieldRemove), int(kFieldUp),
                 int(kFieldDown)})
    EnableField(id, server);
  EnableField(kFieldUseList, !server);
  EnableField(kFieldRanges, !server && State(kFieldUseList).check != 0);
  Refresh(kAllFields);
}

// Redraws the list from m_servers and sets the current row and the selection together; -1 leaves
// nothing selected. OnButton takes its row from the selections, so a change to m_servers has to be
// followed by this call.
void CRelayWherePropertyPage::ShowServers(int selected) {
  FieldState& list = State(kFieldServers);
  list.rows = m_servers;
  list.selections.clear();
  list.selection = selected;
  if (selected >= 0) list.selections.push_back(selected);
  Refresh(kFieldServers);
}

void CRelayWherePropertyPage::OnFieldChanged(int id) {
  if (id == kFieldServerMode || id == kFieldPeerMode || id == kFieldUseList) EnableByMode();
  if (id == kFieldUseList) m_useList = State(kFieldUseList).check;
  if (id == kFieldServers) return;  // a selection changes nothing stored
  CBoxPage::OnFieldChanged(id);
}

void CRelayWherePropertyPage::OnButton(int id) {
  CConsoleContext* context = Context();
  const std::vector<int>& chosen = State(kFieldServers).selections;
  // With several rows selected, the topmost one is used. The row is taken as a plain number
  // because ShowServers later clears the vector that chosen refers to.
  const int row = chosen.empty() ? -1 : *std::min_element(chosen.begin(), chosen.end());
  // Also guards against a selection that lies beyond the end of m_servers. Edit, Remove, Up and
  // Down do nothing without a valid row.
  const bool hasRow = row >= 0 && static_cast<size_t>(row) < m_servers.size();
  switch (id) {
    case kFieldRanges: {
      if (context == nullptr) return;
      CIpRangeListDlg ranges;
      // The dialog works on a copy, so leaving it without OK changes nothing on the page.
      ranges.m_ranges = m_ranges;
      if (context->DoModal(ranges) != kIdOk) return;
      m_ranges = ranges.m_ranges;
      SetModified();
      return;
    }
    case kFieldAdd:
    case kFieldEdit: {
      if (context == nullptr || (id == kFieldEdit && !hasRow)) return;
      CTransportInfoDlg server;
      if (id == kFieldEdit) {
        const auto& cells = m_servers[static_cast<size_t>(row)];
        server.m_host = cells[0];
        server.m_port = cells[1];
        server.m_user = cells[2];
        server.m_password = cells[3];
      }
      if (context->DoModal(server) != kIdOk) return;
      std::vector<std::string> cells = {server.m_host, server.m_port, server.m_user, server.m_password};
      if (id == kFieldAdd) {
        m_servers.push_back(std::move(cells));
        ShowServers(static_cast<int>(m_servers.size()) - 1);
      } else {
        m_servers[static_cast<size_t>(row)] = std::move(cells);
        ShowServers(row);
      }
      break;
    }
    case kFieldRemove:
      if (!hasRow) return;
      m_servers.erase(m_servers.begin() + row);
      ShowServers(-1);
      break;
    case kFieldUp:
    case kFieldDown: {
      if (!hasRow) return;
      // Trades places with the neighbour: Up on row 2 swaps rows 2 and 1. The selection moves
      // along to row 1, so repeated clicks carry the same server further.
      const int other = id == kFieldUp ? row - 1 : row + 1;
      if (other < 0 || static_cast<size_t>(other) >= m_servers.size()) return;  // not past either end
      std::swap(m_servers[static_cast<size_t>(row)], m_servers[static_cast<size_t>(other)]);
      ShowServers(other);
      break;
    }
    default:
      return;
  }
  // Reached by the cases that break, which have changed m_servers. Those that gave up returned
  // earlier, so they don't mark the page as modified.
  SetModified();
}

bool CRelayWherePropertyPage::OnApply() {
  auto* relay = dynamic_cast<CRelayMessageBox*>(Box());
  if (relay == nullptr) return CBoxPage::OnApply();
  m_useList = State(kFieldUseList).check;
  const bool peer = State(kFieldPeerMode).check != 0;
  // Both checks stand before the first write to the box, so a refused choice leaves it as it was.
  // Peer mode may have no ranges if the range tick is off; server mode needs at least one server.
  if (peer && m_useList != 0 && m_ranges.empty()) {
    Warn(kStrNoPeerRanges);
    SetFocusField(kFieldRanges);
    return false;
  }
  if (!peer && m_servers.empty()) {
    Warn(kStrNoServers);
    SetFocusField(kFieldAdd);
    return false;
  }
  relay->SetIPListStatus(m_useList);
  // The ranges are rewritten whole while the tick is on, cleared first so that old ones don't pile
  // up. With the tick off, the ranges already in the box stay, and edits made in the range dialog
  // are not stored.
  if (m_useList != 0) {
    relay->ClearOkPeerIPList();
    for (const auto& [low, high] : m_ranges) {
      if (relay->AddOkPeerIPRange(low, high) == 0) {
        MessageBox(low + " - " + high, kIconExclamation);
        return false;
      }
    }
  }
  relay->SetPeerIPStatus(peer ? 1 : 0);
  // The servers are written in peer mode as well, so a list entered earlier is still there after a
  // switch back to server mode.
  relay->ClearSMTPServerList();
  for (size_t i = 0; i < m_servers.size(); ++i) {
    const auto& cells = m_servers[i];
    // The cells are not passed in column order: user and password (2 and 3) go before the port
    // (1). The index keeps the order arranged with Up and Down.
    if (relay->AddSMTPServer(static_cast<int>(i), cells[0], cells[2], cells[3], LeadingNumber(cells[1])) == 0) {
      MessageBox(cells[0], kIconExclamation);
      return false;
    }
  }
  // Comes after the ranges, mode and servers are set on the box, so an entry that was refused
  // above never gets this far.
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

// --------------------------------------------------------------- triggers

CRelayWhenPropertyPage::CRelayWhenPropertyPage() : CBoxPage(kDlgRelayWhen, kStrPageWhen) {
  AddCheck(kFieldAtrn, kStrLabelAtrn);
  AddCheck(kFieldEtrn, kStrLabelEtrn);
  AddCheck(kFieldEveryMinute, kStrLabelEveryMinute);
  AddEdit(kFieldEveryMinuteValue, kStrLabelMinutes, 10, FieldKind::kSpin);
  AddCheck(kFieldOldest, kStrLabelOldest);
  AddEdit(kFieldOldestValue, kStrLabelMinutes, 10, FieldKind::kSpin);
  AddCheck(kFieldOutbound, kStrLabelOutbound);
  AddEdit(kFieldOutboundValue, kStrLabelMessages, 10, FieldKind::kSpin);
  AddCheck(kFieldPriority, kStrLabelPriority);
  // The position of an item is what m_priorityIndex holds: 0 Normal, 1 High. OnInitDialog and
  // OnApply translate it to the box's values, so the order of the items must not change.
  AddField(FieldDesc{.id = kFieldPriorityList, .kind = FieldKind::kDropList, .labelId = kStrLabelPriorityValue})
      .state.items = {"Normal", "High"};
  AddCheck(kFieldConnect, kStrLabelKeepConnection);
}

bool CRelayWhenPropertyPage::OnInitDialog() {
  // Decision: opening the page writes nothing; values are written at Apply
  // only.
  if (auto* relay = dynamic_cast<CRelayMessageBox*>(Box())) {
    m_atrn = relay->GetATRNStatus();
    m_etrn = relay->GetETRNStatus();
    m_everyMinute = relay->GetEveryMinuteStatus();
    m_everyMinuteValue = relay->GetEveryMinuteValue();
    m_oldest = relay->GetOldestMsgStatus();
    m_oldestValue = relay->GetOldestMsgValue();
    m_outbound = relay->GetOutboundStatus();
    m_outboundValue = relay->GetOutboundValue();
    m_priority = relay->GetPriorityStatus();
    // A stored 6 shows as High and any other value as Normal. OnApply writes 6 or 8, so a stored 7
    // would show as Normal and become 8 at the next apply.
    m_priorityIndex = relay->GetPriorityValue() == 6 ? 1 : 0;
    // The check has the opposite sense to the box's status: forced connection 1 shows as
    // unchecked. OnApply turns it round again, and the two must be changed together.
    m_connect = relay->GetForceConnectionStatus() != 0 ? 0 : 1;
  } else {
    // A new box: what the general page gives it (ATRN, forced connection).
    m_atrn = 1;
    m_connect = 0;
  }
  // Decision: the three spins step through the values the data exchange
  // takes (0 and up).
  for (int spin : {kFieldEveryMinuteValue, kFieldOldestValue, kFieldOutboundValue}) SetRange(spin, 0, 2147483647);
  return CBoxPage::OnInitDialog();
}

// Each range check follows directly after the exchange of its value, so that a refusal points to
// the right field. The values are checked whether or not their ticks are on, so a negative number
// is refused even for a trigger that is switched off.
void CRelayWhenPropertyPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kFieldAtrn, m_atrn);
  DDX_Check(dx, kFieldEtrn, m_etrn);
  DDX_Check(dx, kFieldEveryMinute, m_everyMinute);
  DDX_Text(dx, kFieldEveryMinuteValue, m_everyMinuteValue);
  DDV_MinMaxInt(dx, m_everyMinuteValue, 0, 2147483647);
  DDX_Check(dx, kFieldOldest, m_oldest);
  DDX_Text(dx, kFieldOldestValue, m_oldestValue);
  DDV_MinMaxInt(dx, m_oldestValue, 0, 2147483647);
  DDX_Check(dx, kFieldOutbound, m_outbound);
  DDX_Text(dx, kFieldOutboundValue, m_outboundValue);
  DDV_MinMaxInt(dx, m_outboundValue, 0, 2147483647);
  DDX_Check(dx, kFieldPriority, m_priority);
  DDX_CBIndex(dx, kFieldPriorityList, m_priorityIndex);
  DDX_Check(dx, kFieldConnect, m_connect);
}

// Prefers the choice on the peers and servers page, so a switch made there counts before it is
// applied. That page is asked only once it is initialised; until then its fields hold nothing
// loaded, and the box's stored status decides.
bool CRelayWhenPropertyPage::InPeerMode() {
  CBoxSheet* sheet = BoxSheet();
  if (sheet != nullptr) {
    for (int i = 0; i < sheet->PageCount(); ++i) {
      auto* where = dynamic_cast<CRelayWherePropertyPage*>(&sheet->Page(i));
      if (where != nullptr && where->IsInitialised()) return where->IsPeerMode();
    }
  }
  auto* relay = dynamic_cast<CRelayMessageBox*>(Box());
  return relay == nullptr || relay->GetPeerIPStatus() == 1;  // a new box starts in peer mode
}

// The ATRN and ETRN checks are left out because they stay usable in both modes. The others need
// server mode, and a value field needs its own tick as well: with "oldest" ticked, its minutes
// open in server mode and are grey in peer mode.
void CRelayWhenPropertyPage::EnableTriggers() {
  const bool server = !InPeerMode();
  for (int id : {int(kFieldEveryMinute), int(kFieldOldest), int(kFieldOutbound), int(kFieldPriority),
                 int(kFieldConnect)})
    EnableField(id, server);
  EnableField(kFieldEveryMinuteValue, server && State(kFieldEveryMinute).check != 0);
  EnableField(kFieldOldestValue, server && State(kFieldOldest).check != 0);
  EnableField(kFieldOutboundValue, server && State(kFieldOutbound).check != 0);
  EnableField(kFieldPriorityList, server && State(kFieldPriority).check != 0);
}

bool CRelayWhenPropertyPage::OnSetActive() {
  // The mode may have been switched on the other page since this one was last shown, so the fields
  // are set again on each visit.
  EnableTriggers();
  return true;
}

void CRelayWhenPropertyPage::OnFieldChanged(int id) {
  EnableTriggers();
  CBoxPage::OnFieldChanged(id);
}

bool CRelayWhenPropertyPage::OnApply() {
  auto* relay = dynamic_cast<CRelayMessageBox*>(Box());
  if (relay == nullptr) return CBoxPage::OnApply();
  // Peer mode greys the other triggers, so with ATRN and ETRN both off the box would be left
  // without one. The mode is the one currently chosen on the sheet, which may not be stored yet.
  if (InPeerMode() && m_atrn == 0 && m_etrn == 0) {
    Warn(kStrNoAtrnEtrn);
    SetFocusField(kFieldAtrn);
    return false;
  }
  relay->SetATRNStatus(m_atrn);
  relay->SetETRNStatus(m_etrn);
  relay->SetEveryMinuteValue(m_everyMinuteValue);
  relay->SetOldestMsgValue(m_oldestValue);
  relay->SetOutboundValue(m_outboundValue);
  relay->SetPriorityStatus(m_priority);
  relay->SetForceConnectionStatus(m_connect != 0 ? 0 : 1);
  relay->SetPriorityValue(m_priorityIndex == 1 ? 6 : 8);
  relay->SetEveryMinuteStatus(m_everyMinute);
  relay->SetOutboundStatus(m_outbound);
  relay->SetOldestMsgStatus(m_oldest);
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

CRelayPropertySheet::CRelayPropertySheet() : CBoxSheet(kStrRelaySheet, kBoxTypeRelay) {
  // The general page goes first because it is the one that handles a new box. The other two store
  // nothing in their OnApply while Box() gives no relay box.
  AddPage(general);
  AddPage(where);
  AddPage(when);
}

}  // namespace console
