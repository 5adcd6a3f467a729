// console/pages/inout_sheet_test.cpp - the In/Out sheet's pages (connection,
// delivery, Get hosts, Pullwick accounts with the account sheet, schedule)
// and the message-handling sheet, over a settings file and store folder of
// the test's own: defaults, round trips, checks and what reaches the
// server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "console/console_test_env.h"
#include "console/pages/handling_sheet.h"
#include "console/pages/inout_sheet.h"
#include "console/pages/schedule_page.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/transport_resources.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/string_resources.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

// A missing file gives the same empty string as an empty one, so a caller that compares two
// readings must first make sure that the first one is not empty.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a sheet of one page: `act` works on the page after it was shown.
template <class Page>
int RunPage(CConsoleContext& context, console_test::ScriptedUi& ui, Page& page,
            const std::function<void(CPropertySheetModel&, Page&)>& act) {
  // The page belongs to the caller and the sheet lives only for this call, so a test can look at
  // the page or its record after the sheet is gone. Callers name the page type explicitly, because
  // a lambda does not let the compiler deduce the type of `act`.
  CPropertySheetModel sheet(kStrInOutSheet);
  sheet.AddPage(page);
  // The step holds `act` and `page` by reference and stays in `ui` after the return, so it is good
  // for this one DoModal only. A test that opens another sheet sets a step of its own first.
  ui.sheetStep = [&](CPropertySheetModel& s) { act(s, page); };
  return context.DoModal(sheet);
}

using InOutPages = ConsoleTestEnv;

// ----------------------------------------------------------- connection

TEST_F(InOutPages, ConnectionPageDefaultsAndDialupRoad) {
  // The rows share one settings file, and the first two need "RASEntry" to be missing. They must
  // therefore stay ahead of the rows that store an entry; a new row with an empty `stored` belongs
  // before those too.
  struct Case {
    const char* name;
    bool loaded;
    std::vector<std::string> entries;
    std::string defaultEntry;
    std::string stored;  // "RASEntry" ("" = missing)
    int expectSelection;
    bool dialupEnabled;
  } cases[] = {
      {"no dial-up layer", false, {}, "", "", -1, false},
      {"first start takes the system's entry", true, {"isp-a", "isp-b"}, "isp-b", "", 1, true},
      {"a stored entry is chosen exactly", true, {"isp-a", "isp-b"}, "isp-b", "isp-a", 0, true},
      {"an unknown entry chooses the first", true, {"isp-a", "isp-b"}, "", "gone", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty `stored` writes nothing instead of an empty text, so the page meets a missing value
    // and falls back to the system's default entry.
    if (!c.stored.empty()) WriteText("Connection", "RASEntry", c.stored);
    CConnectionPage page;
    // The three functions have to be in place before the sheet runs, since the page is shown
    // inside RunPage and fills its entry list at that point. Capturing the row by reference is
    // enough, as the page does not outlive the loop pass.
    page.m_dialup.isLoaded = [&] { return c.loaded; };
    page.m_dialup.entries = [&] { return c.entries; };
    page.m_dialup.defaultEntry = [&] { return c.defaultEntry; };
    RunPage<CConnectionPage>(m_context, m_ui, page, [&](CPropertySheetModel&, CConnectionPage& p) {
      // No row stores "Dialup", so the permanent line is chosen even where a dial-up layer with
      // entries is present.
      EXPECT_EQ(p.State(CConnectionPage::kPermanent).check, 1);
      EXPECT_EQ(p.State(CConnectionPage::kProxyPort).text, "1080");
      // The selection is an index into `entries`, with -1 for none. With isp-a and isp-b, the
      // default isp-b gives 1 and the stored isp-a gives 0. The stored "gone" matches neither, so
      // the first entry, 0, is taken.
      EXPECT_EQ(p.State(CConnectionPage::kEntry).selection, c.expectSelection);
      EXPECT_EQ(p.State(CConnectionPage::kDialup).enabled, c.dialupEnabled);
      EXPECT_FALSE(p.State(CConnectionPage::kProxy).enabled);
    });
  }
}

// One sheet stays open through a chain of refused OKs, and each correction uncovers the next
// check: first the missing proxy host, then the port's range. Only the last OK writes, apart from
// the "OnlyActive" box, which does not wait for it.
TEST_F(InOutPages, ConnectionPageChecksAndWrites) {
  CConnectionPage page;
  page.m_dialup.isLoaded = [] { return true; };
  page.m_dialup.entries = [] { return std::vector<std::string>{"isp"}; };
  page.m_dialup.defaultEntry = [] { return std::string("isp"); };
  const int result = RunPage<CConnectionPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CConnectionPage& p) {
    // The box for "OnlyActive" can be used only while dial-up is chosen, so the radio button has
    // to be switched before the box is touched.
    p.OnUserCheck(CConnectionPage::kDialup, 1);
    EXPECT_TRUE(p.State(CConnectionPage::kOnlyActive).enabled);
    p.OnUserCheck(CConnectionPage::kOnlyActive, 1);  // written at once
    p.OnUserCheck(CConnectionPage::kUseProxy, 1);
    s.OnOK();  // refused: the proxy needs a host
    EXPECT_FALSE(s.IsEnded());
    EXPECT_EQ(p.LastFieldMessage(), static_cast<int>(kStrNeedField));
    EXPECT_EQ(p.FocusField(), CConnectionPage::kProxy);
    // With a host given, the next OK gets past the host check and reaches the port, which is what
    // the loop below needs.
    p.OnUserText(CConnectionPage::kProxy, "socks.example.test");
    // Refused: port 0, and a port no TCP connection has (as the
    // first-time wizard's same field refuses it), each with the range.
    for (const char* port : {"0", "70000", "-1"}) {
      SCOPED_TRACE(port);
      p.OnUserText(CConnectionPage::kProxyPort, port);
      // Emptying the list first lets the comparison below demand exactly one message for this
      // port, without those of earlier passes.
      m_ui.messages.clear();
      s.OnOK();
      EXPECT_FALSE(s.IsEnded());
      EXPECT_EQ(p.FocusField(), CConnectionPage::kProxyPort);
      EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::FormatStringResource(kStrNumberRange, {1, 65535})});
      // A missing "ProxyPort" shows that the refused OK stopped before the page's writes.
      // "OnlyActive" could not serve as the probe, because it is in the settings already.
      uint32_t stored = 0;
      EXPECT_FALSE(ReadNumber("Connection", "ProxyPort", stored)) << "nothing written";
    }
    p.OnUserText(CConnectionPage::kProxyPort, "1081");
    s.OnOK();
  });
  EXPECT_EQ(result, kIdOk);
  uint32_t dialup = 0, onlyActive = 0, useProxy = 0, port = 0;
  std::string entry, proxy;
  ASSERT_TRUE(ReadNumber("Connection", "Dialup", dialup));
  ASSERT_TRUE(ReadNumber("Connection", "OnlyActive", onlyActive));
  ASSERT_TRUE(ReadNumber("Connection", "UseProxy", useProxy));
  ASSERT_TRUE(ReadNumber("Connection", "ProxyPort", port));
  ASSERT_TRUE(ReadText("Connection", "RASEntry", entry));
  ASSERT_TRUE(ReadText("Connection", "Proxy", proxy));
  // The entry "isp" was never picked by hand: with no "RASEntry" stored, the page selected the
  // system's default, and OK wrote that selection.
  EXPECT_EQ(dialup, 1u);
  EXPECT_EQ(onlyActive, 1u);
  EXPECT_EQ(useProxy, 1u);
  EXPECT_EQ(port, 1081u);
  EXPECT_EQ(entry, "isp");
  EXPECT_EQ(proxy, "socks.example.test");
}

