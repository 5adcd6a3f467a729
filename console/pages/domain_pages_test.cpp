// console/pages/domain_pages_test.cpp - the domain list with the domain
// sheet, and the DNS cache page, over a real store and a settings file of
// the test's own.
#include <gtest/gtest.h>

#include "console/console_test_env.h"
#include "console/pages/domain_pages.h"
#include "console/pages/server_pages_test_util.h"
#include "console/pages/server_resources.h"
#include "console/pages/server_sheet.h"
#include "platform/string_resources.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

using namespace console;
using server_pages_test::RunOnePage;

// Drives the domain list page, the domain sheet and the DNS cache page the way a user would, then
// checks the fields shown, the messages said and what reached the store or the settings. A test
// first fills the store with MakeStore and AddDomain and writes the settings it needs, because the
// pages load their values when they start. It then runs a page inside a sheet and acts on it from
// a lambda while the sheet is open. The primary domain is cached outside the fixture, so the cache
// is reset around each test and after a test rewrites the setting between cases.
class DomainPages : public console_test::ConsoleTestEnv {
 protected:
  // The cache is reset after the base has set up, so a lookup made by the test reads this test's
  // settings and not a name left by an earlier one.
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    ResetPrimaryDomainCache();
  }
  // Reset before the base tears down, so the primary domain of this test does not outlive its
  // settings.
  void TearDown() override {
    ResetPrimaryDomainCache();
    ConsoleTestEnv::TearDown();
  }
  // A domain without boxes beside the store's first.
  void AddDomain(const std::string& name) {
    // Opens a store of its own for the one insertion; the holder is declared after the store and
    // so lets go of the domain before the store pointer goes.
    StorePtr store = m_context.OpenStore();
    ASSERT_TRUE(store);
    StoreHold<CMessageDomain> domain(store.get(), store->NewDomain());
    domain->SetName(name);
    ASSERT_NE(store->AddDomain(domain.get()), 0);
  }
  // Walks the store from the first domain and returns the names in store order. The tests compare
  // whole vectors, so that order is part of what they check. A store that does not open gives an
  // empty list.
  std::vector<std::string> StoredDomains() {
    std::vector<std::string> names;
    StorePtr store = m_context.OpenStore();
    if (!store) return names;
    StoreHold<CMessageDomain> domain(store.get(), store->GetFirstDomain());
    while (domain) {
      names.push_back(domain->GetName());
      // GetNextDomain moves the same object on to the next domain. Its failure is the end of the
      // walk; without the break the last name would be pushed again and again.
      if (!store->GetNextDomain(domain.get())) break;
    }
    return names;
  }
  // Ids are doubles, and 0 stands for a name that was not found, which is why callers compare the
  // result with 0.
  double DomainId(const std::string& name) {
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageDomain> domain(store.get(), store->FindDomain(name));
    return domain ? domain->GetID() : 0;
  }
};

