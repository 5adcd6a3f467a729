// core/common/le_bytes.cpp - little-endian words and the bounded reader.
#include "core/common/le_bytes.h"

#include <bit>

void AppendLe32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendLeDouble(std::string& out, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  AppendLe32(out, static_cast<uint32_t>(bits));
  AppendLe32(out, static_cast<uint32_t>(bits >> 32));
}

uint32_t Le32At(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(uint8_t(data[at + size_t(i)])) << (8 * i);
  return value;
}

double LeDoubleAt(const std::string& data, size_t at) {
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