TEST_F(InOutPages, OnlyActiveStaysWrittenWhenCancelled) {
  CConnectionPage page;
  page.m_dialup.isLoaded = [] { return true; };
  page.m_dialup.entries = [] { return std::vector<std::string>{"isp"}; };
  // Dial-up is stored beforehand so that the page opens with it chosen and the "OnlyActive" box
  // can be used straight away.
  WriteNumber("Connection", "Dialup", 1);
  EXPECT_EQ(RunPage<CConnectionPage>(m_context, m_ui, page,
                                     [&](CPropertySheetModel& s, CConnectionPage& p) {
                                       p.OnUserCheck(CConnectionPage::kOnlyActive, 1);
                                       s.OnCancel();
                                     }),
            kIdCancel);
  uint32_t onlyActive = 0;
  ASSERT_TRUE(ReadNumber("Connection", "OnlyActive", onlyActive));
  EXPECT_EQ(onlyActive, 1u);
  // OK would have written "Proxy", so its absence shows that Cancel kept the page's ordinary
  // values back while the box's value stayed.
  std::string proxy;
  EXPECT_FALSE(ReadText("Connection", "Proxy", proxy));
}

// -------------------------------------------------------------- delivery

TEST_F(InOutPages, DeliveryPageChecksAsATable) {
  // The rows share one settings file, so their order counts. The return host starts as the smart
  // host when none is stored, so "return server without a host" only works before the row with
  // port 65535 stores relay.example.test.
  struct Case {
    const char* name;
    std::function<void(CDeliveryPropertyPage&)> type;
    int message;  // 0: applies
    int focus;
  } cases[] = {
      {"direct: an empty smart host and port 0 pass",
       [](CDeliveryPropertyPage& p) {
         p.OnUserText(CDeliveryPropertyPage::kHost, "");
         p.OnUserText(CDeliveryPropertyPage::kPort, "0");
       },
       0, 0},
      {"smart host without a host",
       [](CDeliveryPropertyPage& p) { p.OnUserCheck(CDeliveryPropertyPage::kSmartChoice, 1); },
       kStrDeliveryField, CDeliveryPropertyPage::kHost},
      {"smart host with port 0",
       [](CDeliveryPropertyPage& p) {
         p.OnUserCheck(CDeliveryPropertyPage::kSmartChoice, 1);
         p.OnUserText(CDeliveryPropertyPage::kHost, "relay.example.test");
         p.OnUserText(CDeliveryPropertyPage::kPort, "0");
       },
       kStrDeliveryField, CDeliveryPropertyPage::kPort},
      {"return server without a host",
       [](CDeliveryPropertyPage& p) { p.OnUserCheck(CDeliveryPropertyPage::kReturnServer, 1); },
       kStrDeliveryField, CDeliveryPropertyPage::kReturnHost},
      {"smart host with port 99999",
       [](CDeliveryPropertyPage& p) {
         p.OnUserCheck(CDeliveryPropertyPage::kSmartChoice, 1);
         p.OnUserText(CDeliveryPropertyPage::kHost, "relay.example.test");
         p.OnUserText(CDeliveryPropertyPage::kPort, "99999");
       },
       kStrNumberRange, CDeliveryPropertyPage::kPort},
      {"smart host with port 65535",
       [](CDeliveryPropertyPage& p) {
         p.OnUserCheck(CDeliveryPropertyPage::kSmartChoice, 1);
         p.OnUserText(CDeliveryPropertyPage::kHost, "relay.example.test");
         p.OnUserText(CDeliveryPropertyPage::kPort, "65535");
       },
       0, 0},
      {"return server with port 70000",
       [](CDeliveryPropertyPage& p) {
         p.OnUserCheck(CDeliveryPropertyPage::kReturnServer, 1);
         p.OnUserText(CDeliveryPropertyPage::kReturnHost, "back.example.test");
         p.OnUserText(CDeliveryPropertyPage::kReturnPort, "70000");
       },
       kStrNumberRange, CDeliveryPropertyPage::kReturnPort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDeliveryPropertyPage page;
    RunPage<CDeliveryPropertyPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CDeliveryPropertyPage& p) {
      // The row types into a page that has already loaded the stored values, so a field it leaves
      // alone keeps what an earlier accepted row wrote.
      c.type(p);
      s.OnOK();
      // A refused page keeps the sheet open; the step then returns without ending it, and nothing
      // of that row is applied.
      EXPECT_EQ(s.IsEnded(), c.message == 0);
      if (c.message != 0) {
        // A range check shows its text; the others their message id.
        EXPECT_EQ(p.LastFieldMessage(), c.message == static_cast<int>(kStrNumberRange) ? 0 : c.message);
        // The focus goes to the field that has to be corrected, so with several fields in play
        // this also tells which check refused.
        EXPECT_EQ(p.FocusField(), c.focus);
      }
    });
    // The range message carries its limits, here 1 and 65535, so it is compared as finished text
    // and not by id.
    if (c.message == static_cast<int>(kStrNumberRange)) {
      ASSERT_FALSE(m_ui.messages.empty());
      EXPECT_EQ(m_ui.messages.back(), platform::FormatStringResource(kStrNumberRange, {1, 65535}));
    }
    // The message list belongs to the fixture and outlives the row, so it is emptied to keep a
    // text from satisfying a later row's check.
    m_ui.messages.clear();
  }
  // Nothing refused was stored.
  uint32_t port = 0;
  // 65535 comes from the smart host row that was accepted. The row after it is refused for its
  // return port and must leave this value standing.
  ASSERT_TRUE(ReadNumber("Delivery", "SMTPPort", port));
  EXPECT_EQ(port, 65535u);
  port = 0;
  // The result of the read is left unchecked on purpose: a missing value is as good as a stored
  // one here, and `port` then stays 0, which also differs from 70000.
  ReadNumber("Delivery", "ReturnSMTPPort", port);
  EXPECT_NE(port, 70000u);
}

