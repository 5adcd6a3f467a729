// bench/index4_bench.cpp - the table engine's reference workload with its
// compound index (three tags on an envelope-shaped table), and the tag
// alone: seeks, ordered walks and inserts per second on 100,000 keys.
// Usage: index4_bench [RECORDS] [FOLDER] [RUNS] [--keep] (default: a
// temporary folder of its own, removed afterwards; 3 runs; --keep leaves
// the last run's table of (a) to (e) in FOLDER); prints the median of the runs of each
// figure (and each run's), in operations per second, the file sizes, and
// for each tag its keys per leaf, depth and the index blocks an ordered
// walk reads per record. The seeker of (f) also runs alone on the finished
// table, so that its rate beside the appender has a measure, and reports
// the share of a processor it had and its seeks per processor-second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_workload.h"
#include "platform/file.h"
#include "platform/process.h"
#include "tables/cdx_check.h"
#include "tables/d4all.h"
#include "tables/index4.h"

namespace {

using bench::Clock;
using bench::Die;
using bench::Next;
using bench::PerSecond;

struct Sizes {
  uintmax_t dbf = 0, fpt = 0, cdx = 0;
};

Sizes SizesOf(const std::string& name) {
  Sizes s;
  s.dbf = std::filesystem::file_size(name + ".dbf");
  s.fpt = std::filesystem::file_size(name + ".fpt");
  s.cdx = std::filesystem::file_size(name + ".cdx");
  return s;
}

// (a) and the first half of (f): a fresh table, appended record by record.
double AppendAll(CODE4* cb, const std::string& name, long records, std::vector<long>* uid, bool create) {
  cb->accessMode = OPEN4DENY_NONE;
  DATA4* data = create ? d4create(cb, name.c_str(), bench::kEnvelopeFields, bench::kEnvelopeTags) : d4open(cb, name.c_str());
  if (data == nullptr) Die(create ? "create" : "open", cb);
  double rate = bench::AppendEnvelopes(cb, data, records, uid);
  d4close(data);
  return rate;
}

std::string Str20(long value) {
  char key[32];
  std::snprintf(key, sizeof key, "%20ld", value);
  return key;
}

struct Figures {
  std::map<std::string, double> rates;
  Sizes afterAppend, afterReplace, afterReindex;
  std::map<std::string, CDX4TAGSHAPE> shapesAfterAppend, shapesAfterReplace, shapesAfterReindex;
  std::map<std::string, double> blocksPerRecord;  // ordered walk of each tag
};

std::map<std::string, CDX4TAGSHAPE> ShapesOf(const std::string& name) {
  CDX4CHECKOPTIONS options;
  CdxCheckReadTable(name + ".dbf", &options);
  CDX4CHECKREPORT report;
  if (CdxCheck(name + ".cdx", options, &report) != 0) {
    for (const auto& fault : report.faults) std::fprintf(stderr, "index fault: %s\n", fault.c_str());
    std::exit(1);
  }
  return report.shapes;
}

// Walks the selected tag from the top, reading FLDRUID of each record;
// the index blocks read go to *blocks (the cache dropped first).
long WalkTag(DATA4* data, CODE4* cb, uint64_t* blocks) {
  INDEX4* index = data->tagSelected->index;
  if (I4DropCache(index) != 0) Die("drop cache", cb);
  const uint64_t before = index->blockReads;
  FIELD4* fldrUid = d4field(data, "FLDRUID");
  long count = 0, sum = 0;
  for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
    sum += f4long(fldrUid);
    ++count;
  }
  if (cb->errorCode < 0) Die("walk", cb);
  *blocks = index->blockReads - before;
  return sum >= 0 ? count : 0;
}

