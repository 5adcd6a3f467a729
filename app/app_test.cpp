// Tests of start-up's store-version road and of a bounded shutdown.
#include "app/app.h"
#include "console/console_resources.h"
#include "console/pages/store_location.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <iterator>

#include "core/engine_test_env.h"
#include "core/connection_manager.h"
#include "app/console_control.h"
#include "app/control_server.h"
#include "app/service_host.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "store/store_tables.h"
#include "tables/d4all.h"

namespace {

std::string ReadAllText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A store whose version is set by the test; creating it makes it current.
struct FakeStoreState {
  unsigned version = kStoreVersionNone;
  bool createSucceeds = true;
  int creates = 0;
  int opens = 0;
  std::string createdIn;
  // The recovery road asked for, and the walks over the files made (from
  // the walk's own thread).
  std::vector<IAppStore::Recovery> recoveries;
  std::shared_ptr<std::atomic<int>> walks = std::make_shared<std::atomic<int>>(0);
  // The compressions made (from the walk's thread; read once it ended):
  // the tables each was asked for ("" for every table), and the tables the
  // first one leaves; how many, read meanwhile.
  std::shared_ptr<std::vector<std::string>> compressions = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::atomic<int>> compressionCount = std::make_shared<std::atomic<int>>(0);
  std::vector<std::string> leftByFirstCompression;
  // The application whose connection manager must run (its listeners
  // open) before any compression or walk; those that came earlier, and
  // walks before the first compression.
  CPelmoraApp* app = nullptr;
  std::shared_ptr<std::atomic<int>> beforeListeners = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> walksBeforeCompression = std::make_shared<std::atomic<int>>(0);
};

class FakeStore : public IAppStore {
 public:
  explicit FakeStore(FakeStoreState& state) : m_state(state) {}
  unsigned GetVersion() override { return m_state.version; }
  int CreateNew(const std::string& folder) override {
    ++m_state.creates;
    m_state.createdIn = folder;
    if (!m_state.createSucceeds) return 0;
    m_state.version = kStoreVersionCurrent;
    return 1;
  }
  bool HasDomain() override { return false; }
  bool Recover(const Recovery& recovery, std::string&, bool&) override {
    m_state.recoveries.push_back(recovery);
    return true;
  }
  int WalkFiles(const std::function<bool()>&) override {
    NoteListeners();
    if (*m_state.compressionCount == 0) ++*m_state.walksBeforeCompression;
    ++*m_state.walks;
    return 1;
  }
  int Compress(const std::function<bool()>&, std::vector<std::string>& tables) override {
    NoteListeners();
    std::string asked;
    for (const std::string& table : tables) asked += (asked.empty() ? "" : ",") + table;
    m_state.compressions->push_back(asked);
    tables = m_state.compressions->size() == 1 ? m_state.leftByFirstCompression : std::vector<std::string>{};
    ++*m_state.compressionCount;
    return 1;
  }

 private:
  void NoteListeners() {
    if (m_state.app != nullptr && m_state.app->ConnectionManager() == nullptr) ++*m_state.beforeListeners;
  }

  FakeStoreState& m_state;
};

class StoreRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_programFolder = NewAppTestFolder("program_" + std::to_string(++s_counter));
    m_marker = m_programFolder + "upgrade-started";
    SetProgramFolder(m_programFolder);
    AppHooks hooks;
    hooks.openStore = [this](const std::string&) -> std::unique_ptr<IAppStore> {
      ++m_state.opens;
      return std::make_unique<FakeStore>(m_state);
    };
    SetAppHooks(hooks);
  }
  void TearDown() override {
    SetAppHooks({});
    ResetFolderCachesForTest();
  }
  void InstallUpgradeProgram() {
    const std::string path = m_programFolder + "renwick";
    std::ofstream script(path);
    // The marker appears whole (written aside, then renamed), so the test
    // never reads it half written.
    script << "#!/bin/sh\necho \"$1\" > '" << m_marker << ".part' && mv '" << m_marker << ".part' '" << m_marker
           << "'\n";
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  bool WaitForMarker() {
    for (int i = 0; i < 500 && !PathExists(m_marker); ++i) platform::SleepMs(10);
    return PathExists(m_marker);
  }

  static inline int s_counter = 0;
  FakeStoreState m_state;
  std::string m_programFolder;
  std::string m_marker;
};

