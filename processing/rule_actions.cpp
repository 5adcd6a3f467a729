// processing/rule_actions.cpp - the actions of a mail rule that matched.
#include <algorithm>
#include <cctype>

#include "core/box_list.h"
#include "core/common/text_conversions.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "processing/box_delivery.h"
#include "processing/mail_rule.h"
#include "processing/mail_rule_internal.h"
#include "processing/message_parts.h"
#include "processing/message_text_reader.h"
#include "processing/rule_arguments.h"
#include "processing/spam_word_list.h"
#include "processing/store_composer.h"
#include "processing/system_messages.h"
#include "processing/template_vars.h"
#include "store/address.h"
#include "store/data_source.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"

namespace {

// The prefixes of the addresses of the web, in the order they are looked for.
constexpr const char* kWebPrefixes[] = {"http:", "mailto:", "ftp:", "news:", "www."};

// The store's domains as the local-domain tests ask for them.
class CStoreDomains : public IDomainLookup {
 public:
  // Keeps a reference only, so the store has to outlive this object.
  explicit CStoreDomains(CMessageStore& store) : m_store(store) {}
  bool HasDomain(const std::string& name) override {
    // The hold releases the domain that was found as soon as the test is done; only its presence
    // matters.
    return bool(StoreHold<CMessageDomain>(&m_store, m_store.FindDomain(name)));
  }

