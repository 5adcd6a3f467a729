// core/common/path_spec.cpp - folder, file and path specs over the
// standard file-system library.
#include "core/common/path_spec.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/common/ascii_case.h"
#include "core/common/token_string.h"

namespace fs = std::filesystem;

namespace {

// Splits path texts into drive, folder and file name, and passes the rejoined text to
// std::filesystem and C stdio. The text setters check their input before storing it, so later
// steps such as dropping a leaf can rely on the stored shape. COXPathSpec joins a folder part and
// a file part: SetPath fills both and GetPath rebuilds the text its file operations use. Time and
// attributes live in memory: ReadFileInfo loads them from disk, and WriteTime and WriteAttributes
// store them back, so a caller sets the fields first. COXFileList and RemoveFiles list a folder
// and build a path for each entry they handle.
constexpr std::size_t kMaxFileName = 255;
// Also decides how often DoCopy calls beforeChunk, so a change here changes what progress callers
// see.
constexpr std::size_t kCopyChunk = 2048;

bool HasControl(const std::string& text) {
  for (char c : text) {
    // Bytes from 0x80 up, as in UTF-8 names, pass whether char is signed or not: they are either
    // negative or above 0x1F.
    if (c >= 0x01 && c <= 0x1F) return true;
  }
  return false;
}

bool IsValidFolderText(const std::string& text) {
  // Wildcards are refused here but not in file names, because a search pattern is kept as a file
  // name. A backslash is an ordinary character in a folder text, not a separator.
  return !HasControl(text) && text.find_first_of("<>\"|:?*") == std::string::npos;
}

bool IsValidNameText(const std::string& text) {
  return !HasControl(text) && text.find_first_of("<>\"|:/\\") == std::string::npos;
}

std::int64_t ToSeconds(fs::file_time_type time) {
  // The epoch of file_clock is up to the library, so the time goes through the system clock before
  // seconds are counted. The cast drops the fraction: 12.9 s gives 12.
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Closes a file we wrote, reporting whether everything reached it.
bool CloseWritten(FileHandle& file) {
  // Takes the handle away from its owner first, or the deleter would close it a second time. The
  // handle must hold an open file.
  std::FILE* f = file.release();
  const bool flushed = std::fflush(f) == 0;
  // fclose stands on the left of && so that the file is closed even when the flush failed.
  return std::fclose(f) == 0 && flushed;
}

}  // namespace

// ---- COXDirSpec -----------------------------------------------------------

COXDirSpec::COXDirSpec(const std::string& fullDirectory) {
  // A constructor has no result to return, so a refused text shows up as an empty spec, the same
  // as for "". RemoveDirectory tests IsEmpty on its child for this reason.
  if (SetFullDirectory(fullDirectory) == 0) Empty();
}

bool COXDirSpec::operator==(const COXDirSpec& other) const {
  return EqualsNoCase(m_drive, other.m_drive) && EqualsNoCase(m_folder, other.m_folder);
}

int COXDirSpec::SetDrive(const std::string& text) {
  if (text.empty()) {
    m_drive.clear();
    return 1;
  }
  const char c = text[0];
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 0;
  // Only the first character counts and it is stored upper-cased, so "d:" and "D" both become
  // "D:".
  m_drive = UpperAscii(std::string(1, c)) + ":";
  return 1;
}

int COXDirSpec::SetDirectory(const std::string& text) {
  // The size test lets the root "/" through. GetLeafDirectory and RemoveLeaf depend on this rule:
  // with no trailing slash, the text after the last "/" is the last component.
  if (text.size() > 1 && text.back() == '/') return 0;
  if (!IsValidFolderText(text)) return 0;
  m_folder = text;
  return 1;
}

int COXDirSpec::SetFullDirectory(const std::string& text) {
  if (text.size() >= 2 && text[1] == ':') {
    // SetDrive may succeed before SetDirectory refuses the rest. For "c:/x/" the drive is already
    // "C:" when "/x/" is turned down, so the old value must be put back.
    const COXDirSpec before = *this;
    if (SetDrive(text.substr(0, 2)) == 0) return 0;
    if (SetDirectory(text.substr(2)) == 0) {
      *this = before;
      return 0;
    }
    return 1;
  }
  // Makes the same checks as SetDirectory, but ahead of clearing the drive, so that a refused text
  // cannot cost the object its old drive.
  if (!IsValidFolderText(text) || (text.size() > 1 && text.back() == '/')) return 0;
  m_drive.clear();
  return SetDirectory(text);
}

int COXDirSpec::AppendRelative(const COXDirSpec& other) {
  // A relative folder without a drive fits any base; one with a drive must name the same drive as
  // this spec.
  if (!other.m_drive.empty() && !EqualsNoCase(other.m_drive, m_drive)) return 0;
  if (!other.m_folder.empty() && other.m_folder[0] == '/') return 0;
  if (other.m_folder.empty()) return 1;
  std::string joined = m_folder;
  // Adds a separator only where one is needed: "/a" and "b" give "/a/b", "/" and "b" give "/b",
  // and an empty base gives just "b".
  if (!joined.empty() && joined.back() != '/') joined += '/';
  return SetDirectory(joined + other.m_folder);
}

COXDirSpec COXDirSpec::GetLeafDirectory() const {
  COXDirSpec leaf;
  leaf.m_drive = m_drive;
  const std::size_t slash = m_folder.rfind('/');
  // "/a/b/c" has its last slash at index 4 and gives "c". A text without a slash is its own leaf,
  // and the root gives an empty one.
  leaf.m_folder = slash == std::string::npos ? m_folder : m_folder.substr(slash + 1);
  return leaf;
}

int COXDirSpec::RemoveLeaf() {
  const std::size_t slash = m_folder.rfind('/');
  if (slash == std::string::npos) return 1;
  // Cutting "/a" at index 0 would leave an empty text, which means no folder at all rather than
  // the root, so the root is kept explicitly.
  m_folder = slash == 0 ? "/" : m_folder.substr(0, slash);
  return 1;
}

void COXDirSpec::Empty() {
  m_drive.clear();
  m_folder.clear();
}

bool COXDirSpec::Exists() const {
  if (m_folder.empty() || m_folder == "/") return true;
  std::error_code error;
  // The error_code form makes a missing or unreadable folder answer false instead of throwing.
  return fs::is_directory(GetDirectory(), error);
}

int COXDirSpec::SetToCurrent() {
  std::error_code error;
  const fs::path current = fs::current_path(error);
  if (error) return 0;
  m_drive.clear();
  m_folder = current.string();
  return 1;
}

int COXDirSpec::MakeCurrent() const {
  if (m_folder.empty()) return 1;
  std::error_code error;
  fs::current_path(GetDirectory(), error);
  return error ? 0 : 1;
}

int COXDirSpec::MakeDirectory() const {
  if (m_folder.empty() || m_folder == "/") return 1;
  const std::string full = GetDirectory();
  std::error_code ignored;
  // The search starts at index 1 to step over a leading "/". For "/a/b/c" the loop creates "/a"
  // and "/a/b", and the last folder is left to the call below.
  for (std::size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
    // Errors are dropped because a parent often exists already. A parent that really could not be
    // made shows up as a failure of the final creation.
    fs::create_directory(full.substr(0, slash), ignored);
  }
  std::error_code error;
  return fs::create_directory(full, error) ? 1 : 0;
}

int COXDirSpec::RemoveFiles(bool clearReadOnly) const {
  std::error_code error;
  // An empty spec stands for the current folder here, unlike in RemoveDirectory, which does
  // nothing for an empty folder path.
  fs::directory_iterator it(GetDirectory().empty() ? "." : GetDirectory(), error);
  if (error) return 1;  // a missing folder has no files
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // is_directory follows links, so a link to a folder is skipped like a folder.
    if (name.empty() || name[0] == '.' || entry.is_directory(error)) continue;
    COXPathSpec file;
    // Stops at the first name that SetPath refuses or file that cannot be deleted; files deleted
    // before that stay deleted.
    if (file.SetPath(entry.path().string()) == 0 || file.DoRemove(clearReadOnly) == 0) return 0;
  }
  return 1;
}

