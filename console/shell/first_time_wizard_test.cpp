// console/shell/first_time_wizard_test.cpp - the first-time wizard driven
// without a display over a fresh store: what each page stores, its checks,
// and the run from the first page to Finish.
#include <gtest/gtest.h>

#include <vector>

#include "console/console_resources.h"
#include "console/console_test_env.h"
#include "console/pages/setup_resources.h"
#include "console/shell/first_time_wizard.h"
#include "core/common/md5_text.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "protocols/pullwick_accounts.h"
#include "protocols/refused_hosts.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "toolkit/recording_canvas.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

// Drives the first-time wizard through its page models, without a display, and checks the
// settings, the store and the messages that result. The fixture provides a temporary folder, a
// scripted user interface and a recording server; most tests create an empty store, use WalkTo to
// press Next up to the page of interest, then type, click and look at what was stored. Message and
// call records are cleared before a step so that the expectations cover that step alone. Two tests
// at the end need no store: one looks for duplicate string identifiers, the other paints the
// wizard's picture.
std::string Md5(const std::string& text) {
  char digest[33] = {};
  MD5HexString(text.c_str(), digest, sizeof digest);
  return digest;
}

std::string Text(unsigned id) { return platform::LoadStringResource(id); }

class FirstTimeWizard : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    // The primary domain is cached outside the fixture, so it is reset before and after each test.
    // Otherwise a name set by one test could be seen in the next.
    ResetPrimaryDomainCache();
  }
  void TearDown() override {
    ResetPrimaryDomainCache();
    ConsoleTestEnv::TearDown();
  }
  // A store with no domain: its first run.
  void MakeEmptyStore() {
    StoreRootHold root = OpenStoreRoot(m_folder.Root() + "/");
    ASSERT_NE(root.get(), nullptr);
    ASSERT_TRUE(root->CreateNewMessageStore(m_folder.Root() + "/"));
  }
  std::vector<std::string> DomainNames() {
    std::vector<std::string> names;
    StorePtr store = m_context.OpenStore();
    if (!store) return names;
    StoreHold<CMessageDomain> domain(store.get(), store->GetFirstDomain());
    if (!domain) return names;
    // GetNextDomain moves the same object on to the next domain and returns 0 at the end. The
    // first name is therefore taken before the first call, and an empty store has to return
    // earlier.
    do names.push_back(domain->GetName());
    while (store->GetNextDomain(domain.get()) != 0);
    return names;
  }
  // Starts the sheet and walks with Next to the page of the template.
  void WalkTo(CFirstTimeWizSheet& sheet, unsigned templateId) {
    sheet.SetContext(&m_context);
    sheet.Start();
    const int target = sheet.FindPage(templateId);
    ASSERT_GE(target, 0);
    // The pages before the password store nothing; later ones are typed in.
    while (sheet.ActiveIndex() < target) {
      CPropertyPageModel* page = sheet.ActivePage();
      // The password and domain pages refuse blank fields, so they are the only ones that need
      // text on the way. The other pages let Next pass with what they show.
      if (page == &sheet.m_page4) {
        page->OnUserText(CFirstTimeWizPage4::kPassword, "secret");
        page->OnUserText(CFirstTimeWizPage4::kConfirm, "secret");
      }
      if (page == &sheet.m_page5) page->OnUserText(CFirstTimeWizPage5::kDomain, "example.test");
      // A page that refuses would leave ActiveIndex unchanged and the loop endless; the assertion
      // ends it and names the page.
      ASSERT_TRUE(sheet.OnNext()) << "stuck on page " << sheet.ActiveIndex();
    }
  }
};

