// automation/ardentix_status.cpp - the classes Pelmora (the status the
// running server publishes in the section "Status", and the connect-now
// request file) and Logging (the log settings of the section "General").
// Both work without the store.
#include <string>

#include "automation/ardentix_objects.h"
#include "automation/com_object.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"

namespace {

// Status texts are read into 121 bytes, as the server writes them.
constexpr uint32_t kStatusTextSize = 121;
constexpr uint32_t kLogFolderSize = 260;

HRESULT StatusText(const char* valueName, std::string* out) {
  if (out == nullptr) return E_POINTER;
  return Guarded(valueName, [&] {
    *out = SettingText("Status", valueName, kStatusTextSize - 1);
    return S_OK;
  });
}

int32_t StatusNumber(const char* valueName) { return static_cast<int32_t>(SettingNumber("Status", valueName)); }

int32_t GeneralNumber(const char* valueName) { return static_cast<int32_t>(SettingNumber("General", valueName)); }

HRESULT WriteNumber(const char* valueName, int32_t value) {
  return RegWriteSetting("General", valueName, kRegNumber, &value, sizeof value) ? S_OK : S_FALSE;
}

class CPelmora : public CComObject<CPelmora, DispatchImpl<IPelmora>> {
 public:
  IUnknown* FindInterface(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IPelmora::kIid) return As<IPelmora>();
    return nullptr;
  }

  HRESULT get_VersionString(std::string* pVal) override { return StatusText("VersionStr", pVal); }
  HRESULT get_Version(int32_t* pVal) override { return Number("Version", pVal); }
  HRESULT get_ConnectionType(std::string* pVal) override { return StatusText("Connection", pVal); }
  HRESULT get_InProgressMessages(int32_t* pVal) override { return Number("InProgress", pVal); }
  HRESULT get_OutgoingMessages(int32_t* pVal) override { return Number("Outgoing", pVal); }
  HRESULT get_DiskSpaceUsage(int16_t* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = static_cast<int16_t>(StatusNumber("DiskUsage") & 0xFFFF);
    return S_OK;
  }
  HRESULT get_SMTPServerStatus(std::string* pVal) override { return StatusText("SMTPServer", pVal); }
  HRESULT get_SMTPTransportStatus(std::string* pVal) override { return StatusText("SMTPTransport", pVal); }
  HRESULT get_POP3ServerStatus(std::string* pVal) override { return StatusText("POP3", pVal); }
  HRESULT get_PullwickStatus(std::string* pVal) override { return StatusText("Pullwick", pVal); }

  // The server looks for the file every two seconds, deletes it and
  // connects. A file that cannot be made is a failed request (S_FALSE).
  HRESULT ConnectNow() override {
    return Guarded("ConnectNow", [&] {
      const std::string path = SpoolPath("connect.dat");
      platform::File file;
      if (!file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyAll,
                     platform::FileCreate::CreateAlways)) {
        LogWrite(kLogError, "The connect-now request " + path + " cannot be made: " + file.LastErrorText());
        return S_FALSE;
      }
      return file.Close() ? S_OK : S_FALSE;
    });
  }

 private:
  static HRESULT Number(const char* valueName, int32_t* out) {
    if (out == nullptr) return E_POINTER;
    *out = StatusNumber(valueName);
    return S_OK;
  }
};

class CLogging : public CComObject<CLogging, DispatchImpl<ILogging>> {
 public:
  IUnknown* FindInterface(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == ILogging::kIid) return As<ILogging>();
    return nullptr;
  }

  // Decision: a missing "EventLevel" or "LogFileType" reads as the value the
  // server then uses (Normal, Single), not as whatever the caller's buffer
  // held.
  HRESULT get_EventLevel(EnumLoggingEventTypes* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = static_cast<EnumLoggingEventTypes>(GeneralNumber("EventLevel"));
    return S_OK;
  }
  HRESULT put_EventLevel(EnumLoggingEventTypes newVal) override {
    return WriteNumber("EventLevel", static_cast<int32_t>(newVal));
  }
  HRESULT get_SaveToDisk(int32_t* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = GeneralNumber("LogToFile") != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Any non-zero value turns writing to the file on.
  HRESULT put_SaveToDisk(int32_t newVal) override { return WriteNumber("LogToFile", newVal != 0 ? 1 : 0); }
  HRESULT get_LogFileType(EnumLoggingFileTypes* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = static_cast<EnumLoggingFileTypes>(GeneralNumber("LogFileType"));
    return S_OK;
  }
  HRESULT put_LogFileType(EnumLoggingFileTypes newVal) override {
    return WriteNumber("LogFileType", static_cast<int32_t>(newVal));
  }
  HRESULT get_LogFileFolder(std::string* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    return Guarded("LogFileFolder", [&] {
      *pVal = FindSettingText("General", "LogFileDir", kLogFolderSize - 1).value_or(std::string());
      return S_OK;
    });
  }
  HRESULT put_LogFileFolder(const std::string& newVal) override {
    return Guarded("LogFileFolder", [&] { return WriteSettingText("General", "LogFileDir", newVal) ? S_OK : S_FALSE; });
  }
};

template <class T>
HRESULT CreateAs(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return Guarded("CreateInstance", [&] { return MakeObject<T>()->QueryInterface(iid, out); });
}

}  // namespace

HRESULT CreatePelmoraObject(const IID& iid, void** out) { return CreateAs<CPelmora>(iid, out); }
HRESULT CreateLoggingObject(const IID& iid, void** out) { return CreateAs<CLogging>(iid, out); }
