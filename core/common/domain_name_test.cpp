// core/common/domain_name_test.cpp - the domain-name check and Punycode:
// RFC 3492's own samples, and names as administrators type them.
#include "core/common/domain_name.h"

#include <gtest/gtest.h>

namespace {

std::u32string Points(std::initializer_list<char32_t> points) { return std::u32string(points); }

TEST(PunycodeTest, EncodesTheRfcSamples) {
  const struct {
    std::u32string label;
    const char* code;
  } cases[] = {
      // (A) Arabic (Egyptian).
      {Points({0x0644, 0x064A, 0x0647, 0x0645, 0x0627, 0x0628, 0x062A, 0x0643, 0x0644, 0x0645, 0x0648, 0x0634,
               0x0639, 0x0631, 0x0628, 0x064A, 0x061F}),
       "egbpdaj6bu4bxfgehfvwxn"},
      // (B) Chinese (simplified).
      {Points({0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587}), "ihqwcrb4cv8a8dqg056pqjye"},
      // (J) Spanish: basic code points keep their case.
      {U"Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol", "PorqunopuedensimplementehablarenEspaol-fmd56a"},
      // (L) 3<nen>B<gumi><kinpachi><sensei>.
      {Points({'3', 0x5E74, 'B', 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F}), "3B-ww4c5e180e575a65lsy2b"},
      {U"b\u00FCcher", "bcher-kva"},
      {U"ex\u00E4mple", "exmple-cua"},
      {U"abc", "abc-"},
  };
  for (const auto& c : cases) {
    std::string code;
    ASSERT_TRUE(PunycodeEncode(c.label, code));
    EXPECT_EQ(code, c.code);
  }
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
