// console/pages/relay_pages_test.cpp - relay control, block lists and the
// service options over a service record held by a sheet of the test's own,
// and the SMTP transport options over the test's settings file.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fstream>
#include <sstream>

#include "console/console_test_env.h"
#include "console/pages/relay_pages.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/transport_resources.h"
#include "platform/file.h"
#include "platform/string_resources.h"
#include "protocols/refused_hosts.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

// The bytes come back untranslated, so CRLF line ends can be compared exactly. A file that can't
// be opened gives an empty string, which makes the "is found" checks below fail rather than stop
// the test.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces whatever the file held. The stream closes when the function returns, so the text is on
// disk before a page reads it; binary mode keeps "\r\n" as written.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A service's sheet: the record and the relay pages in the service sheet's
// order.
class RelaySheet : public CPropertySheetModel {
 public:
  // The order of this list fixes the numbers passed to SetActivePage in the tests: 0 relay, 1
  // accounts, 2 hosts, 3 lists. The callback captures this, so a RelaySheet must stay where it was
  // built and not be copied or moved.
  RelaySheet() : CPropertySheetModel(kStrRelayPage) {
    record.m_type = kServiceSmtp;
    record.m_port = 25;
    for (CServiceRecordPage* page : std::initializer_list<CServiceRecordPage*>{&relay, &accounts, &hosts, &lists}) {
      page->SetRecordOf([this](CPropertyPageModel&) { return &record; });
      AddPage(*page);
    }
  }
  // The four pages work on this one record. It is declared before them, so it is destroyed after
  // them.
  CServiceConfig record;
  CSpamRelayingPage relay;
  CSpamRelaying3Page accounts;
  CSpamRelaying2Page hosts;
  CMapsRBLPage lists;
};

using RelayPages = ConsoleTestEnv;

// The step runs inside DoModal and moves from page to page before OnOK. The three other pages
// therefore have to grey their fields on the strength of a choice that is still unsaved on the
// first page.
TEST_F(RelayPages, RestrictedChoiceReachesTheOtherPagesAtOnce) {
  RelaySheet sheet;
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    EXPECT_TRUE(sheet.relay.State(CSpamRelayingPage::kLocalUsers).enabled);
    sheet.relay.OnUserCheck(CSpamRelayingPage::kAuth, 1);
    EXPECT_TRUE(sheet.relay.State(CSpamRelayingPage::kMustAuth).enabled);
    sheet.relay.OnUserCheck(CSpamRelayingPage::kRestricted, 0);
    EXPECT_EQ(sheet.record.m_disableRelaying, 0u);  // before any apply
    EXPECT_FALSE(sheet.relay.State(CSpamRelayingPage::kAuth).enabled);
    // A failed ASSERT leaves just the step lambda, not the test; the checks after DoModal still
    // run.
    ASSERT_TRUE(s.SetActivePage(1));
    EXPECT_FALSE(sheet.accounts.State(CSpamRelaying3Page::kUseList).enabled);
    EXPECT_FALSE(sheet.accounts.State(CSpamRelaying3Page::kAdd).enabled);
    ASSERT_TRUE(s.SetActivePage(2));
    EXPECT_FALSE(sheet.hosts.State(CSpamRelaying2Page::kUseServers).enabled);
    ASSERT_TRUE(s.SetActivePage(3));
    EXPECT_FALSE(sheet.lists.State(CMapsRBLPage::kLists).enabled);
    s.OnOK();
  };
  EXPECT_EQ(m_context.DoModal(sheet), kIdOk);
  EXPECT_EQ(sheet.record.m_disableRelaying, 0u);
  EXPECT_EQ(sheet.record.m_requireAuthRelay, 1u);
  EXPECT_EQ(sheet.record.m_timeoutPopAuthenticatedRelay, 360u);  // carried as it was
}

