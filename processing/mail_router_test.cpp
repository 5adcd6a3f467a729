// Tests of the routing pass over a real store: where each envelope ends
// (local box, out-box, the domain's undeliverable road), quotas, retries
// with their counts and the final return with a notification, the hop
// count, and the envelope states that no run would take.
#include "processing/mail_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include <unistd.h>

#include "platform/file.h"
#include "platform/ole_date.h"
#include "platform/process.h"
#include "processing/router_test_env.h"
#include "store/group_sync.h"
#include "store/store_commit.h"
#include "store/storage_provider.h"
#include "store/store_instances.h"
#include "store/store_orphans.h"

namespace {

// Records what the rule lists were asked to do; no rule applies.
class RecordingRules : public IMailRuleList {
 public:
  RecordingRules(std::string queue, std::vector<std::string>* seen) : m_queue(std::move(queue)), m_seen(seen) {}
  size_t Size() const override { return 1; }
  int Apply(size_t, CMessageStore&, CMessageFolder&, CMessageEnvelope& envelope) override {
    m_seen->push_back(m_queue + " " + envelope.GetInternetEmailAddress());
    return 0;
  }

 private:
  std::string m_queue;
  std::vector<std::string>* m_seen;
};

class MailRouterTest : public RouterTestEnv {
 protected:
  void WriteReturnSettings(uint32_t returnToSender, uint32_t days, uint32_t method, uint32_t warnDays) {
    WriteNumber("Delivery", "ReturnToSender", returnToSender);
    WriteNumber("Delivery", "ReturnToSenderDays", days);
    WriteNumber("Delivery", "ReturnToSenderMethod", method);
    WriteNumber("Delivery", "ReturnToSenderWarnDays", warnDays);
  }

  // A pass whose robot step raises the stop flag; 0 when the steps after
  // it ended the pass as they should.
  int StopDuringRobotStep() {
    std::vector<std::string> ran;
    const auto step = [&ran](const char* name, bool stops) {
      return [&ran, name, stops](CMessageStore&) {
        ran.push_back(name);
        if (stops) RequestServerStop();
      };
    };
    RouterHooks hooks;
    hooks.routeRobotBoxes = step("robot", true);
    hooks.routeListBoxes = step("list", false);
    hooks.checkRelayBoxConnections = step("relay", false);
    hooks.routeServiceBoxes = [service = step("service", false)](CMessageStore& store, const RouterHooks::ForwardBox&) {
      service(store);
    };
    SetRouterHooks(hooks);
    const int rc = Router()->RoutePass();
    return rc == 1 && ran == std::vector<std::string>{"robot", "list"} ? 0 : 1;
  }

};

using Locations = std::vector<std::string>;

TEST_F(MailRouterTest, EachEnvelopeEndsWhereItsAddressAndDomainSay) {
  const double catchBox = AddBox("home.test", "catch", kBoxTypeUser);
  AddDomain("ret.test", kUndeliverableReturn);
  AddDomain("pass.test", kUndeliverablePassOn);
  AddDomain("tobox.test", kUndeliverableToBox, catchBox);
  AddDomain("tonobox.test", kUndeliverableToBox, 987654);
  const double other = AddDomain("other.test");
  AddBox("other.test", "joe", kBoxTypeUser);
  AddDomain("todom.test", kUndeliverableToDomain, other);
  AddDomain("tonodom.test", kUndeliverableToDomain, 987654);
  const double loopA = AddDomain("loopa.test");
  const double loopB = AddDomain("loopb.test", kUndeliverableToDomain, loopA);
  SetUndeliverable("loopa.test", kUndeliverableToDomain, loopB);
  std::vector<std::string> rulesSeen;
  RouterHooks hooks;
  hooks.loadRules = [&rulesSeen](const std::string& path) -> std::unique_ptr<IMailRuleList> {
    return std::make_unique<RecordingRules>(path.substr(path.rfind('/') + 1), &rulesSeen);
  };
  SetRouterHooks(hooks);

  struct Case {
    const char* to;
    const char* from;
    unsigned type;
    Locations where;
    const char* noticeTo;  // the address a notice goes to, or null
    const char* notice;    // where|subject of it
  };
  const Case cases[] = {
      {"joe@home.test", "a1@far.test", 0, {"joe@home.test Inbox"}, nullptr, nullptr},
      {"joe", "a2@far.test", 0, {"joe@home.test Inbox"}, nullptr, nullptr},  // the primary domain
      {"bob@far.test", "joe@home.test", 0, {"out 0"}, nullptr, nullptr},
      {"kim@far.test", "joe@home.test", 1, {"out 0"}, nullptr, nullptr},
      {"nobody@home.test", "a5@far.test", 0, {"postmaster@home.test Inbox"}, nullptr, nullptr},
      {"nobody@ret.test", "a6@far.test", 0, {}, "a6@far.test", "out|Unknown: case 6"},
      {"nobody@pass.test", "a7@far.test", 0, {"out 0"}, nullptr, nullptr},
      {"nobody@tobox.test", "a8@far.test", 0, {"catch@home.test Inbox"}, nullptr, nullptr},
      {"nobody@tonobox.test", "a9@far.test", 0, {"postmaster@tonobox.test Inbox"}, nullptr, nullptr},
      {"joe@todom.test", "a10@far.test", 0, {"joe@other.test Inbox"}, nullptr, nullptr},
      {"zed@todom.test", "a11@far.test", 0, {"postmaster@other.test Inbox"}, nullptr, nullptr},
      {"nobody@tonodom.test", "a12@far.test", 0, {"postmaster@tonodom.test Inbox"}, nullptr, nullptr},
      // Two domains that pass unknown mail to each other: it waits.
      {"nobody@loopa.test", "a13@far.test", 0, {"in 0"}, nullptr, nullptr},
  };
  std::vector<double> ids;
  int n = 0;
  for (const Case& c : cases) ids.push_back(Queue(c.to, c.from, "case " + std::to_string(++n), 0, 0, 0, c.type));
  Pass(2);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.to) + " (case " + std::to_string(i + 1) + ")");
    // Mail for an unknown name reaches its box as a copy of the message.
    EXPECT_EQ(WhereSubject("case " + std::to_string(i + 1)), c.where);
    if (c.noticeTo != nullptr) {
      EXPECT_EQ(NoticesTo(c.noticeTo), Locations{c.notice});
    }
  }
  EXPECT_TRUE(LogHas("undeliverable mail for tonodom.test"));
  EXPECT_TRUE(LogHas("lead in a circle"));
  // Inbound rules see ordinary mail; outbound rules only the remote kind;
  // an envelope of type 1 passes both lists by.
  auto saw = [&](const std::string& what) {
    return std::find(rulesSeen.begin(), rulesSeen.end(), what) != rulesSeen.end();
  };
  StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
  StoreHold<CMessageBox> outBox(m_store.get(), m_store->GetOutBox());
  EXPECT_TRUE(saw(inBox->GetIDAsStr() + ".rul bob@far.test"));
  EXPECT_TRUE(saw(outBox->GetIDAsStr() + ".rul bob@far.test"));
  EXPECT_TRUE(saw(inBox->GetIDAsStr() + ".rul joe@home.test"));
  EXPECT_FALSE(saw(outBox->GetIDAsStr() + ".rul joe@home.test"));
  EXPECT_FALSE(saw(inBox->GetIDAsStr() + ".rul kim@far.test"));
  EXPECT_FALSE(saw(outBox->GetIDAsStr() + ".rul kim@far.test"));
}

