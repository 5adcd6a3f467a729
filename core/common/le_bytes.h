// core/common/le_bytes.h - integers in a fixed byte order, whatever the
// machine's own: little-endian (the tables', the store's and the server's
// binary files) and big-endian (DNS, the memo and index headers that keep
// network order); little-endian words and doubles in byte strings, and a
// reader that never reads past the end of what it was given.
// Contract: plain functions and a value-type reader; nothing throws beyond
// std::string's allocation. The Get/Put and *At functions require the
// bytes to be there (2, 4 or 8; the caller checked the size); LeReader
// checks it for every read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace byte_order_detail {
template <typename T, int N>
T GetLe(const void* bytes) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  T value = 0;
  for (int i = N - 1; i >= 0; --i) value = static_cast<T>((value << 8) | b[i]);
  return value;
}
template <typename T, int N>
T GetBe(const void* bytes) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  T value = 0;
  for (int i = 0; i < N; ++i) value = static_cast<T>((value << 8) | b[i]);
  return value;
}
template <typename T, int N>
void PutLe(void* bytes, T value) {
  auto* b = static_cast<uint8_t*>(bytes);
  for (int i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
}
template <typename T, int N>
void PutBe(void* bytes, T value) {
  auto* b = static_cast<uint8_t*>(bytes);
  for (int i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(value >> (8 * (N - 1 - i)));
}
}  // namespace byte_order_detail

inline uint16_t GetLe16(const void* bytes) { return byte_order_detail::GetLe<uint16_t, 2>(bytes); }
inline uint32_t GetLe32(const void* bytes) { return byte_order_detail::GetLe<uint32_t, 4>(bytes); }
inline uint64_t GetLe64(const void* bytes) { return byte_order_detail::GetLe<uint64_t, 8>(bytes); }
inline void PutLe16(void* bytes, uint16_t value) { byte_order_detail::PutLe<uint16_t, 2>(bytes, value); }
inline void PutLe32(void* bytes, uint32_t value) { byte_order_detail::PutLe<uint32_t, 4>(bytes, value); }
inline void PutLe64(void* bytes, uint64_t value) { byte_order_detail::PutLe<uint64_t, 8>(bytes, value); }

inline uint16_t GetBe16(const void* bytes) { return byte_order_detail::GetBe<uint16_t, 2>(bytes); }
inline uint32_t GetBe32(const void* bytes) { return byte_order_detail::GetBe<uint32_t, 4>(bytes); }
inline uint64_t GetBe64(const void* bytes) { return byte_order_detail::GetBe<uint64_t, 8>(bytes); }
inline void PutBe16(void* bytes, uint16_t value) { byte_order_detail::PutBe<uint16_t, 2>(bytes, value); }
inline void PutBe32(void* bytes, uint32_t value) { byte_order_detail::PutBe<uint32_t, 4>(bytes, value); }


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