TEST_F(StoreRoadTest, VersionDecidesTheRoad) {
  struct Case {
    const char* name;
    unsigned version;
    bool remote;
    bool wantGoOn;
    int wantCreates;
  } cases[] = {
      {"current layout", kStoreVersionCurrent, false, true, 0},
      {"no store: created in the spool folder", kStoreVersionNone, false, true, 1},
      {"no store, Remote: nothing created", kStoreVersionNone, true, false, 0},
      {"previous layout", kStoreVersionPrevious, false, false, 0},
      {"previous layout, Remote", kStoreVersionPrevious, true, false, 0},
      {"unknown version 3", 3, false, false, 0},
      {"unknown version 4711", 4711, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_state = FakeStoreState{};
    m_state.version = c.version;
    std::unique_ptr<IAppStore> store = std::make_unique<FakeStore>(m_state);
    EXPECT_EQ(RunStoreVersionRoad(store, GetSpoolDir(), c.remote), c.wantGoOn);
    EXPECT_EQ(m_state.creates, c.wantCreates);
    if (c.wantCreates > 0) {
      EXPECT_EQ(m_state.createdIn, GetSpoolDir());
      EXPECT_EQ(m_state.opens, 1) << "the new store is opened again";
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(store->GetVersion(), kStoreVersionCurrent);
    }
  }
}

TEST_F(StoreRoadTest, NoStoreCreatesTheFolderNamedBySettings) {
  const std::string folder = AppTestFolder() + "fresh/store/";
  m_state.version = kStoreVersionNone;
  std::unique_ptr<IAppStore> store = std::make_unique<FakeStore>(m_state);
  ASSERT_TRUE(RunStoreVersionRoad(store, folder, false));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(m_state.createdIn, folder);
}

// Store tables the store does not open (lower-case names of a store copied
// from a file system blind to letter case, or a table missing) are never
// written over by a new store; the start ends instead. Tables beside the
// making mark are a making cut short (a power cut in vaultry-store create)
// and are made anew.
TEST_F(StoreRoadTest, NoNewStoreOverTablesOfAnyName) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    int wantCreates;
  } cases[] = {
      {"lower-case tables", {"msgs4.dbf", "msgboxes4.fpt", "store4.dbf", "notes.txt"}, 0},
      {"one table of the store's own name", {"MsgsEnv4.cdx"}, 0},
      {"other files only", {"msgs4.dbf.bak", "readme"}, 1},
      {"a making cut short", {"Msgs4.dbf", "Msgs4.cdx", "MsgsEnv4.fpt", kStoreMakingMark}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = AppTestFolder() + "tables_" + std::to_string(++s_counter) + "/";
    std::filesystem::create_directories(folder);
    for (const std::string& file : c.files) std::ofstream(folder + file) << "x";
    m_state = FakeStoreState{};
    m_state.version = kStoreVersionNone;
    std::unique_ptr<IAppStore> store = std::make_unique<FakeStore>(m_state);
    EXPECT_EQ(RunStoreVersionRoad(store, folder, false), c.wantCreates == 1);
    EXPECT_EQ(m_state.creates, c.wantCreates);
  }
}

TEST_F(StoreRoadTest, SettingsWithoutAStoreFolderMakeNoStoreWithoutAWindow) {
  const std::string folder = SettingText("General", "SpoolDir");
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(RegDeleteSettingValue("General", "SpoolDir"), 1);
  m_state.version = kStoreVersionNone;
  std::unique_ptr<IAppStore> store = std::make_unique<FakeStore>(m_state);
  const bool goesOn = RunStoreVersionRoad(store, GetSpoolDir(), false);
  const bool set = IsSpoolDirSet();
  ASSERT_EQ(RegWriteSetting("General", "SpoolDir", kRegString, folder.c_str(), uint32_t(folder.size() + 1)),
            1);
  EXPECT_FALSE(set);
  EXPECT_FALSE(goesOn);
  EXPECT_EQ(m_state.creates, 0) << "no store is made in a folder nobody named";
  EXPECT_NE(NoStoreFolderText().find(platform::RegistryFilePath()), std::string::npos);
}

