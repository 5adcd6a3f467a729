// protocols/smtp_server_session.cpp - the SMTP server session: peer checks,
// greeting, command loop, HELO/EHLO, MAIL, RCPT, relay control, VRFY, ETRN
// and ATRN.
#include "protocols/smtp_server_session.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "core/common/address_text.h"
#include "core/common/ascii_case.h"
#include "core/common/text_conversions.h"
#include "core/connection_manager.h"
#include "core/common/tls_policy.h"
#include "core/delivery_scheduler.h"
#include "core/server_addresses.h"
#include "core/disk_watchdog.h"
#include "core/server_log.h"
#include "core/server_tls.h"
#include "core/settings.h"
#include "platform/socket.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "protocols/message_header.h"
#include "store/envelope_codes.h"
#include "protocols/abuse_common.h"
#include "protocols/dns_cache.h"
#include "protocols/dos_detector.h"
#include "protocols/pop_auth_relay_table.h"
#include "protocols/smtp_auth.h"
#include "protocols/smtp_path.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "store/table_share.h"

namespace {

// Longest MAIL and RCPT lines taken.
constexpr size_t kMaxMailLine = 133;
constexpr size_t kMaxRcptLine = 131;
// Room for the parameters after MAIL's address (RFC 1870 SIZE takes 26).
constexpr size_t kMaxMailParameters = 128;
constexpr const char* kEditionWords = "Mail Server";

struct CommandWord {
  const char* word;
  int number;
};
constexpr CommandWord kCommands[] = {
    {"MAIL", kSmtpMail}, {"RCPT", kSmtpRcpt}, {"DATA", kSmtpData}, {"RSET", kSmtpRset}, {"HELO", kSmtpHelo},
    {"QUIT", kSmtpQuit}, {"TURN", kSmtpTurn}, {"VRFY", kSmtpVrfy}, {"EXPN", kSmtpExpn}, {"HELP", kSmtpHelp},
    {"NOOP", kSmtpNoop}, {"ETRN", kSmtpEtrn}, {"ATRN", kSmtpAtrn}, {"AUTH", kSmtpAuth}, {"EHLO", kSmtpEhlo},
};


bool StartsWithWord(const std::string& text, const char* prefix) {
  return UpperAscii(text.substr(0, std::char_traits<char>::length(prefix))) == prefix;
}

std::vector<std::string> SplitFields(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    std::string field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    TrimText(field);
    fields.push_back(field);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// The value of MAIL's SIZE parameter (RFC 1870): decimal digits; false
// when it is none. A number past 64 bits reads as the largest.
bool ParseSizeValue(const std::string& digits, uint64_t& declared) {
  declared = 0;
  if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  for (char c : digits) {
    const uint64_t next = declared * 10 + static_cast<uint64_t>(c - '0');
    declared = next < declared ? UINT64_MAX : next;
  }
  return true;
}

// A parameter's keyword, upper case, and its value.
std::string ParameterKeyword(const std::string& parameter) {
  return UpperAscii(parameter.substr(0, parameter.find('=')));
}
std::string ParameterValue(const std::string& parameter) {
  const size_t equals = parameter.find('=');
  return equals == std::string::npos ? std::string() : parameter.substr(equals + 1);
}

// A word of the client's fit to quote in a reply.
std::string ClientWord(const std::string& word) {
  std::string out;
  for (char c : word.substr(0, 40)) out += (c > 32 && c < 127) ? c : '?';
  return out;
}

bool DomainHeld(CMessageStore* store, const std::string& name) {
  if (store == nullptr || name.empty()) return false;
  StoreHold<CMessageDomain> domain(store, store->FindDomain(name));
  return static_cast<bool>(domain);
}

// The relay box's allowed peer ranges (it keeps them in network order).
bool PeerInBoxList(CRelayMessageBox& box, uint32_t networkAddress) {
  const uint32_t peer = platform::NetworkToHost32(networkAddress);
  for (int i = 0; i < box.GetNumberOkPeerIP(); ++i) {
    std::string low;
    std::string high;
    if (!box.GetOkPeerIPRange(i, low, high)) continue;
    uint32_t lowAddress = 0;
    uint32_t highAddress = 0;
    if (!ParseDottedIPv4(low, &lowAddress)) continue;
    if (high.empty() || !ParseDottedIPv4(high, &highAddress)) highAddress = lowAddress;
    if (peer >= lowAddress && peer <= highAddress) return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------ construction

CSMTPServerSession::CSMTPServerSession(const CServiceConfig& service) : m_service(service) {
  try {
    SetTimeout(static_cast<int>(m_service.m_connectionTimeout));
    m_serviceId = ServiceConfigMakeId(m_service);
    m_primaryDomain = m_service.m_primaryDomain;
    if (m_primaryDomain.empty()) GetPrimaryDomain(m_primaryDomain);
    // A store object of an earlier session, its tables open, when one is idle.
    m_store = TakeStoreRoot(GetSpoolDir());
    // A message waits for the in-box as long as its client waits for the
    // reply, never refused because other sessions were storing theirs.
    if (m_store != nullptr && Timeout() > 0) m_store->SetAppendWait(static_cast<unsigned>(Timeout()) * 1000u);
    m_relayAllowed = m_service.m_disableRelaying == 0 ? 1 : 0;
    m_requireValidDomain = static_cast<int>(SettingNumber("SMTP", "RequireValidDomain"));
    m_refusalCode = static_cast<int>(SettingNumber("SMTP", "RequireValidErrorType"));
    m_noSoftId = static_cast<int>(SettingNumber("SERVICE", "NoSoftID"));
    m_maxSessions = std::max<uint32_t>(1, SettingNumber("SERVICE\\SMTP", "MaxSessionsPerAddress"));
    m_maxRecipients = static_cast<int>(
        std::clamp<uint32_t>(SettingNumber("SERVICE\\SMTP", "MaxRecipients"), kSmtpMinRecipients, INT32_MAX));

    SmtpReceptionSettings settings;
    settings.useSizeLimit = m_service.m_useSmtpMsgSize != 0;
    settings.sizeLimit = uint64_t(m_service.m_smtpMsgSize) * 1024;
    settings.forceDate = SettingNumber("SERVICE\\SMTP", "ForceDate") != 0;
    settings.forceFrom = SettingNumber("SERVICE\\SMTP", "ForceFrom") != 0;
    m_reception.SetSettings(settings);

    if (m_service.m_useApprovedServerList) {
      m_approvedServers.SetFileName(m_serviceId + ".svr");
      m_approvedServers.Load();
    }
    if (m_requireValidDomain) {
      m_senderAllow.m_fileName = "fromallowlist.dat";
      m_senderAllow.Load();
    }
    m_senderRefuse.m_fileName = "fromrefuselist.dat";
    m_senderRefuse.Load();
    if (m_service.m_useIpList) {
      m_serviceIpList.SetFileName(SpoolPath((m_serviceId + ".ip").c_str()));
      m_serviceIpList.Load();
    }
    if (m_service.m_disableRelaying && m_service.m_useLocalIpRelayList) {
      m_localRelayIpList.SetFileName(SpoolPath((m_serviceId + ".ipl").c_str()));
      m_localRelayIpList.Load();
    }
  } catch (...) {
    LogWrite(kLogError, "The SMTP session could not read its settings");
  }
}

CSMTPServerSession::~CSMTPServerSession() {
  try {
    m_reception.Drop();
    CountOut();
  } catch (...) {
  }
}

void CSMTPServerSession::CountOut() {
  if (m_peerKnown) GetDoSDetector().ReleaseAddress(PeerAddress().address, 0);
  m_peerKnown = false;
  if (m_sessionCounted) SmtpSessionsPerAddress().Leave(PeerAddress().address);
  m_sessionCounted = false;
  ConnectionClosing();
}

void CSMTPServerSession::Close() {
  // The session stops counting before its client sees the close: one that
  // connects again at once is not refused for a session already gone.
  try {
    CountOut();
  } catch (...) {
  }
  CTcpSession::Close();
}

void CSMTPServerSession::TurnAway(const std::string& reply) {
  // On a TLS port the client speaks first, in TLS: a plain-text line would
  // read as a broken handshake, so it gets the close alone.
  if (!ServiceSpeaksTlsFirst(m_service.m_tls, static_cast<int>(m_service.m_port))) SendRefusal(reply + "\r\n");
  Close();
}

// ------------------------------------------------------------ the peer

int CSMTPServerSession::Accept(CListenSocket& listener) {
  try {
    platform::SocketAddressV4 peer;
    const platform::SocketHandle socket = listener.AcceptConnection(&peer);
    if (!Attach(socket, peer)) return 0;
    m_peerText = platform::FormatDottedAddress(peer.address);
    const bool allowed = GetDoSDetector().CheckConnection(peer);
    m_peerKnown = true;
    if (!allowed) {
      LogRefusal();
      // The client is told before the close: one that is only closed
      // tries again at once.
      TurnAway("421 4.7.0 <" + m_primaryDomain +
               "> Too many connections or errors from your address, closing transmission channel");
      return 0;
    }
    if (!SmtpSessionsPerAddress().Enter(peer.address, m_maxSessions)) {
      Log(kLogRefused, "SMTP connection from " + m_peerText + " refused: it holds " + std::to_string(m_maxSessions) +
                           " sessions already");
      TurnAway("421 4.7.0 <" + m_primaryDomain + "> Too many connections from your address, try again later");
      return 0;
    }
    m_sessionCounted = true;
    CheckPeer();
    m_peerRelayAllowed = m_relayAllowed;
    if (ServiceSpeaksTlsFirst(m_service.m_tls, static_cast<int>(m_service.m_port))) {
      // No greeting before the handshake: the client speaks TLS first.
      if (!StartTlsServer(ServerTls())) {
        Close();
        return 0;
      }
    }
    return Greet();
  } catch (...) {
    LogWrite(kLogError, "An SMTP connection could not be taken");
    return 0;
  }
}

int CSMTPServerSession::AttachSocket(platform::SocketHandle socket, const platform::SocketAddressV4& peer) {
  try {
    if (!Attach(socket, peer)) return 0;
    m_peerText = platform::FormatDottedAddress(peer.address);
    m_peerRelayAllowed = m_relayAllowed;
    return Greet();
  } catch (...) {
    return 0;
  }
}

void CSMTPServerSession::LogRefusal() {
  Log(kLogRefused, platform::FormatStringResource(4034, {m_heloName, m_peerText}) + " " +
                       platform::LoadStringResource(771));
}

void CSMTPServerSession::CheckPeer() {
  const uint32_t address = PeerAddress().address;
  CIpRangeList denied;
  // Decision: the server-wide list is read per connection, so an edit of
  // "denyip.dat" applies to the next connection.
  denied.SetFileName(SpoolPath("denyip.dat"));
  denied.Load();
  m_denied = denied.Contains(address) ? 1 : 0;
  if (!m_denied && m_service.m_useIpList && !m_serviceIpList.Contains(address)) m_denied = 1;
  if (m_denied) return;

  if (m_service.m_disableRelaying && m_service.m_usePopAuthenticatedRelay) {
    PopAuthRelayEntry entry;
    m_relayAllowed = GetPopAuthRelayTable().Lookup(PeerAddress(), entry);
    if (m_relayAllowed && m_service.m_onlyPrimaryAccounts && entry.domain != m_primaryDomain) m_relayAllowed = 0;
  }
  if (m_service.m_disableRelaying && !m_relayAllowed) {
    if (m_service.m_useLocalIpRelayList) m_relayAllowed = m_localRelayIpList.Contains(address) ? 1 : 0;
    if (!m_relayAllowed && m_service.m_useApprovedServerList) {
      platform::SocketAddressV4 key;
      key.address = address;
      m_relayAllowed = m_approvedServers.FindByAddress(key) >= 0 ? 1 : 0;
    }
  }
  if (m_service.m_disableRelaying && !m_relayAllowed && !m_service.m_spamFilters.empty()) CheckBlockLists();
  CheckGetHosts();
}

void CSMTPServerSession::CheckBlockLists() {
  const uint32_t hostOrder = platform::NetworkToHost32(PeerAddress().address);
  for (size_t i = 0; i < m_service.m_spamFilters.size() && m_blockListIndex < 0; ++i) {
    const std::vector<std::string> fields = SplitFields(m_service.m_spamFilters[i], ',');
    if (fields.size() < 5 || fields[3].empty()) continue;
    Log(kLogProtocol, platform::FormatStringResource(1105, {m_peerText, fields[3]}));
    const std::string name = std::to_string(hostOrder & 0xFF) + "." + std::to_string((hostOrder >> 8) & 0xFF) + "." +
                             std::to_string((hostOrder >> 16) & 0xFF) + "." + std::to_string(hostOrder >> 24) +
                             "." + fields[3];
    platform::SocketAddressV4 answer;
    if (!GetDnsCache().Resolve(name, answer)) continue;
    const std::string listed = platform::FormatDottedAddress(answer.address);
    for (size_t f = 4; f < fields.size() && !fields[f].empty(); ++f) {
      if (fields[f] == listed) {
        m_blockListIndex = static_cast<int>(i);
        break;
      }
    }
  }
}

void CSMTPServerSession::CheckGetHosts() {
  CSMTPGetHostList hosts;
  hosts.Load();
  const uint32_t peer = platform::NetworkToHost32(PeerAddress().address);
  for (int i = 0; i < hosts.GetCount(); ++i) {
    CSMTPGetHost host;
    uint32_t address = 0;
    if (!hosts.GetAt(i, host) || !platform::ParseDottedAddress(host.m_hostName, &address)) continue;
    if ((platform::NetworkToHost32(address) >> 8) == (peer >> 8)) {
      // Decision: the connection threads belong to their listener here, so
      // a Get host's session only stops being checked against the lists;
      // its thread is not handed to the delivery side.
      m_getHostPeer = 1;
      Log(kLogEvent, "SMTP peer " + m_peerText + " is on the network of the Get host " + host.m_hostName);
      return;
    }
  }
}

// ------------------------------------------------------------ greeting and loop

int CSMTPServerSession::Greet() {
  if (IsHoldFlagSet() || GetServerState() != 0) {
    // Sent even while the hold or an interruption stops every other send,
    // with the reason (a pause for disk space, a stop, the connections
    // interrupted): a client that is only closed tries again at once.
    const std::string why = ServerRefusalReason();
    SendRefusal("421 <" + m_primaryDomain + "> Service not available, please try later" +
                (why.empty() ? std::string() : ": " + why) + "\r\n");
    return 0;
  }
  if (m_store == nullptr || m_store->GetMessageStoreVersion() == 0) {
    Reply("421 <" + m_primaryDomain + "> Service not available, closing transmission channel");
    Log(kLogError, platform::FormatStringResource(4009, {GetSpoolDir()}));
    return 0;
  }
  const std::string& version = GetProgramVersionText();
  if (m_service.m_sendSmtpWelcome) {
    std::string greeting = "220-" + m_primaryDomain;
    if (!m_noSoftId) greeting += " SMTP Welcome to the Orlendo Pelmora " + version + " by Halvern Software, Inc.";
    if (!Reply(greeting)) return 0;
    std::ifstream text(SpoolPath((m_serviceId + ".txt").c_str()), std::ios::binary);
    std::string line;
    while (text && std::getline(text, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!Reply("220-" + line)) return 0;
    }
    return Reply("220 ");
  }
  std::string greeting = "220 " + m_primaryDomain;
  if (!m_noSoftId) {
    greeting += std::string(" SMTP Welcome to the QZ Corvane ") + kEditionWords + " " + version +
                " by Halvern Software, Inc.";
  }
  return Reply(greeting);
}

int CSMTPServerSession::Reply(const std::string& text) { return SendLine(text + "\r\n"); }

int CSMTPServerSession::ReadSessionLine(bool data) {
  std::string raw;
  int slices = Timeout();
  if (data) {
    // The data as a whole has the time-out and a second more for every
    // kSmtpMinDataRate bytes that came: a client that trickles its message
    // cannot hold the session for ever, one that sends steadily is never cut.
    const uint64_t allowed =
        m_dataStartMs + static_cast<uint64_t>(std::max(Timeout(), 0)) * 1000 + m_dataBytes * 1000 / kSmtpMinDataRate;
    const uint64_t now = platform::TickCountMs();
    slices = now >= allowed ? 0 : std::min<int>(slices, static_cast<int>((allowed - now + 999) / 1000));
  }
  int rc = kReadTimeout;
  if (slices > 0) {
    // While the client is waited for, the store object's tables are the
    // compression's to take (table_share.h).
    CStoreClientWait waiting(m_store.get());
    rc = ReadRawLine(raw, kLineBufferSize, slices);
  }
  if (rc > 0 && data) m_dataBytes += static_cast<uint64_t>(rc);
  if (rc < 0) {
    m_line.clear();
    if (rc == kReadClosed) Log(kLogDetail, platform::FormatStringResource(4061, {""}));
    if (rc == kReadTimeout) Log(kLogDetail, platform::FormatStringResource(4006, {""}));
    if (rc == kReadError) Log(kLogDetail, platform::FormatStringResource(4017, {platform::LastSocketError()}));
    return rc;
  }
  const bool cut = LineWasCut();
  const bool complete = raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "\r\n") == 0;
  if (complete) raw.resize(raw.size() - 2);
  m_line = std::move(raw);
  if (data) {
    m_lineStarts = !m_lineContinues;
    m_lineContinues = cut;
    m_lineComplete = complete;
    return rc;
  }
  m_lineTooLong = cut || m_line.size() > kSmtpMaxCommandLine;
  // The rest of a line too long is dropped after the answer (HandleTooLongLine).
  if (m_lineTooLong) return rc;
  // A NUL byte ends a name for much of what reads it: a command holding
  // one is refused whole, never run on the part before it.
  m_lineHasNul = m_line.find('\0') != std::string::npos;
  // The AUTH line may carry an initial response: only its mechanism is logged.
  Log(kLogProtocol, StartsWithWord(m_line, "AUTH") ? m_line.substr(0, std::min<size_t>(m_line.size(), 14)) : m_line);
  return rc;
}

int CSMTPServerSession::Run() {
  try {
    for (;;) {
      const int rc = ReadSessionLine(m_state == kSmtpStateData);
      if (rc < 0) {
        if (rc == kReadTimeout) SayClosing();
        return 0;
      }
      platform::SleepMs(0);
      if (HandleLine() != kContinue) return 1;
      if (IsBroken()) return 0;
      if (GetServerState()) {
        SayClosing();
        return 1;
      }
    }
  } catch (...) {
    LogWrite(kLogError, "The SMTP session with " + m_peerText + " ended on an error");
    return 0;
  }
}

int CSMTPServerSession::HandleLine() {
  if (m_state == kSmtpStateData) return HandleDataLine(m_lineStarts, m_lineComplete);
  if (m_lineTooLong) return HandleTooLongLine();
  if (m_lineHasNul) {
    Reply("501 5.5.2 Syntax error: a command may not hold a NUL byte");
    return kContinue;
  }
  return HandleCommand();
}

int CSMTPServerSession::ParseCommand(const std::string& word) {
  std::string key = UpperAscii(word.substr(0, 4));
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
  for (const CommandWord& command : kCommands) {
    if (key == command.word) return command.number;
  }
  return -1;
}

void CSMTPServerSession::SayClosing() {
  // A session the server ends is told why before the close (sent even
  // while the server is paused or held, which stops every other send).
  std::string text = "421 4.4.2 <" + m_primaryDomain + "> Timeout exceeded, closing transmission channel";
  if (GetServerState()) {
    text = "421 4.3.2 <" + m_primaryDomain + "> Service not available, closing transmission channel" +
           (IsServerPaused() ? std::string(": ") + kPausedForDiskSpace : std::string());
  }
  SendRefusal(text + "\r\n");
  m_reception.Drop();
  Close();
}

bool CSMTPServerSession::DiscardRestOfLine() {
  std::string piece;
  for (int i = 0; i < kSmtpMaxLinePieces && LineWasCut(); ++i) {
    if (ReadRawLine(piece, kLineBufferSize, Timeout()) < 0) return false;
  }
  if (!LineWasCut()) return true;
  Log(kLogDetail, "SMTP client " + m_peerText + " sent an endless line");
  return false;
}

int CSMTPServerSession::HandleTooLongLine() {
  const bool recorded = GetDoSDetector().RecordEvent(PeerAddress(), kDoSSmtpLongLine);
  if (!recorded) {
    // Decision: a peer the detector exempts is told and kept; the line
    // itself is never acted on. The answer comes at once; the rest of the
    // line is read and dropped after it, so that it is never taken for a
    // command of its own, and a line without end closes the session.
    Reply("500 Line too long");
    if (DiscardRestOfLine()) return kContinue;
    Reply("500 Line too long, closing transmission channel");
    SMTPServerQuit(true);
    return kEnd;
  }
  Reply("500 Line too long, closing transmission channel");
  LogRefusal();
  SMTPServerQuit(true);
  return kEnd;
}

int CSMTPServerSession::HandleCommand() {
  if (StartsWithWord(m_line, "STARTTLS") &&
      (m_line.size() == 8 || std::isspace(static_cast<unsigned char>(m_line[8]))))
    return HandleStartTls();
  const int command = ParseCommand(m_line);
  switch (command) {
    case kSmtpHelo:
    case kSmtpEhlo:
      return HandleHelo(command);
    case -1:
      Reply("500 Syntax error, command unrecognized");
      return kContinue;
    case kSmtpRset:
      DropTransaction();
      Reply("250 Requested mail action okay, completed");
      return kContinue;
    case kSmtpAuth:
      return HandleAuth();
    case kSmtpQuit:
      SMTPServerQuit(false);
      Log(kLogEvent, platform::FormatStringResource(4011, {m_heloName}));
      return kEnd;
    case kSmtpTurn:
    case kSmtpHelp:
      Reply("502 Command not implemented");
      return kContinue;
    case kSmtpEtrn:
      return HandleNodeRequest(false);
    case kSmtpAtrn:
      if (!m_cramAuthenticated) {
        Reply("530 Authentication required");
        Log(kLogRefused, platform::FormatStringResource(758, {m_heloName, m_peerText}));
        return kContinue;
      }
      return HandleNodeRequest(true);
    case kSmtpNoop:
      Reply("250 Requested mail action okay, completed");
      return kContinue;
    default:
      break;
  }
  // MAIL, RCPT, DATA, VRFY and EXPN need a greeting first.
  if (!m_heloSeen) {
    Reply("503 Bad sequence of commands");
    return kContinue;
  }
  if (command == kSmtpVrfy) return SMTPServerVerify();
  if (command == kSmtpExpn) {
    Reply("502 Command not implemented");
    return kContinue;
  }
  if (m_state == kSmtpStateAuthRequired) {
    Reply("530 Authentication required");
    return kContinue;
  }
  if (m_state == kSmtpStateReady && command == kSmtpMail) return HandleMail();
  if (m_state == kSmtpStateMail && command == kSmtpRcpt) return HandleRcpt();
  if (m_state == kSmtpStateMail && command == kSmtpData) return HandleData();
  Reply("503 Bad sequence of commands");
  return kContinue;
}

void CSMTPServerSession::DropTransaction() {
  m_reception.Drop();
  m_recipients.RemoveAll();
  m_recipientKeys.clear();
  if (m_state != kSmtpStateAuthRequired) m_state = kSmtpStateReady;
}

void CSMTPServerSession::SMTPServerQuit(bool silent) {
  if (!silent) Reply("221 <" + m_primaryDomain + "> Service closing transmission channel");
  m_reception.Drop();
  Close();
}

int CSMTPServerSession::RefusePeer(const std::string& reply) {
  Reply(reply);
  LogRefusal();
  SMTPServerQuit(true);
  return kEnd;
}

// ------------------------------------------------------------ STARTTLS

bool CSMTPServerSession::PasswordsAllowed() const {
  return PlainTextPasswordsAllowed(PeerAddress().address, IsTls());
}

int CSMTPServerSession::HandleStartTls() {
  std::string argument = m_line.substr(8);
  TrimText(argument);
  if (!argument.empty()) {
    Reply("501 5.5.4 Syntax error (no parameters allowed)");
    return kContinue;
  }
  if (IsTls()) {
    Reply("503 5.5.1 TLS already active");
    return kContinue;
  }
  std::shared_ptr<platform::TlsContext> context = ServerTls();
  if (!context) {
    Reply("454 4.7.0 TLS not available due to temporary reason");
    return kContinue;
  }
  if (!Reply("220 2.0.0 Ready to start TLS")) return kEnd;
  if (!StartTlsServer(std::move(context))) {
    SMTPServerQuit(true);
    return kEnd;
  }
  // Everything learnt from the client in plain text is forgotten: it must
  // greet again, and an authentication or transaction is gone.
  DropTransaction();
  m_heloSeen = 0;
  m_heloName.clear();
  m_authUser.clear();
  m_authPassword.clear();
  m_cramAuthenticated = 0;
  m_relayAllowed = m_peerRelayAllowed;
  m_state = kSmtpStateAuthRequired;
  return kContinue;
}

// ------------------------------------------------------------ HELO and EHLO

int CSMTPServerSession::HandleHelo(int command) {
  CRefuseHostList refused;
  refused.Load();
  std::string name = m_line.size() > 5 ? m_line.substr(5) : std::string();
  TrimText(name);
  // The name goes into the trace header of every message: a line break or
  // NUL in it would let the client write header lines of its own.
  if (m_line.size() < 6 || name.empty() || name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    Reply("501 Syntax Error in Parameters");
    return kContinue;
  }
  m_heloName = name;
  // A new greeting restarts the transaction in progress.
  DropTransaction();
  if (!m_getHostPeer) {
    if (m_blockListIndex >= 0) {
      const std::vector<std::string> fields = SplitFields(m_service.m_spamFilters[size_t(m_blockListIndex)], ',');
      if (m_service.m_notifyPostmasterSpamList) SMTPServerPostmasterNotice(m_blockListIndex);
      return RefusePeer(platform::FormatText("501 SMTP session refused - Domain is listed on %s,  For more "
                                             "information, visit %s",
                                             {fields[0], fields.size() > 2 ? fields[2] : std::string()}));
    }
    if (m_denied || refused.IsRefused(m_heloName)) return RefusePeer("501 SMTP session refused");
  }
  // Decision: the name a client gives itself proves nothing, so the
  // approved server list grants relaying by the peer's address only.
  Log(kLogEvent, platform::FormatStringResource(4010, {m_heloName, m_peerText}));
  m_heloSeen = 1;
  if (command == kSmtpEhlo) {
    std::string extensions = "250-" + m_primaryDomain + "\r\n";
    if (!IsTls() && ServerTls()) extensions += "250-STARTTLS\r\n";
    // RFC 1870: the limit is announced only when one is set.
    if (m_service.m_useSmtpMsgSize) extensions += "250-SIZE " + std::to_string(m_reception.Settings().sizeLimit) + "\r\n";
    // Mechanisms that send the password itself are offered only where it
    // may be sent; CRAM-MD5 never shows it.
    extensions += PasswordsAllowed() ? "250-AUTH CRAM-MD5 PLAIN LOGIN\r\n" : "250-AUTH CRAM-MD5\r\n";
    Reply(extensions + "250-ETRN\r\n250 ATRN");
  } else {
    Reply("250 Requested mail action okay, completed");
  }
  m_state = (m_service.m_requireAuthRelay && m_service.m_mustAuth) ? kSmtpStateAuthRequired : kSmtpStateReady;
  return kContinue;
}

// ------------------------------------------------------------ MAIL and RCPT

int CSMTPServerSession::HandleMail() {
  std::string text = m_line.substr(4);
  TrimText(text);
  // The parameters after the address (RFC 1870 SIZE) have room of their own.
  const size_t addressEnd = m_line.find('>');
  const size_t addressPart = addressEnd == std::string::npos ? m_line.size() : addressEnd + 1;
  if (text.empty() || addressPart > kMaxMailLine || m_line.size() > kMaxMailLine + kMaxMailParameters ||
      !StartsWithWord(text, "FROM:")) {
    Reply("501 Syntax error in parameters or arguments");
    return kContinue;
  }
  // The path is read strictly and kept as sent: a broken one is refused,
  // never passed on in a form the client did not send (RFC 5321 4.1.2).
  SmtpPath path;
  const SmtpPathResult parsed = ParseSmtpPath(text.substr(5), true, false, path);
  if (parsed == SmtpPathResult::kBadPath) {
    Reply("501 5.1.7 Bad sender address syntax");
    return kContinue;
  }
  if (parsed == SmtpPathResult::kBadParameters) {
    Reply("501 5.5.4 Syntax error in parameters or arguments");
    return kContinue;
  }
  // Only the parameters of extensions the server implements: SIZE (RFC
  // 1870), checked against the limit when one is set and taken without one
  // (EHLO names it only with a limit, as a client without a SIZE to offer
  // has nothing to learn), and AUTH (RFC 4954 5, which the server may
  // ignore, and does).
  uint64_t declared = 0;
  for (const std::string& parameter : path.parameters) {
    const std::string keyword = ParameterKeyword(parameter);
    if (keyword == "SIZE") {
      if (!ParseSizeValue(ParameterValue(parameter), declared)) {
        Reply("501 5.5.4 Syntax error in parameters or arguments");
        return kContinue;
      }
    } else if (keyword != "AUTH" || ParameterValue(parameter).empty()) {
      Reply("555 5.5.4 MAIL parameter " + ClientWord(keyword) + " is not offered");
      return kContinue;
    }
  }
  const std::string sender = path.isNull ? std::string() : path.localPart + "@" + path.domain;
  if (m_service.m_useSmtpMsgSize && declared > m_reception.Settings().sizeLimit) {
    // Refused before a byte of the message is sent (RFC 1870 6.1).
    Log(kLogRefused, "SMTP: a message of " + std::to_string(declared) + " bytes from " + m_peerText +
                         " is over the size limit of " + std::to_string(m_reception.Settings().sizeLimit));
    Reply("552 5.3.4 Message size exceeds fixed maximum message size");
    return kContinue;
  }
  // The sender's box and domain in lower case, for the lists below; the
  // sender goes on as it was sent.
  CAddress address;
  if (!sender.empty() && !address.SetInternetEmailAddress(sender, 0)) {
    Reply("501 5.1.7 Bad sender address syntax");
    return kContinue;
  }
  // The null reverse-path "<>" (notices) has no box or domain to check.
  if (!sender.empty()) {
    if (m_senderRefuse.Find(address.GetBox(), address.GetDomainName())) {
      Log(kLogDetail, platform::FormatStringResource(4052, {sender}));
      Reply(platform::FormatText("%d %s - Spamming domain or user. Sender is rejected", {m_refusalCode, sender}));
      return kContinue;
    }
    if (m_requireValidDomain && !DomainHeld(m_store.get(), address.GetDomainName()) &&
        !m_senderAllow.Find(address.GetBox(), address.GetDomainName())) {
      MxHostCursor cursor;
      if (address.GetDomainName().empty() || GetDnsCache().MxNextHost(address.GetDomainName(), cursor) == nullptr) {
        Log(kLogRefused, platform::FormatStringResource(4051, {sender}));
        Reply(platform::FormatText("%d %s Sender domain must exist", {m_refusalCode, sender}));
        return kContinue;
      }
    }
  }
  // Decision: a sender address proves nothing about who sends, so MAIL
  // never grants relaying (a forged local sender would open the relay).
  m_recipients.RemoveAll();
  m_recipientKeys.clear();
  switch (m_reception.Begin(*m_store, sender)) {
    case kReceptionNoMessage:
      Reply("451 Requested action aborted: error in processing");
      SMTPServerQuit(true);
      return kEnd;
    case kReceptionNoFile:
      Reply("452 Requested action not taken: insufficient system storage");
      SMTPServerQuit(true);
      return kEnd;
    default:
      break;
  }
  m_sender = sender;
  Log(kLogDetail, platform::FormatStringResource(4012, {sender}));
  Reply("250 Requested mail action okay, completed");
  m_state = kSmtpStateMail;
  return kContinue;
}

int CSMTPServerSession::HandleRcpt() {
  std::string text = m_line.substr(4);
  TrimText(text);
  if (text.empty() || m_line.size() > kMaxRcptLine || !StartsWithWord(text, "TO:")) {
    Reply("501 Syntax error in parameters or arguments");
    return kContinue;
  }
  SmtpPath path;
  const SmtpPathResult parsed = ParseSmtpPath(text.substr(3), false, true, path);
  if (parsed == SmtpPathResult::kBadParameters) {
    Reply("501 5.5.4 Syntax error in parameters or arguments");
    return kContinue;
  }
  // A box the store could not hold, or the address-rewriting "%" of a
  // relay hack, is no address this server takes.
  if (parsed == SmtpPathResult::kBadPath || path.localPart.find('%') != std::string::npos ||
      path.localPart.size() > kMaxAddressBox || path.domain.size() > kMaxAddressDomain) {
    Reply("501 5.1.3 Bad destination mailbox address syntax");
    return kContinue;
  }
  if (!path.parameters.empty()) {
    // EHLO offers no RCPT parameter (no DSN).
    Reply("555 5.5.4 RCPT parameter " + ClientWord(ParameterKeyword(path.parameters[0])) + " is not offered");
    return kContinue;
  }
  CAddress address;
  address.SetAddress(path.localPart.c_str(), LowerAscii(path.domain).c_str(), nullptr);
  // Decision: a recipient without a domain ("<postmaster>") is one of the
  // primary domain.
  if (address.GetDomainName().empty()) address.SetDomainName(m_primaryDomain);
  const bool local = DomainHeld(m_store.get(), address.GetDomainName());
  if (!m_relayAllowed && !local) {
    Reply("571 Relaying not permitted");
    return kContinue;
  }
  if (local) {
    // Only a box of ours is matched without regard to case (its name is
    // kept in lower case); any other recipient's local part goes on as it
    // was sent (RFC 5321 2.4). A quoted local part that needs no quotes
    // names the same box.
    std::string box = address.GetBox();
    if (box.size() >= 2 && box.front() == '"' && box.find('\\') == std::string::npos &&
        box.find(' ') == std::string::npos) {
      box = box.substr(1, box.size() - 2);
    }
    address.SetBox(box);
  }
  // A recipient named twice gets one copy: the second RCPT is taken and
  // adds nothing.
  const std::string key = LowerAscii(address.GetBox() + "@" + address.GetDomainName());
  if (m_recipientKeys.count(key) != 0) {
    Reply("250 Requested mail action okay, completed");
    return kContinue;
  }
  if (static_cast<int>(m_recipientKeys.size()) >= m_maxRecipients) {
    // RFC 5321 4.5.3.1.10: the transaction goes on with those accepted.
    Reply("452 4.5.3 Too many recipients");
    return kContinue;
  }
  m_recipientKeys.insert(key);
  m_recipients.Add(address);
  Reply("250 Requested mail action okay, completed");
  return kContinue;
}

// ------------------------------------------------------------ VRFY

int CSMTPServerSession::SMTPServerVerify() {
  std::string text = m_line.size() > 5 ? m_line.substr(5) : std::string();
  TrimText(text);
  CAddress address;
  address.SetInternetEmailAddress(text, 0);
  if (address.GetDomainName().empty()) address.SetDomainName(m_primaryDomain);
  StoreHold<CMessageBox> box(m_store.get(), address.GetBox().empty() ? nullptr : m_store->FindBox(&address));
  if (box) {
    Reply("250 " + box->GetInternetEmailAddressFull(1));
  } else {
    Reply("550 String does not match anything.");
  }
  return kContinue;
}

// ------------------------------------------------------------ ETRN and ATRN

int CSMTPServerSession::HandleNodeRequest(bool isAtrn) {
  std::string text = m_line.size() > 5 ? m_line.substr(5) : std::string();
  TrimText(text);
  if (text.empty()) {
    Reply("501 Syntax Error in Parameters");
    return kContinue;
  }
  if (CheckNodeRequest(isAtrn, text)) {
    Reply("250 OK, queuing for node started");
  } else {
    Reply("458 Unable to queue messages for node");
    Log(kLogRefused, platform::FormatStringResource(759, {text}));
  }
  return kContinue;
}

int CSMTPServerSession::CheckRelayBox(CRelayMessageBox& box, const std::string& name, bool isAtrn) {
  bool ok = box.GetETRNStatus() || box.GetATRNStatus();
  // The mail of a box goes to whoever asks only when the box's own peer
  // list names that address; ATRN proves itself with the box's password.
  const bool toAskingPeer = !isAtrn && box.GetPeerIPStatus();
  if (ok && (box.GetIPListStatus() || toAskingPeer)) {
    ok = box.GetIPListStatus() && PeerInBoxList(box, PeerAddress().address);
  }
  if (ok && isAtrn) ok = !box.GetPassword().empty() && box.GetPassword() == m_authPassword;
  if (!ok) Log(kLogRefused, platform::FormatStringResource(755, {name, m_peerText}));
  return ok ? 1 : 0;
}

int CSMTPServerSession::CheckNodeRequest(bool isAtrn, const std::string& text) {
  std::vector<std::string> names;
  if (isAtrn) {
    names = SplitFields(text, ',');
    if (!names.empty() && names.back().empty()) names.pop_back();
  } else {
    // "@domain" asks for a domain and its sub-domains: the domain serves.
    names.push_back(text[0] == '@' ? text.substr(1) : text);
  }
  struct Start {
    double boxId;
    bool toPeer;
    std::string address;
  };
  std::vector<Start> starts;
  for (const std::string& name : names) {
    CMessageBox* found = nullptr;
    if (DomainHeld(m_store.get(), name)) {
      found = m_store->FindBox(name, name);
      if (found == nullptr) return 0;
    } else {
      // A host name the store does not hold asks for nothing we keep.
      if (name.find('@') == std::string::npos) continue;
      CAddress address;
      address.SetInternetEmailAddress(name, 0);
      if (address.GetDomainName().empty()) return 0;
      if (!DomainHeld(m_store.get(), address.GetDomainName())) continue;
      found = m_store->FindBox(address.GetBox(), address.GetDomainName());
      if (found == nullptr) continue;
    }
    StoreHold<CMessageBox> box(m_store.get(), found);
    auto* relay = dynamic_cast<CRelayMessageBox*>(box.get());
    if (box->GetType() != kBoxTypeRelay || relay == nullptr) return 0;
    if (!CheckRelayBox(*relay, name, isAtrn)) return 0;
    starts.push_back({box->GetID(), isAtrn || relay->GetPeerIPStatus() != 0, box->GetInternetEmailAddress()});
  }
  // Nothing starts unless every name passed.
  for (const Start& start : starts) {
    if (start.toPeer) {
      Log(kLogProtocol, platform::FormatStringResource(813, {start.address, m_peerText}));
      StartHostDeliveryThread(start.boxId, m_peerText);
    } else {
      StartRelayBoxDeliveryThread(start.boxId, 1);
    }
  }
  return 1;
}

// ------------------------------------------------------------ block-list notice

void CSMTPServerSession::SMTPServerPostmasterNotice(int entry) {
  const std::vector<std::string> fields = SplitFields(m_service.m_spamFilters[size_t(entry)], ',');
  CAddress sender;
  sender.SetAddress("mailer-daemon", m_primaryDomain.c_str(), nullptr);
  const CServerAddress& daemon = GetMailDaemonCAddress();
  if (!daemon.m_box.empty()) sender.SetAddress(daemon.m_box.c_str(), m_primaryDomain.c_str(), nullptr);
  CAddressArray recipients;
  CAddress postmaster;
  postmaster.SetAddress("postmaster", m_primaryDomain.c_str(), nullptr);
  recipients.Add(postmaster);

  StoreHold<CMessage> message(m_store.get(), m_store->NewMessage());
  if (message == nullptr) return;
  bool ok = message->Create() != 0;
  message->Header() = ComposeMessageHeader(message->GetMessageID(), sender, recipients,
                                           platform::LoadStringResource(820).c_str(), kAutoGenerated, nullptr);
  message->SetWhoFrom(sender);
  const std::string body =
      platform::FormatStringResource(821, {m_peerText, m_heloName, fields.size() > 1 ? fields[1] : std::string(),
                                           fields.size() > 2 ? fields[2] : std::string()}) +
      "\r\n\r\n";
  ok = ok && message->Write(body) != 0;
  message->Close();
  if (!ok || !QueueReceivedMessage(*m_store, *message, recipients, 4, kEnvelopeTypeServerNotice)) {
    LogWrite(kLogError, "The block-list notice about " + m_peerText + " could not be queued");
    message->Discard();
    return;
  }
  RequestRoutePass();
}

// ------------------------------------------------------------ registration

int RegisterSmtpServerSession() {
  ListenerSetSessionFactory(kListenerSmtp, [](const CServiceConfig& config) -> std::unique_ptr<IListenerSession> {
    // A session takes its service's settings as they are stored now (the
    // console saves them while the listener runs).
    return std::make_unique<CSMTPServerSession>(ServiceConfigCurrent(config));
  });
  return 1;
}
