// core/os_version.h - what the operating system says about itself, in the
// version record the support report words, with the tests that tell the
// Windows variants apart.
// Contract: GetOSVersion fills the record and returns 1, or 0 when the
// system cannot be asked. On Linux the platform code is kOsPlatformLinux,
// the numbers are the kernel's and every Windows test answers 0; the
// distribution, kernel and processor texts say what it is.
#pragma once
#include <cstdint>
#include <string>

// Platform codes.
inline constexpr uint32_t kOsPlatformWin32s = 1;
inline constexpr uint32_t kOsPlatformWin95 = 2;
inline constexpr uint32_t kOsPlatformNT = 3;
inline constexpr uint32_t kOsPlatformCE = 4;
// Decision: Linux gets a code of its own, so no Windows test matches it.
inline constexpr uint32_t kOsPlatformLinux = 5;

// Product types.
inline constexpr uint32_t kOsWorkstation = 0;
inline constexpr uint32_t kOsServer = 1;
inline constexpr uint32_t kOsDomainController = 2;

// Flags.
inline constexpr uint32_t kOsSmallBusiness = 0x1;
inline constexpr uint32_t kOsEnterprise = 0x2;
inline constexpr uint32_t kOsLanmanNt = 0x4;
inline constexpr uint32_t kOsLansecNt = 0x8;
inline constexpr uint32_t kOsTerminal = 0x10;
inline constexpr uint32_t kOsDataCenter = 0x20;
inline constexpr uint32_t kOsPersonal = 0x40;
inline constexpr uint32_t kOsBlade = 0x80;
inline constexpr uint32_t kOsEmbedded = 0x100;
inline constexpr uint32_t kOsSingleUserTs = 0x200;
inline constexpr uint32_t kOsUniprocessorFree = 0x400;
inline constexpr uint32_t kOsUniprocessorChecked = 0x800;
inline constexpr uint32_t kOsMultiprocessorFree = 0x1000;
inline constexpr uint32_t kOsMultiprocessorChecked = 0x2000;

struct OSVersionSet {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;  // low 16 bits
  uint32_t platform = 0;
  std::string servicePack;  // at most 128 characters
  uint16_t servicePackMajor = 0;
  uint16_t servicePackMinor = 0;
};

struct OSVersionRecord {
  OSVersionSet reported;
  OSVersionSet underlying;  // what the tests look at
  uint32_t flags = 0;
  uint32_t productType = kOsWorkstation;
  // What Linux tells besides the numbers.
  std::string distribution;  // "Debian GNU/Linux 12 (bookworm)"
  std::string kernel;        // "6.1.0-18-amd64"
  std::string processor;     // "x86_64"
};

int GetOSVersion(OSVersionRecord& record);

// The distribution's name from the text of an os-release file: PRETTY_NAME,
// else NAME and VERSION, else "Linux".
std::string DistributionFromOsRelease(const std::string& text);
// Kernel release "6.1.0-18-amd64" -> 6, 1, 0; missing numbers stay 0.
void ParseKernelRelease(const std::string& release, OSVersionSet& out);
// The flag bits a suite mask, a ProductSuite entry or a CurrentType text
// stands for (texts compared without case); 0 when none.
uint32_t FlagsFromSuiteMask(uint32_t suiteMask);
uint32_t FlagsFromProductSuite(const std::string& entry);
uint32_t FlagsFromCurrentType(const std::string& currentType);

// The tests: each looks at the underlying set and the flags.
int OsIsWin32s(const OSVersionRecord& r);
int OsIsWin95(const OSVersionRecord& r);
int OsIsWin95SP1(const OSVersionRecord& r);
int OsIsWin95OSR2(const OSVersionRecord& r);
int OsIsWin98(const OSVersionRecord& r);
int OsIsWin98SP1(const OSVersionRecord& r);
int OsIsWin98SE(const OSVersionRecord& r);
int OsIsWinMe(const OSVersionRecord& r);
int OsIsNT4OrOlder(const OSVersionRecord& r);
int OsIsNT4ProductType0(const OSVersionRecord& r);
int OsIsNT4ProductType1(const OSVersionRecord& r);
int OsIsNT4ProductType2Suite4(const OSVersionRecord& r);
int OsIsNT4ProductType2Suite8(const OSVersionRecord& r);
int OsIsNT4Suite20(const OSVersionRecord& r);
int OsIsNT4Suite2(const OSVersionRecord& r);
int OsIsWin2000(const OSVersionRecord& r);
int OsIsWin2000ProductType0(const OSVersionRecord& r);
int OsIsWin2000ProductType1(const OSVersionRecord& r);
int OsIsWin2000ProductType2(const OSVersionRecord& r);
int OsIsWin2000Suite20(const OSVersionRecord& r);
int OsIsWin2000Suite2(const OSVersionRecord& r);
int OsIsWinXP(const OSVersionRecord& r);
int OsIsWinXPSuite40(const OSVersionRecord& r);
int OsIsWinXPProductType0(const OSVersionRecord& r);
int OsIsWinXPHome(const OSVersionRecord& r);
int OsIsWinXPProductType1(const OSVersionRecord& r);
int OsIsWinXPProductType2(const OSVersionRecord& r);
int OsIsWinXPSuite20(const OSVersionRecord& r);
int OsIsWinXPSuite2(const OSVersionRecord& r);
int OsIsWinXPSuite80(const OSVersionRecord& r);
int OsHasSuite10(const OSVersionRecord& r);
int OsHasSuite1(const OSVersionRecord& r);
int OsHasSuite100(const OSVersionRecord& r);
int OsHasSuite200(const OSVersionRecord& r);
int OsIsFalse(const OSVersionRecord& r);
