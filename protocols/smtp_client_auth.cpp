// protocols/smtp_client_auth.cpp - SMTP AUTH answers of the client.
#include "protocols/smtp_client_auth.h"

#include <cctype>
#include <sstream>

#include "core/common/ascii_case.h"
#include "core/common/base64_hmac.h"


// Turns EHLO reply lines into a choice of login method and builds the Base64 answers for that
// login. ChooseAuthMethod keeps no state: the caller feeds it one line at a time and passes the
// last choice back in, which is how CRAM-MD5 on a later line can replace PLAIN or LOGIN.
std::string ChooseAuthMethod(const std::string& line, const std::string& chosen) {
  if (line.size() < 8) return {};
  const std::string keyword = UpperAscii(line.substr(4, 4));
  // Index 8 must end the keyword, so 250-AUTHORITY is no match, while 250-AUTH=LOGIN is read from
  // index 9 just like the form with a blank.
  if (keyword != "AUTH" || (line.size() > 8 && line[8] != ' ' && line[8] != '=')) return {};
  std::istringstream words(line.size() > 9 ? line.substr(9) : std::string());
  std::string result = chosen;
  bool known = false;
  for (std::string word; words >> word;) {
    word = UpperAscii(word);
    if (word == "CRAM-MD5") {
      result = "CRAM-MD5";
      known = true;
    } else if (word == "PLAIN" || word == "LOGIN") {
      if (result.empty()) result = word;
      known = true;
    }
  }
  return known ? result : kAuthLineUnknown;
}

std::string Base64Text(const std::string& bytes) { return Base64Encode(bytes); }

std::string PlainAuthToken(const std::string& account, const std::string& password) {
  std::string token;
  token.reserve(account.size() + password.size() + 2);
  token += '\0';
  token += account;
  token += '\0';
  token += password;
  return Base64Text(token);
}

std::string CramMd5Response(const std::string& challengeBase64, const std::string& account,
                            const std::string& password) {
  const std::string digits = HmacMd5Hex(password, Base64Decode(challengeBase64));
  return Base64Text(account + " " + digits);
}
