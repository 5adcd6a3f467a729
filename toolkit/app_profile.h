// toolkit/app_profile.h - the application profile where the window classes
// keep their state between runs: sections of integer and binary values
// under the application's key.
// Contract: reads never fail loudly (a missing value gives the default or
// false); writes answer whether the value is on disk. CRegistryProfile keeps
// the sections as subkeys of a key of the settings registry (the product
// key for the console), so a section "S" with value "V" is the registry
// value "<key>\S" "V": integers as REG_DWORD, binaries as REG_BINARY.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

class CAppProfile {
 public:
  virtual ~CAppProfile() = default;
  // false when the application has no registry key or profile name, or its
  // key cannot be opened: state that needs the key is then neither saved
  // nor loaded.
  virtual bool CanOpenAppKey() = 0;
  virtual int GetProfileInt(std::string_view section, std::string_view entry, int defaultValue) = 0;
  virtual bool WriteProfileInt(std::string_view section, std::string_view entry, int value) = 0;
  // true with the bytes when the value exists as a binary value.
  virtual bool GetProfileBinary(std::string_view section, std::string_view entry,
                                std::vector<uint8_t>& out) = 0;
  virtual bool WriteProfileBinary(std::string_view section, std::string_view entry,
                                  std::span<const uint8_t> data) = 0;
};

// A binary value with an integer value beside it that holds its length
// (the saved state of menus and toolbars). Read gives true with the bytes
// only when both exist and agree: a length that does not match is a
// damaged record. Write writes the binary value, then the length.
bool ReadSizedBinary(CAppProfile& profile, std::string_view section, std::string_view value,
                     std::string_view sizeValue, std::vector<uint8_t>& out);
bool WriteSizedBinary(CAppProfile& profile, std::string_view section, std::string_view value,
                      std::string_view sizeValue, std::span<const uint8_t> data);

class CRegistryProfile : public CAppProfile {
 public:
  // appKey: the key below HKEY_LOCAL_MACHINE ("" means no registry key).
  explicit CRegistryProfile(std::string appKey) : m_appKey(std::move(appKey)) {}
  bool CanOpenAppKey() override;
  int GetProfileInt(std::string_view section, std::string_view entry, int defaultValue) override;
  bool WriteProfileInt(std::string_view section, std::string_view entry, int value) override;
  bool GetProfileBinary(std::string_view section, std::string_view entry, std::vector<uint8_t>& out) override;
  bool WriteProfileBinary(std::string_view section, std::string_view entry,
                          std::span<const uint8_t> data) override;

 private:
  std::string SectionPath(std::string_view section) const;
  std::string m_appKey;
};

}  // namespace toolkit
