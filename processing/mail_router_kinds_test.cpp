// Tests of the router's steps per kind of box over a real store: forward and
// alias boxes to local and remote targets, aliases that name themselves,
// forwarding loops, groups (all members and by turns), list shortcuts,
// information servers, auto-replies with their once-per-sender rule, and
// robot boxes whose programs run over the mail.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/server_log.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/info_server_list.h"
#include "processing/list_members.h"
#include "processing/mail_router.h"
#include "processing/router_test_env.h"
#include "processing/robot_boxes.h"
#include "processing/template_vars.h"
#include "store/address.h"
#include "store/message_envelope.h"
#include "store/ml_members.h"
#include "store/storage_provider.h"

namespace {

using Locations = std::vector<std::string>;

// The tests share one pattern: AddBox creates a box, Change sets its kind's fields, Queue puts
// mail in and Pass runs the router. The results are then read back from the store through All(),
// whose entries name the place, recipient, subject and message id of an envelope. The helpers
// below are different views of that list or of the log.
class MailRouterKindsTest : public RouterTestEnv {
 protected:
  void SetUp() override {
    RouterTestEnv::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the template files would be written into an environment that was not set up.
    if (HasFatalFailure()) return;
    // In a template the first line is the subject, and the text after the blank line is the body.
    // The information server test relies on this one: a request with the subject "what" must come
    // back as "No item: what".
    m_folder.WriteFile("program/inforeq.tpl", "No item: $SUBJECT$\r\n\r\n$COMMENT$\r\n");
    m_folder.WriteFile("program/LServeReq.tpl", "Please confirm\r\n\r\n$COMMENT$\r\n");
  }
  void TearDown() override {
    // Robot workers use the store from their own threads, so they must have ended before the base
    // class takes it down. EXPECT is used, not ASSERT, so that the base TearDown still runs after
    // a timeout.
    EXPECT_TRUE(WaitForRobotWorkers(60000));
    RouterTestEnv::TearDown();
  }

  // Changes a box of the kind and writes it back.
  template <class Kind>
  void Change(double id, const std::function<void(Kind&)>& change) {
    // An ASSERT in here leaves just this helper: the calling test is marked as failed but goes on
    // with the box unchanged.
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    ASSERT_TRUE(box);
    // The cast checks that AddBox made a box of the expected kind; a mismatch fails the test
    // before the change is applied.
    auto* kind = dynamic_cast<Kind*>(box.get());
    ASSERT_NE(kind, nullptr);
    change(*kind);
    // The change is made on the held object, so it must be written back for the router to find it.
    // A result of 1 is taken as success.
    ASSERT_EQ(m_store->ReplaceBox(box.get(), false), 1);
  }
  // The envelopes of a box (root folder and "Inbox").
  long CountIn(const std::string& address) {
    // User boxes show their mail under "address Inbox" and the other kinds under the bare address,
    // so both spellings count. Mail waiting to go out is not included.
    long n = 0;
    for (const Placed& p : All()) n += p.where == address || p.where == address + " Inbox";
    return n;
  }
  // The text of the message of the first envelope to the address.
  std::string TextTo(const std::string& address) {
    // Matches on the envelope's recipient, not its place, so a reply that still waits in the
    // out-box is found too. The result is empty if there is no such mail.
    for (const Placed& p : All()) {
      if (p.to == address) return ExportText(p.messageId);
    }
    return std::string();
  }
  std::string StoreFile(const std::string& name, const std::string& text) {
    m_folder.WriteFile(name, text);
    return m_folder.Root() + "/" + name;
  }
  // Counts log lines, not occurrences: a line that holds the text twice adds one. The text may be
  // just the beginning of an entry, which the group test uses.
  long LogCount(const std::string& text) {
    long n = 0;
    for (const LogLine& line : TheLogControl().Lines()) n += line.text.find(text) != std::string::npos;
    return n;
  }
  // Gives 0 if home.test has no box of that name.
  double IdOf(const std::string& name) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(name, "home.test"));
    return box ? box->GetID() : 0;
  }
  // The subjects of the mail to the address, wherever it waits.
  std::vector<std::string> SubjectsTo(const std::string& address) {
    // The list is sorted because the order of All() is not part of what the tests check.
    // Duplicates stay in, so two equal replies show up as two entries.
    std::vector<std::string> out;
    for (const Placed& p : All()) {
      if (p.to == address) out.push_back(p.subject);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The envelope sender of the first message to the address.
  std::string SenderTo(const std::string& address) {
    for (const Placed& p : All()) {
      if (p.to != address) continue;
      StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(p.messageId));
      return message ? message->GetWhoFrom() : std::string();
    }
    return std::string();
  }
  void RobotPass() {
    // Installs the hook through which the router starts the robot boxes, runs a pass and waits for
    // the workers. When it returns, the programs have ended and their replies are queued, so the
    // caller can check results without a further pass.
    RouterHooks hooks;
    hooks.routeRobotBoxes = [](CMessageStore& store) { RunRobotBoxes(store); };
    SetRouterHooks(hooks);
    Pass();
    ASSERT_TRUE(WaitForRobotWorkers(60000));
  }
};

