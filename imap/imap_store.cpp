// imap/imap_store.cpp - the store adapter: accounts, boxes, folders, the
// snapshots of folders, flags and keywords, copies, expunges, imports and
// the bytes of messages.
#include "imap/imap_store.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "imap/imap_dates.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_folder_names.h"
#include "imap/imap_open_messages.h"
#include "platform/file.h"
#include "platform/ole_date.h"
#include "store/address.h"
#include "store/folder_changes.h"
#include "store/folder_keywords.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_folder.h"
#include "store/message_store.h"
#include "store/message_text.h"
#include "store/store_commit.h"
#include "store/store_hold.h"
#include "store/store_pool.h"

namespace {

using HeldMessage = StoreHold<CMessage, CMessageStore>;



// Decision: a zero word means "no IMAP flags stored" (\Flagged then follows
// the priority); a stored word always carries a bit of its own (0x100) so
// that clearing every flag is remembered too.
constexpr unsigned long kStoredMark = 0x100;
// The largest header file SEARCH reads.
constexpr int64_t kMaxHeaderFile = int64_t{64} << 20;

uint16_t FlagsOfRow(unsigned long imapFlags, int wasRead, int priority) {
  const uint16_t stored = static_cast<uint16_t>(imapFlags & 0xFFFF);
  uint16_t flags = stored & kImapStorableFlags;
  if (wasRead != 0) flags |= kImapSeen;
  if (stored == 0 && priority > 4) flags |= kImapFlagged;
  return flags;
}

// A bound on the loops over a folder's envelopes.
constexpr int kMaxEnvelopeSteps = 10000000;

}  // namespace

CImapStore::CImapStore(const std::string& storeFolder) : m_storePath(storeFolder) {
  // A store object of an earlier session, its tables open, when one is idle.
  m_store = TakeStoreRoot(storeFolder);
  if (m_store) m_stampPath = m_store->GetPath();
}

CImapStore::~CImapStore() {
  CloseFolder();
  ReleaseBox();
  m_store.reset();
}

int CImapStore::FindAccount(const ImapServiceBinding* binding, std::string* userName, ImapAccountInfo* account) {
  if (m_store == nullptr) return 0;
  CAddress address;
  if (!address.SetInternetEmailAddress(*userName, 0)) return 0;
  if (binding != nullptr && (binding->force != 0 || address.GetDomainName().empty())) {
    address.SetDomainName(std::string(binding->domain, strnlen(binding->domain, sizeof binding->domain)));
  }
  CMessageBox* box = m_store->FindBox(&address);
  if (box == nullptr) return 0;
  account->password = box->GetPassword();
  *userName = box->GetInternetEmailAddress().substr(0, 64);
  m_store->ReleaseBox(box);
  return 1;
}

int CImapStore::OpenBox(const std::string& userName, std::string* inboxName) {
  ReleaseBox();
  if (m_store == nullptr) return 0;
  CAddress address;
  if (!address.SetInternetEmailAddress(userName, 0)) return 0;
  m_box = m_store->FindBox(&address);
  if (m_box == nullptr) return 0;
  m_boxFolder = m_box->MakeBoxDirPath();
  *inboxName = "Inbox";
  return 1;
}

void CImapStore::ReleaseBox() {
  if (m_box != nullptr) m_store->ReleaseBox(m_box);
  m_box = nullptr;
  m_boxFolder.clear();
}

// ---------------------------------------------------------------------------
// Folders

std::vector<std::string> SplitFolderPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

namespace {

// The folder below `parent` that the name a client gave stands for: the
// one of that name, else the one whose stored name is not UTF-8 and is
// shown as it (imap_folder_names.h). Null when there is none.
CMessageFolder* FindChild(CMessageFolder& parent, const std::string& name) {
  CMessageFolder* child = parent.FindFolder(name);
  std::string latinOne;
  if (child == nullptr && LatinOneFolderName(name, &latinOne)) child = parent.FindFolder(latinOne);
  return child;
}

}  // namespace

