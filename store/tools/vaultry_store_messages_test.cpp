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

// Runs the message commands against a real store from the fixture and compares status, output and
// the resulting files. Both tests drive RunMessageCommand from a table of steps that share one
// store, so the order of the steps matters: later ones list and export what earlier ones imported,
// and expected ids depend on the imports before them. The first test checks the stored bytes and
// the refusals, the second which folder each command reaches. FolderMail reads folders straight
// from the store, so the second test does not rely on the listing command alone.
TEST_F(MessageCommandsTest, ImportListAndExportGiveTheStoredBytes) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  Held<CMessageBox> box(m_store.get(), AddBox(domain.get(), "alice", 300));
  ASSERT_TRUE(box);
  // Long and folded header lines, a lone LF and a lone CR in the body,
  // which are stored as the line ends they are.
  const std::string head = "Received: from a by b; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                           "From: \"Bob\" <bob@example.net>\r\n"
                           "Subject: a subject\r\n that goes on\r\n"
                           "X-Long: " + std::string(3000, 'x') + "\r\n"
                           "\r\n";
  // The expected result: the lone CR after "line" and the lone LF after "two" have each become CR
  // LF. The folded Subject, the 3000-character header and the line with a single dot must come
  // back unchanged, and the text after the dot must not be cut off.
  const std::string original = head + "line one\r\nline\r\ntwo\r\nthree\r\n\r\n.\r\nlast\r\n";
  const std::string in = m_folder.Path("in.eml");
  // Binary mode keeps the lone CR and LF from being translated on Windows. The temporary stream
  // closes at the end of the statement, so the file is complete before the first import reads it.
  std::ofstream(in, std::ios::binary) << head + "line one\r\nline\rtwo\nthree\r\n\r\n.\r\nlast\r\n";

  // Message ids count through the store while UIDs start at 1 in each folder, so the second import
  // gives "1 M0000002". "ALICE" and "inprogress" check that names match in either case.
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
    // The first word is the command itself, which RunMessageCommand takes separately.
    const std::vector<std::string> args(step.args.begin() + 1, step.args.end());
    EXPECT_EQ(RunMessageCommand(m_store.get(), step.args[0], args, out, err), step.status) << err.str();
    if (step.args[0] != "messages") {
      EXPECT_EQ(out.str(), step.out);
    } else {
      // Size and sender are not pinned down here; the nine characters compared are the eight of
      // the first id and the blank after it.
      EXPECT_EQ(out.str().substr(0, 9), "M0000001 ");
    }
  }
  EXPECT_EQ(platform::ReadAll(m_folder.Path("out.eml")), original);
  // Both refused exports, the unknown UID 2 and the malformed "x1", must fail before the output
  // file is created.
  EXPECT_FALSE(std::filesystem::exists(m_folder.Path("none.eml")));
}

// The UIDs and subjects of a folder's envelopes, in walk order.
std::vector<std::string> FolderMail(CMessageStore* store, CMessageFolder* folder) {
  // Each entry reads like "1 one". A "?" in place of the subject marks an envelope whose message
  // cannot be found, so such a fault shows up in the comparison instead of crashing the test.
  std::vector<std::string> mail;
  Held<CMessageEnvelope> envelope(store, folder->GetFirstEnvelope());
  for (int more = envelope != nullptr; more; more = folder->GetNextEnvelope(envelope.get())) {
    HeldMessage message(envelope->GetMessageA(), MessageReleaser{store});
    mail.push_back(std::to_string(envelope->GetFolderUID()) + " " +
                   (message ? message->GetFromInternetHeader("Subject:") : std::string("?")));
  }
  return mail;
}

