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
#include "tables/index4.h"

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

// A context as the table benchmarks use it: no safety copies, memo blocks
// of 64 bytes, errors returned instead of reported.
inline void InitCode(CODE4* cb) {
  code4init(cb);
  cb->safety = 0;
  cb->memSizeMemo = 64;
  cb->errOff = 1;
}

// The reference workload's three tags, made on the empty table.
inline const TAG4INFO kEnvelopeTags[] = {
    {"MSGID", "STR(MSGID,20)", nullptr, 0, 0},
    {"HYARCHY", "STR(BOXID,20)+STR(FLDRUID,20)+LEFT(ADDRESS,128)+STR(STATE,10)", ".NOT. DELETED()", 0, 0},
    {"FLDRUID", "STR(FLDRUID,20)+STR(MSGID,10)", nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0}};

// Appends envelopes to a table made with kEnvelopeFields, one shared
// append each (the new record locked, all seven fields set, unlocked).
class EnvelopeAppender {
 public:
  explicit EnvelopeAppender(DATA4* data)
      : m_data(data),
        m_msgId(d4field(data, "MSGID")),
        m_fldrUid(d4field(data, "FLDRUID")),
        m_boxId(d4field(data, "BOXID")),
        m_state(d4field(data, "STATE")),
        m_address(d4field(data, "ADDRESS")),
        m_date(d4field(data, "DATE")),
        m_body(d4field(data, "BODY")),
        m_firstDay(date4long("20240101")) {}

  // Envelope `i` drawn with `r` in box 1 + r mod 100, folder uid `uid`;
  // 0, or the engine's error.
  int Append(long i, uint32_t r, long uid) {
    long box = 1 + static_cast<long>(r % 100);
    d4appendStart(m_data, 0);
    d4blank(m_data);
    f4assignDouble(m_msgId, static_cast<double>(i));
    f4assignDouble(m_fldrUid, static_cast<double>(uid));
    f4assignDouble(m_boxId, static_cast<double>(box));
    f4assignLong(m_state, static_cast<long>((r / 256) % 8));
    std::string addr = "user" + std::to_string(box) + "." + std::to_string(i % 997) + "@example.org";
    f4assign(m_address, addr.c_str());
    f4assignLong(m_date, m_firstDay + i / 100);
    std::string text = "From: " + addr + " message " + std::to_string(i) + " ";
    text.resize(200, 'x');
    f4memoAssignN(m_body, text.data(), static_cast<unsigned>(text.size()));
    int rc = d4append(m_data);
    int unlocked = d4unlock(m_data);
    return rc != 0 ? rc : unlocked;
  }

 private:
  DATA4* m_data;
  FIELD4 *m_msgId, *m_fldrUid, *m_boxId, *m_state, *m_address, *m_date, *m_body;
  long m_firstDay;
};

// Appends `records` envelopes to `data` (made with kEnvelopeFields), one
// shared append each, spread over 100 boxes; (*uid)[box] is the last
// folder uid given in that box. Ends the program on a failed append.
// Returns the records appended per second.
inline double AppendEnvelopes(CODE4* cb, DATA4* data, long records, std::vector<long>* uid) {
  EnvelopeAppender appender(data);
  uid->assign(101, 0);
  uint32_t seed = 12345;
  auto start = Clock::now();
  for (long i = 1; i <= records; ++i) {
    uint32_t r = Next(&seed);
    long box = 1 + static_cast<long>(r % 100);
    if (appender.Append(i, r, ++(*uid)[static_cast<size_t>(box)]) != 0) Die("append", cb);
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
