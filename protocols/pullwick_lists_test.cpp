// Tests of a Pullwick account's leave list (".lvi") and id list (".idl"):
// their bytes, their versions, and files whose counts or lengths say more
// than they hold.
#include "protocols/pullwick_lists.h"

#include <gtest/gtest.h>

#include "core/common/le_bytes.h"
#include "core/list_test_env.h"
#include "platform/ole_date.h"

namespace {

// Checks the two side files byte by byte. Text and Words build the expected or damaged contents by
// hand, apart from the code that saves the lists, so an error made alike in Load and Save would
// still show. The tests go through a full round trip, the versions of the id list, files that
// break off early, and missing or unwritable files.
class PullwickListsTest : public ListTestEnv {
 protected:
  // The length word counts the closing NUL: "uid-1" becomes the word 6, five characters and a NUL,
  // 10 bytes in all.
  static std::string Text(const std::string& text) {
    std::string out;
    AppendLe32(out, static_cast<uint32_t>(text.size() + 1));
    return out + text + std::string(1, '\0');
  }
  static std::string Words(std::initializer_list<uint32_t> words) {
    std::string out;
    for (uint32_t w : words) AppendLe32(out, w);
    return out;
  }
};

TEST_F(PullwickListsTest, TheLeaveListFileIsWrittenAsItIsRead) {
  CPullwickLeaveList list;
  list.SetFileName("joe", "pop.far.test");
  EXPECT_EQ(list.FilePath(), m_folder.Path("joe_pop.far.test.lvi"));
  // The values follow the order of the fields: made, first, second, deliver, third. The two
  // entries differ in deliver, so the checks below can tell which one answered.
  list.Add({1, "alice", "example.test", 0, ""});
  list.Add({1, "", "example.test", 1, ""});
  ASSERT_EQ(list.Save(), 1);
  // Entries in key order: "@example.test" before "alice@example.test".
  const std::string want = Words({1, 2}) + Words({1, 1}) + Text("") + Text("example.test") + Words({1, 0}) +
                           Text("alice") + Text("example.test");
  EXPECT_EQ(platform::ReadAll(m_folder.Path("joe_pop.far.test.lvi")), want);

  CPullwickLeaveList read;
  read.SetFileName("joe", "pop.far.test");
  ASSERT_EQ(read.Load(), 1);
  ASSERT_EQ(read.GetCount(), 2);
  PullwickLeaveEntry entry;
  ASSERT_TRUE(read.Find("alice", "example.test", entry));
  EXPECT_EQ(entry.deliver, 0u);
  ASSERT_TRUE(read.Find("bob", "example.test", entry)) << "the domain's entry serves a box without one";
  EXPECT_EQ(entry.first, "");
  EXPECT_EQ(entry.deliver, 1u);
  EXPECT_TRUE(read.Find("ALICE", "Example.Test", entry)) << "letter case does not count";
  EXPECT_EQ(entry.deliver, 0u);
  EXPECT_FALSE(read.Find("alice", "other.test", entry));
  // The key is lower-cased before the erase, so this removes the entry added as "alice".
  read.Remove("Alice@example.test");
  EXPECT_TRUE(read.Find("alice", "example.test", entry));
  EXPECT_EQ(entry.first, "") << "with its own entry gone, the domain's entry answers";
}

TEST_F(PullwickListsTest, TheIdListReadsBothVersionsAndWritesTheSecond) {
  double then = 0;
  // The expected date comes from the same conversion that Load uses for version 1, so both
  // versions must give the same value.
  ASSERT_TRUE(platform::OleDateFromUnixTime(1700000000, then));
  struct Case {
    const char* name;
    std::string file;
    int ids;
    bool hasTime;
  } cases[] = {
      {"version 1: C time", Words({1, 1}) + Text("uid-1") + Words({1700000000}), 1, true},
      {"version 2: OLE date", Words({2, 1}) + Text("uid-1") + [&] {
         std::string d;
         AppendLeDouble(d, then);
         return d + Words({0});
       }(), 1, true},
      {"version 3: read as empty", Words({3, 1}) + Text("uid-1") + Words({0, 0, 0}), 0, false},
      {"empty file of version 2", Words({2, 0}), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_folder.WriteFile("joe_pop.far.test.idl", c.file);
    CPullwickIdList list;
    list.SetFileName("joe", "pop.far.test");
    // An unknown version counts as a good load of an empty list, so the result is 1 in that row
    // too.
    EXPECT_EQ(list.Load(), 1);
    EXPECT_EQ(list.GetCount(), c.ids);
    double date = 0;
    EXPECT_EQ(list.Lookup("uid-1", date), c.hasTime);
    if (c.hasTime) {
      EXPECT_DOUBLE_EQ(date, then);
    }
  }
  CPullwickIdList list;
  list.SetFileName("joe", "pop.far.test");
  list.Set("b", 2.5);
  list.Set("a", then);
  list.Remove("b");
  ASSERT_EQ(list.Save(), 1);
  // The count is 1 because "b" was removed before the save, and the version is 2, the only one
  // Save writes.
  std::string want = Words({2, 1}) + Text("a");
  AppendLeDouble(want, then);
  want += Words({0});
  EXPECT_EQ(platform::ReadAll(m_folder.Path("joe_pop.far.test.idl")), want);
}

// Counts and lengths that say more than the file holds: the entries before
// the point are kept, the load says 0, nothing huge is reserved.
TEST_F(PullwickListsTest, CountsAndLengthsAreCheckedAgainstTheFile) {
  // The entry takes 35 bytes: 8 for the two words, 10 for "alice" and 17 for "example.test". Cut
  // to 14 bytes, it ends after the length word and "al", so nothing is kept.
  const std::string leaveEntry = Words({1, 1}) + Text("alice") + Text("example.test");
  // The three zero words stand for the 8-byte date and the 4-byte status. The row with a single
  // word holds only half a date, and its id is dropped as well, since an id is stored only once
  // its date is read.
  const std::string idEntry = Text("uid-1") + Words({0, 0, 0});
  struct Case {
    const char* name;
    const char* extension;
    std::string file;
    int kept;
  } cases[] = {
      {"leave: count beyond the entries", ".lvi", Words({1, 3}) + leaveEntry, 1},
      {"leave: count of four billion", ".lvi", Words({1, 0xFFFFFFFFu}) + leaveEntry, 1},
      {"leave: length beyond the file", ".lvi", Words({1, 2}) + leaveEntry + Words({1, 1, 0x7FFFFFFF}) + "x", 1},
      {"leave: cut inside an entry", ".lvi", Words({1, 1}) + leaveEntry.substr(0, 14), 0},
      {"leave: no count", ".lvi", Words({1}), 0},
      {"ids: count beyond the entries", ".idl", Words({2, 5}) + idEntry, 1},
      {"ids: length of four billion", ".idl", Words({2, 2}) + idEntry + Words({0xFFFFFFFFu}) + "abc", 1},
      {"ids: date cut short", ".idl", Words({2, 1}) + Text("uid-1") + Words({0}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, or the message of an earlier row would satisfy the log check below.
    TheLogControl().Clear();
    m_folder.WriteFile(std::string("joe_pop.far.test") + c.extension, c.file);
    int count = 0;
    int loaded = 0;
    if (std::string(c.extension) == ".lvi") {
      CPullwickLeaveList list;
      list.SetFileName("joe", "pop.far.test");
      loaded = list.Load();
      count = list.GetCount();
    } else {
      CPullwickIdList list;
      list.SetFileName("joe", "pop.far.test");
      loaded = list.Load();
      count = list.GetCount();
    }
    EXPECT_EQ(loaded, 0);
    // An entry is added only once it is read whole, so the count gives the entries before the
    // break.
    EXPECT_EQ(count, c.kept);
    EXPECT_TRUE(LogHas("ends before the entries it announces"));
  }
}

TEST_F(PullwickListsTest, MissingFilesAreEmptyListsAndAFailedSaveKeepsTheOldFile) {
  CPullwickIdList ids;
  ids.SetFileName("joe", "pop.far.test");
  EXPECT_EQ(ids.Load(), 1);
  EXPECT_EQ(ids.GetCount(), 0);
  ids.Set("kept", 1.0);
  ASSERT_EQ(ids.Save(), 1);
  // Taken after a good save, so the last check compares against real contents and not an empty
  // file.
  const std::string before = platform::ReadAll(m_folder.Path("joe_pop.far.test.idl"));

  CPullwickIdList elsewhere;
  // The folder doesn't exist, so the save has nowhere to write: it gives 0 and logs the reason.
  elsewhere.SetFileName("joe", "pop.far.test", m_folder.Path("no-such-folder"));
  elsewhere.Set("x", 1.0);
  EXPECT_EQ(elsewhere.Save(), 0);
  EXPECT_TRUE(LogHas("Cannot save the Pullwick id list"));
  EXPECT_EQ(platform::ReadAll(m_folder.Path("joe_pop.far.test.idl")), before);
}

}  // namespace
