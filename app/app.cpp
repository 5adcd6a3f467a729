// app/app.cpp - start-up, the message loop, shutdown and the entry.
#include "app/app.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "app/console_control.h"
#include "app/control_client.h"
#include "app/control_server.h"
#include "app/status_publisher.h"
#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/store_location.h"
#include "core/dialup.h"
#include "core/host_utils.h"
#include "core/main_window.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/server_tls.h"
#include "app/service_host.h"
#include "core/service_config.h"
#include "core/service_providers.h"
#include "core/settings.h"
#include "core/single_instance.h"
#include "platform/account.h"
#include "platform/file.h"
#include "platform/message_queue.h"
#include "platform/module_file.h"
#include "platform/registry.h"
#include "platform/service_process.h"
#include "platform/socket.h"
#include "platform/string_resources.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/version.h"
#include "store/store_instances.h"
#include "store/store_tables.h"
#include "store/table_stamp.h"

namespace {

// Why the store folder cannot be had, "" when it is a folder: named, with
// what stands in the way (a file where a folder of its path should be, or
// the system's reason for the folder that could not be made).
std::string StoreFolderProblem(const std::string& folder, int madeError) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path = fs::path(folder).lexically_normal();
  if (fs::is_directory(path, ec)) return "";
  const std::string head = "The store folder " + folder + " (General\\SpoolDir) cannot be made: ";
  for (fs::path part = path; !part.empty(); part = part.parent_path()) {
    if (!part.filename().empty() && fs::exists(part, ec) && !fs::is_directory(part, ec))
      return head + part.string() + " is a file, not a folder";
    if (part == part.parent_path()) break;  // the root
  }
  return head + std::strerror(madeError != 0 ? madeError : ENOENT);
}

// Whether two texts name one folder (relative or absolute, with or
// without the last separator).
bool SameFolder(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  const auto key = [](const std::string& folder) {
    std::error_code ec;
    std::string text = fs::absolute(fs::path(folder.empty() ? "." : folder), ec).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  return key(a) == key(b);
}

std::mutex g_hooksMutex;  // guards g_hooks
AppHooks g_hooks;
std::atomic<bool> g_leftBehind{false};
std::mutex g_managerMutex;  // guards g_manager
CConnectionManager* g_manager = nullptr;

AppHooks Hooks() {
  std::scoped_lock lock(g_hooksMutex);
  return g_hooks;
}

constexpr const char* kWrongVersion = "This is the wrong version of the message store, you must upgrade!";

void Tell(int level, const std::string& text) {
  LogWrite(level, text);
  AppHooks hooks = Hooks();
  // A line the log already copied to standard error is not told twice.
  if (hooks.console && !TheLogControl().CopiesLevel(level)) hooks.console(text);
}

// Logs which engine hooks are set; false (told) when any is not.
bool EngineHooksAllSet(const AppHooks& hooks) {
  if (!hooks.engineHooks) return true;
  std::string set, unset;
  for (const auto& [name, isSet] : hooks.engineHooks()) {
    std::string& list = isSet ? set : unset;
    list += (list.empty() ? "" : ", ") + name;
  }
  if (!unset.empty()) {
    Tell(kLogError, "The server cannot start: these engine hooks are not set: " + unset);
    return false;
  }
  LogWrite(kLogEvent, "Engine hooks set: " + set);
  return true;
}

// To the terminal only: a program that is not the server of its settings
// writes nothing into the server's log.
void TellConsole(const std::string& text) {
  AppHooks hooks = Hooks();
  if (hooks.console) hooks.console(text);
}

// How long start-up waits for the listeners to open.
constexpr uint32_t kListenerWaitMs = 30000;
// Decision: the walk over the store's message files runs again every day
// (files a deletion or a tool left behind without a row go then).
constexpr uint32_t kFileWalkEveryMs = 24u * 60 * 60 * 1000;

// Decision: a table the start's compression left (a session had it open)
// is tried again after a minute, then after twice the last wait, at most
// an hour, until it is packed or the server stops.
constexpr uint32_t kCompressRetryMostMs = 60u * 60 * 1000;

// The store's jobs after the start, each on a store object of its own
// (opened for the job, so that nothing of this thread holds a table in
// between), while this instance runs the store's jobs.
class CStoreUpkeep {
 public:
  CStoreUpkeep(const AppHooks& hooks, std::string folder, platform::Event& stop)
      : m_hooks(hooks), m_folder(std::move(folder)), m_stop(stop) {}
  bool Stopping() const { return m_stop.IsSet() || IsServerStopping() != 0; }
  // The compression of the tables left by the last try (all at first):
  // whether a try is still due.
  bool Compress() {
    if (!TheStoreInstances().RunsStoreJobs()) return false;
    try {
      std::unique_ptr<IAppStore> store = m_hooks.openStore(m_folder);
      if (!store) return true;
      const int ran = store->Compress([this] { return Stopping(); }, m_tablesLeft);
      return ran == 1 && !m_tablesLeft.empty();
    } catch (...) {
      LogWrite(kLogError, "The compression of the message store stopped on an internal error");
      return false;
    }
  }
  // The walk over the message files: whether it ran to its end.
  bool Walk() {
    if (!TheStoreInstances().RunsStoreJobs()) return false;
    try {
      std::unique_ptr<IAppStore> store = m_hooks.openStore(m_folder);
      if (!store) return false;
      LogWrite(kLogEvent, "The walk over the message files of the store begins");
      const int walked = store->WalkFiles([this] { return Stopping(); });
      LogWrite(kLogEvent, walked == 1 ? "The walk over the message files of the store ended"
                                      : "The walk over the message files of the store stopped before its end");
      return walked == 1;
    } catch (...) {
      LogWrite(kLogError, "The walk over the message files of the store stopped on an internal error");
      return false;
    }
  }

 private:
  AppHooks m_hooks;
  std::string m_folder;
  platform::Event& m_stop;
  std::vector<std::string> m_tablesLeft;  // empty at first: every table
};

// The mark of a running instance in the store folder, on the disk (a power
// cut is a stop that was not clean too).
bool WriteRunningMark(const std::string& path) {
  platform::File mark;
  if (!mark.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                 platform::FileCreate::CreateAlways)) {
    return false;
  }
  const bool written = mark.Flush() && mark.Close();
  const std::size_t slash = path.find_last_of('/');
  return written && platform::SyncPath(slash == std::string::npos ? std::string(".") : path.substr(0, slash));
}

