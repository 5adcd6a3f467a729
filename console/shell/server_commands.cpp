// console/shell/server_commands.cpp - the document command that opens the
// server settings sheet. The program links this folder whole, so the
// registration below runs at start-up; tests call
// RegisterServerSheetCommands themselves.
#include "console/console_resources.h"
#include "console/pages/server_sheet.h"
#include "console/shell/main_frame.h"

namespace console {

void RegisterServerSheetCommands() {
  RegisterSheetCommand(kCmdServerSettings, {[] { return std::make_unique<CServerPropertySheet>(); }, nullptr});
}

namespace {

const bool kRegistered = (RegisterServerSheetCommands(), true);

}  // namespace

}  // namespace console
