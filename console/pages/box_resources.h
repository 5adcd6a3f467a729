// console/pages/box_resources.h - the numbers of the box property sheets'
// strings, dialog templates and captions. The English texts are in
// box_resources_en.cpp.
// Contract: ids are stored data; never renumber one. Our own texts of these
// sheets lie from 27600 to 27799.
#pragma once

namespace console {

enum BoxStringId : unsigned {
  kStrBoxNotAdded = 501,
  kStrUserSheet = 502,
  kStrInfoServerSheet = 504,
  kStrAliasSheet = 505,
  kStrRobotSheet = 506,
  kStrGroupSheet = 507,
  kStrKeywordColumn = 511,
  kStrReplySubjectColumn = 512,
  kStrBoxNameInvalid = 522,
  kStrAvailableBoxes = 523,
  kStrGroupMembers = 524,
  kStrDefaultReplySubject = 530,
  kStrCreateBoxFirst = 533,
  kStrKeywordClash = 534,
  kStrUserServerColumn = 543,
  kStrHostColumn = 27662,  // 554 is the server program's
  kStrForwardSheet = 662,
  kStrRelaySheet = 723,
  kStrPortColumn = 908,
  kStrPasswordColumn = 909,
  kStrBoxNotUpdated = 915,
  kStrKeywordInvalid = 131,
  kStrNoPeerRanges = 157,
  kStrNoServers = 811,
  kStrNoAtrnEtrn = 812,
  kStrAttachmentMissing = 1019,  // "%s": the path
  kStrChooseList = 1504,
  // Our own texts.
  kStrPageGeneral = 27600,
  kStrPageQuotas = 27601,
  kStrPageAutoReply = 27602,
  kStrPageSignature = 27603,
  kStrPageSecurity = 27604,
  kStrPageKeywords = 27605,
  kStrPageMembers = 27606,
  kStrPageDistribution = 27607,
  kStrPageProgram = 27608,
  kStrPageReply = 27609,
  kStrPageSchedule = 27610,
  kStrPageTrigger = 27611,
  kStrPageWhere = 27612,
  kStrPageWhen = 27613,
  kStrLabelDomain = 27620,
  kStrLabelBoxName = 27621,
  kStrLabelComment = 27622,
  kStrLabelPassword = 27623,
  kStrLabelConfirm = 27624,
  kStrLabelForward = 27625,
  kStrLabelDeleteOnForward = 27626,
  kStrLabelForwardAddresses = 27627,
  kStrLabelDiskQuota = 27628,
  kStrLabelUseQuota = 27629,
  kStrLabelMessageQuota = 27630,
  kStrLabelSizeQuota = 27631,
  kStrLabelDestination = 27632,
  kStrLabelResend = 27633,
  kStrLabelAutoReplyOn = 27634,
  kStrLabelSubject = 27635,
  kStrLabelBody = 27636,
  kStrLabelNoSignature = 27637,
  kStrLabelSignatureSecond = 27638,
  kStrLabelSignatureThird = 27639,
  kStrLabelSignatureText = 27640,
  kStrLabelArchive = 27641,
  kStrNoDomainChosen = 27650,
  kStrNoDestinationChosen = 27651,
  kStrPasswordTooLong = 27652,
  kStrNoNewBox = 27653,
  kStrFileNotSaved = 27654,  // "%s": the file
  kStrNotADecimal = 27655,
  kStrBoxGone = 27656,
  kStrAddMember = 27657,
  kStrRemoveMember = 27658,
  kStrLabelDistributeAll = 27659,
  kStrLabelDistributeTurn = 27660,
  kStrLabelDistributeCount = 27661,
};

enum BoxTemplateId : unsigned {
  kDlgUserBox = 130,
  kDlgAliasBox = 132,
  kDlgGroupBox = 135,
  kDlgAutoReply = 139,
  kDlgSignature = 140,
  kDlgUserOptions = 261,
  kDlgForwardBox = 510,
  kDlgGroupMembers = 145,
  kDlgGroupDistribute = 274,
};

}  // namespace console
