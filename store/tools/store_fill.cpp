// store/tools/store_fill.cpp - store-fill, a store of many messages for the
// start's benchmark (bench/start_bench.py) and the end-to-end run of starts
// on a larger store: the domain example.test, the user box "bench"
// (password "bench") and MESSAGES messages, each with a small header and
// body and one envelope in the box's Inbox, as the router leaves delivered
// mail. Made through the store's own calls, a thousand messages to a
// commit, each commit one sync of the whole file system.
// Usage: store-fill FOLDER MESSAGES; the store is made in FOLDER (which
// must not hold one).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/address.h"
#include "store/group_sync.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_commit.h"
#include "store/store_hold.h"

namespace {

// One message with its envelope in the folder, of the UID given (from a
// run reserved beforehand, so that the folder's counter takes one sync a
// run); false on a failure.
bool AddOne(CMessageStore* store, CMessageFolder* inbox, long i, unsigned long uid) {
  StoreHold<CMessage> message(store, store->NewMessage());
  if (!message) return false;
  const std::string n = std::to_string(i);
  message->Header() = ("From: sender" + n + "@example.org\r\nTo: bench@example.test\r\nSubject: message " + n +
                       "\r\n\r\n").c_str();
  bool ok = message->Create() != 0 && message->Write("body of message " + n + "\r\n") != 0;
  message->Close(false);  // synced with its row by the commit
  ok = ok && store->AddMessage(message.get()) == 1;
  StoreHold<CMessageEnvelope> envelope(store, ok ? inbox->NewEnvelope(message.get()) : nullptr);
  if (!envelope) return false;
  CAddress recipient;
  recipient.SetBox("bench");
  recipient.SetDomainName("example.test");
  return inbox->AddEnvelopeCopies(*envelope, {recipient}, uid) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store-fill FOLDER MESSAGES\n");
    return 2;
  }
  // Decision: one sync of the file system a thousand messages, whatever
  // the file system: a store made to be measured, not mail kept.
  SetStoreSyncWayForTest(StoreSyncWay::kWholeFileSystem);
  const std::string folder = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  StoreRootHold store = OpenStoreRoot(folder);
  if (!store || !store->CreateNewMessageStore(folder)) {
    std::fprintf(stderr, "store-fill: cannot make the store in %s\n", folder.c_str());
    return 1;
  }
  store = OpenStoreRoot(folder);
  StoreHold<CMessageDomain> domain(store.get(), store->NewDomain());
  domain->SetName("example.test");
  if (!store->AddDomain(domain.get())) return 1;
  StoreHold<CMessageBox> box(store.get(), store->NewBox(300));
  box->SetBox("bench");
  box->SetName("bench");
  if (!domain->AddBox(box.get(), true) || !box->SetPassword("bench") || !store->ReplaceBox(box.get())) return 1;
  StoreHold<CMessageFolder> inbox(store.get(), box->FindFolder("Inbox"));
  if (!inbox) return 1;
  constexpr long kPerCommit = 1000;
  for (long first = 0; first < count; first += kPerCommit) {
    CStoreCommit commit(store.get(), StoreCommitRounds::kFilesWithRows);
    const long last = std::min(count, first + kPerCommit);
    const unsigned long uid = inbox->ReserveItemUIDs(static_cast<unsigned long>(last - first));
    if (uid == 0) return 1;
    for (long i = first; i < last; ++i) {
      if (!AddOne(store.get(), inbox.get(), i, uid + static_cast<unsigned long>(i - first))) return 1;
    }
    if (!commit.Sync()) return 1;
    std::fprintf(stderr, "store-fill: %ld messages\n", std::min(count, first + kPerCommit));
  }
  return 0;
}
