// imap/imap_reader_test.cpp - the command reader, the argument kinds and
// the dispatch by state, through a real session over a loopback socket.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/common/login_guard.h"
#include "imap/imap_encoders.h"
#include "imap/imap_session.h"
#include "imap/imap_test_env.h"
#include "platform/thread.h"

namespace {

struct Case {
  const char* name;
  bool loggedIn;
  std::string send;
  std::vector<std::string> want;  // the lines the server answers, in order
};

// Readies a client: logged in, or past the greeting.
void Begin(ImapTestClient& client, bool loggedIn) {
  if (loggedIn) {
    ASSERT_TRUE(client.Login());
  } else {
    ASSERT_EQ(client.ReadLine(), "* OK IMAP4rev1 server ready");
  }
}

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImapTestClient client;
    Begin(client, c.loggedIn);
    if (::testing::Test::HasFatalFailure()) return;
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
      {"empty line", false, "\r\n", {"* BAD Empty command line"}},
      {"tag alone", false, "a1 \r\n", {"a1 BAD Null command"}},
      {"one word", false, "DONE\r\n", {"DONE BAD Null command"}},
      {"one word ended by LF", false, "done\n", {"done BAD Null command"}},
      {"one word after IDLE", true, "i IDLE\r\nDONE\r\nDONE\r\n",
       {"+ idling", "i OK IDLE terminated", "DONE BAD Null command"}},
      {"line starting with a blank", false, " NOOP\r\n", {"* BAD Command tag missing"}},
      {"illegal tag byte", false, "a*b NOOP\r\n", {"* BAD Illegal character (code 0x2A) in tag"}},
      {"quoted string with escapes", false, "q LOGIN \"de\\\"mo\" \"x\\\\y\"\r\n", {"q NO Account invalid"}},
      {"unterminated quoted string", false, "q LOGIN demo \"demo\r\n", {"q BAD Unterminated quoted string"}},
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
      {"literals of one command share the bound", false,
       "a LOGIN {5000}\r\n" + std::string(5000, 'x') + " {5000}\r\n",
       {"+ go ahead", "a BAD Literal too large"}},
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
      {"CLOSE without a folder", true, "a CLOSE\r\n", {"a BAD Command invalid in current context:  \"CLOSE\""}},
      {"CAPABILITY", false, "a CAPABILITY\r\n",
       {"* CAPABILITY IMAP4rev1 ID AUTH=CRAM-MD5 AUTH=PLAIN SASL-IR UIDPLUS IDLE", "a OK CAPABILITY completed"}},
      {"ID", true, "a ID NIL\r\n", {"* ID NIL", "a OK ID completed"}},
      {"X-DEBUG of a known word", true, "a X-DEBUG FETCH\r\n", {"a OK X-DEBUG completed"}},
      {"X-DEBUG of an unknown word", true, "a X-DEBUG BLAH\r\n", {"a BAD Unrecognized command argument"}},
      {"unsupported mechanism", false, "a AUTHENTICATE GSSAPI\r\n", {"a NO Unsupported authentication mechanism"}},
      {"CRAM-MD5 with an initial response", false, "a AUTHENTICATE CRAM-MD5 ZGVtbw==\r\n",
       {"a BAD CRAM-MD5 takes no initial response"}},
  });
}

