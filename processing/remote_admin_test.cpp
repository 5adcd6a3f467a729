// Tests of administration by mail over a real store: every row of the
// command table through a processor that records the results, and command
// mails through the router's pass with the replies they get: logins
// refused and counted by the flood detector, long lines, sessions kept
// apart, and the other system boxes of the step.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/common/md5_text.h"
#include "core/delivery_scheduler.h"
#include "processing/list_server.h"
#include "processing/mail_commands.h"
#include "processing/router_test_env.h"
#include "protocols/dos_detector.h"
#include "store/message.h"
#include "store/ml_members.h"

namespace {

constexpr const char* kAdminPassword = "s3cret";
// The address in brackets is the same one as kPeer. A command mail with this header has its
// refused logins counted against that peer; one without it does not touch the peer's record.
constexpr const char* kOurReceived =
    "Received: from far ([127.0.0.9]) by home.test ( QZ Pelmora 1.0 ) ; Wed, 6 Mar 2024 12:00:00 +0000\r\n";
constexpr uint32_t kPeer = 0x0900007F;  // 127.0.0.9 in network order

// Records each result as "code error value..." and keeps the reply.
class RecordingProcessor : public CRemoteAdminProcessor {
 public:
  int ReportResult(int code, int error, const CommandValues& values) override {
    std::string text = std::to_string(code) + " " + std::to_string(error);
    for (const CommandValue& value : values) text += " " + value.Text();
    results.push_back(text);
    return CRemoteAdminProcessor::ReportResult(code, error, values);
  }
  std::vector<std::string> results;
};

class RemoteAdminTest : public RouterTestEnv {
 protected:
  void SetUp() override {
    RouterTestEnv::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here before the store is used.
    if (HasFatalFailure()) return;
    // An MD5 digest is 32 hex digits, plus one byte for the terminator. The setting holds this
    // digest, while the command mails carry the plain password.
    char digest[33];
    MD5HexString(kAdminPassword, digest, sizeof digest);
    WriteText("General", "Administrator", digest);
    WriteNumber("RemoteAdmin", "UseEmail", 1);
    RouterHooks hooks;
    // The command mails go through a processor that records the results.
    hooks.routeServiceBoxes = [this](CMessageStore& store, const RouterHooks::ForwardBox& forwardPostmaster) {
      // Made at the first pass and then kept for the whole test, so anything a mail left behind in
      // the processor would show up in the results of the next one.
      if (!m_processor) m_processor = std::make_unique<RecordingProcessor>();
      RouteServiceBoxes(store, forwardPostmaster, m_processor.get());
    };
    // Without this function RouteServiceBoxes would leave the postmaster boxes alone, and the
    // forwarding test at the end would have nothing to see.
    hooks.forwardPostmaster = [](CMailRouter& router, CMessageBox& box) { router.ForwardUserBoxMail(box); };
    SetRouterHooks(hooks);
    m_joe = BoxId("joe@home.test");
    SetPassword("joe@home.test", "joepw");
    m_news = AddBox("home.test", "news", kBoxTypeList);
    {
      StoreHold<CMessageBox> list(m_store.get(), m_store->FindBox(m_news));
      ASSERT_EQ(static_cast<CListMessageBox&>(*list).SetMemberProvider(kMemberStoreTable), 1);
    }
    SetPassword("news@home.test", "newspw");
    m_forward = AddBox("home.test", "fw", kBoxTypeForward);
    m_alias = AddBox("home.test", "al", kBoxTypeAlias);
    AddBox("home.test", "nopw", kBoxTypeUser);
  }
  void TearDown() override {
    m_processor.reset();
    // The status source and the flood detector outlive the fixture. The source, the peer's
    // failures and the failure limit are put back so that the next test starts from the defaults.
    SetCommandStatusSource({});
    GetDoSDetector().ReleaseAddress(kPeer, 1);
    GetDoSDetector().SetFailureLimit(kDoSDefaultFailureLimit);
    RouterTestEnv::TearDown();
  }

  // Returns 0 when no box has the address. The tests use that both ways: a nonzero id proves that
  // a box was created, and 0 that a refused command made none.
  double BoxId(const std::string& address) {
    CAddress parsed;
    parsed.SetInternetEmailAddress(address, 1);
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(&parsed));
    return box ? box->GetID() : 0;
  }
  void SetPassword(const std::string& address, const std::string& password) {
    CAddress parsed;
    parsed.SetInternetEmailAddress(address, 1);
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(&parsed));
    ASSERT_TRUE(box) << address;
    ASSERT_EQ(box->SetPassword(password), 1);
    // SetPassword changes the loaded copy; ReplaceBox writes it back, and without it the router's
    // pass would still find the old password.
    ASSERT_EQ(m_store->ReplaceBox(box.get()), 1);
  }
  // A fresh copy of the box from the store.
  template <typename Kind = CMessageBox, typename Look>
  void WithBox(double id, Look look) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    ASSERT_TRUE(box) << id;
    // The cast is not checked, so the caller must name the class that fits the box:
    // CUserMessageBox for joe, CListMessageBox for news, CAliasMessageBox for al.
    look(static_cast<Kind&>(*box));
  }
  std::vector<std::string> Members() {
    std::vector<std::string> out;
    StoreHold<CMessageBox> list(m_store.get(), m_store->FindBox(m_news));
    // Declared after the list's hold and so released before it, which keeps the box alive as long
    // as the members taken from it.
    StoreHold<CMLMembers> members(m_store.get(), static_cast<CListMessageBox&>(*list).GetMemberProvider());
    for (CMLMember* m = members->GetFirst(); m != nullptr; m = members->GetNext()) {
      out.push_back(m->GetAddress().GetInternetEmailAddress() + (m->GetRestricted() ? " banned" : "") +
                    (m->GetDigestFormat() ? " digest" : ""));
    }
    return out;
  }

  // The results of a command mail's lines, sent through the router's pass.
  std::vector<std::string> Run(const std::string& lines, const std::string& headers = "") {
    // Cleared first, so what is returned belongs to this mail alone. The reply mails of earlier
    // runs do stay in the store.
    if (m_processor) m_processor->results.clear();
    Queue("command@home.test", "boss@far.test", "cmd", 0, 0, 0, 0, headers, lines);
    Pass();
    return m_processor ? m_processor->results : std::vector<std::string>{};
  }

  // A command mail through the router: the reply's text ("" when none came).
  std::string Mail(const std::string& body, const std::string& from = "boss@far.test",
                   const std::string& headers = "") {
    const double id = Queue("command@home.test", from, "cmd", 0, 0, 0, 0, headers, body);
    Pass();
    // Checked for every mail sent this way, also for those that get no answer: a mail that is not
    // read must leave the command box all the same.
    EXPECT_TRUE(Where(id).empty()) << "the command mail leaves the command box";
    return LastReplyTo(from);
  }
  // Finds the newest message to the address by its id, taking it that later messages have higher
  // ids. m_lastReply remembers the one handed out last, so when a mail gets no reply the result is
  // empty and not the text of an older reply.
  std::string LastReplyTo(const std::string& to) {
    double newest = 0;
    for (const Placed& p : All()) {
      if (p.to == to && p.messageId > newest) newest = p.messageId;
    }
    if (newest == 0 || newest <= m_lastReply) return {};
    m_lastReply = newest;
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(newest));
    if (!message) return {};
    EXPECT_EQ(message->GetFromInternetHeader("Subject:"), "Results of your administration commands");
    EXPECT_NE(message->GetFromInternetHeader("From:").find("command@home.test"), std::string::npos);
    const std::string text = ExportText(newest);
    // The body starts after the first blank line; the 4 skips the two line ends that form it.
    const std::size_t body = text.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : text.substr(body + 4);
  }

  // One command mail of a table and what it must give.
  struct Case {
    std::string lines;
    std::vector<std::string> results;
    // May be left empty, as in most rows; RunCases then compares the results alone.
    std::function<void()> check;
  };
  // The rows of a table share one store and run from top to bottom, so a row may rely on what
  // earlier rows did, and moving a row can break those below it. The trace names the command lines
  // of the row that failed.
  void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.lines);
      EXPECT_EQ(Run(c.lines), c.results);
      if (c.check) c.check();
    }
  }

  std::unique_ptr<RecordingProcessor> m_processor;
  double m_joe = 0, m_news = 0, m_forward = 0, m_alias = 0;
  // Highest message id that LastReplyTo has returned. A test sets it back to 0 when it wants to
  // read a reply that may be older than the last one read.
  double m_lastReply = 0;
};

