// imap/imap_message.cpp - headers, addresses and the MIME part tree.
#include "imap/imap_message.h"

#include <algorithm>
#include <cctype>

#include "core/common/ascii_case.h"
#include "imap/imap_file.h"
#include "store/message_text.h"
#include "store/mime_entity.h"

namespace {


std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// One physical line of [pos, end): its content end (before CR LF) and the
// start of the next line.
struct Line {
  // In "ab\r\ncd" the first line is {0, 2, 4} and the second, with no line end, {4, 6, 6}: an
  // empty line is one where contentEnd equals start.
  size_t start, contentEnd, next;
};

// A line feed at or past `end` does not count, so the last line is cut at `end`. For pos < end,
// next is greater than pos, which is what lets the loops that step from line to line come to an
// end.
Line LineAt(const std::string& d, size_t pos, size_t end) {
  size_t lf = d.find('\n', pos);
  if (lf == std::string::npos || lf >= end) return {pos, end, end};
  size_t contentEnd = lf;
  // The test against pos keeps a line of a bare LF from taking a CR that stands before the line's
  // start.
  if (contentEnd > pos && d[contentEnd - 1] == '\r') --contentEnd;
  return {pos, contentEnd, lf + 1};
}

// Removes comments in parentheses outside double quotes (each becomes a blank).
std::string StripComments(const std::string& v) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    // An escaped pair is taken whole, so that \" does not switch the quoting and \( opens no
    // comment; within a comment both characters are dropped.
    if (c == '\\' && i + 1 < v.size()) {
      if (depth == 0) {
        out += c;
        out += v[i + 1];
      }
      ++i;
      continue;
    }
    // A quote mark inside a comment is plain text; were it counted, the ")" after it would no
    // longer close the comment.
    if (depth == 0 && c == '"') quoted = !quoted;
    if (!quoted && c == '(') {
      // Only the outermost parenthesis leaves a blank: "a(b(c))d" becomes "a d", and the words on
      // both sides stay apart.
      if (depth++ == 0) out += ' ';
      continue;
    }
    // A ")" with no comment open fails this test and is kept as text.
    if (!quoted && c == ')' && depth > 0) {
      --depth;
      continue;
    }
    if (depth == 0) out += c;
  }
  return out;
}

// The text of the comments outside double quotes (each trimmed, the
// outermost parentheses dropped), joined by blanks.
std::string CommentText(const std::string& v) {
  std::string out, current;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      // The backslash goes and the character it protects stays, so "(a\)b)" gives "a)b".
      if (depth > 0) current += v[i + 1];
      ++i;
      continue;
    }
    if (depth == 0 && c == '"') quoted = !quoted;
    if (!quoted && c == '(') {
      if (depth++ > 0) current += c;
      continue;
    }
    if (!quoted && c == ')' && depth > 0) {
      // Inner parentheses belong to the text: "x (a (b)) (c)" gives "a (b) c". The text is added
      // only when the outermost one closes, so a comment left open yields nothing.
      if (--depth > 0) {
        current += c;
      } else {
        const std::string t = Trim(current);
        if (!t.empty()) out += (out.empty() ? "" : " ") + t;
        current.clear();
      }
      continue;
    }
    if (depth > 0) current += c;
  }
  return out;
}

