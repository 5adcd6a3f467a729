// store/tools/vaultry_store_messages.h - the message commands of
// vaultry-store: import a message file into a folder of a box (its Inbox
// unless another is named), list a folder's envelopes, export a message
// again, list every message.
// Contract: RunMessageCommand returns -1 for a command that is not one of
// these, else the tool's exit status (0 done, 1 refused, 2 usage). Output
// goes to out, complaints to err. Nothing throws.
#pragma once
#include <ostream>
#include <string>
#include <vector>

class CMessageStore;

// The usage lines of the message commands.
extern const char kMessageCommandsUsage[];

int RunMessageCommand(CMessageStore* store, const std::string& command, const std::vector<std::string>& args,
                      std::ostream& out, std::ostream& err);