// A login line to put in front of commands that need the administrator. Each mail needs its own,
// since the session ends with the mail.
std::string Admin() { return std::string("ADMINISTRATOR ") + kAdminPassword + "\r\n"; }
// Formats the id the way the recorder formats result values, so that expected and recorded text
// can be compared.
std::string Id(double id) { return CommandValue(id).Text(); }

using Results = std::vector<std::string>;

// Covers login, creating, opening, closing and deleting boxes. In the expected results code 1 is
// the login, 2 a create, 3 an open, 4 a close and 54 a delete. "22 -3 -3" stands for a line that
// was not accepted, be it unknown or lacking the rights or the open box it needs.
TEST_F(RemoteAdminTest, SessionCommands) {
  const std::string joe = Id(m_joe), fw = Id(m_forward), al = Id(m_alias);
  AddDomain("other.test");
  {
    StoreHold<CMessageDomain> home(m_store.get(), m_store->FindDomain(std::string("home.test")));
    AddDomain("todom.test", kUndeliverableToDomain, home->GetID());
  }
  const std::string openJoe = "OPEN MAILBOX joe@home.test,joepw\r\n";
  const std::string opened = "3 0 300 1 joe@home.test";
  // A wrong password gives two results, "1 -2 2" and then "1 0 0", and nothing for the lines after
  // it. Opening a box with a wrong password also gives two, but there the mail goes on: the nopw
  // row still gets an answer to its GET NAME. The row that creates ann must stay ahead of the one
  // that expects her to exist already.
  RunCases({
      {Admin(), {"1 0 1"}, {}},
      {"administrator s3cret\r\n", {"1 0 1"}, {}},
      {"ADMINISTRATOR\r\n", {"22 -3 -3"}, {}},
      // A wrong password ends the mail.
      {"ADMINISTRATOR guess\r\nSTATUS DOMAINS\r\n", {"1 -2 2", "1 0 0"}, {}},
      {Admin() + "CREATE MAILBOX Ann@Home.Test , more\r\n", {"1 0 1", "2 0 300 1 ann"},
       [&] { EXPECT_NE(BoxId("ann@home.test"), 0); }},
      {Admin() + "CREATE FORWARD Fred Far <fred@home.test>\r\n", {"1 0 1", "2 0 1000 1 fred"},
       [&] { WithBox(BoxId("fred@home.test"), [](CMessageBox& b) { EXPECT_EQ(b.GetName(), "Fred Far"); }); }},
      {Admin() + "CREATE ALIAS al2@home.test\r\n", {"1 0 1", "2 0 800 1 al2"}, {}},
      {"CREATE MAILBOX x@home.test\r\n", {"22 -3 -3"}, [&] { EXPECT_EQ(BoxId("x@home.test"), 0); }},
      {Admin() + "CREATE MAILBOX x@nowhere.test\r\n", {"1 0 1", "2 -1 -1"}, {}},
      {Admin() + "CREATE MAILBOX ann@home.test\r\n",
       {"1 0 1", "2 0 300 0 ann the box ann@home.test exists already"}, {}},
      // A name past the BOX field is refused, saying so, never cut.
      {Admin() + "CREATE MAILBOX " + std::string(80, 'l') + "@home.test\r\n",
       {"1 0 1", "2 0 300 0 " + std::string(80, 'l') + " the box name \"" + std::string(80, 'l') +
                     "\" is 80 characters long; the store keeps 64"},
       [&] { EXPECT_EQ(BoxId(std::string(64, 'l') + "@home.test"), 0); }},
      {Admin() + "DELETE MAILBOX_BY_ID 999999\r\n", {"1 0 1", "54 -2 -4"}, {}},
      {Admin() + "OPEN MAILBOX_BY_ID " + fw + "\r\n", {"1 0 1", "3 0 1000 1 fw@home.test " + fw}, {}},
      {Admin() + "OPEN MAILBOX_BY_ID " + Id(BoxId("command@home.test")) + "\r\n", {"1 0 1", "3 -2 -4"}, {}},
      {"OPEN MAILBOX_BY_ID " + joe + "\r\n", {"22 -3 -3"}, {}},
      {openJoe, {opened}, {}},
      {"OPEN MAILBOX joe , joepw\r\n", {opened}, {}},  // the primary domain
      {"OPEN MAILBOX joe@todom.test,joepw\r\n", {opened}, {}},
      {"OPEN MAILBOX joe@home.test,JOEPW\r\n", {"3 -2 2", "3 0 300 0 joe"}, {}},
      {"OPEN MAILBOX news@home.test,bad\r\n", {"3 -2 3", "3 0 500 0 news"}, {}},
      {"OPEN MAILBOX fw@home.test,x\r\n", {"3 -2 -4"}, {}},
      {"OPEN MAILBOX nobody@home.test,x\r\n", {"3 -1 -1"}, {}},
      // An empty stored password opens nothing.
      {"OPEN MAILBOX nopw@home.test,\r\nGET NAME\r\n", {"3 -2 2", "3 0 300 0 nopw", "22 -3 -3"}, {}},
      {"OPEN MAILBOX nopw@home.test\r\n", {"3 -2 2", "3 0 300 0 nopw"}, {}},
      {Admin() + "OPEN MAILBOX nopw@home.test\r\n", {"1 0 1", "3 0 300 1 nopw@home.test"}, {}},
      {openJoe + "CLOSE MAILBOX\r\nGET NAME\r\n", {opened, "4 0 1 joe@home.test", "22 -3 -3"}, {}},
      {"CLOSE MAILBOX\r\n", {}, {}},
  });
  // Read after the table because ann is created by one of its rows; before it this would be 0.
  const std::string ann = Id(BoxId("ann@home.test"));
  // Deleting the box that is open also ends its session: the GET NAME that follows is answered as
  // if no box were open.
  EXPECT_EQ(Run(Admin() + "OPEN MAILBOX ann@home.test\r\nDELETE MAILBOX_BY_ID " + ann + "\r\nGET NAME\r\n"),
            (Results{"1 0 1", "3 0 300 1 ann@home.test", "54 0 1 " + ann, "22 -3 -3"}));
  EXPECT_EQ(BoxId("ann@home.test"), 0);
}

