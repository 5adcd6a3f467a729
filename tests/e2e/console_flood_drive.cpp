// tests/e2e/console_flood_drive.cpp - a test tool that works the flood page
// of the spam-control sheet as a Remote console does, without a display:
// the page reaches the running server through its control channel (the
// socket of CORVANE_CONTROL_SOCKET, else the one in the store folder of
// the settings file named by CORVANE_REGISTRY), and OK sends the change.
//   console-flood-drive show               prints what the page shows:
//       "threshold N", "exempt START END", "blocked ADDRESS REASON", and
//       closes the sheet with Cancel
//   console-flood-drive threshold N        types the threshold
//   console-flood-drive release ADDRESS    chooses the blocked address's row
//                                          and presses Release
//   console-flood-drive exempt START END   adds an exempt range
// Exit 0 when the sheet closed with OK (show: when it showed); 1 when not; 3 when the page
// said the server cannot be reached. What the page said goes to stderr.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/console_control.h"
#include "app/control_server.h"
#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/script_ui.h"
#include "console/pages/spam_sheet.h"

namespace {

using namespace console;

// The flood page is the sheet's fourth.
constexpr int kFloodPage = 3;

void Show(CDoSPropertyPage& page) {
  std::printf("threshold %s\n", page.State(CDoSPropertyPage::kThreshold).text.c_str());
  for (const auto& row : page.State(CDoSPropertyPage::kExempt).rows)
    if (row.size() == 2) std::printf("exempt %s %s\n", row[0].c_str(), row[1].c_str());
  for (const auto& row : page.State(CDoSPropertyPage::kBlocked).rows)
    if (row.size() == 2) std::printf("blocked %s %s\n", row[0].c_str(), row[1].c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool known = (args.size() == 1 && args[0] == "show") ||
                     (args.size() == 2 && (args[0] == "threshold" || args[0] == "release")) ||
                     (args.size() == 3 && args[0] == "exempt");
  if (!known) {
    std::fprintf(stderr,
                 "usage: console-flood-drive show | threshold N | release ADDRESS | exempt START END\n");
    return 2;
  }
  std::unique_ptr<IServerControl> server = MakeRemoteServerControl(ControlSocketPath());
  CScriptUi ui;
  CConsoleContext context(*server, ui, true);
  CSpamCtrlPropertySheet sheet;
  CDoSPropertyPage& page = sheet.m_dos;
  bool reached = true;
  ui.step = [&](CPropertySheetModel& s) {
    if (!s.SetActivePage(kFloodPage)) return;
    reached = !page.State(CDoSPropertyPage::kNoServer).visible;
    if (!reached) return;
    const std::string& what = args[0];
    if (what == "show") {
      Show(page);
      return;  // closed with Cancel: nothing is sent
    }
    if (what == "threshold") {
      page.OnUserText(CDoSPropertyPage::kThreshold, args[1]);
    } else if (what == "release") {
      const auto& rows = page.State(CDoSPropertyPage::kBlocked).rows;
      std::vector<int> chosen;
      for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].empty() && rows[i][0] == args[1]) chosen.push_back(static_cast<int>(i));
      if (chosen.empty()) {
        std::fprintf(stderr, "%s is not listed\n", args[1].c_str());
        return;
      }
      page.OnUserSelections(CDoSPropertyPage::kBlocked, chosen);
      page.OnUserClick(CDoSPropertyPage::kRelease);
    } else {
      ui.dialogStep = [&](CDialogModel& d) {
        d.OnUserText(kFieldText1, args[1]);
        d.OnUserText(kFieldText2, args[2]);
        d.OnUserClick(kIdOk);
      };
      page.OnUserClick(CDoSPropertyPage::kAddExempt);
    }
    s.OnOK();
  };
  const int result = context.DoModal(sheet);
  if (!reached) return 3;
  if (args[0] == "show") return 0;
  return result == kIdOk ? 0 : 1;
}