// The seeker of (f): seeks random record numbers of the shared table until
// `doneMark` appears or `seconds` pass, and writes its rate and misses.
// An append writes its record and the count before its keys, so the newest
// record of the count read may not be in the tag yet: a seek of it that
// finds nothing is sought again once the count has moved past it (the
// appender appends one record at a time, so its keys are in by then) or
// the appender is done. Only a seek that finds nothing then, or that finds
// nothing of an older record or fails, is a miss.
int SeekLoop(platform::ChildChannel& channel, const std::string& shared, const std::string& doneMark,
             const std::string& result, double seconds) {
  CODE4 own;
  code4init(&own);
  own.errOff = 1;
  DATA4* table = d4open(&own, shared.c_str());
  if (table == nullptr) {
    std::ofstream(result + ".why") << "open failed " << own.errorCode << "\n";
    return 1;
  }
  d4tagSelect(table, d4tag(table, "MSGID"));
  channel.Ready();
  uint32_t s = 999;
  long seeks = 0;
  long misses = 0;
  long early = 0;           // seeks of the newest record before its keys were in
  std::vector<long> later;  // those records, to be sought again
  // Seeks `k`: 1 found, 0 not found, -1 an error (a miss whatever the
  // count), -2 found another record (written to the .why file).
  auto seek = [&](long k, long total) {
    const int found = d4seek(table, Str20(k).c_str());
    error4set(&own, 0);
    if (found == 0 && f4long(d4field(table, "MSGID")) != k) {
      std::ofstream(result + ".why") << "seek " << k << " gave " << f4long(d4field(table, "MSGID")) << " rec "
                                     << d4recNo(table) << " count " << total << "\n";
      return -2;
    }
    return found == 0 ? 1 : (found < 0 ? -1 : 0);
  };
  // Seeks again the newest records missed earlier that the count has
  // passed (all of them once the appender is done).
  auto seekLater = [&](long total, bool isDone) {
    size_t kept = 0;
    for (long k : later) {
      if (k >= total && !isDone) {
        later[kept++] = k;
        continue;
      }
      const int found = seek(k, total);
      if (found == -2) return false;
      if (found <= 0) ++misses;
    }
    later.resize(kept);
    return true;
  };
  long total = d4recCount(table);
  auto begin = Clock::now();
  const double cpuBegin = platform::ProcessCpuSeconds();
  while (std::chrono::duration<double>(Clock::now() - begin).count() < seconds) {
    if (seeks % 256 == 0) {
      const bool isDone = platform::FileExists(doneMark);
      table->dataFile->isNumRecsValid = false;  // read the header's count again
      total = d4recCount(table);
      if (!seekLater(total, isDone)) return 2;
      if (isDone) break;
    }
    if (total <= 0) {
      std::this_thread::yield();
      continue;
    }
    long k = 1 + static_cast<long>(Next(&s) % static_cast<uint32_t>(total));
    const int found = seek(k, total);
    if (found == -2) return 2;
    if (found == 0 && k == total) {
      ++early;
      later.push_back(k);
    } else if (found <= 0) {
      ++misses;
    }
    ++seeks;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  const double cpu = platform::ProcessCpuSeconds() - cpuBegin;
  if (!seekLater(total, platform::FileExists(doneMark))) return 2;
  std::ofstream(result) << PerSecond(seeks, begin) << " " << misses << " " << (wall > 0 ? cpu / wall : 0) << " "
                        << (cpu > 0 ? seeks / cpu : 0) << " " << early << "\n";
  d4close(table);
  code4initUndo(&own);
  return 0;
}

// What the seeker reports: seeks per second, seeks that found nothing, the
// share of a processor it had (on a shared machine other programs take the
// rest), seeks per second of processor time, and seeks of the newest
// record that came before its keys (each found when sought again).
struct SeekerFigures {
  double rate = 0, misses = 0, processorShare = 0, perProcessorSecond = 0, early = 0;
};

// Runs the seeker in a child process while `during` runs in this one, or
// for its `seconds` when there is nothing to run beside it.
SeekerFigures RunSeeker(const std::string& folder, const std::string& shared, double seconds,
                        const std::function<void()>& during) {
  const std::string doneMark = folder + "/bench_done";
  const std::string result = folder + "/bench_seeker";
  platform::RemoveFile(doneMark);
  platform::RemoveFile(result);
  platform::ChildProcess seeker;
  seeker.Start([&](platform::ChildChannel& channel) { return SeekLoop(channel, shared, doneMark, result, seconds); });
  seeker.WaitReady(30000);
  if (during) {
    during();
    std::ofstream(doneMark) << "done\n";
  }
  int status = -1;
  if (!seeker.Wait(static_cast<int>(seconds * 1000) + 120000, &status) || status != 0)
    std::fprintf(stderr, "seeker ended with %d\n", status);
  SeekerFigures figures;
  std::ifstream(result) >> figures.rate >> figures.misses >> figures.processorShare >> figures.perProcessorSecond >>
      figures.early;
  return figures;
}

Figures RunOnce(const std::string& folder, long records) {
  Figures f;
  CODE4 cb;
  bench::InitCode(&cb);
  const std::string name = folder + "/bench_index";
  std::vector<long> uid;
  f.rates["(a) shared append, records/s"] = AppendAll(&cb, name, records, &uid, true);
  f.afterAppend = SizesOf(name);
  f.shapesAfterAppend = ShapesOf(name);

  DATA4* data = d4open(&cb, name.c_str());
  if (data == nullptr) Die("open", &cb);
  FIELD4* msgId = d4field(data, "MSGID");
  d4tagSelect(data, d4tag(data, "MSGID"));
  uint32_t seed = 777;
  auto start = Clock::now();
  for (long n = 0; n < records; ++n) {
    long k = 1 + static_cast<long>(Next(&seed) % static_cast<uint32_t>(records));
    if (d4seek(data, Str20(k).c_str()) != 0 || f4long(msgId) != k) Die("seek", &cb);
  }
  f.rates["(b) random seeks, seeks/s"] = PerSecond(records, start);

  d4tagSelect(data, d4tag(data, "HYARCHY"));
  uint64_t blocks = 0;
  start = Clock::now();
  long count = WalkTag(data, &cb, &blocks);
  if (count != records) Die("ordered walk", &cb);
  f.rates["(c) ordered walk, records/s"] = PerSecond(count, start);
  f.blocksPerRecord["HYARCHY"] = static_cast<double>(blocks) / count;
  for (const char* other : {"MSGID", "FLDRUID"}) {
    d4tagSelect(data, d4tag(data, other));
    if (WalkTag(data, &cb, &blocks) != records) Die("ordered walk", &cb);
    f.blocksPerRecord[other] = static_cast<double>(blocks) / records;
  }
  d4tagSelect(data, nullptr);

  // Two reads the engines without an index also do: records read by their
  // number (as the seeks of (b) pick them) and the walk in record order.
  seed = 777;
  start = Clock::now();
  for (long n = 0; n < records; ++n) {
    long k = 1 + static_cast<long>(Next(&seed) % static_cast<uint32_t>(records));
    if (d4go(data, k) != 0 || f4long(msgId) != k) Die("read by record number", &cb);
  }
  f.rates["(g) reads by record number, records/s"] = PerSecond(records, start);
  {
    FIELD4* fldrUid = d4field(data, "FLDRUID");
    long walked = 0, sum = 0;
    start = Clock::now();
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
      sum += f4long(fldrUid);
      ++walked;
    }
    if (walked != records || sum <= 0) Die("walk in record order", &cb);
    f.rates["(h) walk in record order, records/s"] = PerSecond(walked, start);
  }

  FIELD4* state = d4field(data, "STATE");
  seed = 4242;
  const long replaces = std::min(records, 10000L);
  start = Clock::now();
  for (long n = 0; n < replaces; ++n) {
    long rec = 1 + static_cast<long>(Next(&seed) % static_cast<uint32_t>(records));
    if (d4go(data, rec) != 0 || d4lock(data, rec) != 0) Die("replace STATE", &cb);
    f4assignLong(state, (f4long(state) + 1) % 8);
    if (d4unlock(data) != 0) Die("replace STATE", &cb);
  }
  f.rates["(d) replace STATE, records/s"] = PerSecond(replaces, start);

  FIELD4* boxId = d4field(data, "BOXID");
  FIELD4* fldrUid = d4field(data, "FLDRUID");
  seed = 4343;
  start = Clock::now();
  for (long n = 0; n < replaces; ++n) {
    long rec = 1 + static_cast<long>(Next(&seed) % static_cast<uint32_t>(records));
    if (d4go(data, rec) != 0 || d4lock(data, rec) != 0) Die("replace FLDRUID", &cb);
    long box = f4long(boxId);
    f4assignDouble(fldrUid, static_cast<double>(++uid[static_cast<size_t>(box)]));
    if (d4unlock(data) != 0) Die("replace FLDRUID", &cb);
  }
  f.rates["(d2) replace FLDRUID, records/s"] = PerSecond(replaces, start);
  // Keys moved, none lost or doubled: every tag still holds one per record.
  for (const char* tagName : {"MSGID", "HYARCHY", "FLDRUID"}) {
    std::vector<std::pair<std::string, uint32_t>> keys;
    TAG4* tag = d4tag(data, tagName);
    if (tag == nullptr || tagCollect(tag, &keys) != 0 || static_cast<long>(keys.size()) != records) {
      std::fprintf(stderr, "tag %s holds %zu keys after (d2), want %ld\n", tagName, keys.size(), records);
      std::exit(1);
    }
  }
  d4close(data);
  f.afterReplace = SizesOf(name);
  f.shapesAfterReplace = ShapesOf(name);

  cb.accessMode = OPEN4DENY_RW;
  data = d4open(&cb, name.c_str());
  if (data == nullptr) Die("exclusive open", &cb);
  start = Clock::now();
  if (d4reindex(data) != 0) Die("reindex", &cb);
  f.rates["(e) reindex, records/s"] = PerSecond(records, start);
  d4close(data);
  cb.accessMode = OPEN4DENY_NONE;
  f.afterReindex = SizesOf(name);
  f.shapesAfterReindex = ShapesOf(name);

  // (f) appends while another process seeks, then the seeker alone.
  const std::string shared = folder + "/bench_shared";
  // The table must exist before the seeker opens it.
  {
    DATA4* fresh = d4create(&cb, shared.c_str(), bench::kEnvelopeFields, bench::kEnvelopeTags);
    if (fresh == nullptr) Die("create (f)", &cb);
    d4close(fresh);
  }
  const SeekerFigures beside = RunSeeker(folder, shared, 300, [&] {
    f.rates["(f) append beside a seeker, records/s"] = AppendAll(&cb, shared, records, &uid, false);
  });
  f.rates["(f) seeks beside the appender, seeks/s"] = beside.rate;
  f.rates["(f) seeks not found (count)"] = beside.misses;
  f.rates["(f) seeks of the newest record before its keys (count)"] = beside.early;
  // Ten seconds alone, not two: on a shared machine a short sample swings
  // with the other programs' load (from 91,000 to 165,000 seeks/s between
  // the runs of one invocation) and the ratio with it.
  const SeekerFigures alone = RunSeeker(folder, shared, 10, nullptr);
  f.rates["(f) seeks alone, seeks/s"] = alone.rate;
  f.rates["(f) seeks beside the appender, % of alone"] = alone.rate > 0 ? 100 * beside.rate / alone.rate : 0;
  // The same per second of processor time, and the share of a processor the
  // seeker had: on a loaded machine these tell the engine's part from the
  // machine's.
  f.rates["(f) seeker's share of a processor beside, %"] = 100 * beside.processorShare;
  f.rates["(f) seeker's share of a processor alone, %"] = 100 * alone.processorShare;
  f.rates["(f) seeks per processor-second beside, % of alone"] =
      alone.perProcessorSecond > 0 ? 100 * beside.perProcessorSecond / alone.perProcessorSecond : 0;
  code4initUndo(&cb);
  return f;
}

