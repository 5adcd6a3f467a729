// Tests of the rule model and its file: rule files byte for byte against
// bytes built here by hand, read back whole; damaged files refused whole;
// the argument formats and their display texts; items and their
// completeness.
#include "processing/mail_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/list_test_env.h"
#include "processing/rule_arguments.h"

namespace {

// Little-endian bytes written by hand, independent of the archive code.
class Golden {
 public:
  // Lowest byte first, by shifts of 0, 8, 16 and 24, so the result does not depend on the
  // machine's byte order. U32(300) appends 2C 01 00 00.
  Golden& U32(uint32_t v) {
    for (int s = 0; s < 32; s += 8) m_bytes.push_back(uint8_t(v >> s));
    return *this;
  }
  Golden& U16(uint16_t v) {
    m_bytes.push_back(uint8_t(v));
    m_bytes.push_back(uint8_t(v >> 8));
    return *this;
  }
  Golden& Byte(uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  // Appends the characters alone, with neither a length nor a closing zero. Where the format needs
  // one, the caller writes it: Byte(4) before "Spam", for example.
  Golden& Raw(const std::string& text) {
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return *this;
  }
  // An empty text still takes one byte, its zero, which is how the lists hold an empty entry.
  Golden& Text(const std::string& text) { return Raw(text).Byte(0); }
  Golden& Raw(const std::vector<uint8_t>& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // The bits are copied out with memcpy and written as two words, low half first. 42 is
  // 0x4045000000000000, so the bytes are 00 00 00 00 00 00 45 40.
  Golden& Double(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return U32(uint32_t(bits)).U32(uint32_t(bits >> 32));
  }
  // Four words (type, value, flags, argument length) and then the argument itself. An item without
  // an argument is those 16 bytes, the last word being 0.
  Golden& Item(uint32_t type, uint32_t value, uint32_t flags, const std::vector<uint8_t>& argument) {
    return U32(type).U32(value).U32(flags).U32(uint32_t(argument.size())).Raw(argument);
  }
  // The reference lives only as long as the builder. Callers that chain on a temporary Golden must
  // copy the bytes within the same expression, as the functions below do by returning by value.
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

// After the three kind bytes, the any word and the count, each entry is a zero word, three words
// of its own and the text with its zero byte. That makes 11 + 20 + 21 = 52 bytes for "win" and
// "Cash".
std::vector<uint8_t> GoldenTextList() {
  return Golden()
      .Byte(1).Byte(0).Byte(0)  // the kind word's low three bytes
      .U32(1)                   // any
      .U32(2)
      .U32(0).U32(0).U32(1).U32(0).Text("win")
      .U32(0).U32(1).U32(0).U32(0).Text("Cash")
      .Bytes();
}

// A count and then two texts for each pair: 4 + (4 + 10) + (1 + 10) = 29 bytes. The second pair
// has an empty name, held as a single zero byte.
std::vector<uint8_t> GoldenPairList() {
  return Golden().U32(2).Text("joe").Text("home.test").Text("").Text("spam.test").Bytes();
}

// 300 characters are too many for a one-byte length, so this name makes the file use the longer
// form, FF and a 16-bit length.
const std::string kLongName(300, 'r');

// Three rules, the second without conditions, as the file holds them.
std::vector<uint8_t> GoldenFile() {
  Golden g;
  // The second word is the number of rules that follow.
  g.U32(1).U32(3);
  // A rule starts with its enabled word and its second word, then the name behind its length. The
  // conditions follow with their count in front, then the actions with theirs.
  g.U32(1).U32(0).Byte(4).Raw("Spam");
  g.U32(1).Item(kRuleConditionText, kRuleFieldSubject, 0, GoldenTextList());
  g.U32(1).Item(kRuleActionDelete, 0, 0, {});
  g.U32(0).U32(7).Byte(13).Raw("No conditions");
  // A rule without conditions still writes their count as 0; the action count comes straight after
  // it.
  g.U32(0);
  g.U32(1).Item(kRuleActionExport, 0, 0, Golden().Text("out.eml").Bytes());
  g.U32(1).U32(0).Byte(0xFF).U16(300).Raw(kLongName);
  g.U32(1).Item(kRuleConditionAddress, kRuleAddressSender, kRuleFlagNot, GoldenPairList());
  // The count 2 covers this item and the one appended by the next line. A box id argument is two
  // zero words and a double, 16 bytes in all.
  g.U32(2).Item(kRuleActionCopyToBox, 0, 0, Golden().U32(0).U32(0).Double(42).Bytes());
  g.Item(kRuleActionUnused10009, 0, 0, Golden().Text("kept").Bytes());
  return g.Bytes();
}

// The same three rules built through the API.
CMailRuleList BuiltList() {
  CMailRuleList list;
  CMailRule spam;
  spam.SetName("Spam");
  CRuleTextArgument words;
  // The first 1 is the kind, the second says that any entry is enough. EXPECT is used because an
  // ASSERT cannot stand in a function that returns a value.
  EXPECT_EQ(words.SetValues(1, 1, {{0, 1, 0, "win"}, {1, 0, 0, "Cash"}}), 1);
  // This rule sets neither its enabled word nor its second word. The golden file has 1 and 0
  // there, so the defaults of a new rule are checked too.
  EXPECT_EQ(spam.AddItem(CMailRuleItem(kRuleConditionText, kRuleFieldSubject, 0, words.GetBlock())), 1);
  EXPECT_EQ(spam.AddItem(CMailRuleItem(kRuleActionDelete, 0, 0)), 1);
  CMailRule bare;
  bare.SetName("No conditions");
  bare.SetEnabled(0);
  bare.SetSecondWord(7);
  bare.AddItem(CMailRuleItem(kRuleActionExport, 0, 0, PackRuleText("out.eml")));
  CMailRule long_;
  long_.SetName(kLongName);
  CRulePairListArgument pairs;
  pairs.Add("joe", "home.test");
  pairs.Add("", "spam.test");
  long_.AddItem(CMailRuleItem(kRuleConditionAddress, kRuleAddressSender, kRuleFlagNot, pairs.GetBlock()));
  long_.AddItem(CMailRuleItem(kRuleActionCopyToBox, 0, 0, PackRuleBoxId(42)));
  long_.AddItem(CMailRuleItem(kRuleActionUnused10009, 0, 0, PackRuleText("kept")));
  list.Rules() = {spam, bare, long_};
  return list;
}

class MailRuleFileTest : public ListTestEnv {};

TEST_F(MailRuleFileTest, AFileIsWrittenByteForByteAndReadBackWhole) {
  const std::string path = m_folder.Path("0000001.rul");
  ASSERT_EQ(BuiltList().Save(path), 1);
  const std::string written = platform::ReadAll(path);
  const std::vector<uint8_t> golden = GoldenFile();
  // Compared against bytes made without the archive code, so a mistake shared by writer and reader
  // cannot hide, as it could in a plain round trip.
  ASSERT_EQ(std::vector<uint8_t>(written.begin(), written.end()), golden);

  CMailRuleList read;
  ASSERT_EQ(read.Load(path), 1);
  ASSERT_EQ(read.GetSize(), 3u);
  const std::vector<CMailRule>& rules = read.Rules();
  EXPECT_EQ(rules[0].GetName(), "Spam");
  EXPECT_EQ(rules[1].GetName(), "No conditions");
  EXPECT_EQ(rules[1].GetEnabled(), 0u);
  EXPECT_EQ(rules[1].GetSecondWord(), 7u);
  EXPECT_TRUE(rules[1].Conditions().empty());
  EXPECT_EQ(RuleTextOf(rules[1].Actions()[0].GetArgument()), "out.eml");
  EXPECT_EQ(rules[2].GetName(), kLongName);
  EXPECT_EQ(rules[2].Conditions()[0].GetFlags(), kRuleFlagNot);
  double box = 0;
  EXPECT_TRUE(RuleBoxIdOf(rules[2].Actions()[0].GetArgument(), box));
  EXPECT_EQ(box, 42);
  // And out again, unchanged.
  EXPECT_EQ(read.ToBytes(), golden);
}

// Lengths up to 254 take one byte. From 255 on, FF is a marker before a 16-bit length, and FF FF
// FF comes before a 32-bit one. 255 itself needs the longer form because its single byte would
// read as the marker; 70000 is 0x11170, stored as 70 11 01 00.
TEST_F(MailRuleFileTest, RuleNamesUseTheArchiveLengthForms) {
  struct Case {
    std::size_t length;
    std::vector<uint8_t> prefix;
  } cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {300, {0xFF, 0x2C, 0x01}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    CMailRuleList list;
    CMailRule rule;
    rule.SetName(std::string(c.length, 'n'));
    list.Rules().push_back(rule);
    const std::vector<uint8_t> bytes = list.ToBytes();
    // Keeps the range compared next inside the buffer. The 16 bytes skipped are four words: the
    // file's first word, the rule count, and the rule's enabled and second words.
    ASSERT_GT(bytes.size(), 16 + c.prefix.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 16 + c.prefix.size()), c.prefix);
    CMailRuleList back;
    std::string why;
    ASSERT_TRUE(back.FromBytes(bytes, why)) << why;
    EXPECT_EQ(back.Rules()[0].GetName(), rule.GetName());
  }
}

// Every file cut short, and counts or lengths the file does not hold, are
// refused whole: the list keeps what it had.
TEST_F(MailRuleFileTest, ADamagedFileIsRefusedWholeAndLogged) {
  const std::vector<uint8_t> golden = GoldenFile();
  CMailRuleList before;
  CMailRule keep;
  keep.SetName("before");
  before.Rules().push_back(keep);
  // Tries each proper prefix, from no bytes at all to one byte short. An empty buffer is therefore
  // refused here, unlike a missing file, which Load accepts.
  for (std::size_t cut = 0; cut < golden.size(); ++cut) {
    CMailRuleList list = before;
    std::string why;
    EXPECT_FALSE(list.FromBytes(std::vector<uint8_t>(golden.begin(), golden.begin() + cut), why)) << cut;
    ASSERT_EQ(list.GetSize(), 1u) << cut;
    EXPECT_FALSE(why.empty());
  }
  // The first three cases claim more than the file holds. 0xFFFFFFF0 is close to the 32-bit limit:
  // added to the 37 bytes before it in 32 bits it would wrap to 21 and look as if it fitted. In
  // the last three the argument's length is right but its contents are not, so loading must look
  // inside the argument as well.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"a rule count past the file", Golden().U32(1).U32(0x7FFFFFFF).Bytes()},
      {"a condition count past the file",
       Golden().U32(1).U32(1).U32(1).U32(0).Byte(1).Raw("r").U32(0xFFFFFFFF).U32(0).Bytes()},
      {"an argument longer than the file",
       Golden().U32(1).U32(1).U32(1).U32(0).Byte(0).U32(1).U32(6).U32(0).U32(0).U32(0xFFFFFFF0).Bytes()},
      {"a text list whose count passes its block",
       Golden().U32(1).U32(1).U32(1).U32(0).Byte(0).U32(1)
           .Item(kRuleConditionText, 9, 0, Golden().Byte(1).Byte(0).Byte(0).U32(1).U32(1000).Bytes()).U32(0).Bytes()},
      {"a text without its zero byte",
       Golden().U32(1).U32(1).U32(1).U32(0).Byte(0).U32(1)
           .Item(kRuleConditionAddress, 1, 0, Golden().U32(1).Raw("joe").Bytes()).U32(0).Bytes()},
      {"a box id argument too short",
       Golden().U32(1).U32(1).U32(1).U32(0).Byte(0).U32(0).U32(1).Item(kRuleActionCopyToBox, 0, 0, {1, 2, 3}).Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_folder.Path("damaged.rul");
    m_folder.WriteFile("damaged.rul", std::string(c.bytes.begin(), c.bytes.end()));
    CMailRuleList list = before;
    // Each case writes the same file name, so an entry left from the case before would satisfy the
    // log check below.
    TheLogControl().Clear();
    EXPECT_EQ(list.Load(path), 0);
    EXPECT_EQ(list.GetSize(), 1u);
    EXPECT_TRUE(LogHas("damaged.rul is damaged")) << "the damage is logged";
  }
}

// No byte of a file, whatever its value, makes the reader misbehave.
TEST_F(MailRuleFileTest, AnyChangedByteIsReadOrRefusedSafely) {
  const std::vector<uint8_t> golden = GoldenFile();
  for (std::size_t at = 0; at < golden.size(); ++at) {
    for (uint8_t value : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0xFF)}) {
      std::vector<uint8_t> bytes = golden;
      bytes[at] = value;
      CMailRuleList list;
      std::string why;
      // Either answer is allowed, since a changed byte may be plain data, such as a letter of a
      // name. What must hold is that a list which was accepted has only conditions whose arguments
      // can be read.
      if (list.FromBytes(bytes, why)) {
        for (const CMailRule& rule : list.Rules()) {
          for (const CMailRuleItem& item : rule.Conditions()) EXPECT_TRUE(IsRuleArgumentReadable(item));
        }
      }
    }
  }
}

TEST_F(MailRuleFileTest, AMissingFileLeavesTheListAsItWas) {
  CMailRuleList list = BuiltList();
  // A missing file counts as success and leaves the three rules in place; a damaged one returns 0.
  EXPECT_EQ(list.Load(m_folder.Path("none.rul")), 1);
  EXPECT_EQ(list.GetSize(), 3u);
}

TEST(MailRuleTest, TheSameItemIsReplacedAnotherAppended) {
  CMailRule rule;
  EXPECT_EQ(rule.AddItem(CMailRuleItem(kRuleConditionText, kRuleFieldSubject, 0, PackRuleText("a"))), 1);
  // Type, value and flags together identify an item. They match the first one here, so its
  // argument "a" gives way to "b" and the count stays 1.
  EXPECT_EQ(rule.AddItem(CMailRuleItem(kRuleConditionText, kRuleFieldSubject, 0, PackRuleText("b"))), 1);
  ASSERT_EQ(rule.Conditions().size(), 1u);
  EXPECT_EQ(RuleTextOf(rule.Conditions()[0].GetArgument()), "b");
  // Different flags make a different item, so the negated condition stands beside the plain one.
  EXPECT_EQ(rule.AddItem(CMailRuleItem(kRuleConditionText, kRuleFieldSubject, kRuleFlagNot)), 1);
  EXPECT_EQ(rule.Conditions().size(), 2u);
  EXPECT_EQ(rule.AddItem(CMailRuleItem(kRuleActionDelete, 0, 0)), 1);
  EXPECT_EQ(rule.Actions().size(), 1u);
  EXPECT_EQ(rule.AddItem(CMailRuleItem(9, 0, 0)), 0) << "neither condition nor action";
  EXPECT_EQ(rule.AddItem(CMailRuleItem(10013, 0, 0)), 0);

  CMailRuleItem found;
  EXPECT_EQ(rule.FindItem(kRuleActionDelete, 0, 0, found), 1);
  EXPECT_EQ(found.GetType(), kRuleActionDelete);
  // The value is part of the search: the rule has the delete action with value 0, not 1.
  EXPECT_EQ(rule.FindItem(kRuleActionDelete, 1, 0, found), 0);
  EXPECT_EQ(rule.RemoveItem(kRuleConditionText, kRuleFieldSubject, 0), 1);
  // The first call took out the only match, so the second finds nothing and returns 0. The item
  // with kRuleFlagNot must survive both.
  EXPECT_EQ(rule.RemoveItem(kRuleConditionText, kRuleFieldSubject, 0), 0);
  ASSERT_EQ(rule.Conditions().size(), 1u);
  EXPECT_EQ(rule.Conditions()[0].GetFlags(), kRuleFlagNot);
}

TEST(MailRuleTest, AnItemIsCompleteWithTheArgumentItsTypeNeeds) {
  // The same short text serves each type, even the size condition, whose own format is a four-byte
  // number. HasArgument thus looks at whether an argument is there, not at its format.
  const std::vector<uint8_t> some = PackRuleText("x");
  // Two rows stand out: type 0 is incomplete even with an argument, and the unknown type 20000 is
  // complete without one. For attachments the value decides, as only the listed form needs its
  // list.
  struct Case {
    uint32_t type;
    uint32_t value;
    int withArgument;
    int without;
  } cases[] = {
      {0, 0, 0, 0},
      {kRuleConditionText, 9, 1, 0},
      {kRuleConditionAttachment, kRuleAnyAttachment, 1, 1},
      {kRuleConditionAttachment, kRuleListedAttachment, 1, 0},
      {kRuleConditionUnused3, 0, 1, 0},
      {kRuleConditionUnused5, 0, 1, 0},
      {kRuleConditionEvery, 0, 1, 1},
      {kRuleConditionSize, 0, 1, 0},
      {kRuleConditionAddress, 1, 1, 0},
      {kRuleActionDelete, 0, 1, 1},
      {kRuleActionCopyToBox, 0, 1, 0},
      {kRuleActionUnused10002, 0, 1, 0},
      {kRuleActionReplaceAttachments, 0, 1, 0},
      {kRuleActionKillSender, 0, 1, 1},
      {kRuleActionCollectWebAddresses, 1, 1, 1},
      {kRuleActionUnused10008, 0, 1, 0},
      {kRuleActionReply, 0, 1, 0},
      {kRuleActionAppendText, 0, 1, 0},
      {20000, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(CMailRuleItem(c.type, c.value, 0, some).HasArgument(), c.withArgument);
    EXPECT_EQ(CMailRuleItem(c.type, c.value, 0).HasArgument(), c.without);
  }
}

// A text action's argument: up to its first zero byte, the whole block
// without one, and nothing for an action saved without its argument.
TEST(RuleArgumentsTest, APlainTextEndsAtItsZeroByteOrTheBlock) {
  struct Case {
    std::vector<uint8_t> block;
    const char* want;
  } cases[] = {{{}, ""}, {{'a', 'b', 0, 'c'}, "ab"}, {{'a', 'b'}, "ab"}, {{0}, ""}};
  for (const Case& c : cases) EXPECT_EQ(RuleTextOf(c.block), c.want);
}

TEST(RuleArgumentsTest, ListsPackAsTheirFormatsSay) {
  CRuleTextArgument text;
  ASSERT_EQ(text.SetValues(1, 1, {{0, 1, 0, "win"}, {1, 0, 0, "Cash"}}), 1);
  EXPECT_EQ(text.GetBlock(), GoldenTextList());
  // Parsed from the bytes built by hand, not from the block packed above, so reading is checked
  // independently of writing.
  const CRuleTextArgument back(GoldenTextList());
  ASSERT_TRUE(back.IsValid());
  EXPECT_EQ(back.GetKind(), 1u);
  EXPECT_EQ(back.GetAny(), 1u);
  ASSERT_EQ(back.Entries().size(), 2u);
  EXPECT_EQ(back.Entries()[1].text, "Cash");
  EXPECT_EQ(back.Entries()[1].caseSensitive, 1u);

  CRuleStringListArgument strings;
  strings.Add(".exe application/octet-stream");
  // The leading space belongs to the entry and must be kept in the block.
  strings.Add(" application/zip");
  EXPECT_EQ(strings.GetBlock(),
            Golden().Byte(1).Byte(0).Byte(0).U32(2).Text(".exe application/octet-stream").Text(" application/zip").Bytes());
  EXPECT_EQ(CRuleStringListArgument(strings.GetBlock()).Entries(), strings.Entries());

  // A pair grows the block by its two texts.
  CRulePairListArgument pairs;
  pairs.Add("joe", "home.test");
  // Taken before the second pair is added: 4 + 4 + 10 = 18 bytes. The empty name adds 1 and
  // "spam.test" with its zero adds 10, which gives 29.
  const std::size_t oneSize = pairs.GetBlock().size();
  pairs.Add("", "spam.test");
  EXPECT_EQ(pairs.GetBlock(), GoldenPairList());
  EXPECT_EQ(pairs.GetBlock().size(), oneSize + 1 + 10);
  EXPECT_EQ(pairs.GetCount(), 2);
  EXPECT_EQ(pairs.GetName(0), "joe");
  EXPECT_EQ(pairs.GetValue(1), "spam.test");
  // An index past the end or below zero gives an empty text, not an error.
  EXPECT_EQ(pairs.GetName(2), "");
  EXPECT_EQ(pairs.GetValue(-1), "");

  // SetToEnvelope is left out on purpose of the golden bytes: the four leading words are 1, 0, 1,
  // 1, which places the envelope flag second. The three texts follow, and the line ends inside the
  // template are kept as they are.
  CRuleAddressArgument reply;
  reply.SetToListed(true);
  reply.SetToReplyTo(true);
  reply.SetIncludeMessage(true);
  reply.SetAddresses("a@x.test, b@x.test");
  reply.SetSender("robot@home.test");
  reply.SetTemplate("Re: $SUBJECT$\r\nThanks\r\n");
  const std::vector<uint8_t> golden = Golden()
                                          .U32(1).U32(0).U32(1).U32(1)
                                          .Text("a@x.test, b@x.test")
                                          .Text("robot@home.test")
                                          .Text("Re: $SUBJECT$\r\nThanks\r\n")
                                          .Bytes();
  EXPECT_EQ(reply.GetBlock(), golden);
  const CRuleAddressArgument replyBack(golden);
  EXPECT_TRUE(replyBack.IsToListed() && !replyBack.IsToEnvelope() && replyBack.IsToReplyTo() &&
              replyBack.IsIncludeMessage());
  EXPECT_EQ(replyBack.GetSender(), "robot@home.test");
  EXPECT_EQ(replyBack.GetTemplate(), "Re: $SUBJECT$\r\nThanks\r\n");

  EXPECT_EQ(PackRuleSize(300), Golden().U32(300).Bytes());
  EXPECT_EQ(PackRuleBoxId(42), Golden().U32(0).U32(0).Double(42).Bytes());
}

TEST(RuleArgumentsTest, DisplayTextsShowThreeEntriesAndDots) {
  std::vector<CRuleValue> five;
  for (const char* word : {"a", "b", "c", "d", "e"}) five.push_back({0, 0, 0, word});
  CRuleTextArgument any;
  // Five entries, so the text stops after the third and ends in dots. The second argument picks
  // the joining word: 1 gives "or", 0 gives "and".
  any.SetValues(1, 1, five);
  EXPECT_EQ(any.GetDescription(), "'a' or 'b' or 'c'...");
  CRuleTextArgument all;
  all.SetValues(1, 0, {five.begin(), five.begin() + 2});
  EXPECT_EQ(all.GetDescription(), "'a' and 'b'");

  CRuleStringListArgument strings;
  for (const char* entry : {".exe", ".com", ".bat"}) strings.Add(entry);
  // Exactly three entries show whole, without dots; the fourth, added next, brings only the dots
  // and not its own text.
  EXPECT_EQ(strings.GetDescription(), "'.exe', '.com', '.bat'");
  strings.Add(".pif");
  EXPECT_EQ(strings.GetDescription(), "'.exe', '.com', '.bat'...");

  CRulePairListArgument pairs;
  for (const char* box : {"a", "b", "c", "d"}) pairs.Add(box, "x.test");
  // Each pair shows as name@value, separated by spaces, and here a space also stands before the
  // dots.
  EXPECT_EQ(pairs.GetDescription(), "a@x.test b@x.test c@x.test ...");

  CRuleAddressArgument reply;
  reply.SetToEnvelope(true);
  reply.SetToReplyTo(true);
  reply.SetToListed(true);
  reply.SetAddresses("boss@x.test");
  // The envelope and Reply-To choices show as fixed phrases, while the listed choice shows the
  // addresses themselves.
  EXPECT_EQ(reply.GetDescription(), "the recipient, the Reply-To address, boss@x.test");
}

}  // namespace
