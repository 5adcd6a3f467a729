// processing/list_digest.h - the digests of a mailing list: every posted
// message collected in the list box's "wip_digest" folder, the issue number
// kept in "D<box id>.dat" in the store folder, the schedule that says when
// an issue is due, and the issue itself: the preamble with one topic line
// per collected message, then each message through the list's entry
// template.
// Contract: runs on the route thread inside the list engine's pass, with
// the router's store; every store object is given back on every way out and
// nothing throws. "Now" is the composer's clock (ComposerNowOleDate, local
// time). The digest code calls nothing of the list engine: what an issue
// needs of it (the member store, the list headers, the archive, the
// members) comes through ListIssuePost.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class CListMessageBox;
class CMessage;
class CMessageBox;
class CMessageStore;

// The work folder of a list box.
inline constexpr const char* kDigestFolderName = "wip_digest";
// The state file: the issue number (u32), 0 (u32), the date of the last
// advance twice (OLE dates, 64-bit floats), little-endian.
inline constexpr unsigned kDigestStateSize = 24;
// Logged at level 1 with the list's address when an issue is due.
inline constexpr unsigned kStrDigestDue = 677;

// The built-in preamble and entry templates, used when neither the list's
// own file nor the program folder's default can be read.
extern const char* const kDigestPreambleText;
extern const char* const kDigestEntryText;

// The preamble and the entry template the list's issues are built with:
// the list's own file, else the program folder's ("PDIGEST.tpl",
// "DDIGEST.tpl", shipped with the program), else the built-in text; every
// line end made CR LF (a template is edited as a text file). A null list
// (one not in the store yet) has no file of its own.
std::string ListDigestPreamble(CListMessageBox* list);
std::string ListDigestEntryTemplate(CListMessageBox* list);

// Copies the posted message (its header and body; the message may still
// be open from its writing) into the work folder, which is made on first
// use, with an envelope to the list's address dated now. 1 when collected,
// 0 when not (the posting goes on without it).
int ListDigestAdd(CMessageStore& store, CListMessageBox& list, CMessage& message);

// The state file's path ("D" + the box id text + ".dat" in the store folder).
std::string ListDigestStatePath(CListMessageBox& list);
// Advances the issue number: the next one, or 1 when the last advance was
// in an earlier year (or never); the date now is stored with it. The new
// number, or 0 when the file cannot be opened or written (it is then left
// as it was).
uint32_t ListDigestStateSave(CListMessageBox& list);
// The stored issue number; 0 when the file cannot be read.
uint32_t ListDigestStateLoad(CListMessageBox& list);

// 1 when an issue is due now by the list's schedule, else 0.
int ListDigestIsDue(CListMessageBox& list);

// Builds the next issue from the work folder: advances the issue number,
// then a new message from the list to the list with the preamble's first
// line as its subject; its text: the rest of the preamble, one topic line
// per collected message, the separator, then each collected message
// (its plain text only) through the entry template; encoded by the
// store as "Multipart/Mixed" (which keeps a lone text plain), still open. Null when the folder is missing or empty
// or the message cannot be made. The caller releases it to the store.
CMessage* ListDigestBuild(CMessageStore& store, CListMessageBox& list);

// Empties the work folder (the folder stays). 1, or 0 when an envelope
// could not be deleted.
int ListDigestEmpty(CMessageStore& store, CListMessageBox& list);

// What the list engine does with a due issue.
struct ListIssuePost {
  // 1 when the list's member store is open (opened now if the pass has not
  // yet); 0 when it cannot be: no issue this pass, the folder keeps its
  // messages.
  std::function<int()> openMembers;
  // The built issue, still open: the list headers, close, add to the
  // store, one envelope per member receiving issues, archive. 1 when it is
  // queued to every such member; 0 when not (an issue not stored is
  // discarded). The digest code releases the message afterwards.
  std::function<int(CMessage& issue)> post;
};

// The end of the engine's walk of one list box: when the list keeps
// digests and an issue is due, logs it, opens the members, builds and posts
// the issue (digest formats 0 and 1 only) and then empties the work folder.
// An issue that cannot be built or queued is logged, keeps its number
// and leaves the folder as it was: the next due check tries again with
// every message. 1 when an issue was posted.
int ListDigestSendIssue(CMessageStore& store, CListMessageBox& list, const ListIssuePost& post);

// The issue number for "$DIGEST_ISSUE$" (the template's box source): false
// for a box that is no list.
bool ListDigestIssueOf(CMessageBox& box, int& issue);
