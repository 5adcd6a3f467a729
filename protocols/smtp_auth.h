// protocols/smtp_auth.h - SMTP AUTH: the password a user authenticates
// with (a box of the store, else the service's password file), the check
// of a given password, the keyed digest of CRAM-MD5 (also used by the
// clients that answer a remote server's challenge) and the pieces of the
// AUTH exchange that do not need a connection.
// Contract: plain functions; results as each says. Nothing throws and
// nothing here logs a password.
//
// Password file (store folder, service id + ".pwd"): one line per user,
// the user name, a TAB, the password enciphered by the stored-password
// cipher. A user's line is the one whose first field is the user text.
#pragma once
#include <string>

class CMessageStore;

// Where a user's password is looked for.
struct AuthLookup {
  std::string primaryDomain;
  bool onlyPrimaryAccounts = false;
  bool usePasswordList = false;
  std::string passwordFile;  // full path of the ".pwd" file
};

// The user's password in plain text: the box (postmaster, user or relay
// box) of the user text in its own domain (or the primary domain when only
// primary accounts count or the user text has none), else the password
// file's line for the user. False when neither has it.
bool LookupAuthPassword(const std::string& user, std::string& password, const AuthLookup& lookup,
                        CMessageStore* store);
// True when the stored password is not empty and equals the given one
// (case counts).
bool CheckAuthCredentials(const std::string& user, const std::string& password, const AuthLookup& lookup,
                          CMessageStore* store);
// The enciphered password of the user's line in the password file; false
// when the file is missing or has no line whose first field is the user.
bool FindPasswordFileEntry(const std::string& path, const std::string& user, std::string& enciphered);

// HMAC-MD5 of the text keyed with the key, as 32 lowercase hex digits.
void HmacMd5Hex(const std::string& key, const std::string& text, std::string& hex);

// AUTH mechanisms.
enum class AuthMechanism { kNone, kLogin, kPlain, kCramMd5, kUnknown };
// The mechanism of an AUTH argument (its first word, any case) and the
// initial response after it. kNone for an empty argument; kUnknown for a
// word we don't offer or extra words (CRAM-MD5 takes none, LOGIN and PLAIN
// one initial response).
AuthMechanism ParseAuthMechanism(const std::string& argument, std::string& initialResponse);
// Splits a decoded PLAIN response: "authzid NUL user NUL password" (the
// authorisation identity to *authorize when asked for), or the first two
// non-empty NUL-separated strings. False when user or password is missing.
bool SplitPlainResponse(const std::string& decoded, std::string& user, std::string& password,
                        std::string* authorize = nullptr);
// Whether a PLAIN authorisation identity lets the user act only as itself
// (RFC 4616 2): empty, the user's name (ASCII case aside), or the same box
// of the same domain as the lookup finds the user's.
bool IsOwnAuthorization(const std::string& authorize, const std::string& user, const AuthLookup& lookup);
// A CRAM-MD5 challenge "<count.random@domain>" (MakeAuthChallenge), at
// most 255 characters; *isRandom false when the system's generator could
// not be read (the text is unique still).
std::string MakeCramChallenge(const std::string& primaryDomain, bool* isRandom = nullptr);

std::string AuthBase64Encode(const std::string& text);
std::string AuthBase64Decode(const std::string& text);
