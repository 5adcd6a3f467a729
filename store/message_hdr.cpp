// store/message_hdr.cpp - header field rules and the ".hdr" file.
#include "store/message_hdr.h"

#include "platform/file.h"
#include "platform/thread.h"
#include "store/message.h"
#include "store/store_log.h"
#include "store/text_internal.h"

namespace {

// Looks up, replaces, adds and counts named fields in a header held as one string, and moves that
// string between a CMessageHdr and its file on disk. The field functions share FindFieldStart,
// which searches an uppercased copy and returns an offset that is then applied to the original
// text, so uppercasing must not change the length. CMessageHdr holds the text and a changed flag:
// assigning or appending sets the flag, and a successful ReadHdr or WriteHdr clears it. Both file
// methods open through OpenWaiting, which repeats a refused open up to 5001 times with 100 ms
// pauses, about 500 seconds.
constexpr int kHeaderFileTries = 5001;  // about eight minutes in all
constexpr unsigned kHeaderRetryMs = 100;

using store_text::Upper;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where the field begins: offset 0, or just after an LF. npos when absent.
std::size_t FindFieldStart(const std::string& upperHeader, const std::string& upperName,
                           std::size_t from = 0) {
  if (upperName.empty()) return std::string::npos;
  if (from == 0 && upperHeader.compare(0, upperName.size(), upperName) == 0) return 0;
  // The search starts one character before `from`, so a field beginning exactly at `from` is still
  // found by its LF. At 0 there is no character before it, and the subtraction would wrap around.
  const std::size_t hit = upperHeader.find("\n" + upperName, from == 0 ? 0 : from - 1);
  return hit == std::string::npos ? hit : hit + 1;
}

// Opens the header file, waiting while other handles' share modes refuse
// it. Decision: only a sharing conflict is waited for; a missing file, a
// full disk or any other failure ends the attempts at once.
bool OpenWaiting(platform::File& file, const std::string& path, platform::FileAccess access,
                 platform::FileShare share, platform::FileCreate create) {
  for (int attempt = 0; attempt < kHeaderFileTries; ++attempt) {
    if (file.Open(path, access, share, create)) return true;
    // LastError must be looked at before the next Open, since it alone tells a lock worth waiting
    // for from a lasting failure.
    if (file.LastError() != platform::FileError::SharingViolation) return false;
    platform::SleepMs(kHeaderRetryMs);
  }
  return false;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::string HeaderFieldValue(const std::string& header, const std::string& name) {
  try {
    const std::string upperName = Upper(name);
    const std::size_t start = FindFieldStart(Upper(header), upperName);
    if (start == std::string::npos) return std::string();
    std::string value = header.substr(start + upperName.size());
    std::size_t search = 0;
    // Each pass either joins one folded line or cuts the value at its real end. For " from
    // a\r\n\tby b\r\n" the first LF is at 8 and the CR at 7, so two characters go at 7 and the
    // search resumes on the tab. The next LF ends the value, which is trimmed to "from a\tby b".
    for (;;) {
      const std::size_t lf = value.find('\n', search);
      if (lf == std::string::npos) break;
      if (lf + 1 < value.size() && IsBlank(value[lf + 1])) {
        // A folded line: drop the line break, keep the blank or tab.
        const bool hasCR = lf > 0 && value[lf - 1] == '\r';
        const std::size_t cut = hasCR ? lf - 1 : lf;
        value.erase(cut, lf + 1 - cut);
        search = cut;
        continue;
      }
      const bool hasCR = lf > 0 && value[lf - 1] == '\r';
      value.resize(hasCR ? lf - 1 : lf);
      break;
    }
    value = store_text::Trimmed(value);
    return value;
  } catch (...) {
    StoreLogCaught("HeaderFieldValue");
    return std::string();
  }
}

std::string HeaderValueOneLine(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] != '\r' && value[i] != '\n') {
      out += value[i++];
      continue;
    }
    while (i < value.size() && (value[i] == '\r' || value[i] == '\n')) ++i;
    // The blank itself is copied by the next pass, so "a\r\n\tb" gives "a\tb", while "a\r\nb"
    // gives "a b". A run at the very end of the value becomes one blank.
    if (i < value.size() && IsBlank(value[i])) continue;  // a fold keeps its blank
    out += ' ';
  }
  return out;
}

