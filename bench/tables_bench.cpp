// bench/tables_bench.cpp - appends and reads per second on an envelope-shaped
// table with a memo file (the fields and data of the reference workload,
// without its index), so later changes of the data layer can be compared.
// Usage: tables_bench [RECORDS] [FOLDER] (default: a temporary folder of its
// own, removed afterwards); prints one line per operation,
// the median of three runs, in operations per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tables/d4all.h"

namespace {

uint32_t Next(uint32_t* seed) {
  *seed = static_cast<uint32_t>((static_cast<uint64_t>(*seed) * 1103515245u + 12345u) % 2147483648u);
  return *seed;
}

struct Rates {
  double append = 0;
  double readRecord = 0;
  double readMemo = 0;
};

double PerSecond(long count, std::chrono::steady_clock::time_point start) {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? count / seconds : 0;
}

Rates RunOnce(const std::string& folder, long records) {
  Rates rates;
  CODE4 cb;
  code4init(&cb);
  cb.safety = 0;
  cb.memSizeMemo = 64;
  const FIELD4INFO fields[] = {{"MSGID", 'N', 20, 0, 0},   {"FLDRUID", 'N', 20, 0, 0}, {"BOXID", 'N', 20, 0, 0},
                               {"STATE", 'N', 4, 0, 0},    {"ADDRESS", 'C', 128, 0, 0}, {"DATE", 'D', 8, 0, 0},
                               {"BODY", 'M', 10, 0, 0},    {nullptr, 0, 0, 0, 0}};
  std::string name = folder + "/bench";
  DATA4* data = d4create(&cb, name.c_str(), fields);
  if (data == nullptr) {
    std::fprintf(stderr, "create failed: %d\n", cb.errorCode);
    std::exit(1);
  }
  FIELD4* msgId = d4field(data, "MSGID");
  FIELD4* fldrUid = d4field(data, "FLDRUID");
  FIELD4* boxId = d4field(data, "BOXID");
  FIELD4* state = d4field(data, "STATE");
  FIELD4* address = d4field(data, "ADDRESS");
  FIELD4* date = d4field(data, "DATE");
  FIELD4* body = d4field(data, "BODY");
  std::vector<long> uid(101, 0);
  uint32_t seed = 12345;
  long firstDay = date4long("20240101");
  auto start = std::chrono::steady_clock::now();
  for (long i = 1; i <= records; ++i) {
    uint32_t r = Next(&seed);
    long box = 1 + static_cast<long>(r % 100);
    ++uid[static_cast<size_t>(box)];
    d4appendStart(data, 0);
    d4blank(data);
    f4assignDouble(msgId, static_cast<double>(i));
    f4assignDouble(fldrUid, static_cast<double>(uid[static_cast<size_t>(box)]));
    f4assignDouble(boxId, static_cast<double>(box));
    f4assignLong(state, static_cast<long>((r / 256) % 8));
    std::string addr = "user" + std::to_string(box) + "." + std::to_string(i % 997) + "@example.org";
    f4assign(address, addr.c_str());
    f4assignLong(date, firstDay + i / 100);
    std::string text = "From: " + addr + " message " + std::to_string(i) + " ";
    text.resize(200, 'x');
    f4memoAssignN(body, text.data(), static_cast<unsigned>(text.size()));
    if (d4append(data) != 0 || d4unlock(data) != 0) {
      std::fprintf(stderr, "append failed: %d\n", cb.errorCode);
      std::exit(1);
    }
  }
  rates.append = PerSecond(records, start);
  seed = 777;
  start = std::chrono::steady_clock::now();
  long sum = 0;
  for (long k = 0; k < records; ++k) {
    d4go(data, 1 + static_cast<long>(Next(&seed) % static_cast<uint32_t>(records)));
    sum += f4long(msgId);
  }
  rates.readRecord = PerSecond(records, start);
  seed = 999;
  start = std::chrono::steady_clock::now();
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 100000;
  // Without a folder, one of this run's own, so that runs side by side never
  // share a file.
  const bool isOwnFolder = argc <= 2;
  std::string folder = isOwnFolder ? (std::filesystem::temp_directory_path() /
                                      ("tables_bench_" + std::to_string(platform::CurrentProcessId())))
                                         .string()
                                   : argv[2];
  std::filesystem::create_directories(folder);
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
  std::printf("shared append with memo   %12.0f records/s\n", Median(append));
  std::printf("random record reads       %12.0f reads/s\n", Median(readRecord));
  std::printf("random record+memo reads  %12.0f reads/s\n", Median(readMemo));
  return 0;
}
