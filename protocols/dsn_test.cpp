// Tests of delivery status notifications: the report text, and whole
// notifications read back by python's email package.
#include "protocols/dsn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/test_folder.h"
#include "protocols/delivery_test_env.h"
#include "store/store_hold.h"

namespace {

// Fills a recipient the way a failed delivery would report it. An empty remote stands for no
// Remote-MTA, and m_messageId and m_text keep their defaults, 0 and empty.
CDsnRecipient Recipient(const std::string& address, int c, int s, int d, const std::string& diagnostic,
                        const std::string& remote = "", int action = kDsnActionFailed) {
  CDsnRecipient r;
  r.m_address.SetInternetEmailAddress(address, 1);
  r.SetStatus(c, s, d);
  r.m_diagnostic = diagnostic;
  r.m_remoteMta = remote;
  r.m_action = action;
  return r;
}

// The two recipients differ so that both forms of a block appear: the first has a remote host and
// gets a Remote-MTA line, the second has none and the line is left out entirely. Comparing the
// whole string also pins the field order, the empty line before each block and the lack of one
// after the last.
TEST(DsnTextTest, OneBlockPerRecipientInListOrder) {
  CDsnRecipientList list;
  list.push_back(Recipient("a@x.test", 5, 3, 0, "550 no such user", "mx.x.test"));
  list.push_back(Recipient("b@y.test", 4, 4, 1, "451 later", "", kDsnActionDelayed));
  const std::string got = BuildDeliveryStatusText("home.test", list, "Mon, 1 Jun 2026 10:00:00 +0000");
  const std::string want =
      "Reporting-MTA: dns; home.test\r\n"
      "\r\n"
      "Original-Recipient: rfc822; a@x.test\r\n"
      "Final-Recipient: rfc822; a@x.test\r\n"
      "Action: failed\r\n"
      "Status: 5.3.0\r\n"
      "Diagnostic-Code: smtp; 550 no such user\r\n"
      "Remote-MTA: dns; mx.x.test\r\n"
      "Last-Attempt-Date: Mon, 1 Jun 2026 10:00:00 +0000\r\n"
      "\r\n"
      "Original-Recipient: rfc822; b@y.test\r\n"
      "Final-Recipient: rfc822; b@y.test\r\n"
      "Action: delayed\r\n"
      "Status: 4.4.1\r\n"
      "Diagnostic-Code: smtp; 451 later\r\n"
      "Last-Attempt-Date: Mon, 1 Jun 2026 10:00:00 +0000\r\n";
  EXPECT_EQ(got, want);
}

// The diagnostic holds the peer's own words, so a CR LF in it could start a second Action field
// that contradicts the real one. CR and LF each become one space, hence the two spaces expected
// between "no" and "Action", and the text stays on its Diagnostic-Code line.
TEST(DsnTextTest, PeerTextCannotAddFields) {
  CDsnRecipientList list;
  list.push_back(Recipient("a@x.test", 5, 0, 0, "550 no\r\nAction: delivered"));
  const std::string got = BuildDeliveryStatusText("home.test", list, "now");
  EXPECT_EQ(got.find("\r\nAction: delivered"), std::string::npos) << got;
  EXPECT_NE(got.find("Diagnostic-Code: smtp; 550 no  Action: delivered\r\n"), std::string::npos) << got;
}

// What python's email package reads in a stored notification.
class DsnTest : public DeliveryTestEnv {
 protected:
  // The one notification in the in-box; its envelope.
  EnvelopeView OnlyNotice() {
    const std::vector<EnvelopeView> in = Envelopes(false);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only return from void
    // functions. With no envelope the caller gets a blank view and fails on its own comparisons,
    // where front() of an empty vector would be undefined.
    EXPECT_EQ(in.size(), 1u);
    return in.empty() ? EnvelopeView{} : in.front();
  }
};

// With no explicit address the notification must go to the envelope sender of the stored message,
// alice, and carry that message as its third part.
TEST_F(DsnTest, ReturnsMessageToItsSenderWithParsableReport) {
  const double id = StoreMessage("alice@home.test", "From: alice@home.test\r\nSubject: hello there\r\n", "Hi.\r\n");
  ASSERT_NE(id, 0);
  StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
  ASSERT_NE(message, nullptr);
  CDsnRecipientList list;
  list.push_back(Recipient("bob@far.test", 5, 1, 1, "550 5.1.1 no such user", "mx.far.test"));
  list.push_back(Recipient("carol@far.test", 5, 3, 0, "554 refused"));
  EXPECT_EQ(CreateDsnFile(m_folder.Path("program/fatalrtn.tpl"), list, m_store.get(), message.get(), "Lead", nullptr), 1);

  const EnvelopeView notice = OnlyNotice();
  EXPECT_EQ(notice.address, "alice@home.test");
  EXPECT_EQ(notice.type, kEnvelopeTypeDsn);
  // One string per fact, in the order PythonRead gives them; the tests below index into this same
  // order. A recipient line joins address, action, status, diagnostic and remote host with "|".
  // The second recipient was given no remote host, so python's None stands in that place.
  const std::vector<std::string> want = {
      "type multipart/report",
      "report-type delivery-status",
      "to alice@home.test",
      "parts text/plain,message/delivery-status,message/rfc822",
      "per-message dns; home.test",
      "recipient rfc822; bob@far.test|failed|5.1.1|smtp; 550 5.1.1 no such user|dns; mx.far.test",
      "recipient rfc822; carol@far.test|failed|5.3.0|smtp; 554 refused|None",
      "returned hello there",
  };
  EXPECT_EQ(PythonRead(notice.messageId), want);
}

// A message that 7bit cannot carry is returned as its header: the
// notification is still written.
TEST_F(DsnTest, AMessageWithAnOverlongLineReturnsItsHeader) {
  // The body is one line of 2000 characters, over the 998 that 7bit allows between line ends.
  const double id = StoreMessage("alice@home.test", "From: alice@home.test\r\nSubject: long one\r\n",
                                 std::string(2000, 'x') + "\r\n");
  ASSERT_NE(id, 0);
  StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
  ASSERT_NE(message, nullptr);
  CDsnRecipientList list;
  list.push_back(Recipient("bob@far.test", 5, 1, 1, "550 5.1.1 no such user", "mx.far.test"));
  EXPECT_EQ(CreateDsnFile(m_folder.Path("program/fatalrtn.tpl"), list, m_store.get(), message.get(), "Lead", nullptr), 1);

  const EnvelopeView notice = OnlyNotice();
  EXPECT_EQ(notice.address, "alice@home.test");
  const std::vector<std::string> read = PythonRead(notice.messageId);
  // Seven lines: the five up to per-message, one recipient and the returned header. The check is
  // fatal because read[6] below would otherwise run past the end.
  ASSERT_EQ(read.size(), 7u);
  EXPECT_EQ(read[3], "parts text/plain,message/delivery-status,text/rfc822-headers");
  EXPECT_EQ(read[6], "returned header long one");
  // Half of the stored line is enough to show that body text got into the notification, so not
  // even this much may be found.
  EXPECT_EQ(platform::ReadAll(Export(notice.messageId)).find(std::string(1000, 'x')), std::string::npos);
}

// A null message offers no sender to answer and nothing to return, so the explicit address decides
// the addressee and the report has two parts in place of three.
TEST_F(DsnTest, WithoutMessageGoesToExplicitAddressWithoutReturnedPart) {
  CAddress postmaster;
  postmaster.SetInternetEmailAddress("postmaster@home.test", 1);
  CDsnRecipientList list;
  list.push_back(Recipient("bob@loop.test", 5, 3, 0, "mail loop"));
  EXPECT_EQ(CreateDsnFile(m_folder.Path("program/fatalrtn.tpl"), list, m_store.get(), nullptr, nullptr, &postmaster),
            1);
  const EnvelopeView notice = OnlyNotice();
  EXPECT_EQ(notice.address, "postmaster@home.test");
  const std::vector<std::string> lines = PythonRead(notice.messageId);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[2], "to postmaster@home.test");
  EXPECT_EQ(lines[3], "parts text/plain,message/delivery-status");
  EXPECT_EQ(lines[5], "recipient rfc822; bob@loop.test|failed|5.3.0|smtp; mail loop|None");
  // rfind with position 0 can match only at the start of the line, so this tests for the prefix
  // "returned" and not for the word elsewhere.
  for (const std::string& line : lines) EXPECT_NE(line.rfind("returned", 0), 0u) << line;
}