CMessageFolder* CImapStore::FindFolder(const std::string& path) {
  if (m_box == nullptr) return nullptr;
  CMessageFolder* folder = m_box->GetRootFolder();
  for (const std::string& name : SplitFolderPath(path)) {
    if (folder == nullptr) return nullptr;
    CMessageFolder* child = FindChild(*folder, name);
    m_store->ReleaseStoreObject(folder);
    folder = child;
  }
  return folder;
}

int CImapStore::FolderExists(const std::string& path) {
  if (SplitFolderPath(path).empty()) return 0;
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  return folder ? 1 : 0;
}

int CImapStore::HasChildren(const std::string& path) {
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  if (!folder) return 0;
  StoreHold<CMessageFolder> child(m_store.get(), folder->GetFirstFolder());
  return child ? 1 : 0;
}

std::vector<std::string> CImapStore::FolderPaths() {
  std::vector<std::string> paths;
  if (m_box == nullptr) return paths;
  struct Walker {
    CMessageStore* store;
    std::vector<std::string>* paths;
    void Walk(CMessageFolder* folder, const std::string& prefix, int depth) {
      if (depth > 32) return;
      StoreHold<CMessageFolder> child(store, folder->GetFirstFolder());
      for (bool more = static_cast<bool>(child); more; more = folder->GetNextFolder(child.get()) != 0) {
        const std::string path = prefix.empty() ? child->GetName() : prefix + "/" + child->GetName();
        paths->push_back(path);
        Walk(child.get(), path, depth + 1);
      }
    }
  };
  StoreHold<CMessageFolder> root(m_store.get(), m_box->GetRootFolder());
  if (root) Walker{m_store.get(), &paths}.Walk(root.get(), "", 0);
  return paths;
}

int CImapStore::CreateFolder(const std::string& path) {
  if (m_box == nullptr) return 0;
  const std::vector<std::string> names = SplitFolderPath(path);
  if (names.empty()) return 0;
  CMessageFolder* folder = m_box->GetRootFolder();
  for (const std::string& name : names) {
    if (folder == nullptr) return 0;
    CMessageFolder* child = FindChild(*folder, name);
    if (child == nullptr) {
      child = m_box->NewFolder();
      if (child == nullptr) {
        m_store->ReleaseStoreObject(folder);
        return 0;
      }
      child->SetName(name);
      child->SetType(2);
      if (folder->AddFolder(child) != 1) {
        m_store->ReleaseStoreObject(child);
        m_store->ReleaseStoreObject(folder);
        return 0;
      }
    }
    m_store->ReleaseStoreObject(folder);
    folder = child;
  }
  if (folder != nullptr) m_store->ReleaseStoreObject(folder);
  return 1;
}

int CImapStore::EmptyFolder(const std::string& path) {
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  if (!folder) return 0;
  CStoreCommit commit(m_store.get());
  for (int step = 0; step < kMaxEnvelopeSteps; ++step) {
    StoreHold<CMessageEnvelope> envelope(m_store.get(), folder->GetFirstEnvelope());
    if (!envelope) break;
    if (folder->DeleteEnvelope(envelope.get()) != 1) return 0;
  }
  if (commit.Sync() != 1) return 0;
  return RemoveFolderKeywords(KeywordsPath(folder.get()));
}

int CImapStore::DeleteFolder(const std::string& path) {
  {
    StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
    if (!folder || (folder->GetAttributes() & kFolderAttributeSystem) != 0) return 0;
    StoreHold<CMessageFolder> child(m_store.get(), folder->GetFirstFolder());
    if (child) return 0;
  }
  // The messages go first: a folder's row removed alone would leave its
  // envelopes (and their messages) to nobody.
  if (!EmptyFolder(path)) return 0;
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  return folder && m_box->DeleteFolder(folder.get()) == 1 ? 1 : 0;
}

