// store/archive.h - the binary stream layout of the class library's
// archive (little-endian words, counted texts, counted text lists), and
// whole-file reading and writing for the side files written in it.
// Contract: CArchiveWriter appends to a byte buffer and never fails.
// CArchiveReader reads from a byte buffer it does not own; every read past
// the end, and every count or length larger than what is left, makes the
// read fail and the reader stay failed (IsOk false) without touching the
// caller's value beyond clearing it. Nothing throws.
// Layout: a text is a length prefix and its bytes without a terminator:
// one byte when the length is below 0xFF; else 0xFF and a 16-bit length
// when below 0xFFFE; else 0xFF, 0xFFFF and a 32-bit length. A count (of a
// text list) is 16-bit when below 0xFFFF, else 0xFFFF and a 32-bit count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CArchiveWriter {
 public:
  void WriteByte(uint8_t value) { m_bytes.push_back(value); }
  void WriteWord(uint16_t value);
  void WriteDword(uint32_t value);
  void WriteInt(int32_t value) { WriteDword(static_cast<uint32_t>(value)); }
  void WriteDouble(double value);
  void WriteBytes(const void* data, std::size_t size);
  void WriteString(const std::string& text);
  void WriteCount(std::size_t count);
  // The list's count, then each text.
  void WriteStringList(const std::vector<std::string>& texts);

  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

class CArchiveReader {
 public:
  // Requires: the bytes outlive the reader.
  CArchiveReader(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  explicit CArchiveReader(const std::vector<uint8_t>& bytes) : CArchiveReader(bytes.data(), bytes.size()) {}

  // Each returns IsOk() after the read.
  bool ReadByte(uint8_t& value);
  bool ReadWord(uint16_t& value);
  bool ReadDword(uint32_t& value);
  bool ReadInt(int32_t& value);
  bool ReadDouble(double& value);
  bool ReadBytes(void* data, std::size_t size);
  bool ReadString(std::string& text);
  // A count that claims more items than `minItemSize` bytes each could
  // fill in what is left fails the reader.
  bool ReadCount(std::size_t& count, std::size_t minItemSize);
  bool ReadStringList(std::vector<std::string>& texts);

  bool IsOk() const { return m_isOk; }
  std::size_t Remaining() const { return m_size - m_position; }
  bool IsAtEnd() const { return m_position == m_size; }

 private:
  bool Take(std::size_t size, const uint8_t** at);

  const uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_position = 0;
  bool m_isOk = true;
};

// A text in a fixed area of a record: up to its first NUL, or the whole
// area when it holds none.
std::string FixedText(const uint8_t* area, std::size_t size);
// Copies at most maxLength (and at most size) bytes; the rest is zeroed.
void SetFixedText(uint8_t* area, std::size_t size, const std::string& text, std::size_t maxLength);

// The whole file into `bytes` (replaced). False, with `bytes` empty, when
// the file is missing or cannot be read.
bool ReadSideFile(const std::string& path, std::vector<uint8_t>& bytes);
// Replaces the file with exactly `bytes`: written beside it under a
// temporary name and renamed over it only when every byte was written, so a
// failure leaves the old file as it was. False (logged) on failure.
bool WriteSideFile(const std::string& path, const std::vector<uint8_t>& bytes);