TEST_F(MailRouterKindsTest, ForwardsAndAliasesReachLocalAndRemoteTargets) {
  const double joe = IdOf("joe");
  const double plain = AddBox("home.test", "fwd", kBoxTypeForward);
  Change<CForwardMessageBox>(plain, [](CForwardMessageBox& box) {
    // One local and one remote address, so a single message has to split into a delivery to joe
    // and an outgoing envelope.
    box.SetDestinationBoxAddresses("joe@home.test, bob@far.test");
  });
  const double resend = AddBox("home.test", "resend", kBoxTypeForward);
  Change<CForwardMessageBox>(resend, [](CForwardMessageBox& box) {
    box.SetDestinationBoxAddresses("kim@far.test");
    // With this status the box sends a new message under its own address; without it the original
    // message is passed on with its sender unchanged.
    box.SetResendStatus(1);
  });
  const double toJoe = AddBox("home.test", "al", kBoxTypeAlias);
  Change<CAliasMessageBox>(toJoe, [&](CAliasMessageBox& box) { box.SetDestinationBoxID(joe); });
  const double toForward = AddBox("home.test", "al2", kBoxTypeAlias);
  // This alias points at the forward box and not at a user, so its mail takes two steps: al2 to
  // fwd, then fwd to joe and bob.
  Change<CAliasMessageBox>(toForward, [&](CAliasMessageBox& box) { box.SetDestinationBoxID(plain); });

  const double viaForward = Queue("fwd@home.test", "a@far.test", "via forward");
  const double viaResend = Queue("resend@home.test", "b@far.test", "via resend");
  const double viaAlias = Queue("al@home.test", "c@far.test", "via alias");
  const double viaChain = Queue("al2@home.test", "d@far.test", "via chain");
  // Several passes leave room for the longest way, the chain from al2 through fwd.
  Pass(3);

  // The forward box queues the message itself again, once per address.
  const auto copiesOf = [&](const std::string& subject) {
    // Finds copies by subject, where Where() goes by message id. A resent message has a new id, so
    // its subject is what still links it to the original.
    std::vector<std::string> out;
    for (const Placed& p : All()) {
      if (p.subject == subject) out.push_back(p.where + " " + p.to);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // Both places are found under the original id, which shows that the two copies are envelopes of
  // one message.
  EXPECT_EQ(Where(viaForward), (Locations{"joe@home.test Inbox", "out 0"}));
  EXPECT_EQ(copiesOf("via forward"), (Locations{"joe@home.test Inbox joe@home.test", "out bob@far.test"}));
  EXPECT_EQ(Where(viaAlias), Locations{"joe@home.test Inbox"});
  EXPECT_EQ(copiesOf("via chain"), (Locations{"joe@home.test Inbox joe@home.test", "out bob@far.test"}));
  EXPECT_EQ(Where(viaChain).size(), 2u);
  // Resent: a new message under the forward box's own address.
  EXPECT_EQ(Where(viaResend), Locations{});
  // The original id has no envelope left, yet the subject waits in the out-box: the resent mail is
  // a different message.
  EXPECT_EQ(copiesOf("via resend"), Locations{"out kim@far.test"});
  EXPECT_EQ(SenderTo("kim@far.test"), "resend@home.test");
  // The boxes on the way pass their mail on and keep no copy.
  EXPECT_EQ(CountIn("fwd@home.test") + CountIn("al@home.test") + CountIn("al2@home.test") +
                CountIn("resend@home.test"),
            0);
  // Each step on is a line of the message's trail.
  const auto trail = [&](double id, const std::string& event) {
    // A trail line starts from "M" and the message id in hex, so events of other messages with the
    // same wording are not counted.
    return LogCount(MessageTrailLine("M" + FormatHexID(id), event));
  };
  EXPECT_EQ(trail(viaForward, "<fwd@home.test> forwarded by fwd@home.test to joe@home.test, bob@far.test"), 1);
  // The trail entry is filed under the id of the message that came in, not under that of the new
  // one.
  EXPECT_EQ(trail(viaResend, "<resend@home.test> forwarded by resend@home.test to kim@far.test as a new message"),
            1);
  EXPECT_EQ(trail(viaAlias, "<al@home.test> routed on by the alias al@home.test to box joe@home.test"), 1);
  EXPECT_EQ(trail(viaChain, "<al2@home.test> routed on by the alias al2@home.test to box fwd@home.test"), 1);
}

TEST_F(MailRouterKindsTest, AnAliasToItselfKeepsItsMailAndSaysSo) {
  const double self = AddBox("home.test", "me", kBoxTypeAlias);
  // The alias gets its own id as destination, which is possible because AddBox has already stored
  // the box and returned the id.
  Change<CAliasMessageBox>(self, [&](CAliasMessageBox& box) { box.SetDestinationBoxID(self); });
  const double gone = AddBox("home.test", "lost", kBoxTypeAlias);
  // An id that no box in this store is expected to have, standing for a destination that has been
  // deleted.
  Change<CAliasMessageBox>(gone, [](CAliasMessageBox& box) { box.SetDestinationBoxID(987654); });
  const double toSelf = Queue("me@home.test", "a@far.test", "to self");
  const double toNowhere = Queue("lost@home.test", "a@far.test", "to nowhere");
  Pass(2);
  // With no usable destination the mail stays in the alias box itself, still there after two
  // passes, and is neither lost nor returned.
  EXPECT_EQ(Where(toSelf), Locations{"me@home.test"});
  EXPECT_EQ(Where(toNowhere), Locations{"lost@home.test"});
  EXPECT_TRUE(LogHas("The alias me@home.test names itself"));
  EXPECT_TRUE(LogHas("destination mailbox of the alias lost@home.test does not exist"));
}

TEST_F(MailRouterKindsTest, AForwardingLoopEndsInOneNoticeToThePostmaster) {
  // Three rounds: two forward boxes that name each other, an alias into a
  // forwarding user box that forwards back to the alias, and a group that
  // holds a forward box pointing at the group.
  const double a = AddBox("home.test", "ping", kBoxTypeForward);
  const double b = AddBox("home.test", "pong", kBoxTypeForward);
  // The first loop: ping sends to pong and pong sends back to ping. The addresses are plain text,
  // so they could be set in either order.
  Change<CForwardMessageBox>(a, [](CForwardMessageBox& box) { box.SetDestinationBoxAddresses("pong@home.test"); });
  Change<CForwardMessageBox>(b, [](CForwardMessageBox& box) { box.SetDestinationBoxAddresses("ping@home.test"); });
  const double user = AddBox("home.test", "ann", kBoxTypeUser);
  Change<CUserMessageBox>(user, [](CUserMessageBox& box) {
    // Forwarding plus deletion makes ann a link in the second loop: back leads to ann by id, and
    // ann forwards to back by address.
    box.SetForwardStatus(1);
    box.SetForwardAddresses("back@home.test");
    box.SetDeleteOnForwardStatus(1);
  });
  const double alias = AddBox("home.test", "back", kBoxTypeAlias);
  Change<CAliasMessageBox>(alias, [&](CAliasMessageBox& box) { box.SetDestinationBoxID(user); });
  const double group = AddBox("home.test", "team", kBoxTypeGroup);
  const double echo = AddBox("home.test", "echo", kBoxTypeForward);
  Change<CForwardMessageBox>(echo, [](CForwardMessageBox& box) { box.SetDestinationBoxAddresses("team@home.test"); });
  // The third loop runs through a group: team copies to echo, and echo forwards to team.
  Change<CGroupMessageBox>(group, [&](CGroupMessageBox& box) { box.AddGroupMember(echo); });

  Queue("ping@home.test", "a@far.test", "round one");
  Queue("back@home.test", "b@far.test", "round two");
  Queue("team@home.test", "c@far.test", "round three");
  // Enough passes for the three messages to go round until the router notices the loop and reports
  // it.
  Pass(12);

  std::vector<std::string> notices = NoticesTo("postmaster@home.test");
  EXPECT_EQ(notices.size(), 3u);
  for (const char* round : {"round one", "round two", "round three"}) {
    // A notice reads as place, a bar and the subject, here "Loop: " plus the subject of the
    // looping message. The count must be exactly 1, so a loop reported on each turn would fail.
    EXPECT_EQ(std::count(notices.begin(), notices.end(), std::string("postmaster@home.test Inbox|Loop: ") + round), 1)
        << round;
  }
  // Nothing keeps going round.
  Pass(3);
  EXPECT_EQ(NoticesTo("postmaster@home.test").size(), 3u);
  for (const Placed& p : All()) {
    // What is left may lie with the postmaster or in ann's Inbox. An envelope in a forward, alias
    // or group box, or in the out-box, would mean that the loop is still alive.
    EXPECT_TRUE(p.where == "postmaster@home.test Inbox" || p.where == "ann@home.test Inbox")
        << p.where << " " << p.subject;
  }
}

TEST_F(MailRouterKindsTest, AGroupCopiesToEveryMemberAndLogsAMissingOne) {
  const double one = AddBox("home.test", "one", kBoxTypeUser);
  const double two = AddBox("home.test", "two", kBoxTypeUser);
  const double three = AddBox("home.test", "three", kBoxTypeUser);
  const double group = AddBox("home.test", "all", kBoxTypeGroup);
  Change<CGroupMessageBox>(group, [&](CGroupMessageBox& box) {
    // Type 0 copies to the whole group; the next test uses type 1, which serves the members by
    // turns.
    box.SetDistributionType(0);
    for (double id : {one, two, three}) box.AddGroupMember(id);
  });
  // The box is deleted after it joined, so the group still lists an id that leads nowhere. The
  // other two members must get their mail all the same.
  ASSERT_EQ(m_store->DeleteBox(two), 1);
  const double first = Queue("all@home.test", "a@far.test", "first");
  Queue("all@home.test", "a@far.test", "second");
  Pass();
  EXPECT_EQ(CountIn("one@home.test"), 2);
  EXPECT_EQ(CountIn("three@home.test"), 2);
  EXPECT_EQ(CountIn("all@home.test"), 0);
  // The missing member is logged once per message: two messages, two lines.
  EXPECT_EQ(LogCount("A member mailbox of the group all@home.test does not exist"), 2);
  // Each copy is a line of the message's trail; the missing member none.
  for (const char* member : {"one", "three"}) {
    EXPECT_EQ(LogCount(MessageTrailLine("M" + FormatHexID(first), "<all@home.test> copied by the group "
                                                                 "all@home.test to box " +
                                                                     std::string(member) + "@home.test")),
              1)
        << member;
  }
  // The search text stops before the member's name, so it matches the copies to whichever box. Two
  // hits are the lines for one and three, which rules out a line for the deleted member.
  EXPECT_EQ(LogCount(MessageTrailLine("M" + FormatHexID(first), "<all@home.test> copied")), 2);
}

TEST_F(MailRouterKindsTest, AGroupByTurnsGivesEachMemberItsShare) {
  struct Case {
    int perMember;
    int messages;
    // With 2 per member, messages 0 and 1 go to member 0, 2 and 3 to member 1, 4 and 5 to member
    // 2, and message 6 to member 0 again: 3, 2, 2. With 0 the turn changes after a single message,
    // and the first goes to member 1: the order 1, 2, 0, 1 gives 1, 2, 1.
    std::vector<long> counts;  // per member
    // The state left after the last message: the index of the member served last and how many
    // messages it has had in its current turn. In the first case message 6 opens a new turn for
    // member 0, hence 0 and 1.
    uint32_t lastRecip, lastMsg;
  };
  const Case cases[] = {
      {2, 7, {3, 2, 2}, 0, 1},
      {0, 4, {1, 2, 1}, 1, 1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perMember);
    ++round;
    // Fresh members for each round, with the round number in their names, so the counts of one
    // case do not run into the next.
    std::vector<double> members;
    for (int i = 0; i < 3; ++i) {
      members.push_back(AddBox("home.test", "m" + std::to_string(round) + std::to_string(i), kBoxTypeUser));
    }
    const std::string name = "turns" + std::to_string(round);
    const double group = AddBox("home.test", name, kBoxTypeGroup);
    Change<CGroupMessageBox>(group, [&](CGroupMessageBox& box) {
      box.SetDistributionType(1);
      box.SetDistributionMsgs(c.perMember);
      for (double id : members) box.AddGroupMember(id);
    });
    // One message per pass, so the order is the order of arrival.
    for (int i = 0; i < c.messages; ++i) {
      Queue(name + "@home.test", "a@far.test", "turn " + std::to_string(i));
      Pass();
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(CountIn("m" + std::to_string(round) + std::to_string(i) + "@home.test"), c.counts[i]) << i;
    }
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(group));
    // The turn is kept in the settings under a section named after the box id, not in the box
    // record, so it is read from there.
    const std::string section = "GroupBox\\" + box->GetBoxIDAsStr();
    // Neither case expects 99, so a value that was not read cannot pass for a right one.
    uint32_t recip = 99, taken = 99;
    ASSERT_TRUE(RegReadSetting(section.c_str(), "LastRecip", &recip, sizeof recip));
    ASSERT_TRUE(RegReadSetting(section.c_str(), "LastMsg", &taken, sizeof taken));
    EXPECT_EQ(recip, c.lastRecip);
    EXPECT_EQ(taken, c.lastMsg);
  }
}

TEST_F(MailRouterKindsTest, ListShortcutsAddAndRemoveTheSender) {
  const double list = AddBox("home.test", "news", kBoxTypeList);
  Change<CListMessageBox>(list, [](CListMessageBox& box) {
    // The provider is set before the box is written back, so that the members go to the store's
    // own table. The ASSERT leaves just this lambda.
    ASSERT_TRUE(box.SetMemberProvider(kMemberStoreTable));
    box.SetAllowSubscribeStatus(1);
    box.SetOwnerAddress("owner@far.test");
  });
  const double join = AddBox("home.test", "news-join", kBoxTypeListShortcut);
  Change<CListShortCutMessageBox>(join, [&](CListShortCutMessageBox& box) {
    // A shortcut names its list by id and holds no members itself. Which of the two flags is set
    // decides whether mail to it adds or removes the sender.
    box.SetListBoxID(list);
    box.SetAddToStatus(1);
  });
  const double leave = AddBox("home.test", "news-leave", kBoxTypeListShortcut);
  Change<CListShortCutMessageBox>(leave, [&](CListShortCutMessageBox& box) {
    box.SetListBoxID(list);
    box.SetRemoveFromStatus(1);
  });
  const auto isMember = [&](const std::string& address) {
    // Removing tells whether it was there; it is put back after.
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(list));
    auto* kind = dynamic_cast<CListMessageBox*>(box.get());
    CAddress a;
    a.SetInternetEmailAddress(address, 0);
    // A result of 1 means that the address was a member and has been removed, so the answer comes
    // from the same function the leave shortcut's effect is judged by.
    const bool was = ListRemoveMember(*m_store, *kind, a) == 1;
    // Without putting the member back, the check would change what it measures, and asking twice
    // about amy would fail the second time.
    if (was) ListAddMember(*m_store, *kind, a);
    return was;
  };
  // The envelope sender is what joins; the subject and the body play no part here.
  Queue("news-join@home.test", "amy@far.test", "join");
  Queue("news-join@home.test", "ben@far.test", "join");
  Pass();
  EXPECT_TRUE(isMember("amy@far.test"));
  EXPECT_TRUE(isMember("ben@far.test"));
  Queue("news-leave@home.test", "ben@far.test", "leave");
  Pass();
  EXPECT_TRUE(isMember("amy@far.test"));
  EXPECT_FALSE(isMember("ben@far.test"));
  // Mail to a shortcut is used up by the action and does not stay in its box.
  EXPECT_EQ(CountIn("news-join@home.test") + CountIn("news-leave@home.test"), 0);

  // With confirmation the owner is asked instead.
  Change<CListMessageBox>(list, [](CListMessageBox& box) { box.SetReqAuthSubscribeStatus(1); });
  Queue("news-join@home.test", "cat@far.test", "join");
  Pass();
  // The request alone must not add the address: it stays out while the owner has not answered.
  EXPECT_FALSE(isMember("cat@far.test"));
  const std::string request = TextTo("owner@far.test");
  // The request carries the command to add and the list's address, and the next check finds the
  // applicant's address, so the owner can see who wants to join what.
  EXPECT_NE(request.find("ADD news@home.test"), std::string::npos) << request;
  EXPECT_NE(request.find("cat@far.test"), std::string::npos) << request;
}

