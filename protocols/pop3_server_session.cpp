// protocols/pop3_server_session.cpp - the POP3 server session: greeting,
// AUTHORIZATION, TRANSACTION and UPDATE over one box's "Inbox" folder.
// A login claims the box (one POP3 session of a box at a time, in every
// process on the store: a second one answers "Unable to lock mailbox"
// instead of handing out the same messages twice) and reads nothing of its
// messages. The listing, made at the first command that needs it, holds a
// small entry per envelope of the inbox, numbered from 1 in the order of
// their UIDs, with the sizes and ids read in a few large reads; an
// envelope is claimed (queue lock) when the client first retrieves or
// deletes its message, so no other program removes it before the update.
// A session that changes nothing makes no durable write: the box's access
// date is written without a sync.
#include "protocols/pop3_server_session.h"


#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/common/ascii_case.h"
#include "core/common/auth_challenge.h"
#include "core/common/md5_text.h"
#include "core/common/tls_policy.h"
#include "core/server_addresses.h"
#include "core/disk_watchdog.h"
#include "core/server_log.h"
#include "core/server_tls.h"
#include "core/settings.h"
#include "platform/account.h"
#include "platform/ole_date.h"
#include "platform/process.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "protocols/abuse_common.h"
#include "protocols/dos_detector.h"
#include "protocols/pop3_strings.h"
#include "protocols/pop_auth_relay_table.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/message_text.h"
#include "store/store_commit.h"
#include "store/store_instances.h"
#include "store/table_share.h"

