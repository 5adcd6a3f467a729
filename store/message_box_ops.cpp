// store/message_box_ops.cpp - the box operations of CMessageFolder over
// MsgBoxes4: the row mapping, add (with the box's folders), replace,
// delete (with its folders, envelopes and side files), find and the walks
// by domain and by type.
#include <cstring>
#include <memory>

#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_folder.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "store/store_walk.h"
#include "store/text_internal.h"
#include "tables/d4all.h"

namespace {

// The length is asked for separately, so a memo holding zero bytes comes back whole; a null
// pointer from the memo reads as empty text.
std::string MemoText(Field4& field) {
  FIELD4* f = field.field();
  const unsigned length = f4memoLen(f);
  const char* text = f4memoPtr(f);
  return text != nullptr ? std::string(text, length) : std::string();
}

}  // namespace

// Loads the box from whatever row of MsgBoxes4 is current, so the caller must have positioned the
// table first. The row keeps only the id of the domain; its name comes from the domain passed in,
// or from a lookup when that is null.
void CMessageFolder::SetMessageBoxRecord(CMessageBox* box, CMessageDomain* domain) {
  MsgBoxes4Fields& f = m_provider->Boxes();
  // The walks reuse one object for many rows, so the side files it has cached for the previous row
  // must be forgotten before the new row is read.
  box->Reset();
  std::string text;
  box->SetID(f4double(f.id.field()));
  ReadCharField(f.box, text);
  box->SetBox(text);
  box->SetParentID(f4double(f.domainId.field()));
  ReadCharField(f.name, text);
  box->SetName(text);
  // The stored field holds at most the 32 bytes SetPassword accepts.
  static_cast<void>(box->SetPassword(DecipherPasswordField(f.password)));
  box->SetType(static_cast<unsigned>(static_cast<long>(f.type)));
  box->SetArchiveStatus(static_cast<int>(static_cast<long>(f.archive)));
  box->SetAutoReplyStatus(static_cast<int>(static_cast<long>(f.useAutoText)));
  box->SetSignatureStatus(static_cast<int>(static_cast<long>(f.useSig)));
  // The date is copied as raw bytes, not as a number, so that the blanks of an unset date survive
  // the round trip.
  box->SetRawAccessDate(f.date.ptr());
  box->SetAutoReplyTemplate(MemoText(f.autoText));
  box->SetSignatureTemplate(MemoText(f.sigText));
  std::memcpy(box->GetData(), f.data.ptr(), kBoxDataWidth);
  box->SetRecordNumber(static_cast<double>(d4recNo(m_provider->Table(StoreTable::kMsgBoxes4))));
  if (domain != nullptr) {
    box->SetDomainName(domain->GetName());
  } else if (box->GetParentID() != 0) {
    std::unique_ptr<CMessageDomain> found(FindDomain(box->GetParentID()));
    if (found) box->SetDomainName(found->GetName());
  }
}

// Fills the fields of the current record but does not finish the change: callers pass the result
// to FinishChange, and AppendBoxRow also calls d4append. A new field has to be added both here and
// in SetMessageBoxRecord, or it is lost on the way.
int CMessageFolder::WriteBoxRow(CMessageBox* box) {
  MsgBoxes4Fields& f = m_provider->Boxes();
  // The password goes first because it is the step that can refuse; on 0 none of the other fields
  // has been assigned yet.
  if (!EncipherPasswordField(box->GetPassword(), f.password)) return 0;
  f.id.assignDouble(box->GetID());
  f.box.assign(box->GetBox().c_str());
  f.domainId.assignDouble(box->GetParentID());
  f.name.assign(box->CMessageFolderItem::GetName().c_str());
  f.type.assignLong(static_cast<long>(box->GetType()));
  f.archive.assignLong(box->GetArchiveStatus());
  f.useAutoText.assignLong(box->GetAutoReplyStatus());
  f.useSig.assignLong(box->GetSignatureStatus());
  const std::string autoText = box->GetAutoReplyTemplate();
  const std::string sigText = box->GetSignatureTemplate();
  // Assigned by length, as MemoText reads them, so the text is not cut at a zero byte.
  f4memoAssignN(f.autoText.field(), autoText.data(), static_cast<unsigned>(autoText.size()));
  f4memoAssignN(f.sigText.field(), sigText.data(), static_cast<unsigned>(sigText.size()));
  f.date.assign(box->RawAccessDate().data(), kDateFieldWidth);
  f.data.assign(reinterpret_cast<const char*>(box->GetData()), kBoxDataWidth);
  return 1;
}

