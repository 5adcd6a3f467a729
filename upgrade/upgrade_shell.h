// upgrade/upgrade_shell.h - the small operations both upgrades share: the
// settings of the current and the older product key, the store folders
// they name, file tests, folder-tree and file copies, the relation of two
// folders, and the normalisation of address texts.
// Contract: plain functions; nothing throws. Settings go through the
// platform's settings file (the registry of this system): there is no
// other machine's registry to reach.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kCurrentProductKey = "Software\\Halvern Software\\Corvane";
inline constexpr const char* kOlderProductKey = "Software\\Halvern Software\\Tesmar";

enum class ProductKey { kCurrent, kOlder };

// The key path of a section ("" for the product key itself).
std::string ProductSectionPath(ProductKey key, const std::string& section);
// Reads a text or a number; false (out untouched) when the section or the
// value is missing or of another kind. Texts of any length.
bool RegReadText(ProductKey key, const std::string& section, const std::string& value, std::string& out);
bool RegReadNumber(ProductKey key, const std::string& section, const std::string& value, uint32_t& out);
// Creates the section when missing and writes the value; false when either
// failed. A text is written with its terminating zero.
bool RegWriteText(ProductKey key, const std::string& section, const std::string& value, const std::string& text);
bool RegWriteNumber(ProductKey key, const std::string& section, const std::string& value, uint32_t number);

// The store folder of a key: General\SpoolDir, "./" when missing or empty,
// trailing blanks cut, one "/" at the end; read once per process and kept.
std::string GetSpoolPath(ProductKey key, const std::string& relativeName = std::string());
// Test use only: forgets both kept folders.
void ForgetSpoolPathsForTest();

// A folder text with exactly one trailing "/" (blanks at both ends cut;
// "\" counts as "/"); "" stays "".
std::string WithTrailingSlash(std::string folder);
// The folder as an absolute, normalised path without a trailing "/"
// (symbolic links of existing parts resolved), "" when it cannot be made.
std::string CanonicalFolder(const std::string& folder);
// True when `inner` is `outer` itself or lies somewhere below it.
bool IsSameOrInside(const std::string& inner, const std::string& outer);

// FileExists (the file can be opened for reading) is the core's
// (core/host_utils.h).
// Copies the contents of `from` into `to` (made when missing), replacing
// files of the same names. false at the first failure or when `cancel`
// turned nonzero; `error` says which.
bool CopyFolderTree(const std::string& from, const std::string& to, const std::atomic<int>* cancel,
                    std::string& error);
// Copies every file of `folder` matching the mask (letter case ignored)
// into `target` under its own name, replacing one there. false at the
// first copy that fails (named in `error`); true also when none matches.
bool CopyMatchingFiles(const std::string& folder, const std::string& mask, const std::string& target,
                       std::string& error);

// box "@" domain of an address text (display names and angle brackets
// dropped, lower case); an address without a domain takes defaultDomain.
// "" when the text is no address (a box holding blanks included).
std::string NormalizeAddress(const std::string& text, const std::string& defaultDomain);
// The addresses of a list text. Items are separated by "," or ";" outside
// quotes and angle brackets; an item without quotes or angle brackets may
// also hold several addresses separated by blanks. Items that are no
// address are dropped.
std::vector<std::string> SplitAddressList(const std::string& text);
// The normalised list joined with ",".
std::string NormalizeAddressList(const std::string& text, const std::string& defaultDomain);
