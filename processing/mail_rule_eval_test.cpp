// Tests of rule evaluation over a real store: the word search, every
// condition as a table of cases, how conditions combine, every action and
// what it leaves in the store, and the rule files the router's pass reads.
#include "processing/mail_rule_eval.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "core/box_list.h"
#include "processing/mail_rule.h"
#include "processing/mail_rule_internal.h"
#include "processing/message_pickup.h"
#include "processing/router_checks.h"
#include "processing/router_test_env.h"
#include "processing/rule_arguments.h"
#include "processing/spam_word_list.h"

namespace {

const std::string kPlainHeader =
    "To: joe@home.test\r\nCC: bob@home.test\r\nReply-To: <answers@far.test>\r\n";

// A text body, an executable and a text file with a double ending.
const std::string kMixedHeader = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n";
// Each part has a role: the first is the only body text, the second has its ending in capitals,
// and the third is plain text that counts as an attachment and has ".exe" inside its name, not at
// the end.
const std::string kMixedBody =
    "--XX\r\n"
    "Content-Type: text/plain\r\n\r\n"
    "Meet at noon\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream; name=\"SETUP.EXE\"\r\n"
    "Content-Disposition: attachment; filename=\"SETUP.EXE\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n"
    "TVqQAAMAAAAEAAAA\r\n"
    "--XX\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Disposition: attachment; filename=\"notes.exe.txt\"\r\n\r\n"
    "secret attachment words\r\n"
    "--XX--\r\n";

// The content type is application/octet-stream whatever the name, so the tests by name and by
// content type can be told apart. It must go with kMixedHeader, which declares the boundary "XX"
// used here.
std::string OneAttachment(const std::string& fileName) {
  return "--XX\r\nContent-Type: text/plain\r\n\r\nBody\r\n--XX\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"" + fileName + "\"\r\n\r\nMZ\r\n--XX--\r\n";
}

// In the entries the first number makes letter case count and the second asks for a whole word, as
// {1, 1, 0, "WIN"} does. With `any` at 0 every entry has to be found.
CMailRuleItem Words(uint32_t field, std::vector<CRuleValue> entries, uint32_t any = 1, uint32_t flags = 0) {
  CRuleTextArgument argument;
  argument.SetValues(1, any, entries);
  return CMailRuleItem(kRuleConditionText, field, flags, argument.GetBlock());
}

// Each entry is "ending content-type", split at the first blank, so an ending alone is written
// with the blank after it, as in ".exe ".
CMailRuleItem Listed(std::vector<std::string> entries) {
  CRuleStringListArgument argument;
  for (const std::string& entry : entries) argument.Add(entry);
  return CMailRuleItem(kRuleConditionAttachment, kRuleListedAttachment, 0, argument.GetBlock());
}

// The pairs are box and domain; an empty box stands for the whole domain and an empty domain for
// any domain.
CMailRuleItem Addresses(uint32_t which, std::vector<std::pair<std::string, std::string>> pairs) {
  CRulePairListArgument argument;
  for (const auto& [box, domain] : pairs) argument.Add(box, domain);
  return CMailRuleItem(kRuleConditionAddress, which, 0, argument.GetBlock());
}

// Appends to the lists directly because AddItem would merge items that differ only in their
// argument. The two copy actions of the copy test, equal in type, value and flags, would become
// one.
CMailRule RuleOf(std::vector<CMailRuleItem> items) {
  CMailRule rule;
  rule.SetName("test");
  // Conditions and actions in the order given, same items included.
  for (const CMailRuleItem& item : items) (item.IsCondition() ? rule.Conditions() : rule.Actions()).push_back(item);
  return rule;
}

// A condition that holds for each message, so that a test of an action does not depend on any
// other condition.
CMailRuleItem Every(uint32_t flags = 0) { return CMailRuleItem(kRuleConditionEvery, 0, flags); }

// Works on the real store of RouterTestEnv: messages are queued into the in-box, a rule is applied
// to one envelope, and what the store then holds is compared.
class MailRuleEvalTest : public RouterTestEnv {
 protected:
  void SetUp() override {
    RouterTestEnv::SetUp();
    // A fatal failure ends only the base SetUp, not this one, so it is asked for here before the
    // store is used.
    if (HasFatalFailure()) return;
    m_archive = AddBox("home.test", "archive", kBoxTypeUser);
  }