// Writes the side files and the row, but no folders; AddBox adds those. A null domain leaves the
// parent id as the box already has it.
int CMessageFolder::AppendBoxRow(CMessageDomain* domain, CMessageBox* box) {
  if (!m_provider->OpenMsgBoxes4() || !m_provider->OpenFolders4()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kMsgBoxes4);
  m_provider->SelectTag(StoreTable::kMsgBoxes4, "ADDRESS");
  // Side files are saved before the append is started, so a failure here leaves no row behind.
  if (!box->SaveFiles()) return 0;
  if (d4appendStart(data) != 0) {
    m_provider->ClearEngineError();
    return 0;
  }
  // Starts from an empty record, so that nothing of the record buffered before shows up in the new
  // row.
  d4blank(data);
  if (domain != nullptr) box->SetParentID(domain->GetID());
  // A second box of one name in a domain, or a repeated id, is refused by
  // the unique tags.
  if (!m_provider->FinishChange(StoreTable::kMsgBoxes4, WriteBoxRow(box) && d4append(data) == 0)) return 0;
  // AddBox needs this number to find the row again if it has to take it back.
  box->SetRecordNumber(static_cast<double>(d4recNo(data)));
  return 1;
}

// Puts back the row alone: unlike AddBox it makes no folders, does not check the length of the
// name and sends no pulse.
int CMessageFolder::RestoreBoxRow(CMessageDomain* domain, CMessageBox* box) try {
  return AppendBoxRow(domain, box);
} catch (...) {
  StoreLogCaught("CMessageFolder::RestoreBoxRow");
  return 0;
}

// Adds the row first and the folders second, because the root folder takes the box's id and domain
// id. When the folders fail, the row, the folders made so far and the side files are removed
// again. The pulse goes out only once both parts exist.
int CMessageFolder::AddBox(CMessageDomain* domain, CMessageBox* box, bool pulse) try {
  // The BOX field would cut a longer name, and the box would answer to
  // another name than it was given (or clash with one alike in its start).
  if (box->GetBox().size() > kBoxNameWidth) {
    StoreLog(kLogError, "The new box \"" + box->GetBox() + "\" is refused: its name is longer than the " +
                              std::to_string(kBoxNameWidth) + " characters of the BOX field");
    return 0;
  }
  if (!AppendBoxRow(domain, box)) return 0;
  if (AddBoxFolders(box)) {
    PulseWhen(pulse);
    return 1;
  }
  // Nothing of a box that could not be made whole stays behind.
  StoreLog(kLogError, "Cannot make the folders of box " + box->GetInternetEmailAddress() +
                               "; the box is removed again");
  std::unique_ptr<CMessageFolder> root(FindFolder(box->GetID()));
  // A root folder that is not found counts as done, since AddBoxFolders may have failed before
  // making it.
  bool undone = !root || DeleteFolderTree(root.get());
  // The call stands to the left of "&& undone" here and in the next step, so that an earlier
  // failure does not keep the later removals from being tried.
  undone = box->RemoveFiles() && undone;
  undone = m_provider->GoToObjectRow(StoreTable::kMsgBoxes4, box->GetRecordNumber(), box->GetID()) &&
           m_provider->DeleteCurrentRow(StoreTable::kMsgBoxes4) && undone;
  if (!undone) {
    StoreLog(kLogError, "Cannot remove all of the half-made box " + box->GetInternetEmailAddress() +
                            "; what is left needs removing by hand");
  }
  // The object no longer stands for a row, so it must not keep the number of the one just removed.
  box->SetRecordNumber(-1);
  return 0;
} catch (...) {
  StoreLogCaught("CMessageFolder::AddBox");
  return 0;
}