int CImapStore::RenameFolder(const std::string& path, const std::string& newPath) {
  std::vector<std::string> names = SplitFolderPath(newPath);
  if (names.empty() || m_box == nullptr) return 0;
  const std::string newName = names.back();
  names.pop_back();
  std::string parentPath;
  for (const std::string& n : names) parentPath += (parentPath.empty() ? "" : "/") + n;
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  StoreHold<CMessageFolder> parent(m_store.get(), parentPath.empty() ? m_box->GetRootFolder() : FindFolder(parentPath));
  if (!folder || !parent) return 0;
  if ((folder->GetAttributes() & kFolderAttributeSystem) != 0) return 0;
  // A folder never goes below itself.
  if (newPath.size() > path.size() && newPath.compare(0, path.size(), path) == 0 && newPath[path.size()] == '/')
    return 0;
  folder->SetName(newName);
  return parent->ReplaceFolder(folder.get()) == 1 ? 1 : 0;
}

int CImapStore::MoveContents(const std::string& from, const std::string& to) {
  StoreHold<CMessageFolder> source(m_store.get(), FindFolder(from));
  StoreHold<CMessageFolder> target(m_store.get(), FindFolder(to));
  if (!source || !target) return 0;
  CFolderKeywords keywords;
  const std::string sourceKeywords = KeywordsPath(source.get());
  if (!ReadFolderKeywords(sourceKeywords, &keywords)) return 0;
  std::map<uint32_t, uint64_t> moved;  // new UID -> mask in the source's names
  int result = 0;
  // Decision: a move that fails ends the operation (0): taking the first
  // envelope again would loop for ever on the one that cannot move.
  for (int step = 0; step < kMaxEnvelopeSteps; ++step) {
    StoreHold<CMessageEnvelope> envelope(m_store.get(), source->GetFirstEnvelope());
    if (!envelope) {
      result = 1;
      break;
    }
    const uint64_t mask = keywords.MaskOf(envelope->GetFolderUID());
    if (source->MoveEnvelope(envelope.get(), target.get()) != 1) break;
    if (mask != 0) moved[static_cast<uint32_t>(envelope->GetFolderUID())] = mask;
  }
  if (!moved.empty()) {
    const int written = ChangeFolderKeywords(KeywordsPath(target.get()), [&](CFolderKeywords& k) {
      for (const auto& [uid, mask] : moved) {
        uint64_t there = 0;
        for (size_t bit = 0; bit < keywords.names.size(); ++bit) {
          const int b = (mask >> bit) & 1 ? k.Define(keywords.names[bit]) : -1;
          if (b >= 0) there |= uint64_t{1} << b;
        }
        k.SetMask(uid, there);
      }
      return true;
    });
    if (written) NoteFolderChanged(m_stampPath, target->GetID());
  }
  static_cast<void>(RemoveFolderKeywords(sourceKeywords));
  return result;
}

// ---------------------------------------------------------------------------
// Snapshots and the selected folder

std::string CImapStore::KeywordsPath(CMessageFolder* folder) { return FolderKeywordsPath(m_boxFolder, folder->GetID()); }

std::string CImapStore::KeywordsPathOf(const std::string& path) {
  if (path.empty()) return FolderKeywordsPath(m_boxFolder, m_folderId);
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  return folder ? KeywordsPath(folder.get()) : std::string();
}

std::shared_ptr<ImapFolderSnapshot> CImapStore::Build(CMessageFolder* folder) {
  auto snapshot = std::make_shared<ImapFolderSnapshot>();
  snapshot->uidValidity = static_cast<uint32_t>(static_cast<uint64_t>(folder->GetID()) & 0xFFFFFFFFu);
  snapshot->name = folder->GetName();
  std::vector<CEnvelopeSummary> rows;
  if (!folder->ListEnvelopesByUID(&rows)) return nullptr;
  CFolderKeywords keywords;
  // A keyword file that cannot be read (logged) leaves the messages without
  // keywords; their flags still count.
  if (ReadFolderKeywords(KeywordsPath(folder), &keywords)) snapshot->keywordNames = keywords.names;
  snapshot->entries.reserve(rows.size());
  ImapArrivalDates dates;
  for (const CEnvelopeSummary& row : rows) {
    ImapSnapshotEntry entry;
    entry.uid = static_cast<uint32_t>(row.uid);
    entry.flags = FlagsOfRow(row.imapFlags, row.wasRead, row.priority);
    entry.keywords = keywords.MaskOf(row.uid);
    entry.internalDate = dates.UnixOf(row.createDate);
    entry.messageId = row.messageId;
    snapshot->entries.push_back(entry);
  }
  uint32_t next = static_cast<uint32_t>(folder->GetNextItemUID());
  if (!snapshot->entries.empty()) next = std::max(next, snapshot->entries.back().uid + 1);
  snapshot->uidNext = next == 0 ? 1 : next;
  return snapshot;
}

