// store/message_folder.cpp - folder objects and the folder tree of
// Folders4: add, walk, find, replace, delete, UIDs, and the release of the
// objects the store hands out.
#include "store/message_folder.h"

#include <atomic>
#include <memory>

#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/ml_members.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "store/store_walk.h"
#include "tables/d4all.h"

// Each folder object holds one reference to the provider, taken in every constructor and given
// back in the destructor, so the provider stays while a folder still uses it. The pointer must not
// be null.
CMessageFolder::CMessageFolder(CStorageProvider* provider) : m_provider(provider) { m_provider->AddRef(); }

CMessageFolder::CMessageFolder(CMessageFolder* sameStore) : m_provider(sameStore->m_provider) {
  m_provider->AddRef();
}

// A copy needs its own AddRef because its destructor releases too; a compiler-made copy would
// release twice for one reference.
CMessageFolder::CMessageFolder(const CMessageFolder& other) : CMessageFolderItem(other), m_provider(other.m_provider) {
  m_provider->AddRef();
}

CMessageFolder::~CMessageFolder() { m_provider->Release(); }

std::string CMessageFolder::GetIDAsStr() { return FormatHexID(GetID()); }

// Differs from GetNextItemUID only in the flag handed to TakeFolderUID. An exception is logged and
// becomes 0, so callers must check for 0 before they use the number.
unsigned long CMessageFolder::GetNewItemUID() try {
  return m_provider->TakeFolderUID(GetID(), true);
} catch (...) {
  StoreLogCaught("CMessageFolder::GetNewItemUID");
  return 0;
}

unsigned long CMessageFolder::GetNextItemUID() try {
  return m_provider->TakeFolderUID(GetID(), false);
} catch (...) {
  StoreLogCaught("CMessageFolder::GetNextItemUID");
  return 0;
}

void CMessageFolder::PulseWhen(bool pulse) {
  // Without the event the other programs see the change at their next
  // pass only; said once per process, not at every change.
  static std::atomic<bool> isReported{false};
  // The order of the tests matters: the event is raised only when a pulse is wanted, and the flag
  // is set only when raising it failed, so successful calls do not use up the one report.
  if (pulse && !vqMessageStoreDirty() && !isReported.exchange(true)) {
    StoreLog(kLogError, "The store-changed event cannot be made: other programs see store changes late");
  }
}

// ---- releasing what the store hands out ----

void CMessageFolder::ReleaseStoreObject(CMLMembers* members) { std::unique_ptr<CMLMembers> gone(members); }
// Takes over the object and destroys it on return; the caller's pointer is dead afterwards. Null
// does nothing. The other overloads work the same way.
void CMessageFolder::ReleaseStoreObject(CMessageEnvelope* envelope) {
  std::unique_ptr<CMessageEnvelope> gone(envelope);
}
void CMessageFolder::ReleaseStoreObject(CMessageDomain* domain) { std::unique_ptr<CMessageDomain> gone(domain); }
void CMessageFolder::ReleaseStoreObject(CMessageBox* box) { std::unique_ptr<CMessageBox> gone(box); }
void CMessageFolder::ReleaseStoreObject(CMessageFolder* folder) { std::unique_ptr<CMessageFolder> gone(folder); }

// ---- the folder tree ----

void CMessageFolder::SetFolderRecord(CMessageFolder* folder) {
  // Reads whichever row Folders4 is on, so the caller must have reached a row first. The qualified
  // setter calls go straight to the base item's versions.
  Folders4Fields& f = m_provider->Folders();
  std::string name;
  ReadCharField(f.name, name);
  folder->SetID(f4double(f.id.field()));
  folder->SetParentID(f4double(f.parentId.field()));
  folder->CMessageFolderItem::SetName(name);
  folder->CMessageFolderItem::SetType(static_cast<unsigned>(f4long(f.type.field())));
  folder->SetAttributes(static_cast<unsigned>(f4long(f.attributes.field())));
  // The record number is what later brings a walk, a replace or a delete back to this row.
  folder->SetRecordNumber(static_cast<double>(d4recNo(m_provider->Table(StoreTable::kFolders4))));
}