// Makes the root folder under the domain and, for user and postmaster boxes, an Inbox below it.
// Returns 0 as soon as one step fails and leaves the clean-up to AddBox.
int CMessageFolder::AddBoxFolders(CMessageBox* box) {
  // Decision: the root folder always sits under the box's domain, however
  // the box was added, so that boxes of one name in two domains never
  // collide on the folder tag.
  CMessageFolder domainFolder(m_provider);
  // This object is never stored; it only carries the domain's id, so that AddFolder uses it as the
  // parent.
  domainFolder.SetID(box->GetParentID());
  CMessageFolder root(m_provider);
  // The root folder shares the box's id, which is what GetRootFolder searches for.
  root.SetID(box->GetID());
  root.CMessageFolderItem::SetType(kFolderTypeSystem);
  root.SetAttributes(kFolderAttributeSystem);
  root.CMessageFolderItem::SetName(box->GetBox());
  if (!domainFolder.AddFolder(&root)) return 0;
  if (box->GetType() != kBoxTypeUser && box->GetType() != kBoxTypePostmaster) return 1;
  std::unique_ptr<CMessageFolder> inbox(NewFolder());
  if (!inbox) return 0;
  inbox->CMessageFolderItem::SetType(kFolderTypeSystem);
  inbox->SetAttributes(kFolderAttributeSystem);
  inbox->CMessageFolderItem::SetName("Inbox");
  // The box is itself a CMessageFolder whose id equals that of its root folder, so a folder added
  // to the box lands under the root.
  return box->AddFolder(inbox.get());
}

int CMessageFolder::ReplaceBox(CMessageBox* box, bool pulse) try {
  // This form always finds the row by the id.
  const double recordNumber = box->GetRecordNumber();
  // With -1 in place GoToObjectRow has no row number to go by. On success the reload in the longer
  // form sets the current number; on failure the old one is put back below.
  box->SetRecordNumber(-1);
  const int rc = ReplaceBox(nullptr, box, pulse);
  if (rc == 0) box->SetRecordNumber(recordNumber);
  return rc;
} catch (...) {
  StoreLogCaught("CMessageFolder::ReplaceBox");
  return 0;
}

// Saves the side files, rewrites the whole row, renames the root folder to match and reloads the
// box. All fields are written from the object, so changes made to the row since the box was read
// are overwritten; WriteBoxAccessDate avoids that for the date.
int CMessageFolder::ReplaceBox(CMessageDomain* domain, CMessageBox* box, bool pulse) try {
  if (!m_provider->OpenMsgBoxes4() || !m_provider->OpenFolders4()) return 0;
  if (!box->SaveFiles()) return 0;
  // Positioned after SaveFiles and right before the write, because WriteBoxRow fills whichever row
  // is current.
  if (!m_provider->GoToObjectRow(StoreTable::kMsgBoxes4, box->GetRecordNumber(), box->GetID())) return 0;
  if (domain != nullptr) box->SetParentID(domain->GetID());
  if (!m_provider->FinishChange(StoreTable::kMsgBoxes4, WriteBoxRow(box) != 0)) return 0;
  std::unique_ptr<CMessageFolder> root(box->GetRootFolder());
  if (root) {
    CMessageFolder domainFolder(m_provider);
    domainFolder.SetID(box->GetParentID());
    root->CMessageFolderItem::SetName(box->GetBox());
    // The row is already written at this point, so a failed rename is logged and the replace still
    // counts as done.
    if (!domainFolder.ReplaceFolder(root.get())) {
      StoreLog(kLogDetail, "Cannot rename the root folder of box " + box->GetInternetEmailAddress());
    }
  }
  // Reading the row back gives the object what the fields really kept, together with its current
  // record number and domain name.
  SetMessageBoxRecord(box, domain);
  PulseWhen(pulse);
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::ReplaceBox");
  return 0;
}

// Changes one field of the row as it stands in the table, not as the box remembers it, so a
// password changed through another object in the meantime is kept.
int CMessageFolder::WriteBoxAccessDate(CMessageBox* box, double date) try {
  if (!m_provider->OpenMsgBoxes4()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kMsgBoxes4);
  if (!m_provider->GoToObjectRow(StoreTable::kMsgBoxes4, box->GetRecordNumber(), box->GetID())) return 0;
  // The date's 8 bytes as the row keeps them (see SetAccessDate).
  char raw[kDateFieldWidth];
  static_assert(sizeof date == kDateFieldWidth);
  std::memcpy(raw, &date, sizeof date);
  m_provider->Boxes().date.assign(raw, kDateFieldWidth);
  // The row as read just now with the date changed, under its lock for the
  // write; no flush, so no sync.
  if (d4update(data) != 0) {
    // The changed mark is dropped, or the engine would try to write the refused record again when
    // it next leaves the row.
    d4changed(data, 0);
    m_provider->ClearEngineError();
    return 0;
  }
  // The object takes the date only after the row has it, so a failure leaves the box with its old
  // date.
  box->SetAccessDate(date);
  box->SetRecordNumber(static_cast<double>(d4recNo(data)));
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::WriteBoxAccessDate");
  return 0;
}

