// core/tools/settings_tool.cpp - the commands of pelmora-settings:
//   get SECTION VALUE
//   set SECTION VALUE [--string|--expand|--dword|--binary|--multi] DATA...
//   delete SECTION [VALUE]
//   export [SECTION]
//   effective [SECTION]
//   --help, --version
// SECTION is a subkey of the product key ("General", "Services\Service1");
// VALUE "" names the default value. A value the server reads is written
// with the kind it is read as (see settings_catalog.h).
#include "core/tools/settings_tool.h"

#include <cryptopp/hex.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>

#include "core/common/le_bytes.h"
#include "core/settings.h"
#include "core/common/settings_catalog.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "platform/version.h"

namespace {

// Goes to the error stream for a malformed command, and to the output, followed by kHelp, when
// help was asked for.
constexpr const char* kUsage =
    "usage: pelmora-settings get SECTION VALUE\n"
    "       pelmora-settings set SECTION VALUE [--string|--expand|--dword|--binary|--multi] DATA...\n"
    "       pelmora-settings delete SECTION [VALUE]\n"
    "       pelmora-settings export [SECTION]\n"
    "       pelmora-settings effective [SECTION]\n"
    "       pelmora-settings --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Reads and changes the settings file named by CORVANE_REGISTRY.\n"
    "  get        print one value (addresses as dotted quads)\n"
    "  set        write one value; a value the server reads is written with the kind it is\n"
    "             read as (numbers, addresses as \"127.0.0.1\", texts), anything else refused\n"
    "  delete     remove a value, or a section with everything below it\n"
    "  export     the settings as REGEDIT4 text\n"
    "  effective  every value the server reads with the value it uses: \"(set; default D)\"\n"
    "             when the file sets it, \"(default)\" when the server's own default applies;\n"
    "             values the file holds that the server does not read are listed last\n"
    "Exit status: 0 done, 1 no such section or value, 2 bad command line or a refused\n"
    "kind, 3 the file could not be read or written.\n";

// An empty section means the product key itself; "Services\Service1" is appended as it stands, so
// its backslash leads one key deeper.
std::string SectionKey(const std::string& section) {
  return section.empty() ? kProductKey : std::string(kProductKey) + "\\" + section;
}

std::string HexText(const std::vector<uint8_t>& data) {
  // With no attached target the encoder keeps its output inside; MessageEnd completes it and
  // MaxRetrievable then gives the length. The false selects lower-case digits. Empty data gives an
  // empty string.
  CryptoPP::HexEncoder encoder(nullptr, false);
  encoder.Put(data.data(), data.size());
  encoder.MessageEnd();
  std::string hex(size_t(encoder.MaxRetrievable()), '\0');
  encoder.Get(reinterpret_cast<CryptoPP::byte*>(hex.data()), hex.size());
  return hex;
}

// "01ff" or "01,ff" -> bytes; false on anything but pairs of hex digits.
bool ParseHex(std::string text, std::vector<uint8_t>& data) {
  // Commas go first, so that the length test counts digits alone: "01,ff" is 4 digits, 2 bytes. An
  // empty text passes and gives no bytes. The digits are checked here because HexDecoder skips
  // characters it does not know instead of reporting them.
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
  // The sign is taken off before the "0x" test, so "-0x10" works too and gives 0xFFFFFFF0. A
  // second sign, a plus or a space is refused by from_chars.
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
  // Requires that the whole text was used, so "25x" and a bare "0x" fail. number is left untouched
  // on every failure.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
  // The 64-bit value lets 4294967296 be seen as too large instead of wrapping to 0. Negative
  // numbers go down to -2147483648, stored as 0x80000000; "-1" becomes 0xFFFFFFFF.
  if (value > (isNegative ? uint64_t(0x80000000u) : uint64_t(0xFFFFFFFFu))) return false;
  number = isNegative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
  return true;
}

// Prints by stored type, each text on a line of its own. A number whose data is not exactly 4
// bytes fails the second test and ends up as hex at the bottom, as do binary and other types.
void PrintValue(uint32_t type, const std::vector<uint8_t>& data, std::ostream& out) {
  if (type == platform::REG_SZ || type == platform::REG_EXPAND_SZ) {
    // Stops at the first NUL, so the stored terminator is not printed; data without one is printed
    // whole.
    out << std::string(data.begin(), std::find(data.begin(), data.end(), uint8_t(0))) << '\n';
  } else if (type == platform::REG_DWORD && data.size() == 4) {
    out << GetLe32(data.data()) << '\n';
  } else if (type == platform::REG_MULTI_SZ) {
    auto it = data.begin();
    // An empty string marks the end of the list: "a\0b\0\0" prints a and b. Data that lacks its
    // final NULs ends the loop as well, because the step below does not move past the end.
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
  // The comma operator prints the usage and then returns the status. args[0] is the command
  // itself, so three arguments mean "get SECTION VALUE".
  if (args.size() != 3) return err << kUsage, kToolUsage;
  platform::RegKey key;
  long result = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionKey(args[1]), key);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Skipped when the key did not open, so one result covers both steps: a missing section and a
  // missing value both reach the "no value" message.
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
  // An address is kept in network order, so its bytes in stored order are the four parts: 7f 00 00
  // 01 is 127.0.0.1. PrintValue would show the same data as 16777343. Address data of another type
  // or size still goes to PrintValue.
  if (info != nullptr && info->kind == SettingKind::kAddress && type == platform::REG_DWORD && data.size() == 4) {
    out << int(data[0]) << '.' << int(data[1]) << '.' << int(data[2]) << '.' << int(data[3]) << '\n';
    return kToolDone;
  }
  PrintValue(type, data, out);
  return kToolDone;
}

// "a.b.c.d" -> the address as the settings keep it (network order): the
// server's own reading (four decimal numbers, none with a leading zero, not
// 255.255.255.255), so that what is written is what the server reads.
bool ParseDottedQuad(const std::string& text, uint32_t& address) {
  return platform::ParseDottedAddress(text, &address);
}

// The write as the server will read it: a value the server reads as a
// number (or an address) is written as one, a text given for it converted
// when it is one, refused otherwise; a number is refused for a text value.
// Values the server does not read are written as given. false: refused
// (told on err).
bool CheckKind(const std::vector<std::string>& args, std::string& option, std::vector<std::string>& items,
               std::ostream& out, std::ostream& err) {
  const SettingInfo* info = FindSetting(args[1], args[2]);
  // No kind to enforce: the value goes through with whatever option was given, and Set itself
  // rejects an unknown option or malformed data.
  if (info == nullptr || info->kind == SettingKind::kBinary) return true;
  const std::string where = args[1] + "\\" + args[2];
  // Set uses --string when no option is given, so a plain "set SECTION VALUE 25" arrives here as
  // text and can still be converted.
  const bool isText = option == "--string" || option == "--expand";
  switch (info->kind) {
    case SettingKind::kNumber:
    case SettingKind::kAddress: {
      uint32_t given = 0;
      // An address given as a number is one the server can listen on.
      if (option == "--dword" && (info->kind == SettingKind::kNumber || items.size() != 1 ||
                                  !ParseNumber(items[0], given) || given != 0xFFFFFFFFu)) {
        return true;
      }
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
          << (info->kind == SettingKind::kAddress
                  ? "an address: give a dotted quad of four decimal numbers 0 to 255 without leading zeros "
                    "(127.0.0.1), not 255.255.255.255, or --dword"
                  : "a number: give a decimal number or --dword")
          << "; nothing was written\n";
      return false;
    }
    case SettingKind::kAddressText: {
      // Read as a text by the server: a dotted quad is written as one, and
      // a number given with --dword is turned into its dotted quad.
      uint32_t address = 0;
      // Passes unchanged, so the text keeps its --string or --expand type; address serves only for
      // the check.
      if (isText && items.size() == 1 && ParseDottedQuad(items[0], address)) return true;
      uint32_t number = 0;
      if (option == "--dword" && items.size() == 1 && ParseNumber(items[0], number)) {
        // The lowest byte is the first part, matching the stored order of a numeric address:
        // 50331775 (0x0300007F) gives 127.0.0.3.
        const std::string dotted = std::to_string(number & 0xFF) + "." + std::to_string((number >> 8) & 0xFF) +
                                   "." + std::to_string((number >> 16) & 0xFF) + "." + std::to_string(number >> 24);
        // Sends the result through the same check as a typed address, which turns away
        // 255.255.255.255.
        if (ParseDottedQuad(dotted, address)) {
          option = "--string";
          items = {dotted};
          out << "pelmora-settings: " << where << " is read as a text: written as \"" << items[0] << "\"\n";
          return true;
        }
      }
      err << "pelmora-settings: " << where
          << " is an address read as a text: give a dotted quad of four decimal numbers 0 to 255 without leading "
             "zeros (127.0.0.3), not 255.255.255.255; nothing was written\n";
      return false;
    }
    case SettingKind::kText:
    case SettingKind::kSecret:
      // A number is not turned into text here, unlike for an address: --dword is refused, and the
      // user has to repeat the command with --string.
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
  // A fourth argument that starts with "--" is taken as the option, so data that itself starts
  // that way needs an explicit --string before it.
  std::string option = args[3].starts_with("--") ? args[3] : "--string";
  std::vector<std::string> items(args.begin() + (args[3].starts_with("--") ? 4 : 3), args.end());
  // Has to run before the type is chosen, since it may replace both option and items. A refusal
  // returns before anything is written.
  if (!CheckKind(args, option, items, out, err)) return kToolUsage;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (option == "--string" || option == "--expand") {
    // Text with spaces must arrive as one quoted argument. An empty argument counts as one item
    // and is stored as a single NUL; an option with nothing after it is a usage error.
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
    // Stored as 4 bytes, lowest first, the form PrintValue reads back: 25 becomes 19 00 00 00.
    PutLe32(data.data(), number);
  } else if (option == "--binary") {
    if (items.size() != 1 || !ParseHex(items[0], data)) {
      err << "pelmora-settings: --binary takes pairs of hexadecimal digits\n";
      return kToolUsage;
    }
    type = kRegBinary;
  } else if (option == "--multi") {
    for (const std::string& item : items) {
      // An empty string would end the list early when read back: "a", "", "b" would return as "a"
      // alone.
      if (item.empty()) {
        err << "pelmora-settings: a multi-string cannot hold an empty string\n";
        return kToolUsage;
      }
      data.insert(data.end(), item.begin(), item.end());
      data.push_back(0);
    }
    // The extra NUL closes the list: "a" and "bc" are stored as 61 00 62 63 00 00. With no items
    // it is the only byte, an empty list.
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
  // The number of arguments decides: "delete SECTION" removes the section, while a third argument,
  // even an empty one, names a value, "" being the default value.
  if (args.size() == 2) {
    // Elsewhere in this tool "" stands for the product key, the parent of the sections, so an
    // empty name is turned away before any deletion.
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
  // The export is collected here first and printed only on success, so a failure leaves no half
  // export on the output.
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

// The value as a line shows it ("" for none).
std::string ValueText(const SettingInfo* info, uint32_t type, const std::vector<uint8_t>& data) {
  // Tested before the type, so a secret's stored data does not reach the listing whatever form it
  // has.
  if (info != nullptr && info->kind == SettingKind::kSecret) return "(enciphered)";
  if (info != nullptr && info->kind == SettingKind::kAddress && type == platform::REG_DWORD && data.size() == 4) {
    return std::to_string(data[0]) + "." + std::to_string(data[1]) + "." + std::to_string(data[2]) + "." +
           std::to_string(data[3]);
  }
  std::ostringstream text;
  // PrintValue ends each text with a line break. The trailing ones are removed and the inner ones
  // turned into commas, so a list of a and b becomes "a,b" and the listing keeps one line per
  // value.
  PrintValue(type, data, text);
  std::string out = text.str();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  for (char& c : out) {
    if (c == '\n') c = ',';
  }
  return out;
}

// Every section of the file below the product key ("General",
// "Services\Service1", ...), parents before their children.
void CollectSections(const std::string& section, std::vector<std::string>& sections) {
  platform::RegKey key;
  // When the key cannot be opened nothing is added. For the product key that leaves the whole list
  // empty, and Effective then lists the catalogue with its defaults.
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionKey(section), key) != platform::ERROR_SUCCESS) {
    return;
  }
  std::vector<std::string> children;
  std::string name;
  // The names are gathered completely before the recursion below goes deeper.
  for (uint32_t i = 0; platform::RegEnumKeyEx(key, i, name) == platform::ERROR_SUCCESS; ++i) children.push_back(name);
  for (const std::string& child : children) {
    // Names stay relative to the product key, the form SectionKey expects and the catalogue is
    // matched against.
    const std::string full = section.empty() ? child : section + "\\" + child;
    sections.push_back(full);
    CollectSections(full, sections);
  }
}

// The values of a section: name, type, data (file order).
struct FileValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Set by Effective once a line has been printed for the value. It stops a second catalogue
  // entry, and the closing list of unread values, from showing it again.
  bool shown = false;
};
std::vector<FileValue> SectionValues(const std::string& section) {
  std::vector<FileValue> values;
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionKey(section), key) != platform::ERROR_SUCCESS) {
    return values;
  }
  // One object is refilled for each value and copied into the list; shown is not touched by the
  // enumeration, so each copy starts out as false.
  FileValue value;
  for (uint32_t i = 0; platform::RegEnumValue(key, i, value.name, &value.type, &value.data) == platform::ERROR_SUCCESS;
       ++i) {
    values.push_back(value);
  }
  return values;
}

