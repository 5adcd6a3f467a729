// store/message_envelope_ops.cpp - the envelope operations of a folder:
// new, add, copy, replace, move and delete of MsgsEnv4 rows, the walks and
// searches over the tags HYARCHY, FLDRUID and MSGID, and the count.
// Rows are reached by record number only after checking that the row still
// holds the envelope; writes release only their own locks (queue_lock.cpp).
#include <cctype>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/ascii_case.h"
#include "core/common/le_bytes.h"
#include "platform/page_allocator.h"
#include "store/commit_record.h"
#include "store/folder_changes.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/message_envelope_row.h"
#include "store/message_folder.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "store/store_walk.h"
#include "tables/d4all.h"

bool RowHoldsEnvelope(CStorageProvider* provider, const CMessageEnvelope& envelope) {
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  MsgsEnv4Fields& f = provider->Envelopes();
  if (d4eof(data) || d4deleted(data) != 0) return false;
  if (f4double(f.msgId.field()) != envelope.GetMessageID()) return false;
  if (f4double(f.parentId.field()) != envelope.GetParentID()) return false;
  return envelope.GetFolderUID() == 0 ||
         static_cast<unsigned long>(f4long(f.folderUid.field())) == envelope.GetFolderUID();
}

namespace {

// A walk over one folder's envelopes: all, one state, or a state and a
// recipient domain; its key prefix and whether the current row is in it.
struct Walk {
  static Walk All(double parentId) {
    Walk walk;
    walk.parentId = parentId;
    return walk;
  }
  static Walk InState(double parentId, unsigned state) {
    Walk walk = All(parentId);
    walk.byState = true;
    walk.state = state;
    return walk;
  }
  static Walk InStateAndDomain(double parentId, unsigned state, const std::string& domain) {
    Walk walk = InState(parentId, state);
    walk.byDomain = true;
    walk.domain = domain;
    return walk;
  }

  double parentId = 0;
  bool byState = false;
  unsigned state = 0;
  bool byDomain = false;
  std::string domain;

  std::string Prefix() const {
    std::string key = KeyNumber(parentId, kIdFieldWidth);
    if (byState) key += KeyNumber(state, kEnvelopeStateWidth);
    if (byDomain) key += KeyText(domain, kEnvelopeDomainWidth);
    return key;
  }

  bool HoldsCurrentRow(CStorageProvider* provider) const {
    DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
    MsgsEnv4Fields& f = provider->Envelopes();
    if (d4eof(data) || d4deleted(data) != 0) return false;
    if (f4double(f.parentId.field()) != parentId) return false;
    if (byState && static_cast<unsigned>(f4long(f.state.field())) != state) return false;
    if (byDomain) {
      std::string rowDomain;
      ReadCharField(f.domain, rowDomain);
      if (UpperAscii(rowDomain) != UpperAscii(domain)) return false;
    }
    return true;
  }

