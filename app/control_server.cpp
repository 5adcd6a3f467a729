// app/control_server.cpp - the two local classes and the socket that
// serves them.
#include "app/control_server.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>

#include "core/common/ascii_case.h"
#include "core/connection_manager.h"
#include "core/delivery_scheduler.h"
#include "core/host_utils.h"
#include "core/server_log.h"
#include "app/app.h"
#include "app/service_host.h"
#include "core/common/text_conversions.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "processing/backup.h"
#include "protocols/dns_cache.h"
#include "platform/local_socket.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/version.h"
#include "protocols/dos_detector.h"

namespace {

// Serves two callable classes to local clients. An accept thread gives each connection its own
// thread, which reads a call frame, invokes that connection's object of the named class and writes
// the reply; a connection that asks for Advise stops taking calls and receives log line events
// instead. Status values come from callbacks the program sets, and flood data crosses the channel
// as flat value lists that paired functions pack and unpack. The last part writes and removes the
// classes' registry entries.
std::mutex g_statusMutex;  // guards g_status
ServerStatusSource g_status;

ServerStatusSource StatusSource() {
  // The caller gets a copy, so the callbacks run without the lock and a new source can be set
  // while a call is under way.
  std::scoped_lock lock(g_statusMutex);
  return g_status;
}

platform::NamedEvent& LogDirtyEvent() {
  // Shared by the log hook, which pulses it, and the event connections, which wait on it.
  // LoggingEventOpen opens it.
  static platform::NamedEvent event;
  return event;
}

void PulseLogDirty() { LogDirtyEvent().Pulse(); }


// A member table entry: its name and dispatch id.
struct Member {
  const char* name;
  int32_t dispId;
};

// A name takes precedence and is compared without regard to case; the dispatch id counts only when
// the name is empty. The -1 for no match lands in the default branch of the callers' switch.
int32_t FindMember(const ControlFrame& call, const Member* members, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (call.member.empty() ? call.dispId == members[i].dispId : EqualsNoCase(call.member, members[i].name))
      return members[i].dispId;
  }
  return -1;
}

bool ArgInt(const ControlFrame& call, size_t i, int32_t& v) {
  if (i >= call.values.size()) return false;
  if (const auto* p = std::get_if<int32_t>(&call.values[i])) {
    v = *p;
    return true;
  }
  // A boolean is handed on as its raw number, so a caller that wants a yes or no has to compare it
  // with kVariantTrue or kVariantFalse.
  if (const auto* b = std::get_if<DispBool>(&call.values[i])) {
    v = b->value;
    return true;
  }
  return false;
}

bool ArgText(const ControlFrame& call, size_t i, std::string& v) {
  if (i >= call.values.size()) return false;
  const auto* p = std::get_if<std::string>(&call.values[i]);
  if (p == nullptr) return false;
  v = *p;
  return true;
}

// ------------------------------------------------------------- Pelmora

constexpr Member kPelmoraMembers[] = {
    {"VersionString", 1},      {"Version", 2},          {"ConnectionType", 3},     {"InProgressMessages", 4},
    {"OutgoingMessages", 5},   {"DiskSpaceUsage", 6},   {"SMTPServerStatus", 7},   {"SMTPTransportStatus", 8},
    {"POP3ServerStatus", 9},   {"PullwickStatus", 10},  {"ConnectNow", 11},        {"Interrupt", 12},
    {"RoutePass", 13},         {"ConnectionModuleInit", 14}, {"ReloadLogSettings", 15},
    {"ReloadSystemSchedule", 16}, {"ReloadServerAddresses", 17}, {"ReloadServices", 18},
    {"ClearDnsCache", 19},     {"ClearMxCache", 20},
    {"FloodState", 21},        {"FloodChange", 22},
};