// A message for many names the domain has no box for reaches the
// postmaster box (or the domain's undeliverable box) once, the names in a
// field of that copy and in the log; the message's other recipients get it
// as it was sent.
TEST_F(MailRouterTest, AMessageForManyUnknownNamesReachesTheCatchBoxOnce) {
  const double catchBox = AddBox("home.test", "catch", kBoxTypeUser);
  AddDomain("tobox.test", kUndeliverableToBox, catchBox);
  AddDomain("nopm.test");  // a domain without a postmaster box keeps its mail
  {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("nopm.test"));
    StoreHold<CMessageBox> postmaster(m_store.get(), domain->FindBox("postmaster"));
    ASSERT_TRUE(postmaster);
    ASSERT_EQ(domain->DeleteBox(postmaster.get(), false), 1);
  }
  const std::string body = "line one\r\n.dot\r\n";
  const double id = Queue("joe@home.test", "a@far.test", "many", 0, 0, 0, 0, "To: list\r\n", body);
  std::vector<std::string> unknown;
  StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
  auto add = [&](const std::string& to) {
    StoreHold<CMessageEnvelope> envelope(m_store.get(), inBox->NewEnvelope());
    envelope->SetMessageID(id);
    ASSERT_EQ(envelope->SetInternetEmailAddress(to), 1);
    envelope->SetCreateDate(m_now);
    ASSERT_EQ(inBox->AddEnvelope(envelope.get()), 1);
  };
  for (int i = 0; i < 30; ++i) {
    unknown.push_back("nobody" + std::to_string(i) + "@home.test");
    add(unknown.back());
  }
  add("x1@tobox.test");
  add("x2@tobox.test");
  add("y@nopm.test");
  // A second message for one unknown name gets a copy of its own.
  const double other = Queue("single@home.test", "b@far.test", "single");
  Pass();

  EXPECT_EQ(Where(id), (Locations{"in 0", "joe@home.test Inbox"}));
  EXPECT_EQ(WhereSubject("many"),
            (Locations{"catch@home.test Inbox", "in 0", "joe@home.test Inbox", "postmaster@home.test Inbox"}));
  EXPECT_EQ(WhereSubject("single"), Locations{"postmaster@home.test Inbox"});
  EXPECT_EQ(Where(other), Locations{}) << "the message went with its envelope";

  // The names of the field, in any order.
  auto namesOf = [](const std::string& field) {
    std::vector<std::string> out;
    for (size_t start = 0; start <= field.size();) {
      const size_t comma = std::min(field.find(", ", start), field.size());
      out.push_back(field.substr(start, comma - start));
      start = comma + 2;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> names = unknown;
  std::sort(names.begin(), names.end());
  for (const Placed& p : All()) {
    if (p.subject != "many" || p.messageId == id) continue;
    SCOPED_TRACE(p.where);
    const std::string text = ExportText(p.messageId);
    const std::string original = "From: <a@far.test>\r\nSubject: many\r\nTo: list\r\n\r\n" + body;
    ASSERT_GT(text.size(), original.size());
    EXPECT_EQ(text.substr(text.size() - original.size()), original) << "the message follows the field whole";
    StoreHold<CMessage> copy(m_store.get(), m_store->FindMessage(p.messageId));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetLength(), static_cast<double>(text.size()));
    EXPECT_EQ(copy->GetWhoFrom(), "a@far.test");
    std::string field = copy->GetFromInternetHeader("X-Unknown-Recipients:");
    field.erase(std::remove(field.begin(), field.end(), '\t'), field.end());
    if (p.where == "catch@home.test Inbox") {
      EXPECT_EQ(namesOf(field), (std::vector<std::string>{"x1@tobox.test", "x2@tobox.test"}));
    } else {
      EXPECT_EQ(namesOf(field), names);
      // Folded into lines of the usual length.
      for (size_t start = 0, end; start < text.size() && text.compare(start, 2, "\r\n") != 0; start = end + 2) {
        end = text.find("\r\n", start);
        EXPECT_LE(end - start, 78u) << text.substr(start, end - start);
      }
    }
  }
  for (const std::string& name : unknown) EXPECT_TRUE(LogHas("<" + name + "> has no box here")) << name;
  EXPECT_TRUE(LogHas("for 30 unknown name(s), routed to the postmaster box postmaster@home.test"));
  EXPECT_TRUE(LogHas("for 2 unknown name(s), routed to box catch@home.test"));
  EXPECT_TRUE(LogHas("nopm.test has no postmaster box"));

  // The next pass leaves everything where it is.
  Pass();
  EXPECT_EQ(WhereSubject("many"),
            (Locations{"catch@home.test Inbox", "in 0", "joe@home.test Inbox", "postmaster@home.test Inbox"}));
}

