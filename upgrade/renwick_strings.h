// upgrade/renwick_strings.h - the upgrade program's own texts by number,
// and the formatter of their numbered inserts ("%1!s!", "%2!d!").
// Contract: the texts are the program's own table, not the process-wide
// string resources, so their numbers never meet another program's.
// Nothing here throws.
#pragma once
#include <initializer_list>
#include <string>

#include "platform/string_resources.h"

// Numbers used by code.
inline constexpr unsigned kStrAboutMenu = 101;
inline constexpr unsigned kStrSelectDirectory = 102;
inline constexpr unsigned kStrOverwriteStore = 103;
inline constexpr unsigned kStrLocalMachine = 104;
inline constexpr unsigned kStrOldRegistryError = 105;
inline constexpr unsigned kStrNewRegistryError = 106;
inline constexpr unsigned kStrAlreadyCurrent = 107;
inline constexpr unsigned kStrSystemDomain = 509;
inline constexpr unsigned kStrImportTitle = 1000;
inline constexpr unsigned kStrDomainLine = 1001;
inline constexpr unsigned kStrDomainCreated = 1002;
inline constexpr unsigned kStrDomainFailed = 1003;
inline constexpr unsigned kStrFatalError = 1004;
inline constexpr unsigned kStrCannotCreateStore = 1005;
inline constexpr unsigned kStrRegistrySkipped = 1006;
inline constexpr unsigned kStrRegistryCopied = 1007;
inline constexpr unsigned kStrServiceDisabled = 1008;
inline constexpr unsigned kStrCancel = 1009;
inline constexpr unsigned kStrGo = 1010;
inline constexpr unsigned kStrTypePostmaster = 1011;
inline constexpr unsigned kStrImportingBox = 1020;
inline constexpr unsigned kStrBoxesImported = 1021;
inline constexpr unsigned kStrImportingMessage = 1022;
inline constexpr unsigned kStrImportingMember = 1023;
inline constexpr unsigned kStrFixingReferences = 1024;
inline constexpr unsigned kStrImportingRegistry = 1025;
inline constexpr unsigned kStrImportAborted = 1027;
inline constexpr unsigned kStrShutDownFirst = 1028;
inline constexpr unsigned kStrReportFileError = 1029;
inline constexpr unsigned kStrImportSuccessful = 1030;
inline constexpr unsigned kStrBoxConflict = 1031;
inline constexpr unsigned kStrLostReference = 1032;
inline constexpr unsigned kStrDomainsDone = 1033;
inline constexpr unsigned kStrCopyingStore = 2000;
inline constexpr unsigned kStrRenamingFiles = 2003;
inline constexpr unsigned kStrRenameFailed = 2004;
inline constexpr unsigned kStrCopyFailed = 2006;
inline constexpr unsigned kStrCreatingFile = 2007;
inline constexpr unsigned kStrCreateFailed = 2008;
inline constexpr unsigned kStrOpenFailed = 2009;
inline constexpr unsigned kStrUpgradingFile = 2010;
inline constexpr unsigned kStrUpdatingVersion = 2011;
inline constexpr unsigned kStrUpdatingBoxes = 2012;
inline constexpr unsigned kStrUpdatingBox = 2013;
inline constexpr unsigned kStrBoxUpdateFailed = 2014;
inline constexpr unsigned kStrUpdatingRecord = 2015;
inline constexpr unsigned kStrRemoveFailed = 2016;
inline constexpr unsigned kStrBackupFirst = 2018;
// Texts of this program's own beyond the dialogs' (3000 up).
inline constexpr unsigned kStrNewInsideOld = 3000;
inline constexpr unsigned kStrOldInsideNew = 3001;
inline constexpr unsigned kStrWriteFailed = 3002;
inline constexpr unsigned kStrCancelled = 3003;
inline constexpr unsigned kStrResuming = 3004;
inline constexpr unsigned kStrMessageFailed = 3005;
inline constexpr unsigned kStrNoOldService = 3006;
inline constexpr unsigned kStrListTooLong = 3007;
inline constexpr unsigned kStrBadMemberFile = 3008;
inline constexpr unsigned kStrRunFailed = 3009;
inline constexpr unsigned kStrMovingMail = 3010;
inline constexpr unsigned kStrRolledBack = 3011;
inline constexpr unsigned kStrNoStoreHere = 3012;
inline constexpr unsigned kStrBadCopyTarget = 3013;
inline constexpr unsigned kStrReadFailed = 3014;
inline constexpr unsigned kStrUnknownBoxType = 3015;
inline constexpr unsigned kStrFinishing = 3016;
inline constexpr unsigned kStrImportRestarted = 3017;
inline constexpr unsigned kStrImportResuming = 3018;
inline constexpr unsigned kStrWorkFolderInTheWay = 3019;
inline constexpr unsigned kStrPuttingInPlace = 3020;

// The text of the id ("" when the table has none).
std::string RenwickText(unsigned id);
// Formats numbered inserts: "%N!spec!" is argument N (from 1) written
// with the printf conversion spec ("s", "d", "I64d"...); "%N" alone is
// argument N as it comes; "%%" a percent sign. A missing argument prints
// nothing. Other text, "\n" included, stays as it is.
std::string FormatInserts(const std::string& text, std::initializer_list<platform::FormatArg> args);
std::string RenwickFormat(unsigned id, std::initializer_list<platform::FormatArg> args);
// The label of an old box type (strings 1011-1019), "" for another type.
std::string GetBoxTypeName(unsigned oldType);
