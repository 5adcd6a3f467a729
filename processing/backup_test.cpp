// Tests of the daily housekeeping and the scheduled backup over a real
// store: old mail removed (and exported) once a day, the store folder
// copied into rotating backup folders when "Sys.sch" says so, also from
// the routing pass, and the hold for an outside backup.
#include "processing/backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/ole_date.h"
#include "processing/mail_router.h"
#include "processing/router_test_util.h"
#include "processing/schedule.h"
#include "protocols/delivery_test_env.h"
#include "store/box_types.h"
#include "store/message_domain.h"
#include "store/store_hold.h"

namespace fs = std::filesystem;

namespace {

// Writes a counted text as one length byte and the characters. It suits short texts: a length of
// 256 would wrap to 0.
void AppendText(std::vector<uint8_t>& out, const std::string& text) {
  out.push_back(uint8_t(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Gives each test a store with the domain home.test and the boxes joe and keep, the latter for the
// exclusion list. Time comes from m_now rather than the system clock, so ages and schedule slots
// work out the same on each run.
class BackupTest : public DeliveryTestEnv {
 protected:
  void SetUp() override {
    DeliveryTestEnv::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone; without this check the
    // code below would go on with a store that may not exist.
    if (HasFatalFailure()) return;
    SetRouterHooks({});
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->NewDomain());
    domain->SetName("home.test");
    ASSERT_EQ(m_store->AddDomain(domain.get()), 1);
    for (const char* name : {"joe", "keep"}) {
      StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(kBoxTypeUser));
      box->SetBox(name);
      box->SetName(name);
      ASSERT_EQ(domain->AddBox(box.get(), false), 1);
    }
  }
  void TearDown() override {
    // The hooks are process-wide, and the hold test's lambdas refer to its local variables, so
    // they must not outlive the test.
    SetBackupWaitHooks({});
    DeliveryTestEnv::TearDown();
  }

  // A message in the box's Inbox, created `ageDays` before m_now.
  double Put(const std::string& box, double ageDays) {
    // The message is stored once and an envelope in the Inbox refers to it by ID. Housekeeping
    // judges the age by the envelope's create date, which is why that is set back below.
    const double id = StoreMessage("ann@far.test", "Subject: age " + std::to_string(ageDays) + "\r\n", "x\r\n");
    StoreHold<CMessageBox> owner(m_store.get(), m_store->FindBox(box, "home.test"));
    EXPECT_TRUE(owner);
    StoreHold<CMessageFolder> inbox(m_store.get(), owner->FindFolder(std::string("Inbox")));
    StoreHold<CMessageEnvelope> envelope(m_store.get(), inbox->NewEnvelope());
    envelope->SetMessageID(id);
    EXPECT_EQ(envelope->SetInternetEmailAddress(box + "@home.test"), 1);
    envelope->SetCreateDate(m_now - ageDays);
    EXPECT_EQ(inbox->AddEnvelope(envelope.get()), 1);
    return id;
  }
  // Looks for the message, not its envelope: the tests expect a message to go with its only
  // envelope.
  bool IsThere(double id) {
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    if (message == nullptr) return false;
    return true;
  }
  // Builds the bytes by hand instead of calling WriteHousekeepingSettings, so that a mistake
  // shared by reader and writer would still show.
  void WriteHousekeeping(uint32_t enabled, uint32_t days, uint32_t exporting, const std::string& folder,
                         const std::vector<std::string>& excluded) {
    std::vector<uint8_t> bytes = Words({0, enabled, days, exporting});
    AppendText(bytes, folder);
    const std::vector<uint8_t> list = Words({excluded.empty() ? 0u : 1u, uint32_t(excluded.size())});
    // Without exclusions the last 4 bytes, the count word, are cut off, because the reader expects
    // a count only after a nonzero list flag.
    bytes.insert(bytes.end(), list.begin(), list.end() - (excluded.empty() ? 4 : 0));
    for (const std::string& address : excluded) AppendText(bytes, address);
    m_folder.WriteFile("housekeeping.dat", std::string(bytes.begin(), bytes.end()));
  }
  // "Sys.sch" with one slot on today's weekday at the time, the backup
  // enabled or not.
  void WriteSystemSchedule(int hour, int minute, bool enabled = true) {
    platform::DateTimeParts parts;
    ASSERT_TRUE(platform::OleDateToParts(m_now, parts));
    CScheduleSlot slot;
    // The slot's day number is one higher than dayOfWeek.
    slot.SetDay(parts.dayOfWeek + 1, 1);
    // Times are minutes since midnight, so 11:00 is 660.
    slot.m_times = {uint32_t(hour * 60 + minute)};
    CSchedule schedule;
    schedule.SetFileName("Sys.sch");
    schedule.AddSlot(slot);
    // This is the word SystemScheduleLoad checks besides the number of slots; with 0 the schedule
    // is not in use.
    schedule.SetStoredValue(enabled ? 1 : 0);
    ASSERT_TRUE(schedule.Save());
  }
  void WriteBackupLast(double date) {
    ASSERT_EQ(RegWriteSetting("General", "BackupLast", kRegBinary, &date, sizeof date), 1);
  }
  double ReadBackupLast() {
    double date = 0;
    EXPECT_EQ(RegReadSetting("General", "BackupLast", &date, sizeof date), 1);
    return date;
  }
  // A setting that was not written reads as 0.
  uint32_t ReadNumber(const char* name) {
    uint32_t value = 0;
    RegReadSetting("General", name, &value, sizeof value);
    return value;
  }
  // The regular files under the folder with their sizes, by relative path.
  static std::map<std::string, uintmax_t> Files(const fs::path& root, const std::string& skip = "") {
    std::map<std::string, uintmax_t> out;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      const std::string relative = fs::relative(entry.path(), root).string();
      // The search is tied to position 0, so skip works as a prefix of the relative path and not
      // as a match anywhere in it.
      if (!skip.empty() && relative.rfind(skip, 0) == 0) continue;
      // The log may grow after the copy.
      if (entry.is_regular_file() && entry.path().extension() != ".log") out[relative] = entry.file_size();
    }
    return out;
  }

  double m_now = OleDate(2024, 3, 6, 12, 0);  // a Wednesday
  // Lies apart from the store folder, since CopyBackup refuses a target that overlaps the store.
  platform::TestFolder m_backups;
};

TEST_F(BackupTest, HousekeepingRemovesOnlyMailOlderThanTheLimitOnceADay) {
  const std::string exportFolder = m_backups.Path("export");
  fs::create_directories(exportFolder);
  WriteHousekeeping(1, 30, 1, exportFolder, {"keep@home.test"});
  struct Case {
    const char* box;
    double ageDays;
    bool stays;
  };
  // The limit is 30 days and an envelope must be older than that to go: 30 days and one hour is
  // deleted, exactly 30 days stays.
  const Case cases[] = {
      {"joe", 30.0 + 1.0 / 24, false}, {"joe", 45, false}, {"joe", 31, false},  // old ones in a row
      {"joe", 30.0, true},             {"joe", 2, true},
      {"keep", 90, true},  // on the exclusion list
  };
  std::vector<double> ids;
  for (const Case& c : cases) ids.push_back(Put(c.box, c.ageDays));
  Housekeeping(m_store.get(), m_now);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].box) + " " + std::to_string(cases[i].ageDays));
    EXPECT_EQ(IsThere(ids[i]), cases[i].stays);
  }
  size_t exported = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(exportFolder)) ++exported;
  // One file for each of the three deleted messages; the excluded box's 90-day-old message was
  // neither deleted nor exported.
  EXPECT_EQ(exported, 3u);

  // Once a day: mail that grows old later the same day waits for tomorrow.
  const double later = Put("joe", 40);
  // A quarter day after noon is 18:00 on the same date, so the run stops at the recorded day. One
  // full day later the date differs and the message, now 41 days old, goes.
  Housekeeping(m_store.get(), m_now + 0.25);
  EXPECT_TRUE(IsThere(later));
  Housekeeping(m_store.get(), m_now + 1);
  EXPECT_FALSE(IsThere(later));
}

