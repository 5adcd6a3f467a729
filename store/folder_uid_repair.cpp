// store/folder_uid_repair.cpp - new UIDs for envelope rows that share one.
#include "store/folder_uid_repair.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/folder_changes.h"
#include "store/message_envelope_row.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "tables/d4all.h"

namespace {

struct SharedRow {
  long recNo;
  double folderId;
  unsigned long uid;
};

// The live rows whose folder and UID an earlier live row has, in the
// table's order; the walk takes each record number once, so it ends.
std::vector<SharedRow> FindSharedRows(CStorageProvider& provider) {
  DATA4* data = provider.Table(StoreTable::kMsgsEnv4);
  MsgsEnv4Fields& f = provider.Envelopes();
  std::set<std::pair<double, unsigned long>> taken;
  std::vector<SharedRow> shared;
  const long count = d4recCount(data);
  for (long recNo = 1; recNo <= count; ++recNo) {
    if (d4go(data, recNo) != 0) {
      provider.ClearEngineError();
      StoreLog(kLogError, "Envelope row " + std::to_string(recNo) + " of " + provider.GetStorePath() +
                              "MsgsEnv4 cannot be read; the check of shared UIDs stops there");
      break;
    }
    if (d4deleted(data) != 0) continue;
    const double folderId = f4double(f.parentId.field());
    const auto uid = static_cast<unsigned long>(f4long(f.folderUid.field()));
    if (uid == 0) continue;  // no UID yet: nothing is hidden behind another
    if (!taken.emplace(folderId, uid).second) shared.push_back({recNo, folderId, uid});
  }
  return shared;
}

// Gives the row a new UID of its folder; whether it has one now.
bool GiveNewUID(CStorageProvider& provider, const SharedRow& row) {
  DATA4* data = provider.Table(StoreTable::kMsgsEnv4);
  MsgsEnv4Fields& f = provider.Envelopes();
  const std::string where = "Envelope row " + std::to_string(row.recNo) + " of folder " + FormatHexID(row.folderId) +
                            " shares UID " + std::to_string(row.uid) + " with an earlier row";
  CFolderAppendGuard inOrder(row.folderId);
  const unsigned long uid = provider.TakeFolderUID(row.folderId, true);
  if (uid == 0) {
    StoreLog(kLogError, where + ", and the folder hands out no UID: IMAP still shows only one of them");
    return false;
  }
  {
    CEnvelopeLockWait wait(&provider);
    if (d4go(data, row.recNo) != 0 || d4lock(data, row.recNo) != 0) {
      provider.ClearEngineError();
      StoreLog(kLogError, where + " and cannot be locked to get a new one now");
      return false;
    }
  }
  // Another process may have changed the row since the walk.
  if (d4refreshRecord(data) != 0 || d4deleted(data) != 0 || f4double(f.parentId.field()) != row.folderId ||
      static_cast<unsigned long>(f4long(f.folderUid.field())) != row.uid) {
    provider.FinishChange(StoreTable::kMsgsEnv4, false);
    return false;
  }
  const double messageId = f4double(f.msgId.field());
  f.folderUid.assignLong(static_cast<long>(uid));
  if (provider.FinishChange(StoreTable::kMsgsEnv4, true) != 1) {
    StoreLog(kLogError, where + "; its new UID cannot be written");
    return false;
  }
  StoreLog(kLogError, where + " (message " + FormatHexID(messageId) + "), which hid it from IMAP; it has UID " +
                          std::to_string(uid) + " now");
  NoteFolderChanged(provider.GetStorePath(), row.folderId);
  return true;
}

}  // namespace

int RepairSharedFolderUIDs(CStorageProvider& provider) {
  if (provider.Table(StoreTable::kMsgsEnv4) == nullptr) return 0;
  int repaired = 0;
  for (const SharedRow& row : FindSharedRows(provider)) {
    if (GiveNewUID(provider, row)) ++repaired;
  }
  return repaired;
}
