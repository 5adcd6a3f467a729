// store/message_folder.h - CMessageFolderItem (id, parent, name, type,
// attributes, row) and CMessageFolder, the store's workhorse: every
// operation on domains, boxes, folders and envelopes is a virtual
// operation of it, replaced by the store root, the domain and the box.
// Binding: the ORDER of the virtual operations below is part of the
// library's interface (other deliverables call through it); add new
// virtual operations only at the end of the most derived class.
// Contract: objects returned by New, Find and GetFirst belong to the
// caller, who gives them back through ReleaseStoreObject; GetNext refills
// the object it is given and returns 1, or 0 at the end. Changes return
// 1/0 and lookups null on failure; the bool of the domain and box
// operations says whether to pulse the store-changed event on success.
// Domain and box operations work on the whole store whatever folder they
// are called on; folder and envelope operations on the folder itself.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "store/store_walk.h"

class CStorageProvider;
class CMessageStore;
class CMessageDomain;
class CMessageBox;
class CMessageEnvelope;
struct CEnvelopeSummary;
class CMessage;
class CAddress;
class CMLMembers;

// Folder rows of the system (queue boxes, box roots, "Inbox").
inline constexpr unsigned kFolderTypeSystem = 1;
inline constexpr unsigned kFolderAttributeSystem = 1;

class CMessageFolderItem {
 public:
  CMessageFolderItem() = default;
  CMessageFolderItem(const CMessageFolderItem&) = default;
  CMessageFolderItem& operator=(const CMessageFolderItem&) = default;

  virtual void SetID(double id) { m_id = id; }                    // 0
  virtual void SetParentID(double id) { m_parentId = id; }        // 1
  virtual double GetID() { return m_id; }                         // 2
  virtual double GetParentID() { return m_parentId; }             // 3
  virtual void SetType(unsigned type) { m_type = type; }          // 4
  virtual void SetName(const std::string& name) { m_name = name; }  // 5
  virtual void SetAttributes(unsigned value) { m_attributes = value; }  // 6
  virtual std::string GetName() { return m_name; }                // 7
  virtual unsigned GetAttributes() { return m_attributes; }       // 8
  virtual unsigned GetType() { return m_type; }                   // 9

  // Row of the object in its table, -1 when it has none.
  double GetRecordNumber() const { return m_recordNumber; }
  void SetRecordNumber(double recordNumber) { m_recordNumber = recordNumber; }
  // The item type as stored, whatever GetType of a kind answers.
  unsigned GetItemType() const { return m_type; }
  // The rows the walk under way came to (store_walk.h).
  StoreWalkTrail& WalkTrail() { return m_walkTrail; }

 protected:
  ~CMessageFolderItem() = default;

 private:
  double m_id = 0;
  double m_parentId = 0;
  std::string m_name;
  unsigned m_attributes = 0;
  unsigned m_type = 0;
  double m_recordNumber = -1;
  StoreWalkTrail m_walkTrail;
};

class CMessageFolder : public CMessageFolderItem {
 public:
  // A folder of the provider's store (adds a reference to it).
  explicit CMessageFolder(CStorageProvider* provider);
  // A folder of the same store as the given one.
  explicit CMessageFolder(CMessageFolder* sameStore);
  CMessageFolder(const CMessageFolder& other);
  CMessageFolder& operator=(const CMessageFolder&) = delete;

