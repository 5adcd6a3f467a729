// imap/imap_engine_log.cpp - stamping engine log lines and handing them on.
#include "imap/imap_engine_log.h"

#include <cstdio>

#include "platform/ole_date.h"

// Stamps log lines and passes them to one hook, with signature and hook guarded by the record's
// mutex. Opening clears the hook, so ImapLogSetHook comes after it; after closing, writes do
// nothing.
void ImapLogOpen(ImapEngineLog& log) {
  std::scoped_lock guard(log.lock);
  log.signature = kImapLogSignature;
  log.hook = nullptr;
}

void ImapLogClose(ImapEngineLog& log) {
  std::scoped_lock guard(log.lock);
  log.signature = 0;
  log.hook = nullptr;
}

void ImapLogSetHook(ImapEngineLog& log, ImapLogHook hook) {
  std::scoped_lock guard(log.lock);
  log.hook = hook;
}

std::string ImapLogFormatLine(int64_t unixTime, char level, const std::string& text, const std::string& extra) {
  platform::DateTimeParts parts;
  double date = 0;
  // A time that cannot be converted still gives a line, stamped from default parts.
  if (!platform::OleDateFromUnixTime(unixTime, date) || !platform::OleDateToParts(date, parts)) parts = {};
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%02d %02d:%02d:%02d (%c) ", parts.month, parts.day, parts.year % 100,
                parts.hour, parts.minute, parts.second, level);
  std::string line = stamp;
  line += text.substr(0, 231);
  line += extra;
  // The stamp takes 22 characters, so 231 of text fill the 253 and leave no room for extra.
  if (line.size() > 253) line.resize(253);
  return line;
}

void ImapLogWriteEx(ImapEngineLog* log, char level, const std::string& text, const std::string& extra) {
  if (log == nullptr) return;
  try {
    std::scoped_lock guard(log->lock);
    if (log->signature != kImapLogSignature || log->hook == nullptr) return;
    const std::string line = ImapLogFormatLine(platform::UnixTimeNow(), level, text, extra);
    // The hook runs with the non-recursive lock held, so it must not log to this record or change
    // its hook.
    log->hook(log, line.c_str());
  } catch (...) {
    // A log line that cannot be made is dropped; the caller goes on.
  }
}

void ImapLogWrite(ImapEngineLog* log, char level, const std::string& text) { ImapLogWriteEx(log, level, text, ""); }
