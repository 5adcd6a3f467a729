// core/common/domain_name_test.cpp - the domain-name check: RFC 3492's own
// samples, the UTS #46 mapping of capitals, widths and full stops, and
// names as administrators type them.
#include "core/common/domain_name.h"

#include <gtest/gtest.h>

namespace {

TEST(DomainNameTest, EncodesTheRfcSamples) {
  const struct {
    const char* label;
    const char* ascii;
  } cases[] = {
      // (B) Chinese (simplified).
      {"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "xn--ihqwcrb4cv8a8dqg056pqjye"},
      // (L) 3<nen>B<gumi><kinpachi><sensei>: the capital is mapped too.
      {"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "xn--3b-ww4c5e180e575a65lsy2b"},
      {"b\u00FCcher", "xn--bcher-kva"},
      {"ex\u00E4mple", "xn--exmple-cua"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string stored;
    ASSERT_EQ(CheckDomainName(std::string(c.label) + ".test", stored), DomainNameFault::kNone);
    EXPECT_EQ(stored, std::string(c.ascii) + ".test");
  }
}

// Capitals of every script map to their small letters (those an own table
// of a few ranges missed among them), width forms to plain ones, and the
// ideographic full stops separate labels.
TEST(DomainNameTest, MapsAsUts46Does) {
  const struct {
    const char* typed;
    const char* same;  // typed otherwise, the same name
  } cases[] = {
      {"\u0386\u03B8\u03AE\u03BD\u03B1.test", "\u03AC\u03B8\u03AE\u03BD\u03B1.test"},  // Greek capital alpha with tonos
      {"\u0490\u0430\u043D\u043E\u043A.test", "\u0491\u0430\u043D\u043E\u043A.test"},  // Ukrainian ghe with upturn
      {"\u049A\u0430\u0437\u0430\u049B.test", "\u049B\u0430\u0437\u0430\u049B.test"},  // Kazakh ka with descender
      {"\u0100\u0107.test", "\u0101\u0107.test"},
      {"\uFF45\uFF58\u00E4.test", "ex\u00E4.test"},  // full-width letters
      {"ex\u00E4mple\uFF61test", "ex\u00E4mple.test"},  // half-width ideographic full stop
      {"ex\u00E4mple\u3002test", "ex\u00E4mple.test"},  // ideographic full stop
      {"example\uFF61com", "example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string typed, same;
    ASSERT_EQ(CheckDomainName(c.typed, typed), DomainNameFault::kNone);
    ASSERT_EQ(CheckDomainName(c.same, same), DomainNameFault::kNone);
    EXPECT_EQ(typed, same);
  }
  std::string stored;
  ASSERT_EQ(CheckDomainName("example\uFF61com", stored), DomainNameFault::kNone);
  EXPECT_EQ(stored, "example.com") << "two labels, not one";
  ASSERT_EQ(CheckDomainName("stra\u00DFe.test", stored), DomainNameFault::kNone);
  EXPECT_EQ(stored, "xn--strae-oqa.test") << "non-transitional: the sharp s stays";
}

TEST(DomainNameTest, NamesAsTyped) {
  const struct {
    const char* typed;
    DomainNameFault fault;
    const char* stored;
  } cases[] = {
      {"example.test", DomainNameFault::kNone, "example.test"},
      {"  Mail-1.Example.TEST ", DomainNameFault::kNone, "Mail-1.Example.TEST"},
      {"ex\xC3\xA4mple.test", DomainNameFault::kNone, "xn--exmple-cua.test"},
      {"EX\xC3\x84MPLE.test", DomainNameFault::kNone, "xn--exmple-cua.test"},
      {"m\xC3\xBC" "nchen.de", DomainNameFault::kNone, "xn--mnchen-3ya.de"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.test", DomainNameFault::kNone, "xn--e1afmkfd.test"},
      {"", DomainNameFault::kEmpty, ""},
      {"   ", DomainNameFault::kEmpty, ""},
      {"bad domain.test", DomainNameFault::kBadCharacter, ""},
      {"under_score.test", DomainNameFault::kBadCharacter, ""},
      {"a@b.test", DomainNameFault::kBadCharacter, ""},
      {"shop\xC2\xA0name.test", DomainNameFault::kBadCharacter, ""},  // a no-break space
      {"a..test", DomainNameFault::kEmptyLabel, ""},
      {".example.test", DomainNameFault::kEmptyLabel, ""},
      {"example.test.", DomainNameFault::kEmptyLabel, ""},
      {"-mail.test", DomainNameFault::kHyphenAtEdge, ""},
      {"mail-.test", DomainNameFault::kHyphenAtEdge, ""},
      {"bad\xC3(.test", DomainNameFault::kNotUtf8, ""},
      {"\xC0\xAE.test", DomainNameFault::kNotUtf8, ""},  // an overlong "."
      {"shop\u3000name.test", DomainNameFault::kBadCharacter, ""},   // the ideographic blank
      {"shop\u2019s.test", DomainNameFault::kBadCharacter, ""},      // a quotation mark
      {"caf\u00E9_bar.test", DomainNameFault::kBadCharacter, ""},   // "_" beside a letter beyond ASCII
      {"\u00E4\u00D7b.test", DomainNameFault::kBadCharacter, ""},   // the multiplication sign
      {"mail\U0001F600.test", DomainNameFault::kBadCharacter, ""},  // an emoji
      {"\u00E4\uFF61\uFF61b", DomainNameFault::kEmptyLabel, ""},  // two mapped full stops in a row
  };
  for (const auto& c : cases) {
    std::string stored = "unchanged";
    EXPECT_EQ(CheckDomainName(c.typed, stored), c.fault) << c.typed;
    EXPECT_EQ(stored, c.fault == DomainNameFault::kNone ? c.stored : "unchanged") << c.typed;
  }
}

TEST(DomainNameTest, LengthsOfLabelsAndNames) {
  std::string stored;
  EXPECT_EQ(CheckDomainName(std::string(63, 'a') + ".test", stored), DomainNameFault::kNone);
  EXPECT_EQ(CheckDomainName(std::string(64, 'a') + ".test", stored), DomainNameFault::kLabelTooLong);
  // A label whose ASCII form passes 63 characters, though it has fewer.
  std::string wide;
  for (int i = 0; i < 29; ++i) wide += "a\xC3\xA4";  // 58 letters, 65 in ASCII form
  EXPECT_EQ(CheckDomainName(wide + ".test", stored), DomainNameFault::kLabelTooLong);
  std::string name;
  for (int i = 0; i < 4; ++i) name += std::string(62, 'a') + ".";
  EXPECT_EQ(CheckDomainName(name + "test", stored), DomainNameFault::kTooLong) << "4 * 63 + 4 characters";
  EXPECT_EQ(CheckDomainName(name + "t", stored), DomainNameFault::kNone) << "253 characters";
  EXPECT_EQ(stored.size(), 253u);
}

}  // namespace
