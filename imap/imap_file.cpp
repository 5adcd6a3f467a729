// imap/imap_file.cpp - file records over platform files, the text window.
#include "imap/imap_file.h"

#include <algorithm>
#include <cstring>

#include "imap/imap_engine_log.h"
#include "platform/files_unique.h"

namespace {

// Wraps platform files in records that keep a path, a position and the last failure, and adds line
// reading through a 16 KB window. A record gets its path first and is then opened; only a text
// open creates the window, and later code tests for the window, not the mode. While the window is
// valid, the position is its base plus cursor; otherwise it is f.position, so raw reads and writes
// first turn the one into the other. LoadFile and UnloadFile use no record: they open their own
// file and report to the log.
struct Reason {
  const char* text;
  FileErrorClass cls;
};

// Errors outside the table give a null text, which sends Report to its other sources; their class
// is None, so None alone does not mean success.
Reason ReasonOf(platform::FileError error) {
  switch (error) {
    case platform::FileError::NotFound: return {"File not found", FileErrorClass::NotFound};
    case platform::FileError::AccessDenied: return {"Access not permitted", FileErrorClass::Access};
    case platform::FileError::SharingViolation: return {"Sharing violation", FileErrorClass::Sharing};
    case platform::FileError::DiskFull: return {"Disk full", FileErrorClass::DiskFull};
    case platform::FileError::Exists: return {"File with given name already exists", FileErrorClass::Exists};
    default: return {nullptr, FileErrorClass::None};
  }
}

// Returns -1 in all cases, so a caller can record the failure and return it in one statement.
int Report(FileObject& f, const char* step, const std::string& fallback = "") {
  const Reason reason = ReasonOf(f.file.LastError());
  f.errorStep = step;
  f.errorClass = reason.cls;
  f.errorReason = reason.text != nullptr ? reason.text : (fallback.empty() ? f.file.LastErrorText() : fallback);
  if (f.errorReason.empty()) f.errorReason = "EOF encountered";
  return -1;
}

int Open(FileObject& f, int access, char mode, platform::FileCreate create) {
  // Drops the old handle, window and position, so a record can be reopened without a separate
  // close.
  FileClose(f);
  // Only 0 is told apart: access 1 opens for reading as well as writing.
  const auto how = access == 0 ? platform::FileAccess::Read : platform::FileAccess::ReadWrite;
  if (!f.file.Open(f.path, how, platform::FileShare::DenyNone, create)) {
    return Report(f, create == platform::FileCreate::OpenExisting ? "opening" : "creating");
  }
  f.mode = mode;
  f.position = 0;
  if (mode == 'T') f.buffer = std::make_unique<TextReadBuffer>();
  return 0;
}

// The logical position: the window's when it is in use.
int64_t Logical(const FileObject& f) {
  if (f.buffer && f.buffer->valid) return f.buffer->base + f.buffer->cursor;
  return f.position;
}

// Leaves the window: the real position becomes the logical one.
void DropWindow(FileObject& f) {
  if (!f.buffer) return;
  // Must come before valid is cleared, because Logical looks at the window only while it is valid.
  f.position = Logical(f);
  f.buffer->valid = false;
}

// Reads the window that holds the logical position; 0, or -1.
int FillWindow(FileObject& f, int64_t at) {
  TextReadBuffer& b = *f.buffer;
  // Rounds down to a window boundary: position 20000 gives base 16384 and cursor 3616.
  b.base = at - at % kFileWindowSize;
  b.cursor = at - b.base;
  const int64_t got = f.file.ReadAt(b.base, b.data.data(), kFileWindowSize);
  if (got < 0) return Report(f, "reading");
  b.count = got;
  // Changes only the copy in memory; FileRead still hands out the NUL bytes.
  std::replace(b.data.begin(), b.data.begin() + got, '\0', ' ');
  b.valid = true;
  b.reload = false;
  return 0;
}

}  // namespace

void FileInit(FileObject& f, const std::string& description) {
  FileClose(f);
  f.description = description;
  f.path.clear();
  f.errorStep.clear();
  f.errorReason.clear();
  f.errorClass = FileErrorClass::None;
  f.signature = kFileSignature;
}

void FileSetPath(FileObject& f, const std::string& path) { f.path = path.substr(0, 260); }
const std::string& FileGetPath(const FileObject& f) { return f.path; }

int FileOpenBinary(FileObject& f, int access) { return Open(f, access, 'B', platform::FileCreate::OpenExisting); }
int FileOpenText(FileObject& f, int access) { return Open(f, access, 'T', platform::FileCreate::OpenExisting); }
int FileCreateBinary(FileObject& f) { return Open(f, 2, 'B', platform::FileCreate::CreateAlways); }
int FileCreateText(FileObject& f) { return Open(f, 2, 'T', platform::FileCreate::CreateAlways); }

