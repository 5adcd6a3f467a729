// core/tools/settings_tool.cpp - the commands of pelmora-settings:
//   get SECTION VALUE
//   set SECTION VALUE [--string|--expand|--dword|--binary|--multi] DATA...
//   delete SECTION [VALUE]
//   export [SECTION]
//   --version
// SECTION is a subkey of the product key ("General", "Services\Service1");
// VALUE "" names the default value. A value the server reads is written
// with the kind it is read as (see settings_catalog.h).
#include "core/tools/settings_tool.h"

#include <cryptopp/hex.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ostream>

#include "core/common/le_bytes.h"
#include "core/settings.h"
#include "core/settings_catalog.h"
#include "platform/registry.h"
#include "platform/version.h"

namespace {

constexpr const char* kUsage =
    "usage: pelmora-settings get SECTION VALUE\n"
    "       pelmora-settings set SECTION VALUE [--string|--expand|--dword|--binary|--multi] DATA...\n"
    "       pelmora-settings delete SECTION [VALUE]\n"
    "       pelmora-settings export [SECTION]\n"
    "       pelmora-settings --version\n";

std::string SectionKey(const std::string& section) {
  return section.empty() ? kProductKey : std::string(kProductKey) + "\\" + section;
}

std::string HexText(const std::vector<uint8_t>& data) {
  CryptoPP::HexEncoder encoder(nullptr, false);
  encoder.Put(data.data(), data.size());
  encoder.MessageEnd();
  std::string hex(size_t(encoder.MaxRetrievable()), '\0');
  encoder.Get(reinterpret_cast<CryptoPP::byte*>(hex.data()), hex.size());
  return hex;
}

// "01ff" or "01,ff" -> bytes; false on anything but pairs of hex digits.
bool ParseHex(std::string text, std::vector<uint8_t>& data) {
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  if (text.size() % 2 != 0 || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      })) {
    return false;
  }
  CryptoPP::HexDecoder decoder;
  decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
  decoder.MessageEnd();
  data.resize(size_t(decoder.MaxRetrievable()));
  decoder.Get(data.data(), data.size());
  return true;
}

// Decimal, or hexadecimal after "0x"; a negative number is its 32-bit pattern.
bool ParseNumber(const std::string& text, uint32_t& number) {
  std::string_view digits = text;
  bool isNegative = digits.starts_with('-');
  if (isNegative) digits.remove_prefix(1);
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (value > (isNegative ? uint64_t(0x80000000u) : uint64_t(0xFFFFFFFFu))) return false;
  number = isNegative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
  return true;
}

void PrintValue(uint32_t type, const std::vector<uint8_t>& data, std::ostream& out) {
  if (type == platform::REG_SZ || type == platform::REG_EXPAND_SZ) {
    out << std::string(data.begin(), std::find(data.begin(), data.end(), uint8_t(0))) << '\n';
  } else if (type == platform::REG_DWORD && data.size() == 4) {
    out << GetLe32(data.data()) << '\n';
  } else if (type == platform::REG_MULTI_SZ) {
    auto it = data.begin();
    while (it != data.end() && *it != 0) {
      auto end = std::find(it, data.end(), uint8_t(0));
      out << std::string(it, end) << '\n';
      it = end == data.end() ? end : end + 1;
    }
  } else {
    out << HexText(data) << '\n';
  }
}

int Get(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 3) return err << kUsage, kToolUsage;
  platform::RegKey key;
  long result = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionKey(args[1]), key);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (result == platform::ERROR_SUCCESS) result = platform::RegQueryValueEx(key, args[2], type, data);
  if (result == platform::ERROR_FILE_NOT_FOUND) {
    err << "pelmora-settings: no value \"" << args[2] << "\" in section \"" << args[1] << "\"\n";
    return kToolNotFound;
  }
  if (result != platform::ERROR_SUCCESS) {
    err << "pelmora-settings: cannot read " << platform::RegistryFilePath() << ": error " << result << '\n';
    return kToolFailed;
  }
  const SettingInfo* info = FindSetting(args[1], args[2]);
  if (info != nullptr && info->kind == SettingKind::kAddress && type == platform::REG_DWORD && data.size() == 4) {
    out << int(data[0]) << '.' << int(data[1]) << '.' << int(data[2]) << '.' << int(data[3]) << '\n';
    return kToolDone;
  }
  PrintValue(type, data, out);
  return kToolDone;
}

// "a.b.c.d" -> the address as the settings keep it (network order).
bool ParseDottedQuad(const std::string& text, uint32_t& address) {
  uint32_t parts[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t end = i < 3 ? text.find('.', pos) : text.size();
    if (end == std::string::npos || end == pos || end - pos > 3) return false;
    uint32_t part = 0;
    for (size_t k = pos; k < end; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
      part = part * 10 + uint32_t(text[k] - '0');
    }
    if (part > 255) return false;
    parts[i] = part;
    pos = end + 1;
  }
  address = parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
  return true;
}

