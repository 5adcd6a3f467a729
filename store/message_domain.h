// store/message_domain.h - CMessageDomain: a row of Domains, a folder whose
// boxes are the domain's mailboxes.
// Binding: the virtual operations are those of CMessageFolder in their
// order; the domain replaces GetType (0), ReplaceDomain, both FindDomain,
// ReplaceBox (box, bool), FindBox (id) and the destructor.
// Contract: domains come only from NewDomain, FindDomain and
// GetFirstDomain and are released through the store. The password is plain
// in memory, enciphered on disk.
#pragma once
#include <span>
#include <string>

#include "store/message_folder.h"

// A system box every new domain receives (AddSystemBoxes), in the order
// they are made: its type code, box name, display name and, for the two
// that pass their mail on (the mail system, the list server's alias), the
// box of the domain whose id their kind data holds.
struct DomainSystemBox {
  unsigned type;
  const char* box;
  const char* displayName;
  const char* destination;
};
std::span<const DomainSystemBox> DomainSystemBoxes();

class CMessageDomain : public CMessageFolder {
 public:
  CMessageDomain(const CMessageDomain& other) = default;
  CMessageDomain& operator=(const CMessageDomain&) = delete;

  unsigned GetType() override { return 0; }
  [[nodiscard]] int ReplaceDomain(CMessageDomain* domain, bool pulse) override;
  CMessageDomain* FindDomain(double id) override;
  CMessageDomain* FindDomain(const std::string& name) override;
  [[nodiscard]] int ReplaceBox(CMessageBox* box, bool pulse) override;
  CMessageBox* FindBox(double id) override;
  ~CMessageDomain() override;

  void SetUndeliverable(unsigned action) { m_undeliverable = action; }
  unsigned GetUndeliverable() const { return m_undeliverable; }
  void SetUndeliverableBoxID(double id) { m_undeliverableBoxId = id; }
  double GetUndeliverableBoxID() const { return m_undeliverableBoxId; }
  // Refuses (0, password unchanged, logged) a password longer than the
  // 32-byte block the store keeps.
  [[nodiscard]] int SetPassword(const std::string& password);
  std::string GetPassword() const { return m_password; }
  [[nodiscard]] int IsPassword(const std::string& text) const { return text == m_password ? 1 : 0; }
  double GetDomainID() { return GetID(); }

  // The box operations of this domain.
  [[nodiscard]] int AddBox(CMessageBox* box, bool pulse);
  CMessageBox* GetFirstBox();
  CMessageBox* GetFirstBox(unsigned type);
  [[nodiscard]] int GetNextBox(CMessageBox* box);
  [[nodiscard]] int GetNextBox(unsigned type, CMessageBox* box);
  CMessageBox* FindBox(const std::string& name);
  [[nodiscard]] int DeleteBox(CMessageBox* box, bool pulse);
  using CMessageFolder::AddBox;
  using CMessageFolder::DeleteBox;
  using CMessageFolder::FindBox;
  using CMessageFolder::GetFirstBox;
  using CMessageFolder::GetNextBox;
  using CMessageFolder::ReplaceBox;

 private:
  friend class CMessageFolder;
  explicit CMessageDomain(CStorageProvider* provider);

  unsigned m_undeliverable = 0;
  double m_undeliverableBoxId = 0;
  std::string m_password;
};