TEST_F(MailRouterKindsTest, InformationServersAnswerRequestsAndTheIndex) {
  const double info = AddBox("home.test", "info", kBoxTypeInfoServer);
  StoreFile("tea.txt", "Tea costs 3 for $SUBJECT$.\n");
  CInfoServerItem tea;
  tea.m_keyword = "Prices";
  tea.m_subject = "Our prices";
  // The response file becomes the body of the reply, with its variables filled in, so "$SUBJECT$"
  // in tea.txt turns into the subject of the request.
  tea.m_replyAsText = 1;
  tea.m_responseFile = "tea.txt";
  CInfoServerList items;
  items.Add(tea);
  Change<CInfoServerMessageBox>(info, [&](CInfoServerMessageBox& box) {
    box.SetHasItemsStatus(1);
    box.SetName("");
    box.SetAutoReplyStatus(1);
    box.SetAutoReplyTemplate("Nothing asked\r\n\r\nWrite REQUEST and a word.\r\n");
    // The items are stored in a file whose name is derived from the box, not in the box record;
    // the status set above tells the server that there are items.
    items.Save(InfoServerListFileName(box), true);
  });
  // The command is in small letters and the word in capitals, while the item's keyword is
  // "Prices": the match ignores case. The "index" line further down has blanks in front, which
  // must not matter either.
  Queue("info@home.test", "a@far.test", "cups", 0, 0, 0, 0, "", "request PRICES\r\n");
  Queue("info@home.test", "b@far.test", "what", 0, 0, 0, 0, "", "REQUEST nothing\r\n");
  Queue("info@home.test", "c@far.test", "list", 0, 0, 0, 0, "", "  index\r\n");
  Queue("info@home.test", "d@far.test", "hello", 0, 0, 0, 0, "", "Hello\r\n");
  Pass();
  EXPECT_EQ(SubjectsTo("a@far.test"), Locations{"Our prices"});
  // The subject "cups" of the request has replaced the variable in the file.
  EXPECT_NE(TextTo("a@far.test").find("Tea costs 3 for cups."), std::string::npos) << TextTo("a@far.test");
  // An unknown word gets the notice, and (nothing being answered) the
  // box's auto-reply; the index is no answer either.
  EXPECT_EQ(SubjectsTo("b@far.test"), (Locations{"No item: what", "Nothing asked"}));
  EXPECT_EQ(SubjectsTo("c@far.test"), (Locations{"Index of info@home.test", "Nothing asked"}));
  EXPECT_NE(TextTo("c@far.test").find("Prices    Our prices\r\n"), std::string::npos);
  // A body without a command gets the auto-reply and no "No item" notice.
  EXPECT_EQ(SubjectsTo("d@far.test"), Locations{"Nothing asked"});
  EXPECT_EQ(CountIn("info@home.test"), 0);
}

