// bench/expr4_bench.cpp - expression evaluation and key building per
// second on the store's tag expressions, over records of the table
// engine's reference workload (BENCH.md): the envelope-shaped table, its
// three tag expressions and the filter.
// The records are built once and copied into the table's record buffer
// before each evaluation, so that the figures are those of the expression
// code alone, not of reading the file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tables/code4.h"
#include "tables/d4data.h"
#include "tables/expr4.h"
#include "tables/f4field.h"

namespace {

constexpr int kRecords = 4096;

class Envelopes {
 public:
  Envelopes() {
    m_dir = std::filesystem::temp_directory_path() / ("expr4_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(m_dir);
    code4init(&m_cb);
    m_cb.errOff = 1;
    const FIELD4INFO fields[] = {{"MSGID", 'N', 20, 0, 0},  {"FLDRUID", 'N', 20, 0, 0}, {"BOXID", 'N', 20, 0, 0},
                                 {"STATE", 'N', 4, 0, 0},   {"ADDRESS", 'C', 128, 0, 0}, {"DATE", 'D', 8, 0, 0},
                                 {nullptr, 0, 0, 0, 0}};
    data = d4create(&m_cb, (m_dir / "envelope").string().c_str(), fields);
    if (data == nullptr) return;
    uint32_t seed = 12345;
    std::vector<long> uid(101, 0);
    for (int i = 1; i <= kRecords; ++i) {
      seed = static_cast<uint32_t>((seed * 1103515245ULL + 12345) % 2147483648ULL);
      const long box = 1 + seed % 100;
      d4blank(data);
      f4assignLong(d4field(data, "MSGID"), i);
      f4assignLong(d4field(data, "FLDRUID"), ++uid[box]);
      f4assignLong(d4field(data, "BOXID"), box);
      f4assignLong(d4field(data, "STATE"), (seed / 256) % 8);
      std::string address = "user" + std::to_string(box) + "." + std::to_string(i % 997) + "@example.org";
      f4assign(d4field(data, "ADDRESS"), address.c_str());
      f4assignLong(d4field(data, "DATE"), 2460311 + i / 100);
      records.emplace_back(data->record.begin(), data->record.end());
    }
  }
  ~Envelopes() {
    code4initUndo(&m_cb);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  void Load(size_t i) { std::copy(records[i].begin(), records[i].end(), data->record.begin()); }

  DATA4* data = nullptr;
  std::vector<std::vector<char>> records;

 private:
  CODE4 m_cb;
  std::filesystem::path m_dir;
};

Envelopes& Table() {
  static Envelopes table;
  return table;
}

const char* const kExpressions[] = {
    "STR(MSGID,20)",
    "STR(BOXID,20)+STR(FLDRUID,20)+LEFT(ADDRESS,128)+STR(STATE,10)",
    "STR(FLDRUID,20)+STR(MSGID,10)",
    ".NOT. DELETED()",
};

// Runs `work` once per iteration on the next record, for one expression.
template <class Work>
void OverRecords(benchmark::State& state, Work work) {
  Envelopes& table = Table();
  Expr4Ptr expr(expr4parseTag(table.data, kExpressions[state.range(0)]));
  if (!expr) {
    state.SkipWithError("parse failed");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    table.Load(i++ % kRecords);
    benchmark::DoNotOptimize(work(expr.get()));
  }
  state.SetLabel(kExpressions[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

void BM_Evaluate(benchmark::State& state) {
  OverRecords(state, [](EXPR4* expr) {
    char* value;
    return expr4vary(expr, &value);
  });
}

void BM_Key(benchmark::State& state) {
  OverRecords(state, [](EXPR4* expr) {
    char* key;
    return expr4key(expr, &key);
  });
}

void BM_Parse(benchmark::State& state) {
  Envelopes& table = Table();
  for (auto _ : state) {
    Expr4Ptr expr(expr4parseTag(table.data, kExpressions[state.range(0)]));
    benchmark::DoNotOptimize(expr.get());
  }
  state.SetLabel(kExpressions[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Evaluate)->DenseRange(0, 3);
BENCHMARK(BM_Key)->DenseRange(0, 2);
BENCHMARK(BM_Parse)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
