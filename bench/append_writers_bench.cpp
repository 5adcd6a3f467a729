// bench/append_writers_bench.cpp - the reference workload's shared appender
// alone and beside another process on the same table: a second appender
// of ours (the same appends); a second writer of ours, which appends
// envelopes of its own and rewrites the memos of records at random, each
// under its record lock, taking the append lock, record locks and the memo
// file's lock as a server's other process does; and a writer that takes and drops the index lock in a tight loop with
// short holds (25 microseconds held, 5 let go), as another engine's
// appender does, with the system's waiting lock call; and a polling
// appender, the same appends taken as other xBase engines take their locks
// (record locks owned by the process, one try, then a short sleep), also
// alone for as long as our lone run took.
// Usage: append_writers_bench [RECORDS] [RUNS] [FOLDER] (default 20,000
// records, 5 runs, a temporary folder of its own, removed afterwards).
// Each run appends RECORDS envelopes to a fresh table (made with the three
// tags) alone, beside the second appender, the second writer and the index
// lock's writer, the four interleaved; prints each run's appends per second, the
// medians, beside / alone, and what the other process did meanwhile. The
// other process is this program started anew (`--other KIND TABLE DONE
// READY`, in this session, so that the scheduler's groups treat the two
// alike), not a fork: a forked child would share the appender's memory,
// and every page the appender then writes would be copied first. Run it
// under `taskset -c N` for the figures of processes sharing one core: the
// other process keeps the processor it is started with. The environment
// variable APPEND_WRITERS_KINDS (a comma list of appender, writer,
// index-lock, poller) runs the appender beside those alone;
// APPEND_WRITERS_POLL_US sets the polling appender's sleep. Also printed: the
// index blocks the appender read from the file per append (a block cached
// is read again once another handle changed the index).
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
#include "platform/module_file.h"
#include "platform/program_run.h"
#include "platform/thread.h"
#include "tables/d4all.h"

