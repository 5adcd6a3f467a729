// tables/collate4.cpp - loading collations from the collation tables and
// turning character values into their collation images.
// The tables (written by tables/collate4_gen.cpp):
//   "coll4inf": one record per collation number: ISUNICODE L, COLLSTART N,
//     COLLEND N, COMPSTART N, COMPEND N (records of the two tables below;
//     a start of 0 means none), EXPANREQD L, COMPREQD L, SUBREQD L,
//     COMPCHAR N and NOTAILCHAR N (byte values), TRANSREQD L, LOSSINFO L.
//   "collate4": per character, in byte order: TRANS_CODE N, SBSORTCODE N.
//   "compres4": IS_EXPAND L, CHAR1 N, CHAR2 N, SUBSORTMOD N; a character
//     whose translation code is COMPCHAR names its entry by its sub-sort
//     code, counted from 0 at COMPSTART.
#include "tables/collate4.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tables/code4.h"
#include "tables/d4data.h"
#include "tables/error4.h"
#include "tables/f4field.h"

#ifndef CORVANE_COLLATION_INSTALL_DIR
#define CORVANE_COLLATION_INSTALL_DIR "share/corvane/collation"
#endif

namespace {

constexpr long kLocationCollate = loc4::kCollate4Load;

// Closes the table on every way out.
class OpenTable {
 public:
  OpenTable(CODE4* cb, const std::string& name) : m_data(d4open(cb, name.c_str())) {}
  ~OpenTable() {
    if (m_data != nullptr) d4close(m_data);
  }
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;
  DATA4* get() const { return m_data; }

  long Number(const char* name) const {
    FIELD4* field = d4field(m_data, name);
    return field != nullptr ? f4long(field) : 0;
  }
  bool Logical(const char* name) const {
    FIELD4* field = d4field(m_data, name);
    return field != nullptr && f4true(field) > 0;
  }

 private:
  DATA4* m_data;
};

unsigned char Byte(long value) { return static_cast<unsigned char>(value & 0xFF); }

int Unsupported(CODE4* cb, int number) {
  char text[32];
  std::snprintf(text, sizeof text, "collation %d", number);
  return error4(cb, e4notSupported, kLocationCollate, "unsupported collating sequence", text);
}

}  // namespace

int collate4load(CODE4* cb, const std::string& folder, int number, COLLATE4* out) {
  if (cb == nullptr || out == nullptr) return e4parmNull;
  if (error4code(cb) < 0) return -1;
  OpenTable info(cb, folder + "coll4inf");
  if (info.get() == nullptr) return error4code(cb) < 0 ? error4code(cb) : e4open;
  if (number < 1 || number > d4recCount(info.get())) return Unsupported(cb, number);
  if (int rc = d4go(info.get(), number); rc != 0) return rc < 0 ? rc : Unsupported(cb, number);
  if (info.Logical("ISUNICODE")) return Unsupported(cb, number);

  COLLATE4 coll;
  coll.number = number;
  const bool expand = info.Logical("EXPANREQD"), compress = info.Logical("COMPREQD");
  const bool subSort = info.Logical("SUBREQD");
  coll.expands = subSort || expand;
  coll.compChar = coll.compCharOriginal = Byte(info.Number("COMPCHAR"));
  coll.noTailChar = coll.noTailCharOriginal = Byte(info.Number("NOTAILCHAR"));
  coll.lossless = !info.Logical("LOSSINFO");
  if (!info.Logical("TRANSREQD")) {
    coll.kind = kCollate4None;
  } else if (expand || compress) {
    coll.kind = subSort ? kCollate4Full : kCollate4Expand;
  } else {
    coll.kind = subSort ? kCollate4SubSort : kCollate4Translate;
  }
  // Decision: characters beyond the loaded range keep their own byte and
  // carry no tail.
  for (int c = 0; c < 256; ++c) coll.translation[c] = {static_cast<unsigned char>(c), coll.noTailChar};
  const long collStart = info.Number("COLLSTART"), collEnd = info.Number("COLLEND");
  const long compStart = info.Number("COMPSTART"), compEnd = info.Number("COMPEND");

  if (collStart > 0 && collEnd >= collStart) {
    OpenTable table(cb, folder + "collate4");
    if (table.get() == nullptr) return error4code(cb) < 0 ? error4code(cb) : e4open;
    for (long r = collStart; r <= collEnd && r - collStart < 256; ++r) {
      if (int rc = d4go(table.get(), r); rc != 0) return rc < 0 ? rc : Unsupported(cb, number);
      coll.translation[r - collStart] = {Byte(table.Number("TRANS_CODE")), Byte(table.Number("SBSORTCODE"))};
    }
  }
  if (compStart > 0 && compEnd >= compStart) {
    OpenTable table(cb, folder + "compres4");
    if (table.get() == nullptr) return error4code(cb) < 0 ? error4code(cb) : e4open;
    for (long r = compStart; r <= compEnd && r - compStart < 256; ++r) {
      if (int rc = d4go(table.get(), r); rc != 0) return rc < 0 ? rc : Unsupported(cb, number);
      coll.compression.push_back({table.Logical("IS_EXPAND"), Byte(table.Number("CHAR1")),
                                  Byte(table.Number("CHAR2")), Byte(table.Number("SUBSORTMOD"))});
    }
  }
  // Only full collations convert keys; the others are refused when a tag
  // would use them.
  if (coll.kind != kCollate4Full) return Unsupported(cb, number);
  *out = std::move(coll);
  return 0;
}

