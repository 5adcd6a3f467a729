// console/pages/service_pages_test.cpp - the listening services page and
// the service's sheet over a settings file and store folder of the test's
// own: the rows, adding and editing with the id checked both times, the
// side files moved with a port change, the page sets by type, and what
// the running server is told.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "console/console_test_env.h"
#include "console/pages/server_pages_test_util.h"
#include "console/pages/server_resources.h"
#include "console/pages/relay_pages.h"
#include "console/pages/service_pages.h"
#include "console/pages/transport_resources.h"
#include "core/common/ip_range_list.h"
#include "core/service_config.h"
#include "platform/file.h"
#include "platform/test_folder.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "platform/string_resources.h"

namespace {

using namespace console;
using server_pages_test::RunOnePage;

class ServicePages : public console_test::ConsoleTestEnv {
 protected:
  // The stored record of the type and port, if any.
  // The last stored record of the type and port (an added one comes after
  // the built-in ones).
  bool FindStored(uint32_t type, uint32_t port, CServiceConfig& out) {
    CServiceConfigList list;
    list.Load();
    bool found = false;
    for (int i = 0; i < list.GetCount(); ++i)
      if (list.GetAt(i).m_type == type && list.GetAt(i).m_port == port) {
        out = list.GetAt(i);
        found = true;
      }
    return found;
  }
  // Edits the service listed with the port from the services page: `act`
  // works on the service's sheet, then OK closes both.
  void EditService(const std::string& port, const std::function<void(CSystemServicePropertySheet&)>& act,
                   bool ok = true) {
    CSystemServicesPage page;
    page.m_localAddresses = [] { return std::vector<std::string>{}; };
    RunOnePage<CSystemServicesPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSystemServicesPage& p) {
      const auto& rows = p.State(CSystemServicesPage::kList).rows;
      int row = -1;
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i][2] == port) row = static_cast<int>(i);
      ASSERT_GE(row, 0);
      p.m_runSheet = [&](CSystemServicePropertySheet& sheet) {
        sheet.SetContext(&m_context);
        sheet.Start();
        act(sheet);
        sheet.OnOK();
        if (!sheet.IsEnded()) sheet.OnCancel();
        return sheet.Result();
      };
      p.OnUserSelect(CSystemServicesPage::kList, row);
      p.OnUserClick(CSystemServicesPage::kEdit);
      if (ok)
        s.OnOK();
      else
        s.OnCancel();
    });
  }
  // Every file of the store folder and its bytes (the settings file too).
  std::map<std::string, std::string> FolderFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder.Root()))
      if (entry.is_regular_file()) files[entry.path().string()] = platform::ReadAll(entry.path().string());
    return files;
  }
  // Adds the service to the stored list.
  static void StoreService(const CServiceConfig& record) {
    CServiceConfigList list;
    list.Load();
    list.Add(std::make_unique<CServiceConfig>(record));
    ASSERT_TRUE(list.Save());
  }
  // An SMTP service of its own on port 2525 with an IP list, stored.
  static CServiceConfig StoreSmtp2525() {
    CServiceConfig record;
    record.m_type = kServiceSmtp;
    record.m_port = 2525;
    record.m_useIpList = 1;
    StoreService(record);
    return record;
  }
  void Touch(const std::string& name, const std::string& text = "x") {
    std::ofstream(m_folder.Path(name)) << text;
  }
  // Adds a POP3 service on the address and port through the page's two
  // sheets; the first sheet's result.
  int AddPop3(CSystemServicesPage& p, int addressRow, const std::string& port) {
    int first = -1;
    p.m_runSheet = [&](CSystemServicePropertySheet& sheet) {
      sheet.SetContext(&m_context);
      sheet.Start();
      CServicePage& page = sheet.m_servicePage;
      if (sheet.IsWizard()) {
        EXPECT_TRUE(page.State(CServicePage::kType).enabled);
        page.OnUserSelect(CServicePage::kAddress, addressRow);
        page.OnUserText(CServicePage::kPort, port);
        // The time-out's slider: 10 to 600 seconds, its label beside it; a
        // drag past the end stops there.
        const FieldState& timeout = page.State(CServicePage::kTimeout);
        EXPECT_EQ(console_test::RangeOf(timeout), (console_test::FieldRange{10, 600, 60, 50}));
        page.OnUserPosition(CServicePage::kTimeout, 650);
        EXPECT_EQ(page.State(CServicePage::kTimeoutLabel).text, "600 sec");
        sheet.OnFinish();  // the wizard's one page: Finish
        first = sheet.IsEnded() ? sheet.Result() : kIdCancel;
        return first;
      }
      EXPECT_FALSE(page.State(CServicePage::kType).enabled);
      sheet.OnOK();
      return sheet.IsEnded() ? sheet.Result() : kIdCancel;
    };
    p.OnUserClick(CSystemServicesPage::kAdd);
    return first;
  }
};