// The domain list as the server settings sheet's first page: it loads the
// store's domains with the primary domain apart, refuses to be left (and
// the sheet to close) while domains exist without a primary one, and makes
// a domain primary at once; its apply writes nothing more.
TEST_F(DomainPages, InTheServerSheetThePageNeedsAPrimaryDomainBeforeItIsLeft) {
  MakeStore("a.test", "someone");
  AddDomain("b.test");
  struct Case {
    const char* name;
    std::string primary;
    std::vector<std::string> listed;
    bool refused;
  } cases[] = {
      {"a primary domain: the page is left", "b.test", {"a.test"}, false},
      {"domains without a primary one: refused until one is made primary", "", {"a.test", "b.test"}, true},
  };
  // Both cases run on the same store and must end alike, with b.test primary and both domains
  // still stored. The first starts there; the second gets there through the refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("General", "PrimaryDomain", c.primary);
    // The setting was written behind the cache's back, so the name kept from the previous case has
    // to go before the sheet loads.
    ResetPrimaryDomainCache();
    m_ui.messages.clear();
    m_server.calls.clear();
    CServerPropertySheet sheet;
    ASSERT_EQ(&sheet.Page(0), &sheet.m_domains);
    // Runs while the sheet is modal. Page 0 is the domain list, so SetActivePage(1) is an attempt
    // to leave it, and its result tells whether the page let go.
    m_ui.sheetStep = [&](CPropertySheetModel& s) {
      CDomainPropertyPage& p = sheet.m_domains;
      EXPECT_EQ(p.State(CDomainPropertyPage::kList).items, c.listed);
      EXPECT_EQ(p.State(CDomainPropertyPage::kPrimary).text, c.primary);
      EXPECT_EQ(s.SetActivePage(1), !c.refused);
      if (c.refused) {
        EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::LoadStringResource(kStrNoPrimaryDomain)});
        EXPECT_EQ(p.FocusField(), static_cast<int>(CDomainPropertyPage::kList));
        // OK is held back for the same reason as the page change: the sheet must still be open
        // afterwards.
        s.OnOK();
        EXPECT_FALSE(s.IsEnded());
        // With no primary domain the list is {a.test, b.test}, so row 1 is b.test. Making it
        // primary lifts the refusal, and the next page change succeeds.
        p.OnUserSelect(CDomainPropertyPage::kList, 1);
        p.OnUserClick(CDomainPropertyPage::kMakePrimary);
        std::string stored;
        EXPECT_TRUE(ReadText("General", "PrimaryDomain", stored));
        EXPECT_EQ(stored, "b.test");  // written at once
        EXPECT_EQ(m_server.calls.size(), 1u);  // the server's own addresses follow
        EXPECT_TRUE(s.SetActivePage(1));
      }
      s.OnOK();
    };
    EXPECT_EQ(m_context.DoModal(sheet), kIdOk);
    std::string stored;
    EXPECT_TRUE(ReadText("General", "PrimaryDomain", stored));
    EXPECT_EQ(stored, "b.test");
    EXPECT_EQ(StoredDomains(), (std::vector<std::string>{"a.test", "b.test"}));
  }
}

// The primary domain is taken out of the list and shown in its own field. The three names are
// chosen so that a.test is a prefix of a.test.org: a prefix match would drop both from the list.
TEST_F(DomainPages, ThePrimaryDomainIsShownApartMatchedByItsWholeName) {
  MakeStore("a.test", "someone");
  AddDomain("a.test.org");
  AddDomain("b.test");
  struct Case {
    const char* name;
    std::string primary;
    std::vector<std::string> listed;
  } cases[] = {
      {"the whole name, never a prefix", "a.test", {"a.test.org", "b.test"}},
      {"letter case aside", "B.Test", {"a.test", "a.test.org"}},
      {"an empty name picks nothing", "", {"a.test", "a.test.org", "b.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("General", "PrimaryDomain", c.primary);
    CDomainPropertyPage page;
    RunOnePage<CDomainPropertyPage>(m_context, m_ui, page, [&](CPropertySheetModel&, CDomainPropertyPage& p) {
      EXPECT_EQ(p.State(CDomainPropertyPage::kList).items, c.listed);
      EXPECT_EQ(p.State(CDomainPropertyPage::kPrimary).text, c.primary);
      // Nothing is selected when the page opens, so the buttons that act on a selected domain
      // start disabled.
      EXPECT_FALSE(p.State(CDomainPropertyPage::kDelete).enabled);
      EXPECT_FALSE(p.State(CDomainPropertyPage::kMakePrimary).enabled);
    });
  }
}

TEST_F(DomainPages, MakingADomainPrimaryStoresItAtOnce) {
  MakeStore("a.test", "someone");
  AddDomain("b.test");
  WriteText("General", "PrimaryDomain", "a.test");
  CDomainPropertyPage page;
  RunOnePage<CDomainPropertyPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CDomainPropertyPage& p) {
    // a.test is primary and stands apart, so b.test is the single row, at index 0. Afterwards the
    // two trade places: a.test returns to the list.
    p.OnUserSelect(CDomainPropertyPage::kList, 0);
    EXPECT_TRUE(p.State(CDomainPropertyPage::kMakePrimary).enabled);
    p.OnUserClick(CDomainPropertyPage::kMakePrimary);
    EXPECT_EQ(p.State(CDomainPropertyPage::kPrimary).text, "b.test");
    EXPECT_EQ(p.State(CDomainPropertyPage::kList).items, std::vector<std::string>{"a.test"});
    std::string stored;
    ASSERT_TRUE(ReadText("General", "PrimaryDomain", stored));
    EXPECT_EQ(stored, "b.test");  // before Apply
    // Cancelling shows that the change does not wait for OK: the checks after the sheet has closed
    // still find b.test.
    s.OnCancel();
  });
  // One reload reaches the server, and cancelling adds no second call.
  EXPECT_EQ(m_server.calls, std::vector<std::string>{"Reload2"});
  std::string primary;
  // Asks through the cached lookup instead of the settings file, so a stale a.test in the cache
  // would show up here.
  EXPECT_EQ(GetPrimaryDomain(primary), 1);
  EXPECT_EQ(primary, "b.test");
}