// The program installs the item lists as the source of "$CATALOG INDEX$":
// an information server's reply then names what it holds.
TEST_F(MailRouterKindsTest, AnInformationServersReplyCarriesItsCatalogue) {
  // The sources are set for the whole process, not per store, so they are put back to empty once
  // the pass is done. The second source is left out because this template does not use it.
  SetTemplateBoxSources({InfoServerCatalogItems, {}});
  const double info = AddBox("home.test", "shop", kBoxTypeInfoServer);
  CInfoServerList items;
  for (const auto& [keyword, subject] : {std::pair<const char*, const char*>{"Prices", "Our prices"},
                                         {"Hours", "When we are open"}}) {
    CInfoServerItem item;
    item.m_keyword = keyword;
    item.m_subject = subject;
    items.Add(item);
  }
  Change<CInfoServerMessageBox>(info, [&](CInfoServerMessageBox& box) {
    box.SetHasItemsStatus(1);
    box.SetAutoReplyStatus(1);
    box.SetAutoReplyTemplate("What we hold\r\n\r\n$CATALOG INDEX$\r\nWrite REQUEST and a word.\r\n");
    items.Save(InfoServerListFileName(box), true);
  });
  Queue("shop@home.test", "a@far.test", "hello", 0, 0, 0, 0, "", "Hello\r\n");
  Pass();
  // Reset ahead of the checks, so that a failing one cannot leave the sources installed for later
  // tests.
  SetTemplateBoxSources({});
  EXPECT_EQ(SubjectsTo("a@far.test"), Locations{"What we hold"});
  const std::string text = TextTo("a@far.test");
  // The heading is read from the resources, so the test follows its wording. The keywords are
  // padded to one width, which puts the dashes in line, and the items keep the order in which they
  // were added.
  const std::string catalogue = platform::LoadStringResource(kIdsCatalogHeading) + "\r\n\r\n" +
                                "Prices                 -  Our prices\r\n"
                                "Hours                  -  When we are open\r\n";
  // The last item line brings its own line end and the template adds another, so an empty line
  // stands between the catalogue and the next sentence.
  EXPECT_NE(text.find(catalogue + "\r\nWrite REQUEST and a word."), std::string::npos) << text;
  EXPECT_EQ(text.find("$CATALOG"), std::string::npos) << text;
}

