// store/message_test.cpp - message files: paths, import and export byte for
// byte, header files, derived header fields and signatures.
#include "store/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/test_folder.h"
#include "store/address.h"
#include "store/store_log.h"

namespace {

// A message in a temporary store folder, its spool folder made.
class MessageFiles : public ::testing::Test {
 protected:
  // Makes the spool folder itself because Create makes none: where the store folder is missing,
  // Create returns 0, as a test below shows.
  void MakeMessage(double id) {
    m_message = std::make_unique<CMessage>(m_folder.Root());
    m_message->Initialize(id);
    std::filesystem::create_directories(m_message->MsgSpoolPath());
  }
  // Imports the text as a message with the given id.
  void Import(const std::string& text, double id = 1) {
    // A fresh object each time, so nothing of a former import is left in it. A failing ASSERT
    // leaves this helper only; the calling test runs on.
    MakeMessage(id);
    CMemDataSource source(text);
    ASSERT_EQ(m_message->ImportRFC822(source), 1);
  }
  // Reads the file from disk, so the message must be closed first, or text not yet written out
  // could be missing.
  std::string Body() { return platform::ReadAll(m_message->GetPath()); }

  // Declared before m_message: members are destroyed in reverse order, so the message goes while
  // its folder still stands.
  platform::TestFolder m_folder;
  std::unique_ptr<CMessage> m_message;
};

TEST_F(MessageFiles, PathsAroundTheSpoolFolderBoundary) {
  // The folder number is the id divided by 5000, rounded down; the file name is the id in
  // upper-case hex, padded to seven digits. 4999 is 0x1387 and stays in stg0, 5000 is 0x1388 and
  // begins stg1. 268435456 is 0x10000000, whose eight digits are kept whole.
  struct Case {
    double id;
    const char* relative;
  } cases[] = {
      {0, "stg0/M0000000.msg"},    {4999, "stg0/M0001387.msg"},  {5000, "stg1/M0001388.msg"},
      {9999, "stg1/M000270F.msg"}, {10000, "stg2/M0002710.msg"}, {268435456.0, "stg53687/M10000000.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    CMessage message(m_folder.Root());
    message.Initialize(c.id);
    EXPECT_EQ(message.GetPath(), m_folder.Root() + "/" + c.relative);
    EXPECT_EQ(message.Header().GetFilePath(),
              m_folder.Root() + "/" + std::string(c.relative, std::strlen(c.relative) - 4) + ".hdr");
  }
  CMessage trailing(m_folder.Root() + "/");
  trailing.Initialize(4999);
  EXPECT_EQ(trailing.MsgSpoolPath(), m_folder.Root() + "/stg0/");
}

TEST_F(MessageFiles, ImportThenExportIsByteForByte) {
  const std::string text =
      "Received: from a by b\r\n"
      "From: \"Joe\" <Joe@Example.TEST>\r\n"
      "Subject: test\r\n"
      "\tcontinued\r\n"
      "\r\n"
      "body line 1\r\n"
      "\r\n"
      ".dot\r\n"
      "\r\n";
  Import(text, 5000);
  EXPECT_EQ(
      m_message->GetEnvelope(),
      "Received: from a by b\r\nFrom: \"Joe\" <Joe@Example.TEST>\r\nSubject: test\r\n\tcontinued\r\n\r\n");
  EXPECT_EQ(m_message->GetWhoFrom(), "joe@example.test");
  m_message->Close();
  EXPECT_EQ(Body(), "body line 1\r\n\r\n.dot\r\n\r\n");
  // Header and body count together. The sum equals the source size because the source already has
  // CR LF line ends and its empty line, so the import adds no byte.
  EXPECT_EQ(m_message->GetLength(), static_cast<double>(text.size()));
  ASSERT_EQ(m_message->Header().WriteHdr(), 1);
  EXPECT_EQ(platform::ReadAll(m_message->Header().GetFilePath()), m_message->GetEnvelope());

  // Given a folder first, Export names the file after the id (5000 is 0x1388); the one-argument
  // call takes its argument as the whole path.
  ASSERT_EQ(m_message->Export(m_folder.Root(), ""), 1);
  EXPECT_EQ(platform::ReadAll(m_folder.Path("M0001388.eml")), text);
  ASSERT_EQ(m_message->Export(m_folder.Path("named.eml")), 1);
  EXPECT_EQ(platform::ReadAll(m_folder.Path("named.eml")), text);

  // A second object reads the header from its file.
  CMessage again(m_folder.Root());
  again.Initialize(5000);
  // Unfolding drops the CR LF and keeps the tab. Without the WriteHdr above there would be no
  // header file to read.
  EXPECT_EQ(again.GetInternetSubject(), "test\tcontinued");
  EXPECT_EQ(again.SetLength(), static_cast<double>(text.size()));
}

TEST_F(MessageFiles, ImportEdgeCases) {
  struct Case {
    const char* name;
    // A std::string can be given its length, which the NUL row needs (13 bytes of text, 5 of
    // body); made from a plain literal it would end at the NUL.
    std::string text;
    std::string header;
    std::string body;
  } cases[] = {
      {"last line without CR LF", "A: 1\r\n\r\nlast", "A: 1\r\n\r\n", "last\r\n"},
      {"no empty line: all header, which gets it", "A: 1\r\nB: 2", "A: 1\r\nB: 2\r\n\r\n", ""},
      {"empty source", "", "\r\n", ""},
      {"empty header", "\r\nbody\r\n", "\r\n", "body\r\n"},
      // A file written with other line ends is stored with CR LF ones.
      {"bare LF lines", "A: 1\nB: 2\n\nbody\n.dot\n", "A: 1\r\nB: 2\r\n\r\n", "body\r\n.dot\r\n"},
      {"bare CR lines", "A: 1\r\rbody\rmore", "A: 1\r\n\r\n", "body\r\nmore\r\n"},
      {"lone CR and LF inside lines", "A: 1\r\n\r\nlone \r and \n inside\r\n", "A: 1\r\n\r\n",
       "lone \r\n and \r\n inside\r\n"},
      {"a NUL is kept", std::string("A: 1\r\n\r\na\0b\r\n", 13), "A: 1\r\n\r\n", std::string("a\0b\r\n", 5)},
      {"text without its empty line", "A: 1\ntext\n", "A: 1\r\n\r\n", "text\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row imports under id 1 into the same folder, so the import must replace the former
    // body file: the second row expects an empty body where the first left "last".
    Import(c.text);
    EXPECT_EQ(m_message->GetEnvelope(), c.header);
    m_message->Close();
    EXPECT_EQ(Body(), c.body);
  }
}

TEST_F(MessageFiles, ExportFailsCleanly) {
  Import("A: 1\r\n\r\nbody\r\n");
  EXPECT_EQ(m_message->Export(m_folder.Path("missing/folder/x.eml")), 0);
  m_message->Close();
  // Closed first, since some systems refuse to remove an open file. The header is still in memory,
  // so an export that wrote it before looking for the body could leave a file behind.
  std::filesystem::remove(m_message->GetPath());
  EXPECT_EQ(m_message->Export(m_folder.Path("y.eml")), 0) << "exported a message without a body";
  EXPECT_FALSE(std::filesystem::exists(m_folder.Path("y.eml")));
}

TEST_F(MessageFiles, HeaderFileRoundTripAndDelete) {
  MakeMessage(42);
  EXPECT_EQ(m_message->Header().ReadHdr(), 0) << "read a header file that does not exist";
  EXPECT_EQ(m_message->GetFromInternetHeader("Subject:"), "");
  ASSERT_EQ(m_message->SetInternetHeaderLine("Subject:", "hello"), 1);
  EXPECT_EQ(m_message->GetEnvelope(), "Subject: hello\r\n\r\n");
  ASSERT_EQ(m_message->Header().WriteHdr(), 1);
  EXPECT_FALSE(m_message->Header().IsChanged());
  ASSERT_EQ(m_message->Create(), 1);
  ASSERT_EQ(m_message->WriteLine(std::string("text")), 1);
  m_message->Close();
  // The body is "text" and the CR LF that WriteLine adds, 6 bytes; the header is the 14 bytes of
  // "Subject: hello" and two line ends, 18.
  EXPECT_EQ(m_message->GetLength(), 6.0 + 18.0);
  EXPECT_EQ(m_message->Exists(), 1);
  EXPECT_EQ(m_message->DeleteFile(), 1);
  EXPECT_EQ(m_message->Exists(), 0);
  EXPECT_FALSE(std::filesystem::exists(m_message->Header().GetFilePath()));
}

// Global because the log hook is a plain function that gets no context. Each test clears it before
// setting CaptureLog, so earlier lines don't count.
std::vector<std::string> g_logLines;
void CaptureLog(int level, const char* text) { g_logLines.push_back(std::to_string(level) + " " + text); }

TEST_F(MessageFiles, MissingSpoolFolderFailsAtOnceAndIsLogged) {
  CMessage message(m_folder.Path("no-such-store"));
  message.Initialize(3);
  g_logLines.clear();
  SetStoreLogFunction(CaptureLog);
  message.Header() = "Subject: x\r\n\r\n";
  EXPECT_EQ(message.Header().WriteHdr(), 0);  // not retried for minutes: only share conflicts are
  EXPECT_EQ(message.Create(), 0);
  // The hook comes off before the first ASSERT: a failing one returns from the test and would
  // leave CaptureLog set for later tests.
  SetStoreLogFunction(nullptr);
  // One line from WriteHdr, then one from Create. The ASSERT also guards the indexing below.
  ASSERT_EQ(g_logLines.size(), 2u);
  EXPECT_NE(g_logLines[0].find("4 Cannot create the header file " + message.Header().GetFilePath()),
            std::string::npos)
      << g_logLines[0];
  EXPECT_NE(g_logLines[1].find(message.GetPath()), std::string::npos) << g_logLines[1];
}

TEST_F(MessageFiles, DeleteFileReportsAFileThatStaysAndNotOneThatNeverWas) {
  MakeMessage(5);
  m_message->Header() = "Subject: x\r\n\r\n";
  ASSERT_EQ(m_message->Header().WriteHdr(), 1);
  ASSERT_EQ(m_message->Create(), 1);
  m_message->Close();
  // A header path that cannot be unlinked: a folder with a file in it.
  const std::string header = m_message->Header().GetFilePath();
  // The real file has to go first, or create_directories would meet a file where it needs a
  // folder.
  std::filesystem::remove(header);
  std::filesystem::create_directories(header + "/inside");
  g_logLines.clear();
  SetStoreLogFunction(CaptureLog);
  EXPECT_EQ(m_message->DeleteFile(), 0) << "a header file left behind counted as deleted";
  SetStoreLogFunction(nullptr);
  EXPECT_FALSE(std::filesystem::exists(m_message->GetPath())) << "the body goes even so";
  ASSERT_EQ(g_logLines.size(), 1u);
  EXPECT_EQ(g_logLines[0], "4 Cannot remove the header file " + header);
  std::filesystem::remove_all(header);
  // Files that are already gone count as success, so a delete that failed halfway can be repeated.
  EXPECT_EQ(m_message->DeleteFile(), 1) << "nothing left to remove";
}

// A target whose writes throw, as a failing library below would.
class ThrowingTarget : public CMemDataSource {
 public:
  unsigned WriteRaw(const void*, unsigned) override { throw std::runtime_error("disk gone"); }
};

TEST_F(MessageFiles, ExceptionBelowAnExportedFunctionIsLoggedAndFails) {
  Import("Subject: s\r\nContent-Type: text/plain\r\n\r\nthe text\r\n");
  ThrowingTarget target;
  g_logLines.clear();
  SetStoreLogFunction(CaptureLog);
  const int result = m_message->GetMessageBodyText(target, "text/plain");
  SetStoreLogFunction(nullptr);
  // The exception must end inside CMessage and come out as a result other than kMimeOk; which
  // result, and which method the log line names, is left open.
  EXPECT_NE(result, kMimeOk);
  ASSERT_FALSE(g_logLines.empty());
  EXPECT_NE(g_logLines[0].find("4 CMessage::"), std::string::npos) << g_logLines[0];
  EXPECT_NE(g_logLines[0].find(" stopped: disk gone"), std::string::npos) << g_logLines[0];
}

TEST_F(MessageFiles, DerivedFieldsTable) {
  struct Case {
    const char* header;
    int autoSubmitted;
    int autoReply;
    int priority;
    int received;
  } cases[] = {
      {"Auto-Submitted: no\r\n\r\n", 0, 0, -1, 0},
      {"Auto-Submitted: No (written by a person)\r\n\r\n", 0, 0, -1, 0},
      {"Auto-Submitted: auto-replied\r\n\r\n", 1, 1, -1, 0},
      {"Auto-Submitted: auto-generated; owner=x\r\n\r\n", 1, 0, -1, 0},
      {"X-Priority: 3 (Normal)\r\n\r\n", 0, 0, 4, 0},
      {"X-Priority: 5 (Lowest)\r\n\r\n", 0, 0, 0, 0},
      {"X-Priority: 1\r\n\r\n", 0, 0, 8, 0},
      {"X-Priority: 4\r\n\r\n", 0, 0, 2, 0},
      {"X-Priority: 2\r\n\r\n", 0, 0, 6, 0},
      {"Importance: High\r\n\r\n", 0, 0, 8, 0},
      {"Importance: low\r\n\r\n", 0, 0, 0, 0},
      {"X-MSMail-Priority: Normal\r\n\r\n", 0, 0, 4, 0},
      {"X-MSMail-Priority: odd\r\n\r\n", 0, 0, -1, 0},
      {"Received: a\r\nX-Received: b\r\nSubject: Received: c\r\nreceived: d\r\n\r\n", 0, 0, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    CMessage message;
    message.Header() = c.header;
    EXPECT_EQ(message.IsAutoSubmitted(), c.autoSubmitted);
    EXPECT_EQ(message.IsAutoreply(), c.autoReply);
    EXPECT_EQ(message.GetPriorityFromHdr(), c.priority);
    EXPECT_EQ(message.CountReceived(), c.received);
  }
}

TEST_F(MessageFiles, AddressFieldsFallBack) {
  CMessage message;
  message.Header() = "From: \"Joe Q\" <Joe@Example.TEST>\r\n\r\n";
  EXPECT_EQ(message.GetInternetFrom(), "joe@example.test");
  EXPECT_EQ(message.GetInternetReplyTo(), "joe@example.test");
  message.SetWhoFrom("  bounce@example.test ");
  EXPECT_EQ(message.GetWhoFrom(), "bounce@example.test");
  // With no Errors-To field the sender just set stands in, its blanks trimmed, until SetErrorsTo
  // gives an address.
  EXPECT_EQ(message.GetErrorsTo(), "bounce@example.test");
  EXPECT_EQ(message.ReturnErrorsTo(), "bounce@example.test");
  message.SetErrorsTo("errors@example.test");
  EXPECT_EQ(message.ReturnErrorsTo(), "errors@example.test");

  CMessage bare;
  bare.Header() = "Reply-To: Someone <r@x.test>\r\nErrors-To: e@x.test\r\n\r\n";
  CAddress sender;
  sender.SetAddress("env", "x.test", nullptr);
  // The header has no From, so this sender answers for it. Reply-To and Errors-To are there and
  // win over the sender; Reply-To comes back as written, display name included.
  bare.SetWhoFrom(sender);
  EXPECT_EQ(bare.GetInternetFrom(), "env@x.test");
  EXPECT_EQ(bare.GetInternetReplyTo(), "Someone <r@x.test>");
  EXPECT_EQ(bare.GetErrorsTo(), "e@x.test");
}

TEST_F(MessageFiles, MimeVersionChecks) {
  CMessage message;
  message.Header() = "MIME-Version: 1.0 (produced by hand)\r\n\r\n";
  EXPECT_EQ(message.IsMimeEncoded(), 1);
  EXPECT_EQ(message.IsMimeEncoded("1.0"), 1);
  EXPECT_EQ(message.IsMimeEncoded("2.0"), 0);
  EXPECT_EQ(message.CanDecode(), 1);
  message.Header() = "MIME-Version: 1.1\r\n\r\n";
  EXPECT_EQ(message.CanDecode(), 0);
  message.Header() = "Subject: x\r\n\r\n";
  EXPECT_EQ(message.IsMimeEncoded(), 0);
}

TEST_F(MessageFiles, SignatureOnAPlainMessageIsAppended) {
  Import("Subject: s\r\n\r\nHello\r\n");
  m_message->Close();
  // The message is closed, so AddSig has to open the body itself and close it again. The
  // signature's bare LF ends are stored as CR LF.
  ASSERT_EQ(m_message->AddSig("--\nJoe\n"), 1);
  EXPECT_EQ(Body(), "Hello\r\n--\r\nJoe\r\n");
  EXPECT_EQ(m_message->IsOpen(), 0);
}

TEST_F(MessageFiles, SignatureOnAMultipartMessageBecomesAPart) {
  Import(
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n"
      "\r\n"
      "preamble\r\n"
      "--XYZ\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "Hi\r\n"
      "--XYZ--\r\n"
      "epilogue\r\n");
  ASSERT_EQ(m_message->AddSig("Bye\n"), 1);
  m_message->Close();
  // The new part goes in before the closing boundary; the preamble stays and the epilogue is
  // dropped. The empty line after Bye is needed: the CR LF before a boundary belongs to the
  // boundary, so the signature takes a second one to keep its own line end.
  EXPECT_EQ(
      Body(),
      "preamble\r\n--XYZ\r\nContent-Type: text/plain\r\n\r\nHi\r\n"
      "--XYZ\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\nContent-Transfer-Encoding: 7BIT\r\n\r\n"
      "Bye\r\n\r\n--XYZ--\r\n");
  // The result still parses into both parts.
  ASSERT_EQ(m_message->SearchForAttachments(), 0);
  EXPECT_EQ(m_message->GetNumberAttachments(), 2);
}

}  // namespace
