// console/shell/shell_resources_en.cpp - the English menu labels of the
// frame's commands (string 100000 + the command's id) and the prompts of
// the display dialog's toolbar (string = the command's id).
#include "console/console_resources.h"
#include "console/shell/frame_resources.h"
#include "console/shell/mailboxes_view.h"
#include "console/shell/message_view.h"
#include "platform/string_resources.h"

namespace {

using namespace console;

// Fills the English text tables that the console's menus, toolbars, status bar and dial-up logon
// look up by number. Each array of id and text pairs is handed to a platform::StringTable object
// at namespace scope, and nothing here names those objects again, so constructing them at program
// start is what puts the texts in use. A command can own two texts: L() moves its menu label up by
// 100000 while its prompt stays at the bare id. The two ranges stay apart as long as command ids
// are below 100000. The frame's own texts use separate string ids.
constexpr unsigned L(unsigned command) { return 100000 + command; }

// An ampersand marks the letter that works as the item's access key, so "Al&ias..." answers to i
// and leaves a to "&Autoresponder...". The letter has to be unique only within one popup: Status,
// Support and Server all use s. For a command whose meaning flips, such as kCmdHoldRouting, this
// is the resting label; the frame puts another string in its place while routing is held.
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
// The table is built from the array above it, so the array has to be defined first and keep static
// storage. If this file is linked from a static library, the linker must be told to keep it, since
// no other file can refer to these internal names.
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
// The newline splits each entry in two. For kCmdRedirect the status line gets "Sends the selected
// messages on to another address" and the tool tip gets "Redirect". A new entry needs both halves
// in that order.
const platform::StringTable kPromptTable(kCommandPrompts);

// The prompts of the frame's commands: the status bar's text while the
// item or button is under the pointer, a newline, the button's tool tip.
const platform::StringResource kFramePrompts[] = {
    {kCmdShowStatus, "Shows the server's lights, counts and log\nStatus"},
    {kCmdShowMailboxes, "Shows the store's domains, mailboxes and messages\nMailboxes"},
    {kCmdNewUser, "Makes a new user mailbox\nNew user mailbox"},
    {kCmdNewList, "Makes a new mailing list\nNew mailing list"},
    {kCmdNewAutoresponder, "Makes a new autoresponder\nNew autoresponder"},
    {kCmdNewAlias, "Makes a new alias of a mailbox\nNew alias"},
    {kCmdNewGroup, "Makes a new group of mailboxes\nNew group"},
    {kCmdNewRobot, "Makes a new robot mailbox that runs a program\nNew robot"},
    {kCmdLogin, "Logs the administrator in to change the settings\nAdministrator login"},
    {kCmdLogout, "Logs the administrator out\nLog out"},
    {kCmdNewShortcut, "Makes a new shortcut to a mailing list\nNew mailing-list shortcut"},
    {kCmdConnectNow, "Connects now to deliver and fetch the waiting mail\nConnect now"},
    {kCmdInterrupt, "Breaks off the running connections\nInterrupt connections"},
    {kCmdStopServer, "Stops the mail server and closes its window\nStop the server"},
    {kCmdRestore, "Shows the console's window\nShow the window"},
    {kCmdInOutSettings, "Sets how the server connects and delivers mail\nConnection and delivery"},
    {kCmdHandlingSettings, "Sets how incoming messages are handled\nMessage handling"},
    {kCmdServerSettings, "Sets the server's domains, services, log and more\nServer settings"},
    {kCmdSpamSettings, "Sets the defences against unwanted mail\nSpam control"},
    {kCmdWebHome, "Opens the product's home page\nHome page"},
    {kCmdWebSupport, "Opens the support pages\nSupport"},
    {kCmdWebLink, "Opens the news pages\nNews"},
    {kCmdCorpPolicy, "Sets the rules for incoming and outgoing mail\nCorporate policy"},
    {kCmdNewForward, "Makes a new forwarding mailbox\nNew forwarding box"},
    {kCmdImportUsers, "Makes mailboxes for the system's user accounts\nImport system users"},
    {kCmdListWizard, "Makes a mailing list step by step\nMailing-list wizard"},
    {kCmdNewDomain, "Adds a new domain to the store\nNew domain"},
    {kCmdNewRelay, "Makes a new relay mailbox\nNew relay box"},
    {kCmdHoldRouting, "Holds the routing of incoming mail, or lets it go on\nHold routing"},
    {kCmdAbout, "Shows the program's version\nAbout"},
    {kCmdSupportReport, "Makes a report for the support team\nSupport report"},
    {kCmdToolbar, "Shows or hides the toolbar\nToolbar"},
    {kCmdStatusBar, "Shows or hides the status bar\nStatus bar"},
    {kCmdExit, "Closes the console's window\nExit"},
    {kCmdHelpTopics, "Opens the console's help in the web browser\nHelp"},
};
// These share the bare command ids with the toolbar prompts above, so a command should have its
// prompt in only one of the two arrays. A command that has a label but no prompt, such as
// kCmdSortByText, leaves the status line empty while it is selected.
const platform::StringTable kFramePromptTable(kFramePrompts);

// The frame's own texts.
const platform::StringResource kFrameTexts[] = {
    {kStrReady, "Ready"},
    {kStrIndicatorCaps, "CAP"},
    {kStrIndicatorNum, "NUM"},
    {kStrIndicatorScroll, "SCRL"},
    {kStrNoTrayStopQuestion,
     "This desktop has no notification area, so a hidden window could not be shown again.\n\n"
     "Stop the mail server and close its window? (No keeps the window open and the server running.)"},
    {kStrDialLogonIntro, "The dial-up connection \"%s\" has no saved password. Enter the account to dial with."},
    {kStrDialUserName, "&User name"},
    {kStrDialPassword, "&Password"},
    {kStrDialSavePassword, "&Save the password"},
    {kCapDialLogon, "Dial-up logon"},
    {kStrAnimationDelivery, "Mail going out"},
    {kStrAnimationSmtpServer, "Mail coming in"},
    {kStrAnimationPop3, "Mail being collected"},
    {kStrAnimationPullwick, "Mail being fetched"},
};
// The intro of the dial-up logon carries one %s, which is replaced by the connection's name, so a
// translation has to keep exactly that one placeholder. With a connection called ISP the text
// begins: The dial-up connection "ISP" has no saved password. The ampersands in the field labels
// mark access keys, as in the menus.
const platform::StringTable kFrameTextTable(kFrameTexts);

}  // namespace
