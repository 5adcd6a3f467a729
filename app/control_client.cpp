// app/control_client.cpp - calls over the control channel and the Remote
// monitor.
#include "app/control_client.h"

#include "platform/local_socket.h"

// Exchanges one call frame for one reply frame at a time with a running server over a local
// socket, and builds the text monitor and a one-shot method call on top of that. A connection
// serves calls until Advise succeeds and only events afterwards, which is why the monitor opens
// two. An exchange that breaks closes the socket, so IsConnected tells a caller whether the
// channel can still be used.
CControlClient::~CControlClient() { Close(); }

bool CControlClient::Connect(const std::string& path, std::string& error) {
  Close();
  m_socket = platform::ConnectLocal(path, error);
  return m_socket != platform::kInvalidSocket;
}

void CControlClient::Close() {
  if (m_socket != platform::kInvalidSocket) platform::CloseSocket(m_socket);
  m_socket = platform::kInvalidSocket;
}

HRESULT CControlClient::Call(const std::string& className, const std::string& member, InvokeKind kind,
                             const std::vector<DispValue>& args, std::vector<DispValue>& out, int timeoutMs) {
  out.clear();
  if (!IsConnected()) return kEFail;
  ControlFrame call;
  call.kind = 'C';
  call.className = className;
  call.member = member;
  call.invoke = kind;
  call.values = args;
  ControlFrame reply;
  if (!WriteControlFrame(m_socket, call, timeoutMs) || ReadControlFrame(m_socket, reply, timeoutMs) != 1 ||
      reply.kind != 'R') {
    // Replies are matched to calls by order alone, so a late reply left in the socket would be
    // taken for the answer to the next call. Closing after a time-out or a wrong frame prevents
    // that.
    Close();
    return kEFail;
  }
  out = std::move(reply.values);
  // The server's own result passes through with the connection still open. It can be kEFail too,
  // so only IsConnected tells a refused call from a broken channel.
  return reply.result;
}

HRESULT CControlClient::Advise() {
  std::vector<DispValue> out;
  return Call("Logging", "Advise", InvokeKind::kMethod, {}, out);
}

int CControlClient::ReadEvent(ControlFrame& event, int timeoutMs) {
  if (!IsConnected()) return -1;
  bool idle = false;
  int rc = ReadControlFrame(m_socket, event, timeoutMs, &idle);
  if (rc == 1 && event.kind == 'E') return 1;
  // A quiet time-out keeps the connection; a partial frame, a closed channel or a frame that is
  // not an event falls through and closes it.
  if (rc == -1 && idle) return 0;
  Close();
  return -1;
}

namespace {

std::string TextOf(const std::vector<DispValue>& out, size_t i) {
  if (i < out.size()) {
    if (const auto* s = std::get_if<std::string>(&out[i])) return *s;
    if (const auto* n = std::get_if<int32_t>(&out[i])) return std::to_string(*n);
  }
  // The server answers some properties with success and no value, and those rows show a dash.
  return "-";
}

std::string StatusText(CControlClient& client) {
  struct Item {
    const char* label;
    const char* member;
  } items[] = {{"Version", "VersionString"},         {"Connection", "ConnectionType"},
               {"In progress", "InProgressMessages"}, {"Outgoing", "OutgoingMessages"},
               {"Disk usage %", "DiskSpaceUsage"},    {"SMTP server", "SMTPServerStatus"},
               {"SMTP transport", "SMTPTransportStatus"}, {"POP3 server", "POP3ServerStatus"},
               {"Pullwick", "PullwickStatus"}};
  std::string text;
  for (const Item& item : items) {
    std::vector<DispValue> out;
    // Only kEFail gives up the whole text; other errors leave a dash in their row. Success yields
    // at least the labels, so an empty result can stand for failure.
    if (client.Call("Pelmora", item.member, InvokeKind::kPropertyGet, {}, out) == kEFail) return {};
    text += std::string(item.label) + ": " + TextOf(out, 0) + "\n";
  }
  return text;
}

}  // namespace

int RunRemoteMonitor(const std::string& path, const std::function<void(const std::string&)>& print,
                     const std::function<bool()>& keepGoing) {
  CControlClient calls, events;
  std::string error;
  if (!calls.Connect(path, error) || !events.Connect(path, error)) {
    print("No server is running to attach to (" + error + ")");
    return 1;
  }
  std::string status = StatusText(calls);
  // The event connection subscribes before the kept lines are fetched, so a line added in between
  // is still announced.
  if (status.empty() || events.Advise() != kSOk) {
    print("The server does not answer on " + path);
    return 1;
  }
  print("Attached to the server at " + path);
  print(status);
  std::vector<DispValue> out;
  if (calls.Call("Logging", "GetLogLines", InvokeKind::kMethod, {}, out) == kSOk && !out.empty()) {
    if (const auto* lines = std::get_if<std::vector<std::string>>(&out[0]))
      for (const std::string& line : *lines) print(line);
  }
  // Counts rounds, not time: 25 quiet waits of 200 ms make 5 s, while rounds that return an event
  // at once bring the next look sooner.
  int sinceStatus = 0;
  while (keepGoing()) {
    ControlFrame event;
    int rc = events.ReadEvent(event, 200);
    if (rc < 0) {
      print("The server has gone away");
      return 1;
    }
    if (rc == 1 && event.dispId == kDispIdLogLineAdded && !event.values.empty()) {
      if (const auto* handle = std::get_if<int32_t>(&event.values[0])) {
        std::vector<DispValue> line;
        if (calls.Call("Logging", "GetLogLine", InvokeKind::kMethod, {*handle}, line) == kSOk && line.size() >= 2)
          print(TextOf(line, 1));
      }
    }
    // The status is shown again when it changed (looked at every 5 s).
    if (++sinceStatus >= 25) {
      sinceStatus = 0;
      std::string now = StatusText(calls);
      if (now.empty()) {
        print("The server has gone away");
        return 1;
      }
      if (now != status) print(now);
      status = now;
    }
  }
  return 0;
}

int CallServerMethod(const std::string& path, const std::string& member, std::string& error) {
  CControlClient client;
  if (!client.Connect(path, error)) return 1;
  std::vector<DispValue> out;
  const HRESULT rc = client.Call("Pelmora", member, InvokeKind::kMethod, {}, out);
  if (rc != kSOk) {
    error = "the server did not take " + member + " (result " + std::to_string(static_cast<long>(rc)) + ")";
    return 1;
  }
  return 0;
}