TEST_F(FirstTimeWizard, OpensOnlyOnAStoreWithoutAnyDomain) {
  // A store that cannot be opened gives false, the same answer as a store that has domains. Only
  // an opened, empty one gives true.
  EXPECT_FALSE(StoreNeedsFirstTimeWizard(m_context));  // no store at all
  MakeEmptyStore();
  EXPECT_TRUE(StoreNeedsFirstTimeWizard(m_context));
  // The third argument makes the context a remote one. The store is still empty here, so the false
  // answer comes from that alone.
  CConsoleContext remote(m_server, m_ui, true);
  EXPECT_FALSE(StoreNeedsFirstTimeWizard(remote));
  {
    // The scope releases the domain and the store before the wizard's own check opens the store
    // again.
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageDomain> domain(store.get(), store->NewDomain());
    domain->SetName("here.test");
    ASSERT_NE(store->AddDomain(domain.get()), 0);
  }
  EXPECT_FALSE(StoreNeedsFirstTimeWizard(m_context));
  // False means that no sheet was run, so this call needs no scripted answers.
  EXPECT_FALSE(RunFirstTimeWizardIfNeeded(m_context));
}

TEST_F(FirstTimeWizard, ButtonsAndCancelFollowThePages) {
  MakeEmptyStore();
  CFirstTimeWizSheet sheet;
  sheet.SetContext(&m_context);
  sheet.Start();
  EXPECT_EQ(sheet.WizardButtons(), kWizardButtonNext);
  EXPECT_FALSE(sheet.IsCancelEnabled());
  // The first page offers Next only, so the Back button has to be disabled as well as missing from
  // the button set.
  EXPECT_FALSE(sheet.IsButtonEnabled(kWizardBackButton));
  ASSERT_TRUE(sheet.OnNext());
  EXPECT_EQ(sheet.WizardButtons(), kWizardButtonBack | kWizardButtonNext);
  WalkTo(sheet, kDlgFirstTime6);
  EXPECT_TRUE(sheet.IsCancelEnabled());  // enabled again at the connection page
  ASSERT_TRUE(sheet.OnBack());
  // Cancel is switched on by the connection page's OnInitDialog, and nothing on the domain page
  // switches it off again.
  EXPECT_TRUE(sheet.IsCancelEnabled());  // and stays so going back
  WalkTo(sheet, kDlgFirstTime8);
  // The last page replaces Next by Finish but still lets the user go back.
  EXPECT_EQ(sheet.WizardButtons(), kWizardButtonBack | kWizardButtonFinish);
  EXPECT_EQ(sheet.m_page8.BitmapId(), unsigned(kBmpWizard));
  EXPECT_NE(sheet.HelpLocation().find("console-help/wizards.html#the-first-time-wizard"), std::string::npos);
}

