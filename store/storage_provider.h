// store/storage_provider.h - CStorageProvider: the engine context, the six
// tables and the folder of one opened store, its id counters, and the
// making, compacting, cleaning and re-indexing of a store.
// Contract: every store object holds a reference to its provider and
// reads and writes rows through the provider's open tables and bound
// fields; the provider owns them and the store objects never close them.
// The provider destroys itself at its last Release. One provider belongs
// to one thread; processes sharing a folder are kept apart by the engine's
// file and record locks. Operations return 1/0 (ids: 0 on failure);
// failures are logged once here through the store's log function.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/commit_record.h"
#include "store/store_tables.h"
#include "tables/code4.h"
#include "tables/str4.h"

// Message ids a process reserves at once: the counter row goes past the
// whole run and reaches the disk before its first id is used, and the ids
// are then handed out without touching the row. A process's first run of
// a store is kMessageIdRun long, its later ones kLaterMessageIdRun.
inline constexpr double kMessageIdRun = 64;
inline constexpr double kLaterMessageIdRun = 1024;
// UIDs a process reserves at once for TakeReservedFolderUIDs: the first
// run of a folder, and the later ones.
inline constexpr unsigned long kReservedUidRun = 64;
inline constexpr unsigned long kLaterReservedUidRun = 1024;

// How long adding an envelope waits for the envelope table unless the
// store object is told otherwise (milliseconds).
inline constexpr unsigned kDefaultAppendWaitMs = 2000;

class CMessageStore;

// Fields of each table, bound by name when the table is opened.
struct Msgs4Fields {
  Field4 msgId, date, from, errorsTo, size, type, pstat, encrypted;
};
struct MsgsEnv4Fields {
  Field4 msgId, box, domain, state, tries, reason, date, priority, parentId, wasRead, lastRead, wasForward, extraHead,
      data, type, folderUid;
};
struct MsgBoxes4Fields {
  Field4 id, domainId, box, password, name, type, archive, useAutoText, autoText, useSig, sigText, date, data;
};
struct Folders4Fields {
  Field4 parentId, id, name, type, attributes, nextUid;
};
struct DomainsFields {
  Field4 id, name, attributes, undel, unkBoxId, password;
};
struct Store4Fields {
  Field4 nextId;
};

class CStorageProvider {
 public:
  // A provider over the folder (null or "" gives "./MessageStore/"), with a
  // reference count of 0; the first store object that takes it adds the
  // first reference. Null only when memory runs out.
  static CStorageProvider* Create(const char* folder);
  explicit CStorageProvider(const char* folder);
  // Closes every table and releases the context. Only Release calls it.
  ~CStorageProvider();
  CStorageProvider(const CStorageProvider&) = delete;
  CStorageProvider& operator=(const CStorageProvider&) = delete;

  void AddRef() { ++m_refCount; }
  // The references held: the store object's own and one per object it
  // handed out that is not released yet.
  int RefCount() const { return m_refCount; }
  // Drops a reference; the provider is destroyed when it held the last.
  void Release();

