// protocols/smtp_auth.cpp - AUTH LOGIN, PLAIN and CRAM-MD5 for the SMTP
// server session, the password lookup behind them and HMAC-MD5.
#include "protocols/smtp_auth.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/common/ascii_case.h"
#include "core/common/auth_challenge.h"
#include "core/common/base64_hmac.h"
#include "core/common/password_cipher.h"
#include "core/common/text_conversions.h"
#include "core/common/tls_policy.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "protocols/abuse_common.h"
#include "protocols/dos_detector.h"
#include "protocols/smtp_server_session.h"
#include "store/address.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

// Longer lines of the password file are cut to this length before they are parsed.
constexpr size_t kMaxPasswordLine = 256;
constexpr size_t kMaxChallenge = 255;
constexpr size_t kMaxPlainField = 256;

bool EqualsNoCaseAscii(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Runs of blanks and tabs count as one separator, and those at either end yield no empty word.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// Boxes of other types, such as lists, are passed over, and LookupAuthPassword goes on to the
// password file if that is in use.
bool BoxTypeAuthenticates(unsigned type) {
  return type == kBoxTypePostmaster || type == kBoxTypeUser || type == kBoxTypeRelay;
}

}  // namespace

// ------------------------------------------------------------ lookups

bool FindPasswordFileEntry(const std::string& path, const std::string& user, std::string& enciphered) {
  if (user.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The cut comes before the search for the tab, so a line whose first tab lies past the limit
    // counts as having none and is skipped.
    if (line.size() > kMaxPasswordLine) line.resize(kMaxPasswordLine);
    const size_t tab = line.find('\t');
    // Compares the whole first field, case included: "body" does not match a line for "somebody",
    // nor does a name that is only the start of the field.
    if (tab == std::string::npos || line.compare(0, tab, user) != 0) continue;
    const size_t end = line.find('\t', tab + 1);
    // The enciphered text ends at a second tab, if there is one, and the rest of the line is
    // ignored. The first matching line wins.
    enciphered = line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
    return true;
  }
  return false;
}

bool LookupAuthPassword(const std::string& user, std::string& password, const AuthLookup& lookup,
                        CMessageStore* store) {
  password.clear();
  try {
    CAddress address;
    address.SetInternetEmailAddress(user, 0);
    const std::string domain =
        (!lookup.onlyPrimaryAccounts && !address.GetDomainName().empty()) ? address.GetDomainName()
                                                                          : lookup.primaryDomain;
    if (store != nullptr && !address.GetBox().empty() && !domain.empty()) {
      StoreHold<CMessageBox> box(store, store->FindBox(address.GetBox(), domain));
      // A box that may authenticate settles the lookup, even when its password is empty: the
      // password file is not asked. Callers must therefore refuse an empty password themselves, as
      // CheckAuthCredentials and AuthCramMd5 do.
      if (box && BoxTypeAuthenticates(box->GetType())) {
        password = box->GetPassword();
        return true;
      }
    }
    if (!lookup.usePasswordList) return false;
    std::string enciphered;
    if (!FindPasswordFileEntry(lookup.passwordFile, user, enciphered)) return false;
    return DecryptPassword(enciphered, password) != 0;
  } catch (...) {
    // An exception may come after the password was filled in, so it is emptied again and the
    // caller sees a plain "not found".
    password.clear();
    return false;
  }
}

bool IsOwnAuthorization(const std::string& authorize, const std::string& user, const AuthLookup& lookup) {
  if (authorize.empty() || EqualsNoCase(authorize, user)) return true;
  // The box and domain a name logs in as, the way LookupAuthPassword finds
  // it (a bare box is one of the primary domain).
  const auto boxOf = [&lookup](const std::string& name) {
    CAddress address;
    address.SetInternetEmailAddress(name, 0);
    const std::string domain = (!lookup.onlyPrimaryAccounts && !address.GetDomainName().empty())
                                   ? address.GetDomainName()
                                   : lookup.primaryDomain;
    return address.GetBox().empty() ? std::string() : LowerAscii(address.GetBox() + "@" + domain);
  };
  const std::string own = boxOf(user);
  // The test for an empty result keeps two names without a box part from counting as the same
  // user.
  return !own.empty() && boxOf(authorize) == own;
}

