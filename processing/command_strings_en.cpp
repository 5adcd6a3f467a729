// processing/command_strings_en.cpp - English texts of administration by
// mail: the reply of the command boxes and the system-box step's log.
#include "platform/string_resources.h"

namespace {

// Pairs each message number with its English text, for code that knows only the number. The
// entries are not in numeric order: 622 and 624 follow 640, and 724 follows 797, so a position
// tells nothing about a number. The %s marks are filled by position: 637 takes the box before its
// moderator, and 774 takes three texts. Even the character count in 1506 is a %s, so it has to be
// passed as text.
constexpr platform::StringResource kCommandStrings[] = {
    {108, "Result: "},
    {109, "Command: "},
    {122, "No such mailbox or domain."},
    {162, "yes"},
    {163, "no"},
    {528, "The mailing list could not be opened."},
    {537, "Administrator login refused: wrong password. The rest of this mail is not carried out."},
    {538, "Results of your administration commands"},
    {598, "This kind of mailbox cannot be opened with this command."},
    {617, "Administrator login refused: no password is set. The rest of this mail is not carried out."},
    {621, "Administrator login accepted."},
    {625, "Mailbox %s created."},
    {626, "Mailbox %s opened."},
    {627, "Mailbox %s closed."},
    {628, "Password changed."},
    {629, "Name changed."},
    {630, "Archive setting changed."},
    {631, "Auto-reply on: %s."},
    {632, "Auto-reply subject changed."},
    {633, "Auto-reply text changed."},
    {634, "Forward addresses: %s."},
    {635, "Forwarding on: %s."},
    {636, "Delete on forward: %s."},
    {637, "The moderator of %s is now %s."},
    {638, "Moderated: %s."},
    {639, "Subscribing allowed: %s."},
    {640, "Postings restricted to members: %s."},
    {622, "%s added to %s."},
    {624, "%s removed from %s."},
    {641, "%s could not be added to %s."},
    {642, "%s could not be removed from %s."},
    {652, "Alias %s created."},
    {653, "Alias %s could not be created."},
    {654, "Mailbox %s could not be created."},
    {658, "Mailbox %s could not be created: %s."},
    {659, "Alias %s could not be created: %s."},
    {664, "The members of the list cannot be opened."},
    {667, "Mailbox %s not opened: wrong password."},
    {772, "The command %s was refused: %s"},
    {773, "No list command was found in your mail."},
    {774, "The command %s (or %s) was refused: %s"},
    {775, "%s: %s joined."},
    {776, "%s: %s left."},
    {797, "%s sent to %s: %s"},
    {724, "The domain to which %s passes mail for unknown boxes does not exist."},
    {1505, "Mailing list not opened: wrong password."},
    {1506, "The line is longer than %s characters and was not carried out."},
};

// Nothing else here names this object; its effect comes from being constructed over the array
// during static initialisation. The array has static storage, so it is still there for as long as
// the table may refer to it.
const platform::StringTable kCommandTable(kCommandStrings);

}  // namespace
