// Reading MAIL and RCPT paths: what is taken comes out as it was sent,
// what is no path is refused.
#include "protocols/smtp_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs ParseSmtpPath over tables of inputs and over strings built to sit at its length limits,
// checking the result and, for accepted paths in the first table, the parsed fields. The first
// test covers path syntax and parameters, the second address literals and label length, the third
// the total lengths. The tests share no state, so a row can be added to either table without
// affecting the others. Only the first test tells a bad path from bad parameters.
TEST(SmtpPath, TakesPathsAsSentAndRefusesWhatIsNone) {
  struct Case {
    const char* text;
    bool isMail;  // "<>" allowed; else "<Postmaster>" is
    SmtpPathResult want;
    // The expected fields are compared only in kOk rows; refused rows leave them empty and they
    // are not read.
    const char* localPart;
    const char* domain;
    std::vector<std::string> parameters;
  };
  using R = SmtpPathResult;
  // The literal ending in "\x9a" is split before "E=1" because a hex escape takes in every hex
  // digit after it, and E is one.
  const Case cases[] = {
      {"<Zoe.Smith@Far.Test>", true, R::kOk, "Zoe.Smith", "Far.Test", {}},
      {" <a@b.test>", true, R::kOk, "a", "b.test", {}},
      {"<>", true, R::kOk, "", "", {}},
      {"<>", false, R::kBadPath, "", "", {}},
      {"<Postmaster>", false, R::kOk, "Postmaster", "", {}},
      {"<postmaster>", true, R::kBadPath, "", "", {}},
      {"<\"a b\"@far.test>", true, R::kOk, "\"a b\"", "far.test", {}},
      {"<\"a\\\"b\"@far.test>", true, R::kOk, "\"a\\\"b\"", "far.test", {}},
      {"<\"a>\"@far.test> SIZE=10", true, R::kOk, "\"a>\"", "far.test", {"SIZE=10"}},
      {"<@relay.test,@two.test:Joe@far.test>", true, R::kOk, "Joe", "far.test", {}},
      {"<joe@[192.0.2.1]>", true, R::kOk, "joe", "[192.0.2.1]", {}},
      {"joe@far.test", true, R::kOk, "joe", "far.test", {}},
      {"<a@b.test> SIZE=1000 AUTH=<>", true, R::kOk, "a", "b.test", {"SIZE=1000", "AUTH=<>"}},
      {"<a@b.test>  BODY=8BITMIME", true, R::kOk, "a", "b.test", {"BODY=8BITMIME"}},
      // Malformed paths.
      {"<\"a>", true, R::kBadPath, "", "", {}},
      {"<a b@far.test>", true, R::kBadPath, "", "", {}},
      {"<Zo\xc3\xab" " <zoe@far.test>>", true, R::kBadPath, "", "", {}},
      {"<a@b.test", true, R::kBadPath, "", "", {}},
      {"<a>", true, R::kBadPath, "", "", {}},
      {"<@b.test>", true, R::kBadPath, "", "", {}},
      {"<a@>", true, R::kBadPath, "", "", {}},
      {"<a..b@far.test>", true, R::kBadPath, "", "", {}},
      {"<.a@far.test>", true, R::kBadPath, "", "", {}},
      {"<a@far..test>", true, R::kBadPath, "", "", {}},
      {"<a@-far.test>", true, R::kBadPath, "", "", {}},
      {"<a@far_test>", true, R::kBadPath, "", "", {}},
      {"<a@b@far.test>", true, R::kBadPath, "", "", {}},
      {"<a@far.test>junk", true, R::kBadPath, "", "", {}},
      {"<@relay.test:>", true, R::kBadPath, "", "", {}},
      {"", true, R::kBadPath, "", "", {}},
      {"<a@far.test> =x", true, R::kBadParameters, "", "", {}},
      {"<a@far.test> SIZE=", true, R::kBadParameters, "", "", {}},
      {"<a@far.test> SI\xc3\x9a" "E=1", true, R::kBadParameters, "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SmtpPath path;
    // One flag drives both permissions in opposite directions, so "<>" is refused in an RCPT row
    // and "<postmaster>" in a MAIL row. A mismatch ends the test here, leaving later rows unrun.
    ASSERT_EQ(ParseSmtpPath(c.text, c.isMail, !c.isMail, path), c.want);
    if (c.want != R::kOk) continue;
    EXPECT_EQ(path.localPart, c.localPart);
    EXPECT_EQ(path.domain, c.domain);
    EXPECT_EQ(path.parameters, c.parameters);
    // The whole text is compared, so an accepted null path with a leading blank or parameters
    // would need its own expected flag.
    EXPECT_EQ(path.isNull, std::string(c.text) == "<>");
  }
}

// An address literal is an address (RFC 5321 4.1.3), and a label at most
// 63 characters long (RFC 1035 2.3.4).
TEST(SmtpPath, AddressLiteralsAreAddressesAndLabelsFitTheDns) {
  struct Case {
    std::string text;
    bool taken;
  };
  // Six IPv6 groups plus an IPv4 tail fill eight groups and are taken; seven groups alone are
  // refused, and so are seven followed by "::", which would stand for just one group.
  const Case cases[] = {
      {"<a@[192.0.2.1]>", true},
      {"<a@[0.0.0.0]>", true},
      {"<a@[IPv6:2001:db8::1]>", true},
      {"<a@[ipv6:2001:DB8:0:0:0:0:0:1]>", true},
      {"<a@[IPv6:::1]>", true},
      {"<a@[IPv6:::ffff:192.0.2.1]>", true},
      {"<a@[IPv6:1:2:3:4:5:6:192.0.2.1]>", true},
      {"a@[1.2.4>I@&S]", false},
      {"<a@[1.2.4>I@&S]>", false},
      {"<a@[1.2.3.4>]>", false},
      {"<a@[300.1.1.1]>", false},
      {"<a@[1.2.3]>", false},
      {"<a@[1.2.3.4.5]>", false},
      {"<a@[01.2.3.4]>", false},
      {"<a@[]>", false},
      {"<a@[x-tag:stuff]>", false},
      {"<a@[IPv6:]>", false},
      {"<a@[IPv6:1::2::3]>", false},
      {"<a@[IPv6:1:2:3:4:5:6:7::]>", false},
      {"<a@[IPv6:1:2:3:4:5:6:7]>", false},
      {"<a@[IPv6:12345::1]>", false},
      {"<a@[IPv6:g::1]>", false},
      {"<a@[IPv6:::1.2.3.300]>", false},
      {std::string("<a@[1.2.3.4\0]>", 14), false},
      {"<a@" + std::string(63, 'l') + ".test>", true},
      {"<a@" + std::string(64, 'l') + ".test>", false},
      {"<a@far." + std::string(64, 'l') + ">", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SmtpPath path;
    // Either kind of refusal satisfies a false row, and a failure does not stop the rows after it.
    EXPECT_EQ(ParseSmtpPath(c.text, true, false, path) == SmtpPathResult::kOk, c.taken);
  }
}

TEST(SmtpPath, BoundsTheLocalPartAndTheDomain) {
  SmtpPath path;
  EXPECT_EQ(ParseSmtpPath("<" + std::string(64, 'a') + "@far.test>", true, false, path), SmtpPathResult::kOk);
  EXPECT_EQ(ParseSmtpPath("<" + std::string(65, 'a') + "@far.test>", true, false, path), SmtpPathResult::kBadPath);
  // Ten-byte steps stop at 260 and "test" makes 264, over the limit of 255. Each label has at most
  // nine letters, so only the total length can cause the refusal.
  std::string domain;
  while (domain.size() < 260) domain += "abcdefghi.";
  domain += "test";
  EXPECT_EQ(ParseSmtpPath("<a@" + domain + ">", true, false, path), SmtpPathResult::kBadPath) << domain.size();
}

}  // namespace
