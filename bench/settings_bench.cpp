// bench/settings_bench.cpp - reading and changing a large settings file:
// VALUES binary values of 8 bytes under one key (as a server with that
// many POP3 boxes holds them), then the first read of a value (the whole
// file parsed) and one value changed (the file read, changed and written).
// Usage: settings_bench [VALUES] (default 20000); prints the median of
// seven runs of each in milliseconds. Works in a temporary folder of its
// own, removed afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr const char* kKey = "Software\\Halvern Software\\Corvane\\PopBox";

void WriteFile(const std::string& path, long values) {
  std::ofstream out(path);
  out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" << kKey << "]\n";
  for (long i = 0; i < values; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "\"%08lX\"=hex:00,00,00,00,%02lx,%02lx,f0,40\n", i, i & 0xff, (i >> 8) & 0xff);
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long values = argc > 1 ? std::atol(argv[1]) : 20000;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("settings_bench_" + std::to_string(platform::CurrentProcessId()));
  std::filesystem::create_directories(folder);
  std::vector<double> reads, changes;
  for (int run = 0; run < 7; ++run) {
    const std::string path = (folder / ("settings" + std::to_string(run) + ".reg")).string();
    WriteFile(path, values);
    platform::SetRegistryFilePath(path);
    platform::RegKey key;
    auto start = Clock::now();
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kKey, key) != platform::ERROR_SUCCESS) {
      std::fprintf(stderr, "the key cannot be opened\n");
      return 1;
    }
    std::vector<uint8_t> data;
    uint32_t type = 0;
    char name[16];
    std::snprintf(name, sizeof name, "%08lX", values / 2);
    if (platform::RegQueryValueEx(key, name, type, data) != platform::ERROR_SUCCESS || data.size() != 8) {
      std::fprintf(stderr, "the value cannot be read\n");
      return 1;
    }
    reads.push_back(MillisecondsSince(start));
    data[0] = 1;
    start = Clock::now();
    if (platform::RegSetValueEx(key, name, platform::REG_BINARY, data.data(), static_cast<uint32_t>(data.size())) !=
        platform::ERROR_SUCCESS) {
      std::fprintf(stderr, "the value cannot be changed\n");
      return 1;
    }
    changes.push_back(MillisecondsSince(start));
  }
  platform::SetRegistryFilePath("");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::printf("settings file of %ld values: first read %.1f ms, one value changed %.1f ms (medians of 7)\n", values,
              Median(reads), Median(changes));
  return 0;
}