  // Where the envelope stood (or would stand) in this walk's order.
  std::string PlaceOf(const CMessageEnvelope& envelope) const {
    return EnvelopeHierarchyKey(parentId, byState ? state : envelope.GetState(),
                                byDomain ? domain : envelope.GetDomainName(), envelope.GetBox(),
                                envelope.GetMessageID());
  }
};

int LoadInto(CMessageEnvelope* envelope) {
  envelope->LoadRow();
  return 1;
}

// The walk's name in the envelope's trail.
std::string WalkName(const std::string& tag, const std::string& key) { return tag + " " + key; }

// What an envelope row is to a walk's trail: its message and UID.
std::string EnvelopeIdentity(double messageId, unsigned long uid) {
  // Ids are whole numbers: the text is made without the C library's
  // conversion of a double, which a walk of a big folder pays per row.
  char text[56];
  char* end = text;
  if (messageId >= 0 && messageId < 1e18 && messageId == static_cast<double>(static_cast<uint64_t>(messageId))) {
    end = std::to_chars(text, text + 24, static_cast<uint64_t>(messageId)).ptr;
  } else {
    end = std::to_chars(text, text + 26, messageId).ptr;
  }
  *end++ = ' ';
  end = std::to_chars(end, text + sizeof text, uid).ptr;
  return std::string(text, end);
}

std::string EnvelopeIdentity(CStorageProvider* provider) {
  MsgsEnv4Fields& f = provider->Envelopes();
  return EnvelopeIdentity(f4double(f.msgId.field()), static_cast<unsigned long>(f4long(f.folderUid.field())));
}

// The way of a walk under the tag HYARCHY from the key prefix on.
StoreWalkWay HierarchyWay(CStorageProvider* provider, const Walk& walk, const std::string& prefix) {
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  return StoreWalkWay{[data, prefix] { return d4seekNext(data, prefix.c_str()); },
                      [provider, walk] { return walk.HoldsCurrentRow(provider); },
                      [provider] { return EnvelopeIdentity(provider); }};
}

// After a step of a walk under the tag HYARCHY: the row it landed on into
// the envelope (1), or 0 at the end or at an index that disagrees with the
// table (store_walk.h).
int Arrive(CStorageProvider* provider, const Walk& walk, CMessageEnvelope* envelope, int rc) {
  const std::string what = "the envelopes of folder " + FormatHexID(walk.parentId) + " (tag HYARCHY)";
  return StoreWalkArrive(provider, StoreTable::kMsgsEnv4, what, envelope->WalkTrail(), rc,
                         HierarchyWay(provider, walk, walk.Prefix())) != 0
             ? LoadInto(envelope)
             : 0;
}

// The first envelope of the walk into the object: 1, or 0 at the end.
int WalkFirst(CStorageProvider* provider, const Walk& walk, CMessageEnvelope* envelope) {
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  provider->SelectTag(StoreTable::kMsgsEnv4, "HYARCHY");
  const std::string prefix = walk.Prefix();
  envelope->WalkTrail().Begin(WalkName("HYARCHY", prefix));
  return Arrive(provider, walk, envelope, d4seek(data, prefix.c_str()));
}

// The envelope after the object's in the walk. When the object's row is
// still in the walk, the engine steps on after the entry the walk took it
// at; when it was deleted, moved away or changed meanwhile, the walk goes
// on from the place it had. Rows the walk took already are passed over
// (store_walk.h).
int WalkNext(CStorageProvider* provider, const Walk& walk, CMessageEnvelope* envelope) {
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  provider->SelectTag(StoreTable::kMsgsEnv4, "HYARCHY");
  const std::string prefix = walk.Prefix();
  const long recNo = static_cast<long>(envelope->GetRecordNumber());
  envelope->WalkTrail().Continue(WalkName("HYARCHY", prefix), recNo,
                                 EnvelopeIdentity(envelope->GetMessageID(), envelope->GetFolderUID()));
  bool standsOnIt = false;
  if (recNo > 0 && recNo <= d4recCount(data)) {
    if (d4recNo(data) != recNo && d4go(data, recNo) != 0) provider->ClearEngineError();
    standsOnIt = d4recNo(data) == recNo && RowHoldsEnvelope(provider, *envelope) && walk.HoldsCurrentRow(provider);
  }
  int rc = 0;
  if (standsOnIt) {
    rc = d4seekNext(data, prefix.c_str());
  } else {
    rc = d4seek(data, walk.PlaceOf(*envelope).c_str());
    // The envelope itself, at another row after a pack: the walk steps on.
    if (rc == 0 && RowHoldsEnvelope(provider, *envelope)) rc = d4seekNext(data, prefix.c_str());
    if (rc == r4after) rc = walk.HoldsCurrentRow(provider) ? 0 : r4after;
  }
  return Arrive(provider, walk, envelope, rc);
}

CMessageEnvelope* WalkStart(CStorageProvider* provider, const Walk& walk) {
  if (!provider->OpenMsgsEnv4()) return nullptr;
  auto envelope = std::make_unique<CMessageEnvelope>(provider);
  if (!WalkFirst(provider, walk, envelope.get())) return nullptr;
  return envelope.release();
}

int WalkStep(CStorageProvider* provider, const Walk& walk, CMessageEnvelope* envelope) {
  if (envelope == nullptr || !provider->OpenMsgsEnv4()) return 0;
  return WalkNext(provider, walk, envelope);
}

// A bound on the deleted rows a search steps over.
constexpr int kMaxDeletedSteps = 10000;

// The envelope at the first live row that `seek` (an exact seek on the
// table) finds under a tag, `next` stepping to the following row of the
// same key, or null. The tags hold live rows only, but a row another
// handle has just deleted keeps its key until that writer's index write
// follows its row write: such a row is no envelope any more.
template <typename Seek, typename Next>
CMessageEnvelope* FindBy(CStorageProvider* provider, const char* tag, Seek seek, Next next) {
  if (!provider->OpenMsgsEnv4()) return nullptr;
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  provider->SelectTag(StoreTable::kMsgsEnv4, tag);
  int rc = seek(data);
  for (int step = 0; rc == 0 && d4deleted(data) != 0; ++step) rc = step < kMaxDeletedSteps ? next(data) : r4eof;
  if (rc != 0) {
    if (rc < 0) provider->ClearEngineError();
    return nullptr;
  }
  auto envelope = std::make_unique<CMessageEnvelope>(provider);
  envelope->LoadRow();
  return envelope.release();
}

// The envelope at the key of a character tag, or null.
CMessageEnvelope* FindByKey(CStorageProvider* provider, const char* tag, const std::string& key) {
  return FindBy(
      provider, tag, [&key](DATA4* data) { return d4seek(data, key.c_str()); },
      [&key](DATA4* data) { return d4seekNext(data, key.c_str()); });
}

std::string UidKey(double parentId, unsigned long uid) {
  return KeyNumber(parentId, kIdFieldWidth) + KeyNumber(static_cast<double>(uid), kEnvelopeUidWidth);
}

// Discards a refused write and lets its locks go.
int FailWrite(CStorageProvider* provider) {
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  d4changed(data, 0);
  provider->ClearEngineError();
  ReleaseEnvelopeWriteLocks(provider);
  return 0;
}

// Appends a row for the envelope in the folder with the UID given (taken
// from the folder), or a new one when it is 0.
int AppendEnvelopeRow(CMessageFolder* folder, CMessageEnvelope* envelope, unsigned long uid = 0) {
  CStorageProvider* provider = folder->GetProvider();
  if (!provider->OpenMsgsEnv4()) return 0;
  CFolderAppendGuard inOrder(folder->GetID());
  if (uid == 0) uid = folder->GetNewItemUID();
  if (uid == 0) {
    StoreLog(kLogError, "No UID for a new envelope in folder " + folder->GetIDAsStr() + "; not added");
    return 0;
  }
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  // A new row can be no other process's claim: only other appenders stand
  // in its way, and the wait for them is the store's append wait.
  CEnvelopeLockWait wait(provider, provider->AppendWait());
  if (d4appendStart(data) != 0) return FailWrite(provider);
  d4blank(data);
  envelope->SetParentID(folder->GetID());
  envelope->SetFolderUID(uid);
  envelope->WriteRow();
  provider->Envelopes().folderUid.assignLong(static_cast<long>(uid));
  if (d4append(data) != 0) return FailWrite(provider);
  if (d4flush(data) != 0) {
    // The row is in the file but not on the disk: it goes again, so an
    // envelope the caller was told failed is never found later.
    provider->ClearEngineError();
    if (d4delete(data) != 0 || d4flush(data) != 0) provider->ClearEngineError();
    return FailWrite(provider);
  }
  envelope->SetRecordNumber(static_cast<double>(d4recNo(data)));
  ReleaseEnvelopeWriteLocks(provider);
  NoteFolderChanged(provider->GetStorePath(), folder->GetID());
  // A live envelope on the disk ends the message's commit.
  provider->RetireAfterRows(UnderWay::kCommit, envelope->GetMessageID());
  return 1;
}

// Rewrites the row the table stands on from the envelope, with FLDRUID
// when a UID is given.
int RewriteEnvelopeRow(CStorageProvider* provider, CMessageEnvelope* envelope, unsigned long newUid) {
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  envelope->WriteRow();
  if (newUid != 0) provider->Envelopes().folderUid.assignLong(static_cast<long>(newUid));
  if (d4flush(data) != 0) return FailWrite(provider);
  ReleaseEnvelopeWriteLocks(provider);
  NoteFolderChanged(provider->GetStorePath(), envelope->GetParentID());
  return 1;
}

// Locks the envelope's row `recNo`, waiting as envelope writers do, and
// reads it again, for between the look and the lock another process may
// have changed it: 1 when it still holds the envelope, -1 when it no longer
// does, 0 when it could not be locked or read (no lock is left either way
// but the first).
int LockEnvelopeRowAgain(CStorageProvider* provider, long recNo, const CMessageEnvelope& envelope) {
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  {
    CEnvelopeLockWait wait(provider);
    if (d4lock(data, recNo) != 0) {
      // Another process holds (claimed) the row: nothing changes.
      provider->ClearEngineError();
      return 0;
    }
  }
  if (d4refreshRecord(data) != 0) return FailWrite(provider);
  if (!RowHoldsEnvelope(provider, envelope)) {
    FailWrite(provider);
    return -1;
  }
  return 1;
}

// The lock of a source row held across an append in the same context:
// the append's own locks release nothing first while it is held. Let go
// with the context's other write locks, at the latest when it ends.
class CSourceRowLock {
 public:
  explicit CSourceRowLock(CStorageProvider* provider)
      : m_provider(provider), m_unlockAuto(provider->Code()->unlockAuto) {}
  ~CSourceRowLock() {
    m_provider->Code()->unlockAuto = m_unlockAuto;
    if (m_taken) ReleaseEnvelopeWriteLocks(m_provider);
  }
  CSourceRowLock(const CSourceRowLock&) = delete;
  CSourceRowLock& operator=(const CSourceRowLock&) = delete;