// The cases share one store and run in order, so a domain is deleted for good just in the last
// case that uses it: empty.test goes in the third case, full.test in the fifth. kept.test is
// primary, which keeps it out of the list and leaves the page with a primary domain.
TEST_F(DomainPages, DeletingAlwaysAsksAndSaysWhenTheStoreRefuses) {
  MakeStore("full.test", "someone");
  AddDomain("empty.test");
  AddDomain("kept.test");
  WriteText("General", "PrimaryDomain", "kept.test");
  struct Case {
    const char* name;
    std::string domain;
    std::vector<int> answers;
    bool storeRefuses;
    size_t questions;
    bool gone;
  } cases[] = {
      {"a domain with boxes, No", "full.test", {kIdNo}, false, 1, false},
      // Its postmaster's mail goes with it too.
      {"a domain with only the boxes every domain gets, Return", "empty.test", {}, false, 1, false},
      {"a domain with only the boxes every domain gets, Yes", "empty.test", {kIdYes}, false, 1, true},
      {"the store refuses: said, still listed", "full.test", {kIdYes}, true, 2, false},
      {"a domain with boxes, Yes", "full.test", {kIdYes}, false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_ui.messages.clear();
    m_ui.answers = c.answers;
    CDomainPropertyPage page;
    // Replaces the page's delete step with one that returns 0, the refusal, without touching the
    // store. The domain therefore remains for the case after it.
    if (c.storeRefuses) page.m_deleteDomain = [](CMessageStore&, CMessageDomain&) { return 0; };
    RunOnePage<CDomainPropertyPage>(m_context, m_ui, page, [&](CPropertySheetModel&, CDomainPropertyPage& p) {
      const auto& items = p.State(CDomainPropertyPage::kList).items;
      // The row is looked up by name because the list shrinks between cases. A missing name would
      // give an index one past the last row.
      const int row = static_cast<int>(std::find(items.begin(), items.end(), c.domain) - items.begin());
      p.OnUserSelect(CDomainPropertyPage::kList, row);
      p.OnUserClick(CDomainPropertyPage::kDelete);
      // The list is fetched again after the click. It and the store are checked separately, so a
      // row that vanished without a deletion, or the reverse, is noticed.
      const auto& after = p.State(CDomainPropertyPage::kList).items;
      EXPECT_EQ(std::find(after.begin(), after.end(), c.domain) == after.end(), c.gone);
    });
    EXPECT_EQ(m_ui.messages.size(), c.questions);
    const std::vector<std::string> stored = StoredDomains();
    EXPECT_EQ(std::find(stored.begin(), stored.end(), c.domain) == stored.end(), c.gone);
  }
}

TEST_F(DomainPages, NewAndEditedDomainsGoToTheStoreWithTheirRule) {
  MakeStore("a.test", "someone");
  WriteText("General", "PrimaryDomain", "a.test");
  // The id is kept for later: the rule of the new domain should point at a.test by this id, not by
  // its name.
  const double boxDomain = DomainId("a.test");
  ASSERT_NE(boxDomain, 0);
  CDomainPropertyPage page;
  RunOnePage<CDomainPropertyPage>(m_context, m_ui, page, [&](CPropertySheetModel&, CDomainPropertyPage& p) {
    // A new domain passing unknown mail on to a.test, typed into the sheet
    // and OK pressed (a sheet the store refuses stays open: cancelled).
    bool stayedOpen = false;
    // Stands in for running the sheet modally, so the lambda has to give it a context and start it
    // before it can type. It serves both clicks on New; stayedOpen carries the outcome of the
    // latest one out.
    p.m_runSheet = [&](CDomainPropertySheet& sheet) {
      EXPECT_EQ(sheet.Caption(), platform::LoadStringResource(kStrNewDomain));
      sheet.SetContext(&m_context);
      sheet.Start();
      sheet.m_target.OnUserText(CTargetSelectPage::kName, "new.test");
      sheet.m_target.OnUserCheck(CTargetSelectPage::kRule4, 1);
      // a.test is the one domain in the store at this moment, so row 0 of the choice is a.test.
      sheet.m_target.OnUserSelect(CTargetSelectPage::kDomains, 0);
      // Leaving the first page succeeds just when its name, rule and target are accepted.
      EXPECT_TRUE(sheet.SetActivePage(1));
      sheet.m_password.OnUserText(CRemoteAdminSettingsPage::kPassword, "dom-pw");
      sheet.m_password.OnUserText(CRemoteAdminSettingsPage::kConfirm, "dom-pw");
      sheet.OnOK();
      stayedOpen = !sheet.IsEnded();
      // A refused sheet has no result yet; cancelling ends it so that the page gets an answer
      // other than OK.
      if (stayedOpen) sheet.OnCancel();
      return sheet.Result();
    };
    p.OnUserClick(CDomainPropertyPage::kNew);
    EXPECT_FALSE(stayedOpen);
    // a.test is primary and therefore absent, leaving the new domain as the only row.
    EXPECT_EQ(p.State(CDomainPropertyPage::kList).items, std::vector<std::string>{"new.test"});
    // The same name again: refused as existing, said, the sheet kept
    // open, not listed twice.
    p.OnUserClick(CDomainPropertyPage::kNew);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(p.State(CDomainPropertyPage::kList).items, std::vector<std::string>{"new.test"});
    EXPECT_EQ(m_ui.messages,
              std::vector<std::string>{platform::FormatStringResource(kStrDomainExists, {"new.test"})});
    // Edited: renamed in place, the rule changed.
    p.m_runSheet = [&](CDomainPropertySheet& sheet) {
      EXPECT_EQ(sheet.m_target.m_name, "new.test");
      EXPECT_EQ(sheet.Caption(), "Domain new.test");
      EXPECT_EQ(sheet.m_target.m_rule, 4);
      EXPECT_EQ(sheet.m_target.m_targetId, boxDomain);
      EXPECT_EQ(sheet.m_password.m_password, "dom-pw");
      sheet.m_target.m_name = "renamed.test";
      sheet.m_target.m_rule = 2;
      // Rule 2 has no target, so the id that belonged to rule 4 is set back to 0.
      sheet.m_target.m_targetId = 0;
      return kIdOk;
    };
    p.OnUserSelect(CDomainPropertyPage::kList, 0);
    p.OnUserClick(CDomainPropertyPage::kEdit);
    EXPECT_EQ(p.State(CDomainPropertyPage::kList).items, std::vector<std::string>{"renamed.test"});
    // The renamed domain keeps its row and stays selected.
    EXPECT_EQ(p.State(CDomainPropertyPage::kList).selection, 0);
  });
  // A newly opened store shows that the edit was written. The password was not touched in the edit
  // and must come through unchanged.
  StorePtr store = m_context.OpenStore();
  StoreHold<CMessageDomain> domain(store.get(), store->FindDomain("renamed.test"));
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->GetUndeliverable(), 2u);
  EXPECT_EQ(domain->GetPassword(), "dom-pw");
}

