// Reading MAIL and RCPT paths: what is taken comes out as it was sent,
// what is no path is refused.
#include "protocols/smtp_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SmtpPath, TakesPathsAsSentAndRefusesWhatIsNone) {
  struct Case {
    const char* text;
    bool isMail;  // "<>" allowed; else "<Postmaster>" is
    SmtpPathResult want;
    const char* localPart;
    const char* domain;
    std::vector<std::string> parameters;
  };
  using R = SmtpPathResult;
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
    ASSERT_EQ(ParseSmtpPath(c.text, c.isMail, !c.isMail, path), c.want);
    if (c.want != R::kOk) continue;
    EXPECT_EQ(path.localPart, c.localPart);
    EXPECT_EQ(path.domain, c.domain);
    EXPECT_EQ(path.parameters, c.parameters);
    EXPECT_EQ(path.isNull, std::string(c.text) == "<>");
  }
}

TEST(SmtpPath, BoundsTheLocalPartAndTheDomain) {
  SmtpPath path;
  EXPECT_EQ(ParseSmtpPath("<" + std::string(64, 'a') + "@far.test>", true, false, path), SmtpPathResult::kOk);
  EXPECT_EQ(ParseSmtpPath("<" + std::string(65, 'a') + "@far.test>", true, false, path), SmtpPathResult::kBadPath);
  std::string domain;
  while (domain.size() < 260) domain += "abcdefghi.";
  domain += "test";
  EXPECT_EQ(ParseSmtpPath("<a@" + domain + ">", true, false, path), SmtpPathResult::kBadPath) << domain.size();
}

}  // namespace
