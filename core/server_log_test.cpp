/*
 * Checks the server log from outside, through the public methods of CLogControl, the QuotedForLog
 * helper and the process-wide log that LogWrite feeds. Many cases run on a fixture that gives each
 * test an empty folder and a log whose clock reads a member variable, so stamps and file names are
 * exact and time moves only when a test assigns it. The usual path is to apply settings, add
 * entries, then compare the lines in memory or the bytes of the file. The last test changes stored
 * settings shared by the process and writes values back at its end.
 */
#include "core/server_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/net_test_env.h"
#include "core/settings.h"
#include "platform/test_folder.h"

namespace {

// 2024-03-05 14:07:09 local time (a Tuesday, week 09 counted from Sunday).
std::time_t FixedTime(int year, int month, int day, int hour = 14) {
  std::tm t{};
  // struct tm counts years from 1900 and months from 0: 2024 and 3 become 124 and 2.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = 7;
  t.tm_sec = 9;
  // -1 lets mktime find out whether daylight saving time holds on that date; the 0 from the
  // initialiser would claim standard time and could shift the hour of a summer date.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the folders of the fixture's tests apart. The closing slash is needed
    // because fileDir is put before the file name unchanged.
    m_dir = NetTestFolder() + "log_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    // A file left by an earlier run would fail the test that expects no log file at all.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_now = FixedTime(2024, 3, 5);
    m_log.SetClock([this] { return m_now; });
  }
  LogSettings Settings(int eventLevel, int logToFile = 0, int fileType = kLogFileSingle, int lines = 250) {
    LogSettings s;
    s.eventLevel = eventLevel;
    s.logToFile = logToFile;
    s.fileType = fileType;
    s.numEventLines = lines;
    s.fileDir = m_dir;
    return s;
  }
  // The stamp of m_now and the blank after it.
  std::string Stamp() const {
    // The expected stamp comes from the log's own formatter, so it fits the machine's zone;
    // LogStampTest checks the format itself against fixed texts.
    std::tm local{};
    localtime_r(&m_now, &local);
    return CLogControl::FormatTimeStamp(local) + " ";
  }
  std::string m_dir;
  // Declared before m_log and so destroyed after it: the log's clock reads this value through the
  // captured pointer.
  std::time_t m_now = 0;
  CLogControl m_log;
};

// A log folder that cannot be written is named with the system's reason;
// one that can is not.
TEST_F(LogTest, AFolderThatCannotBeWrittenIsNamed) {
  // A plain file in the place of a folder makes the opening fail whatever rights the tests run
  // with; a write-protected folder would not stop root.
  const std::string notAFolder = m_dir + "a-file";
  std::ofstream(notAFolder) << "x";
  LogSettings s = Settings(kLogEvent, 1);
  s.fileDir = notAFolder + "/";
  m_log.ApplySettings(s);
  EXPECT_NE(m_log.FileProblem().find(notAFolder + "/pelmora.log: "), std::string::npos) << m_log.FileProblem();
  // A later successful opening must clear the problem kept from the failed one.
  m_log.ApplySettings(Settings(kLogEvent, 1));
  EXPECT_EQ(m_log.FileProblem(), "");
  m_log.ApplySettings(Settings(kLogEvent, 0));
}

// The time stamp: ISO date and time, then the zone's offset from UTC.
TEST(LogStampTest, IsIsoDateTimeWithTheZone) {
  struct Case {
    int year, month, day, hour, minute, second;
    long offsetSeconds;
    const char* expected;
  } cases[] = {
      {2024, 3, 5, 14, 7, 9, 3600, "2024-03-05T14:07:09+01:00"},
      {2026, 12, 31, 23, 59, 59, 0, "2026-12-31T23:59:59+00:00"},
      {2025, 1, 2, 3, 4, 5, -5 * 3600, "2025-01-02T03:04:05-05:00"},
      {2025, 7, 1, 0, 0, 0, 5 * 3600 + 45 * 60, "2025-07-01T00:00:00+05:45"},
      {2025, 7, 1, 0, 0, 0, -(9 * 3600 + 30 * 60), "2025-07-01T00:00:00-09:30"},
  };
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    // Setting the offset by hand makes the result independent of the machine's zone. 20700 seconds
    // must give +05:45 and -34200 must give -09:30, with one sign for hours and minutes together.
    t.tm_gmtoff = c.offsetSeconds;
    EXPECT_EQ(CLogControl::FormatTimeStamp(t), c.expected);
  }
}

