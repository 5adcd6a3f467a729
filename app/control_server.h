// app/control_server.h - the server's local classes Pelmora (status,
// connect now, interrupt) and Logging (log settings, log lines, and the
// line-added event), served to the other processes of the machine through
// a Unix-domain socket carrying dispatch calls (control_server_wire.h).
// Contract: each connection gets its own objects, created on its first
// call to a class; every Logging member runs under its object's lock. A
// connection that calls Logging's "Advise" becomes an event connection: it
// then receives "LogLineAdded" (dispatch id 1, the line's handle) for every
// new log line until it closes. Bad frames close their connection; nothing
// a client sends can stop the server.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/control_server_wire.h"
#include "console/server_control.h"

namespace platform {
class Thread;
}

// Class and interface identifiers of the two classes.
inline constexpr const char* kAppId = "{8ABF0A8B-DD55-4FFB-B9B9-847E26AF1CD6}";
inline constexpr const char* kTypeLibId = "{2A4B48E5-9E04-4831-8F55-6F3E0FB06838}";
inline constexpr const char* kPelmoraClassId = "{1F3CDD19-04CB-4E42-B3D2-F41F2B1F88BF}";
inline constexpr const char* kLoggingClassId = "{81FD8D65-D2E6-4DF8-AFAD-3AEFE8D5675B}";
inline constexpr const char* kPelmoraInterfaceId = "{D0FF4073-38E9-4CAF-92BC-2FACA52047F0}";
inline constexpr const char* kLoggingInterfaceId = "{7CD0F099-4A3B-48E2-8515-13FF4E4B1B3B}";
inline constexpr const char* kLoggingEventsId = "{D864D1FE-AAD9-47CF-B84B-DBCFA92BCB1B}";

// What the Pelmora class reports that the core cannot compute itself
// (installed by the program; unset parts leave the caller's value).
struct ServerStatusSource {
  // Messages in the in-box and in the out-box; false when not counted.
  std::function<bool(int32_t* inProgress, int32_t* outgoing)> countMessages;
  std::function<bool(std::string* text)> connectionType;
  // Lights: 0 SMTP server, 1 SMTP transport, 2 POP3 server, 3 Pullwick.
  std::function<bool(int light, std::string* text)> lightText;
};
void SetServerStatusSource(ServerStatusSource source);
// A copy of what the program installed (parts may be unset).
ServerStatusSource GetServerStatusSource();

// One object of a local class.
class CDispatchObject {
 public:
  virtual ~CDispatchObject() = default;
  // Runs the member the call names (by name, else by dispatch id) with
  // the call's values; the out values go to `out`.
  virtual HRESULT Invoke(const ControlFrame& call, std::vector<DispValue>& out) = 0;
};

// The object of a class named by program id, class id or short name
// ("Pelmora", "Logging"); null for any other name.
std::unique_ptr<CDispatchObject> CreateLocalServerObject(const std::string& className);
// "Pelmora" or "Logging" for a name of either class, else "".
std::string LocalServerClassName(const std::string& className);

// The flood detector's members of the Pelmora class on the wire:
// "FloodState" answers the threshold, the exempt starts and ends, the held
// addresses (network order, in decimal) and their reasons; "FloodChange"
// takes the addresses to release, the threshold, whether the exempt ranges
// changed, and their starts and ends. Decoding refuses values of the wrong
// type or lists of unequal length (false).
std::vector<DispValue> FloodStateValues(const console::IServerControl::FloodState& state);
bool FloodStateFromValues(const std::vector<DispValue>& values, console::IServerControl::FloodState& state);
std::vector<DispValue> FloodChangeValues(const console::IServerControl::FloodChange& change);
bool FloodChangeFromValues(const std::vector<DispValue>& values, console::IServerControl::FloodChange& change);

// Opens the log-changed event "_HV_LOG_DIRTY_" and makes every new log
// line pulse it. 1, or 0 when the event cannot be opened.
int LoggingEventOpen();

// The control socket: CORVANE_CONTROL_SOCKET when set, else in the store
// folder the name of the instance's socket: "pelmora.ctl" for the default
// instance (no General\InstanceName), "pelmora-NAME.ctl" for the instance
// NAME, so each of several instances sharing a store has its own channel
// and the programs given its settings file reach it.
std::string ControlSocketName(const std::string& instance);
std::string ControlSocketPath();

class CControlServer {
 public:
  CControlServer();
  ~CControlServer();  // Stop
  CControlServer(const CControlServer&) = delete;
  CControlServer& operator=(const CControlServer&) = delete;

  // Listens on the path and serves connections on threads of their own
  // (at most kMaxConnections at once; more are closed at once). false with
  // the reason in `error`.
  bool Start(const std::string& path, std::string& error);
  // Closes the socket, ends every connection and waits for their threads.
  void Stop();
  const std::string& Path() const { return m_path; }

  static constexpr size_t kMaxConnections = 32;

 private:
  uint32_t AcceptLoop();
  uint32_t Serve(platform::SocketHandle s);
  void ServeEvents(platform::SocketHandle s, uint32_t lastSent);
  void ReapConnections();

  std::string m_path;
  platform::SocketHandle m_listener = platform::kInvalidSocket;
  std::atomic<bool> m_stopping{false};
  std::unique_ptr<platform::Thread> m_acceptThread;
  std::mutex m_connectionsMutex;  // guards m_connections
  std::list<std::unique_ptr<platform::Thread>> m_connections;
};

// Registration of the two classes under HKEY_CLASSES_ROOT (the AppID, the
// program ids, the class ids with the module as local server). 1 or 0.
int LocalServerRegister(const std::string& modulePath);
// Removes what LocalServerRegister wrote; the keys AppID and CLSID stay.
int LocalServerUnregister();