  // Open the table on first use and bind its fields; 1 when open.
  int OpenMsgs4() { return OpenTable(StoreTable::kMsgs4); }
  int OpenMsgsEnv4() { return OpenTable(StoreTable::kMsgsEnv4); }
  int OpenMsgBoxes4() { return OpenTable(StoreTable::kMsgBoxes4); }
  int OpenFolders4() { return OpenTable(StoreTable::kFolders4); }
  int OpenDomains() { return OpenTable(StoreTable::kDomains); }
  int OpenStore4() { return OpenTable(StoreTable::kStore4); }
  // The first opening of a table in a process takes out rows that are no
  // rows (MendForeignRows) and checks that its index agrees with it
  // (CheckIndex); any use after rows were cut off the table while it was
  // open rebuilds its index (RebuildIndexAfterCut).
  int OpenTable(StoreTable table);
  // Whether the open table's index holds exactly the keys of its rows; when
  // it does not (a process was killed between a row and its keys), it is
  // rebuilt under the table's lock. 1 when it agrees or was rebuilt, 0 when
  // it disagrees and could not be rebuilt now (logged either way). Then, for
  // MsgsEnv4, rows sharing a UID in their folder get new ones
  // (RepairSharedFolderUIDs, store/folder_uid_repair.h).
  int CheckIndex(StoreTable table);
  // A walk met the table's index lastingly disagreeing with its rows while
  // the store is in use (a writer killed between a row and its keys, or
  // damage from outside): the table is mended as its first opening in a
  // process mends it, rows that are no rows taken out (written in the
  // record of lost rows) and the index rebuilt under the table's lock
  // (CheckIndex), one thread of the process at a time. The process's clean
  // stop writes no stamp afterwards (table_stamp.h). 1 when the index
  // agrees with the table afterwards, 0 (logged) when it could not be
  // mended now (the table locked elsewhere for about five seconds, a
  // read-only provider).
  int MendIndex(StoreTable table);
  // Whether each of the tables opened whole and its index agrees with it
  // (the check of the table's first opening in the process, made again when
  // it found a disagreement it could not mend). With `uncut`, a table whose
  // header counted rows past the end of its file at its opening in this
  // process (the rows were cut off, d4countCutFrom) fails too unless that
  // loss is in the store's record of lost rows (store_recovery.h): what a
  // sweep would take for leftovers may be what the cut lost. 1, or 0 with
  // *fault naming the file, what is wrong and what mends it (RepairAdvice).
  int TablesWhole(std::initializer_list<StoreTable> tables, bool uncut, std::string* fault);
  // Every table of the store: TablesWhole of all six.
  int StoreWhole(std::string* fault);
  // Opens all six tables as a start does before it serves; with
  // `mayRebuild` (no other process uses the store) an index file that
  // keeps its table from opening, or that disagrees and could not be
  // mended, is made anew (RebuildIndexFile). Then StoreWhole.
  int OpenStoreTables(bool mayRebuild, std::string* fault);
  // What mends the table when it cannot be had whole: ": run vaultry-store
  // STORE repair", or, for a table file missing, shorter than its layout's
  // header or whose rows do not fit its layout, which repair cannot make
  // up, the advice to restore it. While the repair itself runs
  // (SetRepairing) never the repair: what it could not mend and the backup.
  std::string RepairAdvice(StoreTable table) const;
  // The provider runs `vaultry-store repair` (RecoverStore's kRepair).
  void SetRepairing(bool repairing) { m_isRepairing = repairing; }
  // Makes the table's production index anew from its rows (an index file
  // missing, empty or unreadable, or one that disagrees): the table opened
  // without it and locked whole, rows that are no rows taken out, the file
  // written again and then checked against the rows; the index it had is
  // put back when the new one cannot be made. 1, or 0 with *fault. Only
  // while no other process has the table open.
  int RebuildIndexFile(StoreTable table, std::string* fault);
  // Rebuilds the index of each table (every table with an index when the
  // list is empty) and checks it against its rows afterwards: in place when
  // the table opens with it, else made anew (RebuildIndexFile). `say` gets
  // a line for each table, `ok` false for a failure. 1 when every index
  // agrees with its table at the end.
  int ReIndexTables(const std::vector<StoreTable>& tables, const std::function<void(bool ok, const std::string&)>& say);
  // Repairs a table so that it opens whole: a header count beyond the
  // file's whole rows set to them (a partial last row dropped), a memo file
  // that cannot be opened put aside under "<name>.fpt.damaged" and made
  // anew, every memo of a row that cannot be read emptied, and the index
  // made anew from the rows. A row the file holds whole stays, deleted or
  // not, unless it is no row the engine writes (zeroed, a copy of another,
  // unreadable fields): such rows are written in the record of lost rows
  // and taken out (store_internal::TakeOutForeignRows). `say` gets what
  // was kept and what could not be.
  // 1 when the table opens whole afterwards. Store4: RepairCounters.
  int RepairTable(StoreTable table, const std::function<void(bool ok, const std::string&)>& say);
  // Sets Store4's counters right from what the store holds: a missing or
  // headerless Store4 made anew (the old file put aside), a missing row
  // added, and the next message id and object id set past every id the
  // other tables and the message files use. `say` as for RepairTable; 1
  // when the three rows stand.
  int RepairCounters(const std::function<void(bool ok, const std::string&)>& say);
  // The index files of this provider's tables whose first opening in the
  // process found them disagreeing with their tables and left them so (a
  // read-only provider, or a table locked elsewhere).
  std::vector<std::string> DisagreeingIndexes() const;
  // Opens each table: 1, or 0 with *fault naming the first that cannot be
  // opened, why, and what mends it (RepairAdvice). For a listing, which
  // must not take a table it cannot read for an empty one.
  int TablesReadable(std::initializer_list<StoreTable> tables, std::string* fault);
  // What keeps the tables this provider was asked for from being read
  // whole, each with what mends it: a table it could not open (its fault),
  // a table whose first opening in the process found its memo mark or memo
  // file at fault. For the listing commands of the store tool.
  std::vector<std::string> UnreadTables() const;
  // Why the table could not be opened the last time (empty when it could).
  const std::string& OpenFault(StoreTable table) const { return m_tables[Index(table)].fault; }

