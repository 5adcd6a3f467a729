// imap/imap_search.cpp - SEARCH: the program parsed into a tree of keys,
// then every message of the selected folder tested against it.
// Text keys compare without case on header values decoded from RFC 2047
// words, a stored NUL read as the blank FETCH sends for it; FROM, TO, CC
// and BCC on the addresses of those fields (names and addresses, as the
// envelope gives them); SENT* keys on the Date header's own date, its time
// and zone disregarded (RFC 3501 6.4.4); dates compare as calendar days.
// Keywords are those of the session's view.
#include <algorithm>
#include <memory>

#include "imap/imap_args.h"
#include "core/common/ascii_case.h"
#include "imap/imap_dates.h"
#include "imap/imap_handlers.h"
#include "imap/imap_header_cache.h"
#include "imap/imap_message.h"
#include "imap/imap_message_facts.h"
#include "imap/imap_session.h"
#include "imap/imap_view.h"
#include "store/encoded_words.h"

const M5Message* TextCopy(ImapSession& s, ImapMessageEntry& e);

namespace {


struct Key {
  std::string name;
  std::string arg, arg2;
  int64_t date = 0;
  uint64_t number = 0;
  std::vector<Key> children;  // AND of a list; NOT one; OR two
};

class Parser {
 public:
  Parser(ImapSession& s, const std::vector<ImapArg>& args, size_t from) : m_s(s), m_args(args), m_i(from) {}

  bool ParseAll(Key* root) {
    root->name = "AND";
    while (m_i < m_args.size()) {
      Key k;
      if (!ParseKey(m_args, m_i, &k, 0)) return false;
      root->children.push_back(std::move(k));
    }
    return true;
  }

 private:
  bool Fail(const std::string& text) {
    SetBad(m_s, text);
    return false;
  }

  bool Text(const std::vector<ImapArg>& args, size_t& i, std::string* out, const std::string& key) {
    if (i >= args.size()) return Fail("SEARCH key \"" + key + "\" missing string argument");
    if (args[i].kind == kArgList) return Fail("SEARCH key \"" + key + "\" illegally followed by a list");
    *out = UpperAscii(args[i++].value);
    return true;
  }