namespace {

// Dispatch results.
constexpr int kGoOn = 0;
constexpr int kQuit = 1;

// Body lines are gathered into sends of about this size.
constexpr size_t kSendChunk = 16 * 1024;
// A listing's lines likewise.
constexpr size_t kListingChunk = 64 * 1024;
// A line the reader cut is swallowed up to this many further pieces; a
// longer one ends the session.
constexpr int kMaxLinePieces = 64;

// The boxes POP3 sessions of this process hold (store folder and claim
// key); another process's are bytes of the store's "claims.lck", whose
// locks one process does not count against itself.
std::mutex g_claimedBoxesMutex;
std::set<std::string> g_claimedBoxes;

std::string TrimLeft(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

std::string Trim(const std::string& text) {
  std::string out = TrimLeft(text);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

// The C atoi rules (leading blanks, a sign, digits), without its undefined
// overflow: out-of-range values are clamped.
long long AtoiValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  return negative ? -value : value;
}

std::string HexId(double id) {
  char text[32];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(static_cast<long long>(id)));
  return text;
}

// The text a log line names a message by ("M" and its id in hex).
std::string MessageIdText(double id) {
  CMessage message;
  message.Initialize(id);
  return message.GetMessageIDAsStr();
}

// A log text of ours whose wording the SMTP session shares; its own text
// when no table gives one.
std::string SharedText(unsigned id, const char* fallback) {
  std::string text = platform::LoadStringResource(id);
  return text.empty() ? std::string(fallback) : text;
}


// The answer to a login refused for its name, password or digest. RFC
// 3206: the AUTH code tells the client that the credentials were wrong
// (not that the command was, as "Invalid Command" would), so it asks the
// user again instead of retrying.
constexpr const char* kPop3LoginFailed = "[AUTH] Invalid user name or password";
// The answer to RETR or DELE of a message whose envelope another program
// holds at the moment (a move or change under way): the client may try
// again.
constexpr const char* kPop3MessageInUse = "[SYS/TEMP] Message in use by another program, try again later";
// A listing of this many entries or more gives its memory back to the
// system when it goes.
constexpr size_t kLargeListing = 1024;
// The APOP timestamp's bound: the numbers and the longest primary domain
// (255), well inside the greeting's line.
constexpr size_t kMaxTimestamp = 300;

// The argument of LIST, RETR, DELE and UIDL: the text from the sixth
// character of the line on (leading blanks removed first).
std::string NumberArgument(const std::string& line) {
  const std::string text = TrimLeft(line);
  return text.size() > 5 ? Trim(text.substr(5)) : std::string();
}

// The text after the four-letter command word.
std::string ArgumentText(const std::string& line) {
  const std::string text = TrimLeft(line);
  return text.size() > 4 ? text.substr(4) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

CPOP3ServerSession::CPOP3ServerSession(const CServiceConfig& service) : m_service(service) {
  try {
    // A store object of an earlier session, its tables open, when one is idle.
    m_store = TakeStoreRoot(GetSpoolDir());
    m_primaryDomain = m_service.m_primaryDomain;
    if (m_primaryDomain.empty()) GetPrimaryDomain(m_primaryDomain);
    SetTimeout(static_cast<int>(std::clamp<uint32_t>(m_service.m_connectionTimeout, 1, INT_MAX)));
    if (m_service.m_useIpList) {
      m_ipList.SetFileName(ServiceIpListPath(m_service));
      m_ipList.Load();
    }
    m_delOnQuit = SettingNumber("POP3", "DelOnQuit");
    m_maxSessions = std::max<uint32_t>(1, SettingNumber("POP3", "MaxSessionsPerAddress"));
  } catch (...) {
    LogWrite(kLogError, "POP3 session: setting up failed");
  }
}

CPOP3ServerSession::~CPOP3ServerSession() {
  try {
    // A session that did not end with QUIT never reaches UPDATE: nothing is
    // deleted; messages it sent whole keep their read mark.
    Commit(false);
    NoteAccess();
    ReleaseBox();
    CountOut();
    ForgetBox();
    m_store.reset();
  } catch (...) {
    LogWrite(kLogError, "POP3 session: clean-up failed");
  }
}

void CPOP3ServerSession::CountOut() {
  if (m_peerKnown) GetDoSDetector().ReleaseAddress(m_peerAddress.address, 0);
  m_peerKnown = false;
  if (m_sessionCounted) Pop3SessionsPerAddress().Leave(m_peerAddress.address);
  m_sessionCounted = false;
  ConnectionClosing();
}

void CPOP3ServerSession::Close() {
  // The session stops counting before its client sees the close: one that
  // connects again at once is not refused for a session already gone. The
  // box stays claimed until the session's end has written what it must.
  try {
    CountOut();
  } catch (...) {
  }
  CTcpSession::Close();
}

void CPOP3ServerSession::TurnAway(const std::string& reply) {
  // On a TLS port the client speaks first, in TLS: a plain-text line would
  // read as a broken handshake, so it gets the close alone.
  if (!ServiceSpeaksTlsFirst(m_service.m_tls, static_cast<int>(m_service.m_port))) SendRefusal(reply + "\r\n");
  Close();
}

// ---------------------------------------------------------------------------
// Accept and greeting

int CPOP3ServerSession::Accept(CListenSocket& listener) {
  try {
    platform::SocketAddressV4 peer;
    platform::SocketHandle socket = listener.AcceptConnection(&peer);
    if (socket == platform::kInvalidSocket) return 0;
    return AttachSocket(socket, peer);
  } catch (...) {
    LogWrite(kLogError, "POP3 session: accepting the connection failed");
    Close();
    return 0;
  }
}

int CPOP3ServerSession::AttachSocket(platform::SocketHandle socket, const platform::SocketAddressV4& peer) {
  try {
    if (!Attach(socket, peer)) return 0;
    m_peerAddress = peer;
    m_peerText = platform::FormatDottedAddress(peer.address);
    // Only a connection the detector counted is released at the end: a
    // refused one would otherwise take a count away from the address's
    // other sessions.
    if (!GetDoSDetector().CheckConnection(peer)) {
      Log(kLogRefused, platform::FormatStringResource(kIdsPop3Refused, {m_peerText}) + " " +
                           SharedText(771, "(connection dropped)"));
      // Told before the close: a client that is only closed tries again at once.
      TurnAway("-ERR [SYS/TEMP] Too many connections or errors from your address");
      return 0;
    }
    m_peerKnown = true;
    if (!Pop3SessionsPerAddress().Enter(peer.address, m_maxSessions)) {
      Log(kLogRefused, "POP3 connection from " + m_peerText + " refused: it holds " + std::to_string(m_maxSessions) +
                           " sessions already");
      TurnAway("-ERR [SYS/TEMP] Too many connections from your address, try again later");
      return 0;
    }
    m_sessionCounted = true;
    if (m_service.m_useIpList && !m_ipList.Contains(peer.address)) {
      m_refused = 1;
      Log(kLogRefused, platform::FormatStringResource(kIdsPop3Refused, {m_peerText}));
    }
    // On a TLS port the client speaks TLS first; the greeting follows.
    if (ServiceSpeaksTlsFirst(m_service.m_tls, static_cast<int>(m_service.m_port)) && !StartTlsServer(ServerTls())) {
      Close();
      return 0;
    }
    if (!Greet()) {
      Close();
      return 0;
    }
    return 1;
  } catch (...) {
    LogWrite(kLogError, "POP3 session: greeting failed");
    Close();
    return 0;
  }
}

int CPOP3ServerSession::Greet() {
  if (m_refused) {
    ReplyErr("POP3 Service Unavailable");
    return 0;
  }
  if (IsHoldFlagSet() || GetServerState() != 0) {
    // Sent even while the hold or an interruption stops every other send,
    // with the reason (a pause for disk space, a stop, the connections
    // interrupted): a client that is only closed tries again at once.
    const std::string why = ServerRefusalReason();
    SendRefusal("-ERR [SYS/TEMP] POP3 Service Unavailable - Please try later" +
                (why.empty() ? std::string() : ": " + why) + "\r\n");
    return 0;
  }
  if (m_store == nullptr || m_store->GetMessageStoreVersion() == 0) {
    ReplyErr("POP3 Unavailable - System Initialization Errors");
    Log(kLogError, SharedText(4009, "The message store could not be opened"));
    return 0;
  }
  // The timestamp APOP digests: one no other greeting of this process
  // carried and nobody could foretell (RFC 1939 7), so that a digest seen
  // on the wire logs in no other session.
  bool isRandom = true;
  m_timestamp = MakeAuthChallenge(m_primaryDomain, kMaxTimestamp, &isRandom);
  if (!isRandom) Log(kLogError, "POP3: the system's random generator cannot be read; the APOP timestamp is only unique");
  m_noSoftId = SettingNumber("SERVICE", "NoSoftID") != 0;
  std::string text;
  if (m_noSoftId) {
    text = m_primaryDomain + " " + m_timestamp;
  } else {
    // Decision: the edition words are "Mail Server".
    text = "POP3 Welcome to " + m_primaryDomain + " using the QZ Corvane Mail Server " + GetProgramVersionText() +
           " by Halvern Software, Inc. " + m_timestamp;
  }
  if (!ReplyOK(text)) return 0;
  Log(kLogEvent, platform::FormatStringResource(kIdsPop3SessionStarted, {m_peerText}));
  return 1;
}

int CPOP3ServerSession::ReplyOK(const std::string& text) {
  const std::string line = "+OK " + text + "\r\n";
  return Send(line.data(), static_cast<int>(line.size()));
}

int CPOP3ServerSession::ReplyErr(const std::string& text) {
  const std::string line = "-ERR " + text + "\r\n";
  return Send(line.data(), static_cast<int>(line.size()));
}

// ---------------------------------------------------------------------------
// The command loop

std::string CPOP3ServerSession::CommandWord(const std::string& line) {
  std::string word = TrimLeft(line).substr(0, 4);
  while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
  return UpperAscii(word);
}

int CPOP3ServerSession::Run() {
  try {
    // Lines are read raw and logged here, so that a password never reaches
    // the log.
    auto readLine = [this]() -> bool {
      int rc = 0;
      {
        // Between two commands the store object's tables are the
        // compression's to take (table_share.h).
        CStoreClientWait waiting(m_store.get());
        rc = ReadRawLine(m_line, kLineBufferSize, Timeout());
      }
      // A wait the server's pause or stop ended is told why. Decision: a
      // client that let the time-out pass is closed without a word, as RFC
      // 1939 3 has it for the inactivity timer.
      if (rc == kReadTimeout && GetServerState() != 0) SayClosing();
      if (rc < 0) {
        Log(kLogDetail, rc == kReadTimeout  ? "POP3 client " + m_peerText + " timed out"
                         : rc == kReadClosed ? "POP3 client " + m_peerText + " closed the connection"
                                             : "POP3 connection to " + m_peerText + " failed");
        return false;
      }
      if (m_line.size() >= 2 && m_line.compare(m_line.size() - 2, 2, "\r\n") == 0) m_line.resize(m_line.size() - 2);
      Log(kLogProtocol, CommandWord(m_line) == "PASS" ? std::string("PASS ****") : m_line);
      return true;
    };
    if (!readLine()) return 0;
    for (;;) {
      platform::YieldProcessor();
      const bool cut = LineWasCut();
      if (cut || m_line.size() > static_cast<size_t>(kDoSMaxLineLength)) {
        if (GetDoSDetector().RecordEvent(m_peerAddress, kDoSPop3LongLine)) {
          LogFlood();
          SendRefusal("-ERR Line too long, closing\r\n");
          Close();
          return 0;
        }
      }
      int result = kGoOn;
      if (cut) {
        // Decision: the tail of a line longer than the reader takes is
        // never read as a command of its own; the whole line is refused,
        // at once, and its rest read and dropped after the answer.
        ReplyErr("Line too long");
        if (!DiscardRestOfLine()) return 0;
      } else if (m_line.find('\0') != std::string::npos) {
        // A NUL byte would end a name for much of what reads it: the
        // command is refused whole, never run on the part before it.
        ReplyErr("Invalid Command: NUL byte in the line");
      } else {
        result = Dispatch();
      }
      if (result == kQuit) return 1;
      if (IsBroken()) return 0;
      if (GetServerState() != 0) {
        SayClosing();
        return 1;
      }
      platform::YieldProcessor();
      if (!readLine()) return 0;
    }
  } catch (...) {
    LogWrite(kLogError, "POP3 session with " + m_peerText + " ended on an error");
    return 0;
  }
}

bool CPOP3ServerSession::DiscardRestOfLine() {
  std::string piece;
  for (int i = 0; i < kMaxLinePieces && LineWasCut(); ++i) {
    if (ReadRawLine(piece, kLineBufferSize, Timeout()) < 0) return false;
  }
  if (LineWasCut()) {
    Log(kLogDetail, "POP3 client " + m_peerText + " sent an endless line");
    Close();
    return false;
  }
  return true;
}

void CPOP3ServerSession::SayClosing() {
  // Sent even while the server is paused or held, which stops every other send.
  SendRefusal("-ERR [SYS/TEMP] POP3 Service Unavailable, closing" +
              (IsServerPaused() ? std::string(": ") + kPausedForDiskSpace : std::string()) + "\r\n");
  Close();
}

void CPOP3ServerSession::LogFlood() {
  Log(kLogRefused, platform::FormatStringResource(kIdsPop3Refused, {m_peerText}) + " " +
                       SharedText(771, "(connection dropped)"));
}

int CPOP3ServerSession::Dispatch() {
  const std::string word = CommandWord(m_line);
  if (word == "QUIT") return HandleQuit();
  if (word == "CAPA") return HandleCapa();
  if (word == "STLS" && m_state == kPop3StateAuthorization) return HandleStls();
  if (m_state == kPop3StateAuthorization) return HandleAuthorization(word);
  return HandleTransaction(word);
}

// ---------------------------------------------------------------------------
// AUTHORIZATION

int CPOP3ServerSession::HandleCapa() {
  // RESP-CODES (RFC 2449) and AUTH-RESP-CODE (RFC 3206): the bracketed
  // codes of the answers ([SYS/TEMP], [AUTH]).
  std::string list = "+OK Capability list follows\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nAUTH-RESP-CODE\r\n";
  if (m_state == kPop3StateAuthorization) {
    if (!m_service.m_useApop && PlainTextPasswordsAllowed(m_peerAddress.address, IsTls())) list += "USER\r\n";
    if (!IsTls() && ServerTls()) list += "STLS\r\n";
  }
  list += ".\r\n";
  Send(list.data(), static_cast<int>(list.size()));
  return kGoOn;
}

int CPOP3ServerSession::HandleStls() {
  if (IsTls()) {
    ReplyErr("Command not permitted when TLS active");
    return kGoOn;
  }
  std::shared_ptr<platform::TlsContext> context = ServerTls();
  if (!context) {
    ReplyErr("TLS not available");
    return kGoOn;
  }
  if (!ReplyOK("Begin TLS negotiation")) return kQuit;
  if (!StartTlsServer(std::move(context))) {
    Close();
    return kQuit;
  }
  // A name given in plain text is forgotten.
  m_user.clear();
  m_givenUser.clear();
  return kGoOn;
}

int CPOP3ServerSession::HandleAuthorization(const std::string& word) {
  if ((word == "APOP" || word == "USER" || word == "PASS") && !PlainTextPasswordsAllowed(m_peerAddress.address, IsTls())) {
    m_user.clear();
    const std::string line = std::string(kPop3NeedsTls) + "\r\n";
    Send(line.data(), static_cast<int>(line.size()));
    return kGoOn;
  }
  if (word == "APOP") return HandleApop();
  if (m_service.m_useApop) {
    ReplyErr("Invalid Command");
    return kGoOn;
  }
  if (m_user.empty()) {
    if (word != "USER") {
      ReplyErr("Invalid Command");
      return kGoOn;
    }
    return HandleUser();
  }
  if (word != "PASS") {
    ReplyErr("Password expected");
    return kGoOn;
  }
  return HandlePass();
}

int CPOP3ServerSession::HandleApop() {
  const std::string rest = TrimLeft(ArgumentText(m_line));
  const size_t blank = rest.find_first_of(" \t");
  if (blank == std::string::npos) {
    ReplyErr("Invalid Argument");
    return kGoOn;
  }
  const std::string name = rest.substr(0, blank);
  const std::string digest = Trim(rest.substr(blank + 1));
  m_user = name;
  m_givenUser = name;
  LookUpBox(name);
  CLoginAttempt attempt(m_peerAddress.address);
  if (!attempt.Take()) {
    m_user.clear();
    return TryLater();
  }
  bool matched = false;
  // An empty stored password never logs in: anyone could compute its
  // digest. Only this session's own timestamp is digested.
  if (m_box != nullptr && !m_box->GetPassword().empty() && !m_timestamp.empty()) {
    char hex[33];
    const std::string text = m_timestamp + m_box->GetPassword();
    matched = MD5HexString(text.c_str(), hex, sizeof hex) == 0 && digest == hex;
  }
  // A failed APOP forgets the name, so that the client may go on with
  // USER and PASS (a kept name would answer USER "Password expected").
  if (!matched) {
    attempt.Failed();
    RecordLoginFailure();
    m_user.clear();
    ReplyErr(kPop3LoginFailed);
    return kGoOn;
  }
  attempt.Succeeded();
  if (!LockMailbox()) {
    m_user.clear();
    return kGoOn;
  }
  return AcceptLogin();
}

int CPOP3ServerSession::HandleUser() {
  const std::string name = Trim(ArgumentText(m_line));
  if (name.empty()) {
    ReplyErr("Invalid Argument");
    return kGoOn;
  }
  m_user = name;
  m_givenUser = name;
  if (!LookUpBox(name)) m_user.clear();
  // The same answer whether or not the box exists: USER reveals nothing.
  ReplyOK("valid");
  return kGoOn;
}

int CPOP3ServerSession::HandlePass() {
  const std::string password = Trim(ArgumentText(m_line));
  if (password.empty()) {
    ReplyErr("Invalid Argument");
    return kGoOn;
  }
  CLoginAttempt attempt(m_peerAddress.address);
  if (!attempt.Take()) return TryLater();
  if (!CheckPassword(password)) {
    attempt.Failed();
    RecordLoginFailure();
    ReplyErr(kPop3LoginFailed);
    return kGoOn;
  }
  attempt.Succeeded();
  if (!LockMailbox()) return kGoOn;
  // Relaying opens before the answer, so a client that sends by SMTP as
  // soon as it reads it is already known.
  GetPopAuthRelayTable().Add(m_peerAddress, m_box->GetBox(), m_box->GetDomainName());
  return AcceptLogin();
}

int CPOP3ServerSession::TryLater() {
  Log(kLogRefused, "POP3 login of " + QuotedForLog(m_givenUser) + " from " + m_peerText +
                       " not checked: too many failed logins from that address");
  // RFC 3206: a temporary condition; the client may try again later.
  ReplyErr("[SYS/TEMP] Too many failed logins from your address, try again later");
  return kGoOn;
}

void CPOP3ServerSession::RecordLoginFailure() {
  Log(kLogEvent, platform::FormatStringResource(kIdsPop3LoginFailed, {QuotedForLog(m_givenUser), m_peerText}));
  GetDoSDetector().RecordEvent(m_peerAddress, kDoSFailure);
  WaitAfterLoginFailure(++m_loginFailures);
}

bool CPOP3ServerSession::LockMailbox() {
  if (OpenMailbox()) return true;
  RecordLoginFailure();
  ReplyErr("Unable to lock mailbox");
  return false;
}

bool CPOP3ServerSession::ClaimBox() {
  const std::string folder = m_store->GetPath();
  const std::string key = "pop3 box " + m_box->GetBoxIDAsStr();
  {
    std::scoped_lock lock(g_claimedBoxesMutex);
    if (!g_claimedBoxes.insert(folder + "\n" + key).second) return false;
  }
  if (!StoreClaimTake(folder, key)) {
    std::scoped_lock lock(g_claimedBoxesMutex);
    g_claimedBoxes.erase(folder + "\n" + key);
    return false;
  }
  m_boxClaimFolder = folder;
  m_boxClaim = key;
  return true;
}

void CPOP3ServerSession::ReleaseBox() {
  if (m_boxClaim.empty()) return;
  StoreClaimRelease(m_boxClaimFolder, m_boxClaim);
  {
    std::scoped_lock lock(g_claimedBoxesMutex);
    g_claimedBoxes.erase(m_boxClaimFolder + "\n" + m_boxClaim);
  }
  m_boxClaim.clear();
  m_boxClaimFolder.clear();
}

int CPOP3ServerSession::OpenMailbox() {
  Commit(false);
  ReleaseBox();
  if (m_box == nullptr || m_store == nullptr) return 0;
  if (!ClaimBox()) {
    Log(kLogDetail, "POP3: the box " + m_box->GetInternetEmailAddress() + " is in use by another session");
    return 0;
  }
  m_inbox = StoreHold<CMessageFolder>(m_store.get(), m_box->FindFolder(std::string("Inbox")));
  if (m_inbox == nullptr) {
    ReleaseBox();
    return 0;
  }
  m_accessNoted = false;
  return 1;
}

void CPOP3ServerSession::NoteAccess() {
  if (m_accessNoted || m_box == nullptr || m_store == nullptr || m_state != kPop3StateTransaction) return;
  m_accessNoted = true;
  // Decision: the access date (kept for the console's listing) is written
  // once a session, at its end, into the box's row alone and without a
  // sync: it reaches the disk with the next sync of the store or the
  // system's own write-back, so that a client polling a box it does not
  // change makes no durable write. A session goes on without it.
  if (!m_store->WriteBoxAccessDate(m_box.get(), platform::OleDateNow())) {
    LogWrite(kLogDetail, "The access date of box " + m_box->GetInternetEmailAddress() + " cannot be stored");
  }
}

bool CPOP3ServerSession::EnsureListing() {
  if (m_listed) return true;
  if (LoadListing()) return true;
  ReplyErr("Unable to lock mailbox");
  return false;
}

int CPOP3ServerSession::AcceptLogin() {
  ReplyOK("Authorized");
  m_state = kPop3StateTransaction;
  Log(kLogEvent, platform::FormatStringResource(kIdsPop3LoginOk, {m_user}));
  return kGoOn;
}

bool CPOP3ServerSession::CheckPassword(const std::string& password) {
  if (m_box == nullptr) return false;
  auto* user = m_box->GetType() == kBoxTypeUser ? dynamic_cast<CUserMessageBox*>(m_box.get()) : nullptr;
  if (user != nullptr && user->GetWinAuthorization()) {
    platform::SystemAccount account;
    std::string error;
    if (platform::LogonSystemAccount(m_box->GetBox(), password, account, error)) return true;
    Log(kLogDetail, "POP3 system logon of " + m_box->GetBox() + " refused: " + error);
    return false;
  }
  // An empty stored password never logs in.
  return !m_box->GetPassword().empty() && m_box->IsPassword(password) != 0;
}

void CPOP3ServerSession::ForgetBox() {
  ReleaseBox();
  m_inbox.Reset();
  m_box.Reset();
  m_domain.Reset();
}

int CPOP3ServerSession::LookUpBox(const std::string& name) {
  ForgetBox();
  // Decision: a new lookup forgets the last retrieved id of a box looked
  // up before, so LAST never answers with another box's message.
  m_lastRetrieved = 0;
  m_lastRetrievedStored = 0;
  if (name.size() > kPop3MaxUserName) return 0;
  if (m_store == nullptr) return 1;
  CAddress address;
  address.SetInternetEmailAddress(name, 0);
  std::string domainName = address.GetDomainName();
  // Domain names compare without regard to case (the address is kept in
  // lower case, the setting as the administrator typed it).
  if (m_service.m_onlyPrimaryAccounts && !EqualsNoCase(domainName, m_primaryDomain)) return 1;
  if (domainName.empty()) domainName = m_primaryDomain;
  m_domain = StoreHold<CMessageDomain>(m_store.get(), m_store->FindDomain(domainName));
  if (m_domain == nullptr) return 1;
  m_box = StoreHold<CMessageBox>(m_store.get(), m_domain->FindBox(address.GetBox()));
  if (m_box != nullptr && m_box->GetType() != kBoxTypeUser && m_box->GetType() != kBoxTypePostmaster) m_box.Reset();
  if (m_box != nullptr) ReadLastRetrieved();
  return 1;
}

void CPOP3ServerSession::ReadLastRetrieved() {
  double value = m_lastRetrieved;
  if (RegReadSetting(kPop3LastRetrievedSection, m_box->GetBoxIDAsStr().c_str(), &value, sizeof value)) {
    m_lastRetrieved = value;
  }
  m_lastRetrievedStored = m_lastRetrieved;
}

void CPOP3ServerSession::WriteLastRetrieved() {
  // Decision: a QUIT that leaves the value as it was read (or as missing,
  // which reads as 0) writes nothing, so most sessions never rewrite the
  // settings file; a session that retrieved nothing new also no longer
  // undoes what another session of the box saved meanwhile.
  if (m_lastRetrieved == m_lastRetrievedStored) return;
  if (RegWriteSetting(kPop3LastRetrievedSection, m_box->GetBoxIDAsStr().c_str(), kRegBinary, &m_lastRetrieved,
                      sizeof m_lastRetrieved)) {  // a failure is logged there
    m_lastRetrievedStored = m_lastRetrieved;
  }
}

// ---------------------------------------------------------------------------
// The listing

void CPOP3ServerSession::AssignUniqueIds(Pop3Listing& entries) {
  // Decision: a message listed once keeps its id as its unique id. Where a
  // message has several envelopes in the box, the envelope with the lowest
  // folder UID keeps the plain id and the others add "." and their folder
  // UID (or "-" and their place when they have none), so every text is
  // unique and an envelope keeps its text from session to session. Only
  // when the earliest envelope of such a message goes does the next one
  // take over the plain id: a client that saw it then sees the same
  // message under it, which at worst spares a duplicate download.
  Pop3Array<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // By message, then UID: the first of each message's run keeps the id.
  std::sort(order.begin(), order.end(), [&entries](uint32_t a, uint32_t b) {
    const Pop3MessageEntry& x = entries[a];
    const Pop3MessageEntry& y = entries[b];
    return x.messageId != y.messageId ? x.messageId < y.messageId : x.folderUid < y.folderUid;
  });
  for (size_t k = 0; k < order.size(); ++k) {
    entries[order[k]].plainId = k == 0 || entries[order[k - 1]].messageId != entries[order[k]].messageId ? 1 : 0;
  }
}

std::string CPOP3ServerSession::UniqueIdOf(const Pop3MessageEntry& entry, size_t place) {
  const std::string hex = HexId(entry.messageId);
  if (entry.plainId) return hex;
  if (entry.folderUid != 0) return hex + "." + HexId(static_cast<double>(entry.folderUid));
  return hex + "-" + std::to_string(place + 1);
}

int CPOP3ServerSession::LoadListing() {
  Commit(false);
  if (m_box == nullptr || m_store == nullptr || m_inbox == nullptr) return 0;
  // Decision: messages are numbered in the order of their UIDs, the order
  // they came into the box (IMAP's order too): a new message is always
  // last. Every envelope row of the folder is listed, also one a damaged
  // table left without a UID of its own.
  const bool listed = m_inbox->ListEnvelopesByUID(
      [this](const CEnvelopeSummary* row) {
        if (row == nullptr) {
          m_listing.clear();
          return;
        }
        Pop3MessageEntry entry;
        entry.messageId = row->messageId;
        entry.folderUid = static_cast<uint32_t>(row->uid);
        entry.state = row->state;
        m_listing.push_back(entry);
      },
      true, [this](size_t rows) { m_listing.reserve(rows); });
  // Only the size each row keeps: RETR and TOP read the message when asked.
  Pop3Array<double> ids(m_listing.size());
  for (size_t i = 0; i < m_listing.size(); ++i) ids[i] = m_listing[i].messageId;
  Pop3Array<double> sizes(m_listing.size());
  if (!listed || !m_store->FindMessageSizes(ids.data(), ids.size(), sizes.data())) {
    Log(kLogError, "POP3: the messages of " + m_box->GetInternetEmailAddress() + " cannot be read");
    FreeListing();
    return 0;
  }
  size_t kept = 0;
  for (size_t i = 0; i < m_listing.size(); ++i) {
    Pop3MessageEntry entry = m_listing[i];
    if (sizes[i] < 0 && IsMessageThere(entry.messageId)) {
      // A message whose files are there and whose row the store could not
      // read (an index that disagrees, a damaged header): the box is not
      // listed without it, so no client takes it for gone or empty.
      Log(kLogError, "POP3: message " + MessageIdText(entry.messageId) + " of " + m_box->GetInternetEmailAddress() +
                         " has its files but its row cannot be read; the box is not listed");
      FreeListing();
      return 0;
    }
    if (sizes[i] < 0) {
      // Decision: an envelope whose message is gone is logged and left out
      // of the listing (and untouched); the rest of the box stays readable.
      LogWrite(kLogError, platform::FormatStringResource(kIdsPop3MessageMissing, {MessageIdText(entry.messageId),
                                                                                m_box->GetInternetEmailAddress()}));
      continue;
    }
    entry.size = static_cast<int32_t>(std::clamp<double>(sizes[i], 0, INT32_MAX));
    m_octetTotal += entry.size;
    ++m_messageCount;
    m_listing[kept++] = entry;
  }
  m_listing.resize(kept);
  AssignUniqueIds(m_listing);
  m_listed = true;
  return 1;
}

bool CPOP3ServerSession::IsMessageThere(double messageId) {
  CMessage message(m_store->GetPath());
  message.Initialize(messageId);
  return !message.AreFilesLost();
}

CMessageEnvelope* CPOP3ServerSession::FindEntryEnvelope(const Pop3MessageEntry& entry) {
  if (entry.folderUid != 0) {
    StoreHold<CMessageEnvelope> envelope(m_store.get(), m_inbox->FindEnvelope(static_cast<unsigned long>(entry.folderUid)));
    if (envelope != nullptr && envelope->GetMessageID() == entry.messageId) return envelope.Release();
  }
  // Not found by its UID: a row without one (a damaged table), or a UID
  // the index gives to another row (rows a power cut left behind may share
  // the UIDs of a run reserved before it). The message's envelopes in the
  // inbox then, by its id: the one with the same UID (and, without a UID,
  // the same state).
  CMessage message;
  message.Initialize(entry.messageId);
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_inbox->GetFirstEnvelope(&message));
  for (int steps = 0; envelope != nullptr && steps < 100000; ++steps) {
    if (envelope->GetParentID() == m_inbox->GetID() && envelope->GetFolderUID() == entry.folderUid &&
        (entry.folderUid != 0 || envelope->GetState() == entry.state)) {
      return envelope.Release();
    }
    if (!m_inbox->GetNextEnvelope(&message, envelope.get())) break;
  }
  return nullptr;
}

int CPOP3ServerSession::ClaimEntry(Pop3MessageEntry& entry) {
  if (entry.claimed) return 1;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), FindEntryEnvelope(entry));
  if (envelope == nullptr) return -1;
  if (!m_inbox->AddMessageLock(envelope.get())) return -1;  // gone since it was found
  if (!m_inbox->LockMessages()) {
    Log(kLogDetail, "POP3: message " + MessageIdText(entry.messageId) + " of " + m_box->GetInternetEmailAddress() +
                        " is in use by another program");
    return 0;
  }
  entry.claimed = 1;
  m_claimed = true;
  return 1;
}

