// imap/imap_view.h - a session's view of its selected folder: the message
// numbers with their UIDs and the flags and keywords as the client last saw
// them, brought up to the store and reported to the client.
// Contract: the view changes only here and in the commands that change
// the folder themselves (STORE, EXPUNGE). A message that left the store
// stays in the view, marked gone, until its EXPUNGE is sent; new messages
// join at the end, reported by EXISTS, the moment they join. Functions act
// on the session's thread alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ImapSession;
struct ImapMessageEntry;

// Loads the selected folder's messages into the session (SELECT, EXAMINE);
// messages no session announced before are \Recent here, and (unless the
// folder was opened read-only) here alone. false when the folder cannot be
// read.
bool LoadView(ImapSession& s);
// Brings the view up to the store, telling the client nothing yet: gone
// messages marked, flags changed by others noted; with `appendNew`, new
// messages join at the end. A look at the folder's change stamp when
// nothing changed.
void RefreshView(ImapSession& s, bool appendNew);
// Whether the folder changed, since the session's view was read, by
// nothing but the session's own commands: its flags are then the stored
// ones.
bool ViewIsCurrent(ImapSession& s);
// Tells the client what RefreshView noted: FLAGS for new keywords, EXPUNGE
// for gone messages (when `mayExpunge`), FETCH FLAGS for changed ones,
// EXISTS and RECENT for new ones; gathered with the session's output, to
// go with the tagged reply.
void ReportView(ImapSession& s, bool mayExpunge);
// Takes the folder's keyword names (a grown list, or one made anew whose
// bits the entries are moved onto); the client is given new names by the
// next SendFolderFlags or ReportView.
void AdoptKeywordNames(ImapSession& s, const std::vector<std::string>& names);
// Removes the gone entries (after their EXPUNGE was sent) in one pass.
void DropGoneEntries(ImapSession& s);

// "(\Answered ... keyword ...)": the entry's flags and keywords.
std::string EntryFlagsText(const ImapSession& s, const ImapMessageEntry& e);
// The FLAGS line and, for a writable folder, the PERMANENTFLAGS line.
void SendFolderFlags(ImapSession& s);
// The bit of a keyword in the session's names, -1 when there is none.
int KeywordBit(const ImapSession& s, const std::string& name);