TEST_F(RelayPages, ApprovedServersKeepNamesThatDoNotResolveAndRefuseThemWhenAdded) {
  // The id names the service's files: 2 for SMTP, 0 for all addresses, then the port in
  // hexadecimal, 25 being 19. The files must be written under this name before the sheet opens.
  const std::string id = "S2019";  // SMTP, all addresses, port 25
  WriteFile(m_folder.Path(id + ".svr"), "[Servers]\r\nSMTPServer0=10.0.0.5\r\nSMTPServer1=gone.invalid\r\n");
  RelaySheet sheet;
  sheet.record.m_useApprovedServerList = 1;
  // Stands in for name lookup, so the test needs no network. One name resolves; both entries
  // already in the file do not, and they must be kept all the same.
  sheet.hosts.m_resolve = [](const std::string& host) { return host == "relay.example.test"; };
  // One step is used for each dialog opened, in order: the first answers kAddServer and the second
  // kAddRange. Changing the order of the clicks below means changing the order here.
  m_ui.steps = {
      [](CDialogModel& d) {  // refused: does not resolve
        d.OnUserText(kFieldText1, "nowhere.invalid");
        d.OnUserClick(kIdOk);
        // A refused OK leaves the dialog open with a message on the field, so the same step can
        // type a second name and press OK again.
        EXPECT_FALSE(d.IsEnded());
        EXPECT_EQ(d.LastFieldMessage(), static_cast<int>(kStrHostUnresolved));
        d.OnUserText(kFieldText1, "relay.example.test");
        d.OnUserClick(kIdOk);
      },
      [](CDialogModel& d) {  // a range
        d.OnUserText(kFieldText1, "192.168.1.1");
        d.OnUserText(kFieldText2, "192.168.1.9");
        d.OnUserClick(kIdOk);
      },
  };
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    ASSERT_TRUE(s.SetActivePage(2));
    EXPECT_EQ(sheet.hosts.State(CSpamRelaying2Page::kServers).rows.size(), 2u);
    EXPECT_TRUE(sheet.hosts.State(CSpamRelaying2Page::kAddServer).enabled);
    // The range button follows its own tick, which the record leaves off. The server button is on
    // because m_useApprovedServerList was set to 1 above; ticking kUseRanges below is what makes
    // the range click possible.
    EXPECT_FALSE(sheet.hosts.State(CSpamRelaying2Page::kAddRange).enabled);
    sheet.hosts.OnUserClick(CSpamRelaying2Page::kAddServer);
    sheet.hosts.OnUserCheck(CSpamRelaying2Page::kUseRanges, 1);
    sheet.hosts.OnUserClick(CSpamRelaying2Page::kAddRange);
    s.OnOK();
  };
  EXPECT_EQ(m_context.DoModal(sheet), kIdOk);
  const std::string servers = FileBytes(m_folder.Path(id + ".svr"));
  EXPECT_NE(servers.find("SMTPServer0=10.0.0.5"), std::string::npos) << servers;
  EXPECT_NE(servers.find("SMTPServer1=gone.invalid"), std::string::npos) << servers;
  // The two loaded entries keep numbers 0 and 1, so the added server takes the next number, 2.
  EXPECT_NE(servers.find("SMTPServer2=relay.example.test"), std::string::npos) << servers;
  EXPECT_NE(FileBytes(m_folder.Path(id + ".ipl")).find("192.168.1.9"), std::string::npos);
  // The tick made on the page reaches the record with the same OK that writes the range file.
  EXPECT_EQ(sheet.record.m_useLocalIpRelayList, 1u);
}

TEST_F(RelayPages, AChangedServiceIdLeavesOnlyTheFilesUnderTheNewName) {
  WriteFile(m_folder.Path("S2019.svr"), "[Servers]\r\nSMTPServer0=10.0.0.5\r\n");
  RelaySheet sheet;
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    // Opening the hosts page first lets it read the list while the record still carries port 25
    // and the old file name.
    ASSERT_TRUE(s.SetActivePage(2));
    sheet.record.m_port = 2525;  // another page of the sheet changed the port
    s.OnOK();
  };
  EXPECT_EQ(m_context.DoModal(sheet), kIdOk);
  // Port 2525 is 9dd in hexadecimal, so the id goes from S2019 to S209dd. The list must move to
  // the new name, leaving no file behind under the old one.
  EXPECT_FALSE(platform::FileExists(m_folder.Path("S2019.svr")));
  EXPECT_NE(FileBytes(m_folder.Path("S209dd.svr")).find("10.0.0.5"), std::string::npos);
}