// A higher event level does not simply keep fewer lines: 2 keeps levels 2, 4 and 5, while 3 keeps
// level 3 as well. Values outside the range, here 0 and 7, keep level 5 alone.
TEST(LogFilterTest, KeepsTheLevelsOfEachEventLevel) {
  struct Case {
    int eventLevel;
    const char* kept;  // levels 1..5 as '1' kept, '.' dropped
  } cases[] = {
      {1, "11111"}, {2, ".1.11"}, {3, ".1111"}, {4, "...11"}, {5, "....1"}, {0, "....1"}, {7, "....1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("EventLevel " + std::to_string(c.eventLevel));
    for (int level = 1; level <= 5; ++level)
      EXPECT_EQ(CLogControl::PassesFilter(c.eventLevel, level), c.kept[level - 1] == '1') << "level " << level;
  }
}

TEST_F(LogTest, LineIsTimeStampBlankText) {
  m_log.ApplySettings(Settings(kLogEvent));
  ASSERT_TRUE(m_log.AddEntry(42, kLogEvent, "hello world"));
  EXPECT_FALSE(m_log.AddEntry(42, kLogDetail, "dropped")) << "level 3 is dropped at EventLevel 2";
  auto lines = m_log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, Stamp() + "hello world");
  // Ties the computed stamp to a literal date. The first 19 characters leave out the zone, which
  // depends on the machine.
  EXPECT_EQ(Stamp().substr(0, 19), "2024-03-05T14:07:09");
  EXPECT_EQ(lines[0].colour, kLogColourBlack);
  ASSERT_TRUE(m_log.AddEntry(42, kLogError, "bad"));
  EXPECT_EQ(m_log.Lines().back().colour, kLogColourRed) << "errors are drawn red";
}

TEST_F(LogTest, DebugLevelAddsThreadIdAndEscapesText) {
  m_log.ApplySettings(Settings(kLogProtocol));
  // The number in the line is the one passed in, not the calling thread's. An escape is the byte's
  // value in two hexadecimal digits: "=" gives 3D and the carriage return 0D.
  ASSERT_TRUE(m_log.AddEntry(1234, kLogProtocol, "a=b\r"));
  EXPECT_EQ(m_log.Lines().back().text, Stamp() + "ID 1234 - a\\3Db\\0D");
  // Every byte outside the printable range (and "=") becomes \XX.
  EXPECT_EQ(CLogControl::EscapeText(std::string("x y\t\x7f\x80\xff!~", 9)), "x y\\09\\7F\\80\\FF!~");
}