TEST_F(ServicePages, AFreshInstallationListsPop3AndSmtpThatStay) {
  CSystemServicesPage page;
  RunOnePage<CSystemServicesPage>(m_context, m_ui, page, [](CPropertySheetModel&, CSystemServicesPage& p) {
    const auto& rows = p.State(CSystemServicesPage::kList).rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"POP3 (built-in)", "(all addresses)", "110"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"SMTP (built-in)", "(all addresses)", "25"}));
    EXPECT_FALSE(p.State(CSystemServicesPage::kDelete).enabled) << "nothing chosen";
    p.OnUserSelections(CSystemServicesPage::kList, {0, 1});
    EXPECT_FALSE(p.State(CSystemServicesPage::kDelete).enabled) << "built-in services stay";
    p.OnUserClick(CSystemServicesPage::kDelete);
    EXPECT_EQ(p.State(CSystemServicesPage::kList).rows.size(), 2u);
    EXPECT_FALSE(p.IsModified());
  });
}

TEST_F(ServicePages, DeleteIsOfferedForServicesThatAreNotBuiltIn) {
  CServiceConfig record;
  record.m_type = kServicePop3;
  record.m_port = 10143;
  StoreService(record);
  CSystemServicesPage page;
  RunOnePage<CSystemServicesPage>(m_context, m_ui, page, [](CPropertySheetModel&, CSystemServicesPage& p) {
    ASSERT_EQ(p.State(CSystemServicesPage::kList).rows.size(), 3u);
    struct Case {
      std::vector<int> chosen;
      bool offered;
    };
    for (const Case& c : {Case{{2}, true}, Case{{1, 2}, false}, Case{{}, false}, Case{{2}, true}}) {
      p.OnUserSelections(CSystemServicesPage::kList, c.chosen);
      EXPECT_EQ(p.State(CSystemServicesPage::kDelete).enabled, c.offered) << c.chosen.size();
    }
    p.OnUserClick(CSystemServicesPage::kDelete);
    EXPECT_EQ(p.State(CSystemServicesPage::kList).rows.size(), 2u);
    EXPECT_TRUE(p.IsModified());
    EXPECT_FALSE(p.State(CSystemServicesPage::kDelete).enabled) << "nothing chosen after the deletion";
  });
}

