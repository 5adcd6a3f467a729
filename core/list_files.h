// core/list_files.h - reading and replacing the small lists the server
// keeps in the settings registry and in profile files of the store folder.
// Contract: a replace is all or nothing: readers (other sessions, other
// processes) see the old list or the new one, never a half-written one, and
// a failed replace leaves the old list in place. Plain functions; callable
// from any thread. Failures are logged here with the key or file they hit.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/common/ascii_case.h"  // LowerAscii, EqualsNoCase for the list readers
#include "core/settings.h"             // ReadSettingText, ReadSettingNumber for the list readers

// One value of a settings key: a text or a 32-bit number.
struct SettingValue {
  std::string name;
  bool isNumber = false;
  std::string text;
  uint32_t number = 0;

  static SettingValue Text(std::string name, std::string text);
  static SettingValue Number(std::string name, uint32_t number);
};

// A key below the product key ("Refuse\Refuse0") with its values. A
// volatile key (a status) is written without a sync and is not kept
// across a crash of the system (platform::RegImportVolatileText).
struct SettingKey {
  std::string section;
  std::vector<SettingValue> values;
  bool isVolatile = false;
};

// Removes the section with every key below it and writes `keys` in their
// place (each key's section must lie at or below `section`), in one registry
// transaction. 1 when written; 0 when the registry refused (logged; the old
// tree stays).
int ReplaceSettingTree(const std::string& section, const std::vector<SettingKey>& keys);

// Writes the values of one key (created when missing; its other values
// stay) in one registry transaction. 1 when written; 0 when the registry
// refused (logged; nothing changed).
int WriteSettingValues(const SettingKey& key);

// One section of a profile file: its name and its keys in order.
struct ProfileSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};
// Writes a profile file that holds exactly these sections (nothing of the
// old file survives) by building it beside the old one and renaming it over
// it. 1 when written; 0 when a name or value cannot be kept in the file or
// the file cannot be written (logged; the old file stays as it was).
int WriteFreshProfileFile(const std::string& path, const std::vector<ProfileSection>& sections);

// The path of a list file: a name starting with "/" is a full path; any
// other name lies in `folder`, or in the store folder when `folder` is empty.
std::string ListFilePath(const std::string& folder, const std::string& fileName);
// A part of a list file's name made from outside text (an account's user
// id or server): every "/", "\\" and control character becomes "_", so the
// name stays one file of its folder (never a path of its own).
std::string SafeFileNamePart(const std::string& text);
