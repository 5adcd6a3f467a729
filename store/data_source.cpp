// store/data_source.cpp - the buffered line reader, search and copy of
// CHVDataSource, and its file and memory implementations.
#include "store/data_source.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "store/store_log.h"
#include "store/text_internal.h"

namespace {

// Gives callers buffered reads, line reads, search and copying over raw bytes that a subclass
// fetches, either from a file or from a block of memory. Reads go through Read, which fills
// m_buffer by ReadRaw and keeps what the caller has not yet taken, while writes go straight to
// WriteRaw. The subclass's m_position therefore runs ahead of the caller's place by the bytes
// held. Seek works the caller's place out from both and drops the held bytes, so that the next
// read starts from the data itself. Counted reads tell failure by kDataSourceError and the end of
// the data by 0, except ReadLine, which answers kDataSourceError for both.
constexpr unsigned kLinePiece = 1024;  // whole-line reads go in such pieces
constexpr unsigned kCopyBlock = 4096;
constexpr unsigned kAccessMask = 0x0003;
constexpr unsigned kShareMask = 0x0070;

using store_text::LowerAscii;

// The first occurrence of pattern in [begin, end); NUL bytes are ordinary.
const char* SearchBytes(const char* begin, const char* end, const std::string& pattern, bool caseSensitive) {
  const char* hit = caseSensitive
                        ? std::search(begin, end, pattern.begin(), pattern.end())
                        : std::search(begin, end, pattern.begin(), pattern.end(),
                                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
  // std::search answers the end for no match, which becomes null here. An empty pattern would
  // match at begin; Find turns one away before it gets here.
  return hit == end ? nullptr : hit;
}

}  // namespace

// ---------------------------------------------------------------- base class

CHVDataSource::CHVDataSource(unsigned bufferSize) : m_bufferSize(bufferSize) {
  // A size of 0 asks for a source without a buffer: Read then passes straight to ReadRaw, and a
  // peek gives nothing.
  if (bufferSize > 0) {
    try {
      m_buffer = std::make_unique<char[]>(bufferSize);
    } catch (...) {
      m_bufferSize = 0;  // works unbuffered rather than fail
    }
  }
}

CHVDataSource::~CHVDataSource() = default;

// Forgets the read-ahead without moving the raw position back, so the bytes held are skipped
// unless the caller also sets the position, as Seek, Insert and Remove do.
void CHVDataSource::ClearBuffer() { m_held = 0; }

void CHVDataSource::Close() { ClearBuffer(); }

unsigned CHVDataSource::Read(void* buffer, unsigned count) { return Read(buffer, count, true); }

// Serves held bytes first, then the raw source. With a buffer of 8 and 3 bytes held, a consuming
// Read of 5 copies the 3, fills the buffer with up to 8 more, gives 2 of them and keeps 6. With
// consume false the bytes stay held, so the next Read gives them again.
unsigned CHVDataSource::Read(void* buffer, unsigned count, bool consume) {
  char* out = static_cast<char*>(buffer);
  unsigned copied = 0;
  if (m_held > 0) {
    if (m_held >= count) {
      std::memcpy(out, m_buffer.get(), count);
      if (consume) {
        // The bytes left move to the front, since held data is taken to start at m_buffer[0]. The
        // two ranges can overlap, hence memmove.
        std::memmove(m_buffer.get(), m_buffer.get() + count, m_held - count);
        m_held -= count;
      }
      return count;
    }
    std::memcpy(out, m_buffer.get(), m_held);
    copied = m_held;
    // A peek never refills while something is held, because the refill would overwrite it. It may
    // thus give fewer bytes than asked for although more data follows, and ReadLine loops for that
    // reason.
    if (!consume) return copied;
    m_held = 0;
  }
  const unsigned rest = count - copied;
  if (rest == 0) return copied;
  // A request larger than the buffer goes directly to the caller's memory and saves a copy. The
  // held bytes were already given out above, so the order of the data is kept.
  if (m_bufferSize == 0 || (consume && rest > m_bufferSize)) {
    if (!consume) return 0;  // nothing can be held back without a buffer
    const unsigned got = ReadRaw(out + copied, rest);
    // An error after some bytes were copied is held back: the caller gets those bytes now, and
    // meets the error on the next call if it lasts.
    if (got == kDataSourceError) return copied > 0 ? copied : kDataSourceError;
    return copied + got;
  }
  const unsigned got = ReadRaw(m_buffer.get(), m_bufferSize);
  if (got == kDataSourceError) return copied > 0 ? copied : kDataSourceError;
  const unsigned give = std::min(got, rest);
  std::memcpy(out + copied, m_buffer.get(), give);
  if (consume) {
    std::memmove(m_buffer.get(), m_buffer.get() + give, got - give);
    m_held = got - give;
  } else {
    // For a peek the whole block stays held, including the bytes just copied out. Nothing was held
    // before this point, so m_held is simply the new count.
    m_held = got;
  }
  return copied + give;
}

// Answers 1 or 0, not a count: a short write is a failure, though part of the data may have been
// written. Writing nothing succeeds without asking the subclass.
int CHVDataSource::Write(const void* buffer, unsigned count) {
  if (count == 0) return 1;
  return WriteRaw(buffer, count) == count ? 1 : 0;
}

// Peeks a stretch, looks for CR LF in it, then consumes just as far as the line goes, so the next
// line stays unread. A lone CR or LF does not end a line. The line end is stored and counted, and
// a NUL follows it: "ab" with its line end gives 4 and needs a size of at least 5. A longer line
// comes in pieces of size - 1 bytes.
unsigned CHVDataSource::ReadLine(char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return kDataSourceError;
  unsigned stored = 0;
  bool endsInCR = false;
  while (stored + 1 < size) {
    const unsigned space = size - 1 - stored;
    const unsigned peeked = Read(buffer + stored, space, false);
    if (peeked == 0 || peeked == kDataSourceError) break;
    // The CR was the last byte of the stretch before and is already consumed, so the LF that
    // completes the line end is looked for at the start of this one.
    if (endsInCR && buffer[stored] == '\n') {
      Read(buffer + stored, 1, true);
      ++stored;
      buffer[stored] = '\0';
      return stored;
    }
    const char* begin = buffer + stored;
    // Stops one short of the stretch's end because it looks at pairs; a CR in the last place is
    // remembered in endsInCR instead.
    for (unsigned i = 0; i + 1 < peeked; ++i) {
      if (begin[i] == '\r' && begin[i + 1] == '\n') {
        Read(buffer + stored, i + 2, true);
        stored += i + 2;
        buffer[stored] = '\0';
        return stored;
      }
    }
    // No line end was found, so the whole stretch is taken. It was just peeked and is still held,
    // so this Read copies the same bytes again and cannot come up short.
    Read(buffer + stored, peeked, true);
    endsInCR = begin[peeked - 1] == '\r';
    stored += peeked;
  }
  buffer[stored] = '\0';
  // Nothing stored means the end of the data or a failure. A size of 1 has room for the NUL alone,
  // so there 0 is no sign of the end.
  if (stored == 0 && size > 1) return kDataSourceError;
  return stored;
}

// Null text is accepted with a count of 0 and gives an empty line. Text and line end are two
// writes, so a failure of the second leaves the text written without its end.
int CHVDataSource::WriteLine(const char* text, unsigned count) {
  if (count > 0 && (text == nullptr || !Write(text, count))) return 0;
  return Write("\r\n", 2);
}

void CHVDataSource::SeekToBegin() { Seek(0, kSeekBegin); }

unsigned long CHVDataSource::SeekToEnd() { return static_cast<unsigned long>(Seek(0, kSeekEnd)); }

// Asking for the position has a side effect: Seek drops the read-ahead, and the next read fetches
// those bytes again. A Seek that fails with -1 comes out as the largest unsigned long.
unsigned long CHVDataSource::Position() { return static_cast<unsigned long>(Seek(0, kSeekCurrent)); }

std::string CHVDataSource::GetName() { return std::string(); }

// Answers the offset of the first match from the beginning of the source, not from start, or -1. A
// range of 0 or less sets no limit. The search moves the source's position, which afterwards lies
// wherever the last piece ended, so a caller that goes on reading must seek first.
long CHVDataSource::Find(const char* text, long start, int caseSensitive, long range) {
  try {
    if (text == nullptr || *text == '\0') return -1;
    const std::string pattern(text);
    const long length = static_cast<long>(pattern.size());
    if (range > 0 && range < length) return -1;
    // Pieces of m_bufferSize - 1 bytes are searched, so a text as long as the buffer could not fit
    // in one. A source without a buffer always ends here.
    if (static_cast<unsigned long>(length) >= m_bufferSize) return -1;
    if (Seek(start, kSeekBegin) == -1) return -1;
    ClearBuffer();
    std::vector<char> piece(m_bufferSize);
    long pieceOffset = start;
    unsigned got = ReadRaw(piece.data(), m_bufferSize - 1);
    while (got != kDataSourceError && static_cast<long>(got) >= length) {
      const char* hit = SearchBytes(piece.data(), piece.data() + got, pattern, caseSensitive != 0);
      if (hit != nullptr) {
        // With start 100, range 10 and a text of 4 bytes, a match at 106 ends at 110 and counts,
        // while one at 107 ends at 111 and does not. This is the earliest match, so a later one
        // could not fit either.
        const long offset = pieceOffset + static_cast<long>(hit - piece.data());
        // A match that does not lie wholly within the range is not one.
        if (range > 0 && offset + length > start + range) return -1;
        return offset;
      }
      // With a piece just as long as the text, the next offset would equal this one and the loop
      // would never move on.
      if (static_cast<long>(got) == length) break;
      // The next piece overlaps this one by the text's length, so a match
      // across the seam is found.
      const long next = pieceOffset + static_cast<long>(got) - length;
      // With a buffer of 16 and a text of 4 bytes, the first piece covers offsets 0 to 14 and the
      // next starts at 0 + 15 - 4 = 11. A match at 13 to 16 is then found whole in the second
      // piece.
      if (range > 0 && next - start > range) break;
      if (Seek(next, kSeekBegin) == -1) break;
      pieceOffset = next;
      got = ReadRaw(piece.data(), m_bufferSize - 1);
    }
    return -1;
  } catch (...) {
    StoreLogCaught("CHVDataSource::Find");
    return -1;
  }
}

// Replaces this source's content with all of the other's. Both stay open: this one goes back to
// its beginning, the other is left at its end. A failure midway leaves the part copied so far in
// place.
int CHVDataSource::Copy(CHVDataSource& source) {
  try {
    // Copying a source onto itself would empty it at the Close or Open below before a byte was
    // read.
    if (&source == this) return 0;
    if (IsOpen()) Close();
    if (!source.IsOpen()) return 0;
    if (!Open(kOpenBinary | kOpenCreate | kShareExclusive | kOpenWrite)) return 0;
    source.SeekToBegin();
    std::vector<char> block(kCopyBlock);
    for (;;) {
      const unsigned got = source.Read(block.data(), kCopyBlock);
      if (got == kDataSourceError) return 0;
      // A read shorter than the block is not the end, since Read may give fewer bytes than asked
      // for; 0 is.
      if (got == 0) break;
      if (!Write(block.data(), got)) return 0;
    }
    SeekToBegin();
    return 1;
  } catch (...) {
    StoreLogCaught("CHVDataSource::Copy");
    return 0;
  }
}

// An empty line gives 0, which differs from the kDataSourceError given at the end of the data. The
// count leaves out the line end, so a piece of an overlong line looks the same as a whole line.
unsigned CHVDataSource::ReadString(char* buffer, unsigned size) {
  const unsigned got = ReadLine(buffer, size);
  if (got == kDataSourceError) return got;
  if (got >= 2 && buffer[got - 2] == '\r' && buffer[got - 1] == '\n') {
    buffer[got - 2] = '\0';
    return got - 2;
  }
  return got;
}

// Puts a line of any length together from pieces of up to 1023 bytes. Answers 0 at the end of the
// data or when memory runs out, with the line empty; an empty line in the data answers 1. A last
// line without a line end still counts as a line.
int CHVDataSource::ReadWholeLine(std::string& line, bool keepLineEnd) {
  line.clear();
  char piece[kLinePiece];
  bool gotAny = false;
  try {
    for (;;) {
      const unsigned got = ReadLine(piece, kLinePiece);
      if (got == kDataSourceError) break;
      gotAny = true;
      line.append(piece, got);
      if (got + 1 == kLinePiece && line.back() == '\r') {
        // The piece ended between the CR and the LF of the line end.
        char next = '\0';
        // Peeks first, because a byte other than LF belongs to the data after the CR and must stay
        // unread for the next piece.
        if (Read(&next, 1, false) == 1 && next == '\n') {
          Read(&next, 1, true);
          line += '\n';
        }
      }
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        if (!keepLineEnd) line.resize(line.size() - 2);
        break;
      }
      if (got + 1 < kLinePiece) break;  // the end of the data
    }
  } catch (...) {
    line.clear();
    return 0;
  }
  return gotAny ? 1 : 0;
}

