// core/server_log.h - the one log function of the server program.
// Contract: LogWrite may be called from any thread at any time, also before
// start-up and during shutdown. Levels: 1 protocol traffic, 2 ordinary
// events, 3 detail, 4 errors, 5 refused connections and requests (always
// passes the filter).
#pragma once
#include <cstdint>
#include <string>

constexpr int kLogDebug = 1;
constexpr int kLogNormal = 2;
constexpr int kLogVerbose = 3;
constexpr int kLogCritical = 4;
constexpr int kLogWarning = 5;

// Logs the text for the calling thread.
void LogWrite(int level, const std::string& text);
// Logs the text as written by the given thread.
void LogWriteForThread(uint32_t threadId, int level, const std::string& text);

// The log callback handed to plug-ins and to the table and store libraries.
using LogFunction = void (*)(int level, const char* text);
void LogWriteCallback(int level, const char* text);
