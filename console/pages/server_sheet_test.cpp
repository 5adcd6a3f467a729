// console/pages/server_sheet_test.cpp - the server settings sheet's general
// pages (SMTP service options, log, priorities, compression, administrator),
// and remote administration, over a settings file of
// the test's own: defaults, round trips, checks, what reaches the server,
// and a settings file that refuses the write.
#include <gtest/gtest.h>

#include <ctime>

#include "console/console_test_env.h"
#include "console/pages/server_pages_test_util.h"
#include "console/pages/server_resources.h"
#include "console/pages/server_sheet.h"
#include "console/pages/small_dialogs.h"
#include "core/common/md5_text.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "platform/string_resources.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;
using server_pages_test::RunOnePage;

using ServerSheet = ConsoleTestEnv;

// Drives one property page at a time as an administrator would and checks what it leaves in the
// settings. Most tests walk a table of cases: a case stores a starting value, RunOnePage opens the
// page and hands it to a lambda that checks the fields, edits them and presses OK, and the test
// then reads the settings back. The settings, the scripted answers in m_ui and the calls recorded
// in m_server belong to the fixture, so they carry over from one case to the next. That is why
// several loops clear the recorded calls or delete values, and why the order of some cases
// matters.
TEST_F(ServerSheet, ThirteenPagesInTheirOrder) {
  CServerPropertySheet sheet;
  // The position in this table is the page's index in the sheet, so a page added or moved there
  // needs the same change here and in the count below. A 0 marks a page whose caption is not
  // compared.
  const unsigned captions[] = {kStrDomainsPage,     kStrDnsCachePage,   kStrServicesPage,  kStrSmtpServiceOptions,
                               0,                   kStrRemoteAdminPage, kStrLogPage,       kStrSystemPage,
                               kStrPriorityPage,    kStrCompressionPage, kStrBackupPage,    kStrImportPage,
                               kStrAdminPage};
  ASSERT_EQ(sheet.PageCount(), 13);
  for (int i = 0; i < 13; ++i) {
    if (captions[i] == 0) continue;  // the transport options' own caption
    EXPECT_EQ(sheet.Page(i).CaptionId(), captions[i]) << i;
  }
  // The page skipped in the loop is identified by its address instead: slot 4 must be the sheet's
  // own member.
  EXPECT_EQ(&sheet.Page(4), &sheet.m_transportOptions);
  EXPECT_EQ(sheet.CaptionId(), kStrServerSheet);
}

