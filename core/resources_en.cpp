// core/resources_en.cpp - English string resources of the settings layer.
// Linked whole (see core/CMakeLists.txt) so that the table registers itself.
#include "platform/string_resources.h"

namespace {

constexpr platform::StringResource kSettingsStrings[] = {
    // The program version: product version, then file version.
    {610, "Version %u.%u.%u.%u (file version %u.%u.%u.%u)"},
};

const platform::StringTable kSettingsTable(kSettingsStrings);

}  // namespace
