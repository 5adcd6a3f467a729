// imap/imap_store.cpp - the store adapter: accounts and boxes.
#include "imap/imap_store.h"

#include <cstring>

#include "imap/imap_engine_log.h"
#include "store/address.h"
#include "store/message_box.h"
#include "store/message_store.h"
#include "store/store_pool.h"

CImapStore::CImapStore(const std::string& storeFolder) : m_storePath(storeFolder) {
  // A store object of an earlier session, its tables open, when one is idle.
  m_store = TakeStoreRoot(storeFolder);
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
  *inboxName = "Inbox";
  return 1;
}

void CImapStore::ReleaseBox() {
  if (m_box != nullptr) m_store->ReleaseBox(m_box);
  m_box = nullptr;
}

// ---------------------------------------------------------------------------
// Folders

#include <algorithm>

#include "platform/ole_date.h"
#include "platform/thread.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/message_folder.h"
#include "store/store_hold.h"

namespace {

using HeldMessage = StoreHold<CMessage, CMessageStore>;

int64_t UnixOf(double oleDate) {
  int64_t t = 0;
  if (oleDate == 0 || !platform::OleDateToUnixTime(oleDate, t)) return 0;
  return t;
}

}  // namespace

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

CMessageFolder* CImapStore::FindFolder(const std::string& path) {
  if (m_box == nullptr) return nullptr;
  CMessageFolder* folder = m_box->GetRootFolder();
  for (const std::string& name : SplitFolderPath(path)) {
    if (folder == nullptr) return nullptr;
    CMessageFolder* child = folder->FindFolder(name);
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
    CMessageFolder* child = folder->FindFolder(name);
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

int CImapStore::DeleteFolder(const std::string& path) {
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  if (!folder || (folder->GetAttributes() & kFolderAttributeSystem) != 0) return 0;
  StoreHold<CMessageFolder> child(m_store.get(), folder->GetFirstFolder());
  if (child) return 0;
  return m_box->DeleteFolder(folder.get()) == 1 ? 1 : 0;
}

int CImapStore::RenameFolder(const std::string& path, const std::string& newLastName) {
  std::vector<std::string> names = SplitFolderPath(path);
  if (names.empty()) return 0;
  names.pop_back();
  std::string parentPath;
  for (const std::string& n : names) parentPath += (parentPath.empty() ? "" : "/") + n;
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  StoreHold<CMessageFolder> parent(m_store.get(), parentPath.empty() ? m_box->GetRootFolder() : FindFolder(parentPath));
  if (!folder || !parent) return 0;
  if ((folder->GetAttributes() & kFolderAttributeSystem) != 0) return 0;
  folder->SetName(newLastName);
  return parent->ReplaceFolder(folder.get()) == 1 ? 1 : 0;
}

int CImapStore::MoveContents(const std::string& from, const std::string& to) {
  StoreHold<CMessageFolder> source(m_store.get(), FindFolder(from));
  StoreHold<CMessageFolder> target(m_store.get(), FindFolder(to));
  if (!source || !target) return 0;
  // Decision: a move that fails ends the operation (0): taking the first
  // envelope again would loop for ever on the one that cannot move.
  for (int guard = 0; guard < 10000000; ++guard) {
    StoreHold<CMessageEnvelope> envelope(m_store.get(), source->GetFirstEnvelope());
    if (!envelope) return 1;
    if (source->MoveEnvelope(envelope.get(), target.get()) != 1) return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The selected folder

int CImapStore::Build(CMessageFolder* folder, ImapFolderStatus* status, ImapMessageList* list) {
  ImapFolderStatus st;
  st.uidValidity = static_cast<uint32_t>(static_cast<uint64_t>(folder->GetID()) & 0xFFFFFFFFu);
  st.uidNext = static_cast<uint32_t>(folder->GetNextItemUID());
  if (st.uidNext == 0) st.uidNext = 1;
  st.permanentFlags = kImapSystemFlags;
  st.name = folder->GetName();
  ImapMessageList fresh(1);
  uint32_t n = 0;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), folder->GetFirstEnvelope());
  for (bool more = static_cast<bool>(envelope); more; more = folder->GetNextEnvelope(envelope.get()) != 0) {
    ++n;
    ImapMessageEntry entry;
    entry.mark = 1;
    entry.uid = static_cast<uint32_t>(envelope->GetFolderUID());
    const uint16_t stored = static_cast<uint16_t>(envelope->GetIMAPFlags() & 0xFFFF);
    entry.flags = stored & kImapSystemFlags;
    if (envelope->GetWasReadStatus() != 0) entry.flags |= kImapSeen;
    // \Flagged from the priority only while no IMAP flags are stored.
    if (stored == 0 && envelope->GetPriority() > 4) entry.flags |= kImapFlagged;
    if ((entry.flags & kImapSeen) == 0) {
      ++st.unseen;
      if (st.firstUnseen == 0) st.firstUnseen = n;
    }
    entry.internalDate = UnixOf(envelope->GetCreateDate());
    if (list != nullptr) {
      HeldMessage message(m_store.get(), envelope->GetMessageA());
      if (message) {
        entry.size = static_cast<uint32_t>(std::max(0.0, message->GetLength()));
        if (entry.internalDate == 0) entry.internalDate = UnixOf(message->GetCreateDate());
      }
    }
    if ((entry.flags & kImapRecent) != 0) ++st.recent;
    fresh.push_back(entry);
  }
  st.messages = static_cast<uint32_t>(fresh.size() - 1);
  if (list != nullptr) {
    // Entries of the old list keep their place; those gone from the store
    // stay (gone) until the client is told; new ones follow in UID order.
    std::sort(fresh.begin() + 1, fresh.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
    ImapMessageList merged(1);
    size_t k = 1;
    for (size_t i = 1; i < list->size(); ++i) {
      const ImapMessageEntry& old = (*list)[i];
      while (k < fresh.size() && fresh[k].uid < old.uid) ++k;  // (cannot happen: UIDs ascend)
      if (k < fresh.size() && fresh[k].uid == old.uid) {
        ImapMessageEntry e = fresh[k++];
        e.size = e.size != 0 ? e.size : old.size;
        if ((e.flags & ~kImapChanged) != (old.flags & ~kImapChanged)) e.flags |= kImapChanged;
        merged.push_back(e);
      } else {
        ImapMessageEntry e = old;
        e.gone = true;
        e.mark = 0;
        merged.push_back(e);
      }
    }
    for (; k < fresh.size(); ++k) merged.push_back(fresh[k]);
    *list = std::move(merged);
  }
  if (status != nullptr) *status = st;
  return 1;
}

int CImapStore::Select(const std::string& path, ImapFolderStatus* status, ImapMessageList* list) {
  CloseFolder();
  m_folder = FindFolder(path);
  if (m_folder == nullptr) return 0;
  m_selectedPath = path;
  list->assign(1, {});
  if (!Build(m_folder, status, list)) return 0;
  m_cache = *status;
  return 1;
}

int CImapStore::Status(const std::string& path, ImapFolderStatus* status) {
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  if (!folder) return 0;
  return Build(folder.get(), status, nullptr);
}

uint32_t CImapStore::UidValidity(const std::string& path) {
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  return folder ? static_cast<uint32_t>(static_cast<uint64_t>(folder->GetID()) & 0xFFFFFFFFu) : 0;
}

int CImapStore::Refresh(ImapFolderStatus* status, ImapMessageList* list) {
  if (m_folder == nullptr) return 0;
  ImapFolderStatus st;
  if (!Build(m_folder, &st, list)) return 0;
  m_cache = st;
  *status = st;
  return 1;
}

int CImapStore::Changed() {
  if (m_folder == nullptr) return 0;
  ImapFolderStatus st;
  if (!Build(m_folder, &st, nullptr)) return 0;
  return st == m_cache ? 0 : 1;
}

void CImapStore::CloseFolder() {
  if (m_folder != nullptr) m_store->ReleaseStoreObject(m_folder);
  m_folder = nullptr;
  m_selectedPath.clear();
  m_cache = {};
}

int CImapStore::SetFlags(ImapMessageEntry& entry, uint16_t flags) {
  if (m_folder == nullptr) return 0;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_folder->FindEnvelope(static_cast<unsigned long>(entry.uid)));
  if (!envelope) return 0;
  // Decision: a zero word means "no IMAP flags stored"; a stored word
  // always carries a bit of its own (0x100) so that clearing every flag
  // is remembered too.
  envelope->SetIMAPFlags((flags & kImapStorableFlags) | 0x100);
  envelope->SetWasReadStatus((flags & kImapSeen) != 0 ? 1 : 0);
  if (m_folder->ReplaceEnvelope(envelope.get()) != 1) return 0;
  entry.flags = static_cast<uint16_t>((entry.flags & kImapRecent) | (flags & kImapStorableFlags));
  m_cache = {};  // our own change is reported by the caller
  ImapFolderStatus st;
  if (Build(m_folder, &st, nullptr)) m_cache = st;
  return 1;
}

int CImapStore::Expunge(const ImapMessageEntry& entry) {
  if (m_folder == nullptr) return 0;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_folder->FindEnvelope(static_cast<unsigned long>(entry.uid)));
  if (!envelope) return 1;  // already gone
  return m_folder->DeleteEnvelope(envelope.get()) == 1 ? 1 : 0;
}

int CImapStore::Copy(ImapMessageEntry& entry, const std::string& target) {
  if (m_folder == nullptr) return 0;
  StoreHold<CMessageFolder> to(m_store.get(), FindFolder(target));
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_folder->FindEnvelope(static_cast<unsigned long>(entry.uid)));
  if (!to || !envelope) return 0;
  unsigned long uid = 0;
  if (to->CopyEnvelope(envelope.get(), &uid) == 0) return 0;
  entry.numberOrCopyUid = static_cast<uint32_t>(uid);
  return 1;
}

