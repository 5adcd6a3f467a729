// console/pages/spam_resources.h - the numbers of the spam-control sheet's
// texts and dialog templates, of the smart-host sheet and of the dial-up
// provider sheet. The English texts are in spam_resources_en.cpp.
// Contract: ids are stored data; never renumber one. Our own texts lie from
// 32000 to 32199.
#pragma once

namespace console {

enum SpamStringId : unsigned {
  // Spam words and the in-box kill list.
  kStrSpamWordsPage = 32000,
  kStrSpamWords = 32001,
  kStrSpamWord = 32002,
  kStrSpamWordDialog = 32003,
  kStrKillList = 32004,
  kStrSpamWordEmpty = 32005,
  kStrSpamWordNotWritten = 32006,
  // Refused hosts and denied ranges.
  kStrRestrictionsPage = 32010,
  kStrRefuseAnon = 32011,
  kStrRefusedHosts = 32012,
  kStrDeniedRanges = 32013,
  kStrRefusedHostColumn = 32014,
  // Sender checks.
  kStrSenderPage = 32020,
  kStrRequireValidDomain = 32021,
  kStrError501 = 32022,
  kStrError451 = 32023,
  kStrSenderExceptions = 32024,
  kStrRefusedSenders = 32025,
  kStrSenderRefused = 32026,
  // The flood detector.
  kStrFloodPage = 32030,
  kStrFloodThreshold = 32031,
  kStrFloodExempt = 32032,
  kStrFloodBlocked = 32033,
  kStrFloodRelease = 32034,
  kStrFloodAddressColumn = 32035,
  kStrFloodReasonColumn = 32036,
  kStrFloodNoServer = 32037,
  kStrFloodNotChanged = 32038,
  kStrFloodReason1 = 32041,  // 32041 to 32045: reasons 1 to 5
  kStrFloodReason2 = 32042,
  kStrFloodReason3 = 32043,
  kStrFloodReason4 = 32044,
  kStrFloodReason5 = 32045,
  kStrFloodReason100 = 32046,
  kStrFloodReason101 = 32047,
  kStrFloodReasonOther = 32048,  // "%s": the code
  // The more-spam page.
  kStrMoreSpamPage = 32050,
  kStrMoreSpamText = 32051,
  // The dial-up provider sheet.
  kStrProviderSheet = 32060,
  kStrProviderPage = 32061,
  kStrDefaultEntry = 32062,
  kStrDialUser = 32063,
  kStrStorePassword = 32064,
  kStrPhonePage = 32065,
  kStrPhoneNumber = 32066,
  kStrAlternativeNumbers = 32067,
  kStrNewNumber = 32068,
  kStrUseNumber = 32069,
  kStrChainDial = 32070,
  kStrDialDelay = 32071,
  kStrDialTries = 32072,
  kStrNoEntry = 32073,
};

enum SpamTemplateId : unsigned {
  kDlgSpamWord = 32100,
  kDlgSpamCtrlPage = 32101,
  kDlgRestrictionsPage = 32102,
  kDlgRestrictions2Page = 32103,
  kDlgDoSPage = 32104,
  kDlgMoreSpamPage = 32105,
};

}  // namespace console