TEST_F(StoreRoadTest, FailedCreationEndsStartUp) {
  m_state.version = kStoreVersionNone;
  m_state.createSucceeds = false;
  std::unique_ptr<IAppStore> store = std::make_unique<FakeStore>(m_state);
  EXPECT_FALSE(RunStoreVersionRoad(store, GetSpoolDir(), false));
  EXPECT_EQ(m_state.creates, 1);
}

// The administrator's answers on the store road, from a script.
class ScriptedStoreQuestions : public console::IStoreRoadQuestions {
 public:
  bool ChooseStoreFolder(std::string& folder) override {
    shownFolder = folder;
    if (!chosen) return false;
    folder = *chosen;
    return true;
  }
  int AskYesNoCancel(const std::string& text) override {
    asked.push_back(text);
    return restoreAnswer;
  }
  bool AskYesNo(const std::string& text) override {
    asked.push_back(text);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  void Tell(const std::string& text) override { told.push_back(text); }
  std::optional<std::string> chosen;
  int restoreAnswer = console::kIdNo;
  std::vector<bool> answers;
  std::string shownFolder;
  std::vector<std::string> asked, told;
};

// With a window to ask in, a folder without a store asks for the store's
// folder; the chosen one becomes General\SpoolDir.
TEST_F(StoreRoadTest, AFolderWithoutAStoreAsksWhereTheStoreIs) {
  struct Case {
    const char* name;
    bool chooses;             // OK in the location dialog
    unsigned foundThere;      // the store version in the chosen folder
    std::vector<bool> answers;  // to "a store is there: a new one?" and "really?"
    bool wantGoOn;
    int wantCreates;
    bool wantSpoolChanged;
  } cases[] = {
      {"cancelled: start-up ends, nothing made", false, kStoreVersionNone, {}, false, 0, false},
      {"an empty folder: a store is made there", true, kStoreVersionNone, {}, true, 1, true},
      {"a store there, kept (No)", true, kStoreVersionCurrent, {false}, true, 0, true},
      {"a store there, a new one over it (Yes, Yes)", true, kStoreVersionCurrent, {true, true}, true, 1, true},
      {"a store there, Yes then No: start-up ends", true, kStoreVersionCurrent, {true, false}, false, 0, true},
      {"a store of the previous layout there goes to the upgrade", true, kStoreVersionPrevious, {}, false, 0, true},
  };
  const std::string before = platform::RegistryFilePath();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = NewAppTestFolder("asked_" + std::to_string(++n));
    std::ofstream(work + "corvane.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\General]\n"
                                       << "\"SpoolDir\"=\"" << work << "old/\"\n\n";
    platform::SetRegistryFilePath(work + "corvane.reg");
    ResetFolderCachesForTest();
    const std::string chosen = work + "chosen";  // without its separator
    AppHooks hooks;
    auto found = std::make_shared<bool>(false);
    hooks.openStore = [this, c, chosen, found](const std::string& at) -> std::unique_ptr<IAppStore> {
      ++m_state.opens;
      // What the chosen folder holds when it is first opened.
      if (at == chosen + "/" && !*found) m_state.version = c.foundThere;
      if (at == chosen + "/") *found = true;
      return std::make_unique<FakeStore>(m_state);
    };
    SetAppHooks(hooks);
    m_state = FakeStoreState{};
    ScriptedStoreQuestions questions;
    if (c.chooses) questions.chosen = chosen;
    questions.answers = c.answers;
    std::unique_ptr<IAppStore> store = std::make_unique<FakeStore>(m_state);
    EXPECT_EQ(RunStoreVersionRoad(store, GetSpoolDir(), false, &questions), c.wantGoOn);
    EXPECT_EQ(questions.shownFolder, work + "old/") << "the dialog shows the settings' folder";
    EXPECT_EQ(m_state.creates, c.wantCreates);
    if (c.wantCreates > 0) {
      EXPECT_EQ(m_state.createdIn, chosen + "/");
    }
    for (const std::string& text : questions.told) ADD_FAILURE() << "told: " << text;
    EXPECT_EQ(SettingText("General", "SpoolDir"), c.wantSpoolChanged ? chosen + "/" : work + "old/");
    EXPECT_EQ(GetSpoolDir(), c.wantSpoolChanged ? chosen + "/" : work + "old/");
    if (c.wantGoOn) {
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(store->GetVersion(), kStoreVersionCurrent);
    }
  }
  platform::SetRegistryFilePath(before);
  ResetFolderCachesForTest();
}

// The chosen folder is settled (the instance's locks and the control
// channel moved there) once it is General\SpoolDir and before anything of
// a store there is opened or made; a folder that cannot be settled (a
// server of the name runs there) ends the road, told, with no store made.
TEST_F(StoreRoadTest, TheChosenFolderIsSettledBeforeItsStoreIsOpened) {
  const std::string before = platform::RegistryFilePath();
  int n = 0;
  for (const bool settles : {true, false}) {
    SCOPED_TRACE(settles ? "settled" : "refused");
    const std::string work = NewAppTestFolder("settled_" + std::to_string(++n));
    std::ofstream(work + "corvane.reg") << "REGEDIT4\n\n";
    platform::SetRegistryFilePath(work + "corvane.reg");
    ResetFolderCachesForTest();
    const std::string chosen = work + "chosen/";
    std::vector<std::string> steps;
    AppHooks hooks;
    hooks.openStore = [this, &steps](const std::string& at) -> std::unique_ptr<IAppStore> {
      steps.push_back("open " + at);
      return std::make_unique<FakeStore>(m_state);
    };
    SetAppHooks(hooks);
    m_state = FakeStoreState{};
    ScriptedStoreQuestions questions;
    questions.chosen = chosen;
    const StoreFolderSettler settle = [&](const std::string& folder, std::string& why) {
      steps.push_back("settle " + folder + " spool " + GetSpoolDir() + (PathExists(folder) ? " made" : " missing"));
      if (!settles) why = "The server does not start: another instance named \"\" runs on this store";
      return settles;
    };
    std::unique_ptr<IAppStore> store;
    EXPECT_EQ(RunStoreVersionRoad(store, GetSpoolDir(), false, &questions, settle), settles);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0], "settle " + chosen + " spool " + chosen + " made");
    if (settles) {
      EXPECT_EQ(steps.size(), 3u);  // then the store opened, made, opened again
      EXPECT_EQ(m_state.createdIn, chosen);
      EXPECT_TRUE(questions.told.empty());
    } else {
      EXPECT_EQ(steps.size(), 1u) << "nothing of the store opened";
      EXPECT_EQ(m_state.creates, 0);
      EXPECT_EQ(questions.told,
                std::vector<std::string>{"The server does not start: another instance named \"\" runs on this store"});
    }
  }
  platform::SetRegistryFilePath(before);
  ResetFolderCachesForTest();
}