// Both spellings of a null sender, "<>" and the empty string, must stop the notification, or two
// servers could go on bouncing each other's bounces. The result is still 1, since having nothing
// to send is not a failure; only the empty in-box tells this case from a notification that was
// queued.
TEST_F(DsnTest, NullSenderGetsNoNotification) {
  for (const char* sender : {"<>", ""}) {
    SCOPED_TRACE(sender);
    const double id = StoreMessage(sender, "Subject: a bounce\r\n", "text\r\n");
    ASSERT_NE(id, 0);
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    ASSERT_NE(message, nullptr);
    CDsnRecipientList list;
    list.push_back(Recipient("bob@far.test", 5, 3, 0, "550 no"));
    EXPECT_EQ(CreateDsnFile(m_folder.Path("program/fatalrtn.tpl"), list, m_store.get(), message.get(), nullptr, nullptr), 1);
    EXPECT_TRUE(Envelopes(false).empty());
  }
}

// Two separate causes of 0. The missing template goes first, while a composer can still be
// installed, so that its failure is not simply that of the missing composer.
TEST_F(DsnTest, MissingTemplateOrComposerMakesNothingAndFails) {
  CDsnRecipientList list;
  list.push_back(Recipient("bob@far.test", 5, 3, 0, "550 no"));
  EXPECT_EQ(CreateDsnFile(m_folder.Path("program/missing.tpl"), list, m_store.get(), nullptr, nullptr, nullptr), 0);
  // Removes the composer for the whole process, not just for this test: a test that runs later
  // needs one installed again before CreateDsnFile can queue anything.
  SetDsnComposer({});
  EXPECT_EQ(CreateDsnFile(m_folder.Path("program/fatalrtn.tpl"), list, m_store.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(Envelopes(false).empty());
  // The test stores no message of its own, so one found here could only come from a notification
  // that was given up halfway.
  EXPECT_EQ(m_store->GetFirstMessage(), nullptr) << "no message is left behind";
}

}  // namespace
