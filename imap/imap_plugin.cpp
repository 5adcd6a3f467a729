// imap/imap_plugin.cpp - registration, engine start and the hand-over of
// connections to session threads.
#include "imap/imap_plugin.h"

#include <list>
#include <memory>
#include <mutex>

#include "imap/imap_engine_log.h"
#include "imap/imap_file.h"
#include "imap/imap_session.h"
#include "platform/registry.h"
#include "platform/thread.h"

namespace {

constexpr const char* kProviderKey = "Software\\Halvern Software\\Corvane\\Providers\\IMAP";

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
  ImapEngineLog log;
};

Engine& TheEngine() {
  static Engine* engine = new Engine;
  return *engine;
}

void ForwardToHost(ImapEngineLog*, const char* line) {
  ImapHostLog host = TheEngine().hostLog;
  if (host != nullptr) host(1, line);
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
    // Decision: the idle-minutes hook answers 0, which means 30 minutes.
    SetIdleMinutes(0);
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
        ImapCloseConnection(s->connection);
      }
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
