// platform/profile_test.cpp - private-profile files: lookups, edits that
// keep the file's order and bytes, and two processes writing at once.
#include "platform/profile.h"
#include "platform/test_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the profile functions against real files in a folder made for the test and compares results
// with exact bytes, so a changed line ending, key case or line order shows up. A test typically
// writes raw text with WriteFile, calls the platform functions on the path from PathOf, and checks
// either the returned value or the raw file through ReadFile. gtest builds a new fixture object
// for every test, so tests share no files. Most tests are sequences: later expectations rest on
// the edits made before them.
class ProfileTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body. With an empty folder name PathOf
  // would give "/name", and the tests would write to the root of the file system.
  void SetUp() override { ASSERT_FALSE(m_folder.empty()); }

  std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }
  // Binary mode keeps "\r\n" and "\n" as given. The stream is a temporary, closed at the end of
  // the statement, so the file is complete when the caller reads it. An existing file is
  // overwritten.
  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(PathOf(name), std::ios::binary) << text;
  }
  std::string ReadFile(const std::string& name) const { return platform::ReadAll(PathOf(name)); }

  platform::TestFolder m_made;
  // Initialised from m_made, so it must stay declared after it: members are built in declaration
  // order.
  std::string m_folder = m_made.Root();
};

TEST_F(ProfileTest, ReadsValuesLikeTheWindowsProfileReader) {
  // [IP] comes twice, the second time as [ip]. Start9 stands only in the second block and must
  // still be found under "IP", so a lookup may not stop at the end of the first block.
  WriteFile("list.ip",
            "; addresses\r\n[IP]\r\nStart0 = 10.0.0.1 \r\nEND0=\"10.0.0.9\"\r\nquoted=' x '\r\nbare\r\n"
            "[Other]\r\nStart0=1.1.1.1\r\n[ip]\r\nStart9=late\r\n");
  const std::string file = PathOf("list.ip");
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  };
  // White space is trimmed before the quotes come off, not after: ' x ' gives " x " with its
  // blanks. The line "bare" has no "=", so it counts as a missing key and gives the default.
  const Case cases[] = {
      {"IP", "Start0", "10.0.0.1"}, {"ip", "START0", "10.0.0.1"}, {"IP", "End0", "10.0.0.9"},
      {"IP", "quoted", " x "},      {"IP", "bare", "dflt"},       {"IP", "Start1", "dflt"},
      {"Other", "start0", "1.1.1.1"}, {"IP", "Start9", "late"},   {"Missing", "Start0", "dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    char buffer[256];
    const auto n = platform::GetPrivateProfileString(c.section, c.key, "dflt", buffer, sizeof buffer, file.c_str());
    EXPECT_STREQ(buffer, c.want);
    EXPECT_EQ(n, std::string(c.want).size());
    EXPECT_EQ(platform::GetPrivateProfileText(c.section, c.key, "dflt", file), c.want);
  }
  char small[5];
  EXPECT_EQ(platform::GetPrivateProfileString("IP", "Start0", "", small, sizeof small, file.c_str()), 4u);
  EXPECT_STREQ(small, "10.0");
  // The file does not exist, so the default comes back, and it is trimmed just as a stored value
  // would be.
  EXPECT_EQ(platform::GetPrivateProfileText("IP", "x", "  padded  ", PathOf("none.ini")), "padded");
}

TEST_F(ProfileTest, ListsSectionsAndKeysInFileOrder) {
  WriteFile("a.ini", "[One]\nb=1\na=2\n[Two]\nz=3\n");
  const std::string file = PathOf("a.ini");
  EXPECT_EQ(platform::GetPrivateProfileSectionNames(file), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(platform::GetPrivateProfileKeys("one", file), (std::vector<std::string>{"b", "a"}));
  char buffer[64];
  // 8 is "One" and "Two" with one zero each; the second zero that ends the list is not counted.
  // The next check compares 9 bytes to see that zero too.
  EXPECT_EQ(platform::GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof buffer, file.c_str()), 8u);
  EXPECT_EQ(std::string(buffer, 9), std::string("One\0Two\0\0", 9));
  EXPECT_EQ(platform::GetPrivateProfileString("One", nullptr, "", buffer, sizeof buffer, file.c_str()), 4u);
  EXPECT_EQ(std::string(buffer, 5), std::string("b\0a\0\0", 5));
  // Four bytes cannot hold the 9-byte list: two characters stay, two zeros end it, and the result
  // is size - 2 = 2.
  char tiny[4];
  EXPECT_EQ(platform::GetPrivateProfileString(nullptr, nullptr, "", tiny, sizeof tiny, file.c_str()), 2u);
  EXPECT_EQ(std::string(tiny, 4), std::string("On\0\0", 4));
}