// The return server has no settings of its own here, so the page fills its fields from the smart
// host. OK then writes them out as the return server's own values.
TEST_F(InOutPages, DeliveryPageReturnServerStartsAsTheSmartHostAndRoundTrips) {
  WriteText("Delivery", "SMTPServer", "relay.example.test");
  WriteNumber("Delivery", "SMTPPort", 2525);
  WriteNumber("Delivery", "Method", 1);
  CDeliveryPropertyPage page;
  RunPage<CDeliveryPropertyPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CDeliveryPropertyPage& p) {
    EXPECT_EQ(p.State(CDeliveryPropertyPage::kReturnHost).text, "relay.example.test");
    EXPECT_EQ(p.State(CDeliveryPropertyPage::kReturnPort).text, "2525");
    // The fields are filled but greyed, because the return server choice is off; the copied values
    // are shown and stored all the same.
    EXPECT_FALSE(p.State(CDeliveryPropertyPage::kReturnHost).enabled);
    // "ReturnToSenderDays" is missing, so the default of 5 shows. The label has a form of its own
    // for 1, which is why 1 and 9 are both tried below.
    EXPECT_EQ(p.State(CDeliveryPropertyPage::kDaysLabel).text, "5 days");
    p.OnUserPosition(CDeliveryPropertyPage::kThreads, 12);
    EXPECT_EQ(p.State(CDeliveryPropertyPage::kThreadsLabel).text, "12");
    p.OnUserPosition(CDeliveryPropertyPage::kDays, 1);
    EXPECT_EQ(p.State(CDeliveryPropertyPage::kDaysLabel).text, "1 day");
    p.OnUserPosition(CDeliveryPropertyPage::kDays, 9);
    EXPECT_EQ(p.State(CDeliveryPropertyPage::kDaysLabel).text, "9 days");
    // The two method buttons form a group whose index is stored, so choosing the second one is
    // written as 1.
    p.OnUserCheck(CDeliveryPropertyPage::kMethod1, 1);
    s.OnOK();
  });
  std::string returnHost;
  uint32_t returnPort = 0, threads = 0, days = 0, method = 0, returnMethod = 0;
  ASSERT_TRUE(ReadText("Delivery", "ReturnSMTPServer", returnHost));
  ASSERT_TRUE(ReadNumber("Delivery", "ReturnSMTPPort", returnPort));
  ASSERT_TRUE(ReadNumber("Delivery", "ThreadMax", threads));
  ASSERT_TRUE(ReadNumber("Delivery", "ReturnToSenderDays", days));
  ASSERT_TRUE(ReadNumber("Delivery", "Method", method));
  ASSERT_TRUE(ReadNumber("Delivery", "ReturnToSenderMethod", returnMethod));
  // Host and port are written although the return server was never chosen, so OK turns the
  // borrowed values into stored ones.
  EXPECT_EQ(returnHost, "relay.example.test");
  EXPECT_EQ(returnPort, 2525u);
  EXPECT_EQ(threads, 12u);
  EXPECT_EQ(days, 9u);
  EXPECT_EQ(method, 1u);
  EXPECT_EQ(returnMethod, 1u);
}

// The threads slider runs from 1 to 50 with a tick every 5, the days slider
// from 1 to 30: a drag or a stored value past an end stops at that end.
TEST_F(InOutPages, DeliverySlidersHoldTheirRanges) {
  // Each row gives the stored values, what the sliders show after loading, a drag if there is one,
  // and what OK writes. Limits are expected at both entrances: stored 99 threads show as 50, and a
  // drag to 51 stops at 50 as well.
  struct Case {
    const char* name;
    uint32_t storedThreads, storedDays;
    int32_t shownThreads, shownDays;
    int32_t dragThreads, dragDays;  // 0: not dragged
    uint32_t threads, days;         // written by OK
  } cases[] = {
      {"within", 10, 5, 10, 5, 0, 0, 10, 5},
      {"dragged past the ends", 10, 5, 10, 5, 51, -3, 50, 1},
      {"dragged to the ends", 10, 5, 10, 5, 1, 30, 1, 30},
      {"stored past the ends", 99, 0, 50, 1, 0, 0, 50, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are written anew for each row, so the result of one row does not reach the next,
    // and the rows can be reordered.
    WriteNumber("Delivery", "ThreadMax", c.storedThreads);
    WriteNumber("Delivery", "ReturnToSenderDays", c.storedDays);
    CDeliveryPropertyPage page;
    RunPage<CDeliveryPropertyPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CDeliveryPropertyPage& p) {
      const FieldState& threads = p.State(CDeliveryPropertyPage::kThreads);
      const FieldState& days = p.State(CDeliveryPropertyPage::kDays);
      // The four numbers are the low end, the high end, the page step and the tick spacing.
      // Threads have a tick every 5; the days slider is expected with neither a page step nor
      // ticks.
      EXPECT_EQ(console_test::RangeOf(threads), (console_test::FieldRange{1, 50, 0, 5}));
      EXPECT_EQ(console_test::RangeOf(days), (console_test::FieldRange{1, 30, 0, 0}));
      EXPECT_EQ(threads.number, c.shownThreads);
      EXPECT_EQ(days.number, c.shownDays);
      // 0 is the table's mark for "not dragged", so it cannot be tried as a position; -3 stands in
      // for a drag below the low end.
      if (c.dragThreads != 0) p.OnUserPosition(CDeliveryPropertyPage::kThreads, c.dragThreads);
      if (c.dragDays != 0) p.OnUserPosition(CDeliveryPropertyPage::kDays, c.dragDays);
      // Direct delivery needs no smart host, so OK cannot be refused over the empty host field and
      // the sliders alone decide the outcome.
      p.OnUserCheck(CDeliveryPropertyPage::kDirectChoice, 1);
      s.OnOK();
      EXPECT_TRUE(s.IsEnded());
    });
    uint32_t threads = 0, days = 0;
    ASSERT_TRUE(ReadNumber("Delivery", "ThreadMax", threads));
    ASSERT_TRUE(ReadNumber("Delivery", "ReturnToSenderDays", days));
    EXPECT_EQ(threads, c.threads);
    EXPECT_EQ(days, c.days);
  }
}