// An unknown user and a wrong password both give false, so the caller cannot tell them apart and
// neither can the client.
bool CheckAuthCredentials(const std::string& user, const std::string& password, const AuthLookup& lookup,
                          CMessageStore* store) {
  std::string stored;
  if (!LookupAuthPassword(user, stored, lookup, store)) return false;
  // An empty stored password means "no password set", never "any".
  return !stored.empty() && stored == password;
}

// ------------------------------------------------------------ crypto and parsing

void HmacMd5Hex(const std::string& key, const std::string& text, std::string& hex) {
  hex = HmacMd5Hex(std::string_view(key), std::string_view(text));
}

std::string AuthBase64Encode(const std::string& text) { return Base64Encode(text); }

std::string AuthBase64Decode(const std::string& text) { return Base64Decode(text); }

AuthMechanism ParseAuthMechanism(const std::string& argument, std::string& initialResponse) {
  initialResponse.clear();
  const std::vector<std::string> words = SplitWords(argument);
  if (words.empty()) return AuthMechanism::kNone;
  // Checked before the initial response is stored, so "LOGIN a b" leaves it empty. An unknown
  // mechanism followed by one word still hands that word back.
  if (words.size() > 2) return AuthMechanism::kUnknown;
  if (words.size() == 2) initialResponse = words[1];
  if (EqualsNoCaseAscii(words[0], "LOGIN")) return AuthMechanism::kLogin;
  if (EqualsNoCaseAscii(words[0], "PLAIN")) return AuthMechanism::kPlain;
  // In CRAM-MD5 the server speaks first with its challenge, so a client has nothing to answer yet
  // and a second word makes the argument unknown.
  if (EqualsNoCaseAscii(words[0], "CRAM-MD5") && words.size() == 1) return AuthMechanism::kCramMd5;
  return AuthMechanism::kUnknown;
}

bool SplitPlainResponse(const std::string& decoded, std::string& user, std::string& password,
                        std::string* authorize) {
  user.clear();
  password.clear();
  if (authorize != nullptr) authorize->clear();
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t nul = decoded.find('\0', start);
    // The text after the last NUL is a field too, even when empty: n NULs give n + 1 fields. NUL
    // "user" NUL "pass" gives "", "user" and "pass".
    fields.push_back(decoded.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  // With exactly three fields the position decides, so an empty one keeps its place. NUL "user"
  // NUL has an empty password and is refused, rather than having its fields moved up.
  if (fields.size() == 3) {
    // authzid NUL authcid NUL passwd: the identity that logs in is the second.
    user = fields[1];
    password = fields[2];
    if (authorize != nullptr) *authorize = fields[0].substr(0, kMaxPlainField);
  } else {
    // For other field counts the first two non-empty fields are taken. "user" NUL "pass" works
    // this way and leaves *authorize empty.
    for (const std::string& field : fields) {
      if (field.empty()) continue;
      if (user.empty()) {
        user = field;
      } else {
        password = field;
        break;
      }
    }
  }
  if (user.size() > kMaxPlainField) user.resize(kMaxPlainField);
  return !user.empty() && !password.empty();
}

std::string MakeCramChallenge(const std::string& primaryDomain, bool* isRandom) {
  return MakeAuthChallenge(primaryDomain, kMaxChallenge, isRandom);
}

// ------------------------------------------------------------ the AUTH command

AuthLookup CSMTPServerSession::AuthSettings() const {
  return AuthLookup{m_primaryDomain, m_service.m_onlyPrimaryAccounts != 0, m_service.m_usePasswordList != 0,
                    SpoolPath((m_serviceId + ".pwd").c_str())};
}

// Sends a prompt and reads one answer line. Returns 1 with the trimmed answer, 0 when the prompt
// could not be sent or no line could be read, and -1 when the client cancelled with "*". The
// answer is empty unless the result is 1.
int CSMTPServerSession::AuthExchange(const std::string& prompt, std::string& answer) {
  answer.clear();
  if (!Reply(prompt)) return 0;
  std::string raw;
  // Read without the session's line log: the answer carries the secret.
  const int rc = ReadRawLine(raw, kLineBufferSize, Timeout());
  if (rc < 0) return 0;
  if (raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "\r\n") == 0) raw.resize(raw.size() - 2);
  TrimText(raw);
  if (raw == "*") return -1;
  answer = raw;
  return 1;
}