int COXDirSpec::RemoveDirectory(bool recursive, bool clearReadOnly) const {
  // Returns before touching the disk, so an empty folder path never removes the current folder.
  if (m_folder.empty()) return 1;
  const std::string full = GetDirectory();
  std::error_code error;
  if (recursive) {
    for (fs::directory_iterator it(full, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      // Links are not entered, which keeps the recursion from emptying a folder outside this tree.
      if (name.empty() || name[0] == '.' || it->is_symlink(error) || !it->is_directory(error)) continue;
      COXDirSpec child(it->path().string());
      // An empty child means its path text was refused by the constructor. Going on would make the
      // call above return 1 with nothing removed, so it counts as a failure.
      if (child.IsEmpty() || child.RemoveDirectory(true, clearReadOnly) == 0) return 0;
      // The folder changed under the iterator: start the listing again.
      it = fs::directory_iterator(full, error);
      if (error || it == fs::directory_iterator()) break;
    }
  }
  if (RemoveFiles(clearReadOnly) == 0) return 0;
  // fs::remove takes away a folder only when it is empty, so whatever RemoveFiles skipped makes
  // this fail. A missing folder gets past RemoveFiles but gives 0 here, as nothing was removed.
  return fs::remove(full, error) && !error ? 1 : 0;
}

// ---- COXFileSpec ----------------------------------------------------------

COXFileSpec::COXFileSpec(const std::string& fileName) { SetFileName(fileName); }

COXFileSpec& COXFileSpec::operator=(const COXFileSpec& other) {
  // SetPath and SetDirFile assign through here too, so a path pointed at another file keeps the
  // old time, length and attributes until ReadFileInfo runs. Copy construction does carry them.
  m_name = other.m_name;
  return *this;
}

bool COXFileSpec::operator==(const COXFileSpec& other) const { return EqualsNoCase(m_name, other.m_name); }

int COXFileSpec::SetFileName(const std::string& text) {
  if (text.size() > kMaxFileName || !IsValidNameText(text)) return 0;
  m_name = text;
  return 1;
}

std::string COXFileSpec::GetBaseName() const {
  const std::size_t dot = m_name.rfind('.');
  // Splits at the last dot: "a.tar.gz" has the base "a.tar" and the extension "gz". A name like
  // ".profile" has an empty base.
  return dot == std::string::npos ? m_name : m_name.substr(0, dot);
}

std::string COXFileSpec::GetExtension() const {
  const std::size_t dot = m_name.rfind('.');
  return dot == std::string::npos ? std::string() : m_name.substr(dot + 1);
}

int COXFileSpec::SetBaseName(const std::string& text) {
  if (!IsValidNameText(text)) return 0;
  const bool hasExtension = m_name.find('.') != std::string::npos;
  // The dot is kept whenever the old name had one, even with nothing after it: "a." given the base
  // "b" becomes "b.".
  const std::string name = hasExtension ? text + "." + GetExtension() : text;
  // Decision: the 255-character limit holds here too, so no name is longer
  // than SetFileName allows.
  if (name.size() > kMaxFileName) return 0;
  m_name = name;
  return 1;
}

int COXFileSpec::SetExtension(const std::string& text) {
  if (!IsValidNameText(text)) return 0;
  // An empty text removes the dot as well, so "a.b.c" becomes "a.b" and not "a.b.".
  const std::string name = text.empty() ? GetBaseName() : GetBaseName() + "." + text;
  if (name.size() > kMaxFileName) return 0;
  m_name = name;
  return 1;
}

int COXFileSpec::SetLength(std::int64_t length) {
  if (length < 0) return 0;
  m_length = length;
  return 1;
}

// ---- COXPathSpec ----------------------------------------------------------

COXPathSpec::COXPathSpec(const std::string& path) {
  if (SetPath(path) == 0) {
    COXDirSpec::Empty();
    COXFileSpec::SetFileName("");
  }
}

COXPathSpec& COXPathSpec::operator=(const COXPathSpec& other) {
  COXDirSpec::operator=(other);
  COXFileSpec::operator=(other);
  return *this;
}

std::string COXPathSpec::GetPath() const {
  const std::string folder = GetDirectory();
  if (GetFileName().empty()) return folder;
  if (folder.empty()) return GetFileName();
  return folder.back() == '/' ? folder + GetFileName() : folder + "/" + GetFileName();
}

int COXPathSpec::SetPath(const std::string& path) {
  std::string rest = path;
  std::string drive;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = rest.substr(0, 2);
    rest = rest.substr(2);
  }
  const std::size_t slash = rest.rfind('/');
  // The slash stays in the folder part at first, so "/x.txt" yields the root "/" and not an empty
  // folder. The next step drops it from longer texts: "/var/Mail/" becomes "/var/Mail".
  std::string folder = slash == std::string::npos ? std::string() : rest.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
  if (folder.size() > 1) folder.pop_back();
  // Both parts are checked in temporaries, so a good folder with a bad name changes nothing in
  // this object. A doubled slash before the name is refused: "a//b" leaves "a/" as the folder.
  COXDirSpec dir;
  COXFileSpec file;
  if (dir.SetDrive(drive) == 0 || dir.SetDirectory(folder) == 0 || file.SetFileName(name) == 0) return 0;
  COXDirSpec::operator=(dir);
  COXFileSpec::operator=(file);
  return 1;
}