  // Locks the envelope's row the table stands on and checks it again:
  // false when it could not be locked or no longer holds the envelope.
  bool Take(const CMessageEnvelope& envelope) {
    DATA4* data = m_provider->Table(StoreTable::kMsgsEnv4);
    const long recNo = d4recNo(data);
    if (d4lockTest(data, recNo) == 0) {
      if (LockEnvelopeRowAgain(m_provider, recNo, envelope) != 1) return false;
      m_taken = true;
    } else if (d4refreshRecord(data) != 0 || !RowHoldsEnvelope(m_provider, envelope)) {
      m_provider->ClearEngineError();
      return false;
    }
    m_provider->Code()->unlockAuto = LOCK4OFF;
    return true;
  }

 private:
  CStorageProvider* m_provider;
  int m_unlockAuto;
  bool m_taken = false;
};

}  // namespace

std::string EnvelopeHierarchyKey(double parentId, unsigned state, const std::string& domain, const std::string& box,
                                 double messageId) {
  return KeyNumber(parentId, kIdFieldWidth) + KeyNumber(state, kEnvelopeStateWidth) +
         KeyText(domain, kEnvelopeDomainWidth) + KeyText(box, kEnvelopeBoxWidth) +
         KeyNumber(messageId, kIdFieldWidth);
}

