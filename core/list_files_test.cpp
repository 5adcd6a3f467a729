// Tests of the registry and profile-file list helpers.
#include "core/list_files.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/profile.h"
#include "core/list_test_env.h"

namespace {

// Adds nothing to the environment class; it only gives these tests a suite name of their own.
class ListFilesTest : public ListTestEnv {};

TEST_F(ListFilesTest, SettingTreeKeepsEveryTextByteForByte) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", "*.example.test"},
      {"empty", ""},
      {"quote and backslash", "say \"hi\" \\ there\\"},
      {"line breaks", "one\r\ntwo\nthree"},
      {"high bytes", "caf\xc3\xa9 \xa0"},
      {"long", std::string(600, 'x')},
  };
  // The texts take both routes of AppendValue: quotes and backslashes are escaped inside quotes,
  // while the line breaks go out as hex bytes, "one\r\n" as 6f,6e,65,0d,0a. The numbers run from
  // 0xFFFFFFF0 to 0xFFFFFFF5, so a signed conversion on the way would show.
  std::vector<SettingKey> keys;
  for (size_t i = 0; i < std::size(cases); ++i) {
    keys.push_back(
        {"TreeTest\\K" + std::to_string(i),
         {SettingValue::Text("V", cases[i].text), SettingValue::Number("N", uint32_t(0xFFFFFFF0u + i))}});
  }
  ASSERT_EQ(ReplaceSettingTree("TreeTest", keys), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Preset so that the empty case proves a value was read, not merely left alone.
    std::string text = "unset";
    uint32_t number = 0;
    ASSERT_EQ(ReadSettingText("TreeTest\\K" + std::to_string(i), "V", text), 1);
    EXPECT_EQ(text, cases[i].text);
    ASSERT_EQ(ReadSettingNumber("TreeTest\\K" + std::to_string(i), "N", number), 1);
    EXPECT_EQ(number, uint32_t(0xFFFFFFF0u + i));
  }
}

TEST_F(ListFilesTest, SettingTreeReplacesTheWholeSectionOrNothing) {
  // One stale value lies in a subkey and one in the section's own key. Both must go, because the
  // imported text removes the section before it writes the new keys.
  WriteText("TreeTest\\Old7", "V", "stale");
  WriteText("TreeTest", "Top", "stale");
  ASSERT_EQ(ReplaceSettingTree("TreeTest", {{"TreeTest\\New0", {SettingValue::Text("V", "fresh")}}}), 1);
  EXPECT_FALSE(KeyExists("TreeTest\\Old7"));
  std::string text;
  EXPECT_EQ(ReadSettingText("TreeTest", "Top", text), 0);
  EXPECT_EQ(ReadSettingText("TreeTest\\New0", "V", text), 1);

  // A refused write keeps the old tree whole.
  platform::SetRegistryFaultHookForTest(
      [](std::string_view, std::string_view) { return platform::ERROR_WRITE_FAULT; });
  // An empty list would remove the whole section, so the surviving New0 shows that the refused
  // import changed nothing.
  EXPECT_EQ(ReplaceSettingTree("TreeTest", {}), 0);
  platform::SetRegistryFaultHookForTest(nullptr);
  EXPECT_TRUE(KeyExists("TreeTest\\New0"));
  EXPECT_TRUE(LogHas("Cannot save the settings list"));

  // A key outside the section is refused before anything is written.
  EXPECT_EQ(ReplaceSettingTree("TreeTest", {{"TreeTestOther\\X", {}}}), 0);
  // "TreeTestOther" begins with the section's 8 letters, but the next character is "O" and not a
  // backslash, so LiesBelow refuses it and the function returns before the import.
  EXPECT_TRUE(KeyExists("TreeTest\\New0"));
  EXPECT_FALSE(KeyExists("TreeTestOther"));
}

TEST_F(ListFilesTest, ReadingMissingValuesLeavesTheCallersValue) {
  // A missing key, a missing value and a value of the wrong kind all return 0 without touching the
  // output, so a caller can preset its default.
  WriteText("Short", "Word", "ab");
  std::string text = "keep";
  uint32_t number = 7;
  EXPECT_EQ(ReadSettingText("Missing", "V", text), 0);
  EXPECT_EQ(ReadSettingText("Short", "Other", text), 0);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(ReadSettingNumber("Short", "Word", number), 0);  // 3 bytes: not a number
  EXPECT_EQ(number, 7u);
}

TEST_F(ListFilesTest, FreshProfileFileHoldsOnlyTheNewSections) {
  const std::string path = m_folder.Path("list.dat");
  m_folder.WriteFile("list.dat", "[Other]\r\nKeep=1\r\n[Item]\r\nCount=9\r\nStale=1\r\n");
  ASSERT_EQ(WriteFreshProfileFile(path, {{"Item", {{"Count", "1"}, {"BoxId0", "a"}}}}), 1);
  EXPECT_EQ(platform::GetPrivateProfileSectionNames(path), std::vector<std::string>{"Item"});
  EXPECT_EQ(platform::GetPrivateProfileKeys("Item", path), (std::vector<std::string>{"Count", "BoxId0"}));
  // The new file was renamed over the old one, so no ".new" may remain.
  EXPECT_FALSE(platform::FileExists(path + ".new"));

  // A value that would break the file: nothing changes.
  const std::string before = platform::ReadAll(path);
  // Written as it stands, the value would add a second line, "Injected=1", to the section. The
  // write is refused and the half-built ".new" removed, so the old file is never touched.
  EXPECT_EQ(WriteFreshProfileFile(path, {{"Item", {{"Count", "1\r\nInjected=1"}}}}), 0);
  EXPECT_EQ(platform::ReadAll(path), before);
  EXPECT_FALSE(platform::FileExists(path + ".new"));

  // A folder that isn't there.
  EXPECT_EQ(WriteFreshProfileFile(m_folder.Path("no/such/list.dat"), {{"Item", {}}}), 0);
}

TEST_F(ListFilesTest, ListFilePathRules) {
  EXPECT_EQ(ListFilePath("/x/y", "a.dat"), "/x/y/a.dat");
  EXPECT_EQ(ListFilePath("/x/y/", "a.dat"), "/x/y/a.dat");
  EXPECT_EQ(ListFilePath("/x/y", "/abs/a.dat"), "/abs/a.dat");
  // An empty folder falls back to GetSpoolDir, which is the test folder here.
  EXPECT_EQ(ListFilePath("", "a.dat"), m_folder.Root() + "/a.dat");
}

TEST(ListTextTest, CaseHelpers) {
  // Only the letters A to Z change; the two bytes of a UTF-8 letter stay as they are.
  EXPECT_EQ(LowerAscii("AbC-\xc3\x89"), "abc-\xc3\x89");
  EXPECT_TRUE(EqualsNoCase("MX.Example.TEST", "mx.example.test"));
  EXPECT_FALSE(EqualsNoCase("mx", "mx "));
}

}  // namespace
