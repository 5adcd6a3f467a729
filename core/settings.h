// core/settings.h - settings of the server program, derived folders and the
// process-wide run flags every engine and session thread polls.
// Contract: plain functions over process globals; callable from any thread.
// Registry reads never fail loudly: on failure the caller's buffer keeps the
// default it was preset with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The product key under HKEY_LOCAL_MACHINE; sections are subkeys of it.
inline constexpr const char* kProductKey = "Software\\Halvern Software\\Corvane";

// Value types, with the registry's numbers.
inline constexpr uint32_t kRegString = 1;        // REG_SZ
inline constexpr uint32_t kRegExpandString = 2;  // REG_EXPAND_SZ
inline constexpr uint32_t kRegBinary = 3;        // REG_BINARY
inline constexpr uint32_t kRegNumber = 4;        // REG_DWORD
inline constexpr uint32_t kRegMultiString = 7;   // REG_MULTI_SZ

// Reads section\value into the caller's buffer (numbers into 4 bytes, texts
// zero-terminated). 1 when read; 0 leaves the buffer as the caller set it.
int RegReadSetting(const char* section, const char* valueName, void* buffer, uint32_t bufferSize);
// A read of a setting with the default its reader stood ready to use (the
// preset buffer of RegReadSetting, the catalogue's default of SettingNumber
// and SettingText), for the check that the server's defaults are those its
// tools show.
struct SettingRead {
  std::string section;
  std::string name;
  bool isNumber = false;  // a read into 4 bytes; else a text
  uint32_t number = 0;    // the default of a number
  std::string text;       // the default of a text
  bool found = false;     // the settings held the value
  bool isOwnDefault = false;  // read by FindSettingNumber/FindSettingText: the reader has its own
};
// The one process-wide observer of reads made through RegReadSetting,
// SettingNumber and SettingText; an empty function removes it. While none is set a read
// costs nothing more.
void SetSettingReadObserver(std::function<void(const SettingRead&)> observer);
// The readers every layer uses instead of a buffer of its own. The default
// of a missing value is the one the settings catalogue lists
// (core/common/settings_catalog.h), the table the settings tool shows, so a
// reader never keeps a default of its own beside the read.
// Requires (of SettingNumber and SettingText): the catalogue lists the value
// with its default; a value it lacks, or whose default its reader derives,
// reads as 0 or "" when missing, logged once as the program's own fault.
// The number in section\value, or its default when missing (or stored as
// text: reported once, as RegReadSetting does).
uint32_t SettingNumber(const std::string& section, const char* valueName);
// The text in section\value when it fits in maxLength bytes (its zero not
// counted), else its default.
std::string SettingText(const std::string& section, const char* valueName, size_t maxLength);
// The text whatever its length, cut at its first zero byte, else its default.
std::string SettingText(const std::string& section, const char* valueName);
// For a value whose default its reader derives (another value, a folder) or
// that has none (a record the server keeps): the number in section\value;
// nothing when it cannot be read (missing, or stored as text).
std::optional<uint32_t> FindSettingNumber(const std::string& section, const char* valueName);
// The same for a text that fits in maxLength bytes (its zero not counted);
// nothing when it is missing or longer.
std::optional<std::string> FindSettingText(const std::string& section, const char* valueName, size_t maxLength);
// What SettingAddress found.
struct AddressSetting {
  bool isAddress = true;  // false: the value is no address
  uint32_t address = 0;   // network order: the value, or its default when missing
  std::string stored;     // a value that is no address: its text as stored, or "(N bytes)"
};
// An address value (the catalogue's kind "address": a number in network
// order): stored as a number, that number; stored as a text, the dotted quad
// it holds, read as the settings tool reads one (four decimal numbers, none
// with a leading zero, nothing else), so a hand-written "127.0.0.1" is that
// address and never the default. Any other text, or bytes of another size,
// is no address: the caller refuses it rather than take the default.
AddressSetting SettingAddress(const std::string& section, const char* valueName);
// A text value whatever its length, cut at its first zero byte. 1 when
// read; 0 (out unchanged) when the key or value is missing.
int ReadSettingText(const std::string& section, const std::string& valueName, std::string& out);
// A 32-bit number value. 1 when read; 0 (out unchanged) when missing or not
// 4 bytes long.
int ReadSettingNumber(const std::string& section, const std::string& valueName, uint32_t& out);
// Creates the section when needed and writes the value; 1 when written, 0
// when the section could not be created or the value not written (logged).
// Texts count their terminating zero.
int RegWriteSetting(const char* section, const char* valueName, uint32_t regType, const void* data,
                    uint32_t size);
