// Tests of the Pullwick account list and its files.
#include "protocols/pullwick_accounts.h"

#include <gtest/gtest.h>

#include "platform/profile.h"
#include "core/list_test_env.h"

namespace {

// Writes account files and older settings entries by hand, loads them through the account list and
// checks the fields, the count and what Save leaves on disk. A list built without a folder reads
// the environment's own folder, so DatPath names the file that such a list loads and saves.
class PullwickAccountsTest : public ListTestEnv {
 protected:
  std::string DatPath() { return m_folder.Path("Pullwick.dat"); }
};

TEST_F(PullwickAccountsTest, TheSectionsNotTheEntriesCountSayHowManyAccounts) {
  // Entries claims five and four sections follow, but Pullwick2 has no "Pullwick" key, so reading
  // stops there: two accounts, and Pullwick3 is never reached.
  m_folder.WriteFile("Pullwick.dat",
                     "[General]\nVersion=1\nEntries=5\n"
                     "[Pullwick0]\nPullwick=True\nUserID=one\nPassword=  secret  \nPOP3Server=pop.one.test\n"
                     "POPPort=995\nAPOP=1\n"
                     "[Pullwick1]\nPullwick=True\nUserID=two\nPOP3Server=pop.two.test\n"
                     "[Pullwick2]\nUserID=three\n"
                     "[Pullwick3]\nPullwick=True\nUserID=four\n");
  WriteNumber("General", "PullwickEnabled", 1);
  CPullwickAccountList list;
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(list.IsEnabled(), 1);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetAt(0)->Password, "secret");
  EXPECT_EQ(list.GetAt(0)->POPPort, 995);
  EXPECT_EQ(list.GetAt(0)->APOP, 1);
  EXPECT_EQ(list.GetAt(1)->POPPort, 0) << "a missing port reads as 0, not 110";
  EXPECT_EQ(CPullwickAccountList::GetDisplayName(*list.GetAt(1)), "two@pop.two.test");
  EXPECT_EQ(list.GetAt(2), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
}

TEST_F(PullwickAccountsTest, TheOlderSettingsFormIsReadAndSavedIntoTheFile) {
  WriteNumber("Pullwick\\Pullwick0", "Enabled", 1);
  WriteText("Pullwick\\Pullwick0", "UserID", "first");
  WriteText("Pullwick\\Pullwick0", "POP3Server", "pop.far.test");
  WriteNumber("Pullwick\\Pullwick0", "POPPort", 1110);
  // Enabled 0 still makes an entry. The server and port are left out on purpose, to be carried
  // over from Pullwick0.
  WriteNumber("Pullwick\\Pullwick1", "Enabled", 0);
  WriteText("Pullwick\\Pullwick1", "UserID", "second");
  CPullwickAccountList list;
  ASSERT_EQ(list.Load(), 1);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetAt(1)->POP3Server, "pop.far.test") << "a missing value keeps the previous account's";
  EXPECT_EQ(list.GetAt(1)->POPPort, 1110);
  EXPECT_EQ(list.GetAt(1)->Enabled, 0);
  list.SetEnabled(1);
  ASSERT_EQ(list.Save(), 1);
  EXPECT_EQ(platform::GetPrivateProfileText("General", "Entries", "", DatPath()), "2");
  EXPECT_EQ(platform::GetPrivateProfileText("Pullwick1", "UserID", "", DatPath()), "second");
  EXPECT_EQ(platform::GetPrivateProfileText("Pullwick1", "Pullwick", "", DatPath()), "True");
  // The file now exists, so this list is read from it and no longer from the settings.
  CPullwickAccountList again;
  ASSERT_EQ(again.Load(), 1);
  ASSERT_EQ(again.GetCount(), 2);
  EXPECT_EQ(again.GetAt(0)->UserID, "first");
  EXPECT_EQ(again.GetAt(0)->POPPort, 1110);
  EXPECT_EQ(again.IsEnabled(), 1);
}

TEST_F(PullwickAccountsTest, AFileThatCannotBeWrittenIsLeftAsItWas) {
  m_folder.WriteFile("Pullwick.dat", "[Pullwick0]\nPullwick=True\nUserID=kept\n");
  // No file is found in that folder, so Load turns to the older settings form and still gives 1;
  // it is Save that fails, having nowhere to write.
  CPullwickAccountList list(m_folder.Path("missing"));
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(list.Save(), 0);
  CPullwickAccountList here;
  ASSERT_EQ(here.Load(), 1);
  ASSERT_EQ(here.GetCount(), 1);
  EXPECT_EQ(here.GetAt(0)->UserID, "kept");
}

}  // namespace