TEST_F(FirstTimeWizard, PasswordIsStoredAsTheDigestOfTheTrimmedText) {
  MakeEmptyStore();
  struct Case {
    const char* password;
    const char* confirm;
    // A refused case names its message and the field that gets the focus. An accepted one names
    // the text whose digest is expected, which for "  secret " is "secret".
    unsigned message;  // 0: accepted
    int focus;
    const char* stored;
  };
  const Case cases[] = {
      {"", "", kStrNoAdminPassword, CFirstTimeWizPage4::kPassword, nullptr},
      {"   ", "   ", kStrNoAdminPassword, CFirstTimeWizPage4::kPassword, nullptr},
      {"abc", "abd", kStrPasswordsDiffer, CFirstTimeWizPage4::kConfirm, nullptr},
      {"Abc", "abc", kStrPasswordsDiffer, CFirstTimeWizPage4::kConfirm, nullptr},
      {"  secret ", "secret", 0, 0, "secret"},
      {"exactly15chars!", "exactly15chars!", 0, 0, "exactly15chars!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    // A known old value shows that a refused password writes nothing: it must still read "old"
    // afterwards.
    WriteText("General", "Administrator", "old");
    CFirstTimeWizSheet sheet;
    WalkTo(sheet, kDlgFirstTime4);
    // Cleared after the walk, so the count below covers only the Next under test.
    m_ui.messages.clear();
    sheet.m_page4.OnUserText(CFirstTimeWizPage4::kPassword, c.password);
    sheet.m_page4.OnUserText(CFirstTimeWizPage4::kConfirm, c.confirm);
    const bool moved = sheet.OnNext();
    std::string stored;
    ASSERT_TRUE(ReadText("General", "Administrator", stored));
    if (c.message != 0) {
      EXPECT_FALSE(moved);
      ASSERT_EQ(m_ui.messages.size(), 1u);
      EXPECT_EQ(m_ui.messages[0], Text(c.message));
      EXPECT_EQ(sheet.m_page4.FocusField(), c.focus);
      EXPECT_EQ(stored, "old");
    } else {
      EXPECT_TRUE(moved);
      EXPECT_TRUE(m_ui.messages.empty());
      EXPECT_EQ(stored, Md5(c.stored));
      // Starts at 7, so the expected 0 can only come from the setting that was read.
      uint32_t type = 7;
      ASSERT_TRUE(ReadNumber("General", "AdminType", type));
      EXPECT_EQ(type, 0u);
    }
  }
  // The field takes no 16th character.
  CFirstTimeWizSheet sheet;
  WalkTo(sheet, kDlgFirstTime4);
  // Looks at the field's declared limit and types nothing: 15 matches kMaxPassword and the longest
  // accepted case above.
  EXPECT_EQ(sheet.m_page4.FindField(CFirstTimeWizPage4::kPassword)->desc.maxChars, 15);
}

TEST_F(FirstTimeWizard, DomainIsAddedOnceAndRenamedWhenChanged) {
  MakeEmptyStore();
  CFirstTimeWizSheet sheet;
  WalkTo(sheet, kDlgFirstTime5);
  // A blank domain: one message, no store change.
  m_ui.messages.clear();
  // Blanks only: the required-text check counts this as empty. Just one message may follow,
  // although the name check is run in the same exchange.
  sheet.m_page5.OnUserText(CFirstTimeWizPage5::kDomain, "   ");
  EXPECT_FALSE(sheet.OnNext());
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{Text(kStrFirstTimeBlankDomain)}) << "one message, not two";
  EXPECT_EQ(sheet.m_page5.FocusField(), CFirstTimeWizPage5::kDomain);
  EXPECT_TRUE(DomainNames().empty());
  // Names mail cannot reach: refused with what is wrong, once.
  for (const char* name : {"bad domain.test", "under_score.test", "a..test"}) {
    SCOPED_TRACE(name);
    m_ui.messages.clear();
    // The three names fail for different reasons: a blank inside, an underscore, and an empty
    // label between two dots.
    sheet.m_page5.OnUserText(CFirstTimeWizPage5::kDomain, name);
    EXPECT_FALSE(sheet.OnNext());
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::FormatStringResource(kStrDomainNameInvalid, {name})});
    EXPECT_TRUE(DomainNames().empty());
  }
  // Going back with a blank field says nothing.
  m_ui.messages.clear();
  // The field still holds "a..test" from the loop, which Next has just refused. Back clears
  // m_validate before its exchange, so no message appears.
  EXPECT_TRUE(sheet.OnBack());
  EXPECT_TRUE(m_ui.messages.empty());
  ASSERT_TRUE(sheet.OnNext());

  // The surrounding blanks are removed but the capitals stay, in the store as well as in the
  // setting.
  sheet.m_page5.OnUserText(CFirstTimeWizPage5::kDomain, " Example.Test ");
  ASSERT_TRUE(sheet.OnNext());
  EXPECT_EQ(DomainNames(), std::vector<std::string>{"Example.Test"});
  std::string primary;
  ASSERT_TRUE(ReadText("General", "PrimaryDomain", primary));
  EXPECT_EQ(primary, "Example.Test");
  // The postmaster address follows the new name because the page rebuilds the server addresses
  // after setting the primary domain.
  EXPECT_EQ(GetPostmasterCAddress().Address(), "postmaster@Example.Test");
  // Back, Next again: still one domain.
  ASSERT_TRUE(sheet.OnBack());
  // The name is unchanged, so StoreDomain finds the existing domain and adds nothing.
  ASSERT_TRUE(sheet.OnNext());
  EXPECT_EQ(DomainNames(), std::vector<std::string>{"Example.Test"});
  // Back, another name: the domain added before takes it.
  ASSERT_TRUE(sheet.OnBack());
  // The new name is not in the store, so the domain is found by its remembered ID and renamed. A
  // list with both names would mean that a second one had been added.
  sheet.m_page5.OnUserText(CFirstTimeWizPage5::kDomain, "other.test");
  ASSERT_TRUE(sheet.OnNext());
  EXPECT_EQ(DomainNames(), std::vector<std::string>{"other.test"});
  ASSERT_TRUE(ReadText("General", "PrimaryDomain", primary));
  EXPECT_EQ(primary, "other.test");
  // Back, a name with letters beyond ASCII: stored in the form mail is
  // addressed to, and the administrator is told.
  ASSERT_TRUE(sheet.OnBack());
  m_ui.messages.clear();
  // The two escapes are the UTF-8 bytes of an a with diaeresis. The letter after them, "m", is no
  // hexadecimal digit, so the second escape ends where it should.
  sheet.m_page5.OnUserText(CFirstTimeWizPage5::kDomain, "ex\xC3\xA4mple.test");
  ASSERT_TRUE(sheet.OnNext());
  EXPECT_EQ(DomainNames(), std::vector<std::string>{"xn--exmple-cua.test"});
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::FormatStringResource(
                               kStrDomainNameStoredAs, {"ex\xC3\xA4mple.test", "xn--exmple-cua.test"})});
  // The setting must hold the converted name too, which shows that the check changed the page's
  // text before either write.
  ASSERT_TRUE(ReadText("General", "PrimaryDomain", primary));
  EXPECT_EQ(primary, "xn--exmple-cua.test");
}

