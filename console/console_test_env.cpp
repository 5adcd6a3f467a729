// console/console_test_env.cpp - the console tests' settings, store and
// scripted screen.
#include "console/console_test_env.h"

#include "core/server_log.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console_test {

// Plays the administrator for the console's tests and gives a test its own settings file and
// store. RunModal initialises a dialog and feeds it scripted steps until it ends; RunSheet offers
// a sheet one step. SetUp points the registry at a file in the test folder before it writes
// SpoolDir there, and TearDown takes that path away again. Both reset the folder caches, so a
// folder remembered earlier is not used in the next test.
int ScriptedUi::RunModal(console::CDialogModel& dialog) {
  opened.push_back(dialog.TemplateId());
  dialog.Initialise();
  // Each step may end the dialog; a step that leaves it open passes the
  // dialog to the next step (a refused OK is followed by a correction).
  while (!dialog.IsEnded()) {
    if (steps.empty()) {
      dialog.OnUserClick(console::kIdCancel);
      // Leaves the loop even if the cancel did not end the dialog, so a script that ran out cannot
      // hang the test.
      break;
    }
    Step step = std::move(steps.front());
    // Taken off the list before it runs, because a step may open another dialog, whose own
    // RunModal then takes the next step.
    steps.erase(steps.begin());
    step(dialog);
  }
  return dialog.Result();
}

int ScriptedUi::RunSheet(console::CPropertySheetModel& sheet) {
  sheet.Start();
  if (sheetStep) sheetStep(sheet);
  // Without a step, or with one that leaves the sheet open, the test gets the result of a cancel.
  if (!sheet.IsEnded()) sheet.OnCancel();
  return sheet.Result();
}

void ConsoleTestEnv::SetUp() {
  platform::SetRegistryFilePath(m_folder.Path("corvane.reg"));
  ResetFolderCachesForTest();
  WriteText("General", "SpoolDir", m_folder.Root() + "/");
  TheLogControl().Clear();
}

void ConsoleTestEnv::TearDown() {
  platform::SetRegistryFilePath("");
  ResetFolderCachesForTest();
}

void ConsoleTestEnv::WriteText(const std::string& section, const std::string& name, const std::string& text) {
  // A failed ASSERT leaves only this helper; the calling function runs on with the failure
  // recorded.
  ASSERT_EQ(RegWriteSetting(section.c_str(), name.c_str(), kRegString, text.c_str(), uint32_t(text.size() + 1)), 1);
}

void ConsoleTestEnv::WriteNumber(const std::string& section, const std::string& name, uint32_t value) {
  ASSERT_EQ(RegWriteSetting(section.c_str(), name.c_str(), kRegNumber, &value, sizeof value), 1);
}

bool ConsoleTestEnv::ReadText(const std::string& section, const std::string& name, std::string& text) {
  char buffer[4096] = {};
  if (!RegReadSetting(section.c_str(), name.c_str(), buffer, sizeof buffer)) return false;
  text = buffer;
  return true;
}

bool ConsoleTestEnv::ReadNumber(const std::string& section, const std::string& name, uint32_t& value) {
  return RegReadSetting(section.c_str(), name.c_str(), &value, sizeof value) != 0;
}

void ConsoleTestEnv::MakeStore(const std::string& domainName, const std::string& boxName) {
  StoreRootHold root = OpenStoreRoot(m_folder.Root() + "/");
  CMessageStore* store = root.get();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->CreateNewMessageStore(m_folder.Root() + "/"));
  {
    // The holds let go in reverse order: the box, then the domain, and the root after this block.
    StoreHold<CMessageDomain> domain(store, store->NewDomain());
    domain->SetName(domainName);
    ASSERT_NE(store->AddDomain(domain.get(), false), 0);
    StoreHold<CMessageBox> box(store, store->NewBox(300));
    ASSERT_TRUE(box);
    box->SetBox(boxName);
    ASSERT_NE(domain->AddBox(box.get(), false), 0);
  }
}

}  // namespace console_test
