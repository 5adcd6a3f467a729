// console/shell/list_wizard_test.cpp - the mailing-list wizard over a real
// store: the pages' checks, the member entries, what Finish makes, and a
// Finish that fails at each of its store steps.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "console/console_resources.h"
#include "console/console_test_env.h"
#include "console/pages/box_resources.h"
#include "console/pages/setup_resources.h"
#include "console/shell/list_wizard.h"
#include "platform/string_resources.h"
#include "processing/message_text_reader.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/ml_members.h"
#include "store/store_hold.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

// Expected texts come from the string resources by id, so a reworded message does not break a
// test; only the wording of mail subjects and one store error is spelled out below.
std::string Text(unsigned id) { return platform::LoadStringResource(id); }

// Every choice of the options page says what it chooses: each group of
// radio buttons follows a text that names its subject (a title or the
// check box it depends on), and no button is a bare "on" or "off".
TEST(ListWizardPages, TheOptionsPageNamesEachChoice) {
  // The page stands alone here, without sheet, context or store, because only its field
  // descriptions are read.
  CMLWizPropertyPage3 page;
  const std::vector<Field>& fields = page.Fields();
  // Maps a radio group to whether a subject was found before it. The key also marks the group as
  // seen, so only the first button of a group is checked against the field in front of it.
  std::map<int, bool> named;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (f.desc.kind != FieldKind::kRadio) continue;
    const std::string text = platform::LoadStringResource(f.desc.labelId);
    // rfind with start 0 can only match at the very beginning, so this is a prefix test: a label
    // such as "Option 1" gives 0 and fails, any other start gives npos and passes.
    EXPECT_NE(text.rfind("Option", 0), 0u) << text;
    if (named.count(f.desc.group) != 0) continue;
    // Must come before fields[i - 1]: i is unsigned, so at 0 the index would wrap around to a huge
    // value.
    ASSERT_GT(i, 0u) << "a group opens the page without a subject";
    const Field& before = fields[i - 1];
    const bool subject = (before.desc.kind == FieldKind::kLabel || before.desc.kind == FieldKind::kCheck) &&
                         !platform::LoadStringResource(before.desc.labelId).empty();
    named[f.desc.group] = subject;
    EXPECT_TRUE(subject) << "group " << f.desc.group << " has no subject";
  }
  // Keeps the loop from passing on a page where it met no radio buttons, or fewer groups than the
  // page offers.
  EXPECT_EQ(named.size(), 3u);
}

