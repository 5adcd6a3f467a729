// Tests of the template variables: the steps in their order, values that
// hold variables, unclosed variables, the body variable and the list forms.
#include "processing/template_vars.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/test_folder.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "processing/composer_test_store.h"
#include "store/address.h"
#include "store/data_source.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

// Checks the template steps by comparing the expanded text byte for byte, line ends included.
// Tests of the whole sequence go through Expand or ExpandForBox, which put the template in a
// memory source, run ExpandTemplate over it in place and read it back with Text. Tests of a single
// step use separate input and output sources. Text rewinds its source before reading, so a check
// of the position has to come before it. The box sources are shared by the whole process, so the
// box fixture clears them after each test.
std::string Text(CHVDataSource& source) {
  source.SeekToBegin();
  std::string out;
  char block[512];
  // The error value has to end the loop as 0 does, or append would take it for a length.
  for (unsigned got; (got = source.Read(block, sizeof block)) != 0 && got != kDataSourceError;) out.append(block, got);
  return out;
}

class TemplateVarsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The creation date stays 0 because no test expands it from this member; the last test builds
    // an envelope of its own.
    m_envelope = {"joe@example.test", "joe", "example.test", 0};
    // The sender and the second recipient carry display names, so the expected texts also show
    // that the address variables yield the bare address.
    m_sender.SetInternetEmailAddress("Mail Daemon <mailer-daemon@home.test>", 1);
    m_recipients.AddInternetEmailAddress("ann@one.test");
    m_recipients.AddInternetEmailAddress("\"Bob B\" <bob@two.test>");
  }

  // The header text has to bring its own closing blank line; the header strings passed in these
  // tests all end in one.
  std::unique_ptr<CMessage> Message(const std::string& header, const std::string& body = "Body text\r\n") {
    return MakeStoredMessage(m_folder.Root(), 7, header, body);
  }

  // Expands with everything given but what the flags leave out.
  std::string Expand(const std::string& text, CMessage* message, const char* comment, bool withEnvelope = true,
                     bool withAddresses = true) {
    // The box is always null here, so box variables stay as text in whatever goes through this
    // helper.
    CMemDataSource source(text);
    // ExpandTemplate returns 1 on its catch path too, so the 1 alone does not show that the
    // expansion happened; the text comparison in the caller does.
    EXPECT_EQ(ExpandTemplate(source, nullptr, withEnvelope ? &m_envelope : nullptr, message,
                             withAddresses ? &m_sender : nullptr, withAddresses ? &m_recipients : nullptr, comment),
              1);
    return Text(source);
  }

  platform::TestFolder m_folder;
  TemplateEnvelope m_envelope;
  CAddress m_sender;
  CAddressArray m_recipients;
};

// The display name holds a comma inside quotes and the address has mixed case. Splitting gives
// "Doe, Jane" without the quotes and with its case kept, while the user and domain come out
// lowered as "jane.doe" and "example.com".
const char* const kHeader =
    "From: \"Doe, Jane\" <Jane.Doe@Example.COM>\r\n"
    "To: joe@example.test\r\n"
    "Subject: Hello there\r\n"
    "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
    "Reply-To: back@example.com\r\n"
    "\r\n";

