/*
 * Runs the settings functions, the run flags and the settings tool against a registry file in a
 * temporary folder, so that what one call stores is read back by another or compared as file text.
 * The fixture points the registry layer at that file and resets the process-wide state the tests
 * share: cached folders, run flags and the registry fault hook. Many tests walk a table of cases
 * and name the current row with SCOPED_TRACE. Failures of the registry itself are produced by the
 * fault hook, which is asked per operation and answers with an error number. Tests that request a
 * server stop do so in a child process, since resuming does not take a stop back.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "build_version.h"
#include "core/server_log.h"
#include "core/tools/settings_tool.h"
#include "platform/registry.h"
#include "platform/string_resources.h"
#include "platform/test_folder.h"

namespace {

namespace fs = std::filesystem;

// A settings file of its own, fresh folder caches and idle run flags.
class SettingsTest : public testing::Test {
 protected:
  // The registry path is set before the folder caches are dropped, so that the next folder lookup
  // reads this test's file. ResumeServer lowers hold and pause, the interrupt state is then set to
  // 0 explicitly, and the scheduler is marked idle because a busy mark left by an earlier test
  // would make a hold wait. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_FALSE(m_folder.Root().empty());
    platform::SetRegistryFilePath(m_file.string());
    ResetFolderCachesForTest();
    ResumeServer();
    SetServerStateAndWake(0);
    SetSchedulerBusy(0);
  }
  // Runs after a failed test too, so a hook that a test left behind when an assertion ended it
  // early does not reach the next one. The caches are dropped because they may hold folders read
  // from this test's file.
  void TearDown() override {
    platform::SetRegistryFaultHookForTest(nullptr);
    platform::SetRegistryFilePath("");
    ResetFolderCachesForTest();
  }
  // The size counts the terminating zero: "2" is written as 2 bytes. The assertion ends only this
  // helper; the calling test is marked failed but goes on.
  void WriteText(const char* section, const char* name, const std::string& text) {
    ASSERT_EQ(RegWriteSetting(section, name, kRegString, text.c_str(), uint32_t(text.size() + 1)), 1);
  }

  // The order of these three members matters: members are initialised as declared, m_dir is taken
  // from m_folder and m_file from m_dir.
  platform::TestFolder m_folder;
  fs::path m_dir = m_folder.Root();
  fs::path m_file = m_dir / "corvane.reg";
};

// Host needs 24 bytes with its zero and Timeout needs 4, so buffers of 8 and 3 bytes make the
// reads fail for lack of room, while the first two rows fail because nothing is stored there.
TEST_F(SettingsTest, ReadKeepsTheCallersDefaultWhenItCannotRead) {
  WriteText("Delivery", "Host", "a-rather-long-host-name");
  uint32_t number = 42;
  ASSERT_EQ(RegWriteSetting("Delivery", "Timeout", kRegNumber, &number, 4), 1);
  const struct {
    const char* name;
    const char* section;
    const char* value;
    uint32_t size;
  } cases[] = {
      {"missing section", "Nowhere", "Timeout", 8},
      {"missing value", "Delivery", "Retries", 8},
      {"text longer than the buffer", "Delivery", "Host", 8},
      {"number into fewer than 4 bytes", "Delivery", "Timeout", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[8];
    // The buffer is filled without a terminating zero and compared over its full 8 bytes, so even
    // a partly copied value shows up.
    std::memset(buffer, 'd', sizeof buffer);
    EXPECT_EQ(RegReadSetting(c.section, c.value, buffer, c.size), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, 'd')) << "the default was overwritten";
  }
  // The preset 360 differs from the stored 42, so the check below tells a value that was read from
  // a default that stayed.
  uint32_t timeout = 360;
  EXPECT_EQ(RegReadSetting("DELIVERY", "timeout", &timeout, 4), 1) << "names match without case";
  EXPECT_EQ(timeout, 42u);
}

TEST_F(SettingsTest, NumberStoredAsTextKeepsTheDefaultAndIsLoggedOnce) {
  WriteText("Services\\Service1", "Port", "2525");
  // Counts the log lines holding both the value's full name and the complaint; the combined
  // condition adds 1 or 0 per line.
  auto logged = [] {
    int n = 0;
    for (const LogLine& line : TheLogControl().Lines())
      n += line.text.find("Services\\Service1\\Port") != std::string::npos &&
           line.text.find("is a text where a number is expected") != std::string::npos;
    return n;
  };
  // The log belongs to the process and may already hold lines from earlier, so only the growth is
  // checked.
  const int before = logged();
  for (int i = 0; i < 2; ++i) {
    uint32_t port = 0;
    EXPECT_EQ(RegReadSetting("Services\\Service1", "Port", &port, sizeof port), 0);
    EXPECT_EQ(port, 0u) << "the first bytes of the text must not become the port";
  }
  EXPECT_EQ(logged() - before, 1) << "logged once, not at every read";
}

TEST_F(SettingsTest, TextsReachTheCallerTerminatedEvenWhenStoredWithout) {
  // Goes past RegWriteSetting to the registry layer in order to store texts whose size leaves out
  // the terminating zero.
  platform::RegKey key;
  ASSERT_EQ(
      platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\General", key),
      platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSetValueEx(key, "Bare", platform::REG_SZ, "abc", 3), platform::ERROR_SUCCESS);
  // Stores the three bytes 'a', 0, 'b': the last text has no zero of its own and the list has no
  // closing one.
  ASSERT_EQ(platform::RegSetValueEx(key, "List", platform::REG_MULTI_SZ, "a\0b", 3), platform::ERROR_SUCCESS);
  // The three stored bytes would fit exactly, but the zero the reader adds needs a fourth, so the
  // read must fail and leave the buffer alone.
  char exact[3] = {'x', 'x', 'x'};
  EXPECT_EQ(RegReadSetting("General", "Bare", exact, sizeof exact), 0) << "no room for the terminating zero";
  EXPECT_EQ(std::string(exact, 3), "xxx");
  char text[8];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(RegReadSetting("General", "Bare", text, sizeof text), 1);
  EXPECT_STREQ(text, "abc");
  char list[8];
  std::memset(list, 'x', sizeof list);
  EXPECT_EQ(RegReadSetting("General", "List", list, sizeof list), 1);
  // Two zeros must follow 'b', one ending that text and one ending the list. The buffer was filled
  // with 'x', so they can only come from the read.
  EXPECT_EQ(std::string(list, 5), std::string("a\0b\0\0", 5));
}

// Asks the readers that fall back to the catalogue and the Find readers for the same values. Where
// a value is missing or unusable the first give the default and the second give nothing, which is
// what isSet records.
TEST_F(SettingsTest, SharedReadersGiveTheValueOrTheCatalogueDefault) {
  const uint32_t port = 2525;
  ASSERT_EQ(RegWriteSetting("Delivery", "SMTPPort", kRegNumber, &port, 4), 1);
  ASSERT_EQ(RegWriteSetting("Services\\Service3\\SMTP", "SMTPMsgSize", kRegNumber, &port, 4), 1);
  // A port stored as text, one above the default of 1080, so a reader that converted the text
  // would return 1081 and be noticed.
  WriteText("Connection", "ProxyPort", "1081");
  WriteText("Connection", "Proxy", "mail.example");
  const struct {
    const char* name;
    const char* section;
    const char* value;
    uint32_t want;
    bool isSet;
  } numbers[] = {
      {"a number", "Delivery", "SMTPPort", 2525, true},
      {"a number of a numbered section", "Services\\Service3\\SMTP", "SMTPMsgSize", 2525, true},
      {"missing", "Delivery", "ThreadMax", 5, false},
      {"missing, its default 1 where 0 would be wrong", "Services\\Service7\\SMTP", "DisableRelaying", 1, false},
      {"missing, a negative default", "Schedule", "Priority", 0xFFFFFFFFu, false},
      {"a number stored as text", "Connection", "ProxyPort", 1080, false},
      {"an address", "Services\\Service3", "IP", 0, false},
      {"absent from the catalogue", "General", "Nowhere", 0, false},
      {"its default derived by its reader", "Delivery", "ReturnToSenderWarnDays", 0, false},
  };
  // The negative default comes back as its 32-bit pattern: -1 reads as 0xFFFFFFFF. The last two
  // rows expect 0 because the catalogue has no default to give, either for want of the value or
  // because its reader derives it.
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SettingNumber(c.section, c.value), c.want);
    EXPECT_EQ(FindSettingNumber(c.section, c.value).has_value(), c.isSet);
  }
  const struct {
    const char* name;
    const char* value;
    size_t maxLength;
    const char* want;
    bool isSet;
  } texts[] = {
      {"fits exactly", "Proxy", 12, "mail.example", true},
      {"one byte too long", "Proxy", 11, "", false},
      {"missing, a default of its own", "DialCommand", 255, "pon", false},
  };
  // "mail.example" has 12 characters and the limit does not count the zero, so 12 accepts it. At
  // 11 the text is refused whole rather than cut, and the default is used.
  for (const auto& c : texts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SettingText("Connection", c.value, c.maxLength), c.want);
    EXPECT_EQ(FindSettingText("Connection", c.value, c.maxLength).has_value(), c.isSet);
  }
  EXPECT_EQ(SettingText("Connection", "Proxy"), "mail.example") << "any length";
  EXPECT_EQ(SettingText("Connection", "HangUpCommand"), "poff");
}

TEST_F(SettingsTest, ObserverSeesTheCatalogueDefault) {
  std::vector<SettingRead> reads;
  // The observer records into a local vector by reference, so it must be removed before this test
  // returns.
  SetSettingReadObserver([&reads](const SettingRead& read) { reads.push_back(read); });
  // The fresh file holds neither value, so both reads fall back to the catalogue. Their results
  // are ignored because only what the observer receives matters here.
  SettingNumber("Delivery", "ReturnToSenderDays");
  SettingText("Connection", "DialCommand", 255);
  // Removed ahead of the assertion below, which can end the test early and would otherwise leave
  // the observer pointing at a vector that is gone.
  SetSettingReadObserver(nullptr);
  // Fatal on purpose, since the checks below index both entries.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_TRUE(reads[0].isNumber);
  EXPECT_EQ(reads[0].number, 5u) << "the days the router waits before returning mail";
  EXPECT_FALSE(reads[0].found);
  EXPECT_FALSE(reads[1].isNumber);
  EXPECT_EQ(reads[1].text, "pon");
}

// Makes the write fail at its two stages: first the key can be created but the value cannot be
// set, then the key itself cannot be created.
TEST_F(SettingsTest, WriteReportsAFailedWrite) {
  uint32_t number = 1;
  platform::SetRegistryFaultHookForTest([](std::string_view operation, std::string_view) {
    return operation == "SetValue" ? platform::ERROR_WRITE_FAULT : platform::ERROR_SUCCESS;
  });
  EXPECT_EQ(RegWriteSetting("General", "Flag", kRegNumber, &number, 4), 0)
      << "value not written, key created";
  // The hook is lifted first, so that the second failure comes from the file path alone, whose
  // folder does not exist.
  platform::SetRegistryFaultHookForTest(nullptr);
  platform::SetRegistryFilePath((m_dir / "no-such-folder" / "x.reg").string());
  EXPECT_EQ(RegWriteSetting("General", "Flag", kRegNumber, &number, 4), 0) << "key not created";
}

// The return values differ in sense. Deleting a missing value gives 0, deleting a missing section
// gives 1, and RegDeleteKeyTree returns an error number, so its 0 means success.
TEST_F(SettingsTest, DeletesSectionsAndValues) {
  WriteText("Services\\Service1", "Name", "SMTP");
  WriteText("Services\\Service2", "Name", "POP3");
  WriteText("Services", "Count", "2");
  // Finds "Count" although asked for "count"; the second call gets 0 because the value is already
  // gone.
  EXPECT_EQ(RegDeleteSettingValue("Services", "count"), 1);
  EXPECT_EQ(RegDeleteSettingValue("Services", "Count"), 0);
  EXPECT_EQ(RegDeleteSettingValue("Nowhere", "Count"), 0);
  // Services still has two subkeys at this point, so this also checks that a section is removed
  // together with what lies under it.
  EXPECT_EQ(RegDeleteSettingKey("Services"), 1);
  char buffer[8] = "none";
  EXPECT_EQ(RegReadSetting("Services\\Service1", "Name", buffer, sizeof buffer), 0);
  EXPECT_EQ(RegDeleteSettingKey("Services"), 1) << "a missing section is already gone";
  EXPECT_EQ(RegDeleteKeyTree("Software\\Nothing\\Here"), 0);
}

// Refuses the deletion of one subkey and counts how often it is tried, which shows that the delete
// gives up there instead of retrying.
TEST_F(SettingsTest, SectionDeleteStopsAtASubkeyItCannotRemove) {
  WriteText("Get\\Get1", "Host", "a");
  WriteText("Get\\Get2", "Host", "b");
  int attempts = 0;
  // Denies only key deletions whose path ends in Get1 and lets the rest through. The counter is
  // captured by reference so the test can read it between calls.
  platform::SetRegistryFaultHookForTest([&](std::string_view operation, std::string_view path) {
    if (operation != "DeleteKey" || !path.ends_with("Get1")) return platform::ERROR_SUCCESS;
    ++attempts;
    return platform::ERROR_ACCESS_DENIED;
  });
  EXPECT_EQ(RegDeleteSettingKey("Get"), 0);
  EXPECT_EQ(attempts, 1);
  // This function takes a path below HKEY_LOCAL_MACHINE, not a section, hence the product key in
  // front, and it hands back the registry's own error number instead of 0 or 1. One more attempt
  // brings the count to 2.
  EXPECT_EQ(RegDeleteKeyTree((std::string(kProductKey) + "\\Get").c_str()),
            int(platform::ERROR_ACCESS_DENIED));
  EXPECT_EQ(attempts, 2);
}

TEST_F(SettingsTest, SpoolFolderRules) {
  const struct {
    const char* name;
    const char* value;  // null: no SpoolDir value
    const char* want;
  } cases[] = {
      {"missing", nullptr, "./"},
      {"no trailing separator", "/srv/mail", "/srv/mail/"},
      {"trailing separator kept single", "/srv/mail/", "/srv/mail/"},
      {"trailing white space trimmed", "/srv/mail \t ", "/srv/mail/"},
      {"relative", "store", "store/"},
      {"empty", "", "./"},
      {"only white space", "   ", "./"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the folder cached by the first row would answer for the later ones.
    ResetFolderCachesForTest();
    // Removes the value left by the row before, which matters for a row whose value is null. The
    // result is not checked because on the first row there is nothing to delete.
    RegDeleteSettingValue("General", "SpoolDir");
    if (c.value != nullptr) WriteText("General", "SpoolDir", c.value);
    EXPECT_EQ(GetSpoolDir(), c.want);
    EXPECT_EQ(SpoolPath("store4.dbf"), std::string(c.want) + "store4.dbf");
    // The old content shows that the call replaces the string and does not append; a null name
    // gives the folder alone, with its separator.
    std::string out = "old";
    GetSpoolPath(out, nullptr);
    EXPECT_EQ(out, c.want);
  }
}

// The setting is changed between two lookups without a cache reset, so the second lookup still has
// to give the first folder.
TEST_F(SettingsTest, SpoolFolderIsReadOnce) {
  WriteText("General", "SpoolDir", "/first");
  EXPECT_EQ(GetSpoolDir(), "/first/");
  WriteText("General", "SpoolDir", "/second");
  EXPECT_EQ(GetSpoolDir(), "/first/") << "a change shows only after a restart";
  EXPECT_EQ(SpoolPath("x"), "/first/x");
}

// Covers the program folder first without an App Paths entry and then with one. The entry is built
// in two steps so that the state with a default value but no "Path" is checked as well.
TEST_F(SettingsTest, ProgramFolderFromAppPathsElseTheProgramsFolder) {
  const std::string appKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\pelmora.exe";
  std::string defaultValue = "unset", path = "unset";
  EXPECT_EQ(GetAppPathFromRegistry("pelmora.exe", defaultValue, path), 0);
  // The path started as "unset", so this shows it is emptied even though the whole key is missing.
  EXPECT_EQ(path, "");

  std::string program;
  GetProgramPath(program, "pelmora");
  // Without an entry the folder is that of the running executable, here the test program, found
  // through Linux's /proc link.
  fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(program, self.parent_path().string() + "/pelmora");

  platform::RegKey key;
  ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, appKey, key), platform::ERROR_SUCCESS);
  // The empty value name is the key's default value. The size is the text's 20 characters plus its
  // zero.
  ASSERT_EQ(platform::RegSetValueEx(key, "", platform::REG_SZ, "/opt/corvane/pelmora", 21),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(GetAppPathFromRegistry("PELMORA.EXE", defaultValue, path), 1);
  EXPECT_EQ(defaultValue, "/opt/corvane/pelmora");
  EXPECT_EQ(path, "") << "Path missing";
  // 15 bytes are 12 characters, two trailing blanks and the zero; the expected path further down
  // shows that the blanks are trimmed before the separator is added.
  ASSERT_EQ(platform::RegSetValueEx(key, "Path", platform::REG_SZ, "/opt/corvane  ", 15),
            platform::ERROR_SUCCESS);
  // The lookup above has already cached the test program's folder, so the new entry is seen only
  // after a reset.
  ResetFolderCachesForTest();
  GetProgramPath(program, "pelmora");
  EXPECT_EQ(program, "/opt/corvane/pelmora");
}

// An empty folder still gets a separator, so "" and "a.dbf" give "/a.dbf", and an empty name
// leaves "./" unchanged.
TEST(JoinPath, AddsOneSeparator) {
  const struct {
    const char* folder;
    const char* name;
    const char* want;
  } cases[] = {
      {"/srv/mail", "a.dbf", "/srv/mail/a.dbf"},
      {"/srv/mail/", "a.dbf", "/srv/mail/a.dbf"},
      {"", "a.dbf", "/a.dbf"},
      {"./", "", "./"},
      {"rel", "sub/x", "rel/sub/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    EXPECT_EQ(JoinPath(c.folder, c.name), c.want);
  }
}

// A null prefix behaves like the empty one and matches, while a null text fails against a prefix
// that is not empty. The last row uses a byte outside ASCII, which must match itself after
// upper-casing.
TEST(StartsWithNoCase, ComparesUpperCased) {
  const struct {
    const char* prefix;
    const char* text;
    int want;
  } cases[] = {
      {"", "anything", 1},
      {"", "", 1},
      {"HELO", "helo there", 1},
      {"helo", "HELO", 1},
      {"MAIL FROM:", "mail from:<a@b>", 1},
      {"HELO", "HEL", 0},
      {"HELO", "EHLO x", 0},
      {"x", "", 0},
      {nullptr, "a", 1},
      {"a", nullptr, 0},
      {"\xE9", "\xE9t\xE9", 1},
  };
  for (const auto& c : cases) {
    // Null entries are replaced for the label, because a std::string must not be built from a null
    // pointer.
    SCOPED_TRACE(std::string(c.prefix ? c.prefix : "(null)") + " / " + (c.text ? c.text : "(null)"));
    EXPECT_EQ(StartsWithNoCase(c.prefix, c.text), c.want);
  }
}

TEST_F(SettingsTest, HoldPauseAndResume) {
  // With 0 there is no wait, so only the flags change: hold and interrupt are raised together.
  SetHoldFlagAndWait(0);
  EXPECT_EQ(IsHoldFlagSet(), 1);
  EXPECT_EQ(GetServerState(), 1) << "hold interrupts the waits in progress";
  EXPECT_EQ(GetResolverServerState(), 1);
  ClearHoldFlag();
  EXPECT_EQ(IsHoldFlagSet(), 0);
  PauseServer();
  EXPECT_EQ(IsServerPaused(), 1);
  EXPECT_EQ(IsHoldFlagSet(), 1) << "a paused server is also held";
  ResumeServer();
  EXPECT_EQ(IsServerPaused(), 0);
  EXPECT_EQ(IsHoldFlagSet(), 0);
  // Lowers the interrupt through its own setter, which has to reach the resolver's copy too.
  SetServerStateAndWake(0);
  EXPECT_EQ(GetServerState(), 0);
  EXPECT_EQ(GetResolverServerState(), 0);
  EXPECT_EQ(IsServerStopping(), 0);
}

TEST_F(SettingsTest, ResumeLowersTheInterruptThatPauseRaised) {
  // The interrupt state stops every session's sends and waits; a resumed
  // server must serve at once, not after the delivery scheduler's next round.
  PauseServer();
  // Fatal, because if the pause had not raised the interrupt, the zeros checked after the resume
  // would prove nothing.
  ASSERT_EQ(GetServerState(), 1);
  ResumeServer();
  EXPECT_EQ(GetServerState(), 0);
  EXPECT_EQ(GetResolverServerState(), 0);
  EXPECT_EQ(IsHoldFlagSet(), 0);
}

// The stop arrives between pause and resume, and the resume must then leave the interrupt raised
// in both copies. The exit code carries the result out of the child process, whose flags do not
// touch this one.
TEST(RunFlags, ResumeLeavesAStoppingServerInterrupted) {
  EXPECT_EXIT(
      {
        PauseServer();
        RequestServerStop();
        ResumeServer();
        std::exit(GetServerState() == 1 && GetResolverServerState() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A wait of 60 would mean up to 600 seconds, so a quick return shows that the idle scheduler is
// noticed.
TEST_F(SettingsTest, HoldReturnsAtOnceWhenTheSchedulerIsIdleOrNoWaitIsAsked) {
  EXPECT_EQ(SetHoldFlagAndWait(60), 1);  // idle: would time the test out if it waited
  // The busy mark stays raised when the test ends; SetUp lowers it for the next test of this
  // fixture.
  SetSchedulerBusy(1);
  EXPECT_EQ(SetHoldFlagAndWait(0), 1);  // busy, but n = 0 never waits
  EXPECT_EQ(SetHoldFlagAndWait(-3), 1);
}

TEST_F(SettingsTest, HoldWaitsForTheSchedulerToLeaveItsCycle) {
  // Raised before the thread starts, so the hold below cannot find the scheduler idle by mistake.
  SetSchedulerBusy(1);
  std::atomic<bool> cleared{false};
  std::thread scheduler([&] {
    // Leaves its cycle once it sees the hold, as the scheduler does.
    for (int i = 0; i < 100000 && IsHoldFlagSet() == 0; ++i) std::this_thread::yield();
    // Set before the busy mark is lowered: if the hold returns because the scheduler became idle,
    // this must already be true. In the other order the final check could fail now and then.
    cleared = true;
    SetSchedulerBusy(0);
  });
  // One round allows up to 10 seconds, far more than the thread should need once it sees the hold.
  EXPECT_EQ(SetHoldFlagAndWait(1), 1);
  scheduler.join();
  EXPECT_TRUE(cleared) << "returned before the scheduler left its cycle";
}

// The three flags are read into ok before the resume and the cleared interrupt, since those could
// change the interrupt state. The stop flag must outlast both calls.
TEST(RunFlags, StopIsSetOnceWithTheInterrupt) {
  EXPECT_EXIT(
      {
        RequestServerStop();
        bool ok = IsServerStopping() == 1 && GetServerState() == 1 && GetResolverServerState() == 1;
        ResumeServer();
        SetServerStateAndWake(0);
        std::exit(ok && IsServerStopping() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProgramVersion, FormatsEightNumbersFromTheBuild) {
  // Builds the expected text from the build's own constants, so a new version number needs no
  // change here. The fourth number of both versions is fixed at 0.
  std::string want =
      "Version " + std::to_string(CORVANE_VERSION_MAJOR) + "." + std::to_string(CORVANE_VERSION_MINOR) + "." +
      std::to_string(CORVANE_VERSION_PATCH) + ".0 (file version " + std::to_string(CORVANE_VERSION_MAJOR) +
      "." + std::to_string(CORVANE_VERSION_MINOR) + "." + std::to_string(CORVANE_VERSION_PATCH) + ".0)";
  // Called before LoadProgramVersion, so formatting must not depend on that call; the stored text
  // is checked after it.
  EXPECT_EQ(FormatVersionString(), want);
  LoadProgramVersion();
  EXPECT_EQ(GetProgramVersionText(), want);
  // The version format is looked up by its string resource number, so a number in use twice could
  // bring up the wrong text.
  EXPECT_TRUE(platform::DuplicateStringResourceIds().empty());
}

// The settings tool's commands, run in-process against the test's file.
class SettingsToolTest : public SettingsTest {
 protected:
  // The arguments start at the command, with no program name. The output strings are overwritten,
  // not appended to, and a null pointer discards that stream.
  int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    std::ostringstream o, e;
    int status = RunSettingsTool(args, o, e);
    if (out != nullptr) *out = o.str();
    if (err != nullptr) *err = e.str();
    return status;
  }
};

TEST_F(SettingsToolTest, SetsGetsAndExports) {
  // The rows write to one section in turn, and the export below lists them in that order. 0x10 is
  // shown by get as 16 and exported as 00000010; -1 wraps to 4294967295, exported as ffffffff. The
  // last row has an empty name, the section's default value, exported as "@".
  const struct {
    std::vector<std::string> set;
    const char* get;
    const char* want;
  } cases[] = {
      {{"set", "General", "SpoolDir", "/srv/mail/"}, "SpoolDir", "/srv/mail/\n"},
      {{"set", "General", "EventLevel", "--dword", "0x10"}, "EventLevel", "16\n"},
      {{"set", "General", "Minus", "--dword", "-1"}, "Minus", "4294967295\n"},
      {{"set", "General", "Blob", "--binary", "00ff,10"}, "Blob", "00ff10\n"},
      {{"set", "General", "Hosts", "--multi", "a", "b c"}, "Hosts", "a\nb c\n"},
      {{"set", "General", "Home", "--expand", "%HOME%"}, "Home", "%HOME%\n"},
      {{"set", "General", "", "dflt"}, "", "dflt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.get);
    ASSERT_EQ(Run(c.set), kToolDone);
    std::string out;
    // Asks for "general" where the row wrote "General", so the lookup has to ignore case.
    EXPECT_EQ(Run({"get", "general", c.get}, &out), kToolDone);
    EXPECT_EQ(out, c.want);
  }
  std::string exported;
  ASSERT_EQ(Run({"export", "General"}, &exported), kToolDone);
  // The hex bytes show how texts are stored. The list "a", "b c" is 61 00, then 62 20 63 00, then
  // one more 00 closing it, and %HOME% is kept unexpanded with its zero.
  EXPECT_EQ(exported,
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\General]\n"
            "\"SpoolDir\"=\"/srv/mail/\"\n"
            "\"EventLevel\"=dword:00000010\n"
            "\"Minus\"=dword:ffffffff\n"
            "\"Blob\"=hex:00,ff,10\n"
            "\"Hosts\"=hex(7):61,00,62,20,63,00,00\n"
            "\"Home\"=hex(2):25,48,4f,4d,45,25,00\n"
            "@=\"dflt\"\n\n");
  EXPECT_EQ(platform::ReadAll(m_file), exported) << "the file holds just the product key";
}

TEST_F(SettingsToolTest, RefusesBadCommandsAndReportsMissingValues) {
  // Gives the section one value, so that asking for "Missing" fails on the value and not on the
  // section, and so that the deletes at the end have something to remove.
  ASSERT_EQ(Run({"set", "General", "Name", "x"}), kToolDone);
  // 4294967296 is one more than 32 bits can hold, "abc" has an odd number of hex digits and "zz"
  // has none. An empty text inside a list is refused, as in a multi-string it would mark the end.
  const struct {
    std::vector<std::string> args;
    int want;
  } cases[] = {
      {{}, kToolUsage},
      {{"frobnicate"}, kToolUsage},
      {{"get", "General"}, kToolUsage},
      {{"get", "General", "Missing"}, kToolNotFound},
      {{"get", "Nowhere", "Name"}, kToolNotFound},
      {{"set", "General", "N", "--dword", "12x"}, kToolUsage},
      {{"set", "General", "N", "--dword", "4294967296"}, kToolUsage},
      {{"set", "General", "N", "--binary", "abc"}, kToolUsage},
      {{"set", "General", "N", "--binary", "zz"}, kToolUsage},
      {{"set", "General", "N", "--multi", "a", ""}, kToolUsage},
      {{"set", "General", "N", "--string", "a", "b"}, kToolUsage},
      {{"set", "General", "N", "--what", "a"}, kToolUsage},
      {{"delete", "General", "Missing"}, kToolNotFound},
      {{"delete", ""}, kToolUsage},
      {{"export", "Nowhere"}, kToolNotFound},
      {{"--version", "extra"}, kToolUsage},
  };
  // Taken once before the loop, so the single comparison after it covers all the rows together.
  std::string before = platform::ReadAll(m_file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(Run(c.args), c.want);
  }
  EXPECT_EQ(platform::ReadAll(m_file), before) << "a refused command changes nothing";
  // The value goes first and then the section, which must still exist after losing its only value.
  EXPECT_EQ(Run({"delete", "General", "Name"}), kToolDone);
  EXPECT_EQ(Run({"delete", "General"}), kToolDone);
  EXPECT_EQ(Run({"get", "General", "Name"}), kToolNotFound);
}

TEST_F(SettingsToolTest, ValuesTheServerReadsAreWrittenAsTheKindItReads) {
  const struct {
    const char* name;
    std::vector<std::string> set;
    int want;
    const char* exported;  // the value's line in the export ("" when refused)
    const char* shown;     // what get prints
  } cases[] = {
      {"a port given as text becomes a number", {"set", "Services\\Service1", "Port", "2525"}, kToolDone,
       "\"Port\"=dword:000009dd", "2525\n"},
      {"a port that is no number is refused", {"set", "Services\\Service1", "Port", "--string", "25x"}, kToolUsage, "",
       ""},
      {"an address as a dotted quad", {"set", "Services\\Service1", "IP", "127.0.0.1"}, kToolDone,
       "\"IP\"=dword:0100007f", "127.0.0.1\n"},
      {"an address that is no dotted quad", {"set", "Services\\Service1", "IP", "127.0.0"}, kToolUsage, "", ""},
      {"an address read as a text stays a text", {"set", "QA", "TreatAsRemote", "--string", "127.0.0.3"}, kToolDone,
       "\"TreatAsRemote\"=\"127.0.0.3\"", "127.0.0.3\n"},
      {"an address read as a text given as a number", {"set", "QA", "TreatAsRemote", "--dword", "0x0300007f"},
       kToolDone, "\"TreatAsRemote\"=\"127.0.0.3\"", "127.0.0.3\n"},
      {"an address read as a text that is no dotted quad", {"set", "QA", "TreatAsRemote", "localhost"}, kToolUsage,
       "", ""},
      // One reading of an address on both sides: the server would read a
      // leading zero as octal (127.0.0.010 as 127.0.0.8), and cannot use
      // 255.255.255.255.
      {"an address with a leading zero", {"set", "QA", "TreatAsRemote", "127.0.0.010"}, kToolUsage, "", ""},
      {"an address with a leading zero that is no octal", {"set", "QA", "TreatAsRemote", "127.0.0.08"}, kToolUsage,
       "", ""},
      {"the all-ones address read as a text", {"set", "QA", "TreatAsRemote", "255.255.255.255"}, kToolUsage, "", ""},
      {"the all-ones address given as a number", {"set", "QA", "TreatAsRemote", "--dword", "0xffffffff"},
       kToolUsage, "", ""},
      {"a listening address with a leading zero", {"set", "Services\\Service1", "IP", "127.000.0.1"}, kToolUsage,
       "", ""},
      {"the all-ones listening address", {"set", "Services\\Service1", "IP", "255.255.255.255"}, kToolUsage, "",
       ""},
      {"the all-ones listening address as a number", {"set", "Services\\Service1", "IP", "--dword", "0xffffffff"},
       kToolUsage, "", ""},
      {"every address as a dotted quad", {"set", "Services\\Service1", "IP", "0.0.0.0"}, kToolDone,
       "\"IP\"=dword:00000000", "0.0.0.0\n"},
      {"a number for a text value is refused", {"set", "General", "PrimaryDomain", "--dword", "5"}, kToolUsage, "",
       ""},
      {"a value the server does not read is written as given", {"set", "General", "MyOwn", "7"}, kToolDone,
       "\"MyOwn\"=\"7\"", "7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for each row, because accepted rows change the file the next ones start from.
    const std::string before = platform::ReadAll(m_file);
    std::string err;
    EXPECT_EQ(Run(c.set, nullptr, &err), c.want) << err;
    std::string exported;
    Run({"export"}, &exported);
    // A refused row must leave the file byte for byte as it was and say so in its message. Its
    // empty exported and shown fields are not looked at.
    if (c.want != kToolDone) {
      EXPECT_EQ(platform::ReadAll(m_file), before) << "a refused write changes nothing";
      EXPECT_NE(err.find("nothing was written"), std::string::npos) << err;
      continue;
    }
    EXPECT_NE(exported.find(c.exported), std::string::npos) << exported;
    std::string shown;
    // Every row has the section and the name right after "set", so the same two arguments fetch
    // the value back.
    EXPECT_EQ(Run({"get", c.set[1], c.set[2]}, &shown), kToolDone);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(SettingsToolTest, ASectionThatCannotBeRemovedIsReported) {
  ASSERT_EQ(Run({"set", "Get\\Get1", "Host", "a"}), kToolDone);
  // Denies every key deletion but lets other operations pass, so the section can still be read
  // afterwards.
  platform::SetRegistryFaultHookForTest([](std::string_view operation, std::string_view) {
    return operation == "DeleteKey" ? platform::ERROR_ACCESS_DENIED : platform::ERROR_SUCCESS;
  });
  std::string err;
  EXPECT_EQ(Run({"delete", "Get"}, nullptr, &err), kToolFailed);
  EXPECT_NE(err.find("cannot remove section \"Get\""), std::string::npos) << err;
  // Lifted before reading back; the value that get then prints shows that the failed delete left
  // the subkey in place.
  platform::SetRegistryFaultHookForTest(nullptr);
  std::string out;
  EXPECT_EQ(Run({"get", "Get\\Get1", "Host"}, &out), kToolDone);
  EXPECT_EQ(out, "a\n");
}

// The effective settings: each value the server reads once per section of
// the file that the catalogue names, with where its value comes from.
TEST_F(SettingsToolTest, EffectiveListsEveryValueWithItsDefaultAndWhereItIsSet) {
  ASSERT_EQ(Run({"set", "General", "EventLevel", "3"}), kToolDone);
  // The same stored text is searched for in the output below and must not be there.
  ASSERT_EQ(Run({"set", "General", "NTPwd", "c2VjcmV0"}), kToolDone);
  // The two services each set a different value, so each has one line marked as set and others
  // falling back to the default.
  ASSERT_EQ(Run({"set", "Services\\Service0", "Port", "2110"}), kToolDone);
  ASSERT_EQ(Run({"set", "Services\\Service1", "IP", "127.0.0.2"}), kToolDone);
  ASSERT_EQ(Run({"set", "General", "Typo", "1"}), kToolDone);
  // What the running server publishes: a named value and others of the
  // section's pattern "*".
  ASSERT_EQ(Run({"set", "Status", "DiskUsage", "--dword", "42"}), kToolDone);
  ASSERT_EQ(Run({"set", "Status", "SMTP", "--string", "running"}), kToolDone);
  std::string out;
  ASSERT_EQ(Run({"effective"}, &out), kToolDone);
  // Most entries end with the line break, so trailing text after the closing bracket would make
  // them fail. Entries marked false are pieces that must not occur anywhere in the output.
  const struct {
    const char* line;
    bool present;
  } cases[] = {
      {"General\\EventLevel = 3 (set; default 2)\n", true},
      {"General\\RouteSchedule = 15000 (default)\n", true},
      {"General\\NTPwd = (enciphered) (set; default none)\n", true},
      {"Services\\Service0\\Port = 2110 (set; default none)\n", true},
      {"Services\\Service0\\Type = 0 (default)\n", true},
      {"Services\\Service1\\IP = 127.0.0.2 (set; default 0.0.0.0)\n", true},
      {"Services\\Service1\\Port =  (default)\n", true},
      {"Services\\Service#\\Port", false},  // the family has members: no pattern line
      {"Pullwick\\Pullwick#\\UserID =  (default)\n", true},  // no member: the family with its defaults
      {"General\\Typo = 1 (set; not read by the server)\n", true},
      {"c2VjcmV0", false},  // a secret is never shown
  };
  for (const auto& c : cases) {
    EXPECT_EQ(out.find(c.line) != std::string::npos, c.present) << c.line << "\n" << out;
  }
  // Each value of the file once, by the catalogue's first entry naming it.
  for (const char* name : {"Status\\DiskUsage = ", "Status\\SMTP = "}) {
    // A value that fits both a named entry and the section's pattern "*" could be printed twice,
    // so the occurrences are counted instead of just searched for.
    size_t count = 0;
    for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << name << "\n" << out;
  }
  EXPECT_NE(out.find("Status\\DiskUsage = 42 (set; default 0)\n"), std::string::npos) << out;
  // Searching backwards from position 0 can match only at the very start, so this requires the
  // output to begin with the file's name.
  EXPECT_EQ(out.rfind("# settings file " + m_file.string(), 0), 0u) << out;
  EXPECT_LT(out.find("General\\EventLevel"), out.find("Services\\Service0\\Port")) << "in catalogue order";

  // One section, by its name or by its family's pattern.
  ASSERT_EQ(Run({"effective", "services\\service1"}, &out), kToolDone);
  EXPECT_NE(out.find("Services\\Service1\\IP = 127.0.0.2"), std::string::npos) << out;
  // The leading line break ties the match to the start of a line, so the word General elsewhere
  // does not count.
  EXPECT_EQ(out.find("\nGeneral\\"), std::string::npos) << out;
  EXPECT_EQ(out.find("Service0"), std::string::npos) << out;
  ASSERT_EQ(Run({"effective", "Services\\Service#"}, &out), kToolDone);
  // The pattern selects both numbered sections, whereas the exact name above left Service0 out.
  EXPECT_NE(out.find("Services\\Service0\\Port = 2110"), std::string::npos) << out;
  EXPECT_NE(out.find("Services\\Service1\\IP = 127.0.0.2"), std::string::npos) << out;
  std::string err;
  EXPECT_EQ(Run({"effective", "Nowhere"}, &out, &err), kToolNotFound);
  EXPECT_EQ(Run({"effective", "General", "extra"}), kToolUsage);
  EXPECT_EQ(Run({"--help"}, &out), kToolDone);
  EXPECT_NE(out.find("effective"), std::string::npos);
}

TEST_F(SettingsToolTest, ProgramPrintsTheVersion) {
  // The program is built beside this test, in the core build folder.
  fs::path tool = fs::read_symlink("/proc/self/exe").parent_path() / "pelmora-settings";
  // The tool is a separate program that may not have been built, so its absence skips the test and
  // does not fail it.
  if (!fs::exists(tool)) GTEST_SKIP() << "build pelmora-settings to test it";
  fs::path out = m_dir / "out.txt";
  // The path set in SetUp holds for this process only, so the child gets the file through its
  // environment. Both output streams go to one file, which the assertion prints if the command
  // fails.
  std::string command = "CORVANE_REGISTRY='" + m_file.string() + "' '" + tool.string() + "' --version > '" +
                        out.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << platform::ReadAll(out);
  EXPECT_EQ(platform::ReadAll(out), "pelmora-settings " + FormatVersionString() + "\n");
}

}  // namespace