int SetHeaderField(std::string& header, const std::string& name, const std::string& value) {
  try {
    std::string givenName = name;
    // A name given as "Subject: " must match a header that has no blank after the colon, and one
    // blank is added again when the field is written.
    store_text::TrimRight(givenName);
    if (givenName.empty() || HasLineBreak(givenName)) return 0;
    // Cleaning comes before the value is joined to the header; otherwise "a\r\nBcc: x" would start
    // a second field.
    const std::string cleanValue = HeaderValueOneLine(value);
    const std::string upperName = Upper(givenName);
    const std::size_t start = FindFieldStart(Upper(header), upperName);
    if (start != std::string::npos) {
      const std::size_t nameEnd = start + upperName.size();
      // A content type broken after a semicolon goes on in the next line even
      // without a leading blank.
      const bool semicolonContinues = start > 0 && upperName == "CONTENT-TYPE:";
      std::size_t lf = header.find('\n', nameEnd);
      // Moves lf to the line end that closes the whole old value, passing over each continuation
      // line. If only the first line were replaced, the rest of the old value would stay behind
      // and attach itself to the new one.
      while (lf != std::string::npos && lf + 1 < header.size()) {
        const bool folded = IsBlank(header[lf + 1]);
        const std::size_t lineEnd = (lf > 0 && header[lf - 1] == '\r') ? lf - 1 : lf;
        const bool afterSemicolon = semicolonContinues && lineEnd > nameEnd && header[lineEnd - 1] == ';';
        // An empty line stops the walk even after a semicolon, so the separator that ends the
        // header is never taken as part of the value.
        const bool endOfHeader = header[lf + 1] == '\r' || header[lf + 1] == '\n';
        if (endOfHeader || (!folded && !afterSemicolon)) break;
        lf = header.find('\n', lf + 1);
      }
      std::string rest;
      if (lf != std::string::npos) {
        // The rest begins with the old line end, so the new value needs none of its own. In "A:
        // 1\r\nA: 2" the name ends at 2 and the LF is at 5, so the rest starts at the CR at 4. A
        // field that ends the text without an LF leaves the rest empty and still has no line end
        // afterwards.
        const std::size_t restStart = (lf > nameEnd && header[lf - 1] == '\r') ? lf - 1 : lf;
        rest = header.substr(restStart);
      }
      std::string head = header.substr(0, nameEnd);
      store_text::TrimRight(head);
      header = head + " " + cleanValue + rest;
      return 1;
    }
    // Decision: an empty header becomes the one field and the empty line; a
    // leading empty line would end the header before the field.
    if (header == "\r\n") header.clear();
    // Takes away the closing empty line so that the field lands before it: "To: x\r\n\r\n" shrinks
    // from 9 to 7 characters, and the append below puts the empty line back.
    if (header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0) {
      header.resize(header.size() - 2);
    }
    // A last line without CRLF has to be closed first, or the new field would run on in that line.
    if (!header.empty() && (header.size() < 2 || header.compare(header.size() - 2, 2, "\r\n") != 0)) {
      header += "\r\n";
    }
    header += givenName + " " + cleanValue + "\r\n\r\n";
    return 1;
  } catch (...) {
    StoreLogCaught("SetHeaderField");
    return 0;
  }
}

int CountHeaderFields(const std::string& header, const std::string& name) {
  try {
    const std::string upperHeader = Upper(header);
    const std::string upperName = Upper(name);
    int count = 0;
    std::size_t at = FindFieldStart(upperHeader, upperName);
    while (at != std::string::npos) {
      ++count;
      // Passing at + 1 goes beyond the LF that gave this hit and is never 0, so neither this field
      // nor the one at offset 0 is counted twice.
      at = FindFieldStart(upperHeader, upperName, at + 1);
    }
    return count;
  } catch (...) {
    StoreLogCaught("CountHeaderFields");
    return 0;
  }
}

// Copies the text as held, without reading the file. The copy points to the same message, so a
// copy whose text is empty can still load it later.
CMessageHdr::CMessageHdr(const CMessageHdr& other)
    : m_message(other.m_message), m_text(other.m_text), m_changed(other.m_changed) {}

CMessageHdr& CMessageHdr::operator=(const CMessageHdr& other) {
  if (this != &other) {
    // GetEnvelope may load the file into its object, which a const source does not allow, so a
    // copy does the reading. m_message is left alone: this header takes over the text but keeps
    // its own file.
    CMessageHdr source(other);
    m_text = source.GetEnvelope();
    m_changed = true;
  }
  return *this;
}

std::string CMessageHdr::GetFilePath() const {
  if (m_message == nullptr) return std::string();
  return m_message->MsgSpoolPath() + m_message->GetMessageIDAsStr() + ".hdr";
}

