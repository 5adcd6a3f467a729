// console/pages/corp_policy_sheet.h - the corporate policy sheet: the
// virus-scan hook's settings, the rules of the in-box and of the out-box,
// and the daily housekeeping.
// Contract: user-interface thread only. Each page reads its data when it
// is first shown and writes at Apply: the "VirusScanner" settings, the
// boxes' rule files ("<box id>.rul" in the store folder, each rewritten
// whole) and "housekeeping.dat" (written beside the old file and renamed
// over it; a file that cannot be written is said, keeps the page open and
// leaves the old file and "General" "HouseKeepingDT" as they were). The
// router reads all three at its next pass.
//
// "housekeeping.dat" (archive layout, little-endian): u32 version (1), u32
// enabled, u32 age limit in days, u32 export first, the export folder
// (counted text), u32 use the exclusion list, u32 count, that many
// "box@domain" (counted texts).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/property_sheet.h"
#include "processing/mail_rule.h"

namespace console {

class CCorpPolicyVirusScan : public CPropertyPageModel {
 public:
  enum : int {
    kEnable = 1,
    kScanner = 2,
    kWarnPostmaster = 3,
    kPostmasterAddress = 4,
    kWarnSender = 5,
    kWarnRecipient = 6,
    kActionRemove = 7,
    kActionQuarantine = 8,
    kQuarantineFolder = 9,
    kQuarantineBrowse = 10,
    kScanFolder = 11,
    kScanBrowse = 12,
  };
  CCorpPolicyVirusScan();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;

  int32_t m_enableScan = 0;
  int32_t m_warnPostmaster = 1;
  std::string m_postmasterMailTo;
  int32_t m_warnSender = 1;
  int32_t m_warnRecipient = 1;
  std::string m_quarantinePath;
  std::string m_scanTempPath;
  int32_t m_action = 1;
  int32_t m_id = 1;
  int m_scannerAvailable = 0;
  // The kinds the scanner list shows, row by row.
  const std::vector<uint32_t>& ScannerRows() const { return m_rows; }

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void EnableControls(bool enable);
  void EnablePostmaster();
  void EnableQuarantine();
  std::vector<uint32_t> m_rows;
};

class CCorpPolicyInRulesPage : public CPropertyPageModel {
 public:
  enum : int {
    kRules = 1,
    kEnabled = 2,
    kMoveUp = 3,
    kMoveDown = 4,
    kNew = 5,
    kEdit = 6,
    kDelete = 7,
  };
  // The box whose rules the page edits: 1 the in-box, 2 the out-box.
  CCorpPolicyInRulesPage(double boxId, unsigned captionId);
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;

  // The rows: the rules in the order shown.
  const std::vector<CMailRule>& Rows() const { return m_rows; }
  // The rule file ("" when the store has no such box).
  const std::string& RuleFile() const { return m_path; }

 private:
  int Selected() const;
  void Select(int row);
  void ShowRows();
  // Runs the rule wizard on the rule; true when it ended with Finish.
  bool RunWizard(CMailRule& rule);
  std::string FindRuleFile() const;
  double m_boxId;
  std::vector<CMailRule> m_rows;
  CMailRuleList m_list;
  std::string m_path;
};

class CCorpPolicyHousekeeping : public CPropertyPageModel {
 public:
  enum : int {
    kEnable = 1,
    kDays = 2,
    kExport = 3,
    kExportFolder = 4,
    kBrowse = 5,
    kUseExclusions = 6,
    kExclusions = 7,
    kAdd = 8,
    kRemove = 9,
  };
  CCorpPolicyHousekeeping();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  bool OnApply() override;

  int32_t m_enabled = 0;
  int32_t m_days = 365;
  int32_t m_export = 0;
  std::string m_exportFolder;
  int32_t m_useExclusions = 0;
  std::vector<std::string> m_exclusions;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// The file's bytes for the settings, and the settings from a file's bytes
// (false, members untouched, for bytes that do not hold them).
std::vector<uint8_t> HousekeepingFileBytes(const CCorpPolicyHousekeeping& page);
bool ReadHousekeepingFileBytes(const std::vector<uint8_t>& bytes, CCorpPolicyHousekeeping& page);

class CCorpPolicySheet : public CPropertySheetModel {
 public:
  CCorpPolicySheet();
  CCorpPolicyVirusScan m_virus;
  CCorpPolicyInRulesPage m_inRules;
  CCorpPolicyInRulesPage m_outRules;
  CCorpPolicyHousekeeping m_housekeeping;
};

}  // namespace console
