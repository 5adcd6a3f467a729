// Tests of the recipients Pullwick chooses for a fetched message.
#include "protocols/pullwick_recipients.h"

#include <gtest/gtest.h>

#include <set>

#include "core/address_map.h"
#include "core/list_test_env.h"
#include "core/server_addresses.h"

namespace {

// Checks how recipients are picked from a fetched header, and when a message counts as a loop or
// as a second copy. The fixture supplies an account, a fake domain lookup and a small address map,
// and the rules object under test holds references to all three. Tests therefore change the
// account first and then ask for the end of a header. Tests of single headers go through a helper
// that builds new rules for its call, while the duplicate tests keep one rules object alive,
// because the stored keys live in it.
class LocalDomains : public IDomainLookup {
 public:
  bool HasDomain(const std::string& name) override { return name == "example.test" || name == "relay.test"; }
};

// One header and its expected outcome. `want` is compared with the recipients and also with the
// X-Pullwick-To line, so it must use the exact joined form, in the order the addresses were found.
struct RuleCase {
  const char* name;
  std::string header;
  std::string want;  // the recipients joined by ", "
  bool headerEnded = true;
  bool useMap = false;
};

class PullwickRecipientsTest : public ListTestEnv {
 protected:
  void SetUp() override {
    ListTestEnv::SetUp();
    m_account.UnknownTo = "catchall@example.test";
    m_map.Add("", "far.test", "farmail@relay.test");
    m_map.Add("vip", "far.test", "boss@example.test");
  }
  // The rules object lives for this call only, so nothing is remembered from one call to the next.
  // Tests of duplicates need their own object.
  PullwickHeaderEnd End(const std::string& header, bool headerEnded = true) {
    CPullwickRecipientRules rules(m_account, m_domains, m_map);
    return rules.EndOfHeader(header, headerEnded);
  }