  // Take the next id under the lock of its counter row, so that no two
  // processes ever get the same one. 0 when the counter cannot be read,
  // locked or written (no id is handed out then). Message ids come from a
  // run the process reserved on the disk beforehand (kMessageIdRun).
  double GetNextMessageID();
  double GetNextObjectID() { return TakeCounter(kNextObjectIdRecord, 1); }
  // Sets the next object id to `least` when it is below (a row made anew
  // with an id of its own): 1 when the counter stands there or past it.
  int RaiseObjectCounter(double least);
  // The layout version in Store4, 0 when there is no store.
  int GetStoreVersion();

  void SetStorePath(const std::string& folder);
  const std::string& GetStorePath() const { return m_folder; }
  std::string MakeStoreFilePath(const std::string& name) const { return m_folder + name; }

  // Makes a new, empty store in the folder (replacing one not in use):
  // the six tables, the counters and the two queue boxes. 1 or 0.
  int CreateStore(const char* folder);
  // Orphan sweep, then packs every table and compresses the memo files.
  // 0 when the sweep had to stop (see Clean).
  int Compact();
  // Packs every table of `tables` (all six when empty) with a deleted row
  // (PackTable), each put in place whole; nothing unless StoreWhole. 0
  // when one failed or `stopping`. `left` gets the tables left for a later
  // run (another handle had or opened them, or a stop came).
  int PackTables(const std::function<bool()>& stopping = {}, std::vector<StoreTable>* left = nullptr,
                 const std::vector<StoreTable>& tables = {});
  // Packs one table into new files put in place whole (table_pack.h),
  // closing this provider's handle of it first; a table another handle or
  // program has open is left for a later run (logged, and *left set), and
  // so is one a stop came in. 1 when packed, not needed or left, 0 when it
  // failed (logged; the old files stay).
  int PackTable(StoreTable which, const std::function<bool()>& stopping = {}, bool* left = nullptr);
  // Deletes the files (.msg and .hdr) of messages no row of Msgs4 or of
  // MsgsEnv4 names (read from the rows and sought in the tags MSGID) when
  // the record of a process that ended names them as a commit or deletion
  // under way (commit_record.h), or when they hold no mail (missing, empty
  // or never written whole); logs how many it removed and how many it kept.
  // Other such files are kept, whole ones listed in `lostMessages` for the
  // caller to give their rows and a home. Only the files no row names are
  // looked at beyond their names. Stops and returns 0 (deleting nothing
  // more) when a table cannot be read or the engine reports an error, and
  // when `stopping` turns true; files younger than the minimum age, or
  // named by a running process's record, are left alone, as another
  // process may be about to add their rows. The memory of the walk is
  // given back.
  int Clean(const std::function<bool()>& stopping = {}, std::vector<double>* lostMessages = nullptr);
  // Rebuilds every index, then repairs rows sharing a UID as CheckIndex does.
  int ReIndex();
  // No repair is done: 0.
  int FixStore(const char* folder);
  // A new store root over this provider (Store4 opened first).
  CMessageStore* MakeMessageStore();

