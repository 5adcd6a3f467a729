// app/app_resources_en.cpp - English texts of the server program's
// start-up and shutdown.
// Linked whole into the program (see app/CMakeLists.txt).
#include "platform/string_resources.h"

namespace {

// Text 526 carries one %s, so a rewording has to keep exactly that one placeholder for the code
// that formats it.
constexpr platform::StringResource kAppStrings[] = {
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
};

// No code here names this object: its constructor, run during static initialisation, is what hands
// over the texts. kAppStrings is constexpr and so already complete by then.
const platform::StringTable kTable(kAppStrings);

}  // namespace
