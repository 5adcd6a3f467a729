// Tests of the address maps and the map-entry dialog's checks.
#include "core/address_map.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/profile.h"
#include "core/list_test_env.h"

namespace {

// Checks the address map in memory and through its file, then the entry dialog's checks. The map
// tests share the fixture's m_folder: files they write there by hand are found by a map whose
// folder was never set, and files the map saves are looked for there. Expected file texts are
// compared byte for byte, so a change of key order or line ends shows up. The dialog test needs no
// folder and uses no fixture.
class AddressMapTest : public ListTestEnv {};

TEST_F(AddressMapTest, ExactEntryWinsOverTheDomainWideOne) {
  CAddressMapList map;
  // The domain-wide entry goes in first, at index 0, so the win of the exact one at index 1 can't
  // come from its position. The second entry's stray spaces and capitals test the trimming in Add
  // and the comparison without case.
  map.Add("", "example.test", "catchall@local.test");
  map.Add(" Joe ", "Example.Test ", " joe@local.test ");
  const struct {
    const char* box;
    const char* domain;
    int index;
    const char* target;
  } cases[] = {
      {"joe", "example.test", 1, "joe@local.test"},      {"JOE", " EXAMPLE.TEST", 1, "joe@local.test"},
      {"ann", "example.test", 0, "catchall@local.test"}, {"joe", "other.test", -1, "unchanged"},
      {"joe", "sub.example.test", -1, "unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + "@" + c.domain);
    // The preset text shows that a lookup without a match leaves the caller's target as it was.
    std::string target = "unchanged";
    EXPECT_EQ(map.MapAddress(c.box, c.domain, target), c.index);
    EXPECT_EQ(target, c.target);
  }
  // An empty box finds the domain-wide entry itself.
  EXPECT_EQ(map.FindIndex("", "EXAMPLE.test"), 0);
  EXPECT_EQ(map.FindIndex("joe", "nowhere"), -1);
}

TEST_F(AddressMapTest, FileRoundTripAndRemoval) {
  CAddressMapList map;
  map.Add("", "example.test", "all@local.test");
  map.Add("joe", "example.test", "joe@local.test");
  map.Add("ann", "other.test", "ann@local.test");
  ASSERT_EQ(map.Save(), 1);
  const std::string path = m_folder.Path("mapto.mpl");
  // The domain-wide entry keeps an "InBox=" line with nothing after it; each entry is written with
  // all three keys.
  EXPECT_EQ(platform::ReadAll(path),
            "[MapTo0]\r\nInBox=\r\nInDomain=example.test\r\nOutAddr=all@local.test\r\n"
            "[MapTo1]\r\nInBox=joe\r\nInDomain=example.test\r\nOutAddr=joe@local.test\r\n"
            "[MapTo2]\r\nInBox=ann\r\nInDomain=other.test\r\nOutAddr=ann@local.test\r\n");
  EXPECT_EQ(platform::GetPrivateProfileSectionNames(path),
            (std::vector<std::string>{"MapTo0", "MapTo1", "MapTo2"}));
  EXPECT_EQ(platform::GetPrivateProfileKeys("MapTo0", path),
            (std::vector<std::string>{"InBox", "InDomain", "OutAddr"}));
  EXPECT_EQ(platform::GetPrivateProfileText("MapTo1", "OutAddr", "", path), "joe@local.test");

  // A second object proves that the entries come from the file and not from memory.
  CAddressMapList loaded;
  ASSERT_EQ(loaded.Load(), 1);
  ASSERT_EQ(loaded.GetCount(), 3);
  std::string box, domain, target;
  ASSERT_EQ(loaded.GetAt(2, box, domain, target), 1);
  EXPECT_EQ(box + "@" + domain + ">" + target, "ann@other.test>ann@local.test");
  // Three entries have the indexes 0 to 2, so 3 is the first one outside.
  EXPECT_EQ(loaded.GetAt(3, box, domain, target), 0);

  // Removing the middle entry moves the last one up, also in the file.
  ASSERT_EQ(loaded.RemoveAt(1), 1);
  // Two entries are left at this point; an index outside the map must change nothing, which the
  // section names below confirm.
  EXPECT_EQ(loaded.RemoveAt(5), 0);
  ASSERT_EQ(loaded.Save(), 1);
  // "ann" was section 2 and is now section 1. The old third section is gone because Save writes
  // the file afresh.
  EXPECT_EQ(platform::GetPrivateProfileSectionNames(path), (std::vector<std::string>{"MapTo0", "MapTo1"}));
  EXPECT_EQ(platform::GetPrivateProfileText("MapTo1", "InBox", "", path), "ann");

  // An emptied map leaves no file.
  loaded.RemoveAt(0);
  // The first call moved the remaining entry up to index 0, so the same index removes it too.
  loaded.RemoveAt(0);
  ASSERT_EQ(loaded.Save(), 1);
  EXPECT_FALSE(platform::FileExists(path));
}

TEST_F(AddressMapTest, ReadingStopsAtTheFirstMissingSection) {
  // Section 1 is spelled in lower case and has an empty box, and neither may end the reading.
  // Section 2 is absent, so section 3 must stay unread. The 300-character target tests the cut.
  m_folder.WriteFile("mapto.mpl",
                     "[MapTo0]\r\nInBox=a\r\nInDomain=d.test\r\nOutAddr=a@x.test\r\n"
                     "[mapto1]\r\ninbox=\r\nInDomain=e.test\r\nOutAddr=" +
                         std::string(300, 't') +
                         "\r\n"
                         "[MapTo3]\r\nInBox=c\r\nInDomain=f.test\r\nOutAddr=c@x.test\r\n");
  CAddressMapList map;
  ASSERT_EQ(map.Load(), 1);
  ASSERT_EQ(map.GetCount(), 2);
  std::string box, domain, target;
  map.GetAt(1, box, domain, target);
  EXPECT_EQ(box, "");
  EXPECT_EQ(domain, "e.test");
  EXPECT_EQ(target.size(), 255u);  // values are cut to 255 characters
}

TEST_F(AddressMapTest, NamesOfAccountMaps) {
  // One missing part still leaves the underscore in the name, and a null part gives the same name
  // as an empty one.
  const struct {
    const char* first;
    const char* second;
    const char* name;
  } cases[] = {
      {"pop.isp.test", "joe", "pop.isp.test_joe.mpl"},
      {"", "", ""},
      {nullptr, nullptr, ""},
      {"host", "", "host_.mpl"},
      {nullptr, "joe", "_joe.mpl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAddressMapList map;
    map.SetName(c.first, c.second);
    EXPECT_EQ(map.GetName(), c.name);
  }
  // The built name must also be the one Save writes under, not just the one GetName returns.
  CAddressMapList map;
  map.SetName("pop.isp.test", "joe");
  map.Add("", "d.test", "t@x.test");
  ASSERT_EQ(map.Save(), 1);
  EXPECT_TRUE(platform::FileExists(m_folder.Path("pop.isp.test_joe.mpl")));
}

// Each failing case has a single bad field, so the returned control tells which check fired. " joe
// " passes because the box is trimmed before its check, while the space inside "jo e" survives
// trimming and fails. The last case shows that the target, unlike box and domain, may not be
// empty.
TEST(MapToEntryDlgTest, ChecksOnConfirmation) {
  const struct {
    const char* box;
    const char* domain;
    const char* target;
    int failingControl;
  } cases[] = {
      {"", "", "joe@local.test", 0},
      {" joe ", "example.test", "joe@local.test", 0},
      {"jo e", "example.test", "joe@local.test", CMapToEntryDlg::kBoxControl},
      {"joe", "exa*mple.test", "joe@local.test", CMapToEntryDlg::kDomainControl},
      {"joe", "example.test", "not-an-address", CMapToEntryDlg::kTargetControl},
      {"joe", "example.test", "", CMapToEntryDlg::kTargetControl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + "|" + c.domain + "|" + c.target);
    CMapToEntryDlg dialog;
    dialog.m_box = c.box;
    dialog.m_domain = c.domain;
    dialog.m_target = c.target;
    EXPECT_EQ(dialog.Validate(), c.failingControl);
  }
}

}  // namespace
