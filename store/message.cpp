// store/message.cpp - the message's files, body access, header fields,
// RFC 822 import and export, and signatures.
#include "store/message.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/common/address_text.h"
#include "core/common/text_conversions.h"
#include "platform/file.h"
#include "platform/ole_date.h"
#include "store/address.h"
#include "store/commit_record.h"
#include "store/message_text.h"
#include "store/mime_parse.h"
#include "store/store_log.h"
#include "store/text_internal.h"

namespace {

// Export copies the body in pieces of this size, so its memory use does not grow with the message.
constexpr unsigned kExportBlock = 10240;
// Serves twice in ImportRFC822: as the size of one read from the source, and as the amount of
// split body text that must gather before a piece goes to the file.
constexpr unsigned kImportBlock = 64 * 1024;
// AddSig looks for the closing delimiter of a multipart body in this many last bytes only. When
// none is found there, the signature is appended to the body without a part of its own.
constexpr long kSignatureWindow = 1024;

using store_text::Lower;

// Compares case exactly, so callers pass text already through Lower and a word in lower case.
bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

const char CMessage::m_szBase64Table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// No path is built here: m_id is still -1, and GetPath forms the path on its first call, normally
// from Initialize.
CMessage::CMessage(const std::string& storeFolder) : m_body(kDefaultDataSourceBuffer) {
  SetStoreFolder(storeFolder);
  m_createDate = platform::OleDateNow();
  m_header.SetMessage(this);
}

CMessage::~CMessage() = default;

// An empty folder gets no slash, which keeps the spool path relative ("stg0/") instead of rooted
// at "/". Dropping the cached path makes the next GetPath use the new folder; m_body keeps its old
// name until Initialize, Create, Open or DeleteFile sets it again.
void CMessage::SetStoreFolder(const std::string& storeFolder) {
  m_storeFolder = storeFolder;
  if (!m_storeFolder.empty() && m_storeFolder.back() != '/') m_storeFolder += '/';
  m_path.clear();
}

void CMessage::Initialize(double id) {
  m_id = id;
  // Must come before GetPath below, which would otherwise return the path cached for the previous
  // id.
  m_path.clear();
  m_body.SetPath(GetPath());
  m_header.SetMessage(this);
}

std::string CMessage::MsgSpoolPath() const {
  // The division below is between integers and drops the remainder: ids 0 to 4999 share "stg0/",
  // 5000 starts "stg1/", and 12345 falls in "stg2/".
  const std::int64_t id = static_cast<std::int64_t>(m_id);
  return m_storeFolder + "stg" + std::to_string(id / kMessagesPerSpoolFolder) + "/";
}

std::string CMessage::GetMessageIDAsStr() const {
  char stem[32];
  // Seven digits are a minimum, not a limit: id 12345 gives "M0003039", and a larger id simply
  // gets a longer name. The cast goes through the signed type first because converting a negative
  // double straight to an unsigned integer is undefined; the initial -1 then prints as sixteen F
  // digits, which still fit in `stem`.
  std::snprintf(stem, sizeof stem, "M%07" PRIX64,
                static_cast<std::uint64_t>(static_cast<std::int64_t>(m_id)));
  return stem;
}

std::string CMessage::GetPath() {
  // Built once and kept, so code that changes m_id or m_storeFolder has to clear m_path as well.
  if (m_path.empty()) m_path = MsgSpoolPath() + GetMessageIDAsStr() + ".msg";
  return m_path;
}

int CMessage::Create() {
  try {
    if (m_body.IsOpen()) m_body.Close();
    EmptyAttachmentList();  // entities found in the old body describe it no more
    m_body.SetPath(GetPath());
    if (!m_body.Open(kOpenBinary | kOpenCreate | kShareExclusive | kOpenReadWrite)) {
      StoreLog(kLogError, "Cannot create the message file " + GetPath() + ": " + m_body.LastErrorText());
      return 0;
    }
    // Header text already held is not counted here; Close or SetLength adds it.
    m_size = 0;
    return 1;
  } catch (...) {
    StoreLogCaught("CMessage::Create");
    return 0;
  }
}

int CMessage::Open() { return Open(kShareDenyWrite); }

int CMessage::Open(unsigned flags) {
  try {
    if (m_body.IsOpen()) m_body.Close();
    m_body.SetPath(GetPath());
    if (!m_body.Open(flags)) return 0;
    // The body's bytes alone; the header's length comes in again with Close or SetLength.
    m_size = static_cast<double>(m_body.GetLength());
    return 1;
  } catch (...) {
    StoreLogCaught("CMessage::Open");
    return 0;
  }
}

void CMessage::Close(bool sync) {
  if (!m_body.IsOpen()) return;
  if (sync) m_body.Flush();
  // Taken while the body is still open, because its length is asked of the open source. A call on
  // a closed body returned above and leaves m_size as it was.
  m_size = static_cast<double>(m_body.GetLength()) + m_header.GetLength();
  m_body.Close();
}

int CMessage::Sync() { return m_body.Sync() ? 1 : 0; }

int CMessage::IsOpen() { return m_body.IsOpen(); }

int CMessage::Exists() {
  try {
    return platform::FileExists(GetPath()) ? 1 : 0;
  } catch (...) {
    StoreLogCaught("CMessage::Exists");
    return 0;
  }
}

bool CMessage::AreFilesLost() try {
  // The size decides when the file can be examined. When it cannot, only a missing file counts as
  // empty: one that exists but gives no identity is taken to hold something, so doubt does not
  // make a message lost.
  auto holdsNothing = [](const std::string& path) {
    platform::FileIdentity identity;
    if (platform::FileIdentityOf(path, identity)) return identity.size == 0;
    return !platform::FileExists(path);
  };
  const std::string header = m_header.GetFilePath();
  const std::string body = GetPath();
  // Emptiness must hold for both files, while an unwritten range in either one is enough. A header
  // of 300 written bytes beside an empty body is therefore not lost.
  return (holdsNothing(header) && holdsNothing(body)) || platform::FileHasUnwrittenRange(header) ||
         platform::FileHasUnwrittenRange(body);
} catch (...) {
  StoreLogCaught("CMessage::AreFilesLost");
  // After an exception the answer is "not lost", which also makes HoldsNoMail answer false.
  return false;
}

bool CMessage::HoldsNoMail() try {
  if (!AreFilesLost()) return false;
  for (const std::string& path : {m_header.GetFilePath(), GetPath()}) {
    // A missing file leaves the stream failed but not bad: the read loop ends at once and the file
    // counts as holding no mail.
    std::ifstream file(path, std::ios::binary);
    if (!file && platform::FileExists(path)) return false;  // unread: kept
    char chunk[65536];
    // The last, shorter read sets the stream's fail state yet still delivers bytes, hence the test
    // of gcount. A file of 70000 zeros is checked as 65536 bytes and then 4464.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
      const std::streamsize n = file.gcount();
      for (std::streamsize i = 0; i < n; ++i) {
        if (chunk[i] != 0) return false;
      }
    }
    // A read error ends the loop just as the end of the file does, but the bytes behind it were
    // never seen, so they cannot be taken for zeros.
    if (file.bad()) return false;
  }
  return true;
} catch (...) {
  StoreLogCaught("CMessage::HoldsNoMail");
  return false;
}

