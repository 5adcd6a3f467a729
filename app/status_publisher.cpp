// app/status_publisher.cpp - the "Status" section, connect-now requests
// and the log level followed from the settings.
#include "app/status_publisher.h"

#include <cstdio>

#include "app/control_server.h"
#include "core/delivery_scheduler.h"
#include "core/host_utils.h"
#include "core/server_log.h"
#include "app/service_host.h"
#include "core/common/text_conversions.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "platform/version.h"

namespace {

constexpr uint32_t kSliceMs = 100;
// Texts are kept under 121 bytes, the size readers read them into.
constexpr size_t kStatusTextLimit = 120;

std::string Cut(std::string text) {
  if (text.size() > kStatusTextLimit) text.resize(kStatusTextLimit);
  return text;
}

std::string Section() { return std::string("[HKEY_LOCAL_MACHINE\\") + kProductKey + "\\Status]\n"; }

std::string DwordLine(const char* name, uint32_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%s\"=dword:%08x\n", name, value);
  return text;
}

std::string TextLine(const char* name, const std::string& value) {
  return BackslashQuoted(name) + "=" + BackslashQuoted(Cut(value)) + "\n";
}

}  // namespace

CStatusPublisher::CStatusPublisher() = default;

CStatusPublisher::~CStatusPublisher() { Stop(); }

bool CStatusPublisher::Start(uint32_t intervalMs) {
  if (m_thread) return true;
  PublishVersion();
  m_eventLevel = kLogEvent;
  RegReadSetting("General", "EventLevel", &m_eventLevel, sizeof m_eventLevel);
  m_stopping.store(false);
  m_thread = std::make_unique<platform::Thread>();
  const bool started = m_thread->Start([this, intervalMs]() -> uint32_t {
    try {
      while (!m_stopping.load() && !IsServerStopping()) {
        Pass();
        for (uint32_t waited = 0; waited < intervalMs && !m_stopping.load() && !IsServerStopping();
             waited += kSliceMs)
          platform::SleepMs(kSliceMs);
      }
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

void CStatusPublisher::Stop() {
  if (!m_thread) return;
  m_stopping.store(true);
  m_thread->Wait();
  m_thread.reset();
}

void CStatusPublisher::PublishVersion() {
  const platform::ProgramVersion v = platform::GetProgramVersion();
  const std::string text = "REGEDIT4\n\n" + Section() + DwordLine("Version", (v.major & 0xFFFF) << 16 | (v.minor & 0xFFFF)) +
                           TextLine("VersionStr", FormatVersionString()) + "\n";
  const long rc = platform::RegImportText(text);
  if (rc != platform::ERROR_SUCCESS) LogWrite(kLogError, "The version cannot be published: error " + std::to_string(rc));
}

void CStatusPublisher::ServeConnectRequest() {
  const std::string path = SpoolPath("connect.dat");
  if (!platform::FileExists(path)) return;
  if (!platform::RemoveFile(path)) {
    LogWrite(kLogError, "The connect-now request " + path + " cannot be removed");
    return;
  }
  if (IsConnectNowIdle()) RequestConnectNow();
}

void CStatusPublisher::FollowLogLevel() {
  int32_t level = kLogEvent;
  RegReadSetting("General", "EventLevel", &level, sizeof level);
  if (level == m_eventLevel) return;
  m_eventLevel = level;
  LogLoadConfig();
}

std::string CStatusPublisher::StatusText() {
  const ServerStatusSource status = GetServerStatusSource();
  std::string text = "REGEDIT4\n\n" + Section();
  std::string connection;
  if (status.connectionType && status.connectionType(&connection)) text += TextLine("Connection", connection);
  uint64_t total = 0, free = 0;
  if (GetDiskFreeSpaceForPath(GetSpoolDir(), total, free) && total > 0)
    text += DwordLine("DiskUsage", static_cast<uint32_t>((total - free) * 100 / total));
  static const char* const kLights[] = {"SMTPServer", "SMTPTransport", "POP3", "Pullwick"};
  for (int light = 0; light < 4; ++light) {
    std::string value;
    if (status.lightText && status.lightText(light, &value)) text += TextLine(kLights[light], value);
  }
  int32_t inProgress = 0, outgoing = 0;
  if (status.countMessages && status.countMessages(&inProgress, &outgoing)) {
    text += DwordLine("InProgress", static_cast<uint32_t>(inProgress));
    text += DwordLine("Outgoing", static_cast<uint32_t>(outgoing));
  }
  return text + "\n";
}

bool CStatusPublisher::Pass() {
  ServeConnectRequest();
  FollowLogLevel();
  const long rc = platform::RegImportText(StatusText());
  if (rc == platform::ERROR_SUCCESS) return true;
  LogWrite(kLogError, "The status cannot be published: error " + std::to_string(rc));
  return false;
}
