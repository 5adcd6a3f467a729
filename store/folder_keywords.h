// store/folder_keywords.h - the IMAP keywords of a folder's messages. An
// envelope's row holds the system flags only (the first word of its data),
// so a folder's keywords live beside it in a side file of its box.
// File: "<store>/B<box id>/K<folder id>.kwd" (ids as "%07I64X"), text whose
// lines end in CR LF:
//   "KEYWORDS", then a blank and the name of each keyword defined in the
//   folder, in the order they were first used;
//   then one line per message that carries keywords: its UID in decimal,
//   then a blank and the name of each keyword it carries.
// A name is 1 to kMaxKeywordLength printable ASCII bytes without blanks and
// without ( ) { ] % * " \; names compare without regard to case and keep
// the spelling of their first use. A folder defines at most
// kMaxFolderKeywords names, never reordered nor forgotten while its file
// lives. A missing file means no keywords; a line that cannot be read, a
// name not defined on the first line and a repeated UID are skipped.
// Contract: ChangeFolderKeywords reads, changes and writes the file under
// a lock of this process: only the server's IMAP sessions write these
// files, all in one process. The file is written beside and renamed over,
// so a reader sees the old or the new one whole. Never throws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

inline constexpr size_t kMaxFolderKeywords = 64;
inline constexpr size_t kMaxKeywordLength = 64;

struct CFolderKeywords {
  std::vector<std::string> names;            // bit i of a mask is names[i]
  std::map<unsigned long, uint64_t> byUid;  // messages with a mask not 0

  // The bit of the name, or -1 when the folder does not define it.
  int BitOf(const std::string& name) const;
  // The bit of the name, defining it when it is new; -1 when the folder
  // already defines kMaxFolderKeywords names.
  int Define(const std::string& name);
  uint64_t MaskOf(unsigned long uid) const;
  void SetMask(unsigned long uid, uint64_t mask);
};

// True when the text may be a keyword's name.
bool IsKeywordName(const std::string& name);
// The file of a folder whose box's folder (MakeBoxDirPath) is given.
std::string FolderKeywordsPath(const std::string& boxFolder, double folderId);
// Reads the file (a missing one gives no keywords): 1, or 0 when it
// exists but cannot be read.
[[nodiscard]] int ReadFolderKeywords(const std::string& path, CFolderKeywords* out);
// Reads the file, lets `change` edit it and writes it when `change`
// returns true: 1 when nothing needed writing or the new file is in place,
// 0 (logged, the old file kept) otherwise. `out` gets what the file holds
// afterwards when it is not null.
[[nodiscard]] int ChangeFolderKeywords(const std::string& path, const std::function<bool(CFolderKeywords&)>& change,
                                       CFolderKeywords* out = nullptr);
// Removes the file (with its folder): 1 when it is gone.
int RemoveFolderKeywords(const std::string& path);

// Reads the text file (a missing one reads as empty), lets `change` edit
// the text and writes it when `change` returns true, beside and renamed
// over, all under this process's lock of the path: the read-change-write
// of the small side files only one process writes. 1 when nothing needed
// writing or the new file is in place; 0 (logged, the old file kept).
[[nodiscard]] int ChangeTextFile(const std::string& path, const std::function<bool(std::string&)>& change);
