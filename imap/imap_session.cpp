// imap/imap_session.cpp - the session thread: greeting, command loop,
// dispatch by state, untagged updates and the end of the session.
#include "imap/imap_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imap/imap_engine_log.h"
#include "imap/imap_handlers.h"
#include "imap/imap_args.h"
#include "imap/imap_tls.h"
#include "imap/imap_view.h"
#include "platform/message_queue.h"
#include "platform/thread.h"

namespace {

// Sorted by word. Decision: X-CRASH is not a command of this server; it
// is answered as an unknown word in every state.
constexpr ImapCommandRow kCommands[] = {
    {"APPEND", {3, 1, 0}, kCmdAppend, 2},      {"AUTHENTICATE", {5, 0, 2}, kCmdAuthenticate, 0},
    {"CAPABILITY", {2, 2, 2}, kCmdCapability, 0}, {"CHECK", {2, 2, 2}, kCmdCheck, 0},
    {"CLOSE", {2, 2, 2}, kCmdClose, 0},        {"COPY", {4, 3, 2}, kCmdCopy, 3},
    {"CREATE", {3, 2, 2}, kCmdCreate, 2},      {"DELETE", {3, 2, 2}, kCmdDelete, 2},
    {"EXAMINE", {3, 2, 2}, kCmdExamine, 0},    {"EXPUNGE", {7, 2, 2}, kCmdExpunge, 1},
    {"FETCH", {4, 6, 2}, kCmdFetch, 5},        {"ID", {0, 0, 0}, kCmdId, 0},
    {"IDLE", {2, 2, 2}, kCmdIdle, 0},
    {"LIST", {3, 1, 2}, kCmdList, 0},          {"LOGIN", {5, 5, 2}, kCmdLogin, 0},
    {"LOGOUT", {2, 2, 2}, kCmdLogout, 0},      {"LSUB", {3, 1, 2}, kCmdLsub, 0},
    {"NOOP", {2, 2, 2}, kCmdNoop, 0},          {"RENAME", {3, 3, 2}, kCmdRename, 2},
    {"SEARCH", {1, 0, 0}, kCmdSearch, 5},      {"SELECT", {3, 2, 2}, kCmdSelect, 0},
    {"STARTTLS", {2, 2, 2}, kCmdStartTls, 0},
    {"STATUS", {3, 6, 2}, kCmdStatus, 0},      {"STORE", {4, 0, 6}, kCmdStore, 7},
    {"SUBSCRIBE", {3, 2, 2}, kCmdSubscribe, 0}, {"UNSUBSCRIBE", {3, 2, 2}, kCmdUnsubscribe, 0},
    {"X-DEBUG", {5, 2, 2}, kCmdXDebug, 0},
};

#define INV HandleInvalid
#define IGN HandleIgnore
constexpr ImapHandler kDispatch[kCmdCount][4] = {
    /* APPEND */ {INV, HandleAppend, HandleAppend, IGN},
    /* AUTHENTICATE */ {HandleAuthenticate, INV, INV, IGN},
    /* CAPABILITY */ {HandleCapability, HandleCapability, HandleCapability, IGN},
    /* CHECK */ {INV, INV, HandleCheck, IGN},
    // RFC 3501 6.4.2: CLOSE is valid in the selected state only; elsewhere
    // it is a command not valid in the state (BAD), not an OK.
    /* CLOSE */ {INV, INV, HandleClose, IGN},
    /* COPY */ {INV, INV, HandleCopy, IGN},
    /* CREATE */ {INV, HandleCreate, HandleCreate, IGN},
    /* DELETE */ {INV, HandleDelete, HandleDelete, IGN},
    /* EXAMINE */ {INV, HandleExamine, HandleExamine, IGN},
    /* EXPUNGE */ {INV, INV, HandleExpunge, IGN},
    /* FETCH */ {INV, INV, HandleFetch, IGN},
    /* LIST */ {INV, HandleList, HandleList, IGN},
    /* LOGIN */ {HandleLogin, INV, INV, IGN},
    /* LOGOUT */ {HandleLogout, HandleLogout, HandleLogout, HandleLogout},
    /* LSUB */ {INV, HandleLsub, HandleLsub, IGN},
    /* NOOP */ {HandleNoop, HandleNoop, HandleNoop, IGN},
    /* RENAME */ {INV, HandleRename, HandleRename, IGN},
    /* SEARCH */ {INV, INV, HandleSearch, IGN},
    /* SELECT */ {INV, HandleSelect, HandleSelect, IGN},
    /* STATUS */ {INV, HandleStatus, HandleStatus, IGN},
    /* STORE */ {INV, INV, HandleStore, IGN},
    /* SUBSCRIBE */ {INV, HandleSubscribe, HandleSubscribe, IGN},
    /* time-out */ {HandleTimeOutNotAuthenticated, HandleTimeOutAuthenticated, HandleTimeOutSelected, HandleEndOfSession},
    /* after UID */ {HandleUnknown, HandleUnknown, HandleUnknown, IGN},
    /* UNSUBSCRIBE */ {INV, HandleUnsubscribe, HandleUnsubscribe, IGN},
    /* X-CRASH */ {HandleUnknown, HandleUnknown, HandleUnknown, HandleUnknown},
    /* X-DEBUG */ {HandleXDebug, HandleXDebug, HandleXDebug, HandleXDebug},
    /* IDLE */ {INV, HandleIdle, HandleIdle, IGN},
    /* 28 */ {HandleUnknown, HandleUnknown, HandleUnknown, IGN},
    // RFC 3501 6.2.1: STARTTLS in the not-authenticated state only.
    /* STARTTLS */ {HandleStartTls, HandleInvalid, HandleInvalid, IGN},
    /* ID */ {HandleId, HandleId, HandleId, IGN},
};
#undef INV
#undef IGN

std::atomic<uint32_t> g_idleSeconds{ImapTimeOuts{}.idleSeconds};
std::atomic<uint32_t> g_commandSeconds{ImapTimeOuts{}.commandSeconds};
std::atomic<uint32_t> g_literalSeconds{ImapTimeOuts{}.literalSeconds};
// Decision: untagged lines go out in pieces of 64 KB (a FETCH of many
// messages is then a few sends, not one per message).
constexpr size_t kOutputPiece = 65536;
constexpr size_t kKeptOutputRoom = 4 * kOutputPiece;
constexpr uint32_t kLogoutSeconds = 5;

// The session thread's message pump: alerts and forced closes. It runs
// before every wait for the client's bytes, so what waits to be sent goes
// first (a continuation, a BAD of the reader, the greeting).
void MessagePump(void* argument) {
  auto& s = *static_cast<ImapSession*>(argument);
  FlushOutput(s);
  platform::Message m;
  while (platform::PeekMessage(m, true)) {
    if (m.message == kImapMsgAlert) {
      if (m.wParam != kImapMsgAlert) continue;
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(m.lParam));
      if (s.alert.empty() && text) s.alert = text->substr(0, 512);
    } else if (m.message == kImapMsgClose) {
      if (m.wParam == kImapMsgClose) ImapCloseConnection(s.connection);
    } else if (m.message == kImapMsgBye) {
      if (m.wParam != kImapMsgBye) continue;
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(m.lParam));
      // The server stops serving (a pause for disk space): the client is
      // told why before the close (RFC 3501 7.1.5).
      if (text && s.connection.connected) {
        SendLine(s, "* BYE " + text->substr(0, 512));
        FlushOutput(s);
        ImapCloseConnection(s.connection);
      }
    } else {
      platform::DispatchMessage(m);
    }
  }
}