// Characters outside Base64 are not passed over: what they would leave
// ("\0demo\0demo" here) must never log anyone in; nor may a user act as
// another.
TEST(ImapReader, AuthenticateRefusesWhatIsNotBase64OrAnotherUser) {
  const std::string plain = ImapBase64Encode(std::string("\0demo\0demo", 10));
  const std::string junk = plain.substr(0, 4) + "!!!!" + plain.substr(4);
  const std::string bad = "a BAD Cannot decode the response: it is not Base64";
  RunCases({
      {"PLAIN initial response", false, "a AUTHENTICATE PLAIN " + junk + "\r\n", {bad}},
      {"PLAIN after the challenge", false, "a AUTHENTICATE PLAIN\r\n" + junk + "\r\n", {"+ ", bad}},
      {"the right response still logs in", false, "a AUTHENTICATE PLAIN " + plain + "\r\n",
       {"a OK PLAIN Authentication successful"}},
      // RFC 4616 2: the right password, but asking to act as another user.
      {"another user's authorisation identity", false,
       "a AUTHENTICATE PLAIN " + ImapBase64Encode(std::string("nopass\0demo\0demo", 16)) + "\r\n",
       {"a NO Account invalid"}},
      {"its own authorisation identity", false,
       "a AUTHENTICATE PLAIN " + ImapBase64Encode(std::string("demo\0demo\0demo", 14)) + "\r\n",
       {"a OK PLAIN Authentication successful"}},
  });
  ImapTestClient client;
  ASSERT_EQ(client.ReadLine(), "* OK IMAP4rev1 server ready");
  client.Send("c AUTHENTICATE CRAM-MD5\r\n");
  EXPECT_EQ(client.ReadLine().substr(0, 2), "+ ");
  client.Send(ImapBase64Encode("demo ") + "!!!!\r\n");
  EXPECT_EQ(client.ReadLine(), "c BAD Cannot decode the response: it is not Base64");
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

// A host may hand the socket over in blocking mode: the session's waits
// still end, before and in the middle of a command and of a literal.
TEST(ImapReader, TimeOutsEndSessionsOnABlockingSocket) {
  ShortTimeOuts shortTimeOuts;
  struct Case {
    const char* name;
    bool loggedIn;
    std::string send;
    std::string firstLine;  // after the greeting or login, before the BYE
    std::string bye;
  };
  const std::string idle = "* BYE Idle for too long";
  const std::string command = "* BYE Command not completed in time";
  const Case cases[] = {
      {"nothing sent", false, "", "", idle},
      {"half a command", false, "a1 NOO", "", command},
      {"half an argument", true, "a2 SELECT \"INB", "", command},
      {"a literal that stops", true, "a3 APPEND INBOX {100}\r\n" + std::string(10, 'x'), "+ go ahead", command},
      // The literal's allowance (2 s and a second per KB: 200 s here) is
      // for its own bytes; the line after it has what is left of its 1 s.
      {"a line after a 200 KB literal sent at once", true,
       "a4 APPEND INBOX {204800+}\r\n" + std::string(204800, 'x'), "", command},
  };
  // The sessions run side by side, so their waits overlap.
  std::vector<std::unique_ptr<ImapTestClient>> clients;
  const uint64_t began = platform::TickCountMs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clients.push_back(std::make_unique<ImapTestClient>("127.0.0.1", true));
    ImapTestClient& client = *clients.back();
    if (c.loggedIn) {
      ASSERT_TRUE(client.Login());
    } else {
      ASSERT_EQ(client.ReadLine(), "* OK IMAP4rev1 server ready");
    }
    client.Send(c.send);
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (!cases[i].firstLine.empty()) {
      EXPECT_EQ(clients[i]->ReadLine(), cases[i].firstLine);
    }
    bool ok = false;
    EXPECT_EQ(clients[i]->ReadLine(&ok, 6000), cases[i].bye);
    EXPECT_TRUE(ok);
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(clients[i]->WaitClosed(8000)) << "the session ends";
  }
  EXPECT_LT(platform::TickCountMs() - began, 15000u);
}

// Every CRAM-MD5 challenge is new, so an answer seen once logs in nowhere
// else, even from the same address at once.
TEST(ImapReader, CramMd5ChallengesDifferAndAnAnswerCannotBeReplayed) {
  const auto challengeOf = [](ImapTestClient& client) {
    client.Send("c AUTHENTICATE CRAM-MD5\r\n");
    const std::string line = client.ReadLine();
    std::string challenge;
    EXPECT_EQ(line.substr(0, 2), "+ ");
    if (line.size() > 2) {
      EXPECT_TRUE(ImapAuthBase64Decode(line.substr(2), &challenge)) << line;
    }
    return challenge;
  };
  ImapTestClient first;
  ASSERT_EQ(first.ReadLine(), "* OK IMAP4rev1 server ready");
  const std::string challenge = challengeOf(first);
  const std::string answer = ImapBase64Encode("demo " + ImapHmacMd5Hex(challenge, "demo"));
  first.Send(answer + "\r\n");
  ASSERT_EQ(first.ReadLine(), "c OK CRAM-MD5 Authentication successful");
  ImapTestClient second;
  ASSERT_EQ(second.ReadLine(), "* OK IMAP4rev1 server ready");
  const std::string next = challengeOf(second);
  EXPECT_NE(next, challenge);
  second.Send(answer + "\r\n");
  EXPECT_EQ(second.ReadLine(), "c NO Account invalid");
}