int COXPathSpec::SetDirFile(const COXDirSpec& folder, const COXFileSpec& file) {
  COXDirSpec::operator=(folder);
  COXFileSpec::operator=(file);
  return 1;
}

int COXPathSpec::MakeAbsolute() {
  if (GetFileName().empty()) return 1;
  std::error_code error;
  // absolute puts the current folder in front of a relative path. lexically_normal then resolves
  // "." and ".." by text alone, so the file need not exist and a search pattern works too.
  const fs::path absolute = fs::absolute(GetPath(), error).lexically_normal();
  if (error) return 0;
  return SetPath(absolute.string());
}

int COXPathSpec::DoCopy(const COXPathSpec& destination, const std::function<void()>& beforeChunk) const {
  COXPathSpec target = destination;
  if (target.GetFileName().empty()) target.SetFileName(GetFileName());
  FileHandle in(std::fopen(GetPath().c_str(), "rb"));
  if (!in) return 0;
  FileHandle out(std::fopen(target.GetPath().c_str(), "wb"));
  if (!out) return 0;
  char chunk[kCopyChunk];
  for (;;) {
    // Runs before each read, including one that finds nothing: a 4096-byte file gives three calls
    // and an empty file one.
    if (beforeChunk) beforeChunk();
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, in.get());
    if (got > 0 && std::fwrite(chunk, 1, got, out.get()) != got) return 0;
    // A short read means either the end of the file or an error; ferror below tells them apart.
    if (got < sizeof chunk) break;
  }
  // The copy must be closed before its time is set, since buffered bytes written out later would
  // move the last-write time again.
  if (std::ferror(in.get()) != 0 || !CloseWritten(out)) return 0;
  in.reset();
  // Time and attributes are read afresh into a copy, because this method is const and the fields
  // held here may never have been loaded.
  COXPathSpec source = *this;
  if (source.ReadFileInfo() == 0) return 0;
  target.SetTime(source.GetTime());
  target.SetAttributes(source.GetAttributes());
  return target.WriteTime() != 0 && target.WriteAttributes() != 0 ? 1 : 0;
}