int CMessageHdr::ReadHdr() {
  try {
    const std::string path = GetFilePath();
    // A missing file is an ordinary result and returns 0 without a log entry, unlike a failed open
    // or read.
    if (path.empty() || !platform::FileExists(path)) return 0;
    platform::File file;
    if (!OpenWaiting(file, path, platform::FileAccess::Read, platform::FileShare::DenyWrite,
                     platform::FileCreate::OpenExisting)) {
      StoreLog(kLogError, "Cannot open the header file " + path + ": " + file.LastErrorText());
      return 0;
    }
    const std::int64_t size = file.Size();
    if (size < 0) return 0;
    std::string text(static_cast<std::size_t>(size), '\0');
    const std::int64_t got = file.ReadAt(0, text.data(), size);
    if (got < 0) {
      StoreLog(kLogError, "Cannot read the header file " + path + ": " + file.LastErrorText());
      return 0;
    }
    text.resize(static_cast<std::size_t>(got));  // never more than the file holds
    // The held text is replaced only after the read succeeded, so a failure leaves text and flag
    // as they were. Success discards unsaved changes.
    m_text = std::move(text);
    m_changed = false;
    return 1;
  } catch (...) {
    StoreLogCaught("CMessageHdr::ReadHdr");
    return 0;
  }
}

int CMessageHdr::WriteHdr(bool sync) {
  try {
    const std::string path = GetFilePath();
    if (path.empty()) return 0;
    platform::File file;
    // DenyAll conflicts with any handle still reading the file, so the writer waits for readers to
    // finish, and they wait for it.
    if (!OpenWaiting(file, path, platform::FileAccess::ReadWrite, platform::FileShare::DenyAll,
                     platform::FileCreate::CreateAlways)) {
      StoreLog(kLogError, "Cannot create the header file " + path + ": " + file.LastErrorText());
      return 0;
    }
    // The header reaches the disk before the caller counts the message as
    // stored.
    if (!file.WriteAt(0, m_text.data(), static_cast<std::int64_t>(m_text.size())) || (sync && !file.Flush())) {
      StoreLog(kLogError, "Cannot write the header file " + path + ": " + file.LastErrorText());
      return 0;
    }
    if (!file.Close()) return 0;
    // Reached only after the write, any requested flush and the close succeeded; until then the
    // text still counts as changed.
    m_changed = false;
    return 1;
  } catch (...) {
    StoreLogCaught("CMessageHdr::WriteHdr");
    return 0;
  }
}

// Removes only the file. Text and flag stay, so GetEnvelope still returns a text that is held.
int CMessageHdr::DeleteFile() {
  const std::string path = GetFilePath();
  return !path.empty() && platform::RemoveFile(path) ? 1 : 0;
}

std::string CMessageHdr::GetEnvelope() {
  // A missing header reads as empty (a read error is logged by ReadHdr).
  if (m_text.empty()) static_cast<void>(ReadHdr());
  return m_text;
}

CMessageHdr& CMessageHdr::operator=(const std::string& text) {
  m_text = text;
  m_changed = true;
  return *this;
}

CMessageHdr& CMessageHdr::operator=(const char* text) {
  m_text = text != nullptr ? text : "";
  m_changed = true;
  return *this;
}

// Appends to the text as held. On a header not yet loaded this makes the text non-empty, and
// GetEnvelope then no longer reads the file; load first to extend a stored header.
CMessageHdr& CMessageHdr::operator+=(const char* text) {
  if (text != nullptr) m_text += text;
  m_changed = true;
  return *this;
}

CMessageHdr& CMessageHdr::operator+=(CMessageHdr& other) {
  m_text += other.GetEnvelope();
  m_changed = true;
  return *this;
}

std::string CMessageHdr::Mid(int first, int count) const {
  if (first < 0) first = 0;
  // substr throws when the start lies beyond the end, so such a start is answered here with an
  // empty string.
  if (static_cast<std::size_t>(first) >= m_text.size()) return std::string();
  return count < 0 ? m_text.substr(first) : m_text.substr(first, count);
}

std::string CMessageHdr::Left(int count) const {
  // A negative count would turn into a huge unsigned length and return the whole text.
  return count <= 0 ? std::string() : m_text.substr(0, count);
}

std::string CMessageHdr::Right(int count) const {
  if (count <= 0) return std::string();
  const std::size_t n = std::min(m_text.size(), static_cast<std::size_t>(count));
  return m_text.substr(m_text.size() - n);
}