double CMessage::SetLength() {
  try {
    double bodyLength = 0;
    if (m_body.IsOpen()) {
      bodyLength = static_cast<double>(m_body.GetLength());
    } else {
      // A closed body is measured through the file system without being opened. An error, such as
      // a missing file, leaves its length at 0.
      std::error_code error;
      const auto size = std::filesystem::file_size(GetPath(), error);
      if (!error) bodyLength = static_cast<double>(size);
    }
    // A message without a readable header counts its body alone (a read
    // error is logged by ReadHdr).
    if (m_header.GetLength() == 0) static_cast<void>(m_header.ReadHdr());
    m_size = bodyLength + m_header.GetLength();
    return m_size;
  } catch (...) {
    StoreLogCaught("CMessage::SetLength");
    return m_size;
  }
}

int CMessage::DeleteFile() {
  try {
    m_body.Close();
    // A file still there after the removal is a failure (logged here, once,
    // for every caller); one that never existed is not.
    const std::string headerPath = m_header.GetFilePath();
    // Success is judged by the file being gone, not by the removal call alone. The body is tried
    // even when the header stayed, so one failure does not keep the other file.
    const bool headerGone = m_header.DeleteFile() != 0 || !platform::FileExists(headerPath);
    if (!headerGone) StoreLog(kLogError, "Cannot remove the header file " + headerPath);
    // The folder or id may have changed since m_body was last named, so it is pointed at the
    // current path before the removal.
    m_body.SetPath(GetPath());
    const bool bodyGone = m_body.DeleteFile() != 0 || !platform::FileExists(GetPath());
    if (!bodyGone) StoreLog(kLogError, "Cannot remove the message file " + GetPath() + ": " + m_body.LastErrorText());
    return headerGone && bodyGone ? 1 : 0;
  } catch (...) {
    StoreLogCaught("CMessage::DeleteFile");
    return 0;
  }
}

