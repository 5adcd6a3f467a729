// store/message_envelope.cpp - the envelope object: its values, its
// message, and the encodings of its MsgsEnv4 row.
#include "store/message_envelope.h"

#include <cstring>
#include <memory>

#include "core/common/le_bytes.h"
#include "platform/ole_date.h"
#include "store/message.h"
#include "store/message_envelope_row.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/text_internal.h"
#include "tables/d4all.h"
#include "store/store_log.h"

// Holds the values of one envelope in memory and carries them to and from the current record of
// MsgsEnv4. WriteRow and LoadRow work on the record the table stands on and never move it: the
// folder operations position it, lock it and flush it around them, and both need a provider that
// is not null. Dates travel as the raw bytes of a double, the retry reason and the IMAP flags as
// little-endian words. Each object counts one reference on its provider, taken in Adopt and given
// back by the destructor or by assignment.
void AssignRawDate(Field4& field, double date) { field.assign(reinterpret_cast<const char*>(&date), sizeof date); }

double ReadRawDate(Field4& field) {
  if (field.len() < sizeof(double)) return 0;
  // A blanked record holds spaces, and eight of them read as a double give a tiny number that is
  // not 0. They are therefore caught here and read as "no date".
  static const char kBlank[sizeof(double)] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (std::memcmp(field.ptr(), kBlank, sizeof kBlank) == 0) return 0;
  double date = 0;
  // Copied byte by byte because a field in a record need not be aligned for a double.
  std::memcpy(&date, field.ptr(), sizeof date);
  return date;
}

CMessageEnvelope::CMessageEnvelope(CStorageProvider* provider) : m_createDate(platform::OleDateNow()) {
  Adopt(provider);
}

// The members are listed by hand, so a new one must be added here and in operator= or copies
// silently lose it. The record number is copied too: a copy names the same row until it is given
// its own.
CMessageEnvelope::CMessageEnvelope(const CMessageEnvelope& other)
    : m_parentId(other.m_parentId),
      m_recordNumber(other.m_recordNumber),
      m_folderUid(other.m_folderUid),
      m_wasRead(other.m_wasRead),
      m_lastReadDate(other.m_lastReadDate),
      m_wasForwarded(other.m_wasForwarded),
      m_type(other.m_type),
      m_retryReason(other.m_retryReason),
      m_tries(other.m_tries),
      m_priority(other.m_priority),
      m_state(other.m_state),
      m_createDate(other.m_createDate),
      m_data(other.m_data),
      m_messageId(other.m_messageId),
      m_extraHeader(other.m_extraHeader),
      m_address(other.m_address) {
  Adopt(other.m_provider);
}

CMessageEnvelope& CMessageEnvelope::operator=(const CMessageEnvelope& other) {
  if (this == &other) return *this;
  CStorageProvider* previous = m_provider;
  // The new reference is taken before the old one is released, so a provider shared by both
  // objects is not let go in between.
  Adopt(other.m_provider);
  if (previous != nullptr) previous->Release();
  m_parentId = other.m_parentId;
  m_recordNumber = other.m_recordNumber;
  m_folderUid = other.m_folderUid;
  m_wasRead = other.m_wasRead;
  m_lastReadDate = other.m_lastReadDate;
  m_wasForwarded = other.m_wasForwarded;
  m_type = other.m_type;
  m_retryReason = other.m_retryReason;
  m_tries = other.m_tries;
  m_priority = other.m_priority;
  m_state = other.m_state;
  m_createDate = other.m_createDate;
  m_data = other.m_data;
  m_messageId = other.m_messageId;
  m_extraHeader = other.m_extraHeader;
  m_address = other.m_address;
  return *this;
}

CMessageEnvelope::~CMessageEnvelope() {
  if (m_provider != nullptr) m_provider->Release();
}

// Overwrites the pointer without releasing the one before; operator= keeps that one aside and
// releases it itself.
void CMessageEnvelope::Adopt(CStorageProvider* provider) {
  m_provider = provider;
  if (m_provider != nullptr) m_provider->AddRef();
}

// With a null message the id stays as it was, which is 0 in a new envelope.
void CMessageEnvelope::AttachMessage(CMessage* message) {
  if (message != nullptr) m_messageId = message->GetMessageID();
}

std::string CMessageEnvelope::GetMessageIDAsStr() const { return "M" + FormatHexID(m_messageId); }

// The store object made here lives only for the lookup; the message goes to the caller. A missing
// provider, a missing message and an exception all give null.
CMessage* CMessageEnvelope::GetMessageA() {
  if (m_provider == nullptr) return nullptr;
  try {
    std::unique_ptr<CMessageStore> store(m_provider->MakeMessageStore());
    if (!store) return nullptr;
    return store->FindMessage(m_messageId);
  } catch (...) {
    StoreLogCaught("CMessageEnvelope::GetMessageA");
    return nullptr;
  }
}

// The temporary owner deletes the message when the call ends; null is allowed.
void CMessageEnvelope::ReleaseMessageObject(CMessage* message) { std::unique_ptr<CMessage> gone(message); }