// Sets each property of a box and reads it back in the same mail, then looks at the stored box. A
// setting and its query have different result codes, for example 6 for SET NAME and 40 for GET
// NAME.
TEST_F(RemoteAdminTest, BoxSettingCommands) {
  const std::string joe = Id(m_joe), fw = Id(m_forward), al = Id(m_alias);
  const std::string openJoe = "OPEN MAILBOX joe@home.test,joepw\r\n";
  const std::string opened = "3 0 300 1 joe@home.test";
  // The rows change joe's password to pw2 and the next one sets it back to joepw; without that,
  // openJoe would fail in every row below. The alias rows show that a destination given by name
  // must exist, while the id 77 is stored although no box has it: GET LOCALBOX then reports the
  // bare id without name and domain.
  RunCases({
      {openJoe + "SET PASSWORD new1 new2\r\n", {opened, "5 -2 4", "5 0 0"},
       [&] { WithBox(m_joe, [](CMessageBox& b) { EXPECT_EQ(b.GetPassword(), "joepw"); }); }},
      {openJoe + "GET PASSWORD\r\n", {opened, "22 -3 -3"}, {}},
      {Admin() + openJoe + "GET PASSWORD\r\n", {"1 0 1", opened, "33 0 1 joepw"}, {}},
      {openJoe + "SET PASSWORD  pw2 , pw2 \r\n", {opened, "5 0 1 pw2"},
       [&] { WithBox(m_joe, [](CMessageBox& b) { EXPECT_EQ(b.GetPassword(), "pw2"); }); }},
      {"OPEN MAILBOX joe@home.test,pw2\r\nSET PASSWORD joepw\r\n", {opened, "5 0 1 joepw"}, {}},
      {openJoe + "SET USERID jo\r\n", {opened, "22 -3 -3"}, {}},
      {Admin() + openJoe + "SET USERID Joseph \r\nGET USERID\r\nSET USERID joe\r\n",
       {"1 0 1", opened, "46 0 1 joseph", "41 0 1 joseph", "46 0 1 joe"}, {}},
      {openJoe + "SET NAME Joe Bloggs\r\nGET NAME\r\nGET USERID\r\n",
       {opened, "6 0 1 Joe Bloggs", "40 0 1 Joe Bloggs", "41 0 1 joe"},
       [&] { WithBox(m_joe, [](CMessageBox& b) { EXPECT_EQ(b.GetName(), "Joe Bloggs"); }); }},
      {openJoe + "SET ARCHIVE yes\r\nGET ARCHIVE\r\nUSE AUTOREPLY on\r\nGET USE AUTOREPLY\r\n",
       {opened, "7 0 1 1", "34 0 1 1", "8 0 1 1", "35 0 1 1"}, [&] {
         // Looks at a fresh copy from the store, which shows that the settings were written and
         // not just held by the session.
         WithBox(m_joe, [](CMessageBox& b) {
           EXPECT_EQ(b.GetArchiveStatus(), 1);
           EXPECT_EQ(b.GetAutoReplyStatus(), 1);
         });
       }},
      {openJoe + "SET AUTOREPLY SUBJECT Away  now\r\nSET AUTOREPLY BODY ignored\r\nline one\r\n  line two\r\n."
                 "\r\nGET AUTOREPLY SUBJECT\r\nGET AUTOREPLY BODY\r\n",
       {opened, "9 0 1 Away now", "10 0 1 Away now\r\nline one\r\n  line two\r\n", "36 0 1 Away now",
        "37 0 1 line one\r\n  line two\r\n"},
       [&] {
         // The template keeps the subject as its first line and the body after it. The words
         // behind SET AUTOREPLY BODY are dropped, the text runs to the line with a single dot, and
         // indentation in it survives, while the double blank in the subject is reduced to one.
         WithBox(m_joe, [](CMessageBox& b) {
           EXPECT_EQ(b.GetAutoReplyTemplate(), "Away now\r\nline one\r\n  line two\r\n");
         });
       }},
      {openJoe + "GET DOMAIN\r\nSET DOMAIN nowhere.test\r\n", {opened, "55 0 1 home.test", "56 0 1 Joe Bloggs"},
       {}},
      // Box commands of another kind of box are unknown lines.
      {openJoe + "SET MODERATOR a@b.test\r\nGET LOCALBOX\r\n", {opened, "22 -3 -3", "22 -3 -3"}, {}},
      {"SET NAME Nobody\r\n", {"22 -3 -3"}, {}},
      {Admin() + "OPEN MAILBOX_BY_ID " + al + "\r\nSET LOCALBOX_BY_NAME joe@home.test\r\nGET LOCALBOX\r\n" +
           "SET LOCALBOX_BY_ID 0\r\nSET LOCALBOX_BY_NAME nobody@home.test\r\n",
       {"1 0 1", "3 0 800 1 al@home.test " + al, "58 0 1 " + joe, "57 0 1 " + joe + " joe home.test",
        "46 -2 -4", "58 0 0 0", "46 -2 -4"},
       [&] { WithBox<CAliasMessageBox>(m_alias, [&](auto& b) { EXPECT_EQ(b.GetDestinationBoxID(), m_joe); }); }},
      {Admin() + "OPEN MAILBOX_BY_ID " + al + "\r\nSET LOCALBOX_BY_ID 77\r\nGET LOCALBOX\r\n",
       {"1 0 1", "3 0 800 1 al@home.test " + al, "58 0 1 77", "57 0 1 77"}, {}},
      {Admin() + "OPEN MAILBOX_BY_ID " + fw + "\r\nSET FORWARD ADDRESS a@x.test, b@y.test\r\nGET FORWARD ADDRESS\r\n",
       {"1 0 1", "3 0 1000 1 fw@home.test " + fw, "11 0 1 a@x.test, b@y.test", "38 0 1 a@x.test, b@y.test"},
       {}},
      {openJoe + "SET FORWARD ADDRESS z@far.test\r\nGET FORWARD ADDRESS\r\nUSE FORWARD yes\r\nGET USE FORWARD\r\n"
                 "SET DELETE ON FORWARD true\r\nGET DELETE ON FORWARD\r\nUSE QUOTA 1\r\nGET USE QUOTA\r\n"
                 "SET QUOTA MESSAGES 50\r\nGET QUOTA MESSAGES\r\nSET QUOTA SIZE 1000\r\nGET QUOTA SIZE\r\n"
                 "SET QUOTA DISK 2.5\r\nGET QUOTA DISK\r\n",
       {opened, "11 0 1 z@far.test", "38 0 1 z@far.test", "12 0 1 1", "39 0 1 1", "13 0 1 1", "47 0 1 1",
        "51 0 1 1", "48 0 1 1", "52 0 1 50", "49 0 1 50", "66 0 1 1000", "67 0 1 1000", "53 0 1 2560",
        "50 0 1 2.5"},
       [&] {
         // The disk quota is given in larger units than it is stored in: 2.5 becomes 2.5 * 1024 =
         // 2560, which is also what the SET result shows, and GET QUOTA DISK turns it back into
         // 2.5.
         WithBox<CUserMessageBox>(m_joe, [](auto& b) {
           EXPECT_EQ(b.GetForwardAddresses(), "z@far.test");
           EXPECT_EQ(b.GetForwardStatus(), 1);
           EXPECT_EQ(b.GetDeleteOnForwardStatus(), 1);
           EXPECT_EQ(b.GetQuotaStatus(), 1);
           EXPECT_EQ(b.GetMessageQuota(), 50);
           EXPECT_EQ(b.GetMessageSizeQuota(), 1000);
           EXPECT_EQ(b.GetDiskQuota(), 2560);
         });
       }},
  });
}