TEST_F(RelayPages, RelayAccountsAsATable) {
  const std::string longName(240, 'x');
  // The file has one good account and one line of more than 300 characters. The second is there to
  // be refused when the page loads.
  WriteFile(m_folder.Path("S2019.pwd"), "old\tCIPHER\n" + std::string(300, 'y') + "\tZ\n");
  struct Case {
    const char* name;
    std::string account;
    // The count of accounts expected after the add, with "old" already listed. A new name makes 2;
    // a name that differs from "old" in case alone replaces it and leaves 1.
    size_t rows;
    bool message;
  } cases[] = {
      {"new", "joe", 2, false},
      {"a listed name in other letters", "OLD", 1, false},
      {"a line longer than the server reads", longName, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The messages belong to the fixture and outlast a case, so they are cleared here to let the
    // counts below start from zero.
    m_ui.messages.clear();
    RelaySheet sheet;
    // The list has to be switched on in the record for the page's Add button to be usable.
    sheet.record.m_usePasswordList = 1;
    m_ui.steps = {[&](CDialogModel& d) {
      d.OnUserText(kFieldText1, c.account);
      d.OnUserText(kFieldText2, "pw");
      d.OnUserText(kFieldText3, "pw");
      d.OnUserClick(kIdOk);
    }};
    m_ui.sheetStep = [&](CPropertySheetModel& s) {
      ASSERT_TRUE(s.SetActivePage(1));
      // The over-long line of the file is refused and said.
      ASSERT_EQ(m_ui.messages.size(), 1u);
      EXPECT_EQ(sheet.accounts.State(CSpamRelaying3Page::kAccounts).items, std::vector<std::string>{"old"});
      sheet.accounts.OnUserClick(CSpamRelaying3Page::kAdd);
      EXPECT_EQ(sheet.accounts.State(CSpamRelaying3Page::kAccounts).items.size(), c.rows);
      // The message from loading is still counted, so a refused add brings the total to 2 and an
      // accepted one leaves it at 1.
      EXPECT_EQ(m_ui.messages.size(), c.message ? 2u : 1u);
      // Cancel keeps the account file as it was, so the next case starts from the same two lines.
      s.OnCancel();
    };
    m_context.DoModal(sheet);
  }
}

TEST_F(RelayPages, RelayAccountFileIsWrittenAndAFailedWriteIsTriedABoundedNumberOfTimes) {
  RelaySheet sheet;
  m_ui.steps = {[](CDialogModel& d) {
    d.OnUserText(kFieldText1, "joe");
    d.OnUserText(kFieldText2, "pw");
    d.OnUserText(kFieldText3, "pw");
    d.OnUserClick(kIdOk);
  }};
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    ASSERT_TRUE(s.SetActivePage(1));
    sheet.accounts.OnUserCheck(CSpamRelaying3Page::kUseList, 1);
    sheet.accounts.OnUserClick(CSpamRelaying3Page::kAdd);
    s.OnOK();
  };
  EXPECT_EQ(m_context.DoModal(sheet), kIdOk);
  const std::string text = FileBytes(m_folder.Path("S2019.pwd"));
  // With a start position of 0, rfind can match at the very beginning alone, so this asks whether
  // the file starts with "joe" and a tab. What follows the tab is not compared.
  ASSERT_EQ(text.rfind("joe\t", 0), 0u) << text;
  EXPECT_EQ(sheet.record.m_usePasswordList, 1u);

  // The file's place taken by a folder: every try fails, the apply stays.
  ASSERT_TRUE(platform::RemoveFile(m_folder.Path("S2019.pwd")));
  ASSERT_TRUE(platform::MakeFolderPath(m_folder.Path("S2019.pwd")));
  RelaySheet second;
  // Three tries with a pause of 1 ms keep the failing case short.
  second.accounts.m_writeTries = 3;
  second.accounts.m_writePauseMs = 1;
  m_ui.messages.clear();
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    ASSERT_TRUE(s.SetActivePage(1));
    s.OnOK();
    // A failed write must hold the sheet open, so the step has to end it with Cancel, and DoModal
    // returns kIdCancel.
    EXPECT_FALSE(s.IsEnded());
    s.OnCancel();
  };
  EXPECT_EQ(m_context.DoModal(second), kIdCancel);
  // The user is told once for the whole run of tries, not once for each of the three.
  EXPECT_EQ(m_ui.messages.size(), 1u);
}

