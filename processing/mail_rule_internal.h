// processing/mail_rule_internal.h - what the rule conditions, the rule
// actions and the scans of the in-box share inside processing/.
#pragma once
#include <string>

#include "store/message.h"
#include "store/message_store.h"
#include "store/store_hold.h"

class CMailRule;
class CMailRuleItem;
class CMessageEnvelope;
class CMessageFolder;
class CMIMEAttachmentItem;

// Whether the attachment condition's item matches the part (any attachment
// for value 0, a listed one for value 1).
bool RuleAttachmentMatches(const CMailRuleItem& item, const CMIMEAttachmentItem& part);

// Runs one action of the rule on the envelope and its message (null when it
// has none); failures are logged.
void RunRuleAction(CMessageStore& store, CMessageFolder& folder, CMessageEnvelope& envelope, CMessage* message,
                   const CMailRule& rule, const CMailRuleItem& action);

// The file name of a list that belongs to a queue box ("B0000001" and the
// ending), in the store folder.
std::string QueueListPath(CMessageFolder& queue, const char* ending);

// Writes the changed parts back: encodes the message as multipart/mixed
// and replaces its row and header in the store. 1, or 0 (logged).
int StoreReencodedMessage(CMessageStore& store, CMessage& message);