  // --- for the store objects ---
  CODE4* Code() { return &m_code; }
  DATA4* Table(StoreTable table) { return m_tables[Index(table)].data; }
  Msgs4Fields& Msgs() { return m_msgs; }
  MsgsEnv4Fields& Envelopes() { return m_envelopes; }
  MsgBoxes4Fields& Boxes() { return m_boxes; }
  Folders4Fields& Folders() { return m_folders; }
  DomainsFields& Domains() { return m_domains; }
  // Clears a pending engine error so that the store stays usable.
  void ClearEngineError();
  // Ends a change of the table's current row: 1 when `isWritten` and the
  // flush succeeds; otherwise the changed record buffer is discarded and the
  // engine error cleared, 0. The row is unlocked either way.
  int FinishChange(StoreTable table, bool isWritten);
  // Deletes the current row: FinishChange of the deletion.
  int DeleteCurrentRow(StoreTable table);
  // Selects a tag by name on an open table (null when missing).
  void SelectTag(StoreTable table, const char* tag);
  // Positions the table (with an ID tag) on the object's row: the record
  // number when that row still holds the id (another process may have
  // packed the table), else a seek of the id on the tag ID. 1 when there.
  int GoToObjectRow(StoreTable table, double recordNumber, double id);
  // A folder's IMAP UIDs, kept in Folders4.NEXTUID: take one (written back
  // under the row's lock) or peek at the next. 0 on failure.
  unsigned long TakeFolderUID(double folderId, bool advance);
  // Takes a run of `count` UIDs at once (count >= 1): the first of them,
  // the others following it; 0 on failure. With `syncWithMessages` the
  // counter's sync is left to the next message stored (NoteSyncBeforeRows).
  unsigned long TakeFolderUIDRun(double folderId, unsigned long count, bool syncWithMessages = false);
  // `count` UIDs of the folder from a run this process reserved on the disk
  // beforehand (kReservedUidRun, or `count` when more), as message ids are:
  // the first of them, 0 on failure. The counter row always stands past
  // every UID handed out, so no crash lets a row carry a UID the counter
  // gives again.
  unsigned long TakeReservedFolderUIDs(double folderId, unsigned long count);
  // Read-only: every table file is opened for reading, and what a first
  // opening finds wrong (a count past the rows, an index that disagrees, a
  // pack cut short) is said, not mended. For the listing commands of the
  // store tool. Set before the first opening.
  void SetReadOnly(bool readOnly);
  bool IsReadOnly() const { return m_code.readOnly != 0; }
  // Attempts, 10 ms apart, to lock a counter or UID row (default 3000).
  void SetRowLockAttempts(int attempts) { m_rowLockAttempts = attempts; }
  // How long a new envelope row waits for the envelope table's append
  // lock held elsewhere (milliseconds, default 2000).
  void SetAppendWait(unsigned milliseconds) { m_appendWaitMs = milliseconds; }
  unsigned AppendWait() const { return m_appendWaitMs; }
  // The group commit (store_commit.h): while deferring, table flushes and
  // SyncOrDefer only note the files; SyncDeferred syncs every noted file
  // together with other threads' commits, the counters (Folders4's UIDs,
  // Store4's ids) in a round before the rows that may carry their values,
  // so that no crash leaves a row whose UID or id a counter hands out
  // again. 1 when on the disk.
  void DeferSyncs(bool defer) { m_code.deferSync = defer ? 1 : 0; }
  bool IsDeferringSyncs() const { return m_code.deferSync != 0; }
  // Under the deferral, whether a message's own files (body, header, their
  // folder entries) wait for the commit's sync with the rows naming them
  // instead of a round of their own before the rows are written. What the
  // rows rely on beyond them (counters, a new message folder's entry)
  // still reaches the disk before any row is written.
  void ShareRowsRoundWithFiles(bool share) { m_rowsShareFilesRound = share; }
  bool DoRowsShareFilesRound() const { return m_rowsShareFilesRound; }
  // A message of this store whose files wait for the commit's sync with
  // its rows: listed as committing, for every thread of the process, until
  // SyncDeferred ends (IsMessageCommitting).
  void NoteMessageCommitting(double id);
  bool IsMessageCommitting(double id) const;
  // True when the id comes from a run this process reserved: such a
  // message is on the disk once no commit of it is under way here.
  bool IsOwnMessageId(double id) const;
  bool HasSyncsPending() const { return !m_code.syncPending.empty(); }
  // Releases every lock this store's tables hold.
  void UnlockAll() { (void)code4unlock(&m_code); }
  // Closes every table while nothing this provider handed out is held
  // (RefCount 1), nothing is deferred and nothing waits for a sync; the
  // next use opens them again. Whether they were closed.
  bool CloseTablesWhileIdle();
  // Library-only (store/table_share.cpp, on a pack's thread while this
  // provider's own thread waits for its client or the provider lies in the
  // pool): closes this provider's handle of the table whose share name is
  // `key` when the handle holds nothing (no lock, no change written or not,
  // no commit under way here); the next use opens it again. 1 closed, 0 no
  // handle of it open, -1 one that cannot be let go now.
  int LetGoOfTableForPack(const std::string& key);
  int SyncOrDefer(const std::string& path);
  int SyncDeferred();
  // The counter files of this store written under the deferral and not yet
  // synced (the next message's files take them along: SyncCountersWith).
  std::vector<std::string> PendingCounterFiles() const;
  // Forgets that the files are to be synced (they were, with a message's
  // files).
  void ForgetPendingSyncs(const std::vector<std::string>& paths);
  // A message file to remove once the rows written so far are on the disk
  // (SyncDeferred): a crash never finds a row naming a file that is gone.
  // After a failed sync the file stays (an orphan the store's clean-up
  // sweeps, or still named by the row).
  void RemoveAfterSync(const std::string& path) { m_removeAfterSync.push_back(path); }
  // The record of commits under way (commit_record.h): the message's name
  // retired once the rows written so far are on the disk: at the deferral's
  // next sync that succeeds (after the files RemoveAfterSync names are
  // gone), or at once when nothing is deferred (the rows were synced as
  // they were written).
  void RetireAfterRows(UnderWay kind, double id);
  // The message named as a deletion under way before a row that deletes it
  // is written: under the deferral the record is synced with the rows'
  // round, else at once. 0 (logged) when it could not be named or synced:
  // the caller deletes all the same, and the recovery then keeps what a
  // stop leaves of it.
  int NoteDeletionUnderWay(double id);
  // Age below which Clean leaves a message file alone (seconds).
  void SetCleanMinimumAge(int64_t seconds) { m_cleanMinimumAge = seconds; }

