// store/store_root.cpp - the store root's messages: the rows of Msgs4 with
// their header files, the walk over every message, box lookup by address or
// envelope, and the release of messages.
// Decision: a message's row is always found by its id on the unique tag
// MSGID, never by a remembered record number, which goes stale when another
// process packs the table.
#include <algorithm>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/ole_date.h"
#include "platform/page_allocator.h"
#include "store/address.h"
#include "store/commit_record.h"
#include "store/group_sync.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/message_envelope_row.h"
#include "store/message_store.h"
#include "store/message_text.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "store/store_log.h"
#include "store/store_walk.h"
#include "tables/d4all.h"

namespace {

// The Msgs4 table with the tag MSGID selected, or null.
DATA4* MessageTable(CStorageProvider* provider) {
  if (!provider->OpenMsgs4()) return nullptr;
  provider->SelectTag(StoreTable::kMsgs4, "MSGID");
  return provider->Table(StoreTable::kMsgs4);
}

// Puts the table on the message's row: 1, or 0 when it has none.
int GoToMessageRow(CStorageProvider* provider, DATA4* data, double id) {
  const int rc = d4seekDouble(data, id);
  if (rc == 0) return 1;
  if (rc < 0) provider->ClearEngineError();
  return 0;
}

void WriteMessageRow(CStorageProvider* provider, CMessage* message) {
  Msgs4Fields& f = provider->Msgs();
  f.msgId.assignDouble(message->GetMessageID());
  AssignRawDate(f.date, message->GetCreateDate());
  f.from.assign(message->GetWhoFrom().c_str());
  f.errorsTo.assign(message->GetErrorsTo().c_str());
  f.size.assignDouble(message->GetLength());
  f.type.assignLong(static_cast<long>(message->GetType()));
  f.pstat.assignLong(static_cast<long>(message->GetPStat()));
  f.encrypted.assignLong(message->GetEncrypted() != 0 ? 1 : 0);
}

void LoadMessageRow(CStorageProvider* provider, CMessage* message) {
  Msgs4Fields& f = provider->Msgs();
  if (message->IsOpen()) message->Close();
  message->Initialize(f4double(f.msgId.field()));
  // The header text is read from the file of this message when asked for.
  message->Header() = "";
  message->SetCreateDate(ReadRawDate(f.date));
  std::string text;
  ReadCharField(f.from, text);
  message->SetWhoFrom(text);
  ReadCharField(f.errorsTo, text);
  message->SetErrorsTo(text);
  message->SetSize(f4double(f.size.field()));
  message->SetType(static_cast<unsigned>(f4long(f.type.field())));
  message->SetPStat(static_cast<std::uint16_t>(f4long(f.pstat.field())));
  message->SetEncrypted(f4long(f.encrypted.field()) != 0 ? 1 : 0);
}

// The body file and the folder entries that name the body and header
// files on the disk, so that a message the store lists survives a crash
// whole. The header file itself is synced by its writer, or here under a
// group commit: then the files are synced together, at once, and not left
// for the commit's sync, so that they are on the disk before any row names
// them (a row reaching the disk first, by a later fsync of its table, would
// name a message a crash left short). The counters and folder entries
// written meanwhile that rows will rely on (a run of message ids, a new
// message folder's entry, UIDs this store took under its commit) go in the
// same round: the rows' round comes after it.
// Where the commit's rows share the round with the message's own files
// (DoRowsShareFilesRound), only those counters and entries take a round
// here, when there are any (once a run); the message's files are left for
// the commit's sync. A crash during that sync may then keep rows whose
// message files it lost: such a message was never acknowledged, and the
// router deletes its envelopes (CMessage::AreFilesLost).
int SyncMessageFiles(CStorageProvider* provider, CMessage* message, bool deferring) {
  const std::string body = message->GetPath();
  const std::string& store = provider->GetStorePath();
  std::vector<std::string> own;
  if (deferring) own.push_back(message->Header().GetFilePath());
  if (platform::FileExists(body)) own.push_back(body);
  own.push_back(message->MsgSpoolPath());
  // The record that names the message as a commit under way goes with its
  // files, in the round they take: no sync of its own.
  if (const std::string record = UnderWayRecordPath(store);
      !record.empty() && IsNamedUnderWay(store, UnderWay::kCommit, message->GetMessageID())) {
    own.push_back(record);
  }
  const std::vector<SyncBeforeRows> before = PendingSyncsBeforeRows(store);
  std::vector<std::string> reliedOn;
  for (const SyncBeforeRows& b : before) reliedOn.push_back(b.path);
  const std::vector<std::string> counters = deferring ? provider->PendingCounterFiles() : std::vector<std::string>();
  reliedOn.insert(reliedOn.end(), counters.begin(), counters.end());
  const bool withRows = deferring && provider->DoRowsShareFilesRound();
  std::vector<std::string> paths = withRows ? reliedOn : own;
  if (!withRows) paths.insert(paths.end(), reliedOn.begin(), reliedOn.end());
  if (!deferring) {
    for (const std::string& path : paths) {
      if (!provider->SyncOrDefer(path)) return 0;
    }
    SyncedBeforeRows(store, before);
    return 1;
  }
  std::string error;
  if (SyncStoreFiles(paths, &error)) {
    SyncedBeforeRows(store, before);
    provider->ForgetPendingSyncs(counters);
    if (withRows) {
      provider->NoteMessageCommitting(message->GetMessageID());
      for (const std::string& path : own) {
        if (!provider->SyncOrDefer(path)) return 0;
      }
    }
    return 1;
  }
  StoreLog(kLogError, "Cannot write message " + message->GetMessageIDAsStr() + " to the disk: " + error);
  return 0;
}

int FailMessageWrite(CStorageProvider* provider, DATA4* data) {
  d4changed(data, 0);
  provider->ClearEngineError();
  d4unlock(data);
  return 0;
}

}  // namespace

