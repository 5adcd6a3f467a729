// core/dialup.cpp - the remote-access layer, the per-entry settings and
// dial-with-retries.
#include "core/dialup.h"

#include <algorithm>

#include "core/server_log.h"
#include "core/settings.h"
#include "platform/dialer.h"
#include "platform/registry.h"
#include "platform/string_resources.h"
#include "platform/thread.h"

namespace {

// Longest dial and hang-up commands and dial-up entry names read.
constexpr size_t kCommandSize = 260;
constexpr size_t kEntryNameSize = 300;

// An empty function means that no prompt is installed; DialUpConnect tests for that before it
// calls.
DialLogonPrompt g_logonPrompt;  // set by the program at start-up

// Entry "ISP" gives "Software\Halvern Software\RAS\ISP".
std::string EntryKey(const std::string& entry) { return std::string(kRasKey) + "\\" + entry; }
std::string PhoneKey(const std::string& entry) { return EntryKey(entry) + "\\Phone Numbers"; }

// On failure out keeps what the caller had in it, so a missing value leaves a default in place.
// The type is fetched but not checked.
bool ReadRegText(const std::string& path, const char* value, std::string& out) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, path, key) != platform::ERROR_SUCCESS) return false;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool ok = platform::RegQueryValueEx(key, value, type, data) == platform::ERROR_SUCCESS;
  if (ok) {
    out.assign(data.begin(), data.end());
    // Cuts at the first zero byte: "abc" stored with its terminator is 4 bytes and comes out as 3.
    // With no zero byte find gives npos, the minimum is the size, and the text stays whole.
    out.resize(std::min(out.size(), out.find('\0')));
  }
  return ok;
}

// Reads into a local first, so out keeps its default when the value is missing. The type is not
// asked for, which lets "Chain Dial" (binary) and "Delay" (a number) go through the same function.
bool ReadRegNumber(const platform::RegKey& key, const char* value, uint32_t& out) {
  uint32_t n = 0, size = sizeof n;
  if (platform::RegQueryValueEx(key, value, nullptr, &n, &size) != platform::ERROR_SUCCESS) return false;
  out = n;
  return true;
}