void CMessage::Discard() try {
  // Asked before the removal, since afterwards nothing tells whether there were files. Without
  // any, the folder needs no sync and the record can go directly.
  const bool hadFiles = platform::FileExists(GetPath()) || platform::FileExists(m_header.GetFilePath());
  if (DeleteFile() != 1) return;
  // Decision: the folder's sync before the name goes (a message given up
  // answers no client): a name retired while the removal is not on the
  // disk would leave the files to a home after a power cut.
  if (hadFiles && !platform::SyncPath(MsgSpoolPath())) return;
  RetireUnderWay(m_storeFolder, UnderWay::kCommit, m_id);
} catch (...) {
  StoreLogCaught("CMessage::Discard");
}

// ---------------------------------------------------------------- body access

unsigned CMessage::Read(void* buffer, unsigned count) { return m_body.Read(buffer, count); }

int CMessage::Read(std::string& text) try {
  char buffer[1024];
  // One call takes up to 1024 bytes from the body, and those behind a NUL are dropped from `text`.
  // A chunk starting with NUL thus returns 1 with empty text, while the end of the body and a read
  // error both return 0.
  const unsigned got = m_body.Read(buffer, sizeof buffer);
  text.clear();
  if (got == 0 || got == kDataSourceError) return 0;
  std::size_t length = 0;
  while (length < got && buffer[length] != '\0') ++length;
  text.assign(buffer, length);
  return 1;
} catch (...) {
  StoreLogCaught("CMessage::Read");
  return 0;
}

int CMessage::ReadLine(std::string& line) { return m_body.ReadLine(line); }
int CMessage::ReadString(std::string& line) { return m_body.ReadString(line); }
int CMessage::Write(const void* buffer, unsigned count) { return m_body.Write(buffer, count); }
int CMessage::Write(const std::string& text) { return m_body.WriteString(text); }
int CMessage::WriteString(const std::string& text) { return m_body.WriteString(text); }
int CMessage::WriteString(const char* text) { return m_body.WriteString(text); }
int CMessage::WriteLine(const std::string& text) { return m_body.WriteLine(text); }
long CMessage::Seek(long distance, int origin) { return m_body.Seek(distance, origin); }
void CMessage::SeekToBegin() { m_body.SeekToBegin(); }
unsigned long CMessage::SeekToEnd() { return m_body.SeekToEnd(); }
// m_size keeps its old value until Close or SetLength computes it anew.
int CMessage::Truncate() { return m_body.SetLength(0); }

long CMessage::Find(const char* text, long start, int caseSensitive, long range) {
  return m_body.Find(text, start, caseSensitive, range);
}

// ---------------------------------------------------------------- accessors

void CMessage::SetTime(std::int64_t seconds) {
  double date = 0;
  // A time that cannot be converted leaves the creation date unchanged.
  if (platform::OleDateFromUnixTime(seconds, date)) m_createDate = date;
}