CMessage* CMessageStore::NewMessage() {
  try {
    const double id = GetProvider()->GetNextMessageID();
    if (id <= 0) return nullptr;
    // Named as a commit under way before any file of it is written: what
    // a stop leaves of it before its envelope is on the disk is removed by
    // the recovery on that proof. The record's own folder entry, when it
    // was made now, goes with the next message's files.
    for (const std::string& path : NoteUnderWay(GetProvider()->GetStorePath(), UnderWay::kCommit, id)) {
      if (path != UnderWayRecordPath(GetProvider()->GetStorePath())) NoteSyncBeforeRows(GetProvider()->GetStorePath(), path);
    }
    auto message = std::make_unique<CMessage>(GetPath());
    message->Initialize(id);
    message->SetCreateDate(platform::OleDateNow());
    const std::string folder = message->MsgSpoolPath();
    const bool isNewFolder = !platform::FileExists(folder);
    std::string error;
    if (isNewFolder && !platform::MakeFolderPath(folder, &error)) {
      StoreLog(kLogError, "Cannot make the message folder " + folder + ": " + error);
      return nullptr;
    }
    // The store folder's entry for a new message folder reaches the disk
    // with the files of the next message stored, before any row names a
    // message in it.
    if (isNewFolder) NoteSyncBeforeRows(GetProvider()->GetStorePath(), GetPath());
    return message.release();
  } catch (...) {
    StoreLog(kLogError, "Cannot make a new message in " + GetPath());
    return nullptr;
  }
}

