// core/os_version.cpp - the version record filled from uname and the
// distribution's os-release file; the Windows tests over the record.
#include "core/os_version.h"

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/common/ascii_case.h"
#include "platform/host_info.h"

namespace {


// One value of an os-release line: bare, or quoted with backslash escapes.
std::string UnquoteValue(const std::string& raw) {
  // Only a value that starts and ends with the same quote mark is unwrapped. The size test keeps a
  // lone quote character from being taken for both ends.
  if (raw.size() < 2 || (raw.front() != '"' && raw.front() != '\'') || raw.back() != raw.front()) return raw;
  std::string out;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    // Backslashes escape only inside double quotes: the backslash is skipped and the character
    // after it is copied as it stands. The bound i + 2 keeps a backslash that stands right before
    // the closing quote; without it the loop would step onto that quote and copy it.
    if (raw.front() == '"' && raw[i] == '\\' && i + 2 < raw.size()) ++i;
    out += raw[i];
  }
  return out;
}

bool Platform(const OSVersionRecord& r, uint32_t platform) { return r.underlying.platform == platform; }
bool Version(const OSVersionRecord& r, uint32_t major, uint32_t minor) {
  return r.underlying.major == major && r.underlying.minor == minor;
}
bool Has(const OSVersionRecord& r, uint32_t flag) { return (r.flags & flag) != 0; }
// Takes in every NT major below 5, so the NT4 tests built on it accept 3.51 as well as 4.0.
bool NtBelow5(const OSVersionRecord& r) { return Platform(r, kOsPlatformNT) && r.underlying.major < 5; }

}  // namespace

// Gathers the assignments first and chooses afterwards, so the order of the lines does not matter;
// a key given twice keeps its last value.
std::string DistributionFromOsRelease(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // The value starts after the first '=', so later ones stay part of it. Trailing blanks, among
    // them the CR of a CR LF line end, go before unquoting, because UnquoteValue needs the closing
    // quote to be the last character.
    std::string value = line.substr(eq + 1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    values[line.substr(0, eq)] = UnquoteValue(value);
  }
  // Indexing the map yields an empty string for a missing key, so a missing and an empty value are
  // treated alike. VERSION counts only beside a NAME.
  if (!values["PRETTY_NAME"].empty()) return values["PRETTY_NAME"];
  std::string name = values["NAME"];
  if (!name.empty() && !values["VERSION"].empty()) name += " " + values["VERSION"];
  return name.empty() ? "Linux" : name;
}

void ParseKernelRelease(const std::string& release, OSVersionSet& out) {
  uint32_t numbers[3] = {0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 3 && pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos])); ++i) {
    uint64_t value = 0;
    while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
      value = value * 10 + static_cast<uint64_t>(release[pos++] - '0');
      // Clamping after each digit keeps the next value * 10 + 9 within 64 bits however long the
      // run of digits is; an oversized number ends as 0xFFFFFFFF.
      if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
    }
    numbers[i] = static_cast<uint32_t>(value);
    if (pos >= release.size() || release[pos] != '.') break;
    ++pos;
  }
  out.major = numbers[0];
  out.minor = numbers[1];
  // The build keeps its low 16 bits, so 70000 would become 4464; major and minor are not cut.
  out.build = numbers[2] & 0xFFFF;
}

// The bits of the mask are not the bits of the flags: mask 0x200 becomes kOsPersonal (0x40), while
// mask 0x40 becomes kOsEmbedded (0x100). A raw mask must therefore pass through here before it
// goes into a record. Bits without a row are dropped.
uint32_t FlagsFromSuiteMask(uint32_t mask) {
  static const struct {
    uint32_t mask, flag;
  } kMap[] = {{0x1, kOsSmallBusiness}, {0x2, kOsEnterprise}, {0x10, kOsTerminal},  {0x80, kOsDataCenter},
              {0x200, kOsPersonal},    {0x400, kOsBlade},    {0x40, kOsEmbedded}, {0x100, kOsSingleUserTs}};
  uint32_t flags = 0;
  for (const auto& m : kMap) {
    if ((mask & m.mask) != 0) flags |= m.flag;
  }
  return flags;
}

