// core/common/path_spec.h - value classes for folders, file names and full
// paths, with the file-system operations that go with them: the current
// folder, making and removing folder trees, copying one file, a file's time
// and attributes, and listing a folder's files.
// Contract: "/" separates folders. Names keep the case they were given and
// are never re-cased before a file is opened; comparisons between specs
// ignore ASCII case, as the classes always compared folders upper-cased and
// file names lower-cased. A refused text leaves the object unchanged.
// Results are 1 for success and 0 for failure; nothing throws. Specs are
// plain values; SetToCurrent and MakeCurrent use the process-wide current
// folder.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

// File attribute bits, with their Windows values.
inline constexpr std::uint8_t kFileAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kFileAttributeHidden = 0x02;
inline constexpr std::uint8_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint8_t kFileAttributeArchive = 0x20;

class CCopyProgress;

// A folder: an optional drive ("C:", kept for texts written with one) and a
// folder path that is empty, the root "/", or does not end in "/".
class COXDirSpec {
 public:
  COXDirSpec() = default;
  explicit COXDirSpec(const std::string& fullDirectory);
  virtual ~COXDirSpec() = default;
  COXDirSpec(const COXDirSpec&) = default;
  COXDirSpec& operator=(const COXDirSpec&) = default;
  // Equal drives and folder paths, ignoring ASCII case.
  bool operator==(const COXDirSpec& other) const;

  // "" clears; otherwise the first character must be a letter: "X:".
  int SetDrive(const std::string& text);
  const std::string& GetDrive() const { return m_drive; }
  // Refuses a text ending in "/" (except "/" itself) and one holding a
  // control character or one of < > " | : ? *.
  int SetDirectory(const std::string& text);
  const std::string& GetFolderPath() const { return m_folder; }
  // "X:rest" gives the drive and the rest; anything else the folder path.
  int SetFullDirectory(const std::string& text);
  // Drive followed by folder path.
  std::string GetDirectory() const { return m_drive + m_folder; }
  // Appends a relative folder; refuses another drive or an absolute path.
  int AppendRelative(const COXDirSpec& other);
  // This drive and the last component of the folder path.
  COXDirSpec GetLeafDirectory() const;
  // Drops the last component ("/a" becomes "/"; "a" stays "a").
  int RemoveLeaf();
  bool IsEmpty() const { return m_drive.empty() && m_folder.empty(); }
  void Empty();
  // True for an empty folder path, the root, or an existing folder.
  bool Exists() const;
  int SetToCurrent();
  int MakeCurrent() const;
  // Creates the folder and its missing parents; an already existing folder
  // gives 0 (the result is that of the last creation).
  int MakeDirectory() const;
  // Deletes the folder's files (not subfolders, not names starting with
  // "."); a read-only file fails unless clearReadOnly. 1 when all are gone
  // or the folder is missing.
  int RemoveFiles(bool clearReadOnly) const;
  // Removes the folder (recursively: its subfolders first); 0 at the first
  // failure, such as a file whose name starts with "." left inside.
  int RemoveDirectory(bool recursive, bool clearReadOnly) const;
  // Copies this folder's tree to destination (see copy_tree.h).
  int CopyDirectory(const COXDirSpec& destination, bool contentsOnly, bool undoOnFailure,
                    CCopyProgress* progress) const;

 private:
  std::string m_drive;
  std::string m_folder;
};

// A file name (at most 255 characters, none of the control characters,
// < > " | : / or \; wildcards allowed) with what a listing tells of it.
class COXFileSpec {
 public:
  COXFileSpec() = default;
  explicit COXFileSpec(const std::string& fileName);
  virtual ~COXFileSpec() = default;
  COXFileSpec(const COXFileSpec&) = default;
  // Copies the file name only: time, length and attributes stay.
  COXFileSpec& operator=(const COXFileSpec& other);
  // Equal names, ignoring ASCII case.
  bool operator==(const COXFileSpec& other) const;

