// protocols/pullwick_recipients.cpp - the recipients of a fetched message.
#include "protocols/pullwick_recipients.h"

#include "core/address_map.h"
#include "core/common/ascii_case.h"
#include "core/common/text_conversions.h"
#include "core/server_addresses.h"
#include "store/message_hdr.h"

namespace {

// The text between the first `open` of the value and the first `close`
// after it; empty when either is missing.
std::string Between(const std::string& value, const std::string& open, const std::string& close) {
  const size_t start = value.find(open);
  if (start == std::string::npos) return {};
  const size_t from = start + open.size();
  const size_t end = value.find(close, from);
  if (end == std::string::npos) return {};
  return value.substr(from, end - from);
}

// The order matters: FromHeader stops at the first of these fields that has a value.
constexpr const char* kEnvelopeFields[] = {"X-Envelope-To:", "Delivered-To:", "X-Real-To:", "x-rctp-to:",
                                           "X-ListMember:"};

}  // namespace

// The three arguments are kept as references, so the account must outlive this object too, and a
// later change to it takes effect.
CPullwickRecipientRules::CPullwickRecipientRules(const CPullwickAccount& account, IDomainLookup& domains,
                                                 const CAddressMapList& map)
    : m_account(account), m_domains(domains), m_map(map) {}

std::vector<std::string> CPullwickRecipientRules::SplitAddressField(const std::string& value) {
  std::string rest;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted) rest += c;
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    // A value without a comma gives one piece, and an empty value gives one empty piece, which
    // TakeCandidate turns down. Blanks around a piece stay.
    const size_t comma = rest.find(',', start);
    pieces.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pieces;
}

bool CPullwickRecipientRules::TakeCandidate(const std::string& text, CAddressArray& out) const {
  CAddress address;
  if (!address.SetInternetEmailAddress(text, 0)) return false;
  if (address.GetBox().empty() && address.GetDomainName().empty()) return false;
  // The map comes before the domain check, so an address of a remote domain can still lead to a
  // local box. The target is added without a domain lookup; a negative result means no entry, and
  // the address must then pass the local-domain rule below.
  if (m_account.UseMapToList != 0) {
    std::string target;
    if (m_map.MapAddress(address.GetBox(), address.GetDomainName(), target) >= 0) {
      CAddress mapped;
      mapped.SetInternetEmailAddress(target, 0);
      out.Add(mapped);
      return true;
    }
  }
  if (address.GetDomainName().empty() || !DomainExists(m_domains, address.GetDomainName())) return false;
  out.Add(address);
  return true;
}

// Falls through the sources in order, moving on only while `out` is empty. It therefore has to be
// empty on entry, or the later sources are skipped.
void CPullwickRecipientRules::FromHeader(const std::string& header, CAddressArray& out) const {
  for (const char* field : {"To:", "CC:"}) {
    for (const std::string& piece : SplitAddressField(HeaderFieldValue(header, field))) TakeCandidate(piece, out);
  }
  if (out.GetCount() > 0) return;
  const std::string received = HeaderFieldValue(header, "Received:");
  const std::string bracketed = Between(received, "for <", ">;");
  if (!bracketed.empty()) TakeCandidate(bracketed, out);
  if (out.GetCount() > 0) return;
  const std::string plain = Between(received, "for ", ";");
  if (!plain.empty()) TakeCandidate(plain, out);
  if (out.GetCount() > 0) return;
  for (const char* field : kEnvelopeFields) {
    const std::string value = HeaderFieldValue(header, field);
    if (value.empty()) continue;
    TakeCandidate(value, out);
    // Stops even when the candidate was refused: a remote Delivered-To hides a local X-Real-To,
    // and the message goes to the fallback.
    break;
  }
}

PullwickHeaderEnd CPullwickRecipientRules::EndOfHeader(const std::string& header, bool headerEnded) {
  PullwickHeaderEnd end;
  // Returning before messageId is set keeps CopyKey empty, so these messages are never duplicates;
  // the loop guard is skipped as well.
  if (!m_account.DeliverTo.empty()) {
    end.recipients.AddInternetEmailAddress(m_account.DeliverTo);
    end.headerTail = "\r\n";
    return end;
  }
  end.messageId = HeaderFieldValue(header, "Message-Id:");
  TrimText(end.messageId);
  // Decision: a message that ends inside its header is not searched for
  // recipients it may only have begun to name; it goes to the fallback.
  if (headerEnded) FromHeader(header, end.recipients);
  // The fallback bypasses TakeCandidate, so neither the map nor the domain lookup can refuse it
  // and the list cannot stay empty.
  if (end.recipients.GetCount() == 0) {
    CAddress fallback;
    fallback.SetInternetEmailAddress(m_account.UnknownTo.empty() ? "null" : m_account.UnknownTo, 0);
    end.recipients.Add(fallback);
  }
  // Taken before the guard may replace the recipients: both the comparison and the new header line
  // need the list as first chosen. The comparison is exact, so another order or letter case is no
  // loop.
  const std::string joined = end.recipients.GetAsString();
  std::string seen = HeaderFieldValue(header, "X-Pullwick-To:");
  TrimText(seen);
  if (seen == joined) {
    // It was fetched by us for these very recipients before: a loop.
    end.recipients.RemoveAll();
    CAddress postmaster;
    postmaster.SetBox("postmaster");
    end.recipients.Add(postmaster);
    end.loopNotice = true;
  }
  end.headerTail = "X-Pullwick-To: " + joined + "\r\n\r\n";
  return end;
}

std::string CPullwickRecipientRules::CopyKey(const PullwickHeaderEnd& end) {
  if (end.messageId.empty()) return {};
  std::set<std::string> addresses;
  for (int i = 0; i < end.recipients.GetCount(); ++i) {
    addresses.insert(LowerAscii(end.recipients[i].GetInternetEmailAddress()));
  }
  std::string key = end.messageId;
  for (const std::string& address : addresses) key += "\n" + address;
  return key;
}

bool CPullwickRecipientRules::IsDuplicate(const PullwickHeaderEnd& end) const {
  const std::string key = CopyKey(end);
  // An empty key means there is no id to compare by, so it never matches.
  return !key.empty() && m_stored.count(key) != 0;
}

void CPullwickRecipientRules::Remember(const PullwickHeaderEnd& end) {
  std::string key = CopyKey(end);
  if (!key.empty()) m_stored.insert(std::move(key));
}
