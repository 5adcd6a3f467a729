// protocols/dns_strings.h - string resource ids of the DNS client.
#pragma once

// "Mail for <domain> goes to host <host>", logged by the MX walk.
inline constexpr unsigned kIdsMxWalkHost = 4032;