void CMessage::SetWhoFrom(const std::string& text) {
  m_whoFrom = text;
  TrimText(m_whoFrom);
}

void CMessage::SetWhoFrom(const CAddress& address) { m_whoFrom = address.GetInternetEmailAddress(); }

// ---------------------------------------------------------------- header fields

std::string CMessage::GetFromInternetHeader(const std::string& name) {
  return HeaderFieldValue(m_header.GetEnvelope(), name);
}

int CMessage::SetInternetHeaderLine(const std::string& name, const std::string& value) try {
  // The change is made on a copy, so a refused name leaves the header text untouched.
  std::string text = m_header.GetEnvelope();
  if (!SetHeaderField(text, name, value)) return 0;
  m_header = text;
  return 1;
} catch (...) {
  StoreLogCaught("CMessage::SetInternetHeaderLine");
  return 0;
}

int CMessage::CountReceived() { return CountHeaderFields(m_header.GetEnvelope(), "Received:"); }

std::string CMessage::GetInternetSubject() { return Field("SUBJECT:"); }

std::string CMessage::GetInternetFrom() {
  try {
    std::string value = Field("FROM:");
    // Without a From field the envelope sender stands in; either value is then reduced to its
    // address by the parser.
    if (value.empty()) value = m_whoFrom;
    std::string box;
    std::string domain;
    std::string name;
    ParseAddressText(value, box, domain, name, 0);
    return box + "@" + domain;
  } catch (...) {
    StoreLogCaught("CMessage::GetInternetFrom");
    return std::string();
  }
}

std::string CMessage::GetInternetReplyTo() {
  const std::string value = Field("REPLY-TO:");
  // A Reply-To value is returned as the field holds it, whereas the From fallback comes back as a
  // bare box@domain.
  return value.empty() ? GetInternetFrom() : value;
}

std::string CMessage::GetErrorsTo() {
  const std::string value = Field("Errors-To:");
  return value.empty() ? m_whoFrom : value;
}

int CMessage::IsAutoreply() { return Contains(Lower(Field("Auto-Submitted:")), "auto-replied") ? 1 : 0; }

int CMessage::IsAutoSubmitted() {
  try {
    // The keyword is the value up to a parameter or a comment; "no" marks a
    // message written by a person.
    std::string keyword = Lower(Field("Auto-Submitted:"));
    keyword = keyword.substr(0, keyword.find_first_of(";("));
    TrimText(keyword);
    return !keyword.empty() && keyword != "no" ? 1 : 0;
  } catch (...) {
    StoreLogCaught("CMessage::IsAutoSubmitted");
    return 0;
  }
}

int CMessage::IsMimeEncoded(const char* text) {
  try {
    const std::string value = Field("MIME-Version:");
    if (value.empty()) return 0;
    // A null `text` accepts any version; otherwise the value has to contain it.
    return text == nullptr || value.find(text) != std::string::npos ? 1 : 0;
  } catch (...) {
    StoreLogCaught("CMessage::IsMimeEncoded");
    return 0;
  }
}

int CMessage::GetPriorityFromHdr() {
  try {
    const std::string priority = Lower(Field("X-Priority:"));
    if (!priority.empty()) {
      // The order of these tests matters, since the words are matched as substrings: "highest"
      // contains "high" and "lowest" contains "low", so the longer word is tried first. "5
      // (Lowest)" gives 0, where testing "low" first would give 2. A value matching none of them
      // falls through to the other two fields.
      if (Contains(priority, "1") || Contains(priority, "highest")) return 8;
      if (Contains(priority, "2") || Contains(priority, "high")) return 6;
      if (Contains(priority, "3") || Contains(priority, "normal")) return 4;
      if (Contains(priority, "5") || Contains(priority, "lowest")) return 0;
      if (Contains(priority, "4") || Contains(priority, "low")) return 2;
    }
    const std::string importance = Lower(Field("Importance:"));
    if (Contains(importance, "high")) return 8;
    if (Contains(importance, "low")) return 0;
    const std::string msMail = Lower(Field("X-MSMail-Priority:"));
    if (Contains(msMail, "high")) return 8;
    if (Contains(msMail, "low")) return 0;
    if (Contains(msMail, "normal")) return 4;
    return -1;
  } catch (...) {
    StoreLogCaught("CMessage::GetPriorityFromHdr");
    return -1;
  }
}