int GoToEnvelopeRow(CStorageProvider* provider, CMessageEnvelope* envelope) {
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  const long recNo = static_cast<long>(envelope->GetRecordNumber());
  if (recNo < 1) return 0;
  if (recNo <= d4recCount(data) && d4go(data, recNo) == 0 && RowHoldsEnvelope(provider, *envelope)) return 1;
  provider->ClearEngineError();
  int rc = 0;
  if (envelope->GetFolderUID() != 0) {
    provider->SelectTag(StoreTable::kMsgsEnv4, "FLDRUID");
    rc = d4seek(data, UidKey(envelope->GetParentID(), envelope->GetFolderUID()).c_str());
  } else {
    provider->SelectTag(StoreTable::kMsgsEnv4, "HYARCHY");
    rc = d4seek(data, EnvelopeHierarchyKey(envelope->GetParentID(), envelope->GetState(), envelope->GetDomainName(),
                                           envelope->GetBox(), envelope->GetMessageID())
                          .c_str());
  }
  if (rc == 0 && RowHoldsEnvelope(provider, *envelope)) {
    envelope->SetRecordNumber(static_cast<double>(d4recNo(data)));
    return 1;
  }
  if (rc < 0) provider->ClearEngineError();
  return 0;
}

CMessageEnvelope* CMessageFolder::NewEnvelope(CMessage* message) try {
  auto envelope = std::make_unique<CMessageEnvelope>(GetProvider());
  envelope->AttachMessage(message);
  return envelope.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::NewEnvelope");
  return nullptr;
}

CMessageEnvelope* CMessageFolder::NewEnvelope() try {
  return std::make_unique<CMessageEnvelope>(GetProvider()).release();
} catch (...) {
  StoreLogCaught("CMessageFolder::NewEnvelope");
  return nullptr;
}

int CMessageFolder::AddEnvelope(CMessageEnvelope* envelope) try {
  if (envelope == nullptr) return 0;
  return AppendEnvelopeRow(this, envelope);
} catch (...) {
  StoreLogCaught("CMessageFolder::AddEnvelope");
  return 0;
}

int CMessageFolder::CopyEnvelope(CMessageEnvelope* envelope, unsigned long* uid) try {
  if (envelope == nullptr) return 0;
  CStorageProvider* provider = GetProvider();
  // The source's row stays locked until the copy's row is in the table
  // (unless this handle holds it already, as a claim): a removal of the
  // source beside the copy, finding no other envelope of the message,
  // would take the message the copy names. A source removed before is no
  // longer copied.
  std::optional<CSourceRowLock> source;
  if (envelope->GetRecordNumber() >= 1) {
    if (!provider->OpenMsgsEnv4() || !GoToEnvelopeRow(provider, envelope)) return 0;
    source.emplace(provider);
    if (!source->Take(*envelope)) return 0;
  }
  CMessageEnvelope copy(*envelope);
  if (!AppendEnvelopeRow(this, &copy)) return 0;
  if (uid != nullptr) *uid = copy.GetFolderUID();
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::CopyEnvelope");
  return 0;
}

unsigned long CMessageFolder::ReserveItemUIDs(unsigned long count) try {
  return count == 0 ? 0 : GetProvider()->TakeReservedFolderUIDs(GetID(), count);
} catch (...) {
  StoreLogCaught("CMessageFolder::ReserveItemUIDs");
  return 0;
}

int CMessageFolder::AddEnvelopeCopies(const CMessageEnvelope& like, const std::vector<CAddress>& recipients,
                                      unsigned long firstUid) try {
  if (recipients.empty()) return 0;
  // A run reserved earlier by ReserveItemUIDs is only the SMTP server's
  // in-box, which no IMAP session lists: its UIDs need no ordering guard, and
  // the guard must not be held across the caller's sync rounds.
  std::optional<CFolderAppendGuard> inOrder;
  if (firstUid == 0) inOrder.emplace(GetID());
  const unsigned long first =
      firstUid != 0 ? firstUid : GetProvider()->TakeFolderUIDRun(GetID(), static_cast<unsigned long>(recipients.size()));
  if (first == 0) {
    StoreLog(kLogError, "No UIDs for " + std::to_string(recipients.size()) + " new envelopes in folder " +
                            GetIDAsStr() + "; none added");
    return 0;
  }
  CMessageEnvelope copy(like);
  int added = 0;
  for (const CAddress& recipient : recipients) {
    copy.SetAddress(recipient);
    copy.SetRecordNumber(-1);
    if (!AppendEnvelopeRow(this, &copy, first + static_cast<unsigned long>(added))) break;
    ++added;
  }
  return added;
} catch (...) {
  StoreLogCaught("CMessageFolder::AddEnvelopeCopies");
  return 0;
}

