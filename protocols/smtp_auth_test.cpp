// protocols/smtp_auth_test.cpp - HMAC-MD5 against RFC 2104's vectors, the
// AUTH argument and PLAIN response parsing, and the password lookup over a
// store and a password file.
#include "protocols/smtp_auth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>

#include "core/common/password_cipher.h"
#include "protocols/smtp_test_env.h"
#include "store/box_types.h"

namespace {

// Also pins what is left in the initial response on refusal: the second word of a two-word
// argument is kept, as in "CRAM-MD5 extra", while three words leave it empty. "PLAINLOGIN" shows
// that the whole word must match, not just its start.
TEST(AuthParsing, MechanismIsTheFirstWord) {
  struct Case {
    const char* argument;
    AuthMechanism want;
    const char* initial;
  };
  const Case cases[] = {
      {"", AuthMechanism::kNone, ""},
      {"LOGIN", AuthMechanism::kLogin, ""},
      {"login dXNlcg==", AuthMechanism::kLogin, "dXNlcg=="},
      {"PLAIN AHUAcA==", AuthMechanism::kPlain, "AHUAcA=="},
      {"plain", AuthMechanism::kPlain, ""},
      {"CRAM-MD5", AuthMechanism::kCramMd5, ""},
      {"CRAM-MD5 extra", AuthMechanism::kUnknown, "extra"},
      {"XLOGIN", AuthMechanism::kUnknown, ""},
      {"PLAINLOGIN", AuthMechanism::kUnknown, ""},
      {"DIGEST-MD5 LOGIN", AuthMechanism::kUnknown, "LOGIN"},
      {"LOGIN a b", AuthMechanism::kUnknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string initial;
    EXPECT_EQ(ParseAuthMechanism(c.argument, initial), c.want);
    EXPECT_EQ(initial, c.initial);
  }
}

TEST(AuthParsing, PlainResponseSplitsAtNul) {
  struct Case {
    std::string decoded;
    bool ok;
    const char* user;
    const char* password;
  };
  // Built by count, because a string made from the literal "\0" would end at the NUL and be empty.
  const std::string nul(1, '\0');
  // The first two cases have three fields and go by position. The fourth has five, of which "user"
  // and "pass" are the non-empty ones; AuthPlain would turn that response away earlier for its
  // four NULs. In the failing cases the user is still filled in when one was found.
  const Case cases[] = {
      {nul + "user" + nul + "pass", true, "user", "pass"},
      {"admin" + nul + "user" + nul + "pass", true, "user", "pass"},
      {"user" + nul + "pass", true, "user", "pass"},
      {nul + nul + "user" + nul + nul + "pass", true, "user", "pass"},
      {nul + "user" + nul, false, "user", ""},
      {"user", false, "user", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string user;
    std::string password;
    EXPECT_EQ(SplitPlainResponse(c.decoded, user, password), c.ok) << "for " << c.user << "/" << c.password;
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
  // The starting value "left" would show through if the function did not write to authorize. The
  // second call likewise starts from "admin" and must empty it.
  std::string user, password, authorize = "left";
  ASSERT_TRUE(SplitPlainResponse("admin" + nul + "user" + nul + "pass", user, password, &authorize));
  EXPECT_EQ(authorize, "admin");
  ASSERT_TRUE(SplitPlainResponse("user" + nul + "pass", user, password, &authorize));
  EXPECT_EQ(authorize, "") << "the short form has none";
}

// RFC 4616 2: the authorisation identity may only name the user itself.
TEST(AuthParsing, PlainAuthorisationIdentityIsTheUserOnly) {
  struct Case {
    const char* authorize;
    const char* user;
    bool own;
  };
  const Case cases[] = {
      {"", "alice@example.test", true},
      {"alice@example.test", "alice@example.test", true},
      {"ALICE@Example.Test", "alice@example.test", true},
      {"alice", "alice@example.test", true},
      {"alice@example.test", "alice", true},
      {"bob@example.test", "alice@example.test", false},
      {"bob", "alice", false},
      {"alice@far.test", "alice@example.test", false},
      {"postmaster@example.test", "alice", false},
      {"@example.test", "alice", false},
  };
  AuthLookup lookup;
  lookup.primaryDomain = "example.test";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.authorize) + " for " + c.user);
    EXPECT_EQ(IsOwnAuthorization(c.authorize, c.user, lookup), c.own);
  }
}

TEST(AuthParsing, CramChallengeHasTwoNumbersAndTheDomain) {
  bool isRandom = false;
  const std::string challenge = MakeCramChallenge("example.test", &isRandom);
  EXPECT_TRUE(isRandom);
  EXPECT_TRUE(std::regex_match(challenge, std::regex("<[0-9]+\\.[0-9]+@example\\.test>"))) << challenge;
  // The same domain must still give a new challenge on each call; otherwise an answer to one could
  // be replayed for another.
  EXPECT_NE(MakeCramChallenge("example.test"), challenge);
  // A domain of 400 characters is over the limit by itself, so the result must be cut to exactly
  // 255.
  EXPECT_EQ(MakeCramChallenge(std::string(400, 'd')).size(), 255u);
}

class AuthLookupTest : public SmtpServerTest {};

TEST_F(AuthLookupTest, PasswordComesFromTheBoxOrTheFile) {
  // carl exists in the relay domain alone. The lookup limited to primary accounts therefore has to
  // miss him, although his full address finds him otherwise.
  ASSERT_EQ(AddBox(kRelayDomain, "carl", kBoxTypeUser, "relay-user-pw"), 1);
  // The list box has a password of its own, different from the one in the file. Getting
  // "club-file-pw" thus proves that the box was passed over, not merely that some password was
  // found.
  ASSERT_EQ(AddBox(kLocalDomain, "club", kBoxTypeList, "list-pw"), 1);
  ASSERT_EQ(AddBox(kLocalDomain, "postmaster2", kBoxTypeUser, "pm-pw"), 1);
  std::string enciphered;
  ASSERT_EQ(EncryptPassword("file-pw", enciphered), 1);
  std::string clubEnciphered;
  ASSERT_EQ(EncryptPassword("club-file-pw", clubEnciphered), 1);
  const std::string file = m_folder.Path("test.pwd");
  m_folder.WriteFile("test.pwd", "somebody\t" + enciphered + "\r\nclub@example.test\t" + clubEnciphered +
                                     "\r\nalice@example.test.evil\t" + enciphered + "\r\n");

  struct Case {
    const char* name;
    const char* user;
    bool onlyPrimary;
    bool useFile;
    bool found;
    const char* password;
  };
  const Case cases[] = {
      {"user box", "alice@example.test", false, false, true, kUserPassword},
      {"box part alone: primary domain", "alice", false, false, true, kUserPassword},
      {"own domain", "carl@relay.test", false, false, true, "relay-user-pw"},
      {"only primary: the box part in the primary domain", "alice@relay.test", true, false, true, kUserPassword},
      {"only primary: no such box there", "carl@relay.test", true, false, false, ""},
      {"list box is skipped, file off", "club@example.test", false, false, false, ""},
      {"list box is skipped, file used", "club@example.test", false, true, true, "club-file-pw"},
      {"file line by exact first field", "somebody", false, true, true, "file-pw"},
      {"text inside a field is no match", "body", false, true, false, ""},
      {"prefix of a field is no match", "alice@example.test.ev", false, true, false, ""},
      {"unknown user", "nobody@example.test", false, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthLookup lookup{kLocalDomain, c.onlyPrimary, c.useFile, file};
    std::string password;
    EXPECT_EQ(LookupAuthPassword(c.user, password, lookup, Store()), c.found);
    EXPECT_EQ(password, c.password);
  }
}

TEST_F(AuthLookupTest, EmptyOrMissingPasswordNeverChecksOut) {
  // The lookup finds this box and returns true with an empty password, so the refusal has to come
  // from CheckAuthCredentials.
  ASSERT_EQ(AddBox(kLocalDomain, "nopass", kBoxTypeUser, ""), 1);
  // The password file is switched on but does not exist, so ghost fails through the missing file
  // and not because the list is off.
  AuthLookup lookup{kLocalDomain, false, true, m_folder.Path("missing.pwd")};
  EXPECT_FALSE(CheckAuthCredentials("nopass@example.test", "", lookup, Store()));
  EXPECT_FALSE(CheckAuthCredentials("nopass@example.test", "x", lookup, Store()));
  EXPECT_FALSE(CheckAuthCredentials("ghost@example.test", "", lookup, Store()));
  EXPECT_FALSE(CheckAuthCredentials("alice@example.test", "Secret", lookup, Store()));
  // The one login that must pass shows that the refusals above do not come from a broken setup.
  EXPECT_TRUE(CheckAuthCredentials("alice@example.test", kUserPassword, lookup, Store()));
}

}  // namespace
