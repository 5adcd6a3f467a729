// protocols/smtp_delivery_session.cpp - the SMTP delivery client: groups,
// connections, the transaction of one message and the settling of its
// envelopes.
#include "protocols/smtp_delivery_session.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/common/ascii_case.h"
#include "core/common/text_conversions.h"
#include "core/host_utils.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/server_tls.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "protocols/deferral_replies.h"
#include "protocols/dns_cache.h"
#include "core/list_files.h"
#include "protocols/smtp_client_auth.h"
#include "protocols/smtp_reply_reader.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "store/store_instances.h"

namespace {

constexpr size_t kDataChunk = 4096;

// ---- the delivery set
std::mutex g_claimLock;
std::vector<std::string> g_claims;  // guarded by g_claimLock
std::atomic<uint16_t> g_mxPort{kSmtpPort};
constexpr const char* kDeliveryClaimPrefix = "deliver:";

std::string ClaimKey(const std::string& key) {
  std::string text = key;
  TrimText(text);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A text that may stand in a command line: no CR, LF or NUL.
bool IsCommandSafe(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

// A text setting cut to the size of the buffer it is read into.
void Yield() { platform::YieldProcessor(); }

std::string MessageIdText(double id) { return "M" + FormatHexID(id); }

// An enhanced status code ("5.1.1") right after the reply code, when its
// class agrees with the reply's; else the given default.
void StatusFromReply(const std::string& line, int replyClass, CDsnRecipient& recipient) {
  const int fallbackClass = replyClass == kReplyTransient ? 4 : 5;
  recipient.SetStatus(fallbackClass, 3, 0);
  if (line.size() < 9) return;
  int a = 0, b = 0, c = 0;
  char dot1 = 0, dot2 = 0;
  const std::string rest = line.substr(4);
  if (std::sscanf(rest.c_str(), "%1d%c%3d%c%3d", &a, &dot1, &b, &dot2, &c) == 5 && dot1 == '.' && dot2 == '.' &&
      a == fallbackClass) {
    recipient.SetStatus(a, b, c);
  }
}

// Dot-stuffs a stream of message bytes, header lines and body lines alike.
// Every line end goes out as CR LF: a bare LF or a bare CR in the stored
// text becomes one, and a "." that then begins a line is doubled. A
// receiver that ends lines at a bare LF would otherwise read "LF . CR LF"
// as the end of the data and take what follows as a second message.
class DotStuffer {
 public:
  void Feed(const char* data, size_t size, std::string& out) {
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (m_pendingCr) {
        m_pendingCr = false;
        EndLine(out);
        if (c == '\n') continue;
      }
      if (c == '\r') {
        m_pendingCr = true;
      } else if (c == '\n') {
        EndLine(out);
      } else {
        if (m_atLineStart && c == '.') out += '.';
        out += c;
        m_atLineStart = false;
      }
      m_sawAny = true;
    }
  }
  // The end of the data: CR LF first when the last line lacks one.
  std::string Finish() {
    std::string out;
    if (m_pendingCr) EndLine(out);
    m_pendingCr = false;
    if (m_sawAny && !m_atLineStart) out += "\r\n";
    return out + ".\r\n";
  }

 private:
  void EndLine(std::string& out) {
    out += "\r\n";
    m_atLineStart = true;
  }
  bool m_atLineStart = true;
  bool m_pendingCr = false;
  bool m_sawAny = false;
};

}  // namespace

// ---------------------------------------------------------------- claims

int DeliveryDomainClaim(const std::string& key) {
  const std::string text = ClaimKey(key);
  {
    std::scoped_lock lock(g_claimLock);
    if (std::find(g_claims.begin(), g_claims.end(), text) != g_claims.end()) return 0;
    // The other server instances of the store see the claim too: a group
    // one of them delivers is left to it.
    if (!StoreClaimTake(GetSpoolDir(), kDeliveryClaimPrefix + text)) return 0;
    g_claims.push_back(text);
  }
  LogWrite(kLogProtocol, "Added: " + text);
  return 1;
}

int DeliveryDomainRelease(const std::string& key) {
  const std::string text = ClaimKey(key);
  bool removed = false;
  {
    std::scoped_lock lock(g_claimLock);
    auto it = std::find(g_claims.begin(), g_claims.end(), text);
    if (it != g_claims.end()) {
      g_claims.erase(it);
      StoreClaimRelease(GetSpoolDir(), kDeliveryClaimPrefix + text);
      removed = true;
    }
  }
  if (removed) LogWrite(kLogProtocol, "Removed: " + text);
  return 1;
}

void SetMxDeliveryPort(uint16_t port) { g_mxPort.store(port == 0 ? kSmtpPort : port, std::memory_order_relaxed); }
uint16_t GetMxDeliveryPort() { return g_mxPort.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------- transport

CSMTPTransport::CSMTPTransport(unsigned state) : m_state(state) {
  // Missing (or 0): the session's own wait, Delivery\Timeout.
  const uint32_t seconds = FindSettingNumber("SMTP", "TimeoutSMTPTransport").value_or(0);
  if (seconds > 0) SetTimeout(static_cast<int>(seconds));
  if (SettingNumber("SMTP", "UseRecipsPerMsg") != 0) {
    m_recipsPerMsg = static_cast<int>(SettingNumber("SMTP", "RecipsPerMsg"));
  }
  m_useSpoofName = static_cast<int>(SettingNumber("SMTP", "UseSMTPSpoof"));
  m_spoofName = SettingText("SMTP", "SMTPSpoofName").substr(0, 254);  // cut, never refused
  GetPrimaryDomain(m_ownName);
  m_store = OpenStoreRoot(GetSpoolDir());
  if (m_store == nullptr) {
    LogWrite(kLogError, "The delivery client cannot open the message store " + GetSpoolDir());
    return;
  }
  m_queue = StoreHold<CMessageBox>(m_store.get(), m_store->GetOutBox());
  m_inBox = StoreHold<CMessageBox>(m_store.get(), m_store->GetInBox());
  if (m_queue == nullptr || m_inBox == nullptr) {
    LogWrite(kLogError, "The message store " + GetSpoolDir() + " has no out-box or in-box");
  }
}

CSMTPTransport::~CSMTPTransport() = default;

int CSMTPTransport::ReadReply(std::string& line) {
  std::vector<std::string> lines;
  const int result = ReadSmtpReply(*this, line, &lines);
  m_replyText.clear();
  for (const std::string& one : lines) m_replyText += (m_replyText.empty() ? "" : " ") + one;
  return result;
}

bool CSMTPTransport::IsReady() const { return m_store != nullptr && m_queue != nullptr && m_inBox != nullptr; }

std::string CSMTPTransport::GreetingName() const {
  std::string name = m_useSpoofName != 0 ? m_spoofName : m_ownName;
  if (name.empty() || !IsCommandSafe(name)) name = kNoPrimaryDomain;
  return name;
}

// ---------------------------------------------------------------- delivery

struct CSMTPDeliverySession::Group {
  bool byMessage = false;
  std::string key;       // claimed key
  std::string domain;    // by domain: the destination
  double messageId = 0;  // by message: the message
  std::string host;      // smart host, or empty for MX
  int port = kSmtpPort;
  MxHostCursor cursor{kMxWalkHosts};
  bool anotherMxFailed = false;
  std::set<std::pair<double, std::string>> handled;  // recipients settled or tried in this run
};

CSMTPDeliverySession::CSMTPDeliverySession() : CSMTPTransport(kEnvelopeStateNew) {}

int CSMTPDeliverySession::Run() { return Deliver(kEnvelopeStateNew, nullptr, kSmtpPort, 0, nullptr, nullptr); }

bool CSMTPDeliverySession::Command(const std::string& text, bool secret) {
  return Send(text.data(), static_cast<int>(text.size()), !secret) != 0;
}

std::vector<CDsnRecipient> CSMTPDeliverySession::QueuedRecipients(const Group& group, const double* messageId) {
  std::vector<CDsnRecipient> out;
  CMessageEnvelope* first = group.byMessage ? m_queue->GetFirstEnvelope(m_state)
                                            : m_queue->GetFirstEnvelope(m_state, group.domain);
  StoreHold<CMessageEnvelope> envelope(m_store.get(), first);
  if (!envelope) return out;
  do {
    const double id = envelope->GetMessageID();
    const bool inGroup = !group.byMessage || id == group.messageId;
    if (inGroup && (messageId == nullptr || id == *messageId)) {
      CDsnRecipient recipient;
      recipient.m_address = *envelope->GetAddress();
      recipient.m_messageId = id;
      out.push_back(recipient);
    }
  } while (group.byMessage ? m_queue->GetNextEnvelope(m_state, envelope.get())
                           : m_queue->GetNextEnvelope(m_state, group.domain, envelope.get()));
  return out;
}

int CSMTPDeliverySession::RequeueEnvelope(const CDsnRecipient& recipient, const std::string& reply) {
  CAddress address = recipient.m_address;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_queue->FindEnvelope(recipient.m_messageId, m_state, &address));
  if (!envelope) return 1;
  LogAttempt(recipient, "deferred", reply.empty() ? m_deferral : reply);
  // The delay and return notices of this recipient quote the host's reply.
  if (!reply.empty()) RememberDeferralReply(recipient.m_messageId, address.GetInternetEmailAddress(), reply);
  envelope->SetState(kEnvelopeStateRetry);
  envelope->SetRetryReason(kRetryReasonTransient);
  envelope->SetTries(envelope->GetTries() + 1);
  if (!m_queue->MoveEnvelope(envelope.get(), m_inBox.get())) {
    LogWrite(kLogError, "Envelope of " + recipient.m_address.GetInternetEmailAddress() + " (message " +
                               envelope->GetMessageIDAsStr() + ") cannot be moved back to the in-box");
  }
  return 1;
}

int CSMTPDeliverySession::RemoveEnvelope(const CDsnRecipient& recipient) {
  CAddress address = recipient.m_address;
  ForgetDeferralReply(recipient.m_messageId, address.GetInternetEmailAddress());
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_queue->FindEnvelope(recipient.m_messageId, m_state, &address));
  if (!envelope) return 1;
  if (!m_queue->DeleteEnvelope(envelope.get())) {
    LogWrite(kLogError, "Envelope of " + recipient.m_address.GetInternetEmailAddress() + " (message " +
                               envelope->GetMessageIDAsStr() + ") cannot be deleted from the queue");
  }
  return 1;
}

