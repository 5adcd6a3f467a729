// store/message_box.cpp - the common mailbox object: names, password,
// flags, templates, kind data and the box's folder and domain.
#include "store/message_box.h"

#include <cstring>

#include "platform/file.h"
#include "store/message_domain.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "store/text_internal.h"

// Filled with blanks here because m_accessDate has no initializer of its own and eight blanks are
// what GetAccessDate takes for an unset date.
CMessageBox::CMessageBox(CStorageProvider* provider) : CMessageFolder(provider) { m_accessDate.fill(' '); }

CMessageBox::CMessageBox(const CMessageBox& other) = default;

CMessageBox::~CMessageBox() = default;

void CMessageBox::SetName(const std::string& name) {
  const std::string text = store_text::TrimmedRight(name);
  m_address.SetName(text);
  CMessageFolderItem::SetName(text);
}

void CMessageBox::SetBox(const std::string& box) { m_address.SetBox(box); }

int CMessageBox::SetPassword(const std::string& password) {
  return BoundStorePassword(password, "box " + GetInternetEmailAddress(), m_password);
}

void CMessageBox::SetAccessDate(double date) { std::memcpy(m_accessDate.data(), &date, sizeof date); }

double CMessageBox::GetAccessDate() const {
  // This test has to come before the copy: eight blank bytes read as a double give a tiny number
  // that is not 0 (about 6e-154).
  if (m_accessDate == std::array<char, kDateFieldWidth>{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}) return 0;
  double date = 0;
  std::memcpy(&date, m_accessDate.data(), sizeof date);
  return date;
}

void CMessageBox::SetRawAccessDate(const char* bytes) { std::memcpy(m_accessDate.data(), bytes, kDateFieldWidth); }

std::string CMessageBox::GetBoxIDAsStr() { return "B" + GetIDAsStr(); }

std::string CMessageBox::MakeBoxDirPath() {
  // The id is written in hex, so a box with id 26 gets the folder "B000001A/" under the store
  // folder.
  const std::string path = GetProvider()->MakeStoreFilePath(GetBoxIDAsStr() + "/");
  std::string error;
  // A failure is only logged and the path is returned all the same, so a caller cannot tell from
  // the result whether the folder exists.
  if (!platform::MakeFolderPath(path, &error)) StoreLog(kLogError, "Cannot make the box folder " + path + ": " + error);
  return path;
}

CMessageFolder* CMessageBox::GetRootFolder() { return FindFolder(GetID()); }

CMessageDomain* CMessageBox::GetDomain() { return FindDomain(GetParentID()); }