// The size counts the terminating zero, so an empty text is still stored, as one zero byte, and
// later reads as present.
void WriteRegText(const platform::RegKey& key, const std::string& value, const std::string& text) {
  platform::RegSetValueEx(key, value, platform::REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

// Sleeps in slices of 100 ms, giving up when the interrupt state is set.
void InterruptibleSleep(CRasApi& ras, int ms) {
  // The state is tested before each slice, so an interrupt that is already set costs no wait at
  // all. 250 ms goes as 100, 100 and 50; zero or less returns at once.
  while (ms > 0 && GetServerState() == 0) {
    int step = std::min(ms, 100);
    ras.Sleep(step);
    ms -= step;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Command back end

CCommandDialBackend::CCommandDialBackend(std::string dialCommand, std::string hangUpCommand)
    : m_dialCommand(std::move(dialCommand)), m_hangUpCommand(std::move(hangUpCommand)) {}

int CCommandDialBackend::Dial(const RasDialParams& params) {
  // The newline ends the line for a command that reads the password line by line; an empty
  // password sends no input at all.
  int status = platform::RunDialCommand({m_dialCommand, params.entryName},
                                        {{"CORVANE_DIAL_NUMBER", params.phoneNumber},
                                         {"CORVANE_DIAL_USER", params.userName}},
                                        params.password.empty() ? "" : params.password + "\n");
  // 127 is the shell's status for a command not found. The sum below would give the same number
  // for it (600 + 127 = 727), but a negative status has to be caught here.
  if (status < 0 || status == 127) return kRasErrorCannotStart;
  if (status != 0) return 600 + status;
  // An entry dialled again while still listed is not added twice, so ActiveConnections names it
  // once.
  if (std::find(m_connected.begin(), m_connected.end(), params.entryName) == m_connected.end())
    m_connected.push_back(params.entryName);
  return 0;
}

int CCommandDialBackend::HangUp(const std::string& entry) {
  // The entry leaves the list before the command runs, so ConnectStatus reports it as disconnected
  // whatever status the command returns.
  m_connected.erase(std::remove(m_connected.begin(), m_connected.end(), entry), m_connected.end());
  int status = platform::RunDialCommand({m_hangUpCommand, entry}, {}, "");
  if (status < 0 || status == 127) return kRasErrorCannotStart;
  return status == 0 ? 0 : 600 + status;
}

// Answers from the list of successful dials without running a command. It gives no in-between
// state, so the polling in IsDialUpEntryConnected ends on its first round with this back end.
uint32_t CCommandDialBackend::ConnectStatus(const std::string& entry) {
  return std::find(m_connected.begin(), m_connected.end(), entry) != m_connected.end() ? kRasConnected
                                                                                       : kRasDisconnected;
}

std::vector<std::string> CCommandDialBackend::ActiveConnections() { return m_connected; }

// ---------------------------------------------------------------------------
// CRasApi

CRasApi::CRasApi() : m_sleep([](int ms) { platform::SleepMs(static_cast<uint32_t>(ms)); }) {}

CRasApi::~CRasApi() {
  // An exception leaving a destructor would end the program, and hanging up runs a command and a
  // wait that may throw.
  try {
    if (IsConnected()) HangUp();
  } catch (...) {
  }
}

// Runs no command: one that cannot be started shows up only at the first Dial, as
// kRasErrorCannotStart. The new back end starts with an empty connection list.
int CRasApi::Load(bool /*startMonitor*/) {
  m_backend = std::make_unique<CCommandDialBackend>(SettingText("Connection", "DialCommand", kCommandSize),
                                                    SettingText("Connection", "HangUpCommand", kCommandSize));
  m_lastResult = 0;
  return 1;
}

// Takes ownership and destroys the previous back end. Null unbinds it. m_connectedEntry is not
// reset here, so hang up first: without a back end HangUp returns 0 and the entry still counts as
// connected.
void CRasApi::SetBackend(std::unique_ptr<CDialBackend> backend) { m_backend = std::move(backend); }

int CRasApi::GetEnumEntriesCount() {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kRasKey, key) != platform::ERROR_SUCCESS) return 0;
  uint32_t subKeys = 0;
  platform::RegQueryInfoKey(key, &subKeys, nullptr);
  return static_cast<int>(subKeys);
}

int CRasApi::GetEnumEntryName(int index, std::string& name) {
  // Valid indexes run from 0 to the count less one; with no RAS key the count is 0 and every index
  // fails.
  if (index < 0 || index >= GetEnumEntriesCount()) return 0;
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kRasKey, key) != platform::ERROR_SUCCESS) return 0;
  return platform::RegEnumKeyEx(key, static_cast<uint32_t>(index), name) == platform::ERROR_SUCCESS ? 1 : 0;
}

// params.entryName is the input. The other fields are overwritten only where a value is stored,
// and *passwordSaved is not written when the entry does not exist, so callers must initialise it.
int CRasApi::GetEntryDialParams(RasDialParams& params, bool* passwordSaved) {
  platform::RegKey key;
  m_lastResult = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, EntryKey(params.entryName), key) ==
                         platform::ERROR_SUCCESS
                     ? 0
                     : kRasErrorCannotFindEntry;
  if (m_lastResult != 0) return 0;
  ReadRegText(EntryKey(params.entryName), "UserName", params.userName);
  ReadRegText(EntryKey(params.entryName), "PhoneNumber", params.phoneNumber);
  // The service's own password store is the "Password" value; RasRegRead
  // reads the same value, so a saved password is found by either road.
  bool saved = ReadRegText(EntryKey(params.entryName), "Password", params.password);
  // An empty password that was stored counts as saved, since only the value's presence is tested.
  if (passwordSaved) *passwordSaved = saved;
  return 1;
}

