// console/console_resources.h - the numbers of the console's string
// resources, menus, toolbars, icons and dialog templates. The English texts
// are in resources_en.cpp (strings by number, in the language resource
// layer of platform/string_resources.h); menus and toolbars are built from
// their numbers in shell/frame_menus.cpp.
// Contract: ids are stored data (saved menu sets are saved by command id);
// never renumber one. A list entry that stands for a resource text carries
// the string id as its item id.
#pragma once

namespace console {

// Message box icons, with the window system's values.
inline constexpr unsigned kIconNone = 0x00;
inline constexpr unsigned kIconError = 0x10;
inline constexpr unsigned kIconQuestion = 0x20;
inline constexpr unsigned kIconExclamation = 0x30;
inline constexpr unsigned kIconInformation = 0x40;

// Message box buttons (added to the icon), with the window system's values.
inline constexpr unsigned kButtonsYesNoCancel = 0x03;
inline constexpr unsigned kButtonsYesNo = 0x04;
inline constexpr unsigned kButtonsMask = 0x0F;
// No (the second button) is the default.
inline constexpr unsigned kDefaultButton2 = 0x100;
inline constexpr unsigned kIconMask = 0xF0;

// Dialog results.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Menus, toolbars, icons and bitmaps.
enum ResourceId : unsigned {
  kMenuGuest = 128,           // guest menu bar and toolbar
  kMenuAdmin = 156,           // administrator menu bar and toolbar
  kTrayIcon = 218,            // tray icon, its tooltip, the tray menu
  kMenuPictures = 256,        // menu item pictures, 16 pixels wide
  kGuestHotImages = 26422,    // hot toolbar images, 20 pixels wide
  kAdminHotImages = 26421,
  kIconListImages = 293,      // the icon list box's 16x16 pictures
  kMoveRightIcon = 137,       // the MIME type dialog's move buttons
  kMoveLeftIcon = 136,
};

// Strings.
enum StringId : unsigned {
  kStrDialupUp = 117,
  kStrRangeStart = 112,       // IP range list column titles
  kStrRangeEnd = 113,
  kStrTrayTip = 218,
  kStrWebHome = 250,          // web addresses of the Help menu
  kStrWebSupport = 251,
  kStrWebLink = 252,          // also the status view's link
  kStrWebLinkTip = 253,
  kStrMimeTypeEmpty = 500,
  kStrChooseFolder = 520,
  kStrPermanentLine = 559,
  kStrDialupDown = 560,
  kStrIdle = 561,
  kStrBusy = 562,             // one insert: the number of running activities
  kStrPasswordsDiffer = 573,
  kStrWrongPassword = 574,
  kStrTooManyLogins = 575,
  kStrNoAddress = 614,
  kStrHostUnresolved = 645,
  kStrStopped = 666,
  kStrTwoWildcards = 676,
  kStrAndWord = 765,           // texts in processing/rule_strings_en.cpp
  kStrOrWord = 766,
  kStrRouting = 807,
  kStrRoutingHeld = 816,
  kStrRoutingReleased = 799,
  kStrHoldRouting = 817,
  kStrReleaseRouting = 818,
  kStrNewDomain = 823,
  kStrTitle = 825,
  kStrRemoteSuffix = 923,
  kStrConnectNowLog = 4020,
  kStrInterruptLog = 4030,
  // Our own texts for the console (not named by the Parts): from 27000 up.
  kStrNotANumber = 27000,
  kStrNumberRange = 27001,
  kStrTooLong = 27002,
  kStrNoServerObject = 27003,
  kStrNotAvailable = 27004,
  kStrRoutingBusyHold = 27005,
  kStrMenuFile = 27010,
  kStrMenuView = 27011,
  kStrMenuHelp = 27012,
  kStrMenuNew = 27013,
  kStrMenuSettings = 27014,
  kStrMenuServer = 27015,
  kStrMenuWeb = 27016,
  kStrLabelSmtpDelivery = 27020,
  kStrLabelSmtpServer = 27021,
  kStrLabelPop3 = 27022,
  kStrLabelPullwick = 27023,
  kStrLabelPlugin = 27024,
  kStrLabelInProgress = 27025,
  kStrLabelOutgoing = 27026,
  kStrLabelConnection = 27027,
  kStrLabelDisk = 27028,
  kStrLabelLog = 27029,
  kStrPaused = 27030,
  kStrOk = 27040,
  kStrCancel = 27041,
  kStrApply = 27042,
  kStrBack = 27043,
  kStrNext = 27044,
  kStrFinish = 27045,
  kStrAdd = 27046,
  kStrRemove = 27047,
  kStrHelpNotOpened = 27048,  // %s: the help's location
  kStrPassword = 27050,
  kStrConfirm = 27051,
  kStrAccount = 27052,
  kStrUserPart = 27053,
  kStrDomainPart = 27054,
  kStrEmailAddress = 27055,
  kStrHost = 27056,
  kStrPullwickAccount = 27057,
  kStrMailboxes = 27058,
  kStrChosenTypes = 27059,
  kStrAvailableTypes = 27060,
  kStrNewType = 27061,
  kStrNewTypeExtensions = 27062,
  kStrNewTypeButton = 27063,
  kStrRanges = 27064,
  kStrDontShowAgain = 27065,
  kStrAboutText = 27066,
  kStrStoredPassword = 27067,
  kStrSavePassword = 27068,
  kStrNewPassword = 27069,
  kStrLoginPrompt = 27070,
  kStrMissingConsole = 27071,
  kStrDomainName = 27072,
  kStrConfirmBoxDelete = 529,  // %s: the box's address; %s: its messages
  kStrConfirmRedirect = 224,  // the messages chosen, the address, their folder
  kStrConfirmMove = 225,
  kStrColumnMessage = 513,
  kStrColumnSubject = 514,
  kStrColumnLength = 515,
  kStrColumnSender = 516,
  kStrColumnDate = 517,
  kStrConfirmMessageDelete = 518,  // %s: the messages chosen; %s: their folder and its box
  kStrColumnRecipient = 566,
  kStrLengthFormat = 680,     // "%s": the length in bytes
  kStrConfirmCopyToAddress = 722,
  kStrEnvelopeGone = 770,
  kStrInBoxItem = 720,        // the mailbox tree's in-box and out-box items
  kStrOutBoxItem = 721,
  kStrMessageProperties = 519,  // the header sheet's caption
  kStrMessageHeader = 27074,    // the display dialog's fields
  kStrMessageTextPart = 27075,
  kStrMessageBody = 27076,
  kStrMessageAttachments = 27077,
  kStrSaveAttachment = 27078,
  kStrAddFile = 27079,
  kStrFileNotWritten = 27080,
  // The questions of a removal (removal_text.h) and their counts.
  kStrCountMessage = 27081,          // "1 message"
  kStrCountMessages = 27082,         // "%d messages"
  kStrConfirmFolderDelete = 27083,   // %s: the folder and its box; %s: its messages
  kStrConfirmEmptyFolder = 27084,    // %s: the messages; %s: the folder and its box
  kStrFolderOfBox = 27085,           // "%s of %s": a folder and its box
  kStrConfirmDomainDeleteNamed = 27086,  // the domain, its boxes, their names, their messages
  kStrConfirmEmptyDomainDelete = 27087,  // a domain without a box
  kStrCountBox = 27088,
  kStrCountBoxes = 27089,
  kStrMoreNames = 27090,             // ", and %d more"
  kStrDomainNameInvalid = 27091,     // %s: the name typed
  kStrDomainNameTooLong = 27092,     // %d: the most characters
  kStrDomainNameStoredAs = 27093,    // %s: the name typed; %s: its ASCII form
  // The menu label of a command: this + the command's id.
  kStrMenuLabelBase = 100000,
};

// Dialog templates and captions.
enum TemplateId : unsigned {
  kDlgCopyProgress = 129,
  kDlgAddressPair = 189,
  kDlgHostEntry = 190,
  kDlgAdminLogin = 191,
  kDlgPasswordConfirm = 193,
  kDlgInfo = 217,
  kDlgConnectStatus = 221,
  kDlgResolvableHost = 240,
  kDlgResendAddress = 245,
  kDlgListEntries = 253,
  kDlgMimeTypeList = 297,
  kDlgIpRange = 306,
  kDlgIpRangeList = 307,
  kDlgNotice = 506,
  kDlgSelectFolder = 513,
  kDlgAccountPassword = 515,
  kDlgEmailAddress = 529,
  kDlgMessageSource = 160,
  kDlgMoveFolder = 246,
  kDlgMessageDisplay = 281,
  kDlgMessageHeader = 27198,  // our own: the header sheet's page
  // Captions of the dialogs (our own strings).
  kCapCopyProgress = 27100,
  kCapAddressPair = 27101,
  kCapHostEntry = 27102,
  kCapAdminLogin = 27103,
  kCapPasswordConfirm = 27104,
  kCapInfo = 27105,
  kCapConnectStatus = 27106,
  kCapResolvableHost = 27107,
  kCapResendAddress = 27108,
  kCapListEntries = 27109,
  kCapMimeTypeList = 27110,
  kCapIpRange = 27111,
  kCapIpRangeList = 27112,
  kCapNotice = 27113,
  kCapSelectFolder = 27114,
  kCapAccountPassword = 27115,
  kCapEmailAddress = 27116,
  kCapMessageSource = 27117,
  kCapMoveFolder = 27118,
  kCapMessageDisplay = 27119,
  kCapMessageHeader = 27120,
};

// Frame and document commands.
enum CommandId : unsigned {
  kCmdShowStatus = 32777,
  kCmdShowMailboxes = 32772,
  kCmdNewUser = 32778,
  kCmdNewList = 32779,
  kCmdNewAutoresponder = 32780,
  kCmdNewAlias = 32781,
  kCmdNewGroup = 32782,
  kCmdNewRobot = 32783,
  kCmdNoAction1 = 32786,
  kCmdLogin = 32799,
  kCmdLogout = 32800,
  kCmdNewShortcut = 32801,
  kCmdConnectNow = 32802,
  kCmdInterrupt = 32818,
  kCmdRecentMark = 32820,
  kCmdNoAction2 = 32822,
  kCmdStopServer = 32825,
  kCmdRestore = 32826,
  kCmdInOutSettings = 32827,
  kCmdHandlingSettings = 32830,
  kCmdServerSettings = 32831,
  kCmdSpamSettings = 32832,
  kCmdWebHome = 32842,
  kCmdWebSupport = 32843,
  kCmdWebLink = 32845,
  kCmdCorpPolicy = 32846,
  kCmdNewForward = 32847,
  kCmdWebMenu = 32853,
  kCmdImportUsers = 32856,
  kCmdNoAction3 = 32857,
  kCmdListWizard = 32859,
  kCmdNewDomain = 32861,
  kCmdNewRelay = 32864,
  kCmdHoldRouting = 32865,
  kCmdResellerHome = 1124,
  kCmdResellerBuy = 1125,
  kCmdAbout = 1244,
  kCmdSupportReport = 1665,
  kCmdToolbar = 0xE800,
  kCmdStatusBar = 0xE801,
  kCmdExit = 57665,
  kCmdHelpTopics = 57667,
  kCmdHelp1 = 57669,
  kCmdHelp2 = 57670,
  kCmdHelp3 = 57671,
};

}  // namespace console
