// processing/mail_rule_eval.h - whether a mail rule matches an envelope,
// and the rule's actions: delete, copy to a box, export, the pick-up
// import, replacing attachments, the kill list, collecting web addresses,
// replying and appending a text. The text tests serve the spam word list
// too.
// Contract: runs on the route thread with its store; every store object
// and message it takes is given back before it returns. Results as each
// says; failures of an action are logged and the next action runs.
// Nothing throws.
#pragma once
#include <memory>
#include <string>

class CMailRule;
class CMailRuleItem;
class CMessage;
class CMessageEnvelope;
class CMessageFolder;
class CMessageStore;
class IMailRuleList;

// Evaluates the rule against the envelope in its queue (the in-box for
// inbound, the out-box for outbound rules) and, when it matches, runs every
// action in order (an action runs even when an earlier one deleted the
// envelope). 1 when the rule matched and its actions ran; 0 when it is
// disabled, has no conditions or does not match.
int ApplyMailRules(CMessageStore& store, CMessageFolder& folder, CMessageEnvelope& envelope, const CMailRule& rule);

// The text test of a text condition (or a spam word list) on one text. 1 on
// a match.
int RuleMatchHeaderConditions(const std::string& text, const CMailRuleItem& item);
// The text test on the body text parts of the message (opened and closed
// here). 0 also when the message cannot be opened or its parts not found.
int RuleTestMessageText(CMessage& message, const CMailRuleItem& item);
// Whether the word is in the text (letter case ignored unless
// caseSensitive); with wholeWord only where white space or the text's end
// stands on both sides of it.
int RuleTextContains(const std::string& text, const std::string& word, bool caseSensitive, bool wholeWord);

// The rules of a ".rul" file as the router applies them (a missing or
// damaged file gives an empty list).
std::unique_ptr<IMailRuleList> LoadRouterRules(const std::string& path);