int CHVDataSource::ReadString(std::string& line) { return ReadWholeLine(line, false); }

int CHVDataSource::ReadLine(std::string& line) { return ReadWholeLine(line, true); }

int CHVDataSource::WriteLine(const std::string& text) {
  return WriteLine(text.data(), static_cast<unsigned>(text.size()));
}

int CHVDataSource::WriteString(const std::string& text) {
  return Write(text.data(), static_cast<unsigned>(text.size()));
}

// Writes up to the first NUL; data that may contain NUL bytes has to go through Write or the
// std::string form.
int CHVDataSource::WriteString(const char* text) {
  if (text == nullptr) return 0;
  return Write(text, static_cast<unsigned>(std::strlen(text)));
}

// ---------------------------------------------------------------- files

CFileDataSource::CFileDataSource(unsigned bufferSize) : CHVDataSource(bufferSize) {}

CFileDataSource::CFileDataSource(const std::string& path, unsigned bufferSize)
    : CHVDataSource(bufferSize), m_path(path) {}

// The file must be closed here, as the base class's destructor does not close anything.
CFileDataSource::~CFileDataSource() { Close(); }

int CFileDataSource::Open(const std::string& path, unsigned flags) {
  m_path = path;
  return Open(flags);
}

int CFileDataSource::Open(unsigned flags) {
  if (IsOpen()) Close();
  try {
    // Decision: the file layer has no write-only handle; write access opens
    // read and write, which other handles' share modes see as both.
    const platform::FileAccess access =
        (flags & kAccessMask) == kOpenRead ? platform::FileAccess::Read : platform::FileAccess::ReadWrite;
    // Share bits that match none of the cases below keep this strictest mode.
    platform::FileShare share = platform::FileShare::DenyAll;
    switch (flags & kShareMask) {
      case kShareDenyWrite:
        share = platform::FileShare::DenyWrite;
        break;
      case kShareDenyRead:
        share = platform::FileShare::DenyRead;
        break;
      case kShareDenyNone:
        share = platform::FileShare::DenyNone;
        break;
      default:
        break;
    }
    // Decision: handles are never inherited by programs we start, so the
    // no-inherit bit changes nothing here.
    auto file = std::make_unique<platform::File>();
    bool opened = false;
    if ((flags & kOpenCreate) == 0) {
      opened = file->Open(m_path, access, share, platform::FileCreate::OpenExisting);
    } else if ((flags & kOpenNoTruncate) == 0) {
      opened = file->Open(m_path, access, share, platform::FileCreate::CreateAlways);
    } else {
      // Open always: an existing file keeps its content. Two tries cover a
      // file made or removed by another process between them.
      for (int attempt = 0; attempt < 2 && !opened; ++attempt) {
        opened = file->Open(m_path, access, share, platform::FileCreate::OpenExisting);
        if (!opened && file->LastError() == platform::FileError::NotFound) {
          opened = file->Open(m_path, access, share, platform::FileCreate::CreateNew);
        }
        // A second try helps just against another process making or removing the file. Any other
        // error ends the loop at once and stays readable in LastError.
        if (!opened && file->LastError() != platform::FileError::Exists &&
            file->LastError() != platform::FileError::NotFound) {
          break;
        }
      }
    }
    // The file object is kept even when the open failed, because LastErrorText and
    // WasOpenRefusedByShare read the reason from it.
    m_file = std::move(file);
    m_isUnsynced = false;
    if (!opened) return 0;
    // The flags are kept for WriteRaw, which refuses to write to a source opened for reading, and
    // for Clone, which opens the file again with them.
    m_flags = flags & ~kOpenBinary;
    m_position = 0;
    // A file made (or emptied) here is a change the disk must get too.
    m_isUnsynced = (flags & kOpenCreate) != 0;
    return 1;
  } catch (...) {
    StoreLogCaught("CFileDataSource::Open");
    return 0;
  }
}