// Covers a missing value, a value in range and one below it. The label beside the slider has to
// follow the slider both when the page opens and after a drag.
TEST_F(ServerSheet, ServiceOptionsDefaultsRangeAndRoundTrip) {
  struct Case {
    const char* name;
    int32_t stored;   // -1: none
    int32_t shown;    // where the slider starts
    int32_t movedTo;  // where the administrator drags it
    int32_t kept;     // what the slider holds and OK writes
  } cases[] = {
      {"missing: 360", -1, 360, 10, 10},
      {"dragged past the low end", -1, 360, 9, 10},
      {"the slider's high end", 600, 600, 3600, 3600},
      {"dragged past the high end", 600, 600, 3601, 3600},
      {"a stored value below the range shows its low end", 5, 10, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With -1 nothing is written, so the page must come up with 360 by itself. This holds only
    // because the previous round deleted its value.
    if (c.stored >= 0) WriteNumber("SERVICE\\SMTP", "POPAuthRelayTimeout", static_cast<uint32_t>(c.stored));
    CGlobalServiceOptionsPage page;
    const int result = RunOnePage<CGlobalServiceOptionsPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CGlobalServiceOptionsPage& p) {
      const FieldState& slider = p.State(CGlobalServiceOptionsPage::kRelayTime);
      EXPECT_EQ(slider.number, c.shown);
      EXPECT_EQ(console_test::RangeOf(slider), (console_test::FieldRange{10, 3600, 60, 50}));
      // The label shows the number the slider holds, not the stored one: a stored 5 opens as "10
      // sec".
      EXPECT_EQ(p.State(CGlobalServiceOptionsPage::kRelayTimeLabel).text, std::to_string(c.shown) + " sec");
      p.OnUserCheck(CGlobalServiceOptionsPage::kForceDate, 1);
      p.OnUserCheck(CGlobalServiceOptionsPage::kNoSoftId, 1);
      // A drag outside the range stops at its end: 9 is kept as 10 and 3601 as 3600. The label and
      // the stored value are both checked against that kept number.
      p.OnUserPosition(CGlobalServiceOptionsPage::kRelayTime, c.movedTo);
      EXPECT_EQ(p.State(CGlobalServiceOptionsPage::kRelayTimeLabel).text, std::to_string(c.kept) + " sec");
      s.OnOK();
    });
    EXPECT_EQ(result, kIdOk);
    uint32_t value = 0;
    ASSERT_TRUE(ReadNumber("SERVICE\\SMTP", "POPAuthRelayTimeout", value));
    EXPECT_EQ(value, static_cast<uint32_t>(c.kept));
    ASSERT_TRUE(ReadNumber("SERVICE\\SMTP", "ForceDate", value));
    EXPECT_EQ(value, 1u);
    // This switch is stored one level higher than the others, under SERVICE and not SERVICE\SMTP.
    ASSERT_TRUE(ReadNumber("SERVICE", "NoSoftID", value));
    EXPECT_EQ(value, 1u);
    // The lambda never touches this option, so finding it as 0 shows that OK writes the untouched
    // checks too, not only the edited ones.
    ASSERT_TRUE(ReadNumber("SERVICE\\SMTP", "ForceFrom", value));
    EXPECT_EQ(value, 0u);
    // Without this the next case with stored -1 would open on the value just saved instead of the
    // default.
    ASSERT_TRUE(RegDeleteSettingValue("SERVICE\\SMTP", "POPAuthRelayTimeout"));
  }
}

// Each case opens the page on its defaults, edits it and presses OK. An accepted page must store
// its values and cause one reload of the log; a refused one must leave both the settings and the
// server alone.
TEST_F(ServerSheet, LogPageChecksWritesAndReloadsTheLog) {
  struct Case {
    const char* name;
    int logToFile;
    std::string folder;
    std::string lines;
    bool applies;
    std::string storedFolder;
  } cases[] = {
      {"to file in the store folder", 1, "", "250", true, ""},
      {"not to file, no folder", 0, "", "250", true, ""},
      {"a folder gets its separator", 1, "  /var/log/corvane ", "250", true, "/var/log/corvane/"},
      {"lines above the window's limit", 0, "", "10001", false, ""},
      {"no lines kept", 0, "", "0", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded calls are compared as a whole list below, so a call left from the previous case
    // would fail this one.
    m_server.calls.clear();
    CSeverLogPage page;
    const int result = RunOnePage<CSeverLogPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSeverLogPage& p) {
      // Defaults: file type 1, level 2, 250 lines.
      EXPECT_EQ(p.State(CSeverLogPage::kType1).check, 1);
      // The defaults are expected in each round, which is why the type and level are deleted at
      // the end of the loop. The line count is not deleted, so the accepted case with a count
      // other than 250 stands last.
      EXPECT_EQ(p.State(CSeverLogPage::kLevel2).check, 1);
      EXPECT_EQ(p.State(CSeverLogPage::kLines).text, "250");
      p.OnUserCheck(CSeverLogPage::kLogToFile, c.logToFile);
      // The third case types spaces around the path. They must be gone from the stored folder and
      // a "/" added, while an empty folder stays empty and gets no separator.
      p.OnUserText(CSeverLogPage::kFolder, c.folder);
      p.OnUserText(CSeverLogPage::kLines, c.lines);
      p.OnUserCheck(CSeverLogPage::kType3, 1);
      p.OnUserCheck(CSeverLogPage::kLevel4, 1);
      // Checking the third type must clear the first, since the radios of a group exclude each
      // other.
      EXPECT_EQ(p.State(CSeverLogPage::kType1).check, 0);
      s.OnOK();
    });
    EXPECT_EQ(result == kIdOk, c.applies);
    uint32_t type = 0, level = 0;
    // The read itself is the check: after a refusal the value must not exist at all. With "10001"
    // lines the type chosen in the same edit must not be stored either, so the page has to check
    // before it writes anything.
    EXPECT_EQ(ReadNumber("General", "LogFileType", type), c.applies);
    if (!c.applies) {
      EXPECT_TRUE(m_server.calls.empty());
      continue;
    }
    EXPECT_EQ(type, 3u);
    ASSERT_TRUE(ReadNumber("General", "EventLevel", level));
    EXPECT_EQ(level, 4u);
    // An empty folder is a valid result, so the variable starts with a text no case expects; a
    // read that left it untouched would then show.
    std::string folder = "unset";
    ASSERT_TRUE(ReadText("General", "LogFileDir", folder));
    EXPECT_EQ(folder, c.storedFolder);
    // The list must hold this one entry, so a second reload for the same OK fails as well.
    EXPECT_EQ(m_server.calls, std::vector<std::string>{"Reload0"});
    // Puts the type and level back to missing, for the defaults and for the "not written" check of
    // the next round.
    ASSERT_TRUE(RegDeleteSettingValue("General", "LogFileType"));
    ASSERT_TRUE(RegDeleteSettingValue("General", "EventLevel"));
  }
}

