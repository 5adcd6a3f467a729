// core/common/field_checks_test.cpp - field checks, box-name and address
// checks, and the console's message sink.
#include "core/common/field_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FieldChecks, BoxNamesAndMailboxAddresses) {
  struct Case {
    const char* text;
    int boxName;
    int mailbox;
  };
  const Case cases[] = {
      {"john.smith", 1, 0},      {"  a_b-c&d  ", 1, 0},  {"", 0, 0},
      {"   ", 0, 0},             {"two words", 0, 0},    {"x@y.z", 0, 1},
      {"john@example.com", 0, 1}, {"john@example", 0, 0}, {"john@example.", 0, 0},
      {"@example.com", 0, 0},    {"jo hn@example.com", 0, 0}, {"john@", 0, 0},
      {"john@ex ample.com", 0, 0}, {"john@a@b.com", 0, 0}, {"j\xE9@example.com", 0, 0},
      {" john@example.com ", 0, 1}, {"john@.c", 0, 1},    {"john@a.", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // Each check gets its own copy, because the first one would otherwise trim the text before the
    // second sees it.
    std::string box = c.text;
    EXPECT_EQ(IsValidBoxName(box), c.boxName);
    std::string address = c.text;
    EXPECT_EQ(IsValidMailboxAddress(address), c.mailbox);
  }
  std::string trimmed = "  box  ";
  IsValidBoxName(trimmed);
  EXPECT_EQ(trimmed, "box") << "the check trims in place";
  EXPECT_EQ(CharOccursAtMostOnce("a@b", '@'), 1);
  // No occurrence at all also counts as "at most once".
  EXPECT_EQ(CharOccursAtMostOnce("ab", '@'), 1);
  EXPECT_EQ(CharOccursAtMostOnce("a@@b", '@'), 0);
}

// Keeps the shown ids in order, so a test can tell both which messages came and how many.
class RecordingSink : public CFieldMessageSink {
 public:
  void ShowFieldMessage(int stringId) override { shown.push_back(stringId); }
  std::vector<int> shown;
};

// Runs each case three times: saving and enabled, saving but disabled, and loading. Only the first
// run may refuse a value; the other two must return 1 and leave the exchange unmarked even for bad
// input.
TEST(FieldChecks, ChecksActOnlyWhileSavingAndEnabled) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each builds its
    // field afresh, so trimming in one run cannot affect the next.
    int (*run)(CDataExchange&, int enabled);
    bool passes;
  };
  const Case cases[] = {
      {"not empty: blanks", [](CDataExchange& dx, int on) { std::string f = "  "; return DDV_NotEmpty(dx, f, on); }, false},
      {"not empty: text", [](CDataExchange& dx, int on) { std::string f = " x "; return DDV_NotEmpty(dx, f, on); }, true},
      {"identifier ok", [](CDataExchange& dx, int on) { std::string f = " Ab_9 "; return DDV_Identifier(dx, f, on); }, true},
      {"identifier dash", [](CDataExchange& dx, int on) { std::string f = "a-b"; return DDV_Identifier(dx, f, on); }, false},
      {"identifier empty", [](CDataExchange& dx, int on) { std::string f; return DDV_Identifier(dx, f, on); }, false},
      {"not equal", [](CDataExchange& dx, int on) { return DDV_NotEqualValue(dx, 25, 110, on); }, true},
      {"equal", [](CDataExchange& dx, int on) { return DDV_NotEqualValue(dx, 25, 25, on); }, false},
      {"same text", [](CDataExchange& dx, int on) { return DDV_SameText(dx, "Pw", "Pw", on); }, true},
      {"text differs in case", [](CDataExchange& dx, int on) { return DDV_SameText(dx, "Pw", "pw", on); }, false},
      {"host blank passes", [](CDataExchange& dx, int on) { return DDV_IPAddressOrHost(dx, " ", on); }, true},
      {"host empty", [](CDataExchange& dx, int on) { return DDV_IPAddressOrHost(dx, "", on); }, false},
      {"box name", [](CDataExchange& dx, int on) { std::string f = "a b"; return DDV_BoxName(dx, f, on); }, false},
      {"mailbox", [](CDataExchange& dx, int on) { std::string f = "a@b.c"; return DDV_MailboxAddress(dx, f, on); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new exchange for each run, since nothing resets the failure flag once it is set.
    CDataExchange saving(true);
    EXPECT_EQ(c.run(saving, 1), c.passes ? 1 : 0);
    EXPECT_EQ(saving.HasFailed(), !c.passes);
    CDataExchange disabled(true);
    EXPECT_EQ(c.run(disabled, 0), 1);
    EXPECT_FALSE(disabled.HasFailed());
    CDataExchange loading(false);
    EXPECT_EQ(c.run(loading, 1), 1);
    EXPECT_FALSE(loading.HasFailed());
  }
}

// The same refusal is made with and without a sink. Both exchanges must keep the id 573, and the
// sink must receive it exactly once.
TEST(FieldChecks, FailureShowsTheNamedMessageThroughTheSink) {
  RecordingSink sink;
  CDataExchange dx(true, &sink);
  EXPECT_EQ(DDV_SameText(dx, "a", "b", 1, 573), 0);
  EXPECT_EQ(sink.shown, std::vector<int>{573});
  EXPECT_EQ(dx.GetFailMessage(), 573);
  CDataExchange quiet(true);  // no console: the id is kept, nothing shown
  EXPECT_EQ(DDV_SameText(quiet, "a", "b", 1, 573), 0);
  EXPECT_EQ(quiet.GetFailMessage(), 573);
}

}  // namespace
