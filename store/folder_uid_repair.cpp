// store/folder_uid_repair.cpp - new UIDs for envelope rows that share one.
#include "store/folder_uid_repair.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/first_forms.h"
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
// table's order, and each folder's highest UID; the walk takes each record
// number once, so it ends.
std::vector<SharedRow> FindSharedRows(CStorageProvider& provider, std::map<double, unsigned long>& highest) {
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
    unsigned long& most = highest[folderId];
    if (uid > most) most = uid;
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

// Moves a folder's UID counter past the highest UID its rows hold. A
// power cut can keep a row a commit moved into the folder and lose the
// counter the commit raised for it (both wait for the commit's one sync):
// the folder would then hand that UID out again.
void RaiseFolderCounter(CStorageProvider& provider, double folderId, unsigned long highest) {
  const unsigned long next = provider.TakeFolderUID(folderId, false);
  if (next == 0 || next > highest) return;  // no such folder, or past it
  CFolderAppendGuard inOrder(folderId);
  const unsigned long first = provider.TakeFolderUIDRun(folderId, highest - next + 1);
  const std::string folder = "Folder " + FormatHexID(folderId);
  if (first == 0) {
    StoreLog(kLogError, folder + " holds UID " + std::to_string(highest) + " past its counter, which cannot be raised now");
    return;
  }
  StoreLog(kLogError, folder + " holds UID " + std::to_string(highest) + " past its counter (" +
                          std::to_string(next - 1) + "), left so by a cut; its next UID is " +
                          std::to_string(first + (highest - next) + 1) + " now");
}

}  // namespace

int RepairSharedFolderUIDs(CStorageProvider& provider) {
  if (provider.Table(StoreTable::kMsgsEnv4) == nullptr) return 0;
  std::map<double, unsigned long> highest;
  const std::vector<SharedRow> shared = FindSharedRows(provider, highest);
  // The counters first: the new UIDs of shared rows then come after every
  // UID a row holds.
  for (const auto& [folderId, uid] : highest) RaiseFolderCounter(provider, folderId, uid);
  int repaired = 0;
  if (!shared.empty() &&
      !KeepFirstForm(provider.GetStorePath() + GetStoreTableLayout(StoreTable::kMsgsEnv4).name + "." + kCode4DataExt,
                     std::to_string(shared.size()) + " envelope rows given UIDs of their own")) {
    return 0;
  }
  for (const SharedRow& row : shared) {
    if (GiveNewUID(provider, row)) ++repaired;
  }
  return repaired;
}
