// protocols/abuse_strings.cpp - English string resources of the abuse
// controls: the notice texts of the flood detector.
// Linked whole (see protocols/CMakeLists.txt) so that the table registers itself.
#include "platform/string_resources.h"
#include "protocols/dos_detector.h"

namespace {

constexpr platform::StringResource kAbuseStrings[] = {
    {kIdsDoSTooManyConnections,
     "This address opened more connections at once than the connection limit allows; it is blocked."},
    {kIdsDoSSmtpLongLine,
     "This address sent an SMTP command line longer than 600 characters; it is blocked."},
    {kIdsDoSPop3LongLine, "This address sent a POP3 line longer than 600 characters; it is blocked."},
    {kIdsDoSFailures,
     "This address failed more often than the failure limit allows; its new connections are refused for a "
     "while."},
};

const platform::StringTable kAbuseTable(kAbuseStrings);

}  // namespace