int CFileDataSource::IsOpen() { return m_file && m_file->IsOpen() ? 1 : 0; }

// Does not sync. A caller that needs its changes on the disk calls Sync before this, since Sync on
// a closed source answers true without doing anything. The path and the file object stay, so the
// source can be opened again.
void CFileDataSource::Close() {
  if (m_file && m_file->IsOpen()) m_file->Close();
  m_flags = 0;
  m_position = 0;
  CHVDataSource::Close();
}

std::string CFileDataSource::LastErrorText() const {
  return m_file ? m_file->LastErrorText() : std::string();
}

bool CFileDataSource::WasOpenRefusedByShare() const {
  return m_file && m_file->LastError() == platform::FileError::SharingViolation;
}

unsigned CFileDataSource::ReadRaw(void* buffer, unsigned count) {
  if (!IsOpen()) return kDataSourceError;
  const std::int64_t got = m_file->ReadAt(m_position, buffer, count);
  if (got < 0) return kDataSourceError;
  m_position += got;
  return static_cast<unsigned>(got);
}

unsigned CFileDataSource::WriteRaw(const void* buffer, unsigned count) {
  if (!IsOpen() || (m_flags & kAccessMask) == kOpenRead) return kDataSourceError;
  // Set before the write, because a write that fails may still have changed part of the file.
  m_isUnsynced = true;
  if (!m_file->WriteAt(m_position, buffer, count)) return kDataSourceError;
  m_position += count;
  return count;
}