TEST_F(LogTest, KeepsOnlyTheNewestLinesInMemory) {
  struct Case {
    int limit;
    int added;
    size_t kept;
    const char* oldest;
  } cases[] = {{250, 300, 250, "line 50"}, {0, 3, 1, "line 2"}, {5, 3, 3, "line 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("NumEventLines " + std::to_string(c.limit));
    // One log serves all the cases: without this the third would find four lines, one of them left
    // by the second.
    m_log.Clear();
    m_log.ApplySettings(Settings(kLogEvent, 0, kLogFileSingle, c.limit));
    for (int i = 0; i < c.added; ++i) m_log.AddEntry(1, kLogEvent, "line " + std::to_string(i));
    auto lines = m_log.Lines();
    ASSERT_EQ(lines.size(), c.kept);
    EXPECT_EQ(lines.front().text.substr(Stamp().size()), c.oldest);
    EXPECT_EQ(lines.back().text.substr(Stamp().size()), "line " + std::to_string(c.added - 1));
  }
}

TEST_F(LogTest, LineHandlesFindOnlyLinesStillKept) {
  m_log.ApplySettings(Settings(kLogEvent, 0, kLogFileSingle, 2));
  uint32_t first = *m_log.AddEntry(1, kLogRefused, "first");
  uint32_t second = *m_log.AddEntry(1, kLogEvent, "second");
  int level = 0;
  std::string text;
  ASSERT_TRUE(m_log.GetLine(first, &level, &text));
  EXPECT_EQ(level, kLogRefused);
  EXPECT_EQ(text.substr(Stamp().size()), "first");
  // The limit is 2, so this third line pushes out the first. The second handle must still find its
  // line, which a position in the list would not.
  m_log.AddEntry(1, kLogEvent, "third");
  EXPECT_FALSE(m_log.GetLine(first, &level, &text)) << "the oldest line was dropped";
  EXPECT_TRUE(m_log.GetLine(second, &level, &text));
}

TEST_F(LogTest, FileHoldsEachLineEndedByCrLf) {
  m_log.ApplySettings(Settings(kLogEvent, 1));
  m_log.AddEntry(1, kLogEvent, "one");
  m_log.AddEntry(1, kLogDetail, "filtered");
  // The bare line feed becomes CR LF in the file, so this entry gives two file lines and only the
  // first has a stamp.
  m_log.AddEntry(1, kLogError, "two\nlines");
  // The file is read while the log still has it open, so a line must have reached it by the time
  // AddEntry returns.
  EXPECT_EQ(platform::ReadAll(m_dir + "pelmora.log"),
            Stamp() + "one\r\n" + Stamp() + "two\r\nlines\r\n");
}

// Instances sharing a store share its log file: each line names its
// instance and lands whole, however long, while the other writes too.
TEST_F(LogTest, InstancesSharingTheFileWriteWholeLinesThatNameThem) {
  CLogControl other;
  // Both logs read the same m_now from two threads; nothing assigns it while they run, so it needs
  // no lock.
  other.SetClock([this] { return m_now; });
  LogSettings mine = Settings(kLogEvent, 1);
  mine.instance = "a";
  LogSettings theirs = mine;
  theirs.instance = "b";
  m_log.ApplySettings(mine);
  other.ApplySettings(theirs);
  constexpr int kLines = 150;
  const std::string body(20000, 'x');  // longer than any stream buffer
  auto write = [&body](CLogControl& log, char mark) {
    for (int i = 0; i < kLines; ++i) log.AddEntry(0, kLogEvent, std::string(1, mark) + body);
  };
  std::thread first([&] { write(m_log, 'A'); });
  std::thread second([&] { write(other, 'B'); });
  first.join();
  second.join();
  m_log.SetFileLogging(false);
  other.SetFileLogging(false);
  std::ifstream in(m_dir + "pelmora.log", std::ios::binary);
  std::string line;
  int a = 0, b = 0;
  while (std::getline(in, line)) {
    // getline removes the LF but leaves the CR. The mark after the brackets shows who wrote the
    // line, so a line under the wrong instance's name fails too.
    if (line == Stamp() + "[a] A" + body + "\r") {
      ++a;
    } else if (line == Stamp() + "[b] B" + body + "\r") {
      ++b;
    } else {
      ADD_FAILURE() << "a line cut or mixed: " << line.substr(0, 80) << "... (" << line.size() << " bytes)";
      break;
    }
  }
  EXPECT_EQ(a, kLines);
  EXPECT_EQ(b, kLines);
  m_log.ApplySettings(Settings(kLogEvent));
  m_log.AddEntry(0, kLogEvent, "alone");
  ASSERT_FALSE(m_log.Lines().empty());
  EXPECT_EQ(m_log.Lines().back().text, Stamp() + "alone") << "no name, no brackets";
}

TEST_F(LogTest, CopyStreamGetsTheOwnLinesThatPassTheFilter) {
  std::FILE* copy = std::tmpfile();
  ASSERT_NE(copy, nullptr);
  m_log.ApplySettings(Settings(kLogEvent, 1));
  m_log.SetCopyStream(copy);
  m_log.AddEntry(1, kLogEvent, "one");
  m_log.AddEntry(1, kLogDetail, "filtered");
  // AddLine takes a finished line to memory and the file, but not to the copy stream; only
  // AddEntry copies.
  m_log.AddLine(kLogEvent, "a mirrored line");
  m_log.AddEntry(1, kLogRefused, "two");
  // The log must let go of the stream before the test closes it, as the stream stays the caller's.
  m_log.SetCopyStream(nullptr);
  m_log.AddEntry(1, kLogEvent, "after the copy ended");
  std::rewind(copy);
  std::string copied;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, copy)) > 0;) copied.append(buffer, n);
  std::fclose(copy);
  // The copy ends its lines with a plain LF, unlike the CR LF of the file.
  EXPECT_EQ(copied, Stamp() + "one\n" + Stamp() + "two\n");
  EXPECT_NE(platform::ReadAll(m_dir + "pelmora.log").find("after the copy ended"), std::string::npos)
      << "the file goes on as before";
}