// Drives the sheet as a user would, through fields, buttons and Next, then opens the store
// separately to see what was really written. The googletest framework builds a new fixture for
// each test, so no test sees the boxes or the wizard state of another.
class ListWizard : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    // The domain and the box "amy" have to exist before the sheet starts: page 1 offers the
    // domain, and the test of page 1 needs "amy" as an address that is already taken.
    MakeStore("example.test", "amy");
    m_sheet.SetContext(&m_context);
    m_sheet.Start();
  }
  // Page 1 with a name, then on to the page of the template.
  void WalkTo(unsigned templateId, const char* box = "team") {
    // The names are typed only while page 1 is showing, so a test can call this repeatedly to go
    // on from where it stands; box is ignored in those later calls. The walk goes forward only, so
    // the target must not lie behind the active page. A page that refuses Next ends the walk
    // instead of looping, but the assertion leaves just this helper, not the calling test.
    if (m_sheet.ActiveIndex() == 0) {
      m_sheet.m_page1.OnUserText(CMLWizPropertyPage1::kBoxName, box);
      m_sheet.m_page1.OnUserText(CMLWizPropertyPage1::kDisplayName, "The team");
    }
    while (m_sheet.ActivePage()->TemplateId() != templateId) ASSERT_TRUE(m_sheet.OnNext());
  }
  // Each entry passes through page 6's own Add button and its checks. A refused entry shows up
  // only as a message in m_ui, and since accepted ones go in at the top, the last one given is
  // listed first.
  void AddMembers(std::initializer_list<const char*> entries) {
    for (const char* e : entries) {
      m_sheet.m_page6.OnUserText(CMLWizPropertyPage6::kEntry, e);
      m_sheet.m_page6.OnUserClick(CMLWizPropertyPage6::kAdd);
    }
  }
  // The boxes of the domain by address, with their kinds.
  std::map<std::string, unsigned> Boxes() {
    std::map<std::string, unsigned> boxes;
    // Declared before the holds that use it, here and in the helpers below, so that C++ destroys
    // the holds first and the store last.
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageDomain> domain(store.get(), store->FindDomain("example.test"));
    StoreHold<CMessageBox> box(store.get(), store->GetFirstBox(domain.get()));
    // A domain without boxes has no first box, and the loop below reads the box before it asks for
    // the next one.
    if (!box) return boxes;
    // GetNextBox moves the same box object on to the next entry and returns 0 at the end, so the
    // first box must be recorded before the first call. The key is the box name alone, such as
    // "team-join", without the domain.
    do boxes[box->GetBox()] = box->GetType();
    while (store->GetNextBox(domain.get(), box.get()) != 0);
    return boxes;
  }
  // The subjects of the messages waiting in the in-box, with their recipients.
  std::vector<std::string> Queued() {
    std::vector<std::string> out;
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageBox> inbox(store.get(), store->GetInBox());
    StoreHold<CMessageEnvelope> envelope(store.get(), inbox->GetFirstEnvelope());
    // An empty in-box gives no first envelope, which the tests see as an empty list.
    if (!envelope) return out;
    do {
      StoreHold<CMessage> message(store.get(), store->FindMessage(envelope->GetMessageID()));
      out.push_back(envelope->GetAddress()->GetInternetEmailAddress() + " " +
                    (message ? message->GetInternetSubject() : std::string("?")));
    } while (inbox->GetNextEnvelope(envelope.get()) != 0);
    return out;
  }
  // Pages 6 and 7: the members are listed, to be added and told; on to page 8.
  void AddAndTell(std::initializer_list<const char*> entries) {
    WalkTo(kDlgListWizard6);
    AddMembers(entries);
    ASSERT_TRUE(m_sheet.OnNext());
    // Page 7 starts on inviting (memberAction 0), so without this choice the entries would not
    // become members at all.
    m_sheet.m_page7.OnUserCheck(CMLWizPropertyPage7::kAdd, 1);
    m_sheet.m_page7.OnUserCheck(CMLWizPropertyPage7::kNotify, 1);
    ASSERT_TRUE(m_sheet.OnNext());
  }
  // Whether the list team@example.test has that member (false without the list).
  bool IsMember(const char* address) {
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageBox> box(store.get(), store->FindBox("team", "example.test"));
    // The cast gives null both when no box was found and when the box is not a list, so the one
    // check below covers both.
    auto* list = dynamic_cast<CListMessageBox*>(box.get());
    if (list == nullptr) return false;
    StoreHold<CMLMembers> members(store.get(), list->GetMemberProvider());
    return members && members->Find(address) != nullptr;
  }
  // Being a member of the derived class, the sheet is destroyed before the base class's context
  // that it points to.
  CMLWizPropertySheet m_sheet;
};