ImapFolderKey CImapStore::KeyOf(const std::string& path) {
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  return ImapFolderKey{m_stampPath, folder ? folder->GetID() : 0};
}

uint32_t CImapStore::UidValidity(const std::string& path) {
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  return folder ? static_cast<uint32_t>(static_cast<uint64_t>(folder->GetID()) & 0xFFFFFFFFu) : 0;
}

std::shared_ptr<const ImapFolderSnapshot> CImapStore::Snapshot(const std::string& path) {
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  if (!folder || SplitFolderPath(path).empty()) return nullptr;
  const uint64_t stamp = FolderChangeStamp(m_stampPath, folder->GetID());
  return ImapFolderSnapshotAt(ImapFolderKey{m_stampPath, folder->GetID()}, stamp, [&] { return Build(folder.get()); });
}

int CImapStore::Select(const std::string& path) {
  CloseFolder();
  if (SplitFolderPath(path).empty()) return 0;
  m_folder = FindFolder(path);
  if (m_folder == nullptr) return 0;
  m_folderId = m_folder->GetID();
  m_selectedPath = path;
  return 1;
}

ImapFolderKey CImapStore::SelectedKey() const { return ImapFolderKey{m_stampPath, m_folderId}; }

uint64_t CImapStore::SelectedStamp() const {
  return FolderChangeStamp(m_stampPath, m_folderId);
}

uint64_t CImapStore::SelectedOwnChanges() const { return FolderChangesOfThisThread(m_stampPath, m_folderId); }

std::shared_ptr<const ImapFolderSnapshot> CImapStore::SelectedSnapshot() {
  if (m_folder == nullptr) return nullptr;
  return ImapFolderSnapshotAt(SelectedKey(), SelectedStamp(), [&] { return Build(m_folder); });
}

void CImapStore::CloseFolder() {
  if (m_folder != nullptr) m_store->ReleaseStoreObject(m_folder);
  m_folder = nullptr;
  m_folderId = 0;
  m_selectedPath.clear();
}

int CImapStore::SetFlags(uint32_t uid, uint16_t flags) {
  uint16_t now = 0;
  return ChangeFlags(uid, flags, static_cast<uint16_t>(~flags), &now);
}

int CImapStore::ChangeFlags(uint32_t uid, uint16_t add, uint16_t remove, uint16_t* now) {
  if (m_folder == nullptr) return 0;
  return m_folder->UpdateEnvelope(static_cast<unsigned long>(uid), [&](CMessageEnvelope& envelope) {
    const unsigned long stored = envelope.GetIMAPFlags();
    const uint16_t before = FlagsOfRow(stored, envelope.GetWasReadStatus(), envelope.GetPriority());
    const uint16_t after = static_cast<uint16_t>(((before | add) & ~remove) & kImapStorableFlags);
    *now = after;
    if (after == before && (stored & kStoredMark) != 0) return false;
    envelope.SetIMAPFlags(after | kStoredMark);
    envelope.SetWasReadStatus((after & kImapSeen) != 0 ? 1 : 0);
    return true;
  });
}