TEST_F(TemplateVarsTest, StepsRunInTheirOrderAndLaterStepsReadEarlierValues) {
  auto message = Message(kHeader);
  // A wanted text ends in CR LF even where the template does not, since each step closes the last
  // line. In the "#gone" row the comment step writes a line starting with "#", and the message
  // step drops it. In the unclosed row "$BODY:12 and $" does find a closing "$", but the space
  // after 12 is no digit, so the name stays as text.
  const struct {
    const char* name;
    const char* text;
    const char* comment;
    const char* want;
  } cases[] = {
      {"comment lines are dropped, a # inside stays", "# hidden\r\nA # kept\r\n", nullptr, "A # kept\r\n"},
      {"a lower-case name is text", "$subject$", nullptr, "$subject$\r\n"},
      {"a name twice in a row", "$SUBJECT$$SUBJECT$", nullptr, "Hello thereHello there\r\n"},
      {"sender parts", "$SENDER_NAME$|$SENDER_USERID$|$SENDER_DOMAIN$", nullptr,
       "Doe, Jane|jane.doe|example.com\r\n"},
      {"envelope parts keep the text between them", "$ENVELOPE_BOX$ at $ENVELOPE_DOMAIN$", nullptr,
       "joe at example.test\r\n"},
      {"text after a value stays", "$FROM_ADDRESS$, then", nullptr, "mailer-daemon@home.test, then\r\n"},
      {"a missing field is empty", "Copy: $CC:$", nullptr, "Copy: \r\n"},
      {"header fields by name", "$TO:$/$RECIPIENT$/$REPLYTO$/$SENDER_DATE$", nullptr,
       "joe@example.test/joe@example.test/back@example.com/Mon, 7 Dec 2026 10:00:00 +0000\r\n"},
      {"the recipient list as text", "$TO_ADDRESSES$", nullptr, "ann@one.test, bob@two.test\r\n"},
      {"both recipient names", "$ENVELOPE_TO$ $RCPT_TO$", nullptr, "joe@example.test joe@example.test\r\n"},
      {"the comment is read by the message step", "$COMMENT$", "About: $SUBJECT$", "About: Hello there\r\n"},
      {"the comment is read by the envelope step", "$COMMENT$", "for $ENVELOPE_TO$", "for joe@example.test\r\n"},
      {"a comment holding its own name does not loop", "[$COMMENT$]", "x $COMMENT$ y", "[x $COMMENT$ y]\r\n"},
      {"no comment removes the name", "a$COMMENT$b", nullptr, "ab\r\n"},
      {"a comment that starts a line with # is dropped by the next step", "$COMMENT$\r\nrest", "#gone",
       "rest\r\n"},
      {"unclosed names stay as text", "$SUBJECT and $BODY:12 and $", nullptr, "$SUBJECT and $BODY:12 and $\r\n"},
      {"a body name at the end stays", "ends $BODY", nullptr, "ends $BODY\r\n"},
      {"a lone LF is text", "a\nb $CC:$.", nullptr, "a\nb .\r\n"},
      {"the last line gets its line end", "one\r\ntwo", nullptr, "one\r\ntwo\r\n"},
      {"an empty line stays", "one\r\n\r\ntwo\r\n", nullptr, "one\r\n\r\ntwo\r\n"},
      {"unknown names stay", "$NOT_A_NAME$", nullptr, "$NOT_A_NAME$\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Expand(c.text, message.get(), c.comment), c.want);
  }
}

TEST_F(TemplateVarsTest, ValuesHoldingNamesAreReadOnlyByLaterSteps) {
  // The subject names itself and an envelope variable: the message step
  // goes on after its own value, the envelope step that follows expands
  // what the message step put in.
  auto message = Message("From: a@b.test\r\nSubject: Re $SUBJECT$ for $ENVELOPE_TO$\r\n\r\n");
  EXPECT_EQ(Expand("$SUBJECT$", message.get(), nullptr), "Re $SUBJECT$ for joe@example.test\r\n");
  // The address step runs last, so a name it owns is expanded wherever it
  // came from.
  auto second = Message("From: a@b.test\r\nSubject: $FROM_ADDRESS$\r\n\r\n");
  EXPECT_EQ(Expand("$SUBJECT$", second.get(), nullptr), "mailer-daemon@home.test\r\n");
}

TEST_F(TemplateVarsTest, GroupsNotGivenLeaveTheirNames) {
  // With everything null only the date and comment steps run; they are what adds the CR LF.
  EXPECT_EQ(Expand("$SUBJECT$ $ENVELOPE_TO$ $FROM_ADDRESS$ $BOX_NAME$", nullptr, nullptr, false, false),
            "$SUBJECT$ $ENVELOPE_TO$ $FROM_ADDRESS$ $BOX_NAME$\r\n");
  CMemDataSource source("$FROM_ADDRESS$ $TO_ADDRESSES$");
  // A recipient list alone is enough to start the address step, which then checks the sender by
  // itself and leaves its name in place.
  ExpandTemplate(source, nullptr, nullptr, nullptr, nullptr, &m_recipients, nullptr);
  EXPECT_EQ(Text(source), "$FROM_ADDRESS$ ann@one.test, bob@two.test\r\n");
}

// A From text that cannot be parsed still counts as split, with three empty parts. The names are
// therefore replaced by nothing rather than left standing, unlike a catalogue or digest issue that
// is not known.
TEST_F(TemplateVarsTest, SenderPartsOfAnUnsplittableFromAreEmpty) {
  auto message = Message("From: not an address at all\r\n\r\n");
  EXPECT_EQ(Expand("[$SENDER_NAME$][$SENDER_USERID$][$SENDER_DOMAIN$]", message.get(), nullptr), "[][][]\r\n");
}

TEST_F(TemplateVarsTest, HeadersAndMailFromComeFromTheStoredMessage) {
  auto message = Message(kHeader);
  // This address differs from the one in the From field, so the result shows that "$MAIL_FROM$" is
  // taken from the message's own sender value and not from the header.
  message->SetWhoFrom("bounce@example.com");
  EXPECT_EQ(Expand("<$MAIL_FROM$>", message.get(), nullptr), "<bounce@example.com>\r\n");
  // The value is the whole header with its blank line, and the template line adds one more CR LF.
  // The later steps split this text into lines again and join them unchanged.
  EXPECT_EQ(Expand("$HEADERS$", message.get(), nullptr), std::string(kHeader) + "\r\n");
}

TEST_F(TemplateVarsTest, BodyIsInsertedWholeOrCutAfterBlocks) {
  const std::string notice = platform::LoadStringResource(kIdsBodyCutNotice) + "\r\n";
  // A size of 2 would mean the resource came back empty and only the line end is left, so the cut
  // rows would no longer look for a notice.
  ASSERT_FALSE(notice.size() == 2);
  const std::string small(100, 'x');
  std::string large;
  // The loop stops at exactly 5000 bytes: 10 lines of 8, 90 of 9 and 411 of 10. That makes one
  // full block of 4096 and a second of 904.
  for (int i = 0; large.size() < 5000; ++i) large += "line " + std::to_string(i) + "\r\n";
  const std::string firstBlock = large.substr(0, 4096);
  // "$BODY:n$" copies up to n + 1 blocks and adds the notice once the last allowed block is
  // written, even if the body ends with it. For the 5000 bytes, n = 1 writes 4096 and 904 and then
  // the notice; n = 2 still has one block left when the body ends, so no notice appears.
  const struct {
    const char* name;
    std::string body;
    const char* text;
    std::string want;
  } cases[] = {
      {"whole body, no notice", small, "$BODY$", small + "\r\n"},
      {"cut at 0 after the first block even when the body ends there", small, "$BODY:0$", small + notice + "\r\n"},
      {"cut at 0 after 4096 bytes", large, "$BODY:0$", firstBlock + notice + "\r\n"},
      {"cut at 1: two blocks, then the notice", large, "$BODY:1$", large + notice + "\r\n"},
      {"cut at 2: the body ends first", large, "$BODY:2$", large + "\r\n"},
      {"text around the body", small, "Before $BODY$ after", "Before " + small + " after\r\n"},
      {"two bodies in a line", "b", "$BODY$-$BODY$", "b-b\r\n"},
      {"a count with a letter is text", small, "$BODY:1x$", "$BODY:1x$\r\n"},
      {"an empty count is text", small, "$BODY:$", "$BODY:$\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = Message("From: a@b.test\r\n\r\n", c.body);
    EXPECT_EQ(Expand(c.text, message.get(), nullptr), c.want);
  }
}

TEST_F(TemplateVarsTest, BodyIsNotSearchedForMessageNamesButLaterStepsReadIt) {
  // The body goes straight to the output after the line's other message variables are done, so
  // "$SUBJECT$" in it is not looked at. The envelope step then reads the joined text afresh and
  // finds "$ENVELOPE_TO$".
  auto message = Message("From: a@b.test\r\nSubject: S\r\n\r\n", "$SUBJECT$ to $ENVELOPE_TO$");
  EXPECT_EQ(Expand("$BODY$", message.get(), nullptr), "$SUBJECT$ to joe@example.test\r\n");
}

TEST_F(TemplateVarsTest, DateNamesTheLocalDateAndTime) {
  // The 21 characters expected below are 19 of date and time plus CR LF.
  const std::string text = Expand("$DATE$", nullptr, nullptr, false, false);
  // Only the shape: the clock may pass a second boundary meanwhile.
  ASSERT_EQ(text.size(), 21u) << text;
  for (std::size_t i = 0; i < 19; ++i) {
    // Here '9' stands for any digit; the other characters must match exactly.
    const char want = i == 2 || i == 5 ? '/' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '9';
    if (want == '9') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    } else {
      EXPECT_EQ(text[i], want) << text;
    }
  }
  double date = 0;
  // Every field has a different one-digit value apart from the year, so swapped fields or a lost
  // leading zero would show.
  ASSERT_TRUE(platform::OleDateFromParts({2026, 3, 4, 5, 6, 7}, date));
  EXPECT_EQ(FormatTemplateDateTime(date), "03/04/2026 05:06:07");
}

// Boxes of each kind, bound to a store object without tables.
class TemplateBoxTest : public TemplateVarsTest {
 protected:
  void SetUp() override {
    TemplateVarsTest::SetUp();
    m_store.reset(vqGetMessageStore((m_folder.Path("boxes") + "/").c_str()));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use m_store
    // without checking it.
    ASSERT_TRUE(m_store);
  }
  // Without this, a test that expects no sources could still find those installed by an earlier
  // one.
  void TearDown() override { SetTemplateBoxSources({}); }

  std::string ExpandForBox(unsigned type, const std::string& text) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->MakeTypedMessageBox(type));
    EXPECT_TRUE(box);
    // The failed expectation above does not stop the function, and a fatal assertion cannot be
    // used in one that returns a value.
    if (!box) return "";
    box->SetBox("news");
    box->SetDomainName("home.test");
    CMemDataSource source(text);
    ExpandTemplate(source, box.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
    return Text(source);
  }
  // Being a member of the derived fixture, it is destroyed before the base's m_folder, which holds
  // the store's directory.
  StoreRootHold m_store;
};