int CMessageFolder::ReplaceEnvelope(CMessageEnvelope* envelope) try {
  if (envelope == nullptr || envelope->GetRecordNumber() < 1) return 0;
  CStorageProvider* provider = GetProvider();
  if (!provider->OpenMsgsEnv4() || !GoToEnvelopeRow(provider, envelope)) return 0;
  CEnvelopeLockWait wait(provider);
  const double previousParent = envelope->GetParentID();
  envelope->SetParentID(GetID());
  if (RewriteEnvelopeRow(provider, envelope, 0)) return 1;
  envelope->SetParentID(previousParent);
  return 0;
} catch (...) {
  StoreLogCaught("CMessageFolder::ReplaceEnvelope");
  return 0;
}

int CMessageFolder::MoveEnvelope(CMessageEnvelope* envelope, CMessageFolder* folder) try {
  if (envelope == nullptr || folder == nullptr || envelope->GetRecordNumber() < 1) return 0;
  CStorageProvider* provider = GetProvider();
  if (!provider->OpenMsgsEnv4() || !GoToEnvelopeRow(provider, envelope)) return 0;
  CFolderAppendGuard inOrder(folder->GetID());
  const unsigned long uid = folder->GetNewItemUID();
  if (uid == 0) {
    StoreLog(kLogError, "No UID in folder " + folder->GetIDAsStr() + "; envelope " +
                                 envelope->GetMessageIDAsStr() + " not moved");
    return 0;
  }
  // Taking the UID may have moved the table elsewhere: the row again.
  if (!GoToEnvelopeRow(provider, envelope)) return 0;
  CEnvelopeLockWait wait(provider);
  const double previousParent = envelope->GetParentID();
  const unsigned long previousUid = envelope->GetFolderUID();
  envelope->SetParentID(folder->GetID());
  envelope->SetFolderUID(uid);
  if (RewriteEnvelopeRow(provider, envelope, uid)) {
    NoteFolderChanged(provider->GetStorePath(), previousParent);
    return 1;
  }
  envelope->SetParentID(previousParent);
  envelope->SetFolderUID(previousUid);
  return 0;
} catch (...) {
  StoreLogCaught("CMessageFolder::MoveEnvelope");
  return 0;
}

int CMessageFolder::UpdateEnvelope(unsigned long uid, const std::function<bool(CMessageEnvelope&)>& change) try {
  CStorageProvider* provider = GetProvider();
  std::unique_ptr<CMessageEnvelope> envelope(FindByKey(provider, "FLDRUID", UidKey(GetID(), uid)));
  if (!envelope) return -1;
  const int locked = LockEnvelopeRowAgain(provider, d4recNo(provider->Table(StoreTable::kMsgsEnv4)), *envelope);
  if (locked != 1) return locked;
  envelope->LoadRow();
  if (!change(*envelope)) {
    ReleaseEnvelopeWriteLocks(provider);
    return 1;
  }
  return RewriteEnvelopeRow(provider, envelope.get(), 0);
} catch (...) {
  StoreLogCaught("CMessageFolder::UpdateEnvelope");
  return 0;
}

