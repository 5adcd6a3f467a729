// store/mime_codec_test.cpp - transfer encodings against known vectors,
// line lengths, soft breaks and failures of source and target.
#include "store/mime_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/data_source.h"
#include "store/mime_entity.h"

namespace {

// A target whose writes fail.
class FullTarget : public CMemDataSource {
 public:
  // Checks the codecs in memory: text goes through EncodeContent or DecodeContent by way of the
  // helpers Encoded and Decoded, and the results are compared with fixed strings or with the data
  // that went in. Lines splits encoded text so that line lengths can be measured, and AllBytes
  // supplies binary data. FullTarget answers a write with kDataSourceError, which the failure test
  // expects to come back as the codec's own write error. Success is written as 0 in the tables.
  unsigned WriteRaw(const void*, unsigned) override { return kDataSourceError; }
};

// Returns whatever the target holds, even when encoding failed. A test that passes no result
// pointer sees a failure only through the text.
std::string Encoded(const std::string& data, int encoding, int* result = nullptr) {
  CMemDataSource source(data);
  CMemDataSource target;
  const int code = EncodeContent(source, target, encoding);
  if (result != nullptr) *result = code;
  std::string out;
  target.GetCString(out);
  return out;
}

std::string Decoded(const std::string& content, int encoding, int* result = nullptr) {
  CMemDataSource target;
  const int code = DecodeContent(content, encoding, target);
  if (result != nullptr) *result = code;
  std::string out;
  target.GetCString(out);
  return out;
}

// Splits at CR LF only. A final CR LF adds no empty entry, while a last piece without one is kept:
// "ab\r\n" gives one line, and so does "ab".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      if (at < text.size()) lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The values start 11, 48, 85. As 37 is odd, 256 steps in a row give 256 different bytes, so a
// count of 256 or more covers each byte value.
std::string AllBytes(std::size_t count) {
  std::string data;
  for (std::size_t i = 0; i < count; ++i) data += static_cast<char>((i * 37 + 11) & 0xFF);
  return data;
}

// The inputs of 0 to 6 bytes cover both kinds of padding, a group without padding, and empty data,
// which gives no line at all.
TEST(Base64, KnownVectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg==\r\n"},
               {"fo", "Zm8=\r\n"},
               {"foo", "Zm9v\r\n"},
               {"foob", "Zm9vYg==\r\n"},
               {"fooba", "Zm9vYmE=\r\n"},
               {"foobar", "Zm9vYmFy\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Encoded(c.plain, kEncodingBase64), c.encoded);
    EXPECT_EQ(Decoded(c.encoded, kEncodingBase64), c.plain);
  }
}

TEST(Base64, LinesOf76Characters) {
  struct Case {
    std::size_t bytes;
    // The lengths leave out the CR LF. 58 bytes leave one over, padded to 4 characters, and 114
    // bytes must give two full lines with no empty third. The 17 lines need the vector's (count,
    // value) constructor, as braces would make a list of two numbers.
    std::vector<std::size_t> lineLengths;
  } cases[] = {{57, {76}}, {58, {76, 4}}, {114, {76, 76}}, {1000, std::vector<std::size_t>(17, 76)}};
  // 31 bytes are 11 started groups of three, hence 44 characters.
  cases[3].lineLengths.push_back(44);  // 1000 = 17 * 57 + 31 bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
    const std::string data = AllBytes(c.bytes);
    const std::string text = Encoded(data, kEncodingBase64);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    std::vector<std::size_t> lengths;
    for (const std::string& line : Lines(text)) lengths.push_back(line.size());
    EXPECT_EQ(lengths, c.lineLengths);
    EXPECT_EQ(Decoded(text, kEncodingBase64), data);
  }
}

// In "QQ==QkM=" the padding ends a first group, "A", and a second one gives "BC". Decoding it as a
// single run of bits would shift the second part. "!!" is skipped just as a line end is.
TEST(Base64, DecodingSkipsWhiteSpaceAndRestartsAfterPadding) {
  EXPECT_EQ(Decoded("Zm9v\r\n YmFy\r\n", kEncodingBase64), "foobar");
  EXPECT_EQ(Decoded("QQ==QkM=", kEncodingBase64), "ABC");
  EXPECT_EQ(Decoded("Zm9v!!YmFy", kEncodingBase64), "foobar");
}