// Checks the first three arguments against the row's kinds; false when a
// reply has been sent.
bool CheckArguments(ImapSession& s) {
  for (int i = 0; i < 3; ++i) {
    const int kind = s.row->kinds[i] == 7 ? (s.uidPrefix ? 4 : 2) : s.row->kinds[i];
    ImapArg* arg = i < static_cast<int>(s.args.size()) ? &s.args[static_cast<size_t>(i)] : nullptr;
    std::string reply;
    if (arg != nullptr && arg->kind == kArgList && kind != 0 && kind != 1 && kind != 6) {
      reply = "BAD Invalid list argument";
    } else {
      switch (kind) {
        case 1:
          if (arg == nullptr) reply = "BAD Argument missing";
          break;
        case 2:
          if (arg != nullptr) reply = "BAD Excess argument";
          break;
        case 3:
          if (arg == nullptr) {
            reply = "BAD Folder-name argument missing";
          } else {
            if (!arg->value.empty() && arg->value[0] == '/') arg->value.erase(0, 1);
            for (char c : arg->value) {
              if (static_cast<unsigned char>(c) >= 128) {
                char buf[80];
                std::snprintf(buf, sizeof buf, "NO Invalid character (code 0x%2.2X) in mailbox name",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                reply = buf;
                break;
              }
            }
          }
          break;
        case 4:
          if (arg == nullptr) reply = "BAD Message-set argument missing";
          else if (!ParseMessageSet(s, arg->value, s.uidPrefix)) reply = s.reply;
          break;
        case 5:
          if (arg == nullptr || arg->value.empty()) reply = "BAD Required argument missing";
          break;
        default: break;
      }
    }
    if (!reply.empty()) {
      SendTaggedReply(s, reply);
      return false;
    }
  }
  return true;
}

void Greet(ImapSession& s) {
  ImapLogWrite(s.log, kImapLogInfo, "IMAP4 Session starting");
  std::string greeting;
  s.store = std::make_unique<CImapStore>(s.storeFolder);
  s.store->SetLog(s.log);
  if (!s.store->IsOpen()) {
    s.state = kImapLoggingOut;
    greeting = "* BYE The message store cannot be opened";
  } else {
    s.state = kImapNotAuthenticated;
    greeting = "* OK IMAP4rev1 server ready";
    s.capability = s.store->CapabilityWord();
  }
  SendLine(s, greeting);
}

}  // namespace