// Runs the commands of an opened list with the list's own password and no administrator login. The
// first mail changes the settings, the second the members.
TEST_F(RemoteAdminTest, ListCommands) {
  const std::string open = "OPEN MAILBOX news@home.test,newspw\r\n";
  const std::string opened = "3 0 500 1 news@home.test";
  // The moderated setting has three forms: "newsletter" is reported as 2 and "yes" as 1, and the
  // later line wins, so the stored type is 1. SET SUBSCRIBE moderated is reported as 1.
  EXPECT_EQ(Run(open + "SET MODERATOR boss@far.test\r\nGET MODERATOR\r\nSET MODERATED newsletter\r\n"
                       "GET MODERATED\r\nSET MODERATED yes\r\nSET SUBSCRIBE moderated\r\nGET SUBSCRIBE\r\n"
                       "SET RESTRICTED yes\r\nGET RESTRICTED\r\n"),
            (Results{opened, "14 0 1 news@home.test boss@far.test", "42 0 1 news@home.test boss@far.test",
                     "15 0 1 2", "43 0 1 2", "15 0 1 1", "16 0 1 1", "44 0 1 1", "17 0 1 1", "45 0 1 1"}));
  WithBox<CListMessageBox>(m_news, [](auto& list) {
    EXPECT_EQ(list.GetOwnerAddress(), "boss@far.test");
    EXPECT_EQ(list.GetModeratedType(), 1);
    // One command sets two flags: "moderated" allows joining and also asks for approval. The SET
    // SUBSCRIBE no further down must clear both.
    EXPECT_EQ(list.GetAllowSubscribeStatus(), 1);
    EXPECT_EQ(list.GetReqAuthSubscribeStatus(), 1);
    EXPECT_EQ(list.GetRestrictPostingsStatus(), 1);
  });
  // ADD takes the address up to the comma. The bracketed address is reported as it was typed but
  // stored bare, since REMOVE finds it without the brackets. A bad address and an unknown member
  // are no errors here: the error stays 0 and the first value is 0.
  EXPECT_EQ(Run(open + "SET SUBSCRIBE no\r\nADD m1@far.test, extra\r\nADD <m2@far.test>\r\nADD bad@\r\n"
                       "REMOVE m2@far.test\r\nREMOVE m9@far.test\r\n"),
            (Results{opened, "16 0 1 0", "18 0 1 news@home.test m1@far.test", "18 0 1 news@home.test <m2@far.test>",
                     "18 0 0 news@home.test bad@", "19 0 1 news@home.test m2@far.test",
                     "19 0 0 news@home.test m9@far.test"}));
  WithBox<CListMessageBox>(m_news, [](auto& list) {
    EXPECT_EQ(list.GetAllowSubscribeStatus(), 0);
    EXPECT_EQ(list.GetReqAuthSubscribeStatus(), 0);
  });
  // Of the three addresses added, bad@ was refused and m2 was removed again, which leaves m1.
  EXPECT_EQ(Members(), Results{"m1@far.test"});
}

// Covers the commands that ask about the server. Most of them need no login; listing the boxes and
// changing the log settings do.
TEST_F(RemoteAdminTest, StatusAndSettingsCommands) {
  const std::string logs = m_folder.Path("logs");
  std::filesystem::create_directories(logs);
  std::ofstream(logs + "/a.log") << "x";
  // There to be left out: STATUS LOGFILES must name a.log and not this file.
  std::ofstream(logs + "/b.txt") << "x";
  WriteText("General", "LogFileDir", logs);
  Queue("someone@far.test", "joe@home.test", "waiting");
  // Stands in for the server's status. Answering false for one item shows that such an item gives
  // no result at all: five commands are sent below and four results come back. The number in each
  // text is the item's enum value.
  SetCommandStatusSource([](StatusItem item, std::string& text) {
    if (item == StatusItem::kPullwick) return false;
    text = "light " + std::to_string(static_cast<int>(item));
    return true;
  });
  const Results domains = Run("STATUS DOMAINS\r\n");
  EXPECT_EQ(domains, Results{"31 0 home.test"});
  // The pass has moved the waiting mail (and the replies so far) into the
  // out-box when the command mail is read.
  const Results counts = Run("STATUS MSGS in\r\nSTATUS MSGS OUT\r\nSTATUS MSGS\r\nSTATUS MSGS SIDEWAYS\r\n");
  EXPECT_EQ(counts, (Results{"20 0 0", "21 0 " + std::to_string(Envelopes(true).size()), "22 -3 -3"}));
  // Keeps the comparison above from passing on an empty out-box, where 0 would equal 0.
  EXPECT_GE(Envelopes(true).size(), 1u);
  const Results disk = Run("STATUS DISK\r\n");
  ASSERT_EQ(disk.size(), 1u);
  // The free space depends on the machine, so just the code and the error are compared.
  EXPECT_EQ(disk[0].rfind("23 0 ", 0), 0u);
  EXPECT_EQ(Run("STATUS LOGFILES\r\n"), Results{"59 0 " + logs + " a.log"});
  EXPECT_EQ(Run("STATUS CONNECTION_TYPE\r\nSTATUS SMTP_SERVER\r\nSTATUS SMTP_TRANSPORT\r\nSTATUS POP3_SERVER\r\n"
                "STATUS PULLWICK\r\n"),
            (Results{"24 0 light 0", "26 0 light 1", "27 0 light 2", "28 0 light 3"}));
  EXPECT_EQ(Run("GETPROPERTY LOGGING LEVEL\r\nGETPROPERTY LOGGING usefile\r\nGETPROPERTY LOGGING FILETYPE\r\n"
                "GETPROPERTY LOGGING COLOUR\r\n"),
            (Results{"60 0 2", "61 0 0", "62 0 1", "22 -3 -5"}))
      << "a file type never set is the server's own: one file pelmora.log (1)";
  // Changing the log settings needs the administrator.
  EXPECT_EQ(Run("SETPROPERTY LOGGING LEVEL 3\r\n"), Results{"22 -3 -3"});
  // Still 2, so the refused command has changed nothing.
  EXPECT_EQ(Run("GETPROPERTY LOGGING LEVEL\r\n"), Results{"60 0 2"});
  EXPECT_EQ(Run(Admin() + "SETPROPERTY LOGGING LEVEL 3\r\nSETPROPERTY LOGGING USEFILE yes\r\n"
                          "SETPROPERTY LOGGING FILETYPE 1\r\nSETPROPERTY LOGGING COLOUR red\r\n"),
            (Results{"1 0 1", "63 0 3", "64 0 1", "65 0 1", "22 -3 -5"}));
  // Reads the setting itself, because a GETPROPERTY answer would not prove where the value was
  // stored.
  uint32_t level = 0;
  ASSERT_EQ(RegReadSetting("General", "EventLevel", &level, sizeof level), 1);
  EXPECT_EQ(level, 3u);
  // The level and the file switch are written back before LogLoadConfig is called, as a call ahead
  // of the writes could not take them up.
  WriteNumber("General", "EventLevel", 2);
  WriteNumber("General", "LogToFile", 0);
  LogLoadConfig();
  // The box list needs the administrator; each box of the named domain.
  EXPECT_EQ(Run("STATUS MAILBOXES home.test\r\n"), Results{"22 -3 -3"});
  // The domain has further boxes, so the two rows are searched for and the whole list is not
  // compared. A row ends with the box type: 300 for joe, a user box, and 500 for news, a list.
  const Results boxes = Run(Admin() + "STATUS MAILBOXES home.test\r\n");
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), "32 0 " + Id(m_joe) + " joe home.test joe 300"), boxes.end());
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), "32 0 " + Id(m_news) + " news home.test news 500"), boxes.end());
  // Just the login is answered: a domain that has no boxes to list adds no row and no error.
  EXPECT_EQ(Run(Admin() + "STATUS MAILBOXES other.test\r\n"), Results{"1 0 1"});
  EXPECT_EQ(Run("CONNECT NOW\r\n"), Results{});
  // CONNECT NOW reports nothing, so its effect can be seen in the pending request alone.
  EXPECT_EQ(IsConnectNowIdle(), 0) << "a connect-now request is pending";
}

