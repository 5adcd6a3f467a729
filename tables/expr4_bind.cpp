// tables/expr4_bind.cpp - expressions bound to an open table (DATA4).
// Supplies the table view of tables/expr4_internal.h from the table's
// fields, record buffer and context, and the public parse and rebind calls.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tables/code4.h"
#include "tables/d4data.h"
#include "tables/error4.h"
#include "tables/expr4_internal.h"
#include "tables/f4field.h"

namespace {

// Decision: the longest memo value an expression outside a tag reads; the
// context keeps no setting of its own for it.
constexpr int kMemoExprLength = 1024;
constexpr long kLocationExpr = loc4::kExpr4Parse;

// A location without its own case here falls back to the parse location, so a new Expr4Where value
// needs a case added.
long Location(Expr4Where where) {
  switch (where) {
    case Expr4Where::kVary: return loc4::kExpr4Vary;
    case Expr4Where::kKey: return loc4::kExpr4Key;
    default: return loc4::kExpr4Parse;
  }
}

// Each step's field pointer points into m_fields and its recordPlace at m_record, so both must
// keep their address while a compiled expression uses this object. That is why the list is filled
// once, in the constructor, and the object is held through a unique_ptr.
class DataSource final : public Expr4Source {
 public:
  explicit DataSource(DATA4* data) : m_data(data) {
    for (size_t i = 0; i < data->fields.size(); ++i) {
      const FIELD4& f = data->fields[i];
      Expr4Field info;
      info.name = f.name;
      info.type = f.type;
      info.length = f.len;
      info.decimals = f.dec;
      info.offset = static_cast<int>(f.offset);
      // A field counts as nullable only if it also has a null bit assigned; a negative nullBit
      // means there is none to test.
      info.nullable = f.isNullable && f.nullBit >= 0;
      // Field numbers start at 1, which leaves 0 free as FindField's "no such field" answer.
      // Field, IsNull and ReadMemo subtract the 1 again.
      info.number = static_cast<int>(i) + 1;
      m_fields.push_back(info);
    }
    Refresh();
  }

  // Compares exactly, so the caller must pass the name already upper-cased.
  int FindField(std::string_view upperName) const override {
    for (const Expr4Field& f : m_fields) {
      if (f.name == upperName) return f.number;
    }
    return 0;
  }
  const Expr4Field* Field(int number) const override {
    return number >= 1 && number <= static_cast<int>(m_fields.size()) ? &m_fields[number - 1] : nullptr;
  }
  // Hands out the address of the pointer, not the record address itself. When Refresh stores a new
  // buffer address, compiled steps see it without being touched.
  char* const* RecordPlace() const override { return &m_record; }
  void Refresh() override { m_record = m_data->record.data(); }
  long RecNo() const override { return m_data->recNum; }
  long RecCount() override { return d4recCount(m_data); }
  bool IsNull(int number) const override {
    return f4null(&m_data->fields[number - 1]) != 0;
  }
  // Without a memo pointer, a pending error code is returned; if there is none, the result is 0
  // and text keeps what the caller put in it.
  int ReadMemo(int number, std::string& text) override {
    FIELD4* field = &m_data->fields[number - 1];
    const char* ptr = f4memoPtr(field);
    if (ptr == nullptr) return error4code(m_data->codeBase) < 0 ? error4code(m_data->codeBase) : 0;
    text.assign(ptr, f4memoLen(field));
    return 0;
  }
  // The table must already be open in the same context; the result is a separate view with its own
  // field list and record pointer.
  std::unique_ptr<Expr4Source> FindAlias(std::string_view alias, bool) override {
    DATA4* other = code4data(m_data->codeBase, std::string(alias).c_str());
    if (other == nullptr) return nullptr;
    return std::make_unique<DataSource>(other);
  }
  bool SameTable(const Expr4Source& other) const override { return other.Data() == m_data; }
  int CodePage() const override { return m_data->dataFile != nullptr ? m_data->dataFile->codePage : 0; }
  int ErrorCode() const override { return error4code(m_data->codeBase); }
  int Report(int code, Expr4Where where, const std::string& text1, const std::string& text2) override {
    return error4(m_data->codeBase, code, Location(where), text1.c_str(), text2.empty() ? nullptr : text2.c_str());
  }
  std::string DatePicture() const override {
    return m_data->codeBase->dateFormat.empty() ? "MM/DD/YY" : m_data->codeBase->dateFormat;
  }
  int MemoExprLength() const override { return kMemoExprLength; }
  CODE4* Code() const override { return m_data->codeBase; }
  DATA4* Data() const override { return m_data; }

 private:
  // Borrowed: nothing here closes or frees the table, so it must outlive the expression bound to
  // it.
  DATA4* m_data;
  std::vector<Expr4Field> m_fields;
  char* m_record = nullptr;
};

// Turns an allocation failure into a reported e4memory and a null result, so no bad_alloc reaches
// the public callers. Null data returns without a report, because the context to report to is
// reached through it.
EXPR4* Parse(DATA4* data, const char* text, bool forTag) {
  if (data == nullptr) return nullptr;
  try {
    return expr4parseSource(std::make_unique<DataSource>(data), text, forTag);
  } catch (const std::bad_alloc&) {
    error4(data->codeBase, e4memory, kLocationExpr, text);
    return nullptr;
  }
}

}  // namespace

EXPR4* expr4parse(DATA4* data, const char* text) { return Parse(data, text, false); }
EXPR4* expr4parseTag(DATA4* data, const char* text) { return Parse(data, text, true); }

// Moves a compiled expression to another table without parsing again. All allocation and checking
// comes before the first change, so any failure leaves the expression bound as it was.
int expr4context(EXPR4* expr, DATA4* data) {
  if (expr == nullptr || data == nullptr) return e4parmNull;
  if (error4code(data->codeBase) < 0) return -1;
  try {
    auto source = std::make_unique<DataSource>(data);
    Expr4Source* old = expr->data.get();
    // Every field of the own table must be there, with the same type.
    for (const E4STEP& step : expr->steps) {
      if (!step.ownFile || step.field == nullptr) continue;
      const Expr4Field* field = source->Field(step.fieldNumber);
      if (field == nullptr || field->type != step.field->type || field->length != step.field->length) {
        return error4(data->codeBase, e4parm, kLocationExpr, expr->source.c_str(), "expr4context");
      }
    }
    for (E4STEP& step : expr->steps) {
      // Steps that read another table through an alias carry a different source and keep it.
      if (step.source != old) continue;
      step.source = source.get();
      step.recordPlace = source->RecordPlace();
      if (step.field != nullptr) step.field = source->Field(step.fieldNumber);
    }
    // Destroys the old source together with its field list and record pointer, so it must come
    // after the loop that redirects the steps.
    expr->data = std::move(source);
    return 0;
  } catch (const std::bad_alloc&) {
    return error4(data->codeBase, e4memory, kLocationExpr, expr->source.c_str());
  }
}
