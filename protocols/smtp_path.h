// protocols/smtp_path.h - the paths and parameters of MAIL FROM and RCPT TO
// (RFC 5321 4.1.2), read strictly: what is taken is passed on exactly as
// the client sent it, and what is not a path is refused, never guessed at.
// Contract: pure functions, no state; safe on any input.
#pragma once
#include <string>
#include <vector>

// One path: the mailbox's local part as sent (a quoted one with its
// quotes), its domain as sent (empty only for "<Postmaster>" or the null
// path), and the parameters after it, each "KEYWORD" or "KEYWORD=value".
struct SmtpPath {
  bool isNull = false;  // "<>"
  std::string localPart;
  std::string domain;
  std::vector<std::string> parameters;
};

enum class SmtpPathResult {
  kOk,
  kBadPath,        // no path, or no mailbox in it (501 5.1.7 / 5.1.3)
  kBadParameters,  // what follows the path is not parameters (501 5.5.4)
};

// Reads the text after "MAIL FROM:" or "RCPT TO:": blanks, a path in angle
// brackets (a source route before the mailbox is read and dropped, as RFC
// 5321 3.3 asks; a bare mailbox without brackets is taken too, as most
// servers do), then blank-separated parameters. nullAllowed: "<>" is a
// path (MAIL); postmasterAllowed: "<Postmaster>" without a domain is one
// (RCPT). A local part is a dot-string or a quoted string of printable
// ASCII, at most 64 bytes; a domain a dotted name of labels of at most 63
// letters, digits and hyphens, or an address literal in brackets (an IPv4
// address, or "IPv6:" and an IPv6 address), at most 255 bytes.
SmtpPathResult ParseSmtpPath(const std::string& text, bool nullAllowed, bool postmasterAllowed, SmtpPath& path);
