// processing/mail_rule_eval.cpp - the conditions of a mail rule, how they
// combine, and the rule list the router applies.
#include "processing/mail_rule_eval.h"

#include <algorithm>
#include <cctype>

#include "core/server_log.h"
#include "processing/mail_router.h"
#include "processing/mail_rule.h"
#include "processing/mail_rule_internal.h"
#include "processing/message_parts.h"
#include "processing/rule_arguments.h"
#include "store/address.h"
#include "store/message_envelope.h"

namespace {

// The cast matters: std::isspace is undefined for negative values, and where char is signed a byte
// such as 0xE9 is negative.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The sizes must be compared first, because this form of std::equal reads as many characters from
// `b` as `a` has.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

// The size test keeps the subtraction from wrapping when the text is shorter than the ending. For
// "SETUP.EXE" and ".exe" the last 9 - 4 = 5 onwards, ".EXE", is compared.
bool EndsWithNoCase(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && EqualNoCase(text.substr(text.size() - ending.size()), ending);
}

// Returns an offset from the start of the text, not from `from`, so the caller can search on from
// the result plus one. An empty word would be found at once, which RuleTextContains rules out
// beforehand.
std::size_t Find(const std::string& text, const std::string& word, std::size_t from, bool caseSensitive) {
  if (caseSensitive) return text.find(word, from);
  // Without this the iterator below would pass the end of the text, which is undefined; text.find
  // deals with that case itself.
  if (from > text.size()) return std::string::npos;
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), word.begin(), word.end(),
                        [](char a, char b) { return Lower(a) == Lower(b); });
  return it == text.end() ? std::string::npos : static_cast<std::size_t>(it - text.begin());
}

// The text list's test on one text.
int TextListMatches(const std::string& text, const CRuleTextArgument& list) {
  // Without this test an empty list lacking the any flag would fall through the loop and match
  // every text.
  if (list.Entries().empty()) return 0;
  for (const CRuleValue& entry : list.Entries()) {
    const int found = RuleTextContains(text, entry.text, entry.caseSensitive != 0, entry.wholeWord != 0);
    if (list.GetAny() != 0 && found) return 1;
    // Decision: a list without the any flag matches only when every entry
    // does, as its display text ("... and ...") says.
    if (list.GetAny() == 0 && !found) return 0;
  }
  // Getting here means that an "any" list found none of its entries, or that an "all" list missed
  // none.
  return list.GetAny() != 0 ? 0 : 1;
}

// The address the address condition looks at.
bool ConditionAddress(const CMailRuleItem& item, CMessageEnvelope& envelope, CMessage* message, CAddress& out) {
  // The recipient comes from the envelope and needs no message; the sender is parsed from the
  // message, so a null message or a From that cannot be parsed gives false.
  if (item.GetValue() == kRuleAddressRecipient) {
    out = *envelope.GetAddress();
    return true;
  }
  if (item.GetValue() != kRuleAddressSender || message == nullptr) return false;
  return out.SetInternetEmailAddress(message->GetInternetFrom(), 0) != 0;
}

// An entry with a box and no domain matches that box in any domain; one with no box matches the
// whole domain. An entry with both needs both to agree.
int AddressListed(const CRulePairListArgument& pairs, const CAddress& address) {
  for (int i = 0; i < pairs.GetCount(); ++i) {
    const std::string box = pairs.GetName(i);
    const std::string domain = pairs.GetValue(i);
    const bool boxMatches = !box.empty() && EqualNoCase(box, address.GetBox()) &&
                            (domain.empty() || EqualNoCase(domain, address.GetDomainName()));
    // For an empty pair this compares an empty domain, so an address that has a domain does not
    // match it.
    const bool domainMatches = box.empty() && EqualNoCase(domain, address.GetDomainName());
    if (boxMatches || domainMatches) return 1;
  }
  return 0;
}

int AttachmentCondition(const CMailRuleItem& item, CMessage& message) {
  if (message.SearchForAttachments() != kMimeOk) return 0;
  int found = 0;
  ForEachLeafPart(message.Entities(), [&](std::unique_ptr<CMIMEAttachmentItem>& part) {
    found = !IsBodyTextPart(*part) && RuleAttachmentMatches(item, *part) ? 1 : 0;
    // The walk is to go on only while nothing is found. `found` is set afresh for each part, so a
    // part visited after a hit would overwrite it.
    return found == 0;
  });
  message.EmptyAttachmentList();
  return found;
}

