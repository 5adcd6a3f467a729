// store/data_source_test.cpp - line reading across buffer seams, seeking,
// searching and copying of the file and memory data sources.
#include "store/data_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/test_folder.h"
#include "store/data_source_test_util.h"

namespace {

// A memory medium that hands out at most `step` bytes per raw read, so that
// every seam between two reads of the medium gets exercised.
class TrickleSource : public CMemDataSource {
 public:
  // A step must be at least 1: with 0 every raw read would give 0 bytes, which readers take as the
  // end of the data.
  TrickleSource(const std::string& text, unsigned step) : CMemDataSource(text), m_step(step) {}
  unsigned ReadRaw(void* buffer, unsigned count) override {
    // A count below the one asked for is an ordinary raw result, so the buffered reader has to ask
    // again rather than treat it as the end.
    return CMemDataSource::ReadRaw(buffer, std::min(count, m_step));
  }

 private:
  unsigned m_step;
};

// Reads to the end of the data. An empty line still returns 1 with an empty string, so it is
// collected and does not stop the loop.
std::vector<std::string> AllStrings(CHVDataSource& source) {
  std::vector<std::string> lines;
  std::string line;
  while (source.ReadString(line)) lines.push_back(line);
  return lines;
}

// Only CR LF ends a line; lone CR and LF are text; a last line without CR LF
// still counts.
const std::string kMixedText = "a\rb\r\nc\nd\r\n\r\nx\r\r\n\n\r\nlast";
// In "x\r\r\n" the first CR is followed by another CR, so it is text and the line is "x\r";
// "\n\r\n" likewise gives "\n". The two CR LF in a row after "c\nd" give the empty entry.
const std::vector<std::string> kMixedLines = {"a\rb", "c\nd", "", "x\r", "\n", "last"};

TEST(DataSourceLines, SameLinesWhateverTheMediumSplits) {
  // Step 1 parts every CR from its LF, while 4096 exceeds the 23 bytes of the text and so never
  // cuts a read short.
  for (unsigned step : {1u, 2u, 3u, 5u, 4096u}) {
    SCOPED_TRACE("medium step " + std::to_string(step));
    TrickleSource source(kMixedText, step);
    EXPECT_EQ(AllStrings(source), kMixedLines);
  }
}

TEST(DataSourceLines, SameLinesWhateverTheBufferSize) {
  platform::TestFolder folder;
  folder.WriteFile("lines.txt", kMixedText);
  // A one-byte buffer can never hold a CR and its LF together, which makes it the hardest size for
  // recognising a line end.
  for (unsigned size : {1u, 2u, 3u, 4u, 7u, 4096u}) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    CFileDataSource source(folder.Path("lines.txt"), size);
    ASSERT_TRUE(source.Open(kOpenRead | kShareDenyNone));
    EXPECT_EQ(AllStrings(source), kMixedLines);
  }
}

