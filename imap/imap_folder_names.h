// imap/imap_folder_names.h - folder names in modified UTF-7 (RFC 3501
// 5.1.3) on the wire and in UTF-8 in the store.
// Contract: Encode writes printable ASCII as it is ("&" as "&-") and every
// other run as "&" + modified Base64 of its UTF-16 + "-", with "," in
// place of "/"; Decode reverses it once and refuses malformed names.
// A stored name that is not UTF-8 (a byte of an old code page, a damaged
// byte) is shown as Latin-1 and found again by LatinOneFolderName, so that
// every name LIST gives is one SELECT takes.
#pragma once
#include <string>

// The path (names joined by "/") as the store holds it, each name that is
// not UTF-8 read as Latin-1 (ShownFolderPath), in modified UTF-7.
std::string EncodeFolderName(const std::string& stored);
bool DecodeFolderName(const std::string& wire, std::string* utf8);
// The path in UTF-8: each name that is UTF-8 as it is; each other one, the
// whole name, with every byte the character of its number (Latin-1).
std::string ShownFolderPath(const std::string& stored);
// The bytes a stored name that is not UTF-8 has when ShownFolderPath shows
// it as `utf8` (one name, no "/"): every character below 256 as one byte.
// false when `utf8` has a character past 255, or no byte past 127, or its
// bytes so made are UTF-8 (no stored name shown as Latin-1 holds those).
bool LatinOneFolderName(const std::string& utf8, std::string* bytes);