int CImapStore::DeleteCopy(const ImapMessageEntry& entry, const std::string& target) {
  StoreHold<CMessageFolder> to(m_store.get(), FindFolder(target));
  if (!to) return 0;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), to->FindEnvelope(static_cast<unsigned long>(entry.numberOrCopyUid)));
  if (!envelope) return 0;
  return to->DeleteEnvelope(envelope.get()) == 1 ? 1 : 0;
}

int CImapStore::Import(const std::string& path, const std::string& bytes, uint16_t flags, int64_t date, uint32_t* uid) {
  if (m_box == nullptr) return 0;
  StoreHold<CMessageFolder> folder(m_store.get(), FindFolder(path));
  if (!folder) return 0;
  HeldMessage message(m_store.get(), m_store->NewMessage());
  if (!message) return 0;
  CMemDataSource source(bytes);
  source.Open(kOpenRead);
  if (message->ImportRFC822(source) != 1) {
    message->Close();
    message->Discard();
    return 0;
  }
  double created = platform::OleDateNow();
  if (date != 0) platform::OleDateFromUnixTime(date, created);
  message->SetCreateDate(created);
  message->Close();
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
  if ((flags & kImapStorableFlags) != 0) envelope->SetIMAPFlags((flags & kImapStorableFlags) | 0x100);
  envelope->SetWasReadStatus((flags & kImapSeen) != 0 ? 1 : 0);
  if (folder->AddEnvelope(envelope.get()) != 1) return dropMessage();
  *uid = static_cast<uint32_t>(envelope->GetFolderUID());
  return 1;
}