void CPOP3ServerSession::FreeListing() {
  const bool large = m_listing.capacity() >= kLargeListing;
  Pop3Listing().swap(m_listing);
  // The listing's pages went back to the system with it; what its reads
  // freed on the heap goes back too, not only to the allocator, which
  // would keep it for good.
  if (large) platform::ReturnFreeMemory();
}

Pop3MessageEntry* CPOP3ServerSession::EntryOf(const std::string& argument) {
  const long long n = AtoiValue(argument);
  if (n < 1 || n > static_cast<long long>(m_listing.size())) return nullptr;
  Pop3MessageEntry* entry = &m_listing[static_cast<size_t>(n - 1)];
  return entry->deleted ? nullptr : entry;
}

void CPOP3ServerSession::Commit(bool deleteMarked) {
  if (m_inbox != nullptr && m_box != nullptr && !m_listing.empty()) {
    // The envelopes this update changes reach the disk together at its
    // end, not with a sync each: a box of thousands of messages read at
    // once is updated as fast as a few. A session that changed nothing
    // syncs nothing.
    CStoreCommit commit(m_store.get());
    bool removed = false;
    for (Pop3MessageEntry& entry : m_listing) {
      const bool remove = deleteMarked && entry.deleted;
      if (!remove && !entry.retrieved) continue;
      StoreHold<CMessageEnvelope> envelope(m_store.get(), FindEntryEnvelope(entry));
      if (envelope == nullptr) continue;
      if (remove) {
        removed = true;
        if (!m_inbox->DeleteEnvelope(envelope.get())) {
          m_updateFailed = true;
          Log(kLogError, "POP3: message " + MessageIdText(entry.messageId) + " of " +
                                m_box->GetInternetEmailAddress() + " could not be deleted");
        }
      } else {
        envelope->SetWasReadStatus(1);
        m_inbox->ReplaceEnvelope(envelope.get());
      }
    }
    // A deletion that may not be on the disk is not reported as done.
    if (!commit.Sync() && removed) m_updateFailed = true;
  }
  FreeListing();
  m_listed = false;
  m_messageCount = 0;
  m_octetTotal = 0;
  if (m_claimed && m_box != nullptr && !m_box->UnlockMessages()) {
    LogWrite(kLogError, "The messages of box " + m_box->GetInternetEmailAddress() + " cannot be unlocked");
  }
  m_claimed = false;
}