class CServerAutomation : public CDispatchObject {
 public:
  HRESULT Invoke(const ControlFrame& call, std::vector<DispValue>& out) override {
    const int32_t id = FindMember(call, kPelmoraMembers, std::size(kPelmoraMembers));
    ServerStatusSource status = StatusSource();
    // The case numbers are the ids in kPelmoraMembers, so a new member needs the same number in
    // both places.
    switch (id) {
      case 1: out.emplace_back(FormatVersionString()); return kSOk;
      case 2: {
        const platform::ProgramVersion v = platform::GetProgramVersion();
        // The major number goes into the high 16 bits and the minor into the low 16: version 5.7
        // gives 5 * 65536 + 7 = 327687.
        out.emplace_back(static_cast<int32_t>((v.major & 0xFFFF) << 16 | (v.minor & 0xFFFF)));
        return kSOk;
      }
      case 3: {
        std::string text;
        if (status.connectionType && status.connectionType(&text)) out.emplace_back(text);
        return kSOk;  // left unchanged without a view: no value
      }
      case 4:
      case 5: {
        int32_t inProgress = 0, outgoing = 0;
        // One callback fills both counts and the id picks which one is returned. Without a
        // callback the call still succeeds, but with no value.
        if (status.countMessages && status.countMessages(&inProgress, &outgoing))
          out.emplace_back(id == 4 ? inProgress : outgoing);
        return kSOk;
      }
      case 6: {
        uint64_t total = 0, free = 0;
        // The used share in whole percent, rounded down: 1000 bytes in total with 255 free give
        // 745 * 100 / 1000 = 74. The test for total keeps a volume of size zero from dividing by
        // zero.
        if (GetDiskFreeSpaceForPath(GetSpoolDir(), total, free) && total > 0)
          out.emplace_back(static_cast<int32_t>(static_cast<int16_t>((total - free) * 100 / total)));
        return kSOk;
      }
      case 7:
      case 8:
      case 9:
      case 10: {
        std::string text;
        // Ids 7 to 10 become the indexes 0 to 3 of the callback, so these four ids must stay
        // consecutive and in the callback's order.
        if (status.lightText && status.lightText(id - 7, &text)) out.emplace_back(text);
        return kSOk;
      }
      case 11:
        // A request made while another is in progress is dropped, and the caller still gets kSOk.
        if (IsConnectNowIdle()) RequestConnectNow();
        return kSOk;
      case 12: SetServerStateAndWake(1); return kSOk;
      case 13: RequestRoutePass(); return kSOk;  // the console put mail into the in-box
      // What a Remote console's settings pages make the server read again.
      case 14: return ConnectionModuleInit() != 0 ? kSOk : kEFail;
      case 15: LogLoadConfig(); return kSOk;
      case 16: return SystemScheduleLoad() != 0 ? kSOk : kEFail;
      case 17:
        ResetPrimaryDomainCache();
        return InitServerAddresses() != 0 ? kSOk : kEFail;
      case 18: return AppReloadServices() ? kSOk : kEFail;
      case 19: GetDnsCache().ClearDns(); return kSOk;
      case 20: GetDnsCache().ClearMx(); return kSOk;
      // A Remote console's flood page works on the running detector.
      case 21: out = FloodStateValues(console::ReadFloodState(GetDoSDetector())); return kSOk;
      case 22: {
        console::IServerControl::FloodChange change;
        // The whole list has to unpack before the detector is touched. A malformed list gives a
        // type mismatch, while kEFail means the detector's side did not take the change.
        if (!FloodChangeFromValues(call.values, change)) return kDispETypeMismatch;
        return console::ApplyFloodChange(GetDoSDetector(), change) ? kSOk : kEFail;
      }
      default: return kDispEUnknownName;
    }
  }
};

// ------------------------------------------------------------- Logging

constexpr Member kLoggingMembers[] = {
    {"EventLevel", 1}, {"SaveToDisk", 2},  {"LogFileType", 3}, {"LogFileFolder", 4},
    {"AddLogLine", 5}, {"GetLogLines", 6}, {"GetLogLine", 7},
};

