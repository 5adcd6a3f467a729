// bench/tables_bench.cpp - appends and reads per second on an envelope-shaped
// table with a memo file (the fields and data of the reference workload,
// without its index), so later changes of the data layer can be compared.
// Usage: tables_bench [RECORDS] [FOLDER] (default: a temporary folder of its
// own, removed afterwards); prints one line per operation,
// the median of three runs, in operations per second.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_workload.h"

namespace {

using bench::Clock;
using bench::Next;
using bench::PerSecond;

struct Rates {
  double append = 0;
  double readRecord = 0;
  double readMemo = 0;
};

Rates RunOnce(const std::string& folder, long records) {
  Rates rates;
  CODE4 cb;
  code4init(&cb);
  cb.safety = 0;
  cb.memSizeMemo = 64;
  std::string name = folder + "/bench";
  DATA4* data = d4create(&cb, name.c_str(), bench::kEnvelopeFields);
  if (data == nullptr) bench::Die("create", &cb);
  std::vector<long> uid;
  rates.append = bench::AppendEnvelopes(&cb, data, records, &uid);
  FIELD4* msgId = d4field(data, "MSGID");
  FIELD4* body = d4field(data, "BODY");
  uint32_t seed = 777;
  auto start = Clock::now();
  long sum = 0;
  for (long k = 0; k < records; ++k) {
    d4go(data, 1 + static_cast<long>(Next(&seed) % static_cast<uint32_t>(records)));
    sum += f4long(msgId);
  }
  rates.readRecord = PerSecond(records, start);
  seed = 999;
  start = Clock::now();
  for (long k = 0; k < records; ++k) {
    d4go(data, 1 + static_cast<long>(Next(&seed) % static_cast<uint32_t>(records)));
    sum += f4memoLen(body);
  }
  rates.readMemo = PerSecond(records, start);
  if (sum == 0) std::fprintf(stderr, "nothing read\n");
  d4close(data);
  code4initUndo(&cb);
  return rates;
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 100000;
  bool isOwnFolder = false;
  std::string folder = bench::RunFolder(argc, argv, "tables_bench", &isOwnFolder);
  std::vector<double> append, readRecord, readMemo;
  for (int run = 0; run < 3; ++run) {
    Rates r = RunOnce(folder, records);
    append.push_back(r.append);
    readRecord.push_back(r.readRecord);
    readMemo.push_back(r.readMemo);
  }
  for (const char* ext : {".dbf", ".fpt"}) std::filesystem::remove(folder + "/bench" + ext);
  if (isOwnFolder) std::filesystem::remove_all(folder);
  std::printf("records %ld, cores %u (shared machine), median of 3 runs\n", records,
              std::thread::hardware_concurrency());
  std::printf("shared append with memo   %12.0f records/s\n", bench::Median(append));
  std::printf("random record reads       %12.0f reads/s\n", bench::Median(readRecord));
  std::printf("random record+memo reads  %12.0f reads/s\n", bench::Median(readMemo));
  return 0;
}