TEST_F(LogTest, NothingIsWrittenWhileFileLoggingIsOff) {
  m_log.ApplySettings(Settings(kLogEvent, 0));
  m_log.AddEntry(1, kLogEvent, "one");
  EXPECT_FALSE(std::filesystem::exists(m_dir + "pelmora.log"));
  EXPECT_EQ(m_log.Lines().size(), 1u) << "lines are kept in memory without a file";
}

TEST_F(LogTest, FileNamesFollowTheFileType) {
  // The fields must agree with each other, as no mktime call fills them in. With weeks counted
  // from Sunday, (64 + 7 - 2) / 7 gives week 9, written "09" before the year.
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_wday = 2;
  t.tm_yday = 64;
  EXPECT_EQ(CLogControl::FileName("d/", kLogFileSingle, t), "d/pelmora.log");
  EXPECT_EQ(CLogControl::FileName("d/", kLogFileDaily, t), "d/vq_03052024.log");
  EXPECT_EQ(CLogControl::FileName("d/", kLogFileWeekly, t), "d/vq_092024.log");
  EXPECT_EQ(CLogControl::FileName("d/", 4, t), "");
}

TEST_F(LogTest, DailyFileChangesAfterMidnightAndWeeklyWithTheWeek) {
  struct Case {
    int fileType;
    // 9 March 2024 is a Saturday and 10 March a Sunday, so the weekly name moves from 09 to 10
    // between them, while 5 and 6 March share a week.
    std::time_t before, after;
    const char* firstFile;
    const char* secondFile;
  } cases[] = {
      {kLogFileDaily, FixedTime(2024, 3, 5, 23), FixedTime(2024, 3, 6, 0), "vq_03052024.log", "vq_03062024.log"},
      {kLogFileWeekly, FixedTime(2024, 3, 5), FixedTime(2024, 3, 6), "vq_092024.log", "vq_092024.log"},
      {kLogFileWeekly, FixedTime(2024, 3, 9), FixedTime(2024, 3, 10), "vq_092024.log", "vq_102024.log"},
      {kLogFileSingle, FixedTime(2024, 3, 5), FixedTime(2024, 3, 6), "pelmora.log", "pelmora.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.firstFile) + " then " + c.secondFile);
    // File names repeat between cases, so old content could satisfy or upset the searches below.
    // ApplySettings then opens a file in the new folder.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_now = c.before;
    m_log.ApplySettings(Settings(kLogEvent, 1, c.fileType));
    m_log.AddEntry(1, kLogEvent, "before");
    // Only the clock moves and no settings are applied again: AddEntry itself has to notice the
    // new date and change the file.
    m_now = c.after;
    m_log.AddEntry(1, kLogEvent, "after");
    std::string first = platform::ReadAll(m_dir + c.firstFile);
    std::string second = platform::ReadAll(m_dir + c.secondFile);
    EXPECT_NE(first.find("before"), std::string::npos);
    EXPECT_NE(second.find("after"), std::string::npos);
    // When both names are the same, the one file rightly holds both lines.
    if (std::string(c.firstFile) != c.secondFile) {
      EXPECT_EQ(first.find("after"), std::string::npos);
    }
  }
}

// CR and LF come out as \0D\0A, so a forged date stays inside the one quoted line. The dots of a
// cut text stand after the closing quote, where a client's own dots cannot appear.
TEST(LogQuoteTest, ClientTextsCannotForgeOrStretchALine) {
  struct Case {
    std::string text;
    size_t max;
    const char* expected;
  } cases[] = {
      {"joe", 64, "\"joe\""},
      {"", 64, "\"\""},
      {"joe\r\n2024-01-01 forged line", 64, "\"joe\\0D\\0A2024-01-01 forged line\""},
      {"a\"b\\c", 64, "\"a\\22b\\5Cc\""},
      {std::string("\x01\x7f\xc3\xa9", 4), 64, "\"\\01\\7F\\C3\\A9\""},
      {"abcdefgh", 4, "\"abcd\"..."},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedForLog(c.text, c.max), c.expected);
}

// Without LogFileDir the log follows the store folder, and the settings
// are not written (a store moved with its settings logs beside it); an
// administrator's folder is kept.
TEST(LogConfigTest, LoadsSettingsAndFollowsTheStoreFolder) {
  SetNumber("General", "EventLevel", 4);
  SetNumber("General", "NumEventLines", 3);
  RegDeleteSettingValue("General", "LogFileDir");
  LogLoadConfig();
  LogSettings s = TheLogControl().Settings();
  EXPECT_EQ(s.eventLevel, 4);
  EXPECT_EQ(s.numEventLines, 3);
  EXPECT_EQ(s.fileDir, GetSpoolDir());
  EXPECT_EQ(LogFolder(), GetSpoolDir());
  // One byte less than the buffer is offered below, so the last zero stays and the text can be
  // printed on failure.
  char dir[261] = {};
  EXPECT_EQ(RegReadSetting("General", "LogFileDir", dir, sizeof dir - 1), 0) << dir;
  const std::string own = GetSpoolDir() + "logs/";
  // The size counts the terminating zero.
  RegWriteSetting("General", "LogFileDir", kRegString, own.c_str(), static_cast<uint32_t>(own.size() + 1));
  LogLoadConfig();
  EXPECT_EQ(TheLogControl().Settings().fileDir, own);
  EXPECT_EQ(LogFolder(), own);
  RegDeleteSettingValue("General", "LogFileDir");
  LogLoadConfig();
  // LogWrite goes through the same filter.
  TheLogControl().Clear();
  LogWrite(kLogEvent, "not shown at EventLevel 4");
  LogWrite(kLogError, "shown");
  auto lines = TheLogControl().Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The process-wide log runs on the real clock, so the stamp is checked by length: 25 characters,
  // as in 2024-03-05T14:07:09+01:00, and the blank make 26.
  EXPECT_EQ(lines[0].text.size(), 26u + 5u) << lines[0].text;
  EXPECT_EQ(lines[0].text.substr(26), "shown");
  // Puts the default numbers back for later tests in the process; they reach the log only through
  // the load that follows.
  SetNumber("General", "EventLevel", 2);
  SetNumber("General", "NumEventLines", 250);
  LogLoadConfig();
}

}  // namespace
