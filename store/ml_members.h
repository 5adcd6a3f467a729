// store/ml_members.h - the member stores of a mailing-list box: CMLMember
// (one subscriber), CMLMembers (the store interface), CMLcbDBMembers (the
// store kept in a table with an index on the upper-cased address, the one
// the system uses) and CMLFlatMembers (a flat file of fixed records).
// Binding: the order of CMLMembers' virtual operations is part of the
// library's interface; the table's schema and the flat file's layout
// (ml_members.cpp, ml_members_flat.cpp) are stored formats.
// Contract: a store is obtained from a list box and released through the
// store's ReleaseStoreObject. The member the reading operations return is
// one object inside the store, refilled by each call: valid until the next
// call or the release. Addresses are found without regard to case. A store
// is used by one thread at a time; processes sharing one are kept apart by
// the table engine's locks (table) or byte-range locks (flat). Nothing
// throws out of an operation.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/address.h"

// Member store kinds (CMLMembers::GetType, and a list's kind data).
inline constexpr int kMemberStoreNone = 0;
inline constexpr int kMemberStoreFlat = 1;
inline constexpr int kMemberStoreTable = 2;

class CMLMember {
 public:
  // In an update, this value of a flag byte leaves the stored one unchanged.
  static constexpr uint8_t kKeepStored = 0xFF;

  CMLMember() = default;
  CMLMember(const CMLMember&) = default;
  CMLMember& operator=(const CMLMember&) = default;
  virtual ~CMLMember() = default;

  CAddress& GetAddress() { return m_address; }
  const CAddress& GetAddress() const { return m_address; }
  void SetAddress(const CAddress& address) { m_address = address; }
  // 1 protects the member from deletion unless forced.
  uint8_t GetRestricted() const { return m_restricted; }
  void SetRestricted(uint8_t value) { m_restricted = value; }
  uint8_t GetDigestFormat() const { return m_digestFormat; }
  void SetDigestFormat(uint8_t value) { m_digestFormat = value; }
  uint8_t GetMessageFormat() const { return m_messageFormat; }
  void SetMessageFormat(uint8_t value) { m_messageFormat = value; }
  // OLE date; 0 while the member is not on vacation.
  double GetVacationDate() const { return m_isVacationNull ? 0 : m_vacationDate; }
  void SetVacationDate(double date);
  void ClearVacationDate();
  bool IsOnVacation() const { return !m_isVacationNull; }
  int32_t GetMessagesPosted() const { return m_messagesPosted; }
  void SetMessagesPosted(int32_t count) { m_messagesPosted = count; }

 private:
  int32_t m_unused = -1;
  CAddress m_address;
  uint8_t m_restricted = 0;
  uint8_t m_digestFormat = 0;
  double m_vacationDate = 0;
  bool m_isVacationNull = true;
  uint8_t m_messageFormat = 0;
  int32_t m_messagesPosted = 0;
};

class CMLMembers {
 public:
  explicit CMLMembers(int kind) : m_kind(kind) {}
  CMLMembers(const CMLMembers&) = delete;
  CMLMembers& operator=(const CMLMembers&) = delete;

  virtual ~CMLMembers();                                      // 0
  // 1 when the store was made (an existing one is not replaced).
  [[nodiscard]] virtual int Create() = 0;                                   // 1
  // 1 when open.
  [[nodiscard]] virtual int Open() = 0;                                     // 2
  [[nodiscard]] virtual int Close() = 0;                                    // 3
  virtual int Remove() = 0;                                   // 4
  virtual CMLMember* Top() = 0;                               // 5
  // Moves count members on (back when negative); null past either end.
  virtual CMLMember* Skip(long count) = 0;                    // 6
  virtual CMLMember* Find(const std::string& address) = 0;    // 7
  // 1 when removed; a restricted member only with force non-zero.
  [[nodiscard]] virtual int Delete(const std::string& address, int force) = 0;  // 8
  virtual CMLMember* GetFirst() = 0;                          // 9
  virtual CMLMember* GetNext() = 0;                           // 10
  // Adds the member or rewrites the one with its address; 0 on failure.
  [[nodiscard]] virtual int Update(const CMLMember& member) = 0;            // 11
  // The number of members into *count; 1.
  [[nodiscard]] virtual int GetCount(long* count) = 0;                      // 12

