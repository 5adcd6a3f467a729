// console/shell/support_report.h - the support report: facts about the
// machine and the running program in one text (the program's version, the
// system from uname, the modules the process has loaded from its own
// /proc/self/maps), with a note of the administrator's, copied to the
// clipboard or mailed through the server to the maker's support address.
// Contract: user-interface thread. Building the report reads only this
// process's files; nothing in it throws.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/dialog_model.h"

namespace console {

// One module of the process: a file mapped into it.
struct LoadedModule {
  std::string name;  // the file's name
  std::string path;  // its full path
  uint64_t loadAddress = 0;    // the lowest address it is mapped at
  uint64_t preferredBase = 0;  // where its headers ask to be loaded
  uint64_t size = 0;           // from the lowest to the highest mapped byte
  // The version in the file's name ("libx.so.1.2.3": 1, 2, 3, 0); none
  // when the name carries none.
  bool hasVersion = false;
  unsigned version[4] = {0, 0, 0, 0};
};

// The modules of a maps text (the form of /proc/<pid>/maps), in the order
// they are first mapped; only files (paths starting with "/") that are
// executable somewhere count. preferredBase is left 0.
std::vector<LoadedModule> ParseProcessMaps(const std::string& maps);
// This process's modules with their preferred bases read from their ELF
// headers in memory (0 when the headers cannot be read or are not ELF);
// empty when /proc/self/maps cannot be read.
std::vector<LoadedModule> LoadedModules(bool* available = nullptr);
// The module lines of the report.
std::string FormatModuleList(const std::vector<LoadedModule>& modules);

// What uname says, as the report gives the operating system.
struct SystemName {
  std::string sysname, release, machine;
};
bool ReadSystemName(SystemName& out);
std::string DescribeSystem(const SystemName& name);

// The whole report text (without the administrator's note).
std::string BuildSupportReport();

class CSupportReportDlg : public CDialogModel {
 public:
  enum : int { kReport = 1553, kNote = 1667, kCopy = 1669, kSend = 1670 };
  CSupportReportDlg();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  // Note, CRLF, report: what Copy and Send give.
  std::string FullText();
  // The report shown (set by OnInitDialog; tests may set it).
  std::string m_report;
  std::string m_note;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void Send();
};

// Where Send mails the report: General\SupportAddress, else the maker's.
std::string SupportAddress();
inline constexpr const char* kDefaultSupportAddress = "support@corvane.example";

// Opens the report modally (the frame's command).
void RunSupportReport(class CConsoleContext& context);

}  // namespace console
