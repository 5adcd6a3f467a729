// protocols/pullwick_accounts.h - the Pullwick accounts: the remote POP3
// accounts whose mail is fetched into the store, kept in "Pullwick.dat" in
// the store folder (with an older form under the settings' "Pullwick" key
// that can still be read), and the enabled flag "General" "PullwickEnabled".
// Contract: values, no threads of their own; Load and Save return 1 or 0.
// Save replaces "Pullwick.dat" whole or leaves it as it was.
#pragma once
#include <string>
#include <vector>

struct CPullwickAccount {
  CPullwickAccount();  // the defaults; UnknownTo is the server's postmaster

  int Enabled = 1;
  std::string UserID;
  std::string Password;  // plain text, as the file keeps it
  std::string POP3Server;
  std::string DeliverTo;
  int POPPort = 110;
  int LeaveCopy = 0;
  int APOP = 0;
  std::string UnknownTo;
  int UseDeleteAfterDays = 0;
  int DeleteAfterDays = 0;
  int UseLeaveOnList = 0;
  int UseMapToList = 0;
  int LeaveAllOnServer = 0;
};

class CPullwickAccountList {
 public:
  // The list of the store folder (the spool folder when empty).
  explicit CPullwickAccountList(std::string storeFolder = std::string());
  virtual ~CPullwickAccountList() = default;

  // Reads the enabled flag, then the accounts of "Pullwick.dat", or of the
  // older settings form when the file is missing. 1.
  int Load();
  // Writes the enabled flag and replaces "Pullwick.dat" with the accounts.
  // 1, or 0 when either could not be written (the file is then unchanged).
  int Save();
  const CPullwickAccount* GetAt(int index) const;
  int GetCount() const { return static_cast<int>(m_accounts.size()); }
  void Add(const CPullwickAccount& account) { m_accounts.push_back(account); }
  static std::string GetDisplayName(const CPullwickAccount& account);
  int IsEnabled() const { return m_enabled; }
  void SetEnabled(int enabled) { m_enabled = enabled; }
  std::string FilePath() const;

 private:
  std::string m_folder;
  int m_enabled = 1;
  std::vector<CPullwickAccount> m_accounts;
};