void CMessageFolder::WriteFolderRow(CMessageFolder* folder) {
  // Fills the fields of the current record only. The caller must have started an append or gone to
  // the folder's own row before, and must finish the change afterwards.
  Folders4Fields& f = m_provider->Folders();
  f.id.assignDouble(folder->GetID());
  f.parentId.assignDouble(folder->GetParentID());
  f.name.assign(folder->CMessageFolderItem::GetName().c_str());
  f.type.assignLong(static_cast<long>(folder->GetItemType()));
  f.attributes.assignLong(static_cast<long>(folder->GetAttributes()));
}

CMessageFolder* CMessageFolder::NewFolder() try {
  // The ID is taken before the object is made, and 0 means there is none to give. The folder has
  // no row until AddFolder writes it.
  const double id = m_provider->GetNextObjectID();
  if (id == 0) return nullptr;
  auto folder = std::make_unique<CMessageFolder>(m_provider);
  folder->SetID(id);
  return folder.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::NewFolder");
  return nullptr;
}

int CMessageFolder::AddFolder(CMessageFolder* folder) try {
  if (!m_provider->OpenFolders4()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kFolders4);
  // The parent is always the folder this is called on, whatever the caller had set.
  folder->SetParentID(GetID());
  if (d4appendStart(data) != 0) {
    // An engine error left standing would make later calls on the same engine fail.
    m_provider->ClearEngineError();
    return 0;
  }
  // d4appendStart may leave the previous row's contents in the record buffer; blanking keeps them
  // out of fields that WriteFolderRow does not set.
  d4blank(data);
  WriteFolderRow(folder);
  // A second folder of one name under one parent, or a repeated id, is
  // refused by the unique tags.
  if (!m_provider->FinishChange(StoreTable::kFolders4, d4append(data) == 0)) return 0;
  folder->SetRecordNumber(static_cast<double>(d4recNo(data)));
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::AddFolder");
  return 0;
}

CMessageFolder* CMessageFolder::GetFirstFolder() { return GetFirstFolder(this); }

CMessageFolder* CMessageFolder::GetFirstFolder(CMessageFolder* parent) try {
  if (!m_provider->OpenFolders4()) return nullptr;
  m_provider->SelectTag(StoreTable::kFolders4, "HYARCHY");
  // At the end of the table no row matches the key, so the d4seekNext in GetNextFolder looks for
  // the first match instead of going on from wherever the table was.
  d4goEof(m_provider->Table(StoreTable::kFolders4));
  auto folder = std::make_unique<CMessageFolder>(m_provider);
  if (!GetNextFolder(parent, folder.get())) return nullptr;
  return folder.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::GetFirstFolder");
  return nullptr;
}

int CMessageFolder::GetNextFolder(CMessageFolder* folder) { return GetNextFolder(this, folder); }

int CMessageFolder::GetNextFolder(CMessageFolder* parent, CMessageFolder* folder) try {
  if (!m_provider->OpenFolders4()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kFolders4);
  m_provider->SelectTag(StoreTable::kFolders4, "HYARCHY");
  const double recNo = folder->GetRecordNumber();
  // The folder object is the walk's place marker. Other work on the shared table may have moved it
  // since the last step, so it is put back on that row first.
  if (recNo > 0 && d4recNo(data) != static_cast<long>(recNo)) d4go(data, static_cast<long>(recNo));
  const double parentId = parent != nullptr ? parent->GetID() : 0;
  // Only the leading part of the HYARCHY key, so it matches each child of the parent. A null
  // parent stands for ID 0.
  const std::string key = KeyNumber(parentId, kIdFieldWidth);
  folder->WalkTrail().Continue("HYARCHY " + key, recNo);
  const StoreWalkWay way{[data, key] { return d4seekNext(data, key.c_str()); }, {}, {}};
  if (!StoreWalkArrive(m_provider, StoreTable::kFolders4,
                       "the folders under " + FormatHexID(parentId) + " (tag HYARCHY)", folder->WalkTrail(),
                       way.step(), way)) {
    return 0;
  }
  // Reached only on a match; at the end of the walk the folder keeps the values of the last row.
  SetFolderRecord(folder);
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::GetNextFolder");
  return 0;
}

CMessageFolder* CMessageFolder::FindFolder(const std::string& name) try {
  if (!m_provider->OpenFolders4()) return nullptr;
  m_provider->SelectTag(StoreTable::kFolders4, "HYARCHY");
  // The name is keyed at its full width, since a seek with a shorter key matches on the beginning
  // alone: "In" would also find "Inbox".
  const std::string key = KeyNumber(GetID(), kIdFieldWidth) + KeyText(name, kFolderNameWidth);
  // A seek can also stop on the next higher key; that is not 0 and counts as not found.
  if (d4seek(m_provider->Table(StoreTable::kFolders4), key.c_str()) != 0) {
    m_provider->ClearEngineError();
    return nullptr;
  }
  auto folder = std::make_unique<CMessageFolder>(m_provider);
  SetFolderRecord(folder.get());
  return folder.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::FindFolder");
  return nullptr;
}

