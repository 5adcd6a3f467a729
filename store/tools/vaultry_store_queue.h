// store/tools/vaultry_store_queue.h - the commands of vaultry-store an
// administrator reaches for on a running server: list the queue (the
// in-box and the out-box), a box's folders with their messages, show a
// message, delete an envelope of the queue or send it back to the router.
// Contract: RunQueueCommand returns -1 for a command that is not one of
// these, else the tool's exit status (0 done, 1 refused or not found, 2
// usage). Output goes to out, complaints to err. Nothing throws. The store
// may be in use by the server at the same time: an envelope the server
// holds is refused, never waited for.
#pragma once
#include <ostream>
#include <string>
#include <vector>

class CMessageStore;

// The usage lines of the queue commands.
extern const char kQueueCommandsUsage[];

// `nowOleDate` is the local time the ages are counted to.
int RunQueueCommand(CMessageStore* store, const std::string& command, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err, double nowOleDate);

// The parts of the command lines and of the listings, for the tests.
enum class QueueName { kNone, kIn, kOut };
// "in", "in-box", "INPROGRESS" (any case) name the in-box; "out",
// "out-box", "OUTGOING" the out-box; anything else kNone.
QueueName ParseQueueName(const std::string& text);
const char* QueueNameText(QueueName queue);
// A folder UID: decimal digits only, 1 to 4294967295.
bool ParseEnvelopeUid(const std::string& text, unsigned long& uid);
// A message id as the log and the listings write it: hexadecimal digits,
// optionally after "M" (the message file's name), at most 15 digits.
bool ParseMessageIdText(const std::string& text, double& id);
// "new", "retry", "pass-on", "return-server", else the number.
std::string EnvelopeStateName(unsigned state);
// An age given in days: "45s", "12m", "5h", "3d" (whole units, rounded
// down; a negative age is "0s").
std::string FormatAge(double days);