TEST_F(BackupTest, HousekeepingWithoutSettingsDoesNothing) {
  const double old = Put("joe", 400);
  Housekeeping(m_store.get(), m_now);  // no file: disabled
  EXPECT_TRUE(IsThere(old));
  // The explicit length keeps the zero byte, which would otherwise end the text. Two bytes are too
  // few for the first word, so reading fails and the default, disabled, stays.
  m_folder.WriteFile("housekeeping.dat", std::string("\x01\x00", 2));  // broken
  Housekeeping(m_store.get(), m_now);
  EXPECT_TRUE(IsThere(old));
  uint8_t record[12];
  // As no date is recorded while disabled, housekeeping switched on later the same day can still
  // run that day.
  EXPECT_EQ(RegReadSetting("General", "HouseKeepingDT", record, sizeof record), 0) << "not written when disabled";
  WriteHousekeeping(0, 30, 0, "", {});
  Housekeeping(m_store.get(), m_now);
  EXPECT_TRUE(IsThere(old));
}

// Covers both directions: the handmade file is read field by field, then written back and
// compared. Binary mode keeps the streams from translating line ends.
TEST_F(BackupTest, HousekeepingSettingsReadAsTheSettingsPagesWriteThem) {
  WriteHousekeeping(1, 14, 1, "/var/old", {"a@home.test", "b@home.test"});
  HousekeepingSettings read;
  ASSERT_TRUE(ReadHousekeepingSettings(m_folder.Path("housekeeping.dat"), read));
  EXPECT_TRUE(read.isEnabled);
  EXPECT_EQ(read.ageLimitDays, 14u);
  EXPECT_TRUE(read.isExporting);
  EXPECT_EQ(read.exportFolder, "/var/old");
  EXPECT_EQ(read.excludedBoxes, (std::vector<std::string>{"a@home.test", "b@home.test"}));
  // Written back, the file is the same byte for byte.
  const std::string again = m_folder.Path("again.dat");
  ASSERT_TRUE(WriteHousekeepingSettings(again, read));
  std::ifstream a(m_folder.Path("housekeeping.dat"), std::ios::binary), b(again, std::ios::binary);
  std::stringstream textA, textB;
  textA << a.rdbuf();
  textB << b.rdbuf();
  EXPECT_EQ(textA.str(), textB.str());
}

