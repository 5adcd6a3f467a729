// imap/imap_idle_test.cpp - IDLE through real sessions over loopback
// sockets: another session's new message, flag change and expunge reach
// the idling client while it idles; DONE, other lines, the idle time-out
// and a closed connection end it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_plugin.h"
#include "imap/imap_test_env.h"
#include "platform/thread.h"

namespace {

// Generous for a loaded machine under the sanitizers; the server looks
// five times a second.
constexpr int kArrivalMs = 5000;

std::string Message(const std::string& subject) {
  return "From: a@example.test\r\nSubject: " + subject + "\r\n\r\nbody\r\n";
}

// The tagged reply of one command.
std::string Tagged(ImapTestClient& c, const std::string& tag, const std::string& command) {
  c.Send(tag + " " + command + "\r\n");
  const std::string all = "\n" + c.ReadUntilTagged(tag);
  const size_t at = all.rfind("\n" + tag + " ");
  return at == std::string::npos ? all : all.substr(at + 1, all.size() - at - 2);
}

std::string Append(ImapTestClient& c, const std::string& folder, const std::string& bytes) {
  c.Send("P APPEND " + folder + " {" + std::to_string(bytes.size()) + "+}\r\n" + bytes + "\r\n");
  const std::string all = c.ReadUntilTagged("P");
  return all.substr(all.rfind("P "));
}

// A logged-in client with `folder` selected.
void SelectFolder(ImapTestClient& c, const std::string& folder) {
  ASSERT_TRUE(c.Login());
  ASSERT_EQ(Tagged(c, "S", "SELECT " + folder).rfind("S OK", 0), 0u);
}

TEST(ImapIdle, TellsOfOtherSessionsChangesWhileIdling) {
  const std::string folder = "IdleChanges";
  ImapTestClient other;
  ASSERT_TRUE(other.Login());
  ASSERT_EQ(Tagged(other, "C", "CREATE " + folder), "C OK CREATE completed");
  for (const char* subject : {"one", "two"}) ASSERT_EQ(Append(other, folder, Message(subject)).rfind("P OK", 0), 0u);

  ImapTestClient idler;
  SelectFolder(idler, folder);
  idler.Send("I IDLE\r\n");
  ASSERT_EQ(idler.ReadLine(), "+ idling");

  // The other session appends without selecting the folder, so the new
  // message is recent in the idling session (as the first two are).
  ASSERT_EQ(Append(other, folder, Message("three")).rfind("P OK", 0), 0u);
  EXPECT_EQ(idler.ReadLine(nullptr, kArrivalMs), "* 3 EXISTS");
  EXPECT_EQ(idler.ReadLine(nullptr, kArrivalMs), "* 3 RECENT");

  ASSERT_EQ(Tagged(other, "S", "SELECT " + folder).rfind("S OK", 0), 0u);
  ASSERT_EQ(Tagged(other, "F", "STORE 1 +FLAGS.SILENT (\\Flagged)"), "F OK STORE completed");
  EXPECT_EQ(idler.ReadLine(nullptr, kArrivalMs), "* 1 FETCH (FLAGS (\\Flagged \\Recent))");
  ASSERT_EQ(Tagged(other, "D", "STORE 2 +FLAGS.SILENT (\\Deleted)"), "D OK STORE completed");
  EXPECT_EQ(idler.ReadLine(nullptr, kArrivalMs), "* 2 FETCH (FLAGS (\\Deleted \\Recent))");
  ASSERT_EQ(Tagged(other, "E", "EXPUNGE"), "E OK EXPUNGE completed");
  EXPECT_EQ(idler.ReadLine(nullptr, kArrivalMs), "* 2 EXPUNGE");

  // Nothing more while nothing changes.
  bool ok = true;
  EXPECT_EQ(idler.ReadLine(&ok, 600), "");
  EXPECT_FALSE(ok);
  idler.Send("DONE\r\n");
  EXPECT_EQ(idler.ReadLine(), "I OK IDLE terminated");
  // The view is the client's: message 2 is now what was message 3.
  EXPECT_EQ(Tagged(idler, "U", "UID FETCH 1:* (FLAGS)").rfind("U OK", 0), 0u);
  idler.Send("N FETCH 2 (BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n");
  EXPECT_NE(idler.ReadUntilTagged("N").find("Subject: three"), std::string::npos);
}

TEST(ImapIdle, EndsAsTheClientSays) {
  const std::string folder = "IdleEnds";
  {
    ImapTestClient maker;
    ASSERT_TRUE(maker.Login());
    Tagged(maker, "C", "CREATE " + folder);
  }
  struct Case {
    const char* name;
    bool loggedIn;
    bool selected;
    std::vector<std::string> sends;  // sent one after the other
    std::vector<std::string> want;   // the lines after "+ idling" (none when IDLE is refused)
  };
  const Case cases[] = {
      {"DONE", true, true, {"DONE\r\n"}, {"I OK IDLE terminated"}},
      {"done in lower case", true, true, {"done\r\n"}, {"I OK IDLE terminated"}},
      {"DONE in pieces", true, true, {"DO", "NE\r", "\n"}, {"I OK IDLE terminated"}},
      {"DONE with a command behind it", true, true, {"DONE\r\nN1 NOOP\r\n"}, {"I OK IDLE terminated", "N1 OK NOOP completed"}},
      {"DONE with LF alone", true, true, {"DONE\n"}, {"I OK IDLE terminated"}},
      {"without a folder", true, false, {"DONE\r\n"}, {"I OK IDLE terminated"}},
      {"another command", true, true, {"N2 NOOP\r\n"}, {"I BAD Expected DONE to end IDLE"}},
      {"DONE with more", true, true, {"DONE now\r\n"}, {"I BAD Expected DONE to end IDLE"}},
      {"an over-long line", true, true, {std::string(100000, 'x') + "\r\n"}, {"I BAD Expected DONE to end IDLE"}},
      {"before login", false, false, {}, {"I BAD Command invalid in current context:  \"IDLE\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImapTestClient client;
    if (c.selected) {
      SelectFolder(client, folder);
    } else if (c.loggedIn) {
      ASSERT_TRUE(client.Login());
    } else {
      ASSERT_EQ(client.ReadLine(), "* OK IMAP4rev1 server ready");
    }
    client.Send("I IDLE\r\n");
    if (c.loggedIn) {
      EXPECT_EQ(client.ReadLine(), "+ idling");
    }
    for (const std::string& piece : c.sends) {
      client.Send(piece);
      platform::SleepMs(50);  // separate reads on the server's side
    }
    for (const std::string& want : c.want) EXPECT_EQ(client.ReadLine(), want);
    // The session is still in step.
    client.Send("Z NOOP\r\n");
    EXPECT_EQ(client.ReadLine(), "Z OK NOOP completed");
  }
}

TEST(ImapIdle, TheIdleTimeOutEndsTheSession) {
  ShortTimeOuts shortTimeOuts;
  ImapTestClient client;
  ASSERT_TRUE(client.Login());
  client.Send("I IDLE\r\n");
  EXPECT_EQ(client.ReadLine(), "+ idling");
  EXPECT_EQ(client.ReadLine(nullptr, 6000), "* BYE Idle for too long");
  EXPECT_TRUE(client.WaitClosed(10000));
}

TEST(ImapIdle, AClosedConnectionEndsTheIdleAtOnce) {
  // Sessions of earlier tests end first.
  for (int i = 0; i < 100 && ImapRunningSessions() > 0; ++i) platform::SleepMs(50);
  const int before = ImapRunningSessions();
  {
    ImapTestClient client;
    SelectFolder(client, "INBOX");
    client.Send("I IDLE\r\n");
    ASSERT_EQ(client.ReadLine(), "+ idling");
    ASSERT_EQ(ImapRunningSessions(), before + 1);
  }  // closes the connection; the idle time-out is 30 minutes
  for (int i = 0; i < 100 && ImapRunningSessions() > before; ++i) platform::SleepMs(50);
  EXPECT_EQ(ImapRunningSessions(), before) << "the idling session did not end within 5 s of the close";
}

}  // namespace
