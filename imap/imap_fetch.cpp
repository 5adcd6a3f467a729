// imap/imap_fetch.cpp - FETCH: data items, sections, the envelope and the
// body structure.
// Every item is checked before anything is sent (an unknown item or a bad
// section is a BAD with no untagged data). UID comes first and FLAGS last
// in every response; a FETCH that sets \Seen reports the new flags.
// ENVELOPE gives header values raw, as they stand in the message.
#include <algorithm>
#include <chrono>

#include "imap/imap_args.h"
#include "core/common/ascii_case.h"
#include "imap/imap_dates.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_header_cache.h"
#include "imap/imap_handlers.h"
#include "imap/imap_message.h"
#include "imap/imap_message_facts.h"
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

namespace {

// The identities of the message's header and body files now (none for a
// file that cannot be told).
ImapTextFiles TextFilesOf(ImapSession& s, const ImapMessageEntry& e) {
  ImapTextFiles files;
  if (!platform::FileIdentityOf(s.store->HeaderPath(e), files.header)) files.header = {};
  if (!platform::FileIdentityOf(s.store->BodyPath(e), files.body)) files.body = {};
  return files;
}

}  // namespace

int TextBytes(ImapSession& s, ImapMessageEntry& e) {
  if (s.textBytes && s.textMessageId == e.messageId) {
    // A copy read by an earlier command is kept while the message's files
    // are those it was read from: the store completes an older message's
    // text in place (a POP3 retrieval), and the session then reads it
    // again, never mixing the two versions. Looked at once a command.
    if (s.textChecked) return 1;
    if (TextFilesOf(s, e) == s.textFiles) {
      s.textChecked = true;
      return 1;
    }
  }
  s.textBytes.reset();
  s.text.reset();
  // The files' identities before the read: a change meanwhile leaves them
  // older than the bytes, and the next command reads the message again.
  const ImapTextFiles files = TextFilesOf(s, e);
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
  s.textBytes = std::move(bytes);
  s.textMessageId = e.messageId;
  s.textFiles = files;
  s.textChecked = true;
  return 1;
}

const M5Message* TextCopy(ImapSession& s, ImapMessageEntry& e) {
  if (TextBytes(s, e) != 1) return nullptr;
  if (!s.text) s.text = M5OpenMemoryMessage(s.textBytes);
  return s.text.get();
}

namespace {

// What an item reads of a message. Decision: items of the header alone
// (ENVELOPE, RFC822.HEADER, BODY[HEADER], BODY[HEADER.FIELDS ...]) read the
// header file (kept for the process, with what is made of it), BODY and
// BODYSTRUCTURE what was made of the whole message once (kept with the
// header and the body file's identity); only the message's text reads the
// whole message, every time.
enum class Reads { kNothing, kHeader, kStructure, kText };

Reads ReadsOf(const Item& it) {
  if (it.name == "UID" || it.name == "FLAGS" || it.name == "INTERNALDATE" || it.name == "RFC822.SIZE") {
    return Reads::kNothing;
  }
  if (it.name == "ENVELOPE" || it.name == "RFC822.HEADER") return Reads::kHeader;
  if (it.name == "BODY" || it.name == "BODYSTRUCTURE") return Reads::kStructure;
  if (it.name == "SECTION" && it.section.path.empty() &&
      (it.section.what == "HEADER" || it.section.what == "HEADER.FIELDS" || it.section.what == "HEADER.FIELDS.NOT")) {
    return Reads::kHeader;
  }
  return Reads::kText;
}

// Whether an item that reads the text needs its parse (the whole message
// alone is sent as it is).
bool NeedsParse(const Item& it) {
  return ReadsOf(it) != Reads::kNothing && it.name != "RFC822" &&
         !(it.name == "SECTION" && it.section.path.empty() && it.section.what.empty());
}

// What one message's response is made from: its whole text (parsed as the
// items need), or its header and what is kept of it.
struct FetchSource {
  const std::string* bytes = nullptr;
  const M5Message* m = nullptr;
  std::shared_ptr<const std::string> header;
  std::shared_ptr<const ImapHeaderFacts> facts;
  std::shared_ptr<const ImapBodyFacts> body;