std::string Hex(uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return out;
}

}  // namespace

AppHooks GetAppHooks() { return Hooks(); }

void SetAppHooks(AppHooks hooks) {
  std::scoped_lock lock(g_hooksMutex);
  g_hooks = std::move(hooks);
}

std::string InstanceName() {
  const std::string path = platform::RegistryFilePath();
  const char* env = std::getenv("CORVANE_REGISTRY");
  if (env == nullptr || *env == '\0') return "HV_Corvane";
  // FNV-1a of the settings file's path.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : path) h = (h ^ c) * 1099511628211ull;
  return "HV_Corvane_" + Hex(h);
}

bool CheckSettingsFile(std::string& message) {
  std::string detail;
  const std::string path = platform::RegistryFilePath();
  switch (platform::RegCheckFile(detail)) {
    case platform::ERROR_SUCCESS:
      return true;
    case platform::ERROR_FILE_NOT_FOUND:
      message = "The settings file " + path +
                " does not exist. Make it first (scripts/run makes one; pelmora-settings set writes values) or "
                "name another with CORVANE_REGISTRY.";
      return false;
    case platform::ERROR_BADDB:
      message = "The settings file " + path + " is not valid REGEDIT4 text: " + detail;
      return false;
    default:
      message = "The settings file " + path + " cannot be read: " + detail;
      return false;
  }
}

std::string NoStoreFolderText() {
  return "The settings file " + platform::RegistryFilePath() +
         " names no store folder (General\\SpoolDir is not set): the server does not start. Name one "
         "with pelmora-settings set General SpoolDir /path/of/the/store/ (and the services' Type, Port "
         "and IP), or start it with a display to choose one.";
}

int StartUpgradeProgram() {
  std::string path;
  GetProgramPath(path, "renwick");
  if (!FileExists(path)) {
    Tell(kLogError, "The upgrade program is not installed (" + path + "): upgrade the store by hand");
    return 0;
  }
  platform::SystemAccount self;
  std::string error;
  if (!platform::CurrentSystemAccount(self) ||
      platform::StartProgramAsUser(self, {path, "UPGRADE41"}, "", error) == 0) {
    Tell(kLogError, "The upgrade program cannot be started: " + error);
    return 0;
  }
  LogWrite(kLogEvent, "The upgrade program was started: " + path + " UPGRADE41");
  return 1;
}

namespace {

// The version of the store in the folder. Where no store opens under the
// store's own file names, a version table of another letter case that holds
// the previous layout ("STORE4.DBF" of a store copied from a file system
// blind to case) makes it a store of the previous layout: the upgrade
// program finds its files whatever their case and gives them the store's
// names; a new store is never made over it.
unsigned StoreVersionAt(const std::unique_ptr<IAppStore>& store, const std::string& folder) {
  const unsigned version = store ? store->GetVersion() : kStoreVersionNone;
  if (version != kStoreVersionNone) return version;
  return StoreLayoutVersionIn(folder) == static_cast<long>(kStoreVersionPrevious) ? kStoreVersionPrevious
                                                                                 : kStoreVersionNone;
}

// No store in the folder and a window to ask in: the administrator picks
// the store's folder. false ends start-up (the answers said so, or a store
// could not be made); otherwise `store` is the store of the chosen folder,
// which is General\SpoolDir from now on.
bool AskForTheStore(std::unique_ptr<IAppStore>& store, const std::string& folder,
                    console::IStoreRoadQuestions& questions, const StoreFolderSettler& settle) {
  AppHooks hooks = Hooks();
  std::string chosen = folder;
  if (!questions.ChooseStoreFolder(chosen) || chosen.empty()) {
    LogWrite(kLogEvent, "No store folder was chosen: the server ends");
    return false;
  }
  if (chosen.back() != '/') chosen += '/';
  const std::string saved = JoinPath(chosen, "Quenlo.reg");
  if (FileExists(saved)) {
    const int answer = questions.AskYesNoCancel(platform::LoadStringResource(148));
    if (answer == console::kIdCancel) return false;
    if (answer == console::kIdYes) {
      std::string why;
      if (RestoreSavedSettings(chosen, why, true) < 0) {
        questions.Tell(why);
        return false;
      }
      InitServerAddresses();
      LogWrite(kLogEvent, "The saved settings " + saved + " were restored" + (why.empty() ? "" : "; " + why));
    }
  }
  if (!ChangeSpoolDir(chosen)) {
    questions.Tell("The store folder cannot be written to the settings " + platform::RegistryFilePath());
    return false;
  }
  store.reset();
  MakeDirectoryPath(JoinPath(chosen, "x"));
  // The instance's locks, the control channel and the log go to the
  // chosen folder before anything of a store there is opened or made: a
  // server already running on it refuses this one here.
  if (settle) {
    std::string why;
    if (!settle(chosen, why)) {
      questions.Tell(why);
      Tell(kLogError, why);
      return false;
    }
  }
  if (hooks.openStore) store = hooks.openStore(chosen);
  const unsigned found = StoreVersionAt(store, chosen);
  bool create = found == kStoreVersionNone;
  if (found == kStoreVersionCurrent && questions.AskYesNo(platform::LoadStringResource(582))) {
    if (!questions.AskYesNo(platform::LoadStringResource(669))) return false;
    create = true;
  }
  if (!create) return true;  // the store there goes on the road
  LogWrite(kLogEvent, "Creating a message store in " + chosen);
  if (!store || store->CreateNew(chosen) != 1) {
    questions.Tell(platform::FormatStringResource(526, {chosen}));
    Tell(kLogError, platform::FormatStringResource(526, {chosen}));
    return false;
  }
  store.reset();
  if (hooks.openStore) store = hooks.openStore(chosen);
  return true;
}

}  // namespace

