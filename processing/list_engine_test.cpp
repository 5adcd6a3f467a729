// Tests of the mailing-list engine in routing passes over a real store:
// open, members-only, moderated lists and newsletters, approval by mail,
// refusals, the posted copy's header, member distribution (vacation,
// restricted members, personal copies), archives, delivery reports that
// remove members through the list server, and system senders.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "core/server_log.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "processing/info_server_list.h"
#include "processing/list_engine.h"
#include "processing/mail_commands.h"
#include "processing/no_auto_response_list.h"
#include "processing/router_test_env.h"
#include "store/address.h"
#include "store/info_server_item.h"
#include "store/message_envelope.h"
#include "store/ml_members.h"
#include "store/storage_provider.h"

namespace {

// Runs posts to a mailing list through routing passes over a store and checks which envelopes,
// notices and messages are left. SetUp installs the hooks that put ListServerDistribute and
// RouteServiceBoxes into the router and creates the list box; a test then changes settings with
// ChangeList, adds members, queues mail with Post or PostPlain and calls Pass. One pass takes a
// post through the list and leaves the copies in the in-box, and the next one delivers them, so
// the helpers that look for copies in the in-box must run between the two. The fixture keeps the
// list's id, not a pointer, and opens the box again for each change.
class ListEngineTest : public RouterTestEnv {
 protected:
  void SetUp() override {
    RouterTestEnv::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here; otherwise the lines below would run without a usable store.
    if (HasFatalFailure()) return;
    m_folder.WriteFile("program/list_reject.tpl", "Refused: $SUBJECT$\r\n\r\n$COMMENT$\r\n");
    m_folder.WriteFile("program/list_moderate.tpl", "Moderate: $SUBJECT$\r\n\r\nFrom $SENDER$\r\n");
    m_folder.WriteFile("program/list_error.tpl", "List error: $SUBJECT$\r\n\r\n$COMMENT$\r\n");
    RouterHooks hooks;
    // The no-reply list is loaded anew on every call of the hook, so nothing is carried over from
    // one pass to the next.
    hooks.routeListBoxes = [](CMessageStore& store) {
      CNoAutoResponseList noReply;
      noReply.Load();
      ListServerDistribute(store, noReply);
    };
    hooks.routeServiceBoxes = [](CMessageStore& store, const RouterHooks::ForwardBox& forwardPostmaster) {
      RouteServiceBoxes(store, forwardPostmaster);
    };
    SetRouterHooks(hooks);
    // The box must exist before ChangeList and Members are called, because both find it through
    // this id.
    m_list = AddBox("home.test", "talk", kBoxTypeList);
    ChangeList([](CListMessageBox& list) {
      // The list needs a member provider before AddMember can work; Members would otherwise have
      // no store to hand out. The assertion leaves just the lambda, so ChangeList still goes on to
      // store the box.
      ASSERT_TRUE(list.SetMemberProvider(kMemberStoreTable));
      list.SetName("Talk");
      // With the name Talk this puts "[ Talk ] " before the subject of a copy. Tests that set the
      // status to 0 expect the bare subject.
      list.SetAddListNameToSubjectStatus(1);
      // The owner need not be a member: this address posts to closed lists in the tests below and
      // receives the posts held for approval.
      list.SetOwnerAddress("owner@far.test");
    });
  }

