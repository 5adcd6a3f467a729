// processing/spam_word_list.cpp - the spam word list file: its 272-byte
// header and its word lines, changed in place.
#include "processing/spam_word_list.h"

#include <algorithm>
#include <cstring>

#include "core/server_log.h"
#include "core/settings.h"
#include "store/archive.h"
#include "store/data_source.h"

namespace {

// Keeps a list of words in memory beside a file that holds a fixed header and one word per line,
// and edits that file in place. Load, SetHeader, Remove and an Add of a valid new word go through
// Open, which reads or creates the header and sets the damaged flag. On a damaged file Load leaves
// the list empty and the other three write nothing. Add and Remove search the file itself through
// FindLine, since another process may have changed it after Load. GetFirst and GetNext walk the
// memory copy, so Load comes before them.
constexpr unsigned kOpenFlags = kOpenReadWrite | kShareDenyNone | kOpenCreate | kOpenNoTruncate | kOpenBinary;
constexpr unsigned kBlock = 4096;

// Reads count bytes at the offset; false when fewer could be read.
bool ReadAt(CFileDataSource& file, long offset, void* buffer, unsigned count) {
  if (file.Seek(offset, kSeekBegin) != offset) return false;
  unsigned got = 0;
  while (got < count) {
    const unsigned n = file.ReadRaw(static_cast<char*>(buffer) + got, count - got);
    if (n == 0 || n == kDataSourceError) return false;
    got += n;
  }
  return true;
}

bool WriteAt(CFileDataSource& file, long offset, const void* buffer, unsigned count) {
  return file.Seek(offset, kSeekBegin) == offset && file.WriteRaw(buffer, count) == count;
}

}  // namespace

CSpamWordList::CSpamWordList() : m_position(m_words.end()) {}

CSpamWordList::CSpamWordList(const std::string& fileName) : CSpamWordList() { m_fileName = fileName; }

CSpamWordList::~CSpamWordList() = default;

// Dropping the data source makes the next Open use the new name. The words and header fields stay
// until a Load or a header read replaces them.
void CSpamWordList::SetFileName(const std::string& fileName) {
  m_fileName = fileName;
  m_file.reset();
}

std::string CSpamWordList::Path() const {
  return !m_fileName.empty() && m_fileName[0] == '/' ? m_fileName : SpoolPath(m_fileName.c_str());
}

bool CSpamWordList::Open() {
  if (m_file && m_file->IsOpen()) return true;
  auto file = std::make_unique<CFileDataSource>(Path(), kBlock);
  if (!file->Open(kOpenFlags)) return false;
  m_file = std::move(file);
  m_isDamaged = false;
  // Length 0 means that the open has just made the file, or that it was left empty. The header is
  // then written from the current fields instead of being read, and the damaged flag stays false.
  if (m_file->GetLength() == 0) {
    if (!WriteHeader()) LogWrite(kLogError, "The spam word list " + Path() + " could not be written");
    return true;
  }
  if (!ReadHeader()) {
    m_isDamaged = true;
    LogWrite(kLogError, "The spam word list " + Path() + " is damaged (its header is cut short or names more than " +
                    std::to_string(kSpamActionDataSize) + " bytes of action data); it is not used");
  }
  return true;
}

bool CSpamWordList::ReadHeader() {
  uint8_t header[kSpamTextStart];
  if (!ReadAt(*m_file, 0, header, sizeof header)) return false;
  CArchiveReader reader(header, sizeof header);
  uint32_t version = 0, action = 0, length = 0;
  reader.ReadDword(version);
  reader.ReadDword(action);
  reader.ReadDword(length);
  // Tested before a member is set, so a damaged header leaves the fields as they were. 260 passes,
  // 261 does not.
  if (length > kSpamActionDataSize) return false;
  m_version = version;
  m_action = action;
  m_dataLength = length;
  reader.ReadBytes(m_data, kSpamActionDataSize);
  return reader.IsOk();
}

bool CSpamWordList::WriteHeader() {
  CArchiveWriter writer;
  writer.WriteDword(m_version);
  writer.WriteDword(m_action);
  writer.WriteDword(m_dataLength);
  writer.WriteBytes(m_data, kSpamActionDataSize);
  const std::vector<uint8_t>& bytes = writer.Bytes();
  if (!WriteAt(*m_file, 0, bytes.data(), static_cast<unsigned>(bytes.size()))) return false;
  m_file->Flush();
  return true;
}

int CSpamWordList::Load() {
  m_words.clear();
  m_position = m_words.end();
  if (!Open()) return 0;
  if (m_isDamaged) return 1;
  const long length = m_file->GetLength();
  if (length <= static_cast<long>(m_textStart)) return 1;
  std::string text(static_cast<std::size_t>(length) - m_textStart, '\0');
  if (!ReadAt(*m_file, static_cast<long>(m_textStart), text.data(), static_cast<unsigned>(text.size()))) {
    LogWrite(kLogError, "The spam word list " + Path() + " could not be read");
    return 1;
  }
  std::size_t at = 0;
  // For the 8-byte text "ab", CR LF, CR LF, "cd": end is 2 and "ab" is kept; at 4 end equals at
  // and the empty line is skipped; at 6 no CR LF is left, so end becomes 8 and "cd" is kept; at
  // becomes 10 and the loop ends.
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    // Decision: an empty line is no word (it would match every text).
    if (end > at) m_words.emplace(text.substr(at, end - at), true);
    at = end + 2;
  }
  return 1;
}