  // Applies the rule to the in-box envelope of the message; its result.
  int Apply(const CMailRule& rule, double messageId, const std::string& to = "joe@home.test") {
    // The holders are released in reverse order, so the envelope is given back before the in-box
    // it came from.
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    CAddress address;
    address.SetInternetEmailAddress(to, 0);
    // An envelope is found by message and address together, so a message to someone other than joe
    // needs its address passed in `to`.
    StoreHold<CMessageEnvelope> envelope(m_store.get(), inBox->FindEnvelope(messageId, 0, &address));
    EXPECT_TRUE(envelope) << to;
    // EXPECT_TRUE does not leave the function, so this return guards the dereference below. -1 is
    // neither of the rule results, so the caller's comparison fails as well.
    if (!envelope) return -1;
    return ApplyMailRules(*m_store, *inBox, *envelope, rule);
  }
  // Gives back the message id. The size cases rely on two calls with equal subject and sender
  // differing in length only by their bodies.
  double Plain(const std::string& subject, const std::string& body = "Hello twin world\r\n",
               const std::string& from = "alice@far.test") {
    return Queue("joe@home.test", from, subject, 0, 0, 0, 0, kPlainHeader, body);
  }
  // The parts of the stored message: "content type|file name|decoded text".
  std::vector<std::string> Parts(double id) {
    std::vector<std::string> out;
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    // A message that is gone or cannot be parsed gives an empty list, which no expected list of
    // parts equals.
    if (!message || message->SearchForAttachments() != kMimeOk) return out;
    ForEachLeaf(*message, message->Entities(), out);
    return out;
  }
  // The temporary holder lives until the whole return expression is done, so the length is read
  // before the message is given back.
  double Length(double id) { return StoreHold<CMessage>(m_store.get(), m_store->FindMessage(id))->GetLength(); }
  // Goes depth first and lists only leaves: a multipart adds its children in place and no line for
  // itself. Expected lists are therefore flat and in message order.
  static void ForEachLeaf(CMessage& message, MimeEntityList& parts, std::vector<std::string>& out) {
    for (auto& part : parts) {
      if (part->m_contentType.m_type == kMimeTypeMultipart) {
        ForEachLeaf(message, part->m_subEntities, out);
        continue;
      }
      CMemDataSource decoded;
      static_cast<void>(message.Decode(part.get(), decoded));  // a part that cannot be decoded reads as empty
      std::string text;
      decoded.GetCString(text);
      out.push_back(part->m_contentType.GetContentType() + "|" + part->m_fileName + "|" + text);
    }
  }
  // The stored message as one text, headers and transfer encodings included, for checks that the
  // decoded view of Parts would hide.
  std::string Stored(double id) { return ExportText(id); }

