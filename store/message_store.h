// store/message_store.h - CMessageStore, the root object of an opened
// store, and the flat functions through which every deliverable obtains
// and returns one and tells other processes that the store changed.
// Binding: the store keeps the virtual table of CMessageFolder; the flat
// functions are exported by name.
// Contract: vqGetMessageStore gives a new, independent store object (its own
// provider, context and tables) that belongs to one thread; every object it
// hands out is released through it. Nothing here throws.
#pragma once
#include <string>
#include <vector>

#include "store/message_folder.h"

class CAddress;
class CMessage;

class CMessageStore : public CMessageFolder {
 public:
  CMessageStore(const CMessageStore&) = delete;
  CMessageStore& operator=(const CMessageStore&) = delete;
  ~CMessageStore() override;

  // Domain changes always pulse the store-changed event.
  [[nodiscard]] int AddDomain(CMessageDomain* domain) { return CMessageFolder::AddDomain(domain, true); }
  [[nodiscard]] int ReplaceDomain(CMessageDomain* domain) { return CMessageFolder::ReplaceDomain(domain, true); }
  [[nodiscard]] int DeleteDomain(CMessageDomain* domain) { return CMessageFolder::DeleteDomain(domain, true); }
  [[nodiscard]] int ReplaceBox(CMessageBox* box) { return CMessageFolder::ReplaceBox(box, true); }
  using CMessageFolder::AddDomain;
  using CMessageFolder::DeleteDomain;
  using CMessageFolder::ReplaceBox;
  using CMessageFolder::ReplaceDomain;

  // The box of a box name in a domain name (letter case ignored), or null.
  CMessageBox* FindBox(const std::string& boxName, const std::string& domainName);
  using CMessageFolder::FindBox;
  // First box of a type in any domain; the next one (0 at the end).
  CMessageBox* GetFirstBox(unsigned type) { return CMessageFolder::GetFirstBox(nullptr, type); }
  [[nodiscard]] int GetNextBox(unsigned type, CMessageBox* box) { return CMessageFolder::GetNextBox(nullptr, type, box); }
  using CMessageFolder::GetFirstBox;
  using CMessageFolder::GetNextBox;
  // The queue boxes "INPROGRESS" and "OUTGOING" (plain boxes), or null.
  CMessageBox* GetInBox();
  CMessageBox* GetOutBox();

  std::string GetPath();
  // How long adding an envelope waits for the envelope table while other
  // handles append to it (milliseconds, default 2000); a session that
  // stores what a client sends waits as long as the client does.
  void SetAppendWait(unsigned milliseconds);
  unsigned GetMessageStoreVersion();
  [[nodiscard]] int CreateNewMessageStore(const std::string& folder);
  [[nodiscard]] int FixMessageStore(const std::string& folder);
  // Sweeps orphan message files and packs the tables.
  [[nodiscard]] int Clean();
  // The sweep of the recovery road (store_recovery.h) alone: removes every
  // message without a live envelope that the record of a process that
  // ended names as a commit under way (a stop between storing a message and
  // queuing it, so never acknowledged) or as a deletion under way (cut
  // short), and every one whose files were never written whole, each
  // logged; any other is kept and given an envelope in "Recovered
  // messages" instead. The number removed, or -1 when the tables cannot be
  // read. Only alone on the store.
  int SweepUnqueuedMessages();
  [[nodiscard]] int ReIndex();
  // Closes the tables while nothing this store object handed out is held
  // and no commit waits for its sync, so that a store object kept between
  // jobs (the router's between its passes) holds none: a table is packed
  // only while nothing has it open. The next use opens them again.
  // Whether they were closed.
  bool CloseTablesWhileIdle();