ImapSession::ImapSession() = default;
ImapSession::~ImapSession() = default;

const ImapCommandRow* LookupCommand(std::string& word) {
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const ImapCommandRow& row : kCommands)
    if (row.word[0] == word[0] && word == row.word) return &row;
  return nullptr;
}

ImapHandler DispatchHandler(int id, int state) {
  if (id < 0 || id >= kCmdCount || state < 0 || state > 3) return HandleUnknown;
  return kDispatch[id][state];
}

uint32_t StateTimeOut(int state) { return state == kImapLoggingOut ? kLogoutSeconds : g_idleSeconds.load(); }

void SetImapTimeOuts(const ImapTimeOuts& timeOuts) {
  const ImapTimeOuts defaults;
  g_idleSeconds.store(timeOuts.idleSeconds != 0 ? timeOuts.idleSeconds : defaults.idleSeconds);
  g_commandSeconds.store(timeOuts.commandSeconds != 0 ? timeOuts.commandSeconds : defaults.commandSeconds);
  g_literalSeconds.store(timeOuts.literalSeconds != 0 ? timeOuts.literalSeconds : defaults.literalSeconds);
}

ImapTimeOuts GetImapTimeOuts() {
  ImapTimeOuts t;
  t.idleSeconds = g_idleSeconds.load();
  t.commandSeconds = g_commandSeconds.load();
  t.literalSeconds = g_literalSeconds.load();
  return t;
}

int FlushOutput(ImapSession& s) {
  if (s.pendingOutput.empty()) return kImapOk;
  const int sent = ImapSendText(s.connection, s.pendingOutput);
  // The buffer keeps its room for the next piece (growing it anew for each
  // one cost more than the copies into it), unless a large literal grew it.
  if (s.pendingOutput.capacity() > kKeptOutputRoom) std::string().swap(s.pendingOutput);
  else s.pendingOutput.clear();
  return sent;
}

int SendBuffered(ImapSession& s, const std::string& text) {
  s.pendingOutput += text;
  return s.pendingOutput.size() >= kOutputPiece ? FlushOutput(s) : kImapOk;
}

int SendText(ImapSession& s, const std::string& text) { return SendBuffered(s, text); }

int SendLine(ImapSession& s, const std::string& text) { return SendBuffered(s, text + "\r\n"); }

int SendTaggedReply(ImapSession& s, const std::string& reply) {
  SendLine(s, (s.tag.empty() ? std::string("*") : s.tag) + " " + reply);
  return FlushOutput(s);
}

void SetNo(ImapSession& s, const std::string& text) {
  if (!s.error.empty()) return;
  s.error = text.substr(0, 512);
  s.bad = false;
}

void SetBad(ImapSession& s, const std::string& text) {
  if (!s.error.empty()) return;
  s.error = text.substr(0, 512);
  s.bad = true;
}

bool ImapEqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string ClientText(const std::string& text, size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() >= max) break;
    const unsigned char u = static_cast<unsigned char>(c);
    out += (u >= 32 && u < 127 && c != '"') ? c : '?';
  }
  return out;
}

namespace {

// Counts what the session holds between commands in the header cache's
// budget: the cache makes room for it.
void CountHeldMemory(ImapSession& s) {
  size_t bytes = s.messages.capacity() * sizeof(ImapMessageEntry) + s.pendingOutput.capacity();
  if (s.textBytes != nullptr) bytes += s.textBytes->capacity();
  s.held.Set(bytes);
}

}  // namespace