int CMessageFolder::DeleteEnvelope(CMessageEnvelope* envelope) try {
  if (envelope == nullptr || envelope->GetRecordNumber() < 1) return 0;
  CStorageProvider* provider = GetProvider();
  if (!provider->OpenMsgsEnv4() || !GoToEnvelopeRow(provider, envelope)) return 0;
  if (LockEnvelopeRowAgain(provider, static_cast<long>(envelope->GetRecordNumber()), *envelope) != 1) return 0;
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  MsgsEnv4Fields& f = provider->Envelopes();
  const double messageId = envelope->GetMessageID();
  // Named as a deletion under way before the row goes, until the message
  // is gone or found kept by another envelope: a stop between the two
  // leaves a message whose only rows are deleted, which the recovery
  // removes on this name alone (a delivery's message sent on never goes to
  // anyone else).
  const bool isNamed = provider->NoteDeletionUnderWay(messageId) == 1;
  const auto retire = [&] {
    if (isNamed) provider->RetireAfterRows(UnderWay::kDeletion, messageId);
  };
  f4memoAssignN(f.extraHead.field(), "", 0);
  if (d4flush(data) != 0 || d4delete(data) != 0 || d4flush(data) != 0) {
    retire();
    return FailWrite(provider);
  }
  ReleaseEnvelopeWriteLocks(provider);
  envelope->SetRecordNumber(-1);
  NoteFolderChanged(provider->GetStorePath(), envelope->GetParentID());

  // The message goes with its last envelope.
  provider->SelectTag(StoreTable::kMsgsEnv4, "MSGID");
  const int rc = d4seekDouble(data, messageId);
  if (rc == 0) {
    retire();
    return 1;
  }
  if (rc < 0) {
    provider->ClearEngineError();
    StoreLog(kLogError, "Cannot tell whether message " + envelope->GetMessageIDAsStr() +
                                 " has envelopes left; it is kept");
    return 1;
  }
  std::unique_ptr<CMessageStore> store(provider->MakeMessageStore());
  if (!store) return 1;
  std::unique_ptr<CMessage> message(store->FindMessage(messageId));
  // The envelope is gone either way; a message left behind is logged and
  // stays named as a deletion under way, which the recovery finishes.
  if (message && !store->DeleteMessage(message.get())) {
    StoreLog(kLogError, "Cannot remove message " + envelope->GetMessageIDAsStr() +
                            " after its last envelope; it is left for the store's recovery");
    return 1;
  }
  retire();
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::DeleteEnvelope");
  return 0;
}

CMessageEnvelope* CMessageFolder::GetFirstEnvelope() try {
  return WalkStart(GetProvider(), Walk::All(GetID()));
} catch (...) {
  StoreLogCaught("CMessageFolder::GetFirstEnvelope");
  return nullptr;
}

int CMessageFolder::GetNextEnvelope(CMessageEnvelope* envelope) try {
  return WalkStep(GetProvider(), Walk::All(GetID()), envelope);
} catch (...) {
  StoreLogCaught("CMessageFolder::GetNextEnvelope");
  return 0;
}

CMessageEnvelope* CMessageFolder::GetFirstEnvelope(unsigned state) try {
  return WalkStart(GetProvider(), Walk::InState(GetID(), state));
} catch (...) {
  StoreLogCaught("CMessageFolder::GetFirstEnvelope");
  return nullptr;
}

int CMessageFolder::GetNextEnvelope(unsigned state, CMessageEnvelope* envelope) try {
  return WalkStep(GetProvider(), Walk::InState(GetID(), state), envelope);
} catch (...) {
  StoreLogCaught("CMessageFolder::GetNextEnvelope");
  return 0;
}

CMessageEnvelope* CMessageFolder::GetFirstEnvelope(unsigned state, const std::string& domain) try {
  return WalkStart(GetProvider(), Walk::InStateAndDomain(GetID(), state, domain));
} catch (...) {
  StoreLogCaught("CMessageFolder::GetFirstEnvelope");
  return nullptr;
}

int CMessageFolder::GetNextEnvelope(unsigned state, const std::string& domain, CMessageEnvelope* envelope) try {
  return WalkStep(GetProvider(), Walk::InStateAndDomain(GetID(), state, domain), envelope);
} catch (...) {
  StoreLogCaught("CMessageFolder::GetNextEnvelope");
  return 0;
}

CMessageEnvelope* CMessageFolder::FindEnvelope(double messageId, unsigned state, CAddress* address) try {
  if (address == nullptr) return nullptr;
  return FindByKey(GetProvider(), "HYARCHY",
                   EnvelopeHierarchyKey(GetID(), state, address->GetDomainName(), address->GetBox(), messageId));
} catch (...) {
  StoreLogCaught("CMessageFolder::FindEnvelope");
  return nullptr;
}

CMessageEnvelope* CMessageFolder::FindEnvelope(unsigned long uid) try {
  return FindByKey(GetProvider(), "FLDRUID", UidKey(GetID(), uid));
} catch (...) {
  StoreLogCaught("CMessageFolder::FindEnvelope");
  return nullptr;
}

CMessageEnvelope* CMessageFolder::GetFirstEnvelope(CMessage* message) try {
  if (message == nullptr) return nullptr;
  const double id = message->GetMessageID();
  return FindBy(
      GetProvider(), "MSGID", [id](DATA4* data) { return d4seekDouble(data, id); },
      [id](DATA4* data) { return d4seekNextDouble(data, id); });
} catch (...) {
  StoreLogCaught("CMessageFolder::GetFirstEnvelope");
  return nullptr;
}