int CMessageFolder::DeleteBox(double id) try {
  // Loading the box through FindBox yields the class of its kind, so that the right RemoveFiles
  // runs during the delete.
  std::unique_ptr<CMessageBox> box(FindBox(id));
  if (!box) return 0;
  return DeleteBox(nullptr, box.get(), true);
} catch (...) {
  StoreLogCaught("CMessageFolder::DeleteBox");
  return 0;
}

// Works from the outside in: folders and envelopes, then side files, then the row. The row goes
// last so that a failure on the way leaves a box that can still be found and deleted again.
int CMessageFolder::DeleteBox(CMessageDomain* domain, CMessageBox* box, bool pulse) try {
  (void)domain;
  if (box->GetType() == kBoxTypeQueue) return 0;
  if (!m_provider->OpenMsgBoxes4()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kMsgBoxes4);
  // Makes sure the box still has its row before anything that belongs to it is removed.
  if (!m_provider->GoToObjectRow(StoreTable::kMsgBoxes4, box->GetRecordNumber(), box->GetID())) return 0;
  // Decision: the root folder's own envelopes go too, with every folder
  // below it and their envelopes.
  std::unique_ptr<CMessageFolder> root(box->GetRootFolder());
  if (root && !DeleteFolderTree(root.get())) return 0;
  box->RemoveFiles();
  // Positioned a second time, because the memo changes and the delete below act on the current row
  // and the work in between may have moved it.
  if (!m_provider->GoToObjectRow(StoreTable::kMsgBoxes4, box->GetRecordNumber(), box->GetID())) return 0;
  MsgBoxes4Fields& f = m_provider->Boxes();
  f4memoAssign(f.autoText.field(), "");
  f4memoAssign(f.sigText.field(), "");
  // The emptied memos are flushed before the row is marked deleted, and a failed flush prevents
  // the delete.
  const int rc = m_provider->FinishChange(StoreTable::kMsgBoxes4, d4flush(data) == 0 && d4delete(data) == 0);
  if (rc != 0) PulseWhen(pulse);
  return rc;
} catch (...) {
  StoreLogCaught("CMessageFolder::DeleteBox");
  return 0;
}

CMessageBox* CMessageFolder::FindBox(double id) try {
  if (!m_provider->OpenMsgBoxes4()) return nullptr;
  DATA4* data = m_provider->Table(StoreTable::kMsgBoxes4);
  m_provider->SelectTag(StoreTable::kMsgBoxes4, "ID");
  // An exact hit returns 0. Any other result, such as stopping at the next higher id, counts as
  // not found.
  if (d4seekDouble(data, id) != 0) {
    m_provider->ClearEngineError();
    return nullptr;
  }
  // The type is read from the row first, because the object's class has to be chosen before its
  // fields can be filled. The caller owns the result.
  std::unique_ptr<CMessageBox> box(MakeTypedMessageBox(static_cast<unsigned>(f4long(m_provider->Boxes().type.field()))));
  if (!box) return nullptr;
  SetMessageBoxRecord(box.get(), nullptr);
  return box.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::FindBox");
  return nullptr;
}

CMessageBox* CMessageFolder::FindBox(CMessageDomain* domain, const std::string& name) try {
  if (!m_provider->OpenMsgBoxes4()) return nullptr;
  DATA4* data = m_provider->Table(StoreTable::kMsgBoxes4);
  m_provider->SelectTag(StoreTable::kMsgBoxes4, "ADDRESS");
  // Box names are kept in lower case: a name is matched without regard to
  // case (an envelope keeps its recipient's local part as it was sent).
  const std::string key = KeyNumber(domain != nullptr ? domain->GetID() : 0, kIdFieldWidth) +
                          KeyText(store_text::Lower(name), kBoxNameWidth);
  if (d4seek(data, key.c_str()) != 0) {
    m_provider->ClearEngineError();
    return nullptr;
  }
  std::unique_ptr<CMessageBox> box(MakeTypedMessageBox(static_cast<unsigned>(f4long(m_provider->Boxes().type.field()))));
  if (!box) return nullptr;
  SetMessageBoxRecord(box.get(), domain);
  return box.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::FindBox");
  return nullptr;
}