TEST_F(ServicePages, AnAddedServiceNeedsAnIdOfItsOwn) {
  struct Case {
    const char* name;
    int addressRow;  // 0 all addresses, 1 127.0.0.2
    std::string port;
    bool added;
  } cases[] = {
      {"POP3 on another address, port 110: the built-in POP3 listens there on every address", 1, "110", false},
      {"POP3 on another address, port 25: the built-in SMTP listens there on every address", 1, "25", false},
      {"POP3 on another address, port 2110", 1, "2110", true},
      {"POP3 on all addresses, port 110: the built-in's id", 0, "110", false},
      {"POP3 on all addresses, port 1110", 0, "1110", true},
      {"port 0", 0, "0", false},
      {"port 10143", 0, "10143", true},
      {"port 65535", 0, "65535", true},
      {"port 65536", 0, "65536", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_ui.messages.clear();
    m_server.calls.clear();
    CSystemServicesPage page;
    page.m_localAddresses = [] { return std::vector<std::string>{"127.0.0.2"}; };
    page.m_plugins = [] { return std::vector<PluginServiceKind>{}; };
    RunOnePage<CSystemServicesPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSystemServicesPage& p) {
      const size_t before = p.State(CSystemServicesPage::kList).rows.size();
      AddPop3(p, c.addressRow, c.port);
      EXPECT_EQ(p.State(CSystemServicesPage::kList).rows.size(), before + (c.added ? 1 : 0));
      s.OnOK();
    });
    CServiceConfig stored;
    const uint32_t port = static_cast<uint32_t>(std::stoul(c.port));
    if (c.added) {
      ASSERT_TRUE(FindStored(kServicePop3, port, stored));
      EXPECT_EQ(stored.m_ip, c.addressRow == 1 ? htonl(0x7F000002u) : 0u);
      EXPECT_EQ(stored.m_connectionTimeout, 600u);
      EXPECT_EQ(m_server.calls, std::vector<std::string>{"Reload3"});
    } else {
      EXPECT_TRUE(m_server.calls.empty());
    }
    if (c.port == "110" && c.addressRow == 0) {
      ASSERT_FALSE(m_ui.messages.empty());
      EXPECT_EQ(m_ui.messages[0], platform::LoadStringResource(kStrServiceIdExists));
    }
    if ((c.port == "110" || c.port == "25") && c.addressRow == 1) {
      ASSERT_FALSE(m_ui.messages.empty());
      const char* other = c.port == "110" ? "POP3" : "SMTP";
      EXPECT_EQ(m_ui.messages[0], platform::FormatStringResource(kStrServicePortInUse,
                                                                 {std::stoi(c.port), other, "(all addresses)"}));
    }
    if (c.port == "65536") {
      ASSERT_FALSE(m_ui.messages.empty());
      EXPECT_EQ(m_ui.messages[0], platform::LoadStringResource(kStrServicePortRange));
    }
  }
}

// A service cannot listen on a port another service listens on at an
// address both take (every address meets every other): the light would
// show "Stopped" for a running service and the next start would fail.
// A disabled service listens nowhere and clashes with nothing.
TEST_F(ServicePages, AServiceOnAPortInUseIsRefused) {
  auto service = [](uint32_t type, const char* ip, uint32_t port, bool disabled = false) {
    CServiceConfig r;
    r.m_type = type;
    r.m_ip = ip == nullptr ? 0 : inet_addr(ip);
    r.m_port = port;
    r.m_disabled = disabled ? 1 : 0;
    return r;
  };
  StoreService(service(kServiceSmtp, "127.0.0.2", 2525));
  StoreService(service(kServicePop3, "127.0.0.3", 995, true));
  const std::string taken110 = platform::FormatStringResource(kStrServicePortInUse, {110, "POP3", "(all addresses)"});
  const std::string taken25 = platform::FormatStringResource(kStrServicePortInUse, {25, "SMTP", "(all addresses)"});
  const std::string taken2525 = platform::FormatStringResource(kStrServicePortInUse, {2525, "SMTP", "127.0.0.2"});
  struct Case {
    const char* name;
    CServiceConfig record;
    std::string want;
  } cases[] = {
      {"SMTP on every address, port 110", service(kServiceSmtp, nullptr, 110), taken110},
      {"plug-in on one address, port 25", service(kServicePlugin, "127.0.0.9", 25), taken25},
      {"POP3 on every address, port 2525", service(kServicePop3, nullptr, 2525), taken2525},
      {"POP3 on the same address, port 2525", service(kServicePop3, "127.0.0.2", 2525), taken2525},
      {"POP3 on another address, port 2525", service(kServicePop3, "127.0.0.4", 2525), ""},
      {"SMTP disabled, port 110", service(kServiceSmtp, nullptr, 110, true), ""},
      {"SMTP beside the disabled POP3's port 995", service(kServiceSmtp, nullptr, 995), ""},
      {"SMTP on the built-in's id, disabled", service(kServiceSmtp, nullptr, 25, true),
       platform::LoadStringResource(kStrServiceIdExists)},
  };
  CSystemServicesPage page;
  RunOnePage<CSystemServicesPage>(m_context, m_ui, page, [&](CPropertySheetModel&, CSystemServicesPage& p) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(p.ServiceClash(c.record), c.want);
    }
    // A record edited does not clash with itself.
    int own = -1;
    for (int i = 0; i < p.Records().GetCount(); ++i)
      if (p.Records().GetAt(i).m_port == 2525) own = i;
    ASSERT_GE(own, 0);
    EXPECT_EQ(p.ServiceClash(p.Records().GetAt(own), own), "");
    EXPECT_EQ(p.ServiceClash(p.Records().GetAt(own)), platform::LoadStringResource(kStrServiceIdExists));
  });
}

