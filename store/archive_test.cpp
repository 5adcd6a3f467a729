// store/archive_test.cpp - the archive layout's length and count forms,
// refusal of counts and lengths beyond the data, the information-server
// item's bytes, and side-file writes that never leave half a file.
#include "store/archive.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/test_folder.h"
#include "store/info_server_item.h"

namespace {

// Pins the exact bytes of the archive layout and the behaviour on damaged input. Most cases write
// with CArchiveWriter, compare with bytes spelled out by hand, then read back with CArchiveReader,
// so a matching mistake on both sides would still show. Damaged data is built by hand or by
// cutting a good stream short. The side-file tests work in a temporary folder and look at what is
// left on disk after success and failure.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, std::size_t n) {
  // The minimum keeps the end iterator inside the vector when fewer than n bytes were written; the
  // comparison then fails instead of reading past the end.
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, bytes.size())));
}

// The lengths sit on both sides of each change of form: 254 is the last with one byte, 255 the
// first with a word, 0xFFFD the last with a word and 0xFFFE the first with a dword. For 256 the
// word 0x0100 is stored low byte first, giving FF 00 01.
TEST(ArchiveTest, TextLengthPrefixAtEachBoundary) {
  const struct {
    std::size_t length;
    std::vector<uint8_t> prefix;
  } cases[] = {
      {0, Bytes({0x00})},
      {1, Bytes({0x01})},
      {254, Bytes({0xFE})},
      {255, Bytes({0xFF, 0xFF, 0x00})},
      {256, Bytes({0xFF, 0x00, 0x01})},
      {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
      {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
      {0x10000, Bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'x');
    CArchiveWriter writer;
    writer.WriteString(text);
    // The total size shows that nothing follows the text, such as a terminator.
    EXPECT_EQ(writer.Bytes().size(), c.prefix.size() + c.length);
    EXPECT_EQ(Prefix(writer.Bytes(), c.prefix.size()), c.prefix);
    CArchiveReader reader(writer.Bytes());
    std::string back;
    ASSERT_TRUE(reader.ReadString(back));
    EXPECT_EQ(back, text);
    // Reading must use up exactly what was written, or the next field in a stream would start at
    // the wrong place.
    EXPECT_TRUE(reader.IsAtEnd());
  }
}

// The change of form comes at 0xFFFF here, one later than for text lengths, because counts have no
// mark at 0xFFFE.
TEST(ArchiveTest, ListCountIsWordBelowFFFFElseMarkedDword) {
  const struct {
    std::size_t count;
    std::vector<uint8_t> prefix;
  } cases[] = {
      {0, Bytes({0x00, 0x00})},
      {2, Bytes({0x02, 0x00})},
      {0xFFFE, Bytes({0xFE, 0xFF})},
      {0xFFFF, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const std::vector<std::string> texts(c.count, std::string());
    CArchiveWriter writer;
    writer.WriteStringList(texts);
    // Each empty text costs just its length byte, so the size is the count's prefix plus one byte
    // per text.
    EXPECT_EQ(writer.Bytes().size(), c.prefix.size() + c.count);
    EXPECT_EQ(Prefix(writer.Bytes(), c.prefix.size()), c.prefix);
    CArchiveReader reader(writer.Bytes());
    // The old entry proves that reading replaces the list instead of adding to it.
    std::vector<std::string> back{"stale"};
    ASSERT_TRUE(reader.ReadStringList(back));
    EXPECT_EQ(back.size(), c.count);
    EXPECT_TRUE(reader.IsAtEnd());
  }
}

// Each row breaks the data at a different step: the length itself cut off, a length or count
// larger than the rest, the refused wide mark, or a later item of a list. The last list row reads
// its first text well and must still end up empty.
TEST(ArchiveTest, RefusesLengthsAndCountsBeyondTheData) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool isList;
  } cases[] = {
      {"short length claims 5 of 2", Bytes({0x05, 'a', 'b'}), false},
      {"word length claims 300", Bytes({0xFF, 0x2C, 0x01, 'a'}), false},
      {"dword length claims 4 GiB", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), false},
      {"length cut inside its word", Bytes({0xFF, 0x01}), false},
      {"16-bit characters", Bytes({0xFF, 0xFE, 0xFF, 0x01, 'a', 0}), false},
      {"empty data", Bytes({}), false},
      {"list count 1000 with 3 bytes left", Bytes({0xE8, 0x03, 0, 0, 0}), true},
      {"list dword count 2^31", Bytes({0xFF, 0xFF, 0, 0, 0, 0x80, 0}), true},
      {"list whose second text is cut", Bytes({0x02, 0x00, 0x01, 'a', 0x04, 'b'}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader keeps a pointer to the row's bytes, which live in the table for the whole test.
    CArchiveReader reader(c.bytes);
    if (c.isList) {
      std::vector<std::string> texts;
      EXPECT_FALSE(reader.ReadStringList(texts));
      EXPECT_TRUE(texts.empty());
    } else {
      // Starts with old content to show that a failed read clears it.
      std::string text = "stale";
      EXPECT_FALSE(reader.ReadString(text));
      EXPECT_EQ(text, "");
    }
    // A failed reader stays failed.
    int32_t value = 7;
    EXPECT_FALSE(reader.ReadInt(value));
    // Started as 7, so the 0 proves that even a read refused because of an earlier failure clears
    // its value.
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(reader.IsOk());
  }
}

TEST(ArchiveTest, WordsAndDoublesAreLittleEndian) {
  CArchiveWriter writer;
  writer.WriteInt(-2);
  writer.WriteWord(0x1234);
  writer.WriteDouble(1.5);
  // -2 is 0xFFFFFFFE, stored as FE FF FF FF; 0x1234 as 34 12; and 1.5 ends in F8 3F after six zero
  // bytes.
  EXPECT_EQ(writer.Bytes(), Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  CArchiveReader reader(writer.Bytes());
  int32_t i = 0;
  uint16_t w = 0;
  double d = 0;
  EXPECT_TRUE(reader.ReadInt(i) && reader.ReadWord(w) && reader.ReadDouble(d));
  EXPECT_EQ(i, -2);
  EXPECT_EQ(w, 0x1234);
  EXPECT_EQ(d, 1.5);
}

// Gives the fields values that differ from each other, so two fields swapped in the stream would
// show. The second file is left empty to cover a text of length 0 in the middle.
CInfoServerItem SampleItem() {
  CInfoServerItem item;
  item.m_keyword = "kw";
  item.m_subject = "Subj";
  // Chosen different from 1, so the test can tell that loading does not hand back the stored
  // version.
  item.m_version = 9;
  item.m_replyAsText = 1;
  item.m_attachFiles = 2;
  item.m_responseFile = "body";
  item.m_secondFile = "";
  item.m_further1 = "f";
  item.m_further2 = "to";
  item.m_files = {"a.txt", "b"};
  return item;
}

TEST(InfoServerItemTest, SerialisedBytesInFieldOrder) {
  CArchiveWriter writer;
  SampleItem().Serialize(writer);
  const std::vector<uint8_t> want = Bytes({2,    'k', 'w',                              // keyword
                                           4,    'S', 'u', 'b', 'j',                    // subject
                                           9,    0,   0,   0,                           // version word
                                           1,    0,   0,   0,                           // reply as text
                                           2,    0,   0,   0,                           // attach files
                                           4,    'b', 'o', 'd', 'y',                    // response file
                                           0,                                           // second file
                                           1,    'f',                                   // further text 1
                                           2,    't', 'o',                              // further text 2
                                           2,    0,                                     // file list count
                                           5,    'a', '.', 't', 'x', 't', 1, 'b'});
  // The hand-written bytes fix the order and width of the fields; a change here would make already
  // stored items unreadable.
  EXPECT_EQ(writer.Bytes(), want);

  // Loads from the expected bytes rather than the writer's, so reading is tested on its own.
  CArchiveReader reader(want);
  CInfoServerItem back;
  ASSERT_TRUE(back.Load(reader));
  EXPECT_TRUE(reader.IsAtEnd());
  EXPECT_EQ(back.m_version, 1) << "the version word is 1 after every load";
  EXPECT_EQ(back.m_keyword, "kw");
  EXPECT_EQ(back.m_subject, "Subj");
  EXPECT_EQ(back.m_replyAsText, 1);
  EXPECT_EQ(back.m_attachFiles, 2);
  EXPECT_EQ(back.m_responseFile, "body");
  EXPECT_EQ(back.m_further1, "f");
  EXPECT_EQ(back.m_further2, "to");
  EXPECT_EQ(back.m_files, (std::vector<std::string>{"a.txt", "b"}));
}

// Cuts the stream at every length below the full one, starting with no bytes at all. The subject
// is the second field, so most cuts come after it was read in full; that it still says "kept"
// shows that Load changes the item only once all fields were read.
TEST(InfoServerItemTest, TruncatedItemLeavesTheOldValues) {
  CArchiveWriter writer;
  SampleItem().Serialize(writer);
  const std::vector<uint8_t>& whole = writer.Bytes();
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    CArchiveReader reader(part);
    CInfoServerItem item;
    item.m_subject = "kept";
    EXPECT_FALSE(item.Load(reader));
    EXPECT_EQ(item.m_subject, "kept");
    EXPECT_TRUE(item.m_files.empty());
  }
}

TEST(SideFileTest, WriteReplacesWholeFileAndReadsBack) {
  platform::TestFolder folder;
  const std::string path = folder.Path("side.dat");
  // The old file is longer than the new bytes, so a leftover tail would be noticed.
  folder.WriteFile("side.dat", std::string(100, 'o'));
  ASSERT_TRUE(WriteSideFile(path, Bytes({1, 2, 3})));
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadSideFile(path, back));
  EXPECT_EQ(back, Bytes({1, 2, 3}));
  // The temporary name must be gone after success, since the rename moved that file into place.
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  // An empty file is a file.
  ASSERT_TRUE(WriteSideFile(path, {}));
  EXPECT_TRUE(ReadSideFile(path, back));
  EXPECT_TRUE(back.empty());
}

TEST(SideFileTest, FailuresReportAndLeaveNothingBehind) {
  platform::TestFolder folder;
  // Starts with one byte to show that a failed read empties the vector.
  std::vector<uint8_t> back{9};
  EXPECT_FALSE(ReadSideFile(folder.Path("missing.dat"), back));
  EXPECT_TRUE(back.empty());
  // The parent folder does not exist, so creating the temporary file is the step that fails.
  EXPECT_FALSE(WriteSideFile(folder.Path("no/such/folder/x.dat"), Bytes({1})));
  // The temporary name is taken by a folder: the write fails and the old
  // file stays as it was.
  folder.WriteFile("keep.dat", "old");
  std::filesystem::create_directories(folder.Path("keep.dat.new/inner"));
  EXPECT_FALSE(WriteSideFile(folder.Path("keep.dat"), Bytes({'n', 'e', 'w'})));
  EXPECT_EQ(platform::ReadAll(folder.Path("keep.dat")), "old");
}

}  // namespace
