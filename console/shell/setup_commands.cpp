// console/shell/setup_commands.cpp - the document command that runs the
// mailing-list wizard. The program links this folder whole, so the
// registration below runs at start-up; tests call RegisterSetupCommands
// themselves.
#include "console/console_resources.h"
#include "console/shell/list_wizard.h"
#include "console/shell/main_frame.h"

namespace console {

void RegisterSetupCommands() {
  RegisterSheetCommand(kCmdListWizard, {[] { return std::make_unique<CMLWizPropertySheet>(); },
                                        [](CPropertySheetModel& sheet) {
                                          return static_cast<CMLWizPropertySheet&>(sheet).CreatedListId();
                                        }});
}

namespace {

const bool kRegistered = (RegisterSetupCommands(), true);

}  // namespace

}  // namespace console
