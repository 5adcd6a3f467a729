// bench/single_user_bench.cpp - the reference workload's appends (a) and
// STATE replaces (d) on the work an engine without index or locks does:
// the envelope table made without its compound index and opened
// exclusively (no lock is taken), and beside it the two halves of the
// shared run's extra work: no index but opened shared (the append and
// record locks), and the three tags but opened exclusively.
// Usage: single_user_bench RECORDS [FOLDER [VARIANT]] (default: a
// temporary folder of its own, removed afterwards; VARIANT 1 to 3 runs
// that one alone, for a profile); prints one line per figure, operations
// per second, in index4_bench's format.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_workload.h"
#include "tables/d4all.h"

namespace {

using bench::Clock;
using bench::Die;
using bench::Next;
using bench::PerSecond;

struct Variant {
  const char* label;  // what the figure's name says after the operation
  bool index;         // the three tags made with the table
  int accessMode;     // OPEN4DENY_RW: exclusive, no locks
};

constexpr Variant kVariants[] = {
    {"no index, exclusive", false, OPEN4DENY_RW},
    {"no index, shared", false, OPEN4DENY_NONE},
    {"index, exclusive", true, OPEN4DENY_RW},
};

void RemoveTable(const std::string& name) {
  for (const char* ext : {".dbf", ".fpt", ".cdx"}) std::filesystem::remove(name + ext);
}

void RunVariant(CODE4* cb, const std::string& name, long records, const Variant& v) {
  RemoveTable(name);
  cb->accessMode = v.accessMode;
  DATA4* data = d4create(cb, name.c_str(), bench::kEnvelopeFields, v.index ? bench::kEnvelopeTags : nullptr);
  if (data == nullptr) Die("create", cb);
  std::vector<long> uid;
  // (a): one append each, all seven fields and the memo; d4unlock after
  // each is what the shared run does (nothing to release when exclusive).
  double append = bench::AppendEnvelopes(cb, data, records, &uid);
  if (d4recCount(data) != records) Die("append count", cb);

  // (d): STATE of a record picked by number; the record is written when the
  // next d4go leaves it (d4unlock writes it first in the shared opening).
  FIELD4* state = d4field(data, "STATE");
  uint32_t seed = 4242;
  const long replaces = std::min(records, 10000L);
  const bool shared = v.accessMode != OPEN4DENY_RW;
  auto start = Clock::now();
  for (long n = 0; n < replaces; ++n) {
    long rec = 1 + static_cast<long>(Next(&seed) % static_cast<uint32_t>(records));
    if (d4go(data, rec) != 0) Die("replace STATE", cb);
    if (shared && d4lock(data, rec) != 0) Die("replace STATE lock", cb);
    f4assignLong(state, (f4long(state) + 1) % 8);
    if (shared && d4unlock(data) != 0) Die("replace STATE unlock", cb);
  }
  if (d4flush(data) != 0) Die("replace STATE flush", cb);
  double replace = PerSecond(replaces, start);
  if (d4close(data) != 0) Die("close", cb);
  std::printf("%-56s %12.0f\n", ("(a) append, " + std::string(v.label) + ", records/s").c_str(), append);
  std::printf("%-56s %12.0f\n", ("(d) replace STATE, " + std::string(v.label) + ", records/s").c_str(), replace);
  std::fflush(stdout);
  RemoveTable(name);
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 100000;
  if (records <= 0) {
    std::fprintf(stderr, "usage: single_user_bench RECORDS [FOLDER [VARIANT]]\n");
    return 2;
  }
  bool isOwn = false;
  std::string folder = bench::RunFolder(argc, argv, "single_user_bench", &isOwn);
  CODE4 cb;
  bench::InitCode(&cb);
  const std::string name = folder + "/bench_single";
  int only = argc > 3 ? std::atoi(argv[3]) : 0;
  for (int i = 0; i < 3; ++i)
    if (only == 0 || only == i + 1) RunVariant(&cb, name, records, kVariants[i]);
  code4initUndo(&cb);
  if (isOwn) std::filesystem::remove_all(folder);
  return 0;
}