bool RunStoreVersionRoad(std::unique_ptr<IAppStore>& store, const std::string& folder, bool remote,
                         console::IStoreRoadQuestions* questions, const StoreFolderSettler& settle) {
  AppHooks hooks = Hooks();
  unsigned version = StoreVersionAt(store, folder);
  std::string at = folder;
  const bool ask = version == kStoreVersionNone && !remote && questions != nullptr;
  if (ask) {
    if (!AskForTheStore(store, folder, *questions, settle)) return false;
    at = GetSpoolDir();
    version = StoreVersionAt(store, at);
  }
  if (version == kStoreVersionNone) {
    if (remote) return false;
    if (ask) {  // made in the chosen folder, and still none there
      Tell(kLogError, platform::FormatStringResource(526, {GetSpoolDir()}));
      return false;
    }
    // Decision: without a window nobody is asked for a folder: the store
    // is created in the folder the settings name (General\SpoolDir); saved
    // settings in it were restored at the start. Settings that name none
    // make no store in the current folder.
    if (!IsSpoolDirSet()) {
      Tell(kLogError, NoStoreFolderText());
      return false;
    }
    // A folder holding store tables that do not open as a store (names in
    // another letter case, a table missing or emptied) is never written over,
    // unless the making mark is there: then the tables are those of a making
    // cut short, which nothing else wrote into, and the store is made anew.
    if (const std::vector<std::string> tables = StoreTableFilesIn(folder);
        !tables.empty() && !platform::FileExists(JoinPath(folder, kStoreMakingMark))) {
      std::string names;
      for (const std::string& name : tables) names += (names.empty() ? "" : ", ") + name;
      std::string missing;
      for (std::size_t i = 0; i < kStoreTableCount; ++i) {
        const std::string file = GetStoreTableLayout(static_cast<StoreTable>(i)).name + std::string(".dbf");
        if (!platform::FileExists(JoinPath(folder, file))) missing += (missing.empty() ? "" : ", ") + file;
      }
      std::string command = folder;
      if (command.size() > 1 && command.back() == '/') command.pop_back();
      Tell(kLogError, "The server does not start: the message store is damaged: the folder " + folder +
                          " holds store tables (" + names + ") but no store opens there" +
                          (missing.empty() ? std::string() : " (not under the store's own names: " + missing + ")") +
                          "; no new store is made over them. Give the tables the store's names (a store of the "
                          "previous layout: upgrade it) or run vaultry-store " + command + " repair");
      return false;
    }
    LogWrite(kLogEvent, "No message store in " + folder + ": creating one");
    MakeDirectoryPath(JoinPath(folder, "x"));
    if (!store || store->CreateNew(folder) != 1) {
      Tell(kLogError, platform::FormatStringResource(526, {folder}));
      return false;
    }
    store.reset();
    if (hooks.openStore) store = hooks.openStore(folder);
    version = store ? store->GetVersion() : kStoreVersionNone;
  }
  if (version == kStoreVersionPrevious) {
    if (remote) return false;
    // Decision: the question is answered Yes: the upgrade program starts
    // when it is installed; the server ends either way, saying why.
    Tell(kLogError, "The server does not start: the message store in " + at +
                        " has the previous layout and must be upgraded with the upgrade program renwick "
                        "(renwick UPGRADE42 --yes upgrades it in place, after a backup of the store)");
    StartUpgradeProgram();
    return false;
  }
  if (version != kStoreVersionCurrent) {
    Tell(kLogError, kWrongVersion);
    return false;
  }
  return true;
}

namespace {

constexpr const char* kSavedSettingsFile = "Quenlo.reg";

bool SameWordNoCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && StartsWithNoCase(b, a.c_str()) != 0;
}

// Nothing but the store folder: only the section "General" (and the
// published "Status"), holding only SpoolDir and what start-up writes.
bool SettingsHoldOnlyTheStoreFolder() {
  platform::RegKey product;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kProductKey, product) != platform::ERROR_SUCCESS) {
    return true;
  }
  std::string name;
  for (uint32_t i = 0; platform::RegEnumKeyEx(product, i, name) == platform::ERROR_SUCCESS; ++i) {
    if (!SameWordNoCase(name, "General") && !SameWordNoCase(name, "Status")) return false;
  }
  platform::RegKey general;
  if (platform::RegOpenKeyEx(product, "General", general) != platform::ERROR_SUCCESS) return true;
  uint32_t subKeys = 0;
  if (platform::RegQueryInfoKey(general, &subKeys, nullptr) != platform::ERROR_SUCCESS || subKeys != 0) return false;
  static const char* const kOwn[] = {"SpoolDir", "Application", "Version", "LogFileDir"};
  for (uint32_t i = 0; platform::RegEnumValue(general, i, name) == platform::ERROR_SUCCESS; ++i) {
    bool own = false;
    for (const char* o : kOwn) own = own || SameWordNoCase(name, o);
    if (!own) return false;
  }
  return true;
}

}  // namespace

