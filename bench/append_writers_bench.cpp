// bench/append_writers_bench.cpp - the reference workload's shared appender
// alone and beside a second writer of ours in another process on the same
// table: the writer appends envelopes of its own and rewrites the memos of
// records at random, each under its record lock, taking the append lock,
// record locks and the memo file's lock as a server's other process does.
// Usage: append_writers_bench [RECORDS] [RUNS] [FOLDER] (default 20,000
// records, 5 runs, a temporary folder of its own, removed afterwards).
// Each run appends RECORDS envelopes to a fresh table (made with the three
// tags), once alone and once beside the writer, the two interleaved; prints
// each run's appends per second, the medians, beside / alone, and what the
// writer did meanwhile (its appends and memo rewrites per second).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_workload.h"
#include "platform/file.h"
#include "platform/process.h"
#include "tables/d4all.h"

namespace {

using bench::Clock;
using bench::Die;
using bench::Next;

// The second writer: until `doneMark` appears (or ten minutes pass) it
// appends an envelope of its own (MSGID from 1,000,001 up), then rewrites
// the BODY memo of a random record: the memo's length varies from 100 to
// 1,100 bytes, so it sometimes fits its blocks and sometimes moves to the
// memo file's end. Writes "appends rewrites seconds" to `result`.
int SecondWriter(platform::ChildChannel& channel, const std::string& name, const std::string& doneMark,
                 const std::string& result) {
  CODE4 own;
  bench::InitCode(&own);
  own.accessMode = OPEN4DENY_NONE;
  DATA4* data = d4open(&own, name.c_str());
  if (data == nullptr) return 1;
  bench::EnvelopeAppender appender(data);
  FIELD4* body = d4field(data, "BODY");
  channel.Ready();
  uint32_t seed = 2024;
  long appends = 0, rewrites = 0;
  auto begin = Clock::now();
  for (long n = 0; std::chrono::duration<double>(Clock::now() - begin).count() < 600; ++n) {
    if (n % 64 == 0 && platform::FileExists(doneMark)) break;
    uint32_t r = Next(&seed);
    if (appender.Append(1000001 + appends, r, 1000001 + appends) != 0) return 2;
    ++appends;
    data->dataFile->isNumRecsValid = false;  // the other appender's records count too
    const long count = d4recCount(data);
    const long rec = 1 + static_cast<long>(Next(&seed) % static_cast<uint32_t>(count));
    if (d4lock(data, rec) != 0 || d4go(data, rec) != 0) return 3;
    std::string text = "rewritten " + std::to_string(n) + " ";
    text.resize(100 + Next(&seed) % 1001, 'y');
    f4memoAssignN(body, text.data(), static_cast<unsigned>(text.size()));
    if (d4unlock(data) != 0) return 4;
    ++rewrites;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::ofstream(result) << appends << " " << rewrites << " " << seconds << "\n";
  d4close(data);
  code4initUndo(&own);
  return 0;
}

struct Run {
  double alone = 0, beside = 0, writerAppends = 0, writerRewrites = 0;
};

double AppendTimed(CODE4* cb, const std::string& name, long records) {
  DATA4* data = d4open(cb, name.c_str());
  if (data == nullptr) Die("open", cb);
  std::vector<long> uid;
  const double rate = bench::AppendEnvelopes(cb, data, records, &uid);
  d4close(data);
  return rate;
}

void CreateFresh(CODE4* cb, const std::string& name) {
  for (const char* ext : {".dbf", ".fpt", ".cdx"}) platform::RemoveFile(name + ext);
  cb->accessMode = OPEN4DENY_NONE;
  DATA4* data = d4create(cb, name.c_str(), bench::kEnvelopeFields, bench::kEnvelopeTags);
  if (data == nullptr) Die("create", cb);
  d4close(data);
}

Run RunOnce(const std::string& folder, long records) {
  Run run;
  CODE4 cb;
  bench::InitCode(&cb);
  const std::string name = folder + "/bench_writers";
  CreateFresh(&cb, name);
  run.alone = AppendTimed(&cb, name, records);

  CreateFresh(&cb, name);
  const std::string doneMark = folder + "/bench_done";
  const std::string result = folder + "/bench_writer";
  platform::RemoveFile(doneMark);
  platform::RemoveFile(result);
  platform::ChildProcess writer;
  if (!writer.Start(
          [&](platform::ChildChannel& channel) { return SecondWriter(channel, name, doneMark, result); }) ||
      !writer.WaitReady(30000))
    Die("second writer", nullptr);
  run.beside = AppendTimed(&cb, name, records);
  std::ofstream(doneMark) << "done\n";
  int status = -1;
  if (!writer.Wait(120000, &status) || status != 0) {
    std::fprintf(stderr, "the second writer ended with %d\n", status);
    std::exit(1);
  }
  double appends = 0, rewrites = 0, seconds = 0;
  std::ifstream(result) >> appends >> rewrites >> seconds;
  if (seconds > 0) {
    run.writerAppends = appends / seconds;
    run.writerRewrites = rewrites / seconds;
  }
  code4initUndo(&cb);
  return run;
}

void PrintLine(const char* what, const std::vector<double>& values) {
  std::printf("%-44s %10.0f   (runs:", what, bench::Median(values));
  for (double v : values) std::printf(" %.0f", v);
  std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (records <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: append_writers_bench [RECORDS] [RUNS] [FOLDER]\n");
    return 2;
  }
  // RunFolder takes the folder as the second argument.
  char* folderArgs[] = {argv[0], nullptr, argc > 3 ? argv[3] : nullptr};
  bool isOwnFolder = false;
  const std::string folder =
      bench::RunFolder(argc > 3 ? 3 : 1, folderArgs, "append_writers_bench", &isOwnFolder);
  std::vector<double> alone, beside, ratio, writerAppends, writerRewrites;
  for (int n = 0; n < runs; ++n) {
    const Run run = RunOnce(folder, records);
    alone.push_back(run.alone);
    beside.push_back(run.beside);
    ratio.push_back(run.alone > 0 ? 100 * run.beside / run.alone : 0);
    writerAppends.push_back(run.writerAppends);
    writerRewrites.push_back(run.writerRewrites);
  }
  for (const char* ext : {".dbf", ".fpt", ".cdx"}) platform::RemoveFile(folder + "/bench_writers" + ext);
  for (const char* mark : {"/bench_done", "/bench_writer"}) platform::RemoveFile(folder + mark);
  if (isOwnFolder) std::filesystem::remove_all(folder);
  std::printf("records %ld, cores %u (shared machine), median of %d interleaved runs\n", records,
              std::thread::hardware_concurrency(), runs);
  PrintLine("appends alone, records/s", alone);
  PrintLine("appends beside the second writer, records/s", beside);
  PrintLine("beside / alone of each run, %", ratio);
  std::printf("%-44s %10.0f\n", "median beside / median alone, %",
              bench::Median(alone) > 0 ? 100 * bench::Median(beside) / bench::Median(alone) : 0);
  PrintLine("the writer's appends, records/s", writerAppends);
  PrintLine("the writer's memo rewrites, records/s", writerRewrites);
  return 0;
}