int CImapStore::DefineKeywords(const std::string& path, const std::vector<std::string>& names, std::vector<int>* bits,
                               std::vector<std::string>* allNames) {
  const std::string file = KeywordsPathOf(path);
  if (file.empty() || m_box == nullptr) return 0;
  bool full = false, added = false;
  CFolderKeywords after;
  const int written = ChangeFolderKeywords(
      file,
      [&](CFolderKeywords& k) {
        size_t fresh = 0;
        for (const std::string& name : names) fresh += k.BitOf(name) < 0 ? 1 : 0;
        if (k.names.size() + fresh > kMaxFolderKeywords) {
          full = true;
          return false;
        }
        for (const std::string& name : names) k.Define(name);
        added = fresh > 0;
        return added;
      },
      &after);
  if (!written || full) return 0;
  bits->clear();
  for (const std::string& name : names) bits->push_back(after.BitOf(name));
  *allNames = after.names;
  if (added) {
    StoreHold<CMessageFolder> folder(m_store.get(), path.empty() ? nullptr : FindFolder(path));
    NoteFolderChanged(m_stampPath, folder ? folder->GetID() : m_folderId);
  }
  return 1;
}

int CImapStore::ChangeKeywords(std::map<uint32_t, uint64_t>* masks, uint64_t add, uint64_t remove) {
  if (masks->empty()) return 1;
  const int written = ChangeFolderKeywords(FolderKeywordsPath(m_boxFolder, m_folderId), [&](CFolderKeywords& k) {
    bool changed = false;
    for (auto& [uid, mask] : *masks) {
      const uint64_t before = k.MaskOf(uid);
      mask = (before | add) & ~remove;
      changed = changed || mask != before;
      k.SetMask(uid, mask);
    }
    return changed;
  });
  if (written) NoteFolderChanged(m_stampPath, m_folderId);
  return written;
}

int CImapStore::SetKeywords(const std::string& path, const std::map<uint32_t, uint64_t>& masks) {
  if (masks.empty()) return 1;
  double folderId = m_folderId;
  if (!path.empty()) {
    StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
    if (!folder) return 0;
    folderId = folder->GetID();
  }
  const int written = ChangeFolderKeywords(FolderKeywordsPath(m_boxFolder, folderId), [&](CFolderKeywords& k) {
    bool changed = false;
    for (const auto& [uid, mask] : masks) {
      changed = changed || k.MaskOf(uid) != mask;
      k.SetMask(uid, mask);
    }
    return changed;
  });
  if (written) NoteFolderChanged(m_stampPath, folderId);
  return written;
}

bool CImapStore::Holds(uint32_t uid) {
  if (m_folder == nullptr) return false;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_folder->FindEnvelope(static_cast<unsigned long>(uid)));
  return static_cast<bool>(envelope);
}

int CImapStore::Expunge(uint32_t uid) {
  if (m_folder == nullptr) return 0;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_folder->FindEnvelope(static_cast<unsigned long>(uid)));
  if (!envelope) return 1;  // already gone
  if (m_folder->DeleteEnvelope(envelope.get()) == 1) return 1;
  // Another session may have removed it between the look and the removal
  // (two EXPUNGEs of one message at once): gone is what was asked.
  return Holds(uid) ? 0 : 1;
}

int CImapStore::Copy(uint32_t uid, const std::string& target, uint32_t* copyUid) {
  if (m_folder == nullptr) return 0;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_folder->FindEnvelope(static_cast<unsigned long>(uid)));
  if (!envelope) return -1;
  StoreHold<CMessageFolder> to(m_store.get(), FindFolder(target));
  if (!to) return 0;
  unsigned long newUid = 0;
  if (to->CopyEnvelope(envelope.get(), &newUid) == 0) return Holds(uid) ? 0 : -1;  // removed meanwhile: gone
  *copyUid = static_cast<uint32_t>(newUid);
  return 1;
}

int CImapStore::DeleteCopy(uint32_t copyUid, const std::string& target) {
  StoreHold<CMessageFolder> to(m_store.get(), FindFolder(target));
  if (!to) return 0;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), to->FindEnvelope(static_cast<unsigned long>(copyUid)));
  if (!envelope) return 0;
  return to->DeleteEnvelope(envelope.get()) == 1 ? 1 : 0;
}