  // The id of the archive box made in SetUp, the valid target of the copy actions.
  double m_archive = 0;
};

// The rows pin down where a word may begin and end. In "winner win" the find at 0 is refused
// because "n" follows it, and the search goes on to the word at 7, which ends with the text.
TEST(RuleTextContainsTest, FindsWordsAsTheFlagsSay) {
  struct Case {
    const char* text;
    const char* word;
    bool caseSensitive;
    bool wholeWord;
    int want;
  } cases[] = {
      {"win twin", "win", false, true, 1},
      // The first find lies inside "twin"; the search goes on to the word.
      {"twin win", "win", false, true, 1},
      {"twin", "win", false, true, 0},
      {"twin", "win", false, false, 1},
      {"winner", "win", false, true, 0},
      {"winner win", "win", false, true, 1},
      {"a\twin\r\n", "win", false, true, 1},
      {"WIN big", "win", true, false, 0},
      {"WIN big", "win", false, false, 1},
      {"WIN big", "WIN", true, true, 1},
      {"no word here", "", false, false, 0},
      {"", "win", false, false, 0},
  };
  for (const Case& c : cases) {
    // Names the row in the failure message, since all rows share one expectation.
    SCOPED_TRACE(std::string(c.text) + " / " + c.word);
    EXPECT_EQ(RuleTextContains(c.text, c.word, c.caseSensitive, c.wholeWord), c.want);
  }
}

// Each row puts a single condition into a rule without actions, so the result is that condition's
// own and the messages can be reused from row to row.
TEST_F(MailRuleEvalTest, EachConditionTestsWhatItsValueNames) {
  const double plain = Plain("Cheap WIN now");
  const double mixed = Queue("joe@home.test", "alice@far.test", "Files", 0, 0, 0, 0, kMixedHeader, kMixedBody);
  // A name with the ending twice: the test is on the end of the name, so the first ".exe" does not
  // get in the way.
  const double doubled = Queue("joe@home.test", "x@far.test", "d", 0, 0, 0, 0, kMixedHeader, OneAttachment("a.exe.exe"));
  // The name does not end in ".exe" but the content type is application/octet-stream, so this
  // message must fail the listed ending and pass the listed type.
  const double endsTxt =
      Queue("joe@home.test", "x@far.test", "t", 0, 0, 0, 0, kMixedHeader, OneAttachment("setup.exe.txt"));
  // The size is measured, not assumed, because headers count as well. If this message took 300
  // bytes, 724 bytes of filler would bring the next one to 1024.
  const double plainSize = Length(plain);
  // Two messages whose size is 1024 bytes and one byte less.
  const std::string filler(static_cast<std::size_t>(1024 - plainSize), 'x');
  const double exactKb = Plain("Cheap WIN now", "Hello twin world\r\n" + filler);
  // One filler character less gives 1023 bytes, just under the limit, which shows that the
  // comparison is "at least" and is not rounded.
  const double underKb = Plain("Cheap WIN now", "Hello twin world\r\n" + filler.substr(1));
  // Stops the test when the filler did not produce the exact size, since the two size rows would
  // then prove nothing.
  ASSERT_EQ(Length(exactKb), 1024);

  // Rows in pairs show both sides of a rule where they can, such as letter case ignored and
  // counted. The last ones show that the not flag turns the constant 0 of condition 3 into a match
  // and the constant 1 of "every message" into none.
  struct Case {
    const char* name;
    double message;
    CMailRuleItem item;
    int want;
  } cases[] = {
      {"subject, any letter case", plain, Words(kRuleFieldSubject, {{0, 0, 0, "win"}}), 1},
      {"subject, letter case counts", plain, Words(kRuleFieldSubject, {{1, 0, 0, "win"}}), 0},
      {"subject, whole word with its case", plain, Words(kRuleFieldSubject, {{1, 1, 0, "WIN"}}), 1},
      {"To", plain, Words(kRuleFieldTo, {{0, 0, 0, "joe@"}}), 1},
      {"CC", plain, Words(kRuleFieldCc, {{0, 0, 0, "bob"}}), 1},
      {"From", plain, Words(kRuleFieldFrom, {{0, 0, 0, "alice"}}), 1},
      {"the whole header", plain, Words(kRuleFieldHeader, {{0, 0, 0, "Reply-To:"}}), 1},
      {"the whole header, absent", plain, Words(kRuleFieldHeader, {{0, 0, 0, "X-Nope"}}), 0},
      {"body", plain, Words(kRuleFieldBody, {{0, 1, 0, "twin"}}), 1},
      {"body of a multipart", mixed, Words(kRuleFieldBody, {{0, 0, 0, "noon"}}), 1},
      {"an attachment is no body text", mixed, Words(kRuleFieldBody, {{0, 0, 0, "secret"}}), 0},
      {"subject or body: the body", plain, Words(kRuleFieldSubjectOrBody, {{0, 0, 0, "world"}}), 1},
      {"subject or body: neither", plain, Words(kRuleFieldSubjectOrBody, {{0, 0, 0, "absent"}}), 0},
      {"a field value without a text", plain, Words(5, {{0, 0, 0, "win"}}), 0},
      {"all of the words", plain, Words(kRuleFieldSubject, {{0, 0, 0, "cheap"}, {0, 0, 0, "now"}}, 0), 1},
      {"all of the words, one missing", plain, Words(kRuleFieldSubject, {{0, 0, 0, "cheap"}, {0, 0, 0, "later"}}, 0), 0},
      {"any of the words", plain, Words(kRuleFieldSubject, {{0, 0, 0, "later"}, {0, 0, 0, "now"}}), 1},
      {"any attachment, none", plain, CMailRuleItem(kRuleConditionAttachment, kRuleAnyAttachment, 0), 0},
      {"any attachment", mixed, CMailRuleItem(kRuleConditionAttachment, kRuleAnyAttachment, 0), 1},
      {"a listed ending in another case", mixed, Listed({".exe "}), 1},
      {"a listed ending twice", doubled, Listed({".exe "}), 1},
      {"an ending inside the name", endsTxt, Listed({".exe "}), 0},
      {"a listed content type", endsTxt, Listed({" application/octet-stream"}), 1},
      {"nothing listed matches", mixed, Listed({".zip application/zip"}), 0},
      {"size at least 1 KB, exactly", exactKb, CMailRuleItem(kRuleConditionSize, 0, 0, PackRuleSize(1)), 1},
      {"size at least 1 KB, a byte less", underKb, CMailRuleItem(kRuleConditionSize, 0, 0, PackRuleSize(1)), 0},
      {"sender box and domain", plain, Addresses(kRuleAddressSender, {{"ALICE", "far.test"}}), 1},
      {"sender box in any domain", plain, Addresses(kRuleAddressSender, {{"alice", ""}}), 1},
      {"sender domain", plain, Addresses(kRuleAddressSender, {{"", "FAR.test"}}), 1},
      {"sender in another domain", plain, Addresses(kRuleAddressSender, {{"alice", "other.test"}}), 0},
      {"an empty pair", plain, Addresses(kRuleAddressSender, {{"", ""}}), 0},
      {"recipient", plain, Addresses(kRuleAddressRecipient, {{"x", "y.test"}, {"joe", "home.test"}}), 1},
      {"every message", plain, Every(), 1},
      {"condition 3", plain, CMailRuleItem(kRuleConditionUnused3, 0, 0, PackRuleText("x")), 0},
      {"condition 3 with the not flag", plain, CMailRuleItem(kRuleConditionUnused3, 0, kRuleFlagNot), 1},
      {"every message with the not flag", plain, Every(kRuleFlagNot), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no actions in the rule, 1 means just that the condition held, and -1 that the envelope
    // was not found.
    EXPECT_EQ(Apply(RuleOf({c.item}), c.message), c.want);
  }
}

// Uses conditions with fixed results, so that only the joining in RuleMatches is under test.
TEST_F(MailRuleEvalTest, ConditionsCombineAndDisabledOrEmptyRulesNeverMatch) {
  const double id = Plain("Hi");
  const CMailRuleItem yes = Every();
  // Condition 4 has no test and gives 0 whatever its argument, which makes it a fixed "no".
  const CMailRuleItem no = CMailRuleItem(kRuleConditionUnused4, 0, 0, PackRuleText("x"));
  // The or flag belongs to the later condition: it says how that one joins the result of those
  // before it, so {no, orYes} reads "no or yes".
  const CMailRuleItem orYes = Every(kRuleFlagOr);
  const CMailRuleItem orNo = CMailRuleItem(kRuleConditionUnused4, 0, kRuleFlagOr, PackRuleText("x"));
  // The conditions are read from left to right. In "(no or yes) and no" the state goes false,
  // true, false; the last "and" can undo what the "or" before it reached.
  struct Case {
    const char* name;
    std::vector<CMailRuleItem> conditions;
    int want;
  } cases[] = {
      {"yes and no", {yes, no}, 0},
      {"no and yes", {no, yes}, 0},
      {"yes and yes", {yes, yes}, 1},
      {"no or yes", {no, orYes}, 1},
      {"yes or no", {yes, orNo}, 1},
      {"no or no", {no, orNo}, 0},
      {"(no or yes) and no", {no, orYes, no}, 0},
      {"no conditions", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Apply(RuleOf(c.conditions), id), c.want);
  }
  // The condition alone would match, so the 0 can come only from the enabled word.
  CMailRule disabled = RuleOf({yes});
  disabled.SetEnabled(0);
  EXPECT_EQ(Apply(disabled, id), 0);
}

// Each block queues its own message, since an action changes or removes what it is applied to.
TEST_F(MailRuleEvalTest, DeleteCopyAndExportActOnTheEnvelopeAndMessage) {
  const double deleted = Plain("delete me");
  EXPECT_EQ(Apply(RuleOf({Every(), CMailRuleItem(kRuleActionDelete, 0, 0)}), deleted), 1);
  // Where lists the places that still hold the message, so an empty list means that no envelope is
  // left.
  EXPECT_TRUE(Where(deleted).empty());

  const double copied = Plain("copy me");
  // The second copy names a box that was not created. Its failure must not undo the first copy or
  // alter the rule's result.
  EXPECT_EQ(Apply(RuleOf({Every(), CMailRuleItem(kRuleActionCopyToBox, 0, 0, PackRuleBoxId(m_archive)),
                          CMailRuleItem(kRuleActionCopyToBox, 0, 0, PackRuleBoxId(987654))}),
                  copied),
            1);
  // The copy is an addition: the original envelope is still in the in-box queue, ready to be
  // delivered.
  EXPECT_EQ(Where(copied), (std::vector<std::string>{"archive@home.test Inbox", "in 0"}));

  const double exported = Plain("export me");
  const std::string full = m_folder.Path("exported.eml");
  // Two exports in one rule, one to a full path and one to a relative path, show that both path
  // forms work and that the second action runs after the first.
  EXPECT_EQ(Apply(RuleOf({Every(), CMailRuleItem(kRuleActionExport, 0, 0, PackRuleText(full)),
                          CMailRuleItem(kRuleActionExport, 0, 0, PackRuleText("relative.eml"))}),
                  exported),
            1);
  // The exported file must equal the stored message byte for byte, headers included.
  EXPECT_EQ(platform::ReadAll(full), Stored(exported));
  EXPECT_EQ(platform::ReadAll(m_folder.Path("relative.eml")), Stored(exported)) << "a relative path lies in the store folder";

  // Actions after a delete still run.
  const double killed = Plain("kill me", "Hi\r\n", "pest@spam.test");
  // The kill action comes second on purpose: the sender must still reach the list although the
  // envelope was deleted one action earlier.
  EXPECT_EQ(Apply(RuleOf({Every(), CMailRuleItem(kRuleActionDelete, 0, 0), CMailRuleItem(kRuleActionKillSender, 0, 0)}),
                  killed),
            1);
  EXPECT_TRUE(Where(killed).empty());
  // The list is read back from its file, so the test proves that the sender was saved and not
  // merely held in memory.
  CBoxRefList kills;
  kills.m_fileName = "B0000001.killlist";
  kills.Load();
  EXPECT_TRUE(kills.Find("pest", "spam.test"));
  const double again = Plain("kill me again", "Hi\r\n", "pest@spam.test");
  // The result is not compared here; what matters is the number of entries after the second run.
  Apply(RuleOf({Every(), CMailRuleItem(kRuleActionKillSender, 0, 0)}), again);
  // Loads the file anew, because the object still holds what it read before the second message.
  kills.Load();
  EXPECT_EQ(kills.GetCount(), 1) << "a sender already listed is not added twice";
}

// The rule is applied to one message and brings in another: the dropped file must end up as a new
// message in the in-box queue.
TEST_F(MailRuleEvalTest, ThePickUpImportRunsIntoTheRulesQueue) {
  m_folder.WriteFile("pickup/drop.eml", "From: a@far.test\r\nTo: joe@home.test\r\nSubject: dropped\r\n\r\nx\r\n");
  // A clock far ahead: the file just written counts as settled.
  struct FarClock {
    // Half the largest value is far beyond any file time, yet leaves room to add a span to it
    // without overflow.
    FarClock() { SetPickupClockForTest([] { return std::numeric_limits<int64_t>::max() / 2; }); }
    // Put back in the destructor, so the clock is restored even when a failed assertion leaves the
    // test early; later tests would otherwise run with the false time.
    ~FarClock() { SetPickupClockForTest({}); }
  } clock;
  // Only gives the rule something to match; its own content plays no part in the import.
  const double id = Plain("import");
  EXPECT_EQ(Apply(RuleOf({Every(), CMailRuleItem(kRuleActionImport, 0, 0, PackRuleText(m_folder.Path("pickup")))}), id),
            1);
  // The file has to be gone after the import, or the next run would bring in the same message
  // again.
  EXPECT_FALSE(std::filesystem::exists(m_folder.Path("pickup/drop.eml")));
  bool queued = false;
  // The imported message gets an id that the test does not know, so it is looked up by queue and
  // subject.
  for (const Placed& p : All()) queued = queued || (p.where == "in" && p.subject == "dropped");
  EXPECT_TRUE(queued);
}

// The listed condition does two jobs here: it makes the rule match, and it tells the action which
// attachments to replace.
TEST_F(MailRuleEvalTest, ListedAttachmentsAreReplacedByANotice) {
  const double id = Queue("joe@home.test", "alice@far.test", "Files", 0, 0, 0, 0, kMixedHeader, kMixedBody);
  // The two placeholders are filled from the attachment that is taken out, so the notice reads
  // "Removed SETUP.EXE (application/octet-stream)".
  const CMailRuleItem notice(kRuleActionReplaceAttachments, 0, 0,
                             PackRuleText("Removed $ATTACHMENT_FILENAME$ ($ATTACHMENT_CONTENTTYPE$)\r\n"));
  EXPECT_EQ(Apply(RuleOf({Listed({".exe "}), notice}), id), 1);
  // The notice takes the place of the executable, so the order of the parts stays. notes.exe.txt
  // is kept because its name does not end in ".exe". "Meet at noon" has no line break, as the one
  // before a boundary belongs to the boundary.
  EXPECT_EQ(Parts(id), (std::vector<std::string>{
                           "text/plain||Meet at noon",
                           "text/plain||Removed SETUP.EXE (application/octet-stream)\r\n",
                           "text/plain|notes.exe.txt|secret attachment words",
                       }));

  // Without an attachment condition in the rule nothing changes.
  const double untouched = Queue("joe@home.test", "alice@far.test", "Files", 0, 0, 0, 0, kMixedHeader, kMixedBody);
  const std::string before = Stored(untouched);
  // The result is 1 because the rule matched, even though its action had nothing to replace.
  EXPECT_EQ(Apply(RuleOf({Every(), notice}), untouched), 1);
  EXPECT_EQ(Stored(untouched), before);
}

// Each message gets the rule twice and the expected text holds the footer once, so a second run
// must recognise its own footer.
TEST_F(MailRuleEvalTest, AppendedTextGoesIntoEachBodyPartOnce) {
  const CMailRule footer =
      RuleOf({Every(), CMailRuleItem(kRuleActionAppendText, 0, 0, PackRuleText("-- \nSent through home.test\n"))});
  const double plain = Plain("Footer", "Hello\r\n");
  EXPECT_EQ(Apply(footer, plain), 1);
  EXPECT_EQ(Apply(footer, plain), 1);
  // The footer is given with bare line feeds and must arrive with CR LF, like the rest of the
  // message text.
  EXPECT_EQ(Parts(plain), (std::vector<std::string>{"text/plain||Hello\r\n-- \r\nSent through home.test\r\n"}));

  // Two body parts nested in an alternative, plus an HTML attachment. The nesting shows that inner
  // parts are reached, and the attachment, which has a body tag of its own, that only body text is
  // changed.
  const std::string alternative =
      "--XX\r\nContent-Type: multipart/alternative; boundary=\"YY\"\r\n\r\n"
      "--YY\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Caf=E9\r\n"
      "--YY\r\nContent-Type: text/html\r\n\r\n<html><body>Caf&eacute;</BODY></html>\r\n"
      "--YY--\r\n"
      "--XX\r\nContent-Type: text/html\r\nContent-Disposition: attachment; filename=\"page.html\"\r\n\r\n"
      "<body>kept</body>\r\n"
      "--XX--\r\n";
  const double html = Queue("joe@home.test", "alice@far.test", "Footer", 0, 0, 0, 0, kMixedHeader, alternative);
  EXPECT_EQ(Apply(footer, html), 1);
  EXPECT_EQ(Apply(footer, html), 1);
  // In HTML the footer goes in front of the closing body tag, here written in capitals, with its
  // line breaks turned into <BR>. In the plain part =E9 is decoded to the byte E9 and must survive
  // the rewriting.
  EXPECT_EQ(Parts(html), (std::vector<std::string>{
                             "text/plain||Caf\xE9\r\n-- \r\nSent through home.test\r\n",
                             "text/html||<html><body>Caf&eacute;-- <BR>Sent through home.test<BR></BODY></html>",
                             "text/html|page.html|<body>kept</body>",
                         }));
  // Looks at the stored text because Parts shows decoded content, where the encoding can no longer
  // be seen.
  EXPECT_NE(Stored(html).find("Content-Transfer-Encoding: Quoted-Printable"), std::string::npos)
      << "a quoted-printable part keeps its encoding";
}

// Covers the choice of addresses, the template, the enclosed message and the refusal to answer
// automatic mail. Each step uses a subject of its own, so its replies can be told from earlier
// ones in the same store.
TEST_F(MailRuleEvalTest, TheReplyGoesToTheChosenAddressesFromItsTemplate) {
  const double id = Plain("Question");
  CRuleAddressArgument reply;
  reply.SetToListed(true);
  reply.SetToEnvelope(true);
  reply.SetToReplyTo(true);
  reply.SetAddresses("boss@far.test, deputy@far.test");
  reply.SetSender("robot@home.test");
  // The first line of the template becomes the subject with its placeholder filled, "Re:
  // Question"; the lines after it are the body.
  reply.SetTemplate("Re: $SUBJECT$\nWe got it.\n");
  EXPECT_EQ(Apply(RuleOf({Every(), CMailRuleItem(kRuleActionReply, 0, 0, reply.GetBlock())}), id), 1);
  std::vector<std::string> replies;
  for (const Placed& p : All()) {
    if (p.subject == "Re: Question") replies.push_back(p.to + " type " + std::to_string(p.type));
  }
  // Sorted because the order in which the store lists the replies is not what is tested.
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(replies, (std::vector<std::string>{"answers@far.test type 2", "boss@far.test type 2",
                                               "deputy@far.test type 2", "joe@home.test type 2"}));

  // With the message included the reply carries it.
  reply.SetToListed(false);
  // With the list and Reply-To off, only the envelope's address is left, so a single reply is
  // made.
  reply.SetToReplyTo(false);
  reply.SetIncludeMessage(true);
  reply.SetTemplate("Copy: $SUBJECT$\r\nHere it is.\r\n");
  EXPECT_EQ(Apply(RuleOf({Every(), CMailRuleItem(kRuleActionReply, 0, 0, reply.GetBlock())}), id), 1);
  double copyId = 0;
  for (const Placed& p : All()) {
    if (p.subject == "Copy: Question") copyId = p.messageId;
  }
  // Zero means that no such reply was found; the test stops here, as there would be no message to
  // take apart.
  ASSERT_NE(copyId, 0);
  const std::vector<std::string> parts = Parts(copyId);
  // One part for the template's text and one for the enclosed message. This is an assertion
  // because the next line reads the second element.
  ASSERT_EQ(parts.size(), 2u);
  // Only the content type, up to the first bar, is compared; the enclosed message's text is left
  // out of the check.
  EXPECT_EQ(parts[1].substr(0, parts[1].find('|')), "message/rfc822");

  // No reply to an automatic message.
  const double automatic = Queue("joe@home.test", "robot@far.test", "Auto", 0, 0, 0, 0,
                                 kPlainHeader + "Auto-Submitted: auto-replied\r\n");
  reply.SetIncludeMessage(false);
  reply.SetTemplate("Never: $SUBJECT$\r\n");
  // The rule itself still matches such a message; it is the reply that must be withheld, so the
  // store is searched and the result is not compared.
  Apply(RuleOf({Every(), CMailRuleItem(kRuleActionReply, 0, 0, reply.GetBlock())}), automatic);
  for (const Placed& p : All()) EXPECT_NE(p.subject, "Never: Auto");
}

TEST_F(MailRuleEvalTest, WebAddressesOfTheMessageFillTheScanList) {
  // Makes sub.home.test a local domain, so that the address under files.sub.home.test below has to
  // be passed over as local.
  AddDomain("sub.home.test");
  // Each line of the body is a case: an address with a query, a link in HTML, a mail address, two
  // local addresses, a repeat of the first, and a scheme with no host after it.
  const double id = Plain("Links",
                          "see http://spam.example.com/buy?x=1 now\r\n"
                          "<a href=\"http://www.evil.test/x\">here</a>\r\n"
                          "write to MAILTO:list@lists.far.test\r\n"
                          "http://home.test/local and ftp://files.sub.home.test/x\r\n"
                          "http://spam.example.com/buy again\r\n"
                          "http:nothing\r\n");
  EXPECT_EQ(Apply(RuleOf({Every(), CMailRuleItem(kRuleActionCollectWebAddresses, 1, 0)}), id), 1);
  CSpamWordList list("B0000001.spamscan");
  // An assertion, since a list that did not load would make the comparison below meaningless.
  ASSERT_EQ(list.Load(), 1);
  std::vector<std::string> words;
  std::string word;
  // GetFirst starts the walk and GetNext goes on until it returns false; `word` is valid only
  // while `more` is true.
  for (bool more = list.GetFirst(word); more; more = list.GetNext(word)) words.push_back(word);
  // The query is cut off, so "buy?x=1" and the later "buy" are one entry. The www address is
  // listed with and without its scheme. Local addresses and "http:nothing" leave no entry.
  EXPECT_EQ(words, (std::vector<std::string>{"MAILTO:list@lists.far.test", "http://spam.example.com/buy",
                                             "http://www.evil.test/x", "www.evil.test/x"}));
}

TEST_F(MailRuleEvalTest, ActionsWithoutAMeaningChangeNothing) {
  const double id = Plain("Quiet");
  const std::string before = Stored(id);
  // Each of these types carries an argument, so an unchanged message comes from the type having no
  // effect and not from an empty item.
  for (uint32_t type : {kRuleActionUnused10002, kRuleActionUnused10008, kRuleActionUnused10009,
                        kRuleActionUnused10010}) {
    SCOPED_TRACE(type);
    // The rule counts as matched although its action does nothing.
    EXPECT_EQ(Apply(RuleOf({Every(), CMailRuleItem(type, 0, 0, PackRuleText("x"))}), id), 1);
    EXPECT_EQ(Stored(id), before);
    // The envelope must also stay where it was: neither deleted nor copied.
    EXPECT_EQ(Where(id), (std::vector<std::string>{"in 0"}));
  }
}

// The router's pass reads the in-box's and the out-box's rule files.
TEST_F(MailRuleEvalTest, ThePassAppliesTheInboundAndOutboundRuleFiles) {
  RouterHooks hooks;
  // The hooks connect the router's pass with the rule files. Without them Pass would not run the
  // checks this test relies on.
  InstallRouterChecks(hooks);
  SetRouterHooks(hooks);
  CMailRuleList inbound;
  // Deletes what has "drop" in its subject, in any letter case and also inside a longer word.
  CMailRule drop = RuleOf({Words(kRuleFieldSubject, {{0, 0, 0, "drop"}}), CMailRuleItem(kRuleActionDelete, 0, 0)});
  inbound.Rules().push_back(drop);
  ASSERT_EQ(inbound.Save(m_folder.Path("0000001.rul")), 1);
  CMailRuleList outbound;
  outbound.Rules().push_back(RuleOf({Every(), CMailRuleItem(kRuleActionCopyToBox, 0, 0, PackRuleBoxId(m_archive))}));
  // Saved under another name than the inbound list: the pass applies this file to the out-box and
  // 0000001.rul to the in-box.
  ASSERT_EQ(outbound.Save(m_folder.Path("0000002.rul")), 1);

  const double dropped = Plain("please drop this");
  const double kept = Plain("keep this");
  // Addressed to a domain that is not local, so it leaves by the out-box and meets the outbound
  // rule instead of the inbound one.
  const double remote = Queue("friend@far.test", "joe@home.test", "going out");
  // The subject contains "drop", so the inbound rule would delete this message if it were applied;
  // only its type as an automatic reply keeps it.
  const double notice = Queue("joe@home.test", "daemon@far.test", "drop notice", 0, 0, 0, kEnvelopeTypeAutoReply);
  Pass();
  EXPECT_TRUE(Where(dropped).empty());
  EXPECT_EQ(Where(kept), (std::vector<std::string>{"joe@home.test Inbox"}));
  // The copy rule adds an envelope in the archive and leaves the outgoing one in its queue.
  EXPECT_EQ(Where(remote), (std::vector<std::string>{"archive@home.test Inbox", "out 0"}));
  EXPECT_EQ(Where(notice), (std::vector<std::string>{"joe@home.test Inbox"})) << "rules skip automatic mail";

  // A damaged file is logged and passed over; mail goes on.
  m_folder.WriteFile("0000001.rul", std::string("\x01\0\0\0\xFF\xFF\0\0", 8));
  // The eight bytes are version 1 and a count of 65535 rules. At 17 bytes or more each they need
  // over a million bytes and none are left, so ReadCount refuses the file.
  const double afterDamage = Plain("please drop this too");
  Pass();
  // The subject would have met the earlier delete rule. Its delivery shows that the damaged file
  // gives an empty list and that the rules of the previous pass are not kept.
  EXPECT_EQ(Where(afterDamage), (std::vector<std::string>{"joe@home.test Inbox"}));
  // CMailRuleList::Load writes this entry with the file's path in it, so the end of the path is
  // enough to find it.
  EXPECT_TRUE(LogHas("0000001.rul is damaged"));
}

}  // namespace
