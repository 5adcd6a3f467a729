// imap/imap_store.h - CImapStore, the one place where the IMAP plug-in
// touches the message store, and the records it fills for the commands.
// Contract: one CImapStore per session thread, made before the greeting
// and destroyed at the session's end. Every store object it obtains is
// given back before the operation returns, except the logged-in box and
// the selected folder, which it keeps until they are replaced or it goes.
// Operations return 1 on success and 0 on failure (nothing half done
// unless said so); paths are decoded IMAP paths ("Inbox", "a/b"). What a
// folder holds is read as a snapshot (imap_folder_index.h), shared with the
// other sessions of the process and made again only when the folder's
// change stamp moved.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imap/imap_folder_index.h"
#include "platform/page_allocator.h"
#include "store/store_pool.h"

class CMessageStore;
class CMessageBox;
class CMessageFolder;
class CMessageEnvelope;
class CMessage;
namespace platform {
struct FileIdentity;
}

// IMAP flag bits kept with the envelopes (bits 0x01 to 0x10) and \Recent,
// which lives in the sessions alone.
inline constexpr uint16_t kImapSeen = 0x01;
inline constexpr uint16_t kImapAnswered = 0x02;
inline constexpr uint16_t kImapFlagged = 0x04;
inline constexpr uint16_t kImapDeleted = 0x08;
inline constexpr uint16_t kImapDraft = 0x10;
inline constexpr uint16_t kImapRecent = 0x20;
// The flags a client may store (\Recent is the server's alone).
inline constexpr uint16_t kImapStorableFlags = 0x1F;
inline constexpr uint16_t kImapSystemFlags = 0x3F;

// The service binding the host hands with each connection (its layout is
// the host's: a 64-byte domain text and a 32-bit force flag).
struct ImapServiceBinding {
  char domain[64];
  uint32_t force;
  // The host's TLS mode of the service, valid when tlsMark holds
  // kImapBindingTlsMark (a host without it passes only the fields above).
  uint32_t tlsMark;
  uint32_t tlsFirst;
};
inline constexpr uint32_t kImapBindingTlsMark = 0x31534C54;  // "TLS1"
static_assert(sizeof(ImapServiceBinding) == 76);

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
};

// One message of the selected folder as its session knows it.
struct ImapMessageEntry {
  uint16_t mark = 0;      // the set parser's mark on selected entries
  uint16_t match = 0;
  uint16_t flags = 0;     // as the client last saw them, \Recent included
  uint64_t keywords = 0;  // bits of the session's keyword names
  uint32_t uid = 0;
  uint32_t numberOrCopyUid = 0;
  bool gone = false;     // left the store; the client not told yet
  bool changed = false;  // flags changed by another; the client not told yet
  int64_t internalDate = 0;
  double messageId = 0;
};