// Chooses the mechanism and hands over to its method, which runs the rest of the exchange with the
// client. The refusals come before DropTransaction, so an AUTH that is turned down here leaves the
// open transaction and the authenticated user's name as they were.
int CSMTPServerSession::HandleAuth() {
  std::string argument = m_line.size() > 4 ? m_line.substr(4) : std::string();
  TrimText(argument);
  std::string initial;
  const AuthMechanism mechanism = ParseAuthMechanism(argument, initial);
  if (mechanism == AuthMechanism::kNone) {
    Reply("530 Authentication required");
    return kContinue;
  }
  if (mechanism == AuthMechanism::kUnknown) {
    Reply("504 Unrecognized authentication type");
    return kContinue;
  }
  // LOGIN and PLAIN send the password itself, merely encoded, so they depend on PasswordsAllowed.
  // CRAM-MD5 sends only a digest and is let through.
  if (mechanism != AuthMechanism::kCramMd5 && !PasswordsAllowed()) {
    Reply(kSmtpNeedsTls);
    return kContinue;
  }
  // A new authentication ends the transaction in progress, as RSET does.
  DropTransaction();
  m_authUser.clear();
  if (mechanism == AuthMechanism::kLogin) return AuthLogin(initial);
  if (mechanism == AuthMechanism::kPlain) return AuthPlain(initial);
  return AuthCramMd5();
}

int CSMTPServerSession::AuthLogin(const std::string& initial) {
  std::string userText = initial;
  int rc = 1;
  // A user name given with the command skips the first prompt, so only the password is asked for.
  if (userText.empty()) rc = AuthExchange("334 VXNlcm5hbWU6", userText);
  std::string passwordText;
  if (rc == 1) rc = AuthExchange("334 UGFzc3dvcmQ6", passwordText);
  // Reached by a "*" at either prompt: after a cancelled first one, rc is no longer 1 and the
  // password is not asked for.
  if (rc < 0) return AuthFailed("501 Authentication cancelled", false);
  if (!IsStrictBase64(userText) || !IsStrictBase64(passwordText)) return RefuseUndecodable();
  m_authUser = AuthBase64Decode(userText);
  m_authPassword = AuthBase64Decode(passwordText);
  // Looks at the encoded and the decoded texts together, because a NUL can arrive in the line
  // itself or come out of the decoding.
  if (HoldsNul(userText + passwordText + m_authUser + m_authPassword)) return RefuseNul();
  CLoginAttempt attempt(PeerAddress().address);
  // Asked before the password is looked up, so an address over its limit learns nothing about the
  // credentials. Once Take has agreed, each path reports Failed or Succeeded.
  if (!attempt.Take()) return AuthTryLater();
  if (!CheckAuthCredentials(m_authUser, m_authPassword, AuthSettings(), m_store.get())) {
    attempt.Failed();
    return AuthFailed("530 Authentication required", true);
  }
  attempt.Succeeded();
  return AuthSucceeded(false);
}

int CSMTPServerSession::AuthPlain(const std::string& initial) {
  std::string response = initial;
  if (response.empty()) {
    const int rc = AuthExchange("334 Okay", response);
    if (rc < 0) return AuthFailed("501 Authentication cancelled", false);
  }
  // "=" is the empty initial response.
  if (response == "=") response.clear();
  if (!IsStrictBase64(response)) return RefuseUndecodable();
  // NUL separates the three fields; one more would hide part of a name.
  const std::string decoded = AuthBase64Decode(response);
  // Two NULs are the most a three-field response has. A third would send SplitPlainResponse to its
  // looser rule, where fields are no longer told apart by position.
  if (HoldsNul(response) || std::count(decoded.begin(), decoded.end(), '\0') > 2) return RefuseNul();
  std::string authorize;
  if (!SplitPlainResponse(decoded, m_authUser, m_authPassword, &authorize)) {
    return AuthFailed("535 input error", false);
  }
  CLoginAttempt attempt(PeerAddress().address);
  if (!attempt.Take()) return AuthTryLater();
  // RFC 4616 2: a user acts only as itself. An authorisation identity
  // naming another is refused as a wrong password is, so the reply tells
  // nothing of the password.
  if (!IsOwnAuthorization(authorize, m_authUser, AuthSettings())) {
    attempt.Failed();
    return AuthFailed("530 Authentication required", true);
  }
  if (!CheckAuthCredentials(m_authUser, m_authPassword, AuthSettings(), m_store.get())) {
    attempt.Failed();
    return AuthFailed("530 Authentication required", true);
  }
  attempt.Succeeded();
  return AuthSucceeded(false);
}