// The tag alone: 100,000 keys of 20 bytes.
std::map<std::string, double> TagAlone(const std::string& folder, long keys) {
  std::map<std::string, double> rates;
  int rc = 0;
  auto index = I4CreateRaw(I4PlatformIo(folder + "/bench_tag.cdx", true, false), {I4RAWTAG{"T", 20, 'C', 0, false, "K", ""}},
                           1, &rc);
  if (!index) Die("tag create", nullptr);
  index->recordCount = [keys] { return static_cast<uint32_t>(keys); };
  TAG4* tag = index->tags[0].get();
  std::vector<long> order(static_cast<size_t>(keys));
  for (long i = 0; i < keys; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  auto start = Clock::now();
  for (long k : order) {
    if (tagAdd(tag, Str20(k).c_str(), static_cast<uint32_t>(k), 0) != 0) Die("tag add", nullptr);
  }
  I4Flush(index.get());
  rates["tag inserts (random order), keys/s"] = PerSecond(keys, start);
  uint32_t seed = 777;
  start = Clock::now();
  for (long n = 0; n < keys; ++n) {
    long k = 1 + static_cast<long>(Next(&seed) % static_cast<uint32_t>(keys));
    if (tagSeek(tag, Str20(k).c_str(), 20) != 0) Die("tag seek", nullptr);
  }
  rates["tag seeks, seeks/s"] = PerSecond(keys, start);
  start = Clock::now();
  long walked = 0;
  tagTop(tag);
  while (!tagEof(tag)) {
    ++walked;
    if (tagSkip(tag, 1) != 1) break;
  }
  rates["tag ordered walk, keys/s"] = PerSecond(walked, start);
  i4close(index.get());
  platform::RemoveFile(folder + "/bench_tag.cdx");
  return rates;
}

void PrintSizes(const char* when, const Sizes& s) {
  std::printf("sizes after %-4s  dbf %10ju  fpt %10ju  cdx %10ju bytes\n", when, s.dbf, s.fpt, s.cdx);
}

void PrintShapes(const char* when, const std::map<std::string, CDX4TAGSHAPE>& shapes,
                 const std::map<std::string, double>& blocksPerRecord) {
  for (const auto& [tag, shape] : shapes) {
    std::printf("tag %-8s after %-4s  %6.2f keys per leaf (%3.0f%% full), depth %2d", tag.c_str(), when,
                shape.KeysPerLeaf(), 100 * shape.LeafFill(), shape.depth);
    auto walk = blocksPerRecord.find(tag);
    if (walk != blocksPerRecord.end()) std::printf(", ordered walk reads %.3f blocks per record", walk->second);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --keep leaves the table of the last run's (a) to (e) in FOLDER, for
  // other engines to read (bench/xbase_peers_bench.py).
  bool keep = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--keep")
      keep = true;
    else
      args.push_back(argv[i]);
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  long records = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (records <= 0 || runs <= 0 || (keep && argc <= 2)) {
    std::fprintf(stderr, "usage: index4_bench [RECORDS] [FOLDER] [RUNS] [--keep (with FOLDER)]\n");
    return 2;
  }
  bool isOwnFolder = false;
  std::string folder = bench::RunFolder(argc, argv, "index4_bench", &isOwnFolder);
  std::map<std::string, std::vector<double>> all;
  Figures last;
  for (int run = 0; run < runs; ++run) {
    last = RunOnce(folder, records);
    for (const auto& [what, rate] : last.rates) all[what].push_back(rate);
    for (const auto& [what, rate] : TagAlone(folder, records)) all[what].push_back(rate);
  }
  for (const char* stem : {"/bench_index", "/bench_shared"})
    for (const char* ext : {".dbf", ".fpt", ".cdx"})
      if (!keep || std::string(stem) != "/bench_index") platform::RemoveFile(folder + stem + ext);
  for (const char* mark : {"/bench_done", "/bench_seeker", "/bench_seeker.why"}) platform::RemoveFile(folder + mark);
  if (isOwnFolder) std::filesystem::remove_all(folder);
  std::printf("records %ld, cores %u (shared machine), median of %d runs\n", records,
              std::thread::hardware_concurrency(), runs);
  for (const auto& [what, rates] : all) {
    std::printf("%-50s %12.0f   (runs:", what.c_str(), bench::Median(rates));
    for (double rate : rates) std::printf(" %.0f", rate);
    std::printf(")\n");
  }
  PrintSizes("(a)", last.afterAppend);
  PrintSizes("(d2)", last.afterReplace);
  PrintSizes("(e)", last.afterReindex);
  PrintShapes("(a)", last.shapesAfterAppend, last.blocksPerRecord);
  PrintShapes("(d2)", last.shapesAfterReplace, {});
  PrintShapes("(e)", last.shapesAfterReindex, {});
  return 0;
}