// ---------------------------------------------------------------- import and export

int CMessage::ImportRFC822(CHVDataSource& source) {
  try {
    bool opened = false;
    if (!source.IsOpen()) {
      if (!source.Open(kOpenBinary | kShareDenyNone | kOpenRead)) return 0;
      opened = true;
    }
    // Closes the source on every way out, exceptions included, but only if it was opened here; a
    // source the caller had open stays open.
    struct CloseOnExit {
      CHVDataSource& source;
      bool opened;
      ~CloseOnExit() {
        if (opened) source.Close();
      }
    } closer{source, opened};
    // Comes after the source is known to be open, because Create empties the body file: a source
    // that cannot be opened costs the message nothing.
    if (!Create()) return 0;
    // Stored as every road in stores a text (store/message_text.h).
    CMessageTextSplitter text;
    // Without `all`, text waits until a full block has gathered, so small pieces do not each cause
    // a write; with it, the remainder goes out whatever its size. Having nothing to write counts
    // as success.
    auto writeBody = [&](bool all) {
      if (text.Body().empty() || (!all && text.Body().size() < kImportBlock)) return true;
      const std::string body = text.TakeBody();
      if (m_body.Write(body.data(), static_cast<unsigned>(body.size()))) return true;
      StoreLog(kLogError, "Cannot write the message file " + GetPath() + ": " + m_body.LastErrorText());
      return false;
    };
    std::vector<char> block(kImportBlock);
    for (;;) {
      const unsigned got = source.Read(block.data(), kImportBlock);
      if (got == kDataSourceError) {
        StoreLog(kLogError, "Cannot read the message to import into " + GetPath());
        return 0;
      }
      if (got == 0) break;
      text.Add(std::string_view(block.data(), got));
      if (!writeBody(false)) return 0;
    }
    text.Finish();
    if (!writeBody(true)) return 0;
    const std::string header = StoredHeader(text.Header());
    // Replaced only once the whole body is written, so an import that fails earlier keeps the old
    // header text, although the old body is already gone. The next line reads the sender from this
    // new header and must follow it.
    m_header = header;
    SetWhoFrom(GetInternetFrom());
    // The body stays open after a successful import, placed at its start for the caller to read.
    m_body.SeekToBegin();
    m_size = static_cast<double>(m_body.GetLength()) + m_header.GetLength();
    return 1;
  } catch (...) {
    StoreLogCaught("CMessage::ImportRFC822");
    return 0;
  }
}

int CMessage::Export(const std::string& directory, const std::string& name) {
  try {
    // With no name given, id 1 exported to "/tmp/out" becomes "/tmp/out/M0000001.eml".
    const std::string fileName = name.empty() ? GetMessageIDAsStr() + ".eml" : name;
    if (directory.empty() || directory.back() == '/') return Export(directory + fileName);
    return Export(directory + "/" + fileName);
  } catch (...) {
    StoreLogCaught("CMessage::Export");
    return 0;
  }
}

int CMessage::Export(const std::string& path) {
  try {
    // Open closes a body that is already open and opens it again for reading, and the body is
    // closed when the export ends. A caller in the middle of reading or writing loses its
    // position.
    if (!Open(kShareDenyWrite)) return 0;
    m_body.SeekToBegin();
    const std::string header = m_header.GetEnvelope();
    CFileDataSource target(path);
    if (!target.Open(kOpenCreate | kShareDenyNone | kOpenWrite)) {
      StoreLog(kLogError, "Cannot create " + path + ": " + target.LastErrorText());
      m_body.Close();
      return 0;
    }
    bool ok = target.WriteString(header) != 0;
    std::vector<char> block(kExportBlock);
    while (ok) {
      const unsigned got = m_body.Read(block.data(), kExportBlock);
      // An error and the end of the body both leave the loop, but only the error clears `ok`,
      // which later removes the partial file.
      if (got == kDataSourceError) ok = false;
      if (got == 0 || !ok) break;
      ok = target.Write(block.data(), got) != 0;
    }
    target.Close();
    m_body.Close();
    if (!ok) {
      StoreLog(kLogError, "Cannot export the message " + GetPath() + " to " + path);
      target.DeleteFile();
      return 0;
    }
    return 1;
  } catch (...) {
    StoreLogCaught("CMessage::Export");
    return 0;
  }
}