long CFileDataSource::Seek(long distance, int origin) {
  if (!IsOpen()) return -1;
  std::int64_t base = 0;
  switch (origin) {
    case kSeekBegin:
      break;
    case kSeekCurrent:
      // Raw reads have moved m_position past the held bytes. After a raw read of 100 bytes of
      // which the caller took 30, m_position is 100 with 70 held, and the caller's place is 30.
      base = m_position - HeldBytes();
      break;
    case kSeekEnd: {
      base = m_file->Size();
      if (base < 0) return -1;
      break;
    }
    default:
      return -1;
  }
  const std::int64_t target = base + distance;
  // A target past the end of the file is accepted. A refused seek returns before ClearBuffer, so
  // position and held bytes stay as they were.
  if (target < 0) return -1;
  ClearBuffer();
  m_position = target;
  return static_cast<long>(target);
}

void CFileDataSource::Flush() { (void)Sync(); }

// Flushes when something changed since the last successful flush. After a failure the mark stays
// set, so a later call tries again. Flush drops the result, so a caller that must know calls this.
bool CFileDataSource::Sync() {
  if (!IsOpen() || !m_isUnsynced) return true;
  if (!m_file->Flush()) return false;
  m_isUnsynced = false;
  return true;
}

// Cuts or extends the file and leaves the position at its new end.
int CFileDataSource::SetLength(unsigned long length) {
  if (Seek(static_cast<long>(length), kSeekBegin) == -1) return 0;
  return SetEndOfFile();
}