// Changes of settings made together: sections removed whole and values
// written, applied in one step, so that a failed write leaves every value
// as it was and a reader never sees half of them.
class CSettingChanges {
 public:
  // The section with all its subkeys goes (a missing one is no error).
  void RemoveSection(const std::string& section);
  void SetNumber(const std::string& section, const char* name, uint32_t value);
  // Stored with its terminating zero, as RegWriteSetting stores texts.
  void SetText(const std::string& section, const char* name, const std::string& text);
  // 1 when every change was made, 0 when none was (logged).
  [[nodiscard]] int Apply() const;

 private:
  struct Step {
    bool removeSection = false;
    std::string section;
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
  };
  std::vector<Step> m_steps;
};

// Removes the section with all its subkeys; 1 when it is gone (or was never
// there), 0 when a subkey could not be removed (logged).
int RegDeleteSettingKey(const char* section);
// 1 when the value was deleted.
int RegDeleteSettingValue(const char* section, const char* valueName);
// Removes a key below HKEY_LOCAL_MACHINE with everything under it. 0 when
// removed or absent; otherwise the registry error (ERROR_* number) of the
// first step that failed, after which nothing more is tried (logged).
int RegDeleteKeyTree(const char* keyPath);
// Reads the App Paths entry of a program ("pelmora.exe"): its default value
// and "Path". 1 when the default value was read; path is made empty when
// "Path" cannot be read.
int GetAppPathFromRegistry(const char* programFile, std::string& defaultValue, std::string& path);

// Folders. The spool folder is the store folder, read once from
// General\SpoolDir and kept with a trailing separator.
void GetSpoolPath(std::string& out, const char* relativeName);
std::string SpoolPath(const char* relativeName);
const std::string& GetSpoolDir();
// Whether the settings name a store folder (General\SpoolDir holds more
// than blanks); without one GetSpoolDir is the current folder.
bool IsSpoolDirSet();
// Start-up only, before any engine runs: the store folder the
// administrator chose becomes General\SpoolDir and the kept folder; false
// (nothing changed) when the setting cannot be written.
bool ChangeSpoolDir(const std::string& folder);
void GetProgramPath(std::string& out, const char* relativeName);
// The name of this server instance among those sharing its store
// (General\InstanceName, blanks trimmed): "" for the one default instance.
// A name is 1 to 32 letters, digits, '-', '_' or '.', not starting with '.';
// IsValidInstanceName says whether a name is one.
std::string GetInstanceName();
bool IsValidInstanceName(const std::string& name);
// Folder, a separator when the folder is empty or lacks one, then the name.
std::string JoinPath(const std::string& folder, const std::string& name);
// 1 when the prefix (compared upper-cased) starts the text; "" always matches.
int StartsWithNoCase(const char* prefix, const char* text);

// The program's version, from the build: LoadProgramVersion fills the
// version words and text once at start-up; FormatVersionString formats
// string resource 610 with the eight version numbers (product version
// first, then file version, each major, minor, patch, build).
void LoadProgramVersion();
std::string FormatVersionString();
// The text LoadProgramVersion made ("" before it ran).
const std::string& GetProgramVersionText();

// Test use only: forgets the cached spool and program folders, so the next
// call reads the registry again.
void ResetFolderCachesForTest();
// Test use only: the run flags as at start (not stopping, no hold, not
// paused, no interrupt), for a test that follows one which stopped the server.
void ResetRunFlagsForTest();

// Run flags: single words polled by every engine and session thread.
int GetServerState();         // interrupt state: waits in progress give up
int GetResolverServerState(); // the copy the DNS resolver reads
int IsServerStopping();
int IsHoldFlagSet();
int IsServerPaused();
void SetServerStateAndWake(int value);
void RequestServerStop();
// Hold, interrupt, then wait up to n x 10 s for the delivery scheduler to
// leave its cycle; 1.
int SetHoldFlagAndWait(int n);
void ClearHoldFlag();
void PauseServer();
void ResumeServer();
// Written only by the delivery scheduler: 1 inside a connect cycle.
void SetSchedulerBusy(int busy);