void CSMTPDeliverySession::LogAttempt(const CDsnRecipient& recipient, const char* outcome,
                                      const std::string& reply) const {
  std::string text = "<" + recipient.m_address.GetInternetEmailAddress() + "> " + outcome;
  if (!m_remoteName.empty()) {
    text += std::string(std::strcmp(outcome, "delivered") == 0 ? " to " : " by ") + m_remoteName;
    if (!m_remoteAddress.empty()) text += " [" + m_remoteAddress + "]";
  }
  if (!reply.empty()) text += ": " + reply;
  // Whether the receiver's answer came over TLS (a deferral may have had
  // no connection at all).
  if (!m_remoteName.empty() && (IsTls() || std::strcmp(outcome, "deferred") != 0))
    text += IsTls() ? " (over TLS)" : " (without TLS)";
  LogWrite(kLogEvent, MessageTrailLine(MessageIdText(recipient.m_messageId), text));
}

void CSMTPDeliverySession::RequeueDomain(const std::string& domain) {
  Group group;
  group.domain = domain;
  for (const CDsnRecipient& recipient : QueuedRecipients(group, nullptr)) {
    Yield();
    RequeueEnvelope(recipient);
  }
}

void CSMTPDeliverySession::RequeueMessage(double messageId) {
  Group group;
  group.byMessage = true;
  group.messageId = messageId;
  for (const CDsnRecipient& recipient : QueuedRecipients(group, nullptr)) {
    Yield();
    RequeueEnvelope(recipient);
  }
}