TEST_F(FirstTimeWizard, DomainThatCannotBeStoredIsSaidAndKeepsThePage) {
  MakeEmptyStore();
  CFirstTimeWizSheet sheet;
  WalkTo(sheet, kDlgFirstTime5);
  // The store goes away under the wizard.
  WriteText("General", "SpoolDir", m_folder.Path("nowhere") + "/");
  // The folder paths are cached, so the changed SpoolDir takes effect only after this reset.
  ResetFolderCachesForTest();
  m_ui.messages.clear();
  sheet.m_page5.OnUserText(CFirstTimeWizPage5::kDomain, "example.test");
  EXPECT_FALSE(sheet.OnNext());
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{Text(kStrFirstTimeNoStore)});
  std::string primary;
  // SetPrimaryDomain comes after the store step on the page, so the setting must not exist when
  // that step failed.
  EXPECT_FALSE(ReadText("General", "PrimaryDomain", primary));
}

TEST_F(FirstTimeWizard, ConnectionPageWritesWhatItChecked) {
  MakeEmptyStore();
  struct Case {
    bool ras;
    int dialup;  // the radio button pressed: 0 direct, 1 dial-up
    int useProxy;
    const char* proxy;
    const char* port;
    bool accepted;
  };
  const Case cases[] = {
      {false, 0, 0, "", "1080", true},
      {true, 1, 0, "", "1080", true},
      {true, 0, 1, "", "1080", false},           // proxy without host
      {true, 0, 1, "socks.test", "0", false},    // proxy port 0
      {true, 0, 1, "socks.test", "1081", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dialup) + c.proxy + c.port);
    CFirstTimeWizSheet sheet;
    sheet.m_page6.m_access.isLoaded = [&] { return c.ras; };
    sheet.m_page6.m_access.entries = [] { return std::vector<std::string>{"first", "isp"}; };
    sheet.m_page6.m_access.defaultEntry = [] { return std::string("isp"); };
    WalkTo(sheet, kDlgFirstTime6);
    CFirstTimeWizPage6& page = sheet.m_page6;
    EXPECT_EQ(page.FindField(CFirstTimeWizPage6::kDialup)->state.enabled, c.ras);
    if (c.ras) {
      // The default entry "isp" is the second of two, so index 1 shows that the match was used and
      // not the fallback to row 0.
      EXPECT_EQ(page.State(CFirstTimeWizPage6::kEntry).selection, 1);  // the default entry
    }
    page.OnUserCheck(c.dialup ? CFirstTimeWizPage6::kDialup : CFirstTimeWizPage6::kDirect, 1);
    page.OnUserCheck(CFirstTimeWizPage6::kUseProxy, c.useProxy);
    // Checking the box must enable the proxy field at once, before Next has exchanged any values.
    EXPECT_EQ(page.FindField(CFirstTimeWizPage6::kProxy)->state.enabled, c.useProxy != 0);
    page.OnUserText(CFirstTimeWizPage6::kProxy, c.proxy);
    page.OnUserText(CFirstTimeWizPage6::kProxyPort, c.port);
    m_ui.messages.clear();
    // None of the cases writes 7, so finding it after a refusal proves that the setting was not
    // touched.
    WriteNumber("Connection", "Dialup", 7);
    EXPECT_EQ(sheet.OnNext(), c.accepted);
    uint32_t dialup = 0;
    ASSERT_TRUE(ReadNumber("Connection", "Dialup", dialup));
    if (!c.accepted) {
      // A missing host and a port of 0 use the same text. One message is expected, as each refused
      // case breaks a single rule.
      EXPECT_EQ(m_ui.messages, std::vector<std::string>{Text(kStrMimeTypeEmpty)});
      EXPECT_EQ(dialup, 7u);
      continue;
    }
    EXPECT_EQ(dialup, uint32_t(c.dialup));
    std::string entry, proxy;
    uint32_t useProxy = 9, port = 0;
    ASSERT_TRUE(ReadText("Connection", "RASEntry", entry));
    ASSERT_TRUE(ReadText("Connection", "Proxy", proxy));
    ASSERT_TRUE(ReadNumber("Connection", "UseProxy", useProxy));
    ASSERT_TRUE(ReadNumber("Connection", "ProxyPort", port));
    // The entry is stored for a direct connection too, since the list keeps its selected row.
    // Without the dial-up service the list is empty, and so is the stored text.
    EXPECT_EQ(entry, c.ras ? "isp" : "");
    EXPECT_EQ(proxy, c.proxy);
    EXPECT_EQ(useProxy, uint32_t(c.useProxy));
    EXPECT_EQ(port, uint32_t(std::stoi(c.port)));
  }
}

