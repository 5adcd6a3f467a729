// imap/imap_wire.h - texts as they go on the wire: strings (NIL, quoted or
// literal), literals and folder names.
// Contract: pure functions; the results are ready to send.
#pragma once
#include <string>
#include <string_view>

// NIL for an empty text; a literal for 8-bit text, CR, LF or more than 1024
// bytes; else a quoted string with '\' and '"' escaped.
std::string WireString(const std::string& text);
// As WireString, but "" (not NIL) for an empty text.
std::string WireAString(const std::string& text);
// "{n}" CR LF and the bytes, a NUL among them sent as a blank (one byte
// for one: n is the size of what is sent and of what is stored).
std::string WireLiteral(const std::string& bytes);
// The same, appended to `out`.
void AppendWireLiteral(std::string& out, std::string_view bytes);
// A store folder path as a mailbox name: modified UTF-7, the store's Inbox
// as "INBOX".
std::string WireFolderName(const std::string& path);
