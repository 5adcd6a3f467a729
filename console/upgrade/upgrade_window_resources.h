// console/upgrade/upgrade_window_resources.h - the numbers of the upgrade
// program's window: its dialog templates and control ids (those of the
// program's dialogs), and the labels the window shows, which lie from
// 33500 to 33599 in the process's string resources (the report and
// message texts stay the program's own table, upgrade/renwick_strings.h).
#pragma once

namespace console {

// Dialog templates.
inline constexpr unsigned kDlgRenwickAbout = 100;
inline constexpr unsigned kDlgUpgrade3 = 102;
inline constexpr unsigned kDlgUpgrade41 = 103;
inline constexpr unsigned kDlgUpgradeChoice = 129;

// Controls of the upgrade dialogs.
enum : int {
  kCtlOldLocation = 1000,
  kCtlBrowseOld = 1001,
  kCtlNewLocation = 1002,
  kCtlBrowseNew = 1003,
  kCtlKeepSystem = 1006,     // radio: leave "< system >" a domain
  kCtlConvertSystem = 1007,  // radio: its boxes go to the primary domain
  kCtlGo = 1012,
  kCtlPrintReport = 1017,
  kCtlHelp = 1018,
  kCtlProgress = 1019,
  kCtlAbout = 1090,  // the About box (the system menu's entry elsewhere)
  kCtlChoiceText = 1091,
  kCtlSystemText = 1092,
  kCtlAboutText = 1093,
  kCtlAboutYear = 1094,
  kCtlChooseImport3 = 1020,
  kCtlChooseUpgrade41 = 1021,
};

// Labels and captions.
enum : unsigned {
  kStrUpgradeChoiceTitle = 33500,
  kStrUpgradeChoiceText = 33501,
  kStrRunImport3 = 33502,
  kStrRunUpgrade41 = 33503,
  kStrUpgrade3Title = 33504,
  kStrUpgrade41Title = 33505,
  kStrNewLocation = 33506,
  kStrOldLocation = 33507,
  kStrBrowse = 33508,
  kStrDone = 33509,
  kStrPrintReport = 33510,
  kStrUpgradeHelp = 33511,
  kStrSystemOptions = 33512,
  kStrLeaveSystem = 33513,
  kStrConvertSystem = 33514,
  kStrAboutRenwick = 33515,
  kStrAboutTitle = 33516,
  kStrAboutVersion = 33517,
  kStrAboutYear = 33518,
  kStrProgress = 33519,
  kStrUpgradeCancel = 33520,
  kStrUpgradeOk = 33521,
};

}  // namespace console
