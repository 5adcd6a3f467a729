// imap/imap_store.cpp - the store adapter: accounts and boxes.
#include "imap/imap_store.h"

#include <cstring>

#include "store/address.h"
#include "store/message_box.h"
#include "store/message_store.h"

CImapStore::CImapStore(const std::string& storeFolder) : m_storePath(storeFolder) {
  m_store = vqGetMessageStore(storeFolder.c_str());
}

CImapStore::~CImapStore() {
  ReleaseBox();
  if (m_store != nullptr) vqReleaseMessageStore(m_store);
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
