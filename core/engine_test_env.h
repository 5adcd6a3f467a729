// core/engine_test_env.h - the environment of core_engine_test and
// app_test: a settings file, a spool folder and a control socket of its own
// in a temporary folder, set before any test runs (also in the environment,
// so child processes and the instance name follow them).
#pragma once
#include <cstdint>
#include <string>

// The temporary folder of this test run, with a trailing "/".
const std::string& AppTestFolder();
// A new empty folder under it, with a trailing "/".
std::string NewAppTestFolder(const std::string& name);
void SetAppNumber(const char* section, const char* value, uint32_t n);
void SetAppText(const char* section, const char* value, const std::string& text);
// Reads a number; `fallback` when missing.
uint32_t GetAppNumber(const char* section, const char* value, uint32_t fallback);
// Makes the folder the program folder (where the program looks for the
// upgrade program and the HTTP service library).
void SetProgramFolder(const std::string& folder);
// Reads a whole file ("" when missing).
std::string ReadWholeFile(const std::string& path);
bool PathExists(const std::string& path);
