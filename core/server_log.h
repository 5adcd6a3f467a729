// core/server_log.h - the one log of the server program.
// Contract: LogWrite may be called from any thread at any time, also before
// start-up and during shutdown. Levels: core/common/log_levels.h
// (kLogRefused always passes the filter). A line that passes the
// "EventLevel" filter is stamped with the local time, written to the log
// file when "LogToFile" is on and kept in memory (the newest
// "NumEventLines" lines) for log viewers. Stamps are ISO dates and times
// with the zone; each line in the file ends with CR LF.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/log_levels.h"


// "LogFileType" values.
constexpr int kLogFileSingle = 1;
constexpr int kLogFileDaily = 2;
constexpr int kLogFileWeekly = 3;

// The kinds of log file as the log writes them and the console offers
// them, in the console's order: each value with the string resource of its
// name (texts in core/resources_en.cpp).
struct LogFileKind {
  int value;
  unsigned labelId;
};
inline constexpr LogFileKind kLogFileKinds[] = {
    {kLogFileSingle, 29033},  // "pelmora.log"
    {kLogFileDaily, 29034},   // "vq_MMDDYYYY.log"
    {kLogFileWeekly, 29035},  // "vq_WWYYYY.log"
};

// Text colours of lines (RGB as 0x00BBGGRR).
constexpr uint32_t kLogColourBlack = 0x000000;
constexpr uint32_t kLogColourRed = 0x0000FF;

// Logs the text for the calling thread.
void LogWrite(int level, const std::string& text);
// Logs the text as written by the given thread.
void LogWriteForThread(uint32_t threadId, int level, const std::string& text);

// The log callback handed to plug-ins and to the table and store libraries.
using LogFunction = void (*)(int level, const char* text);
void LogWriteCallback(int level, const char* text);

// A text a client chose (a user name), made safe for one log line: in
// double quotes, cut to `maxBytes` bytes (then "..." follows the closing
// quote), with control bytes, DEL, bytes from 0x80, the double quote and
// the backslash written as a backslash and two hexadecimal digits.
std::string QuotedForLog(const std::string& text, size_t maxBytes = 64);

// Reads the five "General" log settings (defaults: EventLevel 2,
// LogFileType 1, LogToFile 0, NumEventLines 250, LogFileDir the store
// folder) and applies them to the log.
void LogLoadConfig();
// The folder the log files go to: General\LogFileDir, or the store folder
// when it is empty or missing.
std::string LogFolder();
// Logs "Memory allocation error" at level 4.
void LogOutOfMemoryForMessage(double messageId);
// Called after each line that passed the filter, outside the log's lock
// (the pulse of the log-changed event). Null: nothing is called.
void LogSetLineAddedHook(void (*hook)());

struct LogSettings {
  int logToFile = 0;
  std::string fileDir;  // used unchanged as a prefix of the file name
  int fileType = kLogFileSingle;
  int eventLevel = kLogEvent;
  int numEventLines = 250;
  // The instance's name among those sharing the store; when set, every
  // line's text starts with it in brackets ("[b] ...").
  std::string instance;
};

// One line kept in memory.
struct LogLine {
  uint32_t handle = 0;  // identity reported to log viewers; never reused
  int level = 0;
  uint32_t colour = kLogColourBlack;
  std::string text;     // time stamp, blank, text
};

// The log object: filter, format, file and the lines in memory.
// Thread-safe: one mutex (m_mutex) guards lines, settings and the file.
class CLogControl {
 public:
  CLogControl();
  ~CLogControl();
  CLogControl(const CLogControl&) = delete;
  CLogControl& operator=(const CLogControl&) = delete;

  // Replaces the settings; applies the line limit, then opens or closes
  // the file as logToFile says.
  void ApplySettings(const LogSettings& settings);
  LogSettings Settings() const;

  // Filters, formats and adds a line; the handle of the newest line, or
  // nothing when the line was filtered out.
  std::optional<uint32_t> AddEntry(uint32_t threadId, int level, const std::string& text);
  // Adds an already formatted line (file when on, then memory); its handle.
  uint32_t AddLine(int level, const std::string& line, uint32_t colour = kLogColourBlack);
  // From now on every line of AddEntry is also written, with a newline, to
  // the stream (standard error of a server in the foreground or under the
  // service manager); null: no copy. The stream stays the caller's.
  void SetCopyStream(std::FILE* stream);
  // True when a line of this level goes to the copy stream.
  bool CopiesLevel(int level) const;

  // n = 0 deletes all lines (then only the newest line is kept); otherwise
  // the oldest lines go until at most n remain.
  void SetMaxLines(int n);
  void Clear();
  // On: (re)opens the log file; off: closes it.
  void SetFileLogging(bool on);
  // Closes the log file and opens it again by its name when file logging
  // is on (after the file was moved away, e.g. by logrotate).
  void ReopenFile();
  // Why the log file could not be opened the last time file logging was
  // on (the file's name and the system's reason); empty when it opened.
  std::string FileProblem() const;
  // True when the line with this handle is still in memory.
  bool GetLine(uint32_t handle, int* level, std::string* text) const;
  // Every line in memory, oldest first.
  std::vector<LogLine> Lines() const;

  // The clock used for time stamps and file names (tests set a fixed one).
  void SetClock(std::function<std::time_t()> clock);

  // Pure helpers, exposed for their callers and tests.
  static bool PassesFilter(int eventLevel, int level);
  static std::string EscapeText(const std::string& text);
  static std::string FormatTimeStamp(const std::tm& local);
  // The file name for a type, or "" when the type names no file.
  static std::string FileName(const std::string& dir, int fileType, const std::tm& local);

 private:
  std::tm LocalNow() const;
  int OpenLogFileLocked(const std::tm& now);  // 0 opened, 1 not
  void WriteToFileLocked(const std::string& line);
  uint32_t AddLine(int level, const std::string& line, uint32_t colour, bool ownLine);
  uint32_t AddLineLocked(int level, const std::string& line, uint32_t colour);
  void WriteCopyLocked(const std::string& line);

  struct FileCloser {
    void operator()(std::FILE* f) const;
  };
  mutable std::mutex m_mutex;
  LogSettings m_settings;                      // guarded by m_mutex
  std::unique_ptr<std::FILE, FileCloser> m_file;  // guarded by m_mutex
  std::string m_fileProblem;                   // guarded by m_mutex
  int m_fileDay = -1, m_fileMonth = -1, m_fileYear = -1;  // date of the last opening
  std::deque<LogLine> m_lines;                 // oldest first; guarded by m_mutex
  uint32_t m_nextHandle = 1;
  size_t m_longest = 0;
  std::function<std::time_t()> m_clock;
  std::FILE* m_copyStream = nullptr;  // guarded by m_mutex
};

// The process-wide log object.
CLogControl& TheLogControl();