// An address whose other connections hold the turns of the next seconds:
// even the right password is not checked, and the client hears why.
TEST(ImapReader, AnAddressThatGuessedTooOftenIsToldToTryLater) {
  CLoginGuard guard(ImapTestStoreFolder());
  const uint32_t address = 0x2800007F;  // 127.0.0.40
  // Failed guesses, then turns held by other connections, until refused.
  for (int i = 0; i < 40; ++i) {
    const LoginTurn turn = guard.Begin(address, kLoginMaxWaitMs);
    if (turn.kind == LoginTurnKind::kRefused) break;
    if (turn.kind == LoginTurnKind::kNow) guard.End(address, LoginOutcome::kFailed);
  }
  ImapTestClient client("127.0.0.40");
  ASSERT_EQ(client.ReadLine(), "* OK IMAP4rev1 server ready");
  // Every way of giving a password waits for the address's turn.
  const std::string plain = ImapBase64Encode(std::string("\0demo\0demo", 10));
  for (const std::string& command :
       {std::string("LOGIN demo demo"), "AUTHENTICATE PLAIN " + plain, std::string("AUTHENTICATE PLAIN")}) {
    SCOPED_TRACE(command);
    client.Send("a " + command + "\r\n");
    if (command == "AUTHENTICATE PLAIN") {
      EXPECT_EQ(client.ReadLine(), "+ ");
      client.Send(plain + "\r\n");
    }
    EXPECT_EQ(client.ReadLine(),
              "a NO [UNAVAILABLE] Too many failed logins from your address, try again later");
  }
  client.Send("b NOOP\r\n");
  EXPECT_EQ(client.ReadLine(), "b OK NOOP completed");
  ImapTestClient other("127.0.0.41");
  EXPECT_TRUE(other.Login()) << "another address is not slowed";
}

// AUTHENTICATE PLAIN's wrong passwords count with the address's other
// failures, and its success forgets them, as LOGIN's do.
TEST(ImapReader, PlainLoginsTakeTheAddressTurns) {
  CLoginGuard guard(ImapTestStoreFolder());
  const auto plainTries = [](const std::string& from, const std::vector<const char*>& passwords) {
    ImapTestClient client(from);
    ASSERT_EQ(client.ReadLine(), "* OK IMAP4rev1 server ready");
    for (const char* password : passwords) {
      SCOPED_TRACE(password);
      client.Send("a AUTHENTICATE PLAIN " + ImapBase64Encode(std::string("\0demo\0", 6) + password) + "\r\n");
      const std::string answer = client.ReadLine(nullptr, 30000);
      EXPECT_EQ(answer, std::string(password) == "demo" ? "a OK PLAIN Authentication successful"
                                                          : "a NO Account invalid");
      if (std::string(password) == "demo") {
        // A new connection for what follows: the session is logged in.
        return;
      }
    }
  };
  // The address's turn now, given back at once: true when it was free.
  const auto turnIsFree = [&guard](uint32_t address) {
    const LoginTurn turn = guard.Begin(address, 0);
    if (turn.kind != LoginTurnKind::kRefused && turn.kind != LoginTurnKind::kBusy) {
      guard.End(address, LoginOutcome::kAbandoned);
    }
    return turn.kind == LoginTurnKind::kNow;
  };
  // Six wrong passwords of 127.0.0.42 (the free ones and one more): the
  // next attempt must wait its turn.
  plainTries("127.0.0.42", {"x1", "x2", "x3", "x4", "x5", "x6"});
  EXPECT_FALSE(turnIsFree(0x2A00007F)) << "the wrong PLAIN passwords were counted";
  // Five wrong, the right one, one wrong again from 127.0.0.43: one failure
  // left, so the next attempt goes at once.
  plainTries("127.0.0.43", {"x1", "x2", "x3", "x4", "x5", "demo"});
  plainTries("127.0.0.43", {"x6"});
  EXPECT_TRUE(turnIsFree(0x2B00007F)) << "the right PLAIN password forgot the failures";
}