int RestoreSavedSettings(const std::string& folder, std::string& why, bool asked) {
  const std::string file = JoinPath(folder, kSavedSettingsFile);
  if (!FileExists(file) || (!asked && !SettingsHoldOnlyTheStoreFolder())) return 0;
  char spool[261] = {};
  const bool hasSpool = RegReadSetting("General", "SpoolDir", spool, sizeof spool - 1) == 1;
  platform::RegKey product;
  long rc = platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kProductKey, product);
  if (rc == platform::ERROR_SUCCESS) rc = platform::RegRestoreKey(product, file);
  if (rc != platform::ERROR_SUCCESS) {
    why = "The saved settings " + file + " cannot be restored (error " + std::to_string(rc) + ")";
    return -1;
  }
  // The store is where it was found, whatever folder the saved settings
  // name: the saved file comes from another machine or folder.
  const std::string folderText = hasSpool ? std::string(spool) : folder;
  if (RegWriteSetting("General", "SpoolDir", kRegString, folderText.c_str(),
                      static_cast<uint32_t>(folderText.size() + 1)) != 1) {
    why = "The saved settings were restored, but the store folder cannot be written back";
    return -1;
  }
  if (std::remove(file.c_str()) != 0) why = "the file " + file + " could not be deleted";
  return 1;
}

// ------------------------------------------------------------ application

CPelmoraApp::CPelmoraApp(std::string commandLine, bool remote, bool asService)
    : m_commandLine(std::move(commandLine)), m_remote(remote), m_asService(asService),
      m_engineEntries(DefaultEngineEntries()) {}

CPelmoraApp::~CPelmoraApp() = default;

void CPelmoraApp::Message(const std::string& text) { Tell(kLogError, text); }

int CPelmoraApp::InitLocalServer() {
  const AppSwitch sw = ParseModuleSwitch(m_commandLine);
  if (sw == AppSwitch::kNone) return 1;
  const std::string program = platform::GetModuleFileName();
  int ok = 1;
  std::string reason;
  switch (sw) {
    case AppSwitch::kUpgradeService:
      if (SettingNumber("General", "AsService") != 0) {
        ServiceRemove(kFormerServiceName);
        ok = ServiceInstall(kServiceName, program, &reason);
      }
      break;
    case AppSwitch::kService: ok = ServiceInstall(kServiceName, program, &reason); break;
    case AppSwitch::kNoService: ok = ServiceRemove(kServiceName); break;
    case AppSwitch::kRegServer: ok = LocalServerRegister(program); break;
    case AppSwitch::kUnregServer: ok = LocalServerUnregister(); break;
    case AppSwitch::kEmbedding:
    case AppSwitch::kNone: break;
  }
  Tell(kLogEvent, std::string(AppSwitchName(sw)) + (ok ? ": done" : ": failed") + (reason.empty() ? "" : " (" + reason + ")"));
  // A switch that failed ends the program with a failure (exit 1).
  m_switchFailed = ok == 0;
  m_endedBySwitch = true;
  SetStoppedByServiceManager(true);
  return 0;
}

