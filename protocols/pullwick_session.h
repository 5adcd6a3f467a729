// protocols/pullwick_session.h - CPullwickSession, the POP3 client that
// fetches the mail of one remote account (Pullwick) into the store's
// in-box: login by APOP or USER/PASS, STAT, then per message UIDL (when
// messages may stay on the server), RETR into a new store message, the
// recipients from its header, one in-box envelope per recipient, and DELE
// or the unique id remembered.
// Contract: one session per fetch, on the fetch thread's stack: construct,
// SetAccount, Fetch once, destroy. The session opens a store object of its
// own. A message is deleted on the remote server only after it is stored
// here (message file and header on the disk, its row and every envelope
// written), or when it is a second copy of a message stored in this run
// (the same Message-Id for the same recipients); a message that is not
// stored is logged; a run that breaks off stores nothing half and deletes
// nothing more. Fetch never throws and polls the server state between
// lines and commands.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/tcp_session.h"
#include "protocols/pullwick_accounts.h"
#include "store/store_hold.h"

class CMessageStore;

// Log texts (string resources).
inline constexpr unsigned kIdsPullwickUidlRefused = 613;  // UserID, POP3Server
inline constexpr unsigned kIdsPullwickEnded = 651;        // UserID, POP3Server
inline constexpr unsigned kIdsPullwickLoopNotice = 655;   // put before the body of a looping message
inline constexpr unsigned kIdsPullwickLoggedIn = 4015;    // UserID, POP3Server
inline constexpr unsigned kIdsPullwickLoginRefused = 4016;
inline constexpr unsigned kIdsPullwickSender = 4023;
inline constexpr unsigned kIdsPullwickMessageOf = 4024;   // n, count
inline constexpr unsigned kIdsPullwickNotStored = 4029;

// Decision: a fetched header is held in memory up to this size; a message
// with a longer one is left on the server (and logged) rather than cut.
inline constexpr size_t kPullwickMaxHeader = 256 * 1024;
// Decision: a reply line (greeting, STAT, UIDL) longer than this ends the
// run as a protocol failure.
inline constexpr size_t kPullwickMaxReplyLine = 64 * 1024;

class CPullwickSession : public CTcpSession {
 public:
  // Opens the store of the spool folder; the time-out is "Delivery"
  // "Timeout" (the TCP session's), the greeting domain "General"
  // "PrimaryDomain".
  CPullwickSession();
  ~CPullwickSession() override;

  // Copies the account. 1.
  int SetAccount(const CPullwickAccount& account);
  // 1 when the run ended with QUIT and no message was left half-done; 0 on
  // an early failure (store, connection, greeting, login, STAT) or when a
  // message under construction had to be discarded.
  int Fetch();

 private:
  struct Run;
  enum class Step { kNext, kQuit, kBroken };

  int FetchRun(Run& run);
  int Login(const std::string& greeting);
  Step Walk(Run& run, int count);
  Step FetchMessage(Run& run, int number);
  Step Retrieve(Run& run, int number);
  Step ReceiveLines(Run& run);
  void EndOfHeader(Run& run, bool headerEnded);
  // The body text made so far into the message file, the loop notice first.
  void WriteBody(Run& run);
  Step StoreMessage(Run& run, int number);
  Step AfterMessage(Run& run, int number);
  Step Delete(int number);

  // Sends a command line (CR LF added); secret ones are not logged.
  bool Command(const std::string& text, bool secret = false);
  // One whole reply line (pieces of a long line joined); false on a read
  // failure or a line past kPullwickMaxReplyLine.
  bool ReadReply(std::string& line);
  static bool IsError(const std::string& reply) { return !reply.empty() && reply[0] == '-'; }

  CPullwickAccount m_account;
  std::string m_primaryDomain;
  StoreRootHold m_store;
};

// The fetch thread's work for one account: a session on the stack,
// SetAccount, Fetch (its result is not used). Nothing throws out of it.
void PullwickFetchThread(const CPullwickAccount& account);

// The delivery scheduler's fetch jobs: the account list loaded afresh;
// when its enabled flag is set, one job per account (Enabled is not
// consulted) with the account's display name; none otherwise.
std::vector<std::pair<std::string, std::function<void()>>> PullwickFetchJobs();
