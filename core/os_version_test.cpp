/*
 * Checks the version record from two sides: GetOSVersion is run on the Linux host itself, and
 * hand-built records stand for the Windows systems the host cannot show. The Windows tests share
 * one signature, so both parts keep them as function pointers in tables and call them in a loop.
 * The remaining tests feed fixed texts and masks to the parsing and flag functions, so their
 * results do not depend on the machine.
 */
#include "core/os_version.h"

#include <gtest/gtest.h>

#include "core/main_window.h"

namespace {

// Fills both sets alike, though the tests under check read only underlying. The defaults describe
// a workstation without flags, so a case names only what matters to it.
OSVersionRecord Windows(uint32_t platform, uint32_t major, uint32_t minor, uint32_t build,
                        uint32_t productType = kOsWorkstation, uint32_t flags = 0) {
  OSVersionRecord r;
  r.underlying.platform = platform;
  r.underlying.major = major;
  r.underlying.minor = minor;
  r.underlying.build = build;
  r.reported = r.underlying;
  r.productType = productType;
  r.flags = flags;
  return r;
}

TEST(OsVersionTest, LinuxIsReportedAndNoWindowsTestMatches) {
  OSVersionRecord r;
  // An assertion rather than an expectation: after a failed query the record holds only defaults,
  // and the checks below would say nothing.
  ASSERT_EQ(GetOSVersion(r), 1);
  EXPECT_EQ(r.reported.platform, kOsPlatformLinux);
  EXPECT_EQ(r.underlying.platform, kOsPlatformLinux);
  EXPECT_FALSE(r.distribution.empty());
  EXPECT_FALSE(r.kernel.empty());
  EXPECT_FALSE(r.processor.empty());
  // A release text that does not start with a digit would parse to 0, so this shows that the
  // kernel's number was really read.
  EXPECT_GT(r.reported.major, 0u);
  using Test = int (*)(const OSVersionRecord&);
  const Test tests[] = {
      OsIsWin32s,         OsIsWin95,           OsIsWin95SP1,          OsIsWin95OSR2,
      OsIsWin98,          OsIsWin98SP1,        OsIsWin98SE,           OsIsWinMe,
      OsIsNT4OrOlder,     OsIsNT4ProductType0, OsIsNT4ProductType1,   OsIsNT4ProductType2Suite4,
      OsIsNT4ProductType2Suite8, OsIsNT4Suite20, OsIsNT4Suite2,       OsIsWin2000,
      OsIsWin2000ProductType0, OsIsWin2000ProductType1, OsIsWin2000ProductType2, OsIsWin2000Suite20,
      OsIsWin2000Suite2,  OsIsWinXP,           OsIsWinXPSuite40,      OsIsWinXPProductType0,
      OsIsWinXPHome,      OsIsWinXPProductType1, OsIsWinXPProductType2, OsIsWinXPSuite20,
      OsIsWinXPSuite2,    OsIsWinXPSuite80,    OsHasSuite10,          OsHasSuite1,
      OsHasSuite100,      OsHasSuite200,       OsIsFalse};
  for (size_t i = 0; i < std::size(tests); ++i) {
    // The table holds bare pointers without names, so the index is what identifies a failing test.
    SCOPED_TRACE(i);
    EXPECT_EQ(tests[i](r), 0);
  }
  // IsWinNT takes no record, so this checks the answer for the running process rather than for r.
  EXPECT_EQ(IsWinNT(), 1) << "Linux takes the NT road";
}

// Several records appear twice, once with the test that must match and once with a neighbour that
// must not. Build 1111 is above the SP1 limit of 1080 and so belongs to OSR2; 4.10 build 2222 has
// a build that OSR2 would take, but its minor of 10 rules that out.
TEST(OsVersionTest, WindowsVariantsAreToldApart) {
  struct Case {
    const char* name;
    OSVersionRecord record;
    int (*test)(const OSVersionRecord&);
    int want;
  };
  const Case cases[] = {
      {"95 build 950", Windows(2, 4, 0, 950), OsIsWin95, 1},
      {"95 build 1111 is OSR2", Windows(2, 4, 0, 1111), OsIsWin95OSR2, 1},
      {"95 build 1111 is not SP1", Windows(2, 4, 0, 1111), OsIsWin95SP1, 0},
      {"98 SE", Windows(2, 4, 10, 2222), OsIsWin98SE, 1},
      {"98 SE is not OSR2", Windows(2, 4, 10, 2222), OsIsWin95OSR2, 0},
      {"Me", Windows(2, 4, 90, 3000), OsIsWinMe, 1},
      {"NT4 BDC", Windows(3, 4, 0, 1381, kOsDomainController, kOsLansecNt), OsIsNT4ProductType2Suite8, 1},
      {"NT4 BDC is not PDC", Windows(3, 4, 0, 1381, kOsDomainController, kOsLansecNt),
       OsIsNT4ProductType2Suite4, 0},
      {"2000 server", Windows(3, 5, 0, 2195, kOsServer), OsIsWin2000ProductType1, 1},
      {"2000 is not XP", Windows(3, 5, 0, 2195), OsIsWinXP, 0},
      {"XP personal", Windows(3, 5, 1, 2600, kOsWorkstation, FlagsFromSuiteMask(0x200)), OsIsWinXPSuite40, 1},
      {"XP personal is not professional", Windows(3, 5, 1, 2600, kOsWorkstation, FlagsFromSuiteMask(0x200)),
       OsIsWinXPProductType0, 0},
      {"XP personal is home", Windows(3, 5, 1, 2600, kOsWorkstation, kOsPersonal), OsIsWinXPHome, 1},
      {"2003 web", Windows(3, 5, 2, 3790, kOsServer, FlagsFromSuiteMask(0x400)), OsIsWinXPSuite80, 1},
      {"terminal", Windows(3, 5, 0, 2195, kOsServer, FlagsFromSuiteMask(0x10)), OsHasSuite10, 1},
      {"false is false", Windows(3, 5, 1, 2600, kOsServer, 0xFFFF), OsIsFalse, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.test(c.record), c.want);
  }
}

TEST(OsVersionTest, FlagSourcesMapAsTheRegistryTextsSay) {
  // The mask 0x1C0 has to come out as 0x320 (0x20, 0x100 and 0x200), which shows that the bits are
  // translated and not copied.
  EXPECT_EQ(FlagsFromSuiteMask(0x80 | 0x40 | 0x100), kOsDataCenter | kOsEmbedded | kOsSingleUserTs);
  // Each call handles one entry, so a caller with several entries joins the results with OR. The
  // mixed spelling shows that letter case does not count.
  EXPECT_EQ(FlagsFromProductSuite("Terminal Server") | FlagsFromProductSuite("enterprise"),
            kOsTerminal | kOsEnterprise);
  EXPECT_EQ(FlagsFromProductSuite("Small Business"), kOsSmallBusiness);
  EXPECT_EQ(FlagsFromProductSuite("Something"), 0u);
  EXPECT_EQ(FlagsFromCurrentType("multiprocessor free"), kOsMultiprocessorFree);
  EXPECT_EQ(FlagsFromCurrentType("Uniprocessor Checked"), kOsUniprocessorChecked);
}

// The releases cover a fourth number that is ignored, missing numbers, an empty text and one
// without digits. "6.70000" shows that a minor above 16 bits is kept whole. The distributions
// cover both kinds of quotes, a bare value, a comment line, escapes and the fallback.
TEST(OsVersionTest, KernelReleaseAndDistributionTexts) {
  struct Release {
    const char* text;
    uint32_t major, minor, build;
  } releases[] = {{"6.1.0-18-amd64", 6, 1, 0}, {"5.15.153.1-microsoft", 5, 15, 153}, {"4", 4, 0, 0},
                  {"", 0, 0, 0}, {"x.y", 0, 0, 0}, {"6.70000", 6, 70000, 0}};
  for (const Release& r : releases) {
    SCOPED_TRACE(r.text);
    OSVersionSet set;
    ParseKernelRelease(r.text, set);
    EXPECT_EQ(set.major, r.major);
    EXPECT_EQ(set.minor, r.minor);
    EXPECT_EQ(set.build, r.build);
  }
  struct Distribution {
    const char* text;
    const char* want;
  } distributions[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION='39 (Workstation)'\n", "Fedora 39 (Workstation)"},
      {"# comment\nPRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"", "Linux"},
  };
  for (const Distribution& d : distributions) {
    // The empty text is a case too, and an empty trace then marks it.
    SCOPED_TRACE(d.text);
    EXPECT_EQ(DistributionFromOsRelease(d.text), d.want);
  }
}

}  // namespace
