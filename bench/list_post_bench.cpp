// bench/list_post_bench.cpp - one message posted to a mailing list of many
// members: the time from the list step's start until one envelope per
// member lies in the in-box, for RUNS posts in a row, and the median.
// Usage: list_post_bench [MEMBERS] [RUNS] [FOLDER]; defaults 10000, 5 and
// the system's temporary folder, under which it makes a new folder (a
// store and a settings file of its own) and removes it after.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/server_addresses.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "processing/list_engine.h"
#include "processing/no_auto_response_list.h"
#include "core/settings.h"
#include "store/address.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/ml_members.h"
#include "store/store_hold.h"

namespace {

// The store with the list "talk@home.test" and its members.
struct BenchStore {
  StoreRootHold root;
  double listId = 0;
};

bool MakeStore(const std::filesystem::path& folder, long members, BenchStore& out) {
  const std::string path = folder.string() + "/";
  std::filesystem::create_directories(folder);
  platform::SetRegistryFilePath(folder.string() + "/settings.reg");
  if (RegWriteSetting("General", "SpoolDir", kRegString, path.c_str(), static_cast<uint32_t>(path.size() + 1)) != 1) {
    return false;
  }
  out.root = OpenStoreRoot(path);
  CMessageStore* store = out.root.get();
  if (store == nullptr || store->CreateNewMessageStore(path) != 1) return false;
  StoreHold<CMessageDomain> domain(store, store->NewDomain());
  domain->SetName("home.test");
  if (store->AddDomain(domain.get()) != 1) return false;
  SetPrimaryDomain("home.test");
  StoreHold<CMessageBox> box(store, store->NewBox(kBoxTypeList));
  box->SetBox("talk");
  box->SetName("Talk");
  auto* list = dynamic_cast<CListMessageBox*>(box.get());
  if (list == nullptr || domain->AddBox(box.get(), false) != 1 || !list->SetMemberProvider(kMemberStoreTable)) {
    return false;
  }
  list->SetAddListNameToSubjectStatus(1);
  list->SetAllowUnsubscribeStatus(1);
  if (store->ReplaceBox(box.get()) != 1) return false;
  out.listId = box->GetID();
  StoreHold<CMLMembers> table(store, list->GetMemberProvider());
  if (!table) return false;
  for (long i = 0; i < members; ++i) {
    CMLMember member;
    CAddress address;
    address.SetAddress(("member" + std::to_string(i)).c_str(), "example.test", "");
    member.SetAddress(address);
    if (!table->Update(member)) return false;
  }
  return true;
}

// Queues one post into the list box and runs the list step; its seconds
// (-1 on failure) and the envelopes it added to the in-box.
double OnePost(BenchStore& bench, int run, long& queued) {
  CMessageStore* store = bench.root.get();
  StoreHold<CMessageBox> box(store, store->FindBox(bench.listId));
  StoreHold<CMessageBox> inBox(store, store->GetInBox());
  if (!box || !inBox) return -1;
  const long before = inBox->CountMessages();
  StoreHold<CMessage> message(store, store->NewMessage());
  message->Header() = "From: <kim@else.test>\r\nTo: talk@home.test\r\nSubject: Post " + std::to_string(run) + "\r\n\r\n";
  bool ok = message->Create() != 0 && message->Write(std::string(2000, 'x') + "\r\n") != 0;
  message->Close();
  message->SetWhoFrom("kim@else.test");
  message->SetLength();
  ok = ok && store->AddMessage(message.get()) == 1;
  StoreHold<CMessageEnvelope> envelope(store, ok ? box->NewEnvelope(message.get()) : nullptr);
  if (!envelope || envelope->SetInternetEmailAddress("talk@home.test") != 1 || box->AddEnvelope(envelope.get()) != 1) {
    return -1;
  }
  envelope.Reset();
  message.Reset();
  CNoAutoResponseList noReply;
  noReply.Load();
  const auto start = std::chrono::steady_clock::now();
  ListServerDistribute(*store, noReply);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  queued = inBox->CountMessages() - before;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const long members = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::filesystem::path base = argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();
  const std::filesystem::path folder = base / ("list_post_bench_" + std::to_string(platform::CurrentProcessId()));
  std::vector<double> times;
  int status = 0;
  {
    BenchStore bench;
    if (!MakeStore(folder, members, bench)) {
      std::fprintf(stderr, "list_post_bench: cannot make the store and list in %s\n", folder.string().c_str());
      status = 1;
    }
    for (int run = 0; status == 0 && run < runs; ++run) {
      long queued = 0;
      const double seconds = OnePost(bench, run, queued);
      if (seconds < 0 || queued != members) {
        std::fprintf(stderr, "list_post_bench: run %d failed (%ld of %ld envelopes queued)\n", run + 1, queued,
                     members);
        status = 1;
        break;
      }
      std::printf("run %d: %ld envelopes queued in %.3f s\n", run + 1, queued, seconds);
      times.push_back(seconds);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    std::printf("median: %.3f s for %ld members (%d runs)\n", times[times.size() / 2], members,
                static_cast<int>(times.size()));
  }
  return status;
}
