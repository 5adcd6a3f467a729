// imap/imap_auth.cpp - LOGIN, AUTHENTICATE PLAIN and CRAM-MD5 and the
// login completion they share; each password check takes the address's turn
// of the login guard.
// A wrong password and an unknown account get the same NO reply, and no
// reply quotes what the client sent; a box without a password never logs in.
#include <cstdio>

#include "core/common/auth_challenge.h"
#include "core/common/login_guard.h"
#include "core/common/tls_policy.h"
#include "imap/imap_encoders.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_file.h"
#include "imap/imap_handlers.h"
#include "imap/imap_session.h"
#include "imap/imap_tls.h"
#include "platform/files_unique.h"
#include "platform/host_info.h"
#include "platform/socket.h"

namespace {

constexpr size_t kMaxUserName = 64;
constexpr const char* kAccountInvalid = "Account invalid";

// The user's folder below the working directory: the canonical address,
// with nothing in it that could leave that directory.
std::string UserDirectory(const ImapSession& s) {
  std::string name = s.userName;
  for (char& c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) c = '_';
  if (name == "." || name == "..") name = "_";
  return s.storeFolder + name;
}

// A refused login, for the administrator: the name as the client gave it
// (made safe, quoted) and the peer's address.
void LogLoginFailure(ImapSession& s, const std::string& user, const std::string& why) {
  ImapLogWrite(s.log, kImapLogWarning,
               "Login of \"" + ClientText(user, kMaxUserName) + "\" from " +
                   platform::FormatDottedAddress(s.connection.peerAddress) + " failed: " + why);
}

// One password check under the store's login guard, which counts the
// client address's attempts across connections and programs. Take waits
// for the address's turn; false when it was refused (the session is told
// to try later, nothing is checked). An attempt not settled was abandoned.
class LoginAttempt {
 public:
  explicit LoginAttempt(ImapSession& s) : m_s(s), m_guard(s.storeFolder) {}
  ~LoginAttempt() { Settle(LoginOutcome::kAbandoned); }
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;

  bool Take() {
    if (m_guard.Take(m_s.connection.peerAddress, kLoginMaxWaitMs)) {
      m_isTaken = true;
      return true;
    }
    // The refusal is not hurried either: a client that asks again at once
    // would only keep the session busy.
    WaitForLoginTurn(kLoginFirstSpacingMs, {});
    LogLoginFailure(m_s, m_s.userName, "not checked: too many failed logins from that address");
    // RFC 5530: the server cannot serve this now.
    SetNo(m_s, "[UNAVAILABLE] Too many failed logins from your address, try again later");
    return false;
  }
  void Succeeded() { Settle(LoginOutcome::kSucceeded); }
  void Failed() { Settle(LoginOutcome::kFailed); }

 private:
  void Settle(LoginOutcome outcome) {
    if (!m_isTaken) return;
    m_isTaken = false;
    m_guard.End(m_s.connection.peerAddress, outcome);
  }

