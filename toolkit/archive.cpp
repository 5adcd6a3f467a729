// toolkit/archive.cpp - archive words, bytes and counted strings.
#include "toolkit/archive.h"

namespace toolkit {

void CArchiveWriter::Write32(uint32_t value) {
  for (int i = 0; i < 4; ++i) m_bytes.push_back(uint8_t(value >> (8 * i)));
}

void CArchiveWriter::Write8(uint8_t value) { m_bytes.push_back(value); }

// The length takes the shortest form that fits, so 300 bytes are preceded by 0xFF, 0x2C, 0x01. The
// middle form stops one short of 0xFFFE because ReadString takes that 16-bit value as a
// wide-character mark; a string of exactly 0xFFFE bytes therefore goes to the 32-bit form.
void CArchiveWriter::WriteString(const std::string& text) {
  size_t n = text.size();
  if (n < 0xFF) {
    Write8(uint8_t(n));
  } else if (n < 0xFFFE) {
    Write8(0xFF);
    m_bytes.push_back(uint8_t(n));
    m_bytes.push_back(uint8_t(n >> 8));
  } else {
    Write8(0xFF);
    m_bytes.push_back(0xFF);
    m_bytes.push_back(0xFF);
    Write32(uint32_t(n));
  }
  m_bytes.insert(m_bytes.end(), text.begin(), text.end());
}

bool CArchiveReader::Read8(uint8_t& value) {
  // The assignment inside the return marks the reader failed and yields false in one step.
  if (m_failed || Remaining() < 1) return !(m_failed = true);
  value = m_bytes[m_pos++];
  return true;
}

bool CArchiveReader::Read32(uint32_t& value) {
  if (m_failed || Remaining() < 4) return !(m_failed = true);
  value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(m_bytes[m_pos++]) << (8 * i);
  return true;
}

bool CArchiveReader::ReadString(std::string& text) {
  uint8_t first = 0;
  if (!Read8(first)) return false;
  uint32_t length = first;
  if (first == 0xFF) {
    if (Remaining() < 2) return !(m_failed = true);
    length = uint32_t(m_bytes[m_pos]) | uint32_t(m_bytes[m_pos + 1]) << 8;
    m_pos += 2;
    if (length == 0xFFFE) return !(m_failed = true);  // a wide-character string: not ours
    if (length == 0xFFFF && !Read32(length)) return false;
  }
  // Checked before the assign, so a false length costs no memory and the caller's text stays as it
  // was.
  if (Remaining() < length) return !(m_failed = true);
  text.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), length);
  m_pos += length;
  return true;
}

}  // namespace toolkit