// One address holds a bounded number of sessions; others are not hurt, and
// a session that ends makes room.
TEST(ImapReader, SessionsPerAddressAreBounded) {
  std::vector<std::unique_ptr<ImapTestClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<ImapTestClient>("127.0.0.9"));
    ASSERT_EQ(clients.back()->ReadLine(), "* OK IMAP4rev1 server ready") << "session " << i + 1;
  }
  ImapTestClient over("127.0.0.9");
  EXPECT_EQ(over.ReadLine(), "* BYE Too many connections from your address, try again later");
  EXPECT_TRUE(over.WaitClosed(5000));
  ImapTestClient other("127.0.0.10");
  EXPECT_EQ(other.ReadLine(), "* OK IMAP4rev1 server ready");
  // A session counts until its connection closes, not until its thread
  // has ended: the client that saw the close is served again at once.
  for (int round = 0; round < 5; ++round) {
    clients.back()->Send("a LOGOUT\r\n");
    EXPECT_TRUE(clients.back()->WaitClosed(10000));
    clients.pop_back();
    clients.push_back(std::make_unique<ImapTestClient>("127.0.0.9"));
    EXPECT_EQ(clients.back()->ReadLine(), "* OK IMAP4rev1 server ready") << "round " << round;
  }
}

// A command must come whole within CommandTimeout from its first byte, and
// its literal within LiteralTimeout more (and a second a kilobyte): a byte
// now and then does not hold the session.
TEST(ImapReader, TrickledCommandsAndLiteralsEndAtTheirTimeOutAsAWhole) {
  ShortTimeOuts shortTimeOuts;  // idle 1 s, command 1 s, literal 2 s
  struct Case {
    const char* name;
    bool loggedIn;
    std::string first;    // sent at once
    std::string trickle;  // then a byte every 300 ms
    uint64_t boundMs;     // the close comes before this, counted from the start
  };
  const Case cases[] = {
      {"a command line", false, "", "a1 NOOP" + std::string(40, ' '), 3000},
      {"a literal", true, "a2 APPEND INBOX {100}\r\n", std::string(100, 'x'), 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImapTestClient client;
    Begin(client, c.loggedIn);
    if (HasFatalFailure()) return;
    const uint64_t began = platform::TickCountMs();
    client.Send(c.first);
    bool closed = false;
    for (char byte : c.trickle) {
      if (platform::TickCountMs() - began > c.boundMs + 2000) break;
      client.Send(std::string(1, byte));
      if (client.WaitClosed(300)) {
        closed = true;
        break;
      }
    }
    const uint64_t took = platform::TickCountMs() - began;
    EXPECT_TRUE(closed) << "the session ended";
    EXPECT_LT(took, c.boundMs) << "within the time-out of the whole, not of each byte";
  }
}

// A command word (or the word after UID) past the line's bound is answered
// BAD there, and one that still goes on ends the session.
TEST(ImapReader, AnEndlessCommandWordIsAnsweredAtTheBound) {
  for (const std::string prefix : {"a1 ", "a1 UID "}) {
    SCOPED_TRACE(prefix);
    ImapTestClient client;
    ASSERT_EQ(client.ReadLine(), "* OK IMAP4rev1 server ready");
    client.Send(prefix + std::string(kImapMaxLineBytes + 10, 'X'));
    EXPECT_EQ(client.ReadLine(), "a1 BAD Command line too long") << "answered before the word ends";
    client.Send(std::string(kImapMaxLineBytes + 10, 'X'));
    EXPECT_EQ(client.ReadLine(), "* BYE Command line too long");
    EXPECT_TRUE(client.WaitClosed(5000));
  }
}

}  // namespace
