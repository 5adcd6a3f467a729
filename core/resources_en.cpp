// core/resources_en.cpp - English string resources of the settings layer
// and the log.
// Linked whole (see core/CMakeLists.txt) so that the table registers itself.
#include "platform/string_resources.h"

namespace {

constexpr platform::StringResource kSettingsStrings[] = {
    // The program version: product version, then file version.
    {610, "Version %u.%u.%u.%u (file version %u.%u.%u.%u)"},
    // The kinds of log file (kLogFileKinds, core/server_log.h).
    {29033, "One file"},
    {29034, "One file a day"},
    {29035, "One file a week"},
};

const platform::StringTable kSettingsTable(kSettingsStrings);

}  // namespace
