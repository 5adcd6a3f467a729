// imap/imap_pending_commands.cpp - the folder and message commands that
// this build does not serve yet: each answers NO.
#include "imap/imap_handlers.h"
#include "imap/imap_session.h"

namespace {
// Puts the same NO text on the session whatever the command's arguments, which are not looked at
// here, and hands 0 back through the handler.
int NotYet(ImapSession& s) {
  SetNo(s, "Command not available");
  return 0;
}
}  // namespace

int HandleList(ImapSession& s) { return NotYet(s); }
int HandleLsub(ImapSession& s) { return NotYet(s); }
int HandleCreate(ImapSession& s) { return NotYet(s); }
int HandleDelete(ImapSession& s) { return NotYet(s); }
int HandleRename(ImapSession& s) { return NotYet(s); }
int HandleSubscribe(ImapSession& s) { return NotYet(s); }
int HandleUnsubscribe(ImapSession& s) { return NotYet(s); }
int HandleStatus(ImapSession& s) { return NotYet(s); }
int HandleSelect(ImapSession& s) { return NotYet(s); }
int HandleExamine(ImapSession& s) { return NotYet(s); }
int HandleAppend(ImapSession& s) { return NotYet(s); }
int HandleCopy(ImapSession& s) { return NotYet(s); }
int HandleStore(ImapSession& s) { return NotYet(s); }
int HandleExpunge(ImapSession& s) { return NotYet(s); }
// Does not go through CloseSelectedFolder, so the command itself resets neither messages nor
// folderOpen.
int HandleClose(ImapSession& s) { return NotYet(s); }
int HandleFetch(ImapSession& s) { return NotYet(s); }
int HandleSearch(ImapSession& s) { return NotYet(s); }
// Gives the same state whether or not a folder was open, so a repeated call does no harm.
void CloseSelectedFolder(ImapSession& s) {
  // Leaves one default element, not an empty list: size() is 1 afterwards, never 0.
  s.messages.assign(1, {});
  s.folderOpen = false;
}
void SendFolderUpdates(ImapSession&) {}
void LoadSubscriptions(ImapSession&) {}
