// upgrade/store3.cpp - reading the tables and files of an older-generation
// store.
#include "upgrade/store3.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/common/text_conversions.h"
#include "platform/ole_date.h"
#include "core/list_files.h"
#include "platform/thread.h"
#include "tables/d4all.h"
#include "tables/index4.h"

namespace {

// Decision: a side file another program holds is tried a few times over
// about a second, not for a quarter of an hour: the import reports it and
// goes on without waiting on a server that was left running.
constexpr int kOpenAttempts = 10;
// Nine pauses fall between the ten attempts, none after the last, so a file that stays held costs
// about 0.9 seconds before the read gives up.
constexpr uint32_t kOpenRetryMs = 100;
constexpr int64_t kReadChunk = 64 * 1024;
// Message ids are whole numbers a double holds exactly.
constexpr double kMaxMessageId = 9007199254740992.0;  // 2^53

// A NaN fails the first comparison and so is refused. Zero and 2^53 themselves pass; 2.5 fails the
// floor test.
bool IsMessageId(double id) { return id >= 0 && id <= kMaxMessageId && id == std::floor(id); }

// A message id for a message text; any number a damaged table holds.
std::string IdText(double id) {
  // The cast comes after the check because converting a negative, oversized or NaN double to an
  // integer type is undefined.
  if (IsMessageId(id)) return std::to_string(static_cast<unsigned long long>(id));
  char text[64];
  std::snprintf(text, sizeof text, "%g", id);
  return text;
}

// Takes a fixed-width field as text. The bytes need no terminating NUL: strnlen stops at the first
// NUL or at length, whichever comes first. Leading blanks are kept.
std::string TrimmedRight(const char* bytes, std::size_t length) {
  std::string text(bytes, strnlen(bytes, length));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// "yyyymmddhhmmss" in local time; false when it is not such a date.
bool ParseStampDate(const std::string& text, double& out) {
  // Characters after the fourteenth are ignored, so a wider field still parses.
  if (text.size() < 14) return false;
  for (std::size_t i = 0; i < 14; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  // The digit check above is what lets std::stoi run without throwing. "20200102030405" gives
  // 2020, 1, 2, 3, 4 and 5. Whether the parts form a real date is left to OleDateFromParts, whose
  // result is returned.
  auto number = [&text](std::size_t at, std::size_t width) { return std::stoi(text.substr(at, width)); };
  platform::DateTimeParts parts;
  parts.year = number(0, 4);
  parts.month = number(4, 2);
  parts.day = number(6, 2);
  parts.hour = number(8, 2);
  parts.minute = number(10, 2);
  parts.second = number(12, 2);
  return platform::OleDateFromParts(parts, out);
}

}  // namespace

// ------------------------------------------------------------- whole files

bool CWholeFile::Read(std::string& text) {
  // After one successful read the text comes from memory, and later changes to the file are not
  // seen until SetPath clears m_isRead.
  if (m_isRead) {
    text = m_text;
    return true;
  }
  m_text.clear();
  platform::File file;
  bool opened = false;
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    opened = file.Open(m_path, platform::FileAccess::Read, platform::FileShare::DenyWrite,
                       platform::FileCreate::OpenExisting);
    if (opened) break;
    // A missing file is an answer, not a failure, so it ends the retries at once. It is remembered
    // as read with the empty m_text, so a file created later is not noticed for this path.
    if (file.LastError() == platform::FileError::NotFound) {
      m_isRead = true;
      text.clear();
      return true;
    }
    if (attempt + 1 < kOpenAttempts) platform::SleepMs(kOpenRetryMs);
  }
  // m_isRead stays false on this and the other failures, so a later call tries the file again, and
  // the caller's text is left as it was.
  if (!opened) return false;
  const int64_t size = file.Size();
  // The size only shows whether the file can be queried. The loop below does not rely on it and
  // reads until a read returns no bytes.
  if (size < 0) return false;
  std::string content;
  int64_t offset = 0;
  while (true) {
    std::string chunk(static_cast<std::size_t>(kReadChunk), '\0');
    const int64_t got = file.ReadAt(offset, chunk.data(), kReadChunk);
    if (got < 0) return false;
    if (got == 0) break;
    // A read may return less than a full chunk, so only the bytes received are appended and the
    // offset moves by that number.
    content.append(chunk.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  // The content is stored only after the whole file was read, so a read error half way leaves no
  // partial text behind as the remembered content.
  m_text = std::move(content);
  m_isRead = true;
  text = m_text;
  return true;
}

// ---------------------------------------------------------------- addresses

void CStore3Address::SetBox(const std::string& box) {
  m_box = box;
  TrimText(m_box);
  m_box = LowerAscii(m_box);
}

void CStore3Address::SetDomain(const std::string& domain) {
  m_domain = domain;
  TrimText(m_domain);
  m_domain = LowerAscii(m_domain);
}

void CStore3Address::SetDisplayName(const std::string& name) {
  m_displayName = name;
  TrimText(m_displayName);
}

std::string CStore3Address::GetAddress(const std::string& primaryDomain) const {
  const std::string& domain = m_domain.empty() ? primaryDomain : m_domain;
  return m_box + "@" + domain;
}

std::string CStore3MailBox::GetDisplayText(const std::string& primaryDomain) const {
  return name.empty() ? GetAddress(primaryDomain) : name;
}

// ------------------------------------------------------------ message file

std::string CStore3MessageFile::RelativePath(double id) {
  // A number that is no message id names no file of the store.
  const auto value = IsMessageId(id) ? static_cast<unsigned long long>(id) : 0ULL;
  char text[64];
  // 5000 ids share a folder: 4999 gives stg0/M0001387.msg and 5000 gives stg1/M0001388.msg. Seven
  // hex digits are a minimum, and larger ids print more. The longest name, for 2^53, has 36
  // characters and fits the buffer.
  std::snprintf(text, sizeof text, "stg%llu/M%07llX.msg", value / 5000, value);
  return text;
}

bool CStore3MessageFile::Open() {
  // Closing first puts the offset and buffer back to the start, so opening again reads from the
  // first line.
  Close();
  if (!m_file.Open(m_path, platform::FileAccess::Read, platform::FileShare::DenyWrite,
                   platform::FileCreate::OpenExisting)) {
    m_errorText = m_file.LastErrorText();
    return false;
  }
  return true;
}

// Lines are cut from a buffer of up to 64 KB that is refilled from m_offset whenever it is used
// up. What remains of a chunk waits in m_buffer for the next call. A file that is not open gives
// false, the same as the end.
bool CStore3MessageFile::ReadLine(std::string& line) {
  line.clear();
  if (!m_file.IsOpen()) return false;
  // Tells a last line without LF from the true end: it turns true once this call has found bytes
  // to take. An empty file or one ending in LF therefore yields no extra empty line.
  bool any = false;
  while (true) {
    if (m_bufferPos >= m_buffer.size()) {
      if (m_atEnd) break;
      m_buffer.assign(static_cast<std::size_t>(kReadChunk), '\0');
      const int64_t got = m_file.ReadAt(m_offset, m_buffer.data(), kReadChunk);
      if (got < 0) {
        // The flag is how a caller tells this false from the one at the end. m_offset has not
        // moved, so nothing of the file is skipped.
        m_readError = true;
        m_errorText = m_file.LastErrorText();
        m_buffer.clear();
        m_bufferPos = 0;
        return false;
      }
      m_buffer.resize(static_cast<std::size_t>(got));
      m_bufferPos = 0;
      m_offset += got;
      if (got == 0) {
        // Remembered so that further calls return false without reading the file again.
        m_atEnd = true;
        break;
      }
    }
    const std::size_t lf = m_buffer.find('\n', m_bufferPos);
    any = true;
    // The line runs past this chunk: keep what there is and go on with the next one. This is why a
    // line may be longer than the chunk size.
    if (lf == std::string::npos) {
      line.append(m_buffer, m_bufferPos, std::string::npos);
      m_bufferPos = m_buffer.size();
      continue;
    }
    line.append(m_buffer, m_bufferPos, lf - m_bufferPos);
    m_bufferPos = lf + 1;
    // The CR is looked for in the joined line, not in the buffer, so a CR LF pair split between
    // two chunks is still removed whole. A CR inside the line stays.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

void CStore3MessageFile::Close() {
  if (m_file.IsOpen()) m_file.Close();
  m_offset = 0;
  m_buffer.clear();
  m_bufferPos = 0;
  m_atEnd = false;
}

// -------------------------------------------------------------------- store

struct CStore3::Tables {
  // These pointers are borrowed from the engine and become invalid when code4closeAll runs. A null
  // table means its part is not open, which the cursors test before they seek.
  DATA4* msgs = nullptr;
  DATA4* hdrs = nullptr;
  DATA4* recip = nullptr;
  DATA4* boxes = nullptr;
  // Msgs3
  FIELD4 *msgId = nullptr, *msgFrom = nullptr, *msgErrorsTo = nullptr, *msgSize = nullptr;
  // Hdrs3
  FIELD4 *hdrMsgId = nullptr, *hdrEnvelope = nullptr;
  // Recip3
  FIELD4 *rMsgId = nullptr, *rUserId = nullptr, *rAddress = nullptr, *rType = nullptr, *rState = nullptr,
         *rTries = nullptr, *rDate = nullptr, *rPriority = nullptr, *rBoxId = nullptr, *rWasRead = nullptr,
         *rLastRead = nullptr, *rWasForward = nullptr, *rData = nullptr;
  // MsgBoxes3
  FIELD4 *bUserId = nullptr, *bAddress = nullptr, *bBoxId = nullptr, *bPassword = nullptr, *bName = nullptr,
         *bType = nullptr, *bArchive = nullptr, *bData = nullptr, *bUseAuto = nullptr, *bSubject = nullptr,
         *bUseSig = nullptr;
};

CStore3::CStore3() : m_code(std::make_unique<CODE4>()), m_tables(std::make_unique<Tables>()) {
  m_isCodeReady = code4init(m_code.get()) == 0;
  // The settings must follow code4init, which fills the structure with defaults. Messages are
  // switched off because errors are read through error4code. autoOpen opens a table's production
  // index along with it, and SelectTag needs the tags in there.
  m_code->errOff = 1;
  m_code->errOpen = 0;
  m_code->autoOpen = 1;
  m_code->readOnly = 1;
  // Decision: the old tables are held against writers while they are open
  // (the older server must be stopped anyway, and the reader only reads).
  // In a file nobody can be changing, damage in an index is reported at
  // once; opened shared, every seek that met it would first retry for
  // seconds, taking it for another program's change met half way.
  m_code->accessMode = OPEN4DENY_WRITE;
}

CStore3::~CStore3() {
  // Tables are closed while the engine still works, then the engine is undone, and only after this
  // body does m_code release its memory.
  Close();
  if (m_isCodeReady) code4initUndo(m_code.get());
}

// Must come before Open, since table, message and side file paths are all built from m_folder. "
// C:\old " becomes "C:/old/".
void CStore3::SetPath(const std::string& folder) {
  std::string text = folder;
  TrimText(text);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty() || text.back() != '/') text += '/';
  m_folder = text;
  m_controlPath = m_folder + "store3.ctl";
}

// The engine keeps a negative error code and refuses most further work until it is reset. Callers
// therefore build their message first, while the code is still there, and clear it afterwards.
void CStore3::ClearEngineError() { error4set(m_code.get(), 0); }

// The selected tag decides what a seek searches and in which order a skip moves, so the reading
// methods select theirs before they seek.
bool CStore3::SelectTag(DATA4* table, const char* name) {
  TAG4* tag = d4tag(table, name);
  if (tag == nullptr) {
    m_lastError = std::string("the table ") + d4alias(table) + " has no tag " + name;
    ClearEngineError();
    return false;
  }
  d4tagSelect(table, tag);
  return true;
}

DATA4* CStore3::OpenTable(const char* name) {
  if (!m_isCodeReady) {
    m_lastError = "the table engine could not start";
    return nullptr;
  }
  const std::string path = m_folder + name;
  DATA4* data = d4open(m_code.get(), path.c_str());
  // A handle alone is not enough: a negative error code rejects the table too. Any handle dropped
  // here is closed by the next code4closeAll.
  if (data == nullptr || error4code(m_code.get()) < 0) {
    m_lastError = "cannot open the table " + path + ".dbf (error " + std::to_string(error4code(m_code.get())) + ")";
    ClearEngineError();
    return nullptr;
  }
  return data;
}

// A bound field belongs to its table and shows whichever record is current, so one binding in Open
// serves the whole walk.
FIELD4* CStore3::Bind(DATA4* table, const char* field) {
  FIELD4* bound = d4field(table, field);
  if (bound == nullptr) {
    m_lastError = std::string("the table ") + d4alias(table) + " has no field " + field;
    ClearEngineError();
  }
  return bound;
}

// Starts from a closed state, so it can be called again with other flags. The first table or field
// that fails ends it and m_lastError names that one; tables opened before it stay open until Close
// or the next Open. Cursors need a true result, since they use the bound fields without checking
// them.
bool CStore3::Open(unsigned flags) {
  Close();
  Tables& t = *m_tables;
  if ((flags & kStore3OpenMessages) != 0) {
    if ((t.msgs = OpenTable("Msgs3")) == nullptr) return false;
    if (!(t.msgId = Bind(t.msgs, "MSGID")) || !(t.msgFrom = Bind(t.msgs, "FROM")) ||
        !(t.msgErrorsTo = Bind(t.msgs, "ERRORSTO")) || !(t.msgSize = Bind(t.msgs, "SIZE"))) {
      return false;
    }
    if ((t.hdrs = OpenTable("Hdrs3")) == nullptr) return false;
    if (!(t.hdrMsgId = Bind(t.hdrs, "MSGID")) || !(t.hdrEnvelope = Bind(t.hdrs, "ENVELOPE"))) return false;
    if ((t.recip = OpenTable("Recip3")) == nullptr) return false;
    if (!(t.rMsgId = Bind(t.recip, "MSGID")) || !(t.rUserId = Bind(t.recip, "USERID")) ||
        !(t.rAddress = Bind(t.recip, "ADDRESS")) || !(t.rType = Bind(t.recip, "TYPE")) ||
        !(t.rState = Bind(t.recip, "STATE")) || !(t.rTries = Bind(t.recip, "TRIES")) ||
        !(t.rDate = Bind(t.recip, "DATE")) || !(t.rPriority = Bind(t.recip, "PRIORITY")) ||
        !(t.rBoxId = Bind(t.recip, "MSGBOXID")) || !(t.rWasRead = Bind(t.recip, "WASREAD")) ||
        !(t.rLastRead = Bind(t.recip, "LASTREAD")) || !(t.rWasForward = Bind(t.recip, "WASFORWARD")) ||
        !(t.rData = Bind(t.recip, "DATA"))) {
      return false;
    }
  }
  if ((flags & kStore3OpenMailBoxes) != 0) {
    if ((t.boxes = OpenTable("MsgBoxes3")) == nullptr) return false;
    if (!(t.bUserId = Bind(t.boxes, "USERID")) || !(t.bAddress = Bind(t.boxes, "ADDRESS")) ||
        !(t.bBoxId = Bind(t.boxes, "MSGBOXID")) || !(t.bPassword = Bind(t.boxes, "PASSWORD")) ||
        !(t.bName = Bind(t.boxes, "NAME")) || !(t.bType = Bind(t.boxes, "TYPE")) ||
        !(t.bArchive = Bind(t.boxes, "ARCHIVE")) || !(t.bData = Bind(t.boxes, "DATA")) ||
        !(t.bUseAuto = Bind(t.boxes, "USEAUTOTXT")) || !(t.bSubject = Bind(t.boxes, "SUBJAUTO")) ||
        !(t.bUseSig = Bind(t.boxes, "USESIG"))) {
      return false;
    }
    // ReadMailBox copies exactly this many bytes out of the record, so a field of another width
    // must be refused here, before any copy is made.
    if (f4len(t.bData) != kStore3BoxDataWidth) {
      m_lastError = "MsgBoxes3.DATA is not " + std::to_string(kStore3BoxDataWidth) + " bytes wide";
      return false;
    }
  }
  return true;
}

void CStore3::Close() {
  // The tables go first, then the pointers to them are reset, so that a cursor used after Close
  // finds null and stops.
  if (m_isCodeReady) code4closeAll(m_code.get());
  *m_tables = Tables{};
  ClearEngineError();
}

// Cursors share the tables of this store but keep their own place, as a record number or through
// the id the caller passes. Each step positions the table anew, so several cursors can be used in
// turn.
std::unique_ptr<CStore3MailBoxCursor> CStore3::NewMailBoxCursor() {
  return std::make_unique<CStore3MailBoxCursor>(this);
}

std::unique_ptr<CStore3MessageCursor> CStore3::NewMessageCursor() {
  return std::make_unique<CStore3MessageCursor>(this);
}

// Copies the current record of MsgBoxes3. The f4ptr bytes lie in the table's record buffer, which
// the next move overwrites, so nothing may keep the pointers.
bool CStore3::ReadMailBox(CStore3MailBox& box) {
  Tables& t = *m_tables;
  box.SetBox(TrimmedRight(f4ptr(t.bUserId), f4len(t.bUserId)));
  box.SetDomain(TrimmedRight(f4ptr(t.bAddress), f4len(t.bAddress)));
  box.id = static_cast<uint32_t>(f4long(t.bBoxId));
  box.type = static_cast<uint32_t>(f4long(t.bType));
  box.archive = f4long(t.bArchive) != 0 ? 1 : 0;
  box.password = TrimmedRight(f4ptr(t.bPassword), f4len(t.bPassword));
  box.name = TrimmedRight(f4ptr(t.bName), f4len(t.bName));
  std::memcpy(box.data.data(), f4ptr(t.bData), kStore3BoxDataWidth);
  box.useAutoText = f4true(t.bUseAuto) ? 1 : 0;
  box.autoSubject = TrimmedRight(f4ptr(t.bSubject), f4len(t.bSubject));
  box.useSignature = static_cast<int>(f4long(t.bUseSig));
  char name[32];
  // The id is written in lower-case hex without padding: 26 gives MB1a.aut and MB1a.sig. The files
  // are only named here and are read when Read is called.
  std::snprintf(name, sizeof name, "MB%x", box.id);
  box.autoReplyFile.SetPath(m_folder + name + ".aut");
  box.signatureFile.SetPath(m_folder + name + ".sig");
  return true;
}

bool CStore3::ReadEnvelope(CStore3MessageFile& message) {
  Tables& t = *m_tables;
  if (!SelectTag(t.hdrs, "MSGID")) {
    return false;
  }
  const int rc = d4seekDouble(t.hdrs, message.id);
  if (rc < 0 || error4code(m_code.get()) < 0) {
    m_lastError = "cannot read Hdrs3 for message " + IdText(message.id);
    ClearEngineError();
    return false;
  }
  // A positive result means the id has no header record. That is no failure: the envelope stays ""
  // and the message is still handed out.
  if (rc != 0) {
    ClearEngineError();
    message.envelope.clear();
    return true;
  }
  const unsigned length = f4memoLen(t.hdrEnvelope);
  const char* bytes = f4memoPtr(t.hdrEnvelope);
  // A null pointer alone does not tell an empty memo from a failed read, so the error code is
  // asked before the bytes are used.
  if (error4code(m_code.get()) < 0) {
    m_lastError = "cannot read the ENVELOPE memo of message " + IdText(message.id);
    ClearEngineError();
    return false;
  }
  message.envelope.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  // Ends the header text with a blank line. An empty memo thus gives four characters, unlike a
  // missing record, which gives "".
  message.envelope += "\r\n\r\n";
  return true;
}

bool CStore3::ReadRecipients(CStore3MessageFile& message) {
  Tables& t = *m_tables;
  if (!SelectTag(t.recip, "MSGID")) {
    return false;
  }
  // Lands on the first record with this id; the loop then skips along the tag while MSGID stays
  // the same. With keys 7, 7, 9 and id 7 it takes two recipients and stops at 9. No match leaves
  // the list empty and still succeeds.
  int rc = d4seekDouble(t.recip, message.id);
  // Bounded by the table's records: a damaged tag cannot walk for ever.
  for (long guard = d4recCount(t.recip) + 1; rc == 0 && guard > 0; --guard) {
    if (f4double(t.rMsgId) != message.id) break;
    CStore3Recipient r;
    r.messageId = message.id;
    r.SetBox(TrimmedRight(f4ptr(t.rUserId), f4len(t.rUserId)));
    r.SetDomain(TrimmedRight(f4ptr(t.rAddress), f4len(t.rAddress)));
    r.type = static_cast<uint32_t>(f4long(t.rType));
    r.state = static_cast<uint32_t>(f4long(t.rState));
    r.tries = static_cast<uint32_t>(f4long(t.rTries));
    r.priority = static_cast<uint32_t>(f4long(t.rPriority));
    r.boxId = static_cast<uint32_t>(f4long(t.rBoxId));
    r.wasRead = f4long(t.rWasRead) != 0 ? 1 : 0;
    r.wasForwarded = f4long(t.rWasForward) != 0 ? 1 : 0;
    // Assigned by length, without trimming, so NUL bytes and trailing blanks survive in the raw
    // fields.
    r.lastRead.assign(f4ptr(t.rLastRead), f4len(t.rLastRead));
    r.data.assign(f4ptr(t.rData), f4len(t.rData));
    if (!ParseStampDate(std::string(f4ptr(t.rDate), f4len(t.rDate)), r.date)) r.date = platform::OleDateNow();
    message.recipients.push_back(std::move(r));
    rc = d4skip(t.recip, 1);
    if (d4eof(t.recip)) break;
  }
  // Catches a failed seek as well as a failed skip, since both end the loop. Recipients already
  // collected are lost with the message, which the cursor drops on false.
  if (error4code(m_code.get()) < 0) {
    m_lastError = "cannot read Recip3 for message " + IdText(message.id);
    ClearEngineError();
    return false;
  }
  return true;
}

bool CStore3::ReadMessage(CStore3MessageFile& message) {
  Tables& t = *m_tables;
  message.id = f4double(t.msgId);
  // Checked before anything uses the id, because RelativePath would turn a bad one into the name
  // for id 0.
  if (!IsMessageId(message.id)) {
    m_lastError = "Msgs3 holds " + IdText(message.id) + " where a message id belongs";
    return false;
  }
  message.from = TrimmedRight(f4ptr(t.msgFrom), f4len(t.msgFrom));
  message.errorsTo = TrimmedRight(f4ptr(t.msgErrorsTo), f4len(t.msgErrorsTo));
  message.size = f4double(t.msgSize);
  message.m_path = m_folder + CStore3MessageFile::RelativePath(message.id);
  // Recipients are read first, and a failure there skips the envelope, so m_lastError keeps the
  // first reason.
  return ReadRecipients(message) && ReadEnvelope(message);
}

// ------------------------------------------------------------------ cursors

std::unique_ptr<CStore3MailBox> CStore3MailBoxCursor::First(const std::string& domain) {
  // Record numbers start at 1, so 0 stands for no box handed out yet and makes Next seek from the
  // beginning.
  m_lastRecord = 0;
  return Next(domain);
}

std::unique_ptr<CStore3MailBox> CStore3MailBoxCursor::Next(const std::string& domain) {
  CStore3::Tables& t = *m_store->m_tables;
  if (t.boxes == nullptr) return nullptr;
  if (!m_store->SelectTag(t.boxes, "DOMAIN")) {
    return nullptr;
  }
  std::string key = domain.substr(0, kStore3AddressWidth);
  // The key is filled with blanks to the full field width because a shorter key would match as a
  // prefix: "other.test" would also find "other.testing". An empty domain becomes 100 blanks and
  // finds the boxes whose ADDRESS is blank.
  key.resize(kStore3AddressWidth, ' ');
  int rc = 0;
  if (m_lastRecord == 0) {
    rc = d4seek(t.boxes, key.c_str());
  } else {
    // Another cursor may have moved the table since the last call, so it goes back to the last box
    // before looking for the next equal key.
    rc = d4go(t.boxes, m_lastRecord);
    if (rc == 0) rc = d4seekNext(t.boxes, key.c_str());
  }
  if (rc != 0 || d4eof(t.boxes)) {
    m_store->ClearEngineError();
    return nullptr;
  }
  m_lastRecord = d4recNo(t.boxes);
  auto box = std::make_unique<CStore3MailBox>();
  m_store->ReadMailBox(*box);
  return box;
}

std::unique_ptr<CStore3MessageFile> CStore3MessageCursor::Next(double id) {
  CStore3::Tables& t = *m_store->m_tables;
  if (t.msgs == nullptr) return nullptr;
  if (!m_store->SelectTag(t.msgs, "MSGID")) {
    m_failed = true;
    return nullptr;
  }
  // Ids are whole numbers: the first key above id is the first at id + 1.
  const int rc = d4seekDouble(t.msgs, std::floor(id) + 1);
  // A positive result is fine here: after id 5000 the seek asks for 5001, and if the next id is
  // 5007 it stops on that record, which is the one wanted.
  if (rc < 0 || error4code(m_store->m_code.get()) < 0) {
    m_store->m_lastError = "cannot read Msgs3 after message " + IdText(id);
    m_store->ClearEngineError();
    m_failed = true;
    return nullptr;
  }
  // The normal end: m_failed is left alone, so a caller can tell it from an error by asking
  // Failed().
  if (d4eof(t.msgs) || rc == r4eof) {
    m_store->ClearEngineError();
    return nullptr;
  }
  auto message = std::make_unique<CStore3MessageFile>();
  // ReadMessage has already stored the reason. m_failed is never set back to false, so after an
  // error a new walk with a clear flag needs a new cursor.
  if (!m_store->ReadMessage(*message)) {
    m_failed = true;
    return nullptr;
  }
  return message;
}