// Text that is not enclosed in a pair of quotes comes back only trimmed, with its backslashes.
std::string Unquote(std::string v) {
  v = Trim(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      // A backslash right before the closing quote has nothing left to protect and stands for
      // itself; the bound keeps the closing quote out of the result.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return v;
}

uint32_t CountLines(const std::string& d, size_t from, size_t to) {
  if (to <= from) return 0;
  uint32_t n = static_cast<uint32_t>(std::count(d.begin() + static_cast<long>(from), d.begin() + static_cast<long>(to), '\n'));
  // A last line without its LF counts too: "a\nb" has two lines and "a\n" has one.
  if (d[to - 1] != '\n') ++n;
  return n;
}

// The field starting with the line, its continuation lines appended (line
// breaks dropped, leading white space kept); the start of the next field.
size_t UnfoldField(const std::string& d, const Line& l, size_t end, std::string* field) {
  *field = d.substr(l.start, l.contentEnd - l.start);
  // A line of blanks alone begins with white space, so it continues the field and does not end the
  // header. "Subject: a\r\n b" unfolds to "Subject: a b".
  size_t next = l.next;
  while (next < end && (d[next] == ' ' || d[next] == '\t')) {
    const Line c = LineAt(d, next, end);
    *field += d.substr(c.start, c.contentEnd - c.start);
    next = c.next;
  }
  return next;
}

// A boundary line: "--" boundary, "--" once more for the closing one, and
// nothing after it but blanks and tabs (RFC 2046 5.1.1). 0 no, 1 a part
// starts, 2 the closing line.
int BoundaryLine(const std::string& d, const Line& l, const std::string& boundary) {
  // An empty boundary would make a boundary line of a bare "--", so it matches nothing.
  if (boundary.empty()) return 0;
  const size_t n = boundary.size() + 2;
  if (l.contentEnd - l.start < n || d.compare(l.start, 2, "--") != 0 ||
      d.compare(l.start + 2, boundary.size(), boundary) != 0)
    return 0;
  // With boundary "b", "--b" and "--b  " give 1 and "--b--" gives 2, while "--bc" and "--b--x"
  // give 0 because of what is left over after the match.
  size_t i = l.start + n;
  int kind = 1;
  if (l.contentEnd - i >= 2 && d.compare(i, 2, "--") == 0) {
    kind = 2;
    i += 2;
  }
  for (; i < l.contentEnd; ++i)
    if (d[i] != ' ' && d[i] != '\t') return 0;
  return kind;
}

// The enclosing boundary (innermost first) that the line is, or -1.
int EnclosingBoundary(const std::string& d, const Line& l, const std::vector<std::string>& boundaries) {
  // Counting down finds the innermost one first, so when nested multiparts use the same boundary
  // the line goes to the inner one.
  for (size_t k = boundaries.size(); k-- > 0;)
    if (BoundaryLine(d, l, boundaries[k]) != 0) return static_cast<int>(k);
  return -1;
}

// Serves the message's own header (ParseHeaders, for part 0) and the header of each inner part
// (ReadPartHeaders). It writes straight into `part`, so of a field given twice the later one wins.
void ApplyContentHeader(M5MimeDesc& part, const std::string& name, const std::string& rawValue) {
  const std::string lname = LowerAscii(name);
  if (lname == "content-type") {
    const std::string value = Trim(StripComments(rawValue));
    const std::string head = Trim(value.substr(0, value.find(';')));
    const size_t slash = head.find('/');
    part.hasContentType = true;
    // Without a slash, find gave npos and the whole head is the type.
    part.type = LowerAscii(Trim(head.substr(0, slash)));
    part.subtype = slash == std::string::npos ? std::string() : LowerAscii(Trim(head.substr(slash + 1)));
    if (part.type.empty()) part.type = "text";
    // "text" alone becomes text/plain, "image" alone image/octet-stream; an empty head was made
    // "text" just before and so ends as text/plain too.
    if (part.subtype.empty()) part.subtype = part.type == "text" ? "plain" : "octet-stream";
    part.multipart = part.type == "multipart";
    part.params = M5ParseParams(value);
    // A boundary counts only for a multipart and a charset only for other types, so ParsePart
    // never splits a part that is not a multipart.
    for (const M5Param& p : part.params) {
      if (p.name == "boundary" && part.multipart) part.boundary = p.value;
      if (p.name == "charset" && !part.multipart) part.charset = p.value;
    }
    return;
  }
  // Once the Content-Type has made the part a multipart, only these four fields are still taken;
  // an encoding, id or MD5 after it is left out.
  if (part.multipart && lname != "content-description" && lname != "content-disposition" &&
      lname != "content-language" && lname != "content-location")
    return;
  // A disposition keeps its parentheses since file names hold them: stripped,
  // filename=report(1).pdf would turn into "report .pdf".
  const std::string value = Trim(lname == "content-disposition" ? rawValue : StripComments(rawValue));
  if (lname == "content-disposition") {
    part.disposition = LowerAscii(Trim(value.substr(0, value.find(';'))));
    part.dispositionParams = M5ParseParams(value);
  } else if (lname == "content-transfer-encoding") {
    part.encoding = LowerAscii(value);
  } else if (lname == "content-id") {
    part.id = value;
  } else if (lname == "content-description") {
    // A description is free text, so its parentheses are kept and the raw value is used instead of
    // the stripped one.
    part.description = Trim(rawValue);
  } else if (lname == "content-language") {
    part.language = value;
  } else if (lname == "content-location") {
    part.location = Unquote(value);
  } else if (lname == "content-md5") {
    part.md5 = value;
  }
}

}  // namespace