int CImapStore::Import(const std::string& path, const std::string& bytes, uint16_t flags,
                       const std::vector<std::string>& keywords, int64_t date, uint32_t* uid) {
  if (m_box == nullptr) return 0;
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  if (!folder) return 0;
  std::vector<int> bits;
  std::vector<std::string> names;
  if (!keywords.empty() && !DefineKeywords(path, keywords, &bits, &names)) return 0;
  HeldMessage message(m_store.get(), m_store->NewMessage());
  if (!message) return 0;
  // Decision: the message is stored as mail from SMTP is (RFC 3501 asks
  // for CR LF text): every line ending in CR LF, a bare CR or LF taken as a
  // line end, the last line given its line end and the header its empty
  // line when the text has none. A client of CR LF text reads back exactly
  // what it appended, and POP3 sends the stored bytes with the size it
  // lists.
  const StoredText text = SplitStoredText(bytes);
  message->Header() = text.header;
  if (message->Create() != 1 ||
      (!text.body.empty() && message->Write(text.body.data(), static_cast<unsigned>(text.body.size())) != 1)) {
    message->Close(false);
    message->Discard();
    return 0;
  }
  message->SetWhoFrom(message->GetInternetFrom());
  double created = platform::OleDateNow();
  if (date != 0) platform::OleDateFromUnixTime(date, created);
  message->SetCreateDate(created);
  message->Close(false);  // the store syncs the message's files as it adds it
  // A group commit: the message's files reach the disk before any row names
  // them (AddMessage syncs them), its row and envelope together at the end,
  // with those other sessions store at that moment.
  CStoreCommit commit(m_store.get());
  if (m_store->AddMessage(message.get()) != 1) {
    message->Discard();
    return 0;
  }
  // From here on the message has its row: one that gets no envelope goes
  // whole, row and files (a failure to remove it is logged by the store).
  const auto dropMessage = [&] {
    static_cast<void>(m_store->DeleteMessage(message.get()));
    return 0;
  };
  StoreHold<CMessageEnvelope> envelope(m_store.get(), folder->NewEnvelope(message.get()));
  if (!envelope || !envelope->SetInternetEmailAddress(m_box->GetInternetEmailAddress())) return dropMessage();
  envelope->AttachMessage(message.get());
  envelope->SetCreateDate(created);
  if ((flags & kImapStorableFlags) != 0) envelope->SetIMAPFlags((flags & kImapStorableFlags) | kStoredMark);
  envelope->SetWasReadStatus((flags & kImapSeen) != 0 ? 1 : 0);
  if (folder->AddEnvelope(envelope.get()) != 1) return dropMessage();
  if (commit.Sync() != 1) {
    // Not on the disk: the message goes, the client is told it failed.
    static_cast<void>(folder->DeleteEnvelope(envelope.get()));
    return dropMessage();
  }
  *uid = static_cast<uint32_t>(envelope->GetFolderUID());
  if (!bits.empty()) {
    uint64_t mask = 0;
    for (int bit : bits) mask |= uint64_t{1} << bit;
    if (!SetKeywords(path, {{*uid, mask}})) {
      // The message stays without its keywords rather than go: it is stored.
      return 1;
    }
  }
  return 1;
}

int CImapStore::GoneOrUnreadable(const ImapMessageEntry& entry, const std::string& what) {
  if (m_folder != nullptr) {
    StoreHold<CMessageEnvelope> envelope(m_store.get(), m_folder->FindEnvelope(static_cast<unsigned long>(entry.uid)));
    if (!envelope) return -1;
  }
  const std::string box = m_box != nullptr ? m_box->GetInternetEmailAddress() : std::string("a box");
  CMessage message(m_storePath);
  message.Initialize(entry.messageId);
  ImapLogWrite(m_log, kImapLogError,
               "Message " + message.GetMessageIDAsStr() + " of " + box + " (folder \"" + m_selectedPath +
                   "\", UID " + std::to_string(entry.uid) + ") cannot be read: " + what);
  return 0;
}

int CImapStore::ReadMessage(const ImapMessageEntry& entry, std::string* bytes) {
  std::shared_ptr<const std::string> shared;
  const int read = ReadMessage(entry, &shared);
  if (read == 1) *bytes = *shared;
  else bytes->clear();
  return read;
}