TEST_F(ListWizard, FirstPageChecksNameDescriptionAndAddress) {
  struct Case {
    const char* box;
    const char* name;
    unsigned message;  // 0: accepted
    int focus;
  };
  // The accepted row must stay last: it moves the sheet to page 2, where typing into page 1 and
  // pressing Next would no longer test page 1. "AMY" has to collide with the existing "amy", so
  // letter case does not make a name new, and "  Team " has to come out as "team".
  const Case cases[] = {
      {"a b", "x", kStrBoxNameInvalid, CMLWizPropertyPage1::kBoxName},
      {"", "x", kStrBoxNameInvalid, CMLWizPropertyPage1::kBoxName},
      {"team", "  ", kStrMimeTypeEmpty, CMLWizPropertyPage1::kDisplayName},
      {"AMY", "x", kStrListBoxExists, CMLWizPropertyPage1::kDisplayName},
      {"  Team ", "The team ", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    // Cleared for each row, so that the count of one below proves that this row gave exactly one
    // message and stopped at its first failed check.
    m_ui.messages.clear();
    m_sheet.m_page1.OnUserText(CMLWizPropertyPage1::kBoxName, c.box);
    m_sheet.m_page1.OnUserText(CMLWizPropertyPage1::kDisplayName, c.name);
    const bool moved = m_sheet.OnNext();
    EXPECT_EQ(moved, c.message == 0);
    if (c.message == 0) continue;
    ASSERT_EQ(m_ui.messages.size(), 1u);
    if (c.message == kStrListBoxExists)
      EXPECT_EQ(m_ui.messages[0], platform::FormatStringResource(kStrListBoxExists, {"amy@example.test"}));
    else
      EXPECT_EQ(m_ui.messages[0], Text(c.message));
    EXPECT_EQ(m_sheet.m_page1.FocusField(), c.focus);
  }
  // Blanks around both texts are gone, but only the box name is put in lower case; the display
  // name keeps its capital.
  EXPECT_EQ(m_sheet.m_definition.list.GetBox(), "team");
  EXPECT_EQ(m_sheet.m_definition.list.GetName(), "The team");
  EXPECT_EQ(m_sheet.m_definition.list.GetDomainName(), "example.test");
  // Shown again, the domain list holds each domain once.
  ASSERT_TRUE(m_sheet.OnBack());
  // Page 1 has been activated twice by now, so filling the domain list without emptying it first
  // would show the domain two times.
  EXPECT_EQ(m_sheet.m_page1.State(CMLWizPropertyPage1::kDomain).items, std::vector<std::string>{"example.test"});
}

TEST_F(ListWizard, ModeratedListNeedsAnOwnerAndJoinModeFollowsModeration) {
  WalkTo(kDlgListWizard2);
  CMLWizPropertyPage2& page = m_sheet.m_page2;
  // A new definition has moderation 0, and an unmoderated list takes no owner.
  EXPECT_FALSE(page.FindField(CMLWizPropertyPage2::kOwner)->state.enabled);
  page.OnUserCheck(CMLWizPropertyPage2::kFirst, 1);
  // Choosing a moderation also replaces the suggested reply text, before Next is pressed.
  EXPECT_EQ(page.State(CMLWizPropertyPage2::kReplyText).text, Text(kStrListReplyModerated));
  EXPECT_TRUE(page.FindField(CMLWizPropertyPage2::kOwner)->state.enabled);
  page.OnUserText(CMLWizPropertyPage2::kOwner, "not an address");
  m_ui.messages.clear();
  // The sheet stays on page 2 after the refusal, which is why the owner can be corrected in the
  // same field right after.
  EXPECT_FALSE(m_sheet.OnNext());
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{Text(kStrListBadAddress)});
  page.OnUserText(CMLWizPropertyPage2::kOwner, "Boss <boss@example.test>");
  ASSERT_TRUE(m_sheet.OnNext());
  WalkTo(kDlgListWizard4);
  EXPECT_TRUE(m_sheet.m_page4.FindField(CMLWizPropertyPage4::kModerated)->state.enabled);
  m_sheet.m_page4.OnUserCheck(CMLWizPropertyPage4::kModerated, 1);
  EXPECT_EQ(m_sheet.m_page4.State(CMLWizPropertyPage4::kText).text, Text(kStrListJoinReplyApproved));
  // The choice reaches the definition as soon as it is clicked, without Next. That matters below,
  // where the page is left through Back.
  EXPECT_EQ(m_sheet.m_definition.joinMode, 1);
  // Back to an unmoderated list: the join mode is reset when page 4 shows again.
  ASSERT_TRUE(m_sheet.OnBack());
  // Two steps back, from page 4 over page 3 to page 2, where moderation is chosen.
  ASSERT_TRUE(m_sheet.OnBack());
  m_sheet.m_page2.OnUserCheck(CMLWizPropertyPage2::kNone, 1);
  m_sheet.m_page2.OnUserText(CMLWizPropertyPage2::kOwner, "junk");  // ignored now
  ASSERT_TRUE(m_sheet.OnNext());
  ASSERT_TRUE(m_sheet.OnNext());
  // Without the reset the definition would still hold join mode 1 from the first visit, although
  // its button is now disabled and the user could not see why joining is moderated.
  EXPECT_EQ(m_sheet.m_definition.joinMode, 0);
  EXPECT_FALSE(m_sheet.m_page4.FindField(CMLWizPropertyPage4::kModerated)->state.enabled);
}

