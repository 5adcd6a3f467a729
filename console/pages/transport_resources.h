// console/pages/transport_resources.h - the numbers of the mail transport
// sheets' texts and dialog templates: the In/Out sheet (connection,
// delivery, Get hosts, Pullwick accounts, connection schedule), the
// spam-control sheet, the relay-control and service option pages and the
// message-handling sheet. The English texts are in
// transport_resources_en.cpp.
// Contract: ids are stored data; never renumber one. Our own texts (the
// ones no other program knows) lie from 28400 to 28599.
#pragma once

namespace console {

enum TransportStringId : unsigned {
  // Texts whose numbers other parts of the program know.
  kStrNeedField = 500,          // a required value of the connection page
  kStrPopConnectNoAccount = 130,
  kStrFirstLocalAddress = 159,
  kStrDeliveryField = 542,
  kStrPullwickServer = 544,
  kStrPullwickDeliverTo = 545,
  kStrRestartNotice = 596,
  kStrPullwickSheet = 612,
  kStrScheduleNoInterval = 615,
  kStrScheduleNoDay = 618,
  kStrScheduleNoTime = 619,
  kStrSpamSheet = 646,
  kStrInOutSheet = 648,
  kStrWordEtrn = 784,
  kStrWordTurn = 785,
  kStrWordAtrn = 786,
  kStrWordWait = 787,
  kStrWordFinger = 788,
  kStrSmartHostSheet = 914,
  kStrReplaceBoxFailed = 915,   // text in box_resources_en.cpp
  kStrGetHostsColumn = 229,     // also the schedule's action name "Get hosts"
  // Our own.
  kStrAllDaysOn = 28400,        // the schedule dialog's all-days button
  kStrAllDaysOff = 28401,
  kStrGetHostUnused = 28402,    // a Get host page left unused in the wizard
  kStrConnection = 28403,
  kStrDelivery = 28404,
  kStrPermanent = 28405,
  kStrDialup = 28406,
  kStrRasEntry = 28407,
  kStrProperties = 28408,
  kStrOnlyActive = 28409,
  kStrUseProxy = 28410,
  kStrProxyHost = 28411,
  kStrPort = 28412,
  kStrSmartHostChoice = 28413,
  kStrDirectChoice = 28414,
  kStrSmartHost = 28415,
  kStrSmtpAccountButton = 28416,
  kStrPopConnect = 28417,
  kStrChooseAccount = 28418,
  kStrThreads = 28419,
  kStrReturnSame = 28420,
  kStrReturnServerChoice = 28421,
  kStrReturnServer = 28422,
  kStrReturnDays = 28423,
  kStrDaysFormat = 28424,       // "%d days"
  kStrReturnMethod0 = 28425,
  kStrReturnMethod1 = 28426,
  kStrGetHosts = 28427,
  kStrEdit = 28428,
  kStrGetHostInUse = 28429,
  kStrGetHostName = 28430,
  kStrOurAlias = 28431,
  kStrRequestEtrn = 28432,
  kStrRequestTurn = 28433,
  kStrRequestAtrn = 28434,
  kStrRequestFinger = 28435,
  kStrRequestWait = 28436,
  kStrAtrnAccount = 28437,
  kStrKickTimeout = 28438,
  kStrSecondsFormat = 28439,    // "%d sec"
  kStrPullwickAccounts = 28440,
  kStrPullwickEnabled = 28441,
  kStrPullwickAccountPage = 28442,
  kStrPop3Server = 28443,
  kStrUserId = 28444,
  kStrApop = 28445,
  kStrPullwickRouting = 28446,
  kStrDeliverTo = 28447,
  kStrUnknownTo = 28448,
  kStrLeaveOnServer = 28449,
  kStrDeleteAfterDays = 28450,
  kStrUseDeleteAfterDays = 28451,
  kStrLeaveAll = 28452,
  kStrUseLeaveList = 28453,
  kStrLeaveEntries = 28454,
  kStrLeaveEntry = 28455,
  kStrLeaveFirst = 28456,
  kStrLeaveSecond = 28457,
  kStrLeaveDeliver = 28458,
  kStrSchedule = 28459,
  kStrUseNumMsgs = 28460,
  kStrUseOldest = 28461,
  kStrUseAlways = 28462,
  kStrWaiting = 28463,
  kStrUseEveryMin = 28464,
  kStrEveryMin = 28465,
  kStrOldMin = 28466,
  kStrUseAdvanced = 28467,
  kStrUsePriority = 28468,
  kStrPriorityHigh = 28469,
  kStrPriorityNormal = 28470,
  kStrScheduleSlot = 28471,
  kStrSunday = 28472,           // to 28478 Saturday
  kStrTimes = 28479,
  kStrTime = 28480,
  kStrAddTime = 28481,
  kStrSeriesStart = 28482,
  kStrSeriesEnd = 28483,
  kStrSeriesInterval = 28484,
  kStrAddSeries = 28485,
  kStrBadTime = 28486,
  kStrAccountNeedsServer = 28487,
  kStrMapTo = 28488,
  kStrMapColumnAddress = 28489,
  kStrMapColumnTarget = 28490,
  kStrUseMapList = 28491,
  kStrMapEntry = 28492,
  kStrMapBox = 28493,
  kStrMapDomain = 28494,
  kStrMapTarget = 28495,
  kStrMapEntryRefused = 28496,
  kStrNotWritten = 28497,        // "%s could not be written."
  kStrThreadsFormat = 28498,     // "%d"
  kStrEnabled = 28499,
  kStrNoAutoResponse = 28500,
  kStrHandlingSheet = 28501,
  // Decision: the schedule's column title (512) and the accounts' user
  // column (543) carry texts of the box sheets under those numbers; these
  // columns have texts of their own.
  kStrScheduleColumn = 28502,
  kStrPullwickUser = 28503,
};

enum TransportTemplateId : unsigned {
  kDlgProviderPage = 172,
  kDlgPhonePage = 174,
  kDlgConnectionPage = 175,
  kDlgDeliveryPage = 176,
  kDlgSchedulePage = 178,
  kDlgPullwickPage = 179,
  kDlgGetHostPage = 187,
  kDlgPullwickLeaveOn = 224,
  kDlgPullwickRouting = 225,
  kDlgScheduleSlot = 230,
  kDlgMapToEntry = 223,
  kDlgSmtpOptions = 244,
  kDlgTransportInfo = 305,
  kDlgSmartHost = 318,
  kDlgGetHostsPage = 500,
  kDlgPop3Options = 503,
  kDlgSmtpTransportOptions = 516,
  // Our own.
  kDlgPullwickAccountPage = 28490,
  kDlgPullwickLeaveEntry = 28491,
  kDlgMapToPage = 28492,
  kDlgNoAutoResponsePage = 28493,
};

}  // namespace console
