// imap/imap_plugin.cpp - registration, engine start and the hand-over of
// connections to session threads.
#include "imap/imap_plugin.h"

#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "core/common/settings_catalog.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_file.h"
#include "imap/imap_session.h"
#include "platform/registry.h"
#include "platform/thread.h"

namespace {

constexpr const char* kProviderKey = "Software\\Halvern Software\\Corvane\\Providers\\IMAP";
// The plug-in's own settings, a section of the server's.
constexpr const char* kSettingsSection = "IMAP";
constexpr const char* kSettingsKey = "Software\\Halvern Software\\Corvane\\IMAP";

struct SessionSlot {
  std::unique_ptr<ImapSession> session;
  platform::Thread thread;
};

// Decision: the engine is never destroyed. Sessions run detached until
// they end by themselves and the library stays loaded until the process
// ends; destroying the engine at exit would wait for idle sessions.
struct Engine {
  std::mutex lock;  // guards everything below but the log
  std::string storeFolder;
  std::string workingDirectory;
  ImapHostLog hostLog = nullptr;
  bool initialised = false;
  std::list<SessionSlot> sessions;  // guarded by lock
  uint32_t maxSessionsPerAddress = 0;  // guarded by lock; read at the engine's start
  uint32_t maxSessions = 0;            // guarded by lock; read at the engine's start
  ImapEngineLog log;
};

Engine& TheEngine() {
  static Engine* engine = new Engine;
  return *engine;
}

// Host log levels: protocol detail, errors, refusals.
constexpr int kHostLogDetail = 1;
constexpr int kHostLogError = 4;
constexpr int kHostLogRefused = 5;

// Decision: information lines reach the host's log at level 1, but errors
// at 4 and warnings (refusals) at 5: at level 1 they would never show in a
// log kept at the default level, and an error of a session must be seen.
void ForwardToHost(ImapEngineLog*, const char* line) {
  ImapHostLog host = TheEngine().hostLog;
  if (host == nullptr) return;
  // The line is "mm-dd-yy hh:mm:ss (L) text".
  const char* mark = std::strstr(line, " (");
  const char letter = mark != nullptr && mark[2] != '\0' && mark[3] == ')' ? mark[2] : kImapLogInfo;
  const int level = letter == kImapLogError     ? kHostLogError
                    : letter == kImapLogWarning ? kHostLogRefused
                                                : kHostLogDetail;
  host(level, line);
}

// Removes the slots of sessions that have ended. Requires: lock held.
void ReapSessions(Engine& engine) {
  for (auto it = engine.sessions.begin(); it != engine.sessions.end();) {
    if (it->session->finished.load()) {
      it->thread.Wait();
      it = engine.sessions.erase(it);
    } else {
      ++it;
    }
  }
}

// A number of the plug-in's settings; when it is missing or 0, its default
// in the settings catalogue, the table the server's tools show.
uint32_t ReadSetting(const char* name) {
  const uint32_t fallback = SettingNumberDefault(kSettingsSection, name).value_or(0);
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kSettingsKey, key) != platform::ERROR_SUCCESS)
    return fallback;
  uint32_t value = 0;
  uint32_t size = sizeof value;
  const bool read = platform::RegQueryValueEx(key, name, nullptr, &value, &size) == platform::ERROR_SUCCESS &&
                    size == sizeof value;
  platform::RegCloseKey(key);
  return read && value != 0 ? value : fallback;
}

// Sessions whose connection is still open: in all, and of one address
// (0: every address). A session counts from its hand-over until it closes
// its connection, not until its thread has ended. Requires: lock held.
uint32_t OpenSessions(const Engine& engine, uint32_t address = 0) {
  uint32_t n = 0;
  for (const SessionSlot& slot : engine.sessions)
    if (!slot.session->closed.load() && (address == 0 || slot.session->connection.peerAddress == address)) ++n;
  return n;
}

// Answers a connection the engine turns away and closes it.
void RefuseConnection(int32_t socket, const ImapServiceBinding* context, const char* bye) {
  const platform::SocketHandle handle = socket;
  // Decision: one attempt, without waiting: a client that does not read
  // gets the close alone. On a TLS port the client speaks TLS first: a
  // plain-text BYE would read as a broken handshake, and a handshake for a
  // refusal would cost the thread the refusal saves, so it gets the close
  // alone too.
  const bool tlsFirst = context != nullptr && context->tlsMark == kImapBindingTlsMark && context->tlsFirst != 0;
  platform::SetNonBlocking(handle, true);
  if (!tlsFirst) platform::SendBytes(handle, bye, static_cast<int>(std::strlen(bye)));
  // The host's linger would hold its thread in the close.
  platform::SetLinger(handle, false, 0);
  platform::ShutdownSocket(handle);
  platform::CloseSocket(handle);
}

void WriteNumber(platform::RegKey& key, const char* name, uint32_t value) {
  platform::RegSetValueEx(key, name, platform::REG_DWORD, &value, sizeof value);
}

}  // namespace

int vqRegisterExtention() {
  try {
    platform::RegKey key;
    if (platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kProviderKey, key) != platform::ERROR_SUCCESS) return 1;
    const std::string name = "IMAP Server";
    platform::RegSetValueEx(key, "Name", platform::REG_SZ, name.c_str(), static_cast<uint32_t>(name.size() + 1));
    WriteNumber(key, "Type", 1);
    WriteNumber(key, "ServiceType", 5);
    WriteNumber(key, "DefaultServicePort", 143);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (platform::RegQueryValueEx(key, "DLL", type, data) != platform::ERROR_SUCCESS) {
      const std::string dll = "libimap.so";
      platform::RegSetValueEx(key, "DLL", platform::REG_SZ, dll.c_str(), static_cast<uint32_t>(dll.size() + 1));
    }
    platform::RegCloseKey(key);
  } catch (...) {
  }
  return 1;
}

