// imap/imap_args.cpp - message sets, flag lists, folder names, wildcards.
#include "imap/imap_args.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "imap/imap_folder_names.h"
#include "imap/imap_session.h"
#include "store/folder_keywords.h"

namespace {

// Both ends are inclusive, and ParseRanges stores a range only once low is not above high, so
// users can test or walk it without looking at the order.
struct Range {
  uint32_t low, high;
};

// Parses the set into ranges; false with the BAD text in `error`.
bool ParseRanges(const std::string& text, bool uid, uint32_t star, std::vector<Range>* ranges, std::string* error) {
  if (text.empty()) {
    *error = "BAD Message set missing";
    return false;
  }
  size_t i = 0;
  // Reads one number or "*" at the shared position `i` and moves past it. On false `i` has not
  // moved, so the error text quotes the input from the element that could not be read.
  auto number = [&](uint32_t* value, bool* wasStar) -> bool {
    *wasStar = false;
    if (i < text.size() && text[i] == '*') {
      ++i;
      *value = star;
      *wasStar = true;
      return true;
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    uint64_t n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      n = n * 10 + static_cast<uint64_t>(text[i++] - '0');
      // Capping after each digit keeps the 64-bit sum from overflowing however many digits come:
      // 4294967296 becomes 4294967295 and does not wrap round to 0.
      if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
    }
    *value = static_cast<uint32_t>(n);
    return true;
  };
  // Each pass must find an element first, so an empty one, as in "1,,2" or after the last comma of
  // "1,", is refused.
  for (;;) {
    Range r{};
    bool lowStar = false, highStar = false;
    if (!number(&r.low, &lowStar)) {
      *error = "BAD Invalid message-set element:  " + ClientText(text.substr(i), 20);
      return false;
    }
    // A lone element is a range of one. Its star flag goes along with it, or "*" in an empty
    // folder would fail the check for zero below.
    r.high = r.low;
    highStar = lowStar;
    if (i < text.size() && text[i] == ':') {
      ++i;
      if (!number(&r.high, &highStar)) {
        *error = "BAD Invalid message-set element:  " + ClientText(text.substr(i), 20);
        return false;
      }
    }
    // Decision: a 0 that stands for '*' of an empty folder selects nothing;
    // a 0 the client wrote is refused.
    if ((r.low == 0 && !lowStar) || (r.high == 0 && !highStar)) {
      *error = uid ? "BAD Invalid UID" : "BAD Invalid message number (0)";
      return false;
    }
    // The ends may come in either order. With 500 as the highest UID, "900:*" is read as 900 to
    // 500 and stored as 500 to 900, so it still names the last message.
    if (r.low > r.high) std::swap(r.low, r.high);
    ranges->push_back(r);
    // A blank ends the set just as the end of the text does; what follows it is not looked at.
    if (i >= text.size() || text[i] == ' ') return true;
    if (text[i] != ',') {
      *error = std::string("BAD Invalid character ('") + ClientText(text.substr(i, 1), 1) + "') in message-set argument";
      return false;
    }
    ++i;
  }
}

// Takes the maximum over the list, so it does not depend on the order of UIDs. Entry 0 is skipped
// because messages count from 1; with no messages the result is 0.
uint32_t HighestUid(const ImapSession& s) {
  uint32_t high = 0;
  for (size_t n = 1; n < s.messages.size(); ++n) high = std::max(high, s.messages[n].uid);
  return high;
}

}  // namespace