namespace {

std::string TrimmedBox(std::string box) {
  store_text::TrimRight(box);
  return box;
}

}  // namespace

// The whole address is copied first to bring its other parts along; box and domain are then set
// again in the form the row keeps.
void CMessageEnvelope::SetAddress(const CAddress& address) {
  m_address = address;
  // The row keeps box and domain trimmed, the domain in lower case; the
  // box as given: a recipient elsewhere gets its local part as it was
  // sent (RFC 5321 2.4), and the boxes of this store are looked up
  // without regard to case.
  m_address.SetAddress(TrimmedBox(address.GetBox()).c_str(), nullptr, nullptr);
  m_address.SetDomainName(address.GetDomainName());
}

int CMessageEnvelope::SetInternetEmailAddress(const std::string& text) try {
  return m_address.SetInternetEmailAddress(text, 0);
} catch (...) {
  StoreLogCaught("CMessageEnvelope::SetInternetEmailAddress");
  return 0;
}

// Setting the flag back to 0 leaves the last-read date as it was.
void CMessageEnvelope::SetWasReadStatus(int flag) {
  m_wasRead = flag;
  if (flag != 0) m_lastReadDate = platform::OleDateNow();
}

// The flags are the first four bytes of the kind data, not a field of their own, so a write to the
// start of GetData changes them. The value 0x108 lies there as 08 01 00 00.
unsigned long CMessageEnvelope::GetIMAPFlags() const { return GetLe32(m_data.data()); }

void CMessageEnvelope::SetIMAPFlags(unsigned long flags) {
  PutLe32(m_data.data(), static_cast<uint32_t>(flags));
}

// Changes only the record buffer. The folder UID is left out so that a rewrite without a new UID,
// as in ReplaceEnvelope, keeps the one in the row.
void CMessageEnvelope::WriteRow() {
  MsgsEnv4Fields& f = m_provider->Envelopes();
  f.msgId.assignDouble(m_messageId);
  f.box.assign(m_address.GetBox().c_str());
  f.domain.assign(m_address.GetDomainName().c_str());
  f.state.assignLong(static_cast<long>(m_state));
  f.tries.assignLong(static_cast<long>(m_tries));
  // Stored as binary, not digits, so a negative reason survives: -2 becomes FE FF FF FF, and
  // LoadRow gets -2 back through int32_t.
  uint8_t reason[4];
  PutLe32(reason, static_cast<uint32_t>(m_retryReason));
  f.reason.assign(reinterpret_cast<const char*>(reason), sizeof reason);
  AssignRawDate(f.date, m_createDate);
  // Decision: the field holds one digit; a priority outside 0..9 is kept
  // at the nearest end rather than written as an overflow mark.
  f.priority.assignLong(m_priority < 0 ? 0 : (m_priority > 9 ? 9 : m_priority));
  f.parentId.assignDouble(m_parentId);
  f.wasRead.assignLong(m_wasRead != 0 ? 1 : 0);
  AssignRawDate(f.lastRead, m_lastReadDate);
  f.type.assignLong(static_cast<long>(m_type));
  f.wasForward.assignLong(m_wasForwarded != 0 ? 1 : 0);
  f4memoAssignN(f.extraHead.field(), m_extraHeader.data(), static_cast<unsigned>(m_extraHeader.size()));
  f.data.assign(reinterpret_cast<const char*>(m_data.data()), kEnvelopeDataSize);
}

// Overwrites the stored values of the object, the creation date set by the constructor included.
void CMessageEnvelope::LoadRow() {
  MsgsEnv4Fields& f = m_provider->Envelopes();
  m_messageId = f4double(f.msgId.field());
  std::string text;
  ReadCharField(f.box, text);
  m_address.SetAddress(TrimmedBox(text).c_str(), nullptr, nullptr);
  ReadCharField(f.domain, text);
  m_address.SetDomainName(text);
  m_state = static_cast<unsigned>(f4long(f.state.field()));
  m_tries = static_cast<unsigned>(f4long(f.tries.field()));
  m_retryReason = static_cast<int32_t>(GetLe32(f.reason.ptr()));
  m_createDate = ReadRawDate(f.date);
  m_priority = static_cast<int>(f4long(f.priority.field()));
  m_parentId = f4double(f.parentId.field());
  m_wasRead = f4long(f.wasRead.field()) != 0 ? 1 : 0;
  m_lastReadDate = ReadRawDate(f.lastRead);
  m_type = static_cast<unsigned>(f4long(f.type.field()));
  m_wasForwarded = f4long(f.wasForward.field()) != 0 ? 1 : 0;
  m_extraHeader.assign(f4memoPtr(f.extraHead.field()), f4memoLen(f.extraHead.field()));
  std::memcpy(m_data.data(), f.data.ptr(), kEnvelopeDataSize);
  m_folderUid = static_cast<unsigned long>(f4long(f.folderUid.field()));
  // GoToEnvelopeRow tries this number first, but checks that the row still holds the envelope
  // before using it.
  m_recordNumber = static_cast<double>(d4recNo(m_provider->Table(StoreTable::kMsgsEnv4)));
}
