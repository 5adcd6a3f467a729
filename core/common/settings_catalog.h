// core/common/settings_catalog.h - every setting the server program reads: its
// section, name, kind, default and meaning. The one table of defaults: the
// server's readers (core/settings.h, the IMAP plug-in) take a missing
// value's default from it, and the administrator's tools show it (the
// effective settings; a write checked against the kind the server reads).
// Contract: plain data, built once; any thread. A section may name a
// numbered family ("Services\Service#": # stands for any decimal number)
// or any key below a section ("Providers\*").
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class SettingKind {
  kNumber,   // 32-bit number (REG_DWORD)
  kAddress,  // IPv4 address as a 32-bit number in network order; written as a dotted quad
  kAddressText,  // IPv4 address read as a text: a dotted quad kept as a string
  kText,     // string
  kSecret,   // enciphered text (Base64), never shown in clear
  kBinary,   // bytes the server keeps for itself (dates, records)
};

struct SettingInfo {
  const char* section;
  const char* name;
  SettingKind kind;
  const char* defaultText;  // as the server uses it when the value is missing
  const char* meaning;
  // How a reader comes to the default of a missing value.
  enum class Default {
    kListed,   // defaultText is the value: a decimal number, or the text itself
    kDerived,  // defaultText says how the reader works it out (another value, the store folder)
  } source = Default::kListed;
};

// The whole catalogue, in section order.
const std::vector<SettingInfo>& SettingsCatalog();
// The entry of a value (names and sections without regard to case, numbered
// and wildcard sections matched), or null when the server does not read it.
const SettingInfo* FindSetting(const std::string& section, const std::string& name);
// Whether a concrete section ("Services\Service3") is one a catalogue
// section ("Services\Service#") names.
bool SettingSectionMatches(const std::string& pattern, const std::string& section);
// The default of a number the server reads when the value is missing: the
// listed decimal (a negative one as its 32-bit two's complement). Nothing
// when the catalogue lacks the value, it is no number, or its reader
// derives the default.
std::optional<uint32_t> SettingNumberDefault(const std::string& section, const std::string& name);
// The same for a text (a secret's enciphered text included).
std::optional<std::string> SettingTextDefault(const std::string& section, const std::string& name);
// "number", "address", "address text", "text", "secret", "binary".
const char* SettingKindName(SettingKind kind);