// A service on a port of five digits: the field shows all of it and a change
// to the service is saved.
TEST_F(ServicePages, AFiveDigitPortShowsAndSaves) {
  CServiceConfig record;
  record.m_type = kServicePop3;
  record.m_port = 10143;
  record.m_connectionTimeout = 60;
  StoreService(record);
  EditService("10143", [&](CSystemServicePropertySheet& sheet) {
    CServicePage& page = sheet.m_servicePage;
    EXPECT_EQ(page.State(CServicePage::kPort).text, "10143");
    EXPECT_GE(page.FindField(CServicePage::kPort)->desc.maxChars, 5);
    page.OnUserPosition(CServicePage::kTimeout, 120);
  });
  EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages[0];
  CServiceConfig stored;
  ASSERT_TRUE(FindStored(kServicePop3, 10143, stored));
  EXPECT_EQ(stored.m_connectionTimeout, 120u);
  EXPECT_NE(platform::LoadStringResource(kStrServicePort).find("65535"), std::string::npos);
}

TEST_F(ServicePages, APortChangeMovesTheSideFilesAndAClashIsRefusedOnEdit) {
  // An SMTP service of its own on port 2525 with its side files.
  const CServiceConfig record = StoreSmtp2525();
  const std::string oldId = ServiceConfigMakeId(record);
  CIpRangeList ranges;
  ranges.SetFileName(m_folder.Path(oldId + ".ip"));
  ASSERT_TRUE(ranges.Add("127.0.0.1", "127.0.0.9"));
  ASSERT_EQ(ranges.Save(), 1);
  for (const char* suffix : {".svr", ".ipl", ".pwd", ".txt"}) Touch(oldId + suffix, std::string("side ") + suffix);

  struct Case {
    const char* name;
    std::string port;
    bool moves;
  } cases[] = {
      {"onto the built-in SMTP's port: refused", "25", false},
      {"a port of its own", "2626", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_ui.messages.clear();
    EditService("2525", [&](CSystemServicePropertySheet& sheet) {
      EXPECT_EQ(sheet.m_record.m_type, kServiceSmtp);
      EXPECT_EQ(sheet.PageCount(), 7);  // service, primary domain and the five SMTP pages
      CServicePage& servicePage = sheet.m_servicePage;
      EXPECT_EQ(servicePage.Ranges().size(), 1u);
      servicePage.OnUserText(CServicePage::kPort, c.port);
    });
    CServiceConfig moved2626;
    moved2626.m_type = kServiceSmtp;
    moved2626.m_port = 2626;
    const std::string newId = ServiceConfigMakeId(moved2626);
    CServiceConfig stored;
    if (!c.moves) {
      EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::LoadStringResource(kStrServiceIdExists)});
      EXPECT_TRUE(FindStored(kServiceSmtp, 2525, stored));
      EXPECT_TRUE(platform::FileExists(m_folder.Path(oldId + ".ip")));
      continue;
    }
    ASSERT_TRUE(FindStored(kServiceSmtp, 2626, stored));
    ASSERT_EQ(ServiceConfigMakeId(stored), newId);
    for (const char* suffix : {".ip", ".svr", ".ipl", ".pwd", ".txt"}) {
      EXPECT_FALSE(platform::FileExists(m_folder.Path(oldId + suffix))) << suffix;
      EXPECT_TRUE(platform::FileExists(m_folder.Path(newId + suffix))) << suffix;
    }
    CIpRangeList moved;
    moved.SetFileName(m_folder.Path(newId + ".ip"));
    moved.Load();
    ASSERT_EQ(moved.GetCount(), 1);
    EXPECT_EQ(moved.GetEndText(0), "127.0.0.9");
    EXPECT_EQ(platform::ReadAll(m_folder.Path(newId + ".pwd")), "side .pwd");
  }
}