// A message whose files were still being committed when the walk came to
// some of its envelopes: the unknown names it held wait with them for the
// next pass, which makes the one copy.
TEST_F(MailRouterTest, UnknownNamesOfAMessageStoredDuringTheWalkGoIntoOneCopy) {
  const double other = Queue("joe@home.test", "b@far.test", "other");
  std::optional<CStoreCommit> commit(std::in_place, m_store.get(), StoreCommitRounds::kFilesWithRows);
  const double id = Queue("aaa@home.test", "a@far.test", "split");
  {
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    StoreHold<CMessageEnvelope> envelope(m_store.get(), inBox->NewEnvelope());
    envelope->SetMessageID(id);
    ASSERT_EQ(envelope->SetInternetEmailAddress("zzz@home.test"), 1);
    ASSERT_EQ(inBox->AddEnvelope(envelope.get()), 1);
  }
  // The walk takes aaa (its message still committing: left), then joe,
  // whose scan sees the commit end, then zzz.
  RouterHooks hooks;
  hooks.spamScanBegin = [&](CMessageStore&, CMessageBox&) -> RouterHooks::EnvelopeScan {
    return [&](CMessageStore&, CMessageBox&, CMessageEnvelope& envelope, CMessage&) {
      if (envelope.GetMessageID() == other && commit) {
        EXPECT_EQ(commit->Sync(), 1);
        commit.reset();
      }
      return 0;
    };
  };
  SetRouterHooks(hooks);
  Pass();
  EXPECT_FALSE(commit.has_value()) << "the walk never came to joe";
  EXPECT_EQ(Where(other), Locations{"joe@home.test Inbox"});
  EXPECT_EQ(WhereSubject("split"), (Locations{"in 0", "in 0"}));
  Pass();
  EXPECT_EQ(WhereSubject("split"), Locations{"postmaster@home.test Inbox"});
  for (const Placed& p : All()) {
    if (p.subject != "split") continue;
    StoreHold<CMessage> copy(m_store.get(), m_store->FindMessage(p.messageId));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetFromInternetHeader("X-Unknown-Recipients:"), "aaa@home.test, zzz@home.test");
  }
}

TEST_F(MailRouterTest, MailWithNobodyToReturnItToIsReportedToThePostmaster) {
  AddDomain("ret.test", kUndeliverableReturn);
  const double bounce = Queue("nobody@ret.test", "", "bounce");
  // A message that says it was written by a program is not answered.
  const double automatic = Queue("nobody@ret.test", "robot@far.test", "automatic", 0, 0, 0, 0,
                                 "Auto-Submitted: auto-replied\r\n");
  Pass();
  EXPECT_EQ(Where(bounce), Locations{});
  EXPECT_EQ(Where(automatic), Locations{});
  EXPECT_EQ(NoticesTo("postmaster@home.test"), Locations{"postmaster@home.test Inbox|Unknown: bounce"});
  EXPECT_EQ(NoticesTo("robot@far.test"), Locations{});
}

TEST_F(MailRouterTest, QuotasRefuseOnlyWhatPassesTheLimit) {
  const auto setQuota = [this](const std::string& name, int size, int count) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(AddBox("home.test", name, kBoxTypeUser)));
    auto* user = dynamic_cast<CUserMessageBox*>(box.get());
    ASSERT_NE(user, nullptr);
    user->SetQuotaStatus(1);
    user->SetMessageSizeQuota(size);
    user->SetMessageQuota(count);
    ASSERT_EQ(m_store->ReplaceBox(box.get()), 1);
  };
  setQuota("small", 1, 0);
  setQuota("few", 0, 1);
  // The length of a message grows with its body byte for byte.
  const double probe = StoreMessage("p@far.test", "From: <s1@far.test>\r\nSubject: size 1\r\n", "x");
  StoreHold<CMessage> probed(m_store.get(), m_store->FindMessage(probe));
  ASSERT_NE(probed, nullptr);
  const long baseLength = static_cast<long>(probed->GetLength());
  const auto bodyFor = [&](long length) { return std::string(size_t(length - baseLength + 1), 'x'); };

  struct Case {
    const char* to;
    const char* from;
    long length;  // 0: a short message
    Locations where;
    Locations notices;
  };
  const Case cases[] = {
      {"small@home.test", "s1@far.test", 1024, {"small@home.test Inbox"}, {}},
      {"small@home.test", "s2@far.test", 1025, {}, {"out|Quota: size 2"}},
      {"few@home.test", "c1@far.test", 0, {"few@home.test Inbox"}, {}},
      {"few@home.test", "c2@far.test", 0, {"few@home.test Inbox"}, {}},  // one message in it, limit 1
      {"few@home.test", "c3@far.test", 0, {}, {"out|Quota: count 3"}},  // two in it
  };
  std::vector<double> ids;
  int sizeCase = 0, countCase = 0;
  for (const Case& c : cases) {
    const std::string subject =
        c.length != 0 ? "size " + std::to_string(++sizeCase) : "count " + std::to_string(++countCase);
    ids.push_back(Queue(c.to, c.from, subject, 0, 0, 0, 0, "", c.length != 0 ? bodyFor(c.length) : "Hi\r\n"));
    if (c.length != 0) {
      StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(ids.back()));
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(static_cast<long>(message->GetLength()), c.length);
    }
  }
  Pass();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].from);
    EXPECT_EQ(Where(ids[i]), cases[i].where);
    EXPECT_EQ(NoticesTo(cases[i].from), cases[i].notices);
  }
}