// The message list of the selected folder; entry 0 is unused. A big
// folder's list has pages of its own, given back to the system the moment
// the session lets go of it.
using ImapMessageList = std::vector<ImapMessageEntry, platform::PageAllocator<ImapMessageEntry>>;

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
  CMessageStore* Store() const { return m_store.get(); }

  // Folders (paths of components joined by "/").
  int FolderExists(const std::string& path);
  int HasChildren(const std::string& path);
  // Every folder of the box, depth first in store order.
  std::vector<std::string> FolderPaths();
  int CreateFolder(const std::string& path);
  // Removes the folder's messages, its keywords and the folder; refuses a
  // system folder (attribute bit 0) and a folder with children.
  int DeleteFolder(const std::string& path);
  // Removes the folder's messages and keywords, keeping the folder.
  int EmptyFolder(const std::string& path);
  // Renames and moves the folder: the new path's parent must exist.
  int RenameFolder(const std::string& path, const std::string& newPath);
  int MoveContents(const std::string& from, const std::string& to);

  // The folder's messages as they stand (null when there is no such
  // folder or it cannot be read).
  std::shared_ptr<const ImapFolderSnapshot> Snapshot(const std::string& path);
  // The key of a folder for \Recent (folder id 0 when there is none).
  ImapFolderKey KeyOf(const std::string& path);
  // The folder's UIDVALIDITY (its identifier), without a walk; 0 when none.
  uint32_t UidValidity(const std::string& path);

  // The selected folder.
  int Select(const std::string& path);
  bool IsSelected() const { return m_folder != nullptr; }
  ImapFolderKey SelectedKey() const;
  uint64_t SelectedStamp() const;
  // How often this session's thread changed the selected folder's stamp.
  uint64_t SelectedOwnChanges() const;
  std::shared_ptr<const ImapFolderSnapshot> SelectedSnapshot();
  void CloseFolder();
  // Stores the flags of a message of the selected folder: 1 done, 0 failed,
  // -1 the message is gone.
  int SetFlags(uint32_t uid, uint16_t flags);
  // Adds `add` to and takes `remove` from the flags the message's row holds
  // at the moment of the change (under its lock), so that another
  // session's change meanwhile is kept; `now` gets the flags stored. 1
  // done, 0 failed, -1 the message is gone.
  int ChangeFlags(uint32_t uid, uint16_t add, uint16_t remove, uint16_t* now);
  // The same for the keywords of the selected folder's messages named in
  // `masks`, which gets the masks stored.
  int ChangeKeywords(std::map<uint32_t, uint64_t>* masks, uint64_t add, uint64_t remove);
  // Defines the keyword names in the folder (the selected one when the
  // path is empty): their bits, and every name the folder defines. 0 when
  // the folder would define more than it may, or the file failed.
  int DefineKeywords(const std::string& path, const std::vector<std::string>& names, std::vector<int>* bits,
                     std::vector<std::string>* allNames);
  // Sets the keyword masks of messages of the folder (the selected one when
  // the path is empty); a mask of 0 clears the message's keywords.
  int SetKeywords(const std::string& path, const std::map<uint32_t, uint64_t>& masks);
  // true when the selected folder holds a message of that UID (looked up
  // by its key, not by a listing).
  bool Holds(uint32_t uid);
  // Removes a message of the selected folder (1 also when it was gone, or
  // another session removed it meanwhile).
  int Expunge(uint32_t uid);
  // Copies a message of the selected folder to the target folder; its new
  // UID. 0 failed, -1 the message is gone.
  int Copy(uint32_t uid, const std::string& target, uint32_t* copyUid);
  int DeleteCopy(uint32_t copyUid, const std::string& target);
  // Adds a message (its bytes, kept exactly) to the folder with the flags,
  // keywords and the date (0: now); the new UID. 0 leaves nothing behind.
  int Import(const std::string& path, const std::string& bytes, uint16_t flags,
             const std::vector<std::string>& keywords, int64_t date, uint32_t* uid);
  // The message bytes of an entry of the selected folder: 1, 0 when they
  // cannot be read (a message missing or its file unreadable is logged,
  // naming the box and the message), -1 when the message has left the
  // folder.
  int ReadMessage(const ImapMessageEntry& entry, std::string* bytes);
  // As above, the bytes shared (with the other sessions reading them).
  int ReadMessage(const ImapMessageEntry& entry, std::shared_ptr<const std::string>* bytes);
  // The message's header alone (SEARCH of header keys), as ReadMessage;
  // `identity`, when given, gets its file's identity as it was read.
  int ReadHeader(const ImapMessageEntry& entry, std::string* bytes, platform::FileIdentity* identity = nullptr);
  // The same for FETCH: read under the header file's shared whole-file
  // lock (as ReadMessage reads it), so that a header being rewritten is
  // waited for, never read in part; `identity` is the file's as it was
  // before the read.
  int ReadHeaderLocked(const ImapMessageEntry& entry, std::string* bytes, platform::FileIdentity* identity);
  // The path of the message's body file; empty without a message id.
  std::string BodyPath(const ImapMessageEntry& entry) const;
  // The path of the message's header file, which names it for the store's
  // life; empty without a message id.
  std::string HeaderPath(const ImapMessageEntry& entry) const;
  // The length of the message's bytes, 0 when it cannot be told.
  uint32_t MessageSize(const ImapMessageEntry& entry);
  // The log that read errors go to (none: not logged).
  void SetLog(ImapEngineLog* log) { m_log = log; }

 private:
  // After a failed read of an entry's files: -1 when the message has left
  // the selected folder, else 0 with the read error logged (the box, the
  // folder, the message and `what`).
  int GoneOrUnreadable(const ImapMessageEntry& entry, const std::string& what);
  CMessageFolder* FindFolder(const std::string& path);
  std::shared_ptr<ImapFolderSnapshot> Build(CMessageFolder* folder);
  std::string KeywordsPath(CMessageFolder* folder);
  std::string KeywordsPathOf(const std::string& path);

  std::string m_storePath;
  PooledStoreHold m_store;
  std::string m_stampPath;  // the store's folder as the store names it
  CMessageBox* m_box = nullptr;
  std::string m_boxFolder;  // the box's folder of side files
  CMessageFolder* m_folder = nullptr;
  double m_folderId = 0;
  std::string m_selectedPath;
  ImapEngineLog* m_log = nullptr;
};

// Splits a path at "/".
std::vector<std::string> SplitFolderPath(const std::string& path);
