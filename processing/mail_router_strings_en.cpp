// processing/mail_router_strings_en.cpp - English texts of the router, the
// schedules, housekeeping and the backup.
#include "platform/string_resources.h"

namespace {

// Pairs each text id of the router and its companions with its English wording. The ids are plain
// numbers here and must stay equal to the constants in mail_router_strings.h, since the compiler
// does not compare the two. A text takes at most one argument, and its %s or %d must match the
// type noted beside the constant: 146 with 5 reads "The server is held for a backup: 5 minute(s)
// left." Entries stand in ascending order of id, without duplicates.
constexpr platform::StringResource kRouterStrings[] = {
    {103, "The information server has no item named \"%s\"."},
    {138, "The message could not be delivered because the mailbox is over its quota."},
    {140, "Robot program started: %s"},
    {141, "Robot program could not be started: %s"},
    {143, "The scheduled backup starts."},
    {144, "The scheduled backup has ended."},
    {145, "The backup could not copy the store folder."},
    {146, "The server is held for a backup: %d minute(s) left."},
    {147, "The backup could not save the settings:"},
    {150, "The backup may not save the settings."},
    {228, "Deliver"},
    {229, "Pullwick"},
    {548, "The message could not be delivered: the mailbox does not exist."},
    {557, "Fetch"},
    {563, "The message could not be delivered in the time allowed and is returned."},
    {656, "The message was returned because it passed through too many servers (a mail loop)."},
    {657, "The message came back to %s, which had forwarded it before (a forwarding loop); it was not forwarded again."},
    {670, "A member mailbox of the group %s does not exist"},
    {679, "The message has not been delivered yet. Delivery will be tried for %d more day(s)."},
    {768, "The message has not been delivered yet. Delivery will be tried %d more time(s)."},
    {824, "Index of %s"},
    {927, "The domain that takes undeliverable mail for %s does not exist; the postmaster gets it."},
    {1102, "The alias %s names itself as its destination; its mail stays"},
    {4025, "Routing pass starts"},
    {4026, "Routing pass ends"},
    {4040, "The destination mailbox of the alias %s does not exist; its mail stays"},
    {4062, "The mailing list of the shortcut %s does not exist; its mail stays"},
};

// Both the array and this table last as long as the program, so a text taken from them stays
// valid.
const platform::StringTable kRouterTable(kRouterStrings);

}  // namespace