TEST_F(ListWizard, MemberEntriesAreAddressesOnceEach) {
  WalkTo(kDlgListWizard6);
  m_ui.messages.clear();
  // Traced: bob goes in without the typed name; BOB matches him with case ignored and is dropped
  // silently; carl@nodot is refused with the single message; Dora goes in above bob; eve is
  // trimmed and goes in above Dora. The list then reads eve, Dora, bob.
  AddMembers({"bob@example.test Bob Jones", "BOB@example.test", "carl@nodot", "Dora Day <dora@example.test>",
              " eve@example.test "});
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{Text(kStrListBadAddress)});
  EXPECT_EQ(m_sheet.m_page6.Entries(),
            (std::vector<std::string>{"eve@example.test", "Dora Day <dora@example.test>", "bob@example.test"}));
  // Import: lines that parse are listed unchanged, others skipped.
  const std::string file = m_folder.Path("members.txt");
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before Import opens it. Of the five lines, the bad one and the empty one are skipped and eve
  // is a duplicate, which leaves John and then Fay to go in at the top: 3 + 2 = 5 entries, Fay
  // first.
  std::ofstream(file) << "John Smith <js@example.test>\r\nnot an address\r\n\r\nfay@example.test Fay\r\n"
                         "eve@example.test\r\n";
  m_ui.chosenFile = file;
  m_sheet.m_page6.OnUserClick(CMLWizPropertyPage6::kImport);
  EXPECT_EQ(m_sheet.m_page6.Entries().size(), 5u);
  // Unlike an entry typed and added, an imported line keeps the name after its address, and the
  // carriage return is gone from its end.
  EXPECT_EQ(m_sheet.m_page6.Entries()[0], "fay@example.test Fay");
  EXPECT_EQ(m_sheet.m_page6.Entries()[1], "John Smith <js@example.test>");
  // A file that does not open.
  m_ui.messages.clear();
  m_ui.chosenFile = m_folder.Path("missing.txt");
  m_sheet.m_page6.OnUserClick(CMLWizPropertyPage6::kImport);
  EXPECT_EQ(m_ui.messages.back(), Text(kStrListImportNotOpened));
  // At Next every entry becomes a member, with its display name.
  ASSERT_TRUE(m_sheet.OnNext());
  const CAddressArray& members = m_sheet.m_definition.members;
  ASSERT_EQ(members.GetCount(), 5);
  std::map<std::string, std::string> names;
  for (int i = 0; i < members.GetCount(); ++i)
    names[members[i].GetInternetEmailAddress()] = members[i].GetName();
  EXPECT_EQ(names["js@example.test"], "John Smith");
  EXPECT_EQ(names["fay@example.test"], "Fay");
  EXPECT_EQ(names["dora@example.test"], "Dora Day");
  EXPECT_EQ(names["eve@example.test"], "");
}

TEST_F(ListWizard, WithoutMembersPageSevenIsSkippedBothWays) {
  WalkTo(kDlgListWizard6);
  AddMembers({"bob@example.test"});
  // Remove works on the selected row, so the selection has to come first.
  m_sheet.m_page6.OnUserSelect(CMLWizPropertyPage6::kList, 0);
  m_sheet.m_page6.OnUserClick(CMLWizPropertyPage6::kRemove);
  EXPECT_TRUE(m_sheet.m_page6.Entries().empty());
  ASSERT_TRUE(m_sheet.OnNext());
  // With no members there is nothing to invite or tell, so Next goes from page 6 straight to page
  // 8, and Back must take the same way in reverse.
  EXPECT_EQ(m_sheet.ActivePage()->TemplateId(), unsigned(kDlgListWizard8));
  EXPECT_EQ(m_sheet.WizardButtons(), kWizardButtonBack | kWizardButtonFinish);
  ASSERT_TRUE(m_sheet.OnBack());
  EXPECT_EQ(m_sheet.ActivePage()->TemplateId(), unsigned(kDlgListWizard6));
  ASSERT_TRUE(m_sheet.OnNext());
  m_sheet.OnFinish();
  ASSERT_TRUE(m_sheet.IsEnded());
  EXPECT_TRUE(Queued().empty());
}