std::vector<M5Param> M5ParseParams(const std::string& value) {
  std::vector<M5Param> out;
  const std::vector<std::string> pieces = MimeSplitParameters(value);
  // Piece 0 is not read as a parameter, and a piece without "=" is passed over.
  for (size_t k = 1; k < pieces.size(); ++k) {
    const size_t eq = pieces[k].find('=');
    if (eq == std::string::npos) continue;
    // Names are lowered here, so callers can compare them with "boundary" or "charset" directly.
    M5Param p{LowerAscii(Trim(pieces[k].substr(0, eq))), Unquote(pieces[k].substr(eq + 1))};
    if (!p.name.empty() && p.name.back() == '*') {
      // RFC 2231: charset'language'percent-encoded value.
      p.name.pop_back();
      const size_t q1 = p.value.find('\'');
      // npos is carried over when the first apostrophe is missing; with fewer than two the whole
      // value is decoded as it stands.
      const size_t q2 = q1 == std::string::npos ? q1 : p.value.find('\'', q1 + 1);
      // utf-8'en'a%20b gives "a b". The charset and language are dropped and the decoded bytes are
      // not converted.
      std::string v = q2 == std::string::npos ? p.value : p.value.substr(q2 + 1);
      std::string decoded;
      for (size_t i = 0; i < v.size(); ++i) {
        // Both digits are checked before std::stoi, which throws on text that is no number. A "%"
        // without two hex digits after it, as in "100%", stays as it is.
        if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
          decoded += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          decoded += v[i];
        }
      }
      p.value = decoded;
    }
    if (!p.name.empty()) out.push_back(p);
  }
  return out;
}

namespace {

// An addr-spec with its comments already blanked: the blanks and folds
// around its words and its "@" and dots are no part of the address
// (RFC 5322 3.4.1 allows CFWS there), so "user (c)@ (c) host" is
// "user@host". Blanks inside a quoted local part stay.
std::string WithoutFoldingWhiteSpace(const std::string& spec) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < spec.size(); ++i) {
    const char c = spec[i];
    // The pair is copied with its backslash: an escaped quote must not end the quoted part, and an
    // escaped blank stays.
    if (c == '\\' && i + 1 < spec.size()) {
      out += c;
      out += spec[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) continue;
    out += c;
  }
  return out;
}

// Where `c` first stands outside a quoted string, from `from` on; npos
// when nowhere ("x <y> z" <a@b> holds its address in the second pair).
size_t FindUnquoted(const std::string& text, char c, size_t from = 0) {
  // The scan takes `from` as outside quotes, so callers must not start it within a quoted string;
  // M5ParseAddressList starts at 0 or at a "<" found by this same function.
  bool quoted = false;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && text[i] == c) return i;
  }
  return std::string::npos;
}

// The item without its "<...>" part, for the comment that names an
// address: a comment inside the angle brackets names nothing.
std::string OutsideAngles(const std::string& item) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  bool inAngle = false;
  for (size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
    if (c == '\\' && i + 1 < item.size()) {
      if (!inAngle) out.append(item, i, 2);
      ++i;
      continue;
    }
    if (depth == 0 && c == '"') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')' && depth > 0) --depth;
    // inAngle is set before the character is added and cleared after, so both brackets are left
    // out: "Ann <a@b (x)> (y)" leaves "Ann  (y)", whose comment is "y". A "<" inside a comment or
    // quotes opens nothing.
    if (!quoted && depth == 0 && c == '<') inAngle = true;
    if (!inAngle) out += c;
    if (!quoted && depth == 0 && c == '>') inAngle = false;
  }
  return out;
}

}  // namespace

