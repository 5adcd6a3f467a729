// bench/store_bench.cpp - the store's queue at the size of a busy server:
// messages added with one envelope each per second, and envelopes walked
// per second (the whole in-box, and one state of it), on a store of
// MESSAGES messages (default 100,000); then the time of the index check a
// start makes of every table, and of a rebuild of every index; then the
// memo check of a table's first opening (every memo entry the rows name
// lies whole in its memo file), on the store as built (its envelopes' trace
// headers empty) and again once every envelope holds a one-line trace
// header, each with the page cache warm and with the memo files dropped
// from it.
// Usage: store_bench [MESSAGES] [FOLDER]; the store is made in a new folder
// under FOLDER (default: the system's temporary folder) and removed after.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/memo_check.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "store/store_tables.h"
#include "tables/code4.h"

namespace {

constexpr unsigned kStates = 4;

double PerSecond(long count, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? count / seconds : 0;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Adds the messages, each with a small body and header and one envelope in
// the in-box; the number added.
long AddMessages(CMessageStore* store, CMessageBox* inBox, long count) {
  for (long i = 0; i < count; ++i) {
    StoreHold<CMessage> message(store, store->NewMessage());
    if (!message) return i;
    const std::string n = std::to_string(i);
    message->Header() = ("From: sender" + n + "@example.org\r\nSubject: message " + n + "\r\n\r\n").c_str();
    bool ok = message->Create() != 0 && message->Write("body of message " + n + "\r\n") != 0;
    message->Close();
    ok = ok && store->AddMessage(message.get()) == 1;
    StoreHold<CMessageEnvelope> envelope(store, ok ? inBox->NewEnvelope(message.get()) : nullptr);
    if (envelope) {
      envelope->SetBox("user" + std::to_string(i % 100));
      envelope->SetDomainName("domain" + std::to_string(i % 7) + ".example");
      envelope->SetState(static_cast<unsigned>(i % kStates));
      ok = inBox->AddEnvelope(envelope.get()) == 1;
    }
    if (!ok) return i;
  }
  return count;
}

long WalkAll(CMessageStore* store, CMessageBox* inBox) {
  long seen = 0;
  StoreHold<CMessageEnvelope> envelope(store, inBox->GetFirstEnvelope());
  for (int more = envelope != nullptr; more; more = inBox->GetNextEnvelope(envelope.get())) ++seen;
  return seen;
}

long WalkState(CMessageStore* store, CMessageBox* inBox, unsigned state) {
  long seen = 0;
  StoreHold<CMessageEnvelope> envelope(store, inBox->GetFirstEnvelope(state));
  for (int more = envelope != nullptr; more; more = inBox->GetNextEnvelope(state, envelope.get())) ++seen;
  return seen;
}

// Gives every envelope of the in-box a one-line trace header, as a
// forwarded message's envelope holds; the number rewritten.
long AddTraceHeaders(CMessageStore* store, CMessageBox* inBox) {
  long rewritten = 0;
  StoreHold<CMessageEnvelope> envelope(store, inBox->GetFirstEnvelope());
  for (int more = envelope != nullptr; more; more = inBox->GetNextEnvelope(envelope.get())) {
    envelope->SetExtraHeader("Delivered-To: " + envelope->GetBox() + "@" + envelope->GetDomainName() + "\r\n");
    if (inBox->ReplaceEnvelope(envelope.get()) != 1) break;
    ++rewritten;
  }
  return rewritten;
}

// The files of the store's tables with a memo file, as a first opening
// names them.
std::vector<std::string> MemoTablePaths(CStorageProvider* provider) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kStoreTableCount; ++i) {
    const StoreTableLayout& layout = GetStoreTableLayout(static_cast<StoreTable>(i));
    if (layout.hasMemo) paths.push_back(provider->MakeStoreFilePath(layout.name));
  }
  return paths;
}

std::string MemoFileOf(const std::string& tablePath) { return tablePath + "." + kCode4MemoExt; }

// The memo check a table's first opening makes, on every table with a memo
// file: the block numbers its live rows name, then one read of each entry's
// head in the memo file. The entries checked, or -1 (reported) on a fault.
long CheckMemos(const std::vector<std::string>& tablePaths) {
  long checked = 0;
  for (const std::string& path : tablePaths) {
    std::vector<long> blocks;
    std::string why;
    if (!ReadMemoBlocks(path + "." + kCode4DataExt, false, blocks, why)) {
      std::fprintf(stderr, "store_bench: %s\n", why.c_str());
      return -1;
    }
    if (const std::string fault = MemoFileFault(MemoFileOf(path), blocks); !fault.empty()) {
      std::fprintf(stderr, "store_bench: %s\n", fault.c_str());
      return -1;
    }
    checked += static_cast<long>(blocks.size());
  }
  return checked;
}