// ---------------------------------------------------------------------------
// TRANSACTION

int CPOP3ServerSession::HandleTransaction(const std::string& word) {
  // The listing is made at the first command that looks at the messages:
  // the login and a QUIT after nothing else cost what they read and
  // change, not the box's size.
  static const std::set<std::string> kListed = {"STAT", "LIST", "RETR", "LAST", "DELE", "RSET", "UIDL", "TOP"};
  if (kListed.count(word) != 0 && !EnsureListing()) return kGoOn;
  if (word == "STAT") {
    ReplyOK(std::to_string(m_messageCount) + " " + std::to_string(m_octetTotal));
  } else if (word == "LIST") {
    return HandleList();
  } else if (word == "RETR") {
    return HandleRetr();
  } else if (word == "LAST") {
    return HandleLast();
  } else if (word == "DELE") {
    return HandleDele();
  } else if (word == "NOOP") {
    ReplyOK("NOOP");
  } else if (word == "RSET") {
    return HandleRset();
  } else if (word == "UIDL") {
    return HandleUidl();
  } else if (word == "TOP") {
    return HandleTop();
  } else {
    ReplyErr("Invalid Command");
  }
  return kGoOn;
}

int CPOP3ServerSession::HandleList() {
  return ReplyListing(std::to_string(m_messageCount) + " messages",
                      [](const Pop3MessageEntry& entry, size_t) { return std::to_string(entry.size); });
}