int CSMTPServerSession::AuthCramMd5() {
  // A challenge no other session was given: an answer seen on the wire
  // logs in nowhere else.
  bool isRandom = true;
  // The plain challenge is kept for the digest below; the client receives it in Base64.
  const std::string challenge = MakeCramChallenge(m_primaryDomain, &isRandom);
  if (!isRandom) Log(kLogError, "SMTP: the system's random generator cannot be read; the CRAM-MD5 challenge is only unique");
  std::string answer;
  const int rc = AuthExchange("334 " + AuthBase64Encode(challenge), answer);
  if (rc < 0) return AuthFailed("501 Authentication cancelled", false);
  if (!IsStrictBase64(answer)) return RefuseUndecodable();
  const std::string decoded = AuthBase64Decode(answer);
  if (HoldsNul(answer + decoded)) return RefuseNul();
  // The answer is the user name, a blank and the digest. The first blank divides them, so a later
  // one would become part of the digest and make it differ.
  const size_t blank = decoded.find(' ');
  if (blank == std::string::npos) return AuthFailed("535 input error", false);
  m_authUser = decoded.substr(0, blank);
  std::string digest = decoded.substr(blank + 1);
  CLoginAttempt attempt(PeerAddress().address);
  if (!attempt.Take()) return AuthTryLater();
  // An empty stored password would make the digest computable by anyone.
  std::string expected;
  // The client never sends its password, so CheckAuthCredentials cannot be used. The stored
  // password is fetched in plain text and keys the same digest over the same challenge.
  if (LookupAuthPassword(m_authUser, m_authPassword, AuthSettings(), m_store.get()) &&
      !m_authPassword.empty()) {
    HmacMd5Hex(m_authPassword, challenge, expected);
  }
  // The expected digest stays empty when the user is unknown or has no password, which makes that
  // case fail just like a wrong digest. The comparison heeds case, and HmacMd5Hex gives lower-case
  // digits.
  if (expected.empty() || expected != digest) {
    attempt.Failed();
    return AuthFailed("530 Authentication required", true);
  }
  attempt.Succeeded();
  return AuthSucceeded(true);
}

bool CSMTPServerSession::HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

int CSMTPServerSession::RefuseNul() {
  // AuthFailed clears the password but logs the user name, so the name is emptied here first and
  // the rejected bytes stay out of the log.
  m_authUser.clear();
  m_authPassword.clear();
  return AuthFailed("501 5.5.2 Syntax error: NUL byte in authentication data", false);
}

int CSMTPServerSession::RefuseUndecodable() {
  // Characters outside Base64 are not passed over: what they would leave
  // is not what the client meant, and must never log it in (RFC 4954 4).
  m_authUser.clear();
  m_authPassword.clear();
  return AuthFailed("501 5.5.2 Cannot decode the response: it is not Base64", false);
}

// Opens relaying for the session and puts it in the ready state. CRAM-MD5 logins are marked in
// addition.
int CSMTPServerSession::AuthSucceeded(bool cram) {
  m_relayAllowed = 1;
  m_state = kSmtpStateReady;
  if (cram) m_cramAuthenticated = 1;
  Reply("235 Authentication successful");
  return kContinue;
}

// The credentials were not checked, so this counts as no new failure: neither m_loginFailures nor
// the DoS detector is touched.
int CSMTPServerSession::AuthTryLater() {
  m_authPassword.clear();
  Reply("454 4.7.0 Too many failed logins from your address, try again later");
  Log(kLogRefused, "AUTH of " + QuotedForLog(m_authUser) + " from " + m_peerText +
                       " not checked: too many failed logins from that address");
  return kContinue;
}

// Callers pass floodEvent as true only for refused credentials. Cancelled or malformed exchanges
// are answered and logged, but cause no wait and no detector event.
int CSMTPServerSession::AuthFailed(const std::string& reply, bool floodEvent) {
  m_authPassword.clear();
  // Comes before the reply, so the client has to sit out the wait before it hears the result.
  if (floodEvent) WaitAfterLoginFailure(++m_loginFailures);
  Reply(reply);
  Log(kLogRefused, platform::FormatStringResource(4063, {QuotedForLog(m_authUser), m_peerText, m_heloName}));
  if (floodEvent) (void)GetDoSDetector().RecordEvent(PeerAddress(), kDoSFailure);
  return kContinue;
}
