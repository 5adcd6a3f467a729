// platform/profile.h - private-profile (INI) files: the small text files of
// "[section]" headers and "key=value" lines in which the system keeps lists
// such as its IP range lists.
// Contract, as the Windows profile functions behave:
//   - section and key names match without regard to case and keep the case
//     they were first written with; the file keeps its order and every line
//     it does not understand (comments, blank lines);
//   - values are read with white space trimmed at both ends and one pair of
//     enclosing quotes (" or ') removed;
//   - a missing file, section or key reads as the caller's default;
//   - writing creates the file and the section when needed; a null value
//     deletes the key, a null key deletes the section with all its keys;
//   - a file whose exact name is missing is found by a case-insensitive
//     match within its folder; a new file is created with the exact name.
// Writers replace the file atomically (temporary file, fsync, rename) under
// a lock on its folder, so readers never see half a file and writers in
// several processes do not lose each other's changes.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The value of section/key, or defaultValue (null reads as "") when it is
// missing. Copies at most size - 1 characters and a zero into buffer and
// returns the number of characters copied. A null key lists the section's
// keys, a null section the file's sections, each name zero-terminated and
// the list ended by a second zero (a list that does not fit is cut and
// gives size - 2).
std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                      char* buffer, std::uint32_t size, const char* fileName);
// The same value as a string, without a length limit.
std::string GetPrivateProfileText(const std::string& section, const std::string& key,
                                  const std::string& defaultValue, const std::string& fileName);
// The value read as a decimal number (optional sign, leading digits; a value
// without digits is 0); defaultValue when the key is missing.
int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* fileName);
// Writes, or deletes (see above). 1 on success; 0 when the file cannot be
// read or replaced (for instance a missing folder) or section is null.
int WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName);
// Every key of the section with its value (read as above), in file order,
// from one reading of the file.
std::vector<std::pair<std::string, std::string>> GetPrivateProfileSection(const std::string& section,
                                                                        const std::string& fileName);
// Replaces the keys of the section with entries, in their order, in one
// atomic rewrite (other sections and comments stay); the section is created
// when missing. 0 when a name or value would break the file (see
// WritePrivateProfileString) or the file cannot be replaced.
int WritePrivateProfileSection(const std::string& section,
                               const std::vector<std::pair<std::string, std::string>>& entries,
                               const std::string& fileName);
// Section names, and the keys of one section, in file order.
std::vector<std::string> GetPrivateProfileSectionNames(const std::string& fileName);
std::vector<std::string> GetPrivateProfileKeys(const std::string& section, const std::string& fileName);

// The path itself when it exists; otherwise the first entry of its folder
// whose name equals its last component without regard to case; otherwise
// the path unchanged. Only the last component is matched. A name its
// folder lacked is not looked for in the folder again while the folder's
// modification time stays what it was (and was over a second old then).
std::string FindFileNoCase(const std::string& path);
// How often FindFileNoCase read a folder (tests).
std::uint64_t FolderReadsForTest();

}  // namespace platform