// On POSIX systems the right to delete a file comes from its folder, not from the file's own mode,
// so the read-only rule has to be enforced here.
int COXPathSpec::DoRemove(bool clearAttributes) const {
  std::error_code error;
  if (clearAttributes) {
    COXPathSpec plain = *this;
    plain.SetAttributes(0);
    // Changing the mode of a missing file fails, so with clearAttributes set a missing file
    // already ends here with 0.
    if (plain.WriteAttributes() == 0) return 0;
  } else if (fs::exists(GetPath(), error) &&
             (fs::status(GetPath(), error).permissions() & fs::perms::owner_write) == fs::perms::none) {
    // A read-only file is not deleted unless its attribute is cleared first.
    return 0;
  }
  return fs::remove(GetPath(), error) && !error ? 1 : 0;
}

int COXPathSpec::ReadFileInfo() {
  std::error_code error;
  const fs::path path(GetPath());
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return 0;
  const auto written = fs::last_write_time(path, error);
  if (error) return 0;
  SetTime(ToSeconds(written));
  const bool isFolder = fs::is_directory(status);
  // A folder has no meaningful file size, so it is given 0 without asking.
  SetLength(isFolder ? 0 : static_cast<std::int64_t>(fs::file_size(path, error)));
  // Decision: read-only is a file without its owner's write permission,
  // hidden a name starting with "."; every plain file carries the archive
  // bit, as files written on the original system did.
  std::uint8_t attributes = isFolder ? kFileAttributeDirectory : kFileAttributeArchive;
  if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) attributes |= kFileAttributeReadOnly;
  if (!GetFileName().empty() && GetFileName()[0] == '.') attributes |= kFileAttributeHidden;
  SetAttributes(attributes);
  return 1;
}

