// console/shell/transport_commands.cpp - the document commands that open
// the mail transport sheets: In/Out, spam control and message handling.
// The program links this folder whole, so the registration below runs at
// start-up; tests call RegisterTransportSheetCommands themselves.
#include "console/console_resources.h"
#include "console/pages/handling_sheet.h"
#include "console/pages/inout_sheet.h"
#include "console/pages/spam_sheet.h"
#include "console/shell/main_frame.h"

namespace console {

void RegisterTransportSheetCommands() {
  RegisterSheetCommand(kCmdInOutSettings, {[] { return std::make_unique<CInOutPropertySheet>(); }, nullptr});
  RegisterSheetCommand(kCmdSpamSettings, {[] { return std::make_unique<CSpamCtrlPropertySheet>(); }, nullptr});
  RegisterSheetCommand(kCmdHandlingSettings, {[] { return std::make_unique<CHandlingPropertySheet>(); }, nullptr});
}

namespace {

const bool kRegistered = (RegisterTransportSheetCommands(), true);

}  // namespace

}  // namespace console