int FileClose(FileObject& f) {
  f.buffer.reset();
  if (f.file.IsOpen()) f.file.Close();
  f.position = 0;
  return 0;
}

int FileDelete(FileObject& f) {
  if (!platform::FileExists(f.path)) return 0;
  if (!platform::RemoveFile(f.path)) {
    f.errorStep = "deleting";
    f.errorReason = "Access not permitted";
    f.errorClass = FileErrorClass::Access;
    return -1;
  }
  return 0;
}

int FileRename(FileObject& f, const std::string& newPath) {
  if (!platform::RenameFile(f.path, newPath)) {
    f.errorStep = "renaming";
    f.errorReason = "Access not permitted";
    f.errorClass = FileErrorClass::Access;
    return -1;
  }
  return 0;
}

int FileRead(FileObject& f, void* buffer, int64_t count, int64_t* got) {
  DropWindow(f);
  const int64_t n = f.file.ReadAt(f.position, buffer, count);
  if (n < 0) return Report(f, "reading");
  f.position += n;
  if (got != nullptr) *got = n;
  return 0;
}

namespace {

// The byte at the logical position of a text record: 0 with it, 1 at the
// end of the file, -1 on failure. `take` moves past it.
int TextByte(FileObject& f, char* c, bool take) {
  TextReadBuffer& b = *f.buffer;
  if (!b.valid || b.reload || b.cursor >= b.count) {
    const int64_t at = b.valid ? b.base + b.cursor : f.position;
    // A used-up window is followed by another read only if it was full, since a shorter one
    // already reached the end of the file. Cursor 16384 of a full window at base 0 loads base
    // 16384.
    if (!b.valid || b.reload || b.count == kFileWindowSize) {
      if (FillWindow(f, at) != 0) return -1;
    }
    // Still true after a fill at the end, as in a file of exactly 16384 bytes, whose second fill
    // gets 0 bytes.
    if (b.cursor >= b.count) return 1;
  }
  *c = b.data[static_cast<size_t>(b.cursor)];
  if (take) ++b.cursor;
  return 0;
}

}  // namespace

int FileReadLine(FileObject& f, char* out, size_t size) {
  if (size < 2 || out == nullptr) return -1;
  size_t kept = 0;
  // Tells an empty line (0) from the end of the file (1), as both leave nothing in out.
  bool any = false;
  char c = 0;
  int r = 0;
  if (!f.buffer) {
    // Binary mode: byte by byte; LF ends the line, controls but TAB dropped.
    for (;;) {
      const int64_t n = f.file.ReadAt(f.position, &c, 1);
      if (n < 0) return Report(f, "reading");
      if (n == 0) break;
      ++f.position;
      any = true;
      if (c == '\n') break;
      // This also drops CR, so CR LF ends a line just as LF does, but a lone CR ends none here.
      if (static_cast<unsigned char>(c) < 32 && c != '\t') continue;
      // One place is kept for the closing NUL: with size 4, "abcdef" gives "abc" and the rest is
      // read past.
      if (kept < size - 1) out[kept++] = c;
    }
    out[kept] = '\0';
    return any ? 0 : 1;
  }
  while ((r = TextByte(f, &c, true)) == 0) {
    any = true;
    if (c == '\r') {
      // CR, then every CR and every LF after them, ends one line.
      while ((r = TextByte(f, &c, false)) == 0 && c == '\r') TextByte(f, &c, true);
      // Looks before it takes, so the first byte of the next line stays unread.
      while (r == 0 && c == '\n') {
        TextByte(f, &c, true);
        r = TextByte(f, &c, false);
      }
      break;
    }
    if (c == '\n') break;
    if (kept < size - 1) out[kept++] = c;
  }
  // An r of 1 is no failure: a last line without a line end is still returned with 0.
  if (r < 0) return -1;
  out[kept] = '\0';
  return any ? 0 : 1;
}

int FileWrite(FileObject& f, const void* data, int64_t count) {
  DropWindow(f);
  // A count of 0 is a command, not a no-op: it sets the file's size to the current position.
  if (count == 0) {
    if (!f.file.SetSize(f.position)) return Report(f, "writing EOF");
    return 0;
  }
  // The fallback supplies only the text; an error outside the table keeps class None.
  if (!f.file.WriteAt(f.position, data, count)) return Report(f, "writing", "Disk full");
  f.position += count;
  return 0;
}

int FileWriteString(FileObject& f, const std::string& text) {
  // Without this return, an empty text would reach FileWrite as count 0 and set the file's size.
  if (text.empty()) return 0;
  return FileWrite(f, text.data(), static_cast<int64_t>(text.size()));
}

int FileWriteLine(FileObject& f, const std::string& text) { return FileWriteString(f, text + "\r\n"); }