CMessageBox* CMessageFolder::GetFirstBox(CMessageDomain* domain) try {
  if (!m_provider->OpenMsgBoxes4()) return nullptr;
  m_provider->SelectTag(StoreTable::kMsgBoxes4, "DOMAIN");
  // Leaving the table at its end makes the first seek-next start a fresh search instead of going
  // on from some matching row.
  d4goEof(m_provider->Table(StoreTable::kMsgBoxes4));
  // One object serves the whole walk and a domain holds boxes of several kinds, so this is a plain
  // box that only carries each row's type. FindBox by id gives the typed object.
  auto box = std::make_unique<CMessageBox>(m_provider);
  if (!GetNextBox(domain, box.get())) return nullptr;
  return box.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::GetFirstBox");
  return nullptr;
}

// Moves the box on to the next row of the same domain. The place in the walk is kept in the box
// itself, as its record number and trail, so the same object must be passed each time. On 0 its
// fields still describe the last box found.
int CMessageFolder::GetNextBox(CMessageDomain* domain, CMessageBox* box) try {
  if (!m_provider->OpenMsgBoxes4()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kMsgBoxes4);
  m_provider->SelectTag(StoreTable::kMsgBoxes4, "DOMAIN");
  const double recNo = box->GetRecordNumber();
  // Other calls may have moved the table between two steps, so the walk first goes back to the row
  // the box came from.
  if (recNo > 0 && d4recNo(data) != static_cast<long>(recNo)) d4go(data, static_cast<long>(recNo));
  const double domainId = domain != nullptr ? domain->GetID() : 0;
  box->WalkTrail().Continue("DOMAIN " + FormatHexID(domainId), recNo);
  const StoreWalkWay way{[data, domainId] { return d4seekNextDouble(data, domainId); }, {}, {}};
  if (!StoreWalkArrive(m_provider, StoreTable::kMsgBoxes4,
                       "the boxes of domain " + FormatHexID(domainId) + " (tag DOMAIN)", box->WalkTrail(), way.step(),
                       way)) {
    return 0;
  }
  SetMessageBoxRecord(box, domain);
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::GetNextBox");
  return 0;
}

CMessageBox* CMessageFolder::GetFirstBox(CMessageDomain* domain, unsigned type) try {
  if (!m_provider->OpenMsgBoxes4()) return nullptr;
  m_provider->SelectTag(StoreTable::kMsgBoxes4, "TYPE");
  d4goEof(m_provider->Table(StoreTable::kMsgBoxes4));
  // All rows of this walk share one type, so unlike the walk by domain it can reuse an object of
  // the proper class.
  std::unique_ptr<CMessageBox> box(MakeTypedMessageBox(type));
  if (!box || !GetNextBox(domain, type, box.get())) return nullptr;
  return box.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::GetFirstBox");
  return nullptr;
}

int CMessageFolder::GetNextBox(CMessageDomain* domain, unsigned type, CMessageBox* box) try {
  if (!m_provider->OpenMsgBoxes4()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kMsgBoxes4);
  m_provider->SelectTag(StoreTable::kMsgBoxes4, "TYPE");
  // The key is the type, followed by the domain id only when a domain is given. Without one it is
  // just the front part of the tag's key, so the walk passes through every domain holding the
  // type, in order of domain id.
  std::string key = KeyNumber(type, kTypeFieldWidth);
  if (domain != nullptr) key += KeyNumber(domain->GetID(), kIdFieldWidth);
  const double recNo = box->GetRecordNumber();
  if (recNo > 0 && d4recNo(data) != static_cast<long>(recNo)) d4go(data, static_cast<long>(recNo));
  box->WalkTrail().Continue("TYPE " + key, recNo);
  const StoreWalkWay way{[data, key] { return d4seekNext(data, key.c_str()); }, {}, {}};
  if (!StoreWalkArrive(m_provider, StoreTable::kMsgBoxes4,
                       "the boxes of type " + std::to_string(type) + " (tag TYPE)", box->WalkTrail(), way.step(),
                       way)) {
    return 0;
  }
  // With a null domain each box has its own domain looked up, as the walk may cross from one to
  // the next.
  SetMessageBoxRecord(box, domain);
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::GetNextBox");
  return 0;
}
