// core/app_resources_en.cpp - English texts of the server program's
// start-up, shutdown, connection manager and delivery scheduler.
// Linked whole with the other core tables (see core/CMakeLists.txt).
#include "platform/string_resources.h"

namespace {

// Pairs numeric ids with the English texts shown or logged for start-up, connections and
// deliveries, and hands the whole array to one table object. The ids are grouped by topic and not
// sorted: 757 follows 556, and 813 comes after 4060. Placeholders bind the code that formats a
// text: 572 takes a number and then two strings, 780 two strings and then a number, so a reworded
// text must keep their order and types.
constexpr platform::StringResource kAppStrings[] = {
    // Start-up and shutdown.
    {104, "The network support cannot be started."},
    {148, "A saved settings file was found in the store folder. Restore the settings from it?"},
    {149, "The settings were restored."},
    {526, "A message store cannot be created in %s"},
    {582, "The folder already holds a message store. Create a new one over it?"},
    {669, "Creating a new store deletes every message of the old one. Go on?"},
    {919, "Attached to the running server"},
    {920, "No server is running to attach to."},
    {922, "The server is stopping"},
    {924, "The server has shut down"},
    {925, "The server cannot be watched from a remote session while it does not run as a service."},
    {1104, "The message store has the previous layout and must be upgraded. Start the upgrade program?"},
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

// Nothing else here names this object; constructing it is its whole use. The array is constexpr,
// so it is ready before the constructor runs.
const platform::StringTable kTable(kAppStrings);

}  // namespace
