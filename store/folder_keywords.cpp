// store/folder_keywords.cpp - the keyword side file of a folder: reading,
// changing under a lock, writing whole.
#include "store/folder_keywords.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "core/common/ascii_case.h"
#include "platform/file.h"
#include "store/storage_provider.h"
#include "store/store_log.h"

namespace {

// Decision: a side file over 64 MB is taken as damaged and not read.
constexpr int64_t kMaxFileSize = 64ll << 20;

// One mutex per file this process changes (never forgotten: a handful per
// folder the sessions touched).
std::mutex& LockOf(const std::string& path) {
  // Both objects are created with new and never deleted, so a thread still running while the
  // process exits finds its mutex alive. The guard covers only the lookup: the returned reference
  // outlives it because no entry is erased and each mutex sits behind its own unique_ptr.
  static std::mutex* guard = new std::mutex;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::scoped_lock hold(*guard);
  std::unique_ptr<std::mutex>& lock = (*locks)[path];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < line.size()) {
    size_t blank = line.find(' ', start);
    if (blank == std::string::npos) blank = line.size();
    // A run of blanks yields no empty word: "5  a" gives "5" and "a".
    if (blank > start) words.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

void Parse(const std::string& text, CFolderKeywords* out) {
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string> words = Words(text.substr(start, end - start));
    // Skips the CR LF. After a last line without one, start lands past the text's end and the loop
    // stops.
    start = end + 2;
    if (first) {
      first = false;
      if (words.empty() || words[0] != "KEYWORDS") return;  // not a keyword file: nothing in it counts
      // A rejected or repeated name takes no bit, so later names move down: "KEYWORDS a b(c d"
      // gives d bit 1. Message lines hold names rather than bits, so their masks still come out
      // right.
      for (size_t i = 1; i < words.size(); ++i)
        if (IsKeywordName(words[i]) && out->BitOf(words[i]) < 0) out->Define(words[i]);
      continue;
    }
    // The digit test comes before strtoul because strtoul accepts a sign and would turn "-3" into
    // a huge UID.
    if (words.empty() || !std::isdigit(static_cast<unsigned char>(words[0][0]))) continue;
    char* stop = nullptr;
    const unsigned long uid = std::strtoul(words[0].c_str(), &stop, 10);
    // The first line of a UID wins, but only if it left a mask: SetMask stores nothing for a line
    // whose names are all undefined, so a later line of that UID still counts.
    if (stop == nullptr || *stop != '\0' || uid == 0 || out->byUid.count(uid) != 0) continue;
    uint64_t mask = 0;
    for (size_t i = 1; i < words.size(); ++i) {
      const int bit = out->BitOf(words[i]);
      if (bit >= 0) mask |= uint64_t{1} << bit;
    }
    out->SetMask(uid, mask);
  }
}

std::string Format(const CFolderKeywords& keywords) {
  std::string text = "KEYWORDS";
  for (const std::string& name : keywords.names) text += " " + name;
  text += "\r\n";
  // The map walks UIDs in ascending order, so equal keywords give equal bytes whatever the order
  // of the changes.
  for (const auto& [uid, mask] : keywords.byUid) {
    text += std::to_string(uid);
    for (size_t bit = 0; bit < keywords.names.size(); ++bit)
      if ((mask >> bit) & 1) text += " " + keywords.names[bit];
    text += "\r\n";
  }
  return text;
}

// The file's text: 1 (a missing file is empty), or 0 (logged).
int ReadText(const std::string& path, std::string* text) {
  text->clear();
  std::string error;
  switch (platform::ReadWholeFile(path, kMaxFileSize, *text, error)) {
    case platform::WholeFileRead::kMissing: return 1;
    case platform::WholeFileRead::kRead: return 1;
    case platform::WholeFileRead::kTooLarge:
      StoreLog(kLogError, "The side file " + path + " is over 64 MB; it is not read");
      return 0;
    case platform::WholeFileRead::kFailed:
      StoreLog(kLogError, "Cannot read the side file " + path + ": " + error);
      return 0;
  }
  return 0;
}

}  // namespace