  CPullwickAccount m_account;
  LocalDomains m_domains;
  CAddressMapList m_map;
};

TEST_F(PullwickRecipientsTest, HeaderSourcesInTheirOrder) {
  const RuleCase cases[] = {
      {"To and CC, local ones only", "To: alice@example.test, x@far.test\r\nCC: Bob <bob@relay.test>\r\n",
       "alice@example.test, bob@relay.test"},
      {"a comma inside quotes is no separator",
       "To: \"Doe, Jane\" <jane@example.test>, \"Roe, Rick\" <rick@nowhere.test>\r\n", "jane@example.test"},
      {"Received for <...>; when To names none",
       "To: list@far.test\r\nReceived: from a by b for <bob@example.test>; Mon, 1 Jan 2024\r\n"
       "Received: from c for <carl@example.test>; x\r\n",
       "bob@example.test"},
      {"Received for ...; without brackets", "Received: by mx.far.test for bob@example.test; Mon, 1 Jan 2024\r\n",
       "bob@example.test"},
      {"the first envelope field that has a value",
       "To: x@far.test\r\nX-Envelope-To:\r\nDelivered-To: dora@example.test\r\nX-Real-To: eve@example.test\r\n",
       "dora@example.test"},
      {"a remote envelope field leads to UnknownTo", "Delivered-To: dora@far.test\r\nX-Real-To: eve@example.test\r\n",
       "catchall@example.test"},
      {"nothing local: UnknownTo", "To: x@far.test\r\nReceived: from a by b; date\r\n", "catchall@example.test"},
      {"the map: a domain-wide entry", "To: anyone@far.test\r\n", "farmail@relay.test", true, true},
      {"the map: the box's own entry wins", "To: vip@far.test, alice@example.test\r\n",
       "boss@example.test, alice@example.test", true, true},
      {"the map unused unless asked for", "To: vip@far.test\r\n", "catchall@example.test"},
      {"a header that never ended goes to UnknownTo", "To: alice@example.test\r\nSubject: cut", "catchall@example.test",
       false},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in both directions, because the cases share one account and a mapped case would
    // otherwise switch the map on for those after it.
    m_account.UseMapToList = c.useMap ? 1 : 0;
    const PullwickHeaderEnd end = End(c.header, c.headerEnded);
    EXPECT_EQ(end.recipients.GetAsString(), c.want);
    // None of these headers carries an X-Pullwick-To field, so the guard cannot fire and the line
    // names the same recipients as the result.
    EXPECT_EQ(end.headerTail, "X-Pullwick-To: " + c.want + "\r\n\r\n");
    EXPECT_FALSE(end.loopNotice);
  }
}

TEST_F(PullwickRecipientsTest, AnEmptyUnknownToIsTheAddressNull) {
  m_account.UnknownTo.clear();
  // far.test is remote and the map is off, so the fallback is reached; "null" keeps the recipient
  // list from being empty.
  EXPECT_EQ(End("To: x@far.test\r\n").recipients.GetAsString(), "null");
}

TEST_F(PullwickRecipientsTest, TheLoopGuardSendsAMessageThatCameBackToPostmaster) {
  // The extra blanks around the old value must be trimmed away, or the exact comparison with the
  // joined recipients would fail.
  const PullwickHeaderEnd end = End("To: alice@example.test, bob@example.test\r\n"
                                    "X-Pullwick-To:  alice@example.test, bob@example.test \r\n");
  EXPECT_EQ(end.recipients.GetAsString(), "postmaster");
  EXPECT_TRUE(end.loopNotice);
  EXPECT_EQ(end.headerTail, "X-Pullwick-To: alice@example.test, bob@example.test\r\n\r\n")
      << "the line names the recipients chosen before the guard";
  const PullwickHeaderEnd other = End("To: alice@example.test\r\nX-Pullwick-To: bob@example.test\r\n");
  EXPECT_EQ(other.recipients.GetAsString(), "alice@example.test") << "another set of recipients is no loop";
  EXPECT_FALSE(other.loopNotice);
}

// A copy is a duplicate only of a message stored before with the same
// Message-Id for the same recipients: the copies that a remote server
// keeps for each Bcc recipient of one message are all different.
TEST_F(PullwickRecipientsTest, ACopyIsADuplicateOnlyForTheSameIdAndRecipients) {
  const std::string alice = "Message-Id:  <one@far.test>\r\nTo: list@far.test\r\nX-Envelope-To: alice@example.test\r\n";
  struct Case {
    const char* name;
    std::string header;
    bool duplicate;
  } cases[] = {
      {"the same message again", alice, true},
      {"the same id and recipients in other letter cases",
       "Message-Id: <one@far.test>\r\nTo: ALICE@Example.Test\r\n", true},
      {"the same id for another recipient (a Bcc copy)",
       "Message-Id: <one@far.test>\r\nTo: list@far.test\r\nX-Envelope-To: bob@example.test\r\n", false},
      {"the same id for more recipients", "Message-Id: <one@far.test>\r\nTo: alice@example.test, bob@example.test\r\n",
       false},
      {"another id for the same recipient", "Message-Id: <two@far.test>\r\nTo: alice@example.test\r\n", false},
      {"no Message-Id", "To: alice@example.test\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New rules for each case, so that a key stored by an earlier case cannot make this one a
    // duplicate.
    CPullwickRecipientRules rules(m_account, m_domains, m_map);
    const PullwickHeaderEnd first = rules.EndOfHeader(alice, true);
    EXPECT_EQ(first.messageId, "<one@far.test>");
    EXPECT_FALSE(rules.IsDuplicate(first));
    // Asked before Remember: working out the recipients must not itself mark the message as
    // stored.
    const PullwickHeaderEnd before = rules.EndOfHeader(c.header, true);
    EXPECT_FALSE(rules.IsDuplicate(before)) << "nothing is a duplicate of a message not stored";
    EXPECT_GT(before.recipients.GetCount(), 0);
    rules.Remember(first);
    // Worked out again from the same header; only the stored key of `first` has changed since, so
    // a different answer can come from nothing else.
    const PullwickHeaderEnd second = rules.EndOfHeader(c.header, true);
    EXPECT_EQ(rules.IsDuplicate(second), c.duplicate);
    EXPECT_TRUE(second.headerTail.starts_with("X-Pullwick-To: ")) << second.headerTail;
  }
  // Two copies without a Message-Id are never duplicates, even once stored.
  CPullwickRecipientRules rules(m_account, m_domains, m_map);
  const PullwickHeaderEnd noId = rules.EndOfHeader("To: alice@example.test\r\n", true);
  // Without an id the key is empty, and Remember stores nothing.
  rules.Remember(noId);
  EXPECT_FALSE(rules.IsDuplicate(rules.EndOfHeader("To: alice@example.test\r\n", true)));
}

TEST_F(PullwickRecipientsTest, DeliverToSkipsTheHeaderRules) {
  m_account.DeliverTo = "Fixed <fixed@example.test>";
  CPullwickRecipientRules rules(m_account, m_domains, m_map);
  // The X-Pullwick-To value equals the fixed recipient, so the guard would fire here if DeliverTo
  // did not return before it.
  const std::string header = "Message-Id: <one@far.test>\r\nTo: alice@example.test\r\nX-Pullwick-To: fixed@example.test\r\n";
  for (int i = 0; i < 2; ++i) {
    // The first round has a finished header and the second a cut one; DeliverTo decides both.
    const PullwickHeaderEnd end = rules.EndOfHeader(header, i == 0);
    EXPECT_EQ(end.recipients.GetAsString(), "fixed@example.test");
    EXPECT_EQ(end.headerTail, "\r\n") << "no X-Pullwick-To line";
    EXPECT_EQ(end.messageId, "") << "never a duplicate";
    EXPECT_FALSE(end.loopNotice);
    rules.Remember(end);
    EXPECT_FALSE(rules.IsDuplicate(rules.EndOfHeader(header, true)));
  }
}

TEST_F(PullwickRecipientsTest, AddressFieldsSplitOutsideQuotes) {
  // The first quoted part goes with its comma. The last quote is never closed, so everything from
  // it to the end is dropped, including a comma that would have made a fourth piece.
  const std::vector<std::string> pieces =
      CPullwickRecipientRules::SplitAddressField("\"A, B\" <a@x>, c@y,\"unclosed, d@z");
  // Fatal on failure, because the lines below index the pieces.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], " <a@x>");
  EXPECT_EQ(pieces[1], " c@y");
  EXPECT_EQ(pieces[2], "");
}

}  // namespace
