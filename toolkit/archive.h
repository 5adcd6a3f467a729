// toolkit/archive.h - the binary archives of saved menu and toolbar state:
// little-endian 32-bit words, single bytes and counted strings, as the
// class library's archive writes them into a memory file.
// Contract: a counted string is its length (one byte below 255; else 0xFF
// and a 16-bit length below 0xFFFF; else 0xFF, 0xFFFF and a 32-bit length)
// followed by its bytes without terminator. The reader never reads past the
// end: a read that would answers false, and the reader stays failed.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace toolkit {

class CArchiveWriter {
 public:
  void Write32(uint32_t value);
  void Write8(uint8_t value);
  void WriteString(const std::string& text);
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

class CArchiveReader {
 public:
  explicit CArchiveReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
  [[nodiscard]] bool Read32(uint32_t& value);
  [[nodiscard]] bool Read8(uint8_t& value);
  // A string longer than the bytes left fails without allocating it.
  [[nodiscard]] bool ReadString(std::string& text);
  bool AtEnd() const { return m_pos == m_bytes.size(); }
  size_t Remaining() const { return m_bytes.size() - m_pos; }
  bool Failed() const { return m_failed; }

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_pos = 0;
  bool m_failed = false;
};

}  // namespace toolkit