// Cuts the raw value at commas, colons and semicolons that stand outside quotes, comments and
// angle brackets, and lets `flush` turn each item into entries. "Team: a@b, c@d;" gives a group
// start named Team, two addresses and a group end. Each group start gets exactly one end, also
// when the closing ";" is missing.
std::vector<M5Address> M5ParseAddressList(const std::string& raw) {
  std::vector<M5Address> out;
  bool groupOpen = false;
  std::string item;
  bool quoted = false;
  int angle = 0;
  int depth = 0;  // of comments
  auto flush = [&](char delimiter) {
    // Both texts must be taken before `item` is cleared. The comment comes from the raw item, as
    // `text` no longer has any.
    const std::string text = Trim(StripComments(item));
    const std::string comment = CommentText(OutsideAngles(item));
    item.clear();
    // Groups do not nest: a ":" while one is open only ends the current item.
    if (delimiter == ':' && !groupOpen) {
      out.push_back({kM5GroupStart, Unquote(text), "", ""});
      groupOpen = true;
      return;
    }
    // Empty items, as between two commas or before a closing ";", add no address.
    if (!text.empty()) {
      M5Address a;
      const size_t lt = FindUnquoted(text, '<');
      if (lt != std::string::npos) {
        a.name = Unquote(text.substr(0, lt));
        size_t gt = FindUnquoted(text, '>', lt);
        // An unpaired quote can hide the ">" from FindUnquoted; then the first ">" of any kind is
        // taken, and with none at all the address runs to the end of the item.
        if (gt == std::string::npos) gt = text.find('>', lt);
        a.address = WithoutFoldingWhiteSpace(text.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1));
        // A source route ("@a,@b:user@host") is kept apart from the mailbox.
        const size_t colon = a.address.rfind(':');
        if (!a.address.empty() && a.address[0] == '@' && colon != std::string::npos) {
          // For "@a,@b:user@host" the last colon is at 5: the route is "@a,@b" and the address
          // "user@host".
          a.route = a.address.substr(0, colon);
          a.address.erase(0, colon + 1);
        }
      } else if (text.find('@') != std::string::npos) {
        // Decision: an item holding "@" is an address (also user@localhost).
        a.address = WithoutFoldingWhiteSpace(text);
      } else {
        // Without "<" and "@" the item is kept as a name with an empty address.
        a.name = Unquote(text);
      }
      // The older form "user@host (Real Name)": the comment names it.
      if (a.name.empty() && !a.address.empty()) a.name = comment;
      // "<>" alone gives neither name nor address and is dropped; "Ann <>" stays for its name.
      if (!a.address.empty() || !a.name.empty()) out.push_back(a);
    }
    // The end marker follows the group's last address. Outside a group, ";" merely separates, so
    // "a@b; c@d" is two addresses.
    if (delimiter == ';' && groupOpen) {
      out.push_back({kM5GroupEnd, "", "", ""});
      groupOpen = false;
    }
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      // The backslash is kept because the helpers called from `flush` read the item again and need
      // to see the escape.
      item += c;
      item += raw[++i];
      continue;
    }
    if (depth == 0 && c == '"') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')' && depth > 0) --depth;
    if (!quoted && depth == 0 && c == '<') ++angle;
    if (!quoted && depth == 0 && c == '>' && angle > 0) --angle;
    // Quotes hold "Doe, John" <j@x> together as one item, and the angle count does the same for
    // the commas and colon of a source route.
    if (!quoted && depth == 0 && angle == 0 && (c == ',' || c == ':' || c == ';')) {
      flush(c);
      continue;
    }
    item += c;
  }
  // The last item has no delimiter behind it; 0 makes it an ordinary address without opening or
  // closing a group.
  flush(0);
  if (groupOpen) out.push_back({kM5GroupEnd, "", "", ""});
  return out;
}

