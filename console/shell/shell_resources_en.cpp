// console/shell/shell_resources_en.cpp - the English menu labels of the
// frame's commands (string 100000 + the command's id) and the prompts of
// the display dialog's toolbar (string = the command's id).
#include "console/console_resources.h"
#include "console/shell/mailboxes_view.h"
#include "console/shell/message_view.h"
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
    // The mailboxes view's and the message view's commands (menu 155).
    {L(kCmdBoxProperties), "&Properties..."},
    {L(kCmdDeleteItem), "&Delete"},
    {L(kCmdRefreshTree), "&Refresh"},
    {L(kCmdSortByText), "Sort by &name"},
    {L(kCmdSortByType), "Sort by &kind"},
    {L(kCmdSortById), "Sort by &id"},
    {L(kCmdOpenMessage), "&Open..."},
    {L(kCmdMessageProperties), "Message &properties..."},
    {L(kCmdSaveAsText), "&Save as text..."},
    {L(kCmdRedirect), "Re&direct..."},
    {L(kCmdCopyToAddress), "Copy to &address..."},
    {L(kCmdMoveToFolder), "&Move to folder..."},
    {L(kCmdCopyToFolder), "&Copy to folder..."},
    {L(kCmdShowSource), "Show so&urce..."},
    {L(kCmdEmptyFolder), "&Empty folder"},
};
const platform::StringTable kTable(kMenuLabels);

// The prompts of the display dialog's toolbar commands, by command id: the
// status-line text, a newline, the button's tool tip.
const platform::StringResource kCommandPrompts[] = {
    {kCmdCopyToFolder, "Copies the selected messages into another folder\nCopy to folder"},
    {kCmdDeleteMessages, "Deletes the selected messages\nDelete"},
    {kCmdSaveAsText, "Saves the selected messages as text files\nSave as text"},
    {kCmdMoveToFolder, "Moves the selected messages into another folder\nMove to folder"},
    {kCmdMessageProperties, "Shows the header of the selected message\nMessage properties"},
    {kCmdRedirect, "Sends the selected messages on to another address\nRedirect"},
};
const platform::StringTable kPromptTable(kCommandPrompts);

}  // namespace