// Field values without a case, such as 5, give 0. With the not flag on the condition, RuleMatches
// turns that into a match.
int TextCondition(const CMailRuleItem& item, CMessage& message) {
  switch (item.GetValue()) {
    case kRuleFieldTo: return RuleMatchHeaderConditions(message.GetFromInternetHeader("To:"), item);
    case kRuleFieldCc: return RuleMatchHeaderConditions(message.GetFromInternetHeader("CC:"), item);
    case kRuleFieldFrom: return RuleMatchHeaderConditions(message.GetFromInternetHeader("From:"), item);
    case kRuleFieldSubject: return RuleMatchHeaderConditions(message.GetFromInternetHeader("Subject:"), item);
    case kRuleFieldHeader: return RuleMatchHeaderConditions(message.GetEnvelope(), item);
    case kRuleFieldBody: return RuleTestMessageText(message, item);
    case kRuleFieldSubjectOrBody:
      // The whole list is tested on each text separately. A list that needs both "cheap" and "now"
      // does not match when one stands in the subject and the other in the body.
      return RuleMatchHeaderConditions(message.GetFromInternetHeader("Subject:"), item) ||
             RuleTestMessageText(message, item);
    default: return 0;
  }
}

// Gives the bare result, before the not flag. A null message makes the text, attachment, size and
// sender tests 0, so a negated one of these is true when there is no message.
int ConditionResult(const CMailRuleItem& item, CMessageEnvelope& envelope, CMessage* message) {
  switch (item.GetType()) {
    case kRuleConditionText: return message != nullptr ? TextCondition(item, *message) : 0;
    case kRuleConditionAttachment: return message != nullptr ? AttachmentCondition(item, *message) : 0;
    case kRuleConditionEvery: return 1;
    case kRuleConditionSize: {
      uint32_t kilobytes = 0;
      // The limit itself counts: 1 KB matches 1024 bytes but not 1023. The cast comes before the
      // multiplication because 4194304 * 1024 is 2^32 and would wrap to 0 in 32 bits.
      return message != nullptr && RuleSizeOf(item.GetArgument(), kilobytes) &&
                     message->GetLength() >= static_cast<double>(kilobytes) * 1024
                 ? 1
                 : 0;
    }
    case kRuleConditionAddress: {
      CAddress address;
      return ConditionAddress(item, envelope, message, address)
                 ? AddressListed(CRulePairListArgument(item.GetArgument()), address)
                 : 0;
    }
    // Conditions 3, 4 and 5 are kept in rule files but have no test: they
    // are never true.
    default: return 0;
  }
}

// Joins strictly from left to right, with no precedence of "and" over "or": no, or yes, and no
// becomes (false or true) and false, which is false.
bool RuleMatches(const CMailRule& rule, CMessageEnvelope& envelope, CMessage* message) {
  // A rule without conditions matches nothing, so its actions do not run on every message.
  if (rule.Conditions().empty()) return false;
  bool state = false;
  bool isFirst = true;
  for (const CMailRuleItem& item : rule.Conditions()) {
    bool r = ConditionResult(item, envelope, message) != 0;
    // The not flag is applied before the joining, so it negates this one condition and not the
    // state so far.
    if ((item.GetFlags() & kRuleFlagNot) != 0) r = !r;
    // The first result is taken as it is, so an or flag on the first condition has no effect.
    // Joining it by "and" to the initial false would make it count for nothing.
    if (isFirst) {
      state = r;
    } else if ((item.GetFlags() & kRuleFlagOr) != 0) {
      // Decision: a condition with the or flag is joined to the ones before
      // it by "or" (its result alone can make the rule true); every other
      // condition by "and".
      state = state || r;
    } else {
      state = state && r;
    }
    isFirst = false;
  }
  return state;
}

// The rules of a file, as the router's pass applies them.
class CFileRuleList : public IMailRuleList {
 public:
  // Takes the list over by value, so later changes to the file do not reach a pass that is under
  // way.
  explicit CFileRuleList(CMailRuleList rules) : m_rules(std::move(rules)) {}
  size_t Size() const override { return m_rules.GetSize(); }
  int Apply(size_t index, CMessageStore& store, CMessageFolder& queue, CMessageEnvelope& envelope) override {
    if (index >= m_rules.GetSize()) return 0;
    return ApplyMailRules(store, queue, envelope, m_rules.Rules()[index]);
  }

 private:
  CMailRuleList m_rules;
};

}  // namespace

