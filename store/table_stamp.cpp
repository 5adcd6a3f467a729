// store/table_stamp.cpp - the stamp of a clean stop (table_stamp.h): taken
// at a server's start, left by every other process that writes the store,
// written at a clean stop, asked at each table's first opening.
#include "store/table_stamp.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "store/provider_internal.h"
#include "store/store_log.h"
#include "store/store_recovery.h"
#include "store/store_tables.h"
#include "tables/code4.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStampFirstLine = "tables stamp 1";
constexpr int64_t kStampMaxBytes = 64 << 10;

struct StampState {
  std::mutex mutex;
  // Folders whose stamp this process took (a server): its own openings
  // leave neither the stamp nor the mark.
  std::set<std::string> taken;
  // Folders where this process wrote its writer mark, with the mark's text.
  std::map<std::string, std::string> marks;
  // The table files the taken stamps named, by full path.
  std::map<std::string, platform::FileIdentity> stamped;
};

StampState& State() {
  static auto* state = new StampState;  // never destroyed: threads may outlive statics
  return *state;
}

// The folder as one text whatever way it is written (relative, with or
// without its last slash).
std::string FolderKey(const std::string& folder) {
  std::error_code error;
  fs::path path = fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), error);
  if (error) path = folder;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string InFolder(const std::string& key, const std::string& name) { return key + "/" + name; }

// The table files of a store folder: each table's data file, its memo file
// and its index where it has them.
std::vector<std::string> TableFileNames() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kStoreTableCount; ++i) {
    const StoreTableLayout& layout = GetStoreTableLayout(static_cast<StoreTable>(i));
    names.push_back(std::string(layout.name) + "." + kCode4DataExt);
    if (layout.hasMemo) names.push_back(std::string(layout.name) + "." + kCode4MemoExt);
    if (layout.tags != nullptr) names.push_back(std::string(layout.name) + "." + kCode4IndexExt);
  }
  return names;
}

// Removes the file; true when it is gone (or never was). `removed` tells
// whether it was there.
bool RemoveIfThere(const std::string& path, bool* removed, std::string* error) {
  *removed = false;
  if (!platform::FileExists(path)) return true;
  if (!platform::RemoveFile(path) && platform::FileExists(path)) {
    if (error != nullptr) *error = "cannot remove " + path;
    return false;
  }
  *removed = true;
  return true;
}

std::string MarkText() {
  std::random_device device;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char text[96];
  std::snprintf(text, sizeof text, "process %" PRIu32 " run %" PRIu64 "-%08x\n", platform::CurrentProcessId(),
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                static_cast<unsigned>(device()));
  return text;
}

bool MarkIs(const std::string& key, const std::string& mark) {
  std::string text;
  std::string error;
  return !mark.empty() &&
         platform::ReadWholeFile(InFolder(key, kTableWriterFile), 1 << 10, text, error) ==
             platform::WholeFileRead::kRead &&
         text == mark;
}

// The stamp's lines read into `stamped` (full paths); false when the text
// is not a whole stamp.
bool ParseStamp(const std::string& key, const std::string& text, std::map<std::string, platform::FileIdentity>& stamped) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kStampFirstLine) return false;
  std::map<std::string, platform::FileIdentity> read;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    platform::FileIdentity identity;
    if (!(fields >> name >> identity.device >> identity.inode >> identity.size >> identity.modifiedNs >>
          identity.changedNs)) {
      return false;
    }
    read[InFolder(key, name)] = identity;
  }
  for (const std::string& name : TableFileNames()) {
    if (read.count(InFolder(key, name)) == 0) return false;
  }
  stamped.insert(read.begin(), read.end());
  return true;
}

// Whether each file of the table at `base` (full path, no extension) is
// as the stamp names it now.
bool FilesAsStamped(const std::map<std::string, platform::FileIdentity>& stamped, const std::string& base,
                    bool hasMemo, bool hasIndex) {
  std::vector<const char*> exts = {kCode4DataExt};
  if (hasMemo) exts.push_back(kCode4MemoExt);
  if (hasIndex) exts.push_back(kCode4IndexExt);
  for (const char* ext : exts) {
    const std::string path = base + "." + ext;
    const auto found = stamped.find(path);
    platform::FileIdentity now;
    if (found == stamped.end() || !platform::FileIdentityOf(path, now) || !(now == found->second)) return false;
  }
  return true;
}

