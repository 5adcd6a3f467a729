// imap/imap_args.h - the argument forms several commands share: message
// sets, flag lists, folder names with INBOX, LIST wildcards and word lists.
// Contract: parsers that fail leave the reply line (message sets) or the
// error text (the others) of the session set, and return 0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ImapSession;
struct ImapArg;

// Marks the entries of the selected list that the set names (sequence
// numbers, or UIDs with `uid`); 0 with a BAD reply line. A UID set on an
// empty folder, or naming no message, selects nothing and is no error.
int ParseMessageSet(ImapSession& s, const std::string& text, bool uid);
// 1 when the value (a sequence number or UID) is in the set; 0 otherwise,
// also for a broken set.
int InMessageSet(const ImapSession& s, const std::string& text, bool uid, uint32_t value);
// The flag bits of a flag list (a list argument, or one atom) and, when
// `keywords` is given, its keywords (each once, in the client's order);
// 0 with "Unknown flag:  ..." (BAD) set for a "\" flag we do not know,
// or a keyword where none may be given, or a word that cannot be one.
int ParseFlagList(ImapSession& s, const ImapArg& arg, uint16_t* mask, std::vector<std::string>* keywords = nullptr);
// "(\Answered \Deleted ... keyword ...)" of the IMAP flag bits and of the
// keywords whose bits are set (bit i names[i]).
std::string FlagListText(uint16_t flags, uint64_t keywords = 0, const std::vector<std::string>* names = nullptr);
// The store path of an IMAP folder name (decoded, INBOX mapped); 0 with
// an error text.
int MapFolderName(ImapSession& s, const std::string& name, std::string* path, bool mapInbox = true);
// LIST and LSUB patterns: '*' any text, '%' any text without '/', letters
// without case; backtracks, so "*box" matches "Inbox/Outbox".
bool WildcardMatches(const std::string& name, const std::string& pattern);
// The words of "(a b c)"; 0 with "Improperly terminated list:  ..." (BAD).
int SplitWordList(ImapSession& s, const std::string& text, std::vector<std::string>* words);
// The UIDs as a set text: "1:3,5".
std::string UidSetText(const std::vector<uint32_t>& uids);
