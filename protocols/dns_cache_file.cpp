// protocols/dns_cache_file.cpp - "dnscache.dat" and "mxcache.dat".
//
// Both files are a u32 version (2 for addresses, 1 for MX) and then records
// until the end of the file, integers little-endian. A record is 137 bytes:
//   0  u32       time stored, seconds since 1970 UTC
//   4  char[125] name, at most 125 characters, zero padded
//   129 u32      hits
//   133 u32      count of list items
// followed by its list: count IPv4 addresses of 4 bytes in network order
// (address file), or count host names each as a u32 length (characters
// plus the terminating zero) and that many bytes (MX file).
//
// Every length and count is checked against what the file still holds; a
// file that fails any check is deleted and its map starts empty.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/settings.h"
#include "platform/process.h"
#include "protocols/dns_cache.h"

namespace {

constexpr uint32_t kDnsFileVersion = 2;
constexpr uint32_t kMxFileVersion = 1;
constexpr size_t kRecordSize = 137;
constexpr size_t kNameField = 125;
// A host name as the MX cache keeps it: 255 characters and the zero.
constexpr uint32_t kMaxHostLength = 256;
// Far above 501 records of the largest kind; anything bigger is not ours.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

// Reads the whole file; false when it can't be opened or is absurdly large.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileSize) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void DeleteFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Sequential bounded reads over a file's bytes.
class FileReader {
 public:
  explicit FileReader(const std::vector<uint8_t>& data) : m_data(data) {}
  size_t Left() const { return m_data.size() - m_pos; }
  bool AtEnd() const { return m_pos == m_data.size(); }
  bool U32(uint32_t& value) {
    if (Left() < 4) return false;
    const uint8_t* p = m_data.data() + m_pos;
    value = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    m_pos += 4;
    return true;
  }
  bool Bytes(size_t count, const uint8_t*& p) {
    if (Left() < count) return false;
    p = m_data.data() + m_pos;
    m_pos += count;
    return true;
  }

 private:
  const std::vector<uint8_t>& m_data;
  size_t m_pos = 0;
};

struct RecordHead {
  uint32_t timeStored = 0;
  std::string name;
  uint32_t hits = 0;
  uint32_t count = 0;
};

bool ReadHead(FileReader& in, RecordHead& head) {
  const uint8_t* name = nullptr;
  if (!in.U32(head.timeStored) || !in.Bytes(kNameField, name) || !in.U32(head.hits) || !in.U32(head.count)) {
    return false;
  }
  head.name.assign(reinterpret_cast<const char*>(name),
                   strnlen(reinterpret_cast<const char*>(name), kNameField));
  return true;
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutHead(std::vector<uint8_t>& out, uint32_t timeStored, const std::string& name, uint32_t hits,
             size_t count) {
  PutU32(out, timeStored);
  size_t used = std::min(name.size(), kNameField);
  out.insert(out.end(), name.begin(), name.begin() + used);
  out.insert(out.end(), kNameField - used, 0);
  PutU32(out, hits);
  PutU32(out, static_cast<uint32_t>(count));
}

// Decision: the file is written in full to a new file beside it and renamed
// over the old one, so a failed write never leaves half a cache behind. The
// new file's name carries the process id: the server instances sharing a
// store save their caches into one folder, and never into one new file.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".new" + std::to_string(platform::CurrentProcessId());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      DeleteFile(temporary);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) DeleteFile(temporary);
}

}  // namespace