void CSMTPDeliverySession::RequeueGroup(const Group& group) {
  if (group.byMessage) {
    RequeueMessage(group.messageId);
  } else {
    RequeueDomain(group.domain);
  }
}

int CSMTPDeliverySession::Deliver(unsigned state, const char* host, int port, int byMessage, const char* account,
                                  const char* password) {
  m_state = state;
  Group group;
  bool claimed = false;
  try {
    if (!IsReady()) return 1;
    std::string hostName = host != nullptr ? host : "";
    const std::string fakeMx = SettingText("QA", "FakeOutMX").substr(0, 255);
    if (!fakeMx.empty()) hostName = fakeMx;
    const std::string user = account != nullptr ? account : "";
    const std::string secret = password != nullptr ? password : "";
    m_settledKeys.clear();
    m_connectionFailed = false;
    for (;;) {
      group = Group{};
      group.host = hostName;
      group.port = port > 0 ? port : kSmtpPort;
      claimed = ClaimNextGroup(byMessage != 0, group);
      if (!claimed) return 1;
      DeliverGroup(group, hostName, group.port, user, secret);
      m_settledKeys.insert(ClaimKey(group.key));
      DeliveryDomainRelease(group.key);
      claimed = false;
      Close();
      if (GetServerState() != 0) return 1;
    }
  } catch (...) {
    LogWrite(kLogError, "The delivery run ended on an internal error");
    if (claimed) DeliveryDomainRelease(group.key);
    Close();
    return 1;
  }
}

bool CSMTPDeliverySession::ClaimNextGroup(bool byMessage, Group& group) {
  group.byMessage = byMessage;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_queue->GetFirstEnvelope(m_state));
  if (!envelope) return false;
  do {
    // A group settled in this run whose envelopes are still queued could
    // not be moved or deleted; the next run sees them again.
    const std::string key = byMessage ? envelope->GetMessageIDAsStr() : envelope->GetDomainName();
    if (!key.empty() && m_settledKeys.count(ClaimKey(key)) == 0 && DeliveryDomainClaim(key)) {
      group.key = key;
      group.domain = envelope->GetDomainName();
      group.messageId = envelope->GetMessageID();
      return true;
    }
    Yield();
    if (GetServerState() != 0) return false;
  } while (m_queue->GetNextEnvelope(m_state, envelope.get()));
  return false;
}

