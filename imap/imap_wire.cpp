// imap/imap_wire.cpp - strings, literals and folder names on the wire.
#include "imap/imap_wire.h"

#include <algorithm>

#include "imap/imap_folder_names.h"
#include "imap/imap_session.h"

std::string WireString(const std::string& text) {
  if (text.empty()) return "NIL";
  return WireAString(text);
}

std::string WireAString(const std::string& text) {
  bool literal = text.size() > 1024;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 128 || c == '\r' || c == '\n' || c == '\0') literal = true;
  if (literal) return WireLiteral(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string WireLiteral(const std::string& bytes) {
  std::string out;
  AppendWireLiteral(out, bytes);
  return out;
}

void AppendWireLiteral(std::string& out, std::string_view bytes) {
  out.append("{").append(std::to_string(bytes.size())).append("}\r\n");
  // Decision: a NUL (a literal's bytes are %x01-ff) goes as a blank, as
  // the plug-in's text files read one: one byte for one, so every size and
  // offset FETCH gives (RFC822.SIZE, partials, BODYSTRUCTURE) stays the
  // stored one. Without BINARY a client cannot be sent the byte itself.
  const size_t from = out.size();
  out.append(bytes);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\0', ' ');
}

std::string WireFolderName(const std::string& path) {
  const std::string head = path.substr(0, path.find('/'));
  // Decision: the store's Inbox is shown as "INBOX", as RFC 3501 names it
  // and as clients look for it.
  const std::string shown = ImapEqualsNoCase(head, "Inbox") ? "INBOX" + path.substr(head.size()) : path;
  return WireAString(EncodeFolderName(shown));
}
