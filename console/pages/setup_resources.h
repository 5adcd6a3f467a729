// console/pages/setup_resources.h - the numbers of what a new administrator
// meets first and of the console's last pieces: the first-time wizard, the
// mailing-list wizard, the store location dialog, the splash window and the
// support report. English texts in setup_resources_en.cpp.
// Contract: ids are stored data; never renumber one. Our own texts (those
// the Parts give no number) lie from 31000 to 31999, which no other table
// uses.
#pragma once

namespace console {

enum SetupResourceId : unsigned {
  // Pictures of our own (drawn, see shell/wizard_sheet.h).
  kBmpWizard = 250,
  kBmpSplash = 203,

  // First-time wizard: templates and captions.
  kDlgFirstTime1 = 117,
  kDlgFirstTime2 = 118,
  kDlgFirstTime4 = 120,
  kDlgFirstTime5 = 121,
  kDlgFirstTime6 = 122,
  kDlgFirstTime9 = 501,
  kDlgFirstTime7 = 248,
  kDlgFirstTime8 = 251,
  kDlgFirstTimePullwick = 249,
  kDlgFirstTimePickup = 187,
  kCapFirstTime1 = 123,
  kCapFirstTime2 = 124,
  kCapFirstTime4 = 126,
  kCapFirstTime5 = 127,
  kCapFirstTime6 = 133,
  kCapFirstTime9 = 913,
  kCapFirstTime7 = 134,
  kCapFirstTime8 = 135,
  // First-time wizard: messages.
  kStrFirstTimeBlankDomain = 547,
  kStrFirstTimeNotAnAddress = 586,
  kStrNoAdminPassword = 1002,

  // Mailing-list wizard: templates, caption, texts named by number.
  kDlgListWizard1 = 163,
  kDlgListWizard2 = 518,
  kDlgListWizard3 = 520,
  kDlgListWizard4 = 519,
  kDlgListWizard5 = 523,
  kDlgListWizard6 = 521,
  kDlgListWizard7 = 522,
  kDlgListWizard8 = 524,
  kCapListWizard = 681,
  kStrListJoinReplyOpen = 682,
  kStrListLeaveReply = 683,
  kStrListInvitation = 684,
  kStrListSummaryList = 685,       // %s the name, %s the list address
  kStrListJoinAddress = 686,       // %s the box name, %s the domain
  kStrListJoinLabel = 687,         // %s the address
  kStrListLeaveAddress = 688,
  kStrListLeaveLabel = 689,
  kStrListOwnerAddress = 690,
  kStrListOwnerLabel = 691,
  kStrListArchiveAddress = 692,
  kStrListArchiveLabel = 693,
  kStrListSummaryModerated = 31232,  // 694 is the list engine's word "moderated"
  kStrListSummaryNotModerated = 695,
  kStrListSummaryAnnounce = 696,
  kStrListSummaryOptionOn = 697,
  kStrListSummaryOptionOff = 698,
  kStrListSummaryApproved = 699,
  kStrListSummaryOpen = 700,
  kStrListSummaryArchiveDigest = 701,
  kStrListSummaryArchiveEach = 702,
  kStrListSummaryInvite = 703,
  kStrListSummaryAddSilent = 704,
  kStrListSummaryAddNotify = 705,
  kStrListReplyNone = 706,
  kStrListReplyModerated = 707,
  kStrListReplyAnnounce = 708,
  kStrListSummaryReplyOff = 709,
  kStrListSummaryReplyOn = 710,
  kStrListJoinReplyApproved = 711,
  kStrListBoxExists = 713,         // %s the address or its label
  kStrListJoinSubject = 714,
  kStrListLeaveSubject = 715,
  kStrListInvitationSubject = 716,
  kStrListNoDomain = 719,          // %s the domain
  kStrListSummaryDigest = 178,
  kStrListSummaryEachPosting = 179,
  kStrListImportQuestion = 510,
  kStrListBadAddress = 660,
  kStrListNotStored = 1502,
  kStrListImportNotOpened = 1503,