bool CSMTPDeliverySession::ClaimMessageAfter(Group& group) {
  m_settledKeys.insert(ClaimKey(group.key));
  DeliveryDomainRelease(group.key);
  group.key.clear();
  Group next;
  if (!ClaimNextGroup(true, next)) return false;
  group.key = next.key;
  group.messageId = next.messageId;
  group.domain = next.domain;
  return true;
}

void CSMTPDeliverySession::DeliverGroup(Group& group, const std::string& host, int port, const std::string& account,
                                        const std::string& password) {
  group.host = host;
  group.port = port;
  group.cursor.Reset();
  for (;;) {
    Step step = OpenConnection(group, account, password);
    if (step == Step::kNext) step = SendMessages(group);
    if (step != Step::kConnectionFailed) return;
    // Another MX address first, then the group goes back for a retry (or
    // stays queued for the caller's next server).
    Close();
    if (group.host.empty() && group.cursor.HasMore() && GetServerState() == 0) {
      group.anotherMxFailed = true;
      continue;
    }
    m_connectionFailed = true;
    m_deferral = "no connection could be made";
    if (!m_keepQueueOnFailure) RequeueGroup(group);
    m_deferral.clear();
    return;
  }
}

CSMTPDeliverySession::Step CSMTPDeliverySession::OpenConnection(Group& group, const std::string& account,
                                                                const std::string& password) {
  m_remoteName = group.host.empty() ? group.domain : group.host;
  m_remoteAddress.clear();
  if (!group.host.empty()) {
    platform::SocketAddressV4 address;
    if (!GetDnsCache().Resolve(group.host, address)) {
      LogWrite(kLogDetail, platform::FormatStringResource(kIdsDeliveryNoHost, {group.host}));
      return Step::kConnectionFailed;
    }
    address.port = platform::HostToNetwork16(static_cast<uint16_t>(group.port));
    const std::string dotted = platform::FormatDottedAddress(address.address);
    LogWrite(kLogDetail, platform::FormatStringResource(
                              kIdsDeliveryConnectHost, {group.host + ":" + std::to_string(group.port) + " (" + dotted + ")"}));
    m_remoteName = group.host;
    m_remoteAddress = dotted;
    if (!CreateSocket() || !Connect(address)) return Step::kConnectionFailed;
    return Greet(account, password);
  }
  while (group.cursor.HasMore()) {
    Yield();
    if (GetServerState() != 0) return Step::kStop;
    const platform::SocketAddressV4* next = GetDnsCache().MxNextHost(group.domain, group.cursor);
    if (next == nullptr) {
      LogWrite(kLogDetail, platform::FormatStringResource(kIdsDeliveryNoHost, {group.domain}));
      return Step::kConnectionFailed;
    }
    if (IsOwnAddress(next->address)) {
      if (group.anotherMxFailed) {
        // A better MX host could not be reached: this server is only a
        // backup for the domain, so the mail waits for the better one.
        LogWrite(kLogError, "Mail for " + group.domain + " waits: its better MX hosts failed and the next one is this server");
        group.cursor.mxIndex = -1;
        return Step::kConnectionFailed;
      }
      ReturnLoopedMail(group);
      return Step::kStop;
    }
    platform::SocketAddressV4 address = *next;
    address.port = platform::HostToNetwork16(GetMxDeliveryPort());
    const std::string dotted = platform::FormatDottedAddress(address.address);
    LogWrite(kLogDetail, platform::FormatStringResource(kIdsDeliveryConnectMx, {group.domain, group.cursor.hostName, dotted}));
    m_remoteName = group.cursor.hostName;
    m_remoteAddress = dotted;
    if (CreateSocket() && Connect(address)) return Greet(account, password);
    Close();
    group.anotherMxFailed = true;
  }
  LogWrite(kLogDetail, platform::FormatStringResource(kIdsDeliveryNoHost, {group.domain}));
  return Step::kConnectionFailed;
}