std::string collate4folder() {
  const char* dir = std::getenv("CORVANE_COLLATION_DIR");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : CORVANE_COLLATION_INSTALL_DIR;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

int collate4keyLength(const COLLATE4* collation, int len) {
  if (collation == nullptr || collation->kind == kCollate4None || !collation->expands) return len;
  return 2 * len;
}

int collate4key(const COLLATE4& coll, const char* value, int len, char* out) {
  const int keyLen = collate4keyLength(&coll, len);
  int end = len;
  while (end > 0 && value[end - 1] == ' ') --end;  // trailing blanks stay out
  std::vector<unsigned char> tails;
  tails.reserve(end);
  int at = 0;
  auto put = [&](const COLLATE4::Translation& t) {
    if (at < keyLen) out[at++] = static_cast<char>(t.code);
    if (t.subSort != coll.noTailChar && static_cast<int>(tails.size()) < len) tails.push_back(t.subSort);
  };
  for (int i = 0; i < end; ++i) {
    const COLLATE4::Translation& t = coll.translation[static_cast<unsigned char>(value[i])];
    if (t.code != coll.compChar) {
      put(t);
      continue;
    }
    if (t.subSort >= coll.compression.size() || !coll.compression[t.subSort].isExpand) return e4notSupported;
    const COLLATE4::Compression& entry = coll.compression[t.subSort];
    put(coll.translation[entry.char1]);
    put(coll.translation[entry.char2]);
  }
  for (size_t i = 0; i < tails.size() && at < keyLen; ++i) out[at++] = static_cast<char>(tails[i]);
  while (at < keyLen) out[at++] = '\0';
  return keyLen;
}

std::string collate4name(int number) {
  if (number <= 0) return std::string();
  if (number == kCollate4General) return "GENERAL";
  char name[16];
  std::snprintf(name, sizeof name, "XJ%05d", number);
  return name;
}

int collate4number(const std::string& name) {
  if (name.empty()) return 0;
  if (name == "GENERAL") return kCollate4General;
  if (name.size() == 7 && name.compare(0, 2, "XJ") == 0) {
    int number = 0;
    for (size_t i = 2; i < 7; ++i) {
      if (name[i] < '0' || name[i] > '9') return -1;
      number = number * 10 + (name[i] - '0');
    }
    if (number >= 1 && number <= 4) return number;
  }
  return -1;
}
