// imap/imap_handlers.h - the command handlers the dispatch table names.
// Contract: as every handler (imap_session.h): reply line, error text or
// answered flag; result 0, or 1 to end the session.
#pragma once
#include <string>

struct ImapSession;

// Any state (imap_commands_any.cpp).
int HandleCapability(ImapSession& s);
int HandleNoop(ImapSession& s);
int HandleLogout(ImapSession& s);
int HandleId(ImapSession& s);
int HandleXDebug(ImapSession& s);
int HandleInvalid(ImapSession& s);
int HandleUnknown(ImapSession& s);
int HandleIgnore(ImapSession& s);
int HandleTimeOutNotAuthenticated(ImapSession& s);
int HandleTimeOutAuthenticated(ImapSession& s);
int HandleTimeOutSelected(ImapSession& s);
int HandleEndOfSession(ImapSession& s);
int HandleCheck(ImapSession& s);

// IDLE (imap_idle.cpp).
int HandleIdle(ImapSession& s);

// Login (imap_auth.cpp).
int HandleLogin(ImapSession& s);
int HandleAuthenticate(ImapSession& s);
// STARTTLS (imap_tls.cpp).
int HandleStartTls(ImapSession& s);

// Folders (imap_folder_commands.cpp).
int HandleList(ImapSession& s);
int HandleLsub(ImapSession& s);
int HandleCreate(ImapSession& s);
int HandleDelete(ImapSession& s);
int HandleRename(ImapSession& s);
int HandleSubscribe(ImapSession& s);
int HandleUnsubscribe(ImapSession& s);
int HandleStatus(ImapSession& s);

// Mailbox and messages (imap_mailbox_commands.cpp, imap_fetch.cpp, imap_search.cpp).
int HandleSelect(ImapSession& s);
int HandleExamine(ImapSession& s);
int HandleAppend(ImapSession& s);
int HandleCopy(ImapSession& s);
int HandleStore(ImapSession& s);
int HandleExpunge(ImapSession& s);
int HandleClose(ImapSession& s);
int HandleFetch(ImapSession& s);
int HandleSearch(ImapSession& s);
// The NO of FETCH, STORE and COPY of messages that left the folder
// meanwhile (RFC 2180): the session goes on.
inline constexpr const char* kImapSomeGone = "Some of the requested messages no longer exist";

// Closes the selected folder (SELECT, EXAMINE, CLOSE, LOGOUT, session end).
void CloseSelectedFolder(ImapSession& s);
// True for a folder the user deleted while it had subfolders: it stays as
// their parent, \Noselect, without messages (imap_folder_commands.cpp).
bool IsNoSelectFolder(ImapSession& s, const std::string& path);

