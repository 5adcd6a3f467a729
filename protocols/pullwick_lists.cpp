// protocols/pullwick_lists.cpp - the leave list and the id list of a
// Pullwick account and their files.
#include "protocols/pullwick_lists.h"

#include <functional>

#include "core/common/le_bytes.h"
#include "core/list_files.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/ole_date.h"

namespace {

constexpr uint32_t kLeaveVersion = 1;
constexpr uint32_t kIdVersionTime = 1;
constexpr uint32_t kIdVersionDate = 2;
// Decision: a side file above this size is not read; it would hold
// hundreds of thousands of ids.
constexpr int64_t kMaxSideFile = 64LL << 20;

// A text of the file: its length word (characters plus the NUL) and its
// bytes; the text ends at its first NUL. false when the file ends first.
bool ReadText(LeReader& reader, std::string& text) {
  uint32_t length = 0;
  if (!reader.U32(length) || !reader.Bytes(length, text)) return false;
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return true;
}

void AppendText(std::string& out, const std::string& text) {
  AppendLe32(out, static_cast<uint32_t>(text.size() + 1));
  out += text;
  out += '\0';
}

// Reads the file and hands the entries to `readEntries`, which returns
// false when the file ended before the entries did. 1, or 0 (logged) when
// the file could not be read or was short; a missing file is an empty list.
int LoadSideFile(const std::string& path, const char* what,
                 const std::function<bool(LeReader&, uint32_t version, uint32_t count)>& readEntries) {
  std::string data, error;
  switch (platform::ReadWholeFile(path, kMaxSideFile, data, error)) {
    case platform::WholeFileRead::kMissing:
      return 1;
    case platform::WholeFileRead::kTooLarge:
      LogWrite(kLogError, std::string("The Pullwick ") + what + " " + path + " is too large; not read");
      return 0;
    case platform::WholeFileRead::kFailed:
      LogWrite(kLogError, std::string("Cannot read the Pullwick ") + what + " " + path + ": " + error);
      return 0;
    case platform::WholeFileRead::kRead:
      break;
  }
  LeReader reader(data);
  uint32_t version = 0, count = 0;
  bool whole = reader.U32(version) && reader.U32(count);
  // The entries are read one by one against what the file holds, so a
  // count that says more than the file has never reserves anything.
  whole = whole && readEntries(reader, version, count);
  if (!whole) {
    LogWrite(kLogError, std::string("The Pullwick ") + what + " " + path +
                               " ends before the entries it announces; the entries before that point are kept");
    return 0;
  }
  return 1;
}

int SaveSideFile(const std::string& path, const char* what, const std::string& data) {
  std::string error;
  // Decision: the file is written beside the old one and renamed over it,
  // so a failed save never leaves half a list.
  if (!platform::ReplaceFileContents(path, data, error)) {
    LogWrite(kLogError, std::string("Cannot save the Pullwick ") + what + ": " + error);
    return 0;
  }
  return 1;
}

}  // namespace

std::string PullwickSideFilePath(const std::string& user, const std::string& server, const char* extension,
                                 const std::string& folder) {
  const std::string name = SafeFileNamePart(user) + "_" + SafeFileNamePart(server) + extension;
  return folder.empty() ? SpoolPath(name.c_str()) : JoinPath(folder, name);
}

// ------------------------------------------------------------ leave list

std::string CPullwickLeaveList::KeyOf(const std::string& first, const std::string& second) {
  return first + "@" + second;
}

std::vector<std::string> CPullwickLeaveList::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : m_entries) keys.push_back(KeyOf(entry.first, entry.second));
  return keys;
}

void CPullwickLeaveList::SetFileName(const std::string& user, const std::string& server, const std::string& folder) {
  m_path = PullwickSideFilePath(user, server, ".lvi", folder);
}

int CPullwickLeaveList::Load() {
  m_entries.clear();
  return LoadSideFile(m_path, "leave list", [this](LeReader& reader, uint32_t, uint32_t count) {
    // The version word is not checked: there has only been one.
    for (uint32_t i = 0; i < count; ++i) {
      PullwickLeaveEntry entry;
      if (!reader.U32(entry.made) || !reader.U32(entry.deliver) || !ReadText(reader, entry.first) ||
          !ReadText(reader, entry.second)) {
        return false;
      }
      Add(entry);
    }
    return true;
  });
}

int CPullwickLeaveList::Save() const {
  std::string data;
  AppendLe32(data, kLeaveVersion);
  AppendLe32(data, static_cast<uint32_t>(m_entries.size()));
  for (const auto& [key, entry] : m_entries) {
    AppendLe32(data, entry.made);
    AppendLe32(data, entry.deliver);
    AppendText(data, entry.first);
    AppendText(data, entry.second);
  }
  return SaveSideFile(m_path, "leave list", data);
}

void CPullwickLeaveList::Add(const PullwickLeaveEntry& entry) {
  // Decision: keys compare without regard to case: the recipients looked up
  // are kept in lower case, the entries as the administrator typed them.
  m_entries[LowerAscii(KeyOf(entry.first, entry.second))] = entry;
}

bool CPullwickLeaveList::Lookup(const std::string& key, PullwickLeaveEntry& entry) const {
  const auto found = m_entries.find(LowerAscii(key));
  if (found == m_entries.end()) return false;
  entry = found->second;
  return true;
}

bool CPullwickLeaveList::Find(const std::string& first, const std::string& second, PullwickLeaveEntry& entry) const {
  return Lookup(KeyOf(first, second), entry) || Lookup(KeyOf(std::string(), second), entry);
}

void CPullwickLeaveList::Remove(const std::string& key) { m_entries.erase(LowerAscii(key)); }

// ------------------------------------------------------------ id list

void CPullwickIdList::SetFileName(const std::string& user, const std::string& server, const std::string& folder) {
  m_path = PullwickSideFilePath(user, server, ".idl", folder);
}

int CPullwickIdList::Load() {
  m_ids.clear();
  return LoadSideFile(m_path, "id list", [this](LeReader& reader, uint32_t version, uint32_t count) {
    if (version != kIdVersionTime && version != kIdVersionDate) return true;  // an empty list
    for (uint32_t i = 0; i < count; ++i) {
      std::string id;
      PullwickIdDate date;
      if (!ReadText(reader, id)) return false;
      if (version == kIdVersionDate) {
        if (!reader.Double(date.date) || !reader.U32(date.status)) return false;
      } else {
        uint32_t seconds = 0;
        if (!reader.U32(seconds)) return false;
        if (!platform::OleDateFromUnixTime(seconds, date.date)) date.status = 1;
      }
      m_ids[id] = date;
    }
    return true;
  });
}

int CPullwickIdList::Save() const {
  std::string data;
  AppendLe32(data, kIdVersionDate);
  AppendLe32(data, static_cast<uint32_t>(m_ids.size()));
  for (const auto& [id, date] : m_ids) {
    AppendText(data, id);
    AppendLeDouble(data, date.date);
    AppendLe32(data, date.status);
  }
  return SaveSideFile(m_path, "id list", data);
}

void CPullwickIdList::Set(const std::string& id, double date) { m_ids[id] = PullwickIdDate{date, 0}; }

bool CPullwickIdList::Lookup(const std::string& id, double& date) const {
  const auto found = m_ids.find(id);
  if (found == m_ids.end()) return false;
  date = found->second.date;
  return true;
}

void CPullwickIdList::Remove(const std::string& id) { m_ids.erase(id); }
