// imap/imap_folder_names.h - folder names in modified UTF-7 (RFC 3501
// 5.1.3) on the wire and in UTF-8 in the store.
// Contract: Encode writes printable ASCII as it is ("&" as "&-") and every
// other run as "&" + modified Base64 of its UTF-16 + "-", with "," in
// place of "/"; Decode reverses it once and refuses malformed names.
#pragma once
#include <string>

std::string EncodeFolderName(const std::string& utf8);
bool DecodeFolderName(const std::string& wire, std::string* utf8);
