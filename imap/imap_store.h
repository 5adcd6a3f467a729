// imap/imap_store.h - CImapStore, the one place where the IMAP plug-in
// touches the message store, and the records it fills for the commands.
// Contract: one CImapStore per session thread, made before the greeting
// and destroyed at the session's end. Every store object it obtains is
// given back before the operation returns, except the logged-in box and
// the selected folder, which it keeps until they are replaced or it goes.
// Operations return 1 on success and 0 on failure (nothing half done
// unless said so); paths are decoded IMAP paths ("Inbox", "a/b").
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/store_pool.h"

class CMessageStore;
class CMessageBox;
class CMessageFolder;
class CMessageEnvelope;

// IMAP flag bits kept with the envelopes; 0x40 and 0x80 are our marks.
inline constexpr uint16_t kImapSeen = 0x01;
inline constexpr uint16_t kImapAnswered = 0x02;
inline constexpr uint16_t kImapFlagged = 0x04;
inline constexpr uint16_t kImapDeleted = 0x08;
inline constexpr uint16_t kImapDraft = 0x10;
inline constexpr uint16_t kImapRecent = 0x20;
inline constexpr uint16_t kImapMime = 0x40;
inline constexpr uint16_t kImapChanged = 0x80;
// The flags a client may store (\Recent is the server's alone).
inline constexpr uint16_t kImapStorableFlags = 0x1F;
inline constexpr uint16_t kImapSystemFlags = 0x3F;

// The service binding the host hands with each connection (its layout is
// the host's: a 64-byte domain text and a 32-bit force flag).
struct ImapServiceBinding {
  char domain[64];
  uint32_t force;
};
static_assert(sizeof(ImapServiceBinding) == 68);

struct ImapAccountInfo {
  std::string password;
  std::string inboxOverride;
  bool readOnly = false;
  bool disabled = false;
};

struct ImapFolderStatus {
  uint32_t messages = 0;
  uint32_t unseen = 0;
  uint32_t recent = 0;
  uint32_t firstUnseen = 0;
  uint32_t uidValidity = 0;
  uint32_t uidNext = 1;
  uint32_t permanentFlags = 0;
  uint32_t flags = 0;
  uint32_t readOnly = 0;
  std::string name;
  bool operator==(const ImapFolderStatus&) const = default;
};

struct ImapMessageEntry {
  uint16_t mark = 0;  // 1 for a message of the store; the set parser's mark on selected entries
  uint16_t match = 0;
  uint16_t flags = 0;
  uint32_t size = 0;
  uint32_t uid = 0;
  uint32_t numberOrCopyUid = 0;
  bool gone = false;   // the message has left the store since the list was made
  int64_t internalDate = 0;
};

// The message list of the selected folder; entry 0 is unused.
using ImapMessageList = std::vector<ImapMessageEntry>;

struct ImapEngineLog;

class CImapStore {
 public:
  // Opens the store of the folder; IsOpen() false when it could not.
  explicit CImapStore(const std::string& storeFolder);
  virtual ~CImapStore();
  CImapStore(const CImapStore&) = delete;
  CImapStore& operator=(const CImapStore&) = delete;

  bool IsOpen() const { return m_store != nullptr; }
  // Rename in place, moves in the hierarchy, UIDPLUS.
  uint32_t CapabilityWord() const { return 14; }
  const std::string& StorePath() const { return m_storePath; }

  // Finds the box of the user (the binding's domain completes or forces
  // it); fills the password and replaces userName with the box's address.
  int FindAccount(const ImapServiceBinding* binding, std::string* userName, ImapAccountInfo* account);
  // Keeps the box of the address; the folder shown as INBOX is "Inbox".
  int OpenBox(const std::string& userName, std::string* inboxName);
  void ReleaseBox();
  CMessageBox* Box() const { return m_box; }

  // Folders (paths of components joined by "/").
  int FolderExists(const std::string& path);
  // Every folder of the box, depth first in store order.
  std::vector<std::string> FolderPaths();
  int CreateFolder(const std::string& path);
  // Refuses a system folder (attribute bit 0) and a folder with children.
  int DeleteFolder(const std::string& path);
  int RenameFolder(const std::string& path, const std::string& newLastName);
  int MoveContents(const std::string& from, const std::string& to);

  // The selected folder.
  int Select(const std::string& path, ImapFolderStatus* status, ImapMessageList* list);
  int Status(const std::string& path, ImapFolderStatus* status);
  // The folder's UIDVALIDITY (its identifier), without a walk; 0 when none.
  uint32_t UidValidity(const std::string& path);
  // Rebuilds the status and the list, keeping gone messages (marked) until
  // the client has been told.
  int Refresh(ImapFolderStatus* status, ImapMessageList* list);
  int Changed();
  void CloseFolder();
  int SetFlags(ImapMessageEntry& entry, uint16_t flags);
  int Expunge(const ImapMessageEntry& entry);
  // Copies to the target folder; the new UID in the entry's copy UID.
  int Copy(ImapMessageEntry& entry, const std::string& target);
  int DeleteCopy(const ImapMessageEntry& entry, const std::string& target);
  // Adds a message (its bytes) to the folder with the flags and the date
  // (0: now); the new UID. 0 leaves nothing behind.
  int Import(const std::string& path, const std::string& bytes, uint16_t flags, int64_t date, uint32_t* uid);
  // The message bytes of an entry of the selected folder; 0 when they
  // cannot be read (a message missing or its file unreadable is logged,
  // naming the box and the message).
  int ReadMessage(const ImapMessageEntry& entry, std::string* bytes);
  // The log that read errors go to (none: not logged).
  void SetLog(ImapEngineLog* log) { m_log = log; }

 private:
  CMessageFolder* FindFolder(const std::string& path);
  int Build(CMessageFolder* folder, ImapFolderStatus* status, ImapMessageList* list);

  std::string m_storePath;
  PooledStoreHold m_store;
  CMessageBox* m_box = nullptr;
  CMessageFolder* m_folder = nullptr;
  std::string m_selectedPath;
  ImapFolderStatus m_cache;
  ImapEngineLog* m_log = nullptr;
};

// Splits a path at "/".
std::vector<std::string> SplitFolderPath(const std::string& path);
