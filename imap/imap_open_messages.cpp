// imap/imap_open_messages.cpp - the messages kept open for the process's
// FETCH commands.
#include "imap/imap_open_messages.h"

#include <algorithm>
#include <utility>

#include "platform/service_process.h"
#include "platform/thread.h"

namespace {

// Each message kept holds its header file open: at most 1,024, and no more
// than a sixteenth of the files the process may open.
constexpr size_t kMaxKept = 1024;
constexpr size_t kMinKept = 16;
constexpr size_t kMaxKeptBytes = size_t{32} << 20;
constexpr size_t kMaxKeptMessage = size_t{4} << 20;
// Decision: a header file being rewritten is waited for in steps of 100 ms
// for at most ten seconds; a rewrite takes a moment, and a session is not
// held longer: after that the message is answered as unreadable.
constexpr int kHeaderTries = 100;
constexpr uint32_t kHeaderRetryMs = 100;

using Got = ImapOpenMessages::Got;

// Opens the header file for reading, keeping its rewrites out, waiting
// while one holds it.
// Decision: the header is held under the shared whole-file lock alone (an
// open and a flock), not under the share records (a gate, an ask, two
// records and a release more). That is sound because the one writer of a
// header file, the store's rewrite of it, opens it to deny all, which takes
// the exclusive whole-file lock without waiting, before it empties the file:
// it is refused while this lock is held (and waits, as for a reader with
// records), and this open is refused while it holds its own. Readers with
// share records and this one do not refuse each other.
Got OpenHeader(platform::File* file, const std::string& path, std::string* error) {
  for (int attempt = 0;; ++attempt) {
    if (file->OpenReadUnderWholeFileLock(path)) return Got::kRead;
    if (file->LastError() == platform::FileError::NotFound) return Got::kHeaderMissing;
    if (file->LastError() != platform::FileError::SharingViolation || attempt + 1 >= kHeaderTries) break;
    platform::SleepMs(kHeaderRetryMs);
  }
  *error = "cannot open " + path + ": " + file->LastErrorText();
  return Got::kFailed;
}

// The whole file into `bytes`: reads until one comes back short (one read
// for a header under 64 KB, no size asked).
Got ReadWhole(platform::File* file, std::string* bytes, std::string* error) {
  if (file->AppendAll(*bytes)) return Got::kRead;
  *error = "cannot read " + file->Path() + ": " + file->LastErrorText();
  return Got::kFailed;
}

}  // namespace

ImapOpenMessages& ImapOpenMessages::Process() {
  static ImapOpenMessages* const set = new ImapOpenMessages();
  return *set;
}

ImapOpenMessages::ImapOpenMessages()
    : m_maxKept(std::clamp<size_t>(static_cast<size_t>(platform::RaiseOpenFileLimit() / 16), kMinKept, kMaxKept)) {}

ImapOpenMessages::~ImapOpenMessages() = default;

ImapOpenMessages::Use::Use(ImapOpenMessages& set) : m_set(set) {
  std::scoped_lock lock(m_set.m_mutex);
  ++m_set.m_uses;
}

ImapOpenMessages::Use::~Use() {
  std::list<Kept> gone;
  {
    std::scoped_lock lock(m_set.m_mutex);
    if (--m_set.m_uses == 0) {
      gone.swap(m_set.m_kept);
      m_set.m_index.clear();
      m_set.m_keptBytes = 0;
    } else {
      m_set.Drop(&gone);
    }
    m_set.CountKept();
  }
  // `gone` closes its files here, outside the lock.
}

void ImapOpenMessages::Drop(std::list<Kept>* gone) {
  // Newest first: the ones held too long are at the end.
  const auto now = std::chrono::steady_clock::now();
  while (!m_kept.empty() && (m_kept.size() > m_maxKept || m_keptBytes > kMaxKeptBytes ||
                             now - m_kept.back().since >= m_hold)) {
    m_keptBytes -= m_kept.back().bytes->size();
    m_index.erase(m_kept.back().headerPath);
    gone->splice(gone->end(), m_kept, std::prev(m_kept.end()));
  }
}

void ImapOpenMessages::CountKept() {
  const size_t counted = m_share.Bytes();
  const size_t step = size_t{1} << 20;
  if (m_keptBytes == 0 || m_keptBytes >= counted + step || m_keptBytes + step <= counted) m_share.Set(m_keptBytes);
}

ImapOpenMessages::Got ImapOpenMessages::Read(const std::string& headerPath, const std::string& bodyPath,
                                             std::shared_ptr<const std::string>* bytes, std::string* error) {
  std::list<Kept> gone;
  {
    std::scoped_lock lock(m_mutex);
    Drop(&gone);
    CountKept();
    const auto found = m_index.find(headerPath);
    if (found != m_index.end()) {
      *bytes = found->second->bytes;
      return Got::kRead;
    }
  }
  gone.clear();
  // Read outside the lock: sessions reading different messages never wait
  // for each other here.
  Kept read;
  Got got = OpenHeader(&read.header, headerPath, error);
  auto text = std::make_shared<std::string>();
  if (got == Got::kRead) got = ReadWhole(&read.header, text.get(), error);
  if (got != Got::kRead) return got;
  // Decision: the body file is read without share records (an open, a read
  // and a close instead of a dozen calls): a stored body is never written in
  // place, only replaced whole by a rename, and a file removed or renamed
  // over while it is open stays readable as it was, so the read gives a
  // whole body, that of the moment it was opened.
  switch (platform::AppendWholeFileUnshared(bodyPath, *text, *error)) {
    case platform::WholeFileRead::kRead: break;
    // A message whose body file is gone is never served as its header alone.
    case platform::WholeFileRead::kMissing: return Got::kBodyMissing;
    default:
      *error = "cannot read " + bodyPath + ": " + *error;
      return Got::kFailed;
  }
  *bytes = text;
  if (text->size() > kMaxKeptMessage) return Got::kRead;
  read.headerPath = headerPath;
  read.bytes = std::move(text);
  read.since = std::chrono::steady_clock::now();
  std::scoped_lock lock(m_mutex);
  // Decision: kept only while another FETCH runs beside the reader's (two
  // Uses or more): a FETCH alone never reads a message twice, and keeping
  // what it reads held its header files open and its memory growing, page
  // after fresh page. Without it `read` closes its files here and the
  // bytes go with the caller's last reference.
  if (m_uses < 2) return Got::kRead;
  if (m_index.count(headerPath) != 0) return Got::kRead;  // another session kept it meanwhile
  m_keptBytes += read.bytes->size();
  m_kept.push_front(std::move(read));
  m_index.emplace(headerPath, m_kept.begin());
  Drop(&gone);
  CountKept();
  return Got::kRead;
}

ImapOpenMessages::Got ImapOpenMessages::ReadHeader(const std::string& headerPath, std::string* bytes,
                                                   std::string* error) {
  bytes->clear();
  platform::File header;
  Got got = OpenHeader(&header, headerPath, error);
  if (got == Got::kRead) got = ReadWhole(&header, bytes, error);
  if (got != Got::kRead) bytes->clear();
  return got;
}

size_t ImapOpenMessages::KeptCount() {
  std::scoped_lock lock(m_mutex);
  return m_kept.size();
}

void ImapOpenMessages::SetHoldForTest(std::chrono::milliseconds hold) {
  std::scoped_lock lock(m_mutex);
  m_hold = hold;
}