TEST_F(ProfileTest, ReadsNumbers) {
  WriteFile("n.ini", "[S]\na=42\nb=-7\nc=12abc\nd=abc\ne=99999999999\nf=\n");
  const std::string file = PathOf("n.ini");
  struct Case {
    const char* key;
    int want;
  };
  // Present without digits (d, f) gives 0, while missing (g) gives the default 5. Too large a
  // number (e) stops at the largest int instead of wrapping.
  const Case cases[] = {{"a", 42}, {"b", -7}, {"c", 12}, {"d", 0}, {"e", 2147483647}, {"f", 0}, {"g", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(platform::GetPrivateProfileInt("S", c.key, 5, file.c_str()), c.want);
  }
}

TEST_F(ProfileTest, WritesKeepOrderCommentsAndCaseByteForByte) {
  WriteFile("s.ini", "; keep me\r\n[IP]\r\nStart0=1.1.1.1\r\n\r\n[Tail]\r\nx=1\r\n");
  const std::string file = PathOf("s.ini");
  EXPECT_EQ(platform::WritePrivateProfileString("ip", "START0", "2.2.2.2", file.c_str()), 1);
  // A new key goes after the section's last key and before the blank line that separates it from
  // [Tail]. Its value is written trimmed.
  EXPECT_EQ(platform::WritePrivateProfileString("ip", "End0", " 3.3.3.3 ", file.c_str()), 1);
  EXPECT_EQ(platform::WritePrivateProfileString("New", "k", "v", file.c_str()), 1);
  EXPECT_EQ(ReadFile("s.ini"),
            "; keep me\r\n[IP]\r\nStart0=2.2.2.2\r\nEnd0=3.3.3.3\r\n\r\n[Tail]\r\nx=1\r\n[New]\r\nk=v\r\n");

  EXPECT_EQ(platform::WritePrivateProfileString("TAIL", "x", nullptr, file.c_str()), 1);
  // The blank line after the keys belongs to the section and goes with it. [Tail] above lost its
  // only key but keeps its header.
  EXPECT_EQ(platform::WritePrivateProfileString("Ip", nullptr, nullptr, file.c_str()), 1);
  EXPECT_EQ(ReadFile("s.ini"), "; keep me\r\n[Tail]\r\n[New]\r\nk=v\r\n");
  // Deleting what is not there succeeds and changes nothing.
  EXPECT_EQ(platform::WritePrivateProfileString("Gone", nullptr, nullptr, file.c_str()), 1);
  EXPECT_EQ(platform::WritePrivateProfileString("New", "gone", nullptr, file.c_str()), 1);
  EXPECT_EQ(ReadFile("s.ini"), "; keep me\r\n[Tail]\r\n[New]\r\nk=v\r\n");
}

TEST_F(ProfileTest, CreatesFileWithExactNameAndKeepsLineFeedFiles) {
  const std::string fresh = PathOf("Fresh.Ini");
  // A new file gets "\r\n" line ends; the existing file below keeps its own "\n" for the added
  // line.
  EXPECT_EQ(platform::WritePrivateProfileString("IP", "Start0", "10.0.0.1", fresh.c_str()), 1);
  EXPECT_EQ(ReadFile("Fresh.Ini"), "[IP]\r\nStart0=10.0.0.1\r\n");
  WriteFile("unix.ini", "[A]\nk=1\n");
  EXPECT_EQ(platform::WritePrivateProfileString("A", "j", "2", PathOf("unix.ini").c_str()), 1);
  EXPECT_EQ(ReadFile("unix.ini"), "[A]\nk=1\nj=2\n");
  EXPECT_EQ(platform::WritePrivateProfileString("A", "k", "1", PathOf("no/such/folder.ini").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(PathOf("no")));
}

TEST_F(ProfileTest, FindsAFileByNameWithoutCaseWhenTheExactNameIsMissing) {
  WriteFile("DenyIP.DAT", "[IP]\nStart0=1.2.3.4\n");
  const std::string asked = PathOf("denyip.dat");
  EXPECT_EQ(platform::FindFileNoCase(asked), PathOf("DenyIP.DAT"));
  EXPECT_EQ(platform::GetPrivateProfileText("IP", "Start0", "", asked), "1.2.3.4");
  EXPECT_EQ(platform::WritePrivateProfileString("IP", "End0", "1.2.3.5", asked.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(asked)) << "the existing file is edited, not a twin created";
  EXPECT_EQ(ReadFile("DenyIP.DAT"), "[IP]\nStart0=1.2.3.4\nEnd0=1.2.3.5\n");
  EXPECT_EQ(platform::FindFileNoCase(PathOf("absent.dat")), PathOf("absent.dat"));
}

TEST_F(ProfileTest, AMissingNameIsLookedForInItsFolderAgainOnlyWhenTheFolderChanged) {
  const std::string asked = PathOf("list.dat");
  // Returns the difference of the counter, so folder reads made before this call do not count.
  auto lookTwice = [&] {
    const std::uint64_t before = platform::FolderReadsForTest();
    EXPECT_EQ(platform::FindFileNoCase(asked), asked);
    EXPECT_EQ(platform::FindFileNoCase(asked), asked);
    return platform::FolderReadsForTest() - before;
  };
  WriteFile("other.dat", "");
  EXPECT_EQ(lookTwice(), 2u) << "a folder changed within the second is read at every look";
  auto ageFolder = [&] {
    // utimensat takes access time first, then modification time; the second is the one the lookup
    // compares. It has to be set after the files are written, since creating a file makes the
    // folder's time current again.
    const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, m_folder.c_str(), anHourAgo, 0), 0);
  };
  ageFolder();
  EXPECT_EQ(lookTwice(), 1u) << "a settled folder is read once, then its stamp tells the name is still missing";
  // A file made in the folder is found at the next look, whatever its case.
  WriteFile("LIST.DAT", "[A]\nk=1\n");
  EXPECT_EQ(platform::FindFileNoCase(asked), PathOf("LIST.DAT"));
  EXPECT_EQ(platform::GetPrivateProfileText("A", "k", "", asked), "1");
  // Both agings may set the very same whole-second stamp. A miss remembered under the first must
  // therefore not hide the file that has been found since.
  ageFolder();
  EXPECT_EQ(platform::FindFileNoCase(asked), PathOf("LIST.DAT"));
  // Renamed away, it is missing again at once.
  std::filesystem::rename(PathOf("LIST.DAT"), PathOf("kept.dat"));
  EXPECT_EQ(platform::FindFileNoCase(asked), asked);
  EXPECT_EQ(platform::GetPrivateProfileText("A", "k", "none", asked), "none");
}

TEST_F(ProfileTest, RefusesTextThatWouldBreakTheFile) {
  WriteFile("r.ini", "[A]\nk=1\n");
  const std::string file = PathOf("r.ini");
  // Written as given, the value would add a line that reads as a section header, "k=j" would read
  // back as key k, and "A]" would end its header early.
  EXPECT_EQ(platform::WritePrivateProfileString("A", "k", "1\n[B]", file.c_str()), 0);
  EXPECT_EQ(platform::WritePrivateProfileString("A", "k=j", "1", file.c_str()), 0);
  EXPECT_EQ(platform::WritePrivateProfileString("A]", "k", "1", file.c_str()), 0);
  EXPECT_EQ(platform::WritePrivateProfileString(nullptr, "k", "1", file.c_str()), 0);
  EXPECT_EQ(ReadFile("r.ini"), "[A]\nk=1\n");
}

TEST_F(ProfileTest, TwoProcessesWritingAtOnceLoseNothing) {
  // The file does not exist yet, so the two processes also compete to create it.
  const std::string file = PathOf("shared.ini");
  constexpr int kWrites = 60;
  auto writeMany = [&](const char* section) {
    // Failures are counted, not reported by EXPECT, because a failure recorded in the child would
    // stay in the child's memory; only its exit status reaches the parent.
    int failures = 0;
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = "Key" + std::to_string(i);
      if (platform::WritePrivateProfileString(section, key.c_str(), std::to_string(i).c_str(), file.c_str()) != 1) {
        ++failures;
      }
    }
    return failures;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child here without running destructors, so it neither tears down the fixture
  // nor goes on with the rest of the test.
  if (child == 0) _exit(writeMany("Child") == 0 ? 0 : 1);
  EXPECT_EQ(writeMany("Parent"), 0);
  int status = 0;
  // The child must have finished before the keys are counted and the folder is listed, or its
  // unwritten keys and a temporary file in use would look like errors.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(platform::GetPrivateProfileKeys("Parent", file).size(), static_cast<std::size_t>(kWrites));
  EXPECT_EQ(platform::GetPrivateProfileKeys("Child", file).size(), static_cast<std::size_t>(kWrites));
  for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
    EXPECT_EQ(entry.path().filename(), "shared.ini") << "no temporary file left behind";
  }
}

