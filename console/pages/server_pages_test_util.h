// console/pages/server_pages_test_util.h - what the tests of the server
// settings pages share: running one page in a sheet of its own, and a
// settings file that cannot be written.
#pragma once
#include <functional>
#include <string>

#include "console/console_test_env.h"
#include "console/pages/server_resources.h"
#include "console/property_sheet.h"
#include "platform/registry.h"

namespace server_pages_test {

// Runs a sheet of one page: `act` works on the page after it was shown.
template <class Page>
int RunOnePage(console::CConsoleContext& context, console_test::ScriptedUi& ui, Page& page,
               const std::function<void(console::CPropertySheetModel&, Page&)>& act) {
  console::CPropertySheetModel sheet(console::kStrServerSheet);
  sheet.AddPage(page);
  ui.sheetStep = [&](console::CPropertySheetModel& s) { act(s, page); };
  return context.DoModal(sheet);
}

// While it lives, the settings file lies in a folder that does not exist:
// every write fails (reads find nothing).
class UnwritableSettings {
 public:
  explicit UnwritableSettings(std::string restore) : m_restore(std::move(restore)) {
    platform::SetRegistryFilePath("/nonexistent-corvane-folder/corvane.reg");
  }
  ~UnwritableSettings() { platform::SetRegistryFilePath(m_restore); }
  UnwritableSettings(const UnwritableSettings&) = delete;
  UnwritableSettings& operator=(const UnwritableSettings&) = delete;

 private:
  std::string m_restore;
};

}  // namespace server_pages_test
