// console/shell/status_publisher.cpp - the status section, connect-now
// requests and the counts of the status view.
#include "console/shell/status_publisher.h"

#include "console/console_context.h"
#include "console/server_control.h"
#include "console/ui_dispatch.h"
#include "core/host_utils.h"
#include "core/list_files.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "platform/version.h"
#include "processing/store_counts.h"

namespace console {

namespace {

constexpr uint32_t kSliceMs = 100;
// Texts are kept under 121 bytes, the size the Remote console reads.
constexpr size_t kStatusTextLimit = 120;

std::string Cut(std::string text) {
  if (text.size() > kStatusTextLimit) text.resize(kStatusTextLimit);
  return text;
}

}  // namespace

CStatusViewPublisher::CStatusViewPublisher(IServerControl& server, bool remote, PublisherHooks hooks)
    : m_server(server), m_remote(remote), m_hooks(std::move(hooks)) {
  if (!m_hooks.count) {
    m_hooks.count = [](int32_t* inProgress, int32_t* outgoing) {
      return CountStoreMessages(inProgress, outgoing, nullptr) != 0;
    };
  }
  if (!m_hooks.reloadLog) m_hooks.reloadLog = [] { LogLoadConfig(); };
}

CStatusViewPublisher::~CStatusViewPublisher() { Stop(); }

void CStatusViewPublisher::Sleep(uint32_t ms) {
  if (m_hooks.sleep) {
    m_hooks.sleep(ms);
    return;
  }
  for (uint32_t waited = 0; waited < ms && !m_stopping.load() && !m_server.IsServerStopping(); waited += kSliceMs)
    platform::SleepMs(kSliceMs);
}

void CStatusViewPublisher::PublishVersion() {
  if (m_remote) return;
  const platform::ProgramVersion v = platform::GetProgramVersion();
  SettingKey key{"Status",
                 {SettingValue::Number("Version", (v.major & 0xFFFF) << 16 | (v.minor & 0xFFFF)),
                  SettingValue::Text("VersionStr", FormatVersionString())},
                 true};
  WriteSettingValues(key);
}

bool CStatusViewPublisher::Start() {
  if (m_thread) return true;
  PublishVersion();
  // Decision: a missing EventLevel is remembered as 0, as the first read
  // of a missing value reads; a level written later counts as a change.
  m_logLevel = 0;
  ReadSettingNumberInto("General", "EventLevel", m_logLevel);
  m_stopping.store(false);
  m_thread = std::make_unique<platform::Thread>();
  const bool started = m_thread->Start([this]() -> uint32_t {
    try {
      while (!m_stopping.load() && !m_server.IsServerStopping()) Cycle();
    } catch (...) {
      LogWrite(kLogError, "The status publisher failed and stops");
    }
    return 0;
  });
  if (!started) {
    m_thread.reset();
    LogWrite(kLogError, "No thread for the status publisher");
  }
  return started;
}

void CStatusViewPublisher::Stop() {
  if (!m_thread) return;
  m_stopping.store(true);
  m_thread->Wait();
  m_thread.reset();
}

void CStatusViewPublisher::ServeConnectRequest() {
  const std::string path = SpoolPath("connect.dat");
  if (!platform::FileExists(path)) return;
  if (!platform::RemoveFile(path)) {
    // Several server instances on one store look for the request: one that
    // finds it gone took it (and connects), which is no error.
    if (!platform::FileExists(path)) return;
    LogWrite(kLogError, "The connect-now request " + path + " cannot be removed");
    return;
  }
  if (!m_server.IsConnectNowPending()) m_server.ConnectNow();
}

void CStatusViewPublisher::FollowLogLevel() {
  int32_t level = m_logLevel;
  if (!ReadSettingNumberInto("General", "EventLevel", level) || level == m_logLevel) return;
  m_logLevel = level;
  m_hooks.reloadLog();
}

bool CStatusViewPublisher::WriteLabels() {
  const StatusSnapshot labels = m_hooks.snapshot ? m_hooks.snapshot() : StatusSnapshot();
  SettingKey key{"Status", {}, true};
  // A label with no text (a service the status source does not know) is
  // not written.
  auto text = [&key](const char* name, const std::string& value) {
    if (!value.empty()) key.values.push_back(SettingValue::Text(name, Cut(value)));
  };
  text("Connection", labels.connection);
  uint64_t total = 0, free = 0;
  // Decision: after a failed free-space query "DiskUsage" keeps its last
  // value (nothing is written for that cycle).
  if (GetDiskFreeSpaceForPath(GetSpoolDir(), total, free) && total > 0)
    key.values.push_back(SettingValue::Number("DiskUsage", static_cast<uint32_t>((total - free) * 100 / total)));
  text("POP3", labels.pop3);
  text("Pullwick", labels.pullwick);
  text("SMTPServer", labels.smtpServer);
  text("SMTPTransport", labels.smtpTransport);
  text("m_IMAPServer", labels.plugin);
  return key.values.empty() || WriteSettingValues(key) != 0;
}

void CStatusViewPublisher::ReadServerStatus() {
  if (!m_hooks.showServerStatus) return;
  // Texts are read as the automation library reads them, into 121 bytes.
  constexpr size_t kBuffer = kStatusTextLimit + 1;
  StatusSnapshot status;
  ReadSettingTextInto("Status", "Connection", status.connection, kBuffer);
  ReadSettingTextInto("Status", "POP3", status.pop3, kBuffer);
  ReadSettingTextInto("Status", "Pullwick", status.pullwick, kBuffer);
  ReadSettingTextInto("Status", "SMTPServer", status.smtpServer, kBuffer);
  ReadSettingTextInto("Status", "SMTPTransport", status.smtpTransport, kBuffer);
  ReadSettingTextInto("Status", "m_IMAPServer", status.plugin, kBuffer);
  int32_t disk = 0;
  const bool hasDisk = ReadSettingNumberInto("Status", "DiskUsage", disk);
  m_hooks.showServerStatus(status, disk, hasDisk);
}

bool CStatusViewPublisher::PublishLabels() {
  if (m_remote) {
    ReadServerStatus();
    return true;
  }
  ServeConnectRequest();
  FollowLogLevel();
  return WriteLabels();
}

bool CStatusViewPublisher::PublishCounts() {
  const bool busy = m_server.IsRoutingBusy();
  int32_t inProgress = 0, outgoing = 0;
  if (!m_hooks.count(busy ? nullptr : &inProgress, &outgoing)) return true;  // nothing counted this time
  SettingKey key{"Status", {SettingValue::Number("Outgoing", static_cast<uint32_t>(outgoing))}, true};
  if (!busy) key.values.push_back(SettingValue::Number("InProgress", static_cast<uint32_t>(inProgress)));
  const bool written = WriteSettingValues(key) != 0;
  if (m_hooks.showCounts) m_hooks.showCounts(busy, inProgress, outgoing);
  return written;
}

void CStatusViewPublisher::Cycle() {
  PublishLabels();
  Sleep(kStatusCycleMs);
  if (m_stopping.load()) return;
  PublishCounts();
}

bool CStatusViewPublisher::Beat() {
  const bool labels = PublishLabels();
  return PublishCounts() && labels;
}

}  // namespace console