int CMessageFolder::GetNextEnvelope(CMessage* message, CMessageEnvelope* envelope) try {
  if (message == nullptr || envelope == nullptr) return 0;
  CStorageProvider* provider = GetProvider();
  if (!provider->OpenMsgsEnv4()) return 0;
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  provider->SelectTag(StoreTable::kMsgsEnv4, "MSGID");
  const long recNo = static_cast<long>(envelope->GetRecordNumber());
  const std::string walk = WalkName("MSGID", FormatHexID(message->GetMessageID()));
  StoreWalkTrail& trail = envelope->WalkTrail();
  trail.Continue(walk, recNo, EnvelopeIdentity(envelope->GetMessageID(), envelope->GetFolderUID()));
  if (recNo > 0 && recNo <= d4recCount(data) && d4recNo(data) != recNo && d4go(data, recNo) != 0) {
    provider->ClearEngineError();
  }
  const double id = message->GetMessageID();
  const StoreWalkWay way{[data, id] { return d4seekNextDouble(data, id); },
                         [provider, id] {
                           return d4deleted(provider->Table(StoreTable::kMsgsEnv4)) == 0 &&
                                  f4double(provider->Envelopes().msgId.field()) == id;
                         },
                         [provider] { return EnvelopeIdentity(provider); }};
  const std::string what = "the envelopes of message " + message->GetMessageIDAsStr() + " (tag MSGID)";
  return StoreWalkArrive(provider, StoreTable::kMsgsEnv4, what, trail, way.step(), way) != 0 ? LoadInto(envelope)
                                                                                             : 0;
} catch (...) {
  StoreLogCaught("CMessageFolder::GetNextEnvelope");
  return 0;
}

long CMessageFolder::CountMessages() try {
  CStorageProvider* provider = GetProvider();
  if (!provider->OpenMsgsEnv4()) return 0;
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  provider->SelectTag(StoreTable::kMsgsEnv4, "HYARCHY");
  const Walk walk = Walk::All(GetID());
  const std::string prefix = walk.Prefix();
  long count = 0;
  StoreWalkTrail trail;
  trail.Begin(WalkName("HYARCHY", prefix));
  const std::string what = "the envelopes of folder " + GetIDAsStr() + " (tag HYARCHY)";
  const StoreWalkWay way = HierarchyWay(provider, walk, prefix);
  for (int rc = d4seek(data, prefix.c_str()); StoreWalkArrive(provider, StoreTable::kMsgsEnv4, what, trail, rc, way);
       rc = way.step()) {
    ++count;
  }
  return count;
} catch (...) {
  StoreLogCaught("CMessageFolder::CountMessages");
  return 0;
}

namespace {

// Decision: the rows of a folder's listing are read in batches of 96
// entries (in the tag's order); within a batch the rows are read in runs of
// neighbouring record numbers, a gap of up to 16 rows read with them, so a
// folder whose envelopes were added one after another is read in reads of
// about 48 KB, into a buffer the heap gives again and again (a larger one,
// new pages each time, costs more in page faults than the reads it saves).
constexpr size_t kListBatch = 96;
constexpr long kListGap = 16;

// The summary of the envelope row the table's record buffer holds.
CEnvelopeSummary SummaryOfRecord(MsgsEnv4Fields& f) {
  CEnvelopeSummary row;
  row.uid = static_cast<unsigned long>(f4long(f.folderUid.field()));
  row.messageId = f4double(f.msgId.field());
  row.state = static_cast<unsigned>(f4long(f.state.field()));
  row.imapFlags = GetLe32(f.data.ptr());
  row.wasRead = f4long(f.wasRead.field()) != 0 ? 1 : 0;
  row.priority = static_cast<int>(f4long(f.priority.field()));
  row.createDate = ReadRawDate(f.date);
  return row;
}

template <class T>
using PageVector = std::vector<T, platform::PageAllocator<T>>;

// The listing from the tag's entries of the folder and their rows read in
// large reads, each row taken by `take` (a row whose UID is not above the
// one before it only when `everyRow`): 1, or 0 when the engine failed or
// an entry's row no longer belongs to the folder (moved or deleted since
// the index was read, or an index that disagrees with its table): the
// caller then walks, which tells a change under way from damage.
int ListFolderRows(CStorageProvider* provider, double folderId, bool everyRow,
                   const std::function<void(const CEnvelopeSummary*)>& take,
                   const std::function<void(size_t)>& expect) {
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  MsgsEnv4Fields& f = provider->Envelopes();
  D4RecordList records;
  if (d4seekRecords(data, KeyNumber(folderId, kIdFieldWidth).c_str(), &records) != 0) {
    provider->ClearEngineError();
    return 0;
  }
  if (expect) expect(records.size());
  const unsigned width = d4recWidth(data);
  char* record = d4record(data);
  // The table's own record is put back at the end: the rows pass through
  // its buffer only to be read by the fields.
  const std::string kept(record, width);
  std::vector<char> rows;
  std::vector<std::pair<long, size_t>> order;  // record number, place in the batch
  std::vector<const char*> rowOf;
  long lowest = 0, highest = 0;
  for (long r : records) {
    lowest = lowest == 0 ? r : std::min(lowest, r);
    highest = std::max(highest, r);
  }
  // A record the index names twice (a key moved on ahead of the read)
  // sends the listing to the walk.
  PageVector<uint8_t> taken(records.empty() ? 0 : static_cast<size_t>(highest - lowest + 1));
  bool ok = true;
  bool any = false;
  unsigned long lastUid = 0;
  for (size_t batch = 0; batch < records.size() && ok; batch += kListBatch) {
    const size_t end = std::min(records.size(), batch + kListBatch);
    order.clear();
    for (size_t i = batch; i < end; ++i) order.emplace_back(records[i], i - batch);
    std::sort(order.begin(), order.end());
    // The rows in runs; the buffer holds every run of the batch.
    size_t bytes = 0;
    for (size_t i = 0; i < order.size();) {
      size_t j = i;
      while (j + 1 < order.size() && order[j + 1].first - order[j].first <= kListGap) ++j;
      bytes += static_cast<size_t>(order[j].first - order[i].first + 1) * width;
      i = j + 1;
    }
    rows.resize(bytes);
    rowOf.assign(end - batch, nullptr);
    size_t at = 0;
    for (size_t i = 0; i < order.size() && ok;) {
      size_t j = i;
      while (j + 1 < order.size() && order[j + 1].first - order[j].first <= kListGap) ++j;
      const long first = order[i].first;
      const long count = order[j].first - first + 1;
      const long got = d4readRecords(data, first, count, rows.data() + at);
      if (got < 0) {
        provider->ClearEngineError();
        ok = false;
        break;
      }
      for (size_t k = i; k <= j; ++k) {
        const long offset = order[k].first - first;
        if (offset < got) rowOf[order[k].second] = rows.data() + at + static_cast<size_t>(offset) * width;
      }
      at += static_cast<size_t>(count) * width;
      i = j + 1;
    }
    for (size_t i = batch; i < end && ok; ++i) {
      const char* row = rowOf[i - batch];
      const size_t slot = static_cast<size_t>(records[i] - lowest);
      if (row == nullptr || row[0] == '*' || taken[slot]) {
        ok = false;
        break;
      }
      std::memcpy(record, row, width);
      if (f4double(f.parentId.field()) != folderId) {
        ok = false;
        break;
      }
      taken[slot] = 1;
      const unsigned long uid = static_cast<unsigned long>(f4long(f.folderUid.field()));
      // UIDs ascend, each once, as the walk gives them.
      if (!everyRow && any && uid <= lastUid) continue;
      const CEnvelopeSummary summary = SummaryOfRecord(f);
      take(&summary);
      any = true;
      lastUid = uid;
    }
  }
  std::memcpy(record, kept.data(), width);
  return ok ? 1 : 0;
}

}  // namespace