int FileTell(FileObject& f, int64_t* position) {
  *position = Logical(f);
  return 0;
}

int FileSeek(FileObject& f, int64_t position) {
  if (position < 0) {
    f.errorStep = "positioning";
    f.errorReason = "Invalid position";
    return -1;
  }
  // The end of the window is excluded: with base 16384 and count 100, 16483 only moves the cursor,
  // while 16484 drops the window.
  if (f.buffer && f.buffer->valid && !f.buffer->reload && position >= f.buffer->base &&
      position < f.buffer->base + f.buffer->count) {
    f.buffer->cursor = position - f.buffer->base;  // inside the window: nothing is read
    return 0;
  }
  if (f.buffer) f.buffer->valid = false;
  f.position = position;
  return 0;
}

int FileSeekEnd(FileObject& f) {
  const int64_t size = f.file.Size();
  if (size < 0) return Report(f, "positioning");
  return FileSeek(f, size);
}

int FileCopyBytes(FileObject& to, FileObject& from, int64_t count) {
  char block[1024];
  while (count > 0) {
    int64_t got = 0;
    if (FileRead(from, block, std::min<int64_t>(count, sizeof block), &got) != 0) return -1;
    // Also keeps a zero count away from FileWrite. Blocks copied before the early end stay in the
    // target.
    if (got == 0) return 1;
    if (FileWrite(to, block, got) != 0) return -1;
    count -= got;
  }
  return 0;
}

int64_t FileSize(FileObject& f) {
  const int64_t size = f.file.Size();
  if (size < 0) Report(f, "positioning");
  return size;
}

std::string FileErrorText(const FileObject& f) {
  // The step marks a failure. A later success does not clear it, only FileInit does, so ask right
  // after a failed call.
  if (f.errorStep.empty()) return "";
  return "Error " + f.errorStep + " " + f.description + " \"" + f.path + "\":  " + f.errorReason;
}

int IsDirectory(const std::string& path) { return platform::IsReadableFolder(path) ? 0 : -1; }
int IsPlainFile(const std::string& path) { return platform::IsReadableFile(path) ? 0 : -1; }

// Leaves *size untouched when the open fails.
int GetFileSizeByName(const std::string& path, int64_t* size) {
  platform::File file;
  if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::DenyNone, platform::FileCreate::OpenExisting))
    return -1;
  *size = file.Size();
  return *size < 0 ? -1 : 0;
}

// Returns 1 for success and 0 for failure, unlike the record functions, so the results must not be
// tested alike.
int LoadFile(ImapEngineLog* log, const std::string& path, int flags, std::string* out) {
  out->clear();
  platform::File file;
  if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::DenyNone, platform::FileCreate::OpenExisting)) {
    // Only a missing file is excused, and without a log entry; other open errors still fail.
    if ((flags & 2) != 0 && file.LastError() == platform::FileError::NotFound) return 1;
    ImapLogWrite(log, kImapLogError, "LoadFile:  CreateFile(\"" + path + "\") failed: " + file.LastErrorText());
    return 0;
  }
  const int64_t size = file.Size();
  if (size < 0) {
    ImapLogWrite(log, kImapLogError, "LoadFile:  GetFileSize(" + path + ") failed: " + file.LastErrorText());
    return 0;
  }
  out->resize(static_cast<size_t>(size));
  // A short read counts as a failure, and out is emptied so that no partial content is passed on.
  if (size > 0 && file.ReadAt(0, out->data(), size) != size) {
    ImapLogWrite(log, kImapLogError, "LoadFile:  ReadFile() failed: " + file.LastErrorText());
    out->clear();
    return 0;
  }
  return 1;
}

int UnloadFile(ImapEngineLog* log, const std::string& data, const std::string& path) {
  platform::File file;
  // An existing file is emptied here, so its old content is gone even if a later step fails.
  if (!file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                 platform::FileCreate::CreateAlways)) {
    ImapLogWrite(log, kImapLogError, "UnloadFile:  CreateFile(\"" + path + "\") failed: " + file.LastErrorText());
    return 0;
  }
  // The flush is part of success, so a failure that shows only there also removes the file.
  if (!file.WriteAt(0, data.data(), static_cast<int64_t>(data.size())) || !file.Flush()) {
    ImapLogWrite(log, kImapLogError, "UnloadFile:  WriteFile() failed: " + file.LastErrorText());
    file.Close();
    platform::RemoveFile(path);
    return 0;
  }
  // The close can fail too, and its result decides whether the file counts as stored.
  if (!file.Close()) {
    ImapLogWrite(log, kImapLogError, "UnloadFile:  closing \"" + path + "\" failed");
    platform::RemoveFile(path);
    return 0;
  }
  return 1;
}
