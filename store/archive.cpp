// store/archive.cpp - the archive stream layout and the side-file
// transfers.
#include "store/archive.h"

#include <algorithm>
#include <cstring>

#include "core/common/le_bytes.h"
#include "platform/file.h"
#include "store/store_log.h"

namespace {

// Turns values into a byte stream and back, and moves whole streams to and from disk. The writer's
// methods all end in an append to one buffer. On the reading side Take is the single gate: it
// checks the bounds, moves the position and keeps the failed state, so a caller may chain reads
// and look at the result once. The mark values here must mean the same to WriteString and
// ReadString, and to WriteCount and ReadCount. The side-file functions treat the bytes as opaque.
constexpr uint8_t kLongTextMark = 0xFF;
constexpr uint16_t kWideTextMark = 0xFFFE;  // a text of 16-bit characters
// Serves two layouts: after kLongTextMark it announces a 32-bit text length, and at the start of a
// count it announces a 32-bit count.
constexpr uint16_t kHugeMark = 0xFFFF;

}  // namespace

void CArchiveWriter::WriteWord(uint16_t value) {
  uint8_t bytes[2];
  PutLe16(bytes, value);
  WriteBytes(bytes, sizeof bytes);
}

void CArchiveWriter::WriteDword(uint32_t value) {
  uint8_t bytes[4];
  PutLe32(bytes, value);
  WriteBytes(bytes, sizeof bytes);
}

void CArchiveWriter::WriteDouble(double value) {
  uint64_t bits = 0;
  // The bits go through an integer so that PutLe64 fixes the byte order: 1.5 becomes six zero
  // bytes, then F8 3F.
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t bytes[8];
  PutLe64(bytes, bits);
  WriteBytes(bytes, sizeof bytes);
}

void CArchiveWriter::WriteBytes(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

// A length of 254 is the single byte FE, while 300 becomes FF 2C 01. The 16-bit form stops short
// of 0xFFFE because ReadString takes that word as the mark for wide characters and refuses it.
void CArchiveWriter::WriteString(const std::string& text) {
  const std::size_t length = text.size();
  if (length < kLongTextMark) {
    WriteByte(static_cast<uint8_t>(length));
  } else if (length < kWideTextMark) {
    WriteByte(kLongTextMark);
    WriteWord(static_cast<uint16_t>(length));
  } else {
    WriteByte(kLongTextMark);
    WriteWord(kHugeMark);
    WriteDword(static_cast<uint32_t>(length));
  }
  WriteBytes(text.data(), length);
}

void CArchiveWriter::WriteCount(std::size_t count) {
  // Counts have no wide mark, so 0xFFFE is still an ordinary 16-bit count here, unlike in
  // WriteString.
  if (count < kHugeMark) {
    WriteWord(static_cast<uint16_t>(count));
  } else {
    WriteWord(kHugeMark);
    WriteDword(static_cast<uint32_t>(count));
  }
}

void CArchiveWriter::WriteStringList(const std::vector<std::string>& texts) {
  WriteCount(texts.size());
  for (const std::string& text : texts) WriteString(text);
}

bool CArchiveReader::Take(std::size_t size, const uint8_t** at) {
  // Comparing with what remains, not adding to the position first, means a huge size cannot
  // overflow the check. A refused read leaves the position and the caller's pointer alone, but
  // every later read fails too.
  if (!m_isOk || size > Remaining()) {
    m_isOk = false;
    return false;
  }
  *at = m_data + m_position;
  m_position += size;
  return true;
}

bool CArchiveReader::ReadByte(uint8_t& value) {
  const uint8_t* at = nullptr;
  // Take runs before m_isOk is returned, so the result covers this read and any earlier failure.
  // The value is 0 when the read fails.
  value = Take(1, &at) ? at[0] : 0;
  return m_isOk;
}

bool CArchiveReader::ReadWord(uint16_t& value) {
  const uint8_t* at = nullptr;
  value = Take(2, &at) ? GetLe16(at) : 0;
  return m_isOk;
}

bool CArchiveReader::ReadDword(uint32_t& value) {
  const uint8_t* at = nullptr;
  value = Take(4, &at) ? GetLe32(at) : 0;
  return m_isOk;
}

bool CArchiveReader::ReadInt(int32_t& value) {
  uint32_t word = 0;
  ReadDword(word);
  // ReadDword leaves 0 on failure, so the value is 0 then. The bytes FE FF FF FF come back as -2.
  value = static_cast<int32_t>(word);
  return m_isOk;
}

bool CArchiveReader::ReadDouble(double& value) {
  const uint8_t* at = nullptr;
  const uint64_t bits = Take(8, &at) ? GetLe64(at) : 0;
  value = 0;
  if (m_isOk) std::memcpy(&value, &bits, sizeof value);
  return m_isOk;
}

bool CArchiveReader::ReadBytes(void* data, std::size_t size) {
  if (size == 0) return m_isOk;  // an empty block may have no address
  const uint8_t* at = nullptr;
  if (Take(size, &at)) {
    std::memcpy(data, at, size);
  } else {
    // A block is copied whole or not at all; on failure the caller's memory is zeroed, so no old
    // content remains in it.
    std::memset(data, 0, size);
  }
  return m_isOk;
}

bool CArchiveReader::ReadString(std::string& text) {
  // Cleared before the first read, so every early return leaves an empty text.
  text.clear();
  uint8_t shortLength = 0;
  if (!ReadByte(shortLength)) return false;
  std::size_t length = shortLength;
  if (shortLength == kLongTextMark) {
    uint16_t wordLength = 0;
    if (!ReadWord(wordLength)) return false;
    length = wordLength;
    if (wordLength == kWideTextMark) {
      // Texts of 16-bit characters are never written by this system.
      m_isOk = false;
      return false;
    }
    if (wordLength == kHugeMark) {
      uint32_t dwordLength = 0;
      if (!ReadDword(dwordLength)) return false;
      length = dwordLength;
    }
  }
  const uint8_t* at = nullptr;
  // The length is checked against the data before any memory is taken for the text, so a prefix
  // that claims 4 GiB fails at once.
  if (!Take(length, &at)) return false;
  text.assign(reinterpret_cast<const char*>(at), length);
  return true;
}

bool CArchiveReader::ReadCount(std::size_t& count, std::size_t minItemSize) {
  count = 0;
  uint16_t word = 0;
  if (!ReadWord(word)) return false;
  std::size_t value = word;
  if (word == kHugeMark) {
    uint32_t dword = 0;
    if (!ReadDword(dword)) return false;
    value = dword;
  }
  // Dividing what is left avoids the overflow that multiplying the count could bring. With 3 bytes
  // left and a minimum of 1, a count of 1000 is refused. A minItemSize of 0 turns the check off.
  if (minItemSize > 0 && value > Remaining() / minItemSize) {
    m_isOk = false;
    return false;
  }
  count = value;
  return true;
}

bool CArchiveReader::ReadStringList(std::vector<std::string>& texts) {
  texts.clear();
  std::size_t count = 0;
  // Every text takes at least its one-byte length.
  if (!ReadCount(count, 1)) return false;
  // ReadCount has already limited the count to the bytes left, which keeps this reservation in
  // proportion to the data.
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    if (!ReadString(text)) {
      // Texts read so far are dropped, so the caller sees either the full list or an empty one.
      texts.clear();
      return false;
    }
    texts.push_back(std::move(text));
  }
  return true;
}