TEST_F(MailRouterKindsTest, AnInformationServerWithAPasswordAnswersOnlyWithIt) {
  const double info = AddBox("home.test", "vault", kBoxTypeInfoServer);
  Change<CInfoServerMessageBox>(info, [&](CInfoServerMessageBox& box) {
    box.SetHasItemsStatus(1);
    EXPECT_EQ(box.SetPassword("sesame"), 1);
    // With the archive status the answered mail stays in the box, so a later pass meets it again.
    box.SetArchiveStatus(1);
  });
  // The password is looked for in the subject; blanks in front of it and further words after it
  // are accepted.
  Queue("vault@home.test", "a@far.test", "   sesame please", 0, 0, 0, 0, "", "INDEX\r\n");
  Queue("vault@home.test", "b@far.test", "open up", 0, 0, 0, 0, "", "INDEX\r\n");
  // The second pass would send another index if the archived request were not known as answered.
  Pass(2);
  EXPECT_EQ(SubjectsTo("a@far.test"), Locations{"Index of vault"});
  // A wrong password gets silence: neither the index nor a notice.
  EXPECT_EQ(SubjectsTo("b@far.test"), Locations{});
  // Archived: both stay, each answered once.
  EXPECT_EQ(CountIn("vault@home.test"), 2);
}