int CPelmoraApp::InitInstance() {
  // 4 (first). One server per settings file; Remote needs one to attach
  // to. Decision: this is asked before anything is written, so a start
  // that is refused leaves the running server's log and settings alone.
  if (m_remote || ParseModuleSwitch(m_commandLine) == AppSwitch::kNone) {
    m_instances = std::make_unique<ChvOXInstanceManager>(InstanceName());
    const bool another = m_instances->InstanceManagerCheck(true) != 0;
    if (!m_remote && another) {
      TellConsole("Another server runs on the settings " + platform::RegistryFilePath() + "; this one ends");
      m_refused = true;
      return 0;
    }
    if (m_remote && !another) {
      TellConsole(platform::LoadStringResource(920));
      m_refused = true;
      return 0;
    }
  }
  // Settings that name no store folder (an empty file, only its header or a
  // comment, other values only) would otherwise start a server on the
  // defaults with a new store in the current folder. Without a window to ask
  // in (no display, or as a service) nothing starts and nothing is written;
  // with one, the store location dialog asks, as for a folder without a store.
  if (!m_remote && ParseModuleSwitch(m_commandLine) == AppSwitch::kNone && !IsSpoolDirSet()) {
    if (m_asService || !console::HasDisplay()) {
      TellConsole(NoStoreFolderText());
      m_refused = true;
      return 0;
    }
    m_chooseStore = true;
  }
  // Saved settings are restored before anything reads or writes the
  // settings. Decision: without a console nobody is asked: settings that
  // hold nothing but the store folder are the question answered Yes.
  int restored = 0;
  std::string restoreNote;
  if (!m_remote && ParseModuleSwitch(m_commandLine) == AppSwitch::kNone) {
    restored = RestoreSavedSettings(GetSpoolDir(), restoreNote);
  }
  // Decision: the store folder is made before anything is written into it
  // (the log file, the control socket); a store is created in it later when
  // it holds none.
  const int folderError = m_remote ? 0 : MakeDirectoryPath(JoinPath(GetSpoolDir(), "x"));
  LogLoadConfig();
  if (restored < 0) {
    Message(restoreNote);
    return 0;
  }
  if (restored > 0) {
    LogWrite(kLogEvent, "The saved settings " + JoinPath(GetSpoolDir(), "Quenlo.reg") +
                            " were restored: the settings held only the store folder" +
                            (restoreNote.empty() ? "" : "; " + restoreNote));
  }
  // Decision: a Remote monitor keeps no log file: the server's file is the
  // server's own.
  if (m_remote) TheLogControl().SetFileLogging(false);
  // In the foreground and under the service manager the lines also go to
  // standard error, so the terminal or the journal has them.
  if (!m_remote && platform::StandardErrorIsWatched()) TheLogControl().SetCopyStream(stderr);
  // A log folder that cannot be written is named at once (the lines then
  // reach standard error and the console only).
  if (!m_remote) {
    const std::string problem = TheLogControl().FileProblem();
    if (!problem.empty()) Tell(kLogError, "The log file cannot be written: " + problem);
  }
  // A store folder that cannot be made ends the start here, named with the
  // reason (later, opening the store's first file would say only that it
  // is missing).
  if (!m_remote && !m_chooseStore && ParseModuleSwitch(m_commandLine) == AppSwitch::kNone) {
    const std::string problem = StoreFolderProblem(GetSpoolDir(), folderError);
    if (!problem.empty()) {
      Message("The server does not start: " + problem);
      return 0;
    }
  }
  // 1. The local classes' switches (registration, service installation).
  if (!m_remote && InitLocalServer() == 0) return 0;

  // 3. The version, for the administrator and other programs.
  LoadProgramVersion();
  const std::string versionText = GetProgramVersionText();
  if (!m_remote) {
    LogWrite(kLogEvent, "Pelmora starting" + std::string(m_asService ? " as a service" : "") + " (" + versionText + ") on the settings " +
                             platform::RegistryFilePath() + ", store " + GetSpoolDir());
  }
  RegWriteSetting("General", "Application", kRegString, versionText.c_str(),
                  static_cast<uint32_t>(versionText.size() + 1));
  const platform::ProgramVersion v = platform::GetProgramVersion();
  const uint32_t versionWord = (v.major & 0xFF) << 8 | (v.minor & 0xFF);
  RegWriteSetting("General", "Version", kRegNumber, &versionWord, sizeof versionWord);

  // 5. The main window (message-only) and the stop road.
  m_mainWindow = platform::CreateMessageWindow([](platform::WindowHandle, uint32_t message, uintptr_t, intptr_t) {
    if (message == platform::kMsgClose) {
      RequestServerStop();
      platform::PostQuitMessage(0);
    }
    return intptr_t{0};
  });
  SetMainWindow(m_mainWindow);
  m_signals = std::make_unique<platform::StopSignalWatcher>();
  m_signals->Start([](int signalNumber) {
    if (signalNumber == platform::kSignalHangUp) {
      // logrotate moved the file away: the next lines go to a new one.
      TheLogControl().ReopenFile();
      LogWrite(kLogEvent, "The log file was opened again (SIGHUP)");
      // A renewed certificate is read now (the next connection would find
      // changed files anyway; the log says at once whether it loads).
      ReloadServerTls();
      return;
    }
    NTServiceHandler(kControlStop);
  });
  if (m_asService) ServiceReportState(kServiceStartPending);

  // 6. Sockets.
  if (platform::SocketStartup() != 0) {
    Message(platform::LoadStringResource(104));
    return 0;
  }
  m_socketsStarted = true;
  // Whether the services offer TLS, and why not, is in the log from the start.
  if (!m_remote) ReloadServerTls();

  if (!m_remote) {
    // 1 (continued). The local classes are served once this is the one
    // server of its settings.
    // Several server instances may share the store, each under a name of
    // its own; a second instance of one name is refused here, also from
    // another machine of a shared file system.
    const std::string instance = GetInstanceName();
    if (!instance.empty() && !IsValidInstanceName(instance)) {
      Message("General\\InstanceName \"" + instance +
              "\" is not an instance name: 1 to 32 letters, digits, '-', '_' or '.', not starting with '.'");
      return 0;
    }
    LoggingEventOpen();
    // Settings that name no store folder settle nowhere until the window
    // names one: the folder they fall back to ("./") is no store's.
    if (!m_chooseStore) {
      std::string why;
      if (!SettleAtStoreFolder(GetSpoolDir(), why)) {
        Message(why);
        return 0;
      }
    }
    // 7. The service account.
    GetNTAccount();
    // The program's wiring, before any engine runs.
    AppHooks hooks = Hooks();
    if (!EngineHooksAllSet(hooks)) return 0;
    // 8 and 10. The store and its version.
    const std::string folder = GetSpoolDir();
    // Without a store folder in the settings the window asks even where the
    // current folder holds a store: nobody named it.
    if (hooks.openStore && !m_chooseStore) m_store = hooks.openStore(folder);
    InitServerAddresses();
    TheRasApi().Load();
    // A folder without a store: with a window, the administrator says
    // where the store is (and the folder may change: the locks, the
    // control channel and the log follow it).
    const StoreFolderSettler settle = [this](const std::string& chosen, std::string& why) {
      return SettleAtStoreFolder(chosen, why);
    };
    const bool noStore = !m_store || m_store->GetVersion() == kStoreVersionNone;
    const bool onRoad = noStore && !m_asService ? RunWithStoreQuestions([&](console::IStoreRoadQuestions* q) {
      return RunStoreVersionRoad(m_store, folder, false, q, settle);
    })
                                                : RunStoreVersionRoad(m_store, folder, false);
    if (!onRoad) return 0;
    if (m_settledFolder.empty() || !SameFolder(m_settledFolder, GetSpoolDir())) {  // a safeguard
      std::string why;
      if (!SettleAtStoreFolder(GetSpoolDir(), why)) {
        Message(why);
        return 0;
      }
    }
    // Another running instance of the store may be between a message's
    // row and its envelopes, which the sweep would take for a message a
    // stop left behind; and compression is the store's, not an instance's.
    const bool alone = !TheStoreInstances().OthersRunning();
    if (!alone) {
      LogWrite(kLogEvent, "Other server instances run on this store: the start-up sweep of unqueued messages and the "
                          "store's compression are left to a start with no other instance running");
    }
    // Whether the last run of this instance stopped cleanly: its mark in the
    // store folder stays from its start until a clean stop.
    m_runningMark = JoinPath(GetSpoolDir(), GetInstanceName().empty() ? std::string("pelmora.running")
                                                                      : "pelmora-" + GetInstanceName() + ".running");
    const bool lastStopClean = !FileExists(m_runningMark);
    if (!lastStopClean) LogWrite(kLogEvent, "The last run of this server did not stop cleanly (" + m_runningMark + " is there)");
    if (!WriteRunningMark(m_runningMark)) LogWrite(kLogError, "Cannot write " + m_runningMark);
    // 8 (continued) and 11. The store's recovery road before anything reads
    // the store: every table whole, its index agreeing (made anew when this
    // instance is alone), or no start; homes for what lost its rows; the
    // sweep; the optional compression. Decision: a stop asked for during the
    // start (SIGTERM) ends the road at its next step or row batch, and the
    // start then ends as a stop ends; the next start takes the road again.
    IAppStore::Recovery recovery;
    recovery.alone = alone;
    const uint32_t compress = SettingNumber("Compress", "OnStartup");
    recovery.upkeep = compress == 0 ? 0 : SettingNumber("Compress", "OnStartupHeavy") == 2 ? 2 : 1;
    recovery.stopping = [] { return IsServerStopping() != 0; };
    std::string fault;
    bool stopped = false;
    if (!m_store->Recover(recovery, fault, stopped)) {
      Message("The server does not start: the message store is damaged: " + fault);
      return 0;
    }
    if (stopped || IsServerStopping() != 0) {
      LogWrite(kLogEvent, "A stop was asked for during the start: the store's recovery was left where it was");
    }
    ServiceProvidersLoad(TheServiceProviders());
    if (hooks.loadDnsCache) hooks.loadDnsCache(GetSpoolDir());
    // The compression and the walk over the message files wait for the
    // listeners.
    m_walkDone = !alone || stopped || (lastStopClean && compress == 0);
    m_compressDue = alone && !stopped && recovery.upkeep == 1;
    // 12. Decision: without the console there is no first-time wizard; an
    // empty store is reported so the administrator adds a domain.
    if (!m_store->HasDomain()) LogWrite(kLogEvent, "The message store has no domain yet");
    // The start's store object goes with its tables: a table held open
    // here would be kept from the compression for the whole run.
    m_store.reset();
    // Said in the log at once: whether this instance runs the store's jobs.
    (void)TheStoreInstances().RunsStoreJobs();
  } else {
    InitServerAddresses();
  }

  // 13. The console's window, when one can open (never as a service).
  if (!m_asService) {
    std::string why;
    m_consoleRun = LoadConsoleModule(why);
    if (m_consoleRun == nullptr) LogWrite(kLogEvent, "The console window does not open (" + why + "): running without it");
  }

  // 14. The engine thread.
  if (!StartEngineThread()) {
    Message("The engine thread cannot be started");
    return 0;
  }
  // Decision: a configured service that cannot listen fails the start (a
  // server that silently lacks its SMTP port looks up to the service
  // manager); the reasons are in the log already.
  if (m_manager) {
    if (!m_manager->WaitUntilStarted(kListenerWaitMs)) {
      Message("The connection manager did not open the listeners in time");
      return 0;
    }
    const std::vector<std::string> failed = m_manager->FailedServices();
    if (!failed.empty()) {
      for (const std::string& text : failed) TellConsole(text);
      Message("The server does not start: " + std::to_string(failed.size()) +
              " configured service(s) cannot be opened");
      return 0;
    }
    // Without service records the defaults apply (SMTP and POP3 on every
    // address): the administrator is told where the server listens.
    if (!FindSettingNumber(ServiceConfigSection(0), "Type").has_value()) {
      std::string where;
      for (const std::string& bound : m_manager->BoundAddresses()) {
        where += (where.empty() ? "" : ", ") + bound;
      }
      Tell(kLogEvent, "The settings file " + platform::RegistryFilePath() +
                          " has no service records (Services\\Service0 and on): the defaults apply, "
                          "listening on " + (where.empty() ? std::string("nothing") : where));
    }
  }
  // Decision: the compression and the walk over the message files (the
  // orphans of a stop that was not clean, the compression's clean) run
  // once the listeners are open, in a thread of its own, so that a start
  // costs the same however many messages the store holds or lost; the
  // walk then runs once a day.
  if (!m_remote) {
    m_served = true;
    StartFileWalk(!m_walkDone && IsServerStopping() == 0, m_compressDue && IsServerStopping() == 0);
  }
  // Decision: without the console's status view the publisher runs beside
  // the engines, in every process that serves (not in Remote mode); with
  // it, the view's own publisher writes the status.
  if (!m_remote && m_consoleRun == nullptr) {
    m_publisher = std::make_unique<CStatusPublisher>();
    m_publisher->Start();
  }
  if (m_asService) ServiceReportState(kServiceRunning);
  return 1;
}