// A stored value picks its radio when there is one, and a folder taken from the browse dialog gets
// the same trailing separator as a typed one.
TEST_F(ServerSheet, LogPageShowsStoredRadiosAndTheChosenFolder) {
  WriteNumber("General", "LogFileType", 2);
  WriteNumber("General", "EventLevel", 7);  // no radio of its own
  m_ui.chosenFolder = "/srv/logs";
  CSeverLogPage page;
  RunOnePage<CSeverLogPage>(m_context, m_ui, page, [](CPropertySheetModel&, CSeverLogPage& p) {
    EXPECT_EQ(p.State(CSeverLogPage::kType2).check, 1);
    // Level 7 matches none of the four radios, so they must all stay clear. Falling back to the
    // default level 2 would show the administrator a setting that is not the stored one.
    for (int id : {CSeverLogPage::kLevel1, CSeverLogPage::kLevel2, CSeverLogPage::kLevel3, CSeverLogPage::kLevel4})
      EXPECT_EQ(p.State(id).check, 0);
    p.OnUserClick(CSeverLogPage::kBrowse);
    EXPECT_EQ(p.State(CSeverLogPage::kFolder).text, "/srv/logs/");
    // A folder chosen by browsing counts as an edit, just like typing one, so that it can be
    // applied.
    EXPECT_TRUE(p.IsModified());
  });
}

// Each radio of the log page writes the value of the kind of file its
// label names, as the log writes it: the file of a week holds every day of
// that week, and the next week starts a new one.
TEST_F(ServerSheet, LogFileRadiosSayWhatTheLogWrites) {
  // A row ties together the radio, its label, the number stored and the file names the log derives
  // from that number, so that none of them can change without the others.
  struct Case {
    int radio;
    const char* label;
    uint32_t value;
    const char* fileOfTuesday;  // 5 March 2024
    const char* fileOfSaturday;  // 9 March 2024, the same week
    const char* fileOfSunday;   // 10 March 2024, the next week
  } cases[] = {
      {CSeverLogPage::kType1, "One file", 1, "pelmora.log", "pelmora.log", "pelmora.log"},
      {CSeverLogPage::kType2, "One file a day", 2, "vq_03052024.log", "vq_03092024.log", "vq_03102024.log"},
      {CSeverLogPage::kType3, "One file a week", 3, "vq_092024.log", "vq_092024.log", "vq_102024.log"},
  };
  // Builds a complete local time for a day of March 2024. Only the date is set by hand; mktime and
  // localtime_r supply the weekday and the day of the year. Months count from 0, so 2 is March,
  // and noon keeps the date clear of a clock change around midnight.
  const auto day = [](int dayOfMonth) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = dayOfMonth;
    t.tm_hour = 12;
    // A negative value lets the library work out whether daylight saving time applies on that day.
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    std::tm local{};
    localtime_r(&when, &local);
    return local;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CSeverLogPage page;
    RunOnePage<CSeverLogPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSeverLogPage& p) {
      const Field* radio = p.FindField(c.radio);
      ASSERT_NE(radio, nullptr);
      // The label is loaded through the field's own string id, so the text compared is the one
      // this radio really carries.
      EXPECT_EQ(platform::LoadStringResource(radio->desc.labelId), c.label);
      p.OnUserCheck(c.radio, 1);
      s.OnOK();
    });
    uint32_t type = 0;
    ASSERT_TRUE(ReadNumber("General", "LogFileType", type));
    EXPECT_EQ(type, c.value);
    // The name is built from the number read back from the settings, not from the table, so the
    // page and the log are tested against each other. For the weekly file, 5 and 9 March both give
    // vq_092024.log, and Sunday 10 March starts vq_102024.log.
    EXPECT_EQ(CLogControl::FileName("", static_cast<int>(type), day(5)), c.fileOfTuesday);
    EXPECT_EQ(CLogControl::FileName("", static_cast<int>(type), day(9)), c.fileOfSaturday);
    EXPECT_EQ(CLogControl::FileName("", static_cast<int>(type), day(10)), c.fileOfSunday);
  }
}

