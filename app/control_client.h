// app/control_client.h - the client side of the local control channel,
// and the Remote monitor that shows a running server's status and mirrors
// its log lines.
// Contract: a CControlClient is one connection used by one thread at a
// time; Call waits up to its time-out for the reply. An event connection
// (Advise) only receives events. Nothing here throws.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/control_server_wire.h"

class CControlClient {
 public:
  CControlClient() = default;
  ~CControlClient();
  CControlClient(const CControlClient&) = delete;
  CControlClient& operator=(const CControlClient&) = delete;

  // false with the reason in `error`.
  bool Connect(const std::string& path, std::string& error);
  bool IsConnected() const { return m_socket != platform::kInvalidSocket; }
  void Close();

  // Invokes a member of a class of the server. The HRESULT of the call;
  // kEFail when the channel failed (the connection is then closed).
  HRESULT Call(const std::string& className, const std::string& member, InvokeKind kind,
               const std::vector<DispValue>& args, std::vector<DispValue>& out, int timeoutMs = 10000);

  // Makes this connection an event connection of the Logging class.
  HRESULT Advise();
  // 1 an event (member and values filled), 0 none within the time-out, -1
  // the server closed the channel.
  int ReadEvent(ControlFrame& event, int timeoutMs);

 private:
  platform::SocketHandle m_socket = platform::kInvalidSocket;
};

// Shows the server's status, then its log lines, and mirrors each new line
// until `keepGoing` turns false or the server goes. Lines go to `print`.
// 0 when it ran until asked to stop, 1 when the server could not be reached
// or went away.
int RunRemoteMonitor(const std::string& path, const std::function<void(const std::string&)>& print,
                     const std::function<bool()>& keepGoing);

// Calls a method of the running server's class Pelmora that takes no
// argument ("ConnectNow", "RoutePass"). 0 done; 1 with the reason in
// `error` when no server answers on the path or the call failed.
int CallServerMethod(const std::string& path, const std::string& member, std::string& error);