  // Splash window and support report.
  kDlgSplash = 202,
  kDlgSupportReport = 321,
  kStrSplashCaption = 623,

  // Store location dialog.
  kDlgStoreLocation = 31900,

  // Our own texts.
  kStrFirstTimeWelcome = 31000,
  kStrFirstTimeChecklistButton = 31001,
  // 31002 held the checklist's text before it was shipped as checklist.txt.
  kStrFirstTimeSteps = 31003,
  kStrFirstTimePasswordIntro = 31004,
  kStrSettingNotWritten = 31005,
  kStrFirstTimeDomainIntro = 31006,
  kStrFirstTimeNoStore = 31007,
  kStrFirstTimeDomainNotAdded = 31008,  // %s: the domain
  kStrFirstTimeConnectionIntro = 31009,
  kStrFirstTimeDirect = 31010,
  kStrFirstTimeDialup = 31011,
  kStrFirstTimeEntry = 31012,
  kStrFirstTimeUseProxy = 31013,
  kStrFirstTimeProxyHost = 31014,
  kStrFirstTimeProxyPort = 31015,
  kStrFirstTimeDnsIntro = 31016,
  kStrFirstTimeDnsList = 31017,
  kStrFirstTimeMoveUp = 31018,
  kStrFirstTimeMoveDown = 31019,
  kStrFirstTimeDnsEntry = 31020,
  kStrFirstTimeTooManyServers = 31021,  // %d: the most
  kStrFirstTimeAccountsIntro = 31022,
  kStrFirstTimePullwickButton = 31023,
  kStrFirstTimePickupButton = 31024,
  kStrFirstTimeDone = 31025,
  kStrFirstTimeLog = 31026,
  kStrSplashTitle = 31027,
  kStrSplashLine = 31028,
  kStrHelp = 31029,
  kStrFirstTimeChecklistMissing = 31030,  // %s: the checklist's path
  kStrListNoNewBox = 31200,
  kStrListWizardIntro = 31201,
  kStrListWizardBoxName = 31202,
  kStrListWizardDisplayName = 31203,
  kStrListWizardDomain = 31204,
  kStrListWizardNotModerated = 31205,
  kStrListWizardModerated = 31206,
  kStrListWizardAnnounce = 31207,
  kStrListWizardOwner = 31208,
  kStrListWizardReplyOn = 31209,
  kStrListWizardSubject = 31210,
  kStrListWizardReplyText = 31211,
  kStrListWizardOptionOn = 31212,
  kStrListWizardOptionOff = 31213,
  kStrListWizardDigest = 31214,
  kStrListWizardEachPosting = 31215,
  kStrListWizardArchive = 31216,
  kStrListWizardArchiveDigest = 31217,
  kStrListWizardArchiveEach = 31218,
  kStrListWizardJoinOpen = 31219,
  kStrListWizardJoinApproved = 31220,
  kStrListWizardJoinText = 31221,
  kStrListWizardLeaveIntro = 31222,
  kStrListWizardLeaveText = 31223,
  kStrListWizardMembers = 31224,
  kStrListWizardMemberEntry = 31225,
  kStrListWizardImport = 31226,
  kStrListWizardInvite = 31227,
  kStrListWizardAddMembers = 31228,
  kStrListWizardNotify = 31229,
  kStrListWizardInviteText = 31230,
  kStrListWizardSummary = 31231,
  kStrListWizardOptionTitle = 31233,    // what the option flag of page 3 is
  kStrListWizardDeliveryTitle = 31234,  // how members get the postings
  kCapSupportReport = 31300,
  kStrReportNote = 31301,
  kStrReportText = 31302,
  kStrReportCopy = 31303,
  kStrReportSend = 31304,
  kStrReportSent = 31305,     // %s: the address
  kStrReportNotSent = 31306,  // %s: the address
  kCapStoreLocation = 31100,
  kStrStoreLocationPrompt = 31101,
  kStrStoreLocationFolder = 31102,
  kStrStoreLocationBrowse = 31103,
  kStrStoreLocationBrowseTitle = 31104,
};

}  // namespace console
