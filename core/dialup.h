// core/dialup.h - dial-up connections: the remote-access layer (dial, hang
// up, connection state) over a dialer back end, the per-entry settings the
// server keeps (alternative phone numbers, chain dialling, delay, tries,
// saved password), and the scheduler's dial-with-retries.
// Contract: one process-wide CRasApi; it has no lock of its own, so its
// callers must not use it from two threads at once. Results are 1/0 unless
// said; every back-end call stores its error number in LastResult.
//
// Entries and their settings live in the registry under
// "Software\Halvern Software\RAS\<entry>" (value "Password", plus "UserName"
// and "PhoneNumber" for the entry itself) and its subkey "Phone Numbers"
// ("PhoneNumber%d", "Chain Dial", "Delay", "Tries").
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Error numbers of the remote-access service that the code tests.
inline constexpr int kRasErrorBufferTooSmall = 603;
inline constexpr int kRasErrorCannotFindEntry = 623;
inline constexpr int kRasErrorInvalidSize = 632;
inline constexpr int kRasErrorLineBusy = 676;
inline constexpr int kRasErrorNoAnswer = 678;
inline constexpr int kRasErrorNoCarrier = 679;
inline constexpr int kRasErrorNoDialTone = 680;
inline constexpr int kRasErrorCannotStart = 700 + 27;  // the dial command could not run
inline constexpr int kRasErrorNoInterface = static_cast<int>(0x80004002u);  // E_NOINTERFACE

// Connection states.
inline constexpr uint32_t kRasConnected = 0x2000;
// The log line of a busy line's retry after one second (6007 for more).
inline constexpr unsigned kIdsDialRetryOneSecond = 29607;
// The log line of a dialling that gave up after its last try (the entry,
// the tries, the last error's text).
inline constexpr unsigned kIdsDialGaveUp = 29609;
inline constexpr uint32_t kRasDisconnected = 0x2001;

inline constexpr const char* kRasKey = "Software\\Halvern Software\\RAS";

struct RasDialParams {
  std::string entryName;
  std::string phoneNumber;
  std::string userName;
  std::string password;
};

// What actually dials. 0 or an error number of the table above.
class CDialBackend {
 public:
  virtual ~CDialBackend() = default;
  virtual int Dial(const RasDialParams& params) = 0;
  virtual int HangUp(const std::string& entry) = 0;
  // The state of an entry's connection: kRasConnected, kRasDisconnected or
  // another (in-between) state.
  virtual uint32_t ConnectStatus(const std::string& entry) = 0;
  // The entries with an active connection.
  virtual std::vector<std::string> ActiveConnections() = 0;
};

// Dials by running commands: "Connection" "DialCommand" (default "pon")
// and "HangUpCommand" (default "poff") with the entry as argument. The
// number and user name go in CORVANE_DIAL_NUMBER and CORVANE_DIAL_USER, the
// password on standard input.
// Decision: exit status 0 is success; any other status N is the service's
// error number 600 + N (so 76 is a busy line); a command that cannot run is
// kRasErrorCannotStart.
class CCommandDialBackend : public CDialBackend {
 public:
  CCommandDialBackend(std::string dialCommand, std::string hangUpCommand);
  int Dial(const RasDialParams& params) override;
  int HangUp(const std::string& entry) override;
  uint32_t ConnectStatus(const std::string& entry) override;
  std::vector<std::string> ActiveConnections() override;

 private:
  std::string m_dialCommand;
  std::string m_hangUpCommand;
  std::vector<std::string> m_connected;  // entries dialled and not hung up
};

class CRasApi {
 public:
  CRasApi();
  ~CRasApi();  // hangs up a connection still open
  CRasApi(const CRasApi&) = delete;
  CRasApi& operator=(const CRasApi&) = delete;

  // Binds the command back end from the settings. 1.
  int Load(bool startMonitor = false);
  // Replaces the back end (tests use a scripted dialer).
  void SetBackend(std::unique_ptr<CDialBackend> backend);
  bool IsLoaded() const { return m_backend != nullptr; }
  int LastResult() const { return m_lastResult; }

  int GetEnumEntriesCount();
  int GetEnumEntryName(int index, std::string& name);
  // The entry's stored parameters (user name, phone number; password when
  // saved). 0 when the entry does not exist.
  int GetEntryDialParams(RasDialParams& params, bool* passwordSaved);
  int SetEntryDialParams(const RasDialParams& params, bool removePassword);
  int DeleteEntry(const std::string& entry);
  // Hangs up a connection still in progress, then dials synchronously.
  int Dial(const RasDialParams& params);
  // When connected: hangs up, forgets the entry and lets the line settle.
  int HangUp();
  bool IsConnected() const { return !m_connectedEntry.empty(); }
  const std::string& ConnectedEntry() const { return m_connectedEntry; }
  // The text for an error number; false when it is not one of ours.
  bool GetErrorString(int code, std::string& text) const;
  std::vector<std::string> EnumConnections();
  int GetConnectStatus(const std::string& entry, uint32_t* state);
  // The default entry ("Connection" "RASEntry"), else the first entry; "".
  std::string GetInternetProfile();
  int SetInternetProfile(const std::string& name);

  // Waiting (tests record instead of sleeping). Interruptible waits give up
  // when the server's interrupt state is set.
  void SetSleeper(std::function<void(int ms)> sleeper) { m_sleep = std::move(sleeper); }
  void Sleep(int ms) { m_sleep(ms); }
  void SetHangUpSettleMs(int ms) { m_settleMs = ms; }

 private:
  std::unique_ptr<CDialBackend> m_backend;
  int m_lastResult = 0;
  std::string m_connectedEntry;
  std::function<void(int ms)> m_sleep;
  int m_settleMs = 3000;
};

// The process-wide remote-access object.
CRasApi& TheRasApi();

// Values under "Software\Halvern Software\RAS\<entry>"; writing creates the
// key. Texts count their terminating zero.
int RasRegRead(const std::string& entry, const char* value, std::string& text);
int RasRegWrite(const std::string& entry, const char* value, uint32_t type, const void* data, uint32_t size);

// One entry's alternative numbers and dialling options.
class CRasPhoneList {
 public:
  std::string m_entry;
  std::vector<std::string> m_numbers;
  uint32_t m_chainDial = 0;
  uint32_t m_delay = 5;   // seconds between tries
  uint32_t m_tries = 10;  // 0 counts as 1

  // 0 when the key cannot be opened (the defaults stay).
  int Load(const std::string& entry);
  // Deletes the key and writes it again. 1 or 0.
  int Save();
};

// Asks for a user name and password of the entry (its name given first)
// when none is stored; false cancels (logged, nothing dialled). With no prompt installed the dial goes ahead
// as the dialer's own secrets allow; the server program installs one that
// declines, as it has no one to ask.
using DialLogonPrompt =
    std::function<bool(const std::string& entry, std::string& user, std::string& password, bool& save)>;
void DialUpSetLogonPrompt(DialLogonPrompt prompt);
bool DialUpHasLogonPrompt();

// 1 when the entry is connected; *anyConnection tells whether any dial-up
// connection is active.
int IsDialUpEntryConnected(const std::string& entry, int* anyConnection);
// Dials the entry with its numbers, delay and tries; 1 connected, 0 not.
int DialUpConnect(const std::string& entry);
