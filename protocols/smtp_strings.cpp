// protocols/smtp_strings.cpp - English string resources of the SMTP server
// session: its log lines and the block-list notice to the postmaster.
// Linked whole (see protocols/CMakeLists.txt) so that the table registers itself.
#include "platform/string_resources.h"

namespace {

constexpr platform::StringResource kSmtpStrings[] = {
    {755, "Mail for %s was not released to %s: the relay box does not allow it"},
    {758, "SMTP authentication failed for %s from %s"},
    {759, "Unable to queue messages for the node %s"},
    {771, "The connection is refused."},
    {820, "SMTP connection refused: the client is on a DNS block list"},
    {821,
     "An SMTP connection from %s (HELO %s) was refused because the client is listed on a DNS block list.\r\n"
     "List: %s\r\nMore information: %s"},
    {1105, "Asking whether %s is listed in the DNS block list %s"},
    {4009, "The SMTP server cannot open the message store %s"},
    {4010, "SMTP session from %s (%s) started"},
    {4011, "SMTP session with %s ended"},
    {4012, "SMTP mail from %s accepted"},
    {4034, "SMTP session from %s (%s) refused."},
    {4051, "SMTP sender %s refused: the sender's domain does not exist"},
    {4052, "SMTP sender %s refused: listed as a spammer"},
    {4063, "SMTP authentication of %s from %s (%s) failed"},
};

const platform::StringTable kSmtpTable(kSmtpStrings);

}  // namespace