// The drop list holds only some numbers. One outside it must show as no selection and survive OK
// unless the administrator picks an entry.
TEST_F(ServerSheet, PrioritiesKeepAStoredValueOfNoEntry) {
  // The cases show the list running from the highest priority down: entry 0 stands for 2, entry 1
  // for 1, entry 2 for 0 and entry 4 for -2. The number -2 is stored in its unsigned 32-bit form,
  // hence the casts.
  struct Case {
    const char* name;
    int stored;       // "ExternalThread"
    int selection;    // expected at start
    int choose;       // -1: leave
    uint32_t written;  // expected stored value after OK
  } cases[] = {
      {"above normal", 1, 1, -1, 1},
      {"lowest chosen", 0, 2, 4, static_cast<uint32_t>(-2)},
      {"a value of no entry stays", 5, -1, -1, 5},
      {"a value of no entry replaced by a choice", 5, -1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteNumber("Connection", "ExternalThread", static_cast<uint32_t>(c.stored));
    m_server.calls.clear();
    CThreadPriorityPage page;
    RunOnePage<CThreadPriorityPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CThreadPriorityPage& p) {
      EXPECT_EQ(p.State(CThreadPriorityPage::kExternal).selection, c.selection);
      EXPECT_EQ(p.State(CThreadPriorityPage::kInternal).selection, 2);  // normal: the server's value
      // Leaving the list alone is what the -1 cases are about: a stored 5 opens with selection -1
      // and must be written back as 5, not as -1 or as a default.
      if (c.choose >= 0) p.OnUserSelect(CThreadPriorityPage::kExternal, c.choose);
      s.OnOK();
    });
    uint32_t value = 0;
    ASSERT_TRUE(ReadNumber("Connection", "ExternalThread", value));
    EXPECT_EQ(value, c.written);
    // The test never stored this value; OK writes the normal priority shown for it as 0.
    ASSERT_TRUE(ReadNumber("Connection", "InternalThread", value));
    EXPECT_EQ(value, 0u);
    // The server is told once per OK, even in the first case, where the stored 1 is written back
    // unchanged.
    EXPECT_EQ(m_server.calls, std::vector<std::string>{"ConnectionModuleInit"});
  }
}

