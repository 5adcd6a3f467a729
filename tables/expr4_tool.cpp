// tables/expr4_tool.cpp - vaultry-expr: parses an expression against a
// table and prints its type, its value for a record and its key bytes.
// Usage: vaultry-expr [-c COLLATION] TABLE EXPRESSION [RECORD]
//   COLLATION  a collation number from the shipped collation tables
//   RECORD     record number (default 1)
// Output, one item a line: "type X", "length N", "value ...", "key HEX",
// "keylength N". Exit 0, or 1 with the engine's report on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tables/code4.h"
#include "tables/collate4.h"
#include "tables/d4data.h"
#include "tables/date4.h"
#include "tables/error4.h"
#include "tables/expr4.h"

namespace {

void LogToStderr(int, const char* text) { std::fprintf(stderr, "%s\n", text); }

// The value as an administrator reads it.
std::string Shown(char type, const char* value, int len) {
  char buf[64];
  double number;
  int32_t whole[2];
  switch (type) {
    case 'n':
      std::memcpy(&number, value, 8);
      std::snprintf(buf, sizeof buf, "%.15g", number);
      return buf;
    case 'd':
      std::memcpy(&number, value, 8);
      date4assign(buf, static_cast<long>(number));
      return std::string(buf, 8) + " (day " + std::to_string(static_cast<long>(number)) + ")";
    case 'L':
      std::memcpy(whole, value, 4);
      return whole[0] ? ".T." : ".F.";
    case 'T':
      std::memcpy(whole, value, 8);
      date4assign(buf, whole[0]);
      return std::string(buf, 8) + " " + std::to_string(whole[1]) + " ms";
    case 'I': case 'P': case 'Q': case 'R':
      std::memcpy(whole, value, 4);
      return std::to_string(type == 'P' || type == 'R' ? static_cast<uint32_t>(whole[0]) : whole[0]);
    default: {
      std::string text = "\"";
      for (int i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
          text += static_cast<char>(c);
        } else {
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          text += buf;
        }
      }
      return text + "\"";
    }
  }
}

int Fail(CODE4& cb, const char* what) {
  std::fprintf(stderr, "vaultry-expr: %s (%d %s)\n", what, error4code(&cb), error4text(error4code(&cb)));
  return 1;
}

// Parses, evaluates and keys the expression for the table's record.
int Show(CODE4& cb, DATA4* data, const char* text, long record, int collation) {
  if (d4go(data, record) != 0) return Fail(cb, "no such record");
  Expr4Ptr expr(expr4parse(data, text));
  if (!expr) return Fail(cb, "cannot parse the expression");
  COLLATE4 coll;
  if (collation > 0 && collate4load(&cb, collate4folder(), collation, &coll) != 0) {
    return Fail(cb, "cannot load the collation");
  }
  char* value = nullptr;
  int len = expr4vary(expr.get(), &value);
  if (len < 0) return Fail(cb, "cannot evaluate");
  const char type = expr4type(expr.get());
  std::printf("type %c\nlength %d\nvalue %s\n", type, len, Shown(type, value, len).c_str());
  char* key = nullptr;
  int keyLen = expr4key(expr.get(), &key, collation > 0 ? &coll : nullptr);
  if (keyLen < 0) return Fail(cb, "cannot build the key");
  std::printf("key ");
  for (int i = 0; i < keyLen; ++i) std::printf("%02x", static_cast<unsigned char>(key[i]));
  std::printf("\nkeylength %d\n", keyLen);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  int collation = 0;
  if (argc > 2 && std::strcmp(argv[1], "-c") == 0) {
    collation = std::atoi(argv[2]);
    arg = 3;
  }
  if (argc - arg < 2 || argc - arg > 3) {
    std::fprintf(stderr, "usage: vaultry-expr [-c COLLATION] TABLE EXPRESSION [RECORD]\n");
    return 2;
  }
  const char* table = argv[arg];
  const char* text = argv[arg + 1];
  const long record = argc - arg == 3 ? std::atol(argv[arg + 2]) : 1;

  CODE4 cb;
  if (code4init(&cb, nullptr, kCode4LibraryVersion, 0, 1) != 0) return Fail(cb, "cannot start the engine");
  cb.log = LogToStderr;
  cb.autoOpen = 0;  // the expression needs the table only
  cb.readOnly = 1;
  DATA4* data = d4open(&cb, table);
  int rc = data == nullptr ? Fail(cb, "cannot open the table") : Show(cb, data, text, record, collation);
  code4initUndo(&cb);
  return rc;
}