int RuleTextContains(const std::string& text, const std::string& word, bool caseSensitive, bool wholeWord) {
  if (word.empty()) return 0;
  std::size_t at = Find(text, word, 0, caseSensitive);
  if (!wholeWord) return at != std::string::npos ? 1 : 0;
  // Steps on by one character, not by the word's length, so overlapping finds are seen. For "a a"
  // in "ba a a" the find at 1 is refused because of the "b", and the one at 3 is accepted; a step
  // of three would miss it.
  for (; at != std::string::npos; at = Find(text, word, at + 1, caseSensitive)) {
    const std::size_t after = at + word.size();
    // Only white space and the text's ends bound a word, punctuation does not: "win" is not a
    // whole word in "win, now", since a comma follows it.
    const bool startsWord = at == 0 || IsSpace(text[at - 1]);
    const bool endsWord = after == text.size() || IsSpace(text[after]);
    // A find inside a longer word does not decide: the search goes on, so
    // "win" is found as a word in "twin win".
    if (startsWord && endsWord) return 1;
  }
  return 0;
}

// Reads only the item's argument; its type and value are not looked at, so any item with a text
// list will do.
int RuleMatchHeaderConditions(const std::string& text, const CMailRuleItem& item) {
  return TextListMatches(text, CRuleTextArgument(item.GetArgument()));
}

int RuleTestMessageText(CMessage& message, const CMailRuleItem& item) {
  const CRuleTextArgument list(item.GetArgument());
  // The list is checked first, so an empty one costs no parsing of the message.
  if (list.Entries().empty() || message.SearchForAttachments() != kMimeOk) return 0;
  int found = 0;
  ForEachLeafPart(message.Entities(), [&](std::unique_ptr<CMIMEAttachmentItem>& part) {
    std::string content;
    // Each body part is tested alone, so a list that needs all its entries must find them in one
    // part. A part that cannot be decoded is passed over.
    if (IsBodyTextPart(*part) && DecodePart(message, *part, content)) found = TextListMatches(content, list);
    return found == 0;
  });
  message.EmptyAttachmentList();
  return found;
}

// Does not itself tell attachments from body text: with the any value each part passes, so
// AttachmentCondition leaves out the body parts before it asks.
bool RuleAttachmentMatches(const CMailRuleItem& item, const CMIMEAttachmentItem& part) {
  if (item.GetValue() == kRuleAnyAttachment) return true;
  if (item.GetValue() != kRuleListedAttachment) return false;
  const std::string& name = part.m_fileName.empty() ? part.m_name : part.m_fileName;
  const CRuleStringListArgument list(item.GetArgument());
  for (const std::string& entry : list.Entries()) {
    // An entry is split at its first blank: ".exe " has only an ending, "
    // application/octet-stream" only a content type, ".zip application/zip" both. Without a blank
    // the whole entry is the ending.
    const std::size_t blank = entry.find(' ');
    const std::string ending = entry.substr(0, blank);
    const std::string contentType = blank == std::string::npos ? std::string() : entry.substr(blank + 1);
    // Decision: the name must end in the ending (so "a.exe.exe" is caught
    // too); an empty side of an entry matches nothing.
    if (!ending.empty() && EndsWithNoCase(name, ending)) return true;
    if (!contentType.empty() && part.m_contentType.CompareNoCase(contentType) == 0) return true;
  }
  return false;
}

int ApplyMailRules(CMessageStore& store, CMessageFolder& folder, CMessageEnvelope& envelope, const CMailRule& rule) {
  try {
    if (rule.GetEnabled() == 0) return 0;
    // The holder keeps the message through the tests and all the actions and gives it back on each
    // way out, including an exception. It may be empty, which the condition tests allow for.
    StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
    if (!RuleMatches(rule, envelope, message.get())) return 0;
    // The outcome of an action is not looked at, so one that fails does not keep the next from
    // running.
    for (const CMailRuleItem& action : rule.Actions()) {
      RunRuleAction(store, folder, envelope, message.get(), rule, action);
    }
    return 1;
  } catch (...) {
    LogWrite(kLogError, "The rule \"" + rule.GetName() + "\" ended on an internal error for " +
                    envelope.GetInternetEmailAddress());
    return 1;
  }
}

std::unique_ptr<IMailRuleList> LoadRouterRules(const std::string& path) {
  CMailRuleList rules;
  // The result needs no test: Load leaves the list as it was on failure, and here it was empty.
  rules.Load(path);
  return std::make_unique<CFileRuleList>(std::move(rules));
}