TEST_F(TemplateBoxTest, BoxNamesByKind) {
  SetTemplateBoxSources({[](CMessageBox&, std::vector<TemplateCatalogItem>& items) {
                           // The two keywords lie on either side of the column rule: "prices" has
                           // 6 characters and gets 17 spaces to reach column 23, while the one of
                           // 23 gets none and the hyphen follows at once.
                           items = {{"prices", "this year's prices"}, {std::string(23, 'k'), "long keyword"}};
                           return true;
                         },
                         [](CMessageBox&, int& issue) {
                           issue = 42;
                           return true;
                         }});
  // The catalogue ends in a CR LF of its own, so whatever follows the variable in the template
  // starts on a new line.
  const std::string catalog = platform::LoadStringResource(kIdsCatalogHeading) +
                              "\r\n\r\n"
                              "prices                 -  this year's prices\r\n" +
                              std::string(23, 'k') + "-  long keyword\r\n";
  // The box type is checked before a source is asked: the information server keeps
  // "$DIGEST_ISSUE$" although the installed source would answer 42.
  const struct {
    const char* name;
    unsigned type;
    const char* text;
    std::string want;
  } cases[] = {
      {"any box", kBoxTypeUser, "$BOX_NAME$ <$BOX_ADDRESS$>", "news <news@home.test>\r\n"},
      {"a user box keeps the catalogue", kBoxTypeUser, "$CATALOG INDEX$ $LIST_NAME$",
       "$CATALOG INDEX$ $LIST_NAME$\r\n"},
      {"an information server's catalogue", kBoxTypeInfoServer, "$CATALOG INDEX$", catalog + "\r\n"},
      {"the other catalogue spelling", kBoxTypeInfoServer, "[$CATALOG_INDEX$]", "[" + catalog + "]\r\n"},
      {"a list's names", kBoxTypeList, "$LIST_NAME$ $LIST_ADDRESS$ #$DIGEST_ISSUE$",
       "news news@home.test #42\r\n"},
      {"an information server has no list names", kBoxTypeInfoServer, "$DIGEST_ISSUE$", "$DIGEST_ISSUE$\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandForBox(c.type, c.text), c.want);
  }
  const std::string volume = ExpandForBox(kBoxTypeList, "$DIGEST_VOLUME$");
  // Four digits of the year and CR LF; the year itself depends on the clock and is not compared.
  EXPECT_EQ(volume.size(), 6u) << volume;
}

TEST_F(TemplateBoxTest, WithoutSourcesCatalogueAndIssueStay) {
  EXPECT_EQ(ExpandForBox(kBoxTypeInfoServer, "$CATALOG INDEX$"), "$CATALOG INDEX$\r\n");
  EXPECT_EQ(ExpandForBox(kBoxTypeList, "$DIGEST_ISSUE$"), "$DIGEST_ISSUE$\r\n");
  // The first two checks cover a source that is not set; this one is set but answers false. Both
  // leave the name in the text.
  SetTemplateBoxSources({[](CMessageBox&, std::vector<TemplateCatalogItem>&) { return false; }, {}});
  EXPECT_EQ(ExpandForBox(kBoxTypeInfoServer, "$CATALOG INDEX$"), "$CATALOG INDEX$\r\n");
}

TEST_F(TemplateVarsTest, RecipientListPutsEveryAddressOnALine) {
  // Each address brings its own CR LF. Text after the variable therefore moves to the next line,
  // and a variable alone on its line leaves an empty line behind it.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"To:\r\n$ENVELOPE_TO$end", "To:\r\nann@one.test\r\nbob@two.test\r\nend\r\n"},
      {"$RCPT_TO$", "ann@one.test\r\nbob@two.test\r\n\r\n"},
      {"# comment\r\nkeep $ENVELOPE", "keep $ENVELOPE\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CMemDataSource in(c.text);
    CMemDataSource out;
    // The step is called directly because ExpandTemplate does not run it; there "$ENVELOPE_TO$"
    // becomes the single envelope address.
    EXPECT_EQ(ExpandRecipientListVariables(m_recipients, in, out), 1);
    EXPECT_EQ(Text(out), c.want);
  }
}

TEST_F(TemplateVarsTest, MapNamesAreReplacedInTheMapsOrder) {
  // The empty name has to be skipped: an empty search text matches at every position, so replacing
  // it would lengthen the line without end.
  const TemplateValueMap values = {
      {"$ATTACHMENT_NAME$", "report.pdf"},
      {"$ATTACHMENT_CONTENTTYPE$", "application/pdf ($ATTACHMENT_NAME$)"},
      {"", "never"},
  };
  CMemDataSource in("# rule\r\n$ATTACHMENT_CONTENTTYPE$ / $ATTACHMENT_NAME$ / $ATTACHMENT_FILENAME$");
  CMemDataSource out;
  EXPECT_EQ(ExpandMapVariables(values, in, out), 1);
  // Of the single steps only this one rewinds its output.
  EXPECT_EQ(out.Position(), 0u);
  // The name is replaced before the content type's value brings it in.
  EXPECT_EQ(Text(out), "application/pdf ($ATTACHMENT_NAME$) / report.pdf / $ATTACHMENT_FILENAME$\r\n");
}

TEST_F(TemplateVarsTest, SingleStepsAppendToTheirOutput) {
  CMemDataSource in("c=$COMMENT$\r\n# x\r\n");
  CMemDataSource out("kept\r\n");
  // Moves behind the text already there, so that the step's result follows it.
  out.SeekToEnd();
  EXPECT_EQ(ExpandCommentVariable("v", in, out), 1);
  EXPECT_EQ(Text(out), "kept\r\nc=v\r\n");
  CMemDataSource in2("$ENVELOPE_CREATEDATE$");
  CMemDataSource out2;
  double date = 0;
  // Day 31 cannot be taken for a month, which fixes the order of the fields, and the time shows
  // the 24-hour form.
  ASSERT_TRUE(platform::OleDateFromParts({2025, 12, 31, 23, 59, 58}, date));
  ExpandEnvelopeVariables({"a@b", "a", "b", date}, in2, out2);
  EXPECT_EQ(Text(out2), "12/31/2025 23:59:58\r\n");
}

}  // namespace
