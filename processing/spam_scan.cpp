// processing/spam_scan.cpp - the in-box's kill list and spam word list
// applied to new mail.
#include "processing/spam_scan.h"

#include <memory>
#include <string>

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
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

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

// The lists of one pass, read only once loaded.
struct SpamLists {
  CBoxRefList kills;
  bool hasWords = false;
  CMailRuleItem wordCondition;
  uint32_t action = 0;
  std::string exportFile;  // of an export; a bare name lies in the store folder
  bool hasTarget = false;  // of a move or copy
  double targetBoxId = 0;
};

int ScanOne(const SpamLists& lists, CMessageStore& store, CMessageBox& inBox, CMessageEnvelope& envelope,
            CMessage& message) {
  CAddress sender;
  sender.SetInternetEmailAddress(message.GetInternetFrom(), 0);
  if (lists.kills.Find(sender.GetBox(), sender.GetDomainName())) {
    if (!inBox.DeleteEnvelope(&envelope)) return 0;
    LogWrite(kLogEvent, "Mail from " + sender.GetInternetEmailAddress() + " to " + envelope.GetInternetEmailAddress() +
                            " is deleted: the sender is on the kill list");
    return 1;
  }
  if (!lists.hasWords || !HoldsWord(message, lists.wordCondition)) return 0;
  if (lists.action == kSpamActionExport) {
    // Decision: an export without a file name does nothing (the list's
    // load logged it); the message is routed as it is.
    if (lists.exportFile.empty()) return 0;
    if (!message.Export(lists.exportFile)) LogWrite(kLogError, "Spam could not be exported to " + lists.exportFile);
    return 0;
  }
  switch (lists.action) {
    case kSpamActionDelete:
      if (!inBox.DeleteEnvelope(&envelope)) return 0;
      LogWrite(kLogEvent, "Spam to " + envelope.GetInternetEmailAddress() + " is deleted");
      return 1;
    case kSpamActionMove:
    case kSpamActionCopy: {
      if (!lists.hasTarget) return 0;
      StoreHold<CMessageBox> box(&store, store.FindBox(lists.targetBoxId));
      if (!box) return 0;
      const bool isMove = lists.action == kSpamActionMove;
      const int done = isMove ? MoveEnvelopeIntoBox(store, inBox, envelope, *box) : CopyEnvelopeIntoBox(store, envelope, *box);
      if (!done) {
        LogWrite(kLogError, "Spam to " + envelope.GetInternetEmailAddress() + " could not be put into " +
                                box->GetInternetEmailAddress());
        return 0;
      }
      LogWrite(kLogEvent, "Spam to " + envelope.GetInternetEmailAddress() + (isMove ? " is moved" : " is copied") +
                              " into " + box->GetInternetEmailAddress());
      return isMove ? 1 : 0;
    }
    default:
      return 0;
  }
}

}  // namespace

SpamEnvelopeScan SpamScanBegin(CMessageBox& inBox) {
  try {
    const std::string id = inBox.GetBoxIDAsStr();
    CSpamWordList words(id + ".spamscan");
    LoadWords(words);
    auto lists = std::make_shared<SpamLists>();
    lists->kills.m_fileName = id + ".killlist";
    lists->kills.Load();
    if (lists->kills.GetCount() == 0 && !words.HasWords()) return {};
    lists->hasWords = words.HasWords();
    lists->wordCondition = WordCondition(words);
    lists->action = words.GetAction();
    if (lists->action == kSpamActionExport) {
      lists->exportFile = words.GetExportFile();
      if (!lists->exportFile.empty() && lists->exportFile[0] != '/') {
        lists->exportFile = SpoolPath(lists->exportFile.c_str());
      }
      if (lists->exportFile.empty() && lists->hasWords) {
        LogWrite(kLogError, "The spam word list exports to no file; its matches are routed as they are");
      }
    }
    lists->hasTarget = words.GetTargetBoxId(lists->targetBoxId);
    return [lists = std::shared_ptr<const SpamLists>(std::move(lists))](
               CMessageStore& store, CMessageBox& box, CMessageEnvelope& envelope, CMessage& message) {
      try {
        return ScanOne(*lists, store, box, envelope, message);
      } catch (...) {
        LogWrite(kLogError, "The spam scan of " + envelope.GetMessageIDAsStr() + " ended on an internal error");
        return 0;
      }
    };
  } catch (...) {
    LogWrite(kLogError, "The spam lists of the in-box could not be loaded; this pass scans nothing");
    return {};
  }
}
