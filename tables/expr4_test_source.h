// tables/expr4_test_source.h - a record of the tests' own for expressions:
// fields laid out as in a data file's record, values set by the test, and
// a context error slot that records every report; keys shown in hex.
#pragma once
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tables/expr4_internal.h"

class TestSource;

// The defaults let a test leave out decimals and nullable for plain fields.
struct TestFieldDef {
  const char* name;
  char type;
  int length;
  int decimals = 0;
  bool nullable = false;
};

// The whole record lives in one byte buffer, and memos and null flags are kept beside it by field
// number. Expressions reach it through TestSource handles that do not own it, so it must outlive
// them.
class TestRecord final : public Expr4Source {
 public:
  explicit TestRecord(const std::vector<TestFieldDef>& defs) {
    // Byte 0 is the deletion flag, so the first field starts at 1 and each later one follows
    // directly.
    int offset = 1;
    for (const TestFieldDef& d : defs) {
      Expr4Field f;
      f.name = d.name;
      f.type = d.type;
      f.length = d.length;
      f.decimals = d.decimals;
      f.offset = offset;
      f.nullable = d.nullable;
      // Numbers start at 1, which leaves 0 free for FindField to mean "not found".
      f.number = static_cast<int>(m_fields.size()) + 1;
      m_fields.push_back(f);
      offset += d.length;
    }
    m_buffer.assign(offset, ' ');
    // Set only after the buffer has its final size. A later reallocation would leave this pointer,
    // which expressions read through, dangling.
    m_record = m_buffer.data();
  }

  // Sets a field's stored bytes (blank-padded or cut to its length).
  void Set(const char* name, const std::string& bytes) {
    // The name must be one of the defined fields in the same spelling, since the result minus one
    // is used as an index.
    const Expr4Field& f = m_fields[FindField(name) - 1];
    std::string v = bytes;
    v.resize(f.length, ' ');
    std::memcpy(m_buffer.data() + f.offset, v.data(), f.length);
  }
  // Copies exactly len bytes with no padding, so len must not exceed the field's length, or the
  // next field is overwritten.
  void SetRaw(const char* name, const void* bytes, size_t len) {
    const Expr4Field& f = m_fields[FindField(name) - 1];
    std::memcpy(m_buffer.data() + f.offset, bytes, len);
  }
  void SetDeleted(bool deleted) { m_buffer[0] = deleted ? '*' : ' '; }
  void SetNull(const char* name, bool isNull) { m_nulls[FindField(name)] = isNull; }
  void SetMemo(const char* name, const std::string& text) { m_memos[FindField(name)] = text; }
  void SetPosition(long recNo, long count) {
    m_recNo = recNo;
    m_recCount = count;
  }
  void SetCodePage(int codePage) { m_codePage = codePage; }
  // Another table reachable by alias from this one.
  void AddAlias(const std::string& alias, TestRecord* other) { m_aliases[alias] = other; }

  // Report() overwrites this slot and nothing here clears it; a test sets it to 0 before parsing
  // again.
  int error = 0;
  std::vector<std::string> reports;