// Stored 0 and 1 both show as the first radio, so the page cannot work out the stored number from
// the radio alone. Without a click it must keep what was there; a click on the first radio writes
// 0.
TEST_F(ServerSheet, CompressionKindIsWrittenBackAsStoredUnlessChosen) {
  struct Case {
    const char* name;
    int storedKind;
    // Holds the id of the field to click as a plain number: 11 is the first radio and 12 the
    // second.
    int click;  // 0: none
    uint32_t written;
  } cases[] = {
      {"stored 1 shows the first radio and stays 1", 1, 0, 1},
      {"stored 2 shows the second", 2, 0, 2},
      {"the first radio stands for 0", 2, 11, 0},
      {"the second for 2", 0, 12, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteNumber("Compress", "OnStartupHeavy", static_cast<uint32_t>(c.storedKind));
    CCompressionPropertyPage page;
    RunOnePage<CCompressionPropertyPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CCompressionPropertyPage& p) {
      // Only a stored 2 moves the choice away from the first radio.
      EXPECT_EQ(p.State(CCompressionPropertyPage::kLight).check, c.storedKind == 2 ? 0 : 1);
      EXPECT_TRUE(p.State(CCompressionPropertyPage::kLight).enabled);
      if (c.click != 0) p.OnUserCheck(c.click, 1);
      s.OnOK();
    });
    // Starts at a number no case expects, so a value left unread cannot pass for a stored one.
    uint32_t value = 9;
    ASSERT_TRUE(ReadNumber("Compress", "OnStartupHeavy", value));
    EXPECT_EQ(value, c.written);
  }
  CCompressionPropertyPage page;
  RunOnePage<CCompressionPropertyPage>(m_context, m_ui, page, [](CPropertySheetModel&, CCompressionPropertyPage& p) {
    // With compression at startup switched off the kind means nothing, so both radios must be
    // disabled at once, without waiting for Apply.
    p.OnUserCheck(CCompressionPropertyPage::kOnStartup, 0);
    EXPECT_FALSE(p.State(CCompressionPropertyPage::kLight).enabled);
    EXPECT_FALSE(p.State(CCompressionPropertyPage::kHeavy).enabled);
  });
}

// Runs the page three times over the same settings: declining a password, setting one through the
// dialog, and opening the page again once one is stored.
TEST_F(ServerSheet, AdministratorPasswordIsStoredAsItsDigestOnly) {
  // Without a password Apply asks once; No writes nothing.
  {
    CAdminPage page;
    m_ui.answers = {kIdNo};
    // Declining is not a failure: the sheet still closes with OK.
    EXPECT_EQ(RunOnePage<CAdminPage>(m_context, m_ui, page, [](CPropertySheetModel& s, CAdminPage&) { s.OnOK(); }), kIdOk);
    EXPECT_EQ(m_ui.messages.size(), 1u);
    std::string stored;
    EXPECT_FALSE(ReadText("General", "Administrator", stored));
    uint32_t type = 0;
    EXPECT_FALSE(ReadNumber("General", "AdminType", type));
  }
  // Yes runs the password dialog: an empty password asks again, then a
  // real one is taken.
  m_ui.messages.clear();
  // Two questions are answered: whether to set a password, and whether to try again after the
  // empty one.
  m_ui.answers = {kIdYes, kIdYes};
  m_ui.steps = {
      [](CDialogModel& d) { d.OnUserClick(kIdOk); },  // empty twice
      [](CDialogModel& d) {
        // Both fields get the same text, as a new password and its repetition.
        d.OnUserText(kFieldText1, "Secret1");
        d.OnUserText(kFieldText2, "Secret1");
        d.OnUserClick(kIdOk);
      },
  };
  CAdminPage page;
  EXPECT_EQ(RunOnePage<CAdminPage>(m_context, m_ui, page, [](CPropertySheetModel& s, CAdminPage&) { s.OnOK(); }), kIdOk);
  EXPECT_EQ(m_ui.messages.size(), 2u);  // set one? and: empty, again?
  std::string stored;
  ASSERT_TRUE(ReadText("General", "Administrator", stored));
  // An MD5 digest is 16 bytes, so 32 hex digits plus the closing zero make 33.
  char digest[33] = {};
  ASSERT_EQ(MD5HexString("Secret1", digest, sizeof digest), 0);
  EXPECT_EQ(stored, digest);
  EXPECT_EQ(stored.find("Secret1"), std::string::npos);
  uint32_t type = 9;
  ASSERT_TRUE(ReadNumber("General", "AdminType", type));
  EXPECT_EQ(type, 0u);
  // A stored password asks nothing on the next Apply.
  m_ui.messages.clear();
  // A new page object has to learn from the settings that a password exists; the previous one
  // could still remember it.
  CAdminPage again;
  RunOnePage<CAdminPage>(m_context, m_ui, again, [](CPropertySheetModel& s, CAdminPage& p) {
    EXPECT_TRUE(p.m_exists);
    s.OnOK();
  });
  EXPECT_TRUE(m_ui.messages.empty());
}

