// processing/mail_router_strings.h - the ids of the texts the router, the
// schedules, housekeeping and the backup log or write into notices (English
// texts in mail_router_strings_en.cpp).
#pragma once

inline constexpr unsigned kStrInfoNoSuchItem = 103;      // %s the requested word
inline constexpr unsigned kStrQuotaNotice = 138;
inline constexpr unsigned kStrRobotStarted = 140;        // %s the command line
inline constexpr unsigned kStrRobotNotStarted = 141;     // %s the command line
inline constexpr unsigned kStrBackupStarts = 143;
inline constexpr unsigned kStrBackupEnded = 144;
inline constexpr unsigned kStrBackupCopyFailed = 145;
inline constexpr unsigned kStrBackupCountdown = 146;      // %d minutes left
inline constexpr unsigned kStrBackupRegistryFailed = 147;
inline constexpr unsigned kStrBackupPrivilegeMissing = 150;
inline constexpr unsigned kStrActionDeliver = 228;
inline constexpr unsigned kStrActionPullwick = 229;
inline constexpr unsigned kStrUndeliverableNotice = 548;
inline constexpr unsigned kStrActionFetch = 557;
inline constexpr unsigned kStrExpiredNotice = 563;
inline constexpr unsigned kStrHopsNotice = 656;
inline constexpr unsigned kStrForwardLoopNotice = 657;   // %s the box that saw the message again
inline constexpr unsigned kStrGroupMemberMissing = 670;  // %s the group's address
inline constexpr unsigned kStrDelayNoticeDays = 679;      // %d days left
inline constexpr unsigned kStrDelayNoticeTries = 768;     // %d tries left
inline constexpr unsigned kStrInfoIndexSubject = 824;     // %s the box's name or address
inline constexpr unsigned kStrUndeliverableDomainMissing = 927;  // %s the domain
inline constexpr unsigned kStrAliasToItself = 1102;               // %s the alias's address
inline constexpr unsigned kStrRoutePassStarts = 4025;
inline constexpr unsigned kStrRoutePassEnds = 4026;
inline constexpr unsigned kStrAliasTargetMissing = 4040;    // %s the alias's address
inline constexpr unsigned kStrShortcutListMissing = 4062;   // %s the shortcut's address