TEST(QuotedPrintable, EncodesTable) {
  // plain is a std::string because one case holds a NUL; its length of 3 is given, since a plain
  // literal would stop after the "a".
  struct Case {
    const char* name;
    std::string plain;
    std::string encoded;
  } cases[] = {
      {"plain text", "Hello, world!", "Hello, world!"},
      {"equals sign", "a=b", "a=3Db"},
      {"CR LF are escapes of their own", "one\r\ntwo", "one=0D=0Atwo"},
      {"eight-bit and DEL", "caf\xE9\x7F", "caf=E9=7F"},
      {"NUL", std::string("a\0b", 3), "a=00b"},
      {"blank inside stays", "a b\tc", "a b\tc"},
      {"final blank escaped", "end ", "end=20"},
      {"final tab escaped", "end\t", "end=09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encoded(c.plain, kEncodingQuotedPrintable), c.encoded);
    EXPECT_EQ(Decoded(c.encoded, kEncodingQuotedPrintable), c.plain);
  }
}

// The run of "=" reaches the upper bound: 24 escapes make 72 characters, which still admits a
// 25th, and 75 plus the break's "=" is 76. The run of "x" breaks after 73 characters.
TEST(QuotedPrintable, SoftBreaksKeepLinesWithin76) {
  for (const std::string& data : {std::string(300, 'x'), AllBytes(500), std::string(200, '=')}) {
    const std::string text = Encoded(data, kEncodingQuotedPrintable);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GT(lines.size(), 1u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      EXPECT_LE(lines[i].size(), 76u);
      // Each line but the last must end in "=", or the decoder would put a real line end into the
      // data.
      if (i + 1 < lines.size()) {
        EXPECT_EQ(lines[i].back(), '=');
      }
    }
    EXPECT_NE(text.substr(text.size() - 2), "\r\n") << "the last line got a line end";
    EXPECT_EQ(Decoded(text, kEncodingQuotedPrintable), data);
  }
  EXPECT_EQ(Lines(Encoded(std::string(100, 'x'), kEncodingQuotedPrintable))[0], std::string(73, 'x') + "=");
}

// Covers soft breaks with blanks before the CR LF or with a bare LF, and digits in either case. A
// "=" without two digits, also as the last character, has to survive as text.
TEST(QuotedPrintable, DecodesTable) {
  struct Case {
    const char* encoded;
    std::string plain;
  } cases[] = {
      {"abc=\r\ndef", "abcdef"},
      {"abc= \t\r\ndef", "abcdef"},
      {"abc=\ndef", "abcdef"},
      {"=41=42", "AB"},
      {"=4a=4B", "JK"},
      {"a=zzb", "a=zzb"},
      {"line\r\nnext", "line\r\nnext"},
      {"trailing=", "trailing="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Decoded(c.encoded, kEncodingQuotedPrintable), c.plain);
  }
}

TEST(UUEncode, KnownVectorAndRoundTrip) {
  CMemDataSource cat("Cat");
  cat.SetName("cat.txt");
  CMemDataSource target;
  ASSERT_EQ(EncodeUU(cat, target), 0);
  std::string text;
  target.GetCString(text);
  EXPECT_EQ(text, "begin 777 cat.txt\r\n#0V%T\r\n \r\nend\r\n");
  EXPECT_EQ(Decoded(text, kEncodingUUEncode), "Cat");

  // 44, 45 and 46 lie on both sides of a full line, and 0 leaves just the frame around the data.
  for (std::size_t size : {0u, 1u, 44u, 45u, 46u, 1000u}) {
    SCOPED_TRACE(size);
    const std::string data = AllBytes(size);
    EXPECT_EQ(Decoded(Encoded(data, kEncodingUUEncode), kEncodingUUEncode), data);
  }
}

// "!00" lacks two characters and is filled up, while "M" announces 45 bytes and has only 4 of its
// 60 data characters. Both failing cases expect empty output, as the decoder writes nothing before
// the end.
TEST(UUEncode, DecodingTable) {
  struct Case {
    const char* name;
    std::string encoded;
    int want;
    std::string plain;
  } cases[] = {
      {"backquote for zero bits", "begin 644 x\n#0V%T\n`\nend\n", 0, "Cat"},
      {"text before begin", "junk\r\nbegin 644 x\r\n#0V%T\r\nend\r\n", 0, "Cat"},
      {"stripped trailing blanks", "begin 644 x\r\n!00\r\nend\r\n", 0, "A"},
      {"length character out of range", "begin 644 x\r\n~abc\r\nend\r\n", kMimeTargetWriteFailed, ""},
      {"line far too short", "begin 644 x\r\nM0V%T\r\nend\r\n", kMimeTargetWriteFailed, ""},
      {"no begin line", "#0V%T\r\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = -100;
    EXPECT_EQ(Decoded(c.encoded, kEncodingUUEncode, &result), c.plain);
    EXPECT_EQ(result, c.want);
  }
}

// The longest allowed lines also test the block border: 996 characters and the CR fill the 7bit
// block of 997, and 997 with the CR fill the 8bit block of 998, so the LF arrives in the next
// block.
TEST(SevenAndEightBit, LineAndByteChecks) {
  struct Case {
    const char* name;
    std::string data;
    int encoding;
    int want;
  } cases[] = {
      {"7bit line of 996", std::string(996, 'a') + "\r\nb", kEncoding7Bit, 0},
      {"7bit line of 997", std::string(997, 'a') + "\r\nb", kEncoding7Bit, kMimeLineTooLong},
      {"7bit long last line", "ok\r\n" + std::string(997, 'a'), kEncoding7Bit, kMimeLineTooLong},
      {"7bit NUL", std::string("a\0b", 3), kEncoding7Bit, kMimeNulIn7Bit},
      {"7bit many short lines",
       [] {
         std::string s;
         // 500 lines of 14 bytes make 7000 bytes, far more than one line may hold, so this passes
         // only if the count restarts at each CR LF.
         for (int i = 0; i < 500; ++i) s += "line of text\r\n";
         return s;
       }(),
       kEncoding7Bit, 0},
      {"8bit line of 997", std::string(997, '\xE9') + "\r\n", kEncoding8Bit, 0},
      {"8bit line of 998", std::string(998, '\xE9') + "\r\n", kEncoding8Bit, kMimeLineTooLong},
      {"8bit NUL allowed", std::string("a\0b", 3), kEncoding8Bit, 0},
      {"binary unchecked", std::string(5000, '\0'), kEncodingBinary, 0},
      {"binhex refused", "x", kEncodingBinHex, kMimeBinHexUnsupported},
      {"unknown code", "x", 42, kMimeUnknownEncoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = -100;
    const std::string out = Encoded(c.data, c.encoding, &result);
    EXPECT_EQ(result, c.want);
    if (c.want == 0) {
      EXPECT_EQ(out, c.data);
    }
    if (c.encoding == kEncoding7Bit) {
      CMemDataSource source(c.data);
      EXPECT_EQ(Check7Bit(source), c.want) << "the check answers as the encoder";
    }
  }
}

// The encoders meet the full target at different places: uuencode at its begin line, base64 at its
// first line, and quoted-printable only after its loop, since this short text never reaches a soft
// break.
TEST(Codecs, SourceAndTargetFailures) {
  for (int encoding : {kEncoding7Bit, kEncodingBase64, kEncodingQuotedPrintable, kEncodingUUEncode}) {
    SCOPED_TRACE(encoding);
    CMemDataSource source("some data\r\n");
    FullTarget full;
    EXPECT_EQ(EncodeContent(source, full, encoding), kMimeMessageWriteFailed);
    CFileDataSource missing("/nonexistent-folder-for-the-test/x");
    CMemDataSource target;
    EXPECT_EQ(EncodeContent(missing, target, encoding), kMimeNoSource);
    FullTarget fullDecoded;
    EXPECT_EQ(DecodeContent("QUJD", kEncodingBase64, fullDecoded), kMimeTargetWriteFailed);
  }
}

TEST(Codecs, MemorySourceKeepsItsDataAfterEncoding) {
  CMemDataSource source("keep me");
  CMemDataSource target;
  ASSERT_EQ(EncodeBase64(source, target), 0);
  // The 7 bytes of "keep me" must still be there once the encoder's reader is gone.
  EXPECT_EQ(source.GetLength(), 7);
}

}  // namespace