int CFileDataSource::SetEndOfFile() {
  if (!IsOpen()) return 0;
  const long position = Seek(0, kSeekCurrent);  // gives back read-ahead bytes
  if (position < 0) return 0;
  m_isUnsynced = true;
  return m_file->SetSize(position) ? 1 : 0;
}

void CFileDataSource::Empty() { SetLength(0); }

long CFileDataSource::GetLength() {
  if (!IsOpen()) return 0;
  const std::int64_t size = m_file->Size();
  return size < 0 ? 0 : static_cast<long>(size);
}

// The clone has its own handle, position and default-sized buffer. A closed source gives a closed
// clone with the same path; null means that the second open was refused or that memory ran out.
std::unique_ptr<CHVDataSource> CFileDataSource::Clone() {
  try {
    auto clone = std::make_unique<CFileDataSource>(m_path, kDefaultDataSourceBuffer);
    if (IsOpen()) {
      // The clone opens the file that is already there: creating it again
      // would empty the file under this source.
      if (!clone->Open(m_flags & ~(kOpenCreate | kOpenNoTruncate))) return nullptr;
      clone->Seek(static_cast<long>(Position()), kSeekBegin);
    }
    return clone;
  } catch (...) {
    StoreLogCaught("CFileDataSource::Clone");
    return nullptr;
  }
}

