// protocols/smtp_client_auth.h - the client side of SMTP AUTH: choosing a
// method from an EHLO reply and building the PLAIN, LOGIN and CRAM-MD5
// answers.
// Contract: pure functions; nothing is logged (the answers hold secrets).
#pragma once
#include <string>

// ChooseAuthMethod's answer for an AUTH line that names no known method.
inline constexpr const char* kAuthLineUnknown = "?";

// Reads one EHLO reply line. Not an AUTH line: "". An AUTH line: the
// method to use given the one chosen so far ("CRAM-MD5" always wins;
// "PLAIN" or "LOGIN" only while none is chosen, so of those the one listed
// first), or kAuthLineUnknown when it names none of the three.
std::string ChooseAuthMethod(const std::string& line, const std::string& chosen);

// Base64 of the bytes, without line breaks.
std::string Base64Text(const std::string& bytes);
// The PLAIN token: Base64 of NUL, account, NUL, password.
std::string PlainAuthToken(const std::string& account, const std::string& password);
// The CRAM-MD5 answer to a Base64 challenge: Base64 of the account, a
// blank and the lowercase hex HMAC-MD5 of the decoded challenge keyed with
// the password.
std::string CramMd5Response(const std::string& challengeBase64, const std::string& account,
                            const std::string& password);
