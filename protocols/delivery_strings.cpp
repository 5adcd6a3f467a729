// protocols/delivery_strings.cpp - English string resources of the SMTP
// delivery client. Linked whole (see protocols/CMakeLists.txt).
#include "platform/string_resources.h"
#include "protocols/smtp_delivery_session.h"

namespace {

// Each %s takes one value in order, so a text and the code that formats it must change together:
// the MX connect text takes three values, the loop diagnostic one.
constexpr platform::StringResource kDeliveryStrings[] = {
    {kIdsDeliveryNoHost, "Cannot find a mail host for %s"},
    {kIdsDeliveryLoopText, "The mail host for %s is this server: the message would loop"},
    {kIdsDeliveryLoopDiagnostic, "mail loop detected at %s"},
    {kIdsDeliveryAuthUnknown, "The AUTH offer \"%s\" names no method this server can use"},
    {kIdsDeliveryCannotOpen, "Cannot open message %s; its envelopes go back for another try"},
    {kIdsDeliveryStarting, "Sending message %s"},
    {kIdsDeliverySending, "Sending the data of message %s to %s"},
    {kIdsDeliveryRefused, "Recipient %s of %s (message %s) was refused"},
    {kIdsDeliveryConnectMx, "Mail for %s: connecting to the MX host %s (%s)"},
};

// The table has internal linkage, so no other file can name it; a linker picking objects from a
// library by need would drop it.
const platform::StringTable kDeliveryTable(kDeliveryStrings);

}  // namespace
