// Tests of the information server's item list: both file layouts byte for
// byte, damaged and missing files, the keyword search and the response
// texts.
#include "processing/info_server_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/list_test_env.h"

namespace {

// Checks the item list against files built byte by byte, so the expected bytes do not depend on
// the code under test. The small helpers put together numbers, fixed fields, whole records and
// counted texts; the tests write them into the fixture's temporary folder, load them by name, and
// compare the items or the bytes saved again. Numbers are built lowest byte first, so 7 becomes 07
// 00 00 00.
std::string Le32(uint32_t v) {
  std::string out;
  for (int s = 0; s < 32; s += 8) out.push_back(char(v >> s));
  return out;
}

// Pads with NULs and also cuts: a text as long as the field or longer leaves no NUL at its end.
std::string Field(const std::string& text, std::size_t size) {
  std::string out = text;
  out.resize(size, '\0');
  return out;
}

// A record of the first layout.
std::string Record(const std::string& keyword, const std::string& subject, uint32_t version, uint32_t asText,
                   uint32_t attach, const std::string& response, const std::string& second,
                   const std::string& file) {
  // The sizes add up to one record: 21 + 41 + 3 * 4 + 3 * 260 = 854 bytes.
  return Field(keyword, 21) + Field(subject, 41) + Le32(version) + Le32(asText) + Le32(attach) +
         Field(response, 260) + Field(second, 260) + Field(file, 260);
}

// A counted text of the archive layout (short form).
std::string Text(const std::string& text) { return std::string(1, char(text.size())) + text; }

class InfoServerListTest : public ListTestEnv {
 protected:
  std::string Read(const std::string& name) { return platform::ReadAll(m_folder.Path(name)); }
};

TEST_F(InfoServerListTest, TheFirstLayoutIsReadAndWrittenAsTheSecond) {
  const std::string records = Record("prices", "Our prices", 7, 1, 0, "Bprices.txt", "second", "a.pdf") +
                              Record("hours", "Opening hours", 1, 0, 1, "Bhours.txt", "", "b.pdf");
  // The 100 extra bytes are fewer than the 854 of a record, so the reader has to stop after two
  // items.
  m_folder.WriteFile("B0000002.arp", Le32(1) + records + std::string(100, 'x'));  // a cut record at the end
  CInfoServerList list;
  ASSERT_EQ(list.Load("B0000002.arp", true), 1);
  ASSERT_EQ(list.GetCount(), 2);
  const CInfoServerItem* first = list.GetAt(0);
  EXPECT_EQ(first->m_keyword, "prices");
  EXPECT_EQ(first->m_subject, "Our prices");
  EXPECT_EQ(first->m_version, 7);
  EXPECT_EQ(first->m_replyAsText, 1);
  EXPECT_EQ(first->m_responseFile, "Bprices.txt");
  EXPECT_EQ(first->m_secondFile, "second");
  EXPECT_EQ(first->m_files, std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(list.GetAt(1)->m_attachFiles, 1);
  EXPECT_EQ(list.GetAt(2), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);

  ASSERT_EQ(list.Save("B0000002.arp", true), 1);
  // The two empty texts are fields that the first layout has no place for. The attachment count
  // takes two bytes, 01 00, and needs the explicit length because a plain literal would end at its
  // NUL.
  const std::string item1 = Text("prices") + Text("Our prices") + Le32(7) + Le32(1) + Le32(0) + Text("Bprices.txt") +
                            Text("second") + Text("") + Text("") + std::string("\x01\x00", 2) + Text("a.pdf");
  const std::string written = Read("B0000002.arp");
  // The first eight bytes are the layout word and the item count, both 2 here; only the first item
  // is compared byte for byte.
  EXPECT_EQ(written.substr(0, 8 + item1.size()), Le32(2) + Le32(2) + item1);

  CInfoServerList again;
  ASSERT_EQ(again.Load("B0000002.arp", true), 1);
  ASSERT_EQ(again.GetCount(), 2);
  EXPECT_EQ(again.GetAt(0)->m_version, 1);  // every load gives version 1
  EXPECT_EQ(again.GetAt(0)->m_keyword, "prices");
  EXPECT_EQ(again.GetAt(1)->m_files, std::vector<std::string>{"b.pdf"});
}

TEST_F(InfoServerListTest, ALongTextTakesTheLongLengthPrefix) {
  CInfoServerList list;
  CInfoServerItem item;
  item.m_keyword = "k";
  // 255 is the shortest length that no longer fits the one-byte form, since the byte FF itself
  // announces the longer one.
  item.m_subject = std::string(255, 's');
  list.Add(item);
  ASSERT_EQ(list.Save(m_folder.Path("long.arp"), false), 1);
  const std::string written = Read("long.arp");
  EXPECT_EQ(written.substr(8, 2), Text("k"));
  // FF is the marker and FF 00 the length 255, low byte first. The text therefore starts at 8 + 2
  // + 3 = 13.
  EXPECT_EQ(written.substr(10, 3), std::string("\xFF\xFF\x00", 3));
  EXPECT_EQ(written.substr(13, 255), item.m_subject);
}

TEST_F(InfoServerListTest, OddFilesReadAsEmptyListsAndMissingOnesLeaveTheList) {
  const struct {
    const char* name;
    std::string bytes;
    bool isLogged;
  } cases[] = {
      {"no items", Le32(2) + Le32(0), false},
      {"another layout", Le32(3) + Le32(1) + "whatever", false},
      {"too short for a word", "ab", false},
      {"count beyond the file", Le32(2) + Le32(0xFFFFFFFF) + Text("k"), true},
      {"a cut item", Le32(2) + Le32(1) + Text("prices") + Text("subject") + Le32(1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, or a damage message from an earlier one would satisfy the check.
    TheLogControl().Clear();
    m_folder.WriteFile("odd.arp", c.bytes);
    CInfoServerList list;
    // An item put in beforehand shows that Load replaces the contents: a count of 0 could
    // otherwise mean that nothing happened.
    list.Add(CInfoServerItem());
    ASSERT_EQ(list.Load("odd.arp", true), 1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(LogHas("odd.arp is damaged"), c.isLogged);
  }
  CInfoServerList list;
  list.Add(CInfoServerItem());
  // The counterpart of the cases above: a file that cannot be read returns 0 and keeps the old
  // item.
  EXPECT_EQ(list.Load("missing.arp", true), 0);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST_F(InfoServerListTest, KeywordsMatchOnTwentyCharactersWithoutCase) {
  CInfoServerList list;
  // The second keyword has 25 letters, of which the first 20 count. ABCDEFGHIJKLMNOPQRSTzzz is cut
  // to the same 20 and matches, while a word of 19 letters does not. The empty word finds nothing
  // because no keyword here is empty.
  for (const char* keyword : {"Prices", "abcdefghijklmnopqrstuvwxy", "hours"}) {
    CInfoServerItem item;
    item.m_keyword = keyword;
    list.Add(item);
  }
  const struct {
    const char* word;
    int index;
  } cases[] = {
      {"prices", 0}, {"PRICES", 0}, {"price", -1}, {"ABCDEFGHIJKLMNOPQRSTzzz", 1}, {"abcdefghijklmnopqrs", -1},
      {"hours", 2},  {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(list.InfoServerFind(c.word), c.index) << c.word;
}

TEST_F(InfoServerListTest, ResponsesAreReadInPiecesThatEndAtTheirFirstNul) {
  // With the tail the file has 304 bytes, read as pieces of 255 and 49. The NUL at offset 10 drops
  // the 244 letters after it in the first piece, but the second piece is kept whole: 45 letters
  // and the tail.
  std::string file = std::string(300, 'a');
  file[10] = '\0';   // the first piece keeps its first ten bytes
  file += "tail";
  m_folder.WriteFile("Bprices.txt", file);
  CInfoServerList list;
  CInfoServerItem item;
  item.m_responseFile = "Bprices.txt";
  list.Add(item);
  list.Add(CInfoServerItem());  // no response file
  item.m_responseFile = "missing.txt";
  list.Add(item);
  std::string text = "old";
  ASSERT_EQ(list.InfoServerReadResponse(0, text), 1);
  EXPECT_EQ(text, std::string(10, 'a') + std::string(45, 'a') + "tail");
  // In turn: an item without a file name, one whose file is missing, and an index past the three
  // items. The text is refilled each time to show that a failure empties it.
  for (int index : {1, 2, 3}) {
    text = "old";
    EXPECT_EQ(list.InfoServerReadResponse(index, text), 0) << index;
    EXPECT_EQ(text, "");
  }
}

}  // namespace