// Fields are copied as they stand, folds and line ends included. The closing empty line is added
// even when no field was chosen, so the result is never empty.
std::string M5HeaderFields(const std::string& header, const std::vector<std::string>& names, bool exclude) {
  std::string out;
  size_t pos = 0;
  while (pos < header.size()) {
    // One field: a line and its continuation lines.
    size_t end = pos;
    // The first pass takes the field's own line whatever it starts with; further passes take only
    // lines that begin with a blank or tab.
    do {
      const size_t lf = header.find('\n', end);
      end = lf == std::string::npos ? header.size() : lf + 1;
    } while (end < header.size() && (header[end] == ' ' || header[end] == '\t'));
    const std::string field = header.substr(pos, end - pos);
    const size_t colon = field.find(':');
    const std::string name = LowerAscii(Trim(field.substr(0, colon)));
    bool match = false;
    for (const std::string& n : names)
      if (colon != std::string::npos && name == LowerAscii(n)) match = true;
    // With exclude false the named fields pass, with true all others. A line without a colon
    // matches no name, so it passes only when excluding. Blank lines are skipped, as the return
    // adds its own.
    if (match != exclude && !Trim(field).empty()) out += field;
    pos = end;
  }
  return out + "\r\n";
}

// The offsets count from the start of m_data, not of this message: an embedded message shares the
// string of the one around it.
std::string M5Message::HeaderText() const {
  return m_data->substr(m_desc.headerStart, m_desc.headerLength);
}

std::string M5Message::BodyText() const { return m_data->substr(m_desc.bodyStart, m_desc.bodyLength); }

std::string M5Message::Whole() const { return m_data->substr(m_desc.start, m_desc.length); }

std::shared_ptr<M5Message> M5OpenMemoryMessage(std::shared_ptr<const std::string> data, size_t start, size_t length,
                                               int depth) {
  auto m = std::shared_ptr<M5Message>(new M5Message);
  m->m_data = std::move(data);
  start = std::min(start, m->m_data->size());
  // Length 0 means up to the end of the data. Other lengths are cut to it: with 100 bytes, start
  // 90 and length 20 the message ends at 100 and is 10 long.
  m->m_end = length == 0 ? m->m_data->size() : std::min(m->m_data->size(), start + length);
  m->m_desc.start = start;
  m->m_desc.length = m->m_end - start;
  m->Parse(depth);
  return m;
}

std::shared_ptr<M5Message> M5OpenFiledMessage(const std::string& path, uint16_t* error) {
  auto data = std::make_shared<std::string>();
  if (IsPlainFile(path) != 0) {
    *error = kM5NoFile;
    return nullptr;
  }
  if (!LoadFile(nullptr, path, 0, data.get())) {
    *error = kM5CannotOpen;
    return nullptr;
  }
  *error = kM5Ok;
  return M5OpenMemoryMessage(std::move(data), 0, 0, 0);
}

void M5Message::Parse(int depth) {
  // Part 0 must exist before ParseHeaders runs, which stores the message's own Content fields in
  // it.
  m_parts.assign(1, M5MimeDesc{});
  ParseHeaders();
  M5MimeDesc& root = m_parts[0];
  m_desc.bodyLength = m_end - m_desc.bodyStart;
  // Decision: a Content-Type makes a message MIME too, as every mail
  // program reads it, with or without MIME-Version.
  if (!m_desc.mime && !root.hasContentType) {
    // A message that is not MIME is a single part spanning the whole body; no boundary is looked
    // for.
    m_desc.bodyLines = CountLines(*m_data, m_desc.bodyStart, m_end);
    root.dataOffset = m_desc.bodyStart;
    root.endOffset = m_end;
    root.lines = m_desc.bodyLines;
    return;
  }
  m_desc.mime = true;
  root.headerOffset = m_desc.headerStart;
  root.dataOffset = m_desc.bodyStart;
  std::vector<std::string> boundaries;
  // ParsePart adds to m_parts and may move its elements, so `root` must not be used after this
  // call. With no boundaries on the stack yet, a body that is not split runs to m_end.
  ParsePart(0, m_desc.bodyStart, boundaries, depth);
  m_desc.bodyLines = CountLines(*m_data, m_desc.bodyStart, m_end);
}