  bool ParseKey(const std::vector<ImapArg>& args, size_t& i, Key* k, int depth) {
    if (depth > 32) return Fail("SEARCH program nested too deeply");
    const ImapArg& a = args[i++];
    if (a.kind == kArgList) {
      k->name = "AND";
      size_t j = 0;
      while (j < a.list.size()) {
        Key c;
        if (!ParseKey(a.list, j, &c, depth + 1)) return false;
        k->children.push_back(std::move(c));
      }
      return true;
    }
    const std::string name = UpperAscii(a.value);
    k->name = name;
    static const char* const kFlagKeys[] = {"ALL",     "ANSWERED",   "DELETED",    "DRAFT",     "FLAGGED",
                                            "NEW",     "OLD",        "RECENT",     "SEEN",      "UNANSWERED",
                                            "UNDELETED", "UNDRAFT",  "UNFLAGGED",  "UNSEEN"};
    for (const char* f : kFlagKeys)
      if (name == f) return true;
    if (name == "BCC" || name == "BODY" || name == "CC" || name == "FROM" || name == "SUBJECT" || name == "TEXT" ||
        name == "TO") {
      return Text(args, i, &k->arg, name);
    }
    if (name == "KEYWORD" || name == "UNKEYWORD") return Text(args, i, &k->arg, name);
    if (name == "HEADER") {
      if (i >= args.size()) return Fail("SEARCH key \"HEADER\" missing field-name argument");
      return Text(args, i, &k->arg, name) && Text(args, i, &k->arg2, name);
    }
    if (name == "BEFORE" || name == "ON" || name == "SINCE" || name == "SENTBEFORE" || name == "SENTON" ||
        name == "SENTSINCE") {
      if (i >= args.size()) return Fail("SEARCH key \"" + name + "\" missing date argument");
      if (args[i].kind == kArgList) return Fail("SEARCH key \"" + name + "\" illegally followed by a list");
      if (!ParseImapDate(args[i++].value, &k->date))
        return Fail("SEARCH key \"" + name + "\" followed by invalid date (should be, for example, \"15-Jun-2000\")");
      return true;
    }
    if (name == "LARGER" || name == "SMALLER") {
      if (i >= args.size()) return Fail("SEARCH key \"" + name + "\" missing numeric argument");
      if (args[i].kind == kArgList) return Fail("SEARCH key \"" + name + "\" illegally followed by a list");
      const std::string& v = args[i++].value;
      if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])))
        return Fail("SEARCH key \"" + name + "\" not followed by numeric argument");
      k->number = std::strtoull(v.c_str(), nullptr, 10);
      return true;
    }
    if (name == "NOT") {
      if (i >= args.size()) return Fail("SEARCH key \"NOT\" missing operand");
      Key c;
      if (!ParseKey(args, i, &c, depth + 1)) return false;
      k->children.push_back(std::move(c));
      return true;
    }
    if (name == "OR") {
      for (const char* which : {"first", "second"}) {
        if (i >= args.size()) return Fail(std::string("SEARCH key \"OR\" missing ") + which + " operand");
        Key c;
        if (!ParseKey(args, i, &c, depth + 1)) return false;
        k->children.push_back(std::move(c));
      }
      return true;
    }
    if (name == "UID") {
      if (i >= args.size()) return Fail("SEARCH key UID missing message-set argument");
      k->arg = args[i++].value;
      if (!ValidSet(k->arg, true)) return false;
      return true;
    }
    if (!name.empty() && (std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '*')) {
      k->name = "SET";
      k->arg = name;
      return ValidSet(name, false);
    }
    return Fail("SEARCH command has unrecognized key:  " + ClientText(a.value, 40));
  }

  bool ValidSet(const std::string& set, bool uid) {
    // Parsed on a copy of the list, so the command's own marks stay.
    ImapSession probe;
    probe.messages = m_s.messages;
    if (!ParseMessageSet(probe, set, uid)) {
      SetBad(m_s, probe.reply.substr(probe.reply.find(' ') + 1));
      return false;
    }
    return true;
  }

  ImapSession& m_s;
  const std::vector<ImapArg>& m_args;
  size_t m_i;
};

struct Prepared {
  std::string_view rawHeader;  // the header's bytes as stored (HEADER, SUBJECT), held by the caller
  std::string header;     // upper-cased, unfolded, encoded words decoded (TEXT)
  std::string body;       // upper-cased
  bool hasBody = false;
  // The envelope's facts (SENT*, FROM, TO, CC, BCC): the Date field's own
  // day and the address fields as the envelope has them, held by the
  // caller (kept with the header in the process's cache).
  const ImapHeaderFacts* facts = nullptr;
};

bool IsFold(char c) { return c == ' ' || c == '\t'; }

// A text as the keys look at it: upper case, and a NUL as the blank FETCH
// sends for it, so a search finds what the client is shown.
std::string Searched(std::string text) {
  std::replace(text.begin(), text.end(), '\0', ' ');
  return UpperAscii(std::move(text));
}

// Whether a field named `field` (upper case) holds `text` (upper case) in
// its value, unfolded, encoded words decoded and upper-cased; the header's
// own bytes are read up to its empty line, and only the fields of that
// name are decoded.
bool HeaderHas(std::string_view raw, const std::string& field, const std::string& text) {
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find('\n', pos);
    if (end == std::string::npos) end = raw.size();
    size_t lineEnd = end;
    while (lineEnd > pos && raw[lineEnd - 1] == '\r') --lineEnd;
    if (lineEnd == pos) break;  // the empty line ends the header
    // The name is looked for on this line alone.
    const std::string_view line = raw.substr(pos, lineEnd - pos);
    const size_t colon = line.find(':');
    if (!IsFold(line[0]) && colon == field.size() && EqualsNoCase(line.substr(0, colon), field)) {
      // The value with its continuation lines; every CR goes, a line
      // break before a blank or tab goes, the blank or tab stays.
      std::string value;
      size_t from = pos + colon + 1;
      for (;;) {
        for (size_t i = from; i < end; ++i)
          if (raw[i] != '\r') value += raw[i];
        if (end + 1 >= raw.size() || !IsFold(raw[end + 1])) break;
        from = end + 1;
        end = raw.find('\n', from);
        if (end == std::string::npos) end = raw.size();
      }
      if (value.find("=?") != std::string::npos) value = DecodeEncodedWords(value);
      if (Searched(std::move(value)).find(text) != std::string::npos) return true;
    }
    pos = end + 1;
  }
  return false;
}

