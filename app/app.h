// app/app.h - the server program's application: start-up (with the
// store-version road), the main thread's message loop, and shutdown; and
// the program's entry, which reads the switches and runs it as a program,
// a service or a Remote monitor.
// Contract: start-up runs on the main thread before any engine thread.
// Without a console, questions are answered as a service would (see the
// Decisions in app.cpp) and messages go to the log and to the console
// sink. Shutdown is bounded: the engine thread is waited for at most
// kEngineThreadWaitMs, then left.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_switches.h"
#include "console/shell/console_startup.h"
#include "core/connection_manager.h"

class ChvOXInstanceManager;
class CControlServer;
class CStatusPublisher;
namespace platform {
class Event;
class Thread;
class StopSignalWatcher;
}  // namespace platform

// Store versions.
inline constexpr unsigned kStoreVersionNone = 0;
inline constexpr unsigned kStoreVersionPrevious = 1;
inline constexpr unsigned kStoreVersionCurrent = 2;

// What start-up needs of the message store (the program wires it to the
// store library).
class IAppStore {
 public:
  virtual ~IAppStore() = default;
  virtual unsigned GetVersion() = 0;
  // Creates a new store in the folder; 1 or 0.
  virtual int CreateNew(const std::string& folder) = 0;
  virtual bool HasDomain() = 0;
  // What the start asks of the store's recovery road before it serves.
  struct Recovery {
    bool alone = false;       // no other instance runs on the store
    int upkeep = 0;           // 0 none, 1 compress, 2 re-index (Compress\OnStartup, OnStartupHeavy)
    std::function<bool()> stopping;
  };
  // The road (store/store_recovery.h) up to the walk over the message
  // files: every table opened whole (an index made anew alone on the
  // store), homes for what lost its rows, the sweep of messages no envelope
  // names, the compression. false, with `fault` naming the file, what is
  // wrong and what mends it, when a table cannot be had whole: the server
  // does not start. `stopped`: a stop came and the later steps were left.
  virtual bool Recover(const Recovery& recovery, std::string& fault, bool& stopped) = 0;
  // The road's last step, the walk over the message files, for a thread of
  // its own after the listeners opened: 1 when it ran to its end.
  virtual int WalkFiles(const std::function<bool()>& stopping) = 0;
  // The compression a start asked for (Recovery::upkeep 1), which the road
  // leaves for the same thread: each table named in `tables` (every table
  // when empty) that holds a deleted row packed while nothing else holds
  // it open, no routing pass running meanwhile; `tables` is then the
  // tables left for a later try (a session had or opened them). 1 when it
  // ran to its end, 0 when it failed (logged) or a stop came.
  virtual int Compress(const std::function<bool()>& stopping, std::vector<std::string>& tables) = 0;
};
using AppStoreOpener = std::function<std::unique_ptr<IAppStore>(const std::string& folder)>;

// What the program installs before start-up.
namespace console {
class IStoreRoadQuestions;
}

struct AppHooks {
  AppStoreOpener openStore;
  // Loads the DNS and MX cache files of the store folder.
  std::function<void(const std::string& folder)> loadDnsCache;
  // Where messages for the administrator go (the terminal); the log gets
  // them too.
  std::function<void(const std::string& text)> console;
  // Pulses the store-changed event (first step of shutdown) so that other
  // processes refresh.
  std::function<void()> storeChanged;
  // Each engine hook by name and whether it is set; when installed, a
  // local start-up refuses to go on while any is unset.
  std::function<std::vector<std::pair<std::string, bool>>()> engineHooks;
};
void SetAppHooks(AppHooks hooks);
AppHooks GetAppHooks();

// The store-version road. `store` may be replaced by a store opened again
// on the folder. true: start-up goes on with a store of the current layout.
// With `questions` (a window can open) a folder without a store asks for
// the store's folder first (the store location dialog, the saved settings
// in it, a store already there), and the chosen folder becomes
// General\SpoolDir; without, the store is made in `folder`.
// `settle` is called once a folder was chosen, after it became
// General\SpoolDir and before anything of a store there is opened or made:
// false (with the reason in `why`, told and logged) ends the road.
using StoreFolderSettler = std::function<bool(const std::string& folder, std::string& why)>;
bool RunStoreVersionRoad(std::unique_ptr<IAppStore>& store, const std::string& folder, bool remote,
                         console::IStoreRoadQuestions* questions = nullptr, const StoreFolderSettler& settle = {});
// Saved settings ("Quenlo.reg", written by the store backup) in the store
// folder are restored over the settings when the settings hold nothing but
// the store folder (General\SpoolDir; the values start-up writes itself
// and the published "Status" do not count): the store folder is written
// back, the file deleted. 1 restored, 0 nothing to restore (no file, or
// settings of their own), -1 the file could not be restored (`why` says
// why; the settings are as they were).
// `asked`: the administrator said Yes to restoring them, whatever the
// settings hold.
int RestoreSavedSettings(const std::string& folder, std::string& why, bool asked = false);
// Whether the settings file (CORVANE_REGISTRY) is there and readable as
// REGEDIT4 text; otherwise false and a message for the administrator that
// names the file (and the line of a malformed one).
bool CheckSettingsFile(std::string& message);
// Starts the upgrade program with "UPGRADE41" when it is installed in the
// program folder; 1 when started.
int StartUpgradeProgram();
// Why a start ends whose settings name no store folder, naming the file.
std::string NoStoreFolderText();