int CMessageFolder::ListEnvelopesByUID(std::vector<CEnvelopeSummary>* out, bool everyRow) {
  out->clear();
  return ListEnvelopesByUID(
      [out](const CEnvelopeSummary* row) {
        if (row == nullptr) out->clear();
        else out->push_back(*row);
      },
      everyRow);
}

int CMessageFolder::ListEnvelopesByUID(const std::function<void(const CEnvelopeSummary*)>& take, bool everyRow,
                                       const std::function<void(size_t)>& expect) try {
  CStorageProvider* provider = GetProvider();
  if (!provider->OpenMsgsEnv4()) return 0;
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  provider->SelectTag(StoreTable::kMsgsEnv4, "FLDRUID");
  MsgsEnv4Fields& f = provider->Envelopes();
  const std::string prefix = KeyNumber(GetID(), kIdFieldWidth);
  const double folderId = GetID();
  // The rows are read in large reads after the index's entries; only when
  // the engine fails there, or a row no longer belongs, does the walk read
  // them one by one, from the start.
  if (ListFolderRows(provider, folderId, everyRow, take, expect)) return 1;
  take(nullptr);
  StoreWalkTrail trail;
  trail.Begin(WalkName("FLDRUID", prefix));
  const StoreWalkWay way{[data, prefix] { return d4seekNext(data, prefix.c_str()); },
                         [data, &f, folderId] {
                           return d4deleted(data) == 0 && f4double(f.parentId.field()) == folderId;
                         },
                         [provider] { return EnvelopeIdentity(provider); }};
  const std::string what = "the envelopes of folder " + GetIDAsStr() + " (tag FLDRUID)";
  bool any = false;
  unsigned long lastUid = 0;
  int rc = d4seek(data, prefix.c_str());
  while (StoreWalkArrive(provider, StoreTable::kMsgsEnv4, what, trail, rc, way)) {
    const unsigned long uid = static_cast<unsigned long>(f4long(f.folderUid.field()));
    // The walk goes on in key order: UIDs ascend, each once.
    if (everyRow || !any || uid > lastUid) {
      const CEnvelopeSummary summary = SummaryOfRecord(f);
      take(&summary);
      any = true;
      lastUid = uid;
    }
    rc = way.step();
  }
  return trail.Stopped() ? 0 : 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::ListEnvelopesByUID");
  return 0;
}