uint32_t FlagsFromProductSuite(const std::string& entry) {
  const std::string e = UpperAscii(entry);
  if (e == "SBS" || e == "SMALL BUSINESS") return kOsSmallBusiness;
  if (e == "ENTERPRISE") return kOsEnterprise;
  if (e == "TERMINAL SERVER") return kOsTerminal;
  if (e == "PERSONAL") return kOsPersonal;
  return 0;
}

// A text gives at most one flag, and these four share no bits with the suite flags, so the result
// can be OR-ed with theirs.
uint32_t FlagsFromCurrentType(const std::string& currentType) {
  const std::string t = UpperAscii(currentType);
  if (t == "UNIPROCESSOR FREE") return kOsUniprocessorFree;
  if (t == "UNIPROCESSOR CHECKED") return kOsUniprocessorChecked;
  if (t == "MULTIPROCESSOR FREE") return kOsMultiprocessorFree;
  if (t == "MULTIPROCESSOR CHECKED") return kOsMultiprocessorChecked;
  return 0;
}

// A failed query returns before the record is touched. On success both sets get the same values,
// and the only flag set is the processor one, so the suite tests answer 0. hardware_concurrency
// may return 0 for an unknown count, which ends as uniprocessor.
int GetOSVersion(OSVersionRecord& record) {
  platform::SystemRelease release;
  if (!platform::QuerySystemRelease(release)) return 0;
  OSVersionSet set;
  ParseKernelRelease(release.release, set);
  set.platform = kOsPlatformLinux;
  record.reported = set;
  record.underlying = set;
  record.productType = kOsWorkstation;
  // A release kernel is what Windows calls a "free" build.
  record.flags = std::thread::hardware_concurrency() > 1 ? kOsMultiprocessorFree : kOsUniprocessorFree;
  record.kernel = release.release;
  record.processor = release.machine;
  std::ifstream file(platform::kOsReleaseFile);
  std::ostringstream text;
  // A file that cannot be opened leaves the text empty; the distribution then becomes "Linux" and
  // the call still succeeds.
  if (file) text << file.rdbuf();
  record.distribution = DistributionFromOsRelease(text.str());
  return 1;
}

