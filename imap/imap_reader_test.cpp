// imap/imap_reader_test.cpp - the command reader, the argument kinds and
// the dispatch by state, through a real session over a loopback socket.
#include <gtest/gtest.h>

#include "imap/imap_test_env.h"

namespace {

struct Case {
  const char* name;
  bool loggedIn;
  std::string send;
  std::vector<std::string> want;  // the lines the server answers, in order
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImapTestClient client;
    if (c.loggedIn) {
      ASSERT_TRUE(client.Login());
    } else {
      ASSERT_EQ(client.ReadLine(), "* OK IMAP4rev1 server ready");
    }
    client.Send(c.send);
    for (const std::string& want : c.want) {
      bool ok = false;
      const std::string got = client.ReadLine(&ok);
      EXPECT_TRUE(ok) << "no line, want " << want;
      EXPECT_EQ(got, want);
    }
    // The session is still in step: a NOOP is answered next.
    client.Send("Z NOOP\r\n");
    EXPECT_EQ(client.ReadLine(), "Z OK NOOP completed");
  }
}

TEST(ImapReader, TokensAndArgumentKinds) {
  RunCases({
      {"words in any case", false, "a noop\r\nb Noop\r\n", {"a OK NOOP completed", "b OK NOOP completed"}},
      {"empty line", false, "\r\n", {"* BAD Illegal character (code 0x0D) in tag"}},
      {"tag alone", false, "a1 \r\n", {"a1 BAD Null command"}},
      {"line starting with a blank", false, " NOOP\r\n", {"* BAD Command tag missing"}},
      {"illegal tag byte", false, "a*b NOOP\r\n", {"* BAD Illegal character (code 0x2A) in tag"}},
      {"quoted string with escapes", false, "q LOGIN \"de\\\"mo\" \"x\\\\y\"\r\n", {"q NO Account invalid"}},
      {"synchronising literals", false, "l LOGIN {4}\r\ndemo {4}\r\ndemo\r\n", {"+ go ahead", "+ go ahead", "l OK LOGIN completed"}},
      {"non-synchronising literal", false, "l LOGIN {4+}\r\ndemo {4+}\r\ndemo\r\n", {"l OK LOGIN completed"}},
      {"unknown word with a literal", false, "u FOO {5}\r\nabcde\r\n", {"+ go ahead", "u BAD Unknown command:  \"FOO\""}},
      {"unknown word", false, "u X-CRASH\r\n", {"u BAD Unknown command:  \"X-CRASH\""}},
      {"NOOP after UID", false, "u UID NOOP\r\n", {"u BAD Unknown command:  \"NOOP\""}},
      {"LOGIN with one argument", false, "a LOGIN demo\r\n", {"a BAD Required argument missing"}},
      {"CAPABILITY with an argument", false, "a CAPABILITY x\r\n", {"a BAD Excess argument"}},
      {"list where a string is wanted", false, "a LOGIN (demo) demo\r\n", {"a BAD Invalid list argument"}},
      {"unclosed list", true, "a LIST (x y\r\n", {"a BAD List argument missing closing parenthesis"}},
      {"bad literal specifier", false, "a LOGIN {4x}\r\n", {"a BAD Illegal character (code 0x78) in literal specifier"}},
      {"CR without LF", false, "a NOOP\rx\r\n", {"a BAD Command terminated by char 0x78 where LF expected"}},
      {"oversized literal before login", false, "a LOGIN {100000}\r\n", {"a BAD Literal too large"}},
      {"oversized non-synchronising literal", false, "a LOGIN {9000+}\r\n" + std::string(9000, 'x') + " x\r\n",
       {"a BAD Literal too large"}},
      {"a 100 KB line", false, "a LOGIN " + std::string(100000, 'x') + " y\r\n", {"a BAD Argument too long"}},
      {"random bytes", false, std::string("\x01\xff\x80 zz\r\n", 8), {"* BAD Illegal character (code 0x01) in tag"}},
      {"wrong password", false, "a LOGIN demo wrong\r\n", {"a NO Account invalid"}},
      {"unknown user", false, "a LOGIN nobody@example.test x\r\n", {"a NO Account invalid"}},
      {"empty LOGIN password", false, "a LOGIN demo \"\"\r\n", {"a BAD Required argument missing"}},
      {"empty stored password", false, "a LOGIN nopass x\r\n", {"a NO Account invalid"}},
      {"another domain is not echoed", false, "a LOGIN \"evil\\\" x\" y\r\n", {"a NO Account invalid"}},
  });
}