TEST_F(RelayPages, BlockListsFromTheCatalogue) {
  const std::string catalogue = m_folder.Path("antispam.dat");
  WriteFile(catalogue,
            "# name,description,link,zone,answers\n"
            "ListA, First list ,http://a.test/,a.test,127.0.0.2\n"
            "ListB,Second list,http://b.test/,b.test,127.0.0.2\n");
  RelaySheet sheet;
  sheet.lists.m_catalogue = catalogue;
  // The first entry differs from the catalogue's in case and description, yet must be matched to
  // ListB by name. The second has no match and must still survive.
  sheet.record.m_spamFilters = {"LISTB,old text,,b.test,127.0.0.2", "Gone,Not in the catalogue,,g.test,127.0.0.2"};
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    ASSERT_TRUE(s.SetActivePage(3));
    // A reference to the page's live state, so the later checks on lists see each change without
    // fetching it again.
    const FieldState& lists = sheet.lists.State(CMapsRBLPage::kLists);
    EXPECT_EQ(lists.items, (std::vector<std::string>{"ListA", "ListB", "Gone"}));
    // LISTB is found at row 1, and Gone is added after the two catalogue rows, at row 2. The line
    // starting with # gives no row.
    EXPECT_EQ(lists.selections, (std::vector<int>{1, 2}));  // the missing one is kept, chosen
    EXPECT_TRUE(sheet.lists.State(CMapsRBLPage::kLists).enabled);
    // The row chosen shows its description and link, whichever list was
    // checked last, and choosing a row checks nothing.
    sheet.lists.OnUserSelect(CMapsRBLPage::kLists, 1);
    EXPECT_EQ(sheet.lists.State(CMapsRBLPage::kDescription).text, "Second list");
    EXPECT_EQ(sheet.lists.State(CMapsRBLPage::kLink).text, "http://b.test/");
    EXPECT_EQ(lists.selections, (std::vector<int>{1, 2}));
    sheet.lists.OnUserSelections(CMapsRBLPage::kLists, {0, 2});  // A checked, B cleared
    // The current row and the checked rows are separate: row 1 stays current although its check
    // was just cleared, so its description stays on show.
    EXPECT_EQ(lists.selection, 1);
    EXPECT_EQ(sheet.lists.State(CMapsRBLPage::kDescription).text, "Second list");
    sheet.lists.OnUserSelect(CMapsRBLPage::kLists, 0);
    EXPECT_EQ(sheet.lists.State(CMapsRBLPage::kDescription).text, "First list");
    EXPECT_EQ(sheet.lists.State(CMapsRBLPage::kLink).text, "http://a.test/");
    EXPECT_EQ(lists.selections, (std::vector<int>{0, 2}));
    sheet.lists.OnUserCheck(CMapsRBLPage::kUseLists, 1);
    s.OnOK();
  };
  EXPECT_EQ(m_context.DoModal(sheet), kIdOk);
  // ListA is stored as its catalogue line, spaces included, although the page shows the
  // description trimmed. Gone keeps the line it came with, and ListB is dropped because its check
  // was cleared.
  EXPECT_EQ(sheet.record.m_spamFilters,
            (std::vector<std::string>{"ListA, First list ,http://a.test/,a.test,127.0.0.2",
                                      "Gone,Not in the catalogue,,g.test,127.0.0.2"}));
  EXPECT_EQ(sheet.record.m_notifyPostmasterSpamList, 1u);
}

// The catalogue shipped beside the program: every line a list the page
// offers, with the fields the SMTP server reads (a zone and the answers
// that count as a listing).
TEST_F(RelayPages, TheShippedCatalogueOffersItsListsWithTheirZones) {
  // The catalogue is looked up under the source tree named by this environment variable, so the
  // test fails at once where it is not set.
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  RelaySheet sheet;
  sheet.lists.m_catalogue = std::string(source) + "/console/data/antispam.dat";
  sheet.record.m_disableRelaying = 1;
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    ASSERT_TRUE(s.SetActivePage(3));
    EXPECT_GE(sheet.lists.State(CMapsRBLPage::kLists).items.size(), 10u);
    for (const std::string& line : sheet.lists.Lines()) {
      SCOPED_TRACE(line);
      std::vector<std::string> fields;
      // Splits at commas and keeps empty fields: "a,,b" gives "a", "" and "b". The last field has
      // no comma after it, which is what ends the loop.
      for (size_t at = 0;;) {
        const size_t comma = line.find(',', at);
        fields.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      // The fields are read by number below, so a shorter line has to leave the step here.
      ASSERT_GE(fields.size(), 5u);
      EXPECT_FALSE(fields[0].empty());
      EXPECT_EQ(fields[2].rfind("https://", 0), 0u) << "its web page";
      EXPECT_NE(fields[3].find('.'), std::string::npos) << "its zone";
      // From the fifth field on, the line may hold several answers. A trailing comma would yield
      // an empty answer and fail this check.
      for (size_t f = 4; f < fields.size(); ++f) EXPECT_EQ(fields[f].rfind("127.", 0), 0u) << "an answer";
    }
  };
  m_context.DoModal(sheet);
}