int OsIsWin32s(const OSVersionRecord& r) { return Platform(r, kOsPlatformWin32s); }
// The build number splits the 95 releases: 950 here, 951 to 1080 in OsIsWin95SP1, 1081 and up in
// OsIsWin95OSR2.
int OsIsWin95(const OSVersionRecord& r) {
  return Platform(r, kOsPlatformWin95) && Version(r, 4, 0) && r.underlying.build == 950;
}
int OsIsWin95SP1(const OSVersionRecord& r) {
  return Platform(r, kOsPlatformWin95) && r.underlying.major == 4 && r.underlying.build >= 951 &&
         r.underlying.build <= 1080;
}
int OsIsWin95OSR2(const OSVersionRecord& r) {
  return Platform(r, kOsPlatformWin95) && r.underlying.major == 4 && r.underlying.minor < 10 &&
         r.underlying.build >= 1081;
}
// Version 4.10 is split by build as well: 1998 here, 1999 to 2182 for SP1, 2183 and up for SE, so
// 2222 is SE.
int OsIsWin98(const OSVersionRecord& r) {
  return Platform(r, kOsPlatformWin95) && Version(r, 4, 10) && r.underlying.build == 1998;
}
int OsIsWin98SP1(const OSVersionRecord& r) {
  return Platform(r, kOsPlatformWin95) && Version(r, 4, 10) && r.underlying.build >= 1999 &&
         r.underlying.build <= 2182;
}
int OsIsWin98SE(const OSVersionRecord& r) {
  return Platform(r, kOsPlatformWin95) && Version(r, 4, 10) && r.underlying.build >= 2183;
}
int OsIsWinMe(const OSVersionRecord& r) { return Platform(r, kOsPlatformWin95) && Version(r, 4, 90); }
int OsIsNT4OrOlder(const OSVersionRecord& r) { return NtBelow5(r); }
// kOsWorkstation is 0 and the record's default, so a record whose product type was never set
// counts as a workstation.
int OsIsNT4ProductType0(const OSVersionRecord& r) { return NtBelow5(r) && r.productType == kOsWorkstation; }
int OsIsNT4ProductType1(const OSVersionRecord& r) { return NtBelow5(r) && r.productType == kOsServer; }
// The product type alone does not decide: this test needs kOsLanmanNt and the next one
// kOsLansecNt. A domain controller with neither flag fails both.
int OsIsNT4ProductType2Suite4(const OSVersionRecord& r) {
  return NtBelow5(r) && r.productType == kOsDomainController && Has(r, kOsLanmanNt);
}
int OsIsNT4ProductType2Suite8(const OSVersionRecord& r) {
  return NtBelow5(r) && r.productType == kOsDomainController && Has(r, kOsLansecNt);
}
// The number in these names is the hexadecimal value of the flag (0x20 is kOsDataCenter), not the
// suite mask bit, which is 0x80 for the same flag.
int OsIsNT4Suite20(const OSVersionRecord& r) { return NtBelow5(r) && Has(r, kOsDataCenter); }
int OsIsNT4Suite2(const OSVersionRecord& r) { return NtBelow5(r) && Has(r, kOsEnterprise); }
int OsIsWin2000(const OSVersionRecord& r) { return Platform(r, kOsPlatformNT) && Version(r, 5, 0); }
int OsIsWin2000ProductType0(const OSVersionRecord& r) { return OsIsWin2000(r) && r.productType == kOsWorkstation; }
int OsIsWin2000ProductType1(const OSVersionRecord& r) { return OsIsWin2000(r) && r.productType == kOsServer; }
int OsIsWin2000ProductType2(const OSVersionRecord& r) {
  return OsIsWin2000(r) && r.productType == kOsDomainController;
}
int OsIsWin2000Suite20(const OSVersionRecord& r) { return OsIsWin2000(r) && Has(r, kOsDataCenter); }
int OsIsWin2000Suite2(const OSVersionRecord& r) { return OsIsWin2000(r) && Has(r, kOsEnterprise); }
// Any nonzero minor passes, so 5.1 and 5.2 both count. An NT record of major 6 or above matches
// none of the version tests here.
int OsIsWinXP(const OSVersionRecord& r) {
  return Platform(r, kOsPlatformNT) && r.underlying.major == 5 && r.underlying.minor != 0;
}
int OsIsWinXPSuite40(const OSVersionRecord& r) { return OsIsWinXP(r) && Has(r, kOsPersonal); }
// Excluding kOsPersonal keeps this test and OsIsWinXPSuite40 from both matching one record.
int OsIsWinXPProductType0(const OSVersionRecord& r) {
  return OsIsWinXP(r) && r.productType == kOsWorkstation && !Has(r, kOsPersonal);
}
int OsIsWinXPHome(const OSVersionRecord& r) { return OsIsWinXPSuite40(r) || OsIsWinXPProductType0(r); }
int OsIsWinXPProductType1(const OSVersionRecord& r) { return OsIsWinXP(r) && r.productType == kOsServer; }
int OsIsWinXPProductType2(const OSVersionRecord& r) {
  return OsIsWinXP(r) && r.productType == kOsDomainController;
}
int OsIsWinXPSuite20(const OSVersionRecord& r) { return OsIsWinXP(r) && Has(r, kOsDataCenter); }
int OsIsWinXPSuite2(const OSVersionRecord& r) { return OsIsWinXP(r) && Has(r, kOsEnterprise); }
int OsIsWinXPSuite80(const OSVersionRecord& r) { return OsIsWinXP(r) && Has(r, kOsBlade); }
// The four OsHas tests look at the flags alone, so they can match on any platform or version.
int OsHasSuite10(const OSVersionRecord& r) { return Has(r, kOsTerminal); }
int OsHasSuite1(const OSVersionRecord& r) { return Has(r, kOsSmallBusiness); }
int OsHasSuite100(const OSVersionRecord& r) { return Has(r, kOsEmbedded); }
int OsHasSuite200(const OSVersionRecord& r) { return Has(r, kOsSingleUserTs); }
int OsIsFalse(const OSVersionRecord&) { return 0; }
