// protocols/dns_strings.cpp - English string resources of the DNS client.
// Linked whole (see protocols/CMakeLists.txt) so that the table registers itself.
#include "protocols/dns_strings.h"

#include "platform/string_resources.h"

namespace {

constexpr platform::StringResource kDnsStrings[] = {
    // The MX walk: domain, then the host about to be tried.
    {kIdsMxWalkHost, "Mail for %s goes to host %s"},
};

const platform::StringTable kDnsTable(kDnsStrings);

}  // namespace