// The write as the server will read it: a value the server reads as a
// number (or an address) is written as one, a text given for it converted
// when it is one, refused otherwise; a number is refused for a text value.
// Values the server does not read are written as given. false: refused
// (told on err).
bool CheckKind(const std::vector<std::string>& args, std::string& option, std::vector<std::string>& items,
               std::ostream& out, std::ostream& err) {
  const SettingInfo* info = FindSetting(args[1], args[2]);
  if (info == nullptr || info->kind == SettingKind::kBinary) return true;
  const std::string where = args[1] + "\\" + args[2];
  const bool isText = option == "--string" || option == "--expand";
  switch (info->kind) {
    case SettingKind::kNumber:
    case SettingKind::kAddress: {
      if (option == "--dword") return true;
      uint32_t number = 0;
      if (isText && items.size() == 1 &&
          (info->kind == SettingKind::kAddress ? ParseDottedQuad(items[0], number) : ParseNumber(items[0], number))) {
        option = "--dword";
        items = {std::to_string(number)};
        out << "pelmora-settings: " << where << " is " << (info->kind == SettingKind::kAddress ? "an address" : "a number")
            << ": written as a number\n";
        return true;
      }
      err << "pelmora-settings: " << where << " is read as "
          << (info->kind == SettingKind::kAddress ? "an address: give a dotted quad (127.0.0.1) or --dword"
                                                  : "a number: give a decimal number or --dword")
          << "; nothing was written\n";
      return false;
    }
    case SettingKind::kText:
    case SettingKind::kSecret:
      if (isText) return true;
      err << "pelmora-settings: " << where << " is read as a text: give it with --string; nothing was written\n";
      return false;
    case SettingKind::kBinary:
      break;
  }
  return true;
}

int Set(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 4) return err << kUsage, kToolUsage;
  std::string option = args[3].starts_with("--") ? args[3] : "--string";
  std::vector<std::string> items(args.begin() + (args[3].starts_with("--") ? 4 : 3), args.end());
  if (!CheckKind(args, option, items, out, err)) return kToolUsage;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (option == "--string" || option == "--expand") {
    if (items.size() != 1) return err << kUsage, kToolUsage;
    type = option == "--string" ? kRegString : kRegExpandString;
    data.assign(items[0].begin(), items[0].end());
    data.push_back(0);
  } else if (option == "--dword") {
    uint32_t number = 0;
    if (items.size() != 1 || !ParseNumber(items[0], number)) {
      err << "pelmora-settings: --dword takes one number (decimal or 0x hexadecimal)\n";
      return kToolUsage;
    }
    type = kRegNumber;
    data.assign(4, 0);
    PutLe32(data.data(), number);
  } else if (option == "--binary") {
    if (items.size() != 1 || !ParseHex(items[0], data)) {
      err << "pelmora-settings: --binary takes pairs of hexadecimal digits\n";
      return kToolUsage;
    }
    type = kRegBinary;
  } else if (option == "--multi") {
    for (const std::string& item : items) {
      if (item.empty()) {
        err << "pelmora-settings: a multi-string cannot hold an empty string\n";
        return kToolUsage;
      }
      data.insert(data.end(), item.begin(), item.end());
      data.push_back(0);
    }
    data.push_back(0);
    type = kRegMultiString;
  } else {
    return err << kUsage, kToolUsage;
  }
  if (RegWriteSetting(args[1].c_str(), args[2].c_str(), type, data.data(), uint32_t(data.size())) != 1) {
    err << "pelmora-settings: cannot write " << platform::RegistryFilePath() << '\n';
    return kToolFailed;
  }
  return kToolDone;
}

int Delete(const std::vector<std::string>& args, std::ostream& err) {
  if (args.size() == 2) {
    if (args[1].empty()) return err << "pelmora-settings: name a section to delete\n", kToolUsage;
    if (RegDeleteSettingKey(args[1].c_str()) != 1) {
      err << "pelmora-settings: cannot remove section \"" << args[1] << "\" from " << platform::RegistryFilePath()
          << '\n';
      return kToolFailed;
    }
    return kToolDone;
  }
  if (args.size() != 3) return err << kUsage, kToolUsage;
  if (RegDeleteSettingValue(args[1].c_str(), args[2].c_str()) != 1) {
    err << "pelmora-settings: no value \"" << args[2] << "\" deleted in section \"" << args[1] << "\"\n";
    return kToolNotFound;
  }
  return kToolDone;
}

int Export(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() > 2) return err << kUsage, kToolUsage;
  std::string section = args.size() == 2 ? args[1] : "";
  platform::RegKey key;
  long result = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionKey(section), key);
  std::string text;
  if (result == platform::ERROR_SUCCESS) result = platform::RegExportKey(key, text);
  if (result == platform::ERROR_FILE_NOT_FOUND) {
    err << "pelmora-settings: no section \"" << section << "\"\n";
    return kToolNotFound;
  }
  if (result != platform::ERROR_SUCCESS) {
    err << "pelmora-settings: cannot read " << platform::RegistryFilePath() << ": error " << result << '\n';
    return kToolFailed;
  }
  out << text;
  return kToolDone;
}

}  // namespace

int RunSettingsTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) return err << kUsage, kToolUsage;
    const std::string& command = args[0];
    if (command == "--version" && args.size() == 1) {
      LoadProgramVersion();
      const std::string& text = GetProgramVersionText();
      out << "pelmora-settings " << (text.empty() ? platform::GetProgramVersionText() : text) << '\n';
      return kToolDone;
    }
    if (command == "get") return Get(args, out, err);
    if (command == "set") return Set(args, out, err);
    if (command == "delete") return Delete(args, err);
    if (command == "export") return Export(args, out, err);
    err << kUsage;
    return kToolUsage;
  } catch (...) {
    err << "pelmora-settings: unexpected failure\n";
    return kToolFailed;
  }
}
