// toolkit/app_profile.cpp - the profile over the settings registry.
#include "toolkit/app_profile.h"

#include "core/common/le_bytes.h"
#include "platform/registry.h"

namespace toolkit {

// Reads a block only when the length stored beside it agrees. The default of -1 doubles as the
// sign that no length is stored, so a stored -1 also counts as missing. A stored 16 beside a
// 12-byte block fails, while 0 beside an empty block succeeds. On failure out keeps its old
// contents.
bool ReadSizedBinary(CAppProfile& profile, std::string_view section, std::string_view value,
                     std::string_view sizeValue, std::vector<uint8_t>& out) {
  int size = profile.GetProfileInt(section, sizeValue, -1);
  if (size == -1) return false;
  std::vector<uint8_t> data;
  if (!profile.GetProfileBinary(section, value, data)) return false;
  if (size < 0 || size_t(size) != data.size()) return false;
  out = std::move(data);
  return true;
}

bool WriteSizedBinary(CAppProfile& profile, std::string_view section, std::string_view value,
                      std::string_view sizeValue, std::span<const uint8_t> data) {
  bool written = profile.WriteProfileBinary(section, value, data);
  // The length is written even when the block write failed, because it stands left of the &&. If
  // just one of the two lands, ReadSizedBinary refuses the pair unless the old and new lengths
  // happen to match.
  return profile.WriteProfileInt(section, sizeValue, int(data.size())) && written;
}

// An empty section means the application key itself; with m_appKey "A", section "B" gives "A\B".
std::string CRegistryProfile::SectionPath(std::string_view section) const {
  std::string path = m_appKey;
  if (!section.empty()) path += "\\" + std::string(section);
  return path;
}

// Opens through the create call, so a key that does not exist yet is made by this check.
bool CRegistryProfile::CanOpenAppKey() {
  if (m_appKey.empty()) return false;
  platform::RegKey key;
  return platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, m_appKey, key) == platform::ERROR_SUCCESS;
}

int CRegistryProfile::GetProfileInt(std::string_view section, std::string_view entry, int defaultValue) {
  if (m_appKey.empty()) return defaultValue;
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionPath(section), key) != platform::ERROR_SUCCESS)
    return defaultValue;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (platform::RegQueryValueEx(key, entry, type, data) != platform::ERROR_SUCCESS) return defaultValue;
  // A value of another type or length counts as missing, so the caller gets the default and cannot
  // tell the cases apart.
  if (type != platform::REG_DWORD || data.size() != 4) return defaultValue;
  // The stored bits are taken as signed: 0xFFFFFFFF comes back as -1.
  return int(GetLe32(data.data()));
}

bool CRegistryProfile::WriteProfileInt(std::string_view section, std::string_view entry, int value) {
  if (m_appKey.empty()) return false;
  platform::RegKey key;
  // Creating instead of opening lets the first write to a section make its key.
  if (platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, SectionPath(section), key) != platform::ERROR_SUCCESS)
    return false;
  uint8_t bytes[4];
  // Fixed little-endian bytes, the order GetProfileInt decodes.
  PutLe32(bytes, uint32_t(value));
  return platform::RegSetValueEx(key, entry, platform::REG_DWORD, bytes, 4) == platform::ERROR_SUCCESS;
}

bool CRegistryProfile::GetProfileBinary(std::string_view section, std::string_view entry,
                                        std::vector<uint8_t>& out) {
  if (m_appKey.empty()) return false;
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionPath(section), key) != platform::ERROR_SUCCESS)
    return false;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (platform::RegQueryValueEx(key, entry, type, data) != platform::ERROR_SUCCESS) return false;
  if (type != platform::REG_BINARY) return false;
  // Moved only after the type check, so each failing path leaves out untouched.
  out = std::move(data);
  return true;
}

bool CRegistryProfile::WriteProfileBinary(std::string_view section, std::string_view entry,
                                          std::span<const uint8_t> data) {
  if (m_appKey.empty()) return false;
  platform::RegKey key;
  if (platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, SectionPath(section), key) != platform::ERROR_SUCCESS)
    return false;
  return platform::RegSetValueEx(key, entry, platform::REG_BINARY, data.data(), uint32_t(data.size())) ==
         platform::ERROR_SUCCESS;
}

}  // namespace toolkit