TEST_F(RelayPages, ServiceOptionPages) {
  CServiceConfig record;
  record.m_type = kServiceSmtp;
  record.m_port = 25;
  WriteFile(m_folder.Path("S2019.txt"), "Hello\r\nthere\r\n");
  // The pages are declared before the sheet, which is handed references to them, so they are still
  // alive when it is destroyed.
  CSMTPOptionsPage smtp;
  CPOP3OptionsPage pop3;
  CPropertySheetModel sheet(kStrSmtpOptions);
  for (CServiceRecordPage* page : std::initializer_list<CServiceRecordPage*>{&smtp, &pop3}) {
    page->SetRecordOf([&](CPropertyPageModel&) { return &record; });
    sheet.AddPage(*page);
  }
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    EXPECT_EQ(smtp.State(CSMTPOptionsPage::kWelcome).text, "Hello\r\nthere\r\n");
    EXPECT_EQ(smtp.State(CSMTPOptionsPage::kSize).text, "1500");
    // The size is shown even while its limit is off, but can't be edited until kUseSize is ticked.
    EXPECT_FALSE(smtp.State(CSMTPOptionsPage::kSize).enabled);
    smtp.OnUserCheck(CSMTPOptionsPage::kUseSize, 1);
    smtp.OnUserText(CSMTPOptionsPage::kSize, "64001");
    s.OnOK();  // refused: the size range
    // The refused OK must leave the sheet open for the correction to 2048. The second OK then
    // stores both pages together, though the POP3 page is the active one.
    EXPECT_FALSE(s.IsEnded());
    smtp.OnUserText(CSMTPOptionsPage::kSize, "2048");
    smtp.OnUserText(CSMTPOptionsPage::kWelcome, "Welcome\r\n");
    ASSERT_TRUE(s.SetActivePage(1));
    pop3.OnUserCheck(CPOP3OptionsPage::kApop, 1);
    s.OnOK();
  };
  EXPECT_EQ(m_context.DoModal(sheet), kIdOk);
  EXPECT_EQ(record.m_useSmtpMsgSize, 1u);
  EXPECT_EQ(record.m_smtpMsgSize, 2048u);
  EXPECT_EQ(record.m_useApop, 1u);
  // The new text replaces the old file whole; nothing of the two earlier lines may remain.
  EXPECT_EQ(FileBytes(m_folder.Path("S2019.txt")), "Welcome\r\n");
}

