// upgrade/upgrade_report.h - CUpgradeReport, the progress report of one run:
// the lines a dialog's progress control shows, a running counter redrawn
// behind its prefix line, and the report file.
// Contract: one worker appends while another thread may read the text;
// every member locks. The sink, when set, hears of each change on the
// worker's thread and must not call back into the report.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

class IReportSink {
 public:
  virtual ~IReportSink() = default;
  // A whole new line.
  virtual void LineAdded(const std::string& line) = 0;
  // The counter line now reads `line` (its prefix and the count).
  virtual void CounterShown(const std::string& line) = 0;
};

class CUpgradeReport {
 public:
  void SetSink(IReportSink* sink);
  // Appends the text and a line end ("\r\n").
  void AddLine(const std::string& text);
  // Appends the prefix as a new line and makes it the counter line.
  void StartCounter(const std::string& prefix);
  // Replaces what follows the counter's prefix with the count in decimal.
  void ShowCount(int64_t count);
  // True while the last line is the counter line.
  bool HasCounter() const;
  void Clear();
  std::string Text() const;
  // Writes the whole text to the file (created or emptied); false with the
  // reason in `error` when it cannot be written whole.
  bool WriteFile(const std::string& path, std::string& error) const;

 private:
  mutable std::mutex m_mutex;  // guards every member below
  std::string m_text;
  std::size_t m_counterStart = std::string::npos;  // index after the prefix
  std::size_t m_counterLineStart = 0;
  IReportSink* m_sink = nullptr;
};
