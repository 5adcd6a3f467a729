// protocols/pop3_strings.cpp - English string resources of the POP3 server.
// Linked whole (see protocols/CMakeLists.txt) so that the table registers
// itself. The texts appended to a dropped client (771) and of a store that
// did not open (4009) belong to the SMTP server's table.
#include "protocols/pop3_strings.h"

#include "platform/string_resources.h"

namespace {

constexpr platform::StringResource kPop3Strings[] = {
    {kIdsPop3Refused, "Refused a connection from %s"},
    {kIdsPop3MessageMissing, "Message %s of the box %s is missing from the store"},
    {kIdsPop3MessageUnreadable,
     "Message %s of the box %s cannot be read: its file %s is missing or unreadable"},
    {kIdsPop3LoginFailed, "POP3 login of %s from %s failed"},
    {kIdsPop3LoginOk, "POP3 login of %s"},
    {kIdsPop3SessionStarted, "POP3 session started with %s"},
};

const platform::StringTable kPop3Table(kPop3Strings);

}  // namespace