void RunSession(ImapSession& s) {
  s.connection.idleCallback = MessagePump;
  s.connection.idleArgument = &s;
  // Every wait for the client is a timed one: a socket that blocks would
  // hold the session for ever on a client that sends half a command. The
  // host's accepted socket need not be non-blocking; it is made so here.
  if (IPUnblock(s.connection) != kImapOk) {
    ImapLogWrite(s.log, kImapLogError, "IMAP4 session not started: " + s.connection.errorText);
    s.connection.connected = false;
  } else if (SessionSpeaksTlsFirst(s) && !StartServiceTls(s)) {
    ImapLogWrite(s.log, kImapLogInfo, "IMAP4 session not started: " + s.connection.errorText);
  } else {
    Greet(s);
  }
  for (;;) {
    CountHeldMemory(s);
    s.reply.clear();
    s.error.clear();
    s.textChecked = false;
    s.bad = false;
    s.answered = false;
    s.row = nullptr;
    s.endAfterError = false;
    s.keepSession = false;
    int result = 0;
    const int r = ReadCommand(s);
    // Only what the handler sends counts ("+ go ahead" of a literal does not),
    // sent or still gathered.
    const auto output = [&s] { return s.connection.bytesSent + s.pendingOutput.size(); };
    const uint64_t sentBefore = output();
    if (r == kImapSocketFailed || r == kImapClosed) break;
    if (r == kImapTimedOut) {
      s.tag.clear();
      s.commandId = kCmdTimeOut;
      result = DispatchHandler(kCmdTimeOut, s.state)(s);
    } else {
      s.commandId = s.row->id;
      if (s.uidPrefix && (s.row->flags & kRowUidAllowed) == 0) s.commandId = kCmdNotAfterUid;
      if (s.readOnlyAccount && (s.row->flags & kRowChangesStore) != 0) {
        SendTaggedReply(s, "NO Access denied");
        continue;
      }
      const ImapHandler handler = DispatchHandler(s.commandId, s.state);
      // Decision: a command that is not valid in this state is answered so
      // before its arguments are looked at (a message set means nothing
      // without a selected folder).
      if (handler != HandleInvalid && handler != HandleIgnore && !CheckArguments(s)) continue;
      // Messages that left the folder are marked before the command looks
      // at them (their numbers stay until the client is told).
      if (s.state == kImapSelected && handler != HandleInvalid && handler != HandleIgnore) RefreshView(s, false);
      result = handler(s);
    }
    // The untagged lines wait for the tagged reply: sent apart, the reply
    // would wait for the client's delayed acknowledgement of the first.
    if (output() != sentBefore && !s.error.empty() && s.commandId != kCmdAuthenticate &&
        s.state != kImapLoggingOut && !s.keepSession)
      s.endAfterError = true;
    if (s.endAfterError) {
      SendLine(s, "* BYE [ALERT] " + s.error);
      s.state = kImapLoggingOut;
      if (result == 1) break;
      continue;
    }
    if (!s.alert.empty()) {
      SendLine(s, "* OK [ALERT] " + s.alert);
      s.alert.clear();
    }
    if (s.state == kImapSelected && s.row != nullptr) {
      // RFC 3501 7.4.1: no EXPUNGE while answering FETCH, STORE or SEARCH
      // (their UID forms may have them); new messages and flags always.
      RefreshView(s, true);
      ReportView(s, s.uidPrefix || (s.row->flags & kRowNoUpdates) == 0);
    }
    if (s.row != nullptr && !s.answered && s.reply.empty() && s.error.empty()) s.error = "Internal server failure";
    if (!s.error.empty()) s.reply = ((s.bad ? "BAD " : "NO ") + s.error).substr(0, 512);
    if (!s.reply.empty()) {
      if (s.state == kImapLoggingOut) IPBlock(s.connection);
      SendTaggedReply(s, s.reply);
      if (s.state == kImapLoggingOut) IPUnblock(s.connection);
    }
    if (result == 1) break;
    // RFC 3501 6.1.3: the server closes the connection after LOGOUT's OK;
    // a client waiting for the close is not kept waiting.
    if (s.commandId == kCmdLogout && s.state == kImapLoggingOut) break;
    if (!s.connection.connected) break;
  }
  // The end of the session.
  FlushOutput(s);
  // Counted out before the client sees the close: one that connects again
  // at once finds its place free.
  s.closed.store(true);
  ImapShutdownConnection(s.connection);
  ImapCloseConnection(s.connection);
  s.args.clear();
  CloseSelectedFolder(s);
  s.store.reset();
  // The record stays until the engine's next hand-over: what it held goes
  // now, and the sweep of the header cache gives it back to the system.
  std::string().swap(s.pendingOutput);
  s.held.Set(0);
  ImapLogWrite(s.log, kImapLogInfo, "IMAP4 Session ending");
}
