// tests/fuzz/rules_fuzz.cpp - a ".rul" file of mail rules, as the router
// and the console's rule pages read it: the input is the whole file. It is
// loaded as the router loads it; every item's argument is read by its type
// and shown as the rule lists show it; the conditions of every rule are
// tested on two envelopes of a store (a plain message and a multipart one
// with an attachment) as the router's pass tests them. The actions are
// read, never run: their arguments name files and programs. Last, the list
// is written out and read back: what it reads back must be the same list.
#include <cstdint>
#include <string>
#include <vector>

#include "processing/mail_rule.h"
#include "processing/mail_rule_eval.h"
#include "processing/rule_arguments.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_folder.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "tests/fuzz/fuzz_store.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kMaxEnvelopes = 4;

struct RulesEnvironment {
  RulesEnvironment() {
    if (!store.PutMessage("alice",
                          "From: \"Bob B.\" <bob@example.test>\r\nTo: alice@example.test\r\nCC: carol@far.test\r\n"
                          "Subject: Win a prize\r\n\r\n",
                          "Hello twin win world\r\nhttp://far.test/x\r\n") ||
        !store.PutMessage("alice",
                          "From: eve@far.test\r\nTo: alice@example.test\r\nSubject: report\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=b\r\n\r\n",
                          "--b\r\nContent-Type: text/plain\r\n\r\nsee the report\r\n"
                          "--b\r\nContent-Type: application/octet-stream; name=run.exe\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\nTVqQAAMAAAAEAAAA\r\n--b--\r\n")) {
      FuzzSetupFailed("messages for alice");
    }
  }
  FuzzStore store;
};

// Every argument read and shown by its item's type.
void ShowItem(const CMailRuleItem& item) {
  const std::vector<uint8_t>& block = item.GetArgument();
  IsRuleArgumentReadable(item);
  item.HasArgument();
  uint32_t kilobytes = 0;
  double boxId = 0;
  switch (item.GetType()) {
    case kRuleConditionText:
      CRuleTextArgument(block).GetDescription();
      break;
    case kRuleConditionAttachment:
      CRuleStringListArgument(block).GetDescription();
      break;
    case kRuleConditionSize:
      RuleSizeOf(block, kilobytes);
      break;
    case kRuleConditionAddress: {
      const CRulePairListArgument pairs(block);
      pairs.GetDescription();
      for (int i = 0; i <= pairs.GetCount(); ++i) pairs.GetName(i) + pairs.GetValue(i);
      break;
    }
    case kRuleActionCopyToBox:
      RuleBoxIdOf(block, boxId);
      break;
    case kRuleActionReply: {
      const CRuleAddressArgument reply(block);
      reply.GetDescription();
      if (reply.IsValid() && CRuleAddressArgument(reply.GetBlock()).GetBlock() != reply.GetBlock())
        FuzzFinding("a reply argument does not read back as written");
      break;
    }
    default:
      RuleTextOf(block);
      break;
  }
}

// The conditions of the rule on the envelopes of alice's Inbox.
void TestConditions(CMessageStore& store, const CMailRule& rule) {
  CMailRule conditions = rule;
  conditions.Actions().clear();
  StoreHold<CMessageBox> box(&store, store.FindBox("alice", kFuzzDomain));
  if (!box) FuzzSetupFailed("box alice");
  StoreHold<CMessageFolder> inbox(&store, box->FindFolder(std::string("Inbox")));
  if (!inbox) FuzzSetupFailed("alice's Inbox");
  StoreHold<CMessageEnvelope> envelope(&store, inbox->GetFirstEnvelope());
  for (int n = 0; envelope && n < kMaxEnvelopes; ++n) {
    ApplyMailRules(store, *inbox, *envelope, conditions);
    if (inbox->GetNextEnvelope(envelope.get()) != 1) break;
  }
}

bool SameItems(const std::vector<CMailRuleItem>& a, const std::vector<CMailRuleItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i].IsSameItem(b[i]) || a[i].GetArgument() != b[i].GetArgument()) return false;
  }
  return true;
}

bool SameList(const CMailRuleList& a, const CMailRuleList& b) {
  if (a.GetSize() != b.GetSize()) return false;
  for (std::size_t i = 0; i < a.GetSize(); ++i) {
    const CMailRule& x = a.Rules()[i];
    const CMailRule& y = b.Rules()[i];
    if (x.GetEnabled() != y.GetEnabled() || x.GetSecondWord() != y.GetSecondWord() || x.GetName() != y.GetName() ||
        !SameItems(x.Conditions(), y.Conditions()) || !SameItems(x.Actions(), y.Actions()))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RulesEnvironment environment;
  const std::string path = FuzzFolder() + "/rules.rul";
  if (!FuzzWriteFile(path, data, size)) FuzzSetupFailed("rule file");
  CMailRuleList rules;
  if (rules.Load(path) != 1) return 0;
  for (const CMailRule& rule : rules.Rules()) {
    for (const CMailRuleItem& item : rule.Conditions()) ShowItem(item);
    for (const CMailRuleItem& item : rule.Actions()) ShowItem(item);
    TestConditions(*environment.store.Store(), rule);
  }
  // What is written is read back as the same list.
  const std::vector<uint8_t> bytes = rules.ToBytes();
  CMailRuleList again;
  std::string why;
  if (!again.FromBytes(bytes, why)) FuzzFinding("a rule list written out does not read back: " + why);
  if (!SameList(rules, again) || again.ToBytes() != bytes) FuzzFinding("a rule list reads back changed");
  return 0;
}