TEST_F(MailRouterTest, RetriesByAgeWarnOnceAndReturnAfterTheirTime) {
  WriteReturnSettings(1, 5, 0, 2);
  SetWarnRecordClearedAt(m_now);
  struct Case {
    const char* from;
    double ageDays;
    Locations where;
    Locations notices;
  };
  const Case cases[] = {
      {"w@far.test", 2.125, {"out 0"}, {"out|Delayed: retry w"}},
      {"r@far.test", 6.0, {}, {"out|Failed: retry r"}},
      {"e@far.test", 5.0, {"out 0"}, {}},  // exactly the limit: tried again
      {"y@far.test", 1.0, {"out 0"}, {}},
  };
  std::vector<double> ids;
  for (const Case& c : cases) {
    ids.push_back(Queue("bob@far.test", c.from, std::string("retry ") + c.from[0], kEnvelopeStateRetry, 1,
                        m_now - c.ageDays));
  }
  Pass();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].from);
    EXPECT_EQ(Where(ids[i]), cases[i].where);
    EXPECT_EQ(NoticesTo(cases[i].from), cases[i].notices);
  }
  // A second failure on the same day brings no second warning.
  Requeue(ids[0], "bob@far.test");
  m_now += 0.1;
  Pass();
  EXPECT_EQ(Where(ids[0]), Locations{"out 0"});
  EXPECT_EQ(NoticesTo("w@far.test"), Locations{"out|Delayed: retry w"});
}

TEST_F(MailRouterTest, RetriesByCountEndInAReturnWithANotification) {
  WriteReturnSettings(1, 3, 1, 2);
  const double id = Queue("bob@far.test", "joe@home.test", "counted");
  Pass();
  ASSERT_EQ(Where(id), Locations{"out 0"});

  // Each failed attempt raises the tries; the pass sends it out again,
  // warns at 2 and returns it once the tries pass 3.
  struct Step {
    Locations where;
    unsigned tries;
    Locations notices;
  };
  const Step steps[] = {
      {{"out 0"}, 1, {}},
      {{"out 0"}, 2, {"joe@home.test Inbox|Delayed: counted"}},
      {{"out 0"}, 3, {"joe@home.test Inbox|Delayed: counted"}},
      {{}, 0, {"joe@home.test Inbox|Delayed: counted", "joe@home.test Inbox|Failed: counted"}},
  };
  int attempt = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("attempt " + std::to_string(++attempt));
    Requeue(id, "bob@far.test");
    Pass();
    EXPECT_EQ(Where(id), step.where);
    if (!step.where.empty()) {
      for (const Placed& p : All()) {
        if (p.messageId == id) {
          EXPECT_EQ(p.tries, step.tries);
        }
      }
    }
    EXPECT_EQ(NoticesTo("joe@home.test"), step.notices);
  }
  // The two notifications report the recipient's state in the report part.
  std::vector<double> notices;
  for (const Placed& p : All()) {
    if (p.to == "joe@home.test") notices.push_back(p.messageId);
  }
  ASSERT_EQ(notices.size(), 2u);
  std::string delayed = ExportText(notices[0]), failed = ExportText(notices[1]);
  if (delayed.find("Action: delayed") == std::string::npos) std::swap(delayed, failed);
  EXPECT_NE(delayed.find("Action: delayed"), std::string::npos) << delayed;
  EXPECT_NE(delayed.find("Status: 4.3.0"), std::string::npos) << delayed;
  EXPECT_NE(delayed.find("bob@far.test"), std::string::npos);
  EXPECT_NE(failed.find("Action: failed"), std::string::npos) << failed;
  EXPECT_NE(failed.find("Status: 5.3.0"), std::string::npos) << failed;
}