  int SetFileName(const std::string& text);
  const std::string& GetFileName() const { return m_name; }
  // The name up to its last "."; the extension after it ("" without one).
  std::string GetBaseName() const;
  std::string GetExtension() const;
  int SetBaseName(const std::string& text);
  int SetExtension(const std::string& text);
  // Last-write time in seconds since 1970 (UTC).
  std::int64_t GetTime() const { return m_time; }
  void SetTime(std::int64_t seconds) { m_time = seconds; }
  std::int64_t GetLength() const { return m_length; }
  // Refuses a negative length.
  int SetLength(std::int64_t length);
  std::uint8_t GetAttributes() const { return m_attributes; }
  void SetAttributes(std::uint8_t attributes) { m_attributes = attributes; }

 private:
  std::string m_name;
  std::int64_t m_time = 0;
  // Decision: 64 bits, so files past 2 GiB keep their true length.
  std::int64_t m_length = 0;
  std::uint8_t m_attributes = 0;
};

// A full path: a folder and a file name.
class COXPathSpec : public COXDirSpec, public COXFileSpec {
 public:
  COXPathSpec() = default;
  explicit COXPathSpec(const std::string& path);
  COXPathSpec(const COXPathSpec&) = default;
  COXPathSpec& operator=(const COXPathSpec& other);

  // Folder and name joined by "/" (none when the folder is empty or ends in
  // one); the folder alone when the name is empty.
  std::string GetPath() const;
  // Splits at the last "/"; a refused part leaves the path unchanged.
  int SetPath(const std::string& path);
  int SetDirFile(const COXDirSpec& folder, const COXFileSpec& file);
  // With a name: replaces the path by its absolute, normalised form.
  int MakeAbsolute();
  // Copies the file to destination (which takes this name when its own is
  // empty) in 2048-byte chunks, calling beforeChunk (when given) before
  // each; then gives the copy this file's time and attributes. 0 when a
  // file cannot be opened, read or written.
  int DoCopy(const COXPathSpec& destination, const std::function<void()>& beforeChunk = {}) const;
  // Deletes the file (clearing its read-only attribute first when asked).
  int DoRemove(bool clearAttributes) const;
  // Reads time, length and attributes; 0 when the file does not exist.
  int ReadFileInfo();
  // Gives the file the path's time, and its read-only attribute.
  int WriteTime() const;
  int WriteAttributes() const;
};

// The files of one folder that match a pattern.
class COXFileList {
 public:
  // A path without a name searches "*.*"; the path is made absolute.
  int SetSearchSpec(const COXPathSpec& spec);
  const COXPathSpec& GetSearchSpec() const { return m_search; }
  // Appends every matching entry that is not a folder and whose name does
  // not start with "." (matching ignores ASCII case; "*.*" matches every
  // name). No entry is success; an unreadable folder is 0.
  int Search();
  const std::vector<COXFileSpec>& GetArray() const { return m_files; }
  const COXFileSpec& GetAt(std::size_t index) const { return m_files.at(index); }
  void RemoveAll() { m_files.clear(); }

 private:
  COXPathSpec m_search;
  std::vector<COXFileSpec> m_files;
};

// A list of texts with a cursor, walked from either end.
class CCopyPathList {
 public:
  CCopyPathList() = default;
  CCopyPathList(const CCopyPathList&) = delete;
  CCopyPathList& operator=(const CCopyPathList&) = delete;
  // Appends a copy of the text; 0.
  std::uint16_t AddTail(const std::string& text);
  // The text under the moved cursor, or null past the end.
  const char* GetFirst();
  const char* GetNext();
  const char* GetLast();
  const char* GetPrev();
  void RemoveAll();
  std::size_t GetCount() const { return m_texts.size(); }

 private:
  std::list<std::string> m_texts;
  std::list<std::string>::iterator m_cursor = m_texts.end();
};
