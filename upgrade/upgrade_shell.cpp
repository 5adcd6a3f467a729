// upgrade/upgrade_shell.cpp - settings of both product keys, store folders,
// file copies and address normalisation for the upgrade program.
#include "upgrade/upgrade_shell.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/common/address_text.h"
#include "core/common/copy_tree.h"
#include "core/common/path_spec.h"
#include "platform/file.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

// Gives the upgrade program its registry settings, store folders, file copies and address texts.
// The typed registry calls share ReadValue and WriteValue, which turn an exception into false.
// GetSpoolPath reads each product's store folder once and then answers from one shared cache.
// Folder texts go through WithTrailingSlash so that a file name can be appended directly, and
// CanonicalFolder builds on it for comparisons. Address lists are split first, then each item is
// normalised on its own.
struct SpoolCache {
  std::mutex mutex;  // guards the two texts and flags
  std::string current, older;
  bool hasCurrent = false, hasOlder = false;
};

SpoolCache& Spools() {
  static SpoolCache cache;
  return cache;
}

void TrimBlanks(std::string& text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  text.erase(0, start);
}

std::string ReadSpoolFolder(ProductKey key) {
  std::string folder;
  // The result can be ignored: a failed read leaves the text empty, and the fallback to the
  // working folder below takes over.
  RegReadText(key, "General", "SpoolDir", folder);
  while (!folder.empty() && std::isspace(static_cast<unsigned char>(folder.back()))) folder.pop_back();
  if (folder.empty()) folder = "./";
  return WithTrailingSlash(folder);
}

}  // namespace

std::string ProductSectionPath(ProductKey key, const std::string& section) {
  std::string path = key == ProductKey::kCurrent ? kCurrentProductKey : kOlderProductKey;
  // An empty section means the product key itself.
  if (!section.empty()) path += "\\" + section;
  return path;
}

namespace {

// The bytes and type of a value; false when the key or value is missing.
bool ReadValue(ProductKey key, const std::string& section, const std::string& value, uint32_t& type,
               std::vector<uint8_t>& data) {
  try {
    platform::RegKey opened;
    return platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, ProductSectionPath(key, section), opened) ==
               platform::ERROR_SUCCESS &&
           platform::RegQueryValueEx(opened, value, type, data) == platform::ERROR_SUCCESS;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Leaves `out` untouched on failure. Text of type REG_EXPAND_SZ is returned as stored, with its
// variables not expanded.
bool RegReadText(ProductKey key, const std::string& section, const std::string& value, std::string& out) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!ReadValue(key, section, value, type, data)) return false;
  if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) return false;
  std::string text(data.begin(), data.end());
  // Stored data may include the terminator, bytes after it, or no terminator at all. The text is
  // cut at the first NUL, and strnlen never looks past the data.
  text.resize(strnlen(text.c_str(), text.size()));
  out = std::move(text);
  return true;
}

bool RegReadNumber(ProductKey key, const std::string& section, const std::string& value, uint32_t& out) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!ReadValue(key, section, value, type, data)) return false;
  // The size check keeps the copy below from reading past a value that is too short.
  if (type != platform::REG_DWORD || data.size() != sizeof(uint32_t)) return false;
  std::memcpy(&out, data.data(), sizeof out);
  return true;
}