void CDnsCache::LoadDnsFile() {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(m_dnsFilePath, data)) return;
  m_dnsMap.clear();
  FileReader in(data);
  uint32_t version = 0;
  bool sound = in.U32(version) && version == kDnsFileVersion;
  while (sound && !in.AtEnd()) {
    RecordHead head;
    const uint8_t* list = nullptr;
    // An entry without an address would answer a lookup with nothing.
    sound = ReadHead(in, head) && head.count > 0 && head.count <= in.Left() / 4 &&
            in.Bytes(size_t(head.count) * 4, list);
    if (!sound || !IsFresh(head.timeStored, m_settings.dnsCacheLife)) continue;
    DnsAddressRecord record;
    record.timeStored = head.timeStored;
    record.name = head.name;
    record.hits = head.hits;
    record.addresses.resize(head.count);
    for (uint32_t i = 0; i < head.count; ++i) std::memcpy(record.addresses[i].data(), list + 4 * i, 4);
    m_dnsMap.insert_or_assign(head.name, std::move(record));
  }
  if (!sound) {
    m_dnsMap.clear();
    DeleteFile(m_dnsFilePath);
  }
}

bool CDnsCache::LoadMxFile() {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(m_mxFilePath, data)) return true;
  m_mxMap.clear();
  if (data.empty()) return true;
  FileReader in(data);
  uint32_t version = 0;  // written as 1; any value is read
  bool sound = in.U32(version);
  while (sound && !in.AtEnd()) {
    RecordHead head;
    sound = ReadHead(in, head) && head.count <= in.Left() / 5;  // each host takes 5 bytes or more
    MxCacheRecord record;
    for (uint32_t i = 0; sound && i < head.count; ++i) {
      uint32_t length = 0;
      const uint8_t* text = nullptr;
      sound = in.U32(length) && length >= 2 && length <= kMaxHostLength && in.Bytes(length, text) &&
              text[length - 1] == 0;
      if (sound) {
        record.hosts.emplace_back(reinterpret_cast<const char*>(text),
                                  strnlen(reinterpret_cast<const char*>(text), length));
        sound = !record.hosts.back().empty();
      }
    }
    if (!sound || !IsFresh(head.timeStored, m_settings.mxCacheLife)) continue;
    record.timeStored = head.timeStored;
    record.name = head.name;
    record.hits = head.hits;
    m_mxMap.insert_or_assign(head.name, std::move(record));
  }
  if (!sound) {
    m_mxMap.clear();
    DeleteFile(m_mxFilePath);
  }
  return sound;
}

bool CDnsCache::Load(const std::string& folder) {
  std::scoped_lock lock(m_lock);
  m_dnsFilePath = JoinPath(folder, "dnscache.dat");
  m_mxFilePath = JoinPath(folder, "mxcache.dat");
  LoadDnsFile();
  return LoadMxFile();
}

void CDnsCache::Save() {
  std::scoped_lock lock(m_lock);
  if (m_dnsFilePath.empty()) return;
  std::vector<uint8_t> bytes;
  PutU32(bytes, kDnsFileVersion);
  for (const auto& [name, record] : m_dnsMap) {
    PutHead(bytes, record.timeStored, record.name, record.hits, record.addresses.size());
    for (const platform::Ipv4Bytes& address : record.addresses)
      bytes.insert(bytes.end(), address.begin(), address.end());
  }
  WriteFile(m_dnsFilePath, bytes);

  bytes.clear();
  PutU32(bytes, kMxFileVersion);
  for (const auto& [name, record] : m_mxMap) {
    PutHead(bytes, record.timeStored, record.name, record.hits, record.hosts.size());
    for (const std::string& host : record.hosts) {
      PutU32(bytes, static_cast<uint32_t>(host.size() + 1));
      bytes.insert(bytes.end(), host.begin(), host.end());
      bytes.push_back(0);
    }
  }
  WriteFile(m_mxFilePath, bytes);
}

void CDnsCache::ClearDns() {
  std::scoped_lock lock(m_lock);
  m_dnsMap.clear();
  if (!m_dnsFilePath.empty()) DeleteFile(m_dnsFilePath);
}

void CDnsCache::ClearMx() {
  std::scoped_lock lock(m_lock);
  m_mxMap.clear();
  if (!m_mxFilePath.empty()) DeleteFile(m_mxFilePath);
}