bool Test(ImapSession& s, const Key& k, const ImapMessageEntry& e, uint32_t number, const Prepared& p) {
  const uint16_t f = e.flags;
  const std::string& n = k.name;
  if (n == "AND") {
    bool all = true;
    for (const Key& c : k.children) all = Test(s, c, e, number, p) && all;
    return all;
  }
  if (n == "NOT") return !Test(s, k.children[0], e, number, p);
  if (n == "OR") return Test(s, k.children[0], e, number, p) || Test(s, k.children[1], e, number, p);
  if (n == "ALL") return true;
  if (n == "ANSWERED") return (f & kImapAnswered) != 0;
  if (n == "DELETED") return (f & kImapDeleted) != 0;
  if (n == "DRAFT") return (f & kImapDraft) != 0;
  if (n == "FLAGGED") return (f & kImapFlagged) != 0;
  if (n == "RECENT") return (f & kImapRecent) != 0;
  if (n == "SEEN") return (f & kImapSeen) != 0;
  if (n == "NEW") return (f & kImapRecent) != 0 && (f & kImapSeen) == 0;
  if (n == "OLD") return (f & kImapRecent) == 0;
  if (n == "UNANSWERED") return (f & kImapAnswered) == 0;
  if (n == "UNDELETED") return (f & kImapDeleted) == 0;
  if (n == "UNDRAFT") return (f & kImapDraft) == 0;
  if (n == "UNFLAGGED") return (f & kImapFlagged) == 0;
  if (n == "UNSEEN") return (f & kImapSeen) == 0;
  if (n == "KEYWORD" || n == "UNKEYWORD") {
    const int bit = KeywordBit(s, k.arg);
    const bool has = bit >= 0 && ((e.keywords >> bit) & 1) != 0;
    return n == "KEYWORD" ? has : !has;
  }
  if (n == "BODY") return p.hasBody && p.body.find(k.arg) != std::string::npos;
  if (n == "TEXT") return p.header.find(k.arg) != std::string::npos || p.body.find(k.arg) != std::string::npos;
  if (n == "HEADER") return HeaderHas(p.rawHeader, k.arg, k.arg2);
  if (n == "SUBJECT") return HeaderHas(p.rawHeader, n, k.arg);
  if (n == "FROM") return p.facts->from.find(k.arg) != std::string::npos;
  if (n == "TO") return p.facts->to.find(k.arg) != std::string::npos;
  if (n == "CC") return p.facts->cc.find(k.arg) != std::string::npos;
  if (n == "BCC") return p.facts->bcc.find(k.arg) != std::string::npos;
  if (n == "BEFORE" || n == "ON" || n == "SINCE" || n == "SENTBEFORE" || n == "SENTON" || n == "SENTSINCE") {
    const bool sent = n.rfind("SENT", 0) == 0;
    if (sent ? p.facts->sentDay == 0 : e.internalDate == 0) return false;
    const std::string op = sent ? n.substr(4) : n;
    const int64_t a = sent ? p.facts->sentDay : DayOf(e.internalDate), b = DayOf(k.date);
    return op == "BEFORE" ? a < b : op == "ON" ? a == b : a >= b;
  }
  if (n == "LARGER" || n == "SMALLER") {
    const uint64_t size = s.store->MessageSize(e);
    return n == "LARGER" ? size > k.number : size < k.number;
  }
  if (n == "UID") return InMessageSet(s, k.arg, true, e.uid) != 0;
  if (n == "SET") return InMessageSet(s, k.arg, false, number) != 0;
  return false;
}

// What the keys of a program read of a message: each message is read and
// prepared only as far as they need.
struct Needs {
  bool header = false;     // HEADER, SUBJECT: the stored header's bytes
  bool envelope = false;   // FROM, TO, CC, BCC, SENT*: the header parsed
  bool headerText = false; // TEXT: the whole header decoded
  bool body = false;       // BODY, TEXT: the whole message
};

