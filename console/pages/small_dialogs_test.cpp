// console/pages/small_dialogs_test.cpp - the shared small dialogs without a
// display, each driven as the administrator would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "console/console_resources.h"
#include "console/console_test_env.h"
#include "console/pages/small_dialogs.h"
#include "core/common/password_cipher.h"
#include "platform/string_resources.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;
using SmallDialogs = ConsoleTestEnv;

// Types into the dialog's fields and presses a button.
auto Type(std::vector<std::pair<int, std::string>> texts, int button = kIdOk) {
  // The texts are captured by value because the step runs later, inside DoModal. They are entered
  // in the given order before the click, so the button's handler sees them all.
  return [texts, button](CDialogModel& dialog) {
    for (const auto& [id, text] : texts) dialog.OnUserText(id, text);
    dialog.OnUserClick(button);
  };
}

// Runs one new dialog per row. " secret " equals "secret" once trimmed, "Secret" differs from
// "secret" by case and is refused, and two empty texts count as equal, so an empty password is
// accepted.
TEST_F(SmallDialogs, PasswordConfirmTrimsAndComparesCase) {
  struct Case {
    const char* first;
    const char* second;
    bool accepted;
  };
  for (const Case& c : {Case{" secret ", "secret", true}, Case{"Secret", "secret", false}, Case{"", "", true}}) {
    CPasswordConfirmDlg dialog;
    // The message list outlives a row: without the clear, the refusal in row two would make row
    // three look refused.
    m_ui.messages.clear();
    m_ui.steps = {Type({{kFieldText1, c.first}, {kFieldText2, c.second}})};
    // A refused OK leaves the dialog open, and with no step left the run counts as a cancel.
    EXPECT_EQ(m_context.DoModal(dialog), c.accepted ? kIdOk : kIdCancel) << c.first;
    EXPECT_EQ(m_ui.messages.empty(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(m_ui.messages[0], platform::LoadStringResource(kStrPasswordsDiffer));
    } else {
      // The second text has no blanks in either accepted row, so this also proves that m_password
      // was trimmed.
      EXPECT_EQ(dialog.m_password, std::string(c.second));
    }
  }
}

TEST_F(SmallDialogs, AddressPairSplitsAWholeAddressAndRefusesTwoWildcards) {
  struct Case {
    const char* user;
    const char* domain;
    bool accepted;
    const char* outUser;
    const char* outDomain;
    unsigned message;
  };
  for (const Case& c : {Case{"Jo@Example.Test", "", true, "jo", "example.test", 0},
                        Case{"", "*@lists.test", true, "*", "lists.test", 0}, Case{"", "", false, "", "", kStrNoAddress},
                        Case{"a**", "x.test", false, "", "", kStrTwoWildcards},
                        Case{"a*", "*.x.*", false, "", "", kStrTwoWildcards}}) {
    CAddressPairDlg dialog;
    m_ui.messages.clear();
    m_ui.steps = {Type({{kFieldText1, c.user}, {kFieldText2, c.domain}})};
    EXPECT_EQ(m_context.DoModal(dialog) == kIdOk, c.accepted) << c.user;
    if (c.accepted) {
      EXPECT_EQ(dialog.m_user, c.outUser);
      EXPECT_EQ(dialog.m_domain, c.outDomain);
    } else {
      ASSERT_EQ(m_ui.messages.size(), 1u);
      EXPECT_EQ(m_ui.messages[0], platform::LoadStringResource(c.message));
    }
  }
}

TEST_F(SmallDialogs, AccountPasswordComesAndGoesEnciphered) {
  std::string stored;
  ASSERT_TRUE(EncryptPassword("old", stored));
  CAccountPasswordDlg dialog;
  dialog.m_stored = stored;
  m_ui.steps = {[](CDialogModel& d) {
                  // m_stored has been deciphered into the password field by the time the first
                  // step runs. The check box stays hidden because m_showCheck keeps its default,
                  // false.
                  EXPECT_EQ(d.State(kFieldText2).text, "old");
                  EXPECT_FALSE(d.State(kFieldCheck).visible);
                  // "new" and "New" differ by case, so this OK is refused and the dialog stays
                  // open. The next step retypes only the third field, as the second still holds
                  // "new".
                  Type({{kFieldText2, "new"}, {kFieldText3, "New"}})(d);
                },
                Type({{kFieldText3, "new"}})};
  EXPECT_EQ(m_context.DoModal(dialog), kIdOk);
  EXPECT_EQ(m_ui.messages.size(), 1u);  // the first OK was refused
  std::string plain;
  // Deciphers the result instead of comparing cipher texts, so the test does not depend on the
  // exact form of the stored text.
  ASSERT_TRUE(DecryptPassword(dialog.m_stored, plain));
  EXPECT_EQ(plain, "new");
}

TEST_F(SmallDialogs, EmailAndResolvableHostRefuseWhatDoesNotRead) {
  CEmailAddressDlg email;
  // Both steps act on the same dialog, since the refused text keeps it open. The display name "Jo"
  // is not part of the address read back.
  m_ui.steps = {Type({{kFieldText1, "not an address@"}}), Type({{kFieldText1, "Jo <jo@example.test>"}})};
  EXPECT_EQ(m_context.DoModal(email), kIdOk);
  EXPECT_EQ(email.m_address.GetInternetEmailAddress(), "jo@example.test");
  ASSERT_EQ(m_ui.messages.size(), 1u);
  CResolvableHostDlg host;
  // Replaces the lookup so that the result does not depend on the network; one name alone
  // resolves.
  host.m_resolve = [](const std::string& h) { return h == "mail.example.test"; };
  m_ui.messages.clear();
  m_ui.steps = {Type({{kFieldText1, " "}}), Type({{kFieldText1, "nowhere.test"}}),
                Type({{kFieldText1, "mail.example.test"}})};
  EXPECT_EQ(m_context.DoModal(host), kIdOk);
  EXPECT_EQ(m_ui.messages.size(), 2u);
  // The free function does not use the replaced m_resolve. These two inputs have answers that need
  // no known host name.
  EXPECT_EQ(ResolveHostName("127.0.0.2"), 1);
  EXPECT_EQ(ResolveHostName(""), 0);
}

TEST_F(SmallDialogs, IpRangesWithTheSameStartAreAllKept) {
  CIpRangeListDlg list;
  list.m_ranges = {{"10.0.0.1", "10.0.0.9"}};
  // Steps go to whichever dialog is open: the click on Add opens the range dialog, which takes the
  // next step, and its OK returns control to the list.
  m_ui.steps = {[](CDialogModel& d) { d.OnUserClick(kFieldAdd); },  // opens the range dialog
                Type({{kFieldText1, "10.0.0.1"}, {kFieldText2, "10.0.0.200"}}),
                [](CDialogModel& d) { d.OnUserClick(kFieldAdd); }, Type({{kFieldText1, "10.0..1"}}),
                Type({{kFieldText1, "192.0.2.7"}, {kFieldText2, ""}}), [](CDialogModel& d) { d.OnUserClick(kIdOk); }};
  EXPECT_EQ(m_context.DoModal(list), kIdOk);
  ASSERT_EQ(list.m_ranges.size(), 3u);
  // The newest range comes first, and its empty end has become the start address.
  EXPECT_EQ(list.m_ranges[0], std::make_pair(std::string("192.0.2.7"), std::string("192.0.2.7")));
  EXPECT_EQ(list.m_ranges[1], std::make_pair(std::string("10.0.0.1"), std::string("10.0.0.200")));
  EXPECT_EQ(list.m_ranges[2], std::make_pair(std::string("10.0.0.1"), std::string("10.0.0.9")));
  EXPECT_EQ(m_ui.messages.size(), 1u);  // the bad address
}

TEST_F(SmallDialogs, NoticeIsShownUntilSwitchedOff) {
  m_ui.steps = {[](CDialogModel& d) {
    d.OnUserCheck(kFieldCheck, 1);
    d.OnUserClick(kIdOk);
  }};
  EXPECT_EQ(ShowNoticeDlg(m_context, "Members get this", "ToMember", 32515), kIdOk);
  uint32_t off = 0;
  ASSERT_TRUE(ReadNumber("UI", "ToMember", off));
  EXPECT_EQ(off, 1u);
  // No step is left for this call and none is needed: the stored 1 makes it return 0 without
  // opening a dialog.
  EXPECT_EQ(ShowNoticeDlg(m_context, "Members get this", "ToMember", 32515), 0);
  EXPECT_EQ(m_ui.opened.size(), 1u);
}

TEST_F(SmallDialogs, MimeTypesMoveAndANewTypeIsAppendedOnce) {
  const std::string file = m_folder.Path("mime_type.dat");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // dialog reads it. The last line has no line end on purpose: an appended type must first finish
  // that line.
  std::ofstream(file) << "text/plain txt\r\nimage/png png\r\napplication/pdf pdf";
  CMimeTypeListDlg dialog;
  dialog.m_fileName = file;
  dialog.m_types = {"image/png png"};
  m_ui.steps = {[](CDialogModel& d) {
    // "image/png png" is not offered, because m_types already holds it.
    EXPECT_EQ(d.State(kFieldList2).items, (std::vector<std::string>{"text/plain txt", "application/pdf pdf"}));
    d.OnUserSelections(kFieldList2, {0, 1});
    d.OnUserClick(kFieldAdd);
    d.OnUserClick(kFieldNewType);  // no type: refused
    d.OnUserText(kFieldText1, "Text/Plain");
    d.OnUserText(kFieldText2, "TXT");
    // Compared without case, this equals "text/plain txt", so nothing is appended and no message
    // appears.
    d.OnUserClick(kFieldNewType);  // in the file already (any case)
    d.OnUserText(kFieldText1, "audio/ogg");
    d.OnUserText(kFieldText2, "ogg");
    // A new type goes into the file but not into the chosen list, which is why m_types is expected
    // without it.
    d.OnUserClick(kFieldNewType);
    d.OnUserClick(kIdOk);
  }};
  EXPECT_EQ(m_context.DoModal(dialog), kIdOk);
  EXPECT_EQ(dialog.m_types,
            (std::vector<std::string>{"image/png png", "application/pdf pdf", "text/plain txt"}));
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::LoadStringResource(kStrMimeTypeEmpty)});
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), "text/plain txt\r\nimage/png png\r\napplication/pdf pdf\r\naudio/ogg ogg\r\n");
}

