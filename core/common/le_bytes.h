// core/common/le_bytes.h - little-endian words and doubles in byte
// strings: what the binary side files of the server are written with, and
// a reader that never reads past the end of what it was given.
// Contract: plain functions and a value-type reader; nothing throws beyond
// std::string's allocation. The *At functions require the bytes to be
// there (the caller checked the size); LeReader checks it for every read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

void AppendLe32(std::string& out, uint32_t value);
// The double's eight bytes, low word first.
void AppendLeDouble(std::string& out, double value);
// Requires: at + 4 (at + 8) <= data.size().
uint32_t Le32At(const std::string& data, size_t at);
double LeDoubleAt(const std::string& data, size_t at);

// Reads forward through a byte string. Each read takes its bytes and
// returns true, or returns false and takes nothing when fewer remain.
class LeReader {
 public:
  explicit LeReader(const std::string& data) : m_data(data) {}
  bool U32(uint32_t& value);
  bool Double(double& value);
  bool Bytes(size_t count, std::string& out);
  size_t Remaining() const { return m_data.size() - m_at; }

 private:
  const std::string& m_data;
  size_t m_at = 0;
};