 private:
  CMessageStore& m_store;
};

// An absolute path is used as it is; any other, such as "export/a.eml", is placed under the spool
// folder.
std::string InStoreFolder(const std::string& path) { return !path.empty() && path[0] == '/' ? path : SpoolPath(path.c_str()); }

// The actions return nothing to their caller, so this entry is the only trace of a failed one.
void LogAction(const CMailRule& rule, const std::string& what) {
  LogWrite(kLogError, "Rule \"" + rule.GetName() + "\": " + what);
}

void CopyToBox(CMessageStore& store, CMessageEnvelope& envelope, const CMailRule& rule, const CMailRuleItem& action) {
  double boxId = 0;
  // An argument without a box id, or an id whose box no longer exists, ends the action without a
  // log entry; only a copy that fails is logged.
  if (!RuleBoxIdOf(action.GetArgument(), boxId)) return;
  StoreHold<CMessageBox> box(&store, store.FindBox(boxId));
  if (!box) return;
  if (!CopyEnvelopeIntoBox(store, envelope, *box)) {
    LogAction(rule, "the mail to " + envelope.GetInternetEmailAddress() + " could not be copied into " +
                        box->GetInternetEmailAddress());
  }
}

void ImportFolder(CMessageStore& store, CMessageFolder& folder, const CMailRule& rule, const CMailRuleItem& action) {
  const std::string source = RuleTextOf(action.GetArgument());
  if (source.empty()) return;
  auto* box = dynamic_cast<CMessageBox*>(&folder);
  // A real box is passed on as the target. For the in-box, and for a folder that is no box, null
  // is passed instead.
  const int rc = ImportMessageFiles(&store, source, box != nullptr && IsInBox(box) ? nullptr : box);
  if (rc != 0) LogAction(rule, "the pick-up folder " + source + " cannot be read (error " + std::to_string(rc) + ")");
}

// Attachments that the rule's first attachment condition matches become
// text parts made from the action's template.
void ReplaceAttachments(CMessageStore& store, CMessage& message, const CMailRule& rule, const CMailRuleItem& action) {
  // The action's argument holds only the template, so which attachments to replace comes from the
  // rule's first attachment condition; further ones are not looked at. Without such a condition
  // nothing is changed.
  const auto& conditions = rule.Conditions();
  const auto condition = std::find_if(conditions.begin(), conditions.end(), [](const CMailRuleItem& item) {
    return item.GetType() == kRuleConditionAttachment;
  });
  if (condition == conditions.end() || message.SearchForAttachments() != kMimeOk) return;
  const std::string notice = RuleTextOf(action.GetArgument());
  ForEachLeafPart(message.Entities(), [&](std::unique_ptr<CMIMEAttachmentItem>& part) {
    // Body text parts are kept even when the condition matches them. Returning true goes on to the
    // next part, so every matching attachment is replaced.
    if (IsBodyTextPart(*part) || !RuleAttachmentMatches(*condition, *part)) return true;
    CMemDataSource input(notice);
    CMemDataSource output;
    ExpandMapVariables({{"$ATTACHMENT_NAME$", part->m_name},
                        {"$ATTACHMENT_FILENAME$", part->m_fileName},
                        {"$ATTACHMENT_CONTENTTYPE$", part->m_contentType.GetContentType()}},
                       input, output);
    std::string text;
    output.GetCString(text);
    // This assignment destroys the old part, so its names and type have to be read before it. The
    // new part starts from an empty item and takes over none of the old part's fields.
    part = MakeTextPart(CMIMEAttachmentItem(), text);
    return true;
  });
  if (!StoreReencodedMessage(store, message)) LogAction(rule, "the message could not be written back");
}

void KillSender(CMessageStore& store, CMessage& message, const CMailRule& rule) {
  CAddress sender;
  // A message whose sender is no usable address adds nothing to the list.
  if (!sender.SetInternetEmailAddress(message.GetInternetFrom(), 0)) return;
  StoreHold<CMessageBox> inBox(&store, store.GetInBox());
  if (!inBox) return;
  CBoxRefList kills;
  // The file is named after the in-box, whichever folder the rule runs on, so all rules add to one
  // kill list.
  kills.m_fileName = inBox->GetBoxIDAsStr() + ".killlist";
  kills.Load();
  std::string box = sender.GetBox();
  std::string domain = sender.GetDomainName();
  // The file is written only when Add returns zero or more; a negative result leaves it as it was,
  // without a log entry.
  if (kills.Add(box, domain) >= 0 && !kills.Save()) LogAction(rule, "the kill list could not be written");
}

// The host of a web address ("http://host:port/path", "mailto:box@host",
// "news:host", "www.host/path"); false when the text is no such address.
bool ParseWebHost(const std::string& text, std::string& host) {
  std::string rest = text;
  const std::size_t colon = rest.find(':');
  const bool hasScheme = colon != std::string::npos && rest.compare(0, 4, "www.") != 0;
  if (hasScheme) {
    rest = rest.substr(colon + 1);
    if (rest.compare(0, 2, "//") == 0) rest = rest.substr(2);
    const std::size_t at = rest.find('@');
    if (at != std::string::npos && at < rest.find('/')) rest = rest.substr(at + 1);
  }
  const std::size_t end = rest.find_first_of(":/?#");
  host = rest.substr(0, end);
  // For "host.com:80/a" end is 8 and portEnd is 11, so the port is the two characters "80". An
  // empty port or one with other characters than digits makes the whole address invalid.
  if (end != std::string::npos && rest[end] == ':') {
    const std::size_t portEnd = rest.find_first_of("/?#", end);
    const std::string port = rest.substr(end + 1, portEnd == std::string::npos ? std::string::npos : portEnd - end - 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return false;
  }
  // The dot is required, so a bare name such as "localhost" does not count as a web host.
  return !host.empty() && host.find('.') != std::string::npos &&
         std::all_of(host.begin(), host.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
         });
}

// The address at the start of the rest of a line, cut as the list keeps it.
std::string CutWebAddress(std::string text) {
  TrimText(text);
  const auto cutAt = [&text](std::size_t at) {
    // The test is needed because erase throws when its position lies beyond the end of the text,
    // as npos does.
    if (at != std::string::npos) text.erase(at);
  };
  cutAt(text.find(' '));
  cutAt(text.find('<'));
  cutAt(text.rfind('>'));
  cutAt(text.rfind('"'));
  cutAt(text.rfind(']'));
  cutAt(text.rfind('?'));
  return text;
}

void CollectWebAddresses(CMessageStore& store, CMessageFolder& folder, CMessage& message, const CMailRule& rule) {
  std::string body;
  if (!message.Open()) return;
  message.SeekToBegin();
  char block[4096];
  // Reading stops at the end or at an error; what was read before an error is still searched.
  for (unsigned got; (got = message.Read(block, sizeof block)) != 0 && got != kDataSourceError;) body.append(block, got);
  message.Close();
  CSpamWordList list(QueueListPath(folder, ".spamscan"));
  if (!list.Load()) {
    LogAction(rule, "the scan list is held by another program; no addresses were collected");
    return;
  }
  CStoreDomains domains(store);
  std::string lower = body;
  // The prefixes are looked for in a lower-case copy of equal length, so a position found there
  // also fits the body, from which the address is cut in its own spelling. The cast matters
  // because tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
  for (const char* prefix : kWebPrefixes) {
    for (std::size_t at = lower.find(prefix); at != std::string::npos; at = lower.find(prefix, at)) {
      std::size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      const std::string address = CutWebAddress(body.substr(at, end - at));
      std::string host;
      // The order of the tests matters: Add runs only for a valid host that is not one of the
      // store's own domains or a parent of one, so links to local sites stay out of the scan list.
      if (ParseWebHost(address, host) && !IsLocalDomainOrParent(domains, host) && !list.Add(address)) {
        LogAction(rule, "the address " + address + " could not be added to the scan list");
      }
      // The search goes on at the end of the line, so a prefix yields at most one address per
      // line.
      at = end;
    }
  }
}

void Reply(CMessageStore& store, CMessageEnvelope& envelope, CMessage* message, const CMailRuleItem& action,
           const CMailRule& rule) {
  const CRuleAddressArgument argument(action.GetArgument());
  CAddressArray recipients;
  // The three choices add up, so one reply can go to the listed addresses, to the envelope's
  // recipient and to the message's reply address. The last needs the message and is left out when
  // there is none.
  if (argument.IsToListed()) recipients.AddMultiple(argument.GetAddresses());
  if (argument.IsToEnvelope()) recipients.Add(*envelope.GetAddress());
  if (argument.IsToReplyTo() && message != nullptr) recipients.AddInternetEmailAddress(message->GetInternetReplyTo());
  CAddress sender;
  if (!sender.SetInternetEmailAddress(argument.GetSender(), 0)) {
    // Decision: a reply without a sender of its own comes from the
    // postmaster.
    const CServerAddress& postmaster = GetPostmasterCAddress();
    sender.SetAddress(postmaster.m_box.c_str(), postmaster.m_domain.c_str(), postmaster.m_displayName.c_str());
  }
  std::string text = argument.GetTemplate();
  // Mail lines end in CRLF, so the text is converted before the reader is built on it.
  ConvertLFToCRLF(text);
  CMessageTextReader reply(text);
  CStoreComposer composer(store);
  int sent = 0;
  // Without a message there is nothing to include, so the plain reply is sent even when the rule
  // asks for inclusion.
  if (argument.IsIncludeMessage() && message != nullptr) {
    sent = SendTemplateWithForward(composer, reply.Source(), sender, recipients, nullptr, message, nullptr,
                                   kEnvelopeTypeServerNotice);
  } else {
    // Decision: like every automatic answer, a rule's reply is not sent to
    // a message that is itself automatic, so two servers never answer each
    // other for ever.
    sent = SendTemplateMessage(composer, sender, recipients, reply, nullptr, message, nullptr, true,
                               kEnvelopeTypeServerNotice);
  }
  if (!sent) LogAction(rule, "the reply to " + envelope.GetInternetEmailAddress() + " could not be written");
}

// Whether the body already holds the text, as stored or in a decoded body
// part (a quoted-printable part stores it changed).
bool BodyHolds(CMessage& message, const std::string& text) {
  // The stored form is searched first, which spares the decoding when the text is found there
  // unchanged.
  if (message.Find(text.c_str(), 0, 1, 0) >= 0) return true;
  if (message.SearchForAttachments() != kMimeOk) return false;
  // The callback returns false at the first part that holds the text. That stops the walk and
  // makes ForEachLeafPart return false, which the negation turns into "held".
  const bool held = !ForEachLeafPart(message.Entities(), [&](std::unique_ptr<CMIMEAttachmentItem>& part) {
    std::string content;
    return !(IsBodyTextPart(*part) && DecodePart(message, *part, content) && content.find(text) != std::string::npos);
  });
  // The part list is emptied so that the caller can build it again with its own
  // SearchForAttachments.
  message.EmptyAttachmentList();
  return held;
}

void AppendText(CMessageStore& store, CMessage& message, const CMailRuleItem& action, const CMailRule& rule) {
  std::string text = RuleTextOf(action.GetArgument());
  // Has to come before the search: a two-line text with bare LF would not be found in a body that
  // stores it with CRLF, and would be added again.
  ConvertLFToCRLF(text);
  // A message that already holds the text is left alone, so a rule that runs again on the same
  // mail does not add it twice.
  if (text.empty() || BodyHolds(message, text)) return;
  if (message.SearchForAttachments() != kMimeOk) return;
  AppendBodyText(message, text);
  if (!StoreReencodedMessage(store, message)) LogAction(rule, "the message could not be written back");
}

}  // namespace