 private:
  struct OpenedTable {
    std::string path;
    DATA4* data = nullptr;
    bool isOpened = false;
    std::string fault;  // why the last opening failed
    long cutSeen = 0;   // the cut of rows (d4countCutFrom) whose index was rebuilt
    // The last opening failed on the header's fields (not the layout's):
    // no index made anew mends that, only repair.
    bool isFieldFault = false;
    // Its header differs from the layout in a way that cannot be written
    // back (the rows do not fit the layout): nothing the store does mends it.
    bool isHeaderForeign = false;
  };
  static std::size_t Index(StoreTable table) { return static_cast<std::size_t>(table); }
  void InitContext();
  void ForgetTables();
  // Binds the layout's fields of the open table; false when one is missing.
  bool BindFields(StoreTable table, DATA4* data);
  // What differs between the table file's field descriptors and the
  // layout's, read from its header alone (empty when nothing does or the
  // header cannot be read), naming the file and the field.
  std::string FieldsFault(StoreTable table);
  // OpenTable's open of the table's files (a pack cut short finished
  // first, the fields checked and bound): 1 when the table is open.
  int OpenTableFiles(StoreTable table);
  // OpenTable's checks of the table's first opening in the process.
  void CheckFirstOpening(StoreTable table);
  // Before any opening of the table: its header held against the layout
  // (d4headerCheckFile) and, in a process that may write, what differs
  // written back (d4headerMend, the first form kept first) and logged. 1
  // when the header agrees (or the file cannot be read: the opening says
  // why), 0 with the table's fault set.
  int HoldHeaderToLayout(StoreTable table);
  // CheckIndex without the repair of shared UIDs.
  int CheckIndexKeys(StoreTable table);
  // Before MsgsEnv4's index is made anew from its rows: the rows it files
  // under another folder than their bytes name put back there
  // (store/envelope_folder_repair.h), logged.
  void PutBackEnvelopeFoldersOf(DATA4* data);
  // At a table's first opening in the process: its rows that are no rows
  // the engine writes written in the record of lost rows and taken out
  // (store_internal::TakeOutForeignRows), or, read only, said and left.
  void MendForeignRows(StoreTable table);
  // Rows cut off the open table since it was opened (the engine found its
  // file shorter than its count): its index rebuilt (CheckIndex) once no
  // lock of this handle holds the table.
  void RebuildIndexAfterCut(StoreTable table);
  // What keeps the table from opening, naming the file (and the field,
  // with *isFieldFault true, when its header's fields are not the layout's).
  std::string DescribeOpenFault(StoreTable table, bool* isFieldFault = nullptr);
  void CloseTable(StoreTable table);
  // The table opened without its index and denying every other opening
  // (null when another has it open or it cannot be read).
  DATA4* OpenAlone(StoreTable table);
  // Advances the counter row by `count` under its lock: the first value
  // taken, 0 on failure. With `syncWithMessages` its sync is left to the
  // next message stored (NoteSyncBeforeRows), under a group commit or not.
  double TakeCounter(long record, double count, bool syncWithMessages = false);
  // Writes the counter row just changed (the table's current row): with
  // `syncWithMessages` its sync is left to the next message stored.
  bool FlushCounter(DATA4* data, bool syncWithMessages);
  bool IsCounterFile(const std::string& path) const;
  void ForgetMessagesCommitting();
  // 1 when the counter row still stands at `value` or beyond.
  bool IsCounterAtLeast(long record, double value);
  int WriteQueueBox(const char* name, double id);
  // Logs what a Clean removed, kept as too young, and could not remove.
  void LogCleanCounts(long removed, long young, long stuck);