TEST(DataSourceLines, CrLfSplitBetweenTwoPiecesOfOneCall) {
  // The CR is the last byte of one raw read and the LF the first of the next.
  TrickleSource source("abc\r\ndef", 4);
  char buffer[64];
  // The count includes CR LF but not the NUL: 3 + 2 = 5.
  EXPECT_EQ(source.ReadLine(buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "abc\r\n");
  EXPECT_EQ(source.ReadString(buffer, sizeof buffer), 3u);
  EXPECT_STREQ(buffer, "def");
  EXPECT_EQ(source.ReadLine(buffer, sizeof buffer), kDataSourceError);
}

TEST(DataSourceLines, LongLineWholeAsStringAndInPiecesThroughSmallBuffer) {
  std::string line(3000, 'x');
  // The running alphabet exposes lost, repeated or swapped pieces: 99 is not a multiple of 26, so
  // neighbouring 99-byte pieces begin with different letters.
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  CMemDataSource whole(line + "\r\nnext\r\n");
  std::string got;
  ASSERT_EQ(whole.ReadString(got), 1);
  EXPECT_EQ(got, line);
  ASSERT_EQ(whole.ReadLine(got), 1);
  EXPECT_EQ(got, "next\r\n");
  EXPECT_EQ(whole.ReadLine(got), 0);

  CMemDataSource pieces(line + "\r\n");
  char buffer[100];
  std::string joined;
  std::vector<unsigned> sizes;
  // The end is told by kDataSourceError, not by 0, so the loop compares with that value. Each
  // piece holds at most 99 bytes because the NUL takes the last place of the buffer.
  for (unsigned n; (n = pieces.ReadLine(buffer, sizeof buffer)) != kDataSourceError;) {
    sizes.push_back(n);
    joined.append(buffer, n);
  }
  EXPECT_EQ(joined, line + "\r\n");
  ASSERT_EQ(sizes.size(), 31u);  // 30 pieces of 99, then 30 bytes and CR LF
  EXPECT_EQ(sizes.front(), 99u);
  EXPECT_EQ(sizes.back(), 32u);
}

TEST(DataSourceLines, CrLfAcrossTheWholeLinePieceBoundary) {
  // 1022 bytes and a CR fill the 1023 bytes of one piece; the LF comes next.
  const std::string line(1022, 'q');
  CMemDataSource source(line + "\r\nafter\r\n");
  std::string got;
  ASSERT_EQ(source.ReadString(got), 1);
  // The CR that ends the first piece must not be left in the line, nor may the LF begin the next
  // one.
  EXPECT_EQ(got, line);
  ASSERT_EQ(source.ReadString(got), 1);
  EXPECT_EQ(got, "after");
}

TEST(DataSourceLines, PositionAfterOneLineIsTheLineLength) {
  std::string text = "first line\r\n" + std::string(10000 - 12, 'z');
  CMemDataSource source(text);
  std::string line;
  ASSERT_EQ(source.ReadLine(line), 1);
  // Position counts only bytes handed out. The medium may already stand further on because of
  // read-ahead, and those held bytes must not show here.
  EXPECT_EQ(source.Position(), 12u);
  EXPECT_EQ(source.Read(&line[0], 1), 1u);
  EXPECT_EQ(line[0], 'z');
}

// The single good raw read brings all 10 bytes into the buffer: 8 are handed out, then the 2 still
// held. The failure is reported only once nothing is left to give.
TEST(DataSourceRead, MediumFailureAfterDataGivesWhatWasRead) {
  FailingSource source("0123456789", 1);
  char buffer[8];
  EXPECT_EQ(source.Read(buffer, 8), 8u);
  EXPECT_EQ(source.Read(buffer, 8), 2u);  // held bytes, then the medium fails
  EXPECT_EQ(source.Read(buffer, 8), kDataSourceError);
}

TEST(DataSourceSeek, OriginsOfMemoryAndFileSources) {
  platform::TestFolder folder;
  folder.WriteFile("ten", "0123456789");
  CFileDataSource file(folder.Path("ten"));
  ASSERT_TRUE(file.Open(kOpenRead | kShareDenyNone));
  CMemDataSource memory("0123456789");
  struct Case {
    long distance;
    int origin;
    long memoryWant;
    long fileWant;
  } cases[] = {
      {5, kSeekEnd, 5, 15},  // memory counts back from the end; a file goes past it
      {0, kSeekEnd, 10, 10},    {3, kSeekBegin, 3, 3},
      {11, kSeekBegin, -1, 11},  // memory refuses a place beyond its end
      {-1, kSeekBegin, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.distance) + " from origin " + std::to_string(c.origin));
    // Starting each case from 2 lets a refused seek be told from one that moved. The file needs no
    // such reset, since no case seeks from the current position.
    memory.Seek(2, kSeekBegin);
    EXPECT_EQ(memory.Seek(c.distance, c.origin), c.memoryWant);
    if (c.memoryWant == -1) {
      EXPECT_EQ(memory.Position(), 2u) << "a refused seek moved the position";
    }
    EXPECT_EQ(file.Seek(c.distance, c.origin), c.fileWant);
  }
}

// The logical position after one byte is 1, so seeking 2 onward gives 3, the offset of 'd'.
// Counting from the medium's position, beyond the read-ahead bytes, would give a wrong place.
TEST(DataSourceSeek, CurrentOriginGivesBackReadAheadBytes) {
  CMemDataSource source("abcdefghij");
  char c;
  ASSERT_EQ(source.Read(&c, 1), 1u);  // the rest sits in the read-ahead buffer
  EXPECT_EQ(source.Seek(2, kSeekCurrent), 3);
  ASSERT_EQ(source.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'd');
}