int CImapStore::ReadMessage(const ImapMessageEntry& entry, std::string* bytes) {
  if (m_folder == nullptr) return 0;
  StoreHold<CMessageEnvelope> envelope(m_store.get(), m_folder->FindEnvelope(static_cast<unsigned long>(entry.uid)));
  if (!envelope) return 0;
  auto readError = [&](const std::string& what) {
    const std::string box = m_box != nullptr ? m_box->GetInternetEmailAddress() : std::string("a box");
    ImapLogWrite(m_log, kImapLogError,
                 "Message " + envelope->GetMessageIDAsStr() + " of " + box + " (folder \"" + m_selectedPath +
                     "\", UID " + std::to_string(entry.uid) + ") cannot be read: " + what);
    return 0;
  };
  HeldMessage message(m_store.get(), envelope->GetMessageA());
  if (!message) return readError("the store has no such message");
  // Decision: the message is read into memory (header, then body) instead
  // of an export file: no file of one session can meet another's.
  *bytes = message->Header().GetEnvelope();
  // A message whose body file is gone is not served as its header alone.
  if (message->Open() != 1) return readError("its file " + message->GetPath() + " is missing or unreadable");
  char block[65536];
  for (;;) {
    const unsigned n = message->Read(block, sizeof block);
    if (n == 0 || n > sizeof block) break;
    bytes->append(block, n);
  }
  message->Close();
  return 1;
}