  int m_refCount = 0;
  std::string m_folder;
  std::array<OpenedTable, kStoreTableCount> m_tables;
  Msgs4Fields m_msgs;
  MsgsEnv4Fields m_envelopes;
  MsgBoxes4Fields m_boxes;
  Folders4Fields m_folders;
  DomainsFields m_domains;
  Store4Fields m_store;
  CODE4 m_code;
  bool m_isCodeInitialised = false;
  int64_t m_cleanMinimumAge = 300;
  bool m_isRepairing = false;  // vaultry-store repair runs (RepairAdvice)
  int m_rowLockAttempts = 3000;
  unsigned m_appendWaitMs = kDefaultAppendWaitMs;
  bool m_rowsShareFilesRound = false;
  std::vector<double> m_committing;  // NoteMessageCommitting's ids until SyncDeferred
  std::vector<std::string> m_removeAfterSync;
  std::vector<std::pair<UnderWay, double>> m_retireAfterSync;  // RetireAfterRows's names until SyncDeferred
};

// Files written without a sync whose change rows written later rely on:
// the counter row past a run of message ids, the store folder's entry of
// a new message folder. Every message the store (named by its folder as
// its providers give it) stores afterwards syncs them with its files,
// before its row is written, until one such sync succeeded after their
// last change. Process-wide; any thread.
void NoteSyncBeforeRows(const std::string& storeFolder, const std::string& path);
struct SyncBeforeRows {
  std::string path;
  uint64_t change = 0;  // which change of the path the sync covers
};
std::vector<SyncBeforeRows> PendingSyncsBeforeRows(const std::string& storeFolder);
// The paths were synced: forgets each unless it changed again since.
void SyncedBeforeRows(const std::string& storeFolder, const std::vector<SyncBeforeRows>& synced);

// Hexadecimal id text ("00001A3", "-1F"); 0 without digits.
int64_t ParseHexID(const std::string& text);
// A C field's bytes with trailing blanks removed.
void ReadCharField(Field4& field, std::string& text);
// The password as one enciphered 32-byte block in the field. Refuses (0,
// field untouched, logged) a password longer than 32 bytes.
int EncipherPasswordField(const std::string& text, Field4& field);
std::string DecipherPasswordField(Field4& field);
// A password as a box or domain keeps it: trailing white space removed.
// Refuses (0, logged with the owner's name) one longer than the 32-byte
// block the store keeps.
int BoundStorePassword(const std::string& given, const std::string& owner, std::string& password);
// The store's cipher on callers' 32-byte blocks (relay-server records).
void EncipherPasswordBlock(const uint8_t* plain, uint8_t* stored);
void DecipherPasswordBlock(const uint8_t* stored, uint8_t* plain);
// Removes a folder with everything in it: 1 when it is gone, -1 when it
// cannot be listed (missing), 0 when something in it could not be removed.
int RemoveFolderTree(const std::string& folder);
// The server program's folder followed by the name.
std::string MakeServerFilePath(const std::string& fileName);
// The part after the last "/" (or "\"), or the whole path without one.
std::string GetFileNameFromPath(const std::string& path);
// "%07I64X": upper-case hexadecimal, at least seven digits.
std::string FormatHexID(double id);
// An id or number as the right-aligned text of a key part (STR(x,w,0)).
std::string KeyNumber(double value, unsigned width);
// A name padded with blanks to the width (or cut), upper-cased: the
// UPPER(...) part of a key.
std::string KeyText(const std::string& name, unsigned width);
