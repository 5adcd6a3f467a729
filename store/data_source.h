// store/data_source.h - byte streams read and written line by line: the
// abstract CHVDataSource with its read-ahead buffer, CFileDataSource over a
// file and CMemDataSource over a growable memory block.
// Contract: lines end in CR LF; a lone CR or a lone LF is an ordinary byte.
// Every operation reports failure by its result (0, or kDataSourceError for
// counts and positions) and nothing throws. A data source is used by one
// thread at a time and is never copied: Clone makes an independent one.
// The order of the virtual operations is part of the library's interface.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class File;
}

// "Failed" or "end" for the unsigned counts of Read, ReadRaw, WriteRaw and
// ReadLine.
inline constexpr unsigned kDataSourceError = static_cast<unsigned>(-1);

// Open flags (the class library's file flags).
inline constexpr unsigned kOpenRead = 0x0000;
inline constexpr unsigned kOpenWrite = 0x0001;
inline constexpr unsigned kOpenReadWrite = 0x0002;
inline constexpr unsigned kShareExclusive = 0x0010;
inline constexpr unsigned kShareDenyWrite = 0x0020;
inline constexpr unsigned kShareDenyRead = 0x0030;
inline constexpr unsigned kShareDenyNone = 0x0040;
inline constexpr unsigned kOpenNoInherit = 0x0080;
inline constexpr unsigned kOpenCreate = 0x1000;
inline constexpr unsigned kOpenNoTruncate = 0x2000;
inline constexpr unsigned kOpenBinary = 0x8000;

// Seek origins.
inline constexpr int kSeekBegin = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

inline constexpr unsigned kDefaultDataSourceBuffer = 4096;

class CHVDataSource {
 public:
  // A read-ahead buffer of bufferSize bytes (none for 0: such a source
  // reads and writes blocks but cannot peek, so it reads no lines).
  explicit CHVDataSource(unsigned bufferSize);
  virtual ~CHVDataSource();
  CHVDataSource(const CHVDataSource&) = delete;
  CHVDataSource& operator=(const CHVDataSource&) = delete;

  // Buffered, consuming read: bytes read, 0 at the end, kDataSourceError
  // when the medium fails before anything was read.
  virtual unsigned Read(void* buffer, unsigned count);
  virtual int Open(unsigned flags) = 0;
  virtual int IsOpen() = 0;
  // Drops the read-ahead bytes (implementations also close the medium).
  virtual void Close();
  // One unbuffered transfer at the medium's position.
  virtual unsigned ReadRaw(void* buffer, unsigned count) = 0;
  virtual unsigned WriteRaw(const void* buffer, unsigned count) = 0;
  // 1 when every byte was written.
  virtual int Write(const void* buffer, unsigned count);
  // At most size - 1 bytes, always followed by a NUL; the CR LF that ends a
  // line is part of the result. A line longer than the space comes in
  // pieces. The count stored, or kDataSourceError at the end of the data.
  virtual unsigned ReadLine(char* buffer, unsigned size);
  // The bytes, then CR LF; 1 when all were written.
  virtual int WriteLine(const char* text, unsigned count);
  // The new position, or -1 when refused.
  virtual long Seek(long distance, int origin) = 0;
  virtual void Flush() = 0;
  virtual int SetLength(unsigned long length) = 0;
  virtual void Empty() = 0;
  virtual void SeekToBegin();
  virtual unsigned long SeekToEnd();
  virtual unsigned long Position();
  virtual long GetLength() = 0;
  // An independent source on the same data at the same position; null when
  // it cannot be made.
  virtual std::unique_ptr<CHVDataSource> Clone() = 0;
  virtual std::string GetName();
  // The offset of the first occurrence of text at or after start (lying
  // wholly within range bytes of start when range > 0); -1 when absent.
  // NUL bytes are ordinary. Leaves the stream after the last piece read.
  virtual long Find(const char* text, long start, int caseSensitive, long range);
  // Replaces this source's content by the whole of source (opening this one
  // for writing and creating); this one is left open at its start. 1, or 0.
  virtual int Copy(CHVDataSource& source);

  void ClearBuffer();
  // ReadLine without the final CR LF; the count without it, or
  // kDataSourceError at the end.
  unsigned ReadString(char* buffer, unsigned size);
  // One whole line however long, without (ReadString) or with (ReadLine)
  // its CR LF. 1 when a line was read, 0 at the end of the data.
  int ReadString(std::string& line);
  int ReadLine(std::string& line);
  int WriteLine(const std::string& text);
  // The bytes without a line end; 1 when all were written.
  int WriteString(const std::string& text);
  int WriteString(const char* text);