// The header ends at an empty line, at a line that is no header field, or at the end of the
// message; each way out sets both headerLength and bodyStart. Of repeated fields the last one
// counts, except Return-Path, where the first does.
void M5Message::ParseHeaders() {
  const std::string& d = *m_data;
  size_t pos = m_desc.start;
  m_desc.headerStart = pos;
  bool returnPathSeen = false;
  while (pos < m_end) {
    Line l = LineAt(d, pos, m_end);
    if (l.contentEnd == l.start) {  // the empty line
      // The empty line belongs to neither side: "A: b\r\n\r\nx" has headerLength 6 and bodyStart
      // 8.
      m_desc.headerLength = pos - m_desc.headerStart;
      m_desc.bodyStart = l.next;
      return;
    }
    // A line that is no header line ends the header, by the rule the store
    // split the text by (so BODY[HEADER] is the stored header): the body
    // starts with it.
    if (!IsHeaderFieldLine(std::string_view(d).substr(l.start, l.contentEnd - l.start), pos == m_desc.start)) {
      m_desc.headerLength = pos - m_desc.headerStart;
      m_desc.bodyStart = pos;
      return;
    }
    std::string field;
    const size_t next = UnfoldField(d, l, m_end, &field);
    pos = next;
    const size_t colon = field.find(':');
    // A mailbox file's "From " line stays in the header as no field.
    if (colon == std::string::npos || field.find_first_of(" \t") < colon) continue;
    const std::string name = LowerAscii(Trim(field.substr(0, colon)));
    const std::string value = Trim(field.substr(colon + 1));
    M5EnvelopeDesc& e = m_envelope;
    if (name == "date") {
      e.date = value;
      // The date is parsed without comments such as "(CET)", while e.date keeps them. dateValue is
      // worked out from parsedDate and so must come after the parse.
      ParseMessageDate(StripComments(value), e.parsedDate);
      e.dateValue = DateToUnixTime(e.parsedDate);
    } else if (name == "subject") {
      e.subject = value;
    } else if (name == "message-id") {
      e.messageId = Trim(StripComments(value));
    } else if (name == "in-reply-to") {
      e.inReplyTo = Trim(value);
    } else if (name == "from") {
      e.from = value;
    } else if (name == "sender") {
      e.sender = value;
    } else if (name == "reply-to") {
      e.replyTo = value;
    } else if (name == "to") {
      e.to = value;
    } else if (name == "cc") {
      e.cc = value;
    } else if (name == "bcc") {
      e.bcc = value;
    } else if (name == "received") {
      e.hasReceived = true;
    } else if (name == "return-path" && !returnPathSeen) {
      returnPathSeen = true;
      std::string rp = Trim(StripComments(value));
      // "<a@b>" has its ">" at 4, so 3 characters are taken from 1 on: "a@b". The null path "<>"
      // gives an empty string.
      if (!rp.empty() && rp.front() == '<') rp = rp.substr(1, rp.find('>') == std::string::npos ? std::string::npos : rp.find('>') - 1);
      e.returnPath = rp;
    } else if (name == "x-priority") {
      const int p = std::atoi(value.c_str());
      // "1 (Highest)" reads as 1; text without a leading number reads as 0 and leaves the priority
      // as it was.
      if (p >= 1 && p <= 5) e.priority = p;
    } else if (name == "mime-version") {
      // Only the number before the dot counts: "1.0" makes the message MIME, "0.9" does not.
      m_desc.mime = std::atoi(Trim(StripComments(value)).c_str()) != 0;
    } else if (name.rfind("content-", 0) == 0) {
      ApplyContentHeader(m_parts[0], name, value);
    }
  }
  // No empty line was met: everything is header and the body is empty.
  m_desc.headerLength = m_end - m_desc.headerStart;
  m_desc.bodyStart = m_end;
}

// Fills `part` from its header and returns where its data starts. Unlike ParseHeaders it passes
// over a line without a colon and goes on to the empty line.
size_t M5Message::ReadPartHeaders(M5MimeDesc& part, size_t pos) {
  const std::string& d = *m_data;
  while (pos < m_end) {
    Line l = LineAt(d, pos, m_end);
    if (l.contentEnd == l.start) return l.next;
    std::string field;
    const size_t next = UnfoldField(d, l, m_end, &field);
    pos = next;
    const size_t colon = field.find(':');
    if (colon != std::string::npos) ApplyContentHeader(part, Trim(field.substr(0, colon)), Trim(field.substr(colon + 1)));
  }
  return m_end;
}