// The account dialog writes its result when it is closed with OK, whereas the page's own values
// wait for the sheet. The test cancels the sheet afterwards to tell the two apart.
TEST_F(InOutPages, DeliveryPagePopConnectNeedsAnAccountAndTheAccountIsWrittenAtOnce) {
  CDeliveryPropertyPage page;
  // The step is queued before the sheet runs, because the click on the account button opens the
  // dialog and works through it before the click returns.
  m_ui.steps.push_back([](CDialogModel& d) {  // the account dialog
    d.OnUserText(kFieldText1, "relayuser");
    d.OnUserText(kFieldText2, "secret");
    d.OnUserText(kFieldText3, "secret");
    d.OnUserClick(kIdOk);
  });
  RunPage<CDeliveryPropertyPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CDeliveryPropertyPage& p) {
    // A valid smart host is filled in first; without it OK would be refused over the host and
    // never get as far as the missing POP3 account.
    p.OnUserCheck(CDeliveryPropertyPage::kSmartChoice, 1);
    p.OnUserText(CDeliveryPropertyPage::kHost, "relay.example.test");
    p.OnUserClick(CDeliveryPropertyPage::kAccount);
    p.OnUserCheck(CDeliveryPropertyPage::kPopConnect, 1);
    EXPECT_TRUE(p.State(CDeliveryPropertyPage::kChooseAccount).enabled);
    s.OnOK();  // refused: no account chosen
    EXPECT_FALSE(s.IsEnded());
    EXPECT_EQ(p.FocusField(), CDeliveryPropertyPage::kChooseAccount);
    s.OnCancel();
  });
  // Just one message is expected: the refusal of OK. The account dialog with its two equal
  // passwords and the Cancel at the end add none.
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], platform::LoadStringResource(kStrPopConnectNoAccount));
  std::string account, stored, server;
  ASSERT_TRUE(ReadText("Delivery", "SMTPAccount", account));
  ASSERT_TRUE(ReadText("Delivery", "SMTPAccountPwd", stored));
  EXPECT_EQ(account, "relayuser");
  EXPECT_NE(stored, "secret");  // cipher text
  EXPECT_FALSE(ReadText("Delivery", "SMTPServer", server));  // the sheet was cancelled
}

// ------------------------------------------------------------ Get hosts

TEST_F(InOutPages, GetHostRowWordsAsATable) {
  // Several flags can be set in one record, yet the row shows a single word. ETRN wins over ATRN,
  // FINGER wins over TURN, and with all five set the waiting connection wins.
  struct Case {
    uint32_t atrn, etrn, turn, finger, wait;
    const char* word;
  } cases[] = {
      {0, 0, 0, 0, 0, ""},      {1, 0, 0, 0, 0, "ATRN"},   {1, 1, 0, 0, 0, "ETRN"},
      {0, 0, 1, 0, 0, "TURN"},  {0, 0, 1, 1, 0, "FINGER"}, {1, 1, 1, 1, 1, "connect and wait"},
  };
  for (const Case& c : cases) {
    CSMTPGetHost host;
    host.m_hostName = "mx.example.test";
    host.m_useATRN = c.atrn;
    host.m_useETRN = c.etrn;
    host.m_useTURN = c.turn;
    host.m_useFINGER = c.finger;
    host.m_useWait = c.wait;
    // With no request set the word is empty but the separator stays, so the text is
    // "mx.example.test - " with its trailing blank.
    EXPECT_EQ(CSmtpPickupPage::RowText(host), std::string("mx.example.test - ") + c.word);
  }
}