// Both kinds of slash count as separators: "in/box\a.txt" gives "a.txt". A path without one is
// given whole.
std::string CFileDataSource::GetName() {
  const std::size_t slash = m_path.find_last_of("/\\");
  return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

int CFileDataSource::DeleteFile() {
  Close();
  return platform::RemoveFile(m_path) ? 1 : 0;
}

// ---------------------------------------------------------------- memory

CMemDataSource::CMemDataSource() : CHVDataSource(kDefaultDataSourceBuffer) {}

CMemDataSource::CMemDataSource(const std::string& text)
    : CHVDataSource(kDefaultDataSourceBuffer), m_data(text.begin(), text.end()) {}

CMemDataSource::CMemDataSource(const void* bytes, unsigned length) : CHVDataSource(kDefaultDataSourceBuffer) {
  if (bytes != nullptr && length > 0) {
    const char* begin = static_cast<const char*>(bytes);
    m_data.assign(begin, begin + length);
  }
}

CMemDataSource::~CMemDataSource() = default;

// Without kOpenCreate the content stays and reading starts over from the beginning; with it the
// content is dropped first.
int CMemDataSource::Open(unsigned flags) {
  if ((flags & kOpenCreate) != 0) {
    m_data.clear();
    m_data.shrink_to_fit();
  }
  m_position = 0;
  ClearBuffer();
  return 1;
}

// Closing throws the content away, as there is nothing behind the memory to read it from again.
void CMemDataSource::Close() { Empty(); }

void CMemDataSource::Empty() {
  m_data.clear();
  m_data.shrink_to_fit();
  m_position = 0;
  ClearBuffer();
}

unsigned CMemDataSource::ReadRaw(void* buffer, unsigned count) {
  if (m_position >= m_data.size()) return 0;
  const std::size_t give = std::min<std::size_t>(count, m_data.size() - m_position);
  std::memcpy(buffer, m_data.data() + m_position, give);
  m_position += give;
  return static_cast<unsigned>(give);
}

// Overwrites from the position on and grows the data where needed: with 10 bytes and the position
// at 8, writing 5 makes 13. If memory runs out, data and position stay unchanged.
unsigned CMemDataSource::WriteRaw(const void* buffer, unsigned count) {
  if (count == 0) return 0;
  try {
    if (m_position + count > m_data.size()) m_data.resize(m_position + count);
  } catch (...) {
    return kDataSourceError;
  }
  std::memcpy(m_data.data() + m_position, buffer, count);
  m_position += count;
  return count;
}

long CMemDataSource::Seek(long distance, int origin) {
  long target = 0;
  const long length = static_cast<long>(m_data.size());
  switch (origin) {
    case kSeekBegin:
      target = distance;
      break;
    case kSeekCurrent:
      target = static_cast<long>(m_position) - static_cast<long>(HeldBytes()) + distance;
      break;
    case kSeekEnd:
      target = length - distance;
      break;
    default:
      return -1;
  }
  // Unlike a file, memory takes no position past its end; the end itself is allowed, and writes
  // there append.
  if (target < 0 || target > length) return -1;
  ClearBuffer();
  m_position = static_cast<std::size_t>(target);
  return target;
}

int CMemDataSource::SetLength(unsigned long length) {
  if (length == 0) {
    Empty();
    return 1;
  }
  try {
    // Growing fills the new bytes with zeros.
    m_data.resize(length);
  } catch (...) {
    return 0;
  }
  // Decision: a position beyond the new end moves to the end, so reads find
  // nothing and writes go on from there.
  if (m_position > m_data.size()) {
    ClearBuffer();
    m_position = m_data.size();
  }
  return 1;
}

long CMemDataSource::GetLength() { return static_cast<long>(m_data.size()); }

// Copies the bytes, so later changes to either source do not show in the other.
std::unique_ptr<CHVDataSource> CMemDataSource::Clone() {
  try {
    auto clone = std::make_unique<CMemDataSource>();
    clone->m_data = m_data;
    clone->m_name = m_name;
    clone->Seek(static_cast<long>(Position()), kSeekBegin);
    return clone;
  } catch (...) {
    StoreLogCaught("CMemDataSource::Clone");
    return nullptr;
  }
}

void CMemDataSource::GetCString(std::string& out) const { out.assign(m_data.begin(), m_data.end()); }

// The pointer holds until the data next changes or is dropped, and no NUL follows the bytes;
// GetLength gives their count. Null when there is no data.
const char* CMemDataSource::GetBuffer() const { return m_data.empty() ? nullptr : m_data.data(); }

// A position equal to the length appends; one beyond it is refused. The bytes must not come from
// this source's own data, since the vector may move while it makes room. The position ends up at
// the first inserted byte.
int CMemDataSource::Insert(unsigned long position, const void* bytes, unsigned count) {
  if (position > m_data.size() || (bytes == nullptr && count > 0)) return 0;
  try {
    const char* begin = static_cast<const char*>(bytes);
    m_data.insert(m_data.begin() + static_cast<std::ptrdiff_t>(position), begin, begin + count);
  } catch (...) {
    return 0;
  }
  // Held bytes were read before the change and no longer match the data.
  ClearBuffer();
  m_position = position;
  return 1;
}

void CMemDataSource::Remove(unsigned long position, unsigned long count) {
  if (position > m_data.size()) return;
  // The count is cut to what is there: with 10 bytes, removing 50 from position 7 removes 3.
  // Subtracting first also avoids an overflow in position + count.
  count = std::min<unsigned long>(count, m_data.size() - position);
  m_data.erase(m_data.begin() + static_cast<std::ptrdiff_t>(position),
               m_data.begin() + static_cast<std::ptrdiff_t>(position + count));
  if (m_data.empty()) m_data.shrink_to_fit();
  ClearBuffer();
  m_position = position;
}
