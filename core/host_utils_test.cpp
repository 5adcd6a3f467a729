/*
 * Runs the host helpers against a throw-away folder that also holds the settings file, so a test
 * decides what the registry says before it asks a helper. The own-address list and the service
 * account outlive a call, so the fixture resets them before each of its tests, and a test that
 * changes the address settings half-way must reset the list itself. Name creation is raced twice,
 * between threads and between forked processes, and judged by the names or files that result.
 * Tests that need the host name to resolve skip themselves when it does not. The icon and window
 * tests need no folder and use no fixture.
 */
#include "core/host_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "core/settings.h"
#include "platform/account.h"
#include "platform/files_unique.h"
#include "platform/host_info.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "platform/test_folder.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder with a settings file of its own.
class HostUtilsTest : public testing::Test {
 protected:
  // The folder check comes first: with an empty root m_dir would be just "/", and the settings
  // file would be aimed at the root of the file system.
  void SetUp() override {
    ASSERT_FALSE(m_folder.Root().empty());
    platform::SetRegistryFilePath(m_dir + "corvane.reg");
    ResetOwnAddressList();
    ResetServiceAccount();
  }
  // Runs while m_folder still exists, so the registry is turned away from the file before its
  // folder goes. Dropping the address list keeps this test's settings from answering in a later
  // one.
  void TearDown() override {
    platform::SetRegistryFilePath("");
    ResetOwnAddressList();
  }
  // The size counts the closing NUL, so "ab" is stored as 3 bytes. A failing ASSERT leaves only
  // this helper; the calling test goes on.
  static void WriteText(const char* section, const char* name, const std::string& text) {
    ASSERT_EQ(RegWriteSetting(section, name, kRegString, text.c_str(), uint32_t(text.size() + 1)), 1);
  }
  // Uses EXPECT because a gtest ASSERT can only stand in a function that returns void.
  static uint32_t Address(const char* text) {
    uint32_t address = 0;
    EXPECT_TRUE(platform::ParseIPv4(text, address));
    return address;
  }
  platform::TestFolder m_folder;
  // Must stay declared below m_folder, since members are initialised in that order and this one
  // reads Root().
  std::string m_dir = m_folder.Root() + "/";
};

// A valid address in the enabled section replaces the host's addresses instead of joining them, so
// even loopback is refused. The value "anything" shows that Enabled need not be a number to count
// as on.
TEST_F(HostUtilsTest, EnabledSmtpAddressIsTheOnlyOwnAddress) {
  WriteText("Ports\\Ports0", "Enabled", "anything");
  WriteText("Ports\\Ports0", "SMTPIPAdrr", "10.1.2.3");
  EXPECT_EQ(IsOwnAddress(Address("10.1.2.3")), 1);
  EXPECT_EQ(IsOwnAddress(Address("127.0.0.1")), 0);
  // Built once: a later change of the setting is not seen.
  WriteText("Ports\\Ports0", "SMTPIPAdrr", "10.9.9.9");
  EXPECT_EQ(IsOwnAddress(Address("10.9.9.9")), 0);
}

