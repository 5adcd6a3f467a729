// Tests of the client's AUTH method choice and answers.
#include "protocols/smtp_client_auth.h"

#include <gtest/gtest.h>

#include <cryptopp/base64.h>

namespace {

// Runs the AUTH choice over whole EHLO replies and checks the built answers after decoding them.
// Decode undoes the Base64 with Crypto++, so the expected values can be written as plain bytes,
// NULs included.
std::string Decode(const std::string& text) {
  CryptoPP::Base64Decoder decoder;
  decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
  // Flushes the last group of characters; before this call MaxRetrievable could count too few
  // bytes.
  decoder.MessageEnd();
  std::string out(static_cast<size_t>(decoder.MaxRetrievable()), '\0');
  decoder.Get(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
  return out;
}

TEST(SmtpClientAuthTest, ChoosesMethodFromEhloLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string want;
  };
  const Case cases[] = {
      {"login listed first wins over plain", {"250-peer", "250-AUTH LOGIN PLAIN", "250 OK"}, "LOGIN"},
      {"plain listed first wins over login", {"250-AUTH PLAIN LOGIN"}, "PLAIN"},
      {"cram-md5 after plain wins", {"250-AUTH PLAIN CRAM-MD5"}, "CRAM-MD5"},
      {"cram-md5 before plain wins", {"250-AUTH CRAM-MD5 PLAIN"}, "CRAM-MD5"},
      {"lower case and the old = form", {"250-auth=login", "250 AUTH plain"}, "LOGIN"},
      {"cram-md5 on a later line wins", {"250-AUTH LOGIN", "250 AUTH=CRAM-MD5"}, "CRAM-MD5"},
      {"unknown methods only", {"250-AUTH GSSAPI NTLM", "250 OK"}, ""},
      {"no AUTH line", {"250-peer", "250-AUTHORITY LOGIN", "250 SIZE 10"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string chosen;
    for (const std::string& line : c.lines) {
      const std::string method = ChooseAuthMethod(line, chosen);
      // Plays the caller's part: a line without a known method, such as 250 OK, leaves the earlier
      // choice alone.
      if (method != kAuthLineUnknown && !method.empty()) chosen = method;
    }
    EXPECT_EQ(chosen, c.want);
  }
  // The loop above turns the unknown marker into no choice, so the marker itself is checked here.
  EXPECT_EQ(ChooseAuthMethod("250-AUTH GSSAPI", ""), kAuthLineUnknown);
}

TEST(SmtpClientAuthTest, CramMd5AnswerMatchesKnownExchange) {
  // The exchange of RFC 2195.
  const std::string challenge = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";
  EXPECT_EQ(Decode(CramMd5Response(challenge, "tim", "tanstaaftanstaaf")), "tim b913a602c7eda7a495b4e6e7334d3890");
}

TEST(SmtpClientAuthTest, PlainTokenHoldsLongCredentialsWhole) {
  // Longer together than the fixed buffer such tokens were once built in.
  const std::string account(200, 'a');
  const std::string password(150, 'p');
  // The token is 1 + 200 + 1 + 150 = 352 bytes before Base64.
  EXPECT_EQ(Decode(PlainAuthToken(account, password)), std::string(1, '\0') + account + '\0' + password);
  // An empty password still leaves the second NUL. The length 3 is needed because a string built
  // from the pointer alone would end at the first NUL.
  EXPECT_EQ(Decode(PlainAuthToken("u", "")), std::string("\0u\0", 3));
}

}  // namespace