int ParseMessageSet(ImapSession& s, const std::string& text, bool uid) {
  // The list must hold its entry 0 even when the folder is empty, or this subtraction would wrap
  // round.
  const uint32_t count = static_cast<uint32_t>(s.messages.size() - 1);
  for (auto& entry : s.messages) entry.mark = 0;
  std::vector<Range> ranges;
  std::string error;
  if (!ParseRanges(text, uid, uid ? HighestUid(s) : count, &ranges, &error)) {
    s.reply = error;
    return 0;
  }
  for (const Range& r : ranges) {
    if (uid) {
      // Walks the messages and not the range, since a client may write 1:4294967295. UIDs in the
      // range that no message has are passed over.
      for (size_t n = 1; n < s.messages.size(); ++n)
        if (s.messages[n].uid >= r.low && s.messages[n].uid <= r.high && r.high != 0) s.messages[n].mark = 1;
    } else {
      if (r.high > count) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "BAD Message number (%u) invalid.  Selected mailbox contains %u message%s.",
                      r.high, count, count == 1 ? "" : "s");
        s.reply = buf;
        // Earlier ranges of the same set may already have left marks; a refused set must select
        // nothing.
        for (auto& entry : s.messages) entry.mark = 0;
        return 0;
      }
      // The check above keeps n within the list. A range of 0 to 0, from "*" in an empty folder,
      // ends at once.
      for (uint32_t n = r.low; n <= r.high && n != 0; ++n) s.messages[n].mark = 1;
    }
  }
  return 1;
}

// Leaves marks and reply alone, so it can be asked while a selection is in use. The text is parsed
// anew on each call.
int InMessageSet(const ImapSession& s, const std::string& text, bool uid, uint32_t value) {
  std::vector<Range> ranges;
  std::string error;
  const uint32_t star = uid ? HighestUid(s) : static_cast<uint32_t>(s.messages.size() - 1);
  if (!ParseRanges(text, uid, star, &ranges, &error)) return 0;
  for (const Range& r : ranges)
    if (value >= r.low && value <= r.high) return 1;
  return 0;
}

namespace {
// One table serves both reading and writing, so a flag added here is at once accepted by
// ParseFlagList and written by FlagListText.
struct FlagName {
  uint16_t bit;
  const char* name;
};
// In the order the flag text writes them.
constexpr FlagName kFlagNames[] = {{0x02, "\\Answered"}, {0x08, "\\Deleted"}, {0x10, "\\Draft"},
                                   {0x04, "\\Flagged"},  {0x20, "\\Recent"},  {0x01, "\\Seen"}};
}  // namespace

// Keywords are appended to what the caller's vector already holds, and on failure the mask and
// keywords read so far stay in place, so use them only after a 1.
int ParseFlagList(ImapSession& s, const ImapArg& arg, uint16_t* mask, std::vector<std::string>* keywords) {
  *mask = 0;
  std::vector<const ImapArg*> items;
  if (arg.kind == kArgList) {
    for (const ImapArg& a : arg.list) items.push_back(&a);
  } else {
    items.push_back(&arg);
  }
  for (const ImapArg* item : items) {
    bool known = false;
    for (const FlagName& f : kFlagNames) {
      if (item->kind != kArgList && ImapEqualsNoCase(item->value, f.name)) {
        *mask |= f.bit;
        known = true;
      }
    }
    if (known) continue;
    // A keyword is an atom; "\" starts the system flags alone.
    const bool keyword = keywords != nullptr && item->kind == kArgAtom && IsKeywordName(item->value);
    if (!keyword) {
      SetBad(s, "Unknown flag:  " + ClientText(item->value, 20));
      return 0;
    }
    // Compared without case, and the first spelling stays: "Work WORK" yields only "Work".
    const bool seen = std::any_of(keywords->begin(), keywords->end(),
                                  [&](const std::string& k) { return ImapEqualsNoCase(k, item->value); });
    if (!seen) keywords->push_back(item->value);
  }
  return 1;
}

std::string FlagListText(uint16_t flags, uint64_t keywords, const std::vector<std::string>* names) {
  std::string text = "(";
  for (const FlagName& f : kFlagNames) {
    if ((flags & f.bit) == 0) continue;
    // The text starts as "(", so a size above 1 means something was written and a blank is due.
    if (text.size() > 1) text += ' ';
    text += f.name;
  }
  if (names != nullptr) {
    // The mask has 64 bits, and shifting by 64 or more would be undefined. Names past that are
    // never written.
    for (size_t bit = 0; bit < names->size() && bit < 64; ++bit) {
      if (((keywords >> bit) & 1) == 0) continue;
      if (text.size() > 1) text += ' ';
      text += (*names)[bit];
    }
  }
  return text + ")";
}