int CPOP3ServerSession::HandleUidl() {
  return ReplyListing("Unique-id listing follows",
                      [](const Pop3MessageEntry& entry, size_t place) { return UniqueIdOf(entry, place); });
}

int CPOP3ServerSession::ReplyListing(const std::string& heading,
                                     std::string (*column)(const Pop3MessageEntry&, size_t)) {
  const std::string argument = NumberArgument(m_line);
  if (argument.empty()) {
    std::string text = "+OK " + heading + "\r\n";
    for (size_t i = 0; i < m_listing.size(); ++i) {
      if (m_listing[i].deleted) continue;
      text += std::to_string(i + 1);
      text += ' ';
      text += column(m_listing[i], i);
      text += "\r\n";
      // Sent in pieces: a listing of a big box is never held whole.
      if (text.size() >= kListingChunk) {
        if (!Send(text.data(), static_cast<int>(text.size()))) return kGoOn;
        text.clear();
      }
    }
    text += ".\r\n";
    Send(text.data(), static_cast<int>(text.size()));
    return kGoOn;
  }
  Pop3MessageEntry* entry = EntryOf(argument);
  if (entry == nullptr) {
    ReplyErr("No such message");
  } else {
    ReplyOK(std::to_string(AtoiValue(argument)) + " " + column(*entry, static_cast<size_t>(entry - m_listing.data())));
  }
  return kGoOn;
}