// Compares whole reply bodies. The first mail shows that blank lines are not echoed, that GET NAME
// and an unknown line are echoed without a result text, and that the last line gets the line end
// it lacked in the mail.
TEST_F(RemoteAdminTest, RepliesOfCommandMails) {
  // The reply repeats each command line and adds the texts of the results.
  EXPECT_EQ(Mail("OPEN MAILBOX joe@home.test,joepw\r\n\r\nSET NAME Joe B\r\nUSE AUTOREPLY yes\r\nGET NAME\r\n"
                 "NONSENSE\r\nCLOSE MAILBOX"),
            "Command: OPEN MAILBOX joe@home.test,********\r\nResult: Mailbox joe@home.test opened.\r\n"
            "Command: SET NAME Joe B\r\nResult: Name changed.\r\n"
            "Command: USE AUTOREPLY yes\r\nResult: Auto-reply on: yes.\r\n"
            "Command: GET NAME\r\nCommand: NONSENSE\r\n"
            "Command: CLOSE MAILBOX\r\nResult: Mailbox joe@home.test closed.\r\n");
  // Two mails in one pass: each reply holds its own lines, and a login in
  // the first gives the second no rights.
  Queue("command@home.test", "a@far.test", "one", 0, 0, 0, 0, "", Admin() + "CREATE MAILBOX one@home.test\r\n");
  // Has no login of its own. If the session of the first mail were still alive, this box would be
  // created.
  Queue("command@home.test", "b@far.test", "two", 0, 0, 0, 0, "", "CREATE MAILBOX two@home.test\r\n");
  Pass();
  EXPECT_EQ(LastReplyTo("b@far.test"), "Command: CREATE MAILBOX two@home.test\r\n");
  m_lastReply = 0;
  EXPECT_EQ(LastReplyTo("a@far.test"),
            "Command: ADMINISTRATOR ********\r\nResult: Administrator login accepted.\r\n"
            "Command: CREATE MAILBOX one@home.test\r\nResult: Mailbox one created.\r\n");
  EXPECT_NE(BoxId("one@home.test"), 0);
  EXPECT_EQ(BoxId("two@home.test"), 0);
  // A refusal whose reason is known says it.
  EXPECT_EQ(Mail(Admin() + "CREATE MAILBOX one@home.test\r\nCREATE ALIAS one@home.test", "d@far.test"),
            "Command: ADMINISTRATOR ********\r\nResult: Administrator login accepted.\r\n"
            "Command: CREATE MAILBOX one@home.test\r\n"
            "Result: Mailbox one could not be created: the box one@home.test exists already.\r\n"
            "Command: CREATE ALIAS one@home.test\r\n"
            "Result: Alias one could not be created: the box one@home.test exists already.\r\n");
  // A mail with nothing to echo gets no reply.
  EXPECT_EQ(Mail("\r\n\r\n", "c@far.test"), "");
}

