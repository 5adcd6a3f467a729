// core/server_log.cpp - filter, format, file and in-memory lines of the log.
// The filter and the formatting run outside the lock; adding to the file
// and the list runs under it. The line-added hook runs after the lock.
#include "core/server_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/settings.h"
#include "platform/thread.h"

namespace {

constexpr size_t kLogFileDirSize = 260;  // longest log folder read

std::atomic<void (*)()> g_lineAddedHook{nullptr};


}  // namespace

void CLogControl::FileCloser::operator()(std::FILE* f) const {
  if (f) std::fclose(f);
}

CLogControl::CLogControl() : m_clock([] { return std::time(nullptr); }) {}

CLogControl::~CLogControl() = default;

// "EventLevel" is a level too: the protocol level lets everything pass,
// the event level all but protocol and detail lines, the detail level all
// but protocol lines, the error level errors and refusals; refusals always.
bool CLogControl::PassesFilter(int eventLevel, int level) {
  const bool errorOrRefused = level == kLogError || level == kLogRefused;
  switch (eventLevel) {
    case kLogProtocol: return true;
    case kLogEvent: return level == kLogEvent || errorOrRefused;
    case kLogDetail: return level >= kLogEvent && level <= kLogRefused;
    case kLogError: return errorOrRefused;
    default: return level == kLogRefused;
  }
}

std::string CLogControl::EscapeText(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E) || c == ' ') {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string CLogControl::FormatTimeStamp(const std::tm& local) {
  // Decision: the stamp is the ISO date and time with the zone's offset
  // ("2024-03-05T14:07:09+01:00", 25 characters): it carries the year, sorts
  // as text and reads the same wherever the log is looked at.
  char buf[32] = {};
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[8] = {};
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', (minutes / 60) % 100, minutes % 60);
  return std::string(buf) + zone;
}

std::string CLogControl::FileName(const std::string& dir, int fileType, const std::tm& local) {
  char date[16] = {};
  switch (fileType) {
    case kLogFileSingle:
      return dir + "pelmora.log";
    case kLogFileDaily:
      std::strftime(date, sizeof date, "%m%d%Y", &local);
      return dir + "vq_" + date + ".log";
    case kLogFileWeekly:
      std::strftime(date, sizeof date, "%U%Y", &local);
      return dir + "vq_" + date + ".log";
    default:
      return "";
  }
}

std::tm CLogControl::LocalNow() const {
  std::time_t t = m_clock();
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

void CLogControl::SetClock(std::function<std::time_t()> clock) {
  std::scoped_lock lock(m_mutex);
  m_clock = std::move(clock);
}

void CLogControl::ApplySettings(const LogSettings& settings) {
  {
    std::scoped_lock lock(m_mutex);
    m_settings = settings;
  }
  SetMaxLines(settings.numEventLines);
  SetFileLogging(settings.logToFile != 0);
}

LogSettings CLogControl::Settings() const {
  std::scoped_lock lock(m_mutex);
  return m_settings;
}

std::optional<uint32_t> CLogControl::AddEntry(uint32_t threadId, int level, const std::string& text) {
  int eventLevel;
  std::string instance;
  {
    std::scoped_lock lock(m_mutex);
    eventLevel = m_settings.eventLevel;
    instance = m_settings.instance;
  }
  if (!PassesFilter(eventLevel, level)) return std::nullopt;
  std::string line = FormatTimeStamp(LocalNow());
  line += ' ';
  if (!instance.empty()) line += "[" + instance + "] ";
  if (eventLevel == kLogProtocol) {
    line += "ID " + std::to_string(static_cast<int32_t>(threadId)) + " - " + EscapeText(text);
  } else {
    line += text;
  }
  uint32_t colour = (level == kLogError || level == kLogRefused) ? kLogColourRed : kLogColourBlack;
  return AddLine(level, line, colour, true);
}

uint32_t CLogControl::AddLine(int level, const std::string& line, uint32_t colour) {
  return AddLine(level, line, colour, false);
}

uint32_t CLogControl::AddLine(int level, const std::string& line, uint32_t colour, bool ownLine) {
  platform::YieldProcessor();
  uint32_t handle;
  {
    std::scoped_lock lock(m_mutex);
    if (ownLine && m_copyStream != nullptr) WriteCopyLocked(line);
    handle = AddLineLocked(level, line, colour);
  }
  platform::YieldProcessor();
  return handle;
}

void CLogControl::SetCopyStream(std::FILE* stream) {
  std::scoped_lock lock(m_mutex);
  m_copyStream = stream;
}

bool CLogControl::CopiesLevel(int level) const {
  std::scoped_lock lock(m_mutex);
  return m_copyStream != nullptr && PassesFilter(m_settings.eventLevel, level);
}

void CLogControl::WriteCopyLocked(const std::string& line) {
  // One write per line, so lines of other writers to the stream (the
  // journal takes standard error) never land inside it.
  std::string out = line;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), m_copyStream);
  std::fflush(m_copyStream);
}

uint32_t CLogControl::AddLineLocked(int level, const std::string& line, uint32_t colour) {
  if (m_settings.logToFile) WriteToFileLocked(line);
  // Decision: lines are kept in memory even without a log window, so a
  // remote viewer always has the newest lines to mirror.
  LogLine record;
  record.handle = m_nextHandle++;
  if (m_nextHandle == 0) m_nextHandle = 1;
  record.level = level;
  record.colour = colour;
  record.text = line;
  m_longest = std::max(m_longest, line.size());
  m_lines.push_back(std::move(record));
  size_t limit = m_settings.numEventLines > 0 ? static_cast<size_t>(m_settings.numEventLines) : 1;
  bool droppedLongest = false;
  while (m_lines.size() > limit) {
    droppedLongest |= m_lines.front().text.size() == m_longest;
    m_lines.pop_front();
  }
  if (droppedLongest) {
    m_longest = 0;
    for (const LogLine& l : m_lines) m_longest = std::max(m_longest, l.text.size());
  }
  return m_lines.back().handle;
}