// The services page keeps every change until Apply or OK: Cancel of the
// server sheet after a port change (the side files moved in the service's
// sheet) and an added service leaves the settings file and every side file
// as they were, and no staged file behind; OK after the same puts them in.
TEST_F(ServicePages, CancelLeavesTheSettingsAndTheSideFilesAsTheyWere) {
  const CServiceConfig record = StoreSmtp2525();
  const std::string oldId = ServiceConfigMakeId(record);
  for (const char* suffix : {".ip", ".svr", ".ipl", ".pwd", ".txt"}) Touch(oldId + suffix, std::string("side ") + suffix);
  CServiceConfig moved = record;
  moved.m_port = 2626;
  const std::string newId = ServiceConfigMakeId(moved);
  const std::map<std::string, std::string> before = FolderFiles();
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    m_server.calls.clear();
    EditService("2525", [&](CSystemServicePropertySheet& sheet) {
      sheet.m_servicePage.OnUserText(CServicePage::kPort, "2626");
    }, ok);
    CServiceConfig stored;
    if (!ok) {
      EXPECT_EQ(FolderFiles(), before) << "the settings file and the side files as they were";
      EXPECT_TRUE(m_server.calls.empty());
      continue;
    }
    EXPECT_TRUE(FindStored(kServiceSmtp, 2626, stored));
    for (const char* suffix : {".svr", ".ipl", ".pwd", ".txt"}) {
      EXPECT_FALSE(platform::FileExists(m_folder.Path(oldId + suffix))) << suffix;
      EXPECT_EQ(platform::ReadAll(m_folder.Path(newId + suffix)), std::string("side ") + suffix) << suffix;
    }
    EXPECT_EQ(m_server.calls, std::vector<std::string>{"Reload3"});
  }
  // No staged file is left behind either way.
  for (const auto& [path, bytes] : FolderFiles()) EXPECT_EQ(path.find("services.staged"), std::string::npos) << path;
}

// A stage left by a console that ended meanwhile (its process gone) is
// removed by the next one; a running one's stays.
TEST_F(ServicePages, AStageOfAProgramThatIsGoneIsRemoved) {
  const std::string dead = m_folder.Path("services.staged/999999999-1");
  const std::string alive = m_folder.Path("services.staged/1-1");  // the system's first process
  for (const std::string& folder : {dead, alive}) {
    ASSERT_TRUE(platform::MakeFolderPath(folder));
    std::ofstream(folder + "/x.ip") << "stale";
  }
  {
    CServiceSideFiles stage(m_folder.Root() + "/");
    EXPECT_FALSE(platform::FileExists(dead + "/x.ip"));
    EXPECT_TRUE(platform::FileExists(alive + "/x.ip"));
    // A name written, moved and removed in the stage reads as the stage says.
    const std::string written = stage.WritePath("a.ip");
    std::ofstream(written) << "new";
    EXPECT_EQ(stage.ReadPath("a.ip"), written);
    EXPECT_TRUE(stage.Move("a.ip", "b.ip"));
    EXPECT_FALSE(platform::FileExists(stage.ReadPath("a.ip")));
    EXPECT_EQ(platform::ReadAll(stage.ReadPath("b.ip")), "new");
    EXPECT_EQ(stage.ReadPath("c.ip"), m_folder.Path("c.ip"));
    EXPECT_FALSE(platform::FileExists(m_folder.Path("b.ip")));
  }
  // This console's stage went with it.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path("services.staged")))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"1-1"});
}