CSMTPDeliverySession::Step CSMTPDeliverySession::Greet(const std::string& account, const std::string& password) {
  std::string line;
  if (ReadReply(line) != kReplyPositive) return Step::kConnectionFailed;
  const std::string name = GreetingName();
  m_authMethod.clear();
  // Decision: every delivery greets with EHLO, so that a receiver's
  // STARTTLS is seen; one that refuses EHLO is greeted with HELO (RFC 5321
  // 3.2) and gets the mail in plain text.
  std::vector<std::string> lines;
  const int result = Ehlo(name, &lines);
  if (result == kReplyReadFailed) return Step::kConnectionFailed;
  if (result != kReplyPositive) {
    if (!Command("HELO " + name + "\r\n")) return Step::kConnectionFailed;
    return ReadReply(line) == kReplyPositive ? Step::kNext : Step::kConnectionFailed;
  }
  if (OffersExtension(lines, "STARTTLS")) {
    const Step tls = UseStartTls();
    if (tls != Step::kNext) return tls;
    if (IsTls()) {
      // RFC 3207 4.2: what the server said before TLS is forgotten.
      lines.clear();
      if (Ehlo(name, &lines) != kReplyPositive) return Step::kConnectionFailed;
    }
  }
  if (account.empty()) return Step::kNext;
  for (const std::string& one : lines) {
    const std::string method = ChooseAuthMethod(one, m_authMethod);
    if (method == kAuthLineUnknown) {
      LogWrite(kLogRefused, platform::FormatStringResource(kIdsDeliveryAuthUnknown, {one}));
    } else if (!method.empty()) {
      m_authMethod = method;
    }
  }
  return Authenticate(account, password);
}

int CSMTPDeliverySession::Ehlo(const std::string& name, std::vector<std::string>* lines) {
  if (!Command("EHLO " + name + "\r\n")) return kReplyReadFailed;
  std::string line;
  return ReadSmtpReply(*this, line, lines);
}

bool CSMTPDeliverySession::OffersExtension(const std::vector<std::string>& lines, const char* keyword) {
  // The first line names the server; each further one begins with an
  // extension's keyword ("250-STARTTLS", "250 STARTTLS").
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string word = lines[i].size() > 4 ? lines[i].substr(4) : std::string();
    word = word.substr(0, word.find(' '));
    if (UpperAscii(word) == keyword) return true;
  }
  return false;
}

CSMTPDeliverySession::Step CSMTPDeliverySession::UseStartTls() {
  std::shared_ptr<platform::TlsContext> context = DeliveryClientTls();
  if (!context) return Step::kNext;
  std::string line;
  if (!Command("STARTTLS\r\n")) return Step::kConnectionFailed;
  const int result = ReadReply(line);
  if (result == kReplyReadFailed) return Step::kConnectionFailed;
  if (line.size() < 3 || line.compare(0, 3, "220") != 0) {
    // Opportunistic: a receiver that offers TLS and then declines it
    // gets the mail in plain text.
    LogWrite(kLogDetail, m_remoteName + " declined STARTTLS: " + line);
    return Step::kNext;
  }
  // The handshake failing leaves nothing to go on with on this connection:
  // the host counts as failed for this round (logged by the transport).
  return StartTlsClient(std::move(context), m_remoteName) ? Step::kNext : Step::kConnectionFailed;
}

CSMTPDeliverySession::Step CSMTPDeliverySession::Authenticate(const std::string& account,
                                                              const std::string& password) {
  if (m_authMethod.empty()) return Step::kNext;
  std::string line;
  if (m_authMethod == "CRAM-MD5") {
    if (!Command("AUTH CRAM-MD5\r\n")) return Step::kConnectionFailed;
    const int result = ReadReply(line);
    if (result == kReplyReadFailed) return Step::kConnectionFailed;
    if (line.empty() || line[0] != '3') return Step::kNext;  // not offered after all: go on without
    const std::string challenge = line.size() > 4 ? line.substr(4) : std::string();
    if (!Command(CramMd5Response(challenge, account, password) + "\r\n", true)) return Step::kConnectionFailed;
  } else if (m_authMethod == "PLAIN") {
    if (!Command("AUTH PLAIN " + PlainAuthToken(account, password) + "\r\n", true)) return Step::kConnectionFailed;
  } else {
    if (!Command("AUTH LOGIN\r\n")) return Step::kConnectionFailed;
    // The prompts are answered by their order: user name, then password.
    const std::string answers[2] = {Base64Text(account), Base64Text(password)};
    for (const std::string& answer : answers) {
      if (ReadReply(line) != kReplyPositive || line.empty() || line[0] != '3') return Step::kConnectionFailed;
      if (!Command(answer + "\r\n", true)) return Step::kConnectionFailed;
    }
  }
  if (ReadReply(line) != kReplyPositive || line.empty() || line[0] != '2') {
    LogWrite(kLogDetail, m_remoteName + " refused the AUTH " + m_authMethod + " login: " + line);
    return Step::kConnectionFailed;
  }
  return Step::kNext;
}