int CSpamWordList::SetHeader(uint32_t action, const void* data, uint32_t length) {
  if (!Open() || m_isDamaged) return 0;
  m_action = action;
  if (length != 0) {
    m_dataLength = std::min<uint32_t>(length, kSpamActionDataSize);
    // Cleared first, so that a shorter value leaves no tail of a longer one in the file.
    std::memset(m_data, 0, sizeof m_data);
    std::memcpy(m_data, data, m_dataLength);
  }
  if (WriteHeader()) return 1;
  LogWrite(kLogError, "The header of the spam word list " + Path() + " could not be written");
  return 0;
}

bool CSpamWordList::GetFirst(std::string& word) {
  // The map sorts by byte value, so the walk gives Zoo before apple whatever their order in the
  // file.
  m_position = m_words.begin();
  return GetNext(word);
}

bool CSpamWordList::GetNext(std::string& word) {
  if (m_position == m_words.end()) return false;
  word = m_position->first;
  ++m_position;
  return true;
}

long CSpamWordList::FindLine(const std::string& word) {
  const long length = m_file->GetLength();
  if (length <= static_cast<long>(m_textStart)) return -1;
  std::string text(static_cast<std::size_t>(length) - m_textStart, '\0');
  if (!ReadAt(*m_file, static_cast<long>(m_textStart), text.data(), static_cast<unsigned>(text.size()))) return -1;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, end - at, word) == 0) return static_cast<long>(m_textStart + at);
    at = end + 2;
  }
  return -1;
}

bool CSpamWordList::Add(const std::string& word) {
  if (m_words.count(word) != 0) return true;
  if (word.empty() || word.find_first_of("\r\n") != std::string::npos) return false;
  if (!Open() || m_isDamaged) return false;
  if (FindLine(word) < 0) {
    long end = m_file->GetLength();
    // A last line that lacks its CR LF gets one first.
    char last[2] = {};
    const bool needsBreak = end > static_cast<long>(m_textStart) && ReadAt(*m_file, end - 2, last, 2) &&
                            !(last[0] == '\r' && last[1] == '\n');
    // With a file of 275 bytes whose text is "foo", the last two bytes are "oo", so "bar" is
    // written at 275 as CR LF, "bar", CR LF. Without the break the two would become one word.
    const std::string line = (needsBreak ? "\r\n" : "") + word + "\r\n";
    if (!WriteAt(*m_file, std::max(end, static_cast<long>(m_textStart)), line.data(),
                 static_cast<unsigned>(line.size()))) {
      LogWrite(kLogError, "The word could not be added to the spam word list " + Path());
      return false;
    }
    m_file->Flush();
  }
  m_words.emplace(word, true);
  return true;
}

bool CSpamWordList::Remove(const std::string& word) {
  m_words.erase(word);
  // Erasing may have invalidated the walk's iterator, so the walk is ended; GetNext gives false
  // until the next GetFirst.
  m_position = m_words.end();
  if (!Open() || m_isDamaged) return false;
  const long at = FindLine(word);
  if (at < 0) return true;
  const long length = m_file->GetLength();
  // Removing "cd" from the lines "ab", "cd", "ef" (284 bytes): at is 276 and from is 280, so 4
  // bytes move to 276 and the length becomes 280. The min covers a last line without CR LF, where
  // at plus the word plus 2 would pass the end.
  const long from = std::min(length, at + static_cast<long>(word.size()) + 2);
  std::vector<char> block(kBlock);
  // Copying front to back works because write stays below read: a block overwrites only bytes that
  // were already moved or belong to the removed line.
  for (long read = from, write = at; read < length;) {
    const unsigned count = static_cast<unsigned>(std::min<long>(kBlock, length - read));
    if (!ReadAt(*m_file, read, block.data(), count) || !WriteAt(*m_file, write, block.data(), count)) {
      LogWrite(kLogError, "The spam word list " + Path() + " could not be rewritten");
      return false;
    }
    read += count;
    write += count;
  }
  if (!m_file->SetLength(static_cast<unsigned long>(length - (from - at)))) {
    LogWrite(kLogError, "The spam word list " + Path() + " could not be cut short");
    return false;
  }
  m_file->Flush();
  return true;
}

bool CSpamWordList::GetTargetBoxId(double& id) const {
  if (m_dataLength < sizeof id) return false;
  CArchiveReader reader(m_data, sizeof id);
  return reader.ReadDouble(id);
}

std::string CSpamWordList::GetExportFile() const {
  return m_dataLength == 0 ? std::string() : FixedText(m_data, kSpamActionDataSize);
}
