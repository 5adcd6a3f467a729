// core/common/address_text_test.cpp - the address-text parser on a table of
// well-formed and malformed inputs.
#include "core/common/address_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text is a std::string so that rows can build inputs of 100000 characters; the three expected
// outputs are borrowed pointers. A row that gives a box must give a domain as well, since both are
// compared once box is not null.
struct AddressCase {
  const char* name;
  std::string text;
  int domainRequired;
  int want;
  const char* box;  // null: not checked (refusals)
  const char* domain;
  const char* display;  // null: not checked
};

TEST(AddressText, ParsesWellFormedAndRefusesMalformedTexts) {
  const std::string box64(64, 'b');
  const std::string box65(65, 'b');
  // The 4 characters of ".com" make 96 + 4 = 100, the longest domain accepted, and 97 + 4 = 101,
  // the first one refused.
  const std::string domain100 = std::string(96, 'd') + ".com";
  const std::string domain101 = std::string(97, 'd') + ".com";
  // The rows keep c_str() pointers into box64 and domain100, so those strings must outlive the
  // array. Two rows show how quotes steer the search for "<". In the escaped-quote row the
  // backslash keeps the quotation open past <y>, so the address comes from the second pair. In
  // "quote after the bracket" the only "<" and "@" stand inside quotes, so the fallback takes the
  // first "<"; the name is then just the blank after the quote and trims to nothing.
  const AddressCase cases[] = {
      {"display name in quotes", "\"Jane Doe\" <Jane.Doe@Example.COM>", 1, 1, "jane.doe", "example.com", "Jane Doe"},
      // Without "<" the display name is the whole text, trimmed.
      {"bare address", "user@host.org", 1, 1, "user", "host.org", "user@host.org"},
      {"bare box, no domain needed", "postmaster", 0, 1, "postmaster", "", "postmaster"},
      {"bare box, domain required", "postmaster", 1, 0, nullptr, nullptr, nullptr},
      {"words after the bracket", "<a@b.c> trailing words", 1, 1, "a", "b.c", ""},
      {"comment after the domain", "a@b.c (Jane)", 1, 1, "a", "b.c", "a@b.c (Jane)"},
      {"unquoted display name", "Jane <a@b.c>", 1, 1, "a", "b.c", "Jane"},
      {"blanks around", "  <  A@B.C  >  ", 1, 1, "a", "b.c", ""},
      {"two @", "a@b@c.d", 1, 0, nullptr, nullptr, nullptr},
      {"percent in box", "a%b@c.d", 1, 0, nullptr, nullptr, nullptr},
      {"percent in domain passes", "a@c%d.e", 1, 1, "a", "c%d.e", "a@c%d.e"},
      {"box of 64", box64 + "@x.y", 1, 1, box64.c_str(), "x.y", nullptr},
      {"box of 65", box65 + "@x.y", 1, 0, nullptr, nullptr, nullptr},
      {"domain of 100", "a@" + domain100, 1, 1, "a", domain100.c_str(), nullptr},
      {"domain of 101", "a@" + domain101, 1, 0, nullptr, nullptr, nullptr},
      {"empty text", "", 0, 0, nullptr, nullptr, nullptr},
      {"only brackets", "<>", 0, 0, nullptr, nullptr, nullptr},
      {"empty box", "@b.c", 1, 0, nullptr, nullptr, nullptr},
      {"empty domain, required", "a@", 1, 0, nullptr, nullptr, nullptr},
      {"empty domain, not required", "a@", 0, 1, "a", "", "a@"},
      {"lone quote", "\"Jane <a@b.c>", 1, 1, "a", "b.c", "Jane"},
      {"quote after the bracket", "Jane\" <a@b.c> \"x", 1, 1, "a", "b.c", ""},
      {"unclosed bracket", "Jane <a@b.c", 1, 1, "a", "b.c", "Jane"},
      {"closing bracket only", "a@b.c>", 1, 1, "a", "b.c", "a@b.c>"},
      {"stray @ in display name", "\"x@y\" <a@b.c>", 1, 1, "a", "b.c", "x@y"},
      {"brackets in display name", "\"x <y> z\" <ba@example.org>", 1, 1, "ba", "example.org", "x <y> z"},
      {"escaped quote in display name", "\"x\\\" <y>\" <a@b.c>", 1, 1, "a", "b.c", "x\\\" <y>"},
      {"brackets in quoted local part", "\"a<b>\"@example.org", 1, 1, "\"a<b>\"", "example.org", nullptr},
      {"stray @ everywhere", "@@@", 0, 0, nullptr, nullptr, nullptr},
      {"overlong display name", std::string(100000, 'x') + " <a@b.c>", 1, 1, "a", "b.c", nullptr},
      {"overlong run of brackets", std::string(100000, '<') + "a@b.c", 1, 0, nullptr, nullptr, nullptr},
      {"overlong without structure", std::string(100000, 'q'), 0, 0, nullptr, nullptr, nullptr},
      {"bytes above 0x7F", "\xC9mile <\xE9@b.c>", 1, 1, "\xE9", "b.c", "\xC9mile"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset so that an output left uncleared shows up: "postmaster" without a domain must give
    // "", not "stale".
    std::string box = "stale";
    std::string domain = "stale";
    std::string display = "stale";
    EXPECT_EQ(ParseAddressText(c.text, box, domain, display, c.domainRequired), c.want);
    // Refusals are judged by the return value alone; their outputs may hold partly parsed text.
    if (c.box == nullptr) continue;
    EXPECT_EQ(box, c.box);
    EXPECT_EQ(domain, c.domain);
    if (c.display != nullptr) {
      EXPECT_EQ(display, c.display);
    }
  }
}

}  // namespace
