// core/common/text_conversions.h - small conversions of texts in place:
// trimming, line endings, yes/no words and quoting.
// Contract: no state; every function works on the caller's text only.
#pragma once
#include <string>
#include <vector>

// Removes white space (the C locale's isspace; 0xA0 is text) at both ends.
void TrimText(std::string& text);
// Cuts a final CR LF (only when the next-to-last character is a CR).
void StripTrailingCRLF(std::string& text);
// Removes every CR.
void StripCR(std::string& text);
// Puts a CR before every LF that lacks one.
void ConvertLFToCRLF(std::string& text);
// Makes every line end CR LF: a bare CR and a bare LF each become CR LF
// (a CR LF pair stays as it is).
void ConvertLineEndsToCRLF(std::string& text);
// Replaces every CR LF pair by "<BR>".
void TextToHtmlLines(std::string& text);
// 1 for a text starting "1", "T", "Y" (either case) or "ON" (either case);
// 0 for everything else, the empty text included.
int ParseYesNo(const char* text);
// Splits a command line into an argument vector as the window system's
// command interpreter does: blanks and tabs separate arguments, double
// quotes group, a backslash escapes a quote. No shell is involved: "$",
// ";" and the like are text.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// The text in double quotes with '"' and '\' escaped by a backslash (the
// quoting of unit files and of settings files).
std::string BackslashQuoted(const std::string& text);