bool SameText(const std::string& a, const std::string& b) {
  // Ignores letter case. The sizes must be compared first, because std::equal is given no end for
  // b and would read past a shorter one. The casts keep bytes above 127 from reaching toupper as
  // negative numbers.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Tells a catalogue name that stands for a family of values from one that names a single value.
bool HasWildcard(const char* text) { return std::strpbrk(text, "#*") != nullptr; }

// `effective [SECTION]`: the catalogue section by section, each catalogue
// section once per section of the file it names (or once as itself, with
// the defaults, when the file has none); then what the file holds that
// the server does not read.
int Effective(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() > 2) return err << kUsage, kToolUsage;
  const std::string only = args.size() == 2 ? args[1] : "";
  std::vector<std::string> sections;
  CollectSections("", sections);
  std::map<std::string, std::vector<FileValue>> values;  // by section as the file names it
  // Everything is read once, up front. Both passes below work on these same objects, which is how
  // the shown marks of the first pass reach the second.
  for (const std::string& section : sections) values[section] = SectionValues(section);

  out << "# settings file " << platform::RegistryFilePath()
      << "; (set ...): the file sets the value, (default): the server's own value\n";
  // The section asked for may be written as the file names it or as the catalogue's pattern, in
  // any letter case. No section asked for lets everything through.
  auto wanted = [&only](const std::string& section, const char* pattern) {
    return only.empty() || SameText(only, section) || SameText(only, pattern);
  };
  auto line = [&out](const std::string& section, const std::string& name, const std::string& value,
                     const std::string& note) { out << section << '\\' << name << " = " << value << " (" << note << ")\n"; };
  std::vector<std::string> patterns;
  for (const SettingInfo& info : SettingsCatalog()) {
    // Keeps each pattern once, in order of first appearance, so the listing follows the catalogue.
    if (std::find(patterns.begin(), patterns.end(), info.section) == patterns.end()) patterns.push_back(info.section);
  }
  int shown = 0;
  for (const std::string& pattern : patterns) {
    std::vector<std::string> concrete;
    for (const std::string& section : sections) {
      if (SettingSectionMatches(pattern, section)) concrete.push_back(section);
    }
    // Without a matching section in the file the pattern stands in for one. It has no values, so
    // each of its entries is listed with its default.
    if (concrete.empty()) concrete.push_back(pattern);
    for (const std::string& section : concrete) {
      if (!wanted(section, pattern.c_str())) continue;
      // count is asked first because operator[] would add an empty entry for a pattern the file
      // has no section for.
      std::vector<FileValue>* held = values.count(section) != 0 ? &values[section] : nullptr;
      for (const SettingInfo& info : SettingsCatalog()) {
        if (pattern != info.section) continue;
        bool found = false;
        // Goes through all values of the section without stopping at the first match, since an
        // entry with a wildcard can match several and each gets its own line. A null held means no
        // rounds at all.
        for (FileValue* value = held ? held->data() : nullptr; held && value != held->data() + held->size(); ++value) {
          // A value an earlier, named entry showed is not shown again by a
          // family's pattern ("Status\DiskUsage" and "Status\*").
          if (value->shown || !SettingSectionMatches(info.name, value->name)) continue;
          found = value->shown = true;
          line(section, value->name, ValueText(&info, value->type, value->data),
               std::string("set; default ") + (info.defaultText[0] != '\0' ? info.defaultText : "none"));
          ++shown;
        }
        // Reached with found still false when the file sets nothing for this entry; a family is
        // then listed once under its pattern.
        if (!found) {
          line(section, info.name, info.defaultText, HasWildcard(info.name) ? "default; none set" : "default");
          ++shown;
        }
      }
    }
  }
  for (const std::string& section : sections) {
    for (const FileValue& value : values[section]) {
      // The pattern passed is empty, so with a filter the unread values appear only if the section
      // was asked for by its own name; a filter given as a pattern does not bring them in.
      if (value.shown || !wanted(section, "")) continue;
      // Keeps a value the catalogue knows out of the unread list even when no line has shown it.
      if (FindSetting(section, value.name) != nullptr) continue;
      line(section, value.name, ValueText(nullptr, value.type, value.data), "set; not read by the server");
      ++shown;
    }
  }
  // Without a filter an empty result is no error. With one, it means that neither the catalogue
  // nor the file had a line to show for that name.
  if (shown == 0 && !only.empty()) {
    err << "pelmora-settings: the server reads no section \"" << only << "\"\n";
    return kToolNotFound;
  }
  return kToolDone;
}

}  // namespace