  ImapSession& m_s;
  CLoginGuard m_guard;
  bool m_isTaken = false;
};

int CompleteLogin(ImapSession& s, const ImapAccountInfo& account) {
  if (account.disabled) {
    ImapLogWrite(s.log, kImapLogError, "Login to disabled account:  " + s.userName);
    SetNo(s, "Account disabled");
    return 0;
  }
  std::string inbox;
  if (!s.store->OpenBox(s.userName, &inbox)) {
    SetNo(s, kAccountInvalid);
    return 0;
  }
  if (!account.inboxOverride.empty()) {
    if (account.inboxOverride.find('/') != std::string::npos) {
      ImapLogWrite(s.log, kImapLogError, "Inbox override must be a top-level folder:  " + account.inboxOverride);
      SetNo(s, "Inbox override must be a top-level folder");
      s.store->ReleaseBox();
      return 0;
    }
    inbox = account.inboxOverride;
  }
  if (inbox.empty()) inbox = "Inbox";
  s.inboxName = inbox;
  s.inboxIsInbox = ImapEqualsNoCase(inbox, "Inbox");
  s.userDirectory = UserDirectory(s);
  const int made = platform::MakeOneFolder(s.userDirectory);
  if (made != 0 && IsDirectory(s.userDirectory) != 0) {
    ImapLogWrite(s.log, kImapLogError,
                 "CreateDirectory() failed with code " + std::to_string(made) + ":  " + s.userDirectory);
    SetNo(s, "Failure creating user's subdirectory!");
    s.store->ReleaseBox();
    return 0;
  }
  s.readOnlyAccount = account.readOnly;
  s.state = kImapAuthenticated;
  return 1;
}

// A proved user: the attempt settled as a success (the address's failures
// forgotten), logged, logged in, answered with `reply` (a handler's result).
int Authenticated(ImapSession& s, LoginAttempt& attempt, const ImapAccountInfo& account, const char* reply) {
  attempt.Succeeded();
  ImapLogWrite(s.log, kImapLogInfo, "User \"" + s.userName + "\" authenticated");
  if (CompleteLogin(s, account)) s.reply = reply;
  return 0;
}

}  // namespace

int HandleLogin(ImapSession& s) {
  if (!ImapPasswordsAllowed(s)) {
    SetNo(s, kImapNeedsTls);
    return 0;
  }
  s.userName = s.args[0].value.substr(0, kMaxUserName);
  const std::string given = s.userName;
  LoginAttempt attempt(s);
  if (!attempt.Take()) return 0;
  ImapAccountInfo account;
  if (!s.store->FindAccount(s.serviceContext, &s.userName, &account) || account.password.empty()) {
    attempt.Failed();
    LogLoginFailure(s, given, "no such account");
    SetNo(s, kAccountInvalid);
    return 0;
  }
  // Decision: a wrong password is answered NO, like an unknown account,
  // and the reply never quotes the name the client gave.
  if (s.args[1].value != account.password) {
    attempt.Failed();
    LogLoginFailure(s, given, "incorrect password");
    SetNo(s, kAccountInvalid);
    return 0;
  }
  return Authenticated(s, attempt, account, "OK LOGIN completed");
}

namespace {

constexpr const char* kNotBase64 = "Cannot decode the response: it is not Base64";

// The client's response to a challenge: one line, Base64; "*" cancels.
// false (BAD set) when it cancelled or is not Base64 and nothing else:
// what characters outside it would leave is not what the client meant,
// and must never log it in.
bool ReadResponse(ImapSession& s, const std::string& challenge, size_t maxBytes, std::string* decoded) {
  if (SendLine(s, "+ " + challenge) != kImapOk) return false;
  std::string line;
  if (ImapReadLine(s.connection, &line, maxBytes, GetImapTimeOuts().commandSeconds) != kImapOk) line.clear();
  if (line == "*") {
    SetBad(s, "AUTHENTICATE cancelled");
    return false;
  }
  if (!ImapAuthBase64Decode(line, decoded)) {
    SetBad(s, kNotBase64);
    return false;
  }
  return true;
}

// AUTHENTICATE PLAIN (RFC 4616): "authzid NUL authcid NUL password", the
// response on the command line (RFC 4959) or after an empty challenge.
int AuthenticatePlain(ImapSession& s) {
  std::string response;
  if (s.args.size() > 1) {
    if (s.args[1].value != "=" && !ImapAuthBase64Decode(s.args[1].value, &response)) {
      SetBad(s, kNotBase64);
      return 0;
    }
  } else if (!ReadResponse(s, "", 2048, &response)) {
    return 0;
  }
  const size_t first = response.find('\0');
  const size_t second = first == std::string::npos ? first : response.find('\0', first + 1);
  if (second == std::string::npos || response.find('\0', second + 1) != std::string::npos) {
    SetBad(s, "Invalid PLAIN response");
    return 0;
  }
  const std::string authorize = response.substr(0, first);
  const std::string user = response.substr(first + 1, second - first - 1);
  const std::string password = response.substr(second + 1);
  s.userName = user.substr(0, kMaxUserName);
  LoginAttempt attempt(s);
  if (!attempt.Take()) return 0;
  if (user.empty() || user.size() > kMaxUserName) {
    attempt.Failed();
    LogLoginFailure(s, user, "no such account (PLAIN)");
    SetNo(s, kAccountInvalid);
    return 0;
  }
  ImapAccountInfo account;
  if (!s.store->FindAccount(s.serviceContext, &s.userName, &account) || account.password.empty() ||
      password != account.password) {
    attempt.Failed();
    LogLoginFailure(s, user, "PLAIN authentication failed");
    SetNo(s, kAccountInvalid);
    return 0;
  }
  // Decision: a user acts only as itself: an authorisation identity other
  // than its own name (as given, or the box's address) is refused.
  if (!authorize.empty() && authorize != user && !ImapEqualsNoCase(authorize, s.userName)) {
    attempt.Failed();
    LogLoginFailure(s, user, "PLAIN authorisation as another user refused");
    SetNo(s, kAccountInvalid);
    return 0;
  }
  return Authenticated(s, attempt, account, "OK PLAIN Authentication successful");
}

}  // namespace