TEST_F(RelayPages, TransportOptionsRecipientsLimitAndAddress) {
  struct Case {
    const char* name;
    std::function<void(CPropertyPageModel&)> act;
    bool ends;
    // Expected in the settings after the case. The cases share one settings file and depend on
    // their order: the second shows the -1 stored by the first, and the third, being refused,
    // leaves that -1 in place.
    int32_t recips;
    std::string address;
    size_t messages;
  } cases[] = {
      {"limit off stores -1", [](CPropertyPageModel&) {}, true, -1, "", 0},
      {"-1 shows again, disabled, and applies",
       [](CPropertyPageModel& p) {
         EXPECT_EQ(p.State(CSMTPTransportOptionsPage::kRecips).text, "-1");
         EXPECT_FALSE(p.State(CSMTPTransportOptionsPage::kRecips).enabled);
       },
       true, -1, "", 0},
      {"limit on needs 1 to 30000",
       [](CPropertyPageModel& p) { p.OnUserCheck(CSMTPTransportOptionsPage::kUseRecips, 1); }, false, -1, "", 1},
      {"another address: the restart notice",
       [](CPropertyPageModel& p) {
         p.OnUserCheck(CSMTPTransportOptionsPage::kUseRecips, 1);
         p.OnUserText(CSMTPTransportOptionsPage::kRecips, "40");
         // Row 2 is the second local address, 10.1.2.3. The list has one row ahead of the two
         // addresses, which is why the step below expects 3 items.
         p.OnUserSelect(CSMTPTransportOptionsPage::kAddress, 2);
       },
       true, 40, "10.1.2.3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_ui.messages.clear();
    CSMTPTransportOptionsPage page;
    // Fixed addresses keep the list's rows the same on whatever machine runs the test.
    page.m_localAddresses = [] { return std::vector<std::string>{"127.0.0.1", "10.1.2.3"}; };
    CPropertySheetModel sheet(kStrSmtpTransportOptions);
    sheet.AddPage(page);
    m_ui.sheetStep = [&](CPropertySheetModel& s) {
      EXPECT_EQ(page.State(CSMTPTransportOptionsPage::kAddress).items.size(), 3u);
      c.act(page);
      s.OnOK();
      EXPECT_EQ(s.IsEnded(), c.ends);
    };
    m_context.DoModal(sheet);
    uint32_t recips = 0;
    std::string address;
    ASSERT_TRUE(ReadNumber("SMTP", "RecipsPerMsg", recips));
    // The result is left unchecked, unlike that of the number above: address starts out empty,
    // which is what the first three cases expect.
    ReadText("SMTP", "SMTPIPTransportAddr", address);
    // The setting is read as unsigned, so -1 comes back as 4294967295 and needs the cast to
    // compare equal.
    EXPECT_EQ(static_cast<int32_t>(recips), c.recips);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(m_ui.messages.size(), c.messages);
  }
}

// The transport's time-out is a slider of 10 to 600 seconds (a page of 60,
// a tick every 50) with its "%d sec" beside it; the recipients' spin steps
// within 1 to 30000.
TEST_F(RelayPages, TransportTimeoutSliderAndRecipientsSpin) {
  struct Case {
    const char* name;
    int32_t stored;  // -1: none
    int32_t shown;
    int32_t dragTo;  // 0: not dragged
    uint32_t written;
  } cases[] = {
      {"missing", -1, 360, 0, 360},
      {"dragged", 120, 120, 45, 45},
      {"dragged past the end", 120, 120, 900, 600},
      {"stored below the range", 3, 10, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with -1 writes nothing, so the page has to fall back on its default of 360.
    if (c.stored >= 0) WriteNumber("SMTP", "TimeoutSMTPTransport", static_cast<uint32_t>(c.stored));
    CSMTPTransportOptionsPage page;
    page.m_localAddresses = [] { return std::vector<std::string>{}; };
    CPropertySheetModel sheet(kStrSmtpTransportOptions);
    sheet.AddPage(page);
    m_ui.sheetStep = [&](CPropertySheetModel& s) {
      const FieldState& timeout = page.State(CSMTPTransportOptionsPage::kTimeout);
      EXPECT_EQ(console_test::RangeOf(timeout), (console_test::FieldRange{10, 600, 60, 50}));
      // A stored 3 is below the slider's range and shows as 10. That 10 is then written at OK,
      // although the slider was never moved.
      EXPECT_EQ(timeout.number, c.shown);
      EXPECT_EQ(page.State(CSMTPTransportOptionsPage::kTimeoutLabel).text, std::to_string(c.shown) + " sec");
      if (c.dragTo != 0) {
        page.OnUserPosition(CSMTPTransportOptionsPage::kTimeout, c.dragTo);
        // The label follows the drag at once and shows the limited value: a drag to 900 reads "600
        // sec".
        EXPECT_EQ(page.State(CSMTPTransportOptionsPage::kTimeoutLabel).text, std::to_string(c.written) + " sec");
      }
      page.OnUserCheck(CSMTPTransportOptionsPage::kUseRecips, 1);
      page.OnUserText(CSMTPTransportOptionsPage::kRecips, "29999");
      // The first step takes 29999 to 30000, and the second must stay there instead of reaching
      // 30001.
      page.OnUserSpin(CSMTPTransportOptionsPage::kRecips, 1);
      page.OnUserSpin(CSMTPTransportOptionsPage::kRecips, 1);
      EXPECT_EQ(page.State(CSMTPTransportOptionsPage::kRecips).text, "30000");
      s.OnOK();
      EXPECT_TRUE(s.IsEnded());
    };
    m_context.DoModal(sheet);
    uint32_t timeout = 0, recips = 0;
    ASSERT_TRUE(ReadNumber("SMTP", "TimeoutSMTPTransport", timeout));
    EXPECT_EQ(timeout, c.written);
    ASSERT_TRUE(ReadNumber("SMTP", "RecipsPerMsg", recips));
    EXPECT_EQ(recips, 30000u);
  }
}

}  // namespace