// Fills in part `index` and, for a multipart, its children by recursion. The return value is where
// the caller goes on: behind the part's own closing line, or at the start of the boundary line
// that ended it, so that the caller reads that line itself. `boundaries` is a stack shared by all
// levels; each level pops its own entry on every way out.
size_t M5Message::ParsePart(int index, size_t pos, std::vector<std::string>& boundaries, int depth) {
  const std::string& d = *m_data;
  // The part is looked up by index each time because push_back below can move m_parts, which would
  // leave a kept reference dangling.
  auto part = [&]() -> M5MimeDesc& { return m_parts[static_cast<size_t>(index)]; };
  // A multipart nested too deep or without a boundary is handled below as one undivided leaf.
  if (part().multipart && depth < kM5MaxDepth && !part().boundary.empty()) {
    boundaries.push_back(part().boundary);
    const size_t own = boundaries.size() - 1;
    while (pos < m_end) {
      const Line l = LineAt(d, pos, m_end);
      const int which = EnclosingBoundary(d, l, boundaries);
      if (which == static_cast<int>(own)) {
        if (BoundaryLine(d, l, boundaries[own]) == 2) {
          part().endOffset = l.next;
          boundaries.pop_back();
          return l.next;
        }
        M5MimeDesc child;
        child.parent = index;
        child.headerOffset = l.next;
        // Parts of a digest are message/rfc822 unless they say otherwise, so this is set before
        // ReadPartHeaders, whose Content-Type then overrides it.
        if (part().subtype == "digest") {
          child.type = "message";
          child.subtype = "rfc822";
        }
        child.dataOffset = ReadPartHeaders(child, l.next);
        const int childIndex = static_cast<int>(m_parts.size());
        m_parts.push_back(child);
        part().children.push_back(childIndex);
        pos = ParsePart(childIndex, m_parts[static_cast<size_t>(childIndex)].dataOffset, boundaries, depth + 1);
        continue;
      }
      if (which >= 0) {
        // An enclosing boundary ends a multipart left open.
        part().endOffset = l.start;
        boundaries.pop_back();
        return l.start;
      }
      // Text before the first boundary line belongs to no child. Text behind a closing line is
      // skipped the same way by the enclosing level's loop.
      pos = l.next;
    }
    part().endOffset = m_end;
    boundaries.pop_back();
    return m_end;
  }
  // A leaf: up to a boundary line of an enclosing multipart; the line break
  // before it is not data.
  size_t end = m_end;
  // `end` loses the line break before the boundary while `resume` stays on the boundary line: for
  // "hi\r\n--b" from 0, resume is 4 and end becomes 2.
  size_t resume = m_end;
  bool found = false;
  while (pos < m_end) {
    const Line l = LineAt(d, pos, m_end);
    if (EnclosingBoundary(d, l, boundaries) >= 0) {
      resume = end = l.start;
      found = true;
      break;
    }
    pos = l.next;
  }
  if (found || !boundaries.empty()) {
    // Also at the end of a multipart never closed, the last line break
    // belongs to the (missing) boundary line.
    if (end > part().dataOffset && d[end - 1] == '\n') --end;
    if (end > part().dataOffset && d[end - 1] == '\r') --end;
  }
  // An empty part never gets a wrapped size.
  end = std::max(end, part().dataOffset);
  part().endOffset = end;
  // Counted after the line break was taken off: "a\r\nb" before a boundary is two lines.
  part().lines = CountLines(d, part().dataOffset, end);
  // Empty data must not get through here, since M5OpenMemoryMessage takes length 0 as everything
  // up to the end of the string. The depth counts multiparts and embedded messages together, which
  // bounds the recursion.
  if (part().type == "message" && part().subtype == "rfc822" && depth < kM5MaxDepth && end > part().dataOffset) {
    part().embedded = true;
    auto embedded = M5OpenMemoryMessage(m_data, part().dataOffset, end - part().dataOffset, depth + 1);
    part().message = embedded;
  }
  return resume;
}