TEST_F(ListWizard, FinishMakesTheListItsShortcutsAndMembers) {
  // Taken before the wizard makes anything, so the later comparison also proves that the existing
  // boxes were left alone.
  std::map<std::string, unsigned> expected = Boxes();
  WalkTo(kDlgListWizard2);
  m_sheet.m_page2.OnUserText(CMLWizPropertyPage2::kSubject, "Thanks");
  WalkTo(kDlgListWizard3);
  m_sheet.m_page3.OnUserCheck(CMLWizPropertyPage3::kDigestOn, 1);
  m_sheet.m_page3.OnUserCheck(CMLWizPropertyPage3::kArchive, 1);
  m_sheet.m_page3.OnUserCheck(CMLWizPropertyPage3::kFormat1, 1);
  AddAndTell({"bob@example.test Bob", "Dora Day <dora@example.test>"});
  const std::string summary = m_sheet.m_page8.State(CMLWizPropertyPage8::kSummary).text;
  EXPECT_NE(summary.find(platform::FormatStringResource(kStrListSummaryList, {"The team", "team@example.test"})),
            std::string::npos);
  EXPECT_NE(summary.find("\t" + Text(kStrListSummaryDigest) + "\r\n"), std::string::npos);
  EXPECT_NE(summary.find(platform::FormatStringResource(kStrListArchiveLabel, {"team-archive@example.test"})),
            std::string::npos);
  // The members below the line that speaks of them, each with its name
  // when it has one (a name typed after an address is not kept).
  EXPECT_NE(summary.find(Text(kStrListSummaryAddNotify) + "\r\n\tDora Day <dora@example.test>\r\n"
                         "\tbob@example.test\r\n"),
            std::string::npos)
      << summary;
  // Drops calls recorded during the walk, so what follows belongs to Finish alone: one routing
  // request for the whole run, not one for each member told.
  m_server.calls.clear();
  m_sheet.OnFinish();
  ASSERT_TRUE(m_sheet.IsEnded());
  EXPECT_EQ(m_server.calls, std::vector<std::string>{"RequestRoutePass"});

  // This is the full set: comparing whole maps fails on a missing box, on an extra one and on a
  // wrong kind.
  expected.insert({{"team", kBoxTypeList},
                   {"team-join", kBoxTypeListShortcut},
                   {"team-leave", kBoxTypeListShortcut},
                   {"team-archive", kBoxTypeInfoServer}});
  EXPECT_EQ(Boxes(), expected);
  StorePtr store = m_context.OpenStore();
  StoreHold<CMessageBox> box(store.get(), store->FindBox("team", "example.test"));
  auto* list = dynamic_cast<CListMessageBox*>(box.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetName(), "The team");
  EXPECT_EQ(list->GetDigestsStatus(), 1);
  // The single digest choice on page 3 sets a whole group: digests on, nothing but digests,
  // sending at a fixed time, and all seven weekdays.
  EXPECT_EQ(list->GetOnlyDigestsStatus(), 1);
  EXPECT_EQ(list->GetSendAtTimeStatus(), 1);
  for (int day = 0; day < 7; ++day) EXPECT_EQ(list->GetDigestDayStatus(day), 1);
  // The time is a fraction of a day, so times 24 * 60 gives minutes: 23:59 is minute 1439, stored
  // as about 0.9993. The tolerance allows for rounding in the floating-point value.
  EXPECT_NEAR(list->GetDigestTimeOfDay() * 24 * 60, 23 * 60 + 59, 0.01);
  EXPECT_EQ(list->GetRestrictPostingsStatus(), 1);
  EXPECT_EQ(list->GetAddListNameToSubjectStatus(), 1);
  // This and the subject tag depend on moderation: an unmoderated list tags subjects and leaves
  // this off, while moderation 2 turns both round, as the invitation test checks.
  EXPECT_EQ(list->GetSetToHdrStatus(), 0);
  EXPECT_EQ(list->GetAllowSubscribeStatus(), 1);
  EXPECT_EQ(list->GetAllowUnsubscribeStatus(), 1);
  EXPECT_EQ(list->GetAddToInfoServerStatus(), 1);
  EXPECT_EQ(list->GetAddToInfoServerType(), 1);
  // Read from the box's raw data by position, so this index has to follow any change of the stored
  // layout.
  EXPECT_EQ(list->GetData()[832], 1);  // the option flag
  // The reply's subject is the template's first line.
  CMessageTextReader reply(list->GetAutoReplyTemplate());
  std::string subject, body;
  // The first line is read before the body, so that the body compared below holds the reply text
  // without the subject.
  reply.ReadFirstLine(subject);
  reply.ReadBody(body);
  EXPECT_EQ(subject, "Thanks");
  EXPECT_EQ(body, Text(kStrListReplyNone));
  StoreHold<CMessageBox> archive(store.get(), store->FindBox("team-archive", "example.test"));
  // The list refers to its archive by box id, so the archive must be in the store before the list
  // can be saved with the link.
  EXPECT_EQ(list->GetInfoServerID(), archive->GetID());
  for (const char* name : {"team-join", "team-leave"}) {
    StoreHold<CMessageBox> s(store.get(), store->FindBox(name, "example.test"));
    auto* shortcut = dynamic_cast<CListShortCutMessageBox*>(s.get());
    ASSERT_NE(shortcut, nullptr);
    EXPECT_EQ(shortcut->GetListBoxID(), list->GetID());
    const bool join = std::string(name) == "team-join";
    // Each shortcut does one thing only: join adds and does not remove, leave removes and does not
    // add.
    EXPECT_EQ(shortcut->GetAddToStatus(), join ? 1 : 0);
    EXPECT_EQ(shortcut->GetRemoveFromStatus(), join ? 0 : 1);
    // The reply's first line is its subject; the list's name is written
    // in, since the shortcut's reply is composed without the list.
    CMessageTextReader text(shortcut->GetAutoReplyTemplate());
    std::string first, rest;
    text.ReadFirstLine(first);
    text.ReadBody(rest);
    EXPECT_EQ(first, join ? "Welcome to team" : "You have left team");
    // A dollar sign left in the text would mean a placeholder that was never replaced and would
    // reach the reader as it stands.
    EXPECT_EQ(rest.find('$'), std::string::npos) << rest;
    EXPECT_NE(rest.find("the list team"), std::string::npos) << rest;
  }
  EXPECT_TRUE(IsMember("bob@example.test"));
  EXPECT_TRUE(IsMember("dora@example.test"));
  // Each member added was told, from the join address.
  const std::vector<std::string> queued = Queued();
  ASSERT_EQ(queued.size(), 2u);
  // Cuts off the address at the first blank. The order of the two recipients is left open; only
  // the subject is compared.
  EXPECT_EQ(queued[0].substr(queued[0].find(' ') + 1), "Welcome to team");
}