CSMTPDeliverySession::Step CSMTPDeliverySession::SendMessages(Group& group) {
  for (;;) {
    if (GetServerState() != 0) return Step::kStop;
    // The first message of the group with a recipient not yet tried.
    double messageId = -1;
    for (const CDsnRecipient& recipient : QueuedRecipients(group, nullptr)) {
      if (group.handled.count({recipient.m_messageId, recipient.m_address.GetInternetEmailAddress()}) == 0) {
        messageId = recipient.m_messageId;
        break;
      }
    }
    if (messageId < 0) {
      if (group.byMessage && ClaimMessageAfter(group)) continue;
      std::string line;
      if (Command("QUIT\r\n")) ReadReply(line);
      return Step::kNext;
    }
    const Step step = DeliverMessage(group, messageId);
    if (step != Step::kNext) return step;
    Yield();
  }
}

CSMTPDeliverySession::Step CSMTPDeliverySession::DeliverMessage(Group& group, double messageId) {
  m_failed.clear();
  m_accepted.clear();
  std::vector<CDsnRecipient> recipients;
  for (const CDsnRecipient& recipient : QueuedRecipients(group, &messageId)) {
    if (group.handled.count({recipient.m_messageId, recipient.m_address.GetInternetEmailAddress()}) == 0) {
      recipients.push_back(recipient);
    }
  }
  auto markHandled = [&group](const CDsnRecipient& recipient) {
    group.handled.insert({recipient.m_messageId, recipient.m_address.GetInternetEmailAddress()});
  };
  // The status comes from the reply's last line, the diagnostic is the
  // whole reply.
  auto failRecipient = [&](CDsnRecipient recipient, const std::string& command, const std::string& lastLine,
                           int replyClass) {
    recipient.m_action = kDsnActionFailed;
    StatusFromReply(lastLine, replyClass, recipient);
    recipient.m_text = command;
    recipient.m_diagnostic = m_replyText;
    recipient.m_remoteMta = m_remoteName;
    LogAttempt(recipient, "bounced", m_replyText);
    m_failed.push_back(recipient);
  };

  StoreHold<CMessage> held(m_store.get(), m_store->FindMessage(messageId));
  // Decision: a message whose object or file cannot be had now is tried
  // again later (its envelopes go back to the in-box) rather than dropped
  // without a word; the route pass gives up on it in its own time.
  if (held == nullptr || !held->Open()) {
    LogWrite(kLogError, platform::FormatStringResource(kIdsDeliveryCannotOpen, {MessageIdText(messageId)}));
    m_deferral = "the message cannot be read now";
    for (const CDsnRecipient& recipient : recipients) {
      markHandled(recipient);
      RequeueEnvelope(recipient);
    }
    m_deferral.clear();
    return Step::kNext;
  }
  CMessage& message = *held;
  LogWrite(kLogDetail, platform::FormatStringResource(kIdsDeliveryStarting, {message.GetMessageIDAsStr()}));

  // The sender is read as an address, so that nothing but box@domain
  // reaches the command line; its local part goes on as it came.
  std::string from;
  std::string returnPath = message.ReturnErrorsTo();
  TrimText(returnPath);
  if (!returnPath.empty() && returnPath != "<>") {
    CAddress sender;
    if (sender.SetInternetEmailAddress(returnPath, 0, true) && !sender.GetBox().empty() &&
        IsCommandSafe(sender.GetInternetEmailAddress())) {
      from = sender.GetInternetEmailAddress();
    } else {
      LogWrite(kLogDetail, "Message " + message.GetMessageIDAsStr() + " has an unreadable sender; sent with an empty one");
    }
  }
  std::string line;
  const std::string mailCommand = "MAIL FROM:<" + from + ">";
  if (!Command(mailCommand + "\r\n")) return Step::kConnectionFailed;
  int reply = ReadReply(line);
  if (reply == kReplyReadFailed) return Step::kConnectionFailed;
  if (reply != kReplyPositive) {
    for (const CDsnRecipient& recipient : recipients) {
      markHandled(recipient);
      // A transient refusal is a reason to try again later, not to return.
      if (reply == kReplyTransient) {
        RequeueEnvelope(recipient, line);
      } else {
        failRecipient(recipient, mailCommand, line, reply);
      }
    }
    if (!Command("RSET\r\n") || ReadReply(line) == kReplyReadFailed) {
      SettleFailed(&message, true);
      return Step::kConnectionFailed;
    }
    SettleFailed(&message, true);
    return Step::kNext;
  }

  int accepted = 0;
  // A recipient counts as handled once it is settled (or about to be);
  // accepted ones only when the transaction ends, so a connection lost on
  // the way leaves them for the next MX host.
  for (const CDsnRecipient& recipient : recipients) {
    if (m_recipsPerMsg > 0 && accepted >= m_recipsPerMsg) break;  // the rest in the next transaction
    Yield();
    const std::string address = recipient.m_address.GetInternetEmailAddress();
    if (!IsCommandSafe(address) || recipient.m_address.GetBox().empty() || recipient.m_address.GetDomainName().empty()) {
      markHandled(recipient);
      CDsnRecipient bad = recipient;
      bad.m_action = kDsnActionFailed;
      bad.SetStatus(5, 1, 3);
      bad.m_text = "RCPT TO";
      bad.m_diagnostic = "invalid recipient address";
      LogAttempt(bad, "bounced", bad.m_diagnostic);
      m_failed.push_back(bad);
      continue;
    }
    const std::string rcptCommand = "RCPT TO:<" + address + ">";
    if (!Command(rcptCommand + "\r\n")) {
      SettleFailed(&message, true);
      return Step::kConnectionFailed;
    }
    reply = ReadReply(line);
    if (reply == kReplyReadFailed) {
      SettleFailed(&message, true);
      return Step::kConnectionFailed;
    }
    if (reply == kReplyTransient) {
      markHandled(recipient);
      RequeueEnvelope(recipient, line);
    } else if (reply == kReplyPermanent) {
      markHandled(recipient);
      failRecipient(recipient, rcptCommand, line, reply);
    } else {
      m_accepted.push_back(recipient);
      ++accepted;
    }
  }

  if (m_accepted.empty()) {
    if (!Command("RSET\r\n") || ReadReply(line) == kReplyReadFailed) {
      SettleFailed(&message, true);
      return Step::kConnectionFailed;
    }
    SettleFailed(&message, true);
    return Step::kNext;
  }

  if (!Command("DATA\r\n")) {
    SettleFailed(&message, true);
    return Step::kConnectionFailed;
  }
  reply = ReadReply(line);
  if (reply != kReplyPositive) {
    if (reply == kReplyReadFailed) {
      SettleFailed(&message, true);
      return Step::kConnectionFailed;
    }
    // A 5xx to DATA is permanent (RFC 5321 4.2.1): the accepted recipients
    // are returned at once with the host's reply, as a 5xx to RCPT or to
    // the end of the data returns them, instead of waiting in the queue
    // until the message expires. Only a 4xx is tried again.
    for (const CDsnRecipient& recipient : m_accepted) {
      markHandled(recipient);
      if (reply == kReplyPermanent) {
        failRecipient(recipient, "DATA", line, reply);
      } else {
        RequeueEnvelope(recipient, m_replyText);
      }
    }
    m_accepted.clear();
    const bool reset = Command("RSET\r\n") && ReadReply(line) == kReplyPositive;
    SettleFailed(&message, true);
    return reset ? Step::kNext : Step::kConnectionFailed;
  }

  LogWrite(kLogProtocol, platform::FormatStringResource(kIdsDeliverySending, {message.GetMessageIDAsStr(), m_remoteName}));
  const Step sent = SendMessageData(message);
  if (sent != Step::kNext) {
    // Accepted recipients stay queued: the connection failure sends them
    // back for another try. Refused ones are settled now.
    SettleFailed(&message, true);
    return sent;
  }
  reply = ReadReply(line);
  if (reply == kReplyReadFailed) {
    SettleFailed(&message, true);
    return Step::kConnectionFailed;
  }
  if (reply != kReplyPositive) {
    for (const CDsnRecipient& recipient : m_accepted) {
      markHandled(recipient);
      if (reply == kReplyTransient) {
        RequeueEnvelope(recipient, line);
      } else {
        failRecipient(recipient, "DATA", line, reply);
      }
    }
    m_accepted.clear();
    const bool reset = Command("RSET\r\n") && ReadReply(line) == kReplyPositive;
    SettleFailed(&message, true);
    return reset ? Step::kNext : Step::kConnectionFailed;
  }
  SettleFailed(&message, true);
  message.Close();
  for (const CDsnRecipient& recipient : m_accepted) {
    markHandled(recipient);
    LogAttempt(recipient, "delivered", m_replyText);
    RemoveEnvelope(recipient);
  }
  LogWrite(kLogEvent, "Message " + message.GetMessageIDAsStr() + " delivered to " + std::to_string(m_accepted.size()) +
                           " recipient(s) at " + m_remoteName);
  m_accepted.clear();
  return Step::kNext;
}