TEST_F(FirstTimeWizard, NameServersAreReadAndWrittenUpToTheSameNumber) {
  MakeEmptyStore();
  // More values than the resolver reads: number 100 is not one of them.
  for (int i = 1; i <= 100; ++i) WriteText("Delivery", "DNS" + std::to_string(i), "10.0.0." + std::to_string(i));
  CFirstTimeWizSheet sheet;
  WalkTo(sheet, kDlgFirstTime9);
  CFirstTimeWizPage9& page = sheet.m_page9;
  // 100 values are stored but 99 are read, because the loop ends at kMaxServers.
  ASSERT_EQ(page.Servers().size(), 99u);
  // A full list takes no more.
  m_ui.messages.clear();
  page.OnUserText(CFirstTimeWizPage9::kEntry, "192.0.2.1");
  // The address itself is valid, so the refusal comes from the count and not from the address
  // check.
  page.OnUserClick(CFirstTimeWizPage9::kAdd);
  EXPECT_EQ(page.Servers().size(), 99u);
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::FormatStringResource(kStrFirstTimeTooManyServers, {99})});
  ASSERT_TRUE(sheet.OnNext());
  std::string value;
  EXPECT_TRUE(ReadText("Delivery", "DNS99", value));
  // Next deletes and rewrites DNS1 to DNS99, so the last one must come back with its own address.
  EXPECT_EQ(value, "10.0.0.99");
  // What was written is what is read again.
  CFirstTimeWizSheet again;
  WalkTo(again, kDlgFirstTime9);
  // A second sheet reads the settings afresh, so this compares the writer's range with the
  // reader's.
  EXPECT_EQ(again.m_page9.Servers().size(), 99u);
}