// Calls MaskCommandSecrets directly, with no store or router. The mask is eight asterisks whatever
// the length of the password, so the echo does not tell that either.
TEST(RemoteAdminEcho, PasswordsAreNeverRepeated) {
  struct Case {
    const char* line;
    const char* want;
  };
  // Command words are found in any case and with extra blanks between them, and everything from
  // the password to the line end is masked, blanks included. The text before it and the line end
  // stay as they were. Words that merely begin like a command, such as PASSWORDS or
  // ADMINISTRATORS, and the comma after MAILBOX_BY_ID are left alone.
  const Case cases[] = {
      {"ADMINISTRATOR s3cret\r\n", "ADMINISTRATOR ********\r\n"},
      {"  administrator   s3 cr et \n", "  administrator   ********\n"},
      {"ADMINISTRATOR\r\n", "ADMINISTRATOR\r\n"},  // no password to hide
      {"OPEN MAILBOX joe@home.test,joepw\r\n", "OPEN MAILBOX joe@home.test,********\r\n"},
      {"open  mailbox joe , joe pw", "open  mailbox joe ,********"},
      {"OPEN MAILBOX joe@home.test\r\n", "OPEN MAILBOX joe@home.test\r\n"},
      {"OPEN MAILBOX_BY_ID 12,3\r\n", "OPEN MAILBOX_BY_ID 12,3\r\n"},
      {"SET PASSWORD new1 new2\r\n", "SET PASSWORD ********\r\n"},
      {"Set Password  pw2 , pw2 \r\n", "Set Password  ********\r\n"},
      {"SET PASSWORDS are long\r\n", "SET PASSWORDS are long\r\n"},
      {"SET NAME Joe\r\n", "SET NAME Joe\r\n"},
      {"ADMINISTRATORS meet\r\n", "ADMINISTRATORS meet\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(MaskCommandSecrets(c.line), c.want);
  }
}

TEST_F(RemoteAdminTest, RefusedLoginsEndTheMailAndCountWithTheFloodDetector) {
  // A limit of 2 lets the test reach it with the two wrong logins below: the first through Mail,
  // which also checks the reply, the second through Run.
  GetDoSDetector().SetFailureLimit(2);
  const std::string wrong = "ADMINISTRATOR guess\r\nCREATE MAILBOX x@home.test\r\n";
  // The CREATE line is missing from the reply altogether. Lines are echoed as they are read, so
  // this shows that reading ended at the refused login.
  EXPECT_EQ(Mail(wrong, "boss@far.test", kOurReceived),
            "Command: ADMINISTRATOR ********\r\nResult: Administrator login refused: wrong password. The rest of this "
            "mail is not carried out.\r\n");
  CDoSRecord record;
  ASSERT_TRUE(GetDoSDetector().FindRecord(kPeer, record));
  // The mail was queued without any connection from the peer. The failure is under its address
  // because of the Received line in the mail.
  EXPECT_EQ(record.failures, 1);
  // The second failure. With the limit at 2 the peer is now shut out, which the next mail shows
  // with the right password.
  EXPECT_EQ(Run(wrong, kOurReceived), (Results{"1 -2 2", "1 0 0"}));
  // At the limit even the right password is refused for that peer...
  EXPECT_EQ(Run(Admin() + "CREATE MAILBOX x@home.test\r\n", kOurReceived), (Results{"1 -2 2", "1 0 0"}));
  // The login was refused although the password was right, so the CREATE behind it must not have
  // run either.
  EXPECT_EQ(BoxId("x@home.test"), 0);
  // ...while a mail from elsewhere logs in.
  EXPECT_EQ(Run(Admin()), Results{"1 0 1"});
  // No stored password: every login is refused and the mail ends there.
  WriteText("General", "Administrator", "");
  // This mail has no Received line of the peer, so the refusal comes from the empty setting and
  // not from the failure limit. Its text differs from the one for a wrong password.
  EXPECT_EQ(Mail(Admin() + "STATUS DOMAINS\r\n"),
            "Command: ADMINISTRATOR ********\r\nResult: Administrator login refused: no password is set. The rest "
            "of this mail is not carried out.\r\n");
}

// The bound is 255 characters for the whole line, its line end included. A line above it is
// refused as a whole and never cut and carried out; the mail then goes on with the next line.
TEST_F(RemoteAdminTest, LongLinesAreAnsweredAsErrors) {
  const std::string name(300, 'n');
  EXPECT_EQ(Run("OPEN MAILBOX joe@home.test,joepw\r\nSET NAME " + name + "\r\nGET NAME\r\n"),
            (Results{"3 0 300 1 joe@home.test", "22 -4 255", "40 0 1 joe"}));
  // A line that just fits is carried out.
  const std::string fits(255 - std::string("SET NAME \r\n").size(), 'f');
  // "SET NAME " and the line end take 11 characters, so the name has 244 and the line exactly 255.
  // One more would give the error above.
  EXPECT_EQ(Run("OPEN MAILBOX joe@home.test,joepw\r\nSET NAME " + fits + "\r\n"),
            (Results{"3 0 300 1 joe@home.test", "6 0 1 " + fits}));
  // An overlong login line still has its password masked in the echo. It does not count as a
  // refused login, so the mail is not ended and STATUS DOMAINS is read after it.
  const std::string reply = Mail("ADMINISTRATOR " + std::string(400, 'x') + "\r\nSTATUS DOMAINS\r\n");
  EXPECT_EQ(reply, "Command: ADMINISTRATOR ********"
                       "\r\nResult: The line is longer than 255 characters and was not carried out.\r\n"
                       "Command: STATUS DOMAINS\r\n");
}

// Covers mails the robot must not answer, then the null and mail-daemon boxes that the same step
// empties. Mail checks each time that the unanswered command mail is gone from its box.
TEST_F(RemoteAdminTest, MailsThatAreNotReadAndTheOtherSystemBoxes) {
  // An attachment: no interpretation and no reply.
  const std::string multipart =
      "--b\r\nContent-Type: text/plain\r\n\r\nSTATUS DOMAINS\r\n--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"x.bin\"\r\n\r\nxx\r\n--b--\r\n";
  // The text part holds a valid command, so an empty reply shows that a mail with an attachment is
  // not searched for commands.
  EXPECT_EQ(Mail(multipart, "boss@far.test", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"),
            "");
  // An automatic mail (here: our own reply come back) is not read.
  EXPECT_EQ(Mail(Admin() + "CREATE MAILBOX auto@home.test\r\n", "command@home.test",
                 "Auto-Submitted: auto-generated\r\n"),
            "");
  // The mail carries a valid administrator login, so just the Auto-Submitted header can have kept
  // this box from being made.
  EXPECT_EQ(BoxId("auto@home.test"), 0);
  // Switched off: the mail waits in the command box.
  WriteNumber("RemoteAdmin", "UseEmail", 0);
  const double waiting = Queue("command@home.test", "boss@far.test", "cmd", 0, 0, 0, 0, "", "STATUS DOMAINS\r\n");
  Pass();
  // With the setting at 0 the mail is neither answered nor deleted, and would be read once the
  // setting is 1 again.
  EXPECT_EQ(Where(waiting), Results{"command@home.test"});
  // The null box is emptied; the mail-daemon box passes its mail to its
  // destination (the null box by default).
  const double toNull = Queue("null@home.test", "x@far.test", "gone");
  const double toDaemon = Queue("mail-daemon@home.test", "x@far.test", "bounce");
  Pass();
  EXPECT_TRUE(Where(toNull).empty());
  // A second pass, so the check below does not depend on the null box being emptied in the same
  // pass that moved the mail there.
  Pass();
  EXPECT_TRUE(Where(toDaemon).empty());
  // A mail-daemon box that names itself keeps its mail and says so.
  const double daemon = BoxId("mail-daemon@home.test");
  {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(daemon));
    // Writes the box's own id to the place from which RouteMailDaemonBox reads the destination,
    // since there is no command for it.
    std::memcpy(box->GetData() + kAliasDestinationOffset, &daemon, sizeof daemon);
    ASSERT_EQ(m_store->ReplaceBox(box.get()), 1);
  }
  const double kept = Queue("mail-daemon@home.test", "x@far.test", "kept");
  Pass();
  // The mail is kept where it was. The pass also had to come back at all, which it would not if
  // the box were drained into itself.
  EXPECT_EQ(Where(kept), Results{"mail-daemon@home.test"});
  EXPECT_TRUE(LogHas("mail-daemon@home.test names itself"));
}

// Checks where the copies of one mail are after one pass and after two, for the three ways a
// postmaster box can be set up.
TEST_F(RemoteAdminTest, PostmasterBoxesForwardTheirMail) {
  const double postmaster = BoxId("postmaster@home.test");
  // The asserts in here return from the lambda and not from the test, so a failure is reported but
  // the case goes on.
  const auto setForwarding = [&](int forward, int deleteOnForward) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(postmaster));
    ASSERT_TRUE(box);
    SetBoxForwardStatus(*box, forward);
    SetBoxDeleteOnForwardStatus(*box, deleteOnForward);
    // One address on this server and one elsewhere: the first copy ends in joe's Inbox, the second
    // in the out-box.
    SetBoxForwardAddresses(*box, "joe@home.test, admin@far.test");
    ASSERT_EQ(m_store->ReplaceBox(box.get()), 1);
  };
  struct Case {
    const char* name;
    int forward, deleteOnForward;
    // Where the mail's envelopes are after each of the two passes. The same text twice means two
    // envelopes in the same place, here the copies for the two addresses.
    Results afterPass, afterNext;
  };
  const Case cases[] = {
      // The mail is forwarded (as notices, type 5) and kept, marked, in the
      // postmaster's Inbox; the next pass routes the copies.
      {"forward and keep", 1, 0, {"in 0", "in 0", "postmaster@home.test Inbox"},
       {"joe@home.test Inbox", "out 0", "postmaster@home.test Inbox"}},
      {"forward and delete", 1, 1, {"in 0", "in 0"}, {"joe@home.test Inbox", "out 0"}},
      {"no forwarding", 0, 0, {"postmaster@home.test Inbox"}, {"postmaster@home.test Inbox"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setForwarding(c.forward, c.deleteOnForward);
    const double id = Queue("postmaster@home.test", "x@far.test", c.name);
    Pass();
    EXPECT_EQ(Where(id), c.afterPass);
    for (const Placed& p : All()) {
      // Mails of earlier rows are still in the store, so everything but the mail of this row is
      // passed over.
      if (p.messageId != id) continue;
      // Just the forwarded copies are in the in-box at this point; the original in the
      // postmaster's Inbox is not held to type 5.
      if (p.where == "in") {
        EXPECT_EQ(p.type, 5u) << p.to;
      }
    }
    Pass();
    EXPECT_EQ(Where(id), c.afterNext);
  }
  // The forwarded mail reached both addresses, each once.
  EXPECT_EQ(NoticesTo("admin@far.test"), (Results{"out|forward and delete", "out|forward and keep"}));
}

}  // namespace