// The test follows one record from the smart host's settings through the dialog and the list to
// its section in the settings. On the way the port changes with the request, and the time-out is
// held to its slider's range.
TEST_F(InOutPages, NewGetHostStartsAsTheSmartHostByNameAndKeepsTheName) {
  WriteText("Delivery", "SMTPServer", "relay.example.test");
  WriteNumber("Delivery", "SMTPPort", 2525);
  CSmtpPickupPage page;
  page.m_resolve = [](const std::string& host) { return host == "relay.example.test"; };
  m_ui.steps.push_back([](CDialogModel& d) {
    EXPECT_EQ(d.State(CSMTPPickup::kHost).text, "relay.example.test");
    EXPECT_EQ(d.State(CSMTPPickup::kPort).text, "2525");
    d.OnUserCheck(CSMTPPickup::kInUse, 1);
    // Choosing a request also sets the port: FINGER gives 79, the finger service's port, and ETRN
    // gives 25, the SMTP port. The 2525 taken from the smart host is not restored.
    d.OnUserCheck(CSMTPPickup::kFinger, 1);
    EXPECT_EQ(d.State(CSMTPPickup::kPort).text, "79");
    d.OnUserCheck(CSMTPPickup::kEtrn, 1);
    EXPECT_EQ(d.State(CSMTPPickup::kPort).text, "25");
    d.OnUserText(CSMTPPickup::kAlias, "ourname.example.test");
    // The time-out's slider: 10 to 600 seconds, a page of 60, a tick every
    // 50; a new host's 360 is within it, and a drag past the end stops there.
    const FieldState& timeout = d.State(CSMTPPickup::kTimeout);
    EXPECT_EQ(timeout.number, 360);
    EXPECT_EQ(console_test::RangeOf(timeout), (console_test::FieldRange{10, 600, 60, 50}));
    EXPECT_EQ(d.State(CSMTPPickup::kTimeoutLabel).text, "360 sec");
    // 700 lies past the end of the slider and becomes 600. The label follows the held value, and
    // the same 600 is what reaches the settings below.
    d.OnUserPosition(CSMTPPickup::kTimeout, 700);
    EXPECT_EQ(d.State(CSMTPPickup::kTimeoutLabel).text, "600 sec");
    d.OnUserClick(kIdOk);
    EXPECT_TRUE(d.IsEnded()) << d.LastFieldMessage() << " " << d.FocusField();
  });
  RunPage<CSmtpPickupPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSmtpPickupPage& p) {
    p.OnUserClick(CSmtpPickupPage::kAdd);
    // The number of opened dialogs and of steps left over is printed on failure, which tells a
    // dialog that never opened from one that was refused.
    ASSERT_EQ(p.State(CSmtpPickupPage::kList).rows.size(), 1u) << m_ui.opened.size() << " " << m_ui.steps.size();
    EXPECT_EQ(p.State(CSmtpPickupPage::kList).rows[0][0], "relay.example.test - ETRN");
    s.OnOK();
  });
  std::string host, alias;
  uint32_t port = 0, etrn = 0, finger = 0, use = 0;
  // Records are stored in numbered sections under "Get", starting at 0, so the only row lands in
  // "Get\\Get0".
  ASSERT_TRUE(ReadText("Get\\Get0", "HostName", host));
  ASSERT_TRUE(ReadText("Get\\Get0", "OurAlias", alias));
  ASSERT_TRUE(ReadNumber("Get\\Get0", "HostPort", port));
  ASSERT_TRUE(ReadNumber("Get\\Get0", "UseETRN", etrn));
  ASSERT_TRUE(ReadNumber("Get\\Get0", "UseFINGER", finger));
  ASSERT_TRUE(ReadNumber("Get\\Get0", "UseSMTPPickup", use));
  EXPECT_EQ(host, "relay.example.test");  // a name stays a name
  EXPECT_EQ(alias, "ourname.example.test");
  EXPECT_EQ(port, 25u);
  EXPECT_EQ(etrn, 1u);
  // FINGER was chosen first and then replaced by ETRN; since the requests form one group, the
  // earlier flag must be back at 0 when the record is written.
  EXPECT_EQ(finger, 0u);
  EXPECT_EQ(use, 1u);
  uint32_t timeout = 0;
  ASSERT_TRUE(ReadNumber("Get\\Get0", "KickTimeout", timeout));
  EXPECT_EQ(timeout, 600u);
  // The connection module is reloaded exactly once, on OK of the sheet; closing the dialog only
  // changes the page's own records.
  EXPECT_EQ(m_server.calls, std::vector<std::string>{"ConnectionModuleInit"});
}

TEST_F(InOutPages, GetHostChecksAsATable) {
  struct Case {
    const char* name;
    std::string host;
    std::string port;
    int message;
    int focus;
  } cases[] = {
      {"port 0", "10.0.0.1", "0", kStrDeliveryField, CSMTPPickup::kPort},
      {"port 65536", "10.0.0.1", "65536", 0, CSMTPPickup::kPort},  // the range's own text
      {"no host", "", "25", kStrHostUnresolved, CSMTPPickup::kHost},
      {"a name that does not resolve", "nowhere.invalid", "25", kStrHostUnresolved, CSMTPPickup::kHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSMTPPickup dlg;
    dlg.m_resolve = [](const std::string& host) { return host == "10.0.0.1"; };
    // The steps are assigned and not appended, so each row starts with exactly one step for its
    // one dialog.
    m_ui.steps = {[&](CDialogModel& d) {
      d.OnUserCheck(CSMTPPickup::kInUse, 1);
      d.OnUserText(CSMTPPickup::kHost, c.host);
      d.OnUserText(CSMTPPickup::kPort, c.port);
      d.OnUserClick(kIdOk);
      EXPECT_FALSE(d.IsEnded());
      EXPECT_EQ(d.LastFieldMessage(), c.message);
      EXPECT_EQ(d.FocusField(), c.focus);
    }};
    // The step leaves the refused dialog open, and a dialog that has not ended by then comes back
    // from DoModal as cancelled.
    EXPECT_EQ(m_context.DoModal(dlg), kIdCancel);
  }
}

// A record with both flags set is read differently in two places: the list's row says ETRN, while
// the dialog selects ATRN. Changing the order in one of them does not change the other.
TEST_F(InOutPages, GetHostWithAtrnAndEtrnSelectsAtrnAndAnEmptyListRemovesTheSection) {
  WriteNumber("Get\\Get0", "HostPort", 25);
  WriteText("Get\\Get0", "HostName", "10.0.0.9");
  WriteNumber("Get\\Get0", "UseATRN", 1);
  WriteNumber("Get\\Get0", "UseETRN", 1);
  CSmtpPickupPage page;
  page.m_resolve = [](const std::string&) { return true; };
  m_ui.steps.push_back([](CDialogModel& d) {
    EXPECT_EQ(d.State(CSMTPPickup::kAtrn).check, 1);
    EXPECT_EQ(d.State(CSMTPPickup::kEtrn).check, 0);
    // Cancel leaves the record and its row as they were, so the selection made before Edit still
    // holds for the Remove that follows.
    d.OnUserClick(kIdCancel);
  });
  RunPage<CSmtpPickupPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSmtpPickupPage& p) {
    ASSERT_EQ(p.State(CSmtpPickupPage::kList).rows.size(), 1u);
    EXPECT_EQ(p.State(CSmtpPickupPage::kList).rows[0][0], "10.0.0.9 - ETRN");
    p.OnUserSelections(CSmtpPickupPage::kList, {0});
    p.OnUserClick(CSmtpPickupPage::kEdit);
    p.OnUserClick(CSmtpPickupPage::kRemove);
    s.OnOK();
  });
  // "HostPort" was stored before the sheet ran. Its absence now shows that applying an empty list
  // clears the old section instead of just skipping the write.
  uint32_t port = 0;
  EXPECT_FALSE(ReadNumber("Get\\Get0", "HostPort", port));
}

