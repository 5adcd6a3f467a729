// upgrade/upgrade_report.cpp - the progress report of a run.
#include "upgrade/upgrade_report.h"

#include "platform/file.h"

// Keeps the progress text of a run in one string, with an optional counter line whose number is
// overwritten in place. StartCounter notes where the number goes, ShowCount replaces it, and
// AddLine or Clear ends the counter. The text is touched only under m_mutex, and the sink is
// called with that lock held, so a sink calling back would lock it twice.
void CUpgradeReport::SetSink(IReportSink* sink) {
  std::scoped_lock lock(m_mutex);
  m_sink = sink;
}

void CUpgradeReport::AddLine(const std::string& text) {
  std::scoped_lock lock(m_mutex);
  m_text += text;
  m_text += "\r\n";
  // The counter must be the last line; after this ShowCount does nothing until StartCounter is
  // called again.
  m_counterStart = std::string::npos;
  if (m_sink != nullptr) m_sink->LineAdded(text);
}

void CUpgradeReport::StartCounter(const std::string& prefix) {
  std::scoped_lock lock(m_mutex);
  m_counterLineStart = m_text.size();
  m_text += prefix;
  m_counterStart = m_text.size();
  m_text += "\r\n";
  if (m_sink != nullptr) m_sink->CounterShown(prefix);
}

void CUpgradeReport::ShowCount(int64_t count) {
  std::scoped_lock lock(m_mutex);
  if (m_counterStart == std::string::npos || m_counterStart > m_text.size()) return;
  const std::size_t lineEnd = m_text.find("\r\n", m_counterStart);
  const std::string number = std::to_string(count);
  // With the prefix "Messages: " in an empty report the number starts at index 10; going from 9 to
  // 10 replaces one character by two and leaves the line end alone.
  m_text.replace(m_counterStart, (lineEnd == std::string::npos ? m_text.size() : lineEnd) - m_counterStart,
                 number);
  if (m_sink != nullptr) {
    m_sink->CounterShown(m_text.substr(m_counterLineStart, m_counterStart - m_counterLineStart) + number);
  }
}

bool CUpgradeReport::HasCounter() const {
  std::scoped_lock lock(m_mutex);
  return m_counterStart != std::string::npos;
}

void CUpgradeReport::Clear() {
  std::scoped_lock lock(m_mutex);
  m_text.clear();
  m_counterStart = std::string::npos;
}

std::string CUpgradeReport::Text() const {
  std::scoped_lock lock(m_mutex);
  return m_text;
}

bool CUpgradeReport::WriteFile(const std::string& path, std::string& error) const {
  // Working on a copy keeps the lock free during the slow file access.
  const std::string text = Text();
  platform::File file;
  if (!file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite,
                 platform::FileCreate::CreateAlways)) {
    error = file.LastErrorText();
    return false;
  }
  if (!file.WriteAt(0, text.data(), int64_t(text.size())) || !file.Flush()) {
    error = file.LastErrorText();
    file.Close();
    return false;
  }
  if (!file.Close()) {
    error = file.LastErrorText();
    return false;
  }
  return true;
}
