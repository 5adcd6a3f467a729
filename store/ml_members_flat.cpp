// store/ml_members_flat.cpp - the flat member store: a file of fixed
// records with a chain of free records and byte-range locks.
// Binding (little-endian): a 21-byte header (format 1; offset of the first
// free record, 0 none; number of valid records; record size 152), then
// records of 152 bytes: status (0xFF free), next free offset (in a free
// record), address (64), display name (64), restricted, digest format,
// vacation date (double, 0 none), message format, messages posted (int).
// Writers hold the header lock (bytes 0-20) and the record's lock; readers
// take none. The header's count and free chain are checked against the
// file's size and record boundaries before they are trusted.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <type_traits>

#include "core/common/le_bytes.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "store/archive.h"
#include "store/ml_members.h"
#include "store/store_log.h"

// Keeps a mailing list's subscribers in one shared file whose fixed-size slots are reused after
// deletion. Reads go through ScanFrom, which loads a window of slots, skips free ones and returns
// the next match for Fill to turn into the store's single member object. Delete and Update lock
// the header, then one record, and reread the header from disk before changing it, since other
// processes may have moved the count or free chain. GetNext and GoTo each remember their own place
// in the file. A null m_file means the store is closed.
static_assert(std::endian::native == std::endian::little, "the flat member file is little-endian");