// Saved settings in the chosen folder are restored on Yes whatever the
// settings hold; Cancel ends start-up; No leaves them.
TEST_F(StoreRoadTest, SavedSettingsInTheChosenFolderAreRestoredWhenTheAnswerIsYes) {
  struct Case {
    const char* name;
    int answer;
    bool wantGoOn;
    const char* wantDomain;
  } cases[] = {
      {"Yes", console::kIdYes, true, "restored.test"},
      {"No", console::kIdNo, true, "own.test"},
      {"Cancel", console::kIdCancel, false, "own.test"},
  };
  const std::string before = platform::RegistryFilePath();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = NewAppTestFolder("saved_" + std::to_string(++n));
    const std::string chosen = work + "chosen/";
    std::filesystem::create_directories(chosen);
    std::ofstream(chosen + "Quenlo.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\General]\n"
                                           "\"PrimaryDomain\"=\"restored.test\"\n\n";
    std::ofstream(work + "corvane.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\General]\n"
                                       << "\"SpoolDir\"=\"" << work << "old/\"\n\"PrimaryDomain\"=\"own.test\"\n\n";
    platform::SetRegistryFilePath(work + "corvane.reg");
    ResetFolderCachesForTest();
    m_state = FakeStoreState{};
    ScriptedStoreQuestions questions;
    questions.chosen = chosen;
    questions.restoreAnswer = c.answer;
    std::unique_ptr<IAppStore> store = std::make_unique<FakeStore>(m_state);
    EXPECT_EQ(RunStoreVersionRoad(store, GetSpoolDir(), false, &questions), c.wantGoOn);
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(SettingText("General", "PrimaryDomain"), c.wantDomain);
    EXPECT_EQ(std::filesystem::exists(chosen + "Quenlo.reg"), c.answer != console::kIdYes);
    if (c.wantGoOn) {
      EXPECT_EQ(SettingText("General", "SpoolDir"), chosen);
    }
  }
  platform::SetRegistryFilePath(before);
  ResetFolderCachesForTest();
}

// Saved settings in the store folder come back when the settings hold
// nothing but the store folder; settings of their own are never replaced.
TEST(SavedSettingsTest, RestoredOnlyOverSettingsThatNameJustTheStore) {
  const std::string saved =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\General]\n"
      "\"SpoolDir\"=\"/old/machine/store/\"\n"
      "\"PrimaryDomain\"=\"restored.test\"\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\Services\\Service1]\n"
      "\"Port\"=dword:000009dd\n\n";
  struct Case {
    const char* name;
    const char* settings;  // the settings file's text
    const char* savedText;  // the saved file ("" none)
    int want;
  } cases[] = {
      {"only the store folder", "General]\n\"SpoolDir\"=\"@\"\n", saved.c_str(), 1},
      {"the store folder and what start-up writes",
       "General]\n\"SpoolDir\"=\"@\"\n\"Application\"=\"x\"\n\"Version\"=dword:00000100\n\"LogFileDir\"=\"@\"\n",
       saved.c_str(), 1},
      {"a value of their own", "General]\n\"SpoolDir\"=\"@\"\n\"PrimaryDomain\"=\"own.test\"\n", saved.c_str(), 0},
      {"a section of their own", "Delivery]\n\"Method\"=dword:00000001\n", saved.c_str(), 0},
      {"no saved file", "General]\n\"SpoolDir\"=\"@\"\n", "", 0},
      {"a malformed saved file", "General]\n\"SpoolDir\"=\"@\"\n", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\x\n\"a\n", -1},
  };
  const std::string before = platform::RegistryFilePath();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewAppTestFolder("restore_" + std::to_string(++n));
    const std::string settingsFile = folder + "corvane.reg";
    std::string settings = std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\") +
                           c.settings;
    for (size_t at; (at = settings.find('@')) != std::string::npos;) settings.replace(at, 1, folder);
    std::ofstream(settingsFile) << settings;
    if (*c.savedText != '\0') std::ofstream(folder + "Quenlo.reg") << c.savedText;
    platform::SetRegistryFilePath(settingsFile);
    ResetFolderCachesForTest();
    const std::string original = ReadAllText(settingsFile);
    std::string why;
    EXPECT_EQ(RestoreSavedSettings(folder, why), c.want) << why;
    if (c.want == 1) {
      EXPECT_EQ(SettingText("General", "PrimaryDomain"), "restored.test");
      EXPECT_EQ(FindSettingNumber("Services\\Service1", "Port"), std::optional<uint32_t>(2525));
      EXPECT_EQ(SettingText("General", "SpoolDir"), folder) << "the store stays where it was found";
      EXPECT_FALSE(std::filesystem::exists(folder + "Quenlo.reg")) << "the saved file is deleted once restored";
    } else {
      EXPECT_EQ(ReadAllText(settingsFile), original) << "the settings are as they were";
      EXPECT_EQ(std::filesystem::exists(folder + "Quenlo.reg"), *c.savedText != '\0') << "the saved file stays";
    }
    if (c.want < 0) {
      EXPECT_NE(why.find("Quenlo.reg"), std::string::npos) << why;
    }
  }
  platform::SetRegistryFilePath(before);
  ResetFolderCachesForTest();
}

