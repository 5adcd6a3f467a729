// store/message_box.h - CMessageBox, the common mailbox record and object
// (a row of MsgBoxes4) that every box kind derives from.
// Binding: the virtual operations are those of CMessageFolder in their
// order, followed by RemoveFiles, SaveFiles and Reset; the kind data is
// stored whole, 4096 bytes, and each kind keeps its settings at fixed
// offsets in it.
// Contract: boxes are handed out by the store's operations (NewBox, FindBox,
// GetFirstBox) and released through the store. Box and domain names are
// kept in lower case; the password is plain in memory, enciphered on disk.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "store/address.h"
#include "store/message_folder.h"
#include "store/store_tables.h"

// Where an alias box (and the mail system box) keeps its destination box id
// in the kind data: a double.
inline constexpr unsigned kAliasDestinationOffset = 4;

class CMessageBox : public CMessageFolder {
 public:
  // A plain box of type 0 bound to the provider's store; no id, no row.
  explicit CMessageBox(CStorageProvider* provider);
  CMessageBox(const CMessageBox& other);
  CMessageBox& operator=(const CMessageBox&) = delete;

  void SetType(unsigned type) override { m_boxType = type; }
  // Display name with trailing white space removed; also the item name.
  void SetName(const std::string& name) override;
  unsigned GetType() override { return m_boxType; }
  // A box holds no domains.
  CMessageDomain* GetFirstDomain() override { return nullptr; }
  int GetNextDomain(CMessageDomain*) override { return 0; }
  ~CMessageBox() override;
  // Side files of the kind: remove them, write them, forget cached ones.
  [[nodiscard]] virtual int RemoveFiles() { return 1; }
  [[nodiscard]] virtual int SaveFiles() { return 1; }
  [[nodiscard]] virtual int Reset() { return 1; }

  // Box name: trailing white space removed, lower-cased.
  void SetBox(const std::string& box);
  std::string GetBox() const { return m_address.GetBox(); }
  std::string GetDomainName() const { return m_address.GetDomainName(); }
  void SetDomainName(const std::string& domain) { m_address.SetDomainName(domain); }
  void SetAddress(const CAddress& address) { m_address = address; }
  CAddress* GetAddress() { return &m_address; }
  std::string GetInternetEmailAddress() const { return m_address.GetInternetEmailAddress(); }
  std::string GetInternetEmailAddressFull(int quote) const { return m_address.GetInternetEmailAddressFull(quote); }

  // Trailing white space removed. Refuses (0, password unchanged, logged) a
  // password longer than the 32-byte block the store keeps.
  [[nodiscard]] int SetPassword(const std::string& password);
  std::string GetPassword() const { return m_password; }
  // 1 on an exact, case-sensitive match.
  int IsPassword(const std::string& text) const { return text == m_password ? 1 : 0; }

  void SetArchiveStatus(int status) { m_archive = status; }
  int GetArchiveStatus() const { return m_archive; }
  void SetAutoReplyStatus(int status) { m_autoReply = status; }
  int GetAutoReplyStatus() const { return m_autoReply; }
  void SetSignatureStatus(int status) { m_signature = status; }
  int GetSignatureStatus() const { return m_signature; }
  void SetAutoReplyTemplate(const std::string& text) { m_autoReplyTemplate = text; }
  std::string GetAutoReplyTemplate() const { return m_autoReplyTemplate; }
  void SetSignatureTemplate(const std::string& text) { m_signatureTemplate = text; }
  std::string GetSignatureTemplate() const { return m_signatureTemplate; }
  // OLE date; an unset one reads as 0.
  void SetAccessDate(double date);
  double GetAccessDate() const;
  void SetDomainID(double id) { SetParentID(id); }
  double GetDomainID() { return GetParentID(); }
  // The 4096 bytes of kind data.
  uint8_t* GetData() { return m_data.data(); }
  const uint8_t* GetData() const { return m_data.data(); }
  // "B" and the id as "%07I64X".
  std::string GetBoxIDAsStr();
  // Store folder + GetBoxIDAsStr + "/", created when missing.
  std::string MakeBoxDirPath();
  // The box's root folder (same id), or null; released by the caller.
  CMessageFolder* GetRootFolder();
  // The box's domain, or null; released by the caller.
  CMessageDomain* GetDomain();

  // Raw row bytes, for the row mapping.
  const std::array<char, kDateFieldWidth>& RawAccessDate() const { return m_accessDate; }
  void SetRawAccessDate(const char* bytes);

 private:
  std::string m_password;
  unsigned m_boxType = 0;
  int m_archive = 0;
  int m_autoReply = 0;
  std::string m_autoReplyTemplate;
  int m_signature = 0;
  std::string m_signatureTemplate;
  std::array<char, kDateFieldWidth> m_accessDate;  // 8 blanks when unset
  std::array<uint8_t, kBoxDataWidth> m_data{};
  CAddress m_address;
};