class CServerLogging : public CDispatchObject {
 public:
  HRESULT Invoke(const ControlFrame& call, std::vector<DispValue>& out) override {
    std::scoped_lock lock(m_mutex);
    const int32_t id = FindMember(call, kLoggingMembers, std::size(kLoggingMembers));
    const bool put = call.invoke == InvokeKind::kPropertyPut;
    switch (id) {
      case 1: return NumberProperty(call, put, "EventLevel", true, out);
      case 2: {
        if (put) {
          int32_t v;
          if (!ArgInt(call, 0, v)) return kDispEBadParamCount;
          // Only the exact value kVariantTrue switches the setting on; other numbers are stored as
          // 0.
          uint32_t value = v == kVariantTrue ? 1 : 0;
          RegWriteSetting("General", "LogToFile", kRegNumber, &value, sizeof value);
          return kSOk;
        }
        const auto value = static_cast<int32_t>(SettingNumber("General", "LogToFile"));
        out.emplace_back(DispBool{value > 0 ? kVariantTrue : kVariantFalse});
        return kSOk;
      }
      case 3: return NumberProperty(call, put, "LogFileType", false, out);
      case 4: {
        if (put) {
          std::string text;
          if (!ArgText(call, 0, text)) return kDispETypeMismatch;
          // The size counts the terminating zero, as registry strings do.
          RegWriteSetting("General", "LogFileDir", kRegString, text.c_str(), static_cast<uint32_t>(text.size() + 1));
          return kSOk;
        }
        out.emplace_back(FindSettingText("General", "LogFileDir", 260).value_or(std::string()));
        return kSOk;
      }
      case 5: {
        int32_t level;
        std::string text;
        if (!ArgInt(call, 0, level) || !ArgText(call, 1, text)) return kDispEBadParamCount;
        LogWrite(level, text);
        return kSOk;
      }
      case 6: {
        std::vector<std::string> texts;
        for (const LogLine& line : TheLogControl().Lines()) texts.push_back(line.text);
        // Taken before the move, since the state of a moved-from vector cannot be relied on. The
        // caller still receives a list when it is empty, with kSFalse to mark it.
        const bool any = !texts.empty();
        out.emplace_back(std::move(texts));
        return any ? kSOk : kSFalse;
      }
      case 7: {
        int32_t handle;
        if (!ArgInt(call, 0, handle)) return kDispEBadParamCount;
        int level = 0;
        std::string text;
        // Handles are unsigned but travel as int32_t; the cast back restores the same bits, so
        // large handles still match.
        if (TheLogControl().GetLine(static_cast<uint32_t>(handle), &level, &text)) {
          out.emplace_back(static_cast<int32_t>(level));
          out.emplace_back(std::move(text));
          out.emplace_back(DispBool{kVariantTrue});
          return kSOk;
        }
        // A line that is no longer kept answers with the same three values as a found one, so a
        // client can read the positions without looking at the result first.
        out.emplace_back(int32_t{0});
        out.emplace_back(std::string());
        out.emplace_back(DispBool{kVariantFalse});
        return kSFalse;
      }
      default: return kDispEUnknownName;
    }
  }

 private:
  // Shared by the numeric settings under General. With `reload` set, a put makes the log read its
  // settings again at once; otherwise the number is only stored.
  HRESULT NumberProperty(const ControlFrame& call, bool put, const char* name, bool reload,
                         std::vector<DispValue>& out) {
    if (put) {
      int32_t v;
      if (!ArgInt(call, 0, v)) return kDispEBadParamCount;
      RegWriteSetting("General", name, kRegNumber, &v, sizeof v);
      if (reload) LogLoadConfig();
      return kSOk;
    }
    // The caller's value stays when the setting is missing: a remote
    // console reads through here as it reads its own settings file.
    int32_t v = 0;
    // The argument is optional on a read, so the result is ignored: without one v stays 0, and
    // that is what a missing setting then returns.
    ArgInt(call, 0, v);
    RegReadSetting("General", name, &v, sizeof v);
    out.emplace_back(v);
    return kSOk;
  }

  std::mutex m_mutex;  // serialises every member
};

// Relies on the lines being in rising handle order, so the last is the newest. An empty log gives
// 0, after which ServeEvents announces each line with a handle above 0.
uint32_t NewestLogHandle() {
  std::vector<LogLine> lines = TheLogControl().Lines();
  return lines.empty() ? 0 : lines.back().handle;
}

const std::vector<std::string>* TextsAt(const std::vector<DispValue>& values, size_t i) {
  return i < values.size() ? std::get_if<std::vector<std::string>>(&values[i]) : nullptr;
}

// Each text must be a complete decimal number that fits 32 bits: "12a" stops at the letter,
// "4294967296" is out of range, and both refuse the whole list. On false, `numbers` may hold the
// entries before the bad one.
bool NumbersFrom(const std::vector<std::string>& texts, std::vector<uint32_t>& numbers) {
  numbers.clear();
  for (const std::string& text : texts) {
    uint32_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    numbers.push_back(n);
  }
  return true;
}

