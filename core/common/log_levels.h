// core/common/log_levels.h - the levels of the one log, named by what a
// line reports. The same numbers reach the server program's log, the log
// function handed to the store library, the table engine and the plug-ins;
// the log window calls them Debug (1), Normal (2), Verbose (3), Critical (4)
// and Warning (5). "EventLevel" filters them; kLogRefused always passes.
#pragma once
#include <string>

inline constexpr int kLogProtocol = 1;  // protocol traffic: commands and replies
inline constexpr int kLogEvent = 2;     // ordinary events: a session, a pass, a start
inline constexpr int kLogDetail = 3;    // detail, and problems that need no one's action
inline constexpr int kLogError = 4;     // an error: something failed
inline constexpr int kLogRefused = 5;   // a refused connection or request

// The one form of the lines that follow a message through the server at
// kLogEvent (accepted, routed, each delivery attempt, notices, deleted):
// "Message 000001A: " and the event, so that a search for the message's
// id finds its whole trail.
inline std::string MessageTrailLine(const std::string& messageId, const std::string& event) {
  return "Message " + messageId + ": " + event;
}
