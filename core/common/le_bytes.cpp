// core/common/le_bytes.cpp - little-endian words and the bounded reader.
#include "core/common/le_bytes.h"

#include <bit>

// Appends little-endian words and doubles to byte strings and reads them back, a double as two
// words with the low one first. LeReader checks what remains before each read and advances only
// when the read succeeds.
void AppendLe32(std::string& out, uint32_t value) {
  char bytes[4];
  PutLe32(bytes, value);
  out.append(bytes, sizeof bytes);
}

void AppendLeDouble(std::string& out, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  AppendLe32(out, static_cast<uint32_t>(bits));
  AppendLe32(out, static_cast<uint32_t>(bits >> 32));
}

uint32_t Le32At(const std::string& data, size_t at) { return GetLe32(data.data() + at); }

double LeDoubleAt(const std::string& data, size_t at) {
  // Both words are widened first, since a 32-bit value cannot be shifted by 32.
  return std::bit_cast<double>(uint64_t(Le32At(data, at)) | uint64_t(Le32At(data, at + 4)) << 32);
}

bool LeReader::U32(uint32_t& value) {
  if (Remaining() < 4) return false;
  value = Le32At(m_data, m_at);
  m_at += 4;
  return true;
}

bool LeReader::Double(double& value) {
  if (Remaining() < 8) return false;
  value = LeDoubleAt(m_data, m_at);
  m_at += 8;
  return true;
}

bool LeReader::Bytes(size_t count, std::string& out) {
  if (Remaining() < count) return false;
  out.assign(m_data, m_at, count);
  m_at += count;
  return true;
}