TEST_F(MailRouterKindsTest, AutoRepliesGoOncePerSenderAndNeverToAutomaticMail) {
  Change<CUserMessageBox>(IdOf("joe"), [](CUserMessageBox& box) {
    box.SetAutoReplyStatus(1);
    box.SetAutoReplyTemplate("Away\r\n\r\nI am away.\r\n");
  });
  struct Case {
    const char* from;
    const char* headers;
    // Replies expected after the first two passes. Mail that marks itself as automatic, as list
    // mail or as bulk gets none, while "Auto-Submitted: no" counts as written by a person.
    size_t replies;
  };
  const Case cases[] = {
      {"", "", 0},
      {"bot@far.test", "Auto-Submitted: auto-generated\r\n", 0},
      {"list@far.test", "List-Id: <news.far.test>\r\n", 0},
      {"bulk@far.test", "Precedence: bulk\r\n", 0},
      {"mailer-daemon@far.test", "", 0},
      {"pal@far.test", "Auto-Submitted: no\r\n", 1},
  };
  for (const Case& c : cases) Queue("joe@home.test", c.from, "hi", 0, 0, 0, 0, c.headers);
  // A second message from the same sender in the same pass: the rule must hold within a pass and
  // not just between passes.
  Queue("joe@home.test", "pal@far.test", "again");
  Pass();
  Queue("joe@home.test", "pal@far.test", "and again");
  // Six days on, still inside the interval, so the third message gets no reply either.
  m_now += 6;
  Pass();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // Without a sender there is no address to look replies up under, so such a row is left out
    // here; its mail still counts in joe's total at the end.
    if (*c.from != 0) {
      EXPECT_EQ(SubjectsTo(c.from).size(), c.replies);
    }
  }
  // After the interval the sender is answered again.
  m_now += 2;
  Queue("joe@home.test", "pal@far.test", "a week later");
  Pass();
  // Eight days after the first reply the second one goes out. Four messages from pal have led to
  // two replies.
  EXPECT_EQ(SubjectsTo("pal@far.test"), (Locations{"Away", "Away"}));
  // Answered or not, the mail stays with joe: six rows of the table and three more messages from
  // pal.
  EXPECT_EQ(CountIn("joe@home.test"), 9);
}

// ---- robots

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four digits of six bits: "fig" is 0x666967, split into 25, 38, 37 and 39,
  // which gives "Zmln". A last group of two bytes ends in one "=", a group of one byte in two.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t comes first because char may be signed: a byte above 127 would otherwise
    // spread its sign over the upper bits.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

TEST_F(MailRouterKindsTest, ARobotProgramsOutputComesBackAsTheReply) {
  const std::string output = m_folder.Root() + "/sorted.txt";
  const double robot = AddBox("home.test", "sorter", kBoxTypeRobot);
  Change<CRobotMessageBox>(robot, [&](CRobotMessageBox& box) {
    // "%FILE%" is replaced by the path of the exported message, and sort writes its result to the
    // output path that is attached below.
    box.SetCommandFilePath("sort -o \"" + output + "\" %FILE%");
    box.SetOnArrivalFlag(1);
    box.SetRunCommandFlag(1);
    // The reply carries the output file, so the worker must wait for the program to end before it
    // builds the message.
    box.SetWaitForFinishFlag(1);
    box.SetExportMessagesType(0);
    box.SetDeleteFilesAfterExecutionFlag(1);
    box.SetSendMessageFlag(1);
    box.SetMessageSubject("Sorted");
    box.SetMessageBody("Your lines, sorted.\r\n");
    box.SetSendFiles(1);
    // The path is fixed in advance, so the file named here has to be the one the command writes.
    box.AddPath(output);
  });
  Queue("sorter@home.test", "amy@far.test", "please sort", 0, 0, 0, 0, "", "pear\r\napple\r\nfig\r\n");
  RobotPass();
  std::ifstream in(output, std::ios::binary);
  std::stringstream sorted;
  sorted << in.rdbuf();
  // The exported text ends with an extra empty line, and sorting brings that line to the front.
  EXPECT_EQ(sorted.str(), "\r\napple\r\nfig\r\npear\r\n");
  EXPECT_EQ(CountIn("sorter@home.test"), 0);
  EXPECT_EQ(SubjectsTo("amy@far.test"), Locations{"Sorted"});
  // The output file rides along, Base64-encoded.
  const std::string reply = TextTo("amy@far.test");
  // The 20 bytes encode to 28 digits, short enough for a single line of the reply, so a plain
  // search finds them without a line break in between.
  EXPECT_NE(reply.find(Base64(sorted.str())), std::string::npos) << reply;
  EXPECT_NE(reply.find("Your lines, sorted."), std::string::npos) << reply;
}

