// store/message_store.h - CMessageStore, the root object of an opened
// store, and the flat functions through which every deliverable obtains
// and returns one and tells other processes that the store changed.
// Binding: the store keeps the virtual table of CMessageFolder; the flat
// functions are exported by name.
// Contract: vqGetMessageStore gives a new, independent store object (its own
// provider, context and tables) that belongs to one thread; every object it
// hands out is released through it. Nothing here throws.
#pragma once
#include <string>

#include "store/message_folder.h"

class CMessageStore : public CMessageFolder {
 public:
  CMessageStore(const CMessageStore&) = delete;
  CMessageStore& operator=(const CMessageStore&) = delete;
  ~CMessageStore() override;

  // Domain changes always pulse the store-changed event.
  int AddDomain(CMessageDomain* domain) { return CMessageFolder::AddDomain(domain, true); }
  int ReplaceDomain(CMessageDomain* domain) { return CMessageFolder::ReplaceDomain(domain, true); }
  int DeleteDomain(CMessageDomain* domain) { return CMessageFolder::DeleteDomain(domain, true); }
  int ReplaceBox(CMessageBox* box) { return CMessageFolder::ReplaceBox(box, true); }
  using CMessageFolder::AddDomain;
  using CMessageFolder::DeleteDomain;
  using CMessageFolder::ReplaceBox;
  using CMessageFolder::ReplaceDomain;

  // The box of a box name in a domain name (letter case ignored), or null.
  CMessageBox* FindBox(const std::string& boxName, const std::string& domainName);
  using CMessageFolder::FindBox;
  // First box of a type in any domain; the next one (0 at the end).
  CMessageBox* GetFirstBox(unsigned type) { return CMessageFolder::GetFirstBox(nullptr, type); }
  int GetNextBox(unsigned type, CMessageBox* box) { return CMessageFolder::GetNextBox(nullptr, type, box); }
  using CMessageFolder::GetFirstBox;
  using CMessageFolder::GetNextBox;
  // The queue boxes "INPROGRESS" and "OUTGOING" (plain boxes), or null.
  CMessageBox* GetInBox();
  CMessageBox* GetOutBox();

  std::string GetPath();
  unsigned GetMessageStoreVersion();
  int CreateNewMessageStore(const std::string& folder);
  int FixMessageStore(const std::string& folder);
  // Sweeps orphan message files and packs the tables.
  int Clean();
  int ReIndex();

  void ReleaseBox(CMessageBox* box) { ReleaseStoreObject(box); }
  void ReleaseDomain(CMessageDomain* domain) { ReleaseStoreObject(domain); }
  void ReleaseEnvelope(CMessageEnvelope* envelope) { ReleaseStoreObject(envelope); }

 private:
  friend class CStorageProvider;
  explicit CMessageStore(CStorageProvider* provider);
  CMessageBox* GetQueueBox(const char* name);
};

// 1 when the box's name is the queue box's name, ignoring case.
int IsInBox(CMessageBox* box);
int IsOutBox(CMessageBox* box);

extern "C" {
// A new store object over the folder (null or "" gives "./MessageStore/");
// null only when memory runs out. A folder without tables still gives a
// store, whose GetMessageStoreVersion is 0.
CMessageStore* vqGetMessageStore(const char* folder);
// Destroys a store from vqGetMessageStore; null is ignored.
void vqReleaseMessageStore(CMessageStore* store);
// Pulses "_HV_MSGSTORE_DIRTY_": wakes the processes waiting on it now and
// leaves it not signalled. 0 when the event could not be made.
int vqMessageStoreDirty();
}