int COXPathSpec::WriteTime() const {
  std::error_code error;
  // The reverse of ToSeconds. Only whole seconds are held, so a copied file loses any fraction its
  // source had.
  const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(GetTime())));
  // Decision: the file system keeps one settable time that callers look at,
  // the last-write time; creation time does not exist here.
  fs::last_write_time(GetPath(), when, error);
  return error ? 0 : 1;
}

int COXPathSpec::WriteAttributes() const {
  std::error_code error;
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  if ((GetAttributes() & kFileAttributeReadOnly) != 0) {
    // Read-only takes the write permission from everybody, while clearing it gives it back to the
    // owner alone: mode 0666 becomes 0444 and then 0644. The other attribute bits are not written
    // to disk.
    fs::permissions(GetPath(), write, fs::perm_options::remove, error);
  } else {
    fs::permissions(GetPath(), fs::perms::owner_write, fs::perm_options::add, error);
  }
  return error ? 0 : 1;
}

// ---- COXFileList ----------------------------------------------------------

int COXFileList::SetSearchSpec(const COXPathSpec& spec) {
  // Works on a copy, so the previous search stays in place when the path cannot be made absolute.
  COXPathSpec search = spec;
  if (search.GetFileName().empty()) search.SetFileName("*.*");
  if (search.MakeAbsolute() == 0) return 0;
  m_search = search;
  return 1;
}

int COXFileList::Search() {
  const std::string folder = m_search.GetDirectory().empty() ? "." : m_search.GetDirectory();
  // Windows listings match without case, and "*.*" also names without a dot.
  const std::string pattern = m_search.GetFileName() == "*.*" ? "*" : UpperAscii(m_search.GetFileName());
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return 0;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || it->is_directory(error)) continue;
    // Both sides are upper-cased, so "*.txt" finds "a.TXT". The stored name keeps its own case.
    if (WildcardMatch(pattern.c_str(), UpperAscii(name).c_str()) == 0) continue;
    COXPathSpec found;
    // An entry that vanished since it was listed, or whose name is refused, is left out without
    // failing the search.
    if (found.SetPath(it->path().string()) == 0 || found.ReadFileInfo() == 0) continue;
    COXFileSpec spec(found);  // copying keeps time, length and attributes
    m_files.push_back(spec);
  }
  return 1;
}

// ---- CCopyPathList --------------------------------------------------------

std::uint16_t CCopyPathList::AddTail(const std::string& text) {
  // Adding to a std::list moves no element, so the cursor and text pointers handed out earlier
  // stay valid. A cursor past the end stays there, and GetNext still gives null.
  m_texts.push_back(text);
  return 0;
}

const char* CCopyPathList::GetFirst() {
  m_cursor = m_texts.begin();
  return m_cursor == m_texts.end() ? nullptr : m_cursor->c_str();
}

const char* CCopyPathList::GetNext() {
  // Past the end the cursor stays put, so repeated calls keep giving null until GetFirst or
  // GetLast places it again.
  if (m_cursor == m_texts.end()) return nullptr;
  ++m_cursor;
  return m_cursor == m_texts.end() ? nullptr : m_cursor->c_str();
}

const char* CCopyPathList::GetLast() {
  if (m_texts.empty()) {
    m_cursor = m_texts.end();
    return nullptr;
  }
  m_cursor = std::prev(m_texts.end());
  return m_cursor->c_str();
}

const char* CCopyPathList::GetPrev() {
  if (m_cursor == m_texts.end()) return nullptr;
  if (m_cursor == m_texts.begin()) {
    // Stepping before the first text parks the cursor past the end, the one position that means no
    // text, so GetNext then gives null as well.
    m_cursor = m_texts.end();
    return nullptr;
  }
  --m_cursor;
  return m_cursor->c_str();
}

void CCopyPathList::RemoveAll() {
  m_texts.clear();
  // Clearing destroys the element the cursor may stand on, so it must be reset before the next
  // step.
  m_cursor = m_texts.end();
}
