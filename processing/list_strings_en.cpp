// processing/list_strings_en.cpp - English texts of the mailing-list engine:
// the reasons of its refusals, the "List-Post:" comments and the subject of
// the REMOVE command mail.
#include "platform/string_resources.h"

namespace {

constexpr platform::StringResource kListStrings[] = {
    {661, "Your message is larger than this list accepts."},
    {694, "moderated"},
    {717, "Posting to this list is restricted."},
    {718, "This list does not accept messages with attachments."},
    {819, "Members to remove after delivery failures"},
};

const platform::StringTable kListTable(kListStrings);

}  // namespace