TEST_F(ListWizard, InvitedMembersAreNotAddedAndAnnouncementListsLoseTheTag) {
  WalkTo(kDlgListWizard2);
  m_sheet.m_page2.OnUserCheck(CMLWizPropertyPage2::kSecond, 1);
  // Needed to get past page 2, which does not let a moderated list through without a valid owner
  // address.
  m_sheet.m_page2.OnUserText(CMLWizPropertyPage2::kOwner, "boss@example.test");
  WalkTo(kDlgListWizard6);
  AddMembers({"bob@example.test"});
  ASSERT_TRUE(m_sheet.OnNext());
  ASSERT_TRUE(m_sheet.OnNext());  // invitation (action 0)
  m_sheet.OnFinish();
  ASSERT_TRUE(m_sheet.IsEnded());
  StorePtr store = m_context.OpenStore();
  StoreHold<CMessageBox> box(store.get(), store->FindBox("team", "example.test"));
  auto* list = dynamic_cast<CListMessageBox*>(box.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetSetToHdrStatus(), 1);
  EXPECT_EQ(list->GetAddListNameToSubjectStatus(), 0);
  EXPECT_EQ(list->GetModeratedType(), 2);
  EXPECT_EQ(list->GetOwnerAddress(), "boss@example.test");
  // An invitation is only a message: bob gets the mail checked below but does not become a member.
  EXPECT_FALSE(IsMember("bob@example.test"));
  EXPECT_EQ(Queued(), std::vector<std::string>{"bob@example.test Invitation to team"});
}