void CLogControl::SetMaxLines(int n) {
  std::scoped_lock lock(m_mutex);
  if (n <= 0) {
    m_lines.clear();
    m_longest = 0;
    m_settings.numEventLines = 0;
    return;
  }
  m_settings.numEventLines = n;
  while (m_lines.size() > static_cast<size_t>(n)) m_lines.pop_front();
}

void CLogControl::Clear() {
  std::scoped_lock lock(m_mutex);
  m_lines.clear();
  m_longest = 0;
}

void CLogControl::SetFileLogging(bool on) {
  std::scoped_lock lock(m_mutex);
  m_settings.logToFile = on ? 1 : 0;
  if (on) {
    OpenLogFileLocked(LocalNow());
  } else {
    m_file.reset();
  }
}

std::string CLogControl::FileProblem() const {
  std::scoped_lock lock(m_mutex);
  return m_settings.logToFile != 0 ? m_fileProblem : std::string();
}

void CLogControl::ReopenFile() {
  std::scoped_lock lock(m_mutex);
  if (m_settings.logToFile != 0) OpenLogFileLocked(LocalNow());
}

int CLogControl::OpenLogFileLocked(const std::tm& now) {
  m_fileDay = now.tm_mday;
  m_fileMonth = now.tm_mon;
  m_fileYear = now.tm_year;
  m_file.reset();
  std::string name = FileName(m_settings.fileDir, m_settings.fileType, now);
  m_fileProblem.clear();
  if (name.empty()) return 1;
  m_file.reset(std::fopen(name.c_str(), "a+"));
  if (!m_file) m_fileProblem = name + ": " + std::strerror(errno);
  // Unbuffered: each line is one write to the end of the file, so the
  // lines of several instances sharing the file never land inside each
  // other.
  if (m_file) std::setvbuf(m_file.get(), nullptr, _IONBF, 0);
  return m_file ? 0 : 1;
}

void CLogControl::WriteToFileLocked(const std::string& line) {
  std::tm now = LocalNow();
  if (now.tm_mday != m_fileDay || now.tm_mon != m_fileMonth || now.tm_year != m_fileYear)
    OpenLogFileLocked(now);
  if (!m_file) return;
  // The file is a text file with CR LF line ends. Decision: every line
  // ends with its line break (rather than being preceded by one), so the
  // newest line is whole for tail, grep and line counts the moment it is
  // written.
  std::string out;
  out.reserve(line.size() + 2);
  for (char c : line) {
    if (c == '\n') out += '\r';
    out += c;
  }
  out += "\r\n";
  std::fwrite(out.data(), 1, out.size(), m_file.get());
  std::fflush(m_file.get());
}

bool CLogControl::GetLine(uint32_t handle, int* level, std::string* text) const {
  std::scoped_lock lock(m_mutex);
  for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
    if (it->handle != handle) continue;
    if (level) *level = it->level;
    if (text) *text = it->text;
    return true;
  }
  return false;
}

std::vector<LogLine> CLogControl::Lines() const {
  std::scoped_lock lock(m_mutex);
  return {m_lines.begin(), m_lines.end()};
}

CLogControl& TheLogControl() {
  static CLogControl log;
  return log;
}

void LogWriteForThread(uint32_t threadId, int level, const std::string& text) {
  try {
    if (TheLogControl().AddEntry(threadId, level, text)) {
      if (auto hook = g_lineAddedHook.load()) hook();
    }
  } catch (...) {
    // Logging must never take its caller down.
  }
}

void LogWrite(int level, const std::string& text) {
  LogWriteForThread(platform::CurrentThreadId(), level, text);
}

void LogWriteCallback(int level, const char* text) {
  try {
    LogWrite(level, text ? text : "");
  } catch (...) {
  }
}

std::string QuotedForLog(const std::string& text, size_t maxBytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  const size_t n = std::min(text.size(), maxBytes);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      out += '\\';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  if (text.size() > maxBytes) out += "...";
  return out;
}

void LogSetLineAddedHook(void (*hook)()) { g_lineAddedHook.store(hook); }

void LogOutOfMemoryForMessage(double /*messageId*/) {
  // Decision: the message id is not part of the line; the line says what
  // failed, the caller's own log line says on which message.
  LogWrite(kLogError, "Memory allocation error");
}

std::string LogFolder() {
  // Decision: a missing or empty LogFileDir follows the store folder at
  // every start and is not written into the settings (a store moved with
  // its settings then keeps logging beside it); only an administrator's
  // own value is kept there.
  std::string folder = FindSettingText("General", "LogFileDir", kLogFileDirSize).value_or(std::string());
  return folder.empty() ? GetSpoolDir() : folder;
}

void LogLoadConfig() {
  try {
    LogSettings s;
    s.eventLevel = static_cast<int>(SettingNumber("General", "EventLevel"));
    s.fileType = static_cast<int>(SettingNumber("General", "LogFileType"));
    s.logToFile = static_cast<int>(SettingNumber("General", "LogToFile"));
    s.numEventLines = static_cast<int>(SettingNumber("General", "NumEventLines"));
    s.instance = GetInstanceName();
    s.fileDir = LogFolder();
    TheLogControl().ApplySettings(s);
  } catch (...) {
  }
}