std::vector<std::string> NumberTexts(const std::vector<uint32_t>& numbers) {
  std::vector<std::string> texts;
  for (uint32_t n : numbers) texts.push_back(std::to_string(n));
  return texts;
}

using RangePairs = std::vector<std::pair<std::string, std::string>>;

// Start and end are paired by index, so lists of different lengths are refused, and `ranges` is
// then left as it was.
bool RangesFrom(const std::vector<std::string>* starts, const std::vector<std::string>* ends, RangePairs& ranges) {
  if (starts == nullptr || ends == nullptr || starts->size() != ends->size()) return false;
  ranges.clear();
  for (size_t i = 0; i < starts->size(); ++i) ranges.emplace_back((*starts)[i], (*ends)[i]);
  return true;
}

// Adds exactly two values, the starts and then the ends, even when there are no ranges. The
// unpacking functions count on these fixed positions.
void AppendRanges(const RangePairs& ranges, std::vector<DispValue>& values) {
  std::vector<std::string> starts, ends;
  for (const auto& [start, end] : ranges) {
    starts.push_back(start);
    ends.push_back(end);
  }
  values.emplace_back(std::move(starts));
  values.emplace_back(std::move(ends));
}

}  // namespace

// The layout is threshold, range starts, range ends, record addresses, record reasons, at
// positions 0 to 4. FloodStateFromValues reads the same positions, so the two must change
// together.
std::vector<DispValue> FloodStateValues(const console::IServerControl::FloodState& state) {
  std::vector<DispValue> values{state.threshold};
  AppendRanges(state.exempt, values);
  std::vector<uint32_t> addresses, reasons;
  for (const auto& [address, reason] : state.records) {
    addresses.push_back(address);
    reasons.push_back(reason);
  }
  values.emplace_back(NumberTexts(addresses));
  values.emplace_back(NumberTexts(reasons));
  return values;
}

// The exempt ranges are written before the record lists are checked, so on false `state` may be
// partly replaced; use it only after true.
bool FloodStateFromValues(const std::vector<DispValue>& values, console::IServerControl::FloodState& state) {
  const auto* threshold = values.empty() ? nullptr : std::get_if<int32_t>(&values[0]);
  const auto* addressTexts = TextsAt(values, 3);
  const auto* reasonTexts = TextsAt(values, 4);
  std::vector<uint32_t> addresses, reasons;
  if (threshold == nullptr || addressTexts == nullptr || reasonTexts == nullptr ||
      !RangesFrom(TextsAt(values, 1), TextsAt(values, 2), state.exempt) || !NumbersFrom(*addressTexts, addresses) ||
      !NumbersFrom(*reasonTexts, reasons) || addresses.size() != reasons.size())
    return false;
  state.threshold = *threshold;
  state.records.clear();
  for (size_t i = 0; i < addresses.size(); ++i) state.records.emplace_back(addresses[i], reasons[i]);
  return true;
}

// The layout is released addresses, threshold, the flag for changed ranges, range starts, range
// ends, at positions 0 to 4. The ranges are sent even when the flag is off, which keeps the
// positions fixed for FloodChangeFromValues.
std::vector<DispValue> FloodChangeValues(const console::IServerControl::FloodChange& change) {
  std::vector<DispValue> values{NumberTexts(change.release), change.threshold,
                                DispBool{change.exemptChanged ? kVariantTrue : kVariantFalse}};
  AppendRanges(change.exempt, values);
  return values;
}

bool FloodChangeFromValues(const std::vector<DispValue>& values, console::IServerControl::FloodChange& change) {
  const auto* release = TextsAt(values, 0);
  const auto* threshold = values.size() > 1 ? std::get_if<int32_t>(&values[1]) : nullptr;
  const auto* changed = values.size() > 2 ? std::get_if<DispBool>(&values[2]) : nullptr;
  if (release == nullptr || threshold == nullptr || changed == nullptr || !NumbersFrom(*release, change.release) ||
      !RangesFrom(TextsAt(values, 3), TextsAt(values, 4), change.exempt))
    return false;
  change.threshold = *threshold;
  // Here a value other than kVariantFalse counts as set. As in FloodStateFromValues, `change` may
  // be partly filled when the function returns false.
  change.exemptChanged = changed->value != kVariantFalse;
  return true;
}

ServerStatusSource GetServerStatusSource() { return StatusSource(); }

