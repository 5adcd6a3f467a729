// store/message_store.cpp - the store root: box lookup by names, the queue
// boxes, version, creation, cleaning and re-indexing, and the flat
// functions that hand out and take back store objects and pulse the
// store-changed event.
#include "store/message_store.h"

#include <memory>
#include <cctype>

#include "platform/sync.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "tables/d4all.h"

namespace {

// Finds boxes for callers, hands maintenance work to the storage provider, and offers the flat
// functions that create and destroy a store and signal that it changed. A store starts in
// vqGetMessageStore, which creates a provider and has it make the store; the methods then reach
// the tables through GetProvider. Public entry points that do lookups or maintenance catch
// exceptions, log them and return null, 0 or false. Objects returned as raw pointers belong to the
// caller.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

CMessageStore::CMessageStore(CStorageProvider* provider) : CMessageFolder(provider) {}

CMessageStore::~CMessageStore() = default;

CMessageBox* CMessageStore::FindBox(const std::string& boxName, const std::string& domainName) try {
  // The domain object serves only this lookup and is destroyed on every way out, also when the box
  // search throws.
  std::unique_ptr<CMessageDomain> domain(FindDomain(domainName));
  if (!domain) return nullptr;
  return CMessageFolder::FindBox(domain.get(), boxName);
} catch (...) {
  StoreLogCaught("CMessageStore::FindBox");
  return nullptr;
}

// Has no handler of its own; GetInBox and GetOutBox catch what it throws.
CMessageBox* CMessageStore::GetQueueBox(const char* name) {
  CStorageProvider* provider = GetProvider();
  if (!provider->OpenMsgBoxes4()) return nullptr;
  // d4seek searches the selected tag, so this must come before it. The key joins domain id 0 and
  // the box name, each built to its fixed field width, as one string.
  provider->SelectTag(StoreTable::kMsgBoxes4, "ADDRESS");
  const std::string key = KeyNumber(0, kIdFieldWidth) + KeyText(name, kBoxNameWidth);
  // Only 0 means an exact match; a seek that stops at a later key or at the end is a miss too. The
  // error is cleared so that it does not carry over into later table calls.
  if (d4seek(provider->Table(StoreTable::kMsgBoxes4), key.c_str()) != 0) {
    provider->ClearEngineError();
    return nullptr;
  }
  // The queue boxes are always plain boxes of domain 0.
  auto box = std::make_unique<CMessageBox>(provider);
  // Must follow the seek, which left the table on the box's row. Until release, the unique_ptr
  // frees the box if this throws.
  SetMessageBoxRecord(box.get(), nullptr);
  return box.release();
}

CMessageBox* CMessageStore::GetInBox() try {
  return GetQueueBox(kInBoxName);
} catch (...) {
  StoreLogCaught("CMessageStore::GetInBox");
  return nullptr;
}
CMessageBox* CMessageStore::GetOutBox() try {
  return GetQueueBox(kOutBoxName);
} catch (...) {
  StoreLogCaught("CMessageStore::GetOutBox");
  return nullptr;
}

std::string CMessageStore::GetPath() { return GetProvider()->GetStorePath(); }

void CMessageStore::SetAppendWait(unsigned milliseconds) { GetProvider()->SetAppendWait(milliseconds); }

unsigned CMessageStore::GetMessageStoreVersion() { return static_cast<unsigned>(GetProvider()->GetStoreVersion()); }

int CMessageStore::CreateNewMessageStore(const std::string& folder) try {
  return GetProvider()->CreateStore(folder.c_str());
} catch (...) {
  StoreLogCaught("CMessageStore::CreateNewMessageStore");
  return 0;
}

int CMessageStore::FixMessageStore(const std::string& folder) try {
  return GetProvider()->FixStore(folder.c_str());
} catch (...) {
  StoreLogCaught("CMessageStore::FixMessageStore");
  return 0;
}

int CMessageStore::Clean() try {
  return GetProvider()->Compact();
} catch (...) {
  StoreLogCaught("CMessageStore::Clean");
  return 0;
}

int CMessageStore::ReIndex() try {
  return GetProvider()->ReIndex();
} catch (...) {
  StoreLogCaught("CMessageStore::ReIndex");
  return 0;
}

bool CMessageStore::CloseTablesWhileIdle() try {
  return GetProvider()->CloseTablesWhileIdle();
} catch (...) {
  StoreLogCaught("CMessageStore::CloseTablesWhileIdle");
  return false;
}

// A null box gives 0. Both strings must end together, so a name that merely begins with the queue
// name does not match.
int IsInBox(CMessageBox* box) { return box != nullptr && EqualsIgnoringCase(box->GetBox(), kInBoxName) ? 1 : 0; }

int IsOutBox(CMessageBox* box) { return box != nullptr && EqualsIgnoringCase(box->GetBox(), kOutBoxName) ? 1 : 0; }

// ---- flat functions ----

namespace {

// The store-changed event, opened once per process.
platform::NamedEvent* StoreDirtyEvent() {
  // The static initializer runs once, even with several threads calling. A failed open is kept as
  // well: later calls get null without another try. The event is itself static, so the pointer
  // stays valid.
  static platform::NamedEvent* event = [] {
    static platform::NamedEvent made;
    return made.Open("_HV_MSGSTORE_DIRTY_", false) ? &made : nullptr;
  }();
  return event;
}

}  // namespace

extern "C" {

CMessageStore* vqGetMessageStore(const char* folder) {
  try {
    CStorageProvider* provider = CStorageProvider::Create(folder);
    if (provider == nullptr) return nullptr;
    CMessageStore* store = provider->MakeMessageStore();
    if (store == nullptr) {
      // No store came to hold the provider, so it is given up here by taking one reference and
      // releasing it.
      provider->AddRef();
      provider->Release();
    }
    return store;
  } catch (...) {
    StoreLog(kLogError, "Cannot open the message store");
    return nullptr;
  }
}

void vqReleaseMessageStore(CMessageStore* store) { std::unique_ptr<CMessageStore> gone(store); }

int vqMessageStoreDirty() {
  try {
    platform::NamedEvent* event = StoreDirtyEvent();
    if (event == nullptr) return 0;
    // The result of the pulse is not looked at: 1 means the event was there to pulse, not that a
    // process was waiting.
    event->Pulse();
    return 1;
  } catch (...) {
    StoreLogCaught("vqMessageStoreDirty");
    return 0;
  }
}

}  // extern "C"