// Creates the entry when it is missing. Unlike GetEntryDialParams it leaves LastResult alone.
int CRasApi::SetEntryDialParams(const RasDialParams& params, bool removePassword) {
  platform::RegKey key;
  if (platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, EntryKey(params.entryName), key) !=
      platform::ERROR_SUCCESS)
    return 0;
  WriteRegText(key, "UserName", params.userName);
  WriteRegText(key, "PhoneNumber", params.phoneNumber);
  // Without removePassword the password is written even when empty, and the entry then counts as
  // having a saved one.
  if (removePassword) {
    platform::RegDeleteValue(key, "Password");
  } else {
    WriteRegText(key, "Password", params.password);
  }
  return 1;
}

int CRasApi::DeleteEntry(const std::string& entry) {
  platform::RegKey root;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kRasKey, root) != platform::ERROR_SUCCESS) return 0;
  // Deletes the whole tree under the entry, its "Phone Numbers" subkey included.
  return platform::RegDeleteKeyTree(root, entry) == platform::ERROR_SUCCESS ? 1 : 0;
}

int CRasApi::Dial(const RasDialParams& params) {
  if (!m_backend) {
    m_lastResult = kRasErrorNoInterface;
    return 0;
  }
  // Only one connection is tracked, so the old one must go before its name is replaced below. This
  // includes HangUp's settle wait, 3 seconds by default.
  if (IsConnected()) HangUp();
  // Overwrites the result that the hang-up may just have stored, so LastResult speaks of this
  // dial.
  m_lastResult = m_backend->Dial(params);
  if (m_lastResult != 0) return 0;
  // Set only after success. The name must not be empty, because IsConnected takes an empty name as
  // no connection.
  m_connectedEntry = params.entryName;
  return 1;
}

int CRasApi::HangUp() {
  if (!IsConnected() || !m_backend) return 0;
  // A failed hang-up still clears the entry and returns 1; its error number is found only in
  // LastResult.
  m_lastResult = m_backend->HangUp(m_connectedEntry);
  m_connectedEntry.clear();
  m_sleep(m_settleMs);
  return 1;
}

// The text is filled in either way, so DialUpConnect can ignore the result: 651 gives "Dial-up
// error 651" and false.
bool CRasApi::GetErrorString(int code, std::string& text) const {
  switch (code) {
    case kRasErrorLineBusy: text = "The line is busy"; return true;
    case kRasErrorNoAnswer: text = "There is no answer"; return true;
    case kRasErrorNoCarrier: text = "No carrier detected"; return true;
    case kRasErrorNoDialTone: text = "There is no dial tone"; return true;
    case kRasErrorCannotFindEntry: text = "The phonebook entry does not exist"; return true;
    case kRasErrorCannotStart: text = "The dial command could not be started"; return true;
    default: text = "Dial-up error " + std::to_string(code); return false;
  }
}

std::vector<std::string> CRasApi::EnumConnections() {
  if (!m_backend) return {};
  return m_backend->ActiveConnections();
}

// When 0 is returned for want of a back end, *state is left untouched.
int CRasApi::GetConnectStatus(const std::string& entry, uint32_t* state) {
  if (!m_backend) return 0;
  *state = m_backend->ConnectStatus(entry);
  return 1;
}

std::string CRasApi::GetInternetProfile() {
  const std::string name = SettingText("Connection", "RASEntry", kEntryNameSize);
  // The configured name is returned without checking that such an entry exists; the first entry is
  // looked up only when the setting is empty.
  if (!name.empty()) return name;
  std::string first;
  return GetEnumEntryName(0, first) ? first : "";
}

int CRasApi::SetInternetProfile(const std::string& name) {
  return RegWriteSetting("Connection", "RASEntry", kRegString, name.c_str(),
                         static_cast<uint32_t>(name.size() + 1));
}

