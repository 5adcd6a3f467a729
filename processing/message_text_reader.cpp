// processing/message_text_reader.cpp - the reader's operations, done on the
// text as one string and written back to the memory source.
#include "processing/message_text_reader.h"

#include <cstring>

#include "platform/message_queue.h"
#include "store/address.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_envelope.h"

namespace {

// Holds a template or reply as one in-memory text and edits it by copying it into a string,
// splitting that at the first CR LF and writing the result back. Text comes in from a string, a
// file or another source through CopySource; the readers, setters and expansion calls then share
// m_text, whose position they move. The two setters go through FirstLine and ReplaceText, while
// Transform swaps in a new source. The end holds two separate helpers for message views: a queue
// pump and the filling of a list row.
constexpr unsigned kBlock = 4096;

std::string WholeText(CMemDataSource& text) {
  std::string out;
  text.GetCString(out);
  return out;
}

// Puts the text in place of the source's; what the write returned.
int ReplaceText(CMemDataSource& source, const std::string& text) {
  source.Empty();
  const int written = source.WriteString(text);
  // Leaves the position at 0, so Source() hands out the new text from its start.
  source.SeekToBegin();
  return written;
}

// Copies the whole source; false when it could not be opened or read.
bool CopySource(CHVDataSource& source, std::string& out) {
  // Remembers whether this call did the opening, so that a source the caller already had open is
  // not closed. Its position is not put back.
  bool opened = false;
  if (!source.IsOpen()) {
    if (!source.Open(kOpenRead | kShareDenyNone | kOpenBinary)) return false;
    opened = true;
  }
  source.SeekToBegin();
  bool ok = true;
  char block[kBlock];
  for (;;) {
    const unsigned got = source.Read(block, kBlock);
    // The error value shares the unsigned return with byte counts, so it must be ruled out before
    // append could take it for a length. Blocks read earlier stay in out.
    if (got == kDataSourceError) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out.append(block, got);
  }
  if (opened) source.Close();
  return ok;
}

}  // namespace

CMessageTextReader::CMessageTextReader() : m_text(std::make_unique<CMemDataSource>()) {}

CMessageTextReader::CMessageTextReader(const std::string& text) : m_text(std::make_unique<CMemDataSource>(text)) {}

CMessageTextReader::CMessageTextReader(CHVDataSource& source) : m_text(std::make_unique<CMemDataSource>()) {
  *this = source;
}

// Defined here, where CMemDataSource is complete, because unique_ptr cannot delete a type that the
// header merely declares.
CMessageTextReader::~CMessageTextReader() = default;
// A moved-from reader has a null m_text, which the reading and setting methods dereference
// unchecked: assign to it again or let it go.
CMessageTextReader::CMessageTextReader(CMessageTextReader&&) noexcept = default;
CMessageTextReader& CMessageTextReader::operator=(CMessageTextReader&&) noexcept = default;

CMessageTextReader CMessageTextReader::FromFile(const std::string& path) {
  CMessageTextReader reader;
  CFileDataSource file(path, kBlock);
  std::string text;
  reader.m_isLoaded = CopySource(file, text);
  // After a failed read the partial text is dropped and the reader stays empty, unlike assignment
  // from a source, which keeps what was read.
  if (reader.m_isLoaded) reader.m_text = std::make_unique<CMemDataSource>(text);
  return reader;
}

CMessageTextReader& CMessageTextReader::operator=(CHVDataSource& source) {
  std::string text;
  m_isLoaded = CopySource(source, text);
  // The copy is finished before the old source is destroyed, so the order of these lines matters
  // when a reader is assigned its own Source().
  m_text = std::make_unique<CMemDataSource>(text);
  return *this;
}

CHVDataSource& CMessageTextReader::Source() { return *m_text; }

// For "Subj\r\nText" the line is "Subj" and withEnd is 6. Without a CR LF the whole text is the
// line and withEnd is its size.
bool CMessageTextReader::FirstLine(std::string& line, std::size_t& withEnd) {
  const std::string text = WholeText(*m_text);
  if (text.empty()) return false;
  const std::size_t end = text.find("\r\n");
  line = text.substr(0, end);
  withEnd = end == std::string::npos ? text.size() : end + 2;
  return true;
}

int CMessageTextReader::ReadFirstLine(std::string& line) {
  m_text->SeekToBegin();
  std::size_t withEnd = 0;
  std::string first;
  if (!FirstLine(first, withEnd)) return 0;
  line = first;
  return 1;
}

std::string CMessageTextReader::GetFirstLine() {
  std::string line;
  ReadFirstLine(line);
  return line;
}

