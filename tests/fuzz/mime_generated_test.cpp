// tests/fuzz/mime_generated_test.cpp - the two messages that once took the
// MIME parser down, made here rather than kept as megabytes of files, run
// through the harness like every other replayed input: about 3 MB of parts
// nested 100,000 deep (a stack overflow by recursion), and 50,000 parts
// side by side (a time quadratic in the message).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunHarness(const std::string& message) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(message.data()), message.size());
}

TEST(MimeFuzz, PartsNestedAHundredThousandDeep) {
  std::string message = "Subject: nested\r\nContent-Type: multipart/mixed; boundary=\"n0\"\r\n\r\n";
  for (int i = 0; i < 100000; ++i) {
    message += "--n" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"n" +
               std::to_string(i + 1) + "\"\r\n\r\n";
  }
  message += "leaf\r\n";
  ASSERT_GT(message.size(), 3000000u);
  RunHarness(message);
}

TEST(MimeFuzz, FiftyThousandSiblingParts) {
  std::string message = "Subject: siblings\r\nContent-Type: multipart/mixed; boundary=\"s\"\r\n\r\n";
  for (int i = 0; i < 50000; ++i) message += "--s\r\nContent-Type: text/plain\r\n\r\n" + std::to_string(i) + "\r\n";
  message += "--s--\r\n";
  RunHarness(message);
}

}  // namespace