  int GetType() const { return m_kind; }
  const std::string& ReturnLastErrorString() const { return m_lastError; }

 protected:
  std::string m_lastError;

 private:
  int m_kind;
};

struct CODE4;
struct DATA4;
class Field4;

class CMLcbDBMembers : public CMLMembers {
 public:
  // The table at `path` (the engine adds the extensions). Opens nothing.
  explicit CMLcbDBMembers(const std::string& path);
  ~CMLcbDBMembers() override;

  [[nodiscard]] int Create() override;
  [[nodiscard]] int Open() override;
  [[nodiscard]] int Close() override;
  // The table store is not removed through this interface: 0.
  int Remove() override;
  CMLMember* Top() override;
  CMLMember* Skip(long count) override;
  CMLMember* Find(const std::string& address) override;
  [[nodiscard]] int Delete(const std::string& address, int force) override;
  CMLMember* GetFirst() override;
  CMLMember* GetNext() override;
  [[nodiscard]] int Update(const CMLMember& member) override;
  // For an empty table the count is 0.
  [[nodiscard]] int GetCount(long* count) override;

 private:
  struct Fields;
  bool IsOpen() const { return m_data != nullptr; }
  void SelectEmailTag();
  int SeekAddress(const std::string& address);
  CMLMember* LoadCurrent(int rc);
  void ClearError();

  std::string m_path;
  std::unique_ptr<CODE4> m_code;
  bool m_isCodeInitialised = false;
  DATA4* m_data = nullptr;
  std::unique_ptr<Fields> m_fields;
  CMLMember m_member;
};

namespace platform {
class File;
}

class CMLFlatMembers : public CMLMembers {
 public:
  static constexpr unsigned kHeaderSize = 21;
  static constexpr unsigned kRecordSize = 152;
  static constexpr unsigned kTextSize = 64;
  static constexpr unsigned kWindowRecords = 16264;

  explicit CMLFlatMembers(const std::string& path);
  ~CMLFlatMembers() override;

  // Makes the file (it must not exist) with its header.
  [[nodiscard]] int Create() override;
  [[nodiscard]] int Open() override;
  [[nodiscard]] int Close() override;
  // Closes and deletes the file; 1 when it is gone.
  int Remove() override;
  // Decision: the flat store has no order of its own beyond the file's:
  // Top is GetFirst and Skip moves through the valid records as GoTo does.
  CMLMember* Top() override;
  CMLMember* Skip(long count) override;
  CMLMember* Find(const std::string& address) override;
  [[nodiscard]] int Delete(const std::string& address, int force) override;
  CMLMember* GetFirst() override;
  CMLMember* GetNext() override;
  // 2 when an existing record was rewritten, 1 when one was added, 0 on
  // failure.
  [[nodiscard]] int Update(const CMLMember& member) override;
  [[nodiscard]] int GetCount(long* count) override;
  // The n-th valid record (from 1) in file order; null for 0 or past the end.
  CMLMember* GoTo(long n);

 private:
  struct Header {
    uint8_t format = 1;
    int64_t firstFree = 0;
    int64_t count = 0;
    int32_t recordSize = kRecordSize;
  };
  bool ReadHeader(Header& header);
  bool WriteHeader(const Header& header);
  bool LockHeader(int attempts, unsigned delayMs);
  void UnlockHeader();
  bool LockRecord(int64_t offset);
  void UnlockRecord(int64_t offset);
  // Offset of the first valid record at or after `offset` whose address
  // matches (any when empty), or -1; the record's bytes into `record`.
  int64_t ScanFrom(int64_t offset, const std::string& address, uint8_t* record);
  CMLMember* Fill(const uint8_t* record);
  void SetSystemError(const std::string& what);

  std::string m_path;
  std::unique_ptr<platform::File> m_file;
  std::vector<uint8_t> m_window;
  Header m_header;
  int64_t m_nextOffset = 0;   // where GetNext goes on
  long m_goToIndex = 0;       // the record GoTo reached (from 1), 0 none
  int64_t m_goToOffset = 0;
  CMLMember m_member;
};