namespace {

using bench::Clock;
using bench::Die;
using bench::Next;

double SecondsSince(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

// Where the other process finds its table and how it is told: it makes
// `ready` once it may be timed, stops when `done` appears (or after ten
// minutes) and prints "FIRST SECOND SECONDS".
struct OtherFiles {
  std::string table, done, ready;
};

int WriteResult(double first, double second, double seconds) {
  std::printf("%.0f %.0f %.6f\n", first, second, seconds);
  return 0;
}

// A second process of ours: it appends an envelope of its own (MSGID from
// 1,000,001 up), as the reference workload does; the second writer then
// also rewrites the BODY memo of a random record (`rewritesMemos`): the
// memo's length varies from 100 to 1,100 bytes, so it sometimes fits its
// blocks and sometimes moves to the memo file's end. FIRST is its appends,
// SECOND its memo rewrites.
int OurWriter(const OtherFiles& files, bool rewritesMemos) {
  CODE4 own;
  bench::InitCode(&own);
  own.accessMode = OPEN4DENY_NONE;
  DATA4* data = d4open(&own, files.table.c_str());
  if (data == nullptr) return 1;
  bench::EnvelopeAppender appender(data);
  FIELD4* body = d4field(data, "BODY");
  std::ofstream(files.ready) << "ready\n";
  uint32_t seed = rewritesMemos ? 2024 : 2025;
  long appends = 0, rewrites = 0;
  auto begin = Clock::now();
  for (long n = 0; SecondsSince(begin) < 600; ++n) {
    if (n % 64 == 0 && platform::FileExists(files.done)) break;
    uint32_t r = Next(&seed);
    if (appender.Append(1000001 + appends, r, 1000001 + appends) != 0) return 2;
    ++appends;
    if (!rewritesMemos) continue;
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
  const double seconds = SecondsSince(begin);
  d4close(data);
  code4initUndo(&own);
  return WriteResult(static_cast<double>(appends), static_cast<double>(rewrites), seconds);
}

// The other engine's way with the index lock: it takes the index file's
// lock, waiting in the system, reads the index header and holds the lock
// for kHoldUs in all, lets it go and works kGapUs before it takes it again.
// FIRST is its turns with the lock.
constexpr auto kHold = std::chrono::microseconds(25);
constexpr auto kGap = std::chrono::microseconds(5);

void BusyUntil(Clock::time_point end) {
  while (Clock::now() < end) {
  }
}

int IndexLockWriter(const OtherFiles& files) {
  platform::File index;
  if (!index.Open(files.table + ".cdx", platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                  platform::FileCreate::OpenExisting))
    return 1;
  std::ofstream(files.ready) << "ready\n";
  long turns = 0;
  char header[16];
  auto begin = Clock::now();
  for (long n = 0; SecondsSince(begin) < 600; ++n) {
    if (n % 1024 == 0 && platform::FileExists(files.done)) break;
    if (index.LockWaiting(kLock4Index, 1) != platform::LockResult::Locked) return 2;
    const auto taken = Clock::now();
    if (index.ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) return 3;
    BusyUntil(taken + kHold);
    if (!index.Unlock(kLock4Index, 1)) return 4;
    ++turns;
    BusyUntil(Clock::now() + kGap);
  }
  return WriteResult(static_cast<double>(turns), 0, SecondsSince(begin));
}

// Another engine's appender: the same appends, each lock taken as other
// xBase engines take theirs: a record lock owned by the process (fcntl's
// older kind, not ours of the open file), tried once, and when another
// holds it tried again after a short sleep, until it is had (the memo
// file's lock, which every appender waits for in the system, alike). The
// sleep is APPEND_WRITERS_POLL_US microseconds (default kPollSleepUs).
// FIRST is its appends, SECOND the attempts that found a lock held.
constexpr long kPollSleepUs = 100;

std::chrono::microseconds PollSleep() {
  const char* text = std::getenv("APPEND_WRITERS_POLL_US");
  const long us = text != nullptr ? std::atol(text) : kPollSleepUs;
  return std::chrono::microseconds(us > 0 ? us : kPollSleepUs);
}

int PollingAppender(const OtherFiles& files) {
  CODE4 own;
  bench::InitCode(&own);
  own.accessMode = OPEN4DENY_NONE;
  own.lockAsProcess = 1;
  own.lockAttempts = 1;
  DATA4* data = d4open(&own, files.table.c_str());
  if (data == nullptr) return 1;
  bench::EnvelopeAppender appender(data);
  const auto sleep = PollSleep();
  std::ofstream(files.ready) << "ready\n";
  uint32_t seed = 2026;
  long appends = 0, refused = 0;
  auto begin = Clock::now();
  for (long n = 0; SecondsSince(begin) < 600; ++n) {
    if (n % 64 == 0 && platform::FileExists(files.done)) break;
    const uint32_t r = Next(&seed);
    int rc = 0;
    while ((rc = appender.Append(2000001 + appends, r, 2000001 + appends)) == r4locked) {
      ++refused;
      std::this_thread::sleep_for(sleep);
    }
    if (rc != 0) return 2;
    ++appends;
  }
  const double seconds = SecondsSince(begin);
  d4close(data);
  code4initUndo(&own);
  return WriteResult(static_cast<double>(appends), static_cast<double>(refused), seconds);
}

struct Beside {
  double appends = 0;      // ours beside it, records/s
  double blockReads = 0;   // index blocks ours read from the file per append
  double otherFirst = 0;   // its appends (or index lock turns) per second
  double otherSecond = 0;  // its memo rewrites per second
};

struct Run {
  double alone = 0;
  double aloneBlockReads = 0;
  double pollerAlone = 0;  // the polling appender's appends per second alone
  Beside appender, writer, indexLock, poller;
};

// Appends per second; *blockReads: index blocks read from the file per append.
double AppendTimed(CODE4* cb, const std::string& name, long records, double* blockReads) {
  DATA4* data = d4open(cb, name.c_str());
  if (data == nullptr) Die("open", cb);
  std::vector<long> uid;
  const uint64_t readsBefore = data->indexes.empty() ? 0 : data->indexes[0]->blockReads;
  const double rate = bench::AppendEnvelopes(cb, data, records, &uid);
  if (!data->indexes.empty())
    *blockReads = static_cast<double>(data->indexes[0]->blockReads - readsBefore) / static_cast<double>(records);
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

// Waits for the file the other process makes, looking every millisecond;
// false after `seconds`.
bool WaitForFile(const std::string& path, double seconds) {
  const auto begin = Clock::now();
  while (!platform::FileExists(path)) {
    if (SecondsSince(begin) > seconds) return false;
    platform::SleepMs(1);
  }
  return true;
}

// Our appends to a fresh table beside the other process `kind`; without
// `records` (0) the other process alone for `aloneSeconds`.
Beside AppendBeside(CODE4* cb, const std::string& folder, const std::string& name, long records, const char* kind,
                    double aloneSeconds = 0) {
  Beside beside;
  CreateFresh(cb, name);
  const OtherFiles files{name, folder + "/bench_done", folder + "/bench_ready"};
  for (const std::string& mark : {files.done, files.ready}) platform::RemoveFile(mark);
  platform::ProgramRun run;
  platform::ProgramRunOptions options;
  options.timeoutMs = 660000;
  std::thread other([&] {
    run = platform::RunProgram({platform::GetModuleFileName(), "--other", kind, files.table, files.done, files.ready},
                               options);
  });
  const bool isReady = WaitForFile(files.ready, 30);
  if (isReady && records > 0) beside.appends = AppendTimed(cb, name, records, &beside.blockReads);
  if (isReady && records == 0) std::this_thread::sleep_for(std::chrono::duration<double>(aloneSeconds));
  std::ofstream(files.done) << "done\n";
  other.join();
  double first = 0, second = 0, seconds = 0;
  if (!isReady || run.end != platform::ProgramEnd::kExited || run.exitCode != 0 ||
      std::sscanf(run.output.c_str(), "%lf %lf %lf", &first, &second, &seconds) != 3) {
    std::fprintf(stderr, "the other process (%s) failed: %s%s\n", kind, run.error.c_str(), run.output.c_str());
    std::exit(1);
  }
  if (seconds > 0) {
    beside.otherFirst = first / seconds;
    beside.otherSecond = second / seconds;
  }
  return beside;
}

Run RunOnce(const std::string& folder, long records, const std::string& kinds) {
  Run run;
  CODE4 cb;
  bench::InitCode(&cb);
  const std::string name = folder + "/bench_writers";
  auto wanted = [&](const std::string& kind) {
    return kinds.empty() || ("," + kinds + ",").find("," + kind + ",") != std::string::npos;
  };
  CreateFresh(&cb, name);
  const auto begin = Clock::now();
  run.alone = AppendTimed(&cb, name, records, &run.aloneBlockReads);
  const double aloneSeconds = SecondsSince(begin);
  if (wanted("appender")) run.appender = AppendBeside(&cb, folder, name, records, "appender");
  if (wanted("writer")) run.writer = AppendBeside(&cb, folder, name, records, "writer");
  if (wanted("index-lock")) run.indexLock = AppendBeside(&cb, folder, name, records, "index-lock");
  if (wanted("poller")) {
    run.pollerAlone = AppendBeside(&cb, folder, name, 0, "poller", aloneSeconds).otherFirst;
    run.poller = AppendBeside(&cb, folder, name, records, "poller");
  }
  code4initUndo(&cb);
  return run;
}

void PrintLine(const char* what, const std::vector<double>& values) {
  std::printf("%-62s %10.0f   (runs:", what, bench::Median(values));
  for (double v : values) std::printf(" %.0f", v);
  std::printf(")\n");
}

void PrintTenths(const char* what, const std::vector<double>& values) {
  std::printf("%-62s %10.1f   (runs:", what, bench::Median(values));
  for (double v : values) std::printf(" %.1f", v);
  std::printf(")\n");
}

void PrintFraction(const char* what, const std::vector<double>& alone, const std::vector<double>& beside) {
  std::printf("%-62s %10.2f   (of each run:", what,
              bench::Median(alone) > 0 ? bench::Median(beside) / bench::Median(alone) : 0);
  for (size_t i = 0; i < alone.size(); ++i) std::printf(" %.2f", alone[i] > 0 ? beside[i] / alone[i] : 0);
  std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--other") {
    const OtherFiles files{argv[3], argv[4], argv[5]};
    const std::string kind = argv[2];
    if (kind == "appender" || kind == "writer") return OurWriter(files, kind == "writer");
    if (kind == "poller") return PollingAppender(files);
    return kind == "index-lock" ? IndexLockWriter(files) : 2;
  }
  const long records = argc > 1 ? std::atol(argv[1]) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const char* kindsText = std::getenv("APPEND_WRITERS_KINDS");
  const std::string kinds = kindsText != nullptr ? kindsText : "";
  if (records <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: append_writers_bench [RECORDS] [RUNS] [FOLDER]\n");
    return 2;
  }
  // RunFolder takes the folder as the second argument.
  char* folderArgs[] = {argv[0], nullptr, argc > 3 ? argv[3] : nullptr};
  bool isOwnFolder = false;
  const std::string folder =
      bench::RunFolder(argc > 3 ? 3 : 1, folderArgs, "append_writers_bench", &isOwnFolder);
  std::vector<double> alone, besideAppender, beside, besideLock, appenderAppends, writerAppends, writerRewrites,
      lockTurns, aloneReads, appenderReads, writerReads, lockReads, pollerAlone, besidePoller, pollerAppends,
      pollerRefused;
  for (int n = 0; n < runs; ++n) {
    const Run run = RunOnce(folder, records, kinds);
    alone.push_back(run.alone);
    besideAppender.push_back(run.appender.appends);
    appenderAppends.push_back(run.appender.otherFirst);
    beside.push_back(run.writer.appends);
    writerAppends.push_back(run.writer.otherFirst);
    writerRewrites.push_back(run.writer.otherSecond);
    besideLock.push_back(run.indexLock.appends);
    lockTurns.push_back(run.indexLock.otherFirst);
    aloneReads.push_back(run.aloneBlockReads);
    appenderReads.push_back(run.appender.blockReads);
    writerReads.push_back(run.writer.blockReads);
    lockReads.push_back(run.indexLock.blockReads);
    pollerAlone.push_back(run.pollerAlone);
    besidePoller.push_back(run.poller.appends);
    pollerAppends.push_back(run.poller.otherFirst);
    pollerRefused.push_back(run.poller.otherSecond);
  }
  for (const char* ext : {".dbf", ".fpt", ".cdx"}) platform::RemoveFile(folder + "/bench_writers" + ext);
  for (const char* mark : {"/bench_done", "/bench_ready"}) platform::RemoveFile(folder + mark);
  if (isOwnFolder) std::filesystem::remove_all(folder);
  std::printf("records %ld, cores %u (shared machine), median of %d interleaved runs\n", records,
              std::thread::hardware_concurrency(), runs);
  PrintLine("appends alone, records/s", alone);
  PrintLine("appends beside a second appender, records/s", besideAppender);
  PrintLine("appends beside the second writer, records/s", beside);
  PrintLine("appends beside the index lock's writer, records/s", besideLock);
  PrintLine("appends beside the polling appender, records/s", besidePoller);
  PrintFraction("beside a second appender / alone", alone, besideAppender);
  PrintFraction("beside the second writer / alone", alone, beside);
  PrintFraction("beside the index lock's writer / alone", alone, besideLock);
  PrintFraction("beside the polling appender / alone", alone, besidePoller);
  PrintLine("the second appender's appends, records/s", appenderAppends);
  PrintLine("the second writer's appends, records/s", writerAppends);
  PrintLine("the second writer's memo rewrites, records/s", writerRewrites);
  PrintLine("the index lock's writer's turns, per second", lockTurns);
  PrintLine("the polling appender's appends alone, records/s", pollerAlone);
  PrintLine("the polling appender's appends beside ours, records/s", pollerAppends);
  PrintFraction("the polling appender beside ours / alone", pollerAlone, pollerAppends);
  PrintLine("the polling appender's refused attempts beside ours, per second", pollerRefused);
  PrintTenths("index blocks read per append, alone", aloneReads);
  PrintTenths("index blocks read per append, beside a second appender", appenderReads);
  PrintTenths("index blocks read per append, beside the second writer", writerReads);
  PrintTenths("index blocks read per append, beside the index lock's writer", lockReads);
  return 0;
}
