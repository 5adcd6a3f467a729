// processing/spam_scan.cpp - the in-box's kill list and spam word list
// applied to new mail.
#include "processing/spam_scan.h"

#include "core/box_list.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/thread.h"
#include "processing/box_delivery.h"
#include "processing/mail_rule.h"
#include "processing/mail_rule_eval.h"
#include "processing/mail_rule_internal.h"
#include "processing/message_parts.h"
#include "processing/rule_arguments.h"
#include "processing/spam_word_list.h"
#include "store/address.h"
#include "store/envelope_codes.h"
#include "store/message_box.h"
#include "store/message_envelope.h"

namespace {

constexpr uint32_t kRetryMs = 100;

// The words as one text condition, any word matching: a word in double
// quotes is a phrase matched whole and with its letter case.
CMailRuleItem WordCondition(CSpamWordList& words) {
  std::vector<CRuleValue> entries;
  std::string word;
  for (bool more = words.GetFirst(word); more; more = words.GetNext(word)) {
    CRuleValue value;
    if (word.size() >= 2 && word.front() == '"') {
      value.text = word.substr(1, word.size() - 2);
      value.caseSensitive = 1;
      value.wholeWord = 1;
    } else {
      value.text = word;
    }
    entries.push_back(value);
  }
  CRuleTextArgument argument;
  argument.SetValues(1, 1, entries);
  return CMailRuleItem(kRuleConditionText, kRuleFieldSubject, 0, argument.GetBlock());
}

bool HasAttachment(CMessage& message) {
  if (message.SearchForAttachments() != kMimeOk) return false;
  const bool found = !ForEachLeafPart(message.Entities(), [](std::unique_ptr<CMIMEAttachmentItem>& part) {
    return IsBodyTextPart(*part);
  });
  message.EmptyAttachmentList();
  return found;
}

// Whether the message holds a word: its Subject, then (for a message
// without attachments) its body text.
bool HoldsWord(CMessage& message, const CMailRuleItem& words) {
  if (RuleMatchHeaderConditions(message.GetFromInternetHeader("Subject:"), words)) return true;
  return !HasAttachment(message) && RuleTestMessageText(message, words);
}

// Loads the word list, waiting a little for another process that holds it.
void LoadWords(CSpamWordList& words) {
  for (int tries = 0; tries < kSpamListTries && !IsServerStopping(); ++tries) {
    if (words.Load()) return;
    platform::SleepMs(kRetryMs);
  }
  // Decision: a list held for longer is passed over for this pass (the
  // next pass tries again); the router is never stalled by it.
  LogWrite(kLogError, "The spam word list is held by another program; this pass scans without it");
}

enum class Step { Next, End };

Step ScanOne(CMessageStore& store, CMessageBox& inBox, CMessageEnvelope& envelope, const CBoxRefList& kills,
             CSpamWordList& words, const CMailRuleItem& wordCondition) {
  StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
  if (!message) return Step::Next;
  CAddress sender;
  sender.SetInternetEmailAddress(message->GetInternetFrom(), 0);
  if (kills.Find(sender.GetBox(), sender.GetDomainName())) {
    message.Reset();
    if (inBox.DeleteEnvelope(&envelope)) {
      LogWrite(kLogEvent, "Mail from " + sender.GetInternetEmailAddress() + " to " + envelope.GetInternetEmailAddress() +
                      " is deleted: the sender is on the kill list");
    }
    return Step::Next;
  }
  if (!words.HasWords() || !HoldsWord(*message, wordCondition)) return Step::Next;
  const uint32_t action = words.GetAction();
  if (action == kSpamActionExport) {
    std::string file = words.GetExportFile();
    if (file.empty()) return Step::End;
    if (file[0] != '/') file = SpoolPath(file.c_str());
    if (!message->Export(file)) LogWrite(kLogError, "Spam could not be exported to " + file);
  }
  message.Reset();
  double boxId = 0;
  switch (action) {
    case kSpamActionDelete:
      if (inBox.DeleteEnvelope(&envelope)) LogWrite(kLogEvent, "Spam to " + envelope.GetInternetEmailAddress() + " is deleted");
      return Step::Next;
    case kSpamActionMove:
    case kSpamActionCopy: {
      if (!words.GetTargetBoxId(boxId)) return Step::Next;
      StoreHold<CMessageBox> box(&store, store.FindBox(boxId));
      if (!box) return Step::Next;
      const int done = action == kSpamActionMove ? MoveEnvelopeIntoBox(store, inBox, envelope, *box)
                                                 : CopyEnvelopeIntoBox(store, envelope, *box);
      if (!done) LogWrite(kLogError, "Spam to " + envelope.GetInternetEmailAddress() + " could not be put into " +
                                 box->GetInternetEmailAddress());
      return Step::Next;
    }
    default:
      return Step::Next;
  }
}

}  // namespace

void SpamScanInBox(CMessageStore& store, CMessageBox& inBox) {
  try {
    const std::string id = inBox.GetBoxIDAsStr();
    CSpamWordList words(id + ".spamscan");
    LoadWords(words);
    CBoxRefList kills;
    kills.m_fileName = id + ".killlist";
    kills.Load();
    if (kills.GetCount() == 0 && !words.HasWords()) return;
    const CMailRuleItem wordCondition = WordCondition(words);

    // Decision: only new mail (state 0) is scanned. An envelope that a
    // delivery attempt put back (state 2) was scanned when it came, and a
    // second scan would copy or export it again at every attempt. For the
    // same reason the walk goes on after an envelope that was deleted or
    // moved (the store's walks allow it) instead of starting again, which
    // would copy or export the envelopes before it once more.
    StoreHold<CMessageEnvelope> envelope(&store, inBox.GetFirstEnvelope(kEnvelopeStateNew));
    while (envelope && !IsServerStopping()) {
      platform::SleepMs(0);
      if (ScanOne(store, inBox, *envelope, kills, words, wordCondition) == Step::End) return;
      if (!inBox.GetNextEnvelope(kEnvelopeStateNew, envelope.get())) return;
    }
  } catch (...) {
    LogWrite(kLogError, "The spam scan of the in-box ended on an internal error");
  }
}