// -------------------------------------------------------------- Pullwick

TEST_F(InOutPages, PullwickAccountAddedThroughItsSheetIsSavedOnApply) {
  CPullwickPage page;
  // The outer sheet is built by hand and not through RunPage, because the account sheet opens
  // while this one is still running and both go through the same `sheetStep`.
  CPropertySheetModel outer(kStrInOutSheet);
  outer.AddPage(page);
  // One sheet step serves both sheets: the account sheet is told by its type.
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    // This branch runs nested inside the Add click further down. It must return before the outer
    // sheet's checks, which would otherwise run again for the inner sheet.
    if (auto* account = dynamic_cast<CPullwickPropertySheet*>(&s)) {
      account->Page(0).OnUserText(CPullwickAccountPage::kServer, "pop.example.test");
      account->Page(0).OnUserText(CPullwickAccountPage::kUser, "joe");
      account->OnOK();
      return;
    }
    // Edit needs a selected row, and the list is still empty at this point.
    EXPECT_FALSE(page.State(CPullwickPage::kEdit).enabled);
    page.OnUserClick(CPullwickPage::kAdd);
    ASSERT_EQ(page.State(CPullwickPage::kList).rows.size(), 1u);
    EXPECT_EQ(page.State(CPullwickPage::kList).rows[0][0], "joe");
    EXPECT_FALSE(platform::FileExists(m_folder.Path("Pullwick.dat")));  // not before Apply
    s.OnOK();
  };
  EXPECT_EQ(m_context.DoModal(outer), kIdOk);
  // A fresh list is loaded from disk, so the checks see what Apply saved and not the page's
  // memory.
  CPullwickAccountList list;
  ASSERT_EQ(list.Load(), 1);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetAt(0)->POP3Server, "pop.example.test");
  EXPECT_EQ(list.GetAt(0)->UserID, "joe");
}

TEST_F(InOutPages, PullwickAccountSheetChecksAndSavesItsLists) {
  // The rows stop at successive pages: the first is refused on leaving the account page, the
  // second on leaving the routing page, and the third goes through to OK. `message` is the id
  // shown by the page that refuses.
  struct Case {
    const char* name;
    std::string server, user, deliverTo;
    bool ends;
    int message;
  } cases[] = {
      {"no server", "", "joe", "", false, kStrAccountNeedsServer},
      {"a stray @ in deliver-to", "pop.example.test", "joe", "joe@", false, kStrNoAddress},
      {"right", "pop.example.test", "joe", "joe@example.test", true, 0},
  };
  WriteText("General", "PrimaryDomain", "example.test");  // the postmaster of unknown recipients
  InitServerAddresses();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPullwickPropertySheet sheet;
    // Only the last row gets as far as the leave list. Assigning the steps anew drops the unused
    // ones of the refused rows, which would pile up if they were appended.
    m_ui.steps = {[](CDialogModel& d) {  // the leave-list entry
      d.OnUserText(CPullwickAccountDlg::kFirst, "keep");
      d.OnUserText(CPullwickAccountDlg::kSecond, "example.test");
      d.OnUserClick(kIdOk);
    }};
    m_ui.sheetStep = [&](CPropertySheetModel& s) {
      CPropertyPageModel& account = s.Page(0);
      account.OnUserText(CPullwickAccountPage::kServer, c.server);
      account.OnUserText(CPullwickAccountPage::kUser, c.user);
      // Changing the page makes the current one check itself first, and a false result means that
      // it refused to be left. The step then returns with the sheet still open, so DoModal does
      // not give OK.
      if (!s.SetActivePage(1)) {
        EXPECT_EQ(account.LastFieldMessage(), c.message);
        return;
      }
      s.Page(1).OnUserText(CPullwickRoutingPage::kDeliverTo, c.deliverTo);
      if (!s.SetActivePage(2)) {
        EXPECT_EQ(s.Page(1).LastFieldMessage(), c.message);
        return;
      }
      // Add opens the queued entry dialog, and its two texts, "keep" and "example.test", are
      // joined with an @ into one key.
      s.Page(2).OnUserClick(CPullwickLeaveOnPage::kAdd);
      EXPECT_EQ(s.Page(2).State(CPullwickLeaveOnPage::kList).items, std::vector<std::string>{"keep@example.test"});
      s.OnOK();
    };
    EXPECT_EQ(m_context.DoModal(sheet) == kIdOk, c.ends);
    if (c.ends) {
      EXPECT_EQ(sheet.m_account.DeliverTo, "joe@example.test");
      // The leave list has a file of its own, named after user and server, so it is found again
      // only with the same pair that was typed into the account page.
      CPullwickLeaveList list;
      list.SetFileName("joe", "pop.example.test");
      ASSERT_EQ(list.Load(), 1);
      PullwickLeaveEntry entry;
      EXPECT_TRUE(list.Lookup("keep@example.test", entry));
    }
  }
}

TEST_F(InOutPages, RemovingAnAccountAndCancellingLeavesPullwickDatAsItWas) {
  CPullwickAccountList list;
  CPullwickAccount account;
  account.UserID = "joe";
  account.POP3Server = "pop.example.test";
  list.Add(account);
  ASSERT_EQ(list.Save(), 1);
  const std::string before = FileBytes(m_folder.Path("Pullwick.dat"));
  // Without this check the test would also pass if the file had never been written, as two empty
  // readings compare equal.
  ASSERT_FALSE(before.empty());
  CPullwickPage page;
  RunPage<CPullwickPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CPullwickPage& p) {
    ASSERT_EQ(p.State(CPullwickPage::kList).rows.size(), 1u);
    // Remove works on the selected row and stays disabled until there is one.
    p.OnUserSelect(CPullwickPage::kList, 0);
    EXPECT_TRUE(p.State(CPullwickPage::kRemove).enabled);
    p.OnUserClick(CPullwickPage::kRemove);
    // The row is gone from the page's copy of the accounts only; the file changes on Apply, which
    // Cancel never reaches.
    EXPECT_TRUE(p.State(CPullwickPage::kList).rows.empty());
    s.OnCancel();
  });
  EXPECT_EQ(FileBytes(m_folder.Path("Pullwick.dat")), before);
}

