// bench/bench_workload.h - what the table benchmarks share: the reference
// workload's envelope-shaped records and how they are appended, the
// pseudo-random sequence that picks them, rates, medians and the folder a
// run works in.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tables/d4all.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// The same sequence on every run and machine.
inline uint32_t Next(uint32_t* seed) {
  *seed = static_cast<uint32_t>((static_cast<uint64_t>(*seed) * 1103515245u + 12345u) % 2147483648u);
  return *seed;
}

inline double PerSecond(long count, Clock::time_point start) {
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return seconds > 0 ? count / seconds : 0;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] inline void Die(const char* what, CODE4* cb) {
  std::fprintf(stderr, "%s failed: %d\n", what, cb != nullptr ? cb->errorCode : 0);
  std::exit(1);
}

inline const FIELD4INFO kEnvelopeFields[] = {
    {"MSGID", 'N', 20, 0, 0}, {"FLDRUID", 'N', 20, 0, 0}, {"BOXID", 'N', 20, 0, 0}, {"STATE", 'N', 4, 0, 0},
    {"ADDRESS", 'C', 128, 0, 0}, {"DATE", 'D', 8, 0, 0}, {"BODY", 'M', 10, 0, 0}, {nullptr, 0, 0, 0, 0}};

// Appends `records` envelopes to `data` (made with kEnvelopeFields), one
// shared append each, spread over 100 boxes; (*uid)[box] is the last
// folder uid given in that box. Ends the program on a failed append.
// Returns the records appended per second.
inline double AppendEnvelopes(CODE4* cb, DATA4* data, long records, std::vector<long>* uid) {
  FIELD4* msgId = d4field(data, "MSGID");
  FIELD4* fldrUid = d4field(data, "FLDRUID");
  FIELD4* boxId = d4field(data, "BOXID");
  FIELD4* state = d4field(data, "STATE");
  FIELD4* address = d4field(data, "ADDRESS");
  FIELD4* date = d4field(data, "DATE");
  FIELD4* body = d4field(data, "BODY");
  uid->assign(101, 0);
  uint32_t seed = 12345;
  long firstDay = date4long("20240101");
  auto start = Clock::now();
  for (long i = 1; i <= records; ++i) {
    uint32_t r = Next(&seed);
    long box = 1 + static_cast<long>(r % 100);
    ++(*uid)[static_cast<size_t>(box)];
    d4appendStart(data, 0);
    d4blank(data);
    f4assignDouble(msgId, static_cast<double>(i));
    f4assignDouble(fldrUid, static_cast<double>((*uid)[static_cast<size_t>(box)]));
    f4assignDouble(boxId, static_cast<double>(box));
    f4assignLong(state, static_cast<long>((r / 256) % 8));
    std::string addr = "user" + std::to_string(box) + "." + std::to_string(i % 997) + "@example.org";
    f4assign(address, addr.c_str());
    f4assignLong(date, firstDay + i / 100);
    std::string text = "From: " + addr + " message " + std::to_string(i) + " ";
    text.resize(200, 'x');
    f4memoAssignN(body, text.data(), static_cast<unsigned>(text.size()));
    if (d4append(data) != 0 || d4unlock(data) != 0) Die("append", cb);
  }
  return PerSecond(records, start);
}

// The folder of a run: FOLDER when given (argv[2]), else one of this
// process's own under the temporary folder, so that runs side by side never
// share a file (*isOwn: remove it afterwards). Made when missing.
inline std::string RunFolder(int argc, char** argv, const std::string& stem, bool* isOwn) {
  *isOwn = argc <= 2;
  std::string folder =
      *isOwn ? (std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(platform::CurrentProcessId())))
                   .string()
             : argv[2];
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace bench
