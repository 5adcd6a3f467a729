// platform/registry.h - the settings registry: the HKEY_LOCAL_MACHINE tree
// kept in one REGEDIT4 text file shared by every process of the system.
// Contract: every function returns a registry result code (ERROR_SUCCESS or
// one of the ERROR_* numbers below) and never throws. Key and value names
// compare without regard to ASCII case and keep the case they were first
// written with. Each write is one transaction: lock, re-read, change, write a
// temporary file, fsync, rename; a failed write leaves the file as it was,
// and a write that leaves the file's text as it was writes nothing.
// Reads use a cached copy that is re-read when the file changes. Callable
// from any thread and any number of processes.
//
// The file is named by the environment variable CORVANE_REGISTRY, else by
// the default under the install prefix (see RegistryFilePath).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Results, with the numbers of the Windows registry they stand in for.
inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;      // no such key or value
inline constexpr long ERROR_PATH_NOT_FOUND = 3;      // the file's folder is missing
inline constexpr long ERROR_ACCESS_DENIED = 5;       // file rights; RegDeleteKey of a key with subkeys
inline constexpr long ERROR_INVALID_HANDLE = 6;      // the key is not open
inline constexpr long ERROR_WRITE_FAULT = 29;        // the file could not be written
inline constexpr long ERROR_READ_FAULT = 30;         // the file could not be read
inline constexpr long ERROR_LOCK_VIOLATION = 33;     // the lock file could not be locked
inline constexpr long ERROR_INVALID_PARAMETER = 87;  // a name the file cannot hold
inline constexpr long ERROR_DISK_FULL = 112;
inline constexpr long ERROR_MORE_DATA = 234;      // the caller's buffer is too small
inline constexpr long ERROR_NO_MORE_ITEMS = 259;  // enumeration past the end
inline constexpr long ERROR_BADDB = 1009;         // the file is not valid REGEDIT4 text
inline constexpr long ERROR_KEY_DELETED = 1018;   // the open key was deleted meanwhile

// Value types, with the registry's numbers. Any other number is kept too.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

// The predefined roots. The file holds HKEY_LOCAL_MACHINE; HKEY_CLASSES_ROOT
// is its subkey "SOFTWARE\Classes", as on Windows.
enum class RegRoot { LocalMachine, ClassesRoot };
inline constexpr RegRoot HKEY_LOCAL_MACHINE = RegRoot::LocalMachine;
inline constexpr RegRoot HKEY_CLASSES_ROOT = RegRoot::ClassesRoot;

// An open key: a path below HKEY_LOCAL_MACHINE, checked when opened. Holds
// no file or lock, so it is cheap to copy; closing only forgets the path.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegRoot root);  // NOLINT: a root is always open, as on Windows
  bool IsOpen() const { return m_isOpen; }
  // "" for HKEY_LOCAL_MACHINE itself; components joined with "\".
  const std::string& Path() const { return m_path; }
  void Close();

 private:
  friend class RegKeyAccess;
  std::string m_path;
  bool m_isOpen = false;
};

// Opens an existing key below parent; ERROR_FILE_NOT_FOUND when missing.
// A sub key of "" opens parent again.
long RegOpenKeyEx(const RegKey& parent, std::string_view subKey, RegKey& out);
// Opens the key, creating it and its missing parents; *created tells which.
long RegCreateKeyEx(const RegKey& parent, std::string_view subKey, RegKey& out, bool* created = nullptr);
long RegCloseKey(RegKey& key);

// Reads a value ("" names the default value). With data null, *size gets the
// length. When *size is smaller than the value: ERROR_MORE_DATA, *size the
// length needed and data untouched. type may be null.
long RegQueryValueEx(const RegKey& key, std::string_view valueName, uint32_t* type, void* data,
                     uint32_t* size);
long RegQueryValueEx(const RegKey& key, std::string_view valueName, uint32_t& type,
                     std::vector<uint8_t>& data);
// Writes a value of any type; the bytes are kept exactly (texts count their
// terminating zero, as on Windows).
long RegSetValueEx(const RegKey& key, std::string_view valueName, uint32_t type, const void* data,
                   uint32_t size);
long RegDeleteValue(const RegKey& key, std::string_view valueName);
// Deletes a key without subkeys; ERROR_ACCESS_DENIED when it has some.
long RegDeleteKey(const RegKey& parent, std::string_view subKey);
// Deletes the key and everything below it: removes the first subkey (in
// enumeration order) recursively, again and again, then the key. Stops at the
// first step that fails and returns its result, so a key that cannot be
// removed is tried once, never for ever. A missing key is ERROR_FILE_NOT_FOUND.
long RegDeleteKeyTree(const RegKey& parent, std::string_view subKey);