namespace {

// The list server through the router's pass: templates of the program
// folder whose subject names them and whose text is the comment.
class ListServerTest : public RemoteAdminTest {
 protected:
  void SetUp() override {
    RemoteAdminTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"LServeResults", "LServeCmdError", "LServeReq", "LServeCmdRes"}) {
      m_folder.WriteFile(std::string("program/") + name + ".tpl", std::string(name) + "\r\n\r\n$COMMENT$");
    }
    // The one template without $COMMENT$: the member lines follow the end of its text, which gives
    // "Members:" and then one address for each line.
    m_folder.WriteFile("program/LServeRecip.tpl", "LServeRecip\r\n\r\nMembers:\r\n");
    SetList([](CListMessageBox& list) {
      list.SetOwnerAddress("boss@far.test");
      list.SetAllowSubscribeStatus(1);
      list.SetModeratorNotify(1);
    });
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    m_mark = 0;
    // Takes the highest message id present now, so ListMail can tell the mails it caused from
    // those the base fixture left behind.
    for (const Placed& p : All()) m_mark = std::max(m_mark, p.messageId);
  }
  // Loads the list, lets the caller change the copy and writes it back, so the next pass finds the
  // new settings.
  void SetList(const std::function<void(CListMessageBox&)>& change) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(m_news));
    change(static_cast<CListMessageBox&>(*box));
    ASSERT_EQ(m_store->ReplaceBox(box.get()), 1);
  }
  // Puts a member straight into the list's member store, without a command mail and so without a
  // notice to the moderator. A nonzero second argument makes it a banned one.
  void AddMember(const std::string& address, uint8_t restricted) {
    StoreHold<CMessageBox> list(m_store.get(), m_store->FindBox(m_news));
    StoreHold<CMLMembers> members(m_store.get(), static_cast<CListMessageBox&>(*list).GetMemberProvider());
    CMLMember member;
    member.GetAddress().SetInternetEmailAddress(address, 1);
    member.SetRestricted(restricted);
    ASSERT_EQ(members->Update(member), 1);
  }
  // A mail to the list server through a pass; the mails it caused, each
  // as "recipient|template|text" (multipart mails: their first part).
  Results ListMail(const std::string& body, const std::string& from = "Kim <kim@far.test>",
                   const std::string& headers = "") {
    // The parsed form gives the bare address for the envelope sender, while the From header keeps
    // the text as passed in. The name in it matters: it turns up in the request for approval as
    // "Kim Lee".
    CAddress sender;
    sender.SetInternetEmailAddress(from, 1);
    const double id = StoreMessage(sender.GetInternetEmailAddress(),
                                   headers + "From: " + from + "\r\nSubject: list\r\n", body);
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    // The envelope is put into the in-box by hand, so the pass has to deliver the mail to the list
    // server box itself before it is read there.
    StoreHold<CMessageEnvelope> envelope(m_store.get(), inBox->NewEnvelope());
    envelope->SetMessageID(id);
    EXPECT_EQ(envelope->SetInternetEmailAddress("listserver@home.test"), 1);
    EXPECT_EQ(inBox->AddEnvelope(envelope.get()), 1);
    // Both holds are given back before the pass, which works on the same box and envelope.
    envelope.Reset();
    inBox.Reset();
    Pass();
    // The mail has to be gone, and not just for its own sake: its id lies above the mark, so if it
    // were left it would be listed below as a mail it caused.
    EXPECT_TRUE(Where(id).empty());
    Results out;
    double newest = m_mark;
    for (const Placed& p : All()) {
      if (p.messageId <= m_mark) continue;
      newest = std::max(newest, p.messageId);
      std::string text = ExportText(p.messageId);
      text = text.substr(text.find("\r\n\r\n") + 4);
      // For a multipart mail just the text part is kept: the second blank line ends the part's
      // headers, and the next boundary ends its text.
      if (const std::size_t part = text.find("Content-Type: text/plain"); part != std::string::npos) {
        text = text.substr(text.find("\r\n\r\n", part) + 4);
        text = text.substr(0, text.find("\r\n--"));
      }
      // Strips line ends at both ends but no blanks, which is why the quoted SUBSCRIBE line is
      // expected with a leading blank. A text of nothing but line ends becomes empty.
      text.erase(0, text.find_first_not_of("\r\n"));
      text.erase(text.find_last_not_of("\r\n") + 1);
      out.push_back(p.to + "|" + p.subject + "|" + text);
    }
    m_mark = newest;
    // Sorted by recipient, since the order in which the mails are written is not under test.
    // Expected lists must be written in the same order.
    std::sort(out.begin(), out.end());
    return out;
  }
  double m_mark = 0;
};

// Follows the member list through several mails, so the steps depend on each other. A change gives
// up to two mails: the results to the sender and a notice to the moderator.
TEST_F(ListServerTest, MembersJoinAndLeaveAndTheModeratorHearsOfIt) {
  // Quoted lines are read as if unquoted; the digest word counts only
  // right after the list address.
  EXPECT_EQ(ListMail("> SUBSCRIBE news@home.test digest\r\n"),
            (Results{"boss@far.test|LServeCmdRes|news@home.test: kim@far.test joined.",
                     "kim@far.test|LServeResults| SUBSCRIBE news@home.test digest"}));
  // The quote mark was ignored, and the digest word behind the list address has set the digest
  // form.
  EXPECT_EQ(Members(), Results{"kim@far.test digest"});
  EXPECT_EQ(ListMail("JOIN news extra digest\r\n", "lou@far.test"),
            (Results{"boss@far.test|LServeCmdRes|news@home.test: lou@far.test joined.",
                     "lou@far.test|LServeResults|JOIN news extra digest"}));
  // In "JOIN news extra digest" another word stands between the list and the digest word, so lou
  // joins without the digest form.
  EXPECT_EQ(Members(), (Results{"kim@far.test digest", "lou@far.test"}));
  EXPECT_EQ(ListMail("UNSUBSCRIBE news@home.test\r\n"),
            (Results{"boss@far.test|LServeCmdRes|news@home.test: kim@far.test left.",
                     "kim@far.test|LServeResults|UNSUBSCRIBE news@home.test"}));
  EXPECT_EQ(Members(), Results{"lou@far.test"});
  // Two joins, then a refused leave: only the error reply; the joins stay.
  EXPECT_EQ(ListMail("SUBSCRIBE news\r\nJOIN news\r\nLEAVE nolist@home.test\r\n", "max@far.test"),
            (Results{"boss@far.test|LServeCmdRes|news@home.test: max@far.test joined.\r\n"
                     "news@home.test: max@far.test joined.",
                     "max@far.test|LServeCmdError|The command UNSUBSCRIBE (or LEAVE) was refused: LEAVE "
                     "nolist@home.test"}));
  // The second JOIN of the same mail was reported to the moderator as well but made no second
  // entry. The refused LEAVE has not undone the first.
  EXPECT_EQ(Members(), (Results{"lou@far.test", "max@far.test"}));
  // No command at all: the error reply with the mail.
  EXPECT_EQ(ListMail("hello\r\n"), (Results{"kim@far.test|LServeCmdError|No list command was found in your mail."}));
  // Joining switched off: dropped without a word.
  SetList([](CListMessageBox& list) { list.SetAllowSubscribeStatus(0); });
  // Neither the sender nor the moderator gets a mail, unlike the error reply that a mail without a
  // command gets.
  EXPECT_EQ(ListMail("SUBSCRIBE news\r\n"), Results{});
  EXPECT_EQ(Members(), (Results{"lou@far.test", "max@far.test"}));
  // Joining by approval: the moderator gets the request to mail back.
  SetList([](CListMessageBox& list) {
    list.SetAllowSubscribeStatus(1);
    list.SetReqAuthSubscribeStatus(1);
  });
  EXPECT_EQ(ListMail("SUBSCRIBE news DIGEST\r\n", "Kim Lee <kim@far.test>"),
            (Results{"boss@far.test|LServeReq|ADD kim@far.test Kim Lee DIGEST",
                     "kim@far.test|LServeResults|SUBSCRIBE news DIGEST"}));
  // Kim is not a member yet: the mail to the moderator holds an ADD line, which takes effect when
  // it is sent back with the moderator's login.
  EXPECT_EQ(Members(), (Results{"lou@far.test", "max@far.test"}));
  // An automatic mail gets no error reply.
  EXPECT_EQ(ListMail("hello\r\n", "robot@far.test", "Auto-Submitted: auto-replied\r\n"), Results{});
}

