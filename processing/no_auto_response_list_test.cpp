// Tests of the no-auto-response list.
#include "processing/no_auto_response_list.h"

#include <gtest/gtest.h>

#include "core/list_test_env.h"

namespace {

// Runs the list against the test registry: defaults when nothing is stored, pattern matching,
// adding and removing, and the round trip through Save and Load. The tests expect to start without
// a stored list, and two of them check the registry tree itself to tell what is in memory from
// what was saved.
class NoAutoResponseListTest : public ListTestEnv {};

TEST_F(NoAutoResponseListTest, EmptyRegistryGivesTheDefaults) {
  CNoAutoResponseList list;
  ASSERT_EQ(list.Load(), 1);
  ASSERT_EQ(list.GetCount(), 8);
  std::string box, domain;
  ASSERT_EQ(list.GetAt(0, box, domain), 1);
  EXPECT_EQ(box, "postmaster");
  // Index 7 is the last of the eight defaults, so their order is checked at both ends.
  ASSERT_EQ(list.GetAt(7, box, domain), 1);
  EXPECT_EQ(box, "root");
  EXPECT_EQ(domain, "");
  EXPECT_FALSE(KeyExists("MatchList"));  // not written until saved
}

TEST_F(NoAutoResponseListTest, PatternsMatchByteForByte) {
  CNoAutoResponseList list;
  list.Load();
  for (auto [b, d] :
       {std::pair<const char*, const char*>{"", "lists.test"}, {"*-bounces", ""}, {"bot?", "robots.test"}}) {
    // Add trims its arguments in place, so it needs strings it can change rather than the
    // literals.
    std::string box = b, domain = d;
    ASSERT_GE(list.Add(box, domain), 0);
  }
  const struct {
    const char* box;
    const char* domain;
    bool isMatch;
  } cases[] = {
      {"mailer-daemon", "any.test", true},   {"MAILER-DAEMON", "any.test", false},  // letter case counts
      {" root ", "any.test", true},          {"rooted", "any.test", false},
      {"anyone", "lists.test", true},  // every box of that domain
      {"anyone", "LISTS.TEST", false},       {"anyone", "sub.lists.test", false},
      {"news-bounces", "any.test", true},  // a suffix at any domain
      {"news-bounces-x", "any.test", false}, {"bot1", "robots.test", true},
      {"bot12", "robots.test", false},       {"bot1", "other.test", false},
      {"joe", "example.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + "@" + c.domain);
    EXPECT_EQ(list.IsMatch(c.box, c.domain), c.isMatch);
  }
}

TEST_F(NoAutoResponseListTest, AddIgnoresCaseAndTrimsTheCallersTexts) {
  CNoAutoResponseList list;
  list.Load();
  std::string box = " PostMaster ", domain = "";
  // The default "postmaster" is the same entry apart from case, hence -1; the caller's text is
  // trimmed all the same.
  EXPECT_EQ(list.Add(box, domain), -1);
  EXPECT_EQ(box, "PostMaster");
  std::string other = "robot", otherDomain = " x.test ";
  // The eight defaults hold indexes 0 to 7, so the new entry gets 8. Removing one below brings the
  // count from 9 back to 8.
  EXPECT_EQ(list.Add(other, otherDomain), 8);
  EXPECT_EQ(otherDomain, "x.test");
  // Remove ignores case and finds "root", although IsMatch would not match "ROOT" against it.
  std::string gone = "ROOT", goneDomain = "";
  list.Remove(gone, goneDomain);
  EXPECT_EQ(list.GetCount(), 8);
  EXPECT_FALSE(list.IsMatch("root", "a.test"));
}

TEST_F(NoAutoResponseListTest, SaveAndLoadRoundTripAndAnEmptiedListBringsBackTheDefaults) {
  // Load is not called here, so the list starts without the defaults and just the two added
  // entries are saved.
  CNoAutoResponseList list;
  std::string box = "*", domain = "quiet.test";
  list.Add(box, domain);
  // The quotes check that such characters survive the registry unchanged.
  std::string box2 = "say \"no\"", domain2 = "";
  list.Add(box2, domain2);
  ASSERT_EQ(list.Save(), 1);
  CNoAutoResponseList loaded;
  ASSERT_EQ(loaded.Load(), 1);
  ASSERT_EQ(loaded.GetCount(), 2);
  std::string outBox, outDomain;
  loaded.GetAt(1, outBox, outDomain);
  EXPECT_EQ(outBox, "say \"no\"");
  EXPECT_TRUE(loaded.IsMatch("anyone", "quiet.test"));
  EXPECT_FALSE(loaded.IsMatch("postmaster", "a.test"));  // the defaults are not added to a stored list

  // Emptied and saved: the section goes, and the defaults come back.
  loaded.Remove(box, domain);
  loaded.Remove(box2, domain2);
  ASSERT_EQ(loaded.Save(), 1);
  EXPECT_FALSE(KeyExists("MatchList"));
  CNoAutoResponseList again;
  again.Load();
  EXPECT_EQ(again.GetCount(), 8);
}

TEST_F(NoAutoResponseListTest, LoadStopsAtTheFirstKeyWithoutADomain) {
  // Match0 has an empty domain and is read; Match1 has no "Domain" at all and ends the list, so
  // Match2 is not reached and the count is 1.
  WriteText("MatchList\\Match0", "Domain", "");
  WriteText("MatchList\\Match0", "BoxID", "first");
  WriteText("MatchList\\Match1", "BoxID", "no-domain");
  WriteText("MatchList\\Match2", "Domain", "c.test");
  CNoAutoResponseList list;
  ASSERT_EQ(list.Load(), 1);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_TRUE(list.IsMatch("first", "a.test"));
}

}  // namespace