TEST_F(ProfileTest, ReplacesASectionInOneRewrite) {
  // "bad line" has no "=", so it is no key and survives the replacement, as the comment does. The
  // new entries follow these kept lines, ahead of the blank line.
  WriteFile("w.ip", "[Head]\r\nh=1\r\n[IP]\r\n; list\r\nStart0=1.1.1.1\r\nbad line\r\nStart1=junk\r\n\r\n[Tail]\r\nt=2\r\n");
  const std::string file = PathOf("w.ip");
  const std::vector<std::pair<std::string, std::string>> entries = {{"Start0", "2.2.2.2"}, {"End0", "2.2.2.9"}};
  EXPECT_EQ(platform::WritePrivateProfileSection("ip", entries, file), 1);
  EXPECT_EQ(ReadFile("w.ip"),
            "[Head]\r\nh=1\r\n[IP]\r\n; list\r\nbad line\r\nStart0=2.2.2.2\r\nEnd0=2.2.2.9\r\n\r\n[Tail]\r\nt=2\r\n");
  EXPECT_EQ(platform::GetPrivateProfileSection("IP", file), entries);
  EXPECT_EQ(platform::WritePrivateProfileSection("New", {{"a", "1"}}, file), 1);
  EXPECT_EQ(platform::GetPrivateProfileText("new", "A", "", file), "1");
  // One bad value refuses the whole write: the old entries must still be there, not an emptied
  // section.
  EXPECT_EQ(platform::WritePrivateProfileSection("IP", {{"k", "line\nbreak"}}, file), 0);
  EXPECT_EQ(platform::GetPrivateProfileSection("IP", file), entries);
}

}  // namespace
