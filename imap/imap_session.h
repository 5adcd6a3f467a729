// imap/imap_session.h - one IMAP session: its record, the parsed command,
// the command table, the dispatch by state and the reply helpers every
// command handler uses.
// Contract: a session record belongs to its session thread alone (the
// session list of the engine only links it). A handler gets the session,
// leaves a reply line, an error text (NO, or BAD with the BAD flag) or the
// answered flag, may change the state, and returns 0 (1 only to end the
// session); the loop sends the tagged reply.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imap/imap_budget_share.h"
#include "imap/imap_connection.h"
#include "imap/imap_store.h"
#include "platform/file.h"

struct ImapEngineLog;
class M5Message;

enum ImapState { kImapNotAuthenticated = 0, kImapAuthenticated = 1, kImapSelected = 2, kImapLoggingOut = 3 };

// Argument kinds as read.
enum ImapArgKind { kArgAtom = 1, kArgList = 2, kArgLiteral = 3, kArgQuoted = 4 };

struct ImapArg {
  int kind = kArgAtom;
  std::string value;          // atom, literal or quoted string
  std::vector<ImapArg> list;  // the elements of a list
};

// Command ids (the dispatch table's rows).
enum ImapCommandId {
  kCmdAppend = 0, kCmdAuthenticate, kCmdCapability, kCmdCheck, kCmdClose, kCmdCopy, kCmdCreate, kCmdDelete,
  kCmdExamine, kCmdExpunge, kCmdFetch, kCmdList, kCmdLogin, kCmdLogout, kCmdLsub, kCmdNoop, kCmdRename,
  kCmdSearch, kCmdSelect, kCmdStatus, kCmdStore, kCmdSubscribe, kCmdTimeOut, kCmdNotAfterUid, kCmdUnsubscribe,
  kCmdXCrash, kCmdXDebug, kCmdIdle = 27, kCmdStartTls = 29, kCmdId = 30, kCmdCount = 31
};

// Command row flags.
inline constexpr unsigned kRowUidAllowed = 1;
inline constexpr unsigned kRowChangesStore = 2;
inline constexpr unsigned kRowNoUpdates = 4;

struct ImapCommandRow {
  const char* word;
  int kinds[3];
  int id;
  unsigned flags;
};

// Bounds of what a client may send. Decision: generous for mail programs,
// small before login, where nobody has proved who they are.
inline constexpr size_t kImapMaxTag = 64;
inline constexpr size_t kImapMaxToken = 65536;  // one atom or quoted string
// Decision: 128 KB for all non-literal bytes of one command (twice the
// longest argument): a message set of thousands of numbers fits, and a
// line over it is answered long before a megabyte of it is read.
inline constexpr size_t kImapMaxLineBytes = 128 * 1024;  // all non-literal bytes of one command
inline constexpr size_t kImapMaxArguments = 20000;
inline constexpr int kImapMaxListDepth = 16;
// Literal bytes of one command, all its literals together: what a session
// holds at most of what its client sent. The buffer grows as the bytes
// arrive, never ahead of them.
inline constexpr uint64_t kImapMaxLiteralBeforeLogin = 8192;
inline constexpr uint64_t kImapMaxLiteral = 64ull << 20;

// The identities of a message's header and body files.
struct ImapTextFiles {
  platform::FileIdentity header;
  platform::FileIdentity body;
  bool operator==(const ImapTextFiles&) const = default;
};

struct ImapSession {
  ImapSession();
  ~ImapSession();

  const ImapServiceBinding* serviceContext = nullptr;
  std::string storeFolder;  // the engine's, with its trailing separator
  uint32_t threadId = 0;
  ImapConnection connection;
  bool endAfterError = false;
  ImapEngineLog* log = nullptr;
  int state = kImapNotAuthenticated;
  int commandId = 0;
  uint32_t capability = 0;
  bool readOnlyAccount = false;
  std::string userName;
  std::string reply;
  std::string error;
  std::string alert;
  bool bad = false;
  bool answered = false;
  std::string tag;
  bool uidPrefix = false;
  std::string commandWord;
  const ImapCommandRow* row = nullptr;
  std::vector<ImapArg> args;
  uint64_t commandStart = 0;
  // The last read timed out after a command's first byte (its
  // CommandTimeout), not waiting for one (the state's idle time-out).
  bool commandTimedOut = false;
  uint32_t debugMask = 0;