// ---------------------------------------------------------------- signatures

int CMessage::AddSig(const std::string& signature) {
  try {
    std::string text = signature;
    ConvertLFToCRLF(text);
    bool opened = false;
    // An open body is used as it is and left open, so the caller must have opened it for writing.
    if (!m_body.IsOpen()) {
      if (!Open(kOpenReadWrite | kShareExclusive | kOpenBinary)) return 0;
      opened = true;
    }
    bool ok = true;
    std::string boundary;
    bool newPart = false;
    if (IsMimeEncoded() && !GetFromInternetHeader("Content-Type: Multipart").empty()) {
      boundary = MimeBoundaryOf(GetFromInternetHeader("Content-Type:"));
    }
    if (!boundary.empty()) {
      const std::string closeDelimiter = "\r\n--" + boundary + "--\r\n";
      const long length = m_body.GetLength();
      // A body shorter than the window is read whole: 300 bytes are read from offset 0, while 5000
      // bytes are read from 3976.
      const long window = std::min(length, kSignatureWindow);
      std::string tail(static_cast<std::size_t>(window), '\0');
      if (m_body.Seek(length - window, kSeekBegin) >= 0) {
        unsigned got = 0;
        // A single read may return less than asked, so reading goes on until the window is full,
        // the body ends or an error comes; the tail is then cut to what arrived.
        while (got < tail.size()) {
          const unsigned n = m_body.Read(tail.data() + got, static_cast<unsigned>(tail.size()) - got);
          if (n == 0 || n == kDataSourceError) break;
          got += n;
        }
        tail.resize(got);
        // The last occurrence is the one that closes the multipart; an earlier one may be quoted
        // text.
        const std::size_t at = tail.rfind(closeDelimiter);
        // Goes back onto the old closing delimiter, so that the new part overwrites it. With a
        // body of 5000 bytes and a match at 1000 in the tail, writing starts at 3976 + 1000 =
        // 4976.
        if (at != std::string::npos &&
            m_body.Seek(length - window + static_cast<long>(at), kSeekBegin) >= 0) {
          newPart = true;
          ok = m_body.WriteString("\r\n--" + boundary + "\r\n") &&
               m_body.WriteString("Content-Type: text/plain; charset=\"us-ascii\"\r\n") &&
               m_body.WriteString("Content-Transfer-Encoding: 7BIT\r\n\r\n") &&
               m_body.SetEndOfFile();  // an epilogue after the old delimiter goes
        }
      }
    }
    // In a multipart body this follows the part headers just written; otherwise it follows the
    // last byte of the body.
    if (ok) ok = m_body.Seek(0, kSeekEnd) >= 0 && m_body.WriteString(text);
    // The old closing delimiter was overwritten above, so the multipart has to be closed again
    // behind the signature.
    if (ok && newPart) ok = m_body.WriteString("\r\n--" + boundary + "--\r\n");
    if (!ok)
      StoreLog(kLogError, "Cannot add a signature to " + GetPath() + ": " + m_body.LastErrorText());
    // Close flushes the body and updates the size itself; for a body the caller keeps open, the
    // size is brought up to date here instead.
    if (opened) {
      Close();
    } else {
      m_size = static_cast<double>(m_body.GetLength()) + m_header.GetLength();
    }
    return ok ? 1 : 0;
  } catch (...) {
    StoreLogCaught("CMessage::AddSig");
    return 0;
  }
}
