// processing/virus_scan.h - the virus-scan hook of the router's pass: every
// part of each waiting message is written to a temporary file and judged
// by an outside scanner; an infected message leaves the in-box with all its
// envelopes, a warning from "viruswarn.tpl" goes to the postmaster, the
// sender and the recipients as configured, and a copy can be kept in a
// quarantine folder.
// Contract: one CVirusScanHook belongs to the route thread; VirusScanBegin
// reads the settings at each pass, VirusScanEnvelope judges one envelope,
// VirusScanEnd closes the pass. A scanner that cannot run, fails or passes
// its time limit (it is then killed with its children) leaves the message
// clean, logged at level 4. Nothing throws.
//
// Settings, section "VirusScanner" (a missing value keeps the one before):
//   "EnableScan"       scanning on when not 0
//   "ID"               1: the scanner command; 2: a resident on-access
//                      scanner, seen only in what it does to the files
//   "Action"           2: export an infected message into the quarantine
//                      folder before it is removed; other: remove only
//   "WarnPostmaster", "PostmasterMailTo", "WarnSender", "WarnRecipient"
//   "QuaranteenPath"   the quarantine folder (made when set)
//   "ScanTempPath"     the folder of the part files (default: the store
//                      folder's "ScanTemp/"; made when missing)
//   "ScanCommand"      kind 1: the command, words split at blanks (a word
//                      in double quotes may hold blanks); "$FILE$" stands
//                      for the part file, else the file is the last word.
//                      Exit code 1 means infected, 0 clean, anything else
//                      a failure of the scanner; each output line naming
//                      the file is a finding.
//   "ScanTimeout"      kind 1: milliseconds one file may take (default
//                      60000)
// and "General" "VirusScanWait" (milliseconds, default 500): how long the
// on-access check watches a file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CMessage;
class CMessageEnvelope;
class CMessageStore;

inline constexpr uint32_t kVirusScannerCommand = 1;
inline constexpr uint32_t kVirusScannerOnAccess = 2;
inline constexpr uint32_t kVirusActionQuarantine = 2;
inline constexpr uint32_t kVirusInfectedExitCode = 1;
inline constexpr uint32_t kDefaultScanTimeoutMs = 60000;
inline constexpr uint32_t kDefaultVirusScanWaitMs = 500;

// Texts of the scanner's log lines and reports.
inline constexpr unsigned kIdsScannerMissing = 900;   // %s why
inline constexpr unsigned kIdsScannerFinding = 906;   // %s the scanner's words
inline constexpr unsigned kIdsScannerError = 907;     // %d the exit code
inline constexpr unsigned kIdsOnAccessFinding = 911;  // %d the error code

struct VirusScanSettings {
  uint32_t enableScan = 0;
  uint32_t id = 0;
  uint32_t action = 0;
  uint32_t warnPostmaster = 0;
  std::string postmasterMailTo;
  uint32_t warnSender = 0;
  uint32_t warnRecipient = 0;
  std::string quarantinePath;
  std::string scanTempPath;
  std::string scanCommand;
  uint32_t scanTimeoutMs = kDefaultScanTimeoutMs;
  uint32_t scanWaitMs = kDefaultVirusScanWaitMs;
};

// The scanner kinds this machine offers, in the order found: the scanner
// command (kind 1) when "ScanCommand" names a program that can be run, and
// always the on-access kind 2 (the settings pages list them). 1.
int VirusScanFindScanners(std::vector<uint32_t>& kinds);
// The scanner command as set ("VirusScanner" "ScanCommand"; empty: none).
std::string VirusScanCommand();

class CVirusScanHook {
 public:
  // Reads the settings, makes the folders and, for the command kind, checks
  // that its program can be run. True only for the on-access kind.
  bool VirusScanBegin();
  // 1 when the envelope's message was infected and has been dealt with
  // (its envelopes are gone from the in-box); 0 for a clean message, with
  // scanning off or without a scanner.
  int VirusScanEnvelope(CMessageStore& store, CMessageEnvelope& envelope, CMessage& message);
  void VirusScanEnd();
  // After VirusScanBegin: at the first pass and whenever the scanner's
  // settings changed since, runs the scanner command once on a clean file
  // of its own. A scanner that cannot scan (not set, not found, an exit
  // code but 0 or 1 such as clamscan's 2 without a signature database, a
  // time-out) is reported once for those settings: in the log (and so on
  // standard error where that is watched) and by a notice to the
  // postmaster. Mail is still delivered, unscanned. The report's text, ""
  // when the scanner scans or nothing was checked.
  std::string CheckScanner(CMessageStore& store);

  const VirusScanSettings& Settings() const { return m_settings; }

 private:
  enum class Verdict { Clean, Infected };
  struct PartFile;

  void ReadSettings();
  bool VirusScannerCreate();
  void VirusScannerRelease() { m_hasScanner = false; }
  Verdict ScanMessage(CMessage& message, std::string& report);
  Verdict ScanFile(const PartFile& file, std::string& report);
  Verdict ScanWithCommand(const std::string& path, std::string& report);
  // Why the scanner cannot scan; "" when it can.
  std::string WhyScannerCannotScan();
  Verdict WatchOnAccess(const std::string& path, const std::string& partName, std::string& report);
  void DealWithInfected(CMessageStore& store, CMessageEnvelope& envelope, CMessage& message,
                        const std::string& report);

  VirusScanSettings m_settings;
  bool m_hasScanner = false;
  std::string m_scannerProblem;   // why VirusScannerCreate found no scanner
  std::string m_checkedSettings;  // the settings CheckScanner last checked
};
