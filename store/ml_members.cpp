// store/ml_members.cpp - CMLMember, the member store interface and the
// table member store.
// Binding: the table's schema: EMAIL C128 (box "@" domain), NAME C64 (the
// display name, or the address), RESTRICTED C1, DIGESTFMT C1, VACDATE C8
// (the vacation date's double, raw), MSGFMT C1, MSGSPOSTED C4 (the count,
// raw, little-endian); one tag EMAIL on UPPER(EMAIL), filter
// .NOT. DELETED(), duplicate keys refused, ascending.
#include "store/ml_members.h"

#include <cstring>

#include "store/storage_provider.h"
#include "store/store_log.h"
#include "tables/d4all.h"
#include "tables/index4.h"

namespace {

constexpr unsigned kEmailWidth = 128;

const FIELD4INFO kMemberFields[] = {
    {"EMAIL", 'C', kEmailWidth, 0, 0}, {"NAME", 'C', 64, 0, 0},      {"RESTRICTED", 'C', 1, 0, 0},
    {"DIGESTFMT", 'C', 1, 0, 0},       {"VACDATE", 'C', 8, 0, 0},    {"MSGFMT", 'C', 1, 0, 0},
    {"MSGSPOSTED", 'C', 4, 0, 0},      {nullptr, 0, 0, 0, 0},
};
const TAG4INFO kMemberTags[] = {
    {"EMAIL", "UPPER(EMAIL)", ".NOT. DELETED()", r4unique, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

void CMLMember::SetVacationDate(double date) {
  m_vacationDate = date;
  m_isVacationNull = false;
}

void CMLMember::ClearVacationDate() {
  m_vacationDate = 0;
  m_isVacationNull = true;
}

CMLMembers::~CMLMembers() = default;

struct CMLcbDBMembers::Fields {
  Field4 email, name, restricted, digestFormat, vacationDate, messageFormat, messagesPosted;
};

CMLcbDBMembers::CMLcbDBMembers(const std::string& path)
    : CMLMembers(kMemberStoreTable), m_path(path), m_code(std::make_unique<CODE4>()) {
  // Decision: a member store's context runs without the read-ahead worker:
  // its tables are small and a store object may live on any thread.
  m_isCodeInitialised = code4init(m_code.get(), nullptr, kCode4LibraryVersion, 0, 1) == 0;
  m_code->errOff = 1;
  m_code->errOpen = 0;
  m_code->errSkip = 0;
  m_code->errGo = 0;
  m_code->log = StoreLogText;
}

CMLcbDBMembers::~CMLcbDBMembers() {
  static_cast<void>(Close());  // a failure is logged; a destructor has no one to tell
  if (m_isCodeInitialised) code4initUndo(m_code.get());
}

void CMLcbDBMembers::ClearError() {
  if (m_isCodeInitialised) error4set(m_code.get(), 0);
}

int CMLcbDBMembers::Create() try {
  if (!m_isCodeInitialised) return 0;
  // An existing store is never replaced.
  m_code->safety = 1;
  DATA4* data = d4create(m_code.get(), m_path.c_str(), kMemberFields, kMemberTags);
  const bool isCreated = data != nullptr && m_code->errorCode == 0;
  if (data != nullptr) d4close(data);
  if (!isCreated) {
    StoreLog(kLogError, "Cannot create the member store " + m_path);
    ClearError();
  }
  return isCreated ? 1 : 0;
} catch (...) {
  StoreLogCaught("CMLcbDBMembers::Create");
  return 0;
}

int CMLcbDBMembers::Open() try {
  if (IsOpen()) return 1;
  if (!m_isCodeInitialised) return 0;
  DATA4* data = d4open(m_code.get(), m_path.c_str());
  if (data == nullptr || m_code->errorCode < 0) {
    if (data != nullptr) d4close(data);
    ClearError();
    return 0;
  }
  auto fields = std::make_unique<Fields>();
  const bool isBound = fields->email.init(data, "EMAIL") == 0 && fields->name.init(data, "NAME") == 0 &&
                       fields->restricted.init(data, "RESTRICTED") == 0 &&
                       fields->digestFormat.init(data, "DIGESTFMT") == 0 &&
                       fields->vacationDate.init(data, "VACDATE") == 0 &&
                       fields->messageFormat.init(data, "MSGFMT") == 0 &&
                       fields->messagesPosted.init(data, "MSGSPOSTED") == 0 && d4tag(data, "EMAIL") != nullptr;
  if (!isBound) {
    StoreLog(kLogError, "Member store " + m_path + " lacks a field or its EMAIL tag");
    d4close(data);
    ClearError();
    return 0;
  }
  m_data = data;
  m_fields = std::move(fields);
  return 1;
} catch (...) {
  StoreLogCaught("CMLcbDBMembers::Open");
  return 0;
}

int CMLcbDBMembers::Close() try {
  // A close that cannot flush the table reports it (the engine has logged
  // why): the members changed since the last flush may be lost.
  int closed = 1;
  if (m_data != nullptr) {
    if (d4close(m_data) < 0) {
      StoreLog(kLogError, "Cannot close the member store " + m_path + " cleanly");
      closed = 0;
    }
    ClearError();
  }
  m_data = nullptr;
  m_fields.reset();
  return closed;
} catch (...) {
  StoreLogCaught("CMLcbDBMembers::Close");
  return 0;
}

int CMLcbDBMembers::Remove() { return 0; }

void CMLcbDBMembers::SelectEmailTag() { d4tagSelect(m_data, d4tag(m_data, "EMAIL")); }

int CMLcbDBMembers::SeekAddress(const std::string& address) {
  SelectEmailTag();
  const int rc = d4seek(m_data, KeyText(address, kEmailWidth).c_str());
  if (rc < 0) ClearError();
  return rc;
}

CMLMember* CMLcbDBMembers::LoadCurrent(int rc) {
  if (rc != 0 || d4eof(m_data) != 0 || d4bof(m_data) != 0) {
    if (rc < 0) ClearError();
    return nullptr;
  }
  Fields& f = *m_fields;
  CMLMember member;
  std::string text;
  ReadCharField(f.email, text);
  member.GetAddress().SetInternetEmailAddress(text, 1);
  ReadCharField(f.name, text);
  member.GetAddress().SetName(text);
  member.SetRestricted(static_cast<uint8_t>(f.restricted.ptr()[0]));
  member.SetDigestFormat(static_cast<uint8_t>(f.digestFormat.ptr()[0]));
  member.SetMessageFormat(static_cast<uint8_t>(f.messageFormat.ptr()[0]));
  double date = 0;
  std::memcpy(&date, f.vacationDate.ptr(), sizeof date);
  // Decision: a stored date of 0 (or the blanks of a row never written)
  // means the member is not on vacation.
  if (std::memcmp(f.vacationDate.ptr(), "        ", sizeof date) != 0 && date != 0) member.SetVacationDate(date);
  int32_t posted = 0;
  std::memcpy(&posted, f.messagesPosted.ptr(), sizeof posted);
  member.SetMessagesPosted(posted);
  m_member = std::move(member);
  return &m_member;
}

CMLMember* CMLcbDBMembers::Top() try {
  if (!IsOpen()) return nullptr;
  SelectEmailTag();
  return LoadCurrent(d4top(m_data));
} catch (...) {
  StoreLogCaught("CMLcbDBMembers::Top");
  return nullptr;
}

CMLMember* CMLcbDBMembers::Skip(long count) try {
  if (!IsOpen()) return nullptr;
  SelectEmailTag();
  return LoadCurrent(d4skip(m_data, count));
} catch (...) {
  StoreLogCaught("CMLcbDBMembers::Skip");
  return nullptr;
}

CMLMember* CMLcbDBMembers::Find(const std::string& address) try {
  if (!IsOpen()) return nullptr;
  return LoadCurrent(SeekAddress(address));
} catch (...) {
  StoreLogCaught("CMLcbDBMembers::Find");
  return nullptr;
}

int CMLcbDBMembers::Delete(const std::string& address, int force) try {
  if (!IsOpen() || SeekAddress(address) != 0) return 0;
  if (force == 0 && static_cast<uint8_t>(m_fields->restricted.ptr()[0]) == 1) return 0;
  if (d4delete(m_data) != 0 || d4flush(m_data) != 0) {
    d4changed(m_data, 0);
    ClearError();
    return 0;
  }
  d4unlock(m_data);
  return 1;
} catch (...) {
  StoreLogCaught("CMLcbDBMembers::Delete");
  return 0;
}

CMLMember* CMLcbDBMembers::GetFirst() { return Top(); }

CMLMember* CMLcbDBMembers::GetNext() try {
  if (!IsOpen()) return nullptr;
  const int rc = SeekAddress(m_member.GetAddress().GetInternetEmailAddress());
  // The current member may have gone meanwhile: the seek then stands on
  // the one after it already.
  if (rc == r4after) return LoadCurrent(0);
  if (rc != 0) return nullptr;
  return LoadCurrent(d4skip(m_data, 1));
} catch (...) {
  StoreLogCaught("CMLcbDBMembers::GetNext");
  return nullptr;
}

int CMLcbDBMembers::Update(const CMLMember& member) try {
  if (!IsOpen()) return 0;
  const std::string address = member.GetAddress().GetInternetEmailAddress();
  // A longer address would be cut and never found again.
  if (address.empty() || address.size() > kEmailWidth) {
    m_lastError = "Member address empty or longer than " + std::to_string(kEmailWidth) + " characters";
    StoreLog(kLogDetail, "Member store " + m_path + ": " + m_lastError);
    return 0;
  }
  const bool isNew = SeekAddress(address) != 0;
  if (isNew) {
    if (d4appendStart(m_data) != 0) {
      ClearError();
      return 0;
    }
    d4blank(m_data);
  }
  Fields& f = *m_fields;
  f.email.assign(address.c_str());
  f.name.assign(member.GetAddress().GetName(1).c_str());
  // Decision: 0xFF keeps the stored byte for all three format bytes; a new
  // record has nothing stored, so there it means 0.
  const auto assignByte = [isNew](Field4& field, uint8_t value) {
    if (value == CMLMember::kKeepStored && !isNew) return;
    const char byte = static_cast<char>(value == CMLMember::kKeepStored ? 0 : value);
    field.assign(&byte, 1);
  };
  assignByte(f.restricted, member.GetRestricted());
  assignByte(f.digestFormat, member.GetDigestFormat());
  assignByte(f.messageFormat, member.GetMessageFormat());
  const double date = member.GetVacationDate();
  f.vacationDate.assign(reinterpret_cast<const char*>(&date), sizeof date);
  const int32_t posted = member.GetMessagesPosted();
  f.messagesPosted.assign(reinterpret_cast<const char*>(&posted), sizeof posted);
  const int rc = isNew ? d4append(m_data) : 0;
  if (rc != 0 || d4flush(m_data) != 0) {
    d4changed(m_data, 0);
    StoreLog(kLogError, "Cannot write member " + address + " to " + m_path);
    ClearError();
    d4unlock(m_data);
    return 0;
  }
  d4unlock(m_data);
  return 1;
} catch (...) {
  StoreLogCaught("CMLcbDBMembers::Update");
  return 0;
}

int CMLcbDBMembers::GetCount(long* count) try {
  if (count == nullptr) return 1;
  *count = 0;
  if (!IsOpen()) return 1;
  SelectEmailTag();
  long found = 0;
  for (int rc = d4top(m_data); rc == 0 && d4eof(m_data) == 0; rc = d4skip(m_data, 1)) ++found;
  ClearError();
  *count = found;
  return 1;
} catch (...) {
  StoreLogCaught("CMLcbDBMembers::GetCount");
  return 0;
}
