// tests/fuzz/tables_fuzz.cpp - damaged table files: a table with a memo
// file and a compound index of three tags is made once; each input stands
// in for one of its three files (the first byte picks .dbf, .fpt or .cdx,
// and whether the table is opened exclusively or shared and locked whole;
// with its high bit set the rest damages the good file in one place, see
// FuzzPatched), and the table is opened, read in record and tag order, sought, checked by
// the index checker, and appended to.
// Decision: never shared and unlocked. There a reader takes damage for a
// writer's change met half way and tries again for five seconds before it
// reports it, which would make every damaged index cost five seconds; a
// file opened exclusively or locked cannot be changing, so damage is
// reported at once, through the same block readers.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tables/cdx_check.h"
#include "tables/d4all.h"
#include "tables/index4.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr long kMaxSteps = 2000;
const char* const kExtensions[] = {".dbf", ".fpt", ".cdx"};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The three files of a sound table, kept in memory.
class GoldenTable {
 public:
  GoldenTable() {
    CODE4 cb;
    if (code4init(&cb) != 0) FuzzSetupFailed("table context");
    cb.errOff = 1;
    const std::string base = FuzzFolder() + "/golden";
    const FIELD4INFO fields[] = {{"NAME", 'C', 12, 0, 0},
                                 {"NUM", 'N', 8, 2, 0},
                                 {"WHEN", 'D', 8, 0, 0},
                                 {"NOTE", 'M', 10, 0, 0},
                                 {nullptr, 0, 0, 0, 0}};
    const TAG4INFO tags[] = {{"NAME", "UPPER(NAME)", ".NOT. DELETED()", 0, 0},
                             {"NUM", "STR(NUM,8,2)", nullptr, 0, 1},
                             {"WHEN", "DTOS(WHEN)+NAME", nullptr, 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
    DATA4* data = d4create(&cb, base.c_str(), fields, tags);
    if (data == nullptr) FuzzSetupFailed("golden table");
    for (int i = 0; i < 40; ++i) {
      d4appendStart(data);
      f4assign(d4field(data, "NAME"), ("name" + std::to_string((i * 7) % 40)).c_str());
      f4assignDouble(d4field(data, "NUM"), i * 1.25 - 10);
      f4assign(d4field(data, "WHEN"), ("202401" + std::to_string(10 + i % 20)).c_str());
      f4memoAssign(d4field(data, "NOTE"), std::string(static_cast<std::size_t>(i * 13), 'm').c_str());
      if (d4append(data) != 0) FuzzSetupFailed("golden append");
      if (i % 9 == 0) d4delete(data);
    }
    d4close(data);
    code4initUndo(&cb);
    for (int i = 0; i < 3; ++i) m_files[i] = ReadFile(base + kExtensions[i]);
  }
  const std::vector<uint8_t>& File(int i) const { return m_files[i]; }

 private:
  std::vector<uint8_t> m_files[3];
};

void ReadRecord(DATA4* data) {
  for (int f = 1; f <= d4numFields(data); ++f) {
    FIELD4* field = d4fieldJ(data, f);
    if (field == nullptr) continue;
    f4str(field);
    if (f4type(field) == 'M') {
      f4memoLen(field);
      f4memoPtr(field);
    }
  }
}

void Walk(DATA4* data) {
  long steps = 0;
  for (int rc = d4top(data); rc == 0 && !d4eof(data) && steps < kMaxSteps; rc = d4skip(data, 1), ++steps) {
    ReadRecord(data);
  }
  d4bottom(data);
  d4skip(data, -3);
}

void WalkTags(DATA4* data) {
  for (const char* name : {"NAME", "NUM", "WHEN"}) {
    TAG4* tag = d4tag(data, name);
    if (tag == nullptr) continue;
    d4tagSelect(data, tag);
    Walk(data);
    d4seek(data, "NAME1");
    d4seekDouble(data, 2.5);
    d4seek(data, "20240115");
  }
  d4tagSelect(data, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static GoldenTable golden;
  if (size < 1) return 0;
  // The low bits pick the file and the open; the high bit damages the
  // good file in one place instead of standing for it whole.
  const int damaged = (input[0] & 0x7F) % 3;
  const bool exclusive = ((input[0] & 0x7F) / 3) % 2 == 0;
  const bool patch = (input[0] & 0x80) != 0;
  const std::vector<uint8_t>& good = golden.File(damaged);
  const std::string bytes = patch ? FuzzPatched(std::string(good.begin(), good.end()), input + 1, size - 1)
                                  : std::string(reinterpret_cast<const char*>(input + 1), size - 1);
  const std::string base = FuzzFolder() + "/work";
  for (int i = 0; i < 3; ++i) {
    const std::string path = base + kExtensions[i];
    const bool ok = i == damaged ? FuzzWriteFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())
                                 : FuzzWriteFile(path, golden.File(i).data(), golden.File(i).size());
    if (!ok) FuzzSetupFailed("table file");
  }

  CDX4CHECKOPTIONS options;
  CdxCheckReadTable(base + ".dbf", &options);
  CDX4CHECKREPORT report;
  CdxCheck(base + ".cdx", options, &report);

  CODE4 cb;
  if (code4init(&cb) != 0) FuzzSetupFailed("table context");
  cb.errOff = 1;
  cb.autoOpen = 1;
  cb.accessMode = exclusive ? OPEN4DENY_RW : OPEN4DENY_NONE;
  DATA4* data = d4open(&cb, base.c_str());
  if (data != nullptr && !exclusive && d4lockAll(data) != 0) {
    d4close(data);
    data = nullptr;
  }
  if (data != nullptr) {
    Walk(data);
    WalkTags(data);
    cb.errorCode = 0;
    if (d4appendStart(data) == 0) {
      f4assign(d4field(data, "NAME"), "added");
      FIELD4* note = d4field(data, "NOTE");
      if (note != nullptr) f4memoAssign(note, "a new memo");
      d4append(data);
    }
    cb.errorCode = 0;
    d4close(data);
  }
  code4initUndo(&cb);
  return 0;
}
