// protocols/pullwick_strings.cpp - English string resources of the POP3
// fetch client (Pullwick) and the mail pickup client. Linked whole (see
// protocols/CMakeLists.txt).
#include "platform/string_resources.h"
#include "protocols/pullwick_session.h"
#include "protocols/smtp_get_client.h"

namespace {

constexpr platform::StringResource kPullwickStrings[] = {
    {kIdsPullwickUidlRefused, "The POP3 server refused UIDL for %s at %s; the message is fetched and deleted"},
    {kIdsPullwickEnded, "Fetch of %s at %s ended"},
    {kIdsPullwickLoopNotice,
     "[This message came back to the account it was fetched for and was sent to the postmaster instead.]"},
    {kIdsPullwickLoggedIn, "Logged in as %s at %s"},
    {kIdsPullwickLoginRefused, "The POP3 server refused the login of %s"},
    {kIdsPullwickSender, "Fetched a message from %s"},
    {kIdsPullwickMessageOf, "Message %d of %d"},
    {kIdsPullwickNotStored, "The fetched message %s could not be stored; it stays on the server"},
    {kIdsPickupConnected, "Connected to %s on port %d to pick up mail"},
    {kIdsPickupKick, "Waiting %d seconds for the mail the remote host releases"},
    {kIdsPickupKickOneSecond, "Waiting %d second for the mail the remote host releases"},
    {kIdsPickupAtrnRefused, "%s refused the ATRN authentication"},
    {kIdsPickupNotOffered, "%s offers no AUTH CRAM-MD5 or no ATRN"},
};

const platform::StringTable kPullwickTable(kPullwickStrings);

}  // namespace