namespace {

bool WriteValue(ProductKey key, const std::string& section, const std::string& value, uint32_t type,
                const void* data, uint32_t size) {
  try {
    platform::RegKey opened;
    if (platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, ProductSectionPath(key, section), opened) !=
        platform::ERROR_SUCCESS) {
      return false;
    }
    return platform::RegSetValueEx(opened, value, type, data, size) == platform::ERROR_SUCCESS;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool RegWriteText(ProductKey key, const std::string& section, const std::string& value, const std::string& text) {
  // The size counts the terminator, so "abc" is written as 4 bytes.
  return WriteValue(key, section, value, platform::REG_SZ, text.c_str(), uint32_t(text.size() + 1));
}

bool RegWriteNumber(ProductKey key, const std::string& section, const std::string& value, uint32_t number) {
  return WriteValue(key, section, value, platform::REG_DWORD, &number, sizeof number);
}

std::string GetSpoolPath(ProductKey key, const std::string& relativeName) {
  SpoolCache& cache = Spools();
  std::scoped_lock lock(cache.mutex);
  std::string& folder = key == ProductKey::kCurrent ? cache.current : cache.older;
  bool& has = key == ProductKey::kCurrent ? cache.hasCurrent : cache.hasOlder;
  // The lock is held during the registry read, so concurrent first calls read it once. A SpoolDir
  // changed later is not seen while the flag stays set.
  if (!has) {
    folder = ReadSpoolFolder(key);
    has = true;
  }
  return folder + relativeName;
}

void ForgetSpoolPathsForTest() {
  SpoolCache& cache = Spools();
  std::scoped_lock lock(cache.mutex);
  cache.hasCurrent = cache.hasOlder = false;
}

std::string WithTrailingSlash(std::string folder) {
  TrimBlanks(folder);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  // An empty text must stay empty, since a slash added to it would name the root.
  if (folder.empty()) return folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder != "/") folder += '/';
  return folder;
}

std::string CanonicalFolder(const std::string& folder) {
  try {
    std::string text = WithTrailingSlash(folder);
    if (text.empty()) return std::string();
    std::error_code error;
    // The weak form also accepts a folder whose last parts do not exist yet, such as the location
    // for a new store.
    fs::path path = fs::weakly_canonical(fs::absolute(fs::path(text), error), error);
    if (error) return std::string();
    std::string out = path.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    // No slash is left at the end except for the root, so equal folders are equal as texts.
    // Callers must take an empty result as "could not be resolved".
    return out;
  } catch (...) {
    return std::string();
  }
}

bool IsSameOrInside(const std::string& inner, const std::string& outer) {
  const std::string a = CanonicalFolder(inner);
  const std::string b = CanonicalFolder(outer);
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  // The closing slash keeps /store2 from counting as inside /store. The root already ends in one,
  // and a second would match nothing.
  const std::string prefix = b == "/" ? b : b + "/";
  return a.compare(0, prefix.size(), prefix) == 0;
}

bool CopyFolderTree(const std::string& from, const std::string& to, const std::atomic<int>* cancel,
                    std::string& error) {
  try {
    std::string source = WithTrailingSlash(from);
    std::string target = WithTrailingSlash(to);
    if (source.size() > 1) source.pop_back();
    if (target.size() > 1) target.pop_back();
    COXDirSpec(target).MakeDirectory();
    // The line callback does nothing; the progress object is here to carry the cancel flag into
    // the copy.
    CCopyProgressLines progress([](const std::string&) {}, cancel);
    COXCopyTree copy;
    if (copy.Copy(COXDirSpec(source), COXDirSpec(target), true, false, &progress) == 1) return true;
    error = "copy error " + std::to_string(copy.GetErrorCode());
    return false;
  } catch (...) {
    error = "copy failed";
    return false;
  }
}

bool CopyMatchingFiles(const std::string& folder, const std::string& mask, const std::string& target,
                       std::string& error) {
  try {
    COXFileList list;
    if (!list.SetSearchSpec(COXPathSpec(WithTrailingSlash(folder) + mask))) {
      error = folder + mask;
      return false;
    }
    if (!list.Search()) {
      error = folder;
      return false;
    }
    const std::string to = WithTrailingSlash(target);
    for (const COXFileSpec& file : list.GetArray()) {
      COXPathSpec source(WithTrailingSlash(folder) + file.GetFileName());
      COXPathSpec destination(to + file.GetFileName());
      // The first failure ends the loop, and files copied before it stay in the target.
      if (!source.DoCopy(destination)) {
        error = source.GetPath();
        return false;
      }
    }
    return true;
  } catch (...) {
    error = folder + mask;
    return false;
  }
}

std::string NormalizeAddress(const std::string& text, const std::string& defaultDomain) {
  std::string box, domain, display;
  if (!ParseAddressText(text, box, domain, display, 0)) return std::string();
  // A box with blanks in it is words, not an address.
  for (char c : box) {
    // The cast matters because isspace is undefined for negative char values. Control characters
    // are refused along with blanks.
    if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20) return std::string();
  }
  if (domain.empty()) domain = defaultDomain;
  // A box "js" without a domain becomes "js@x" when the default is "x", and stays "js" when there
  // is no default either.
  return domain.empty() ? box : box + "@" + domain;
}

std::vector<std::string> SplitAddressList(const std::string& text) {
  // Decision: a blank separates addresses only in an item without quotes
  // or angle brackets, so "John Smith <js@x>" stays one address.
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  int angle = 0;
  auto flush = [&items](std::string& part) {
    // One quote or opening bracket keeps the whole item together, leading blanks included. The
    // text a b; "C, D" <e> gives three items: a, b and the quoted name with its bracket part.
    const bool whole = part.find_first_of("\"<") != std::string::npos;
    if (whole) {
      items.push_back(part);
    } else {
      std::string word;
      for (char c : part) {
        if (c == ' ' || c == '\t') {
          if (!word.empty()) items.push_back(word);
          word.clear();
        } else {
          word += c;
        }
      }
      // The last word has no blank behind it to push it out.
      if (!word.empty()) items.push_back(word);
    }
    part.clear();
  };
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    // A stray closing bracket is not counted; a depth below zero would stop the separators after
    // it from splitting.
    if (!quoted && c == '>' && angle > 0) --angle;
    if (!quoted && angle == 0 && (c == ',' || c == ';')) {
      flush(item);
      continue;
    }
    item += c;
  }
  // The last item has no separator after it; an empty one adds nothing.
  flush(item);
  return items;
}

std::string NormalizeAddressList(const std::string& text, const std::string& defaultDomain) {
  std::string out;
  for (const std::string& item : SplitAddressList(text)) {
    const std::string address = NormalizeAddress(item, defaultDomain);
    // Items that give no address are dropped without notice, and commas go only between kept ones:
    // "a, , b" with the default "x" gives "a@x,b@x". Duplicates stay.
    if (address.empty()) continue;
    if (!out.empty()) out += ',';
    out += address;
  }
  return out;
}