int vqInitServiceEngine(void*, const char* storeFolder, ImapHostLog log) {
  try {
    Engine& engine = TheEngine();
    std::scoped_lock guard(engine.lock);
    if (engine.initialised) return 1;
    std::string folder = storeFolder != nullptr ? storeFolder : "";
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t')) folder.pop_back();
    if (folder.empty() || folder.back() != '/') folder += '/';
    engine.hostLog = log;
    ImapLogOpen(engine.log);
    ImapLogSetHook(engine.log, ForwardToHost);
    std::string directory = folder.substr(0, folder.size() - 1);
    if (directory.size() > 259) directory.resize(259);
    if (IsDirectory(directory) != 0) {
      ImapLogWrite(&engine.log, kImapLogError, "IMAP4 init failed, working directory not valid:  \"" + directory + "\"");
      return 0;
    }
    engine.storeFolder = folder;
    engine.workingDirectory = directory;
    // Decision: the idle-time-out hook is the settings: "IdleTimeout" (the
    // wait for a command, 30 minutes by default), "CommandTimeout" (for
    // each further byte of one, 60 s) and "LiteralTimeout" (600 s), all in
    // seconds, and "MaxSessionsPerAddress".
    ImapTimeOuts timeOuts;
    timeOuts.idleSeconds = ReadSetting("IdleTimeout");
    timeOuts.commandSeconds = ReadSetting("CommandTimeout");
    timeOuts.literalSeconds = ReadSetting("LiteralTimeout");
    SetImapTimeOuts(timeOuts);
    engine.maxSessionsPerAddress = ReadSetting("MaxSessionsPerAddress");
    engine.maxSessions = ReadSetting("MaxSessions");
    engine.initialised = true;
    return 1;
  } catch (...) {
    return 0;
  }
}

int vqCallServerService(int32_t socket, platform::SocketAddressV4 peer, ImapServiceBinding* context,
                        uint32_t* threadId) {
  try {
    Engine& engine = TheEngine();
    std::scoped_lock guard(engine.lock);
    ReapSessions(engine);
    // The socket was the plug-in's from the call on; one turned away is
    // answered and closed here, and no thread is started for it.
    const auto turnAway = [&](const char* bye, const std::string& why) {
      RefuseConnection(socket, context, bye);
      ImapLogWrite(&engine.log, kImapLogWarning,
                   "Connection from " + platform::FormatDottedAddress(peer.address) + " refused: " + why);
      if (threadId != nullptr) *threadId = 0;
      return 1;
    };
    if (OpenSessions(engine) >= engine.maxSessions) {
      return turnAway("* BYE Too many connections to this server, try again later\r\n",
                      "the server runs " + std::to_string(engine.maxSessions) + " IMAP sessions (IMAP\\MaxSessions)");
    }
    if (OpenSessions(engine, peer.address) >= engine.maxSessionsPerAddress) {
      return turnAway("* BYE Too many connections from your address, try again later\r\n",
                      "it has " + std::to_string(engine.maxSessionsPerAddress) + " sessions already");
    }
    auto session = std::make_unique<ImapSession>();
    ImapSession* s = session.get();
    s->connection.socket = socket;
    s->connection.connected = true;
    s->connection.port = 143;
    s->connection.peerAddress = peer.address;
    s->connection.log = &engine.log;
    s->serviceContext = context;
    s->log = &engine.log;
    s->storeFolder = engine.storeFolder;
    SessionSlot& slot = engine.sessions.emplace_back();
    slot.session = std::move(session);
    const bool started = slot.thread.Start([s]() -> uint32_t {
      try {
        s->threadId = platform::CurrentThreadId();
        RunSession(*s);
      } catch (...) {
        ImapLogWrite(s->log, kImapLogError, "IMAP4 session ended on an unexpected error");
        s->closed.store(true);
        ImapCloseConnection(s->connection);
      }
      s->closed.store(true);
      s->finished.store(true);
      return 0;
    });
    if (!started) {
      // The socket stays the host's.
      slot.session->connection.socket = platform::kInvalidSocket;
      engine.sessions.pop_back();
      ImapLogWrite(&engine.log, kImapLogError, "Error creating thread for IMAP Server Session");
      return 0;
    }
    if (threadId != nullptr) {
      // Decision: the id the thread reports once it runs; waiting for it here
      // is bounded by the thread's start.
      for (int i = 0; i < 1000 && slot.thread.Id() == 0; ++i) platform::SleepMs(1);
      *threadId = slot.thread.Id();
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

std::string ImapWorkingDirectory() {
  Engine& engine = TheEngine();
  std::scoped_lock guard(engine.lock);
  return engine.workingDirectory;
}

int ImapRunningSessions() {
  Engine& engine = TheEngine();
  std::scoped_lock guard(engine.lock);
  ReapSessions(engine);
  return static_cast<int>(engine.sessions.size());
}

int vqServerPaused(const char* text) {
  try {
    Engine& engine = TheEngine();
    const std::string why = text != nullptr ? text : "Server not accepting connections at this time";
    std::scoped_lock guard(engine.lock);
    int told = 0;
    for (const SessionSlot& slot : engine.sessions) {
      if (slot.session->finished.load() || slot.thread.Id() == 0) continue;
      if (ImapPostBye(slot.thread.Id(), why)) ++told;
    }
    return told;
  } catch (...) {
    return 0;
  }
}