int CFolderKeywords::BitOf(const std::string& name) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (EqualsNoCase(names[i], name)) return static_cast<int>(i);
  return -1;
}

int CFolderKeywords::Define(const std::string& name) {
  const int bit = BitOf(name);
  if (bit >= 0) return bit;
  // The bound keeps every bit within 0 to 63, so the shifts of a uint64_t mask stay defined.
  if (names.size() >= kMaxFolderKeywords) return -1;
  names.push_back(name);
  return static_cast<int>(names.size() - 1);
}

uint64_t CFolderKeywords::MaskOf(unsigned long uid) const {
  const auto found = byUid.find(uid);
  return found == byUid.end() ? 0 : found->second;
}

void CFolderKeywords::SetMask(unsigned long uid, uint64_t mask) {
  // Erasing keeps the rule that byUid holds no zero mask, and Format then writes no line for the
  // message.
  if (mask == 0) byUid.erase(uid);
  else byUid[uid] = mask;
}

bool IsKeywordName(const std::string& name) {
  if (name.empty() || name.size() > kMaxKeywordLength) return false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // A blank or a CR LF inside a name would split it when Parse reads the file back.
    if (u <= 32 || u >= 127 || std::string("(){]%*\"\\").find(c) != std::string::npos) return false;
  }
  return true;
}

std::string FolderKeywordsPath(const std::string& boxFolder, double folderId) {
  std::string folder = boxFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "K" + FormatHexID(folderId) + ".kwd";
}

// The result is emptied before the read, so a caller reusing an object sees no old keywords, even
// after a 0.
int ReadFolderKeywords(const std::string& path, CFolderKeywords* out) {
  try {
    *out = CFolderKeywords{};
    std::string text;
    if (!ReadText(path, &text)) return 0;
    Parse(text, out);
    return 1;
  } catch (...) {
    StoreLogCaught("ReadFolderKeywords");
    return 0;
  }
}

// Parsing, editing and formatting all run inside the callback of ChangeTextFile, thus under its
// lock. When the file cannot be read the callback never runs and out keeps its old value.
int ChangeFolderKeywords(const std::string& path, const std::function<bool(CFolderKeywords&)>& change,
                         CFolderKeywords* out) {
  return ChangeTextFile(path, [&](std::string& text) {
    CFolderKeywords keywords;
    Parse(text, &keywords);
    const bool changed = change(keywords);
    if (changed) text = Format(keywords);
    // The move comes after Format, which still needs the keywords.
    if (out != nullptr) *out = std::move(keywords);
    return changed;
  });
}

// The mutex is held while change runs and is not recursive, so change must not call a function
// here that changes or removes the same path.
int ChangeTextFile(const std::string& path, const std::function<bool(std::string&)>& change) {
  try {
    std::scoped_lock hold(LockOf(path));
    std::string text;
    // Leaving before change runs keeps an unreadable file from being replaced by text built on
    // nothing.
    if (!ReadText(path, &text)) return 0;
    if (!change(text)) return 1;
    std::string error;
    if (!platform::ReplaceFileContents(path, text, error)) {
      StoreLog(kLogError, "Cannot write the side file " + path + ": " + error);
      return 0;
    }
    return 1;
  } catch (...) {
    StoreLogCaught("ChangeTextFile");
    return 0;
  }
}

int RemoveFolderKeywords(const std::string& path) {
  try {
    std::scoped_lock hold(LockOf(path));
    // A file that was already missing counts as removed; 0 means it is still there.
    return platform::RemoveFile(path) || !platform::FileExists(path) ? 1 : 0;
  } catch (...) {
    StoreLogCaught("RemoveFolderKeywords");
    return 0;
  }
}