TEST_F(HostUtilsTest, WithoutAValidSmtpAddressTheHostAddressesCount) {
  std::vector<uint32_t> host;
  if (!platform::ResolveIPv4(platform::HostName(), host) || host.empty()) GTEST_SKIP() << "host name unresolved";
  // Each row lacks one condition: nothing set at all, enabled with a three-part address, and a
  // valid address without Enabled. All three must fall back to the host's addresses.
  const char* cases[][2] = {{nullptr, nullptr}, {"1", "10.1.2"}, {nullptr, "10.1.2.3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c[0] ? c[0] : "-") + " " + (c[1] ? c[1] : "-"));
    // Without this the third row would still find the "1" that the second row wrote to Enabled,
    // and would test an enabled section.
    RegDeleteSettingKey("Ports\\Ports0");
    if (c[0]) WriteText("Ports\\Ports0", "Enabled", c[0]);
    if (c[1]) WriteText("Ports\\Ports0", "SMTPIPAdrr", c[1]);
    // The list built for the row before would otherwise answer for this one.
    ResetOwnAddressList();
    EXPECT_EQ(IsOwnAddress(host[0]), 1);
    EXPECT_EQ(IsOwnAddress(Address("10.1.2.3")), 0);
  }
}

TEST_F(HostUtilsTest, LocalAddressesAreAppendedAndEndWithLoopback) {
  std::vector<std::string> addresses{"kept"};
  if (!GetLocalAddresses(addresses)) GTEST_SKIP() << "host name unresolved";
  EXPECT_EQ(addresses.front(), "kept");
  EXPECT_EQ(addresses.back(), "127.0.0.1");
  // Three is the least possible: the entry already there, one host address and the loopback.
  EXPECT_GE(addresses.size(), 3u);
}

TEST_F(HostUtilsTest, MakeDirectoryPathCreatesTheFolderPart) {
  struct Case {
    const char* path;
    const char* mustExist;
    const char* mustNotExist;
    int want;
  } cases[] = {
      {"a/b/c/", "a/b/c", nullptr, 0},
      {"d/e/file", "d/e", "d/e/file", 0},
      {"a/b/c/", "a/b/c", nullptr, EEXIST},
      {"x\\y\\", "x/y", nullptr, 0},
      {"plainname", nullptr, "plainname", 0},
  };
  // The rows share one folder and depend on their order: the third repeats the first and gets
  // EEXIST only because a/b/c was made by then.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = c.path;
    // A bare name stays bare, because putting m_dir before it would give it a folder part and so
    // another result, as the check after the loop shows.
    if (path.find('/') != std::string::npos || path.find('\\') != std::string::npos) path = m_dir + path;
    EXPECT_EQ(MakeDirectoryPath(path), c.want);
    if (c.mustExist) {
      EXPECT_TRUE(fs::is_directory(m_dir + c.mustExist));
    }
    if (c.mustNotExist) {
      EXPECT_FALSE(fs::exists(m_dir + c.mustNotExist));
    }
  }
  // Only the folder part counts. That is m_dir itself, which exists, so the answer is EEXIST
  // although the last name does not.
  EXPECT_EQ(MakeDirectoryPath(m_dir + "missing-file-in-existing-folder"), EEXIST);
}

TEST_F(HostUtilsTest, UniqueNamesRacingThreadsNeverShareAName) {
  constexpr int kPerThread = 200;
  std::vector<std::string> names[2];
  platform::Thread threads[2];
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value because the loop changes it while the thread runs. Each
    // thread fills its own vector, so no lock is needed.
    ASSERT_TRUE(threads[t].Start([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string name;
        if (MakeUniqueFileName(m_dir, "M", ".msg", name)) names[t].push_back(name);
      }
      return 0u;
    }));
  }
  // Both threads must have ended before their vectors are read below.
  for (platform::Thread& thread : threads) ASSERT_TRUE(thread.Wait(60000));
  std::set<std::string> all(names[0].begin(), names[0].end());
  all.insert(names[1].begin(), names[1].end());
  // A set drops duplicates, so one shared name would leave 399 of the 400. A failed call adds no
  // name and shows up here too.
  EXPECT_EQ(all.size(), 2u * kPerThread);
  for (const std::string& name : all) {
    ASSERT_EQ(FileExists(name), 1) << name << " was handed out without being created";
  }
}