int CMessageStore::AddMessage(CMessage* message) try {
  if (message == nullptr) return 0;
  CStorageProvider* provider = GetProvider();
  DATA4* data = MessageTable(provider);
  if (data == nullptr) return 0;
  // A new message's files are written and synced before its row, outside
  // the table's lock: the sessions storing messages queue on that lock. A header file already there may belong to
  // a stored message of the same id (a damaged counter): it is written
  // only once the table took the row.
  const bool deferring = provider->IsDeferringSyncs();
  const bool isNewHeader = !platform::FileExists(message->Header().GetFilePath());
  auto writeFiles = [&] {
    return message->Header().WriteHdr(!deferring) && SyncMessageFiles(provider, message, deferring);
  };
  if (isNewHeader && !writeFiles()) return 0;
  if (d4appendStart(data) != 0) return FailMessageWrite(provider, data);
  d4blank(data);
  WriteMessageRow(provider, message);
  if (d4append(data) != 0) return FailMessageWrite(provider, data);
  // Under a group commit the table's fsync waits for the commit's sync,
  // together with the envelopes that name the message.
  if ((!isNewHeader && !writeFiles()) || d4flush(data) != 0) {
    // A row without its files, or not on the disk, goes again: it would
    // name a message nobody can read, or one the caller was told failed.
    provider->ClearEngineError();
    if (d4delete(data) != 0 || d4flush(data) != 0) provider->ClearEngineError();
    d4unlock(data);
    return 0;
  }
  d4unlock(data);
  return 1;
} catch (...) {
  StoreLogCaught("CMessageStore::AddMessage");
  return 0;
}

