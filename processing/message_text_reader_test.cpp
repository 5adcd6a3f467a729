// Tests of the message text reader: first line and body splits, replacing
// them, copies of files and sources, expansion and the recipient transform.
#include "processing/message_text_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/test_folder.h"
#include "platform/message_queue.h"
#include "store/address.h"
#include "store/data_source.h"

namespace {

// Checks the reader mostly through tables of small texts, comparing results, output strings and
// the position left in Source(). The first tests cover splitting, skipping and replacing; later
// ones show that a reader made from a file or source is an independent copy, and that the
// recipient variable expands to a list. The last test covers the message pump with a real queue
// and a window whose callback records what was dispatched.
TEST(MessageTextReaderTest, SplitsSubjectAndBody) {
  const struct {
    const char* name;
    std::string text;
    int firstResult;
    std::string first;
    int bodyResult;
    std::string body;
  } cases[] = {
      {"subject and body", "Subject\r\nline 1\r\nline 2\r\n", 1, "Subject", 1, "line 1\r\nline 2\r\n"},
      {"one line without a line end", "Only", 1, "Only", 1, ""},
      {"one line with its line end", "Only\r\n", 1, "Only", 1, ""},
      {"an empty subject", "\r\nbody", 1, "", 1, "body"},
      {"two bytes give no body", "ab", 1, "ab", 0, "untouched"},
      {"empty", "", 0, "untouched", 0, "untouched"},
      {"a lone LF is not a line end", "a\nb\r\nc", 1, "a\nb", 1, "c"},
      {"zero bytes in the body are kept", std::string("S\r\na\0b", 6), 1, "S", 1, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMessageTextReader reader(c.text);
    std::string first = "untouched";
    EXPECT_EQ(reader.ReadFirstLine(first), c.firstResult);
    EXPECT_EQ(first, c.first);
    std::string body = "untouched";
    EXPECT_EQ(reader.ReadBody(body), c.bodyResult);
    EXPECT_EQ(body, c.body);
    // Reads rewind: the order of calls does not matter.
    EXPECT_EQ(reader.GetFirstLine(), c.firstResult ? c.first : "");
  }
}

// Expected positions count from the start of the text: "Subj" and its CR LF take 6 bytes, and the
// empty line after them brings the position to 8.
TEST(MessageTextReaderTest, SkipFirstLinePassesTwoMoreBytes) {
  const struct {
    const char* text;
    int result;
    unsigned long position;
  } cases[] = {
      {"Subj\r\n\r\nText", 1, 8},  // the empty line after the subject is passed over
      {"Subj\r\n\r\n", 0, 6},      // nothing after that: positioned after line 1
      {"ab", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The braces around the std::string select the text constructor and keep the line from being
    // parsed as a function declaration.
    CMessageTextReader reader{std::string(c.text)};
    EXPECT_EQ(reader.SkipFirstLine(), c.result);
    EXPECT_EQ(reader.Source().Position(), c.position);
  }
}

// Rows with isFirstLine set go through SetFirstLine, the others through SetBody. The whole text is
// compared afterwards, so damage to the part that should stay would show.
TEST(MessageTextReaderTest, SetFirstLineAndSetBodyReplaceTheirPart) {
  const struct {
    const char* name;
    const char* text;
    bool isFirstLine;
    const char* value;
    const char* want;
  } cases[] = {
      {"new subject keeps the body", "Old\r\nBody line\r\n", true, "New", "New\r\nBody line\r\n"},
      {"subject of an empty reader", "", true, "New", "New\r\n"},
      {"subject of a line without end", "Old", true, "New", "New\r\n"},
      {"new body keeps the subject", "Subj\r\nold body\r\n", false, "new", "Subj\r\nnew"},
      {"body of an empty reader", "", false, "new", "\r\nnew"},
      {"body after a subject without line end", "Subj", false, "new", "Subj\r\nnew"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMessageTextReader reader{std::string(c.text)};
    EXPECT_EQ(c.isFirstLine ? reader.SetFirstLine(c.value) : reader.SetBody(c.value), 1);
    std::string all;
    reader.ReadAll(all);
    EXPECT_EQ(all, c.want);
    // Both setters and ReadAll begin or end with a rewind; this pins down that the text is left at
    // its start.
    EXPECT_EQ(reader.Source().Position(), 0u);
  }
}

TEST(MessageTextReaderTest, CopiesFilesAndSourcesWithoutChangingThem) {
  platform::TestFolder folder;
  folder.WriteFile("t.tpl", "Subject $COMMENT$\r\nText\r\n");
  CMessageTextReader fromFile = CMessageTextReader::FromFile(folder.Path("t.tpl"));
  EXPECT_TRUE(fromFile.IsLoaded());
  // The template uses $COMMENT$ alone, so the box, envelope, message and addresses can all be null
  // here.
  fromFile.Expand(nullptr, nullptr, nullptr, nullptr, nullptr, "now");
  EXPECT_EQ(fromFile.GetFirstLine(), "Subject now");
  EXPECT_EQ(platform::ReadAll(folder.Path("t.tpl")), "Subject $COMMENT$\r\nText\r\n");

  CMessageTextReader missing = CMessageTextReader::FromFile(folder.Path("none.tpl"));
  EXPECT_FALSE(missing.IsLoaded());
  // Starting from "x" proves that ReadAll empties the string when there is no text, where
  // ReadFirstLine and ReadBody would leave it as it was.
  std::string all = "x";
  EXPECT_EQ(missing.ReadAll(all), 0);
  EXPECT_EQ(all, "");

  // A closed file source is opened for the copy and closed again; an open
  // memory source stays as it was.
  CFileDataSource closed(folder.Path("t.tpl"));
  CMessageTextReader fromClosed(closed);
  EXPECT_EQ(fromClosed.GetBody(), "Text\r\n");
  EXPECT_EQ(closed.IsOpen(), 0);
  CMemDataSource memory("A\r\nB");
  // With the position at the end, the copy would come out empty if the reader did not rewind the
  // source before reading.
  memory.SeekToEnd();
  CMessageTextReader fromMemory(memory);
  EXPECT_EQ(fromMemory.GetBody(), "B");
  // Changes the reader's copy to "A\r\nC"; the memory source must still hold "A\r\nB" below.
  fromMemory.SetBody("C");
  std::string original;
  memory.GetCString(original);
  EXPECT_EQ(original, "A\r\nB");
  // Assignment drops that text and opens the closed file source a second time, so the first line
  // is now the file's, with its variable unexpanded.
  fromMemory = closed;
  EXPECT_EQ(fromMemory.GetFirstLine(), "Subject $COMMENT$");

  // Four zeroed bytes for a read of three: the last one ends the string, since ReadBytes adds no
  // terminator.
  char bytes[4] = {};
  EXPECT_TRUE(fromMemory.ReadBytes(bytes, 3));
  EXPECT_EQ(std::string(bytes), "Sub");
  EXPECT_FALSE(CMessageTextReader().ReadBytes(bytes, 3));
}

// The expected text shows three effects: the line starting with "#" is gone, the variable has
// become one line per recipient in list order, and a further CR LF closes the line it stood on.
TEST(MessageTextReaderTest, TransformListsTheRecipients) {
  CAddressArray recipients;
  recipients.AddInternetEmailAddress("a@one.test");
  recipients.AddInternetEmailAddress("b@two.test");
  CMessageTextReader reader{std::string("Failed\r\n# note\r\n$RCPT_TO$")};
  EXPECT_EQ(reader.Transform(recipients), 1);
  std::string all;
  reader.ReadAll(all);
  EXPECT_EQ(all, "Failed\r\na@one.test\r\nb@two.test\r\n\r\n");
}

TEST(MessageViewTest, PumpTakesWaitingMessagesAndLeavesTheQuit) {
  std::vector<uintptr_t> seen;
  platform::WindowHandle view = platform::CreateMessageWindow([&](platform::WindowHandle, uint32_t message,
                                                                  uintptr_t wParam, intptr_t) -> intptr_t {
    // Other messages may reach the window as well, so the callback records just the test's own
    // number.
    if (message == 0x8001) seen.push_back(wParam);
    return 0;
  });
  ASSERT_NE(view, platform::kNoWindow);
  PumpWaitingMessages();  // nothing waiting: returns at once
  for (uintptr_t n : {1u, 2u, 3u}) ASSERT_TRUE(platform::PostMessage(view, 0x8001, n, 0));
  platform::PostQuitMessage(7);
  // Posted behind the quit, so a pump that merely skipped the quit would dispatch it and seen
  // would hold 4 too.
  ASSERT_TRUE(platform::PostMessage(view, 0x8001, 4, 0));
  PumpWaitingMessages();
  EXPECT_EQ(seen, (std::vector<uintptr_t>{1, 2, 3}));
  platform::Message left;
  // GetMessage returns 0 for the quit, whose wParam is the exit code 7; the next call returns 1
  // with message 4, which shows that the order was kept.
  ASSERT_EQ(platform::GetMessage(left), 0) << "the quit stays for the thread's own pump";
  EXPECT_EQ(left.wParam, 7u);
  ASSERT_EQ(platform::GetMessage(left), 1);
  EXPECT_EQ(left.wParam, 4u);
  platform::DestroyMessageWindow(view);
}

}  // namespace
