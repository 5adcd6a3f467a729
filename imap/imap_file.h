// imap/imap_file.h - the plug-in's file layer: a file record with a
// step-named last failure, a 16 KB read window for text lines, and whole-
// file load and store.
// Contract: operations return 0 on success and -1 after a failure, which is
// kept in the record (step, class, text) and readable with FileErrorText;
// FileReadLine returns 1 at the end of the file when nothing was read.
// In text mode a line ends at CR, LF, CR LF, CR CR LF or CR LF LF; NUL bytes
// read as blanks; a line longer than the buffer is cut and its rest dropped.
// A record belongs to one thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

struct ImapEngineLog;

inline constexpr uint32_t kFileSignature = 0x46455400;
inline constexpr int64_t kFileWindowSize = 16384;

// Error classes kept in the record.
enum class FileErrorClass { None, NotFound, PathNotFound, Sharing, DiskFull, Access, WriteProtected, Exists };

struct TextReadBuffer {
  bool valid = false;
  int64_t base = 0;    // file offset of data[0], a multiple of the window size
  int64_t cursor = 0;  // index of the next unread byte
  int64_t count = 0;   // bytes in data
  bool reload = false;
  std::vector<char> data = std::vector<char>(kFileWindowSize);
};

struct FileObject {
  std::string description;
  std::string path;
  platform::File file;
  char mode = 0;  // 'B' binary, 'T' text (buffered)
  int64_t position = 0;  // real file position
  std::unique_ptr<TextReadBuffer> buffer;
  std::string errorStep;
  std::string errorReason;
  FileErrorClass errorClass = FileErrorClass::None;
  uint32_t signature = 0;
};

void FileInit(FileObject& f, const std::string& description);
void FileSetPath(FileObject& f, const std::string& path);
const std::string& FileGetPath(const FileObject& f);
// access 0 read, 1 write, 2 read and write; the file must exist.
int FileOpenBinary(FileObject& f, int access);
int FileOpenText(FileObject& f, int access);
// Creates or empties the path for reading and writing.
int FileCreateBinary(FileObject& f);
int FileCreateText(FileObject& f);
int FileClose(FileObject& f);
// A missing file counts as deleted.
int FileDelete(FileObject& f);
// Moves the file to newPath (replacing it); the record keeps its path.
int FileRename(FileObject& f, const std::string& newPath);
int FileRead(FileObject& f, void* buffer, int64_t count, int64_t* got);
// 0 a line, 1 end of file with nothing read, -1 failure. size < 2 is refused.
int FileReadLine(FileObject& f, char* buffer, size_t size);
int FileWrite(FileObject& f, const void* buffer, int64_t count);
int FileWriteString(FileObject& f, const std::string& text);
int FileWriteLine(FileObject& f, const std::string& text);
int FileTell(FileObject& f, int64_t* position);
int FileSeek(FileObject& f, int64_t position);
int FileSeekEnd(FileObject& f);
// Copies count bytes from the source's position to the target's; 1 when the
// source ended early.
int FileCopyBytes(FileObject& to, FileObject& from, int64_t count);
int64_t FileSize(FileObject& f);
// "Error <step> <description> "<path>":  <reason>", or "" when nothing failed.
std::string FileErrorText(const FileObject& f);

// 0 when the path exists and is a directory (plain file), else -1.
int IsDirectory(const std::string& path);
int IsPlainFile(const std::string& path);
int GetFileSizeByName(const std::string& path, int64_t* size);
// Whole files. LoadFile: 1 with the bytes; flags 2: a missing file gives 1
// and no bytes. UnloadFile: 1 when every byte was written (a failed write
// leaves no file). Failures go to the log at 'E'.
int LoadFile(ImapEngineLog* log, const std::string& path, int flags, std::string* out);
int UnloadFile(ImapEngineLog* log, const std::string& data, const std::string& path);