TEST(DataSourceFind, TableOfSearches) {
  std::string seam(600, '.');
  seam.replace(250, 7, "From: x");  // straddles the 255-byte pieces of a 256-byte buffer
  // The explicit length 11 is needed, as building the string from the literal alone would stop at
  // the first NUL. "From:" starts at 2 + 1 + 2 + 1 = 6.
  std::string withNul("ab\0cd\0From:", 11);
  struct Case {
    const char* name;
    std::string data;
    const char* text;
    long start;
    int caseSensitive;
    long range;
    // Offsets are counted from the start of the data, not from start. A range of 0 sets no limit;
    // otherwise the whole text must fit: from 200, the match at 250 ends at 257, so range 57 finds
    // it and 56 does not.
    long want;
  } cases[] = {
      {"text fills the stream", "Hello", "Hello", 0, 1, 0, 0},
      {"straddles two pieces", seam, "From: x", 0, 1, 0, 250},
      {"case-insensitive", "xx FROM: y", "From:", 0, 0, 0, 3},
      {"case-sensitive misses", "xx FROM: y", "From:", 0, 1, 0, -1},
      {"after start", "From: a From: b", "From:", 1, 1, 0, 8},
      {"range shorter than text", "From:", "From:", 0, 1, 3, -1},
      {"beyond range", seam, "From: x", 0, 1, 10, -1},
      {"just within range", seam, "From: x", 200, 1, 57, 250},
      {"one byte short of range", seam, "From: x", 200, 1, 56, -1},
      {"NUL bytes before the text", withNul, "From:", 0, 1, 0, 6},
      {"empty text", "abc", "", 0, 1, 0, -1},
      {"absent", "abc", "abd", 0, 1, 0, -1},
  };
  platform::TestFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.WriteFile("find", c.data);
    // With 255-byte pieces the first ends after offset 254, so it holds "From:" and the next
    // begins with " x". Find must join the two to see the match at 250.
    CFileDataSource file(folder.Path("find"), 256);
    ASSERT_TRUE(file.Open(kOpenRead | kShareDenyNone));
    EXPECT_EQ(file.Find(c.text, c.start, c.caseSensitive, c.range), c.want);
    CMemDataSource memory(c.data);
    EXPECT_EQ(memory.Find(c.text, c.start, c.caseSensitive, c.range), c.want);
  }
}

TEST(DataSourceCopy, ReplacesContentAndRewinds) {
  CMemDataSource source("new content\r\n");
  // Copy must take the whole source even when it does not stand at its start. The target's longer
  // old text would show any bytes left behind.
  source.Seek(4, kSeekBegin);
  CMemDataSource target("old content that is longer");
  ASSERT_EQ(target.Copy(source), 1);
  std::string text;
  target.GetCString(text);
  EXPECT_EQ(text, "new content\r\n");
  EXPECT_EQ(target.Position(), 0u);
  EXPECT_EQ(target.Copy(target), 0);
}

TEST(DataSourceCopy, FileTargetGetsExactBytes) {
  platform::TestFolder folder;
  std::string data;
  // As 7 and 256 share no factor, every byte value occurs, including NUL, CR and LF. The 10000
  // bytes also exceed the default 4096-byte buffer, so one bufferful cannot carry the copy.
  for (int i = 0; i < 10000; ++i) data += static_cast<char>(i * 7);
  CMemDataSource source(data);
  CFileDataSource target(folder.Path("copy.bin"));
  // The target was never opened here: Copy opens it for writing, creates the file and leaves it
  // open, hence the Close before the check.
  ASSERT_EQ(target.Copy(source), 1);
  target.Close();
  EXPECT_EQ(platform::ReadAll(folder.Path("copy.bin")), data);
}

TEST(MemDataSource, InsertRemoveAndShrink) {
  CMemDataSource source("hello world");
  ASSERT_EQ(source.Insert(5, ",", 1), 1);
  EXPECT_EQ(source.Position(), 5u);
  source.Remove(6, 100);  // cut to the end
  std::string text;
  source.GetCString(text);
  EXPECT_EQ(text, "hello,");
  // Only 6 bytes remain, so position 99 lies beyond the end and the insert is refused.
  EXPECT_EQ(source.Insert(99, "x", 1), 0);
  source.Remove(0, 6);
  EXPECT_EQ(source.GetBuffer(), nullptr);
  EXPECT_EQ(source.GetLength(), 0);
}

