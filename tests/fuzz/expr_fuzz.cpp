// tests/fuzz/expr_fuzz.cpp - expression texts (index keys and filters come
// from index files, queries from callers): the input is parsed as a plain
// and as a tag expression over a table with a field of each common type,
// and what parses is evaluated on two records, as a value and as a key.
#include <cstdint>
#include <string>

#include "tables/d4all.h"
#include "tables/expr4.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

class ExprTable {
 public:
  ExprTable() {
    if (code4init(&m_cb) != 0) FuzzSetupFailed("table context");
    m_cb.errOff = 1;
    m_cb.compatibility = 30;
    const FIELD4INFO fields[] = {{"NAME", 'C', 20, 0, 0},   {"NUM", 'N', 10, 2, 0},     {"WHEN", 'D', 8, 0, 0},
                                 {"FLAG", 'L', 1, 0, 0},    {"NOTE", 'M', 10, 0, 0},    {"COUNT", 'I', 4, 0, 0},
                                 {"PRICE", 'Y', 8, 0, 0},   {"STAMP", 'T', 8, 0, 0},    {"RATIO", 'B', 8, 0, 0},
                                 {"OPT", 'C', 5, 0, kField4Nullable}, {nullptr, 0, 0, 0, 0}};
    m_data = d4create(&m_cb, (FuzzFolder() + "/expr").c_str(), fields);
    if (m_data == nullptr) FuzzSetupFailed("expression table");
    Append("Alice", "12.50", "20240229", "T", "a memo text", 7);
    Append("  bob", "-3", "        ", "F", "", -1);
  }
  ~ExprTable() { code4initUndo(&m_cb); }
  DATA4* Data() { return m_data; }
  CODE4& Context() { return m_cb; }

 private:
  void Append(const char* name, const char* number, const char* date, const char* flag, const char* memo,
              long count) {
    if (d4appendStart(m_data) != 0) FuzzSetupFailed("append");
    f4assign(d4field(m_data, "NAME"), name);
    f4assign(d4field(m_data, "NUM"), number);
    f4assign(d4field(m_data, "WHEN"), date);
    f4assign(d4field(m_data, "FLAG"), flag);
    f4memoAssign(d4field(m_data, "NOTE"), memo);
    f4assignLong(d4field(m_data, "COUNT"), count);
    f4assignDouble(d4field(m_data, "RATIO"), 0.25 * static_cast<double>(count));
    if (d4append(m_data) != 0) FuzzSetupFailed("append");
  }

  CODE4 m_cb;
  DATA4* m_data = nullptr;
};

void Evaluate(DATA4* data, EXPR4* expr) {
  for (long record = 1; record <= 2; ++record) {
    if (d4go(data, record) != 0) return;
    char* value = nullptr;
    expr4vary(expr, &value);
    char* key = nullptr;
    expr4key(expr, &key);
    if (expr4type(expr) == 'L') expr4true(expr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ExprTable table;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (EXPR4* (*parse)(DATA4*, const char*) : {expr4parse, expr4parseTag}) {
    table.Context().errorCode = 0;
    EXPR4* expr = parse(table.Data(), text.c_str());
    if (expr != nullptr) {
      Evaluate(table.Data(), expr);
      expr4free(expr);
    }
  }
  table.Context().errorCode = 0;
  return 0;
}