TEST_F(StoreRoadTest, PreviousLayoutStartsUpgradeProgramWhenPresent) {
  // Absent: logged, nothing started, start-up ends.
  m_state.version = kStoreVersionPrevious;
  std::unique_ptr<IAppStore> store = std::make_unique<FakeStore>(m_state);
  EXPECT_FALSE(RunStoreVersionRoad(store, GetSpoolDir(), false));
  EXPECT_FALSE(PathExists(m_marker));
  // Present: started with "UPGRADE41", and start-up still ends.
  InstallUpgradeProgram();
  EXPECT_FALSE(RunStoreVersionRoad(store, GetSpoolDir(), false));
  ASSERT_TRUE(WaitForMarker());
  EXPECT_EQ(ReadWholeFile(m_marker), "UPGRADE41\n");
}

// A version table as the store makes it, under the file name `path`,
// holding `version` in its first row.
void WriteVersionTable(const std::string& path, long version) {
  CODE4 code;
  ASSERT_EQ(code4init(&code), 0);
  code.errOff = 1;
  code.safety = 0;
  DATA4* data = d4create(&code, path.c_str(), GetStoreTableLayout(StoreTable::kStore4).fields, nullptr);
  ASSERT_NE(data, nullptr) << path;
  for (const long value : {version, 1L, 3L}) {
    ASSERT_EQ(d4appendStart(data), 0);
    ASSERT_GE(f4assignLong(d4field(data, "NEXTID"), value), 0);
    ASSERT_EQ(d4append(data), 0);
  }
  EXPECT_EQ(code4initUndo(&code), 0);
}