// A refused login names the user as given (made safe) and the peer.
TEST(ImapReader, RefusedLoginsAreLoggedWithUserAndPeer) {
  RunCases({
      {"wrong password", false, "a LOGIN demo wrong\r\n", {"a NO Account invalid"}},
      {"unknown user", false, "a LOGIN \"no\\\"body\" x\r\n", {"a NO Account invalid"}},
  });
  const std::vector<std::string> lines = ImapTestLogLines();
  auto logged = [&lines](const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_TRUE(logged("Login of \"demo\" from 127.0.0.1 failed: incorrect password")) << all;
  EXPECT_TRUE(logged("Login of \"no?body\" from 127.0.0.1 failed: no such account"));
}

TEST(ImapReader, LiteralsAreReadOnlyAfterGoAhead) {
  ImapTestClient client;
  ASSERT_TRUE(client.Login());
  client.Send("u FOO {5}\r\n");
  EXPECT_EQ(client.ReadLine(), "+ go ahead");
  client.Send("abcde\r\n");
  EXPECT_EQ(client.ReadLine(), "u BAD Unknown command:  \"FOO\"");
}

TEST(ImapReader, StateAndCommandTable) {
  // The reply of a command in each state before a folder is selected.
  RunCases({
      {"SELECT before login", false, "a SELECT INBOX\r\n", {"a BAD Command invalid in current context:  \"SELECT\""}},
      {"FETCH before login", false, "a FETCH 1 FLAGS\r\n", {"a BAD Command invalid in current context:  \"FETCH\""}},
      {"LOGIN after login", true, "a LOGIN demo demo\r\n", {"a BAD Command invalid in current context:  \"LOGIN\""}},
      {"AUTHENTICATE after login", true, "a AUTHENTICATE CRAM-MD5\r\n",
       {"a BAD Command invalid in current context:  \"AUTHENTICATE\""}},
      {"CHECK without a folder", true, "a CHECK\r\n", {"a BAD Command invalid in current context:  \"CHECK\""}},
      {"CLOSE without a folder", true, "a CLOSE\r\n", {"a OK but CLOSE is really invalid in the current state"}},
      {"CAPABILITY", false, "a CAPABILITY\r\n",
       {"* CAPABILITY IMAP4rev1 ID AUTH=CRAM-MD5 UIDPLUS", "a OK CAPABILITY completed"}},
      {"ID", true, "a ID NIL\r\n", {"* ID NIL", "a OK ID completed"}},
      {"X-DEBUG of a known word", true, "a X-DEBUG FETCH\r\n", {"a OK X-DEBUG completed"}},
      {"X-DEBUG of an unknown word", true, "a X-DEBUG BLAH\r\n", {"a BAD Unrecognized command argument"}},
      {"unsupported mechanism", false, "a AUTHENTICATE PLAIN\r\n", {"a NO Unsupported authentication mechanism"}},
  });
}

TEST(ImapReader, LogoutEndsTheSessionAndIgnoresTheRest) {
  ImapTestClient client;
  ASSERT_TRUE(client.Login());
  client.Send("a LOGOUT\r\nb NOOP\r\n");
  EXPECT_EQ(client.ReadLine(), "* BYE IMAP4rev1 Server logging out");
  EXPECT_EQ(client.ReadLine(), "a OK Logout completed");
  bool ok = true;
  EXPECT_EQ(client.ReadLine(&ok, 1500), "");
  EXPECT_FALSE(ok) << "a command after LOGOUT was answered";
  EXPECT_TRUE(client.WaitClosed(10000));
}

}  // namespace
