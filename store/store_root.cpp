// store/store_root.cpp - the store root's messages: the rows of Msgs4 with
// their header files, the walk over every message, box lookup by address or
// envelope, and the release of messages.
// Decision: a message's row is always found by its id on the unique tag
// MSGID, never by a remembered record number, which goes stale when another
// process packs the table.
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/ole_date.h"
#include "store/address.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/message_envelope_row.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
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
    auto message = std::make_unique<CMessage>(GetPath());
    message->Initialize(id);
    message->SetCreateDate(platform::OleDateNow());
    std::error_code error;
    std::filesystem::create_directories(message->MsgSpoolPath(), error);
    if (error) {
      StoreLog(kLogError, "Cannot make the message folder " + message->MsgSpoolPath() + ": " + error.message());
      return nullptr;
    }
    return message.release();
  } catch (...) {
    StoreLog(kLogError, "Cannot make a new message in " + GetPath());
    return nullptr;
  }
}

int CMessageStore::AddMessage(CMessage* message) {
  if (message == nullptr) return 0;
  CStorageProvider* provider = GetProvider();
  DATA4* data = MessageTable(provider);
  if (data == nullptr) return 0;
  if (d4appendStart(data) != 0) return FailMessageWrite(provider, data);
  d4blank(data);
  WriteMessageRow(provider, message);
  if (d4append(data) != 0) return FailMessageWrite(provider, data);
  if (!message->Header().WriteHdr()) {
    // A row without its header file would name a message nobody can read.
    if (d4delete(data) != 0 || d4flush(data) != 0) provider->ClearEngineError();
    d4unlock(data);
    return 0;
  }
  if (d4flush(data) != 0) return FailMessageWrite(provider, data);
  d4unlock(data);
  return 1;
}

int CMessageStore::ReplaceMessage(CMessage* message) {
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
}

int CMessageStore::DeleteMessage(CMessage* message) {
  if (message == nullptr) return 0;
  CStorageProvider* provider = GetProvider();
  DATA4* data = MessageTable(provider);
  if (data == nullptr || !GoToMessageRow(provider, data, message->GetMessageID())) return 0;
  if (d4delete(data) != 0 || d4flush(data) != 0) return FailMessageWrite(provider, data);
  d4unlock(data);
  message->DeleteFile();
  return 1;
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
    return nullptr;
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
    return nullptr;
  }
}

int CMessageStore::GetNextMessage(CMessage* message) {
  if (message == nullptr) return 0;
  CStorageProvider* provider = GetProvider();
  DATA4* data = MessageTable(provider);
  if (data == nullptr) return 0;
  // The first id above the given one: the walk goes on even when that
  // message was deleted meanwhile.
  int rc = d4seekDouble(data, message->GetMessageID());
  if (rc == 0) rc = d4skip(data, 1);
  if (rc == r4after) rc = 0;
  if (rc != 0 || d4eof(data)) {
    if (rc < 0) provider->ClearEngineError();
    return 0;
  }
  LoadMessageRow(provider, message);
  return 1;
}

CMessageBox* CMessageStore::FindBox(CAddress* address) {
  if (address == nullptr) return nullptr;
  return FindBox(address->GetBox(), address->GetDomainName());
}

CMessageBox* CMessageStore::FindBox(CMessageEnvelope* envelope) {
  if (envelope == nullptr) return nullptr;
  return FindBox(envelope->GetBox(), envelope->GetDomainName());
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