// A store of the previous layout copied from a file system blind to letter
// case opens as no store, its tables not under the store's names: its
// version table, found whatever its case, makes it one of the previous
// layout, for which the upgrade program starts; no new store is made over
// it. A current store under such names is refused as before.
TEST_F(StoreRoadTest, AStoreOfThePreviousLayoutUnderAnyLetterCaseStartsTheUpgradeProgram) {
  InstallUpgradeProgram();
  struct Case {
    const char* versionTable;
    long version;
    bool upgraded;
  } cases[] = {
      {"STORE4.DBF", 2, false},  // first: nothing may start the program
      {"STORE4.DBF", 1, true},
      {"store4.dbf", 1, true},
      {"Store4.DBF", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.versionTable) + " of version " + std::to_string(c.version));
    const std::string folder = AppTestFolder() + "cased_" + std::to_string(++s_counter) + "/";
    std::filesystem::create_directories(folder);
    WriteVersionTable(folder + c.versionTable, c.version);
    std::ofstream(folder + "MSGSENV4.DBF") << "x";
    std::filesystem::remove(m_marker);
    m_state = FakeStoreState{};
    m_state.version = kStoreVersionNone;
    std::unique_ptr<IAppStore> store = std::make_unique<FakeStore>(m_state);
    EXPECT_FALSE(RunStoreVersionRoad(store, folder, false));
    EXPECT_EQ(m_state.creates, 0) << "no new store over the tables";
    if (c.upgraded) {
      ASSERT_TRUE(WaitForMarker());
      EXPECT_EQ(ReadWholeFile(m_marker), "UPGRADE41\n");
    } else {
      EXPECT_FALSE(PathExists(m_marker));
    }
  }
}

// Runs start-up with a command line in a child process (its end raises the
// stop flag, which is never cleared); the child's exit status tells how it
// went: 0 ended by the switch, 1 ran, 2 ended otherwise.
int StartUpInChild(const std::string& commandLine) {
  platform::ChildProcess child;
  if (!child.Start([commandLine](platform::ChildChannel&) {
        CPelmoraApp app(commandLine, false, false);
        const int started = app.InitInstance();
        app.ExitInstance();
        return started ? 1 : app.EndedBySwitch() ? 0 : 2;
      }))
    return -1;
  int status = -1;
  if (!child.Wait(30000, &status)) return -1;
  return status;
}

bool KeyExists(const std::string& path) {
  platform::RegKey key;
  return platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, path, key) == platform::ERROR_SUCCESS;
}

std::string DefaultValue(const std::string& path) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, path, key) != platform::ERROR_SUCCESS) return "<none>";
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (platform::RegQueryValueEx(key, "", type, data) != platform::ERROR_SUCCESS) return "<none>";
  return std::string(data.begin(), data.end()).c_str();
}

