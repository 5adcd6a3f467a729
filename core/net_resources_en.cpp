// core/net_resources_en.cpp - English texts of the log lines of the
// network base (TCP sessions, providers, listeners, dial-up, disk watchdog).
// Linked whole with the other core tables (see core/CMakeLists.txt).
#include "core/dialup.h"
#include "platform/string_resources.h"

namespace {

constexpr platform::StringResource kNetStrings[] = {
    // Disk watchdog.
    {151, "Free disk space is below the warning level: %s KB left"},
    {152, "Free disk space on %s is low: the warning level is %I64u KB and %I64u KB are left."},
    {161, "Free disk space is below the shutdown level: the server is paused"},
    // Plug-in providers and listeners.
    {1100, "The service provider %s cannot be loaded"},
    {1103, "%s refused a connection from %s: the address is not in the service's IP list"},
    // Dial-up.
    {672, "Dialling %s at %s, try %d of %d"},
    {674, "Dialling %s failed: %s"},
    {6003, "Connected to %s"},
    {6007, "%s; trying again in %d seconds"},
    {kIdsDialRetryOneSecond, "%s; trying again in %d second"},
    {kIdsDialGaveUp, "Dialling %s gave up after its last try (%d of %d): %s"},
    // TCP sessions.
    {4001, "Cannot create a socket, error %d"},
    {4002, "Connected to %s"},
    {4003, "Connection to %s abandoned: the server is being interrupted"},
    {4004, "Socket error %d while sending %s"},
    {4005, "Time-out while sending %s"},
    {4006, "Time-out while reading a line: %s"},
    {4007, "Closing the connection to %s"},
    {4017, "Socket error %d while receiving"},
    {4018, "The proxy did not grant the connection to %s"},
    {4019, "Connected to the proxy %s"},
    {4039, "Connecting through the proxy %s"},
    {4042, "Cannot resolve the proxy host %s"},
    {4043, "The connection to the proxy %s failed or timed out"},
    {4045, "The connection to %s failed or timed out"},
    {4050, "Cannot resolve the host name %s"},
    {4061, "The peer closed the connection before a line was read: %s"},
    {6009, "Connecting to host %s"},
};

const platform::StringTable kNetTable(kNetStrings);

}  // namespace