int CMessageStore::SyncFilesOfMessages(const std::vector<double>& ids) try {
  std::vector<std::string> paths;
  std::vector<std::string> folders;
  for (double id : ids) {
    CMessage message(GetPath());
    message.Initialize(id);
    // A message without a body file (or one deleted meanwhile) has nothing
    // more to sync.
    for (const std::string& path : {message.Header().GetFilePath(), message.GetPath()}) {
      if (platform::FileExists(path)) paths.push_back(path);
    }
    const std::string folder = message.MsgSpoolPath();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  if (paths.empty()) return 1;
  paths.insert(paths.end(), folders.begin(), folders.end());
  std::string error;
  if (SyncStoreFiles(paths, &error)) return 1;
  StoreLog(kLogError, "Cannot write the files of " + std::to_string(ids.size()) + " messages to the disk: " + error);
  return 0;
} catch (...) {
  StoreLogCaught("CMessageStore::SyncFilesOfMessages");
  return 0;
}

CMessageStore::FilesOnDisk CMessageStore::AreFilesOnDisk(double messageId) {
  CStorageProvider* provider = GetProvider();
  if (provider->IsMessageCommitting(messageId)) return FilesOnDisk::kCommitting;
  return provider->IsOwnMessageId(messageId) ? FilesOnDisk::kOnDisk : FilesOnDisk::kUnknown;
}

int CMessageStore::ReplaceMessage(CMessage* message) try {
  if (message == nullptr) return 0;
  CStorageProvider* provider = GetProvider();
  DATA4* data = MessageTable(provider);
  if (data == nullptr || !GoToMessageRow(provider, data, message->GetMessageID())) return 0;
  // The header as stored stays unless the caller read or changed it.
  message->GetEnvelope();
  WriteMessageRow(provider, message);
  if (!message->Header().WriteHdr()) return FailMessageWrite(provider, data);
  if (d4flush(data) != 0) return FailMessageWrite(provider, data);
  d4unlock(data);
  return 1;
} catch (...) {
  StoreLogCaught("CMessageStore::ReplaceMessage");
  return 0;
}

int CMessageStore::DeleteMessage(CMessage* message) try {
  if (message == nullptr) return 0;
  CStorageProvider* provider = GetProvider();
  DATA4* data = MessageTable(provider);
  if (data == nullptr || !GoToMessageRow(provider, data, message->GetMessageID())) return 0;
  const double id = message->GetMessageID();
  // Named as a deletion under way before the row goes, retired once the
  // files are gone: only that name lets the recovery finish a deletion a
  // stop cut short (a row that reads deleted may be damage).
  const bool isNamed = provider->NoteDeletionUnderWay(id) == 1;
  if (d4delete(data) != 0 || d4flush(data) != 0) {
    StoreLog(kLogError, "Cannot remove message " + message->GetMessageIDAsStr() + " from the message table");
    if (isNamed) RetireUnderWay(provider->GetStorePath(), UnderWay::kDeletion, id);
    return FailMessageWrite(provider, data);
  }
  d4unlock(data);
  // The row is gone, so the message is: files left behind (logged by
  // DeleteFile) stay named as a deletion under way, which the recovery
  // finishes. Under a group commit they go once the row's removal is on
  // the disk.
  if (provider->IsDeferringSyncs()) {
    message->Close(false);
    provider->RemoveAfterSync(message->Header().GetFilePath());
    provider->RemoveAfterSync(message->GetPath());
    if (isNamed) provider->RetireAfterRows(UnderWay::kDeletion, id);
    provider->RetireAfterRows(UnderWay::kCommit, id);
  } else {
    // The removal reaches the disk before the name goes.
    const bool isGone = message->DeleteFile() == 1 && platform::SyncPath(message->MsgSpoolPath());
    if (isNamed && isGone) RetireUnderWay(provider->GetStorePath(), UnderWay::kDeletion, id);
    provider->RetireAfterRows(UnderWay::kCommit, id);
  }
  StoreLog(kLogEvent, MessageTrailLine(message->GetMessageIDAsStr(), "deleted"));
  return 1;
} catch (...) {
  StoreLogCaught("CMessageStore::DeleteMessage");
  return 0;
}

CMessage* CMessageStore::FindMessage(double id) {
  try {
    CStorageProvider* provider = GetProvider();
    DATA4* data = MessageTable(provider);
    if (data == nullptr || !GoToMessageRow(provider, data, id)) return nullptr;
    auto message = std::make_unique<CMessage>(GetPath());
    LoadMessageRow(provider, message.get());
    return message.release();
  } catch (...) {
    StoreLogCaught("CMessageStore::FindMessage");
    return nullptr;
  }
}

double CMessageStore::CompleteMessageText(double id) try {
  CStorageProvider* provider = GetProvider();
  DATA4* data = MessageTable(provider);
  if (data == nullptr || !GoToMessageRow(provider, data, id)) return -1;
  const long recNo = d4recNo(data);
  if (d4lock(data, recNo) != 0) {
    provider->ClearEngineError();
    return -1;
  }
  struct RowLock {
    DATA4* data;
    ~RowLock() { d4unlock(data); }
  } held{data};
  if (d4refreshRecord(data) != 0 || f4double(provider->Msgs().msgId.field()) != id) {
    provider->ClearEngineError();
    return -1;
  }
  CMessage message(GetPath());
  message.Initialize(id);
  // Each file's length and what the stored form adds at its end, appended
  // (a header file's writers deny all others, so its append does too).
  const auto complete = [](const std::string& path, bool header, int64_t& length) {
    platform::File file;
    if (!file.Open(path, platform::FileAccess::ReadWrite,
                   header ? platform::FileShare::DenyAll : platform::FileShare::DenyWrite,
                   platform::FileCreate::OpenExisting)) {
      return false;
    }
    length = file.Size();
    if (length < 0) return false;
    std::string tail(static_cast<size_t>(header ? std::min<int64_t>(length, 4) : std::min<int64_t>(length, 1)), '\0');
    if (!tail.empty() && file.ReadAt(length - static_cast<int64_t>(tail.size()), tail.data(),
                                     static_cast<int64_t>(tail.size())) != static_cast<int64_t>(tail.size())) {
      return false;
    }
    // (Four bytes tell a header's end: an empty line after a line end.)
    const std::string add = header ? MissingHeaderEnd(length > 4 ? "x" + tail : tail) : MissingLastLineEnd(tail);
    if (add.empty()) return file.Close();
    if (!file.WriteAt(length, add.data(), static_cast<int64_t>(add.size())) || !file.Flush()) {
      StoreLog(kLogError, "Cannot complete the message file " + path + ": " + file.LastErrorText());
      return false;
    }
    length += static_cast<int64_t>(add.size());
    return file.Close();
  };
  int64_t headerLength = 0, bodyLength = 0;
  if (!complete(message.Header().GetFilePath(), true, headerLength) || !complete(message.GetPath(), false, bodyLength)) {
    return -1;
  }
  const double size = static_cast<double>(headerLength + bodyLength);
  Field4& sizeField = provider->Msgs().size;
  if (f4double(sizeField.field()) != size) {
    sizeField.assignDouble(size);
    if (d4flush(data) != 0) {
      provider->ClearEngineError();
      StoreLog(kLogError, "Cannot write the size of message " + message.GetMessageIDAsStr());
      return -1;
    }
  }
  return size;
} catch (...) {
  StoreLogCaught("CMessageStore::CompleteMessageText");
  return -1;
}

double CMessageStore::FindMessageSize(double id) {
  try {
    CStorageProvider* provider = GetProvider();
    DATA4* data = MessageTable(provider);
    if (data == nullptr || !GoToMessageRow(provider, data, id)) return -1;
    return f4double(provider->Msgs().size.field());
  } catch (...) {
    StoreLogCaught("CMessageStore::FindMessageSize");
    return -1;
  }
}

namespace {

// Decision: a run of Msgs4 rows is read in order when it holds no more than
// four rows per message asked for, plus 4,096 (a run read costs about what
// a seek of one row costs per 30 rows); reads of 48 KB at a time, into a
// buffer the heap gives again and again (a larger one, new pages each
// time, costs more in page faults than the reads it saves).
constexpr long kSizeScanRowsPerId = 4;
constexpr long kSizeScanSlack = 4096;
constexpr size_t kSizeScanBytes = 48 * 1024;

template <class T>
using PageVector = std::vector<T, platform::PageAllocator<T>>;

}  // namespace

int CMessageStore::FindMessageSizes(const double* ids, size_t count, double* sizes) {
  try {
    std::fill(sizes, sizes + count, -1.0);
    if (count == 0) return 1;
    CStorageProvider* provider = GetProvider();
    DATA4* data = MessageTable(provider);
    if (data == nullptr) return 0;
    // The ids in ascending order, so that a row found names its places by
    // a search: as given when they ascend (a box listed by UID mostly
    // does), else sorted with their places.
    PageVector<uint32_t> order;
    PageVector<double> ordered;
    const bool ascending = std::is_sorted(ids, ids + count);
    if (!ascending) {
      order.resize(count);
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [ids](uint32_t a, uint32_t b) { return ids[a] < ids[b]; });
      ordered.resize(count);
      for (size_t i = 0; i < count; ++i) ordered[i] = ids[order[i]];
    }
    const double* sorted = ascending ? ids : ordered.data();
    const auto placeOf = [&](size_t k) { return ascending ? k : order[k]; };
    Msgs4Fields& f = provider->Msgs();
    FIELD4* idField = f.msgId.field();
    FIELD4* sizeField = f.size.field();
    long first = 0, last = 0;
    if (GoToMessageRow(provider, data, sorted[0])) first = d4recNo(data);
    if (GoToMessageRow(provider, data, sorted[count - 1])) last = d4recNo(data);
    if (first > 0 && last >= first &&
        last - first + 1 <= static_cast<long>(count) * kSizeScanRowsPerId + kSizeScanSlack) {
      const unsigned width = d4recWidth(data);
      const long chunk = std::max<long>(1, static_cast<long>(kSizeScanBytes / width));
      std::vector<char> rows(static_cast<size_t>(std::min(chunk, last - first + 1)) * width);
      size_t hint = 0;  // rows mostly come in the order of their ids
      for (long at = first; at <= last;) {
        const long got = d4readRecords(data, at, std::min(chunk, last - at + 1), rows.data());
        if (got <= 0) {
          provider->ClearEngineError();
          break;
        }
        for (long r = 0; r < got; ++r) {
          const char* row = rows.data() + static_cast<size_t>(r) * width;
          if (row[0] == '*') continue;
          const double id = c4atod(row + idField->offset, idField->len);
          if (hint >= count || sorted[hint] != id) {
            hint = static_cast<size_t>(std::lower_bound(sorted, sorted + count, id) - sorted);
          }
          if (hint >= count || sorted[hint] != id) continue;
          const double size = c4atod(row + sizeField->offset, sizeField->len);
          // Every place of the id (a message listed twice) takes the size.
          size_t k = hint;
          for (; k < count && sorted[k] == id; ++k) sizes[placeOf(k)] = size;
          hint = k;
        }
        at += got;
      }
    }
    // What the run did not hold (or every id, when there was no run).
    for (size_t i = 0; i < count; ++i) {
      if (sizes[i] < 0) sizes[i] = FindMessageSize(ids[i]);
    }
    return 1;
  } catch (...) {
    StoreLogCaught("CMessageStore::FindMessageSizes");
    return 0;
  }
}