TEST_F(InOutPages, SideFileNamesOfAnAccountStayInTheStoreFolder) {
  // Slashes and backslashes in either part turn into underscores, while dots stay. "../up" with
  // "a\\b" thus becomes ".._up_a_b.mpl", a single name with no folder part.
  struct Case {
    std::string user, server, map;
  } cases[] = {
      {"joe", "pop.example.test", "joe_pop.example.test.mpl"},
      {"/tmp/evil", "pop", "_tmp_evil_pop.mpl"},
      {"../up", "a\\b", ".._up_a_b.mpl"},
  };
  for (const Case& c : cases) {
    CAddressMapList map;
    map.SetName(c.user.c_str(), c.server.c_str());
    EXPECT_EQ(map.GetName(), c.map);
    const std::string leave = PullwickSideFilePath(c.user, c.server, ".lvi", m_folder.Root());
    // The last slash must sit right behind the folder's path, at the index equal to its length. A
    // slash inside the file name would move it further on. This relies on Root() having no slash
    // at its end.
    EXPECT_EQ(leave.rfind('/'), m_folder.Root().size()) << leave;
  }
}

// -------------------------------------------------------------- schedule

TEST_F(InOutPages, SchedulePriorityAsATable) {
  // -1 means that no priority is used, and a missing value is treated like it. 8 and 6 are the
  // first two entries of the choice. The unlisted 3 keeps the box checked but falls back to the
  // first entry, so OK writes 8.
  struct Case {
    int32_t stored;  // -2: missing
    int check;
    int entry;
    int32_t written;
  } cases[] = {{-2, 0, 0, -1}, {-1, 0, 0, -1}, {8, 1, 0, 8}, {6, 1, 1, 6}, {3, 1, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The settings hold unsigned numbers, so -1 is stored as its 32-bit pattern and cast back for
    // the comparison below. The row with the missing value has to come first, because OK writes
    // "Priority" in every row.
    if (c.stored != -2) WriteNumber("Schedule", "Priority", static_cast<uint32_t>(c.stored));
    CSchedulePage page;
    RunPage<CSchedulePage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSchedulePage& p) {
      EXPECT_EQ(p.State(CSchedulePage::kUsePriority).check, c.check);
      EXPECT_EQ(p.State(CSchedulePage::kPriority).selection, c.entry);
      s.OnOK();
    });
    uint32_t written = 0;
    ASSERT_TRUE(ReadNumber("Schedule", "Priority", written));
    EXPECT_EQ(static_cast<int32_t>(written), c.written);
  }
}

TEST_F(InOutPages, ScheduleTimetableChecksAndApply) {
  CSchedulePage page;
  m_ui.steps = {
      [](CDialogModel& d) {  // no day, then no time, then a bad series
        // The dialog checks the days before the times, so this first OK stops at the day boxes
        // although no time is listed either.
        d.OnUserClick(kIdOk);
        EXPECT_EQ(d.FocusField(), console::CScheduleDlg::kSunday);
        d.OnUserCheck(console::CScheduleDlg::kSunday + 1, 1);
        d.OnUserClick(kIdOk);
        EXPECT_FALSE(d.IsEnded());
        // A series runs from its start up to, but not including, its end: 08:00 to 09:00 in steps
        // of 00:30 gives 08:00 and 08:30. An interval of zero would never reach the end, so it is
        // refused.
        d.OnUserText(console::CScheduleDlg::kSeriesStart, "08:00");
        d.OnUserText(console::CScheduleDlg::kSeriesEnd, "09:00");
        d.OnUserClick(console::CScheduleDlg::kAddSeries);  // interval 00:00 refused
        EXPECT_TRUE(d.State(console::CScheduleDlg::kTimes).items.empty());
        d.OnUserText(console::CScheduleDlg::kSeriesInterval, "00:30");
        d.OnUserClick(console::CScheduleDlg::kAddSeries);
        EXPECT_EQ(d.State(console::CScheduleDlg::kTimes).items, (std::vector<std::string>{"08:00", "08:30"}));
        // "8:00" is compared as a time and not as text, so it counts as the listed 08:00. It is
        // dropped without a message, as the expected messages below show.
        d.OnUserText(console::CScheduleDlg::kTime, "8:00");
        d.OnUserClick(console::CScheduleDlg::kAddTime);  // listed already
        EXPECT_EQ(d.State(console::CScheduleDlg::kTimes).items.size(), 2u);
        d.OnUserClick(kIdOk);
      },
  };
  RunPage<CSchedulePage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSchedulePage& p) {
    p.OnUserCheck(CSchedulePage::kUseAdvanced, 1);
    s.OnOK();  // refused: the timetable is empty
    EXPECT_FALSE(s.IsEnded());
    EXPECT_EQ(p.FocusField(), CSchedulePage::kList);
    p.OnUserClick(CSchedulePage::kAdd);
    ASSERT_EQ(p.Slots().size(), 1u);
    // The dialog step never touches the action, so this is what a new slot starts with.
    EXPECT_EQ(p.Slots()[0].m_action, kScheduleActionAll);
    s.OnOK();
    EXPECT_TRUE(s.IsEnded());
  });
  // The first text comes from the page, which uses the "no time" message for an empty timetable.
  // The other three come from the dialog: no day, no time, no interval.
  const std::vector<std::string> expected = {
      platform::LoadStringResource(kStrScheduleNoTime), platform::LoadStringResource(kStrScheduleNoDay), platform::LoadStringResource(kStrScheduleNoTime),
      platform::LoadStringResource(kStrScheduleNoInterval)};
  EXPECT_EQ(m_ui.messages, expected);
  CSchedule schedule;
  schedule.SetFileName("connection.sch");
  ASSERT_TRUE(schedule.Load());
  ASSERT_EQ(schedule.GetSize(), 1);
  CScheduleSlot slot;
  ASSERT_TRUE(schedule.GetAt(0, slot));
  // Times are kept as minutes since midnight: 8 * 60 = 480 for 08:00, and 480 + 30 = 510 for
  // 08:30.
  EXPECT_EQ(slot.m_times, (std::vector<uint32_t>{480, 510}));
  // GetDay counts from 1 for Sunday, so the box right after Sunday's, checked in the dialog, is
  // day 2.
  EXPECT_EQ(slot.GetDay(2), 1);
  uint32_t advanced = 0;
  ASSERT_TRUE(ReadNumber("connection", "UseAdvanced", advanced));
  EXPECT_EQ(advanced, 1u);
  // One reload is expected although OK was pressed twice: the refused OK must not reach the
  // server.
  EXPECT_EQ(m_server.calls, std::vector<std::string>{"ConnectionModuleInit"});
}