int CPOP3ServerSession::HandleDele() {
  Pop3MessageEntry* entry = EntryOf(NumberArgument(m_line));
  if (entry == nullptr) {
    ReplyErr("No such message");
    return kGoOn;
  }
  // A message another program removed meanwhile is gone already: DELE
  // succeeds and the update has nothing left to remove.
  if (ClaimEntry(*entry) == 0) {
    ReplyErr(kPop3MessageInUse);
    return kGoOn;
  }
  entry->deleted = 1;
  --m_messageCount;
  m_octetTotal -= entry->size;
  ReplyOK("Message deleted");
  return kGoOn;
}

int CPOP3ServerSession::HandleRset() {
  m_messageCount = 0;
  m_octetTotal = 0;
  for (Pop3MessageEntry& entry : m_listing) {
    entry.deleted = 0;
    ++m_messageCount;
    m_octetTotal += entry.size;
  }
  ReplyOK("message box has " + std::to_string(m_messageCount) + " messages ( " + std::to_string(m_octetTotal) +
          " octets )");
  return kGoOn;
}

int CPOP3ServerSession::HandleLast() {
  for (size_t i = 0; i < m_listing.size(); ++i) {
    if (!m_listing[i].deleted && m_listing[i].messageId == m_lastRetrieved) {
      ReplyOK(std::to_string(i + 1));
      return kGoOn;
    }
  }
  ReplyOK("0");
  return kGoOn;
}