int MapFolderName(ImapSession& s, const std::string& name, std::string* path, bool mapInbox) {
  std::string decoded;
  if (!DecodeFolderName(name, &decoded)) {
    // A well-formed argument naming no folder we could have: NO, as for
    // any folder that is not there.
    SetNo(s, "Invalid folder name encoding");
    return 0;
  }
  while (!decoded.empty() && decoded[0] == '/') decoded.erase(0, 1);
  if (decoded.size() > 259) {
    SetNo(s, "Folder name is too long");
    return 0;
  }
  if (decoded.empty()) {
    SetBad(s, "Invalid (empty) folder name");
    return 0;
  }
  // INBOX is case-insensitive (RFC 3501); the store's folder is "Inbox".
  const std::string head = decoded.substr(0, decoded.find('/'));
  // Only the whole first component counts: with an inbox named "Mail", "inbox/Work" becomes
  // "Mail/Work", while "INBOXES" stays as it is.
  if (mapInbox && ImapEqualsNoCase(head, "INBOX")) {
    decoded = s.inboxName + decoded.substr(head.size());
  } else if (mapInbox && !s.inboxIsInbox && ImapEqualsNoCase(head, s.inboxName)) {
    SetNo(s, "This folder must be referred to as \"Inbox\" to accommodate IMAP");
    return 0;
  }
  // Checked again because the inbox's own name may be longer than the five letters it replaced.
  if (decoded.size() >= 260) {
    SetNo(s, "Folder path is too long");
    return 0;
  }
  *path = decoded;
  return 1;
}

bool WildcardMatches(const std::string& name, const std::string& pattern) {
  // Decision: a table of (name position, pattern position) instead of the
  // first-place search, so every wildcard backtracks; patterns are bounded.
  if (pattern.size() > 1024 || name.size() > 4096) return false;
  const size_t cols = pattern.size() + 1;
  // can[n * cols + p]: name from n matches pattern from p.
  std::vector<char> can((name.size() + 1) * cols, 0);
  can[name.size() * cols + pattern.size()] = 1;
  // Runs from the ends backwards, since each cell needs only cells further along in the name or
  // the pattern, which are then already filled.
  for (size_t n = name.size() + 1; n-- > 0;) {
    for (size_t p = pattern.size(); p-- > 0;) {
      const char w = pattern[p];
      bool ok = false;
      if (w == '*') {
        // The star either stands for nothing more, or takes one character and stays in force.
        ok = can[n * cols + p + 1] || (n < name.size() && can[(n + 1) * cols + p]);
      } else if (w == '%') {
        ok = can[n * cols + p + 1] || (n < name.size() && name[n] != '/' && can[(n + 1) * cols + p]);
      } else {
        ok = n < name.size() &&
             std::tolower(static_cast<unsigned char>(w)) == std::tolower(static_cast<unsigned char>(name[n])) &&
             can[(n + 1) * cols + p + 1];
      }
      can[n * cols + p] = ok ? 1 : 0;
    }
  }
  return can[0] != 0;
}

int SplitWordList(ImapSession& s, const std::string& text, std::vector<std::string>* words) {
  words->clear();
  // The first closing parenthesis ends the list, and text after it is ignored.
  const size_t close = text.find(')');
  if (text.empty() || text[0] != '(' || close == std::string::npos) {
    SetBad(s, "Improperly terminated list:  " + ClientText(text, 20));
    return 0;
  }
  std::string inner = text.substr(1, close - 1);
  size_t start = 0;
  // Blanks in a row or at the end give empty words, which are dropped; "()" succeeds with no
  // words.
  while (start <= inner.size()) {
    const size_t blank = inner.find(' ', start);
    const std::string word = inner.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    if (!word.empty()) words->push_back(word);
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return 1;
}

// Only neighbours that rise by one are joined, and the order is kept: 7, 8, 3 gives "7:8,3". No
// UIDs give an empty text.
std::string UidSetText(const std::vector<uint32_t>& uids) {
  std::string text;
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(uids[i]);
    if (j > i) text += ":" + std::to_string(uids[j]);
    i = j + 1;
  }
  return text;
}