// The start's line on a whole stamp: the tables it vouches for (as it
// names their files now), and those changed since, checked in full.
std::string StampVouchesText(const std::string& key, const std::string& stampPath,
                             const std::map<std::string, platform::FileIdentity>& stamped) {
  std::string trusted;
  std::string changed;
  for (std::size_t i = 0; i < kStoreTableCount; ++i) {
    const StoreTableLayout& layout = GetStoreTableLayout(static_cast<StoreTable>(i));
    const bool as = FilesAsStamped(stamped, InFolder(key, layout.name), layout.hasMemo, layout.tags != nullptr);
    std::string& list = as ? trusted : changed;
    list += (list.empty() ? "" : ", ") + std::string(layout.name);
  }
  const std::string head = "The tables were stamped at the last clean stop (" + stampPath + ")";
  if (trusted.empty()) {
    return head + ", but none is as the stamp names it now: every table's first opening checks it in full";
  }
  return head + ": " + trusted + " as it names them, not checked key by key at their first opening" +
         (changed.empty() ? std::string() : "; " + changed + " changed since, checked in full");
}

}  // namespace

bool TakeTableStamp(const std::string& folder, bool alone, std::string* error) {
  const std::string key = FolderKey(folder);
  StampState& state = State();
  std::scoped_lock lock(state.mutex);
  state.taken.insert(key);
  const std::string stampPath = InFolder(key, kTableStampFile);
  std::string text;
  std::string why;
  const platform::WholeFileRead read = platform::ReadWholeFile(stampPath, kStampMaxBytes, text, why);
  if (read == platform::WholeFileRead::kFailed) {
    if (error != nullptr) *error = "cannot read " + stampPath + ": " + why;
    return false;
  }
  bool removed = false;
  if (read != platform::WholeFileRead::kMissing) {
    // Decision: a stamp written while another instance ran is not trusted;
    // neither is one a start beside a running instance finds.
    if (alone && read == platform::WholeFileRead::kRead) {
      if (ParseStamp(key, text, state.stamped)) {
        StoreLog(kLogEvent, StampVouchesText(key, stampPath, state.stamped));
      } else {
        StoreLog(kLogError, stampPath + " is not a whole stamp: every table's first opening checks it in full");
      }
    }
    if (!RemoveIfThere(stampPath, &removed, error)) return false;
  }
  // A server writes no stamp when another program has a table open to
  // write as it starts: it cannot tell what that one does before it stops.
  bool othersWrite = !alone;
  for (const std::string& name : TableFileNames()) {
    if (!othersWrite && platform::IsFileOpenForWriting(InFolder(key, name))) othersWrite = true;
  }
  bool markRemoved = false;
  if (othersWrite) {
    state.marks.erase(key);
    if (!RemoveIfThere(InFolder(key, kTableWriterFile), &markRemoved, error)) return false;
  }
  if (removed && !platform::SyncPath(key, &why)) {
    if (error != nullptr) *error = "cannot sync " + key + " after removing " + stampPath + ": " + why;
    return false;
  }
  if (othersWrite) return true;
  const std::string mark = MarkText();
  if (!platform::ReplaceFileContents(InFolder(key, kTableWriterFile), mark, why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  state.marks[key] = mark;
  return true;
}

bool WriteTableStamp(const std::string& folder, bool alone, std::string* error) {
  const std::string key = FolderKey(folder);
  StampState& state = State();
  std::scoped_lock lock(state.mutex);
  auto because = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  const auto found = state.marks.find(key);
  if (found == state.marks.end()) return because("the server did not start alone on the store");
  const std::string mark = found->second;
  state.marks.erase(found);
  const std::string markPath = InFolder(key, kTableWriterFile);
  const bool ours = MarkIs(key, mark);
  bool removed = false;
  auto drop = [&] {
    if (ours) static_cast<void>(RemoveIfThere(markPath, &removed, nullptr));
    return false;
  };
  if (!alone || !ours) {
    static_cast<void>(drop());
    return because(!alone ? "another instance runs on the store"
                          : "another program opened the store to write while the server ran");
  }
  // Tables found damaged in this run are mended, but not vouched for: the
  // next start checks them in full.
  if (IsRowsLossNotedIn(key) || store_internal::IsAnyTableUnsoundIn(key)) {
    static_cast<void>(drop());
    return because("a table lost rows, or held rows that are no rows, or its index disagreed while the server ran");
  }
  std::string text = std::string(kStampFirstLine) + "\n";
  std::string why;
  for (const std::string& name : TableFileNames()) {
    const std::string path = InFolder(key, name);
    platform::FileIdentity identity;
    if (!platform::SyncPath(path, &why)) {
      static_cast<void>(drop());
      return because("cannot sync " + path + ": " + why);
    }
    if (!platform::FileIdentityOf(path, identity)) {
      static_cast<void>(drop());
      return because(path + " cannot be examined");
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", name.c_str(),
                  identity.device, identity.inode, identity.size, identity.modifiedNs, identity.changedNs);
    text += line;
  }
  const std::string stampPath = InFolder(key, kTableStampFile);
  if (!platform::ReplaceFileContents(stampPath, text, why) || !platform::SyncPath(key, &why)) {
    static_cast<void>(RemoveIfThere(stampPath, &removed, nullptr));
    static_cast<void>(drop());
    return because(why);
  }
  // Another process that opened the store meanwhile removed the mark
  // before it wrote: the stamp goes too.
  if (!MarkIs(key, mark)) {
    if (!RemoveIfThere(stampPath, &removed, nullptr) || !platform::SyncPath(key, &why)) {
      StoreLog(kLogError, "Cannot remove " + stampPath + ", which another program's opening made untrue");
    }
    return because("another program opened the store to write as the server stopped");
  }
  static_cast<void>(drop());
  return true;
}

bool LeaveTableStamp(const std::string& folder) {
  const std::string key = FolderKey(folder);
  StampState& state = State();
  std::scoped_lock lock(state.mutex);
  if (state.taken.count(key) != 0) return true;
  bool removed = false;
  const bool markGone = RemoveIfThere(InFolder(key, kTableWriterFile), &removed, nullptr);
  std::string error;
  const bool stampGone = RemoveIfThere(InFolder(key, kTableStampFile), &removed, &error);
  std::string why;
  if (removed && !platform::SyncPath(key, &why)) {
    StoreLog(kLogError, "cannot sync " + key + " after removing its " + kTableStampFile + ": " + why);
    return false;
  }
  if (!stampGone) StoreLog(kLogError, error);
  return markGone && stampGone;
}

bool DropTableStamp(const std::string& folder) {
  const std::string key = FolderKey(folder);
  StampState& state = State();
  std::scoped_lock lock(state.mutex);
  state.taken.erase(key);
  const std::string prefix = InFolder(key, "");
  for (auto it = state.stamped.begin(); it != state.stamped.end();) {
    it = it->first.compare(0, prefix.size(), prefix) == 0 ? state.stamped.erase(it) : std::next(it);
  }
  const auto found = state.marks.find(key);
  if (found == state.marks.end()) return true;
  const bool ours = MarkIs(key, found->second);
  state.marks.erase(found);
  bool removed = false;
  return !ours || RemoveIfThere(InFolder(key, kTableWriterFile), &removed, nullptr);
}

bool TableStampVouches(const std::string& tablePath, bool hasMemo, bool hasIndex) {
  StampState& state = State();
  std::scoped_lock lock(state.mutex);
  if (state.stamped.empty()) return false;
  const std::string base = InFolder(FolderKey(fs::path(tablePath).parent_path().string()),
                                    fs::path(tablePath).filename().string());
  return FilesAsStamped(state.stamped, base, hasMemo, hasIndex);
}

void ForgetTableStampForTest() {
  StampState& state = State();
  std::scoped_lock lock(state.mutex);
  state.taken.clear();
  state.marks.clear();
  state.stamped.clear();
}