  // Opens the list box, lets the caller change it in memory and writes it back. A failed assertion
  // ends this helper but not the calling test, which would go on with the old settings.
  void ChangeList(const std::function<void(CListMessageBox&)>& change) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(m_list));
    ASSERT_TRUE(box);
    auto* list = dynamic_cast<CListMessageBox*>(box.get());
    ASSERT_NE(list, nullptr);
    change(*list);
    // Without this write the change would stay in the object held here, and the routing pass,
    // which opens boxes from the store, would not see it.
    ASSERT_EQ(m_store->ReplaceBox(box.get(), false), 1);
  }
  // Gives the caller a hold on the member store while the hold on the list box ends here. The
  // result is empty when the box is missing or is no list, since dynamic_cast turns a null pointer
  // into null as well.
  StoreHold<CMLMembers> Members() {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(m_list));
    auto* list = dynamic_cast<CListMessageBox*>(box.get());
    return StoreHold<CMLMembers>(m_store.get(), list != nullptr ? list->GetMemberProvider() : nullptr);
  }
  void AddMember(const std::string& address, double vacation = 0, uint8_t restricted = 0, uint8_t digest = 0) {
    StoreHold<CMLMembers> members = Members();
    ASSERT_TRUE(members);
    CMLMember member;
    CAddress parsed;
    ASSERT_EQ(parsed.SetInternetEmailAddress(address, 1), 1);
    member.SetAddress(parsed);
    // Zero stands for no vacation, so the setter is skipped and the member keeps its initial date.
    // Other values are dates in days, as OleDateNow gives them.
    if (vacation != 0) member.SetVacationDate(vacation);
    member.SetRestricted(restricted);
    member.SetDigestFormat(digest);
    // Update answers nonzero when the member is stored, and it serves for new members as well as
    // for known ones.
    ASSERT_NE(members->Update(member), 0);
  }
  std::vector<std::string> MemberAddresses() {
    std::vector<std::string> out;
    StoreHold<CMLMembers> members = Members();
    // GetFirst and GetNext walk one cursor of the store. An empty hold starts the loop with null,
    // so the result is then an empty vector.
    for (CMLMember* m = members ? members->GetFirst() : nullptr; m != nullptr; m = members->GetNext()) {
      out.push_back(m->GetAddress().GetInternetEmailAddress());
    }
    // Sorted so that the expected lists don't depend on the order in which the store returns its
    // members.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The list copies in the in-box: "recipient|subject", sorted.
  std::vector<std::string> ListCopies() {
    std::vector<std::string> out;
    for (const Placed& p : All()) {
      // Copies that a later pass has moved to a box or to the out-box no longer count, so a test
      // that runs two passes sees none here.
      if (p.where == "in" && p.type == kEnvelopeTypeListCopy) out.push_back(p.to + "|" + p.subject);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The message of the first list copy to the address.
  std::string CopyTextTo(const std::string& address) {
    // There is no test for the in-box here, so a copy is found wherever it lies, even after
    // delivery.
    for (const Placed& p : All()) {
      if (p.type == kEnvelopeTypeListCopy && p.to == address) return ExportText(p.messageId);
    }
    return std::string();
  }
  // Returns 0 when the address has no copy. Comparing two results shows whether members share one
  // stored message or have one each.
  double CopyIdTo(const std::string& address) {
    for (const Placed& p : All()) {
      if (p.type == kEnvelopeTypeListCopy && p.to == address) return p.messageId;
    }
    return 0;
  }
  // Takes the first envelope to the address whatever its type. Where an address gets both a notice
  // and a copy, the order of All decides which text comes back.
  std::string TextTo(const std::string& address) {
    for (const Placed& p : All()) {
      if (p.to == address) return ExportText(p.messageId);
    }
    return std::string();
  }
  // Envelopes in the list box itself.
  std::vector<Placed> InList() {
    std::vector<Placed> out;
    for (const Placed& p : All()) {
      // For an envelope lying in a box, the place is compared with the box's address, unlike the
      // short names used for the in-box and out-box.
      if (p.where == "talk@home.test") out.push_back(p);
    }
    return out;
  }
  // Queues a whole message (header and body as given) from the envelope
  // sender to the list.
  double Post(const std::string& sender, const std::string& text) {
    // The text must contain a blank line. For "Subject: Hi\r\n\r\nHello" the split is at 11: the
    // header takes the first 13 characters, with its line end, and the body starts at 15, past the
    // blank line.
    const std::size_t split = text.find("\r\n\r\n");
    const double id = StoreMessage(sender, text.substr(0, split + 2), text.substr(split + 4));
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    StoreHold<CMessageEnvelope> envelope(m_store.get(), inBox->NewEnvelope());
    // The message is stored first because the envelope refers to it by id. That id is also
    // returned, so that a test can ask later whether the posted message is still anywhere.
    envelope->SetMessageID(id);
    EXPECT_EQ(envelope->SetInternetEmailAddress("talk@home.test"), 1);
    envelope->SetCreateDate(m_now);
    EXPECT_EQ(inBox->AddEnvelope(envelope.get()), 1);
    return id;
  }
  // Uses one address both as envelope sender and in the From field. Tests that need the two to
  // differ, such as a report with an empty envelope sender, call Post themselves.
  double PostPlain(const std::string& from, const std::string& subject, const std::string& body = "Hello\r\n") {
    return Post(from, "From: <" + from + ">\r\nTo: talk@home.test\r\nSubject: " + subject + "\r\n\r\n" + body);
  }

  // True when the log holds the line of the message's trail.
  static bool TrailHolds(double messageId, const std::string& event) {
    // Builds the line with the function and hex id format that the trail uses, so the search
    // covers the message's id as well as the event text.
    const std::string line = MessageTrailLine("M" + FormatHexID(messageId), event);
    for (const LogLine& logged : TheLogControl().Lines()) {
      // Looks for the line inside the logged text instead of comparing the whole, so anything
      // written around it doesn't matter.
      if (logged.text.find(line) != std::string::npos) return true;
    }
    return false;
  }

  double m_list = 0;
};

// Builds a mail of two parts, a short text and a base64 file. The tests look for the text, the
// file name and the base64 line separately to tell which parts survived.
std::string WithAttachment(const std::string& from, const std::string& subject) {
  return "From: <" + from + ">\r\nTo: talk@home.test\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nThe text.\r\n"
         "--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "AAECAwQ=\r\n--b1--\r\n";
}

TEST_F(ListEngineTest, AnOpenListPostGivesOneEnvelopePerMember) {
  // Two members are remote and one is local, so the second pass has to use both ways of delivery.
  for (const char* member : {"ann@far.test", "bob@far.test", "joe@home.test"}) AddMember(member);
  const double original = PostPlain("kim@else.test", "Hi all");
  Pass();
  EXPECT_EQ(ListCopies(), (std::vector<std::string>{"ann@far.test|[ Talk ] Hi all", "bob@far.test|[ Talk ] Hi all",
                                                    "joe@home.test|[ Talk ] Hi all"}));
  EXPECT_TRUE(InList().empty());
  // The posted message is no longer referenced once its list copy exists; what members get is a
  // new message with another id.
  EXPECT_TRUE(Where(original).empty());
  // One list message for everybody, sent by the list.
  const double copy = CopyIdTo("ann@far.test");
  // A remote and a local member point to the same stored message: three envelopes, one text.
  EXPECT_EQ(copy, CopyIdTo("joe@home.test"));
  StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(copy));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->GetWhoFrom(), "talk@home.test");
  const std::string text = ExportText(copy);
  for (const char* line : {"Errors-To: talk@home.test\r\n", "X-Errors-To: talk@home.test\r\n",
                           "List-Post: <mailto:talk@home.test>\r\n", "\r\n\r\nHello\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  EXPECT_NE(text.find("talk@home.test>\r\n"), std::string::npos) << text;
  // The next pass delivers: the local member into its box, the others
  // through the out-box.
  Pass();
  // Three envelopes still share the one message after delivery: one in the local member's Inbox
  // and two in the out-box for the remote members.
  EXPECT_EQ(Where(copy), (std::vector<std::string>{"joe@home.test Inbox", "out 0", "out 0"}));
}

TEST_F(ListEngineTest, TheSubjectIsTaggedOnceAndThePostingPasswordCut) {
  AddMember("ann@far.test");
  ChangeList([](CListMessageBox& list) {
    list.SetAddListNameToSubjectStatus(1);
    list.SetPostingsRequirePasswordStatus(1);
    list.SetPostingPassword("sesame");
  });
  // The subject already holds the tag, although a reply mark follows it, so the expected copy has
  // the tag once and is otherwise unchanged.
  PostPlain("kim@else.test", "[ Talk ] Re: tagged before");
  // The blanks before the password go together with it: "  sesame Secret plans" must come out as
  // "[ Talk ] Secret plans", so neither the password nor its gap reaches the members.
  PostPlain("kim@else.test", "  sesame Secret plans");
  PostPlain("kim@else.test", "No password");
  Pass();
  EXPECT_EQ(ListCopies(), (std::vector<std::string>{"ann@far.test|[ Talk ] No password",
                                                    "ann@far.test|[ Talk ] Re: tagged before",
                                                    "ann@far.test|[ Talk ] Secret plans"}));
}

TEST_F(ListEngineTest, ListHeadersFollowTheSettings) {
  AddMember("ann@far.test");
  // The information server's box is made first, because the list stores its id and the
  // List-Archive line is built from its address.
  const double info = AddBox("home.test", "talk-archive", kBoxTypeInfoServer);
  ChangeList([&](CListMessageBox& list) {
    list.SetReplyToListStatus(1);
    list.SetFromToListStatus(1);
    list.SetAllowSubscribeStatus(1);
    list.SetAllowUnsubscribeStatus(1);
    list.SetModeratedType(kListModerated);
    // The list is moderated, but the sender is entered as a contributor, so the post goes out in
    // this pass without waiting for approval.
    list.SetContributors("kim@else.test");
    list.SetAddToInfoServerStatus(1);
    list.SetInfoServerID(info);
    list.SetSendErrorsToStatus(1);
    // With the status on, this address takes the place of the list's own in the Errors-To line;
    // the open list test shows the line without it.
    list.SetErrorsToAddress("errors@home.test");
  });
  PostPlain("kim@else.test", "Headers");
  Pass();
  const std::string text = CopyTextTo("ann@far.test");
  // Each line is searched for on its own, so their order in the header is left open. In the mailto
  // links a blank inside the command must appear as %20, while the texts in round brackets stay
  // plain.
  for (const char* line :
       {"REPLY-TO: \"Talk\" <talk@home.test>\r\n", "From: \"Talk\" <talk@home.test>\r\n",
        "To: \"Talk\" <talk@home.test>\r\n", "CC: \r\n", "Errors-To: errors@home.test\r\n",
        "List-Subscribe: <mailto:listserver@home.test?subject=subscribe&body=subscribe%20talk@home.test> (Use this "
        "command to join the list)\r\n",
        "List-Unsubscribe: <mailto:listserver@home.test?subject=unsubscribe&body=unsubscribe%20talk@home.test> (Use "
        "this command to leave the list)\r\n",
        "List-Post: <mailto:talk@home.test> ( moderated )\r\n",
        "List-Archive: <mailto:talk-archive@home.test?subject=Index&body=Index>\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
}

TEST_F(ListEngineTest, AMembersOnlyListRefusesOthersAndPostsTheOwner) {
  AddMember("ann@far.test");
  ChangeList([](CListMessageBox& list) {
    // From here on a sender must be a member or the owner; the three posts below try a stranger,
    // the owner and a member.
    list.SetRestrictPostingsStatus(1);
    list.SetAddListNameToSubjectStatus(0);
  });
  PostPlain("kim@else.test", "From a stranger");
  PostPlain("owner@far.test", "From the owner");
  PostPlain("ann@far.test", "From a member");
  Pass();
  // The owner's post is distributed although the owner is not on the member list and therefore
  // gets no copy of its own.
  EXPECT_EQ(ListCopies(), (std::vector<std::string>{"ann@far.test|From a member", "ann@far.test|From the owner"}));
  EXPECT_EQ(NoticesTo("kim@else.test"), (std::vector<std::string>{"in|Refused: From a stranger"}));
  const std::string refusal = TextTo("kim@else.test");
  EXPECT_NE(refusal.find("Posting to this list is restricted."), std::string::npos) << refusal;
  // The refused post travels with the refusal as an attached message, so its sender gets the text
  // back.
  EXPECT_NE(refusal.find("message/rfc822"), std::string::npos) << refusal;
  // The restriction is also announced in the header of copies that were accepted, where List-Post
  // says NO in place of a mailto link.
  EXPECT_NE(CopyTextTo("ann@far.test").find("List-Post: NO (Posting to this list is restricted.)"), std::string::npos);
}

// A post with a line longer than mail may carry still gets its refusal or
// its moderator's notice, the post attached whole in base64.
TEST_F(ListEngineTest, APostWithAnOverlongLineIsRefusedOrHeldWithItAttached) {
  AddMember("ann@far.test");
  ChangeList([](CListMessageBox& list) {
    // Both rules are on, so one pass covers both kinds of notice: the stranger fails the posting
    // restriction and is refused, while the member passes it and is held for the moderator.
    list.SetModeratedType(kListModerated);
    list.SetRestrictPostingsStatus(1);
    list.SetAddListNameToSubjectStatus(0);
  });
  // Internet mail allows 998 characters on a line without its line end. This one has 3000, so the
  // post cannot be attached as it stands.
  const std::string longLine = std::string(3000, 'x') + "\r\n";
  PostPlain("kim@else.test", "Long from a stranger", longLine);
  PostPlain("ann@far.test", "Long from a member", longLine);
  Pass();
  EXPECT_TRUE(ListCopies().empty());
  EXPECT_EQ(NoticesTo("kim@else.test"), (std::vector<std::string>{"in|Refused: Long from a stranger"}));
  EXPECT_EQ(NoticesTo("owner@far.test"), (std::vector<std::string>{"in|Moderate: Long from a member"}));
  for (const char* to : {"kim@else.test", "owner@far.test"}) {
    const std::string notice = TextTo(to);
    EXPECT_NE(notice.find("Content-Type: Application/Octet-stream; name=\"M"), std::string::npos) << notice;
    EXPECT_NE(notice.find("Content-Transfer-Encoding: BASE64"), std::string::npos) << notice;
    // A run of 1000 x would mean that the long line went into the notice unencoded; in base64 the
    // same text is broken into short lines of other characters.
    EXPECT_EQ(notice.find(std::string(1000, 'x')), std::string::npos) << "no line over the limit";
  }
}

TEST_F(ListEngineTest, TooLargeAndAttachmentRulesRefuse) {
  AddMember("ann@far.test");
  ChangeList([](CListMessageBox& list) {
    list.SetRejectMsgOnSizeStatus(1);
    list.SetRejectMsgSize(1);
    list.SetAttachmentMode(kListAttachmentsRefused);
    list.SetModeratedType(kListModerated);
  });
  std::string big;
  // Twenty lines of 102 bytes give a body of 2040 bytes, which must break the size limit. The
  // posts with an attachment are far shorter, and the member's one must be refused for its
  // attachment, not for its size.
  for (int i = 0; i < 20; ++i) big += std::string(100, 'x') + "\r\n";
  const double tooBig = PostPlain("kim@else.test", "Big", big);
  Post("ann@far.test", WithAttachment("ann@far.test", "With a file"));
  // The owner may post attachments whatever the rule.
  Post("owner@far.test", WithAttachment("owner@far.test", "Owner's file"));
  Pass();
  EXPECT_NE(TextTo("kim@else.test").find("larger than this list accepts"), std::string::npos);
  // The reason comes from the same string resource as the refusal, so the test follows its
  // wording. The trail has to name the list, the reason and the address that was told.
  EXPECT_TRUE(TrailHolds(tooBig, "refused by the list talk@home.test (" +
                                     platform::LoadStringResource(kStrListTooLarge) +
                                     "), the refusal queued to <kim@else.test>"));
  EXPECT_NE(TextTo("ann@far.test").find("does not accept messages with attachments"), std::string::npos);
  // Just the owner's post gets through, and without approval although the list is moderated.
  EXPECT_EQ(ListCopies(), (std::vector<std::string>{"ann@far.test|[ Talk ] Owner's file"}));
}

TEST_F(ListEngineTest, AttachmentsAreRemovedFromTheCopy) {
  AddMember("ann@far.test");
  // In this mode the post is accepted and its copy shortened, in contrast to the refusing mode of
  // the test before.
  ChangeList([](CListMessageBox& list) { list.SetAttachmentMode(kListAttachmentsRemoved); });
  Post("kim@else.test", WithAttachment("kim@else.test", "Files"));
  Pass();
  const std::string text = CopyTextTo("ann@far.test");
  EXPECT_NE(text.find("The text."), std::string::npos) << text;
  // Name and content are checked apart, because a part header left behind would still show the
  // file name even with the data gone.
  EXPECT_EQ(text.find("data.bin"), std::string::npos) << text;
  EXPECT_EQ(text.find("AAECAwQ="), std::string::npos) << text;
}

TEST_F(ListEngineTest, AModeratedListHoldsAMemberPostAndPostsTheApproval) {
  AddMember("ann@far.test");
  AddMember("bob@far.test");
  ChangeList([](CListMessageBox& list) {
    // Moderation holds even a member's post. The owner gets a notice with the post attached and
    // nothing goes to the members until the owner answers.
    list.SetModeratedType(kListModerated);
    list.SetAddListNameToSubjectStatus(0);
  });
  const double held = PostPlain("ann@far.test", "Please post", "Held text\r\n");
  Pass();
  EXPECT_TRUE(ListCopies().empty());
  EXPECT_TRUE(TrailHolds(held, "held by the list talk@home.test, sent for approval to owner@far.test"));
  EXPECT_EQ(NoticesTo("owner@far.test"), (std::vector<std::string>{"in|Moderate: Please post"}));
  const std::string notice = TextTo("owner@far.test");
  EXPECT_NE(notice.find("message/rfc822"), std::string::npos) << notice;
  // The held text must be readable in the notice, because the moderator decides from it and sends
  // the attached message back as the approval.
  EXPECT_NE(notice.find("Held text"), std::string::npos) << notice;

  // The moderator's mail client sends the notice back with the held
  // message and one more attached; both are posted, its own text is not.
  const std::string approval =
      "From: <owner@far.test>\r\nTo: talk@home.test\r\nSubject: Fwd: Moderate\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\nApproved by me.\r\n"
      "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
      "From: <ann@far.test>\r\nSubject: Please post\r\n\r\nHeld text\r\n"
      "--outer\r\nContent-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n"
      "--inner\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n"
      "From: <bob@far.test>\r\nSubject: Second one\r\n\r\nMore text\r\n"
      "--inner--\r\n--outer--\r\n";
  // The envelope sender is the owner, which is what makes this mail an approval and not one more
  // post to be held. The second attached message sits inside an inner multipart, so the search for
  // messages must go down into nested parts.
  Post("owner@far.test", approval);
  Pass();
  // Two approved messages for two members make four copies, each under the subject of its attached
  // message and not under that of the approval mail.
  EXPECT_EQ(ListCopies(), (std::vector<std::string>{"ann@far.test|Please post", "ann@far.test|Second one",
                                                    "bob@far.test|Please post", "bob@far.test|Second one"}));
  for (const Placed& p : All()) {
    // The store also holds the notice to the moderator, which is not part of what was posted, so
    // other envelope types are passed over.
    if (p.type != kEnvelopeTypeListCopy) continue;
    const std::string text = ExportText(p.messageId);
    EXPECT_EQ(text.find("Approved by me"), std::string::npos) << text;
  }
}

TEST_F(ListEngineTest, ANewsletterTakesOnlyOwnerAndContributors) {
  AddMember("ann@far.test");
  ChangeList([](CListMessageBox& list) {
    list.SetModeratedType(kListNewsletter);
    // The second name on the list does the posting, which checks that the entries after the comma
    // are read and trimmed too.
    list.SetContributors("writer@else.test, second@else.test");
  });
  PostPlain("ann@far.test", "Member news");
  PostPlain("second@else.test", "Issue 7");
  Pass();
  EXPECT_EQ(ListCopies(), (std::vector<std::string>{"ann@far.test|[ Talk ] Issue 7"}));
  EXPECT_EQ(NoticesTo("ann@far.test").size(), 2u);  // the refusal and the copy
  // This member has two mails waiting, and TextTo takes the first, so the refusal must come before
  // the copy in the order of All.
  EXPECT_NE(TextTo("ann@far.test").find("Posting to this list is restricted."), std::string::npos);
  EXPECT_NE(CopyTextTo("ann@far.test").find("List-Post: NO ("), std::string::npos);
}

TEST_F(ListEngineTest, VacationRestrictionAndDigestFormatDecideWhoReceives) {
  const double now = platform::OleDateNow();
  // The vacation date is the day it ends: one day ahead means the member is still away and gets
  // nothing, one day back means that it receives again.
  AddMember("away@far.test", now + 1);
  AddMember("back@far.test", now - 1);
  AddMember("banned@far.test", 0, 1);
  // No digest has been turned on for this list, so a member marked for digests still gets each
  // single message.
  AddMember("digest@far.test", 0, 0, 1);
  AddMember("plain@far.test");
  PostPlain("kim@else.test", "Who gets it");
  Pass();
  EXPECT_EQ(ListCopies(), (std::vector<std::string>{"back@far.test|[ Talk ] Who gets it",
                                                    "digest@far.test|[ Talk ] Who gets it",
                                                    "plain@far.test|[ Talk ] Who gets it"}));
  StoreHold<CMLMembers> members = Members();
  CMLMember* back = members->Find("back@far.test");
  ASSERT_NE(back, nullptr);
  // Asks the stored member after the pass, to show that the member who was served is the one whose
  // vacation has run out.
  EXPECT_FALSE(back->IsOnVacation());
  CMLMember* away = members->Find("away@far.test");
  ASSERT_NE(away, nullptr);
  EXPECT_TRUE(away->IsOnVacation());
}

TEST_F(ListEngineTest, TheSignatureIsAppendedToTheTextParts) {
  AddMember("ann@far.test");
  ChangeList([](CListMessageBox& list) {
    list.SetSignatureStatus(1);
    // The template has bare line feeds and a placeholder for the box address. The copy must have
    // CRLF line ends and the address filled in, which the two searches below check from both
    // sides.
    list.SetSignatureTemplate("-- \nThe list <$BOX_ADDRESS$>\n");
  });
  PostPlain("kim@else.test", "Plain", "Body line\r\n");
  Post("bob@else.test", WithAttachment("bob@else.test", "With a file"));
  Pass();
  int copies = 0;
  for (const Placed& p : All()) {
    if (p.type != kEnvelopeTypeListCopy) continue;
    // Counting the copies keeps the test from succeeding when the loop finds none, since all text
    // checks sit inside it.
    ++copies;
    const std::string text = ExportText(p.messageId);
    EXPECT_NE(text.find("-- \r\nThe list <talk@home.test>\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("-- \nThe"), std::string::npos) << text;
    // The attachment stays with its message.
    if (p.subject == "[ Talk ] With a file") {
      // Adding the signature to the text part must leave the other part of the multipart message
      // in place.
      EXPECT_NE(text.find("data.bin"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(copies, 2);
}

TEST_F(ListEngineTest, MailTheListGetsBackIsNotPostedAgain) {
  // Three members are used: a plain one, the list itself and a box that forwards to the list. The
  // last two send each copy back, directly or by one more step.
  AddMember("ann@far.test");
  // The list among its own members, and a member box forwarding to it.
  AddMember("talk@home.test");
  const double relay = AddBox("home.test", "relay", kBoxTypeForward);
  {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(relay));
    auto* forward = dynamic_cast<CForwardMessageBox*>(box.get());
    ASSERT_NE(forward, nullptr);
    // The forwarding is set up on a box that is itself a member, so the copy returns as ordinary
    // forwarded mail and not as a copy addressed to the list.
    forward->SetDestinationBoxAddresses("talk@home.test");
    ASSERT_EQ(m_store->ReplaceBox(box.get(), false), 1);
  }
  AddMember("relay@home.test");
  const double original = PostPlain("kim@else.test", "Once");
  // Four passes leave time for a copy to reach the forwarding box, come back to the list and be
  // distributed again if the list did not recognise it.
  Pass(4);
  long toAnn = 0;
  // The comparison adds 0 or 1 for each envelope, wherever it lies, so a second round would show
  // as 2.
  for (const Placed& p : All()) toAnn += p.to == "ann@far.test";
  EXPECT_EQ(toAnn, 1);
  EXPECT_TRUE(InList().empty());
  EXPECT_TRUE(Where(original).empty());
}

TEST_F(ListEngineTest, AListOfDigestsOnlySendsNoSingleMessages) {
  AddMember("ann@far.test");
  ChangeList([](CListMessageBox& list) {
    list.SetDigestsStatus(1);
    // With single messages turned off, the post is taken out of the list box and its message goes,
    // but no member gets a copy of it.
    list.SetOnlyDigestsStatus(1);
  });
  const double original = PostPlain("kim@else.test", "For the digest");
  Pass();
  EXPECT_TRUE(ListCopies().empty());
  EXPECT_TRUE(InList().empty());
  EXPECT_TRUE(Where(original).empty());
}

TEST_F(ListEngineTest, PersonalCopiesCarryTheMemberAndItsUnsubscribeLine) {
  AddMember("ann@far.test");
  AddMember("bob@far.test");
  // This mode writes the member into the To field, so the text differs between members and each
  // needs a stored message of its own.
  ChangeList([](CListMessageBox& list) { list.SetSetToHdrStatus(kListToMember); });
  const double original = PostPlain("kim@else.test", "Personal");
  Pass();
  const double ann = CopyIdTo("ann@far.test");
  const double bob = CopyIdTo("bob@far.test");
  // On a list without this setting both ids would be equal, because the members share one message.
  EXPECT_NE(ann, bob);
  const std::string text = ExportText(ann);
  EXPECT_NE(text.find("To: ann@far.test\r\n"), std::string::npos) << text;
  // The member's address follows the list's in the command, parted by %20, so the link names both
  // the list and the member to be removed.
  EXPECT_NE(text.find("List-Unsubscribe: <mailto:listserver@home.test?subject=unsubscribe&body=unsubscribe%20talk@"
                      "home.test%20ann@far.test> (Use this command to leave the list)\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n\r\nHello\r\n"), std::string::npos) << text;
  // The list's own copy is gone; only the personal ones stay.
  std::set<double> messages;
  for (const Placed& p : All()) messages.insert(p.messageId);
  // Compares the whole store: exactly two messages may be left, which rules out a leftover of the
  // common copy or of the original post.
  EXPECT_EQ(messages, (std::set<double>{ann, bob}));
  EXPECT_TRUE(Where(original).empty());
}

TEST_F(ListEngineTest, AnArchiveListKeepsItsEnvelopesAndFillsTheInformationServer) {
  AddMember("ann@far.test");
  const double info = AddBox("home.test", "talk-archive", kBoxTypeInfoServer);
  ChangeList([&](CListMessageBox& list) {
    // An archive list keeps an envelope in its own box after distribution; on the other lists
    // tested here that box is empty after the pass.
    list.SetArchiveStatus(1);
    list.SetAddToInfoServerStatus(1);
    list.GetAddToInfoServerType(1);
    list.SetInfoServerID(info);
  });
  Post("kim@else.test", WithAttachment("kim@else.test", "Archived"));
  Pass();
  Pass();
  const std::vector<Placed> kept = InList();
  // Still one envelope after the second pass, so an entry that is kept isn't distributed again.
  // The check is fatal because the rest relies on a normal run.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ListCopies().size(), 0u);  // delivered by the second pass
  StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(info));
  CInfoServerList catalogue;
  ASSERT_EQ(catalogue.Load(InfoServerListFileName(*box), true), 1);
  ASSERT_EQ(catalogue.GetCount(), 1);
  const CInfoServerItem& entry = *catalogue.GetAt(0);
  EXPECT_EQ(entry.m_subject, "[ Talk ] Archived");
  ASSERT_EQ(entry.m_files.size(), 1u);
  // The catalogue stores the attachment as a path relative to the spool folder: the box id as the
  // folder, then the file name.
  EXPECT_EQ(entry.m_files[0], box->GetBoxIDAsStr() + "/data.bin");
  std::ifstream file(m_spool + entry.m_files[0], std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  // The content begins with a zero byte, so the expected string needs its length of 5; built from
  // the literal alone it would be empty.
  EXPECT_EQ(bytes.str(), std::string("\x00\x01\x02\x03\x04", 5));
  std::string text;
  // The text is read back through the catalogue by its index, which shows that the entry leads to
  // the message and not just to the attachment.
  EXPECT_EQ(catalogue.InfoServerReadResponse(0, text), 1);
  EXPECT_NE(text.find("The text."), std::string::npos) << text;
}

// A delivery report as a mail system writes it (RFC 3464): two recipients
// failed with 5.1.1, one delayed.
std::string DeliveryReport() {
  // The report holds one block for the whole message and three recipient blocks, parted by blank
  // lines. The second block has no Final-Recipient, so that address can only be taken from
  // Original-Recipient; the third is delayed and must not count as failed.
  return "From: Mail Delivery System <MAILER-DAEMON@far.test>\r\nTo: talk@home.test\r\n"
         "Subject: Undelivered Mail Returned to Sender\r\nAuto-Submitted: auto-replied\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/report; report-type=delivery-status; boundary=\"RPT\"\r\n\r\n"
         "This is a MIME-encapsulated message.\r\n\r\n"
         "--RPT\r\nContent-Description: Notification\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
         "I'm sorry to have to inform you that your message could not be delivered.\r\n\r\n"
         "--RPT\r\nContent-Description: Delivery report\r\nContent-Type: message/delivery-status\r\n\r\n"
         "Reporting-MTA: dns; mx.far.test\r\nX-Postfix-Queue-ID: 3F1A2\r\n"
         "Arrival-Date: Wed,  6 Mar 2024 12:00:00 +0100 (CET)\r\n\r\n"
         "Final-Recipient: rfc822; ann@far.test\r\nOriginal-Recipient: rfc822;ann@far.test\r\nAction: failed\r\n"
         "Status: 5.1.1\r\nRemote-MTA: dns; far.test\r\nDiagnostic-Code: smtp; 550 5.1.1 <ann@far.test>: "
         "Recipient address rejected\r\n\r\n"
         "Original-Recipient: rfc822;bob@far.test\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
         "Final-Recipient: rfc822; cat@far.test\r\nAction: delayed\r\nStatus: 4.4.1\r\n\r\n"
         "--RPT\r\nContent-Description: Undelivered Message Headers\r\nContent-Type: text/rfc822-headers\r\n\r\n"
         "From: talk@home.test\r\nSubject: [ Talk ] Hi\r\n\r\n--RPT--\r\n";
}

TEST_F(ListEngineTest, ADeliveryReportRemovesTheFailedMembersThroughTheListServer) {
  // The fourth member isn't named in the report at all, so it shows that only reported addresses
  // are removed.
  for (const char* member : {"ann@far.test", "bob@far.test", "cat@far.test", "dan@far.test"}) AddMember(member);
  // The engine doesn't delete members itself; it writes a mail to the list server that starts with
  // a MODERATOR line, and that line needs the list's password.
  ChangeList([](CListMessageBox& list) { ASSERT_EQ(list.SetPassword("listpass"), 1); });
  // Delivery reports travel with an empty envelope sender, so the list can't judge this mail by
  // its sender's address.
  Post("", DeliveryReport());
  Pass();
  EXPECT_TRUE(ListCopies().empty());
  std::string command;
  for (const Placed& p : All()) {
    if (p.to == "listserver@home.test") command = ExportText(p.messageId);
  }
  EXPECT_NE(command.find("Subject: Members to remove after delivery failures\r\n"), std::string::npos) << command;
  // The MODERATOR line must come first, since REMOVE counts as a command only after a moderator
  // has been accepted.
  EXPECT_NE(command.find("\r\n\r\nMODERATOR talk@home.test listpass\r\nREMOVE ann@far.test\r\n"
                         "REMOVE bob@far.test\r\n"),
            std::string::npos)
      << command;
  EXPECT_EQ(command.find("cat@far.test"), std::string::npos) << command;
  // The list server carries the commands out in the next passes.
  Pass(2);
  // The delayed member and the unnamed one remain. This is the end of the whole path: report,
  // command mail, list server, member store.
  EXPECT_EQ(MemberAddresses(), (std::vector<std::string>{"cat@far.test", "dan@far.test"}));
}

TEST_F(ListEngineTest, OtherAutomaticMailGoesToTheErrorAddress) {
  AddMember("ann@far.test");
  struct Case {
    int type;
    int sendErrorsTo;
    std::string to;
  };
  // Three choices in turn: an unmoderated list reports to the postmaster, a moderated one to its
  // owner, and an error address that is turned on comes before both.
  const Case cases[] = {{kListUnmoderated, 0, "postmaster@home.test"},
                        {kListModerated, 0, "owner@far.test"},
                        {kListUnmoderated, 1, "errors@else.test"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // The list keeps its settings from one case to the next, so every round sets all three. The
    // error address is always filled in, but has no effect while its status is 0.
    ChangeList([&](CListMessageBox& list) {
      list.SetModeratedType(c.type);
      list.SetSendErrorsToStatus(c.sendErrorsTo);
      list.SetErrorsToAddress("errors@else.test");
    });
    // An out-of-office reply: automatic, but no delivery report.
    Post("ann@far.test", "From: <ann@far.test>\r\nSubject: Away\r\nAuto-Submitted: auto-replied\r\n\r\nAway.\r\n");
    Pass();
    // Exactly one notice is expected per round, which holds because the last pass of the round
    // before has cleared the in-box.
    EXPECT_EQ(NoticesTo(c.to).size(), 1u);
    EXPECT_NE(TextTo(c.to).find("List error: Away"), std::string::npos);
    EXPECT_TRUE(ListCopies().empty());
    Pass();  // the notice leaves the in-box
  }
}

// A plain test without the fixture, since the function looks at the address text alone. Upper and
// lower case and the two spellings with hyphen or underscore count as equal; a longer local part
// or a system name in the domain does not.
TEST(ListSystemSenderTest, TheWholeLocalPartDecides) {
  const std::pair<const char*, bool> cases[] = {
      {"MAILER-DAEMON@far.test", true}, {"mailer_daemon@far.test", true}, {"mail-daemon", true},
      {"postmaster@far.test", true},    {"Root@far.test", true},          {"null@far.test", true},
      {"majordomo@far.test", true},     {"listserv@far.test", true},      {"LISTSERVER@far.test", true},
      {"rootbeer@far.test", false},     {"nullius@far.test", false},      {"ann.postmaster@far.test", false},
      {"kim@root.test", false},         {"mailer-daemon-fan@far.test", false}, {"ann@far.test", false},
  };
  // The address is printed on failure, so one wrong row can be found without stopping the others.
  for (const auto& [address, isSystem] : cases) EXPECT_EQ(IsListSystemSender(address), isSystem) << address;
}

// The same rule seen through a whole pass: senders whose local part merely begins with a system
// name are distributed as posts and not handled as error mail.
TEST_F(ListEngineTest, ASenderThatOnlyContainsASystemNamePosts) {
  AddMember("ann@far.test");
  PostPlain("rootbeer@else.test", "Cheers");
  Post("nullius@else.test", "From: <nullius@else.test>\r\nSubject: Nobody\r\n\r\nText\r\n");
  Pass();
  EXPECT_EQ(ListCopies(), (std::vector<std::string>{"ann@far.test|[ Talk ] Cheers", "ann@far.test|[ Talk ] Nobody"}));
}

}  // namespace