TEST_F(ListWizard, FailedFinishRemovesTheBoxesItMade) {
  const std::map<std::string, unsigned> before = Boxes();
  WalkTo(kDlgListWizard3);
  m_sheet.m_page3.OnUserCheck(CMLWizPropertyPage3::kArchive, 1);
  WalkTo(kDlgListWizard8);
  // The rounds share one sheet and one store, so each also depends on the clean-up before it: a
  // box left behind would make the next Finish stop at an address already taken instead of at the
  // step under test.
  for (const char* step : {"list", "list-save", "join", "leave", "archive", "archive-save"}) {
    SCOPED_TRACE(step);
    m_ui.messages.clear();
    // The hook stays in the sheet after the round and holds the pointer itself, which is fine for
    // string literals. Comparing with a std::string compares the characters, not the pointers.
    m_sheet.m_refuse = [step](const std::string& s) { return s == step; };
    m_sheet.OnFinish();
    EXPECT_FALSE(m_sheet.IsEnded());
    ASSERT_EQ(m_ui.messages.size(), 1u);
    // "list" and "list-save" share one message, and "join", "leave" and "archive" another;
    // "archive-save" changes a list that is already stored and has its own.
    const std::string expected = std::string(step) == "archive-save" ? "Unable to update mailing list!"
                                 : std::string(step).starts_with("list") ? Text(kStrListNotStored)
                                                                          : Text(kStrBoxNotAdded);
    EXPECT_EQ(m_ui.messages[0], expected);
    EXPECT_EQ(Boxes(), before);
  }
  // A second Finish starts afresh and makes the list.
  m_sheet.m_refuse = nullptr;
  m_sheet.OnFinish();
  EXPECT_TRUE(m_sheet.IsEnded());
  // Four new boxes: the list, its join and leave shortcuts, and the archive chosen on page 3.
  EXPECT_EQ(Boxes().size(), before.size() + 4);
}

TEST_F(ListWizard, AMemberTheStoreRefusesRemovesTheListBeforeAnyoneIsTold) {
  const std::map<std::string, unsigned> before = Boxes();
  AddAndTell({"bob@example.test", "dora@example.test"});
  // The second member is refused: the first was taken, and would have
  // been told, had notices left member by member.
  int adds = 0;
  // The counter goes up only for "member" steps, because && skips the right side for others, so
  // exactly the second member is refused. It is captured by reference, so the hook must not be
  // called once this test's locals are gone.
  m_sheet.m_refuse = [&adds](const std::string& s) { return s == "member" && ++adds == 2; };
  m_ui.messages.clear();
  m_sheet.OnFinish();
  EXPECT_FALSE(m_sheet.IsEnded());
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{Text(kStrListNotStored)});
  EXPECT_EQ(Boxes(), before);
  // Notices may therefore be queued only after all members are in; a queued message would not go
  // away with the removed boxes.
  EXPECT_TRUE(Queued().empty());
  // A second Finish makes the list with both members, each told once.
  m_sheet.m_refuse = nullptr;
  m_sheet.OnFinish();
  ASSERT_TRUE(m_sheet.IsEnded());
  // Three this time, since no archive was chosen.
  EXPECT_EQ(Boxes().size(), before.size() + 3);
  // Two and not three: the member accepted in the failed run is not told twice.
  EXPECT_EQ(Queued().size(), 2u);
  EXPECT_TRUE(IsMember("bob@example.test"));
  EXPECT_TRUE(IsMember("dora@example.test"));
}

TEST_F(ListWizard, FinishRefusesAnAddressThatIsABoxAlready) {
  // The box below is made after page 1 has checked the name, so only a check at Finish can catch
  // it.
  WalkTo(kDlgListWizard8);
  {
    // The block closes this store and releases its holds before the count and Finish open the
    // store themselves.
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageDomain> domain(store.get(), store->FindDomain("example.test"));
    StoreHold<CMessageBox> box(store.get(), domain->NewBox(kBoxTypeUser));
    // The list's own address stays free; only one derived from it is taken, so Finish has to check
    // those as well.
    box->SetBox("team-leave");
    ASSERT_NE(domain->AddBox(box.get(), true), 0);
  }
  const size_t count = Boxes().size();
  m_ui.messages.clear();
  m_sheet.OnFinish();
  EXPECT_FALSE(m_sheet.IsEnded());
  // The message is built in two layers: the leave label names the address, and that label is put
  // into the text for an existing box, so the user sees which of the list's addresses is in the
  // way.
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::FormatStringResource(
                               kStrListBoxExists,
                               {platform::FormatStringResource(kStrListLeaveLabel, {"team-leave@example.test"})})});
  // An unchanged count shows both that nothing was made and that the box already there was not
  // removed as if this run had made it.
  EXPECT_EQ(Boxes().size(), count);
}

}  // namespace