TEST(BackupFolders, TargetFolderIgnoresTrailingSeparators) {
  EXPECT_EQ(BackupTargetFolder("/b", 1), "/b/Backup1");
  EXPECT_EQ(BackupTargetFolder("/b/", 1), "/b/Backup1");
  // The C++ literal holds a single backslash, which is dropped like a slash; the number is
  // appended without padding.
  EXPECT_EQ(BackupTargetFolder("/b\\", 12), "/b/Backup12");
}

// The last backup at 10:00, a slot at 11:00 and the present at 12:00 make the backup due. The
// trailing slash on the path is dropped when the target folder is named.
TEST_F(BackupTest, ABackupRunsWhenTheSystemScheduleIsDueAndCopiesTheStore) {
  WriteText("General", "BackupPath", m_backups.Root() + "/");
  EXPECT_EQ(RouteBackup(m_now), 1) << "no Sys.sch: the schedule is not in use";
  EXPECT_FALSE(fs::exists(m_backups.Path("Backup1")));

  WriteSystemSchedule(11, 0);
  WriteBackupLast(m_now - 2.0 / 24);  // 10:00
  WriteNumber("General", "BackupRegistry", 1);
  Put("joe", 1);
  EXPECT_EQ(RouteBackup(m_now), 0);
  ASSERT_TRUE(fs::exists(m_backups.Path("Backup1")));
  // Every file of the store is in the copy (the copy's settings file is
  // written after it).
  std::map<std::string, uintmax_t> copied = Files(m_backups.Path("Backup1"));
  ASSERT_EQ(copied.erase("Quenlo.reg"), 1u);
  // Compares names and sizes, not contents. It holds because BackupLast and BackupLastVersion are
  // written to the settings before the copy starts, so the store's own settings file does not
  // change afterwards.
  EXPECT_EQ(copied, Files(m_folder.Root()));
  std::ifstream saved(m_backups.Path("Backup1/Quenlo.reg"));
  std::stringstream settings;
  settings << saved.rdbuf();
  EXPECT_NE(settings.str().find("BackupPath"), std::string::npos);
  EXPECT_EQ(ReadNumber("BackupLastVersion"), 1u);
  EXPECT_DOUBLE_EQ(ReadBackupLast(), m_now);
  EXPECT_EQ(IsHoldFlagSet(), 0);

  // Done for today: the slot is behind the last backup now.
  fs::remove_all(m_backups.Path("Backup1"));
  // BackupLast now stands at 12:00, so no slot lies between it and this pass at 13:00. The folder
  // was removed first so that a second copy would be noticed.
  EXPECT_EQ(RouteBackup(m_now + 1.0 / 24), 0);
  EXPECT_FALSE(fs::exists(m_backups.Path("Backup1")));
}

// The backup page's enabled flag decides: a disabled backup keeps its
// slots and never runs, whatever the schedule says; enabled again, it runs.
TEST_F(BackupTest, ADisabledBackupDoesNotRunAndEnabledAgainItDoes) {
  WriteText("General", "BackupPath", m_backups.Root() + "/");
  WriteBackupLast(m_now - 2.0 / 24);  // 10:00
  Put("joe", 1);
  struct Case {
    const char* name;
    bool enabled;
    int result;
    bool copied;
  } const cases[] = {{"disabled", false, 1, false}, {"enabled", true, 0, true}};
  // The order of the cases matters: the disabled pass returns before it touches BackupLast, so the
  // 11:00 slot is still due for the enabled one. The other way round, BackupLast would already be
  // at 12:00.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSystemSchedule(11, 0, c.enabled);
    EXPECT_EQ(RouteBackup(m_now), c.result);
    EXPECT_EQ(IsSystemScheduleInUse(), c.enabled);
    EXPECT_EQ(fs::exists(m_backups.Path("Backup1")), c.copied);
    EXPECT_DOUBLE_EQ(ReadBackupLast(), c.copied ? m_now : m_now - 2.0 / 24);
  }
}

