// tests/fuzz/replay_test.cpp - a harness as an ordinary test of the GCC
// build: every seed of its corpus and every input that once failed (kept
// under found/) goes through the harness once. A crash, a sanitizer report
// or a harness check that fails ends the test as a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The suite is named after the harness (FUZZ_SUITE, e.g. MimeFuzz).
#define FUZZ_REPLAY_TEST(suite) TEST(suite, SeedsAndFoundInputsPass)

FUZZ_REPLAY_TEST(FUZZ_SUITE) {
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "CORVANE_SOURCE_DIR is not set";
  int replayed = 0;
  for (const char* kind : {"corpus", "found"}) {
    for (const auto& file : InputsOf(std::filesystem::path(source) / "tests/fuzz" / kind / FUZZ_NAME)) {
      SCOPED_TRACE(file.string());
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no seed for the harness " << FUZZ_NAME;
}

}  // namespace