TEST_F(MailRouterTest, AnExpiredEnvelopeFollowsTheReturnSetting) {
  struct Case {
    uint32_t returnToSender;
    const char* returnServer;
    Locations where;
    size_t notices;
  };
  const Case cases[] = {
      {2, "127.0.0.2", {"out 4"}, 0},
      {2, "", {}, 1},  // no return server: returned to the sender
      {0, "", {"out 0"}, 0},
      {1, "", {}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string from = "x" + std::to_string(++n) + "@far.test";
    SCOPED_TRACE(from);
    WriteReturnSettings(c.returnToSender, 3, 1, 2);
    WriteText("Delivery", "ReturnSMTPServer", c.returnServer);
    const double id = Queue("bob@far.test", from, "expired", kEnvelopeStateRetry, 4);
    Pass();
    EXPECT_EQ(Where(id), c.where);
    EXPECT_EQ(NoticesTo(from).size(), c.notices);
  }
}

TEST_F(MailRouterTest, NoEnvelopeIsLeftInAStateThatNoRunTakes) {
  WriteReturnSettings(1, 3, 1, 2);
  const double inOne = Queue("joe@home.test", "a@far.test", "in 1", 1);
  const double inThree = Queue("joe@home.test", "b@far.test", "in 3", 3);
  const double inFour = Queue("bob@far.test", "c@far.test", "in 4", kEnvelopeStateReturnServer);
  const double outIds[] = {StoreMessage("d@far.test", "Subject: out\r\n", "x"),
                           StoreMessage("e@far.test", "Subject: out\r\n", "x"),
                           StoreMessage("f@far.test", "Subject: out\r\n", "x"),
                           StoreMessage("g@far.test", "Subject: out 4\r\n", "x")};
  ASSERT_TRUE(QueueOut(outIds[0], "bob@far.test", 1));
  ASSERT_TRUE(QueueOut(outIds[1], "bob@far.test", 2));
  ASSERT_TRUE(QueueOut(outIds[2], "bob@far.test", 3));
  // Waiting for a return server, though "ReturnToSender" is 1 now.
  ASSERT_TRUE(QueueOut(outIds[3], "bob@far.test", kEnvelopeStateReturnServer));
  Pass();
  EXPECT_EQ(Where(inOne), Locations{"in 0"});
  EXPECT_EQ(Where(inThree), Locations{"in 0"});
  EXPECT_EQ(Where(inFour), Locations{"in 0"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Where(outIds[i]), Locations{"out 0"});
  EXPECT_EQ(Where(outIds[3]), Locations{"in 2"});

  Pass();
  EXPECT_EQ(Where(inOne), Locations{"joe@home.test Inbox"});
  EXPECT_EQ(Where(inThree), Locations{"joe@home.test Inbox"});
  EXPECT_EQ(Where(inFour), Locations{"out 0"});
  EXPECT_EQ(Where(outIds[3]), Locations{"out 0"}) << "tries 0 have not expired: tried again";

  // While a return-server run will come, state 4 stays for it.
  WriteReturnSettings(2, 3, 1, 2);
  WriteText("Delivery", "ReturnSMTPServer", "127.0.0.2");
  const double waiting = StoreMessage("h@far.test", "Subject: out 4\r\n", "x");
  ASSERT_TRUE(QueueOut(waiting, "bob@far.test", kEnvelopeStateReturnServer));
  Pass();
  EXPECT_EQ(Where(waiting), Locations{"out 4"});
}

TEST_F(MailRouterTest, AnEnvelopeRequeuedDuringTheNewMailWalkWaitsForTheNextPass) {
  const double outgoing = StoreMessage("joe@home.test", "Subject: outgoing\r\n", "x");
  ASSERT_TRUE(QueueOut(outgoing, "bob@far.test"));
  Queue("joe@home.test", "a@far.test", "first");
  Queue("joe@home.test", "b@far.test", "second");
  // A delivery thread gives up on the outgoing message while the walk runs.
  bool requeued = false;
  RouterHooks hooks;
  hooks.virusScanEnvelope = [&](CMessageStore&, CMessageEnvelope&, CMessage&) {
    if (!requeued) {
      requeued = true;
      Requeue(outgoing, "bob@far.test");
    }
    return 0;
  };
  SetRouterHooks(hooks);
  Pass();
  ASSERT_TRUE(requeued);
  EXPECT_EQ(Where(outgoing), Locations{"in 2"});
  Pass();
  EXPECT_EQ(Where(outgoing), Locations{"out 0"});
  for (const Placed& p : All()) {
    if (p.messageId == outgoing) {
      EXPECT_EQ(p.tries, 1u);
    }
  }
}

// Mail that arrives while a pass runs (after its lists were loaded, while
// it walks the in-box) is scanned like the mail that was there before:
// every routed envelope meets the spam scan and then the virus scan, once,
// while it still lies in the in-box, and the spam scan sees the lists
// loaded at the pass's start.
TEST_F(MailRouterTest, EveryEnvelopeIsScannedJustBeforeItIsRouted) {
  std::vector<std::string> seen;
  std::map<double, std::string> subjects;
  int begun = 0;
  const auto where = [this](CMessageEnvelope& envelope) {
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    return envelope.GetParentID() == inBox->GetID() ? "in" : "elsewhere";
  };
  RouterHooks hooks;
  hooks.spamScanBegin = [&](CMessageStore&, CMessageBox&) -> RouterHooks::EnvelopeScan {
    const int pass = ++begun;
    return [&, pass](CMessageStore&, CMessageBox&, CMessageEnvelope& envelope, CMessage& message) {
      seen.push_back("spam " + std::to_string(pass) + " " + message.GetFromInternetHeader("Subject:") + " " +
                     where(envelope));
      return 0;
    };
  };
  hooks.virusScanBegin = [&](CMessageStore&) { Queue("joe@home.test", "a@far.test", "after the lists"); };
  hooks.virusScanEnvelope = [&](CMessageStore&, CMessageEnvelope& envelope, CMessage& message) {
    const std::string subject = message.GetFromInternetHeader("Subject:");
    seen.push_back("virus " + subject + " " + where(envelope));
    if (subject == "before") Queue("joe@home.test", "a@far.test", "during the walk");
    return 0;
  };
  SetRouterHooks(hooks);
  const double before = Queue("joe@home.test", "a@far.test", "before");
  Pass();
  EXPECT_EQ(seen, (std::vector<std::string>{"spam 1 before in", "virus before in", "spam 1 after the lists in",
                                            "virus after the lists in", "spam 1 during the walk in",
                                            "virus during the walk in"}));
  EXPECT_EQ(Where(before), Locations{"joe@home.test Inbox"});
  int delivered = 0;
  for (const Placed& p : All()) delivered += p.where == "joe@home.test Inbox" ? 1 : 0;
  EXPECT_EQ(delivered, 3);
  EXPECT_EQ(begun, 1);
}

TEST_F(MailRouterTest, ALoopingMessageIsReturnedNotDropped) {
  WriteNumber("General", "MaxReceived", 3);
  const std::string three = "Received: from a\r\nReceived: from b\r\nReceived: from c\r\n";
  const std::string four = three + "Received: from d\r\n";
  struct Case {
    const char* from;
    std::string headers;
    Locations where;
    const char* noticeTo;
    Locations notices;
  };
  const Case cases[] = {
      {"h1@far.test", three, {"joe@home.test Inbox"}, "h1@far.test", {}},
      {"h2@far.test", four, {}, "h2@far.test", {"out|Loop: hops 2"}},
      // An automatic message, or one with nobody to return it to, goes to
      // the postmaster.
      {"h3@far.test", four + "Auto-Submitted: auto-generated\r\n", {}, "h3@far.test", {}},
      {"", four, {}, nullptr, {}},
  };
  std::vector<double> ids;
  int n = 0;
  for (const Case& c : cases) {
    ids.push_back(Queue("joe@home.test", c.from, "hops " + std::to_string(++n), 0, 0, 0, 0, c.headers));
  }
  std::unique_ptr<CMailRouter> router = Router();
  EXPECT_EQ(router->GetMaxReceived(), 3u);
  ASSERT_EQ(router->RoutePass(), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(Where(ids[i]), cases[i].where);
    if (cases[i].noticeTo != nullptr) {
      EXPECT_EQ(NoticesTo(cases[i].noticeTo), cases[i].notices);
    }
  }
  EXPECT_EQ(NoticesTo("postmaster@home.test"),
            (Locations{"postmaster@home.test Inbox|Loop: hops 3", "postmaster@home.test Inbox|Loop: hops 4"}));
  // The notice carries the looping message whole.
  for (const Placed& p : All()) {
    if (p.subject == "Loop: hops 2") {
      EXPECT_NE(ExportText(p.messageId).find("Received: from d"), std::string::npos);
    }
  }
}

TEST_F(MailRouterTest, AMissingTemplateStillReturnsTheMessage) {
  std::filesystem::remove(m_folder.Path("program/undel.tpl"));
  AddDomain("ret.test", kUndeliverableReturn);
  const double id = Queue("nobody@ret.test", "t@far.test", "no template");
  Pass();
  EXPECT_EQ(Where(id), Locations{});
  EXPECT_EQ(NoticesTo("t@far.test"), Locations{"out|Undeliverable Mail: no template"}) << "the built-in text";
}

// A burst of new mail is routed in batches: its envelopes' moves reach
// the disk a batch at a time, not with syncs of their own, and each box
// gets its mail in the order it arrived (its UIDs follow the message ids).
TEST_F(MailRouterTest, ABurstIsRoutedInBatchesAndEachBoxGetsItsMailInArrivalOrder) {
  const char* const names[] = {"joe", "ann", "bob"};
  AddBox("home.test", "ann", kBoxTypeUser);
  AddBox("home.test", "bob", kBoxTypeUser);
  constexpr int kEach = 30;
  for (int i = 0; i < 3 * kEach; ++i) {
    Queue(std::string(names[i % 3]) + "@home.test", "sender@far.test", "burst " + std::to_string(i));
  }
  for (int i = 0; i < 10; ++i) Queue("someone@far.test", "sender@far.test", "away " + std::to_string(i));
  std::atomic<int> envelopeSyncs{0};
  platform::SetSyncHookForTest([&envelopeSyncs](const std::string& path) {
    if (path.size() >= 12 && path.compare(path.size() - 12, 12, "MsgsEnv4.dbf") == 0) ++envelopeSyncs;
    return 0;
  });
  Pass();
  platform::SetSyncHookForTest({});
  EXPECT_LE(envelopeSyncs.load(), 6) << "100 envelopes moved, a sync each";
  for (const char* name : names) {
    SCOPED_TRACE(name);
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(name, "home.test"));
    ASSERT_TRUE(box);
    StoreHold<CMessageFolder> inbox(m_store.get(), box->FindFolder(std::string("Inbox")));
    ASSERT_TRUE(inbox);
    std::map<unsigned long, double> byUid;
    StoreHold<CMessageEnvelope> envelope(m_store.get(), inbox->GetFirstEnvelope());
    for (bool more = envelope != nullptr; more; more = inbox->GetNextEnvelope(envelope.get()) != 0) {
      byUid[envelope->GetFolderUID()] = envelope->GetMessageID();
    }
    ASSERT_EQ(byUid.size(), static_cast<size_t>(kEach));
    double previous = 0;
    for (const auto& [uid, id] : byUid) {
      EXPECT_GT(id, previous) << "UID " << uid;
      previous = id;
    }
  }
  int out = 0;
  for (const Placed& p : All()) out += p.where == "out" ? 1 : 0;
  EXPECT_EQ(out, 10);
}

TEST(MailRouterSettings, ReturnSettingsAndTheirDefaults) {
  struct Case {
    std::map<std::string, uint32_t> written;
    ReturnSettings want;
  };
  const Case cases[] = {
      {{}, {1, 5, 0, 2, false}},
      // Without a warning setting, two days of method 0 warn after one.
      {{{"ReturnToSenderDays", 2}}, {1, 2, 0, 1, false}},
      {{{"ReturnToSenderDays", 2}, {"ReturnToSenderMethod", 1}}, {1, 2, 1, 2, false}},
      {{{"ReturnToSenderDays", 2}, {"ReturnToSenderWarnDays", 2}}, {1, 2, 0, 2, false}},
      {{{"ReturnToSender", 2}, {"ReturnToSenderDays", 9}, {"ReturnToSenderWarnDays", 4}}, {2, 9, 0, 4, false}},
  };
  for (const Case& c : cases) {
    platform::TestFolder folder;
    platform::SetRegistryFilePath(folder.Path("settings.reg"));
    for (const auto& [name, value] : c.written) {
      ASSERT_EQ(RegWriteSetting("Delivery", name.c_str(), kRegNumber, &value, sizeof value), 1);
    }
    const ReturnSettings got = ReadReturnSettings();
    EXPECT_EQ(got.returnToSender, c.want.returnToSender);
    EXPECT_EQ(got.expiry, c.want.expiry);
    EXPECT_EQ(got.method, c.want.method);
    EXPECT_EQ(got.warning, c.want.warning);
    platform::SetRegistryFilePath("");
  }
}

TEST_F(MailRouterTest, AStopDuringTheRobotStepStillRunsTheListStep) {
  // The stop flag cannot be lowered again: the pass runs in a child.
  EXPECT_EXIT(std::exit(StopDuringRobotStep()), testing::ExitedWithCode(0), "");
}

// A message the SMTP server stored in one sync with its rows may, after a
// crash during that sync, keep its rows without its files, or with files
// whose blocks were allocated but never written (read as zeros); it was
// never acknowledged. The router deletes the envelopes of a message neither
// of whose files holds a byte, or either of whose files holds such a
// range, and routes one with its header or body there whole.
TEST_F(MailRouterTest, EnvelopesOfAMessageWhoseFilesAreLostAreDeleted) {
  enum class File { kWhole, kMissing, kEmpty, kUnwritten };
  struct Case {
    const char* name;
    File header, body;
    Locations where;
  } cases[] = {
      {"both files missing", File::kMissing, File::kMissing, {}},
      {"both files empty", File::kEmpty, File::kEmpty, {}},
      {"header empty, body missing", File::kEmpty, File::kMissing, {}},
      {"header missing, body there", File::kMissing, File::kWhole, {"joe@home.test Inbox"}},
      {"header there, body empty", File::kWhole, File::kEmpty, {"joe@home.test Inbox"}},
      {"header never written, body whole", File::kUnwritten, File::kWhole, {}},
      {"header whole, body's end never written", File::kWhole, File::kUnwritten, {}},
  };
  std::vector<double> ids;
  int n = 0;
  for (const Case& c : cases) {
    const double id = Queue("joe@home.test", "a@far.test", "lost " + std::to_string(++n));
    ids.push_back(id);
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    ASSERT_TRUE(message);
    const std::string header = message->Header().GetFilePath();
    const std::string body = message->GetPath();
    for (const auto& [path, state] : {std::pair{header, c.header}, std::pair{body, c.body}}) {
      std::error_code error;
      const auto size = std::filesystem::file_size(path, error);
      ASSERT_FALSE(error) << path;
      if (state == File::kMissing) {
        ASSERT_TRUE(platform::RemoveFile(path)) << path;
      } else if (state == File::kEmpty) {
        std::ofstream(path, std::ios::trunc).close();
      } else if (state == File::kUnwritten) {
        // The header's bytes all gone, the body's end past its first
        // blocks: both keep their size or more, as zeros.
        if (path == header) {
          ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        }
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(path == header ? size : size + 65536)), 0);
      }
    }
  }
  Pass();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Where(ids[i]), cases[i].where);
  }
  EXPECT_TRUE(LogHas("are missing, empty or never written whole (a crash before it was acknowledged)"));
}

