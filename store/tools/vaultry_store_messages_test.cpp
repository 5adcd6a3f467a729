// vaultry-store's message commands: a message file imported into a box,
// listed among the box's envelopes and exported again byte for byte.
#include "store/tools/vaultry_store_messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "store/store_env_test_util.h"
#include "platform/test_folder.h"

namespace {

using MessageCommandsTest = EnvelopeFixture;

TEST_F(MessageCommandsTest, ImportListAndExportGiveTheSameBytes) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  Held<CMessageBox> box(m_store.get(), AddBox(domain.get(), "alice", 300));
  ASSERT_TRUE(box);
  // Long and folded header lines, a lone LF and a lone CR in the body.
  std::string original = "Received: from a by b; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                         "From: \"Bob\" <bob@example.net>\r\n"
                         "Subject: a subject\r\n that goes on\r\n"
                         "X-Long: " + std::string(3000, 'x') + "\r\n"
                         "\r\n"
                         "line one\r\nline\rtwo\nthree\r\n\r\n.\r\nlast\r\n";
  const std::string in = m_folder.Path("in.eml");
  std::ofstream(in, std::ios::binary) << original;

  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
  } steps[] = {
      {{"import", "example.org", "ALICE", in}, 0, "1 M0000001\n"},
      {{"import", "-", "inprogress", in}, 0, "1 M0000002\n"},
      {{"envelopes", "example.org", "alice"}, 0, "1 M0000001 0 0 alice@example.org\n"},
      {{"messages"}, 0, ""},
      {{"export", "example.org", "alice", "1", m_folder.Path("out.eml")}, 0, ""},
      {{"export", "example.org", "alice", "2", m_folder.Path("none.eml")}, 1, ""},
      {{"export", "example.org", "alice", "x1", m_folder.Path("none.eml")}, 1, ""},
      {{"import", "example.org", "nobody", in}, 1, ""},
      {{"import", "example.org", "alice", m_folder.Path("missing.eml")}, 1, ""},
      {{"import", "example.org"}, 2, ""},
      {{"no-such-command"}, -1, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + (step.args.size() > 1 ? step.args[1] : ""));
    std::ostringstream out, err;
    const std::vector<std::string> args(step.args.begin() + 1, step.args.end());
    EXPECT_EQ(RunMessageCommand(m_store.get(), step.args[0], args, out, err), step.status) << err.str();
    if (step.args[0] != "messages") {
      EXPECT_EQ(out.str(), step.out);
    } else {
      EXPECT_EQ(out.str().substr(0, 9), "M0000001 ");
    }
  }
  EXPECT_EQ(platform::ReadAll(m_folder.Path("out.eml")), original);
  EXPECT_FALSE(std::filesystem::exists(m_folder.Path("none.eml")));
}

}  // namespace
