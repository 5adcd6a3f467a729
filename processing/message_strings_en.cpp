// processing/message_strings_en.cpp - English texts of the template
// expansion and of the list digests.
#include "platform/string_resources.h"

namespace {

constexpr platform::StringResource kMessageStrings[] = {
    {532, "[The rest of the message text was cut here.]"},
    {535, "The following items are available from this information server:"},
    {677, "A digest issue of the list %s is due"},
};

const platform::StringTable kMessageTable(kMessageStrings);

}  // namespace
