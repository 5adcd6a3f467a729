// tests/fuzz/fuzz_store.cpp - see fuzz_store.h.
#include "tests/fuzz/fuzz_store.h"

#include <filesystem>

#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_folder.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "tests/fuzz/fuzz_support.h"

FuzzStore::FuzzStore() { Rebuild(); }

FuzzStore::~FuzzStore() { Close(); }

// The root goes before the folder is removed, so the store is no longer held open through it.
// m_store only borrows from m_root and is cleared with it. On the constructor's first pass
// m_storePath is still empty and nothing is removed; later removal errors are dropped.
void FuzzStore::Close() {
  m_root.reset();
  m_store = nullptr;
  if (!m_storePath.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(m_storePath).parent_path(), ignored);
  }
}

// Starts over with a store that holds one domain and two boxes. Pointers taken from the previous
// store are invalid afterwards. A failed step ends in FuzzSetupFailed instead of a return value.
void FuzzStore::Rebuild() {
  Close();
  // The counter gives each rebuild its own folder name: after store4 comes store5, so leftovers of
  // an earlier store cannot mix in.
  const std::string root = FuzzFolder() + "/store" + std::to_string(++m_generation);
  std::filesystem::create_directories(root);
  // The settings path is switched before the writes below, so that they land in this store's own
  // file.
  platform::SetRegistryFilePath(root + "/corvane.reg");
  ResetFolderCachesForTest();
  ResetPrimaryDomainCache();
  m_storePath = root + "/store/";
  // The sizes count the closing NUL: a text of 12 characters is written as 13 bytes.
  if (RegWriteSetting("General", "SpoolDir", kRegString, m_storePath.c_str(),
                      static_cast<uint32_t>(m_storePath.size() + 1)) != 1 ||
      RegWriteSetting("General", "PrimaryDomain", kRegString, kFuzzDomain,
                      static_cast<uint32_t>(std::string(kFuzzDomain).size() + 1)) != 1) {
    FuzzSetupFailed("settings of the store");
  }
  m_root = OpenStoreRoot(m_storePath);
  m_store = m_root.get();
  if (m_store == nullptr || m_store->CreateNewMessageStore(m_storePath) != 1) FuzzSetupFailed("new store");
  StoreHold<CMessageDomain> domain(m_store, m_store->NewDomain());
  if (!domain) FuzzSetupFailed("new domain");
  domain->SetName(kFuzzDomain);
  const int added = m_store->AddDomain(domain.get());
  // The result is already saved, so the hold can end here; AddBox looks the domain up again by
  // name and takes its own hold.
  domain.Reset();
  if (added != 1 || !AddBox("alice") || !AddBox("bob")) FuzzSetupFailed("domain and boxes");
}

// Needs the domain to be in the store already. The box joins it only once its password has been
// set.
bool FuzzStore::AddBox(const std::string& name) {
  StoreHold<CMessageDomain> domain(m_store, m_store->FindDomain(kFuzzDomain));
  if (!domain) return false;
  StoreHold<CMessageBox> box(m_store, m_store->NewBox(300));
  if (!box) return false;
  box->SetBox(name);
  box->SetName("Display " + name);
  return box->SetPassword(kFuzzPassword) && domain->AddBox(box.get(), false);
}

bool FuzzStore::PutMessage(const std::string& boxName, const std::string& header, const std::string& body) {
  StoreHold<CMessageBox> box(m_store, m_store->FindBox(boxName, kFuzzDomain));
  if (!box) return false;
  StoreHold<CMessageFolder> inbox(m_store, box->FindFolder(std::string("Inbox")));
  if (!inbox) return false;
  StoreHold<CMessage> message(m_store, m_store->NewMessage());
  if (!message) return false;
  message->Header() = header;
  bool ok = message->Create() && message->Write(body);
  // Close runs even when Create or Write failed; ok carries that failure past it.
  message->Close();
  ok = ok && m_store->AddMessage(message.get());
  if (ok) {
    StoreHold<CMessageEnvelope> envelope(m_store, inbox->NewEnvelope(message.get()));
    ok = envelope != nullptr;
    if (ok) {
      envelope->SetAddress(*box->GetAddress());
      ok = inbox->AddEnvelope(envelope.get()) == 1;
    }
  }
  return ok;
}

bool FuzzStore::QueueOut(const std::string& sender, const std::string& address, const std::string& body) {
  StoreHold<CMessage> message(m_store, m_store->NewMessage());
  if (!message) return false;
  // The id is read now because the message is released before the envelope, which refers to it by
  // id alone, is made.
  const double id = message->GetMessageID();
  // The header ends with the empty line that separates it from the body, so callers pass the body
  // alone.
  message->Header() = "From: " + sender + "\r\nTo: " + address + "\r\nSubject: out\r\n\r\n";
  bool ok = message->Create() && message->Write(body);
  message->Close();
  message->SetWhoFrom(sender);
  message->SetLength();
  ok = ok && m_store->AddMessage(message.get()) == 1;
  message.Reset();
  if (!ok) return false;
  StoreHold<CMessageBox> outBox(m_store, m_store->GetOutBox());
  if (!outBox) return false;
  StoreHold<CMessageEnvelope> envelope(m_store, outBox->NewEnvelope());
  if (!envelope) return false;
  envelope->SetMessageID(id);
  if (!envelope->SetInternetEmailAddress(address)) return false;
  return outBox->AddEnvelope(envelope.get()) == 1;
}