// Built on the first call. It has no back end until Load or SetBackend is called, and Dial fails
// with kRasErrorNoInterface until then.
CRasApi& TheRasApi() {
  static CRasApi ras;
  return ras;
}

// ---------------------------------------------------------------------------
// Entry settings

int RasRegRead(const std::string& entry, const char* value, std::string& text) {
  return ReadRegText(EntryKey(entry), value, text) ? 1 : 0;
}

int RasRegWrite(const std::string& entry, const char* value, uint32_t type, const void* data, uint32_t size) {
  platform::RegKey key;
  // Creating the key makes the entry exist for GetEntryDialParams and the enumeration, even if
  // only this one value is ever written.
  if (platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, EntryKey(entry), key) != platform::ERROR_SUCCESS)
    return 0;
  return platform::RegSetValueEx(key, value, type, data, size) == platform::ERROR_SUCCESS ? 1 : 0;
}

int CRasPhoneList::Load(const std::string& entry) {
  // Set even when the load fails, so a later Save writes to this entry.
  m_entry = entry;
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, PhoneKey(entry), key) != platform::ERROR_SUCCESS)
    return 0;
  m_numbers.clear();
  for (int i = 0;; ++i) {
    std::string number;
    // The numbering must have no gaps: with PhoneNumber0 and PhoneNumber2 stored, only the first
    // is read.
    if (!ReadRegText(PhoneKey(entry), ("PhoneNumber" + std::to_string(i)).c_str(), number)) break;
    m_numbers.push_back(number);
  }
  // A missing value leaves the member as it is: the default in a fresh object, the earlier value
  // in a reused one.
  ReadRegNumber(key, "Chain Dial", m_chainDial);
  ReadRegNumber(key, "Delay", m_delay);
  ReadRegNumber(key, "Tries", m_tries);
  return 1;
}

int CRasPhoneList::Save() {
  platform::RegKey entryKey;
  if (platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, EntryKey(m_entry), entryKey) !=
      platform::ERROR_SUCCESS)
    return 0;
  // Clears old numbers first. If three were stored and one is saved now, PhoneNumber1 and
  // PhoneNumber2 would otherwise be read back by Load. The result is ignored because a first save
  // has nothing to delete.
  platform::RegDeleteKeyTree(entryKey, "Phone Numbers");
  platform::RegKey key;
  if (platform::RegCreateKeyEx(entryKey, "Phone Numbers", key) != platform::ERROR_SUCCESS) return 0;
  for (size_t i = 0; i < m_numbers.size(); ++i) WriteRegText(key, "PhoneNumber" + std::to_string(i), m_numbers[i]);
  platform::RegSetValueEx(key, "Chain Dial", platform::REG_BINARY, &m_chainDial, sizeof m_chainDial);
  platform::RegSetValueEx(key, "Delay", platform::REG_DWORD, &m_delay, sizeof m_delay);
  platform::RegSetValueEx(key, "Tries", platform::REG_DWORD, &m_tries, sizeof m_tries);
  return 1;
}

void DialUpSetLogonPrompt(DialLogonPrompt prompt) { g_logonPrompt = std::move(prompt); }

bool DialUpHasLogonPrompt() { return static_cast<bool>(g_logonPrompt); }

// ---------------------------------------------------------------------------
// Scheduler entry points

int IsDialUpEntryConnected(const std::string& entry, int* anyConnection) {
  CRasApi& ras = TheRasApi();
  std::vector<std::string> connections = ras.EnumConnections();
  if (anyConnection) *anyConnection = connections.empty() ? 0 : 1;
  if (std::find(connections.begin(), connections.end(), entry) == connections.end()) return 0;
  // At most 100 rounds of 300 ms, about 30 seconds, then the entry counts as not connected.
  for (int poll = 0; poll < 100; ++poll) {
    uint32_t state = 0;
    if (!ras.GetConnectStatus(entry, &state)) return 0;
    if (state == kRasConnected) return 1;
    if (state == kRasDisconnected) return 0;
    ras.Sleep(300);
  }
  return 0;
}