// The instance name: "HV_Corvane", with a mark of the settings file when
// it is not the default one, so servers of different settings files are
// different instances.
std::string InstanceName();

inline constexpr uint32_t kEngineThreadWaitMs = 10000;

class CPelmoraApp {
 public:
  CPelmoraApp(std::string commandLine, bool remote, bool asService);
  ~CPelmoraApp();
  CPelmoraApp(const CPelmoraApp&) = delete;
  CPelmoraApp& operator=(const CPelmoraApp&) = delete;

  // 1: run the message loop; 0: end (ExitInstance still runs).
  int InitInstance();
  // The main thread's message loop until quit; its exit code.
  int Run();
  int ExitInstance();
  // The engine threads' end: the stop flag raised, the status publisher
  // stopped, the connection manager told to quit and waited for (at most the
  // engine wait; one that does not end is left running). ExitInstance runs
  // it; the console's window runs it first while it shows the shutdown
  // notice. A second call does nothing more.
  void StopEngines();

  // Tests: the engine entries of the connection manager, and the waits.
  void SetEngineEntries(EngineEntries entries) { m_engineEntries = std::move(entries); }
  void SetEngineThreadWaitMs(uint32_t ms) { m_engineWaitMs = ms; }
  void SetManagerEngineWaitMs(uint32_t ms) { m_managerEngineWaitMs = ms; }
  void SetCompressRetryMs(uint32_t ms) { m_compressRetryMs = ms; }
  CConnectionManager* ConnectionManager() { return m_manager.get(); }
  bool EndedBySwitch() const { return m_endedBySwitch; }
  bool SwitchFailed() const { return m_switchFailed; }
  // true when the engine thread did not end in time and was left.
  bool LeftEngineThread() const { return m_leftEngineThread; }

 private:
  int InitLocalServer();
  bool StartEngineThread();
  void Message(const std::string& text);
  // The store's jobs after the start in a thread of its own (m_fileWalk):
  // the compression when `compress` (the tables it left tried again, after
  // a wait that doubles from m_compressRetryMs to an hour), then the walk
  // over the message files at once when `now`, and every day while this
  // instance runs the jobs.
  void StartFileWalk(bool now, bool compress);
  // Asks the walk to stop and waits for it (at most the engine wait).
  void StopFileWalk();
  // This instance's place in the store folder: its instance lock, the
  // stamp of the last clean stop taken, and the control channel, all in
  // `folder` (General\SpoolDir by then); what it held in another folder is
  // let go first. false with the message in `why` (another instance of
  // the name runs there, a file cannot be had).
  bool SettleAtStoreFolder(const std::string& folder, std::string& why);

  std::string m_commandLine;
  bool m_remote;
  bool m_asService;
  bool m_endedBySwitch = false;
  bool m_switchFailed = false;
  bool m_refused = false;  // another server runs (or none to attach to): nothing was written
  bool m_chooseStore = false;  // the settings name no store folder: the window asks for one
  bool m_leftEngineThread = false;
  bool m_socketsStarted = false;
  std::unique_ptr<ChvOXInstanceManager> m_instances;
  std::unique_ptr<IAppStore> m_store;
  std::unique_ptr<CControlServer> m_control;
  std::string m_settledFolder;  // where the locks and the control channel are ("" not yet)
  std::unique_ptr<CStatusPublisher> m_publisher;  // the "Status" section; not in Remote mode
  std::unique_ptr<CConnectionManager> m_manager;
  std::unique_ptr<platform::Thread> m_monitor;  // Remote mode
  std::unique_ptr<platform::StopSignalWatcher> m_signals;
  // The start's compression and the walk over the store's message files
  // after the listeners opened (when the last stop was not clean, with the
  // start's compression), then the walk once a day while this instance
  // runs the store's jobs.
  std::unique_ptr<platform::Thread> m_fileWalk;
  std::unique_ptr<platform::Event> m_fileWalkStop;
  std::string m_runningMark;  // the store folder's mark of this instance running
  bool m_walkDone = false;    // the walk after the start ran to its end (or was not due)
  bool m_compressDue = false;  // the start's compression waits for the listeners
  bool m_served = false;      // the start got to serving
  EngineEntries m_engineEntries;
  uint32_t m_engineWaitMs = kEngineThreadWaitMs;
  uint32_t m_managerEngineWaitMs = kDefaultEngineWaitMs;
  uint32_t m_compressRetryMs = 60000;  // the first wait before the compression tries a table again
  uint32_t m_mainWindow = 0;
  console::ConsoleRunFunction m_consoleRun = nullptr;  // the window's entry, when it opens
};

// The program's entry: switches, then the application as program, service
// or Remote monitor. The exit code.
int ServerWinMain(int argc, const char* const* argv);
// true when a thread was left behind at shutdown (the program then ends
// without waiting for it).
bool ServerLeftThreadsBehind();
// The running connection manager's service state (0 when none runs).
int AppServiceState(int kind);
// Makes the running connection manager's listeners match the stored
// services; false when none runs.
bool AppReloadServices();