// Passes args on whole, with the command still at index 0, which the argument counts in the
// handlers rely on. Results go to out, usage and errors to err, and the return value is the exit
// status of the program. An exception from any command ends as kToolFailed.
int RunSettingsTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) return err << kUsage, kToolUsage;
    const std::string& command = args[0];
    if (command == "--version" && args.size() == 1) {
      // Has to run before the version text is fetched; if that text is still empty, the platform's
      // version text is printed instead.
      LoadProgramVersion();
      const std::string& text = GetProgramVersionText();
      out << "pelmora-settings " << (text.empty() ? platform::GetProgramVersionText() : text) << '\n';
      return kToolDone;
    }
    if (command == "get") return Get(args, out, err);
    if (command == "set") return Set(args, out, err);
    if (command == "delete") return Delete(args, err);
    if (command == "export") return Export(args, out, err);
    if (command == "effective") return Effective(args, out, err);
    // Help with further arguments does not match and is answered like an unknown command: the
    // usage on err and kToolUsage. The same goes for --version above.
    if ((command == "--help" || command == "-h" || command == "help") && args.size() == 1) {
      out << kUsage << kHelp;
      return kToolDone;
    }
    err << kUsage;
    return kToolUsage;
  } catch (...) {
    err << "pelmora-settings: unexpected failure\n";
    return kToolFailed;
  }
}