// A source with unset callbacks is allowed: Invoke tests each one before calling it and then
// answers without a value.
void SetServerStatusSource(ServerStatusSource source) {
  std::scoped_lock lock(g_statusMutex);
  g_status = std::move(source);
}

// Maps the plain name, the two program ids and the class id to one short name, without regard to
// case. Serve keys its objects by that name, so different spellings on one connection reach the
// same object; an unknown class gives an empty name.
std::string LocalServerClassName(const std::string& name) {
  for (const char* n : {"Pelmora", "Corvane.Pelmora", "Corvane.Pelmora.1", kPelmoraClassId})
    if (EqualsNoCase(name, n)) return "Pelmora";
  for (const char* n : {"Logging", "Corvane.Logging", "Corvane.Logging.1", kLoggingClassId})
    if (EqualsNoCase(name, n)) return "Logging";
  return {};
}

std::unique_ptr<CDispatchObject> CreateLocalServerObject(const std::string& className) {
  const std::string name = LocalServerClassName(className);
  if (name == "Pelmora") return std::make_unique<CServerAutomation>();
  if (name == "Logging") return std::make_unique<CServerLogging>();
  return nullptr;
}

int LoggingEventOpen() {
  // The event is opened before the hook is set, so the hook does not pulse an event that is still
  // closed. The IsOpen test lets the function be called again.
  if (!LogDirtyEvent().IsOpen() && !LogDirtyEvent().Open("_HV_LOG_DIRTY_", false)) {
    LogWrite(kLogError, "The log event cannot be opened: " + LogDirtyEvent().LastError());
    return 0;
  }
  LogSetLineAddedHook(PulseLogDirty);
  return 1;
}

std::string ControlSocketName(const std::string& instance) {
  // The instance name keeps servers that share a folder on separate sockets: "two" gives
  // "pelmora-two.ctl".
  return instance.empty() ? "pelmora.ctl" : "pelmora-" + instance + ".ctl";
}

std::string ControlSocketPath() {
  const char* env = std::getenv("CORVANE_CONTROL_SOCKET");
  // A variable that is set but empty counts as not set, and the spool folder is used.
  if (env != nullptr && *env != '\0') return env;
  return SpoolPath(ControlSocketName(GetInstanceName()).c_str());
}

// ---------------------------------------------------------------- server

CControlServer::CControlServer() = default;

// The threads use this object through `this`, so they have to end before its members go.
CControlServer::~CControlServer() { Stop(); }

bool CControlServer::Start(const std::string& path, std::string& error) {
  // The accept thread's pointer doubles as the mark that the server is running; Stop tests it too.
  if (m_acceptThread) {
    error = "already serving " + m_path;
    return false;
  }
  m_listener = platform::ListenLocal(path, error);
  if (m_listener == platform::kInvalidSocket) return false;
  m_path = path;
  // An earlier Stop leaves the flag set, and the new threads would end at once if it were not
  // cleared before they start.
  m_stopping.store(false);
  m_acceptThread = std::make_unique<platform::Thread>();
  if (!m_acceptThread->Start([this] { return AcceptLoop(); })) {
    // Undoes what was set up so far, so that Start can be tried again and Stop finds nothing to
    // do.
    error = "no thread for the control channel";
    m_acceptThread.reset();
    platform::CloseSocket(m_listener);
    m_listener = platform::kInvalidSocket;
    platform::RemoveLocalSocket(path);
    return false;
  }
  return true;
}

void CControlServer::Stop() {
  if (!m_acceptThread) return;
  m_stopping.store(true);
  // The accept thread ends first; from then on nobody adds a connection, and the list taken below
  // is complete.
  m_acceptThread->Wait();
  m_acceptThread.reset();
  std::list<std::unique_ptr<platform::Thread>> connections;
  {
    std::scoped_lock lock(m_connectionsMutex);
    connections.swap(m_connections);
  }
  for (auto& c : connections) c->Wait();  // each polls m_stopping in slices
  // The accept thread reads m_listener, so the handle is closed only after that thread has ended.
  platform::CloseSocket(m_listener);
  m_listener = platform::kInvalidSocket;
  platform::RemoveLocalSocket(m_path);
}

void CControlServer::ReapConnections() {
  std::list<std::unique_ptr<platform::Thread>> ended;  // destroyed after the lock
  std::scoped_lock lock(m_connectionsMutex);
  TakeEndedThreads(m_connections, ended);
}

