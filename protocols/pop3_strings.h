// protocols/pop3_strings.h - string resource ids of the POP3 server's log
// lines (texts in pop3_strings.cpp, library protocols_pop3_strings).
#pragma once

inline constexpr unsigned kIdsPop3Refused = 668;         // a refused client: %s address
inline constexpr unsigned kIdsPop3MessageMissing = 1106;  // a listed message not in the store: %s id, %s box
// A listed message whose file cannot be opened: %s id, %s box, %s file.
inline constexpr unsigned kIdsPop3MessageUnreadable = 1107;
inline constexpr unsigned kIdsPop3LoginFailed = 4013;     // %s user (quoted), %s peer
inline constexpr unsigned kIdsPop3LoginOk = 4014;         // %s user
inline constexpr unsigned kIdsPop3SessionStarted = 4031;  // %s client address