// New mail leaves the in-box only once its message's files are on the
// disk. Mail this process is storing in one sync with its rows waits for
// the pass after that sync; mail another process stored has its files
// synced in a round before the one of the moved envelopes (when that
// fails, it waits); mail this process stored needs no such round.
TEST_F(MailRouterTest, NewMailIsMovedOnlyOnceItsFilesAreOnTheDisk) {
  const Locations routed{"joe@home.test Inbox"};
  {
    SCOPED_TRACE("stored here, its commit under way");
    CStoreCommit commit(m_store.get(), StoreCommitRounds::kFilesWithRows);
    const double id = Queue("joe@home.test", "a@far.test", "committing");
    Pass();
    EXPECT_EQ(Where(id), Locations{"in 0"});
    ASSERT_EQ(commit.Sync(), 1);
    Pass();
    EXPECT_EQ(Where(id), routed);
  }
  // Another process's message: queued by a child process, whose message
  // ids come from a run of its own.
  auto queueElsewhere = [this](const std::string& subject) {
    const std::string idFile = m_folder.Path("queued-" + subject + ".txt");
    platform::ChildProcess child;
    EXPECT_TRUE(child.Start([&](platform::ChildChannel& channel) {
      channel.Ready();
      const double id = Queue("joe@home.test", "a@far.test", subject);
      std::ofstream(idFile) << static_cast<long>(id);
      return id != 0 ? 0 : 1;
    }));
    EXPECT_TRUE(child.WaitReady(30000));
    int status = -1;
    EXPECT_TRUE(child.Wait(60000, &status));
    EXPECT_EQ(status, 0);
    long id = 0;
    std::ifstream(idFile) >> id;
    return static_cast<double>(id);
  };
  struct Case {
    const char* name;
    bool elsewhere;
    bool syncFails;
    Locations where;
  } cases[] = {
      {"stored by another process", true, false, routed},
      {"stored by another process, the sync fails", true, true, {"in 0"}},
      {"stored here", false, false, routed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string subject = "durable" + std::to_string(++n);
    const double id = c.elsewhere ? queueElsewhere(subject) : Queue("joe@home.test", "a@far.test", subject);
    ASSERT_NE(id, 0);
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    ASSERT_TRUE(message);
    const std::string body = message->GetPath();
    const std::string header = message->Header().GetFilePath();
    std::mutex mutex;
    std::vector<std::vector<std::string>> rounds;
    SetStoreSyncRoundHookForTest([&](const std::vector<std::string>& paths) {
      std::scoped_lock lock(mutex);
      rounds.push_back(paths);
    });
    platform::SetSyncHookForTest([&](const std::string& path) { return c.syncFails && path == body ? EIO : 0; });
    SetStoreSyncWayForTest(StoreSyncWay::kEachFile);
    Pass();
    SetStoreSyncWayForTest(StoreSyncWay::kChosen);
    platform::SetSyncHookForTest({});
    SetStoreSyncRoundHookForTest({});
    EXPECT_EQ(Where(id), c.where);
    auto firstRound = [&](const std::string& end) {
      for (size_t r = 0; r < rounds.size(); ++r) {
        for (const std::string& path : rounds[r]) {
          if (path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0) {
            return static_cast<int>(r);
          }
        }
      }
      return -1;
    };
    const int files = firstRound(body);
    if (!c.elsewhere) {
      EXPECT_EQ(files, -1) << "mail stored here was synced again";
      continue;
    }
    EXPECT_GE(files, 0) << "the body was never synced";
    EXPECT_EQ(firstRound(header), files);
    if (!c.syncFails) {
      const int move = firstRound("MsgsEnv4.dbf");
      ASSERT_GE(move, 0);
      EXPECT_LT(files, move) << "the files were synced with or after the move";
    } else {
      EXPECT_TRUE(LogHas("The files of the new mail could not be written to the disk"));
    }
  }
}

}  // namespace

