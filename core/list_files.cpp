// core/list_files.cpp - registry lists replaced in one transaction and
// profile files written fresh beside the old one.
//
// A settings tree is replaced by handing the registry one REGEDIT4 text that
// first removes the section ("[-key]") and then writes every key: the
// registry applies such a text as one transaction, so a session that loads
// the list while the console saves it sees the old or the new list whole.
#include "core/list_files.h"

#include <cstdio>

#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace {

std::string SettingKeyPath(const std::string& section) { return std::string(kProductKey) + "\\" + section; }

bool IsPlainText(const std::string& text) {
  for (char c : text) {
    if (c == '\0' || c == '\r' || c == '\n') return false;
  }
  return true;
}

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

void AppendValue(std::string& out, const SettingValue& value) {
  AppendQuoted(out, value.name);
  out += '=';
  char buffer[32];
  if (value.isNumber) {
    std::snprintf(buffer, sizeof buffer, "dword:%08x", value.number);
    out += buffer;
  } else if (IsPlainText(value.text)) {
    AppendQuoted(out, value.text);
  } else {
    // A text with a line break can't stand in quotes: its bytes go as hex.
    out += "hex(1):";
    for (unsigned char c : value.text) {
      std::snprintf(buffer, sizeof buffer, "%02x,", c);
      out += buffer;
    }
    out += "00";
  }
  out += "\r\n";
}

bool LiesBelow(const std::string& section, const std::string& top) {
  if (section.size() < top.size() || !EqualsNoCase(section.substr(0, top.size()), top)) return false;
  return section.size() == top.size() || section[top.size()] == '\\';
}

}  // namespace

SettingValue SettingValue::Text(std::string name, std::string text) {
  SettingValue value;
  value.name = std::move(name);
  value.text = std::move(text);
  return value;
}

SettingValue SettingValue::Number(std::string name, uint32_t number) {
  SettingValue value;
  value.name = std::move(name);
  value.isNumber = true;
  value.number = number;
  return value;
}

int ReplaceSettingTree(const std::string& section, const std::vector<SettingKey>& keys) {
  try {
    std::string text = "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\" + SettingKeyPath(section) + "]\r\n\r\n";
    for (const SettingKey& key : keys) {
      if (!LiesBelow(key.section, section) || key.section.find(']') != std::string::npos) {
        LogWrite(kLogError,
                 "Settings key " + key.section + " is not a key of " + section + "; nothing saved");
        return 0;
      }
      text += "[HKEY_LOCAL_MACHINE\\" + SettingKeyPath(key.section) + "]\r\n";
      for (const SettingValue& value : key.values) AppendValue(text, value);
      text += "\r\n";
    }
    long result = platform::RegImportText(text);
    if (result != platform::ERROR_SUCCESS) {
      LogWrite(kLogError, "Cannot save the settings list " + SettingKeyPath(section) + " in " +
                                 platform::RegistryFilePath() + ": error " + std::to_string(result));
      return 0;
    }
    return 1;
  } catch (...) {
    LogWrite(kLogError, "Cannot save the settings list " + section + ": out of memory");
    return 0;
  }
}

int WriteSettingValues(const SettingKey& key) {
  try {
    if (key.section.find(']') != std::string::npos) {
      LogWrite(kLogError, "Settings key " + key.section + " cannot be written");
      return 0;
    }
    std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + SettingKeyPath(key.section) + "]\r\n";
    for (const SettingValue& value : key.values) AppendValue(text, value);
    text += "\r\n";
    const long result = key.isVolatile ? platform::RegImportVolatileText(text) : platform::RegImportText(text);
    if (result != platform::ERROR_SUCCESS) {
      LogWrite(kLogError, "Cannot write the settings " + SettingKeyPath(key.section) + " in " +
                                 platform::RegistryFilePath() + ": error " + std::to_string(result));
      return 0;
    }
    return 1;
  } catch (...) {
    LogWrite(kLogError, "Cannot write the settings " + key.section + ": out of memory");
    return 0;
  }
}

int WriteFreshProfileFile(const std::string& path, const std::vector<ProfileSection>& sections) {
  try {
    // Decision: the new list is built under "<name>.new" and renamed over the
    // old file, so a write that fails half-way leaves the old list intact.
    const std::string fresh = path + ".new";
    if (platform::FileExists(fresh) && !platform::RemoveFile(fresh)) {
      LogWrite(kLogError, "Cannot remove the stale file " + fresh);
      return 0;
    }
    for (const ProfileSection& section : sections) {
      if (platform::WritePrivateProfileSection(section.name, section.entries, fresh) != 1) {
        LogWrite(kLogError, "Cannot write section [" + section.name + "] of " + path +
                                   " (a value with a line break, or the folder can't be written)");
        platform::RemoveFile(fresh);
        return 0;
      }
    }
    if (sections.empty()) {
      // An empty list is an empty file.
      platform::File file;
      if (!file.Open(fresh, platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite,
                     platform::FileCreate::CreateAlways)) {
        LogWrite(kLogError, "Cannot create " + fresh + ": " + file.LastErrorText());
        return 0;
      }
      file.Close();
    }
    if (!platform::RenameFile(fresh, path)) {
      LogWrite(kLogError, "Cannot replace " + path + " with " + fresh);
      platform::RemoveFile(fresh);
      return 0;
    }
    return 1;
  } catch (...) {
    LogWrite(kLogError, "Cannot write " + path + ": out of memory");
    return 0;
  }
}

std::string SafeFileNamePart(const std::string& text) {
  std::string part = text;
  for (char& c : part)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  return part;
}

std::string ListFilePath(const std::string& folder, const std::string& fileName) {
  if (!fileName.empty() && fileName.front() == '/') return fileName;
  return JoinPath(folder.empty() ? GetSpoolDir() : folder, fileName);
}