void Collect(const Key& k, Needs* needs) {
  const std::string& n = k.name;
  if (n == "HEADER" || n == "SUBJECT") needs->header = true;
  if (n == "FROM" || n == "TO" || n == "CC" || n == "BCC" || n.rfind("SENT", 0) == 0) needs->envelope = true;
  if (n == "TEXT") needs->headerText = true;
  if (n == "BODY" || n == "TEXT") needs->body = true;
  for (const Key& c : k.children) Collect(c, needs);
}

// Prepares the message for the keys; `facts` gets the envelope's facts
// when the keys need them (p points at them).
Prepared Prepare(const M5Message& m, const Needs& needs, std::shared_ptr<const ImapHeaderFacts>* facts) {
  Prepared p;
  const std::string& d = m.Data();
  p.rawHeader = std::string_view(d).substr(m.Desc().headerStart, m.Desc().headerLength);
  if (needs.headerText) {
    // Unfold, then decode encoded words, then upper-case.
    const std::string_view header = p.rawHeader;
    std::string unfolded;
    for (size_t i = 0; i < header.size(); ++i) {
      if (header[i] == '\r' && i + 1 < header.size() && header[i + 1] == '\n' && i + 2 < header.size() &&
          IsFold(header[i + 2])) {
        i += 1;
        continue;
      }
      if (header[i] == '\n' && i + 1 < header.size() && IsFold(header[i + 1])) continue;
      if (header[i] != '\r') unfolded += header[i];
    }
    p.header = Searched(DecodeEncodedWords(unfolded));
  }
  if (needs.body) {
    p.hasBody = m.Desc().bodyStart < d.size() || m.Desc().bodyLength > 0;
    p.body = Searched(m.BodyText());
  }
  if (needs.envelope) {
    *facts = MakeHeaderFacts(m);
    p.facts = facts->get();
  }
  return p;
}

}  // namespace

int HandleSearch(ImapSession& s) {
  size_t start = 0;
  if (s.args.empty()) {
    SetBad(s, "SEARCH must have at least one argument");
    return 0;
  }
  if (s.args[0].kind != kArgList && UpperAscii(s.args[0].value) == "CHARSET") {
    if (s.args.size() < 2) {
      SetBad(s, "SEARCH command has CHARSET with no object");
      return 0;
    }
    const std::string charset = UpperAscii(s.args[1].value);
    if (charset != "US-ASCII") {
      // BADCHARSET is a response code, in brackets (RFC 3501 7.1).
      SetNo(s, "[BADCHARSET (US-ASCII)] This server does not support searches with alternate character sets");
      return 0;
    }
    start = 2;
  }
  Key root;
  Parser parser(s, s.args, start);
  if (!parser.ParseAll(&root)) return 0;
  std::string line = "* SEARCH";
  Needs needs;
  Collect(root, &needs);
  // Header files changed since the last SEARCH are read again.
  if (needs.header || needs.envelope) ImapHeaderCache::Shared().Refresh();
  for (size_t n = 1; n < s.messages.size(); ++n) {
    ImapMessageEntry& e = s.messages[n];
    // RFC 2180 4.3: a message another session removed matches nothing.
    if (e.gone) continue;
    Prepared p;
    std::shared_ptr<const std::string> header;  // the bytes p.rawHeader looks at
    std::shared_ptr<const ImapHeaderFacts> facts;  // what p.facts points at
    if (needs.body) {
      const M5Message* m = TextCopy(s, e);
      if (m == nullptr) {
        s.error.clear();
        continue;
      }
      p = Prepare(*m, needs, &facts);
    } else if (needs.envelope || needs.header) {
      // Header keys read the header file alone (kept for the process after
      // the first read), and the envelope's fields are parsed from it once
      // (kept with it).
      const int read = ReadHeaderCached(*s.store, e, &header);
      if (read < 0) e.gone = true;
      if (read <= 0) continue;
      p.rawHeader = *header;
      if (needs.envelope) {
        facts = HeaderFactsCached(*s.store, e, header);
        p.facts = facts.get();
      }
    }
    if (Test(s, root, e, static_cast<uint32_t>(n), p)) line += " " + std::to_string(s.uidPrefix ? e.uid : n);
  }
  SendLine(s, line);
  s.reply = "OK SEARCH completed";
  return 0;
}
