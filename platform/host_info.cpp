// platform/host_info.cpp - gethostname, getaddrinfo, statvfs and uname.
#include "platform/host_info.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/file_system_types_internal.h"
#include "platform/socket.h"

namespace platform {
namespace {

std::string FileSystemTypeName(long type) {
  switch (static_cast<unsigned long>(type)) {
    case kExt4FileSystem: return "ext4";
    case kTmpFileSystem: return "tmpfs";
    case kBtrfsFileSystem: return "btrfs";
    case kXfsFileSystem: return "xfs";
    case kOverlayFileSystem: return "overlay";
    case kNfsFileSystem: return "nfs";
    default: return "";
  }
}

}  // namespace

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

bool ResolveIPv4(const std::string& name, std::vector<uint32_t>& out) {
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return false;
  std::vector<uint32_t> found;
  for (struct addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    uint32_t address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
    if (std::find(found.begin(), found.end(), address) == found.end()) found.push_back(address);
  }
  freeaddrinfo(result);
  out = std::move(found);
  return true;
}

bool ParseIPv4(const std::string& text, uint32_t& out) {
  // Decision: one reading of a dotted quad for the resolver, the settings
  // and the settings tool: ParseDottedAddress's (four decimal numbers, none
  // with a leading zero, and nothing after them, a NUL byte included, which
  // inet_pton on the text's C form would not see). Only the all-ones
  // address, which that reading keeps from listeners, is an address here.
  if (text == "255.255.255.255") {
    out = 0xFFFFFFFFu;
    return true;
  }
  uint32_t address = 0;
  if (!ParseDottedAddress(text, &address)) return false;
  out = address;
  return true;
}

std::string FormatIPv4(uint32_t address) {
  struct in_addr in {};
  in.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &in, text, sizeof text) == nullptr) return "";
  return text;
}

bool QueryVolume(const std::string& path, VolumeInfo& out) {
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return false;
  VolumeInfo info;
  uint64_t fragment = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  info.totalBytes = static_cast<uint64_t>(vfs.f_blocks) * fragment;
  info.freeBytes = static_cast<uint64_t>(vfs.f_bavail) * fragment;
  info.bytesPerSector = fragment >= 512 ? 512 : static_cast<uint32_t>(fragment);
  info.sectorsPerCluster = static_cast<uint32_t>(fragment / info.bytesPerSector);
  info.serialNumber = static_cast<uint32_t>(vfs.f_fsid);
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) == 0) info.name = FileSystemTypeName(static_cast<long>(fs.f_type));
  out = info;
  return true;
}

bool QueryUnwrittenFileBytes(uint64_t& out) {
  // The "Dirty:" and "Writeback:" lines of /proc/meminfo, in kB.
  FILE* info = std::fopen("/proc/meminfo", "re");
  if (info == nullptr) return false;
  char line[128];
  uint64_t total = 0;
  int found = 0;
  while (found < 2 && std::fgets(line, sizeof line, info) != nullptr) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "Dirty: %llu kB", &kb) == 1 || std::sscanf(line, "Writeback: %llu kB", &kb) == 1) {
      total += static_cast<uint64_t>(kb) * 1024;
      ++found;
    }
  }
  std::fclose(info);
  if (found < 2) return false;
  out = total;
  return true;
}

bool QuerySystemRelease(SystemRelease& out) {
  struct utsname names {};
  if (uname(&names) != 0) return false;
  out.system = names.sysname;
  out.release = names.release;
  out.version = names.version;
  out.machine = names.machine;
  return true;
}

}  // namespace platform
