// protocols/pullwick_recipients.h - who gets a message that Pullwick
// fetched: the account's fixed DeliverTo, or local recipients found in the
// header (To and CC, then the first Received field, then the envelope
// fields some servers add), mapped through the account's address map, with
// UnknownTo as the fallback; the duplicate check on Message-Id within one
// run and the loop guard on X-Pullwick-To.
// Contract: one object per fetch run (it remembers the Message-Ids seen);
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
  bool duplicate = false;   // its Message-Id came earlier in this run
  bool loopNotice = false;  // it came back to us: to postmaster, with the notice
};

class CPullwickRecipientRules {
 public:
  // map: the account's address map (consulted with UseMapToList).
  CPullwickRecipientRules(const CPullwickAccount& account, IDomainLookup& domains, const CAddressMapList& map);

  // header: the header text so far, CR LF after every line. headerEnded
  // false: the message ended before the empty line that closes its header;
  // it then goes to DeliverTo when set, else to UnknownTo, and is never
  // left without a recipient unless it is a duplicate.
  PullwickHeaderEnd EndOfHeader(const std::string& header, bool headerEnded);

  // The pieces of a To or CC value: double-quoted parts (quotes included)
  // removed, the rest split at commas.
  static std::vector<std::string> SplitAddressField(const std::string& value);

 private:
  // The candidate rule: the text as an address, mapped or of a local
  // domain, appended to `out`; false when it was not taken.
  bool TakeCandidate(const std::string& text, CAddressArray& out) const;
  void FromHeader(const std::string& header, CAddressArray& out) const;

  const CPullwickAccount& m_account;
  IDomainLookup& m_domains;
  const CAddressMapList& m_map;
  std::set<std::string> m_seenIds;
};