TEST_F(BackupTest, BackupFoldersRotate) {
  WriteText("General", "BackupPath", m_backups.Root());
  WriteSystemSchedule(11, 0);
  struct Case {
    uint32_t versions, last, want;
  };
  // The next number is last + 1, or 1 when that exceeds the versions: 3 of 3 gives 4 and so 1, 1
  // of 3 gives 2, and a last number of 7 left from a larger setting gives 8 and so 1.
  const Case cases[] = {{3, 3, 1}, {3, 1, 2}, {1, 0, 1}, {1, 1, 1}, {2, 7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.versions) + " versions, last " + std::to_string(c.last));
    WriteNumber("General", "BackupVersions", c.versions);
    WriteNumber("General", "BackupLastVersion", c.last);
    // Each backup moves BackupLast to m_now, so without this reset the following cases would not
    // be due.
    WriteBackupLast(m_now - 2.0 / 24);
    // With the expected folder removed beforehand, finding it afterwards proves that this pass
    // wrote it.
    fs::remove_all(m_backups.Path("Backup" + std::to_string(c.want)));
    EXPECT_EQ(RouteBackup(m_now), 0);
    EXPECT_TRUE(fs::exists(m_backups.Path("Backup" + std::to_string(c.want) + "/corvane.reg")));
    EXPECT_EQ(ReadNumber("BackupLastVersion"), c.want);
  }
}

// The overlap is found before the target is cleared or anything is copied. RouteBackup still
// returns 0, as 1 is kept for a schedule that is not in use, so the refusal shows in the log and
// the missing folder.
TEST_F(BackupTest, ABackupFolderInsideTheStoreIsRefused) {
  WriteText("General", "BackupPath", m_folder.Path("backups"));
  WriteSystemSchedule(11, 0);
  WriteBackupLast(m_now - 2.0 / 24);
  // The settings file is left out of the comparison because BackupLast and BackupLastVersion are
  // written even when the copy is refused.
  const std::map<std::string, uintmax_t> before = Files(m_folder.Root(), "corvane.reg");
  EXPECT_EQ(RouteBackup(m_now), 0);
  EXPECT_FALSE(fs::exists(m_folder.Path("backups/Backup1")));
  EXPECT_TRUE(LogHas("could not copy the store folder"));
  EXPECT_EQ(Files(m_folder.Root(), "corvane.reg"), before);
  EXPECT_EQ(IsHoldFlagSet(), 0);
}

TEST_F(BackupTest, TheRoutingPassRunsTheScheduledBackup) {
  WriteText("General", "BackupPath", m_backups.Root());
  WriteSystemSchedule(11, 0);
  WriteBackupLast(m_now - 2.0 / 24);
  // The router takes its time from this function, so the pass sees the fixed 12:00 and finds the
  // slot due.
  CMailRouter router(MakeRouterNotices(), [this] { return m_now; });
  ASSERT_EQ(router.RoutePass(), 1);
  EXPECT_TRUE(fs::exists(m_backups.Path("Backup1/corvane.reg")));
  EXPECT_DOUBLE_EQ(ReadBackupLast(), m_now);
}

TEST_F(BackupTest, AHoldForAnOutsideBackupLastsItsMinutesOrUntilClosed) {
  WriteNumber("General", "BackupType", 1);
  WriteNumber("General", "BackupWait", 1);
  WriteSystemSchedule(11, 0);
  struct Case {
    int closeAfter;  // sleeps before the countdown is closed; 0: never
    int wantSleeps;
  };
  // One minute is 60 seconds in steps of 5, hence 12 sleeps. The closed check follows each sleep,
  // so closing after the third ends the wait at 3.
  for (const Case c : {Case{0, 12}, Case{3, 3}}) {
    SCOPED_TRACE(c.closeAfter);
    int sleeps = 0;
    bool heldWhileWaiting = true;
    // The replaced sleep returns at once, so the test takes no real minute. It also checks at each
    // step that the hold flag is still set.
    SetBackupWaitHooks({[&](uint32_t ms) {
                          EXPECT_EQ(ms, 5000u);
                          heldWhileWaiting = heldWhileWaiting && IsHoldFlagSet() != 0;
                          ++sleeps;
                        },
                        [&] { return c.closeAfter != 0 && sleeps >= c.closeAfter; }});
    // The first case moved BackupLast to m_now; set back to 10:00, the slot is due again for the
    // second.
    WriteBackupLast(m_now - 2.0 / 24);
    EXPECT_EQ(RouteBackup(m_now), 0);
    EXPECT_EQ(sleeps, c.wantSleeps);
    EXPECT_TRUE(heldWhileWaiting);
    EXPECT_EQ(IsHoldFlagSet(), 0);
  }
  // Backup type 1 holds the server and copies nothing itself.
  EXPECT_FALSE(fs::exists(m_backups.Path("Backup1")));
}

}  // namespace