CMessageFolder* CMessageFolder::FindFolder(double id) try {
  if (!m_provider->OpenFolders4()) return nullptr;
  m_provider->SelectTag(StoreTable::kFolders4, "ID");
  // Looks by ID in the whole table, so the folder found need not lie under this one.
  if (d4seekDouble(m_provider->Table(StoreTable::kFolders4), id) != 0) {
    m_provider->ClearEngineError();
    return nullptr;
  }
  auto folder = std::make_unique<CMessageFolder>(m_provider);
  SetFolderRecord(folder.get());
  return folder.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::FindFolder");
  return nullptr;
}

int CMessageFolder::ReplaceFolder(CMessageFolder* folder) try {
  if (!m_provider->OpenFolders4()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kFolders4);
  // Must come before WriteFolderRow, which writes to the current row whoever owns it.
  if (!m_provider->GoToObjectRow(StoreTable::kFolders4, folder->GetRecordNumber(), folder->GetID())) return 0;
  // Replacing through another parent therefore moves the folder under that parent.
  folder->SetParentID(GetID());
  WriteFolderRow(folder);
  if (!m_provider->FinishChange(StoreTable::kFolders4, true)) return 0;
  folder->SetRecordNumber(static_cast<double>(d4recNo(data)));
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::ReplaceFolder");
  return 0;
}

int CMessageFolder::DeleteFolder(CMessageFolder* folder) try {
  if (folder->GetAttributes() == kFolderAttributeSystem || folder->GetItemType() == kFolderTypeSystem) return 0;
  if (!m_provider->OpenFolders4()) return 0;
  // Decision: a folder without a record number is found by its id.
  if (!m_provider->GoToObjectRow(StoreTable::kFolders4, folder->GetRecordNumber(), folder->GetID())) return 0;
  // Removes the folder's own row and nothing below it; DeleteFolderTree is the one that takes
  // child folders and envelopes along.
  return m_provider->DeleteCurrentRow(StoreTable::kFolders4);
} catch (...) {
  StoreLogCaught("CMessageFolder::DeleteFolder");
  return 0;
}

int CMessageFolder::DeleteFolderTree(CMessageFolder* folder, int depth) {
  // Works depth first: children, then envelopes, then the folder's own row. A failure returns 0
  // all the way up and leaves the rows above it in place, so what remains can still be reached
  // from the top.
  if (depth > kMaxFolderDepth) {
    StoreLog(kLogError, "Folder " + folder->GetIDAsStr() + " lies more than " +
                            std::to_string(kMaxFolderDepth) +
                            " levels down (its parents go round in a ring?); it is not deleted");
    return 0;
  }
  StoreWalkTrail deleted;
  deleted.Begin("HYARCHY " + folder->GetIDAsStr());
  for (;;) {
    // Asks for the first child again on each pass rather than stepping on, because the last
    // child's row is gone and the recursion has moved the table.
    std::unique_ptr<CMessageFolder> child(folder->GetFirstFolder());
    if (!child) break;
    // A child deleted already and found again: the index still names it.
    if (!deleted.Visit(static_cast<long>(child->GetRecordNumber()))) {
      StoreWalkCameBack(m_provider, StoreTable::kFolders4, "the folders under " + folder->GetIDAsStr(),
                        static_cast<long>(child->GetRecordNumber()));
      return 0;
    }
    if (!DeleteFolderTree(child.get(), depth + 1)) return 0;
  }
  if (!DeleteFolderEnvelopes(folder->GetID())) return 0;
  if (!m_provider->OpenFolders4()) return 0;
  // The work below has moved the table off this folder's row, so it is looked up again by record
  // number and ID.
  if (!m_provider->GoToObjectRow(StoreTable::kFolders4, folder->GetRecordNumber(), folder->GetID())) return 0;
  const int rc = m_provider->DeleteCurrentRow(StoreTable::kFolders4);
  if (rc == 0) StoreLog(kLogError, "Cannot delete the folder row " + folder->GetIDAsStr());
  return rc;
}