// Collects the stored parameters, asks for a password if none is saved, builds the list of numbers
// and then dials in a loop. It blocks through all tries and delays.
int DialUpConnect(const std::string& entry) {
  try {
    CRasApi& ras = TheRasApi();
    RasDialParams params;
    params.entryName = entry;
    bool passwordSaved = false;
    // The result is not tested: an entry with no key goes on with empty user name and number and
    // is dialled by its name alone.
    ras.GetEntryDialParams(params, &passwordSaved);
    // The prompt comes last in the condition, so it is reached only when no password is stored;
    // with no prompt installed the dial goes ahead without one.
    if (!passwordSaved && !RasRegRead(entry, "Password", params.password) && g_logonPrompt) {
      bool save = false;
      if (!g_logonPrompt(entry, params.userName, params.password, save)) {
        LogWrite(kLogError, "The dial-up entry " + entry + " has no saved password and none was given; it is not dialled");
        return 0;
      }
      // Stores the user name and password as the prompt left them, so the next dial finds the
      // password and does not ask.
      if (save && ras.SetEntryDialParams(params, false)) {
        RasRegWrite(entry, "Password", kRegString, params.password.c_str(),
                    static_cast<uint32_t>(params.password.size() + 1));
      }
    }
    CRasPhoneList phones;
    // If nothing is stored the defaults apply: 10 tries, 5 seconds apart, no chain.
    phones.Load(entry);
    std::vector<std::string> numbers;
    if (!params.phoneNumber.empty()) numbers.push_back(params.phoneNumber);
    if (phones.m_chainDial)
      for (const std::string& n : phones.m_numbers) numbers.push_back(n);
    // Decision: with no number at all the entry is dialled as it is (the
    // dialer's own settings know the number).
    if (numbers.empty()) numbers.push_back("");

    uint32_t tries = phones.m_tries == 0 ? 1 : phones.m_tries;
    for (uint32_t t = 1; t <= tries; ++t) {
      // InterruptibleSleep does not say whether it was cut short, so the state is checked here
      // before each dial.
      if (GetServerState() != 0) return 0;
      // Goes round the list: with numbers A and B, tries 1, 2, 3 take indexes 0, 1, 0 and dial A,
      // B, A. The fallback above keeps the list from being empty, which the remainder needs.
      params.phoneNumber = numbers[(t - 1) % numbers.size()];
      LogWrite(kLogEvent, platform::FormatStringResource(672, {entry, params.phoneNumber, t, tries}));
      if (ras.Dial(params)) {
        LogWrite(kLogEvent, platform::FormatStringResource(6003, {entry}));
        ras.Sleep(1000);
        return 1;
      }
      int error = ras.LastResult();
      std::string text;
      ras.GetErrorString(error, text);
      // Only a busy line, no answer and no carrier are retried. Any other error, such as no dial
      // tone, ends the dialling at once, whatever tries are left.
      if (error != kRasErrorLineBusy && error != kRasErrorNoAnswer && error != kRasErrorNoCarrier) {
        LogWrite(kLogError, platform::FormatStringResource(674, {entry, text}));
        return 0;
      }
      if (t == tries) {
        // The last try: no retry follows, and the dialling's end is said.
        LogWrite(kLogError, platform::FormatStringResource(kIdsDialGaveUp, {entry, tries, tries, text}));
        break;
      }
      LogWrite(kLogDetail, platform::FormatStringResource(
                               platform::CountResource(phones.m_delay, kIdsDialRetryOneSecond, 6007), {text, phones.m_delay}));
      // Runs between tries only, so 3 tries at 5 seconds wait 10 seconds in all.
      InterruptibleSleep(ras, static_cast<int>(phones.m_delay) * 1000);
    }
  } catch (...) {
    // The exception stops here and the caller just sees 0, as for a failed dial.
    LogWrite(kLogError, "Dialling " + entry + " failed");
  }
  return 0;
}
