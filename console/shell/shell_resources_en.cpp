// console/shell/shell_resources_en.cpp - the English menu labels of the
// frame's commands: string 100000 + the command's id.
#include "console/console_resources.h"
#include "platform/string_resources.h"

namespace {

using namespace console;

constexpr unsigned L(unsigned command) { return 100000 + command; }

const platform::StringResource kMenuLabels[] = {
    {L(kCmdShowStatus), "&Status"},
    {L(kCmdShowMailboxes), "&Mailboxes"},
    {L(kCmdNewUser), "&User mailbox..."},
    {L(kCmdNewList), "Mailing &list..."},
    {L(kCmdNewAutoresponder), "&Autoresponder..."},
    {L(kCmdNewAlias), "Al&ias..."},
    {L(kCmdNewGroup), "&Group..."},
    {L(kCmdNewRobot), "&Robot..."},
    {L(kCmdLogin), "Administrator &login..."},
    {L(kCmdLogout), "Administrator log&out"},
    {L(kCmdNewShortcut), "Mailing-list &shortcut..."},
    {L(kCmdConnectNow), "&Connect now"},
    {L(kCmdInterrupt), "&Interrupt connections"},
    {L(kCmdStopServer), "S&top the server"},
    {L(kCmdRestore), "&Show the window"},
    {L(kCmdInOutSettings), "&Connection and delivery..."},
    {L(kCmdHandlingSettings), "Message &handling..."},
    {L(kCmdServerSettings), "&Server..."},
    {L(kCmdSpamSettings), "Spa&m control..."},
    {L(kCmdWebHome), "&Home page"},
    {L(kCmdWebSupport), "&Support"},
    {L(kCmdWebLink), "&News"},
    {L(kCmdCorpPolicy), "Corporate &policy..."},
    {L(kCmdNewForward), "&Forwarding box..."},
    {L(kCmdWebMenu), "Re&seller"},
    {L(kCmdImportUsers), "Import system &users..."},
    {L(kCmdListWizard), "Mailing-list &wizard..."},
    {L(kCmdNewDomain), "&Domain..."},
    {L(kCmdNewRelay), "R&elay box..."},
    {L(kCmdHoldRouting), "&Hold routing"},
    {L(kCmdAbout), "&About Corvane..."},
    {L(kCmdSupportReport), "Support &report..."},
    {L(kCmdToolbar), "&Toolbar"},
    {L(kCmdStatusBar), "Status &bar"},
    {L(kCmdExit), "E&xit"},
    {L(kCmdHelpTopics), "&Help topics"},
};
const platform::StringTable kTable(kMenuLabels);

}  // namespace