Pop3MessageEntry* CPOP3ServerSession::OpenEntry(const std::string& number, StoreHold<CMessage>& message,
                                                bool claim) {
  Pop3MessageEntry* entry = number.empty() ? nullptr : EntryOf(number);
  if (entry == nullptr) {
    ReplyErr("No such message");
    return nullptr;
  }
  if (claim) {
    const int claimed = ClaimEntry(*entry);
    if (claimed < 0) {
      // Decision: a message another program removed from the box since
      // the listing keeps its number and size, and cannot be retrieved.
      ReplyErr("No such message");
      return nullptr;
    }
    if (claimed == 0) {
      ReplyErr(kPop3MessageInUse);
      return nullptr;
    }
  }
  message = StoreHold<CMessage>(m_store.get(), m_store->FindMessage(entry->messageId));
  if (message == nullptr || !message->Open()) {
    // Every read error of the store is a log line naming box and message
    // (a row gone since the login: its file where it would be).
    CMessage named(m_store->GetPath());
    named.Initialize(entry->messageId);
    CMessage& shown = message != nullptr ? *message : named;
    Log(kLogError, platform::FormatStringResource(kIdsPop3MessageUnreadable, {shown.GetMessageIDAsStr(),
                                                                             m_box->GetInternetEmailAddress(),
                                                                             shown.GetPath()}));
    message.Reset();
    ReplyErr("Message file corrupt or missing");
    return nullptr;
  }
  return entry;
}

