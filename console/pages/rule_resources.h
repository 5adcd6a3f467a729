// console/pages/rule_resources.h - the numbers of the rule wizard's and the
// corporate policy sheet's texts, dialog templates and controls. The
// English texts are in rule_resources_en.cpp.
// Contract: ids are stored data; never renumber one. The condition, action
// and exception sentences are the wizard's keys: a list entry carries its
// sentence's number, and every sentence with an argument holds exactly one
// link "<a id=N>...</a>" with the link id of its argument. Our own texts
// (the ones no other program knows) lie from 30000 to 30999.
#pragma once

namespace console {

enum RuleStringId : unsigned {
  kStrRuleWizard = 728,          // the wizard's caption
  // Conditions.
  kStrCondBody = 729,            // 1/7, link 1
  kStrCondSubject = 730,         // 1/9, link 2
  kStrCondSubjectOrBody = 731,   // 1/11, link 3
  kStrCondFrom = 732,            // 1/4, link 4
  kStrCondTo = 733,              // 1/2, link 5
  kStrCondCc = 734,              // 1/3, link 6
  kStrCondSender = 735,          // 8/1, link 7
  kStrCondRecipient = 736,       // 8/2, link 8
  kStrCondAttachment = 737,      // 2/0
  kStrCondAttachmentType = 738,  // 2/1, link 9
  kStrCondSize = 739,            // 7/0, link 10
  kStrCondEvery = 740,           // 6/0
  kStrCondHeader = 741,          // 1/13, link 11
  kStrCondEveryOther = 742,      // 6/1 (described, not offered)
  // Exceptions.
  kStrExcBody = 743,
  kStrExcSubject = 744,
  kStrExcSubjectOrBody = 745,
  kStrExcFrom = 746,
  kStrExcTo = 747,
  kStrExcCc = 748,
  kStrExcSender = 749,
  kStrExcRecipient = 750,
  kStrExcAttachment = 751,
  kStrExcAttachmentType = 752,
  kStrExcSize = 753,
  kStrExcHeader = 754,
  kStrRuleJoin = 760,            // put before the second and later entries of a group
  kStrRuleIncomplete = 763,
  kStrRuleSizeFormat = 764,      // %u: the size in kilobytes
  kStrRuleNoAction = 769,
  kStrRuleNoName = 500,          // "fill in this value" (resources_en.cpp)
  // Actions.
  kStrActDelete = 800,           // 10000
  kStrActCopyToBox = 801,        // 10001, link 1001
  kStrActExport = 803,           // 10003, link 1002
  kStrActImport = 804,           // 10004, link 1003 (described, not offered)
  kStrActReplaceAttachments = 805,  // 10005, link 1004
  kStrActUnused10009 = 806,      // 10009 (described, not offered)
  kStrActReply = 808,            // 10011, link 1006
  kStrActKillSender = 809,       // 10006
  kStrActCollectWebAddresses = 810,  // 10007/1
  kStrActAppendText = 822,       // 10012, link 1012
  // Our own.
  // Decision: 10008 would be described by text 807, which is the status
  // view's "Routing" here; it is not offered, and a rule that holds it is
  // described by a text of our own.
  kStrActUnused10008 = 30000,
  kStrRuleConditionsPage = 30001,
  kStrRuleActionsPage = 30002,
  kStrRuleExceptionsPage = 30003,
  kStrRuleNamePage = 30004,
  kStrRuleChoose = 30005,
  kStrRuleDescription = 30006,
  kStrRuleName = 30007,
  kStrRuleEnabled = 30008,
  kStrRuleWord = 30009,
  kStrRuleMatchCase = 30010,
  kStrRuleWholeWord = 30011,
  kStrRuleAny = 30012,
  kStrRuleAll = 30013,
  kStrRuleEntries = 30014,
  kStrRuleAddresses = 30015,
  kStrRuleSizeKb = 30016,
  kStrRuleToListed = 30017,
  kStrRuleToEnvelope = 30018,
  kStrRuleToReplyTo = 30019,
  kStrRuleListedAddress = 30020,
  kStrRuleReplySender = 30021,
  kStrRuleReplySubject = 30022,
  kStrRuleReplyText = 30023,
  kStrRuleIncludeMessage = 30024,
  kStrRuleText = 30025,
  kCapRuleEdit = 30026,
  kCapRuleAddressList = 30027,
  kCapRuleNumber = 30028,
  kCapRuleAddress = 30029,
  kCapRuleText = 30030,
  kCapRuleTextEntry = 30031,
  // The corporate policy sheet.
  kStrCorpPolicy = 30100,
  kStrCorpVirusPage = 30101,
  kStrCorpInRulesPage = 30102,
  kStrCorpOutRulesPage = 30103,
  kStrCorpHousekeepingPage = 30104,
  kStrVirusEnable = 30105,
  kStrVirusScanner = 30106,
  kStrVirusWarnPostmaster = 30107,
  kStrVirusPostmasterAddress = 30108,
  kStrVirusWarnSender = 30109,
  kStrVirusWarnRecipient = 30110,
  kStrVirusActionRemove = 30111,
  kStrVirusActionQuarantine = 30112,
  kStrVirusQuarantineFolder = 30113,
  kStrVirusScanFolder = 30114,
  kStrBrowse = 30115,
  kStrScannerCommand = 30116,     // %s: the scanner command
  kStrScannerOnAccess = 30117,
  kStrNoScanner = 30118,
  kStrRules = 30119,
  kStrMoveUp = 30120,
  kStrMoveDown = 30121,
  kStrNewRule = 30122,
  kStrEditRule = 30123,
  kStrDeleteRule = 30124,
  kStrHousekeepingEnable = 30125,
  kStrHousekeepingDays = 30126,
  kStrHousekeepingExport = 30127,
  kStrHousekeepingExportFolder = 30128,
  kStrHousekeepingUseExclusions = 30129,
  kStrHousekeepingExclusions = 30130,
  kStrHousekeepingNotWritten = 30131,  // %s: the file
  kStrRulesNotWritten = 30132,         // %s: the file
};

// Dialog templates.
enum RuleTemplateId : unsigned {
  kDlgRuleName = 289,
  kDlgRuleConditions = 290,
  kDlgRuleEdit = 294,
  kDlgRuleNumber = 298,
  kDlgTextEntry = 301,
  kDlgRuleAddressList = 313,
  kDlgRuleAddress = 315,
  kDlgRuleActions = 533,
  kDlgRuleExceptions = 534,
  kDlgRuleText = 539,
  kDlgCorpVirus = 30900,
  kDlgCorpRules = 30901,
  kDlgCorpHousekeeping = 30902,
};

}  // namespace console