TEST_F(ServicePages, PageSetsFollowTheTypeAndTheBuiltInMark) {
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t builtIn;
    int pages;
  } cases[] = {
      {"POP3 of its own", kServicePop3, 0, 3},
      {"built-in POP3", kServicePop3, 1, 2},
      {"SMTP of its own", kServiceSmtp, 0, 7},
      {"plug-in service of its own", kServicePlugin, 0, 2},
      {"built-in plug-in service", kServicePlugin, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CServiceConfig record;
    record.m_type = c.type;
    record.m_builtIn = c.builtIn;
    record.m_port = 143;
    CSystemServicePropertySheet sheet(record, false, nullptr);
    sheet.SetPagesForType();
    sheet.SetPagesForType();  // once only
    EXPECT_EQ(sheet.PageCount(), c.pages);
  }
}

TEST_F(ServicePages, ThePrimaryDomainIsChosenByItsWholeName) {
  MakeStore("mail.test", "someone");
  {
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageDomain> domain(store.get(), store->NewDomain());
    domain->SetName("mail.test.org");
    ASSERT_NE(store->AddDomain(domain.get()), 0);
  }
  struct Case {
    const char* name;
    std::string primary;
    int selection;
  } cases[] = {
      {"exact", "mail.test", 0},
      {"never a prefix", "mail", -1},
      {"letter case aside", "MAIL.TEST.ORG", 1},
      {"an empty name picks nothing", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CServiceConfig record;
    record.m_type = kServicePop3;
    record.m_port = 1110;
    record.m_primaryDomain = c.primary;
    CSystemServicePropertySheet sheet(record, false, nullptr);
    sheet.SetPagesForType();
    m_ui.sheetStep = [&](CPropertySheetModel& s) {
      ASSERT_TRUE(s.SetActivePage(1));
      EXPECT_EQ(sheet.m_primaryPage.State(CServicePrimaryDPage::kDomain).selection, c.selection);
      sheet.m_primaryPage.OnUserSelect(CServicePrimaryDPage::kDomain, 1);
      sheet.m_primaryPage.OnUserCheck(CServicePrimaryDPage::kOnlyPrimary, 1);
      s.OnOK();
    };
    ASSERT_EQ(m_context.DoModal(sheet), kIdOk);
    EXPECT_EQ(sheet.m_record.m_primaryDomain, "mail.test.org");
    EXPECT_EQ(sheet.m_record.m_onlyPrimaryAccounts, 1u);
  }
}

// The relaying page shown in an SMTP service's sheet, edited from the
// services page: it shows the stored record's relay settings with their
// enable rules, and OK on both sheets stores the record's new values in the
// service's "SMTP" subkey (the POP-before-SMTP time-out carried as it was).
TEST_F(ServicePages, TheRelayingPageOfAnSmtpServiceLoadsAndStoresItsRecord) {
  struct Flags {
    uint32_t restricted, localUsers, popAuth, auth, mustAuth;
  };
  struct Case {
    const char* name;
    Flags stored;
    std::vector<int> clicks;  // check boxes toggled, in order
    Flags shownEnabled;       // enable state of each box as loaded
    Flags after;
  } cases[] = {
      {"restricted with AUTH: every box enabled; must-AUTH set",
       {1, 0, 1, 1, 0}, {CSpamRelayingPage::kMustAuth}, {1, 1, 1, 1, 1}, {1, 0, 1, 1, 1}},
      {"restricted without AUTH: must-AUTH disabled until AUTH is set",
       {1, 1, 0, 0, 0}, {CSpamRelayingPage::kAuth, CSpamRelayingPage::kLocalUsers}, {1, 1, 1, 1, 0}, {1, 0, 0, 1, 0}},
      {"open relaying: the others disabled and stored as they are",
       {0, 1, 0, 1, 1}, {}, {1, 0, 0, 0, 0}, {0, 1, 0, 1, 1}},
      {"relaying opened: the stored choices stay",
       {1, 0, 0, 1, 1}, {CSpamRelayingPage::kRestricted}, {1, 1, 1, 1, 1}, {0, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // An SMTP service of its own on port 2525 (made by the first case).
      CServiceConfigList list;
      list.Load();
      CServiceConfig* record = nullptr;
      for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetAt(i).m_port == 2525) record = &list.GetAt(i);
      if (record == nullptr) {
        auto made = std::make_unique<CServiceConfig>();
        made->m_type = kServiceSmtp;
        made->m_port = 2525;
        record = made.get();
        list.Add(std::move(made));
      }
      record->m_disableRelaying = c.stored.restricted;
      record->m_requireLocalUserAccount = c.stored.localUsers;
      record->m_usePopAuthenticatedRelay = c.stored.popAuth;
      record->m_timeoutPopAuthenticatedRelay = 77;
      record->m_requireAuthRelay = c.stored.auth;
      record->m_mustAuth = c.stored.mustAuth;
      ASSERT_TRUE(list.Save());
    }
    EditService("2525", [&](CSystemServicePropertySheet& sheet) {
      const int relayIndex = sheet.FindPage(kDlgRelayPage);
      EXPECT_EQ(relayIndex, 3);  // after the service, primary domain and SMTP options pages
      if (relayIndex < 0) return;
      EXPECT_EQ(&sheet.Page(relayIndex), &sheet.m_relaying);
      EXPECT_TRUE(sheet.SetActivePage(relayIndex));
      CSpamRelayingPage& relay = sheet.m_relaying;
      const int ids[] = {CSpamRelayingPage::kRestricted, CSpamRelayingPage::kLocalUsers, CSpamRelayingPage::kPopAuth,
                         CSpamRelayingPage::kAuth, CSpamRelayingPage::kMustAuth};
      const uint32_t stored[] = {c.stored.restricted, c.stored.localUsers, c.stored.popAuth, c.stored.auth,
                                 c.stored.mustAuth};
      const uint32_t enabled[] = {c.shownEnabled.restricted, c.shownEnabled.localUsers, c.shownEnabled.popAuth,
                                  c.shownEnabled.auth, c.shownEnabled.mustAuth};
      for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(relay.State(ids[i]).check, static_cast<int>(stored[i])) << ids[i];
        EXPECT_EQ(relay.State(ids[i]).enabled, enabled[i] != 0) << ids[i];
      }
      for (int id : c.clicks) relay.OnUserCheck(id, relay.State(id).check != 0 ? 0 : 1);
    });
    CServiceConfig stored;
    ASSERT_TRUE(FindStored(kServiceSmtp, 2525, stored));
    EXPECT_EQ(stored.m_disableRelaying, c.after.restricted);
    EXPECT_EQ(stored.m_requireLocalUserAccount, c.after.localUsers);
    EXPECT_EQ(stored.m_usePopAuthenticatedRelay, c.after.popAuth);
    EXPECT_EQ(stored.m_requireAuthRelay, c.after.auth);
    EXPECT_EQ(stored.m_mustAuth, c.after.mustAuth);
    EXPECT_EQ(stored.m_timeoutPopAuthenticatedRelay, 77u);
    // As the server reads it: the record's "SMTP" subkey.
    CServiceConfigList list;
    list.Load();
    for (int i = 0; i < list.GetCount(); ++i) {
      if (list.GetAt(i).m_port != 2525) continue;
      uint32_t value = 9;
      ASSERT_TRUE(ReadNumber("Services\\Service" + std::to_string(i) + "\\SMTP", "MustAUTH", value));
      EXPECT_EQ(value, c.after.mustAuth);
    }
  }
}

TEST_F(ServicePages, WithoutTheRunningServerTheChangeWaitsForTheNextStart) {
  m_server.hasServer = false;
  CSystemServicesPage page;
  page.m_localAddresses = [] { return std::vector<std::string>{}; };
  RunOnePage<CSystemServicesPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSystemServicesPage& p) {
    AddPop3(p, 0, "1110");
    s.OnOK();
  });
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::LoadStringResource(kStrServicesRestart)});
}

}  // namespace