int CPOP3ServerSession::HandleRetr() {
  const std::string argument = NumberArgument(m_line);
  StoreHold<CMessage> message;
  Pop3MessageEntry* entry = OpenEntry(argument, message, true);
  if (entry == nullptr) return kGoOn;
  if (!IsStoredTextComplete(*message)) {
    // A text stored before every road kept the stored form (its header's
    // empty line or its last line's end missing) first gets in the store
    // what would be sent for it, so that the size given here and by every
    // listing from now on is what goes out. Decision: a mend that cannot
    // be made now (the row or a file held elsewhere) is made at a later
    // retrieval; the text goes out completed all the same.
    message->Close(false);
    const double size = m_store->CompleteMessageText(entry->messageId);
    if (size >= 0) {
      m_octetTotal -= entry->size;
      entry->size = static_cast<int32_t>(std::clamp<double>(size, 0, INT32_MAX));
      m_octetTotal += entry->size;
    }
    message->Header() = "";  // read again from its file
    if (!message->Open()) {
      ReplyErr("Message file corrupt or missing");
      return kGoOn;
    }
  }
  int sent = ReplyOK(std::to_string(entry->size) + " octets");
  sent = sent && SendMessageText(*message, -1);
  message->Close(false);
  if (sent) {
    entry->retrieved = 1;
    m_lastRetrieved = entry->messageId;
  }
  return kGoOn;
}

bool CPOP3ServerSession::IsStoredTextComplete(CMessage& message) {
  if (!MissingHeaderEnd(message.GetEnvelope()).empty()) return false;
  const long length = message.Body().GetLength();
  if (length <= 0) return true;
  char last = '\n';
  const bool read = message.Seek(length - 1, kSeekBegin) == length - 1 && message.Read(&last, 1) == 1;
  message.SeekToBegin();
  return !read || MissingLastLineEnd(std::string_view(&last, 1)).empty();
}

int CPOP3ServerSession::HandleTop() {
  const std::string text = TrimLeft(ArgumentText(m_line));
  const size_t blank = text.find_first_of(" \t");
  const std::string first = Trim(text.substr(0, blank));
  const std::string second = blank == std::string::npos ? std::string() : Trim(text.substr(blank + 1));
  if (first.empty() || second.empty() || AtoiValue(first) < 1 || AtoiValue(second) < 0) {
    ReplyErr("Invalid Argument");
    return kGoOn;
  }
  // Decision: the message is opened before the positive answer, so a
  // missing file gets the same answer as for RETR.
  StoreHold<CMessage> message;
  if (OpenEntry(first, message, false) == nullptr) return kGoOn;
  if (ReplyOK("Top of message follows")) {
    SendMessageText(*message, static_cast<long>(std::min<long long>(AtoiValue(second), LONG_MAX)));
  }
  message->Close();
  return kGoOn;
}

int CPOP3ServerSession::SendMessageText(CMessage& message, long maxLines) {
  std::string chunk;
  auto flush = [&]() -> int {
    const int ok = Send(chunk.data(), static_cast<int>(chunk.size()), false);
    chunk.clear();
    platform::YieldProcessor();
    return ok;
  };
  // The stored bytes go out as they are, so that the size LIST gave is the
  // number of bytes RETR sends: only a "." that begins a line is doubled
  // (RFC 1939 3; the client takes it off again). Decision: a line begins
  // after every LF, bare or not, and a bare LF or CR stays as stored:
  // a client that splits lines at LF alone still meets every "." it must
  // take off, and no stored byte is added or changed. (Every road in
  // stores every line ending in CR LF.)
  bool lineStart = true;
  char last = '\n';   // the last body byte sent
  long bodyLines = 0;  // body lines sent whole
  bool inBody = false;
  auto add = [&](const char* data, size_t size) -> int {
    size_t at = 0;
    while (at < size) {
      if (inBody && maxLines >= 0 && bodyLines >= maxLines) break;
      if (lineStart && data[at] == '.') chunk += '.';
      // Up to and with the next LF at once.
      const void* lf = std::memchr(data + at, '\n', size - at);
      const size_t stop = lf == nullptr ? size : static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
      chunk.append(data + at, stop - at);
      last = data[stop - 1];
      lineStart = lf != nullptr;
      if (lineStart && inBody) ++bodyLines;
      at = stop;
    }
    return chunk.size() < kSendChunk ? 1 : flush();
  };
  // The header as stored, then what the stored form adds to a text stored
  // before every road kept it (its header's empty line, its last line's
  // end; RETR mends the store with them first). Decision: TOP completes
  // the header the same way, so the body lines it sends are never read as
  // header lines.
  const std::string header = message.GetEnvelope();
  if (!add(header.data(), header.size())) return 0;
  const std::string headerEnd = MissingHeaderEnd(header);
  if (!headerEnd.empty()) {
    chunk += headerEnd;
    lineStart = true;
  }
  inBody = true;
  last = '\n';
  char buffer[16 * 1024];
  while (maxLines < 0 || bodyLines < maxLines) {
    const unsigned got = message.Read(buffer, sizeof buffer);
    if (got == 0 || got == kDataSourceError) break;
    if (!add(buffer, got)) return 0;
  }
  // The terminating "." stands on a line of its own.
  if (maxLines < 0) {
    chunk += MissingLastLineEnd(std::string_view(&last, 1));
  } else if (!lineStart) {
    chunk += "\r\n";
  }
  chunk += ".\r\n";
  return flush();
}

// ---------------------------------------------------------------------------
// QUIT

int CPOP3ServerSession::HandleQuit() {
  m_updateFailed = false;
  Commit(true);
  NoteAccess();
  ReleaseBox();
  // Only a client that logged on records its last retrieved message: one
  // that merely named the box would write back a value it read earlier.
  if (m_box != nullptr && m_state == kPop3StateTransaction) WriteLastRetrieved();
  const std::string version = GetProgramVersionText();
  if (m_updateFailed) {
    // A deletion that did not happen is never reported as done.
    ReplyErr("some deleted messages not removed");
  } else if (m_noSoftId) {
    ReplyOK(" " + m_primaryDomain + " POP3 Server signing off");
  } else {
    ReplyOK(" " + m_primaryDomain + " POP3 Server signing off - Orlendo Pelmora " + version);
  }
  Close();
  return kQuit;
}

// ---------------------------------------------------------------------------

int RegisterPop3ServerSession() {
  ListenerSetSessionFactory(kListenerPop3, [](const CServiceConfig& config) -> std::unique_ptr<IListenerSession> {
    // A session takes its service's settings as they are stored now (the
    // console saves them while the listener runs).
    return std::make_unique<CPOP3ServerSession>(ServiceConfigCurrent(config));
  });
  return 1;
}
