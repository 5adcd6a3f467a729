// protocols/pullwick_recipients.h - who gets a message that Pullwick
// fetched: the account's fixed DeliverTo, or local recipients found in the
// header (To and CC, then the first Received field, then the envelope
// fields some servers add), mapped through the account's address map, with
// UnknownTo as the fallback; the loop guard on X-Pullwick-To; and which
// messages of one run are copies of a message stored before in it (the
// same Message-Id for the same recipients).
// Contract: one object per fetch run (it remembers the messages stored);
// the domain lookup and the map must outlive it. Nothing throws beyond
// std::string's allocation; nothing is logged.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "protocols/pullwick_accounts.h"
#include "store/address.h"

class CAddressMapList;
class IDomainLookup;

// What the end of a fetched message's header decides.
struct PullwickHeaderEnd {
  CAddressArray recipients;  // empty: the message is not stored
  // What the header gets at its end: the X-Pullwick-To line (when one is
  // written) and the empty line that closes it.
  std::string headerTail;
  // The Message-Id, trimmed; empty without one, and with DeliverTo (whose
  // messages are never compared).
  std::string messageId;
  bool loopNotice = false;  // it came back to us: to postmaster, with the notice
};

class CPullwickRecipientRules {
 public:
  // map: the account's address map (consulted with UseMapToList).
  CPullwickRecipientRules(const CPullwickAccount& account, IDomainLookup& domains, const CAddressMapList& map);

  // header: the header text so far, CR LF after every line. headerEnded
  // false: the message ended before the empty line that closes its header;
  // it then goes to DeliverTo when set, else to UnknownTo. The recipients
  // are never empty.
  PullwickHeaderEnd EndOfHeader(const std::string& header, bool headerEnded);

  // True when a message of this run with the same Message-Id and the same
  // recipients (in any order and letter case) was stored (Remember): a
  // second copy of one message, not a copy for other recipients, as each
  // Bcc recipient of a message gets. A message without a Message-Id is
  // never one.
  bool IsDuplicate(const PullwickHeaderEnd& end) const;
  // Notes a message stored in this run.
  void Remember(const PullwickHeaderEnd& end);

  // The pieces of a To or CC value: double-quoted parts (quotes included)
  // removed, the rest split at commas.
  static std::vector<std::string> SplitAddressField(const std::string& value);

 private:
  // The candidate rule: the text as an address, mapped or of a local
  // domain, appended to `out`; false when it was not taken.
  bool TakeCandidate(const std::string& text, CAddressArray& out) const;
  void FromHeader(const std::string& header, CAddressArray& out) const;
  // The Message-Id and the recipients as one text; empty without an id.
  static std::string CopyKey(const PullwickHeaderEnd& end);

  const CPullwickAccount& m_account;
  IDomainLookup& m_domains;
  const CAddressMapList& m_map;
  std::set<std::string> m_stored;  // CopyKey of each message stored
};