CMessage* CMessageStore::GetFirstMessage() {
  try {
    CStorageProvider* provider = GetProvider();
    DATA4* data = MessageTable(provider);
    if (data == nullptr) return nullptr;
    const int rc = d4top(data);
    if (rc != 0 || d4eof(data)) {
      if (rc < 0) provider->ClearEngineError();
      return nullptr;
    }
    auto message = std::make_unique<CMessage>(GetPath());
    LoadMessageRow(provider, message.get());
    return message.release();
  } catch (...) {
    StoreLogCaught("CMessageStore::GetFirstMessage");
    return nullptr;
  }
}

int CMessageStore::GetNextMessage(CMessage* message) try {
  if (message == nullptr) return 0;
  CStorageProvider* provider = GetProvider();
  DATA4* data = MessageTable(provider);
  if (data == nullptr) return 0;
  // The first id above the given one: the walk goes on even when that
  // message was deleted meanwhile.
  const double previous = message->GetMessageID();
  StoreWalkTrail trail;
  trail.Begin("MSGID");
  for (;;) {
    int rc = d4seekDouble(data, previous);
    if (rc == 0) rc = d4skip(data, 1);
    if (rc == r4after) rc = 0;
    if (rc != 0 || d4eof(data)) {
      if (rc < 0) provider->ClearEngineError();
      return 0;
    }
    // Ids rise along the walk; a row that does not is one the index names
    // under another id, and the walk would go round for ever: the table is
    // mended once, and the seek made again.
    if (f4double(provider->Msgs().msgId.field()) > previous) break;
    if (StoreWalkMend(provider, StoreTable::kMsgs4, "the messages (tag MSGID) after " + FormatHexID(previous), trail,
                      d4recNo(data)) == 0) {
      return 0;
    }
    data = MessageTable(provider);
    if (data == nullptr) return 0;
  }
  LoadMessageRow(provider, message);
  return 1;
} catch (...) {
  StoreLogCaught("CMessageStore::GetNextMessage");
  return 0;
}

