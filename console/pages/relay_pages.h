// console/pages/relay_pages.h - the pages of a listening service's record
// that the mail transport owns: relay control (who may relay, the approved
// servers and local ranges, the relay accounts), the DNS block lists, the
// SMTP and POP3 options; and the SMTP transport options of the server
// settings sheet.
// Contract: user-interface thread only. A service page works on the record
// its sheet holds (RecordOf gives it; none: the page shows and writes
// nothing of a record); the sheet saves the record. The side files named
// by the service's id (".svr", ".ipl", ".pwd", ".txt") are written on
// Apply. The SMTP server reads all of it when it builds a session.
// Field ids start at 10: 1 and 2 are the OK and Cancel buttons.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console/property_sheet.h"
#include "core/service_config.h"

namespace console {

// The side files of the services while the services page holds its
// changes: what a service's sheet writes, moves or removes is kept in a
// folder of its own below the store folder ("services.staged/<pid>-<n>/")
// and reaches the store folder only when the page is applied, so a sheet
// cancelled leaves the files as they were, and a running server never
// reads files that its service records do not name yet.
// Contract: user-interface thread only. Names are bare file names of the
// store folder ("<id>.ip"). A stage that is neither put in place nor
// discarded is discarded when it goes; a stage left by a program that
// ended meanwhile is removed by the next one made.
class CServiceSideFiles {
 public:
  // `storeFolder` ends with "/".
  explicit CServiceSideFiles(std::string storeFolder);
  ~CServiceSideFiles();
  CServiceSideFiles(const CServiceSideFiles&) = delete;
  CServiceSideFiles& operator=(const CServiceSideFiles&) = delete;
  // Where the file of the name is read: its staged copy, the store
  // folder's file, or (a name removed meanwhile) a path that does not exist.
  std::string ReadPath(const std::string& name) const;
  // Where the file of the name is written (its staged copy); "" when the
  // stage's folder cannot be made.
  std::string WritePath(const std::string& name);
  void Remove(const std::string& name);
  // The file of `from` (as read) goes to `to`; false when it cannot be
  // copied into the stage.
  bool Move(const std::string& from, const std::string& to);
  bool HasChanges() const { return !m_names.empty(); }
  // Puts every staged file in place (renamed over the store folder's);
  // false with the path that failed (the files put before it stay).
  bool PutInPlace(std::string& failed);
  // Removes the store folder's files of the names removed meanwhile, then
  // the stage; the stage is empty afterwards.
  void RemoveGone();
  // Forgets every change; the store folder is as it was.
  void Discard();

 private:
  std::string StagePath(const std::string& name) const { return m_stage + name; }
  enum class State { kStaged, kRemoved };
  std::string m_storeFolder;
  std::string m_stage;  // the stage's folder, with "/"
  std::map<std::string, State> m_names;
};

// A page of a service's sheet: it reaches the sheet's record through
// RecordOf (set by whoever builds the page into a sheet), and the service's
// side files through the services page's stage when the sheet has one
// (else in the store folder at once).
class CServiceRecordPage : public CPropertyPageModel {
 public:
  using RecordOf = std::function<CServiceConfig*(CPropertyPageModel& page)>;
  CServiceRecordPage(unsigned templateId, unsigned captionId) : CPropertyPageModel(templateId, captionId) {}
  void SetRecordOf(RecordOf recordOf) { m_recordOf = std::move(recordOf); }
  CServiceConfig* Record() { return m_recordOf ? m_recordOf(*this) : nullptr; }
  void SetSideFiles(CServiceSideFiles* files) { m_sideFiles = files; }

 protected:
  // The path of a side file to read or write, and its removal.
  std::string SideFileToRead(const std::string& name);
  std::string SideFileToWrite(const std::string& name);
  void RemoveSideFile(const std::string& name);

