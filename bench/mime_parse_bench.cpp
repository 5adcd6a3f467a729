// bench/mime_parse_bench.cpp - the MIME parser on the two messages that once
// took it down: about 3 MB of parts nested 100,000 deep and 50,000 parts
// side by side. Prints the median of RUNS parses (SearchForAttachments of
// the stored message) of each, in milliseconds.
// Usage: mime_parse_bench [RUNS] [FOLDER]; the message files go to a new
// folder under FOLDER (default: the system's temporary folder), removed
// after.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files_unique.h"
#include "store/data_source.h"
#include "store/message.h"

namespace {

std::string Nested() {
  std::string text = "Content-Type: multipart/mixed; boundary=\"n0\"\r\n\r\n";
  for (int i = 0; i < 100000; ++i) {
    text += "--n" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"n" + std::to_string(i + 1) +
            "\"\r\n\r\n";
  }
  return text + "leaf\r\n";
}

std::string Siblings() {
  std::string text = "Content-Type: multipart/mixed; boundary=\"s\"\r\n\r\n";
  for (int i = 0; i < 50000; ++i) text += "--s\r\nContent-Type: text/plain\r\n\r\n" + std::to_string(i) + "\r\n";
  return text + "--s--\r\n";
}

double MedianParseMs(const std::string& folder, const std::string& text, int runs) {
  CMessage message(folder);
  message.Initialize(1);
  std::filesystem::create_directories(message.MsgSpoolPath());
  CMemDataSource source(text);
  if (!message.ImportRFC822(source)) return -1;
  message.Close();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    message.SearchForAttachments();
    message.EmptyAttachmentList();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::filesystem::path base = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  const std::filesystem::path folder = base / ("mime-bench-" + std::to_string(platform::RandomNumber()));
  std::filesystem::create_directories(folder);
  const std::string nested = Nested();
  const std::string siblings = Siblings();
  std::printf("nested 100000 deep (%zu bytes): median %.1f ms of %d parses\n", nested.size(),
              MedianParseMs(folder.string() + "/", nested, runs), runs);
  std::printf("50000 sibling parts (%zu bytes): median %.1f ms of %d parses\n", siblings.size(),
              MedianParseMs(folder.string() + "/", siblings, runs), runs);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
