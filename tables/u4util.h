// tables/u4util.h - number texts, name helpers and small utilities.
// Contract: number-to-text writes exactly `len` characters (no
// terminator) and fills the field with "*" when the value does not fit.
#pragma once
#include <cstdint>
#include <string>

struct CODE4;

// Long into `len` columns, right-aligned, blank fill; len < 0 zero fill
// (then a negative value does not fit). Returns 0, or -1 on "*" fill.
int c4ltoa(long value, char* out, int len);
// Double into `width` columns with `dec` decimals; -440 on "*" fill.
int c4dtoa(double value, char* out, int width, int dec);
// Text to number over at most `len` characters (127; 49 for double).
long c4atol(const char* text, int len);
int c4atoi(const char* text, int len);
unsigned long c4atoul(const char* text, int len);
long long c4atoll(const char* text, int len);
double c4atod(const char* text, int len);
void c4upper(char* text);
void c4lower(char* text);
void c4trimN(char* text, int size);  // cuts trailing blanks

unsigned u4ncpy(char* to, const char* from, unsigned size);
int u4remove(const char* name);
int u4rename(const char* from, const char* to);
// Environment variable; a missing one with mustExist reports -910 and
// returns null (the process goes on).
const char* u4environ(CODE4* cb, const char* name, int mustExist);
// Trailing blanks cut; extension added when missing or `replace`.
void u4nameExt(char* name, int size, const char* ext, int replace);
std::string u4nameExt(const std::string& name, const char* ext, bool replace);
// Name without folder (unless keepDir) and extension (unless keepExt).
int u4namePiece(char* out, unsigned size, const char* name, int keepDir,
                int keepExt);
// Folder part with its separator ("" when none); extension without point.
std::string u4nameDir(const std::string& name);
std::string u4nameExtension(const std::string& name);
// Full path of a name against the current folder; "./" removed, "../"
// removes the folder before it. 0, -1420 or -930.
int u4nameCurrent(char* out, unsigned size, const char* name);
// Case-insensitive comparison of names.
bool u4nameEqual(const std::string& a, const std::string& b);