TEST(ConsoleHooksTest, TheProgramLeavesNoConsoleHookEmpty) {
  EXPECT_EQ(console::MissingDirectControlHooks(ProgramControlHooks()), "");
  EXPECT_EQ(console::MissingServiceInstaller(ProgramServiceInstaller()), "");
}

TEST(AppSwitchRunTest, RegistrationSwitchesWriteAndRemoveTheClasses) {
  ASSERT_EQ(StartUpInChild("/RegServer"), 0);
  const std::string clsid = std::string("CLSID\\") + kLoggingClassId;
  EXPECT_EQ(DefaultValue("Corvane.Pelmora\\CurVer"), "Corvane.Pelmora.1");
  EXPECT_EQ(DefaultValue("Corvane.Logging.1\\CLSID"), kLoggingClassId);
  EXPECT_EQ(DefaultValue(std::string("AppID\\") + kAppId), "Corvane");
  EXPECT_NE(DefaultValue(clsid + "\\LocalServer32"), "<none>");
  EXPECT_EQ(DefaultValue(clsid + "\\TypeLib"), kTypeLibId);

  ASSERT_EQ(StartUpInChild("-unregserver"), 0);
  for (const std::string& gone : {std::string("Corvane.Pelmora"), std::string("Corvane.Pelmora.1"),
                                  std::string("Corvane.Logging"), clsid, std::string("AppID\\Pelmora.EXE"),
                                  std::string("AppID\\") + kAppId}) {
    EXPECT_FALSE(KeyExists(gone)) << gone;
  }
  EXPECT_TRUE(KeyExists("AppID"));
  EXPECT_TRUE(KeyExists("CLSID"));
}

TEST(AppSwitchRunTest, EmbeddingEndsWithoutServingTheClasses) {
  const std::string socket = std::getenv("CORVANE_CONTROL_SOCKET");
  ASSERT_EQ(StartUpInChild("-Embedding"), 0);
  EXPECT_FALSE(PathExists(socket));
  EXPECT_EQ(StartUpInChild("-Embedding now"), 2) << "not a switch: start-up goes on (and ends without a store)";
}

TEST(AppInstanceTest, InstanceNameFollowsTheSettingsFile) {
  const std::string name = InstanceName();
  EXPECT_EQ(name.rfind("HV_Corvane_", 0), 0u) << name;
  EXPECT_EQ(name, InstanceName());
}

// The program's store hook gives stores of the current layout over `state`.
void InstallCurrentFakeStore(FakeStoreState& state) {
  state.version = kStoreVersionCurrent;
  AppHooks hooks;
  hooks.openStore = [&state](const std::string&) -> std::unique_ptr<IAppStore> {
    return std::make_unique<FakeStore>(state);
  };
  SetAppHooks(hooks);
}

// Start-up and shutdown run in a child process: the stop flag they raise
// is never cleared.
TEST(AppShutdownTest, EngineThreadThatHangsIsLeftAndShutdownEnds) {
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start([](platform::ChildChannel& channel) {
    FakeStoreState state;
    InstallCurrentFakeStore(state);
    SetAppNumber("Compress", "OnStartup", 0);
    platform::Event release(true);
    std::atomic<bool> hung{false};
    CPelmoraApp app("", false, false);
    EngineEntries entries;
    entries.route = [&]() -> uint32_t {  // ignores the stop flag
      hung = true;
      release.Wait();
      return 1;
    };
    entries.scheduler = [] {
      while (!IsServerStopping()) platform::SleepMs(10);
      return uint32_t{1};
    };
    app.SetEngineEntries(entries);
    app.SetManagerEngineWaitMs(300);
    if (!app.InitInstance()) return 10;
    while (!hung) platform::SleepMs(5);
    channel.Ready();
    NTServiceStop();  // as the service manager's stop does
    app.Run();
    app.ExitInstance();
    if (ThreadsLeftBehind() != 1) return 11;
    if (app.LeftEngineThread()) return 12;  // the manager itself ended in time
    release.Set();
    if (!ReapThreadsLeftBehind(5000)) return 13;
    return 0;
  }));
  ASSERT_TRUE(child.WaitReady(20000));
  int status = -1;
  ASSERT_TRUE(child.Wait(30000, &status));
  EXPECT_EQ(status, 0);
}

