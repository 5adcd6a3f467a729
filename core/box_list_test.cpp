// Tests of the box-pattern lists.
#include "core/box_list.h"

#include <gtest/gtest.h>

#include "platform/profile.h"
#include "core/list_test_env.h"

namespace {

// Runs the pattern list through matching, editing, saving and loading, with good and damaged
// files. Files go to the fixture's m_folder, under the default name "killlist.dat" unless a test
// sets another. Load returns 1 in each of these tests, damaged files included, so the count of
// entries and the log tell the outcomes apart.
class BoxListTest : public ListTestEnv {
 protected:
  // The pair is bound by value because Add trims its arguments in place and the elements of an
  // initializer list are const. Add's result is ignored, so a duplicate in the braces would just
  // be missing from the list.
  CBoxRefList ListOf(std::initializer_list<std::pair<std::string, std::string>> entries) {
    CBoxRefList list;
    for (auto [box, domain] : entries) list.Add(box, domain);
    return list;
  }
};

TEST_F(BoxListTest, FindMatchesDomainAndBoxPatternsWithoutRegardToCase) {
  // "sales?" wants exactly one more character, so "sales1" matches and "sales12" doesn't. The
  // entry with the empty domain asks for box "x", which is why an empty box with an empty domain
  // finds nothing.
  CBoxRefList list = ListOf({{"", "*.spam"}, {"joe", "example.test"}, {"sales?", "*.shop.test"}, {"x", ""}});
  const struct {
    const char* box;
    const char* domain;
    bool isFound;
  } cases[] = {
      {"anyone", "mail.spam", true},
      {"ANYONE", "MAIL.SPAM", true},
      {"anyone", "spam", false},  // the star needs the dot before the word
      {"anyone", "mail.spam.org", false},
      {"joe", "example.test", true},  // the second entry matches although the first doesn't
      {" Joe ", " EXAMPLE.test ", true},
      {"ann", "example.test", false},
      {"joe", "sub.example.test", false},
      {"sales1", "a.shop.test", true},
      {"sales12", "a.shop.test", false},
      {"x", "", true},  // an empty domain pattern matches only the empty domain
      {"x", "example.test", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + "@" + c.domain);
    EXPECT_EQ(list.Find(c.box, c.domain), c.isFound);
  }
}

TEST_F(BoxListTest, AddTrimsAndRefusesDuplicatesRemoveFindsTheSame) {
  CBoxRefList list;
  std::string box = "  Joe ", domain = " Example.Test\t";
  EXPECT_EQ(list.Add(box, domain), 0);
  EXPECT_EQ(box, "Joe");  // the caller's strings are trimmed
  EXPECT_EQ(domain, "Example.Test");
  // The same pair in other letter case and with spaces counts as a duplicate; the next new pair
  // then gets index 1, so the refused one took no place.
  std::string again = " JOE", againDomain = "example.TEST ";
  EXPECT_EQ(list.Add(again, againDomain), -1);
  std::string other = "ann", otherDomain = "example.test";
  EXPECT_EQ(list.Add(other, otherDomain), 1);
  // Remove matches the way Add does: the text is neither trimmed nor spelled like the stored
  // entry.
  std::string gone = "joe ", goneDomain = "EXAMPLE.TEST";
  list.Remove(gone, goneDomain);
  ASSERT_EQ(list.GetCount(), 1);
  std::string outBox, outDomain;
  EXPECT_EQ(list.GetAt(0, outBox, outDomain), 1);
  EXPECT_EQ(outBox, "ann");
  EXPECT_EQ(list.GetAt(1, outBox, outDomain), 0);
  EXPECT_EQ(list.GetAt(-1, outBox, outDomain), 0);
  // Removing a pair that isn't listed leaves the list alone.
  std::string none = "nobody", noneDomain = "x";
  list.Remove(none, noneDomain);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST_F(BoxListTest, FileRoundTrip) {
  CBoxRefList list = ListOf({{"", "*.spam"}, {"joe", "example.test"}});
  list.m_fileName = "fromrefuselist.dat";
  ASSERT_EQ(list.Save(), 1);
  const std::string path = m_folder.Path("fromrefuselist.dat");
  // The count comes first, then three keys for each entry. The flags are 0 because Add sets no
  // other value.
  EXPECT_EQ(platform::ReadAll(path),
            "[Item]\r\nCount=2\r\nBoxId0=\r\nDomain0=*.spam\r\nSndMsg0=0\r\n"
            "BoxId1=joe\r\nDomain1=example.test\r\nSndMsg1=0\r\n");
  EXPECT_EQ(
      platform::GetPrivateProfileKeys("Item", path),
      (std::vector<std::string>{"Count", "BoxId0", "Domain0", "SndMsg0", "BoxId1", "Domain1", "SndMsg1"}));
  EXPECT_EQ(platform::GetPrivateProfileText("Item", "Count", "", path), "2");
  // The "?" default would come back if the key were missing, so it can't be mistaken for the
  // stored pattern.
  EXPECT_EQ(platform::GetPrivateProfileText("Item", "Domain0", "?", path), "*.spam");
  EXPECT_EQ(platform::GetPrivateProfileText("Item", "SndMsg1", "", path), "0");

  CBoxRefList loaded;
  // The name must be set again, since a new list would look for "killlist.dat".
  loaded.m_fileName = "fromrefuselist.dat";
  ASSERT_EQ(loaded.Load(), 1);
  ASSERT_EQ(loaded.GetCount(), 2);
  EXPECT_EQ(loaded.Entries()[1].box, "joe");
  EXPECT_TRUE(loaded.Find("x", "a.spam"));
}

TEST_F(BoxListTest, LoadKeepsTheFlagAndCutsLongValues) {
  // The file holds three entries but counts two. Its 8 keys exceed the 4 that the count needs, so
  // it isn't damaged and the third entry is passed over.
  m_folder.WriteFile(
      "killlist.dat",
      "[Item]\r\nCount=2\r\nBoxId0=" + std::string(300, 'b') +
          "\r\nDomain0=d.test\r\nSndMsg0=1\r\nBoxId1=c\r\nDomain1=e.test\r\nBoxId2=x\r\nDomain2=y\r\n");
  CBoxRefList list;
  ASSERT_EQ(list.Load(), 1);
  ASSERT_EQ(list.GetCount(), 2);  // the entry past the count is not read
  EXPECT_EQ(list.Entries()[0].box, std::string(255, 'b'));
  EXPECT_EQ(list.Entries()[0].sendMessage, 1);
  EXPECT_EQ(list.Entries()[1].sendMessage, 0);  // missing flag
  // A second round through the file shows that Save writes the loaded flag and doesn't reset it to
  // 0.
  ASSERT_EQ(list.Save(), 1);
  CBoxRefList again;
  again.Load();
  EXPECT_EQ(again.Entries()[0].sendMessage, 1);
}

TEST_F(BoxListTest, DamagedCountIsReportedAndNeverTrusted) {
  // The cases reach different checks. Three entries would need 6 keys where the file has 5; the
  // huge count fails the same way; "-1" and "two" fail on a character that isn't a digit. The last
  // file has 6 keys for 2 entries, enough to pass the size test, and fails when the second domain
  // is looked up.
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"count beyond the entries", "[Item]\r\nCount=3\r\nBoxId0=a\r\nDomain0=b\r\nBoxId1=c\r\nDomain1=d\r\n"},
      {"huge count", "[Item]\r\nCount=999999999\r\nBoxId0=a\r\nDomain0=b\r\n"},
      {"negative count", "[Item]\r\nCount=-1\r\nBoxId0=a\r\nDomain0=b\r\n"},
      {"count not a number", "[Item]\r\nCount=two\r\nBoxId0=a\r\nDomain0=b\r\n"},
      {"an entry without its domain",
       "[Item]\r\nCount=2\r\nBoxId0=a\r\nDomain0=b\r\nBoxId1=c\r\nSndMsg1=0\r\nX=1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without clearing, the message of an earlier case would satisfy the log check of the next
    // one.
    TheLogControl().Clear();
    m_folder.WriteFile("killlist.dat", c.text);
    // The list starts with an entry, so a count of 0 afterwards shows that a damaged file also
    // empties what was there.
    CBoxRefList list = ListOf({{"old", "entry"}});
    ASSERT_EQ(list.Load(), 1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(LogHas("is damaged"));
  }
}

TEST_F(BoxListTest, MissingFileOrCountIsAnEmptyListWithoutComplaint) {
  CBoxRefList list;
  list.m_fileName = "B0000001.killlist";
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(list.GetCount(), 0);
  // Here the file exists and has a box key but no count, which is read as empty and not as damage.
  m_folder.WriteFile("B0000001.killlist", "[Item]\r\nBoxId0=a\r\n");
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(list.GetCount(), 0);
  // One check covers both loads, the missing file and the missing count.
  EXPECT_FALSE(LogHas("damaged"));
}

TEST_F(BoxListTest, FailedSaveKeepsTheOldFile) {
  m_folder.WriteFile("killlist.dat", "[Item]\r\nCount=1\r\nBoxId0=a\r\nDomain0=b\r\nSndMsg0=0\r\n");
  const std::string before = platform::ReadAll(m_folder.Path("killlist.dat"));
  CBoxRefList list;
  ASSERT_EQ(list.Load(), 1);
  // The line break stands inside the text, so the trimming in Add doesn't take it away and it
  // reaches Save.
  std::string box = "bad\nbox", domain = "x";  // a line break can't be kept in the file
  list.Add(box, domain);
  EXPECT_EQ(list.Save(), 0);
  // The comparison covers the whole file, so a partly written replacement would be noticed too.
  EXPECT_EQ(platform::ReadAll(m_folder.Path("killlist.dat")), before);
}

}  // namespace
