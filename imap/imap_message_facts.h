// imap/imap_message_facts.h - what FETCH and SEARCH make of a parsed
// message: the envelope, the body structure and the address texts that
// SEARCH compares. Made once per stored header (and body) and kept with
// it in the process's header cache (imap_header_cache.h), so a listing of
// a folder asked again answers without reading or parsing its messages.
// Contract: the facts of a header are made from the header's bytes alone;
// they stand for the message only when the header's end (its empty line,
// or a line that is no field) lies within those bytes (`whole`), which a
// stored header file always shows. The body facts are made from the whole
// message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class M5Message;

// What is made of a message's header.
struct ImapHeaderFacts {
  // The header's end lies within the bytes it was made from: what is read
  // of the header alone is what a read of the whole message gives.
  bool whole = false;
  size_t headerStart = 0;   // the first header byte
  size_t headerLength = 0;  // the header's bytes, its empty line not included
  size_t bodyStart = 0;     // the byte after the empty line
  // ENVELOPE's text as sent when the header has a Date field ("(" date
  // " subject from ... message-id)"); without one, what follows the date
  // (" subject ... message-id)"): the arrival date goes before it.
  std::string envelope;
  bool dated = false;
  // SEARCH: the Date field's own day (0 without one), and the address
  // fields as the envelope has them ("NAME <BOX@HOST>, ..."), upper-cased,
  // names decoded.
  int64_t sentDay = 0;
  std::string from, to, cc, bcc;
  // What it takes of the heap made by std::make_shared (its block and
  // its texts' blocks), for a cache's budget.
  size_t Cost() const;
};

// What is made of a whole message: BODY and BODYSTRUCTURE, and its size.
struct ImapBodyFacts {
  std::string body;           // without extension data
  std::string bodyStructure;  // with it
  uint64_t size = 0;          // the message's bytes
  size_t Cost() const;  // as ImapHeaderFacts::Cost
};

// What a string's text takes of the heap (none when it is held in place),
// and what a block made by std::make_shared<T> takes.
size_t HeapBytesOf(const std::string& text);
size_t SharedBlockBytes(size_t objectBytes);

// The facts of the header the message (parsed from a header's bytes, or
// from the whole message) begins with.
std::shared_ptr<const ImapHeaderFacts> MakeHeaderFacts(const M5Message& m);
std::shared_ptr<const ImapBodyFacts> MakeBodyFacts(const M5Message& m);

// ENVELOPE's text: the message's date (the Date field, else the internal
// date given, Unix seconds, 0: none) and the rest.
std::string EnvelopeText(const ImapHeaderFacts& facts, int64_t internalDate);
void AppendEnvelopeText(std::string& out, const ImapHeaderFacts& facts, int64_t internalDate);
std::string EnvelopeText(const M5Message& m, int64_t internalDate);
// BODY (extended false) or BODYSTRUCTURE of a message.
std::string BodyStructureText(const M5Message& m, bool extended);
// An address list's value as SEARCH compares it.
std::string SearchAddressText(const std::string& raw);
// The Date field's own day (0 without one), as SEARCH's SENT* keys take it.
int64_t SentDay(const M5Message& m);
// Days since 1970 of a Unix time (negative times round down).
int64_t DayOf(int64_t unixTime);