// The cases build on each other: b.test is added by the fourth and is still there for the fifth,
// whose own list is empty. The first three need a.test to be alone, so the order matters.
TEST_F(DomainPages, TheDomainSheetNeverOffersTheDomainItselfAndNeedsItsTarget) {
  MakeStore("a.test", "someone");
  const double boxDomain = DomainId("a.test");
  struct Case {
    const char* name;
    std::vector<std::string> others;  // domains beside a.test
    int rule;
    bool chooseTarget;
    bool closes;
    bool domainChoice;
  } cases[] = {
      {"one domain: no domain to choose", {}, 0, false, true, false},
      {"a box rule without a box", {}, 3, false, false, false},
      {"a box rule with the box", {}, 3, true, true, false},
      {"a domain rule without a domain", {"b.test"}, 4, false, false, true},
      {"a domain rule with the domain", {}, 4, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : c.others) AddDomain(name);
    CDomainPropertySheet sheet;
    // Spelled differently from the stored a.test on purpose: the sheet must leave out its own
    // domain whatever the letter case.
    sheet.m_target.m_name = "A.test";
    m_ui.sheetStep = [&](CPropertySheetModel& s) {
      CTargetSelectPage& p = sheet.m_target;
      const auto& domains = p.State(CTargetSelectPage::kDomains).items;
      EXPECT_EQ(std::find(domains.begin(), domains.end(), "a.test"), domains.end());
      // Read before a rule is chosen, so it depends on whether another domain exists, not on the
      // rule.
      EXPECT_EQ(p.State(CTargetSelectPage::kDomains).enabled, c.domainChoice);
      // The radio ids follow each other from kRule0, so rule 3 is kRule0 + 3.
      p.OnUserCheck(CTargetSelectPage::kRule0 + c.rule, 1);
      if (c.chooseTarget && c.rule == 3) {
        const auto& nodes = p.State(CTargetSelectPage::kTree).nodes;
        // The box is found by its text, since its place in the tree depends on the other nodes
        // shown.
        for (size_t i = 0; i < nodes.size(); ++i)
          if (nodes[i].text == "someone") p.OnUserSelect(CTargetSelectPage::kTree, static_cast<int>(i));
      }
      // With a.test left out, row 0 is b.test.
      if (c.chooseTarget && c.rule == 4) p.OnUserSelect(CTargetSelectPage::kDomains, 0);
      s.OnOK();
    };
    const int result = m_context.DoModal(sheet);
    EXPECT_EQ(result == kIdOk, c.closes);
    // The target id means a box under rule 3 and a domain under rule 4; a rule below 3 must leave
    // it 0.
    if (c.closes && c.rule == 3) { EXPECT_NE(sheet.m_target.m_targetId, 0); }
    if (c.closes && c.rule == 4) { EXPECT_EQ(sheet.m_target.m_targetId, DomainId("b.test")); }
    if (c.closes && c.rule < 3) { EXPECT_EQ(sheet.m_target.m_targetId, 0); }
  }
  (void)boxDomain;
}