// TMPDIR names the folder while it lives.
class ScopedTempFolder {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  explicit ScopedTempFolder(const std::string& folder) {
    const char* saved = std::getenv("TMPDIR");
    m_hadValue = saved != nullptr;
    if (m_hadValue) m_saved = saved;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  // A variable that was not set before is removed again, not left behind as an empty one.
  ~ScopedTempFolder() {
    if (m_hadValue) {
      setenv("TMPDIR", m_saved.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  bool m_hadValue = false;
  std::string m_saved;
};

// Two processes forked from one thread share its random generator, so they
// try the very same candidates at the same moment: only claiming a name by
// creating it keeps them apart. Every name handed out is a file of its own.
TEST_F(HostUtilsTest, ProcessesTryingTheSameCandidatesNeverShareAName) {
  // The count travels back as the child's exit status, which holds 8 bits, and 255 already means
  // that the gate never opened. This number must therefore stay below 255.
  constexpr int kPerProcess = 100;
  // Set before the forks so that both children inherit it: the files of MakeTempFileName then land
  // in the folder that is counted at the end.
  ScopedTempFolder temp(m_dir);
  const std::string gate = m_dir + "go";
  (void)platform::RandomNumber();  // the generator exists before the forks
  platform::ChildProcess children[2];
  for (platform::ChildProcess& child : children) {
    ASSERT_TRUE(child.Start([&](platform::ChildChannel& channel) {
      // Reports ready before waiting at the gate, so the parent opens it only when both children
      // are there to race.
      channel.Ready();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Polls without sleeping so that both children leave the loop as close together as possible.
      // The deadline ends a child whose parent failed before creating the gate.
      while (!fs::exists(gate)) {
        if (std::chrono::steady_clock::now() > deadline) return 255;
      }
      int handedOut = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        std::string name;
        // Even rounds use one function and odd rounds the other, so each child asks 50 times for
        // either kind of name.
        const bool made =
            i % 2 == 0 ? MakeTempFileName(name) != 0 : MakeUniqueFileName(m_dir, "M", ".msg", name) == 1;
        if (made) ++handedOut;
      }
      return handedOut;
    }));
    ASSERT_TRUE(child.WaitReady(10000));
  }
  // Creating this file is the starting signal. It must come after the loop that waits for both
  // children.
  ASSERT_EQ(platform::CreateNewFile(gate), platform::CreateResult::kCreated);
  int handedOut = 0;
  for (platform::ChildProcess& child : children) {
    int status = -1;
    ASSERT_TRUE(child.Wait(60000, &status));
    EXPECT_EQ(status, kPerProcess);
    handedOut += status;
  }
  // Counts by extension, which leaves out the gate and the settings file in the same folder. Had
  // the children been handed one name twice, 200 successes would stand against 199 files.
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(m_dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(".msg")) ++files;
  }
  EXPECT_EQ(files, handedOut) << "two processes were handed the same name";
}

TEST_F(HostUtilsTest, UniqueTempNameLiesInTheFolderWithPrefixAndExtension) {
  std::string name;
  // Without the trailing separator the function has to add one itself, which the check for folder
  // + "/T" proves.
  std::string folder = m_dir.substr(0, m_dir.size() - 1);  // no trailing separator
  ASSERT_EQ(MakeUniqueTempName(folder, ".tmp", name), 1);
  EXPECT_EQ(name.rfind(folder + "/T", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  std::string untouched = "untouched";
  // A missing folder must fail and leave the caller's string as it was.
  EXPECT_EQ(MakeUniqueTempName(m_dir + "no-such-folder", ".tmp", untouched), 0);
  EXPECT_EQ(untouched, "untouched");
}

TEST_F(HostUtilsTest, TempFileIsCreatedInTheTemporaryFolder) {
  const char* saved = std::getenv("TMPDIR");
  std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", m_dir.c_str(), 1);
  std::string name;
  uint32_t number = MakeTempFileName(name);
  // The variable is put back before the first ASSERT, so a failure below cannot leave later tests
  // with a folder that is gone.
  if (saved) {
    setenv("TMPDIR", savedValue.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_NE(number, 0u);
  char expected[32];
  // The returned number and the name must agree, in upper-case hex without padding: 0x1A2B gives
  // "T1A2B.tmp".
  std::snprintf(expected, sizeof expected, "T%X.tmp", number);
  EXPECT_EQ(name, m_dir + expected);
  EXPECT_EQ(FileExists(name), 1);
}

TEST_F(HostUtilsTest, FileExistsOnlyForReadableFiles) {
  ASSERT_EQ(platform::CreateNewFile(m_dir + "f"), platform::CreateResult::kCreated);
  EXPECT_EQ(FileExists(m_dir + "f"), 1);
  EXPECT_EQ(FileExists(m_dir + "g"), 0);
  // A folder exists but is not a file, so it gives 0.
  EXPECT_EQ(FileExists(m_dir), 0);
}

TEST_F(HostUtilsTest, DiskSpaceOfAFolderAndOfNothing) {
  uint64_t total = 0, free = 0;
  uint32_t sectors = 0, bytes = 0;
  ASSERT_EQ(GetDiskFreeSpaceForPath(m_dir, total, free, nullptr, nullptr, &sectors, &bytes), 1);
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  // Widened before multiplying so the product cannot wrap at 32 bits.
  EXPECT_GT(uint64_t{sectors} * bytes, 0u);
  uint64_t kept = 7;
  // One variable serves as both outputs, so a write to either would change the 7.
  EXPECT_EQ(GetDiskFreeSpaceForPath(m_dir + "no/such", kept, kept), 0);
  EXPECT_EQ(kept, 7u);
}

TEST_F(HostUtilsTest, RegistryTreeIsCopiedBelowTheDestination) {
  using namespace platform;
  RegKey source, destination, leaf;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Src", source), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(source, "Top", REG_SZ, "x", 2), ERROR_SUCCESS);
  // Creates A and B in one call; the value sits two levels down, so it arrives only if the copy
  // recurses.
  ASSERT_EQ(RegCreateKeyEx(source, "A\\B", leaf), ERROR_SUCCESS);
  const uint32_t number = 42;
  ASSERT_EQ(RegSetValueEx(leaf, "N", REG_DWORD, &number, 4), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Dst", destination), ERROR_SUCCESS);
  ASSERT_EQ(RegCopyKeyTree(destination, source), ERROR_SUCCESS);

  RegKey copied;
  ASSERT_EQ(RegOpenKeyEx(destination, "A\\B", copied), ERROR_SUCCESS);
  uint32_t type = 0, value = 0, size = 4;
  ASSERT_EQ(RegQueryValueEx(copied, "N", &type, &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 42u);
  // The size is both input and output, so it is set again before the next query.
  size = 4;
  EXPECT_EQ(RegQueryValueEx(destination, "Top", &type, &value, &size), ERROR_FILE_NOT_FOUND)
      << "the given key's own values are not copied";

  RegKey empty, target;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Empty", empty), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Target", target), ERROR_SUCCESS);
  EXPECT_EQ(RegCopyKeyTree(target, empty), ERROR_SUCCESS);
  // Starting at 9 makes sure the zero below comes from the query.
  uint32_t subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKey(target, &subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  // The destination is Src\A\B, which lies inside the source, so the copy is refused.
  EXPECT_EQ(RegCopyKeyTree(leaf, source), ERROR_INVALID_PARAMETER) << "copy into itself";
}

TEST_F(HostUtilsTest, ServiceAccountNeedsASettingAndAValidLogon) {
  EXPECT_EQ(GetNTAccount(), 0) << "no account set";
  WriteText("General", "NTAccount", "corvane-no-such-user-x7");
  WriteText("General", "NTPwd", "secret");
  EXPECT_EQ(GetNTAccount(), 0);
  platform::SystemAccount account;
  // A refused logon must not leave an account behind for later callers.
  EXPECT_FALSE(GetServiceAccount(account));
}

TEST(HostUtilsConsoleTest, FileIconsByTheNamesExtension) {
  const struct {
    const char* name;
    IconHandle icon;
  } cases[] = {
      {"report.txt", kFileIconText},
      {"REPORT.PDF", kFileIconPdf},
      {"C:\\Users\\x\\photo.Jpeg", kFileIconImage},
      {"/tmp/dir.zip/notes", kFileIconGeneric},  // the extension of the last part only
      {"archive.tar.gz", kFileIconArchive},
      {"setup.exe", kFileIconProgram},
      {"page.html", kFileIconWeb},
      {"forwarded.eml", kFileIconMessage},
      {"song.mp3", kFileIconAudio},
      {"clip.mp4", kFileIconVideo},
      {"sheet.xlsx", kFileIconSpreadsheet},
      {"slides.odp", kFileIconPresentation},
      {"letter.docx", kFileIconDocument},
      {"unknown.qqq", kFileIconGeneric},
      {"trailing.", kFileIconGeneric},
      {"noextension", kFileIconGeneric},
      {"", kNoIcon},
  };
  // Only the last extension decides, so "archive.tar.gz" goes by "gz". A final dot counts as no
  // known extension, and only the empty name gets no icon.
  for (const auto& c : cases) EXPECT_EQ(GetFileIcon(c.name), c.icon) << c.name;
}

TEST(HostUtilsConsoleTest, WindowConveniencesAnswerNoneWithoutAConsole) {
  std::string folder = "kept";
  EXPECT_EQ(BrowseForFolder(folder, platform::kNoWindow), 0);
  // A cancelled choice leaves the caller's folder as it was.
  EXPECT_EQ(folder, "kept");
  EXPECT_EQ(BrowseForFolderToWindow(platform::kNoWindow, platform::kNoWindow), 0);
  EXPECT_EQ(LoadWtsApi(), 0);
}

}  // namespace
