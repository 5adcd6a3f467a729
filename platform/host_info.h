// platform/host_info.h - what the host says about itself: its name and
// IPv4 addresses, a volume's size and free space, the file data not yet
// written, the kernel's release.
// Contract: every query answers false (or empty) on failure and changes no
// output then. IPv4 addresses are 32-bit words in network byte order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The host's name; empty when it cannot be had.
std::string HostName();
// The IPv4 addresses a name resolves to (the hosts file and DNS, as the C
// library resolves), in its order without duplicates; false when the name
// does not resolve.
bool ResolveIPv4(const std::string& name, std::vector<uint32_t>& out);
// Dotted quad to address; false for anything but four decimal numbers
// 0..255 without leading zeros (ParseDottedAddress's reading, which also
// takes 255.255.255.255 here).
bool ParseIPv4(const std::string& text, uint32_t& out);
std::string FormatIPv4(uint32_t address);

struct VolumeInfo {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;  // available to this process's user
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t serialNumber = 0;
  std::string name;
};
// Decision: a cluster is the file system's fragment size, in 512-byte
// sectors; the serial number is the low word of the file system id; the
// volume name is the file system's type name (e.g. "ext4"), or empty.
bool QueryVolume(const std::string& path, VolumeInfo& out);

// The bytes of file data the system holds written but not yet on the
// disk, or being written there now (all file systems together).
bool QueryUnwrittenFileBytes(uint64_t& out);

struct SystemRelease {
  std::string system;   // "Linux"
  std::string release;  // kernel release, "6.1.0-18-amd64"
  std::string version;  // kernel build text
  std::string machine;  // processor kind, "x86_64"
};
bool QuerySystemRelease(SystemRelease& out);

// Where the distribution describes itself (key=value lines).
inline constexpr const char* kOsReleaseFile = "/etc/os-release";

}  // namespace platform