// One step of RegApplyChanges: the key (below the parent) removed with
// everything below it (a missing key is no error), or a value set (the key
// made as needed).
struct RegChange {
  bool removeKey = false;
  std::string subKey;
  std::string valueName;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};
// Applies the steps in order in one transaction: all of them, or none (the
// error of the first that cannot be done, or of the file's write).
long RegApplyChanges(const RegKey& parent, const std::vector<RegChange>& changes);

// Enumeration by index. Subkeys come in case-insensitive name order, values
// in the order they were first written; ERROR_NO_MORE_ITEMS past the end.
long RegEnumKeyEx(const RegKey& key, uint32_t index, std::string& name);
long RegEnumValue(const RegKey& key, uint32_t index, std::string& name, uint32_t* type = nullptr,
                  std::vector<uint8_t>* data = nullptr);
long RegQueryInfoKey(const RegKey& key, uint32_t* subKeyCount, uint32_t* valueCount);

// REGEDIT4 text of the key and everything below it ("REGEDIT4", an empty
// line, then each key with its values).
long RegExportKey(const RegKey& key, std::string& text);
// Applies REGEDIT4 text (keys, values, "[-key]" and "name"=- deletions) in
// one transaction; ERROR_BADDB and no change when any line is malformed.
long RegImportText(std::string_view text);
// RegImportText for volatile keys: every key the text names (one that
// holds values in it, or has no subkeys) becomes volatile with everything
// below it. Volatile keys are read as every key is, by every process, but
// written without a sync into a side file ("<file>.volatile"), never into
// the file itself: what the system does not want kept across a crash (a
// status), written often, costs the disk nothing. A crash of the system
// may lose them. A volatile key deleted is volatile no more.
long RegImportVolatileText(std::string_view text);
// Writes RegExportKey's text to a file (replaced atomically).
long RegSaveKey(const RegKey& key, const std::string& fileName);
// Replaces everything below the key by the keys of a saved file that lie at
// or below the key's path (others are ignored), in one transaction.
long RegRestoreKey(const RegKey& key, const std::string& fileName);

// The file in use: the path given to SetRegistryFilePath, else the
// environment variable CORVANE_REGISTRY, else the build's default.
std::string RegistryFilePath();
// Checks the file in use as a program that must have its settings would:
// ERROR_SUCCESS when it exists and reads as REGEDIT4 text;
// ERROR_FILE_NOT_FOUND when it is missing; ERROR_BADDB when a line is
// malformed (detail: "line N: why"); another result when it cannot be read
// (detail: the system's text).
long RegCheckFile(std::string& detail);
// While a thread holds a RegistryReadScope (a server session), its reads
// look at the file once, at the first read, and then take the cached tree
// without looking again; other threads and the changes this process makes
// are seen as always. Scopes nest; the outermost one decides.
// Decision: a session makes a hundred and more reads, each a look at the
// file before; now a change another program makes to the file reaches the
// sessions that begin after it (and every thread that holds no scope at
// once), while a running session keeps the settings it began with.
class RegistryReadScope {
 public:
  RegistryReadScope();
  ~RegistryReadScope();
  RegistryReadScope(const RegistryReadScope&) = delete;
  RegistryReadScope& operator=(const RegistryReadScope&) = delete;
};
// How often reads and writes looked at the file's identity, and how many
// fsyncs writes made (tests).
uint64_t RegistryFileChecks();
uint64_t RegistryFileSyncs();
// A number that changes whenever what reads return may have changed: the
// file was read anew, or this process changed a value. It looks at the
// file as a read does. Callers keep what they derived from the settings
// while it stays the same.
uint64_t RegistryGeneration();

// Test and tool use: names the file for this process; "" returns to the
// environment and default.
void SetRegistryFilePath(std::string path);

// Test-only fault injection: before each change the hook is called with the
// operation ("CreateKey", "SetValue", "DeleteValue", "DeleteKey", "Import",
// "Restore") and the key path; a nonzero result fails the change with it.
using RegFaultHook = std::function<long(std::string_view operation, std::string_view keyPath)>;
void SetRegistryFaultHookForTest(RegFaultHook hook);

}  // namespace platform