bool CPelmoraApp::SettleAtStoreFolder(const std::string& folder, std::string& why) {
  if (!m_settledFolder.empty() && SameFolder(m_settledFolder, folder)) return true;
  if (!m_settledFolder.empty()) {
    // Another folder was chosen: what this instance held in the first one
    // goes (its writer mark too: no stamp is written there for this run).
    LogWrite(kLogEvent, "The store folder is now " + folder + " (was " + m_settledFolder + "): the instance's locks "
                        "and the control channel move there");
    if (m_control) m_control->Stop();
    m_control.reset();
    TheStoreInstances().Leave();
    if (!DropTableStamp(m_settledFolder))
      LogWrite(kLogError, "The writer mark of this server in " + m_settledFolder + " could not be removed");
    m_settledFolder.clear();
  }
  std::string error;
  if (!TheStoreInstances().Join(folder, GetInstanceName(), error)) {
    why = "The server does not start: " + error;
    return false;
  }
  // The stamp of the last clean stop, taken before any table is opened:
  // alone on the store, the tables it vouches for skip their full checks.
  if (!TakeTableStamp(folder, !TheStoreInstances().OthersRunning(), &error)) {
    TheStoreInstances().Leave();
    why = "The server does not start: " + error;
    return false;
  }
  m_control = std::make_unique<CControlServer>();
  if (!m_control->Start(ControlSocketPath(), error)) {
    m_control.reset();
    TheStoreInstances().Leave();
    why = "The control channel cannot be opened: " + error;
    return false;
  }
  m_settledFolder = folder;
  // The log file goes with the store folder it is kept in (unless
  // General\LogFileDir names another), also when the window chose it.
  LogLoadConfig();
  return true;
}

