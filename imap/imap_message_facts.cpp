// imap/imap_message_facts.cpp - the envelope, the body structure and the
// address texts of a parsed message, and the facts kept of them.
#include "imap/imap_message_facts.h"

#include <vector>

#include "core/common/ascii_case.h"
#include "imap/imap_dates.h"
#include "imap/imap_message.h"
#include "imap/imap_wire.h"
#include "platform/process.h"
#include "store/encoded_words.h"

namespace {

// Builds the IMAP form of one address header. The result is NIL when nothing was parsed, never an
// empty pair of parentheses. Each entry has four fields: name, route, mailbox and host. Groups are
// flattened: the start mark carries the group name in the mailbox field with a NIL host, and the
// end mark is four NILs.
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
      // A NIL host is how IMAP marks a group, so an ordinary address without a domain needs a
      // filler here or clients would read it as a group mark.
      if (host.empty()) host = "unspecified-domain";
      out += "(" + WireString(a.name) + " " + WireString(a.route) + " " + WireString(mailbox) + " " + WireString(host) + ")";
    }
  }
  return out + ")";
}

// ENVELOPE after its date.
std::string EnvelopeTail(const M5Message& m) {
  const M5EnvelopeDesc& e = m.Envelope();
  const std::string from = AddressList(e.from);
  // Sender falls back to From both when the header is absent and when its value yields no address;
  // Reply-To below follows the same rule.
  const std::string sender = e.sender.empty() || AddressList(e.sender) == "NIL" ? from : AddressList(e.sender);
  const std::string replyTo = e.replyTo.empty() || AddressList(e.replyTo) == "NIL" ? from : AddressList(e.replyTo);
  // The field order is fixed by the protocol. The text starts with a space and closes a
  // parenthesis it does not open, so callers must put "(" and the date in front.
  return " " + WireString(e.subject) + " " + from + " " + sender + " " + replyTo + " " + AddressList(e.to) + " " +
         AddressList(e.cc) + " " + AddressList(e.bcc) + " " + WireString(e.inReplyTo) + " " + WireString(e.messageId) +
         ")";
}

// The internal date stands in only for an empty Date header, and 0 means there is none to offer. A
// Date that is present but unreadable still goes out as it stands.
std::string EnvelopeDate(const std::string& date, int64_t internalDate) {
  return WireString(date.empty() && internalDate != 0 ? FormatRfc822Date(internalDate) : date);
}