// Works through MODERATOR and the commands it opens. The list's password is what counts, and a
// refused command ends the mail.
TEST_F(ListServerTest, TheModeratorsCommands) {
  AddMember("m1@far.test", 0);
  SetList([](CListMessageBox& list) { list.SetAllowChangeModeratorStatus(1); });
  // The moderator is the sender: no notice to itself.
  EXPECT_EQ(ListMail("MODERATOR news@home.test newspw\r\nADD m2@far.test DIGEST\r\nBAN m3@far.test\r\n"
                     "REMOVE m1@far.test\r\nCHANGE_MODERATOR chief@far.test\r\n",
                     "boss@far.test"),
            (Results{"boss@far.test|LServeResults|MODERATOR news@home.test newspw\r\nADD m2@far.test DIGEST\r\n"
                     "BAN m3@far.test\r\nREMOVE m1@far.test\r\nCHANGE_MODERATOR chief@far.test",
                     // The notice of the hand-over goes to the new moderator.
                     "chief@far.test|LServeCmdRes|boss@far.test sent to news@home.test: CHANGE_MODERATOR chief@far.test"}));
  // m1 was removed and m2 added with the digest form. BAN has entered m3 as banned although it was
  // no member before.
  EXPECT_EQ(Members(), (Results{"m2@far.test digest", "m3@far.test banned"}));
  WithBox<CListMessageBox>(m_news, [](auto& list) { EXPECT_EQ(list.GetOwnerAddress(), "chief@far.test"); });
  // A banned member can neither leave nor lift its ban by joining again.
  EXPECT_EQ(ListMail("SUBSCRIBE news\r\nUNSUBSCRIBE news\r\n", "m3@far.test"),
            (Results{"chief@far.test|LServeCmdRes|news@home.test: m3@far.test joined.",
                     "m3@far.test|LServeCmdError|The command UNSUBSCRIBE (or LEAVE) was refused: UNSUBSCRIBE "
                     "news"}));
  // The moderator was told that m3 joined, but the ban is still set and the entry still there, so
  // a new SUBSCRIBE is no way around it.
  EXPECT_EQ(Members(), (Results{"m2@far.test digest", "m3@far.test banned"}));
  // A wrong password: the ADD lines are not even tried.
  EXPECT_EQ(ListMail("MODERATOR news newspw2\r\nADD m9@far.test\r\nBAN m2@far.test\r\n", "boss@far.test"),
            (Results{"boss@far.test|LServeCmdError|The command MODERATOR was refused: MODERATOR news newspw2"}));
  // Unchanged: neither the ADD nor the BAN behind the refused MODERATOR line was carried out.
  EXPECT_EQ(Members(), (Results{"m2@far.test digest", "m3@far.test banned"}));
  // An empty stored password makes no moderator.
  SetPassword("news@home.test", "");
  EXPECT_EQ(ListMail("MODERATOR news ,\r\nADD m9@far.test\r\n", "boss@far.test"),
            (Results{"boss@far.test|LServeCmdError|The command MODERATOR was refused: MODERATOR news ,"}));
  // The right password is needed again, so that the next mail gets past MODERATOR and is refused
  // at CHANGE_MODERATOR.
  SetPassword("news@home.test", "newspw");
  // CHANGE_MODERATOR refused: the error goes at once and the mail ends,
  // without results or notices.
  SetList([](CListMessageBox& list) { list.SetAllowChangeModeratorStatus(0); });
  EXPECT_EQ(ListMail("MODERATOR news newspw\r\nCHANGE_MODERATOR x@far.test\r\nADD m9@far.test\r\n", "boss@far.test"),
            (Results{"boss@far.test|LServeCmdError|The command CHANGE_MODERATOR was refused: CHANGE_MODERATOR "
                     "x@far.test"}));
  // m9 is missing, so the ADD after the refused CHANGE_MODERATOR was not carried out.
  EXPECT_EQ(Members(), (Results{"m2@far.test digest", "m3@far.test banned"}));
}

// Who may see the members depends on two settings: nobody may until it is allowed, then every
// sender may, and with approval required just a sender who has logged in as the moderator.
TEST_F(ListServerTest, MemberListsAndLongLines) {
  AddMember("m1@far.test", 0);
  EXPECT_EQ(ListMail("RECIPIENTS news\r\n"),
            (Results{"kim@far.test|LServeCmdError|The command RECIPIENTS (or REVIEW) was refused: RECIPIENTS news"}));
  SetList([](CListMessageBox& list) { list.SetAllowRecipientsStatus(1); });
  // REVIEW is another word for RECIPIENTS. The sender gets the member list in place of a results
  // mail, and the moderator a notice.
  EXPECT_EQ(ListMail("REVIEW news\r\n"),
            (Results{"boss@far.test|LServeCmdRes|kim@far.test sent to news@home.test: REVIEW news",
                     "kim@far.test|LServeRecip|Members:\r\nm1@far.test"}));
  SetList([](CListMessageBox& list) { list.SetReqAuthRecipientsStatus(1); });
  // The list still allows the command, but approval is now required and this sender has not given
  // the password.
  EXPECT_EQ(ListMail("REVIEW news\r\n"),
            (Results{"kim@far.test|LServeCmdError|The command RECIPIENTS (or REVIEW) was refused: REVIEW news"}));
  // The member list is no accepted command of the results mail.
  EXPECT_EQ(ListMail("MODERATOR news newspw\r\nREVIEW\r\n", "boss@far.test"),
            (Results{"boss@far.test|LServeRecip|Members:\r\nm1@far.test"}));
  EXPECT_EQ(ListMail("SUBSCRIBE news " + std::string(300, 'x') + "\r\n"),
            (Results{"kim@far.test|LServeCmdError|The line is longer than 255 characters and was not carried out."}));
  // Kim is not in the list: the overlong SUBSCRIBE line was refused whole, although its first
  // words made a valid command.
  EXPECT_EQ(Members(), Results{"m1@far.test"});
}

// Drives the processor by hand, with no router pass and no templates, so the reply text is
// compared just as the processor builds it.
TEST_F(ListServerTest, TheSubscriptionProcessor) {
  SetList([](CListMessageBox& list) { list.SetAllowUnsubscribeStatus(1); });
  const double id = StoreMessage("kim@far.test", "From: <kim@far.test>\r\nSubject: s\r\n",
                                 "SUBSCRIBE news@home.test\r\nCREATE MAILBOX x@home.test\r\n"
                                 "UNSUBSCRIBE nolist@home.test\r\nUNSUBSCRIBE news@home.test\r\n");
  StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
  CSubscriptionProcessor processor;
  // Comes before ProcessMail, in the order RouteCommandBox uses for its own processor.
  processor.ResetMail();
  // The mail is read to its end although its second line is unknown and its third names a list
  // that does not exist: the last line still takes effect.
  EXPECT_EQ(processor.ProcessMail(*message), 1);
  // Each result adds its text (maybe none) and a line feed; the
  // administrator flag served the open only: CREATE is an unknown line.
  EXPECT_EQ(processor.GetReplyText(),
            "Command: SUBSCRIBE news@home.test\r\n\nkim@far.test added to news@home.test.\n\n"
            "Command: CREATE MAILBOX x@home.test\r\n\n"
            "Command: UNSUBSCRIBE nolist@home.test\r\nThe mailing list could not be opened.\n\n"
            "Command: UNSUBSCRIBE news@home.test\r\n\nkim@far.test removed from news@home.test.\n\n");
  // The right used to open the list without a password must not remain once the mail is done.
  EXPECT_FALSE(processor.IsAdministrator());
  EXPECT_EQ(BoxId("x@home.test"), 0);
  // Kim was added by the first line and removed by the last, which leaves the list as empty as it
  // began.
  EXPECT_EQ(Members(), Results{});
}

}  // namespace