// The start takes the store's recovery road with the compression its
// settings ask for; the walk over the message files runs after the
// listeners only when the last stop was not clean (its mark in the store
// folder) or the compression is on, and a clean stop removes the mark.
TEST(AppStartTest, TheFileWalkRunsAfterAStopThatWasNotClean) {
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start([](platform::ChildChannel&) {
    FakeStoreState state;
    InstallCurrentFakeStore(state);
    const std::string mark = JoinPath(GetSpoolDir(), "pelmora.running");
    std::remove(mark.c_str());
    EngineEntries entries;
    entries.scheduler = [] {
      while (!IsServerStopping()) platform::SleepMs(10);
      return uint32_t{1};
    };
    entries.route = entries.scheduler;
    // One start: {compression, mark left by an unclean stop}, walks wanted.
    auto run = [&](uint32_t compress, bool unclean) {
      ResetRunFlagsForTest();
      SetAppNumber("Compress", "OnStartup", compress);
      if (unclean) std::ofstream(mark) << "";
      *state.walks = 0;
      CPelmoraApp app("", false, false);
      app.SetEngineEntries(entries);
      if (!app.InitInstance()) return -1;
      if (!PathExists(mark)) return -2;
      for (int i = 0; i < 500 && *state.walks == 0; ++i) platform::SleepMs(10);
      NTServiceStop();
      app.Run();
      app.ExitInstance();
      return PathExists(mark) ? -3 : state.walks->load();
    };
    if (run(0, false) != 0) return 10;
    if (state.recoveries.size() != 1 || !state.recoveries[0].alone || state.recoveries[0].upkeep != 0) return 11;
    if (run(0, true) != 1) return 12;
    if (!state.compressions->empty()) return 14;
    if (run(1, false) != 1 || state.recoveries.back().upkeep != 1) return 13;
    return 0;
  }));
  int status = -1;
  ASSERT_TRUE(child.Wait(120000, &status));
  EXPECT_EQ(status, 0);
}

// The compression a start asks for is left by the road for after the
// engines started (the listeners open), and runs before the walk over the
// message files; the tables it left for want of having them alone are
// tried again, alone, after the retry's wait, and nothing more once none
// is left. A stop during the wait ends the thread at once.
TEST(AppStartTest, TheCompressionRunsAfterTheListenersAndTriesWhatItLeftAgain) {
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start([](platform::ChildChannel&) {
    FakeStoreState state;
    state.leftByFirstCompression = {"MsgsEnv4", "Msgs4"};
    InstallCurrentFakeStore(state);
    std::remove(JoinPath(GetSpoolDir(), "pelmora.running").c_str());
    EngineEntries entries;
    entries.scheduler = [] {
      while (!IsServerStopping()) platform::SleepMs(10);
      return uint32_t{1};
    };
    entries.route = entries.scheduler;
    ResetRunFlagsForTest();
    SetAppNumber("Compress", "OnStartup", 1);
    CPelmoraApp app("", false, false);
    state.app = &app;
    app.SetEngineEntries(entries);
    app.SetCompressRetryMs(100);
    if (!app.InitInstance()) return 10;
    for (int i = 0; i < 1000 && *state.compressionCount < 2; ++i) platform::SleepMs(10);
    // The retry's wait doubles: no third try within it.
    platform::SleepMs(400);
    const uint64_t stopAt = platform::TickCountMs();
    NTServiceStop();
    app.Run();
    app.ExitInstance();
    if (platform::TickCountMs() - stopAt > 5000) return 11;
    if (state.recoveries.size() != 1 || state.recoveries[0].upkeep != 1) return 12;
    const std::vector<std::string> want = {"", "MsgsEnv4,Msgs4"};
    if (*state.compressions != want) return 13;
    if (*state.beforeListeners != 0) return 14;
    if (state.walks->load() != 1 || *state.walksBeforeCompression != 0) return 15;
    return 0;
  }));
  int status = -1;
  ASSERT_TRUE(child.Wait(120000, &status));
  EXPECT_EQ(status, 0);
}

}  // namespace