int CMessageTextReader::SkipFirstLine() {
  m_text->SeekToBegin();
  const std::size_t length = static_cast<std::size_t>(m_text->GetLength());
  std::string line;
  std::size_t withEnd = 0;
  if (length <= 2 || !FirstLine(line, withEnd)) return 0;
  // "Subj\r\n\r\nText" has length 12 and withEnd 6; 12 is more than 8, so the position becomes 8.
  // With length 8 it becomes 6 and the result is 0.
  if (length > withEnd + 2) {
    m_text->Seek(static_cast<long>(withEnd + 2), kSeekBegin);
    return 1;
  }
  m_text->Seek(static_cast<long>(withEnd), kSeekBegin);
  return 0;
}

int CMessageTextReader::ReadBody(std::string& body) {
  m_text->SeekToBegin();
  const std::string text = WholeText(*m_text);
  // "\r\n" therefore gives 0, while "a\r\n" gives 1 with an empty body.
  if (text.size() < 3) return 0;
  const std::size_t end = text.find("\r\n");
  if (end == std::string::npos) {
    body.clear();  // one line and nothing after it
    return 1;
  }
  // Decision: the text after line 1 is taken whole, zero bytes included.
  body = text.substr(end + 2);
  return 1;
}

std::string CMessageTextReader::GetBody() {
  std::string body;
  ReadBody(body);
  return body;
}

int CMessageTextReader::ReadAll(std::string& text) {
  m_text->SeekToBegin();
  text = WholeText(*m_text);
  return text.empty() ? 0 : 1;
}

bool CMessageTextReader::ReadBytes(void* buffer, unsigned count) {
  m_text->SeekToBegin();
  if (count == 0) return false;
  const unsigned got = m_text->Read(buffer, count);
  return got != 0 && got != kDataSourceError;
}

int CMessageTextReader::SetFirstLine(const std::string& line) {
  try {
    std::string text = WholeText(*m_text);
    std::string first;
    std::size_t withEnd = 0;
    if (FirstLine(first, withEnd)) {
      // The old line end is replaced along with the line, so there is still just one: "New" over
      // "Old\r\nBody" replaces 5 bytes and gives "New\r\nBody".
      text.replace(0, withEnd, line + "\r\n");
    } else {
      text = line + "\r\n";
    }
    return ReplaceText(*m_text, text);
  } catch (...) {
    return 0;
  }
}

int CMessageTextReader::SetBody(const std::string& body) {
  try {
    std::string first;
    std::size_t withEnd = 0;
    // A line 1 without its line end gets one, so the body never joins it.
    return ReplaceText(*m_text, (FirstLine(first, withEnd) ? first : std::string()) + "\r\n" + body);
  } catch (...) {
    return 0;
  }
}

int CMessageTextReader::Expand(CMessageBox* box, const TemplateEnvelope* envelope, CMessage* message,
                               const CAddress* sender, const CAddressArray* recipients, const char* comment) {
  const int result = ExpandTemplate(*m_text, box, envelope, message, sender, recipients, comment);
  m_text->SeekToBegin();
  return result;
}

int CMessageTextReader::Transform(const CAddressArray& recipients) {
  try {
    m_text->SeekToBegin();
    // The expansion reads the old source while writing a second one. The swap comes after it, so
    // an exception midway leaves m_text in place.
    auto result = std::make_unique<CMemDataSource>();
    ExpandRecipientListVariables(recipients, *m_text, *result);
    m_text = std::move(result);
  } catch (...) {
    // Out of memory: the text stays as it was.
  }
  m_text->SeekToBegin();
  return 1;
}

// ---- message-view routines

void PumpWaitingMessages() {
  platform::Message message;
  // Peeking without removal lets the loop see a quit and stop before taking it; messages queued
  // behind the quit stay too.
  while (platform::PeekMessage(message, false) && message.message != platform::kMsgQuit) {
    if (!platform::PeekMessage(message, true)) break;
    platform::DispatchMessage(message);
  }
}

CMessageListItem::CMessageListItem(CMessageEnvelope& envelope, CMessage* message)
    : state(envelope.GetState()),
      created(envelope.GetCreateDate()),
      messageId(message != nullptr ? message->GetMessageID() : envelope.GetMessageID()) {
  if (const CAddress* address = envelope.GetAddress()) recipient = *address;
  // The recipient is set before this return because a row without a message still needs it; the
  // fields below keep their zero defaults.
  if (message == nullptr) return;
  sender.SetInternetEmailAddress(message->GetWhoFrom(), 1);
  wasRead = envelope.GetWasReadStatus();
  lastRead = envelope.GetLastReadDate();
  wasForwarded = envelope.GetWasForwardedStatus();
  priority = envelope.GetPriority();
  length = message->GetLength();
}
