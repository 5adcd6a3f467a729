// imap/imap_fetch.cpp - FETCH: data items, sections, the envelope and the
// body structure.
// Every item is checked before anything is sent (an unknown item or a bad
// section is a BAD with no untagged data). UID comes first and FLAGS last
// in every response; a FETCH that sets \Seen reports the new flags.
// ENVELOPE gives header values raw, as they stand in the message.
#include <algorithm>

#include "imap/imap_args.h"
#include "core/common/ascii_case.h"
#include "imap/imap_dates.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_handlers.h"
#include "imap/imap_message.h"
#include "imap/imap_open_messages.h"
#include "imap/imap_session.h"
#include "imap/imap_view.h"
#include "imap/imap_wire.h"
#include "store/store_commit.h"

namespace {


struct Section {
  std::string label;  // as echoed: "BODY[...]"
  std::vector<int> path;
  std::string what;  // "", "HEADER", "HEADER.FIELDS", "HEADER.FIELDS.NOT", "TEXT", "MIME"
  std::vector<std::string> fields;
  bool partial = false;
  uint64_t start = 0, length = 0;
};

struct Item {
  std::string name;  // UID, FLAGS, INTERNALDATE, RFC822.SIZE, ENVELOPE, BODY, BODYSTRUCTURE, RFC822, RFC822.HEADER, RFC822.TEXT, SECTION
  bool peek = false;
  Section section;
};

// Parses "BODY[...]<...>" after the name; false with a BAD text set.
bool ParseSection(ImapSession& s, const std::string& item, size_t open, Item* out) {
  const size_t close = item.find(']', open);
  if (close == std::string::npos) {
    SetBad(s, "Invalid BODY section specifier");
    return false;
  }
  Section& sec = out->section;
  std::string spec = item.substr(open + 1, close - open - 1);
  const std::string upper = UpperAscii(spec);
  sec.label = "BODY[" + upper + "]";
  std::string rest = item.substr(close + 1);
  if (!rest.empty()) {
    uint64_t a = 0, b = 0;
    int used = 0;
    if (std::sscanf(rest.c_str(), "<%lu.%lu>%n", &a, &b, &used) != 2 || static_cast<size_t>(used) != rest.size() || b == 0 ||
        rest.find(".0") == rest.find('.')) {
      if (rest[0] != '<') SetBad(s, "BODY specification has invalid characters following its ']'");
      else SetBad(s, "Invalid specification for partial BODY FETCH");
      return false;
    }
    sec.partial = true;
    sec.start = a;
    sec.length = b;
  }
  // Part path.
  size_t i = 0;
  while (i < upper.size() && std::isdigit(static_cast<unsigned char>(upper[i]))) {
    size_t j = i;
    while (j < upper.size() && std::isdigit(static_cast<unsigned char>(upper[j]))) ++j;
    const int n = std::atoi(upper.substr(i, j - i).c_str());
    if (n <= 0) {
      SetBad(s, "Invalid body-section specification");
      return false;
    }
    sec.path.push_back(n);
    i = j;
    if (i < upper.size() && upper[i] == '.') ++i;
    else break;
  }
  std::string what = upper.substr(i);
  const size_t paren = what.find(" (");
  if (paren != std::string::npos) {
    const std::string list = spec.substr(i + paren + 1);
    if (!SplitWordList(s, list, &sec.fields)) return false;
    what = what.substr(0, paren);
  }
  if (what != "" && what != "HEADER" && what != "TEXT" && what != "MIME" && what != "HEADER.FIELDS" &&
      what != "HEADER.FIELDS.NOT") {
    SetBad(s, "Invalid BODY section specifier");
    return false;
  }
  if ((what == "HEADER.FIELDS" || what == "HEADER.FIELDS.NOT") && sec.fields.empty()) {
    SetBad(s, "Invalid BODY section specifier");
    return false;
  }
  if (what == "MIME" && sec.path.empty()) {
    SetBad(s, "Invalid BODY section specifier");
    return false;
  }
  sec.what = what;
  return true;
}

bool ParseItem(ImapSession& s, const std::string& raw, std::vector<Item>* items) {
  const std::string upper = UpperAscii(raw);
  const size_t bracket = upper.find('[');
  const std::string name = upper.substr(0, bracket);
  auto add = [&](const char* n) { items->push_back(Item{n, false, {}}); };
  if (bracket != std::string::npos) {
    if (name != "BODY" && name != "BODY.PEEK") {
      SetBad(s, "FETCH command has unrecognized Data Item:  " + ClientText(raw, 200));
      return false;
    }
    Item item{"SECTION", name == "BODY.PEEK", {}};
    if (!ParseSection(s, raw, bracket, &item)) return false;
    items->push_back(item);
    return true;
  }
  if (name == "BODY.PEEK") {
    SetBad(s, "BODY.PEEK not followed by [<section>]");
    return false;
  }
  if (name == "ALL") {
    add("FLAGS"), add("INTERNALDATE"), add("RFC822.SIZE"), add("ENVELOPE");
  } else if (name == "FAST") {
    add("FLAGS"), add("INTERNALDATE"), add("RFC822.SIZE");
  } else if (name == "FULL") {
    add("FLAGS"), add("INTERNALDATE"), add("RFC822.SIZE"), add("ENVELOPE"), add("BODY");
  } else if (name == "UID" || name == "FLAGS" || name == "INTERNALDATE" || name == "RFC822.SIZE" ||
             name == "ENVELOPE" || name == "BODY" || name == "BODYSTRUCTURE" || name == "RFC822" ||
             name == "RFC822.HEADER" || name == "RFC822.TEXT") {
    items->push_back(Item{name, false, {}});
  } else {
    SetBad(s, "FETCH command has unrecognized Data Item:  " + ClientText(raw, 200));
    return false;
  }
  return true;
}

std::string AddressList(const std::string& raw) {
  const std::vector<M5Address> list = M5ParseAddressList(raw);
  if (list.empty()) return "NIL";
  std::string out = "(";
  for (const M5Address& a : list) {
    if (a.type == kM5GroupStart) {
      out += "(NIL NIL " + WireString(a.name.empty() ? std::string("group") : a.name) + " NIL)";
    } else if (a.type == kM5GroupEnd) {
      out += "(NIL NIL NIL NIL)";
    } else {
      const size_t at = a.address.rfind('@');
      std::string mailbox = at == std::string::npos ? a.address : a.address.substr(0, at);
      std::string host = at == std::string::npos ? std::string() : a.address.substr(at + 1);
      if (mailbox.empty()) mailbox = "unspecified-mailbox";
      if (host.empty()) host = "unspecified-domain";
      out += "(" + WireString(a.name) + " " + WireString(a.route) + " " + WireString(mailbox) + " " + WireString(host) + ")";
    }
  }
  return out + ")";
}

std::string EnvelopeText(const M5Message& m, int64_t internalDate) {
  const M5EnvelopeDesc& e = m.Envelope();
  std::string date = e.date;
  if (date.empty() && internalDate != 0) date = FormatRfc822Date(internalDate);
  const std::string from = AddressList(e.from);
  const std::string sender = e.sender.empty() || AddressList(e.sender) == "NIL" ? from : AddressList(e.sender);
  const std::string replyTo = e.replyTo.empty() || AddressList(e.replyTo) == "NIL" ? from : AddressList(e.replyTo);
  return "(" + WireString(date) + " " + WireString(e.subject) + " " + from + " " + sender + " " + replyTo + " " +
         AddressList(e.to) + " " + AddressList(e.cc) + " " + AddressList(e.bcc) + " " + WireString(e.inReplyTo) +
         " " + WireString(e.messageId) + ")";
}

std::string ParamList(const std::vector<M5Param>& params, bool leaf, bool isText) {
  std::string out;
  bool charset = false;
  for (const M5Param& p : params) {
    if (leaf && p.name == "boundary") continue;
    if (p.name == "charset") charset = true;
    out += (out.empty() ? "" : " ") + WireAString(p.name) + " " + WireAString(p.value);
  }
  if (isText && !charset) out = std::string("\"charset\" \"us-ascii\"") + (out.empty() ? "" : " ") + out;
  return out.empty() ? "NIL" : "(" + out + ")";
}

std::string Disposition(const M5MimeDesc& p) {
  if (p.disposition.empty()) return "NIL";
  std::string params;
  for (const M5Param& d : p.dispositionParams) params += (params.empty() ? "" : " ") + WireAString(d.name) + " " + WireAString(d.value);
  return "(" + WireAString(p.disposition) + " " + (params.empty() ? "NIL" : "(" + params + ")") + ")";
}

std::string Language(const M5MimeDesc& p) {
  if (p.language.empty()) return "NIL";
  std::string out;
  size_t start = 0;
  while (start <= p.language.size()) {
    size_t comma = p.language.find(',', start);
    std::string v = p.language.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    v.erase(0, v.find_first_not_of(" \t"));
    v.erase(v.find_last_not_of(" \t") + 1);
    if (!v.empty()) out += (out.empty() ? "" : " ") + WireAString(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out.empty() ? "NIL" : "(" + out + ")";
}

std::string Structure(const M5Message& m, int index, bool extended, int depth);

std::string LeafStructure(const M5MimeDesc& p, bool extended, int depth) {
  const bool isText = p.type == "text";
  std::string out = "(" + WireAString(p.type) + " " + WireAString(p.subtype) + " " + ParamList(p.params, true, isText) +
                    " " + WireString(p.id) + " " + WireString(p.description) + " " + WireAString(p.encoding) + " " +
                    std::to_string(p.endOffset - p.dataOffset);
  if (isText) out += " " + std::to_string(p.lines);
  if (p.type == "message" && p.subtype == "rfc822") {
    if (p.message && depth < kM5MaxDepth) {
      out += " " + EnvelopeText(*p.message, 0) + " " + Structure(*p.message, 0, extended, depth + 1);
    } else {
      out += " (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0)";
    }
    out += " " + std::to_string(p.lines);
  }
  if (extended) out += " " + WireString(p.md5) + " " + Disposition(p) + " " + Language(p) + " " + WireString(p.location);
  return out + ")";
}

std::string Structure(const M5Message& m, int index, bool extended, int depth) {
  const M5MimeDesc& p = m.Parts()[static_cast<size_t>(index)];
  if (!m.Desc().mime) {
    M5MimeDesc plain;
    plain.dataOffset = m.Desc().bodyStart;
    plain.endOffset = m.Desc().bodyStart + m.Desc().bodyLength;
    plain.lines = m.Desc().bodyLines;
    return LeafStructure(plain, extended, depth);
  }
  if (!p.multipart) return LeafStructure(p, extended, depth);
  std::string out = "(";
  if (p.children.empty()) {
    // A multipart without parts: one empty text part keeps it valid.
    out += "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0)";
  }
  for (int child : p.children) out += Structure(m, child, extended, depth + 1);
  out += " " + WireAString(p.subtype);
  if (extended) out += " " + ParamList(p.params, false, false) + " " + Disposition(p) + " " + Language(p) + " " + WireString(p.location);
  return out + ")";
}

// The bytes of a section; false when it names nothing (NIL).
bool SectionData(const M5Message& top, const Section& sec, std::string* out) {
  const std::string& d = top.Data();
  const M5Message* m = &top;
  const M5MimeDesc* part = nullptr;
  for (size_t k = 0; k < sec.path.size(); ++k) {
    const size_t n = static_cast<size_t>(sec.path[k]);
    const M5MimeDesc& root = m->Parts()[0];
    if (part != nullptr) {
      // Continue inside an embedded message, or into a multipart's children.
      if (part->multipart) {
        if (n > part->children.size()) return false;
        part = &m->Parts()[static_cast<size_t>(part->children[n - 1])];
        continue;
      }
      if (!part->message) return false;
      m = part->message.get();
    }
    const M5MimeDesc& r = m->Parts()[0];
    (void)root;
    if (m->Desc().mime && r.multipart) {
      if (n > r.children.size()) return false;
      part = &m->Parts()[static_cast<size_t>(r.children[n - 1])];
    } else {
      if (n != 1) return false;
      part = &r;
      if (!m->Desc().mime) {
        // The body of a message without MIME structure.
        if (k + 1 != sec.path.size() || !sec.what.empty()) return false;
        *out = d.substr(m->Desc().bodyStart, m->Desc().bodyLength);
        return true;
      }
    }
  }
  if (part == nullptr) {
    // The top message itself.
    const M5MessageDesc& desc = m->Desc();
    if (sec.what.empty()) *out = d.substr(desc.start, desc.length);
    else if (sec.what == "TEXT") *out = d.substr(desc.bodyStart, desc.bodyLength);
    else if (sec.what == "HEADER") *out = d.substr(desc.headerStart, desc.bodyStart - desc.headerStart);
    else *out = M5HeaderFields(d.substr(desc.headerStart, desc.headerLength), sec.fields, sec.what == "HEADER.FIELDS.NOT");
    return true;
  }
  if (sec.what == "MIME") {
    *out = d.substr(part->headerOffset, part->dataOffset - part->headerOffset);
    return true;
  }
  if (sec.what.empty()) {
    *out = d.substr(part->dataOffset, part->endOffset - part->dataOffset);
    return true;
  }
  // HEADER and TEXT of an embedded message.
  if (!part->message) return false;
  const M5MessageDesc& desc = part->message->Desc();
  if (sec.what == "TEXT") *out = d.substr(desc.bodyStart, desc.bodyLength);
  else if (sec.what == "HEADER") *out = d.substr(desc.headerStart, desc.bodyStart - desc.headerStart);
  else *out = M5HeaderFields(d.substr(desc.headerStart, desc.headerLength), sec.fields, sec.what == "HEADER.FIELDS.NOT");
  return true;
}

}  // namespace

int TextBytes(ImapSession& s, ImapMessageEntry& e) {
  if (s.textBytes && s.textMessageId == e.messageId) return 1;
  s.textBytes.reset();
  s.text.reset();
  std::shared_ptr<const std::string> bytes;
  const int read = s.store->ReadMessage(e, &bytes);
  if (read < 0) {
    e.gone = true;
    return -1;
  }
  if (read == 0) {
    SetNo(s, "Error interpreting message UID #" + std::to_string(e.uid));
    return 0;
  }
  e.size = static_cast<uint32_t>(bytes->size());
  s.textBytes = std::move(bytes);
  s.textMessageId = e.messageId;
  return 1;
}

const M5Message* TextCopy(ImapSession& s, ImapMessageEntry& e) {
  if (TextBytes(s, e) != 1) return nullptr;
  if (!s.text) s.text = M5OpenMemoryMessage(s.textBytes);
  return s.text.get();
}

namespace {

// The items that need the message's bytes, and those that need its parse.
bool NeedsBytes(const Item& it) {
  return it.name != "UID" && it.name != "FLAGS" && it.name != "INTERNALDATE" && it.name != "RFC822.SIZE";
}
bool NeedsParse(const Item& it) {
  if (!NeedsBytes(it) || it.name == "RFC822") return false;
  return !(it.name == "SECTION" && it.section.path.empty() && it.section.what.empty());
}

}  // namespace

int HandleFetch(ImapSession& s) {
  std::vector<Item> items;
  if (s.args.size() < 2) {
    SetBad(s, "FETCH command missing data items");
    return 0;
  }
  std::vector<std::string> raw;
  if (s.args[1].kind == kArgList) {
    for (const ImapArg& a : s.args[1].list) raw.push_back(a.value);
  } else {
    for (size_t i = 1; i < s.args.size(); ++i) raw.push_back(s.args[i].value);
  }
  for (const std::string& r : raw)
    if (!ParseItem(s, r, &items)) return 0;
  bool needBytes = false, needParse = false, wantFlags = false, wantSize = false, wantUid = s.uidPrefix;
  for (const Item& it : items) {
    needBytes = needBytes || NeedsBytes(it);
    needParse = needParse || NeedsParse(it);
    if (it.name == "FLAGS") wantFlags = true;
    if (it.name == "UID") wantUid = true;
    if (it.name == "RFC822.SIZE") wantSize = true;
  }
  bool someGone = false;
  // \Seen set by this FETCH is made durable once, at its end.
  CStoreCommit commit(s.store->Store());
  // The messages read are kept for the process's other FETCHes meanwhile.
  const ImapOpenMessages::Use keepOpen(ImapOpenMessages::Process());
  std::string out;  // one response; its room kept from message to message
  for (size_t n = 1; n < s.messages.size(); ++n) {
    ImapMessageEntry& e = s.messages[n];
    if (e.mark == 0) continue;
    const M5Message* m = nullptr;
    const std::string* bytes = nullptr;
    if (needBytes && !e.gone) {
      const int read = TextBytes(s, e);
      if (read == 0) return 0;
      if (read > 0) {
        bytes = s.textBytes.get();
        if (needParse) m = TextCopy(s, e);
      }
    }
    if (wantSize && e.size == 0 && bytes == nullptr) e.size = s.store->MessageSize(e);
    if ((needBytes && bytes == nullptr) || (wantSize && e.size == 0 && e.gone)) {
      // RFC 2180 4.1: a message another session removed has no text left
      // to give; the others are answered and the command ends in NO.
      someGone = true;
      continue;
    }
    const uint16_t flagsBefore = e.flags & kImapSystemFlags;
    out.assign("* ").append(std::to_string(n)).append(" FETCH (");
    bool first = true;
    // Adds an item's text, a space before all but the first.
    auto put = [&](const std::string& text) {
      if (!first) out += ' ';
      first = false;
      out += text;
    };
    if (wantUid) put("UID " + std::to_string(e.uid));
    bool seen = false;
    for (const Item& it : items) {
      if (it.name == "UID" || it.name == "FLAGS") continue;
      if (it.name == "INTERNALDATE") {
        put("INTERNALDATE \"" + FormatInternalDate(e.internalDate) + "\"");
      } else if (it.name == "RFC822.SIZE") {
        if (bytes != nullptr) e.size = static_cast<uint32_t>(bytes->size());
        if (e.size == 0) e.size = s.store->MessageSize(e);
        put("RFC822.SIZE " + std::to_string(e.size));
      } else if (it.name == "ENVELOPE") {
        put("ENVELOPE " + EnvelopeText(*m, e.internalDate));
      } else if (it.name == "BODY" || it.name == "BODYSTRUCTURE") {
        put(it.name + " " + Structure(*m, 0, it.name == "BODYSTRUCTURE", 0));
      } else if (it.name == "RFC822") {
        put("RFC822 " + WireLiteral(*bytes));
        seen = true;
      } else if (it.name == "RFC822.HEADER") {
        put("RFC822.HEADER " + WireLiteral(m->Data().substr(m->Desc().headerStart, m->Desc().bodyStart - m->Desc().headerStart)));
      } else if (it.name == "RFC822.TEXT") {
        put("RFC822.TEXT " + WireLiteral(m->BodyText()));
        seen = true;
      } else {
        const Section& sec = it.section;
        std::string label = sec.label + (sec.partial ? "<" + std::to_string(sec.start) + ">" : "");
        if (m == nullptr && !sec.partial) {
          // The whole message: no parse and no copy of its own needed.
          put(label);
          if (bytes->empty()) out += " \"\"";
          else out.append(" {").append(std::to_string(bytes->size())).append("}\r\n").append(*bytes);
          if (!it.peek) seen = true;
          continue;
        }
        std::string data;
        bool found = true;
        if (m == nullptr) data = *bytes;
        else found = SectionData(*m, sec, &data);
        if (!found) {
          put(label + " NIL");
        } else {
          if (sec.partial) data = sec.start >= data.size() ? std::string() : data.substr(sec.start, sec.length);
          put(label + " " + (data.empty() ? std::string("\"\"") : WireLiteral(data)));
        }
        if (!it.peek) seen = true;
      }
    }
    if (seen && !s.status.readOnly && (e.flags & kImapSeen) == 0) {
      uint16_t now = 0;
      const int stored = s.store->ChangeFlags(e.uid, kImapSeen, 0, &now);
      if (stored > 0) e.flags = static_cast<uint16_t>((e.flags & kImapRecent) | now);
      else if (stored == 0) SetNo(s, "\\Seen could not be set"), s.viewMissesOwn = true;
    }
    if (wantFlags || (e.flags & kImapSystemFlags) != flagsBefore || e.changed) {
      put("FLAGS " + EntryFlagsText(s, e));
      e.changed = false;
    }
    out += ")\r\n";
    if (SendBuffered(s, out) != kImapOk) return 0;
  }
  if (commit.Sync() != 1) SetNo(s, "\\Seen could not be made durable");
  if (!s.error.empty()) return 0;
  if (someGone && !s.uidPrefix) {
    SetNo(s, kImapSomeGone);
    s.keepSession = true;
    return 0;
  }
  s.reply = "OK FETCH completed";
  return 0;
}