void CPelmoraApp::StartFileWalk(bool now, bool compress) {
  AppHooks hooks = Hooks();
  if (!hooks.openStore) return;
  m_fileWalkStop = std::make_unique<platform::Event>(true, false);
  platform::Event* stop = m_fileWalkStop.get();
  bool* done = &m_walkDone;  // read by ExitInstance once the thread ended
  const std::string folder = GetSpoolDir();
  const uint32_t retryMs = m_compressRetryMs;
  m_fileWalk = std::make_unique<platform::Thread>();
  const bool started = m_fileWalk->Start([hooks, folder, stop, now, compress, retryMs, done]() -> uint32_t {
    CStoreUpkeep upkeep(hooks, folder, *stop);
    uint64_t walkAt = now ? 0 : platform::TickCountMs() + kFileWalkEveryMs;
    uint64_t compressAt = 0;
    bool compressDue = compress;
    uint32_t wait = retryMs;
    bool first = now;
    while (!upkeep.Stopping()) {
      if (compressDue && platform::TickCountMs() >= compressAt) {
        compressDue = upkeep.Compress();
        compressAt = platform::TickCountMs() + wait;
        wait = std::min(wait * 2, kCompressRetryMostMs);
      }
      if (upkeep.Stopping()) break;
      if (platform::TickCountMs() >= walkAt) {
        if (upkeep.Walk() && first) *done = true;
        first = false;
        walkAt = platform::TickCountMs() + kFileWalkEveryMs;
      }
      const uint64_t next = compressDue ? std::min(walkAt, compressAt) : walkAt;
      const uint64_t at = platform::TickCountMs();
      if (stop->Wait(next > at ? static_cast<uint32_t>(std::min<uint64_t>(next - at, kFileWalkEveryMs)) : 0)) break;
    }
    return 0;
  });
  if (!started) LogWrite(kLogError, "The walk over the message files of the store cannot be started");
}

bool CPelmoraApp::StartEngineThread() {
  if (!m_remote) {
    m_manager = std::make_unique<CConnectionManager>();
    m_manager->SetEngineEntries(m_engineEntries);
    m_manager->SetEngineWaitLimitMs(m_managerEngineWaitMs);
    if (!m_manager->Start()) return false;
    std::scoped_lock lock(g_managerMutex);
    g_manager = m_manager.get();
    return true;
  }
  LogWrite(kLogEvent, platform::LoadStringResource(919));
  if (m_consoleRun != nullptr) return true;  // the console's window is the monitor
  const std::string path = ControlSocketPath();
  const platform::WindowHandle window = m_mainWindow;
  m_monitor = std::make_unique<platform::Thread>();
  return m_monitor->Start([path, window]() -> uint32_t {
    int rc = 1;
    try {
      AppHooks hooks = Hooks();
      auto print = [&hooks](const std::string& line) {
        if (hooks.console) hooks.console(line);
      };
      rc = RunRemoteMonitor(path, print, [] { return IsServerStopping() == 0; });
    } catch (...) {
      LogWrite(kLogError, "The remote monitor stopped on an internal error");
    }
    platform::PostMessage(window, platform::kMsgQuit, 0, 0);  // the server went: the monitor ends
    return static_cast<uint32_t>(rc);
  });
}

int CPelmoraApp::Run() {
  if (m_consoleRun != nullptr) {
    // The console's window runs the main thread's loop (and its queue).
    std::unique_ptr<console::IServerControl> control;
    if (m_remote)
      control = MakeRemoteServerControl(ControlSocketPath());
    else
      control = std::make_unique<console::CDirectServerControl>(ProgramControlHooks());
    console::SetServiceInstaller(ProgramServiceInstaller());
    console::ConsoleStartup startup;
    startup.remote = m_remote;
    startup.server = control.get();
    startup.closedByService = [] { return IsMainWindowClosedByService(); };
    if (!m_remote) startup.stopEngines = [this] { StopEngines(); };
    const int rc = m_consoleRun(&startup);
    SetMainWindow(m_mainWindow);
    return rc;
  }
  platform::Message msg;
  while (platform::GetMessage(msg) == 1) platform::DispatchMessage(msg);
  return static_cast<int>(msg.wParam);
}

void CPelmoraApp::StopFileWalk() {
  if (m_fileWalkStop) m_fileWalkStop->Set();
  if (m_fileWalk && !m_fileWalk->Wait(m_engineWaitMs)) {
    LogWrite(kLogError, "The walk over the message files did not end in time; it is left running");
    m_leftEngineThread = true;
    g_leftBehind.store(true);
    LeaveThreadBehind(std::move(m_fileWalk));
  }
  m_fileWalk.reset();
}

void CPelmoraApp::StopEngines() {
  RequestServerStop();  // engine threads see the stop flag before they are waited for
  StopFileWalk();
  m_publisher.reset();
  if (m_manager) {
    {
      std::scoped_lock lock(g_managerMutex);
      g_manager = nullptr;
    }
    m_manager->PostQuit();
    platform::Thread* thread = m_manager->GetThread();
    if (thread != nullptr && !thread->Wait(m_engineWaitMs)) {
      LogWrite(kLogError, "The connection manager did not end in time; it is left running");
      m_leftEngineThread = true;
      g_leftBehind.store(true);
      // Decision: the manager and its thread stay alive for the rest of the
      // process; the program then ends without destroying them.
      [[maybe_unused]] CConnectionManager* left = m_manager.release();
    }
    m_manager.reset();
  }
}