 private:
  RecordOf m_recordOf;
  CServiceSideFiles* m_sideFiles = nullptr;
};

// The same for a page that is no record page (the service page): through
// the stage when given, else in the store folder of the context (the bare
// name without a context).
std::string SideFileToRead(CConsoleContext* context, CServiceSideFiles* stage, const std::string& name);
std::string SideFileToWrite(CConsoleContext* context, CServiceSideFiles* stage, const std::string& name);
void RemoveSideFile(CConsoleContext* context, CServiceSideFiles* stage, const std::string& name);

class CSpamRelayingPage : public CServiceRecordPage {
 public:
  enum : int { kRestricted = 10, kLocalUsers, kPopAuth, kAuth, kMustAuth };
  CSpamRelayingPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;

 private:
  void ApplyEnableRules();
};

// Approved SMTP servers (id + ".svr") and local relay ranges (id + ".ipl").
class CSpamRelaying2Page : public CServiceRecordPage {
 public:
  enum : int { kUseServers = 10, kServers, kAddServer, kRemoveServer, kUseRanges, kRanges, kAddRange, kRemoveRange };
  CSpamRelaying2Page();
  bool OnInitDialog() override;
  bool OnSetActive() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  // How a host is resolved when it is added (ResolveHostName by default).
  std::function<bool(const std::string&)> m_resolve;

 private:
  void ApplyEnableRules();
  void ShowRows();
  std::vector<std::string> m_servers;
  std::vector<std::pair<std::string, std::string>> m_ranges;
  std::string m_serverFile, m_rangeFile;  // the names the lists were loaded from
};

// Relay accounts (id + ".pwd"): one line each, the name, a TAB and the
// enciphered password.
class CSpamRelaying3Page : public CServiceRecordPage {
 public:
  enum : int { kUseList = 10, kAccounts, kAdd, kRemove };
  // The longest line of the file (the server reads no more of a line).
  static constexpr size_t kMaxLine = 256;
  CSpamRelaying3Page();
  bool OnInitDialog() override;
  bool OnSetActive() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  // Tries and pause of the file's writing (bounded).
  int m_writeTries = 20;
  int m_writePauseMs = 100;

 private:
  void ApplyEnableRules();
  void ShowRows();
  std::vector<std::pair<std::string, std::string>> m_accounts;  // name, enciphered password
};

// The DNS block lists of the catalogue "antispam.dat" (program folder).
class CMapsRBLPage : public CServiceRecordPage {
 public:
  enum : int { kUseLists = 10, kLists, kDescription, kLink };
  CMapsRBLPage();
  bool OnInitDialog() override;
  bool OnSetActive() override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  // The catalogue file; empty: "antispam.dat" in the program folder.
  std::string m_catalogue;
  // Rows: the list's name and its whole line; checks in State(kLists).
  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  std::vector<std::string> m_lines;
};

class CPOP3OptionsPage : public CServiceRecordPage {
 public:
  enum : int { kApop = 10 };
  CPOP3OptionsPage();
  bool OnInitDialog() override;
  bool OnApply() override;
};

class CSMTPOptionsPage : public CServiceRecordPage {
 public:
  enum : int { kUseSize = 10, kSize, kNoIdSender, kSendWelcome, kWelcome };
  CSMTPOptionsPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  int32_t m_useSize = 0, m_size = 1500, m_noIdSender = 0, m_sendWelcome = 0;
  std::string m_welcome;
  std::string m_welcomeFile;  // the name it was read from
};

class CSMTPTransportOptionsPage : public CPropertyPageModel {
 public:
  enum : int { kUseRecips = 10, kRecips, kUseSpoof, kSpoofName, kAddress, kTimeout, kTimeoutLabel };
  CSMTPTransportOptionsPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  // The host's IPv4 addresses (the system's by default).
  std::function<std::vector<std::string>()> m_localAddresses;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  int32_t m_recips = 1, m_useRecips = 0, m_useSpoof = 0, m_timeout = 360;
  std::string m_spoofName, m_address;
  bool m_restartNotice = false;
};

}  // namespace console