  // Domains (message_domain.cpp).
  virtual CMessageDomain* GetFirstDomain();                                      // 10
  [[nodiscard]] virtual int GetNextDomain(CMessageDomain* domain);                             // 11
  [[nodiscard]] virtual int AddDomain(CMessageDomain* domain, bool pulse);                     // 12
  [[nodiscard]] virtual int ReplaceDomain(CMessageDomain* domain, bool pulse);                 // 13
  [[nodiscard]] virtual int DeleteDomain(CMessageDomain* domain, bool pulse);                  // 14
  virtual CMessageDomain* FindDomain(double id);                                 // 15
  virtual CMessageDomain* FindDomain(const std::string& name);                   // 16
  // Boxes (message_box_ops.cpp).
  [[nodiscard]] virtual int AddBox(CMessageDomain* domain, CMessageBox* box, bool pulse);      // 17
  virtual CMessageBox* GetFirstBox(CMessageDomain* domain, unsigned type);       // 18
  virtual CMessageBox* GetFirstBox(CMessageDomain* domain);                      // 19
  [[nodiscard]] virtual int GetNextBox(CMessageDomain* domain, unsigned type, CMessageBox* box);  // 20
  [[nodiscard]] virtual int GetNextBox(CMessageDomain* domain, CMessageBox* box);              // 21
  [[nodiscard]] virtual int ReplaceBox(CMessageBox* box, bool pulse);                          // 22
  [[nodiscard]] virtual int ReplaceBox(CMessageDomain* domain, CMessageBox* box, bool pulse);  // 23
  [[nodiscard]] virtual int DeleteBox(double id);                                              // 24
  [[nodiscard]] virtual int DeleteBox(CMessageDomain* domain, CMessageBox* box, bool pulse);   // 25
  virtual CMessageBox* FindBox(double id);                                       // 26
  // The box of that name (matched without regard to case), or null.
  virtual CMessageBox* FindBox(CMessageDomain* domain, const std::string& name);  // 27
  virtual ~CMessageFolder();                                                     // 28
  virtual CMessageBox* NewBox(unsigned type);                                    // 29
  virtual CMessageDomain* NewDomain();                                           // 30
  virtual void ReleaseStoreObject(CMLMembers* members);                          // 31
  virtual void ReleaseStoreObject(CMessageEnvelope* envelope);                   // 32
  virtual void ReleaseStoreObject(CMessageDomain* domain);                       // 33
  virtual void ReleaseStoreObject(CMessageBox* box);                             // 34
  virtual void ReleaseStoreObject(CMessageFolder* folder);                       // 35
  // The folder tree (message_folder.cpp).
  virtual CMessageFolder* NewFolder();                                           // 36
  [[nodiscard]] virtual int AddFolder(CMessageFolder* folder);                                 // 37
  virtual CMessageFolder* GetFirstFolder();                                      // 38
  virtual CMessageFolder* GetFirstFolder(CMessageFolder* parent);                // 39
  [[nodiscard]] virtual int GetNextFolder(CMessageFolder* folder);                             // 40
  [[nodiscard]] virtual int GetNextFolder(CMessageFolder* parent, CMessageFolder* folder);     // 41
  [[nodiscard]] virtual int ReplaceFolder(CMessageFolder* folder);                             // 42
  [[nodiscard]] virtual int DeleteFolder(CMessageFolder* folder);                              // 43
  virtual CMessageFolder* FindFolder(double id);                                 // 44
  virtual CMessageFolder* FindFolder(const std::string& name);                   // 45
  // Envelopes (message_folder_envelope.cpp).
  virtual CMessageEnvelope* NewEnvelope(CMessage* message);                      // 46
  virtual CMessageEnvelope* NewEnvelope();                                       // 47
  [[nodiscard]] virtual int AddEnvelope(CMessageEnvelope* envelope);                           // 48
  virtual CMessageEnvelope* GetFirstEnvelope();                                  // 49
  [[nodiscard]] virtual int GetNextEnvelope(CMessageEnvelope* envelope);                       // 50
  [[nodiscard]] virtual int ReplaceEnvelope(CMessageEnvelope* envelope);                       // 51
  [[nodiscard]] virtual int DeleteEnvelope(CMessageEnvelope* envelope);                        // 52
  [[nodiscard]] virtual int MoveEnvelope(CMessageEnvelope* envelope, CMessageFolder* folder);  // 53
  [[nodiscard]] virtual int CopyEnvelope(CMessageEnvelope* envelope, unsigned long* uid);      // 54
  [[nodiscard]] virtual int AddMessageLock(CMessageEnvelope* envelope);                        // 55
  [[nodiscard]] virtual int LockMessages();                                                    // 56
  [[nodiscard]] virtual int UnlockMessages();                                                  // 57
  [[nodiscard]] virtual long CountMessages();                                                  // 58

  // Adds one envelope per recipient, each a copy of `like` (message, type,
  // state, trace lines) with the recipient's address, their UIDs taken as
  // one run: a mailing list's copies for its members. The number added;
  // the ones added before a failure stay (their UIDs are never given again).
  // With `firstUid` (from ReserveItemUIDs) the copies take that run's
  // UIDs instead.
  [[nodiscard]] int AddEnvelopeCopies(const CMessageEnvelope& like, const std::vector<CAddress>& recipients,
                                      unsigned long firstUid = 0);
  // Takes `count` UIDs of this folder for envelopes added later
  // (AddEnvelopeCopies): the first, or 0 on failure. They come from a run
  // the process reserved beforehand (TakeReservedFolderUIDs), whose counter
  // reaches the disk with the next message's files, before any row carries
  // one of them: a commit's envelopes and their UIDs' counter need no round
  // of their own.
  unsigned long ReserveItemUIDs(unsigned long count);
  // Changes the envelope with the folder's `uid` under its row's lock: the
  // row is read again once locked and `change` is given what it holds then,
  // so that a change another session or program made meanwhile is kept
  // (two sessions adding different flags to one message both stay). A
  // `change` that returns false writes nothing. 1 done, -1 no such
  // envelope (any more), 0 failed.
  [[nodiscard]] int UpdateEnvelope(unsigned long uid, const std::function<bool(CMessageEnvelope&)>& change);