  int FindField(std::string_view upperName) const override {
    for (const Expr4Field& f : m_fields) {
      if (f.name == upperName) return f.number;
    }
    return 0;
  }
  const Expr4Field* Field(int number) const override { return &m_fields[number - 1]; }
  // Gives the address of the pointer and not the pointer itself, so a reader can look up the
  // record's place at each evaluation.
  char* const* RecordPlace() const override { return &m_record; }
  long RecNo() const override { return m_recNo; }
  long RecCount() override { return m_recCount; }
  bool IsNull(int number) const override {
    auto it = m_nulls.find(number);
    return it != m_nulls.end() && it->second;
  }
  int ReadMemo(int number, std::string& text) override {
    // A field without a memo yields an empty text, as the map creates an empty entry on first
    // access.
    text = m_memos[number];
    return 0;
  }
  // Defined after TestSource, because it creates one and needs the complete type.
  std::unique_ptr<Expr4Source> FindAlias(std::string_view alias, bool) override;
  bool SameTable(const Expr4Source& other) const override { return other.Data() == Data(); }
  int CodePage() const override { return m_codePage; }
  int ErrorCode() const override { return error; }
  // Returns the code it was given, so a caller can report and return in one statement. text1 comes
  // first in the stored entry, which is what the tests compare.
  int Report(int code, Expr4Where, const std::string& text1, const std::string& text2) override {
    error = code;
    reports.push_back(text1 + "|" + text2);
    return code;
  }
  std::string DatePicture() const override { return "MM/DD/YY"; }
  int MemoExprLength() const override { return 1024; }
  CODE4* Code() const override { return nullptr; }
  // The address serves as the table's identity for SameTable and does not point to a real DATA4,
  // so it must not be dereferenced as one.
  DATA4* Data() const override { return reinterpret_cast<DATA4*>(const_cast<TestRecord*>(this)); }

 private:
  std::vector<Expr4Field> m_fields;
  std::vector<char> m_buffer;
  char* m_record = nullptr;
  std::map<int, bool> m_nulls;
  std::map<int, std::string> m_memos;
  std::map<std::string, TestRecord*> m_aliases;
  long m_recNo = 1, m_recCount = 1;
  int m_codePage = 0;
};

// A handle an expression owns on a record the test keeps (the table
// itself, or another table reached by alias).
class TestSource final : public Expr4Source {
 public:
  explicit TestSource(TestRecord* record) : m_r(record) {}
  int FindField(std::string_view n) const override { return m_r->FindField(n); }
  const Expr4Field* Field(int number) const override { return m_r->Field(number); }
  char* const* RecordPlace() const override { return m_r->RecordPlace(); }
  long RecNo() const override { return m_r->RecNo(); }
  long RecCount() override { return m_r->RecCount(); }
  bool IsNull(int number) const override { return m_r->IsNull(number); }
  int ReadMemo(int number, std::string& text) override { return m_r->ReadMemo(number, text); }
  std::unique_ptr<Expr4Source> FindAlias(std::string_view a, bool r) override { return m_r->FindAlias(a, r); }
  // Compares the underlying records, so two separate handles on one record count as the same
  // table.
  bool SameTable(const Expr4Source& other) const override { return other.Data() == Data(); }
  int CodePage() const override { return m_r->CodePage(); }
  int ErrorCode() const override { return m_r->ErrorCode(); }
  // The code lands in the slot of the record this handle stands on, where the test can read it
  // after the expression is gone.
  int Report(int code, Expr4Where where, const std::string& t1, const std::string& t2) override {
    return m_r->Report(code, where, t1, t2);
  }
  std::string DatePicture() const override { return m_r->DatePicture(); }
  int MemoExprLength() const override { return m_r->MemoExprLength(); }
  CODE4* Code() const override { return nullptr; }
  DATA4* Data() const override { return m_r->Data(); }

 private:
  TestRecord* m_r;
};

inline std::unique_ptr<Expr4Source> TestRecord::FindAlias(std::string_view alias, bool) {
  // The alias must match exactly. Each successful call makes a new handle for the caller to own,
  // while the record stays the test's.
  auto it = m_aliases.find(std::string(alias));
  if (it == m_aliases.end()) return nullptr;
  return std::make_unique<TestSource>(it->second);
}

// Bytes as lowercase hexadecimal, for comparing keys.
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a plain char may be negative for bytes from 0x80 up, and the shift would
  // then give a negative index.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Parses text against the record (owned by the test).
inline Expr4Ptr ParseOn(TestRecord& record, const char* text, bool forTag = false) {
  // The expression takes over the handle, not the record. The result is null when parsing fails,
  // with the code in record.error.
  return Expr4Ptr(expr4parseSource(std::make_unique<TestSource>(&record), text, forTag));
}