// Syncs the file and asks the system to drop its pages from the page cache
// (no privilege needed for a file one can read); the pages still resident
// afterwards are added to `resident` and all of them to `pages`. False when
// the file cannot be opened, synced, advised or looked at.
bool DropFromPageCache(const std::string& path, long& resident, long& pages) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  const off_t size = lseek(fd, 0, SEEK_END);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (ok && size > 0 && pageSize > 0) {
    const std::size_t length = static_cast<std::size_t>(size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    ok = map != MAP_FAILED;
    if (ok) {
      std::vector<unsigned char> inCore((length + static_cast<std::size_t>(pageSize) - 1) /
                                        static_cast<std::size_t>(pageSize));
      ok = mincore(map, length, inCore.data()) == 0;
      for (const unsigned char page : inCore) resident += (page & 1) != 0 ? 1 : 0;
      pages += static_cast<long>(inCore.size());
      ok = munmap(map, length) == 0 && ok;
    }
  }
  return close(fd) == 0 && ok;
}

// Times the memo check of every table with a memo file with the page cache
// as it is, then with the memo files dropped from it (the table files stay
// cached, as the index check just before it in a first opening reads them),
// and prints both; false when a check or a drop failed.
bool TimeMemoCheck(const std::vector<std::string>& tablePaths, const char* what) {
  auto start = std::chrono::steady_clock::now();
  const long warm = CheckMemos(tablePaths);
  const double warmSeconds = Seconds(start);
  long resident = 0;
  long pages = 0;
  bool dropped = true;
  for (const std::string& path : tablePaths) dropped = DropFromPageCache(MemoFileOf(path), resident, pages) && dropped;
  start = std::chrono::steady_clock::now();
  const long cold = CheckMemos(tablePaths);
  const double coldSeconds = Seconds(start);
  std::printf("memo check of a first opening (%s): %ld entries, %.3f s warm, %.3f s with the memo files "
              "dropped from the page cache (%ld of %ld pages stayed)%s\n",
              what, warm, warmSeconds, coldSeconds, resident, pages, dropped ? "" : " (drop failed)");
  return warm >= 0 && cold == warm && dropped;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  const std::filesystem::path base = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const std::filesystem::path folder = base / ("store_bench_" + std::to_string(platform::CurrentProcessId()));
  const std::string path = folder.string() + "/";
  int status = 0;
  {
    StoreRootHold root = OpenStoreRoot(path);
    CMessageStore* store = root.get();
    if (store == nullptr || store->CreateNewMessageStore(path) != 1) {
      std::fprintf(stderr, "store_bench: cannot make a store in %s\n", path.c_str());
      return 1;
    }
    StoreHold<CMessageBox> inBoxHold(store, store->GetInBox());
    CMessageBox* inBox = inBoxHold.get();
    auto start = std::chrono::steady_clock::now();
    const long added = AddMessages(store, inBox, count);
    const double addRate = PerSecond(added, start);
    std::printf("messages added with one envelope: %ld, %.0f per second\n", added, addRate);
    if (added != count) status = 1;

    start = std::chrono::steady_clock::now();
    const long walked = WalkAll(store, inBox);
    std::printf("envelopes walked (whole in-box): %ld, %.0f per second\n", walked, PerSecond(walked, start));
    if (walked != added) status = 1;

    start = std::chrono::steady_clock::now();
    const long inState = WalkState(store, inBox, 1);
    std::printf("envelopes walked (one state of %u): %ld, %.0f per second\n", kStates, inState,
                PerSecond(inState, start));

    // What a start does before it serves: every index checked against its
    // table and its own tree; and a rebuild of every index (reindex).
    CStorageProvider* provider = store->GetProvider();
    start = std::chrono::steady_clock::now();
    bool agrees = true;
    for (std::size_t i = 0; i < kStoreTableCount; ++i) {
      agrees = provider->CheckIndex(static_cast<StoreTable>(i)) == 1 && agrees;
    }
    std::printf("every index checked, as a start does: %.2f s%s\n", Seconds(start), agrees ? "" : " (disagreed)");
    if (!agrees) status = 1;
    start = std::chrono::steady_clock::now();
    const bool rebuilt = provider->ReIndexTables({}, [](bool, const std::string&) {}) == 1;
    std::printf("every index rebuilt and checked (reindex): %.2f s%s\n", Seconds(start), rebuilt ? "" : " (failed)");
    if (!rebuilt) status = 1;

    // The memo check of a first opening, on the store as built (no memo
    // entries) and once every envelope names one.
    const std::vector<std::string> memoTables = MemoTablePaths(provider);
    if (!TimeMemoCheck(memoTables, "trace headers empty")) status = 1;
    start = std::chrono::steady_clock::now();
    const long traced = AddTraceHeaders(store, inBox);
    std::printf("envelopes given a one-line trace header: %ld, %.0f per second\n", traced, PerSecond(traced, start));
    if (traced != added) status = 1;
    if (!TimeMemoCheck(memoTables, "a trace header in every envelope")) status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
