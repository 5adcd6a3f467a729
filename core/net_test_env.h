// core/net_test_env.h - the environment of core_net_test: a registry file
// and a spool folder of its own in a temporary folder, set before any test
// runs (the spool folder is read once per process).
#pragma once
#include <cstdint>
#include <string>

// The temporary folder of this test run, with a trailing "/".
const std::string& NetTestFolder();
// Writes a 32-bit value or a text into a section of the product key.
void SetNumber(const char* section, const char* value, uint32_t n);
void SetText(const char* section, const char* value, const std::string& text);
