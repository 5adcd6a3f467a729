// bench/store_bench.cpp - the store's queue at the size of a busy server:
// messages added with one envelope each per second, and envelopes walked
// per second (the whole in-box, and one state of it), on a store of
// MESSAGES messages (default 100,000); then the time of the index check a
// start makes of every table, and of a rebuild of every index.
// Usage: store_bench [MESSAGES] [FOLDER]; the store is made in a new folder
// under FOLDER (default: the system's temporary folder) and removed after.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"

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
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
