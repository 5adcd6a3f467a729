// console/pages/server_resources.h - the numbers of the texts and dialog
// templates of the server settings sheet and its neighbours: the general
// pages (SMTP service options, log, priorities, compression, administrator),
// remote administration and the text entry dialog, the domain list with the
// domain sheet and the list shortcut sheet, the DNS cache, the system page
// with the service account and system-account import, backup and import,
// and the listening services with the service sheet. The English texts are
// in server_resources_en.cpp.
// Contract: ids are stored data; never renumber one. Our own texts lie from
// 29000 to 29999, kept for these sheets.
#pragma once

namespace console {

enum ServerStringId : unsigned {
  kStrServerSheet = 29000,         // the sheet's caption
  kStrSmtpServiceOptions = 29001,  // page captions
  kStrLogPage = 29002,
  kStrPriorityPage = 29003,
  kStrCompressionPage = 29004,
  kStrAdminPage = 29005,
  kStrRemoteAdminPage = 29006,
  kStrDomainsPage = 29007,
  kStrDnsCachePage = 29008,
  kStrSystemPage = 29009,
  kStrBackupPage = 29010,
  kStrImportPage = 29011,
  kStrServicesPage = 29012,
  kStrForceDate = 29020,           // SMTP service options
  kStrForceFrom = 29021,
  kStrPopAuthRelayTime = 29022,
  kStrNoSoftId = 29023,
  kStrSecondsShown = 29024,        // "%d sec"
  kStrLogToFile = 29030,           // log page
  kStrLogFolder = 29031,
  kStrServerBrowse = 29032,
  // 29033 to 29035: the kinds of log file, the log's own (kLogFileKinds).
  kStrEventLevel1 = 29036,
  kStrEventLevel2 = 29037,
  kStrEventLevel3 = 29038,
  kStrEventLevel4 = 29039,
  kStrEventLines = 29040,
  kStrLogFolderTitle = 29042,
  kStrExternalPriority = 29050,    // priorities
  kStrInternalPriority = 29051,
  kStrPriorityHighest = 29052,
  kStrPriorityAbove = 29053,
  kStrThreadPriorityNormal = 29054,
  kStrPriorityBelow = 29055,
  kStrPriorityLowest = 29056,
  kStrCompressOnStartup = 29060,   // compression
  kStrCompressLight = 29061,
  kStrCompressHeavy = 29062,
  kStrSetAdminPassword = 29070,    // administrator
  kStrAdminPasswordState = 29071,
  kStrAdminPasswordSet = 29072,
  kStrAdminPasswordNone = 29073,
  kStrAskEmptyAdminPassword = 29074,
  kStrAskSetAdminPassword = 29075,
  kStrUseEmailAdmin = 29080,       // remote administration
  kStrUseHttpAdmin = 29081,
  kStrDomainPassword = 29082,
  kStrDomainPasswordConfirm = 29083,
  kStrDomainAdminPage = 29084,
  kStrNotSaved = 29090,            // "The settings of %s could not be written."
  kStrShutdownText = 29091,
  kStrShutdownCaption = 29092,
  kStrFileNotMoved = 29093,        // "%s could not be renamed to %s."
  kStrSideFileNotSaved = 29094,        // "%s could not be written."
  // Domain list and domain sheet.
  kStrDomainList = 29100,
  kStrPrimaryDomain = 29101,
  kStrNewDomainButton = 29102,
  kStrDeleteDomain = 29103,
  kStrMakePrimary = 29104,
  kStrEditDomain = 29105,
  kStrEditPrimary = 29106,
  kStrDomainRefused = 29107,
  // 29108 was the domain deletion's question before it named what goes
  // (kStrConfirmDomainDeleteNamed); not given again.
  kStrDomainNotDeleted = 29109,
  kStrNoPrimaryDomain = 29110,
  kStrDomainNotReplaced = 29111,
  kStrTargetPage = 29120,
  kStrTargetNameLabel = 29121,
  kStrTargetRule0 = 29122,
  kStrTargetRule1 = 29123,
  kStrTargetRule2 = 29124,
  kStrTargetRule3 = 29125,
  kStrTargetRule4 = 29126,
  kStrTargetBox = 29127,
  kStrTargetDomain = 29128,
  kStrTargetCaptionSuffix = 29129,
  kStrChooseTargetBox = 29130,
  kStrChooseTargetDomain = 29131,
  kStrDomainNameNeeded = 29132,
  kStrShortcutSheet = 29140,
  kStrShortcutPage = 29141,
  kStrShortcutDomain = 29142,
  kStrShortcutDisplayName = 29143,
  kStrShortcutBoxName = 29144,
  kStrShortcutSubscribe = 29145,
  kStrShortcutLeave = 29146,
  kStrShortcutList = 29147,
  kStrShortcutIncomplete = 29148,
  kStrShortcutNotAdded = 29149,    // "Unable to add Mailing List Shortcut"
  kStrShortcutNotReplaced = 29150, // "Unable to update message box!"
  kStrShortcutNameInvalid = 29151,
  // DNS cache.
  kStrDnsLife = 29200,
  kStrDnsSize = 29201,
  kStrMxLife = 29202,
  kStrMxSize = 29203,
  kStrDaysShown = 29204,           // "%d days"
  kStrDaysShownOne = 29606,        // "%d day"
  kStrDnsServers = 29205,
  kStrDnsAdd = 29206,
  kStrDnsDelete = 29207,
  kStrDnsUp = 29208,
  kStrDnsDown = 29209,
  kStrEmptyDnsCache = 29210,
  kStrEmptyMxCache = 29211,
  kStrNotAnAddress = 29212,
  kStrCacheNotEmptied = 29213,
  kStrLifeDays = 29214,
  // System page, service account, system accounts.
  kStrRunAsService = 29300,
  kStrServiceShowNormal = 29301,
  kStrServiceShowMinimised = 29302,
  kStrServiceAccountButton = 29303,
  kStrShutDownServices = 29304,
  kStrShutServiceAmt = 29305,
  kStrWarnPostmaster = 29306,
  kStrWarnPostmasterAmt = 29307,
  kStrServiceModeNotice = 29308,
  kStrServiceAccountCaption = 29309,
  kStrServiceAccount = 29310,
  kStrServiceDomain = 29311,
  kStrServicePassword = 29312,
  kStrServiceNoAccess = 29313,     // install and removal messages
  kStrServiceManagerFailed = 29314,
  kStrServiceNotInstalled = 29315, // "...: %s"
  kStrServiceExists = 29316,
  kStrServiceNotRemoved = 29317,   // "...: %s"
  kStrStopLimitAboveWarning = 29318,
  kStrImportUsersCaption = 29330,
  kStrNoPassword = 29331,
  kStrPasswordIsName = 29332,
  kStrCommonPassword = 29333,
  kStrSystemAuthorization = 29334,
  kStrCommonPasswordText = 29335,
  kStrImportDomain = 29336,
  kStrAvailableAccounts = 29337,
  kStrChosenAccounts = 29338,
  kStrImportAdd = 29339,
  kStrImportRemove = 29340,
  kStrImportFailed = 29341,
  kStrNoAccountList = 29342,
  // Backup and import.
  kStrBackupEnabled = 29400,
  kStrBackupCopy = 29401,
  kStrBackupHold = 29402,
  kStrBackupFolder = 29403,
  kStrBackupWait = 29404,
  kStrBackupRegistry = 29405,
  kStrBackupVersions = 29406,
  kStrStoreFolder = 29407,
  kStrBackupSchedule = 29408,
  kStrBackupScheduleText = 29409,
  kStrBackupFieldNeeded = 29410,
  kStrBackupInsideStore = 29411,
  kStrScheduleNotSaved = 29412,
  kStrImportEnabled = 29413,
  kStrImportFolder = 29414,
  kStrImportFolderNeeded = 29415,
  // Listening services.
  kStrServiceColumnType = 29500,
  kStrServiceColumnAddress = 29501,
  kStrServiceColumnPort = 29502,
  kStrServiceAdd = 29503,
  kStrServiceDelete = 29504,
  kStrServiceEdit = 29505,
  kStrServicePop3 = 29506,
  kStrServiceSmtp = 29507,
  kStrServiceType3 = 29508,
  kStrServiceHttp = 29509,
  kStrServicePlugin = 29510,
  kStrServiceBuiltIn = 29511,      // "%s (built-in)"
  kStrAllAddresses = 29512,
  kStrServicesRestart = 29513,
  kStrServiceSheet = 29514,
  kStrServicePage = 29515,
  kStrServiceType = 29516,
  kStrServiceDescription = 29517,
  kStrServicePort = 29518,
  kStrServiceEnabled = 29519,
  kStrServiceTimeout = 29520,
  kStrServiceAddress = 29521,
  kStrServiceUseIpList = 29522,
  kStrServiceRanges = 29523,
  kStrServiceAddRange = 29524,
  kStrServiceDeleteRanges = 29525,
  kStrServicePop3Text = 29526,
  kStrServiceSmtpText = 29527,
  kStrServiceHttpText = 29528,
  kStrServicePluginText = 29529,   // "... port %d"
  kStrServiceIdExists = 29530,
  kStrServiceEmptyIpList = 29531,
  kStrServicePrimaryPage = 29532,
  kStrServicePrimaryDomain = 29533,
  kStrServiceOnlyPrimary = 29534,
  kStrServicePortRange = 29535,
  kStrServicesNotSaved = 29536,
  kStrServicesReloaded = 29537,
  kStrLogFilesTitle = 29538,
  kStrLogLevelTitle = 29539,
  kStrServicePortInUse = 29540,  // "Port %d ... the service %s ... at %s"
  kStrDomainExists = 29541,      // "The domain %s exists already."
  kStrDomainPropertiesCaption = 29602,  // "Domain %s"
};

enum ServerTemplateId : unsigned {
  kDlgServerSheet = 508,
  kDlgGlobalServiceOptions = 536,
  kDlgServerLog = 186,
  kDlgThreadPriority = 232,
  kDlgCompression = 229,
  kDlgAdmin = 192,
  kDlgShutdown = 220,
  kDlgRemoteAdmin = 512,
  kDlgRemoteAdminSettings = 317,
  kDlgDomainList = 146,
  kDlgDnsCache = 183,
  kDlgTargetSelect = 29900,        // our own: the domain sheet's first page
  kDlgShortcut = 29901,            // our own: the list shortcut's page
  kDlgSystem = 219,
  kDlgServiceAccount = 20002,
  kDlgImportUsers = 277,
  kDlgBackup = 266,
  kDlgImport = 535,
  kDlgServices = 308,
  kDlgService = 309,
  kDlgServicePrimary = 311,
};

}  // namespace console
