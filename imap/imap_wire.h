// imap/imap_wire.h - texts as they go on the wire: strings (NIL, quoted or
// literal), literals and folder names.
// Contract: pure functions; the results are ready to send.
#pragma once
#include <string>

// NIL for an empty text; a literal for 8-bit text, CR, LF or more than 1024
// bytes; else a quoted string with '\' and '"' escaped.
std::string WireString(const std::string& text);
// As WireString, but "" (not NIL) for an empty text.
std::string WireAString(const std::string& text);
// "{n}" CR LF and the bytes.
std::string WireLiteral(const std::string& bytes);
// A store folder path as a mailbox name: modified UTF-7, the store's Inbox
// as "INBOX".
std::string WireFolderName(const std::string& path);
