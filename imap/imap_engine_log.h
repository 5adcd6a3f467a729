// imap/imap_engine_log.h - the plug-in's one engine log and its level letters.
// Contract: ImapLogWrite stamps the line ("mm-dd-yy hh:mm:ss (L) text", the
// text cut to 231 characters, the whole line to 253) and hands it to the
// hook under the log's lock, so lines of session threads never interleave
// and the hook runs on one thread at a time. No hook: the line is dropped.
// A record whose signature is not set writes nothing.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

inline constexpr char kImapLogError = 'E';
inline constexpr char kImapLogWarning = 'W';
inline constexpr char kImapLogInfo = 'I';

inline constexpr uint32_t kImapLogSignature = 0x1DFF;

struct ImapEngineLog;
using ImapLogHook = void (*)(ImapEngineLog* log, const char* line);

struct ImapEngineLog {
  uint32_t signature = 0;
  ImapLogHook hook = nullptr;
  std::mutex lock;  // serialises writers and the hook
};

// Sets the signature and clears the hook.
void ImapLogOpen(ImapEngineLog& log);
void ImapLogClose(ImapEngineLog& log);
void ImapLogSetHook(ImapEngineLog& log, ImapLogHook hook);
// Decision: the log file, its size limit and its options are not built:
// nothing ever names a file, so every line goes to the hook only.
void ImapLogWrite(ImapEngineLog* log, char level, const std::string& text);
void ImapLogWriteEx(ImapEngineLog* log, char level, const std::string& text, const std::string& extra);
// The stamped line ImapLogWrite would hand to the hook at the given time.
std::string ImapLogFormatLine(int64_t unixTime, char level, const std::string& text, const std::string& extra);
