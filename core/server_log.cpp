// core/server_log.cpp - placeholder log until the full server log lands:
// lines go to standard error so nothing is lost.
#include "core/server_log.h"

#include <cstdio>

void LogWriteForThread(uint32_t threadId, int level, const std::string& text) {
  std::fprintf(stderr, "[%u] %d %s\n", threadId, level, text.c_str());
}

void LogWrite(int level, const std::string& text) { LogWriteForThread(0, level, text); }

void LogWriteCallback(int level, const char* text) { LogWrite(level, text ? text : ""); }