uint32_t CControlServer::AcceptLoop() try {
  while (!m_stopping.load()) {
    // The 200 ms limit lets the loop see m_stopping even when no client connects.
    platform::SocketHandle s = platform::AcceptLocal(m_listener, 200);
    // Runs each round, with or without a new client, and before the limit is checked, so
    // connections that have ended no longer take up a place.
    ReapConnections();
    if (s == platform::kInvalidSocket) continue;
    std::scoped_lock lock(m_connectionsMutex);
    if (m_connections.size() >= kMaxConnections) {
      // A client over the limit gets no reply frame; its channel simply closes.
      platform::CloseSocket(s);
      continue;
    }
    auto thread = std::make_unique<platform::Thread>();
    // Once the thread runs, Serve owns the socket and closes it. If the thread does not start, the
    // socket has to be closed here.
    if (!thread->Start([this, s] { return Serve(s); })) {
      platform::CloseSocket(s);
      continue;
    }
    m_connections.push_back(std::move(thread));
  }
  return 0;
} catch (...) {
  // Catching here keeps the exception from leaving the thread function. The object still counts as
  // running, so Stop is needed before another Start.
  LogWrite(kLogError, "The control channel stopped taking connections on an internal error");
  return 1;
}

uint32_t CControlServer::Serve(platform::SocketHandle s) {
  try {
    // The objects belong to this connection and live until it ends; each class is created at its
    // first call.
    std::vector<std::pair<std::string, std::unique_ptr<CDispatchObject>>> objects;
    while (!m_stopping.load()) {
      ControlFrame call;
      bool idle = false;
      int rc = ReadControlFrame(s, call, 200, &idle);
      // No call came within the 200 ms, which is normal for a waiting client; the loop goes round
      // only to look at m_stopping.
      if (rc == -1 && idle) continue;
      if (rc != 1 || call.kind != 'C') break;  // closed, broken or not a call
      const std::string className = LocalServerClassName(call.className);
      ControlFrame reply;
      reply.kind = 'R';
      // Advise is handled here and not in the member table because it changes what the connection
      // does: after the reply only events are sent, and the connection ends with them.
      if (className == "Logging" && EqualsNoCase(call.member, "Advise")) {
        // Lines the client adds once it has the reply are announced: the
        // newest line is taken before the reply goes.
        const uint32_t lastSent = NewestLogHandle();
        reply.values.emplace_back(static_cast<int32_t>(1));  // the cookie
        if (!WriteControlFrame(s, reply, 5000)) break;
        ServeEvents(s, lastSent);
        break;
      }
      CDispatchObject* object = nullptr;
      for (auto& [name, o] : objects) {
        if (name == className) object = o.get();
      }
      if (object == nullptr && !className.empty()) {
        objects.emplace_back(className, CreateLocalServerObject(className));
        object = objects.back().second.get();
      }
      // An unknown class is answered with an error and the connection stays open for further
      // calls.
      reply.result = object != nullptr ? object->Invoke(call, reply.values) : kClassENotAvailable;
      if (!WriteControlFrame(s, reply, 5000)) break;
    }
  } catch (const std::exception& e) {
    LogWrite(kLogError, std::string("A control connection failed: ") + e.what());
  } catch (...) {
    LogWrite(kLogError, "A control connection failed");
  }
  // Reached on each way out of the loop, exceptions included, so the socket is closed exactly
  // once.
  platform::CloseSocket(s);
  return 0;
}

void CControlServer::ServeEvents(platform::SocketHandle s, uint32_t lastSent) {
  // Every line newer than the last one sent is announced, so lines added
  // while an announcement is under way are not lost.
  while (!m_stopping.load() && !IsServerStopping()) {
    if (LogDirtyEvent().IsOpen()) {
      // The event only shortens the delay. The lines are compared by handle after each wait, so a
      // missed pulse costs at most about 200 ms.
      LogDirtyEvent().Wait(200);
    } else {
      platform::SleepMs(200);
    }
    for (const LogLine& line : TheLogControl().Lines()) {
      if (line.handle <= lastSent) continue;
      ControlFrame event;
      event.kind = 'E';
      event.member = "LogLineAdded";
      event.dispId = kDispIdLogLineAdded;
      // Only the handle is sent; the client fetches level and text with GetLogLine, on another
      // connection because this one takes no more calls.
      event.values.emplace_back(static_cast<int32_t>(line.handle));
      if (!WriteControlFrame(s, event, 5000)) return;
      lastSent = line.handle;
    }
    // The client ends the events by closing (or by sending anything).
    ControlFrame ignored;
    bool idle = false;
    int rc = ReadControlFrame(s, ignored, 0, &idle);
    if (!(rc == -1 && idle)) return;
  }
}