// Gives each queue its own list file, named after the box id, or after the folder id when the
// queue is no box: id "12" with ".spamscan" gives "12.spamscan".
std::string QueueListPath(CMessageFolder& queue, const char* ending) {
  auto* box = dynamic_cast<CMessageBox*>(&queue);
  return (box != nullptr ? box->GetBoxIDAsStr() : queue.GetIDAsStr()) + ending;
}

int StoreReencodedMessage(CMessageStore& store, CMessage& message) {
  // Read before Encode, which rebuilds the message. Were an old value such as "base64" left in the
  // header, readers would take the whole multipart body for base64.
  const bool hadEncoding = !message.GetFromInternetHeader("Content-Transfer-Encoding:").empty();
  if (message.Encode("Multipart/Mixed") != kMimeOk) return 0;
  // A multipart body has no transfer encoding of its own.
  if (hadEncoding && !message.SetInternetHeaderLine("Content-Transfer-Encoding:", "7bit")) return 0;
  // The store is written last, so when an earlier step fails the function returns 0 and the stored
  // message stays as it was.
  return store.ReplaceMessage(&message);
}

// The message may be null: actions that work on its content are then skipped without a log entry,
// while delete, copy, import and reply still run.
void RunRuleAction(CMessageStore& store, CMessageFolder& folder, CMessageEnvelope& envelope, CMessage* message,
                   const CMailRule& rule, const CMailRuleItem& action) {
  switch (action.GetType()) {
    case kRuleActionDelete:
      // Only an envelope with a record number of 1 or more is deleted; for any other the action
      // does nothing and logs nothing.
      if (envelope.GetRecordNumber() >= 1 && !folder.DeleteEnvelope(&envelope)) {
        LogAction(rule, "the mail to " + envelope.GetInternetEmailAddress() + " could not be deleted");
      }
      return;
    case kRuleActionCopyToBox: CopyToBox(store, envelope, rule, action); return;
    case kRuleActionExport:
      // The tests run in this order so that Export is reached only with a message and a path; an
      // empty path is passed over quietly.
      if (message != nullptr && !RuleTextOf(action.GetArgument()).empty() &&
          !message->Export(InStoreFolder(RuleTextOf(action.GetArgument())))) {
        LogAction(rule, "the message could not be exported to " + RuleTextOf(action.GetArgument()));
      }
      return;
    case kRuleActionImport: ImportFolder(store, folder, rule, action); return;
    case kRuleActionReplaceAttachments:
      if (message != nullptr) ReplaceAttachments(store, *message, rule, action);
      return;
    case kRuleActionKillSender:
      if (message != nullptr) KillSender(store, *message, rule);
      return;
    case kRuleActionCollectWebAddresses:
      if (message != nullptr) CollectWebAddresses(store, folder, *message, rule);
      return;
    // Reply gets the pointer itself because it handles a missing message on its own.
    case kRuleActionReply: Reply(store, envelope, message, action, rule); return;
    case kRuleActionAppendText:
      if (message != nullptr) AppendText(store, *message, action, rule);
      return;
    // Actions 10002, 10008, 10009 and 10010 are kept in rule files (the
    // console offers 10008 and 10009) but do nothing.
    default: return;
  }
}