std::string FixedText(const uint8_t* area, std::size_t size) {
  // An empty area may have no bytes behind it at all.
  if (size == 0) return {};
  const auto* begin = reinterpret_cast<const char*>(area);
  // The search is bounded by the area, since a full area has no NUL: five bytes "ab", 0, "cd" give
  // "ab".
  const auto* end = static_cast<const char*>(std::memchr(begin, 0, size));
  return std::string(begin, end != nullptr ? end : begin + size);
}

void SetFixedText(uint8_t* area, std::size_t size, const std::string& text, std::size_t maxLength) {
  const std::size_t length = std::min({text.size(), maxLength, size});
  // Zeroing the whole area first removes the tail of a longer old text. With size 8 and maxLength
  // 7, "abcdefghij" is stored as "abcdefg" and one zero byte.
  std::memset(area, 0, size);
  std::memcpy(area, text.data(), length);
}

bool ReadSideFile(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  platform::File file;
  if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::DenyWrite,
                 platform::FileCreate::OpenExisting)) {
    return false;
  }
  const int64_t size = file.Size();
  if (size < 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  // A short read counts as failure, so the caller never gets part of a file. An empty file skips
  // the read and succeeds.
  if (size > 0 && file.ReadAt(0, bytes.data(), size) != size) {
    bytes.clear();
    return false;
  }
  return true;
}

bool WriteSideFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".new";
  platform::File file;
  if (!file.Open(temporary, platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite,
                 platform::FileCreate::CreateAlways)) {
    StoreLog(kLogError, "Cannot create " + temporary + ": " + file.LastErrorText());
    return false;
  }
  // Flushed before the rename, so the old file is replaced only after the new bytes were handed on
  // without an error.
  bool isWritten = file.WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size())) && file.Flush();
  // Fetched right after the write, before the close and the cleanup make further calls.
  std::string why = file.LastErrorText();
  // A failed close counts as a failed write and stops the rename below.
  if (!file.Close()) isWritten = false;
  if (isWritten && !platform::RenameFile(temporary, path)) {
    isWritten = false;
    why = "cannot rename it over the old file";
  }
  if (!isWritten) {
    StoreLog(kLogError, "Cannot write " + path + ": " + why);
    // The result is dropped because the failure is already logged and false is returned either
    // way.
    static_cast<void>(platform::RemoveFile(temporary));
  }
  return isWritten;
}
