// upgrade/upgrade_test_util.h - a settings file and folders of their own
// for the upgrade tests, questions answered from a script, and a worker
// run to its end.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/test_folder.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "upgrade/testdata/upgrade_fixtures.h"
#include "upgrade/upgrade_report.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_shell.h"

// Answers every question with `answer` and keeps what was asked and shown.
class ScriptedQuestions : public IUpgradeQuestions {
 public:
  explicit ScriptedQuestions(bool answer = true) : m_answer(answer) {}
  bool AskYesNo(const std::string& text) override {
    asked.push_back(text);
    return m_answer;
  }
  void ShowMessage(const std::string& text, bool) override { shown.push_back(text); }
  std::vector<std::string> asked, shown;

 private:
  bool m_answer;
};

using OpenedStore = StoreRootHold;

// A fixture made once in the test program and copied for each test: making
// one (tables written and synced file by file through the store library)
// costs far more than copying it.
class FixtureTemplate {
 public:
  using Maker = bool (*)(const std::string& folder, std::string& error, int extraMessages);
  explicit FixtureTemplate(Maker make) : m_make(make) {}
  // The fixture's files copied into the existing folder `to`.
  bool CopyTo(const std::string& to, std::string& error) {
    if (!m_made) {
      const std::string folder = m_folder.Path("made");
      std::filesystem::create_directories(folder);
      if (!m_make(folder, error, 0)) return false;
      m_made = true;
    }
    std::error_code ec;
    std::filesystem::copy(m_folder.Path("made"), to, std::filesystem::copy_options::recursive, ec);
    if (ec) error = "cannot copy the fixture: " + ec.message();
    return !ec;
  }

 private:
  Maker m_make;
  platform::TestFolder m_folder;
  bool m_made = false;
};

inline FixtureTemplate& PreviousLayoutTemplate() {
  static FixtureTemplate made(MakePreviousLayoutStore);
  return made;
}

inline FixtureTemplate& OldInstallationTemplate() {
  static FixtureTemplate made(MakeOldInstallation);
  return made;
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetRegistryFilePath(m_folder.Path("corvane.reg"));
    ForgetSpoolPathsForTest();
    ResetFolderCachesForTest();
  }
  void TearDown() override { platform::SetRegistryFilePath(""); }

  std::string Folder(const std::string& name) const { return m_folder.Path(name) + "/"; }
  OpenedStore Open(const std::string& folder) const { return OpenStoreRoot(folder); }

  // Runs a worker on this thread and keeps its report.
  RunResult Run(bool import, const std::string& oldFolder, const std::string& newFolder, bool keepSystem = false,
                FaultHook fault = {}) {
    UpgradeRun run;
    run.oldFolder = oldFolder;
    run.newFolder = newFolder;
    run.keepSystem = keepSystem;
    run.cancel = &m_cancel;
    run.report = &m_report;
    run.questions = &m_questions;
    run.fault = std::move(fault);
    m_report.Clear();
    return import ? Import3Thread(run) : Upgrade41Thread(run);
  }
  bool ReportHas(const std::string& text) const { return m_report.Text().find(text) != std::string::npos; }

  platform::TestFolder m_folder;
  std::atomic<int> m_cancel{0};
  CUpgradeReport m_report;
  ScriptedQuestions m_questions;
};

// A store of the previous layout in "store/".
class PreviousLayoutTest : public UpgradeTest {
 protected:
  void SetUp() override {
    UpgradeTest::SetUp();
    m_store = Folder("store");
    std::filesystem::create_directories(m_store);
    std::string error;
    ASSERT_TRUE(PreviousLayoutTemplate().CopyTo(m_store, error)) << error;
  }
  // The store version of the folder, -1 without a store object.
  long StoreVersion(const std::string& folder) const {
    OpenedStore store = Open(folder);
    return store ? long(store->GetMessageStoreVersion()) : -1;
  }
  std::string m_store;
};

// An older-generation installation in "old/".
class OldInstallationTest : public UpgradeTest {
 protected:
  void SetUp() override {
    UpgradeTest::SetUp();
    m_old = Folder("old");
    std::filesystem::create_directories(m_old);
    std::string error;
    ASSERT_TRUE(OldInstallationTemplate().CopyTo(m_old, error) && WriteOldInstallationSettings(m_old, error))
        << error;
  }
  std::string m_old;
};