// The position 8 is beyond the new length 4. Reading there reports the end, not an error, and the
// write lands at 4, leaving no gap.
TEST(MemDataSource, SetLengthBelowThePositionEndsReadsAndWritesThere) {
  CMemDataSource source("0123456789");
  source.Seek(8, kSeekBegin);
  ASSERT_EQ(source.SetLength(4), 1);
  char c;
  EXPECT_EQ(source.Read(&c, 1), 0u);
  ASSERT_EQ(source.WriteString("X"), 1);
  std::string text;
  source.GetCString(text);
  EXPECT_EQ(text, "0123X");
}

TEST(MemDataSource, OpenWithCreateEmptiesCloseFrees) {
  CMemDataSource source("abc");
  source.Seek(2, kSeekBegin);
  // Without kOpenCreate, opening only rewinds and the 3 bytes stay; with it the data goes too.
  EXPECT_EQ(source.Open(kOpenRead), 1);
  EXPECT_EQ(source.Position(), 0u);
  EXPECT_EQ(source.GetLength(), 3);
  EXPECT_EQ(source.Open(kOpenCreate | kOpenWrite), 1);
  EXPECT_EQ(source.GetLength(), 0);
}

// The original was opened with kOpenCreate, so a clone that opened the file with the same flags
// would truncate it. "line one" and its CR LF take 10 bytes, so the clone, which takes over the
// position, starts at the second line.
TEST(FileDataSource, CloneOfACreatedFileKeepsItsContent) {
  platform::TestFolder folder;
  CFileDataSource file(folder.Path("body.msg"));
  ASSERT_TRUE(file.Open(kOpenCreate | kShareDenyNone | kOpenReadWrite));
  ASSERT_EQ(file.WriteString("line one\r\nline two\r\n"), 1);
  file.Seek(10, kSeekBegin);
  std::unique_ptr<CHVDataSource> clone = file.Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(file.GetLength(), 20) << "cloning emptied the file";
  std::string line;
  ASSERT_EQ(clone->ReadString(line), 1);
  EXPECT_EQ(line, "line two");
}

TEST(FileDataSource, OpenFlagsMapToCreationAndSharing) {
  platform::TestFolder folder;
  const std::string path = folder.Path("f.txt");
  CFileDataSource first(path);
  EXPECT_EQ(first.Open(kOpenRead), 0) << "opened a missing file without create";
  ASSERT_EQ(first.Open(kOpenCreate | kOpenReadWrite | kShareExclusive), 1);
  ASSERT_EQ(first.WriteString("keep"), 1);
  CFileDataSource second(path);
  // Sharing everything in the second open does not help: the first handle's exclusive mode decides
  // until it is closed.
  EXPECT_EQ(second.Open(kOpenRead | kShareDenyNone), 0) << "an exclusive handle let another in";
  first.Close();
  ASSERT_EQ(second.Open(kOpenCreate | kOpenNoTruncate | kOpenReadWrite | kShareDenyNone), 1);
  EXPECT_EQ(second.GetLength(), 4) << "create without truncate emptied the file";
  EXPECT_EQ(second.GetName(), "f.txt");
  EXPECT_EQ(second.WriteString("X"), 1);
  EXPECT_EQ(second.GetOpenFlags(), kOpenCreate | kOpenNoTruncate | kOpenReadWrite | kShareDenyNone);
  ASSERT_EQ(second.SetLength(2), 1);
  EXPECT_EQ(second.DeleteFile(), 1);
  EXPECT_EQ(second.IsOpen(), 0);
  // Two bytes were left before the deletion, so an empty result shows that the file itself is
  // gone.
  EXPECT_EQ(platform::ReadAll(path), "");
}

TEST(FileDataSource, ReadOnlyHandleRefusesWrites) {
  platform::TestFolder folder;
  folder.WriteFile("ro", "abc");
  CFileDataSource file(folder.Path("ro"));
  ASSERT_EQ(file.Open(kOpenRead | kShareDenyWrite), 1);
  // The refusal comes back as result 0, and the file keeps its content.
  EXPECT_EQ(file.WriteString("x"), 0);
  EXPECT_EQ(platform::ReadAll(folder.Path("ro")), "abc");
}

}  // namespace