// Lives are stored in seconds but shown in whole days. 100000 seconds is a little over one day
// (86400), so the slider shows 1. An untouched slider must not round the stored value down to
// 86400.
TEST_F(DomainPages, DnsCacheLivesInWholeDaysKeepAnOddLifeUntilMoved) {
  WriteNumber("General", "DNSCacheLife", 100000);
  WriteNumber("General", "MXCacheLife", 100000);
  CDnsCachePage page;
  RunOnePage<CDnsCachePage>(m_context, m_ui, page, [](CPropertySheetModel& s, CDnsCachePage& p) {
    for (int slider : {CDnsCachePage::kDnsLife, CDnsCachePage::kMxLife}) {
      EXPECT_EQ(p.State(slider).number, 1);
      EXPECT_EQ(console_test::RangeOf(p.State(slider)), (console_test::FieldRange{1, 30, 0, 3}));
    }
    for (int spin : {CDnsCachePage::kDnsSize, CDnsCachePage::kMxSize}) {
      EXPECT_EQ(p.State(spin).text, "500");
      EXPECT_EQ(console_test::RangeOf(p.State(spin)), (console_test::FieldRange{0, 10000, 0, 0}));
    }
    EXPECT_EQ(p.State(CDnsCachePage::kDnsLifeLabel).text, "1 day");
    // Just the MX slider is moved, so after OK its life is 2 * 86400 = 172800 while the DNS life
    // remains 100000.
    p.OnUserPosition(CDnsCachePage::kMxLife, 2);
    EXPECT_EQ(p.State(CDnsCachePage::kMxLifeLabel).text, "2 days");
    // One step up from the default of 500 gives the 501 read back below.
    p.OnUserSpin(CDnsCachePage::kMxSize, 1);
    s.OnOK();
  });
  uint32_t value = 0;
  ASSERT_TRUE(ReadNumber("General", "DNSCacheLife", value));
  EXPECT_EQ(value, 100000u);
  ASSERT_TRUE(ReadNumber("General", "MXCacheLife", value));
  EXPECT_EQ(value, 2u * 86400u);
  ASSERT_TRUE(ReadNumber("General", "MXCacheSize", value));
  EXPECT_EQ(value, 501u);
  // The sliders hold whole days from 1 to 30: a drag past an end stops
  // there; a size typed outside its spin's range is refused.
  struct Case {
    int32_t movedTo;
    const char* size;
    bool applies;
    uint32_t life;
  } cases[] = {{0, "500", true, 86400u}, {31, "500", true, 30u * 86400u}, {5, "10001", false, 0}, {5, "-1", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.movedTo) + " days, size " + c.size);
    // Starts each case from seven days, a value none of them would write, so a refused sheet can
    // be told from one that applied.
    WriteNumber("General", "DNSCacheLife", 7 * 86400);
    CDnsCachePage moved;
    EXPECT_EQ(RunOnePage<CDnsCachePage>(m_context, m_ui, moved, [&](CPropertySheetModel& s, CDnsCachePage& p) {
      p.OnUserPosition(CDnsCachePage::kDnsLife, c.movedTo);
      p.OnUserText(CDnsCachePage::kDnsSize, c.size);
      s.OnOK();
    }) == kIdOk, c.applies);
    ASSERT_TRUE(ReadNumber("General", "DNSCacheLife", value));
    // A refusal over the size must hold back the valid life too: 7 days stay stored, not 5.
    EXPECT_EQ(value, c.applies ? c.life : 7u * 86400u);
  }
}