CSMTPDeliverySession::Step CSMTPDeliverySession::SendMessageData(CMessage& message) {
  DotStuffer stuffer;
  std::string out;
  const std::string header = message.GetEnvelope();
  stuffer.Feed(header.data(), header.size(), out);
  message.SeekToBegin();
  char block[kDataChunk];
  for (;;) {
    if (GetServerState() != 0) return Step::kStop;
    const unsigned got = message.Read(block, sizeof block);
    if (got == kDataSourceError) {
      LogWrite(kLogError, "The body of message " + message.GetMessageIDAsStr() + " cannot be read");
      return Step::kConnectionFailed;
    }
    if (got == 0) break;
    stuffer.Feed(block, got, out);
    if (out.size() >= kDataChunk) {
      if (!Send(out.data(), static_cast<int>(out.size()), false)) return Step::kConnectionFailed;
      out.clear();
      Yield();
    }
  }
  out += stuffer.Finish();
  return Send(out.data(), static_cast<int>(out.size()), false) ? Step::kNext : Step::kConnectionFailed;
}

void CSMTPDeliverySession::SettleFailed(CMessage* message, bool closeFirst) {
  if (m_failed.empty()) return;
  for (const CDsnRecipient& recipient : m_failed) {
    LogWrite(kLogDetail, platform::FormatStringResource(
                              kIdsDeliveryRefused, {recipient.m_address.GetInternetEmailAddress(),
                                                    message != nullptr ? message->GetWhoFrom() : std::string(),
                                                    MessageIdText(recipient.m_messageId)}));
  }
  if (message != nullptr && closeFirst) message->Close();
  std::string templatePath;
  GetProgramPath(templatePath, kFatalReturnTemplate);
  const int noticed = CreateDsnFile(templatePath, m_failed, m_store.get(), message, nullptr, nullptr);
  SettleNoticed(noticed == 1);
}

