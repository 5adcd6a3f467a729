// processing/mail_router_strings.h - the ids of the texts the router, the
// schedules, housekeeping and the backup log or write into notices (English
// texts in mail_router_strings_en.cpp).
#pragma once

inline constexpr unsigned kStrQuotaNotice = 138;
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
inline constexpr unsigned kStrDelayNoticeDays = 679;      // %d days left
inline constexpr unsigned kStrDelayNoticeTries = 768;     // %d tries left
inline constexpr unsigned kStrUndeliverableDomainMissing = 927;  // %s the domain
inline constexpr unsigned kStrRoutePassStarts = 4025;
inline constexpr unsigned kStrRoutePassEnds = 4026;