TEST_F(MailRouterKindsTest, OneExportFileTakesAllMessagesForOneStart) {
  const std::string lines = m_folder.Root() + "/count.txt";
  const double robot = AddBox("home.test", "counter", kBoxTypeRobot);
  Change<CRobotMessageBox>(robot, [&](CRobotMessageBox& box) {
    // After "sh -c" the first argument arrives as $0, so the script sees the exported file there.
    // It appends the file's text and then "run", so the result shows both what was passed and how
    // often the program was started.
    box.SetCommandFilePath("/bin/sh -c \"cat \\\"$0\\\" >> '" + lines + "'; echo run >> '" + lines + "'\" %FILE%");
    box.SetOnArrivalFlag(1);
    box.SetRunCommandFlag(1);
    box.SetWaitForFinishFlag(1);
    // Type 1 collects the waiting messages in one file, where the test before used type 0.
    box.SetExportMessagesType(1);
  });
  Queue("counter@home.test", "a@far.test", "one", 0, 0, 0, 0, "", "first\r\n");
  Queue("counter@home.test", "b@far.test", "two", 0, 0, 0, 0, "", "second\r\n");
  RobotPass();
  std::ifstream in(lines, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Both messages stand ahead of a single "run", so there was one start. An empty line follows
  // each body, and the last line ends in a bare newline because echo wrote it.
  EXPECT_EQ(text.str(), "first\r\n\r\nsecond\r\n\r\nrun\n");
  EXPECT_EQ(CountIn("counter@home.test"), 0);
  // Without a reply message nobody is answered; an empty box starts nothing.
  EXPECT_EQ(SubjectsTo("a@far.test"), Locations{});
  RobotPass();
  std::ifstream again(lines, std::ios::binary);
  std::stringstream after;
  after << again.rdbuf();
  // With the box empty no further "run" was appended, so the program was not started again.
  EXPECT_EQ(after.str(), text.str());
}

TEST_F(MailRouterKindsTest, AProgramThatFailsOrOverrunsLeavesNoReply) {
  struct Case {
    const char* name;
    std::string command;
    // The time limit is a fraction of a day, so 1.5 / 86400 is one and a half seconds; the log
    // gives it in whole seconds as 1 s. With 0 no limit is set.
    double waitDays;
    const char* log;
    // A program that could not be started leaves its message in the box. The slow one was started,
    // so its message counts as used up even though it was stopped.
    long left;  // envelopes that stay in the box
  };
  const Case cases[] = {
      {"missing", "/corvane/no/such/program %FILE%", 0, "Robot program could not be started", 1},
      {"slow", "/bin/sh -c \"sleep 60 & sleep 60\"", 1.5 / 86400, "ran longer than 1 s", 0},
      {"other", "/bin/true", 0, "needs the server to run as root", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double robot = AddBox("home.test", c.name, kBoxTypeRobot);
    Change<CRobotMessageBox>(robot, [&](CRobotMessageBox& box) {
      box.SetCommandFilePath(c.command);
      box.SetOnArrivalFlag(1);
      box.SetRunCommandFlag(1);
      box.SetWaitForFinishFlag(1);
      box.SetWaitForTimeFlag(c.waitDays > 0);
      box.SetRuleWaitTime(c.waitDays);
      box.SetSendMessageFlag(1);
      box.SetSendMessage(1);
      box.SetMessageSubject("Done");
      if (std::string(c.name) == "other") {
        // Asks for the program to run under another account. The name is one no system should
        // have, so the case fails with or without root rights.
        box.SetUseAccountFlag(1);
        box.SetAccountName("corvane-no-such-user-x7");
      }
    });
    const std::string address = std::string(c.name) + "@home.test";
    // Each case has its own sender, so a stray reply can be traced to the program that caused it.
    const std::string sender = std::string("x-") + c.name + "@far.test";
    Queue(address, sender, "run", 0, 0, 0, 0, "", "data\r\n");
    const uint64_t begin = platform::TickCountMs();
    RobotPass();
    // The slow command sleeps for 60 seconds, in the shell and in a background child. Ending
    // within 30 seconds shows that the limit cut it short and that the child did not hold the
    // worker up.
    EXPECT_LT(platform::TickCountMs() - begin, 30000u);
    EXPECT_EQ(SubjectsTo(sender), Locations{});
    EXPECT_EQ(CountIn(address), c.left);
    // As root the server gets as far as the logon and logs a different line, so the text in the
    // table does not apply. The checks on the reply and the box have been made by then.
    if (std::string(c.name) == "other" && LogHas("cannot log on as")) continue;  // the server runs as root
    EXPECT_TRUE(LogHas(c.log)) << c.log;
  }
}

TEST(RobotBoxes, CommandLines) {
  // The last argument asks for quotes around the path; without it a path with a blank is put in as
  // it stands.
  EXPECT_EQ(RobotCommandLine("run %FILE% -x", "/tmp/a b", false), "run /tmp/a b -x");
  // The text right behind the placeholder is set off by a blank after the closing quote, so "-x"
  // remains an argument of its own.
  EXPECT_EQ(RobotCommandLine("run %FILE%-x", "/tmp/ab", true), "run \"/tmp/ab\" -x");
  // Without a placeholder the command stays as it is and the path is not appended.
  EXPECT_EQ(RobotCommandLine("run -x", "/tmp/ab", true), "run -x");
}

}  // namespace

namespace {

TEST_F(MailRouterKindsTest, ARobotStillRunningGetsNoSecondWorker) {
  const std::string runs = m_folder.Root() + "/runs.txt";
  // The program looks for this file and ends when it appears, so the test decides how long the
  // worker is busy.
  const std::string gate = m_folder.Root() + "/gate";
  const double robot = AddBox("home.test", "slowbot", kBoxTypeRobot);
  Change<CRobotMessageBox>(robot, [&](CRobotMessageBox& box) {
    // The program runs until the test opens the gate (at most a minute),
    // however long a loaded machine takes over the passes beside it.
    box.SetCommandFilePath("/bin/sh -c \"echo run >> '" + runs + "'; for i in $(seq 1200); do [ -e '" + gate +
                           "' ] && break; sleep 0.05; done\"");
    box.SetOnArrivalFlag(1);
    box.SetRunCommandFlag(1);
    box.SetWaitForFinishFlag(1);
    box.SetSendMessageFlag(1);
    box.SetSendMessage(1);
    box.SetMessageSubject("Done");
  });
  const auto lines = [&] {
    // The program appends one line per start, so the number of lines is the number of starts. A
    // file that does not exist yet counts as 0.
    std::ifstream in(runs);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  // Passes beside the worker: mail for joe moves through the in-box while
  // the worker deletes its envelopes and queues its reply there.
  int joes = 0;
  const auto passesWhileTheWorkerRuns = [&] {
    // A wait of 0 just asks whether the workers are done. The loop is bounded, so a worker that
    // hangs is left to the timed wait below and fails there.
    for (int i = 0; i < 400 && !WaitForRobotWorkers(0); ++i) {
      Queue("joe@home.test", "c@far.test", "beside " + std::to_string(++joes));
      Pass();
    }
    ASSERT_TRUE(WaitForRobotWorkers(60000));
  };
  Queue("slowbot@home.test", "a@far.test", "one");
  Pass();
  // Called directly and not through RobotPass, which would wait for the worker and so block until
  // the gate is opened.
  RunRobotBoxes(*m_store);
  // Waits up to 6000 times 10 ms, a minute, for the program's first line. Going on before that
  // would test a worker that may not have started its program.
  for (int i = 0; i < 6000 && lines() == 0; ++i) platform::SleepMs(10);
  ASSERT_EQ(lines(), 1);
  // The worker waits for its program: a second message and a pass now
  // start nothing more.
  Queue("slowbot@home.test", "b@far.test", "two");
  Pass();
  // The box now has new mail and a running worker, the state in which a second start must be held
  // back.
  RunRobotBoxes(*m_store);
  for (int i = 0; i < 3; ++i) {
    Queue("joe@home.test", "c@far.test", "beside " + std::to_string(++joes));
    Pass();
  }
  // Confirms that the worker was really busy during the passes above; otherwise they would prove
  // nothing.
  EXPECT_FALSE(WaitForRobotWorkers(0));
  // Creating the file opens the gate. The temporary stream closes at the end of the statement, and
  // the file stays, so the second run finds the gate open and ends at once.
  std::ofstream(gate).put('\n');
  passesWhileTheWorkerRuns();
  EXPECT_EQ(lines(), 1);
  // The message that came during the run is still in the box: the worker removed just the one it
  // was started for.
  EXPECT_EQ(CountIn("slowbot@home.test"), 1);
  // With the first worker gone, the waiting message gets a start of its own.
  RunRobotBoxes(*m_store);
  passesWhileTheWorkerRuns();
  EXPECT_EQ(lines(), 2);
  EXPECT_EQ(CountIn("slowbot@home.test"), 0);
  // Each sender has its one reply, and every message for joe arrived.
  Pass();
  EXPECT_EQ(SubjectsTo("a@far.test"), Locations{"Done"});
  EXPECT_EQ(SubjectsTo("b@far.test"), Locations{"Done"});
  // The counter went up with each message queued for joe, so an equal number shows that none was
  // lost or doubled while the worker changed the same in-box.
  EXPECT_EQ(CountIn("joe@home.test"), joes);
}

TEST_F(MailRouterKindsTest, RobotSchedulesAreDueOncePerOccurrence) {
  struct Case {
    const char* name;
    int type;
    double start;  // start date and time of day
    double last;   // the last run (0: none recorded)
    double now;
    int due;
  };
  // Dates are numbers of days, with the time of day as the fraction; 9:30 is 9.5 / 24, about
  // 0.396.
  const double start = OleDate(2024, 3, 4, 9, 30);  // a Monday
  // The types run from 0 to 5: one time, daily, weekly, two-weekly, monthly and yearly. A row is
  // due when the date fits the start date's pattern, the time of day has passed and that
  // occurrence has not been run. For two weeks, March 11 is 7 days after the start and not due,
  // while March 18 is 14 days after it and due.
  const Case cases[] = {
      {"one time, passed", 0, start, 0, OleDate(2024, 3, 4, 10, 0), 1},
      {"one time, already run", 0, start, start, OleDate(2024, 3, 5, 10, 0), 0},
      {"one time, to come", 0, start, 0, OleDate(2024, 3, 4, 9, 0), 0},
      {"daily, today's time passed", 1, start, OleDate(2024, 3, 5, 9, 31), OleDate(2024, 3, 6, 9, 45), 1},
      {"daily, run today", 1, start, OleDate(2024, 3, 6, 9, 31), OleDate(2024, 3, 6, 12, 0), 0},
      {"daily, before the time", 1, start, OleDate(2024, 3, 5, 9, 31), OleDate(2024, 3, 6, 9, 0), 0},
      {"weekly, on Monday", 2, start, OleDate(2024, 3, 4, 9, 31), OleDate(2024, 3, 11, 9, 45), 1},
      {"weekly, on Tuesday", 2, start, OleDate(2024, 3, 4, 9, 31), OleDate(2024, 3, 12, 9, 45), 0},
      {"two weeks, one passed", 3, start, OleDate(2024, 3, 4, 9, 31), OleDate(2024, 3, 11, 9, 45), 0},
      {"two weeks, two passed", 3, start, OleDate(2024, 3, 4, 9, 31), OleDate(2024, 3, 18, 9, 45), 1},
      {"monthly, the 4th", 4, start, OleDate(2024, 3, 4, 9, 31), OleDate(2024, 4, 4, 9, 45), 1},
      {"monthly, the 5th", 4, start, OleDate(2024, 3, 4, 9, 31), OleDate(2024, 4, 5, 9, 45), 0},
      {"yearly", 5, start, OleDate(2024, 3, 4, 9, 31), OleDate(2025, 3, 4, 9, 45), 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double id = AddBox("home.test", "sched" + std::to_string(++n), kBoxTypeRobot);
    Change<CRobotMessageBox>(id, [&](CRobotMessageBox& box) {
      box.SetOnScheduleFlag(1);
      box.SetScheduleType(c.type);
      // The box keeps the day and the time of day in separate fields, so the start is split into
      // its whole part and its fraction.
      box.SetScheduleDate(std::floor(c.start));
      box.SetScheduleTime(c.start - std::floor(c.start));
    });
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    auto* robot = dynamic_cast<CRobotMessageBox*>(box.get());
    ASSERT_NE(robot, nullptr);
    // The last run is kept in the settings under "Last" and the box id, outside the box record, so
    // writing the box back does not touch it.
    const std::string name = "Last" + std::to_string(static_cast<long>(id));
    // With 0 no entry is written, which stands for a robot that has not run yet.
    if (c.last != 0) {
      ASSERT_TRUE(RegWriteSetting("Robot", name.c_str(), kRegBinary, &c.last, sizeof c.last));
    }
    EXPECT_EQ(RobotScheduleIsDue(*robot, c.now), c.due);
    // A due run is recorded, so the same moment is not due twice.
    if (c.due != 0) {
      double recorded = 0;
      ASSERT_TRUE(RegReadSetting("Robot", name.c_str(), &recorded, sizeof recorded));
      // What is recorded is the moment of the check, not the scheduled time: 9:45 and not 9:30.
      EXPECT_EQ(recorded, c.now);
      // Asking has a side effect: a due answer marks the occurrence as run, so a caller must act
      // on the first answer and cannot ask again.
      EXPECT_EQ(RobotScheduleIsDue(*robot, c.now), 0);
    }
  }
}

}  // namespace
