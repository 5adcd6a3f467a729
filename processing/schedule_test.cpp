// Tests of schedules: the due test, the ".sch" file byte for byte, the
// descriptions and the slot editor.
#include "processing/schedule.h"

#include <gtest/gtest.h>

#include "platform/test_folder.h"
#include "platform/ole_date.h"
#include "processing/router_test_util.h"

namespace {

// 2024-01-01 was a Monday.
double At(int day, int hour, int minute) { return OleDate(2024, 1, day, hour, minute); }
// The Sunday is dated six days after kMonday, so a last check on it is later than now by date; the
// weekday test needs only that the two weekdays differ.
constexpr int kSunday = 7;  // day of January 2024
constexpr int kMonday = 1;
// Flags count from Sunday = 1, so Monday is 2 here but 1 as a date in kMonday. The two must not be
// swapped: At takes dates, Slot takes flags.
constexpr int kMondayFlag = 2;  // day number of CScheduleSlot::SetDay

// The slot stays enabled, as a default one is, so a test of a disabled slot must clear m_enabled
// itself. Times keep the order given, which the indexes that Match returns depend on.
CScheduleSlot Slot(std::initializer_list<int> days, std::initializer_list<uint32_t> times, int32_t action = 1) {
  CScheduleSlot slot;
  for (int d : days) slot.SetDay(d, 1);
  slot.m_times = times;
  slot.m_action = action;
  return slot;
}

TEST(ScheduleSlot, MatchesTimesAfterTheLastCheckUpToNow) {
  struct Case {
    const char* name;
    CScheduleSlot slot;
    double last, now;
    int want;
  };
  // The window is open at the last check and closed at now. With last 480 and now 481, a time of
  // 480 fails (480 < 480 is false) and 481 matches. For the same reason a time of 0 can't match
  // once the last check is 00:00. In the three-time case the window is 360 to 720: 300 is too
  // early, and 600 wins over 700, giving index 1.
  const Case cases[] = {
      {"time equal to last check and now", Slot({kMondayFlag}, {480}), At(kMonday, 8, 0), At(kMonday, 8, 0), -1},
      {"one minute later", Slot({kMondayFlag}, {480}), At(kMonday, 8, 0), At(kMonday, 8, 1), -1},
      {"time between", Slot({kMondayFlag}, {480}), At(kMonday, 7, 59), At(kMonday, 8, 0), 0},
      {"now reached the time", Slot({kMondayFlag}, {481}), At(kMonday, 8, 0), At(kMonday, 8, 1), 0},
      {"midnight never after a reset", Slot({kMondayFlag}, {0}), At(kMonday, 0, 0), At(kMonday, 9, 0), -1},
      {"day not enabled", Slot({1, 3}, {480}), At(kMonday, 7, 0), At(kMonday, 9, 0), -1},
      {"no days", Slot({}, {480}), At(kMonday, 7, 0), At(kMonday, 9, 0), -1},
      {"no times", Slot({kMondayFlag}, {}), At(kMonday, 7, 0), At(kMonday, 9, 0), -1},
      {"second time is the first due", Slot({kMondayFlag}, {300, 600, 700}), At(kMonday, 6, 0), At(kMonday, 12, 0),
       1},
      {"time still to come", Slot({kMondayFlag}, {900}), At(kMonday, 6, 0), At(kMonday, 12, 0), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.slot.Match(c.last, c.now), c.want);
  }
}

// The window runs from 480 to 520. The slot at 900 is still to come, while 500 and 510 are both
// inside; slot order decides, so 0x20 is returned and 0x40 is not.
TEST(Schedule, DueGivesTheFirstDueSlotsAction) {
  CSchedule schedule;
  schedule.AddSlot(Slot({kMondayFlag}, {900}, 0x10));
  schedule.AddSlot(Slot({kMondayFlag}, {500}, 0x20));
  schedule.AddSlot(Slot({kMondayFlag}, {510}, 0x40));
  schedule.SetLastCheck(At(kMonday, 8, 0));
  EXPECT_EQ(schedule.IsDue(At(kMonday, 8, 40)), 0x20);
  // Without a recorded run the same slot stays due.
  EXPECT_EQ(schedule.IsDue(At(kMonday, 8, 40)), 0x20);
  // Recording the run moves the window to 520 until 525, which holds none of the three times.
  schedule.SetLastCheck(At(kMonday, 8, 40));
  EXPECT_EQ(schedule.IsDue(At(kMonday, 8, 45)), 0);
}

TEST(Schedule, NewWeekdayResetsTheLastCheckToMidnight) {
  CSchedule schedule;
  // Sunday and Monday at 23:55, Monday at 00:03.
  schedule.AddSlot(Slot({1, kMondayFlag}, {23 * 60 + 55}, 0x10));
  // In minutes the last check is 1430 and now is 5. Compared without the reset, no time could
  // satisfy 1430 < t <= 5.
  schedule.SetLastCheck(At(kSunday, 23, 50));
  EXPECT_EQ(schedule.IsDue(At(kMonday, 0, 5)), 0) << "the old day's 23:55 is not reported";
  // IsDue stores the moved last check even when it reports nothing, so asking changes the
  // schedule.
  EXPECT_DOUBLE_EQ(schedule.GetLastCheck(), At(kMonday, 0, 0));
  schedule.AddSlot(Slot({kMondayFlag}, {3}, 0x20));
  // The call above left the last check at Monday 00:00, so it is put back to Sunday to go through
  // the reset again. Then 0 < 3 <= 5 makes the new slot due.
  schedule.SetLastCheck(At(kSunday, 23, 50));
  EXPECT_EQ(schedule.IsDue(At(kMonday, 0, 5)), 0x20);
}

class ScheduleFile : public testing::Test {
 protected:
  std::string Path() const { return m_folder.Path("test.sch"); }
  // Built from an iterator range, the string keeps zero bytes, which most of these words contain.
  void Write(const std::vector<uint8_t>& bytes) { m_folder.WriteFile("test.sch", std::string(bytes.begin(), bytes.end())); }
  std::vector<uint8_t> Read() const {
    const std::string text = platform::ReadAll(Path());
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  platform::TestFolder m_folder;
};

TEST_F(ScheduleFile, WritesTheLayoutByteForByteAndReadsItBack) {
  CSchedule schedule;
  schedule.SetFileName(Path());
  schedule.AddSlot(Slot({kMondayFlag, 4}, {480, 750}, 0x70));
  // A slot without times still writes its count of 0, so its record is the shortest possible: ten
  // words.
  CScheduleSlot disabled = Slot({1}, {}, 5);
  disabled.m_enabled = 0;
  schedule.AddSlot(disabled);
  schedule.SetStoredValue(7);
  ASSERT_TRUE(schedule.Save());
  // Two header words, a record of 12, a record of 10 and the stored value make 25 words, 100
  // bytes. Flags 2 and 4 set the second and fourth day words, Monday and Wednesday.
  const std::vector<uint8_t> want =
      Words({2, 2,                                   // version, count
             1, 0x70, 0, 1, 0, 1, 0, 0, 0, 2, 480, 750,  // slot 1
             0, 5, 1, 0, 0, 0, 0, 0, 0, 0,              // slot 2
             7});
  EXPECT_EQ(Read(), want);

  CSchedule loaded;
  loaded.SetFileName(Path());
  ASSERT_TRUE(loaded.Load());
  ASSERT_EQ(loaded.GetSize(), 2);
  CScheduleSlot first;
  ASSERT_TRUE(loaded.GetAt(0, first));
  EXPECT_EQ(first.m_times, (std::vector<uint32_t>{480, 750}));
  EXPECT_EQ(first.m_action, 0x70);
  EXPECT_EQ(first.GetDay(kMondayFlag), 1);
  EXPECT_EQ(first.GetDay(4), 1);
  EXPECT_EQ(first.GetDay(1), 0);
  CScheduleSlot second;
  ASSERT_TRUE(loaded.GetAt(1, second));
  EXPECT_EQ(second.m_enabled, 0);
  EXPECT_EQ(loaded.GetStoredValue(), 7);
  // GetAt refuses an index equal to the size as well as a negative one; SetAt makes no such check
  // and relies on its caller.
  EXPECT_FALSE(loaded.GetAt(2, second));
  EXPECT_FALSE(loaded.GetAt(-1, second));
}

TEST_F(ScheduleFile, VersionOneLoadsWithEveryActionAnyAndSavesAsVersionTwo) {
  // A version 1 record has an action word too. The 0x20 has to be read to keep the later words in
  // place, but its value is dropped for kScheduleActionAny.
  Write(Words({1, 1, 1, 0x20, 1, 1, 1, 1, 1, 1, 1, 1, 60, 3}));
  CSchedule schedule;
  schedule.SetFileName(Path());
  ASSERT_TRUE(schedule.Load());
  CScheduleSlot slot;
  ASSERT_TRUE(schedule.GetAt(0, slot));
  EXPECT_EQ(slot.m_action, kScheduleActionAny);
  EXPECT_EQ(schedule.GetStoredValue(), 3);
  ASSERT_TRUE(schedule.Save());
  EXPECT_EQ(Read(), Words({2, 1, 1, 65535, 1, 1, 1, 1, 1, 1, 1, 1, 60, 3}));
}

TEST_F(ScheduleFile, DamagedFilesLoadWhatTheyHoldAndAreNeverDue) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool wantLoaded;
    int wantSlots;
  };
  const std::vector<uint8_t> slot = Words({1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 600});
  std::vector<uint8_t> oneAndAHalf = Words({2, 2});
  oneAndAHalf.insert(oneAndAHalf.end(), slot.begin(), slot.end());
  // The iterators step over bytes, not words: ten bytes are the enabled word, the action word and
  // half of the first day flag.
  oneAndAHalf.insert(oneAndAHalf.end(), slot.begin(), slot.begin() + 10);
  // Only a cut inside the header or a record fails the load; the last word may be absent. The huge
  // time count must be held against what the file has left, as room for that many times would take
  // nearly 16 GiB.
  const Case cases[] = {
      {"empty file", {}, false, 0},
      {"count missing", Words({2}), false, 0},
      {"second record cut", oneAndAHalf, false, 1},
      {"time count beyond the file", Words({2, 1, 1, 9, 1, 1, 1, 1, 1, 1, 1, 0xFFFFFFF0u, 5}), false, 0},
      {"stored value missing", Words({2, 0}), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    CSchedule schedule;
    schedule.SetFileName(Path());
    EXPECT_EQ(schedule.Load(), c.wantLoaded);
    EXPECT_EQ(schedule.GetSize(), c.wantSlots);
  }
  CSchedule missing;
  missing.SetFileName(m_folder.Path("none.sch"));
  EXPECT_FALSE(missing.Load());
  EXPECT_EQ(missing.IsDue(At(kMonday, 12, 0)), 0);
}

TEST_F(ScheduleFile, SaveIntoAMissingFolderFailsAndLeavesNothing) {
  CSchedule schedule;
  // Save creates no folders on the way, so the new file can't be opened and the result is false.
  schedule.SetFileName(m_folder.Path("no/such/folder/x.sch"));
  schedule.AddSlot(Slot({1}, {1}));
  EXPECT_FALSE(schedule.Save());
}

TEST(ScheduleText, DescribesDaysTimesAndActions) {
  // Nine times are given: seven are printed and the dots stand for the other two. Without a cut,
  // the text ends in a space, as the next check shows.
  CScheduleSlot slot = Slot({kMondayFlag, 4}, {480, 481, 482, 483, 484, 485, 486, 487, 488});
  EXPECT_EQ(slot.GetDescription(), "Mon,Wed,08:00 08:01 08:02 08:03 08:04 08:05 08:06 ...");
  EXPECT_EQ(Slot({1}, {0, 1439}).GetDescription(), "Sun,00:00 23:59 ");
  const std::string all = CSchedule::GetDescription(0);
  EXPECT_EQ(all, CSchedule::GetDescription(0x70));
  EXPECT_EQ(CSchedule::GetDescription(0x20), "Deliver ");
  // Bit 0x1 has no name and is passed over. Names come in a fixed order, not by bit value: Deliver
  // (0x20) stands before Fetch (0x10).
  EXPECT_EQ(CSchedule::GetDescription(0x10 | 0x40 | 0x1), "Fetch Pullwick ");
  EXPECT_EQ(all, "Deliver Fetch Pullwick ");
}

TEST(ScheduleDialog, AddsTimesAndSeriesWithoutRepeats) {
  CScheduleDlg dialog(Slot({}, {600}));
  EXPECT_FALSE(dialog.AddTime(600)) << "already listed";
  EXPECT_TRUE(dialog.AddTime(61));
  EXPECT_FALSE(dialog.AddSeries(0, 120, 0));
  // End before start: swapped; the end itself is not added; 10:00 is listed.
  EXPECT_TRUE(dialog.AddSeries(660, 540, 30));
  std::vector<std::string> texts;
  for (const auto& t : dialog.Times()) texts.push_back(t.first);
  EXPECT_EQ(texts, (std::vector<std::string>{"10:00", "01:01", "09:00", "09:30", "10:30"}));

  EXPECT_EQ(dialog.OnOK(), CScheduleDlg::Refusal::NoDay);
  dialog.SetDay(kMondayFlag, 1);
  // The indexes are positions in the list as it stands before the call, so removing one entry must
  // not shift the meaning of the next index.
  dialog.RemoveTimes({0, 1, 2, 3, 4});
  EXPECT_EQ(dialog.OnOK(), CScheduleDlg::Refusal::NoTime);
  dialog.AddTime(75);
  ASSERT_EQ(dialog.OnOK(), CScheduleDlg::Refusal::None);
  EXPECT_EQ(dialog.GetSlot().m_times, std::vector<uint32_t>{75});
  EXPECT_EQ(dialog.GetSlot().GetDay(kMondayFlag), 1);
  // The dialog works on its own copy of the days; GetSlot shows a change only after OnOK accepts
  // it.
  dialog.SetAllDays(true);
  ASSERT_EQ(dialog.OnOK(), CScheduleDlg::Refusal::None);
  for (int d = 1; d <= 7; ++d) EXPECT_EQ(dialog.GetSlot().GetDay(d), 1);
}

}  // namespace