void CSMTPDeliverySession::SettleNoticed(bool noticed) {
  if (m_failed.empty()) return;
  // A refused envelope goes only once its sender's notice is queued;
  // without the notice it waits in the in-box for another try rather than
  // vanish without a word.
  if (!noticed) {
    LogWrite(kLogError, "No notice could be made for the refused recipients of message " +
                               MessageIdText(m_failed.front().m_messageId) +
                               "; they stay queued for another try");
  }
  for (const CDsnRecipient& recipient : m_failed) {
    if (noticed) {
      RemoveEnvelope(recipient);
    } else {
      RequeueEnvelope(recipient);
    }
  }
  m_failed.clear();
}

void CSMTPDeliverySession::ReturnLoopedMail(Group& group) {
  LogWrite(kLogError, "Mail for " + group.domain + " loops: its best MX host is this server");
  std::string primary;
  GetPrimaryDomain(primary);
  std::vector<CDsnRecipient> all = QueuedRecipients(group, nullptr);
  const std::string firstAddress = all.empty() ? std::string() : all.front().m_address.GetInternetEmailAddress();
  const std::string text = platform::FormatStringResource(kIdsDeliveryLoopText, {firstAddress});
  const std::string diagnostic = platform::FormatStringResource(kIdsDeliveryLoopDiagnostic, {primary});
  std::string templatePath;
  GetProgramPath(templatePath, kFatalReturnTemplate);
  // One notification per message, to its sender and with the message, so
  // the mail is returned rather than lost; a message with an empty sender
  // goes to the postmaster.
  std::vector<double> messages;
  for (const CDsnRecipient& recipient : all) {
    if (std::find(messages.begin(), messages.end(), recipient.m_messageId) == messages.end()) {
      messages.push_back(recipient.m_messageId);
    }
  }
  for (double messageId : messages) {
    m_failed.clear();
    for (CDsnRecipient recipient : all) {
      if (recipient.m_messageId != messageId) continue;
      recipient.m_action = kDsnActionFailed;
      recipient.SetStatus(5, 3, 0);
      recipient.m_text = text;
      recipient.m_diagnostic = diagnostic;
      LogAttempt(recipient, "bounced", diagnostic);
      m_failed.push_back(recipient);
    }
    StoreHold<CMessage> held(m_store.get(), m_store->FindMessage(messageId));
    std::string sender = held != nullptr ? held->GetWhoFrom() : std::string();
    TrimText(sender);
    CAddress postmaster;
    const CServerAddress& server = GetPostmasterCAddress();
    postmaster.SetAddress(server.m_box.c_str(), server.m_domain.c_str(), server.m_displayName.c_str());
    const bool toPostmaster = held == nullptr || sender.empty() || sender == "<>";
    const int noticed = CreateDsnFile(templatePath, m_failed, m_store.get(), held.get(), nullptr,
                                      toPostmaster ? &postmaster : nullptr);
    SettleNoticed(noticed == 1);
  }
}

// ---------------------------------------------------------------- relay box

CRelayBoxDeliverySession::CRelayBoxDeliverySession(double boxId) {
  if (m_store == nullptr) return;
  m_queue = StoreHold<CMessageBox>(m_store.get(), m_store->FindBox(boxId));
  if (m_queue == nullptr) {
    LogWrite(kLogError, "The relay mailbox " + FormatHexID(boxId) + " cannot be found for delivery");
  }
}