int CPelmoraApp::ExitInstance() {
  AppHooks hooks = Hooks();
  if (hooks.storeChanged) hooks.storeChanged();
  RequestServerStop();  // engine threads see the stop flag before they are waited for
  StopFileWalk();       // its last line comes before the shutdown's
  if (!m_endedBySwitch && !m_refused) LogWrite(kLogEvent, platform::LoadStringResource(m_remote ? 922 : 924));
  StopEngines();  // nothing left to do when the window's shutdown notice ran it
  if (m_monitor && !m_monitor->Wait(m_engineWaitMs)) {
    m_leftEngineThread = true;
    g_leftBehind.store(true);
    LeaveThreadBehind(std::move(m_monitor));
  }
  m_monitor.reset();
  if (ThreadsLeftBehind() > 0) g_leftBehind.store(true);
  if (m_socketsStarted) platform::SocketCleanup();
  if (m_control) m_control->Stop();
  m_control.reset();
  if (m_signals) m_signals->Stop();
  SetMainWindow(platform::kNoWindow);
  if (m_mainWindow != 0) platform::DestroyMessageWindow(m_mainWindow);
  m_mainWindow = 0;
  m_store.reset();
  // A clean stop alone on the store, every engine ended: the stamp that
  // spares the next start the full checks of the tables.
  if (m_served && !m_leftEngineThread && !g_leftBehind.load() && TheStoreInstances().IsJoined()) {
    std::string error;
    if (!WriteTableStamp(GetSpoolDir(), !TheStoreInstances().OthersRunning(), &error)) {
      LogWrite(kLogEvent, "The tables are not stamped at this stop (the next start checks each in full): " + error);
    }
  }
  // A clean stop: the mark of this instance running goes, unless the walk
  // after the start did not end (the next start walks again).
  if (m_served && m_walkDone && !m_leftEngineThread && !m_runningMark.empty() && !platform::RemoveFile(m_runningMark)) {
    LogWrite(kLogError, "Cannot remove " + m_runningMark);
  }
  TheStoreInstances().Leave();
  if (m_instances) {
    // Decision: the shared objects of an instance named after a settings
    // file of its own (tests, second servers) are removed by the last
    // process that leaves, so they do not pile up; the default instance's
    // stay, as other programs may hold them.
    const bool last = m_instances->ListedProcesses().size() <= 1;
    const std::string names[] = {m_instances->FileMapName(), m_instances->ListMutexName(),
                                 m_instances->AdditionalMutexName()};
    m_instances.reset();
    if (last && InstanceName() != "HV_Corvane") {
      for (const std::string& name : names) platform::RemoveNamedObjects(name);
    }
  }
  if (m_asService) ServiceReportState(kServiceStopped);
  return 0;
}

// ------------------------------------------------------------------ entry

bool ServerLeftThreadsBehind() { return g_leftBehind.load(); }

int AppServiceState(int kind) {
  std::scoped_lock lock(g_managerMutex);
  return g_manager != nullptr ? g_manager->GetServiceState(kind) : 0;
}

bool AppReloadServices() {
  std::scoped_lock lock(g_managerMutex);
  return g_manager != nullptr && g_manager->ReloadServices();
}

namespace {

int AppMain(const std::string& commandLine, bool remote, bool asService) {
  try {
    CPelmoraApp app(commandLine, remote, asService);
    const int started = app.InitInstance();
    if (started) app.Run();
    const int code = app.ExitInstance();
    // Decision: a start-up that ended early is a failure (1) unless a
    // switch ended it as asked.
    return (started || app.EndedBySwitch()) && !app.SwitchFailed() ? code : 1;
  } catch (const std::exception& e) {
    LogWrite(kLogError, std::string("The server failed: ") + e.what());
  } catch (...) {
    LogWrite(kLogError, "The server failed");
  }
  return -1;
}

}  // namespace

namespace {

// With CORVANE_SETTINGS_TRACE naming a file, each setting the program reads
// goes into it once: section, name, "number" or "text", the default the
// reader uses when the value is missing ("own" when the reader works it
// out itself), and "set" or "default". So the
// defaults the server uses can be held against those pelmora-settings
// shows (the test of the settings catalogue does so).
void TraceSettingReads() {
  const char* path = std::getenv("CORVANE_SETTINGS_TRACE");
  if (path == nullptr || *path == '\0') return;
  struct Trace {
    std::mutex mutex;  // guards out and seen
    std::ofstream out;
    std::set<std::string> seen;
  };
  auto trace = std::make_shared<Trace>();
  trace->out.open(path, std::ios::app);
  if (!trace->out) return;
  SetSettingReadObserver([trace](const SettingRead& read) {
    const std::string line = read.section + "\t" + read.name + "\t" + (read.isNumber ? "number" : "text") +
                             "\t" + (read.isOwnDefault ? "own" : read.isNumber ? std::to_string(read.number) : read.text) + "\t" +
                             (read.found ? "set" : "default");
    std::scoped_lock lock(trace->mutex);
    if (!trace->seen.insert(line).second) return;
    trace->out << line << '\n';
    trace->out.flush();
  });
}

}  // namespace

int ServerWinMain(int argc, const char* const* argv) {
  TraceSettingReads();
  const std::string commandLine = JoinCommandLine(argc, argv);
  const EntrySwitches sw = ParseEntrySwitches(commandLine);
  // Decision: there is no dispatcher to refuse a service started by hand:
  // with AsService = 1 the program runs as the service would (no window,
  // state reports when a manager listens).
  const RunMode mode = DecideRunMode(sw, SettingNumber("General", "AsService"));
  return AppMain(commandLine, mode == RunMode::kRemote, mode == RunMode::kService);
}