CMessageBox* CMessageStore::FindBox(CAddress* address) try {
  if (address == nullptr) return nullptr;
  return FindBox(address->GetBox(), address->GetDomainName());
} catch (...) {
  StoreLogCaught("CMessageStore::FindBox");
  return nullptr;
}

CMessageBox* CMessageStore::FindBox(CMessageEnvelope* envelope) try {
  if (envelope == nullptr) return nullptr;
  return FindBox(envelope->GetBox(), envelope->GetDomainName());
} catch (...) {
  StoreLogCaught("CMessageStore::FindBox");
  return nullptr;
}

void CMessageStore::ReleaseStoreObject(CMessage* message) { std::unique_ptr<CMessage> gone(message); }

void StoreHoldReleaseMessage(CMessageStore* store, CMessageEnvelope* envelope, CMessage* message) {
  if (envelope != nullptr) {
    envelope->ReleaseMessageObject(message);
  } else {
    store->ReleaseStoreObject(message);
  }
}

void StoreRootRelease::operator()(CMessageStore* store) const { vqReleaseMessageStore(store); }

StoreRootHold OpenStoreRoot(const std::string& folder) { return StoreRootHold(vqGetMessageStore(folder.c_str())); }

StoreRootHold OpenStoreRootReadOnly(const std::string& folder) {
  try {
    CStorageProvider* provider = CStorageProvider::Create(folder.c_str());
    if (provider == nullptr) return nullptr;
    provider->SetReadOnly(true);
    CMessageStore* store = provider->MakeMessageStore();
    if (store == nullptr) {
      provider->AddRef();
      provider->Release();
    }
    return StoreRootHold(store);
  } catch (...) {
    StoreLog(kLogError, "Cannot open the message store");
    return nullptr;
  }
}