  void AppendEnvelope(std::string& out, int64_t internalDate) const {
    if (m != nullptr) out += EnvelopeText(*m, internalDate);
    else AppendEnvelopeText(out, *facts, internalDate);
  }
  // The header with its empty line.
  std::string HeaderWithEnd() const {
    if (m != nullptr) return m->Data().substr(m->Desc().headerStart, m->Desc().bodyStart - m->Desc().headerStart);
    return header->substr(facts->headerStart, facts->bodyStart - facts->headerStart);
  }
  std::string HeaderFields(const Section& sec) const {
    const std::string fields = m != nullptr ? m->Data().substr(m->Desc().headerStart, m->Desc().headerLength)
                                            : header->substr(facts->headerStart, facts->headerLength);
    return M5HeaderFields(fields, sec.fields, sec.what == "HEADER.FIELDS.NOT");
  }
  std::string Structure(bool extended) const {
    if (body != nullptr) return extended ? body->bodyStructure : body->body;
    return BodyStructureText(*m, extended);
  }
};

// The body's facts of a message whose header `header` came from the cache:
// kept ones, or made from the whole message read now (and kept). Null
// with `read` set as TextBytes answers when the message cannot be read.
std::shared_ptr<const ImapBodyFacts> BodyFacts(ImapSession& s, ImapMessageEntry& e,
                                               const std::shared_ptr<const std::string>& header, int* read) {
  *read = 1;
  ImapHeaderCache& cache = ImapHeaderCache::Shared();
  const auto id = static_cast<uint64_t>(e.messageId);
  if (e.messageId >= 1) {
    auto body = cache.FindBody(s.store->StorePath(), id, header.get());
    if (body != nullptr) return body;
  }
  const std::string bodyPath = s.store->BodyPath(e);
  const ImapHeaderCache::Ticket ticket = bodyPath.empty() ? ImapHeaderCache::Ticket{} : cache.BeginRead(bodyPath);
  const int64_t nowNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The body's identity before its read: one replaced meanwhile is newer
  // than the identity kept, and read again at the next look.
  platform::FileIdentity identity;
  const bool identified = !bodyPath.empty() && platform::FileIdentityOf(bodyPath, identity);
  const M5Message* m = TextCopy(s, e);
  if (m == nullptr) {
    *read = e.gone ? -1 : 0;
    return nullptr;
  }
  auto body = MakeBodyFacts(*m);
  // Kept only when the message read begins with the header kept (a header
  // rewritten meanwhile is the cache's to read again).
  const std::string& bytes = *s.textBytes;
  if (identified && e.messageId >= 1 && bytes.size() >= header->size() &&
      bytes.compare(0, header->size(), *header) == 0) {
    cache.KeepBody(s.store->StorePath(), id, header.get(), bodyPath, identity, body, nowNs, ticket);
  }
  return body;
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
  bool needText = false, needParse = false, needHeader = false, needStructure = false;
  bool wantFlags = false, wantSize = false, wantUid = s.uidPrefix;
  for (const Item& it : items) {
    const Reads reads = ReadsOf(it);
    needText = needText || reads == Reads::kText;
    needHeader = needHeader || reads == Reads::kHeader;
    needStructure = needStructure || reads == Reads::kStructure;
    needParse = needParse || NeedsParse(it);
    if (it.name == "FLAGS") wantFlags = true;
    if (it.name == "UID") wantUid = true;
    if (it.name == "RFC822.SIZE") wantSize = true;
  }
  // Header files changed since the process read them are read again (and
  // body files looked at again for their size).
  const bool fromCache = !needText && (needHeader || needStructure || wantSize);
  if (fromCache) ImapHeaderCache::Shared().Refresh();
  bool someGone = false;
  // \Seen set by this FETCH is made durable once, at its end.
  CStoreCommit commit(s.store->Store());
  // The messages read are kept for the process's other FETCHes meanwhile.
  const ImapOpenMessages::Use keepOpen(ImapOpenMessages::Process());
  std::string out;  // one response; its room kept from message to message
  for (size_t n = 1; n < s.messages.size(); ++n) {
    ImapMessageEntry& e = s.messages[n];
    if (e.mark == 0) continue;
    FetchSource from;
    bool readable = !e.gone;
    if (readable && !needText && (needHeader || needStructure)) {
      const int read = ReadHeaderCached(*s.store, e, &from.header, true, &from.facts);
      if (read == 0) {
        SetNo(s, "Error interpreting message UID #" + std::to_string(e.uid));
        return 0;
      }
      if (read < 0) e.gone = true, readable = false;
      if (readable) {
        if (from.facts == nullptr) from.facts = HeaderFactsCached(*s.store, e, from.header);
        // A header whose end the header file does not show is read with
        // its message.
        if (needHeader && !from.facts->whole) from.header.reset();
      }
      if (readable && from.header != nullptr && needStructure) {
        int got = 1;
        from.body = BodyFacts(s, e, from.header, &got);
        if (got == 0) return 0;
        if (got < 0) readable = false;
      }
    }
    if (readable && (needText || ((needHeader || needStructure) && from.header == nullptr))) {
      const int read = TextBytes(s, e);
      if (read == 0) return 0;
      if (read > 0) {
        from.bytes = s.textBytes.get();
        if (needParse || needHeader || needStructure) from.m = TextCopy(s, e);
      } else {
        readable = false;
      }
    }
    // RFC822.SIZE: the size of the bytes this response sends, else of what
    // was made of them, else of the header and the body file as they are
    // now (the body file's size kept while it is not told changed: the
    // store may have completed the text since an earlier command).
    uint32_t size = 0;
    if (wantSize) {
      if (from.bytes != nullptr) size = static_cast<uint32_t>(from.bytes->size());
      else if (from.body != nullptr) size = static_cast<uint32_t>(from.body->size);
      else if (fromCache && !e.gone) size = MessageSizeCached(*s.store, e, from.header);
      else size = s.store->MessageSize(e);
    }
    const bool needsMessage = needText || needHeader || needStructure;
    if ((needsMessage && !readable) || (wantSize && size == 0 && e.gone)) {
      // RFC 2180 4.1: a message another session removed has no text left
      // to give; the others are answered and the command ends in NO.
      someGone = true;
      continue;
    }
    const M5Message* m = from.m;
    const std::string* bytes = from.bytes;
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
        put("RFC822.SIZE " + std::to_string(size));
      } else if (it.name == "ENVELOPE") {
        put("ENVELOPE ");
        from.AppendEnvelope(out, e.internalDate);
      } else if (it.name == "BODY" || it.name == "BODYSTRUCTURE") {
        put(it.name + " " + from.Structure(it.name == "BODYSTRUCTURE"));
      } else if (it.name == "RFC822") {
        put("RFC822 " + WireLiteral(*bytes));
        seen = true;
      } else if (it.name == "RFC822.HEADER") {
        put("RFC822.HEADER " + WireLiteral(from.HeaderWithEnd()));
      } else if (it.name == "RFC822.TEXT") {
        put("RFC822.TEXT " + WireLiteral(m->BodyText()));
        seen = true;
      } else {
        const Section& sec = it.section;
        std::string label = sec.label + (sec.partial ? "<" + std::to_string(sec.start) + ">" : "");
        if (bytes != nullptr && m == nullptr && !sec.partial) {
          // The whole message: no parse and no copy of its own needed.
          put(label);
          if (bytes->empty()) out += " \"\"";
          else AppendWireLiteral(out.append(" "), *bytes);
          if (!it.peek) seen = true;
          continue;
        }
        std::string data;
        bool found = true;
        if (bytes == nullptr) {
          // A section of the header, from the header alone.
          data = sec.what == "HEADER" ? from.HeaderWithEnd() : from.HeaderFields(sec);
        } else if (m == nullptr) {
          data = *bytes;
        } else {
          found = SectionData(*m, sec, &data);
        }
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