// Several server instances on one store: a pass waits while another
// instance's pass holds the store's routing lock, and routes once it ends.
TEST_F(MailRouterTest, APassWaitsForAnotherInstancesPassOnTheStore) {
  const double id = Queue("joe@home.test", "a@far.test", "waits");
  LogSettings settings = TheLogControl().Settings();
  const LogSettings saved = settings;
  settings.eventLevel = kLogDetail;
  TheLogControl().ApplySettings(settings);
  CStoreLockFile other(m_spool, kRouteLockFile);  // another instance's handle
  ASSERT_EQ(other.TryLock(0), CStoreLockFile::Take::kTaken);
  std::atomic<int> rc{-1};
  std::thread pass([this, &rc] { rc = Router()->RoutePass(); });
  bool waiting = false;
  for (int i = 0; i < 500 && !waiting; ++i) {
    waiting = LogHas("waits for another instance's pass");
    if (!waiting) platform::SleepMs(10);
  }
  EXPECT_TRUE(waiting) << "the pass says it waits";
  EXPECT_EQ(Where(id), Locations{"in 0"}) << "nothing is routed while the other pass runs";
  EXPECT_EQ(rc.load(), -1);
  other.Unlock(0);
  pass.join();
  EXPECT_EQ(rc.load(), 1);
  EXPECT_EQ(Where(id), Locations{"joe@home.test Inbox"});
  EXPECT_EQ(other.TryLock(0), CStoreLockFile::Take::kTaken) << "the pass let the lock go";
  other.Unlock(0);
  TheLogControl().ApplySettings(saved);
}

