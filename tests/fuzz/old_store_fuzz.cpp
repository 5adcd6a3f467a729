// tests/fuzz/old_store_fuzz.cpp - the upgrade program's reader of an
// older-generation store, on damaged files: a small old installation is
// made once (the upgrade tests' own); each input stands in for one of its
// files (the first byte picks which: a table, index or memo file of Msgs3,
// Hdrs3, Recip3 or MsgBoxes3, a message file, a box's auto-reply or
// signature file; with its high bit set the rest damages the good file in
// one place, see FuzzPatched), and the store is opened and walked as the import walks
// it: the boxes of each domain with their side files, then every message
// with its recipients, envelope and lines.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "tests/fuzz/fuzz_support.h"
#include "upgrade/store3.h"
#include "upgrade/testdata/upgrade_fixtures.h"

namespace {

constexpr int kMaxItems = 200;
constexpr int kMaxLines = 2000;

// The files of the old installation the reader opens, kept in memory.
class GoldenOldStore {
 public:
  GoldenOldStore() {
    const std::string folder = FuzzFolder() + "/old-golden/";
    std::filesystem::create_directories(folder);
    platform::SetRegistryFilePath(FuzzFolder() + "/old-settings.reg");
    std::string error;
    if (!MakeOldInstallation(folder, error)) FuzzSetupFailed("old installation: " + error);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = std::filesystem::relative(entry.path(), folder).generic_string();
      const std::string extension = entry.path().extension().string();
      // The list files are the import's, not the reader's.
      if (extension == ".txt" || extension == ".dat" || extension == ".grp" || extension == ".arp" ||
          extension == ".bin")
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      m_files.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(m_files.begin(), m_files.end());
    if (m_files.empty()) FuzzSetupFailed("old installation without files");
  }
  const std::vector<std::pair<std::string, std::string>>& Files() const { return m_files; }

 private:
  std::vector<std::pair<std::string, std::string>> m_files;  // relative name, content
};

void ReadBoxes(CStore3& store) {
  auto cursor = store.NewMailBoxCursor();
  int items = 0;
  for (const char* domain : {"", "example.test", "other.test"}) {
    for (auto box = cursor->First(domain); box && items < kMaxItems; box = cursor->Next(domain), ++items) {
      std::string text;
      box->autoReplyFile.Read(text);
      box->signatureFile.Read(text);
      box->GetDisplayText("example.test");
    }
  }
}

void ReadMessages(CStore3& store) {
  auto cursor = store.NewMessageCursor();
  int items = 0;
  for (auto message = cursor->First(); message && items < kMaxItems; message = cursor->Next(message->id), ++items) {
    for (const CStore3Recipient& recipient : message->recipients) recipient.GetAddress("example.test");
    if (!message->Open()) continue;
    std::string line;
    for (int lines = 0; lines < kMaxLines && message->ReadLine(line); ++lines) {
    }
    message->Close();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GoldenOldStore golden;
  if (size < 1) return 0;
  const auto& files = golden.Files();
  // The low bits pick the file; the high bit damages it in one place.
  const std::size_t damaged = (data[0] & 0x7F) % files.size();
  const bool patch = (data[0] & 0x80) != 0;
  const std::string bytes = patch ? FuzzPatched(files[damaged].second, data + 1, size - 1)
                                  : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string folder = FuzzFolder() + "/old/";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = folder + files[i].first;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    const std::string& content = i == damaged ? bytes : files[i].second;
    const bool ok = FuzzWriteFile(path, reinterpret_cast<const uint8_t*>(content.data()), content.size());
    if (!ok) FuzzSetupFailed("old store file");
  }
  CStore3 store;
  store.SetPath(folder);
  if (store.Open(kStore3OpenMailBoxes)) ReadBoxes(store);
  store.Close();
  if (store.Open(kStore3OpenMessages)) ReadMessages(store);
  store.Close();
  return 0;
}