  // Login.
  std::string inboxName = "Inbox";
  bool inboxIsInbox = true;
  std::string userDirectory;

  // The selected folder and the session's view of it (imap_view.h).
  std::unique_ptr<CImapStore> store;
  ImapFolderStatus status;
  std::string selectedPath;
  ImapMessageList messages{1};
  bool folderOpen = false;
  uint64_t viewStamp = 0;                 // the folder's change stamp the view was brought to
  uint64_t viewOwn = 0;                   // the thread's own changes of the folder then
  bool viewMissesOwn = false;             // the session added messages to the folder itself
  std::vector<std::string> keywordNames;  // what the entries' keyword bits name
  size_t announcedKeywords = 0;           // names the client was given in FLAGS
  uint32_t announcedCount = 0;            // the message count the client knows
  // The command's NO is about messages that left the folder meanwhile
  // (RFC 2180): the session goes on even when data was sent before it.
  bool keepSession = false;
  std::string pendingOutput;  // untagged lines not yet sent (SendBuffered)
  // The text copy: the message last read for FETCH or SEARCH (by its id
  // in the store, which no other message has), its bytes and (once asked
  // for) their parse, the identities its files had before they were read,
  // and whether the command running found them unchanged.
  std::shared_ptr<const std::string> textBytes;
  std::shared_ptr<M5Message> text;
  double textMessageId = 0;
  ImapTextFiles textFiles;
  bool textChecked = false;

  // The session closed its connection (it no longer counts among the
  // sessions of its address and of the server), and its thread ended.
  std::atomic<bool> closed{false};
  std::atomic<bool> finished{false};

  // What the session holds between commands (its view, its output
  // buffer's room, its text copy), counted in the header cache's budget
  // after each command (CountHeldMemory).
  ImapBudgetShare held;
};

using ImapHandler = int (*)(ImapSession&);

// The command table, sorted by word; LookupCommand upper-cases the word
// and gives its row, or null.
const ImapCommandRow* LookupCommand(std::string& word);
// The handler of a command id in a state.
ImapHandler DispatchHandler(int id, int state);
// How long a session waits for its client, in seconds: for the next
// command (states 0 to 2; 5 s after LOGOUT), for each further byte of a
// command line, and for the bytes of a literal. The engine reads them from
// the settings at its start (section "IMAP": "IdleTimeout",
// "CommandTimeout", "LiteralTimeout"); 0 keeps the default.
struct ImapTimeOuts {
  uint32_t idleSeconds = 1800;
  uint32_t commandSeconds = 60;
  // Decision: a literal must arrive within ten minutes (not 6000 seconds),
  // so that a stuck client holds its thread no longer than an idle one.
  uint32_t literalSeconds = 600;
};
void SetImapTimeOuts(const ImapTimeOuts& timeOuts);
ImapTimeOuts GetImapTimeOuts();
// The time-out of a state in seconds.
uint32_t StateTimeOut(int state);

// Reply helpers.
int SendText(ImapSession& s, const std::string& text);
int SendLine(ImapSession& s, const std::string& text);
int SendTaggedReply(ImapSession& s, const std::string& reply);
// Output is gathered and sent in large pieces: SendText, SendLine and
// SendBuffered keep the text (sending when 64 KB are waiting); the tagged
// reply sends everything, as does any wait for the client's bytes (the
// connection's idle callback) and FlushOutput. A command's answer thus
// leaves in one piece.
int SendBuffered(ImapSession& s, const std::string& text);
int FlushOutput(ImapSession& s);
// Error setters: the first error text of a command wins.
void SetNo(ImapSession& s, const std::string& text);
void SetBad(ImapSession& s, const std::string& text);
// A text from the client made safe to quote in a reply: printable ASCII
// only, at most `max` characters.
std::string ClientText(const std::string& text, size_t max = 40);

// ASCII letters compared without case.
bool ImapEqualsNoCase(const std::string& a, const std::string& b);

// Reads one command: 0 with tag, word, row and arguments; -1, -3 or -5 as
// the connection's reads. Broken commands are answered here (BAD) and the
// reader starts again.
int ReadCommand(ImapSession& s);

// The session thread's body.
void RunSession(ImapSession& s);
