// console/pages/transport_drive.cpp - a test tool that works the console's
// transport pages without a display, as an administrator would with the
// window: it opens a sheet over the settings file named by
// CORVANE_REGISTRY, types into its fields, presses OK and ends. The
// end-to-end run starts it beside a running server to see the server take
// the change.
//   console-transport-drive smarthost HOST PORT
//       the In/Out sheet's delivery page: send through the smart host
//   console-transport-drive blocklist CATALOGUE NAME
//       the SMTP service's relaying and block-list pages: relaying
//       restricted, the catalogue's block list NAME chosen; the service's
//       record saved as its sheet saves it
// Exit 0 when the sheet closed with OK (and the record was saved), 1
// otherwise; what the pages said goes to the standard error.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/script_ui.h"
#include "console/pages/inout_sheet.h"
#include "console/pages/relay_pages.h"
#include "console/pages/transport_resources.h"
#include "console/server_control.h"
#include "console/pages/spam_sheet.h"
#include "console/pages/small_dialogs.h"
#include "core/service_config.h"

namespace {

using namespace console;

// The server is another process here: its engines read what the pages write.
class CNoServer : public CNoServerControl {
 public:
  void Log(int, const std::string& text) override { std::fprintf(stderr, "log: %s\n", text.c_str()); }
};

int SmartHost(CConsoleContext& context, CScriptUi& ui, const std::string& host, const std::string& port) {
  CInOutPropertySheet sheet;
  ui.step = [&](CPropertySheetModel& s) {
    if (!s.SetActivePage(1)) return;
    CDeliveryPropertyPage& page = sheet.m_delivery;
    page.OnUserCheck(CDeliveryPropertyPage::kSmartChoice, 1);
    page.OnUserText(CDeliveryPropertyPage::kHost, host);
    page.OnUserText(CDeliveryPropertyPage::kPort, port);
    s.OnOK();
  };
  return context.DoModal(sheet) == kIdOk ? 0 : 1;
}

int BlockList(CConsoleContext& context, CScriptUi& ui, const std::string& catalogue, const std::string& name) {
  CServiceConfigList services;
  services.Load();
  CServiceConfig* record = nullptr;
  for (int i = 0; i < services.GetCount() && record == nullptr; ++i)
    if (services.GetAt(i).m_type == kServiceSmtp) record = &services.GetAt(i);
  if (record == nullptr) {
    std::fprintf(stderr, "no SMTP service\n");
    return 1;
  }
  CSpamRelayingPage relay;
  CMapsRBLPage lists;
  lists.m_catalogue = catalogue;
  CPropertySheetModel sheet(kStrRelayPage);
  for (CServiceRecordPage* page : std::initializer_list<CServiceRecordPage*>{&relay, &lists}) {
    page->SetRecordOf([record](CPropertyPageModel&) { return record; });
    sheet.AddPage(*page);
  }
  ui.step = [&](CPropertySheetModel& s) {
    relay.OnUserCheck(CSpamRelayingPage::kRestricted, 1);
    if (!s.SetActivePage(1)) return;
    const std::vector<std::string>& rows = lists.State(CMapsRBLPage::kLists).items;
    std::vector<int> chosen = lists.State(CMapsRBLPage::kLists).selections;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] == name) chosen.push_back(static_cast<int>(i));
    lists.OnUserSelections(CMapsRBLPage::kLists, chosen);
    s.OnOK();
  };
  if (context.DoModal(sheet) != kIdOk) return 1;
  return services.Save() ? 0 : 1;
}

// Refuses every sender of the domain with the error type (501 or 451) on
// the spam-control sheet's sender page.
int RefuseSender(CConsoleContext& context, CScriptUi& ui, const std::string& domain, const std::string& code) {
  CSpamCtrlPropertySheet sheet;
  ui.dialogStep = [&](CDialogModel& d) {
    d.OnUserText(kFieldText2, domain);
    d.OnUserClick(kIdOk);
  };
  ui.step = [&](CPropertySheetModel& s) {
    if (!s.SetActivePage(2)) return;
    CConnectionRestrictions2Page& page = sheet.m_senders;
    page.OnUserCheck(code == "451" ? CConnectionRestrictions2Page::kError451 : CConnectionRestrictions2Page::kError501,
                     1);
    page.OnUserClick(CConnectionRestrictions2Page::kAddRefused);
    s.OnOK();
  };
  return context.DoModal(sheet) == kIdOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CNoServer server;
  CScriptUi ui;
  CConsoleContext context(server, ui, true);
  if (args.size() == 3 && args[0] == "smarthost") return SmartHost(context, ui, args[1], args[2]);
  if (args.size() == 3 && args[0] == "blocklist") return BlockList(context, ui, args[1], args[2]);
  if (args.size() == 3 && args[0] == "refusesender") return RefuseSender(context, ui, args[1], args[2]);
  std::fprintf(stderr,
               "usage: console-transport-drive smarthost HOST PORT | blocklist CATALOGUE NAME | "
               "refusesender DOMAIN 501|451\n");
  return 2;
}