TEST_F(FirstTimeWizard, NameServerListKeepsItsOrderRemovesAndRefusesNonAddresses) {
  MakeEmptyStore();
  for (int i = 1; i <= 5; ++i) WriteText("Delivery", "DNS" + std::to_string(i), "10.0.0." + std::to_string(i));
  CFirstTimeWizSheet sheet;
  WalkTo(sheet, kDlgFirstTime9);
  CFirstTimeWizPage9& page = sheet.m_page9;
  // An address that parses but is all ones, a host name, only three numbers, and an empty text:
  // each takes the same refusal and leaves the five servers in place.
  for (const char* bad : {"255.255.255.255", "ns.example.test", "1.2.3", ""}) {
    SCOPED_TRACE(bad);
    m_ui.messages.clear();
    page.OnUserText(CFirstTimeWizPage9::kEntry, bad);
    page.OnUserClick(CFirstTimeWizPage9::kAdd);
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{Text(kStrFirstTimeNotAnAddress)});
    EXPECT_EQ(page.Servers().size(), 5u);
  }
  page.OnUserText(CFirstTimeWizPage9::kEntry, " 192.0.2.53 ");
  page.OnUserClick(CFirstTimeWizPage9::kAdd);
  // A successful Add empties the entry field.
  EXPECT_EQ(page.State(CFirstTimeWizPage9::kEntry).text, "");
  // Moved up and down: the list is written in the page's order.
  page.OnUserSelect(CFirstTimeWizPage9::kList, 5);
  // The added server is at index 5. Two presses of Up take it to 3 without a new selection, since
  // the selection moves with the row.
  page.OnUserClick(CFirstTimeWizPage9::kUp);
  page.OnUserClick(CFirstTimeWizPage9::kUp);
  page.OnUserSelect(CFirstTimeWizPage9::kList, 0);
  page.OnUserClick(CFirstTimeWizPage9::kUp);    // the first stays first
  page.OnUserClick(CFirstTimeWizPage9::kDown);
  EXPECT_EQ(page.Servers(), (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.3", "192.0.2.53", "10.0.0.4",
                                                      "10.0.0.5"}));
  // Servers added here or read are removed: the row after the one removed
  // is chosen next, the one before when it was the last.
  page.OnUserSelect(CFirstTimeWizPage9::kList, 3);
  page.OnUserClick(CFirstTimeWizPage9::kRemove);
  // Row 3 of six is gone and min(3, 4) = 3, so the selection now stands on 10.0.0.4.
  EXPECT_EQ(page.State(CFirstTimeWizPage9::kList).selection, 3);
  page.OnUserClick(CFirstTimeWizPage9::kRemove);
  page.OnUserClick(CFirstTimeWizPage9::kRemove);
  // The second removal leaves four rows with row 3 chosen. The third takes that last row, and
  // min(3, 2) = 2 picks the one before it.
  EXPECT_EQ(page.State(CFirstTimeWizPage9::kList).selection, 2);
  EXPECT_EQ(page.Servers(), (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.3"}));
  // The displayed list has to match the page's own list, because ShowList copies it after each
  // change.
  EXPECT_EQ(page.State(CFirstTimeWizPage9::kList).items, page.Servers());
  ASSERT_TRUE(sheet.OnNext());
  for (int i = 1; i <= 3; ++i) {
    std::string value;
    ASSERT_TRUE(ReadText("Delivery", "DNS" + std::to_string(i), value));
    EXPECT_EQ(value, page.Servers()[size_t(i - 1)]);
  }
  std::string gone;
  // Five values were stored before and three remain, so DNS4 must have been deleted and not merely
  // left unwritten.
  EXPECT_FALSE(ReadText("Delivery", "DNS4", gone)) << "a removed server is not written";
}

TEST_F(FirstTimeWizard, ShorterNameServerListLeavesNoOldValues) {
  MakeEmptyStore();
  // Five stored values of which two are empty: a list of three.
  for (int i = 1; i <= 5; ++i) WriteText("Delivery", "DNS" + std::to_string(i), i <= 3 ? "10.0.0." + std::to_string(i) : "");
  CFirstTimeWizSheet sheet;
  WalkTo(sheet, kDlgFirstTime9);
  // The empty values DNS4 and DNS5 are present but skipped, so they do not count as servers.
  ASSERT_EQ(sheet.m_page9.Servers().size(), 3u);
  ASSERT_TRUE(sheet.OnNext());
  std::string value;
  EXPECT_TRUE(ReadText("Delivery", "DNS3", value));
  // Next removes all the numbered values before it writes three, so even the empty ones no longer
  // exist.
  EXPECT_FALSE(ReadText("Delivery", "DNS4", value));
  EXPECT_FALSE(ReadText("Delivery", "DNS5", value));
}

TEST_F(FirstTimeWizard, PickupButtonLeavesOnlyTheLastHost) {
  MakeEmptyStore();
  CFirstTimeWizSheet sheet;
  // Accepts any name, so the test hosts do not have to resolve.
  sheet.m_page7.m_resolve = [](const std::string&) { return true; };
  WalkTo(sheet, kDlgFirstTime7);
  for (const char* host : {"first.test", "second.test"}) {
    // Each queued step answers one dialog. It is added before the click because the click runs the
    // dialog to its end.
    m_ui.steps.push_back([host](CDialogModel& d) {
      d.OnUserCheck(CSMTPPickup::kInUse, 1);
      d.OnUserText(CSMTPPickup::kHost, host);
      d.OnUserCheck(CSMTPPickup::kEtrn, 1);
      d.OnUserClick(kIdOk);
    });
    // Cleared in each round, so exactly one ConnectionModuleInit is expected for each saved host.
    m_server.calls.clear();
    sheet.m_page7.OnUserClick(CFirstTimeWizPage7::kPickup);
    EXPECT_EQ(m_server.calls, std::vector<std::string>{"ConnectionModuleInit"});
  }
  // A cancelled dialog changes nothing.
  sheet.m_page7.OnUserClick(CFirstTimeWizPage7::kPickup);
  CSMTPGetHostList hosts;
  hosts.Load();
  // Two hosts were entered but one is stored: each save replaces the list, and the cancelled third
  // dialog did not save.
  ASSERT_EQ(hosts.GetCount(), 1);
  CSMTPGetHost host;
  ASSERT_TRUE(hosts.GetAt(0, host));
  EXPECT_EQ(host.m_hostName, "second.test");
  EXPECT_EQ(host.m_useETRN, 1u);
  EXPECT_EQ(m_ui.opened.back(), unsigned(kDlgFirstTimePickup));
}

TEST_F(FirstTimeWizard, RunToFinishLeavesTheSettingsAndTheStore) {
  MakeEmptyStore();
  CFirstTimeWizSheet sheet;
  // Set before the walk, so the connection page opens without dial-up and stores a direct
  // connection.
  sheet.m_page6.m_access.isLoaded = [] { return false; };
  sheet.m_page7.m_resolve = [](const std::string&) { return true; };
  WalkTo(sheet, kDlgFirstTime9);
  sheet.m_page9.OnUserText(CFirstTimeWizPage9::kEntry, "127.0.0.53");
  sheet.m_page9.OnUserClick(CFirstTimeWizPage9::kAdd);
  ASSERT_TRUE(sheet.OnNext());
  // The remote accounts: one account added in its sheet.
  m_ui.sheetStep = [](CPropertySheetModel& s) {
    // This step runs for both sheets. Clicking Add in the account list opens the account sheet,
    // which calls the step again from inside, and the cast tells the two apart.
    if (auto* account = dynamic_cast<CPullwickPropertySheet*>(&s)) {
      account->m_accountPage.OnUserText(CPullwickAccountPage::kServer, "127.0.0.2");
      account->m_accountPage.OnUserText(CPullwickAccountPage::kUser, "far");
      account->m_accountPage.OnUserText(CPullwickAccountPage::kPassword, "pw");
      account->OnOK();
      return;
    }
    s.Page(0).OnUserCheck(CPullwickPage::kEnabled, 1);
    // The nested account sheet has been filled and closed by the time this returns, so the OK
    // below closes a list that already holds the new account.
    s.Page(0).OnUserClick(CPullwickPage::kAdd);
    s.OnOK();
  };
  sheet.m_page7.OnUserClick(CFirstTimeWizPage7::kPullwick);
  // The pickup window is a plain dialog, so it is answered from the queue of steps and not by
  // sheetStep.
  m_ui.steps.push_back([](CDialogModel& d) {
    d.OnUserCheck(CSMTPPickup::kInUse, 1);
    d.OnUserText(CSMTPPickup::kHost, "127.0.0.3");
    d.OnUserCheck(CSMTPPickup::kTurn, 1);
    d.OnUserClick(kIdOk);
  });
  sheet.m_page7.OnUserClick(CFirstTimeWizPage7::kPickup);
  ASSERT_TRUE(sheet.OnNext());
  sheet.OnFinish();
  EXPECT_TRUE(sheet.IsEnded());
  EXPECT_EQ(sheet.Result(), kIdOk);

  std::string digest, primary, dns;
  ASSERT_TRUE(ReadText("General", "Administrator", digest));
  // "secret" is what WalkTo typed on its way, and it is stored as its digest.
  EXPECT_EQ(digest, Md5("secret"));
  ASSERT_TRUE(ReadText("General", "PrimaryDomain", primary));
  EXPECT_EQ(primary, "example.test");
  EXPECT_EQ(DomainNames(), std::vector<std::string>{"example.test"});
  uint32_t dialup = 9;
  // dialup starts at 9, so the 0 has to come from the setting.
  ASSERT_TRUE(ReadNumber("Connection", "Dialup", dialup));
  EXPECT_EQ(dialup, 0u);
  ASSERT_TRUE(ReadText("Delivery", "DNS1", dns));
  EXPECT_EQ(dns, "127.0.0.53");
  CPullwickAccountList accounts;
  accounts.Load();
  ASSERT_EQ(accounts.GetCount(), 1);
  // The account was typed in the nested sheet and never passed through the wizard page, so finding
  // it here shows that the account list stored it.
  EXPECT_EQ(accounts.GetAt(0)->POP3Server, "127.0.0.2");
  EXPECT_EQ(accounts.IsEnabled(), 1);
  CSMTPGetHostList hosts;
  hosts.Load();
  ASSERT_EQ(hosts.GetCount(), 1);
  // The run added a domain, which is all it takes for the wizard not to open again.
  EXPECT_FALSE(StoreNeedsFirstTimeWizard(m_context));
}

TEST_F(FirstTimeWizard, CancelKeepsWhatEarlierPagesStored) {
  MakeEmptyStore();
  CFirstTimeWizSheet sheet;
  WalkTo(sheet, kDlgFirstTime5);  // the password stored, no domain yet
  // Called directly on the sheet: the Cancel button is still disabled here, as the connection page
  // has not been reached.
  sheet.OnCancel();
  std::string digest;
  EXPECT_TRUE(ReadText("General", "Administrator", digest));
  // The stored password makes no difference to this question. Only a domain in the store does.
  EXPECT_TRUE(StoreNeedsFirstTimeWizard(m_context));  // it runs again
}

TEST(WizardStrings, EveryIdHasOneText) {
  const std::vector<unsigned> twice = platform::DuplicateStringResourceIds();
  std::string ids;
  // Lists the repeated identifiers, so a failure tells which ones to change.
  for (unsigned id : twice) ids += std::to_string(id) + " ";
  EXPECT_TRUE(twice.empty()) << ids;
}

TEST(WizardPicture, PagesPaintTheirPictureWithASunkenEdge) {
  CFirstTimeWizPage2 page;
  toolkit::CRecordingCanvas canvas;
  const toolkit::Rect pixels = DialogUnitsToPixels(CCWizardPage::PictureRect());
  // The picture's rectangle is given in dialog units, so the conversion is checked before its
  // pixels are used for drawing.
  EXPECT_EQ(pixels, (toolkit::Rect{0, 0, 160, 280}));
  page.DrawBitmap(canvas, pixels);
  EXPECT_TRUE(canvas.Ops().empty());  // not loaded before initialisation
  page.Initialise();
  page.DrawBitmap(canvas, pixels);
  ASSERT_GT(canvas.OpsOf("fill").size(), 10u);
  // The edge has to be the last operation, or the fills of the picture would paint over it.
  EXPECT_EQ(canvas.Ops().back().kind, "edge");
  // A bitmap identifier of 0 means no picture, and then neither fills nor an edge may be drawn.
  page.SetBitmap(0);
  toolkit::CRecordingCanvas none;
  page.DrawBitmap(none, pixels);
  EXPECT_TRUE(none.Ops().empty());
}

}  // namespace