// The first OK touches nothing, yet both switches must then exist as 0. The second page turns on
// one of them.
TEST_F(ServerSheet, RemoteAdministrationSwitchesDefaultToOff) {
  CRemoteAdminPage page;
  RunOnePage<CRemoteAdminPage>(m_context, m_ui, page, [](CPropertySheetModel& s, CRemoteAdminPage& p) {
    EXPECT_EQ(p.State(CRemoteAdminPage::kUseEmail).check, 0);
    EXPECT_EQ(p.State(CRemoteAdminPage::kUseHttp).check, 0);
    s.OnOK();
  });
  uint32_t value = 9;
  ASSERT_TRUE(ReadNumber("RemoteAdmin", "UseEmail", value));
  EXPECT_EQ(value, 0u);
  ASSERT_TRUE(ReadNumber("RemoteAdmin", "UseHTTP", value));
  EXPECT_EQ(value, 0u);
  // A fresh page, so the switch is set on top of what the first run stored.
  CRemoteAdminPage on;
  RunOnePage<CRemoteAdminPage>(m_context, m_ui, on, [](CPropertySheetModel& s, CRemoteAdminPage& p) {
    p.OnUserCheck(CRemoteAdminPage::kUseHttp, 1);
    s.OnOK();
  });
  ASSERT_TRUE(ReadNumber("RemoteAdmin", "UseHTTP", value));
  EXPECT_EQ(value, 1u);
}

// The limit is tested at its edge, with 32 characters accepted and 33 refused. Two empty entries
// are equal and therefore allowed, which is how a password is removed.
TEST_F(ServerSheet, DomainPasswordPageTakesTwoEqualEntriesOfAtMost32) {
  struct Case {
    const char* name;
    std::string password, confirm;
    bool closes;
    int message;
  } cases[] = {
      {"both empty", "", "", true, 0},
      {"the same", "pw-1", "pw-1", true, 0},
      {"different", "pw-1", "pw-2", false, kStrPasswordsDiffer},
      {"33 characters", std::string(33, 'a'), std::string(33, 'a'), false, 0},
      {"32 characters", std::string(32, 'a'), std::string(32, 'a'), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRemoteAdminSettingsPage page;
    // The page starts with a password already set; both fields must show it, so that OK without an
    // edit finds them equal.
    page.m_password = "old";
    const int result = RunOnePage<CRemoteAdminSettingsPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CRemoteAdminSettingsPage& p) {
      EXPECT_EQ(p.State(CRemoteAdminSettingsPage::kPassword).text, "old");
      EXPECT_EQ(p.State(CRemoteAdminSettingsPage::kConfirm).text, "old");
      p.OnUserText(CRemoteAdminSettingsPage::kPassword, c.password);
      p.OnUserText(CRemoteAdminSettingsPage::kConfirm, c.confirm);
      s.OnOK();
      // A 0 in the table means the message is not checked, as for the 33 characters, where only
      // the refusal counts.
      if (c.message != 0) { EXPECT_EQ(p.LastFieldMessage(), c.message); }
    });
    EXPECT_EQ(result == kIdOk, c.closes);
    if (c.closes) { EXPECT_EQ(page.m_password, c.password); }
  }
}

TEST_F(ServerSheet, AWriteTheSettingsFileRefusesKeepsThePageOpenAndSaysSo) {
  CRemoteAdminPage page;
  int result = 0;
  {
    // The settings cannot be written only while this object lives. The inner block ends it before
    // the results are checked.
    server_pages_test::UnwritableSettings broken(m_folder.Path("corvane.reg"));
    result = RunOnePage<CRemoteAdminPage>(m_context, m_ui, page, [](CPropertySheetModel& s, CRemoteAdminPage& p) {
      p.OnUserCheck(CRemoteAdminPage::kUseEmail, 1);
      s.OnOK();
    });
  }
  EXPECT_NE(result, kIdOk);
  // One message for the whole page, although the page stores more than one switch.
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_NE(m_ui.messages[0].find("could not be written"), std::string::npos);
}

}  // namespace
