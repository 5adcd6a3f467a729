// store/encoded_words.h - RFC 2047 encoded words ("=?UTF-8?B?...?=") in
// header values: decoded into their bytes for searching, and into UTF-8
// text for a person to read.
// Contract: no state; safe on any thread; nothing throws but bad_alloc.
#pragma once
#include <string>

// Q and B words decoded into their bytes (the charset is not used); text
// outside them is kept, and white space between two words is dropped
// (RFC 2047 6.2). A B word's blanks and characters outside the alphabet are
// passed over, "," read as "/"; "=?" that starts no word stays as it is.
std::string DecodeEncodedWords(const std::string& text);

// The value as the console shows it, in UTF-8: words in UTF-8 (well
// formed), US-ASCII or ISO-8859-1 (also named "latin1") decoded; a word in
// another charset, or whose bytes are not what its charset says, stays as
// written, so nothing is shown garbled.
// Text outside words is left as it is.
std::string DecodeEncodedWordsForDisplay(const std::string& text);
