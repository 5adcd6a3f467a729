// protocols/smtp_reply_reader.h - reading SMTP replies on a client session:
// the class of a reply line and a whole reply, multi-line ones included.
// Contract: ReadSmtpReply reads up to and including the last line of one
// reply, whatever its code, so the next read starts on the next reply.
// One reader per session thread; nothing is logged here beyond the
// session's own line log.
#pragma once
#include <string>
#include <vector>

class CTcpSession;

// Reply classes.
inline constexpr int kReplyReadFailed = -1;
inline constexpr int kReplyPermanent = 0;
inline constexpr int kReplyTransient = 1;
inline constexpr int kReplyPositive = 2;

// 0 for an empty line; by the first character "1", "2" or "3" give 2,
// "4" gives 1, anything else 0.
int SMTPReplyClass(const std::string& line);

// True when the line ends a reply: it is shorter than four characters or
// its fourth is not "-".
bool IsLastReplyLine(const std::string& line);

// Reads one whole reply. `line` gets its last line; `lines`, when given,
// every line in order. A line longer than the session's line buffer is
// joined from its pieces. Returns the class of the last line, or
// kReplyReadFailed when a read fails or the reply runs past kMaxReplyLines
// lines.
inline constexpr int kMaxReplyLines = 100;
int ReadSmtpReply(CTcpSession& session, std::string& line, std::vector<std::string>* lines = nullptr);