 protected:
  // The buffered reader; consume false peeks (the bytes stay for the next
  // read).
  unsigned Read(void* buffer, unsigned count, bool consume);
  // Read-ahead bytes not yet handed out.
  unsigned HeldBytes() const { return m_held; }
  unsigned BufferSize() const { return m_bufferSize; }

 private:
  int ReadWholeLine(std::string& line, bool keepLineEnd);

  std::unique_ptr<char[]> m_buffer;
  unsigned m_bufferSize;
  unsigned m_held = 0;
};

// A data source on a file. The handle is opened with the class library's
// flags; sharing is checked against every other handle of the file.
class CFileDataSource : public CHVDataSource {
 public:
  explicit CFileDataSource(unsigned bufferSize = kDefaultDataSourceBuffer);
  explicit CFileDataSource(const std::string& path, unsigned bufferSize = kDefaultDataSourceBuffer);
  ~CFileDataSource() override;

  int Open(unsigned flags) override;
  int IsOpen() override;
  void Close() override;
  unsigned ReadRaw(void* buffer, unsigned count) override;
  unsigned WriteRaw(const void* buffer, unsigned count) override;
  // Windows rule: with origin end the distance is added to the length.
  long Seek(long distance, int origin) override;
  // Puts what this handle wrote on the disk. A handle that made or wrote
  // nothing since it was opened (or last synced) costs no sync: reading a
  // file never syncs it.
  void Flush() override;
  // Flush with its result: true when everything written reached the disk
  // (or nothing is open, or nothing was written).
  [[nodiscard]] bool Sync();
  int SetLength(unsigned long length) override;
  void Empty() override;
  long GetLength() override;
  std::unique_ptr<CHVDataSource> Clone() override;
  // The part of the path after its last "/" (or "\"), or the whole path.
  std::string GetName() override;
  // Closes, then deletes the file; 1 when it was deleted.
  virtual int DeleteFile();

  void SetPath(const std::string& path) { m_path = path; }
  int Open(const std::string& path, unsigned flags);
  const std::string& GetFilePath() const { return m_path; }
  const char* GetPath() const { return m_path.c_str(); }
  // Cuts the file at the present position. 1, or 0.
  int SetEndOfFile();
  // The flags of the last successful Open without the binary bit (0 when
  // closed).
  unsigned GetOpenFlags() const { return m_flags; }
  // Why the last open failed, for log lines.
  std::string LastErrorText() const;
  // Whether the last open was refused by another handle's share mode.
  bool WasOpenRefusedByShare() const;

 private:
  std::unique_ptr<platform::File> m_file;
  std::string m_path;
  unsigned m_flags = 0;
  std::int64_t m_position = 0;  // of the next raw transfer
  bool m_isUnsynced = false;    // made, written or cut since it was opened or synced
};

// A data source on a memory block.
class CMemDataSource : public CHVDataSource {
 public:
  CMemDataSource();
  explicit CMemDataSource(const std::string& text);
  CMemDataSource(const void* bytes, unsigned length);
  ~CMemDataSource() override;

  // Rewinds; with kOpenCreate also empties the data. Always 1.
  int Open(unsigned flags) override;
  int IsOpen() override { return 1; }
  // Frees the data (as Empty).
  void Close() override;
  unsigned ReadRaw(void* buffer, unsigned count) override;
  unsigned WriteRaw(const void* buffer, unsigned count) override;
  // Origin end counts a positive distance back from the end. A result
  // outside 0..length is refused.
  long Seek(long distance, int origin) override;
  void Flush() override {}
  int SetLength(unsigned long length) override;
  void Empty() override;
  long GetLength() override;
  std::unique_ptr<CHVDataSource> Clone() override;
  std::string GetName() override { return m_name; }
  virtual void SetName(const std::string& name) { m_name = name; }

  void GetCString(std::string& out) const;
  // The data block; null when empty. Valid until the next change.
  const char* GetBuffer() const;
  // Inserts count bytes at position (which becomes the position). 1, or 0.
  int Insert(unsigned long position, const void* bytes, unsigned count);
  // Removes up to count bytes at position (which becomes the position).
  void Remove(unsigned long position, unsigned long count);

 private:
  std::string m_name;
  std::vector<char> m_data;
  std::size_t m_position = 0;
};