std::string ParamList(const std::vector<M5Param>& params, bool leaf, bool isText) {
  std::string out;
  bool charset = false;
  for (const M5Param& p : params) {
    // Only multiparts report their boundary; on a leaf part it has no use.
    if (leaf && p.name == "boundary") continue;
    if (p.name == "charset") charset = true;
    out += (out.empty() ? "" : " ") + WireAString(p.name) + " " + WireAString(p.value);
  }
  // A text part always states a character set. With only "format=flowed" given, the charset pair
  // goes first and the format pair follows it.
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
  // The bound is inclusive so that a start equal to the size is still handled: for "en," the
  // second round takes an empty piece, which is dropped, and the loop ends.
  while (start <= p.language.size()) {
    size_t comma = p.language.find(',', start);
    std::string v = p.language.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // For a piece of blanks alone the search returns npos, so this erases all of it. The next line
    // then computes npos + 1, which is 0, and erases nothing more.
    v.erase(0, v.find_first_not_of(" \t"));
    v.erase(v.find_last_not_of(" \t") + 1);
    if (!v.empty()) out += (out.empty() ? "" : " ") + WireAString(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out.empty() ? "NIL" : "(" + out + ")";
}

// Declared ahead because the two functions call each other: a leaf holding an embedded message
// describes that message's own tree.
std::string Structure(const M5Message& m, int index, bool extended, int depth);

// Writes one non-multipart body. The size is the byte count between the part's offsets, before any
// transfer decoding. The subtraction is unsigned, so endOffset must not lie below dataOffset.
std::string LeafStructure(const M5MimeDesc& p, bool extended, int depth) {
  const bool isText = p.type == "text";
  std::string out = "(" + WireAString(p.type) + " " + WireAString(p.subtype) + " " + ParamList(p.params, true, isText) +
                    " " + WireString(p.id) + " " + WireString(p.description) + " " + WireAString(p.encoding) + " " +
                    std::to_string(p.endOffset - p.dataOffset);
  if (isText) out += " " + std::to_string(p.lines);
  if (p.type == "message" && p.subtype == "rfc822") {
    // When the embedded message was not parsed or the depth limit is reached, the placeholder
    // below supplies an envelope and a body, so the field count stays right for clients that read
    // by position.
    if (p.message && depth < kM5MaxDepth) {
      // An embedded message has no internal date, so 0 is passed and a missing Date stays empty.
      out += " (" + EnvelopeDate(p.message->Envelope().date, 0) + EnvelopeTail(*p.message) + " " +
             Structure(*p.message, 0, extended, depth + 1);
    } else {
      out += " (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0)";
    }
    out += " " + std::to_string(p.lines);
  }
  if (extended) out += " " + WireString(p.md5) + " " + Disposition(p) + " " + Language(p) + " " + WireString(p.location);
  return out + ")";
}

// Walks the part tree from the given index. The part is looked up before the MIME test, so even a
// plain message needs an entry at index 0.
std::string Structure(const M5Message& m, int index, bool extended, int depth) {
  const M5MimeDesc& p = m.Parts()[static_cast<size_t>(index)];
  if (!m.Desc().mime) {
    // The defaults of the descriptor already say text/plain, us-ascii and 7bit; only the body's
    // range and line count need filling in.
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
  // Children follow one another without a space, as IMAP requires; the first space comes before
  // the subtype.
  for (int child : p.children) out += Structure(m, child, extended, depth + 1);
  out += " " + WireAString(p.subtype);
  if (extended) out += " " + ParamList(p.params, false, false) + " " + Disposition(p) + " " + Language(p) + " " + WireString(p.location);
  return out + ")";
}

}  // namespace

// An empty string's capacity is the room inside the object itself, so a text that fits there costs
// no heap. The extra byte is for the terminator.
size_t HeapBytesOf(const std::string& text) {
  static const size_t inPlace = std::string().capacity();
  return text.capacity() > inPlace ? platform::HeapBlockBytes(text.capacity() + 1) : 0;
}

size_t SharedBlockBytes(size_t objectBytes) {
  // The block holds the use and weak counts and the control's table
  // pointer before the object.
  return platform::HeapBlockBytes(2 * sizeof(void*) + objectBytes);
}

// Counts string capacity, not length, so the figure is tight only after the texts have been
// shrunk.
size_t ImapHeaderFacts::Cost() const {
  return SharedBlockBytes(sizeof(ImapHeaderFacts)) + HeapBytesOf(envelope) + HeapBytesOf(from) + HeapBytesOf(to) +
         HeapBytesOf(cc) + HeapBytesOf(bcc);
}

size_t ImapBodyFacts::Cost() const {
  return SharedBlockBytes(sizeof(ImapBodyFacts)) + HeapBytesOf(body) + HeapBytesOf(bodyStructure);
}

// Rounds down for times before 1970, where plain division would round toward zero: -1 gives -86400
// / 86400 = -1, and -86400 also gives -1.
int64_t DayOf(int64_t unixTime) { return unixTime >= 0 ? unixTime / 86400 : (unixTime - 86399) / 86400; }

// Takes the calendar date as written, leaving out time and zone. Month 0 means no date, and the
// result 0 is then the same as for 1 January 1970.
int64_t SentDay(const M5Message& m) {
  const M5Date& date = m.Envelope().parsedDate;
  return date.month != 0 ? DayOf(UnixTimeFromParts({date.year, date.month, date.day, 0, 0, 0, 0})) : 0;
}

std::string SearchAddressText(const std::string& raw) {
  std::string text;
  for (const M5Address& a : M5ParseAddressList(raw)) {
    if (a.type == kM5GroupEnd) continue;
    if (!text.empty()) text += ", ";
    if (a.type == kM5GroupStart) {
      text += DecodeEncodedWords(a.name) + ":";
      continue;
    }
    const std::string name = DecodeEncodedWords(a.name);
    text += name.empty() ? a.address : name + " <" + a.address + ">";
  }
  return UpperAscii(text);
}

std::string EnvelopeText(const ImapHeaderFacts& facts, int64_t internalDate) {
  std::string out;
  AppendEnvelopeText(out, facts, internalDate);
  return out;
}

// Completes the kept text. An undated envelope lacks its opening parenthesis and date, which are
// added here from the internal date; a dated one ignores that argument.
void AppendEnvelopeText(std::string& out, const ImapHeaderFacts& facts, int64_t internalDate) {
  if (!facts.dated) {
    out += '(';
    out += EnvelopeDate(std::string(), internalDate);
  }
  out += facts.envelope;
}

std::string EnvelopeText(const M5Message& m, int64_t internalDate) {
  return "(" + EnvelopeDate(m.Envelope().date, internalDate) + EnvelopeTail(m);
}

std::string BodyStructureText(const M5Message& m, bool extended) { return Structure(m, 0, extended, 0); }

std::shared_ptr<const ImapHeaderFacts> MakeHeaderFacts(const M5Message& m) {
  auto facts = std::make_shared<ImapHeaderFacts>();
  const M5MessageDesc& d = m.Desc();
  // True when bytes follow the header lines. With start 0 and length 100, a header of 98 bytes
  // leaves room for the empty line, while one of 100 bytes means the data ended inside the header.
  facts->whole = d.headerStart + d.headerLength < d.start + d.length;
  facts->headerStart = d.headerStart;
  facts->headerLength = d.headerLength;
  facts->bodyStart = d.bodyStart;
  const M5EnvelopeDesc& e = m.Envelope();
  // The text of a dated envelope is made once: a listing sends it as kept.
  facts->dated = !e.date.empty();
  // Without a Date header only the tail is kept, because the internal date is not known here and
  // arrives with each request.
  facts->envelope = facts->dated ? "(" + EnvelopeDate(e.date, 0) + EnvelopeTail(m) : EnvelopeTail(m);
  facts->sentDay = SentDay(m);
  facts->from = SearchAddressText(e.from);
  facts->to = SearchAddressText(e.to);
  facts->cc = SearchAddressText(e.cc);
  facts->bcc = SearchAddressText(e.bcc);
  // Kept for long: texts built piece by piece give back the room they
  // grew beyond their length.
  for (std::string* text : {&facts->envelope, &facts->from, &facts->to, &facts->cc, &facts->bcc})
    text->shrink_to_fit();
  return facts;
}

std::shared_ptr<const ImapBodyFacts> MakeBodyFacts(const M5Message& m) {
  auto facts = std::make_shared<ImapBodyFacts>();
  facts->body = Structure(m, 0, false, 0);
  facts->bodyStructure = Structure(m, 0, true, 0);
  // This is the length of the entire message, header included, not of the body.
  facts->size = m.Desc().length;
  facts->body.shrink_to_fit();
  facts->bodyStructure.shrink_to_fit();
  return facts;
}