// Nothing is touched before OK and the timetable stays switched off, yet the schedule file has to
// exist afterwards.
TEST_F(InOutPages, ScheduleFileIsWrittenWhenTheTimetableIsNotInUse) {
  CSchedulePage page;
  RunPage<CSchedulePage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSchedulePage&) { s.OnOK(); });
  EXPECT_TRUE(platform::FileExists(m_folder.Path("connection.sch")));
}

// ------------------------------------------------------------- handling

TEST_F(InOutPages, NoAutoReplyListShowsDefaultsAndStoresEntriesWithoutAt) {
  CHandlingPropertySheet sheet;
  m_ui.steps = {[](CDialogModel& d) {
    d.OnUserText(CNoAutoResponseEntryDlg::kBox, "robot@");
    d.OnUserText(CNoAutoResponseEntryDlg::kDomain, "@example.test");
    d.OnUserClick(kIdOk);
  }};
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    CPropertyPageModel& p = s.Page(0);
    // The number of default entries is read and not fixed, so the test keeps working when the
    // defaults change; only the growth by one is checked.
    const size_t defaults = p.State(CNoAutoResponsePage::kList).items.size();
    EXPECT_GT(defaults, 0u);
    p.OnUserClick(CNoAutoResponsePage::kAdd);
    ASSERT_EQ(p.State(CNoAutoResponsePage::kList).items.size(), defaults + 1);
    EXPECT_EQ(p.State(CNoAutoResponsePage::kList).items.back(), "robot@example.test");
    s.OnOK();
  };
  EXPECT_EQ(m_context.DoModal(sheet), kIdOk);
  // The list is read again from the store, so the matches below rest on what OK saved.
  CNoAutoResponseList list;
  list.Load();
  EXPECT_TRUE(list.IsMatch("robot", "example.test"));
  EXPECT_TRUE(list.IsMatch("postmaster", "anywhere.test"));  // the defaults were stored
  EXPECT_EQ(m_server.calls, std::vector<std::string>{"ConnectionModuleInit"});
}

TEST_F(InOutPages, AddressMapPageAddsEditsRemovesAndSavesOnlyWithAName) {
  // `saved` tells whether a map file is expected. A missing user name is enough to prevent it,
  // even when the server is known.
  struct Case {
    std::string user, server;
    bool saved;
  } cases[] = {{"joe", "pop.example.test", true}, {"", "pop.example.test", false}, {"", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + "_" + c.server);
    CPullwickAccount account;
    account.UserID = c.user;
    account.POP3Server = c.server;
    CMapToPropertyPage page(0);
    // The page gets its account before it is shown: OK writes the "use map" switch into it, and
    // its user and server make up the map's file name.
    page.SetAccount(&account);
    auto entry = [](const char* box, const char* domain, const char* target) {
      // The texts are captured by value, because the step runs long after this call has returned
      // and its parameters are gone.
      return [=](CDialogModel& d) {
        d.OnUserText(console::CMapToEntryDlg::kBox, box);
        d.OnUserText(console::CMapToEntryDlg::kDomain, domain);
        d.OnUserText(console::CMapToEntryDlg::kTarget, target);
        d.OnUserClick(kIdOk);
      };
    };
    m_ui.steps = {entry("a", "example.test", "x@example.test"), entry("b", "example.test", "y@example.test"),
                  entry("A", "EXAMPLE.test", "z@example.test"),  // already mapped: nothing
                  entry("c", "example.test", "w@example.test")};  // the edit of row 0
    RunPage<CMapToPropertyPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CMapToPropertyPage& p) {
      p.OnUserClick(CMapToPropertyPage::kAdd);
      p.OnUserClick(CMapToPropertyPage::kAdd);
      p.OnUserClick(CMapToPropertyPage::kAdd);
      ASSERT_EQ(p.State(CMapToPropertyPage::kList).rows.size(), 2u);
      p.OnUserSelections(CMapToPropertyPage::kList, {0});
      p.OnUserClick(CMapToPropertyPage::kEdit);
      EXPECT_EQ(p.State(CMapToPropertyPage::kList).rows[0][0], "c@example.test");  // same row
      // After the edit the rows are c and b. With both selected, one Remove takes c away and
      // leaves b as the only row.
      p.OnUserSelections(CMapToPropertyPage::kList, {0, 1});
      p.OnUserClick(CMapToPropertyPage::kRemove);  // only the first selected
      ASSERT_EQ(p.State(CMapToPropertyPage::kList).rows.size(), 1u);
      EXPECT_EQ(p.State(CMapToPropertyPage::kList).rows[0][0], "b@example.test");
      p.OnUserCheck(CMapToPropertyPage::kUseMap, 1);
      s.OnOK();
    });
    // The switch reaches the account in all three rows, also where no map file is written for want
    // of a name.
    EXPECT_EQ(account.UseMapToList, 1);
    const std::string file = m_folder.Path(c.user + "_" + c.server + ".mpl");
    EXPECT_EQ(platform::FileExists(file), c.saved);
    // "_.mpl" is what a name made of two empty parts would give, so it must not turn up in any
    // row.
    EXPECT_FALSE(platform::FileExists(m_folder.Path("_.mpl")));
  }
}

}  // namespace

namespace {

TEST(TransportTexts, EveryIdHasOneText) {
  // A text added under an id that is already taken shows up in this list, which is printed on
  // failure so that the clashing ids can be read off.
  const std::vector<unsigned> duplicates = platform::DuplicateStringResourceIds();
  EXPECT_TRUE(duplicates.empty()) << testing::PrintToString(duplicates);
  for (unsigned id : {console::kStrNeedField, console::kStrInOutSheet, console::kStrDeliveryField,
                      console::kStrHandlingSheet, console::kStrScheduleNoTime})
    EXPECT_FALSE(platform::LoadStringResource(id).empty()) << id;
}

}  // namespace
