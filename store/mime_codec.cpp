// store/mime_codec.cpp - transfer encodings. Base64 itself is Crypto++'s;
// the line framing around it is ours.
#include "store/mime_codec.h"

#include <cryptopp/base64.h>

#include <vector>

#include "store/data_source.h"
#include "store/mime_entity.h"
#include "store/store_log.h"

namespace {

// Turns the bytes of a data source into mail transfer encodings, and encoded text back into bytes.
// EncodeContent and DecodeContent pick the codec by its code. The encoders read through
// SourceReader, which opens or rewinds the source, and write piece by piece, so a failure can
// leave part of the output in the target. The 7bit, 8bit and binary encoders share one loop,
// EncodeChecked, with different limits. The decoders take the whole text as a string; those for
// quoted-printable and uuencode write once, at the end.
constexpr unsigned kBase64LineBytes = 57;
// The limit is tested before a byte is added: 72 pending characters still take a "=XX", giving 75,
// and the "=" of the soft break makes 76.
constexpr unsigned kQuotedLineLimit = 72;
constexpr unsigned kUULineBytes = 45;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Opens the source for reading when it is closed, and closes it on the way
// out only in that case (a memory source keeps its data).
class SourceReader {
 public:
  // A source that is already open is rewound, so encoding starts at its first byte wherever an
  // earlier reader left it. m_opened then stays false and the destructor leaves the source open.
  // Check Ok() before calling Fill.
  explicit SourceReader(CHVDataSource& source) : m_source(source) {
    if (!source.IsOpen()) {
      m_opened = source.Open(kOpenRead | kShareDenyWrite | kOpenBinary) != 0;
      m_ok = m_opened;
    } else {
      source.SeekToBegin();
    }
  }
  ~SourceReader() {
    if (m_opened) m_source.Close();
  }
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;
  bool Ok() const { return m_ok; }
  // Fills the block unless the data ends; false when the source fails.
  bool Fill(std::vector<char>& block, unsigned want, unsigned& got) {
    got = 0;
    // Read may return less than asked for, so it is repeated until the block is full. The encoders
    // rely on a short block meaning the end of the data: base64 pads it and uuencode stops after
    // it.
    while (got < want) {
      const unsigned n = m_source.Read(block.data() + got, want - got);
      if (n == kDataSourceError) return false;
      if (n == 0) break;
      got += n;
    }
    return true;
  }