int HandleAuthenticate(ImapSession& s) {
  if (ImapEqualsNoCase(s.args[0].value, "PLAIN")) {
    if (!ImapPasswordsAllowed(s)) {
      SetNo(s, kImapNeedsTls);
      return 0;
    }
    return AuthenticatePlain(s);
  }
  if (!ImapEqualsNoCase(s.args[0].value, "CRAM-MD5")) {
    SetNo(s, "Unsupported authentication mechanism");
    return 0;
  }
  if (s.args.size() > 1) {
    // CRAM-MD5 begins with the server's challenge: nothing may come first.
    SetBad(s, "CRAM-MD5 takes no initial response");
    return 0;
  }
  std::string host = platform::HostName();
  if (host.empty()) host = "unknown.host.name";
  // A challenge no other session was given (the process id, a pooled
  // thread's and the second repeat): an answer seen on the wire logs in
  // nowhere else.
  bool isRandom = true;
  const std::string challenge = MakeAuthChallenge(host, 127, &isRandom);
  if (!isRandom) {
    ImapLogWrite(s.log, kImapLogError,
                 "The system's random generator cannot be read; the CRAM-MD5 challenge is only unique");
  }
  std::string response;
  if (!ReadResponse(s, ImapBase64Encode(challenge), 196, &response)) return 0;
  // A name cut at a NUL would log in as its first part.
  if (response.find('\0') != std::string::npos) {
    SetBad(s, "NUL byte in CRAM-MD5 response");
    return 0;
  }
  const size_t blank = response.find(' ');
  if (blank == std::string::npos) {
    SetBad(s, "Invalid CRAM-MD5 response.  No username found.");
    ImapLogWrite(s.log, kImapLogError, "Invalid CRAM-MD5 response.  No username found.");
    return 0;
  }
  const std::string user = response.substr(0, blank);
  const std::string digest = response.substr(blank + 1);
  s.userName = user.substr(0, kMaxUserName);
  LoginAttempt attempt(s);
  if (!attempt.Take()) return 0;
  if (user.size() > kMaxUserName) {
    attempt.Failed();
    LogLoginFailure(s, user, "no such account (CRAM-MD5)");
    SetNo(s, kAccountInvalid);
    return 0;
  }
  ImapAccountInfo account;
  if (!s.store->FindAccount(s.serviceContext, &s.userName, &account) || account.password.empty()) {
    attempt.Failed();
    LogLoginFailure(s, user, "no such account (CRAM-MD5)");
    SetNo(s, kAccountInvalid);
    return 0;
  }
  if (ImapHmacMd5Hex(challenge, account.password) != digest) {
    attempt.Failed();
    SetNo(s, kAccountInvalid);
    LogLoginFailure(s, user, "CRAM-MD5 authentication failed");
    return 0;
  }
  return Authenticated(s, attempt, account, "OK CRAM-MD5 Authentication successful");
}