  // Envelope searches of this folder (message_envelope_ops.cpp). GetFirst
  // gives a new envelope or null; GetNext refills the one it is given and
  // returns 1, or 0 at the end leaving it as it was. An envelope deleted or
  // moved away during a walk does not stop the walk.
  // The envelopes in one state, grouped by domain and box.
  CMessageEnvelope* GetFirstEnvelope(unsigned state);
  [[nodiscard]] int GetNextEnvelope(unsigned state, CMessageEnvelope* envelope);
  // ... in one state for one recipient domain (letter case ignored).
  CMessageEnvelope* GetFirstEnvelope(unsigned state, const std::string& domain);
  [[nodiscard]] int GetNextEnvelope(unsigned state, const std::string& domain, CMessageEnvelope* envelope);
  // The envelope of the message for the recipient in the state, or null.
  CMessageEnvelope* FindEnvelope(double messageId, unsigned state, CAddress* address);
  // The envelope with the UID in this folder, or null.
  CMessageEnvelope* FindEnvelope(unsigned long uid);
  // The envelopes of one message in every folder.
  CMessageEnvelope* GetFirstEnvelope(CMessage* message);
  [[nodiscard]] int GetNextEnvelope(CMessage* message, CMessageEnvelope* envelope);
  // Every envelope of this folder in the order of their UIDs, read in one
  // pass from the rows (the FLDRUID tag), without the memo: what an IMAP
  // session keeps of a folder, and a POP3 listing. A row whose UID is not
  // above the one before (none, or one another row has: only a damaged
  // table holds them) is left out unless `everyRow`. 1, or 0 when the
  // table failed.
  [[nodiscard]] int ListEnvelopesByUID(std::vector<CEnvelopeSummary>* out, bool everyRow = false);
  // The same, each row handed to `take` as it is read (its working arrays
  // give their memory back to the system as they go); when the listing
  // starts over (its rows read one by one after a change met under way),
  // `take` gets null first: the rows it took before are to be forgotten.
  // `expect`, when given, is told first how many rows the index names (at
  // most that many come, unless the listing starts over).
  [[nodiscard]] int ListEnvelopesByUID(const std::function<void(const CEnvelopeSummary*)>& take,
                                       bool everyRow = false, const std::function<void(size_t)>& expect = {});
  // Sets the box's last access date and writes it into the box's row alone
  // (message_box_ops.cpp): the row's other fields, the box's side files
  // and folders are left as they are, and nothing is synced, so the date
  // reaches the disk with the table's next sync or the system's write-back
  // (a reader that never changes the box makes no durable write). 1, or 0
  // when the row cannot be found or written (nothing changed).
  [[nodiscard]] int WriteBoxAccessDate(CMessageBox* box, double date);
  // The row of a box whose row was lost while its folders stand, written
  // anew with the box's own id (message_box_ops.cpp); no folder is made.
  // 1, or 0 with nothing written (a box of that id or address is there).
  [[nodiscard]] int RestoreBoxRow(CMessageDomain* domain, CMessageBox* box);

  // The id as "%07I64X".
  std::string GetIDAsStr();
  // IMAP UIDs of this folder: take the next (never repeated, also between
  // processes) or peek at it. 0 on failure.
  unsigned long GetNewItemUID();
  unsigned long GetNextItemUID();
  CStorageProvider* GetProvider() const { return m_provider; }

  // A typed box object for the type (box_factory.cpp), bound to this
  // store; no id, no row.
  CMessageBox* MakeTypedMessageBox(unsigned type);

 protected:
  // Loads the current row of Folders4 / MsgBoxes4 / Domains.
  void SetFolderRecord(CMessageFolder* folder);
  void SetMessageBoxRecord(CMessageBox* box, CMessageDomain* domain);
  void SetDomainRecord(CMessageDomain* domain);
  // Pulses the store-changed event when asked.
  static void PulseWhen(bool pulse);
  // Deletes every envelope row whose folder is folderId (and the message of
  // an envelope that was its last). 1, or 0 when the table failed.
  [[nodiscard]] int DeleteFolderEnvelopes(double folderId);
  // Deletes the folder's sub-tree: sub-folders at any depth with their
  // envelopes, then the folder's own envelopes and row. 1 or 0.
  [[nodiscard]] int DeleteFolderTree(CMessageFolder* folder, int depth = 0);

 private:
  void WriteFolderRow(CMessageFolder* folder);
  [[nodiscard]] int WriteBoxRow(CMessageBox* box);
  [[nodiscard]] int WriteDomainRow(CMessageDomain* domain);
  [[nodiscard]] int AddSystemBoxes(CMessageDomain* domain);
  [[nodiscard]] int AddBoxFolders(CMessageBox* box);
  // The box's row appended (AddBox without its folders).
  [[nodiscard]] int AppendBoxRow(CMessageDomain* domain, CMessageBox* box);
  [[nodiscard]] int FindBoxRow(CMessageBox* box, bool byRecordNumber);

  CStorageProvider* m_provider;
};