// A user's mail goes where POP3 and IMAP read it, the Inbox, unless another
// folder is named; each command reaches the folder it names.
TEST_F(MessageCommandsTest, CommandsReachTheInboxByDefaultAndTheFolderTheyName) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  Held<CMessageBox> box(m_store.get(), AddBox(domain.get(), "alice", 300));
  Held<CMessageBox> list(m_store.get(), AddBox(domain.get(), "team", 500));
  ASSERT_TRUE(box && list);
  Held<CMessageFolder> archive(m_store.get(), m_store->NewFolder());
  Held<CMessageFolder> year(m_store.get(), m_store->NewFolder());
  archive->SetName("Archive");
  year->SetName("2024");
  // The nesting built here, 2024 below Archive below the box, is what the paths in the steps rely
  // on, so a failure ends the test at once.
  ASSERT_EQ(box->AddFolder(archive.get()), 1);
  ASSERT_EQ(archive->AddFolder(year.get()), 1);
  // Runs while the table of steps is being built, so every input file exists before the first
  // command. The subject is also the file name and later tells which mail ended up where.
  auto file = [this](const std::string& subject) {
    const std::string path = m_folder.Path(subject + ".eml");
    std::ofstream(path, std::ios::binary)
        << "From: bob@example.net\r\nSubject: " << subject << "\r\n\r\nbody\r\n";
    return path;
  };
  // The ids run on from M0000001 to M0000006 across folders and boxes, while "kept", "deep",
  // "root" and "post" each get UID 1 as the first mail of their folder. "archive/2024" shows that
  // a path matches without regard to case.
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
  } steps[] = {
      {{"import", "example.org", "alice", file("one")}, 0, "1 M0000001\n"},
      {{"import", "example.org", "alice", file("two")}, 0, "2 M0000002\n"},
      {{"import", "example.org", "alice", file("kept"), "Archive"}, 0, "1 M0000003\n"},
      {{"import", "example.org", "alice", file("deep"), "archive/2024"}, 0, "1 M0000004\n"},
      {{"import", "example.org", "alice", file("root"), "(root)"}, 0, "1 M0000005\n"},
      {{"import", "example.org", "team", file("post")}, 0, "1 M0000006\n"},
      {{"import", "example.org", "alice", file("lost"), "Nowhere"}, 1, ""},
      {{"import", "example.org", "alice", file("lost"), "Archive/1999"}, 1, ""},
      {{"envelopes", "example.org", "alice"},
       0,
       "1 M0000001 0 0 alice@example.org\n2 M0000002 0 0 alice@example.org\n"},
      {{"envelopes", "example.org", "alice", "Archive"}, 0, "1 M0000003 0 0 alice@example.org\n"},
      {{"envelopes", "example.org", "alice", "Archive/2024"}, 0, "1 M0000004 0 0 alice@example.org\n"},
      {{"envelopes", "example.org", "alice", "(root)"}, 0, "1 M0000005 0 0 alice@example.org\n"},
      {{"envelopes", "example.org", "team"}, 0, "1 M0000006 0 0 team@example.org\n"},
      {{"envelopes", "example.org", "alice", "Nowhere"}, 1, ""},
      {{"export", "example.org", "alice", "2", m_folder.Path("two.out")}, 0, ""},
      {{"export", "example.org", "alice", "1", m_folder.Path("kept.out"), "Archive"}, 0, ""},
      {{"export", "example.org", "alice", "2", m_folder.Path("none.out"), "Archive"}, 1, ""},
      {{"export", "example.org", "alice", "1", m_folder.Path("none.out"), "Nowhere"}, 1, ""},
      {{"envelopes", "example.org", "alice", "Archive", "extra"}, 2, ""},
  };
  for (const Step& step : steps) {
    std::string line;
    // The whole command goes into the trace, since many steps differ only in their last argument.
    for (const std::string& arg : step.args) line += arg + " ";
    SCOPED_TRACE(line);
    std::ostringstream out, err;
    const std::vector<std::string> args(step.args.begin() + 1, step.args.end());
    EXPECT_EQ(RunMessageCommand(m_store.get(), step.args[0], args, out, err), step.status) << err.str();
    EXPECT_EQ(out.str(), step.out);
  }
  // Seen through the store as POP3 sees it: the Inbox holds the two.
  Held<CMessageFolder> inbox(m_store.get(), box->FindFolder(std::string("Inbox")));
  ASSERT_TRUE(inbox);
  EXPECT_EQ(FolderMail(m_store.get(), inbox.get()), (std::vector<std::string>{"1 one", "2 two"}));
  // Only "kept" is expected: a folder's walk does not go down into its sub-folders, so "deep" in
  // 2024 must not appear here.
  EXPECT_EQ(FolderMail(m_store.get(), archive.get()), (std::vector<std::string>{"1 kept"}));
  // The box is walked as a folder of its own and holds just the mail sent to "(root)", none of the
  // Inbox's.
  EXPECT_EQ(FolderMail(m_store.get(), box.get()), (std::vector<std::string>{"1 root"}));
  EXPECT_NE(platform::ReadAll(m_folder.Path("two.out")).find("Subject: two"), std::string::npos);
  // UID 1 exists in both the Inbox and Archive; finding "kept" and not "one" proves that the
  // export searched the folder it was given.
  EXPECT_NE(platform::ReadAll(m_folder.Path("kept.out")).find("Subject: kept"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(m_folder.Path("none.out")));
}

}  // namespace