 private:
  CHVDataSource& m_source;
  bool m_opened = false;
  bool m_ok = true;
};

// Copies the source in blocks, checking each line's length (and NULs);
// without a target it only checks.
int EncodeChecked(CHVDataSource& source, CHVDataSource* target, unsigned blockSize, unsigned maxLine,
                  bool refuseNul) {
  SourceReader reader(source);
  if (!reader.Ok()) return kMimeNoSource;
  std::vector<char> block(blockSize);
  // lineLength and previous outlive the block, since a line end may be split. With 996 characters
  // before a CR LF, the first 997-byte block of the 7bit check ends with the CR and the LF opens
  // the next.
  unsigned lineLength = 0;
  char previous = '\0';
  for (;;) {
    unsigned got = 0;
    if (!reader.Fill(block, blockSize, got)) return kMimeNoSource;
    if (got == 0) return kMimeOk;
    // A maxLine of 0 turns off the whole scan, the NUL test included.
    if (maxLine > 0) {
      for (unsigned i = 0; i < got; ++i) {
        const char c = block[i];
        if (refuseNul && c == '\0') return kMimeNulIn7Bit;
        // Only the pair CR LF ends a line; a CR or LF on its own counts as a character.
        if (c == '\n' && previous == '\r') {
          lineLength = 0;
        } else {
          ++lineLength;
          // A CR is counted but not measured, as it may begin the line end: 996 characters and the
          // CR make 997, then the LF resets the count.
          if (c != '\r' && lineLength > maxLine) return kMimeLineTooLong;
        }
        previous = c;
      }
    }
    // The block that fails the scan is not written, but those before it are already in the target.
    if (target != nullptr && !target->Write(block.data(), got)) return kMimeMessageWriteFailed;
  }
}

bool WriteText(CHVDataSource& target, const std::string& text) {
  return target.Write(text.data(), static_cast<unsigned>(text.size())) != 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// MessageEnd flushes the decoder, so a group without its padding still yields its bytes: "QQ"
// gives "A". The early return serves the second "=" of "==", which finds nothing collected.
std::string Base64Group(const std::string& characters) {
  if (characters.empty()) return std::string();
  CryptoPP::Base64Decoder decoder;
  decoder.Put(reinterpret_cast<const CryptoPP::byte*>(characters.data()), characters.size());
  decoder.MessageEnd();
  std::string out(static_cast<std::size_t>(decoder.MaxRetrievable()), '\0');
  decoder.Get(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
  return out;
}

// With nothing attached, the encoder keeps its output for Get. MessageEnd adds the padding, so a
// line that is not the last must hold a multiple of three bytes; 57 bytes are 19 groups and give
// 76 characters.
std::string Base64Line(const char* bytes, unsigned count) {
  CryptoPP::Base64Encoder encoder(nullptr, /*insertLineBreaks=*/false);
  encoder.Put(reinterpret_cast<const CryptoPP::byte*>(bytes), count);
  encoder.MessageEnd();
  std::string out(static_cast<std::size_t>(encoder.MaxRetrievable()), '\0');
  encoder.Get(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
  return out;
}

}  // namespace

int Encode7Bit(CHVDataSource& source, CHVDataSource& target) {
  return EncodeChecked(source, &target, kMax7BitLine + 1, kMax7BitLine, true);
}

// Must keep the same limits as Encode7Bit, or the two would answer differently.
int Check7Bit(CHVDataSource& source) { return EncodeChecked(source, nullptr, kMax7BitLine + 1, kMax7BitLine, true); }

int Encode8Bit(CHVDataSource& source, CHVDataSource& target) {
  return EncodeChecked(source, &target, kMax8BitLine + 1, kMax8BitLine, false);
}

int EncodeBinary(CHVDataSource& source, CHVDataSource& target) {
  return EncodeChecked(source, &target, 1000, 0, false);
}

int EncodeBase64(CHVDataSource& source, CHVDataSource& target) {
  try {
    SourceReader reader(source);
    if (!reader.Ok()) return kMimeNoSource;
    std::vector<char> block(kBase64LineBytes);
    for (;;) {
      unsigned got = 0;
      if (!reader.Fill(block, kBase64LineBytes, got)) return kMimeNoSource;
      if (got == 0) return kMimeOk;
      const std::string line = Base64Line(block.data(), got) + "\r\n";
      if (!WriteText(target, line)) return kMimeMessageWriteFailed;
      // A short line is the last one and already padded. Data of an exact multiple of 57 bytes
      // leaves through the got == 0 test instead, without an extra empty line.
      if (got < kBase64LineBytes) return kMimeOk;
    }
  } catch (...) {
    StoreLogCaught("EncodeBase64");
    return kMimeNoSource;
  }
}

int EncodeQuotedPrintable(CHVDataSource& source, CHVDataSource& target) {
  try {
    SourceReader reader(source);
    if (!reader.Ok()) return kMimeNoSource;
    std::vector<char> block(4096);
    // Carries the unfinished line from one block to the next, so soft breaks do not depend on
    // where a block ends.
    std::string line;
    unsigned got = 0;
    if (!reader.Fill(block, static_cast<unsigned>(block.size()), got)) return kMimeNoSource;
    while (got > 0) {
      std::string out;
      for (unsigned i = 0; i < got; ++i) {
        const unsigned char c = static_cast<unsigned char>(block[i]);
        // The break is added only when another byte follows, so the output never ends in a soft
        // break.
        if (line.size() > kQuotedLineLimit) {
          out += line + "=\r\n";
          line.clear();
        }
        const bool literal = (c >= 33 && c <= 60) || (c >= 62 && c <= 126) || c == ' ' || c == '\t';
        if (literal) {
          line += static_cast<char>(c);
        } else {
          line += '=';
          line += kHexDigits[c >> 4];
          line += kHexDigits[c & 0x0F];
        }
      }
      if (!out.empty() && !WriteText(target, out)) return kMimeMessageWriteFailed;
      if (!reader.Fill(block, static_cast<unsigned>(block.size()), got)) return kMimeNoSource;
    }
    // A blank or tab that ends the data would end a line of the message,
    // where transports may strip it: it goes out escaped.
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      // A blank found here is a literal, as an escape ends in a hexadecimal digit. Escaping it
      // adds two characters, at most 73 to 75, so the line needs no further break.
      const unsigned char last = static_cast<unsigned char>(line.back());
      line.pop_back();
      line += '=';
      line += kHexDigits[last >> 4];
      line += kHexDigits[last & 0x0F];
    }
    if (!line.empty() && !WriteText(target, line)) return kMimeMessageWriteFailed;
    return kMimeOk;
  } catch (...) {
    StoreLogCaught("EncodeQuotedPrintable");
    return kMimeNoSource;
  }
}

int EncodeUU(CHVDataSource& source, CHVDataSource& target) {
  try {
    SourceReader reader(source);
    if (!reader.Ok()) return kMimeNoSource;
    std::string name;
    // A line end in the name would split the begin line, and the decoder would read the remainder
    // as data.
    for (char c : source.GetName()) name += (c == '\r' || c == '\n') ? ' ' : c;
    if (!WriteText(target, "begin 777 " + name + "\r\n")) return kMimeMessageWriteFailed;
    std::vector<char> block(kUULineBytes);
    for (;;) {
      unsigned got = 0;
      if (!reader.Fill(block, kUULineBytes, got)) return kMimeNoSource;
      if (got == 0) break;
      // The length character is the byte count plus 32: 45 gives "M", 3 gives "#".
      std::string line(1, static_cast<char>(got + 32));
      for (unsigned i = 0; i < got; i += 3) {
        const unsigned b0 = static_cast<unsigned char>(block[i]);
        // Bytes missing from the last group count as zero; the decoder drops them again by the
        // length character.
        const unsigned b1 = i + 1 < got ? static_cast<unsigned char>(block[i + 1]) : 0;
        const unsigned b2 = i + 2 < got ? static_cast<unsigned char>(block[i + 2]) : 0;
        // "Cat" is 67, 97, 116. Its four six-bit values are 16, 54, 5 and 52, which plus 32 give
        // "0V%T".
        line += static_cast<char>((b0 >> 2) + 32);
        line += static_cast<char>((((b0 << 4) | (b1 >> 4)) & 0x3F) + 32);
        line += static_cast<char>((((b1 << 2) | (b2 >> 6)) & 0x3F) + 32);
        line += static_cast<char>((b2 & 0x3F) + 32);
      }
      line += "\r\n";
      if (!WriteText(target, line)) return kMimeMessageWriteFailed;
      if (got < kUULineBytes) break;
    }
    // The line holding a single blank has length zero and ends the data; an empty source gets it
    // too.
    if (!WriteText(target, " \r\nend\r\n")) return kMimeMessageWriteFailed;
    return kMimeOk;
  } catch (...) {
    StoreLogCaught("EncodeUU");
    return kMimeNoSource;
  }
}

int EncodeContent(CHVDataSource& source, CHVDataSource& target, int encoding) {
  switch (encoding) {
    case kEncoding7Bit:
      return Encode7Bit(source, target);
    case kEncoding8Bit:
      return Encode8Bit(source, target);
    case kEncodingBinary:
      return EncodeBinary(source, target);
    case kEncodingBase64:
      return EncodeBase64(source, target);
    case kEncodingQuotedPrintable:
      return EncodeQuotedPrintable(source, target);
    case kEncodingUUEncode:
      return EncodeUU(source, target);
    case kEncodingBinHex:
      return kMimeBinHexUnsupported;
    default:
      return kMimeUnknownEncoding;
  }
}

int DecodeBase64(const std::string& content, CHVDataSource& target) {
  try {
    // "=" ends a group: what was collected before it is decoded on its own.
    std::string decoded;
    std::string group;
    for (char c : content) {
      if (IsBase64Char(c)) {
        group += c;
      } else if (c == '=') {
        decoded += Base64Group(group);
        group.clear();
      }
      // decoded grows only at a "=", so text padded just once stays in group until then. The limit
      // serves content made of many padded groups.
      if (decoded.size() >= 65536) {
        if (!WriteText(target, decoded)) return kMimeTargetWriteFailed;
        decoded.clear();
      }
    }
    // Decodes what follows the last "=", or the whole content when it has no padding.
    decoded += Base64Group(group);
    if (!decoded.empty() && !WriteText(target, decoded)) return kMimeTargetWriteFailed;
    return kMimeOk;
  } catch (...) {
    StoreLogCaught("DecodeBase64");
    return kMimeTargetWriteFailed;
  }
}

int DecodeQuotedPrintable(const std::string& content, CHVDataSource& target) {
  try {
    std::string out;
    out.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
      const char c = content[i];
      if (c != '=') {
        out += c;
        continue;
      }
      if (i + 1 < content.size() &&
          (content[i + 1] == ' ' || content[i + 1] == '\t' || content[i + 1] == '\r')) {
        // A soft break: skip to the next LF.
        const std::size_t lf = content.find('\n', i + 1);
        // With no LF left, the soft break runs to the end of the content and nothing after the "="
        // is kept.
        if (lf == std::string::npos) break;
        i = lf;
        continue;
      }
      if (i + 1 < content.size() && content[i + 1] == '\n') {
        ++i;  // a soft break written with a bare LF
        continue;
      }
      // "=41" is 4 * 16 + 1 = 65, "A". Without two valid digits, as in "=zz", the "=" is copied
      // and the characters after it are read as ordinary text.
      if (i + 2 < content.size() && HexValue(content[i + 1]) >= 0 && HexValue(content[i + 2]) >= 0) {
        out += static_cast<char>(HexValue(content[i + 1]) * 16 + HexValue(content[i + 2]));
        i += 2;
        continue;
      }
      out += c;  // a stray "=" stays as it is
    }
    if (!out.empty() && !WriteText(target, out)) return kMimeTargetWriteFailed;
    return kMimeOk;
  } catch (...) {
    StoreLogCaught("DecodeQuotedPrintable");
    return kMimeTargetWriteFailed;
  }
}

int DecodeUU(const std::string& content, CHVDataSource& target) {
  try {
    std::size_t at = 0;
    // Find the line that begins "begin ".
    for (;;) {
      // Content without a begin line is not an error: the answer is kMimeOk and nothing is
      // written.
      if (at >= content.size()) return kMimeOk;
      if (content.compare(at, 6, "begin ") == 0) break;
      const std::size_t lf = content.find('\n', at);
      if (lf == std::string::npos) return kMimeOk;
      at = lf + 1;
    }
    std::size_t lf = content.find('\n', at);
    at = lf == std::string::npos ? content.size() : lf + 1;
    std::string out;
    while (at < content.size()) {
      lf = content.find('\n', at);
      std::string line = content.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
      at = lf == std::string::npos ? content.size() : lf + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // An empty line ends the data just as "end" does; it may be the zero-length line whose blank
      // was stripped on the way.
      if (line == "end" || line.empty()) break;
      const char lengthChar = line[0];
      if (lengthChar < ' ' || lengthChar > '`') return kMimeTargetWriteFailed;
      // The mask makes a backquote (96 - 32 = 64) count as zero, the same as a blank. The data
      // characters below are masked for the same reason.
      const unsigned count = static_cast<unsigned>(lengthChar - ' ') & 0x3F;
      if (count == 0) break;
      // One length character plus four for each started group of three bytes: 45 bytes need 61
      // characters, 1 byte needs 5.
      const std::size_t needed = 1 + (count + 2) / 3 * 4;
      if (line.size() < needed) {
        // Trailing blanks (zero bits) are often stripped in transit and are
        // put back; a line short by more than one group is damaged.
        if (needed - line.size() > 3) return kMimeTargetWriteFailed;
        // "!00" announces one byte and lacks two of its five characters. With the blanks back, the
        // first two values, 16 and 16, give 65, "A".
        line.append(needed - line.size(), ' ');
      }
      unsigned produced = 0;
      // The byte count ends the loop, not the line length, so characters after the last needed
      // group are ignored.
      for (std::size_t i = 1; produced < count; i += 4) {
        unsigned v[4];
        for (int k = 0; k < 4; ++k) {
          const char ch = line[i + k];
          if (ch < ' ' || ch > '`') return kMimeTargetWriteFailed;
          v[k] = static_cast<unsigned>(ch - ' ') & 0x3F;
        }
        const char bytes[3] = {static_cast<char>((v[0] << 2) | (v[1] >> 4)),
                               static_cast<char>(((v[1] & 0x0F) << 4) | (v[2] >> 2)),
                               static_cast<char>(((v[2] & 0x03) << 6) | v[3])};
        for (int k = 0; k < 3 && produced < count; ++k, ++produced) out += bytes[k];
      }
    }
    // Written only after the whole text has decoded, so a damaged line leaves nothing in the
    // target.
    if (!out.empty() && !WriteText(target, out)) return kMimeTargetWriteFailed;
    return kMimeOk;
  } catch (...) {
    StoreLogCaught("DecodeUU");
    return kMimeTargetWriteFailed;
  }
}

int DecodeContent(const std::string& content, int encoding, CHVDataSource& target) {
  switch (encoding) {
    case kEncodingBase64:
      return DecodeBase64(content, target);
    case kEncodingQuotedPrintable:
      return DecodeQuotedPrintable(content, target);
    case kEncodingUUEncode:
      return DecodeUU(content, target);
    case kEncodingBinHex:
      return kMimeBinHexUnsupported;
    case kEncoding7Bit:
    case kEncoding8Bit:
    case kEncodingBinary:
    case kEncodingMultipart:
      // These encodings hold the bytes as they are, so the content is copied without repeating the
      // encoder's checks.
      if (!content.empty() && !WriteText(target, content)) return kMimeTargetWriteFailed;
      return kMimeOk;
    default:
      return kMimeUnknownEncoding;
  }
}