  // Messages (store_root.cpp): a row of Msgs4 and the header file of each.
  // A new message with the next message id, its spool folder made; no row
  // yet. Null when no id can be taken.
  CMessage* NewMessage();
  // Appends the row, then writes the header file. 0 (no header file
  // written) when the id is already stored or the table refuses the row.
  [[nodiscard]] int AddMessage(CMessage* message);
  // Puts the files of the messages (header, body, their folder entries) on
  // the disk, in one round: 1, or 0 (logged) when a sync failed. A message
  // stored with its rows in one sync (StoreCommitRounds::kFilesWithRows)
  // is listed while that sync runs; a reader that makes others rely on it
  // (the router moving it into a box) makes its files durable first.
  [[nodiscard]] int SyncFilesOfMessages(const std::vector<double>& ids);
  // What this process knows of a message's files being on the disk: its
  // commit of one round is under way here (kCommitting); it was stored by
  // this process and no such commit runs (kOnDisk: synced before its rows,
  // or with them); or it comes from another process (kUnknown).
  enum class FilesOnDisk { kCommitting, kOnDisk, kUnknown };
  FilesOnDisk AreFilesOnDisk(double messageId);
  // Rewrites the row and the header file; 0 for a message never stored.
  [[nodiscard]] int ReplaceMessage(CMessage* message);
  // A message stored before every road kept its text in the stored form
  // (message_text.h) gets what that form adds to it: the empty line its
  // header lacks and the line end its last line lacks are appended to its
  // files and synced, and its row keeps its files' bytes as its size. Done
  // under the row's lock, the files looked at again there, so two readers
  // mending one message add each byte once. The size the row keeps now
  // (unchanged for a complete text); -1 when the row, a file or a lock
  // cannot be had (a failure to write is logged).
  double CompleteMessageText(double id);
  // Deletes the row, then the header and body files; 0 for an unknown id.
  [[nodiscard]] int DeleteMessage(CMessage* message);
  // The message with the id (row loaded, header read on demand), or null.
  CMessage* FindMessage(double id);
  // The size its row keeps for the message with the id (header and body
  // bytes), read without making the message; -1 when no row has the id.
  double FindMessageSize(double id);
  // The sizes of many messages at once, as FindMessageSize gives each
  // (sizes[i] for ids[i]; -1 for an id no row has). Where the rows of the
  // ids lie close together in Msgs4 (messages are added in the order of
  // their ids, so a box's messages mostly do) they are read in large reads
  // of the rows in order, with two seeks in all; an id whose row lies
  // elsewhere, and every id of a set spread thin over a larger table, is
  // sought on its own. 0 when Msgs4 cannot be read (sizes then all -1).
  // Its working arrays give their memory back to the system as they go.
  [[nodiscard]] int FindMessageSizes(const double* ids, size_t count, double* sizes);
  // Every stored message once, in ascending id order: the first (or null),
  // then GetNextMessage refills the given one with the message after it
  // (1), or returns 0 at the end leaving it as it was.
  CMessage* GetFirstMessage();
  [[nodiscard]] int GetNextMessage(CMessage* message);
  // The box of an address, or of an envelope's recipient, or null.
  CMessageBox* FindBox(CAddress* address);
  CMessageBox* FindBox(CMessageEnvelope* envelope);
  // Destroys a message the store handed out; null is ignored.
  void ReleaseStoreObject(CMessage* message);
  void ReleaseMessage(CMessage* message) { ReleaseStoreObject(message); }
  using CMessageFolder::ReleaseStoreObject;

  void ReleaseBox(CMessageBox* box) { ReleaseStoreObject(box); }
  void ReleaseDomain(CMessageDomain* domain) { ReleaseStoreObject(domain); }
  void ReleaseEnvelope(CMessageEnvelope* envelope) { ReleaseStoreObject(envelope); }

 private:
  friend class CStorageProvider;
  explicit CMessageStore(CStorageProvider* provider);
  CMessageBox* GetQueueBox(const char* name);
};

// 1 when the box's name is the queue box's name, ignoring case.
int IsInBox(CMessageBox* box);
int IsOutBox(CMessageBox* box);

extern "C" {
// A new store object over the folder (null or "" gives "./MessageStore/");
// null only when memory runs out. A folder without tables still gives a
// store, whose GetMessageStoreVersion is 0.
CMessageStore* vqGetMessageStore(const char* folder);
// Destroys a store from vqGetMessageStore; null is ignored.
void vqReleaseMessageStore(CMessageStore* store);
// Pulses "_HV_MSGSTORE_DIRTY_": wakes the processes waiting on it now and
// leaves it not signalled. 0 when the event could not be made.
[[nodiscard]] int vqMessageStoreDirty();
}