// ----------------------------------------------------------- registration

namespace {

// What differs between the registered classes. `progId` carries the version number and
// `independentProgId` does not; `freeThreaded` adds the threading model value.
struct ClassEntry {
  const char* classId;
  const char* progId;
  const char* independentProgId;
  const char* text;
  bool freeThreaded;
};
constexpr ClassEntry kClasses[] = {
    {kPelmoraClassId, "Corvane.Pelmora.1", "Corvane.Pelmora", "QZ Corvane Pelmora Class", false},
    {kLoggingClassId, "Corvane.Logging.1", "Corvane.Logging", "QZ Corvane Logging Class", true},
};

}  // namespace

// Builds one text in the REGEDIT4 format and imports it in a single call. In that format "@" sets
// a key's default value and a blank line ends each key's block.
int LocalServerRegister(const std::string& modulePath) {
  const std::string root = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
  std::string text = "REGEDIT4\n\n";
  text += root + "AppID\\" + kAppId + "]\n@=\"Corvane\"\n\n";
  text += root + "AppID\\Pelmora.EXE]\n\"AppID\"=" + BackslashQuoted(kAppId) + "\n\n";
  for (const ClassEntry& c : kClasses) {
    text += root + c.progId + "]\n@=" + BackslashQuoted(c.text) + "\n\n";
    text += root + c.progId + "\\CLSID]\n@=" + BackslashQuoted(c.classId) + "\n\n";
    text += root + c.independentProgId + "]\n@=" + BackslashQuoted(c.text) + "\n\n";
    text += root + c.independentProgId + "\\CLSID]\n@=" + BackslashQuoted(c.classId) + "\n\n";
    // CurVer leads from the name without a version to the current versioned one.
    text += root + c.independentProgId + "\\CurVer]\n@=" + BackslashQuoted(c.progId) + "\n\n";
    const std::string key = root + "CLSID\\" + c.classId;
    text += key + "]\n@=" + BackslashQuoted(c.text) + "\n\"AppID\"=" + BackslashQuoted(kAppId) + "\n\n";
    text += key + "\\ProgID]\n@=" + BackslashQuoted(c.progId) + "\n\n";
    text += key + "\\VersionIndependentProgID]\n@=" + BackslashQuoted(c.independentProgId) + "\n\n";
    text += key + "\\Programmable]\n\n";
    // This block ends with a single line break so that the optional threading value still falls
    // under the same key; the blank line comes with the TypeLib text.
    text += key + "\\LocalServer32]\n@=" + BackslashQuoted(modulePath) + "\n";
    if (c.freeThreaded) text += "\"ThreadingModel\"=\"Free\"\n";
    text += "\n" + key + "\\TypeLib]\n@=" + BackslashQuoted(kTypeLibId) + "\n\n";
  }
  const long rc = platform::RegImportText(text);
  if (rc != platform::ERROR_SUCCESS) {
    LogWrite(kLogError, "The classes cannot be registered: error " + std::to_string(rc));
    return 0;
  }
  return 1;
}

int LocalServerUnregister() {
  const platform::RegKey classes(platform::HKEY_CLASSES_ROOT);
  int ok = 1;
  auto remove = [&](const std::string& key) {
    long rc = platform::RegDeleteKeyTree(classes, key);
    // A key that is already absent counts as removed, so unregistering twice succeeds. Another
    // error is remembered while the remaining keys are still tried.
    if (rc != platform::ERROR_SUCCESS && rc != platform::ERROR_FILE_NOT_FOUND) ok = 0;
  };
  remove(std::string("AppID\\") + kAppId);
  remove("AppID\\Pelmora.EXE");
  for (const ClassEntry& c : kClasses) {
    remove(c.progId);
    remove(c.independentProgId);
    remove(std::string("CLSID\\") + c.classId);
  }
  if (!ok) LogWrite(kLogError, "The class registration could not be removed entirely");
  return ok;
}
