// store/store_log.h - where the store library's reports go.
// Contract: the library never prints; it hands each report (level, text) to
// the function the host program installed with SetStoreLogFunction, or drops
// it when none is installed. Levels are those of the server log
// (core/common/log_levels.h): kLogEvent, kLogDetail, kLogError.
#pragma once
#include <string>

#include "core/common/log_levels.h"

using StoreLogFunction = void (*)(int level, const char* text);

// Installs the function (null: reports are dropped). Safe from any thread.
void SetStoreLogFunction(StoreLogFunction function);
// true once a function is installed (the program checks its wiring).
bool IsStoreLogFunctionSet();
// Hands one report to the installed function; never throws.
void StoreLog(int level, const std::string& text) noexcept;
// The same for a C text (null reads as ""): the log callback the store
// hands to the table engine, so nothing is thrown back into it.
void StoreLogText(int level, const char* text) noexcept;
// Reports at kLogError that `operation` stopped on the exception being
// handled (its text when it has one). The catch-all of every exported
// store function calls it, then returns its failure value.
// Requires: called inside a catch block.
void StoreLogCaught(const char* operation) noexcept;