// The MIME types shipped beside the program: each a file name's ending and
// a content type, as a rule's attachment condition compares them.
TEST_F(SmallDialogs, TheShippedMimeTypesAreEndingsWithTheirContentTypes) {
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  // Must come before the path is built, since a std::string may not be made from a null pointer.
  ASSERT_NE(source, nullptr);
  CMimeTypeListDlg dialog;
  dialog.m_fileName = std::string(source) + "/console/data/mime_type.dat";
  m_ui.steps = {[](CDialogModel& d) {
    const std::vector<std::string>& offered = d.State(kFieldList2).items;
    EXPECT_GE(offered.size(), 40u);
    // The whole line must match: a dot and an ending, one space, then type/subtype. A stray blank
    // or carriage return at the end would fail.
    const std::regex entry(R"(\.[a-z0-9]+ [a-z]+/[-+.a-z0-9]+)", std::regex::icase);
    for (const std::string& line : offered) EXPECT_TRUE(std::regex_match(line, entry)) << line;
    EXPECT_NE(std::find(offered.begin(), offered.end(), ".exe application/x-msdownload"), offered.end());
    d.OnUserClick(kIdCancel);
  }};
  m_context.DoModal(dialog);
}

TEST_F(SmallDialogs, SelectFolderClosesOnlyOnABox) {
  MakeStore("example.test", "jo");
  CSelectFolderDlg dialog;
  m_ui.steps = {[](CDialogModel& d) {
                  // A failed ASSERT inside the lambda leaves only this step, not the test.
                  ASSERT_GE(d.State(kFieldList1).nodes.size(), 2u);
                  EXPECT_EQ(d.State(kFieldList1).nodes[0].text, "example.test");
                  d.OnUserSelect(kFieldList1, 0);  // the domain
                  d.OnUserClick(kIdOk);
                  EXPECT_FALSE(d.IsEnded());
                },
                [](CDialogModel& d) {
                  d.OnUserSelect(kFieldList1, 1);
                  d.OnUserClick(kIdOk);
                }};
  EXPECT_EQ(m_context.DoModal(dialog), kIdOk);
  // Both ids start at 0, so the box node must have supplied its domain's id as well as its own.
  EXPECT_NE(dialog.m_boxId, 0);
  EXPECT_NE(dialog.m_domainId, 0);
}

TEST(IconListBox, ConjunctionImageAndQuotes) {
  CIconListBox list;
  list.AddItem("first", 0, 1);
  list.AddItem("second", 1, 0);
  EXPECT_EQ(list.ItemPieces(0).conjunction, "");
  EXPECT_EQ(list.ItemPieces(0).image, 1);
  EXPECT_EQ(list.ItemPieces(0).text, "\"first\"");
  EXPECT_EQ(list.ItemPieces(1).conjunction, platform::LoadStringResource(kStrAndWord) + " ");
  EXPECT_EQ(list.ItemPieces(1).image, 0);
  // The word is chosen when the pieces are read, so the switch also affects items added earlier.
  list.SetUseOrWord(true);
  EXPECT_EQ(list.ItemPieces(1).conjunction, platform::LoadStringResource(kStrOrWord) + " ");
}

}  // namespace