namespace {

constexpr uint8_t kFormat = 1;
constexpr uint8_t kFreeStatus = 0xFF;
// Each offset is the sum of the sizes before it: status 1 + next offset 8 = 9, + 64 = 73, + 64 =
// 137, and so on to 148 + 4 = 152, which is kRecordSize.
constexpr unsigned kAddressOffset = 9;
constexpr unsigned kNameOffset = 73;
constexpr unsigned kRestrictedOffset = 137;
constexpr unsigned kDigestOffset = 138;
constexpr unsigned kVacationOffset = 139;
constexpr unsigned kMessageFormatOffset = 147;
constexpr unsigned kPostedOffset = 148;
constexpr unsigned kFirstFreeOffset = 1;
constexpr unsigned kCountOffset = 9;
constexpr unsigned kRecordSizeOffset = 17;

// Sleeps come between attempts, so a count waits at most 3 x 500 ms = 1.5 s for the header, while
// a writer sleeps up to 99 x 250 ms, about 25 s, for each lock.
constexpr int kHeaderReadAttempts = 4;
constexpr unsigned kHeaderReadDelayMs = 500;
constexpr int kRecordLockAttempts = 100;
constexpr unsigned kRecordLockDelayMs = 250;

// Integers little-endian; dates as the 8 bytes of their double.
template <typename T>
T Get(const uint8_t* at) {
  // Doubles take the memcpy path: the date sits at odd offset 139, where a direct double read
  // could be misaligned. Its byte order is right only because of the assertion above.
  if constexpr (std::is_same_v<T, int64_t>) return static_cast<T>(GetLe64(at));
  if constexpr (std::is_same_v<T, int32_t>) return static_cast<T>(GetLe32(at));
  T value{};
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void Put(uint8_t* at, T value) {
  if constexpr (std::is_same_v<T, int64_t>) {
    PutLe64(at, static_cast<uint64_t>(value));
  } else if constexpr (std::is_same_v<T, int32_t>) {
    PutLe32(at, static_cast<uint32_t>(value));
  } else {
    std::memcpy(at, &value, sizeof value);
  }
}

bool SameAddress(const uint8_t* record, const std::string& address) {
  const std::string stored = FixedText(record + kAddressOffset, CMLFlatMembers::kTextSize);
  // The four-iterator form also compares lengths, so a stored address that merely begins with the
  // wanted one does not match. The casts keep tolower defined for bytes above 127.
  return std::equal(stored.begin(), stored.end(), address.begin(), address.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

CMLFlatMembers::CMLFlatMembers(const std::string& path) : CMLMembers(kMemberStoreFlat), m_path(path) {}

CMLFlatMembers::~CMLFlatMembers() {
  static_cast<void>(Close());  // a failure is logged; a destructor has no one to tell
}

// Takes the reason from m_file, so callers run it before they reset the file object; afterwards
// the text would end at the colon.
void CMLFlatMembers::SetSystemError(const std::string& what) {
  m_lastError = what + " " + m_path + ": " + (m_file != nullptr ? m_file->LastErrorText() : std::string());
  StoreLog(kLogError, "Member store: " + m_lastError);
}

int CMLFlatMembers::Create() {
  try {
    Close();
    m_file = std::make_unique<platform::File>();
    // CreateNew makes an existing file an error instead of emptying it. DenyNone lets other
    // processes open the store too, which leaves the byte-range locks to keep writers apart.
    if (!m_file->Open(m_path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                      platform::FileCreate::CreateNew)) {
      SetSystemError("Cannot create");
      m_file.reset();
      return 0;
    }
    m_header = Header();
    if (!WriteHeader(m_header)) {
      SetSystemError("Cannot write the header of");
      return 0;
    }
    return 1;
  } catch (...) {
    StoreLogCaught("CMLFlatMembers::Create");
    return 0;
  }
}

int CMLFlatMembers::Open() {
  try {
    // A second Open changes nothing: the header is not read again and the reading positions stay
    // where they are.
    if (m_file != nullptr) return 1;
    m_file = std::make_unique<platform::File>();
    if (!m_file->Open(m_path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                      platform::FileCreate::OpenExisting)) {
      SetSystemError("Cannot open");
      m_file.reset();
      return 0;
    }
    Header header;
    if (!ReadHeader(header) || header.format != kFormat || header.recordSize != static_cast<int32_t>(kRecordSize)) {
      m_lastError = "Not a member file (header damaged): " + m_path;
      StoreLog(kLogError, "Member store: " + m_lastError);
      m_file.reset();
      return 0;
    }
    m_header = header;
    m_nextOffset = kHeaderSize;
    // Index 0 alone makes GoTo start from the first record, so m_goToOffset needs no reset.
    m_goToIndex = 0;
    return 1;
  } catch (...) {
    m_file.reset();
    return 0;
  }
}

int CMLFlatMembers::Close() try {
  int closed = 1;
  if (m_file != nullptr && !m_file->Close()) {
    StoreLog(kLogError, "Cannot close the member file " + m_path + ": " + m_file->LastErrorText());
    closed = 0;
  }
  // The file object is dropped even when closing failed, so the store counts as closed either way
  // and a later Close returns 1.
  m_file.reset();
  m_window.clear();
  m_window.shrink_to_fit();
  return closed;
} catch (...) {
  StoreLogCaught("CMLFlatMembers::Close");
  return 0;
}

int CMLFlatMembers::Remove() try {
  Close();
  // The result depends on the deletion alone; a failed close is logged by Close but does not stop
  // the removal.
  return platform::RemoveFile(m_path) ? 1 : 0;
} catch (...) {
  StoreLogCaught("CMLFlatMembers::Remove");
  return 0;
}

// Fails only on a short read and judges none of the values. Open checks format and record size;
// Update and GetCount check the chain and the count where they use them.
bool CMLFlatMembers::ReadHeader(Header& header) {
  uint8_t bytes[kHeaderSize];
  if (m_file->ReadAt(0, bytes, kHeaderSize) != kHeaderSize) return false;
  header.format = bytes[0];
  header.firstFree = Get<int64_t>(bytes + kFirstFreeOffset);
  header.count = Get<int64_t>(bytes + kCountOffset);
  header.recordSize = Get<int32_t>(bytes + kRecordSizeOffset);
  return true;
}

bool CMLFlatMembers::WriteHeader(const Header& header) {
  uint8_t bytes[kHeaderSize];
  bytes[0] = header.format;
  Put<int64_t>(bytes + kFirstFreeOffset, header.firstFree);
  Put<int64_t>(bytes + kCountOffset, header.count);
  Put<int32_t>(bytes + kRecordSizeOffset, header.recordSize);
  return m_file->WriteAt(0, bytes, kHeaderSize);
}

bool CMLFlatMembers::LockHeader(int attempts, unsigned delayMs) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) platform::SleepMs(delayMs);
    const platform::LockResult rc = m_file->Lock(0, kHeaderSize);
    if (rc == platform::LockResult::Locked) return true;
    // Only a lock held elsewhere is worth waiting for; an outright failure ends the attempts at
    // once, though m_lastError reads the same in both cases.
    if (rc == platform::LockResult::Failed) break;
  }
  m_lastError = "The header of " + m_path + " stays locked";
  return false;
}

void CMLFlatMembers::UnlockHeader() { static_cast<void>(m_file->Unlock(0, kHeaderSize)); }

bool CMLFlatMembers::LockRecord(int64_t offset) {
  for (int attempt = 0; attempt < kRecordLockAttempts; ++attempt) {
    if (attempt > 0) platform::SleepMs(kRecordLockDelayMs);
    const platform::LockResult rc = m_file->Lock(offset, kRecordSize);
    if (rc == platform::LockResult::Locked) return true;
    if (rc == platform::LockResult::Failed) break;
  }
  m_lastError = "A record of " + m_path + " stays locked";
  return false;
}

void CMLFlatMembers::UnlockRecord(int64_t offset) { static_cast<void>(m_file->Unlock(offset, kRecordSize)); }

// An empty address matches every record that is not free, which is how GetNext and GoTo walk the
// file. Callers looking for one address must therefore reject an empty one first.
int64_t CMLFlatMembers::ScanFrom(int64_t offset, const std::string& address, uint8_t* record) {
  if (offset < kHeaderSize) offset = kHeaderSize;
  // A record cut short at the end of the file is not a record.
  for (;;) {
    // The size is read again for each window, so records appended during a long scan are still
    // found. With 425 bytes, (425 - 21) / 152 gives 2 whole records; the next pass starts at 325,
    // where 325 + 152 exceeds 425, and the scan ends.
    const int64_t size = m_file->Size();
    if (size < 0 || offset + kRecordSize > size) return -1;
    const int64_t whole = (size - offset) / kRecordSize;
    // A full window is 16264 x 152 = 2,472,128 bytes, which bounds the memory used however large
    // the file is.
    const int64_t count = std::min<int64_t>(whole, kWindowRecords);
    m_window.resize(static_cast<std::size_t>(count) * kRecordSize);
    const int64_t read = m_file->ReadAt(offset, m_window.data(), count * kRecordSize);
    if (read < kRecordSize) return -1;
    for (int64_t i = 0; i < read / kRecordSize; ++i) {
      const uint8_t* at = m_window.data() + i * kRecordSize;
      if (at[0] == kFreeStatus) continue;
      if (address.empty() || SameAddress(at, address)) {
        std::memcpy(record, at, kRecordSize);
        return offset + i * kRecordSize;
      }
    }
    // Advances by the whole records actually read, so after a short read the next window starts at
    // the first record not yet examined.
    offset += (read / kRecordSize) * kRecordSize;
  }
}

CMLMember* CMLFlatMembers::Fill(const uint8_t* record) {
  CMLMember member;
  member.GetAddress().SetInternetEmailAddress(FixedText(record + kAddressOffset, kTextSize), 1);
  const std::string name = FixedText(record + kNameOffset, kTextSize);
  member.GetAddress().SetName(name);
  member.SetRestricted(record[kRestrictedOffset]);
  member.SetDigestFormat(record[kDigestOffset]);
  const double date = Get<double>(record + kVacationOffset);
  // A stored 0 leaves the new member's date null, so IsOnVacation stays false.
  if (date != 0) member.SetVacationDate(date);
  member.SetMessageFormat(record[kMessageFormatOffset]);
  member.SetMessagesPosted(Get<int32_t>(record + kPostedOffset));
  // The shared member is replaced only once the new one is complete; an exception before this
  // leaves the previous contents in place.
  m_member = std::move(member);
  return &m_member;
}

CMLMember* CMLFlatMembers::GetFirst() try {
  m_nextOffset = kHeaderSize;
  return GetNext();
} catch (...) {
  StoreLogCaught("CMLFlatMembers::GetFirst");
  return nullptr;
}

CMLMember* CMLFlatMembers::GetNext() try {
  if (m_file == nullptr) return nullptr;
  uint8_t record[kRecordSize];
  const int64_t at = ScanFrom(m_nextOffset, std::string(), record);
  if (at < 0) return nullptr;
  // Moves only on success. After a null at the end the position stays, so a later call can still
  // return a record appended meanwhile.
  m_nextOffset = at + kRecordSize;
  return Fill(record);
} catch (...) {
  StoreLogCaught("CMLFlatMembers::GetNext");
  return nullptr;
}

CMLMember* CMLFlatMembers::Top() { return GetFirst(); }

CMLMember* CMLFlatMembers::Skip(long count) try {
  // Counts from the record GoTo last reached. After GoTo(3), Skip(2) asks for record 5, while
  // Skip(-3) gives target 0 and so null.
  const long target = m_goToIndex + count;
  return target < 1 ? nullptr : GoTo(target);
} catch (...) {
  StoreLogCaught("CMLFlatMembers::Skip");
  return nullptr;
}

CMLMember* CMLFlatMembers::GoTo(long n) {
  if (m_file == nullptr || n < 1) return nullptr;
  // Walks on from the record the previous call reached when that lies
  // before the target, else from the first record.
  long index = 0;
  int64_t offset = kHeaderSize;
  if (m_goToIndex > 0 && m_goToIndex <= n) {
    // One less than the reached index, because the scan starts on that same record and counts it
    // again. With record 3 at 325 and no free slots, GoTo(5) starts at index 2 and meets 325, 477
    // and 629 as 3, 4 and 5.
    index = m_goToIndex - 1;
    offset = m_goToOffset;
  }
  uint8_t record[kRecordSize];
  for (;;) {
    const int64_t at = ScanFrom(offset, std::string(), record);
    if (at < 0) return nullptr;
    if (++index == n) {
      // Stored only when the target is found, so a move past the end leaves the old position for
      // the next Skip.
      m_goToIndex = n;
      m_goToOffset = at;
      return Fill(record);
    }
    offset = at + kRecordSize;
  }
}

CMLMember* CMLFlatMembers::Find(const std::string& address) try {
  if (m_file == nullptr || address.empty()) return nullptr;
  uint8_t record[kRecordSize];
  return ScanFrom(kHeaderSize, address, record) < 0 ? nullptr : Fill(record);
} catch (...) {
  StoreLogCaught("CMLFlatMembers::Find");
  return nullptr;
}

int CMLFlatMembers::Delete(const std::string& address, int force) try {
  if (m_file == nullptr || address.empty()) return 0;
  uint8_t record[kRecordSize];
  const int64_t at = ScanFrom(kHeaderSize, address, record);
  if (at < 0 || (record[kRestrictedOffset] == 1 && force == 0)) return 0;
  // Header first, then record, the same order as in Update, so two writers cannot each hold the
  // lock the other waits for.
  if (!LockHeader(kRecordLockAttempts, kRecordLockDelayMs)) return 0;
  if (!LockRecord(at)) {
    UnlockHeader();
    return 0;
  }
  int result = 0;
  Header header;
  // Another process may have freed or reused the record before the locks.
  if (m_file->ReadAt(at, record, kRecordSize) == kRecordSize && record[0] != kFreeStatus &&
      SameAddress(record, address) && ReadHeader(header)) {
    record[0] = kFreeStatus;
    // Puts the record at the front of the free chain. If the head was 173 and the record at 325 is
    // deleted, 325 links to 173 and the head becomes 325; the next new member takes 325 and the
    // head returns to 173.
    Put<int64_t>(record + 1, header.firstFree);
    header.firstFree = at;
    header.count = std::max<int64_t>(header.count - 1, 0);
    // Only the first 9 bytes, status and link, are rewritten. Should that write fail after the
    // header's, the head names a record not marked free, which Update detects and does not reuse.
    if (WriteHeader(header) && m_file->WriteAt(at, record, kAddressOffset)) {
      m_header = header;
      result = 1;
    } else {
      SetSystemError("Cannot write");
    }
  }
  UnlockRecord(at);
  UnlockHeader();
  return result;
} catch (...) {
  StoreLogCaught("CMLFlatMembers::Delete");
  return 0;
}

int CMLFlatMembers::Update(const CMLMember& member) try {
  if (m_file == nullptr) return 0;
  const std::string address = member.GetAddress().GetInternetEmailAddress();
  // A longer address would be cut and never found again.
  if (address.empty() || address.size() > kTextSize) {
    m_lastError = "Member address empty or longer than " + std::to_string(kTextSize) + " characters";
    return 0;
  }
  // Taken before the scan, so two writers adding the same address cannot both find it absent and
  // store it twice.
  if (!LockHeader(kRecordLockAttempts, kRecordLockDelayMs)) return 0;
  uint8_t record[kRecordSize] = {};
  int64_t at = ScanFrom(kHeaderSize, address, record);
  const int result = at >= 0 ? 2 : 1;
  Header header;
  if (!ReadHeader(header)) {
    SetSystemError("Cannot read the header of");
    UnlockHeader();
    return 0;
  }
  if (at < 0) {
    // A new record starts as zeros: status 0 marks it valid, and flag bytes given as kKeepStored
    // end up 0.
    std::memset(record, 0, kRecordSize);
    const int64_t size = m_file->Size();
    // Rounds down to a record boundary, so a cut-off tail is overwritten: 425 bytes give 21 + 2 x
    // 152 = 325.
    const int64_t end = kHeaderSize + std::max<int64_t>(size - kHeaderSize, 0) / kRecordSize * kRecordSize;
    const int64_t head = header.firstFree;
    uint8_t freed[kAddressOffset] = {};
    // The chain's head is used only when it names a free record of the file.
    if (head >= kHeaderSize && head < end && (head - kHeaderSize) % kRecordSize == 0 &&
        m_file->ReadAt(head, freed, kAddressOffset) == kAddressOffset && freed[0] == kFreeStatus) {
      at = head;
      // This link is not checked here; the next addition tests it as the new head.
      header.firstFree = Get<int64_t>(freed + 1);
    } else {
      // A head of 0 is simply an empty chain and is not logged. Any other unusable head drops the
      // whole chain, since its links cannot be followed.
      if (head != 0) StoreLog(kLogDetail, "Member store " + m_path + ": free chain damaged, appending");
      header.firstFree = 0;
      at = end;
    }
  }
  if (!LockRecord(at)) {
    UnlockHeader();
    return 0;
  }
  if (result == 2) {
    // Read again under the lock: the stored bytes kept below are current.
    if (m_file->ReadAt(at, record, kRecordSize) != kRecordSize) std::memset(record, 0, kRecordSize);
  }
  SetFixedText(record + kAddressOffset, kTextSize, address, kTextSize);
  SetFixedText(record + kNameOffset, kTextSize, member.GetAddress().GetName(1), kTextSize);
  const auto putByte = [&record](unsigned offset, uint8_t value) {
    if (value != CMLMember::kKeepStored) record[offset] = value;
  };
  putByte(kRestrictedOffset, member.GetRestricted());
  putByte(kDigestOffset, member.GetDigestFormat());
  putByte(kMessageFormatOffset, member.GetMessageFormat());
  // Has no keep-stored value: a member not on vacation gives 0, which clears a stored date.
  Put<double>(record + kVacationOffset, member.GetVacationDate());
  bool isWritten = m_file->WriteAt(at, record, kRecordSize);
  // Only an addition changes the count or chain, so a rewrite leaves the header alone. The record
  // goes first, so the header never counts a member whose write failed.
  if (isWritten && result == 1) {
    header.count = std::max<int64_t>(header.count, 0) + 1;
    isWritten = WriteHeader(header);
  }
  if (isWritten) {
    m_header = header;
  } else {
    SetSystemError("Cannot write");
  }
  UnlockRecord(at);
  UnlockHeader();
  return isWritten ? result : 0;
} catch (...) {
  StoreLogCaught("CMLFlatMembers::Update");
  return 0;
}

int CMLFlatMembers::GetCount(long* count) try {
  if (count == nullptr) return 1;
  *count = 0;
  if (m_file == nullptr) return 1;
  Header header;
  // A missed lock does not stop the count; the header is then read without it, and the clamp below
  // still bounds the result.
  const bool isLocked = LockHeader(kHeaderReadAttempts, kHeaderReadDelayMs);
  const bool isRead = ReadHeader(header);
  if (isLocked) UnlockHeader();
  if (!isRead) return 1;
  // The count can never exceed the records the file holds.
  const int64_t size = m_file->Size();
  // Counts slots of both kinds, free and valid, so it is an upper limit: a header count of 10 in a
  // 477-byte file is reported as (477 - 21) / 152 = 3.
  const int64_t records = size > kHeaderSize ? (size - kHeaderSize) / kRecordSize : 0;
  *count = static_cast<long>(std::clamp<int64_t>(header.count, 0, records));
  return 1;
} catch (...) {
  StoreLogCaught("CMLFlatMembers::GetCount");
  return 0;
}
