// The notice templates: the file in the program folder when there is one
// (any case of its name, any line end), else the text shipped built in.
#include "protocols/notice_templates.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/test_folder.h"

namespace {

// Looks for each name in the shipped list and then checks the text's form, since a built-in text
// is returned without the line end conversion that a file goes through.
TEST(NoticeTemplatesTest, EveryShippedTemplateIsBuiltInWithASubjectLine) {
  const std::vector<std::string> names = ShippedNoticeTemplates();
  for (const char* name : {"DSN.tpl", "fatalrtn.tpl", "hops.tpl", "quota.tpl", "undel.tpl", "warndelv.tpl",
                           "inforeq.tpl", "DoSDetected.tpl", "viruswarn.tpl", "disklow.tpl", "list_reject.tpl",
                           "list_moderate.tpl", "list_error.tpl", "LServeReq.tpl", "LServeResults.tpl",
                           "LServeCmdRes.tpl", "LServeCmdError.tpl", "LServeRecip.tpl"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    const std::string text = BuiltInNoticeTemplate(name);
    const size_t end = text.find("\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(end, 0u) << "the first line is the subject";
    // The first LF must belong to the first CR LF: with the CR at index 10 it has to be at 11. A
    // lower index would mean a bare LF inside the subject line.
    EXPECT_EQ(text.find_first_of('\n'), end + 1);
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
      EXPECT_EQ(text[i - 1], '\r') << "every line ends in CR LF, at " << i;
    }
  }
  EXPECT_EQ(BuiltInNoticeTemplate("nosuch.tpl"), "");
}

TEST(NoticeTemplatesTest, TheFileWinsAndAMissingOneFallsBackToTheBuiltInText) {
  platform::TestFolder folder;
  // Mixes a bare LF with a CR LF, to show that the first gains a CR and the second is not doubled.
  folder.WriteFile("fatalrtn.tpl", "Own subject\nOwn text\r\n");
  folder.WriteFile("DSN.TPL", "Upper case\n");
  const struct {
    const char* name;
    const char* path;
    bool wantRead;
    std::string want;
  } cases[] = {
      {"the administrator's file, LF made CR LF", "fatalrtn.tpl", true, "Own subject\r\nOwn text\r\n"},
      {"found without regard to case", "DSN.tpl", true, "Upper case\r\n"},
      {"missing: the shipped text", "warndelv.tpl", true, BuiltInNoticeTemplate("warndelv.tpl")},
      {"missing and not shipped", "own.tpl", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty so that each case proves the old content is replaced, and the last one that
    // a failure clears it.
    std::string text = "left over";
    EXPECT_EQ(ReadNoticeTemplateFile(folder.Path(c.path), text), c.wantRead);
    EXPECT_EQ(text, c.want);
  }
}

}  // namespace