int CImapStore::ReadMessage(const ImapMessageEntry& entry, std::shared_ptr<const std::string>* bytes) {
  // Decision: the message is read into memory (header, then body) instead
  // of an export file: no file of one session can meet another's. The files
  // are read straight by the message's id, without a look at the tables,
  // and closed without a sync: reading changes nothing. While FETCHes run,
  // the process keeps the message with its files open (imap_open_messages.h)
  // for the other sessions reading it.
  bytes->reset();
  if (entry.messageId == 0) return GoneOrUnreadable(entry, "the store has no such message");
  CMessage message(m_storePath);
  message.Initialize(entry.messageId);
  std::string error;
  switch (ImapOpenMessages::Process().Read(message.Header().GetFilePath(), message.GetPath(), bytes, &error)) {
    case ImapOpenMessages::Got::kRead: return 1;
    case ImapOpenMessages::Got::kHeaderMissing: return GoneOrUnreadable(entry, "the store has no such message");
    case ImapOpenMessages::Got::kBodyMissing:
      return GoneOrUnreadable(entry, "its file " + message.GetPath() + " is missing or unreadable");
    default: return GoneOrUnreadable(entry, error);
  }
}

std::string CImapStore::HeaderPath(const ImapMessageEntry& entry) const {
  if (entry.messageId == 0) return std::string();
  CMessage message(m_storePath);
  message.Initialize(entry.messageId);
  return message.Header().GetFilePath();
}

int CImapStore::ReadHeader(const ImapMessageEntry& entry, std::string* bytes, platform::FileIdentity* identity) {
  // Decision: SEARCH reads header files without the store's share records
  // (an open, a size and a read instead of a dozen calls): a message is
  // complete before a folder names it, and the one rewrite of a stored
  // message (an inbound rule's, of a message delivered to several boxes)
  // can at most make a search miss or find it at that instant.
  bytes->clear();
  if (entry.messageId == 0) return GoneOrUnreadable(entry, "the store has no such message");
  CMessage message(m_storePath);
  message.Initialize(entry.messageId);
  std::string error;
  switch (platform::ReadWholeFileUnshared(message.Header().GetFilePath(), kMaxHeaderFile, *bytes, error, identity)) {
    case platform::WholeFileRead::kRead: return 1;
    case platform::WholeFileRead::kMissing: return GoneOrUnreadable(entry, "the store has no such message");
    case platform::WholeFileRead::kTooLarge: return GoneOrUnreadable(entry, "its header file is over 64 MB");
    default: return GoneOrUnreadable(entry, "its header file cannot be read: " + error);
  }
}

int CImapStore::ReadHeaderLocked(const ImapMessageEntry& entry, std::string* bytes, platform::FileIdentity* identity) {
  bytes->clear();
  if (entry.messageId == 0) return GoneOrUnreadable(entry, "the store has no such message");
  CMessage message(m_storePath);
  message.Initialize(entry.messageId);
  const std::string path = message.Header().GetFilePath();
  // The identity before the read: a rewrite between the two makes the
  // bytes newer than it, which a later look at the file finds changed.
  if (!platform::FileIdentityOf(path, *identity)) *identity = platform::FileIdentity{};
  std::string error;
  switch (ImapOpenMessages::ReadHeader(path, bytes, &error)) {
    case ImapOpenMessages::Got::kRead: return 1;
    case ImapOpenMessages::Got::kHeaderMissing: return GoneOrUnreadable(entry, "the store has no such message");
    default: return GoneOrUnreadable(entry, error);
  }
}

std::string CImapStore::BodyPath(const ImapMessageEntry& entry) const {
  if (entry.messageId == 0) return std::string();
  CMessage message(m_storePath);
  message.Initialize(entry.messageId);
  return message.GetPath();
}

uint32_t CImapStore::MessageSize(const ImapMessageEntry& entry) {
  if (entry.messageId == 0) return 0;
  CMessage message(m_storePath);
  message.Initialize(entry.messageId);
  std::error_code error;
  const auto header = std::filesystem::file_size(message.Header().GetFilePath(), error);
  if (error) return 0;
  const auto body = std::filesystem::file_size(message.GetPath(), error);
  return static_cast<uint32_t>(header + (error ? 0 : body));
}