// Three stored servers shrink to two, which is what could leave an old DNS3 behind.
TEST_F(DomainPages, DnsServersAreAddressesKeptInOrderWithoutStaleValues) {
  WriteText("Delivery", "DNS1", "10.0.0.1");
  WriteText("Delivery", "DNS2", "10.0.0.2");
  WriteText("Delivery", "DNS3", "10.0.0.3");
  CDnsCachePage page;
  RunOnePage<CDnsCachePage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CDnsCachePage& p) {
    EXPECT_EQ(p.Servers(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    // Moves at the ends change nothing.
    p.OnUserSelect(CDnsCachePage::kServers, 0);
    p.OnUserClick(CDnsCachePage::kUp);
    // Row 2 is the last one, so Down does nothing and the selection stays on it; the next Up
    // therefore moves 10.0.0.3.
    p.OnUserSelect(CDnsCachePage::kServers, 2);
    p.OnUserClick(CDnsCachePage::kDown);
    EXPECT_EQ(p.Servers(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    p.OnUserClick(CDnsCachePage::kUp);
    EXPECT_EQ(p.Servers(), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.2"}));
    EXPECT_EQ(p.State(CDnsCachePage::kServers).selection, 1);  // the moved entry stays chosen
    p.OnUserClick(CDnsCachePage::kDelete);
    p.OnUserSelect(CDnsCachePage::kServers, 0);
    p.OnUserClick(CDnsCachePage::kDelete);
    // A host name is refused and stays in the edit; blanks go.
    p.OnUserText(CDnsCachePage::kServers, "ns.example.test");
    p.OnUserClick(CDnsCachePage::kAdd);
    EXPECT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(p.State(CDnsCachePage::kServers).text, "ns.example.test");
    p.OnUserText(CDnsCachePage::kServers, "  192.0.2.53 ");
    p.OnUserClick(CDnsCachePage::kAdd);
    // An accepted address empties the edit, unlike the refused host name, which stayed there to be
    // corrected.
    EXPECT_EQ(p.State(CDnsCachePage::kServers).text, "");
    EXPECT_EQ(p.Servers(), (std::vector<std::string>{"10.0.0.2", "192.0.2.53"}));
    s.OnOK();
  });
  std::string text;
  ASSERT_TRUE(ReadText("Delivery", "DNS1", text));
  EXPECT_EQ(text, "10.0.0.2");
  ASSERT_TRUE(ReadText("Delivery", "DNS2", text));
  EXPECT_EQ(text, "192.0.2.53");
  // The third value must be gone, not merely ignored.
  EXPECT_FALSE(ReadText("Delivery", "DNS3", text));
}

// The clicks are checked while the sheet is still open and without an Apply. With a server each
// click is one call and no message; without one the user gets a single message instead.
TEST_F(DomainPages, TheEmptyButtonsActOnTheRunningServerAtOnce) {
  CDnsCachePage page;
  RunOnePage<CDnsCachePage>(m_context, m_ui, page, [&](CPropertySheetModel&, CDnsCachePage& p) {
    p.OnUserClick(CDnsCachePage::kEmptyDns);
    p.OnUserClick(CDnsCachePage::kEmptyMx);
    EXPECT_EQ(m_server.calls, (std::vector<std::string>{"ClearDnsCache", "ClearMxCache"}));
    EXPECT_TRUE(m_ui.messages.empty());
    m_server.hasServer = false;
    p.OnUserClick(CDnsCachePage::kEmptyDns);
    EXPECT_EQ(m_ui.messages.size(), 1u);  // not passed on: said
  });
}

}  // namespace