// The out-box's row lost: a pass routes nothing and says why, once while
// it lasts; once the box is made anew (as a start or repair makes it),
// the mail that waited in the in-box is routed.
TEST_F(MailRouterTest, WithoutAQueueBoxAPassSaysWhyOnceAndRoutesWhenItIsBack) {
  const double id = Queue("joe@home.test", "a@far.test", "waiting");
  {
    StoreHold<CMessageBox> outBox(m_store.get(), m_store->GetOutBox());
    ASSERT_TRUE(outBox);
    CStorageProvider* p = m_store->GetProvider();
    ASSERT_EQ(p->GoToObjectRow(StoreTable::kMsgBoxes4, outBox->GetRecordNumber(), outBox->GetID()), 1);
    ASSERT_EQ(p->DeleteCurrentRow(StoreTable::kMsgBoxes4), 1);
  }
  const auto told = [] {
    int lines = 0;
    for (const LogLine& line : TheLogControl().Lines()) {
      lines += line.text.find("The store has no out-box (lost from its table MsgBoxes4): no mail is routed until") !=
               std::string::npos;
    }
    return lines;
  };
  std::unique_ptr<CMailRouter> router = Router();
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(router->RoutePass(), 0);
  EXPECT_EQ(told(), 1);
  {
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    StoreHold<CMessageEnvelope> waiting(m_store.get(), inBox->GetFirstEnvelope());
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->GetMessageID(), id);
  }
  StoreRows rows;
  std::string why;
  ASSERT_TRUE(ReadStoreRows(*m_store->GetProvider(), rows, {}, why)) << why;
  EXPECT_GE(FindFolderHomes(*m_store, rows, [](bool, const std::string&) {}), 1);
  EXPECT_EQ(router->RoutePass(), 1);
  EXPECT_EQ(Where(id), Locations{"joe@home.test Inbox"});
  EXPECT_TRUE(LogHas("The store's out-box is there again: mail is routed"));
  EXPECT_EQ(told(), 1);
}

// Between its passes the router holds no table of the store open: the
// start's compression packs a table only while nothing has it open.
TEST_F(MailRouterTest, BetweenPassesTheRouterHoldsNoTable) {
  const double first = Queue("joe@home.test", "a@far.test", "first");
  std::unique_ptr<CMailRouter> router = Router();
  ASSERT_EQ(router->RoutePass(), 1);
  EXPECT_EQ(Where(first), Locations{"joe@home.test Inbox"});
  CStorageProvider* provider = router->GetStore()->GetProvider();
  for (std::size_t i = 0; i < kStoreTableCount; ++i) {
    EXPECT_EQ(provider->Table(static_cast<StoreTable>(i)), nullptr)
        << GetStoreTableLayout(static_cast<StoreTable>(i)).name << " is held open between passes";
  }
  const double second = Queue("joe@home.test", "b@far.test", "second");
  ASSERT_EQ(router->RoutePass(), 1);
  EXPECT_EQ(Where(second), Locations{"joe@home.test Inbox"}) << "the next pass opens them again";
}

// The store's jobs (retries, housekeeping, robot boxes, backup) run in the
// one instance that holds them; mail of the other steps is routed by every
// instance; when the holder ends, the next pass of another takes them.
TEST_F(MailRouterTest, StoreJobsRunOnlyInTheInstanceThatHoldsThem) {
  std::vector<std::string> ran;
  RouterHooks hooks;
  hooks.routeRobotBoxes = [&ran](CMessageStore&) { ran.push_back("robot"); };
  hooks.routeListBoxes = [&ran](CMessageStore&) { ran.push_back("list"); };
  SetRouterHooks(hooks);
  CStoreInstances holder;
  std::string error;
  ASSERT_TRUE(holder.Join(m_spool, "holder", error)) << error;
  ASSERT_TRUE(holder.RunsStoreJobs());
  ASSERT_TRUE(TheStoreInstances().Join(m_spool, "this", error)) << error;
  const double retry = Queue("bob@far.test", "r@far.test", "retry", kEnvelopeStateRetry, 1);
  const double fresh = Queue("joe@home.test", "n@far.test", "new");
  Pass();
  EXPECT_EQ(ran, std::vector<std::string>{"list"}) << "the robot boxes are the holder's";
  EXPECT_EQ(Where(retry), Locations{"in 2"}) << "so are the retries and their notices";
  EXPECT_EQ(Where(fresh), Locations{"joe@home.test Inbox"}) << "new mail is routed by every instance";
  holder.Leave();
  ran.clear();
  Pass();
  EXPECT_EQ(ran, (std::vector<std::string>{"robot", "list"})) << "taken over when the holder ended";
  EXPECT_EQ(Where(retry), Locations{"out 0"});
  TheStoreInstances().Leave();
}
