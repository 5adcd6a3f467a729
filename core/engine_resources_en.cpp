// core/engine_resources_en.cpp - English texts of the engine threads: the
// connection manager and the delivery scheduler.
// Linked whole with the other core tables (see core/CMakeLists.txt).
#include "platform/string_resources.h"

namespace {

constexpr platform::StringResource kEngineStrings[] = {
    // Connection manager.
    {554, "SMTP server"},
    {556, "POP3 server"},
    {757, "HTTP service"},
    {572, "Cannot open port %d for the %s on %s"},
    {780, "%s listening on %s port %d"},
    {781, "%s is disabled (%s port %d)"},
    // Delivery scheduler.
    {4021, "Connection cycle ended"},
    {4022, "Connection cycle started: %s"},
    {4049, "The dial-up entry %s is not connected; nothing is sent"},
    {4053, "Fetching %s before sending"},
    {4054, "Connect now"},
    {4055, "A message of high priority is waiting"},
    {4056, "Connection schedule"},
    {4057, "Always connected"},
    {4058, "Interval elapsed"},
    {4059, "Enough messages are waiting"},
    {4060, "A message has waited long enough"},
    {813, "Delivering the relay box %s through %s"},
    {829, "The relay box %s has an SMTP server entry without a host"},
};

const platform::StringTable kTable(kEngineStrings);

}  // namespace
