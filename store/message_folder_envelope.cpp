// store/message_folder_envelope.cpp - the removal of a folder's envelope
// rows when its box goes. The envelope operations of a folder are in
// message_envelope_ops.cpp.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "store/commit_record.h"
#include "store/folder_changes.h"
#include "store/message_envelope_row.h"
#include "store/message_folder.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "store/store_walk.h"
#include "tables/d4all.h"

namespace {

constexpr double kMessagesPerFolder = 5000;

// Deletes a message's row and its two files when no envelope names it: 1
// when it is kept by an envelope or gone, 2 when its files stay (its
// deletion is still under way), 0 when the tables failed.
int DeleteMessageIfUnused(CStorageProvider* provider, double messageId) {
  DATA4* envelopes = provider->Table(StoreTable::kMsgsEnv4);
  provider->SelectTag(StoreTable::kMsgsEnv4, "MSGID");
  const int rc = d4seekDouble(envelopes, messageId);
  if (rc == 0) return 1;
  if (rc < 0) {
    provider->ClearEngineError();
    return 0;
  }
  if (!provider->OpenMsgs4()) return 0;
  DATA4* messages = provider->Table(StoreTable::kMsgs4);
  provider->SelectTag(StoreTable::kMsgs4, "MSGID");
  if (d4seekDouble(messages, messageId) == 0) {
    if (d4delete(messages) != 0 || d4flush(messages) != 0) {
      d4changed(messages, 0);
      provider->ClearEngineError();
      d4unlock(messages);
      return 0;
    }
    d4unlock(messages);
  }
  provider->ClearEngineError();
  char folder[32];
  std::snprintf(folder, sizeof folder, "stg%.0f/", static_cast<double>(static_cast<int64_t>(messageId / kMessagesPerFolder)));
  const std::string stem = provider->MakeStoreFilePath(folder) + "M" + FormatHexID(messageId);
  provider->RetireAfterRows(UnderWay::kCommit, messageId);
  // Under a group commit the files go once the rows' removal is on the
  // disk; else at once, their folder synced before the deletion's name
  // goes (the caller retires it).
  if (provider->IsDeferringSyncs()) {
    provider->RemoveAfterSync(stem + ".hdr");
    provider->RemoveAfterSync(stem + ".msg");
    return 1;
  }
  std::error_code ignored;
  std::filesystem::remove(stem + ".msg", ignored);
  std::filesystem::remove(stem + ".hdr", ignored);
  if (std::filesystem::exists(stem + ".msg", ignored) || std::filesystem::exists(stem + ".hdr", ignored)) return 2;
  return platform::SyncPath(provider->MakeStoreFilePath(folder)) ? 1 : 2;
}

}  // namespace

int CMessageFolder::DeleteFolderEnvelopes(double folderId) {
  CStorageProvider* provider = GetProvider();
  if (!provider->OpenMsgsEnv4()) return 0;
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  MsgsEnv4Fields& f = provider->Envelopes();
  const std::string key = KeyNumber(folderId, kIdFieldWidth);
  StoreWalkTrail deleted;
  deleted.Begin("HYARCHY " + key);
  // Rows deleted already met again while another handle's change is under
  // way: a bound on the seeks made again for them.
  constexpr int kMaxRefound = 10000;
  int refound = 0;
  for (;;) {
    provider->SelectTag(StoreTable::kMsgsEnv4, "HYARCHY");
    const int rc = d4seek(data, key.c_str());
    if (rc == r4after || rc == r4eof) return 1;
    if (rc != 0) {
      StoreLog(kLogError, "Cannot read the envelopes of folder " + FormatHexID(folderId));
      provider->ClearEngineError();
      return 0;
    }
    // A row deleted already and found again: the index still names it,
    // lastingly (damage) or for the moment of another handle's change.
    if (!deleted.Visit(d4recNo(data))) {
      const long recNo = d4recNo(data);
      const int lasting = d4tagDisagrees(data);
      if (lasting == 0 && ++refound < kMaxRefound) continue;
      if (lasting == 1 && StoreWalkMend(provider, StoreTable::kMsgsEnv4,
                                        "the envelopes of folder " + FormatHexID(folderId), deleted, recNo) == 1) {
        continue;
      }
      provider->ClearEngineError();
      return 0;
    }
    const double messageId = f4double(f.msgId.field());
    // Named as a deletion under way before the row goes (the recovery
    // finishes on that name alone), retired once the message is kept by
    // another envelope or gone.
    const bool isNamed = provider->NoteDeletionUnderWay(messageId) == 1;
    // A row another process claimed makes the delete give up after a short
    // wait; the store's own claims stay.
    CEnvelopeLockWait wait(provider);
    if (d4delete(data) != 0 || d4flush(data) != 0) {
      d4changed(data, 0);
      provider->ClearEngineError();
      ReleaseEnvelopeWriteLocks(provider);
      if (isNamed) RetireUnderWay(provider->GetStorePath(), UnderWay::kDeletion, messageId);
      StoreLog(kLogError, "Cannot delete an envelope of folder " + FormatHexID(folderId));
      return 0;
    }
    ReleaseEnvelopeWriteLocks(provider);
    NoteFolderChanged(provider->GetStorePath(), folderId);
    const int unused = DeleteMessageIfUnused(provider, messageId);
    if (isNamed && unused == 1) provider->RetireAfterRows(UnderWay::kDeletion, messageId);
    if (unused == 0) return 0;
  }
}
