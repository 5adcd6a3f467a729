// protocols/pop3_server_session.h - CPOP3ServerSession, one inbound POP3
// connection: the peer checks and the greeting with its APOP timestamp,
// USER/PASS and APOP logins against the store's boxes (or system accounts),
// the numbered listing of the box's "Inbox" folder, the transaction
// commands, and the UPDATE step that carries the marks into the store.
// Contract: one session per connection, run on the connection's own thread
// (Accept, then Run). Every command line gets exactly one reply. Deletions
// reach the store only when the client ends with QUIT; a session that ends
// any other way deletes nothing (the read marks of messages it sent whole
// are kept). Nothing throws out of Accept, Run or the destructor.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/ip_range_list.h"
#include "core/listener.h"
#include "core/service_config.h"
#include "core/tcp_session.h"
#include "platform/page_allocator.h"
#include "store/address.h"
#include "store/store_hold.h"
#include "store/store_pool.h"

class CMessage;
class CMessageBox;
class CMessageDomain;
class CMessageFolder;
class CMessageStore;

// Session states.
inline constexpr int kPop3StateAuthorization = 0;
inline constexpr int kPop3StateTransaction = 1;

// Longest user name looked up.
inline constexpr size_t kPop3MaxUserName = 64;
// Registry section of the last retrieved message id of each box (a value
// per box id text, 8 bytes: the id as a double).
inline constexpr const char* kPop3LastRetrievedSection = "PopBox";

// A message of the listing: what the listing, its answers and the update
// need, and no more, so that a box of 100,000 messages costs a few MB for
// the session's life and nothing after it. The message itself is read from
// the store when RETR or TOP asks for it; its envelope is claimed when the
// client first touches it (RETR, DELE).
struct Pop3MessageEntry {
  double messageId = 0;
  uint32_t folderUid = 0;  // the envelope's UID in the inbox (0: none, only in a damaged table)
  int32_t size = 0;        // the stored size, truncated
  uint32_t state = 0;      // the envelope's state, to find an envelope without a UID again
  uint8_t deleted = 0;     // DELE, cleared by RSET
  uint8_t retrieved = 0;   // sent whole by RETR
  uint8_t claimed = 0;     // its envelope's row is claimed by this session
  uint8_t plainId = 1;     // its UIDL text is the message id alone
};

// The listing and the working arrays of its making: the memory of a big
// box's goes back to the system when they go.
template <class T>
using Pop3Array = std::vector<T, platform::PageAllocator<T>>;
using Pop3Listing = Pop3Array<Pop3MessageEntry>;

class CPOP3ServerSession : public CTcpSession, public IListenerSession {
 public:
  // Opens the store of the spool folder, copies the record (an empty
  // PrimaryDomain becomes General\PrimaryDomain), takes its time-out and
  // loads the service's IP list when UseIPList is set. Never fails: a store
  // that did not open shows at the greeting.
  explicit CPOP3ServerSession(const CServiceConfig& service);
  // Commits the read marks (never deletions: see the contract), tells the
  // flood detector the connection ended, releases the store objects.
  ~CPOP3ServerSession() override;

  // Accepts the listener's pending connection, checks the peer and greets;
  // 1 when the session may run, 0 when it was refused or failed (closed).
  int Accept(CListenSocket& listener) override;
  // Takes an accepted socket (tests, hand-overs) and goes on as Accept.
  int AttachSocket(platform::SocketHandle socket, const platform::SocketAddressV4& peer);
  // The command loop: 1 after QUIT or when the server stops, 0 when the
  // connection failed or was dropped for abuse.
  int Run() override;

  // Counts the session out (CountOut), then closes the connection.
  void Close() override;

  // "+OK text" / "-ERR text" with CR LF, one send each; the send's result.
  int ReplyOK(const std::string& text);
  int ReplyErr(const std::string& text);

  int State() const { return m_state; }
  const std::string& Timestamp() const { return m_timestamp; }
  // Messages listed and not marked deleted, and their octets.
  int MessageCount() const { return m_messageCount; }
  int64_t OctetTotal() const { return m_octetTotal; }

  // The command word of a line: its first four characters after leading
  // blanks, trailing blanks removed, upper-cased.
  static std::string CommandWord(const std::string& line);
  // The UIDL texts of a listing: the message id in upper-case hexadecimal,
  // made unique where one message has several envelopes (see the .cpp):
  // AssignUniqueIds marks the entries whose text is the id alone, and
  // UniqueIdOf gives the text of the entry at a place (0-based).
  static void AssignUniqueIds(Pop3Listing& entries);
  static std::string UniqueIdOf(const Pop3MessageEntry& entry, size_t place);

 private:
  // Stops counting the session (the flood detector, its address, the
  // listener's bound); once.
  void CountOut();
  // Says the reply (not on a TLS port) and closes.
  void TurnAway(const std::string& reply);
  int Greet();
  // One command line; kQuit after QUIT.
  int Dispatch();
  int HandleAuthorization(const std::string& word);
  int HandleTransaction(const std::string& word);
  int HandleApop();
  int HandleCapa();
  int HandleStls();
  int HandleUser();
  int HandlePass();
  int HandleList();
  int HandleRetr();
  int HandleTop();
  int HandleDele();
  int HandleRset();
  int HandleUidl();
  int HandleLast();
  int HandleQuit();
  // Swallows the rest of a line the reader cut; false when the connection
  // failed meanwhile.
  bool DiscardRestOfLine();

  // Finds the box of a user name; 0 when the name is too long (the user is
  // then cleared), 1 otherwise (m_box may still be null).
  int LookUpBox(const std::string& name);
  void ForgetBox();
  bool CheckPassword(const std::string& password);
  // A failed login: counted by the flood detector.
  void RecordLoginFailure();
  // The address has guessed too often: nothing is checked now.
  int TryLater();
  // Loads the listing (sizes and ids of the inbox's envelopes, read in a
  // few large reads, nothing claimed); 1 or 0.
  int LoadListing();
  // Claims the envelope of a listed message (at its first RETR or DELE),
  // so that no other program removes it before the update: 1 claimed (or
  // claimed before), 0 its row is another's now (answered), -1 the
  // envelope is gone (another session removed it since the listing).
  int ClaimEntry(Pop3MessageEntry& entry);
  // The inbox's envelope of a listed message, or null when it is gone: by
  // its UID, else (no UID, or the UID's row holds another message) by its
  // message id.
  CMessageEnvelope* FindEntryEnvelope(const Pop3MessageEntry& entry);
  // Whether the message's files are in the store (its row may not be).
  bool IsMessageThere(double messageId);
  // Drops the listing and gives its memory back.
  void FreeListing();
  // Notes the box's last access in its row, without a sync.
  void NoteAccess();
  // The listing for a command that needs it, made once; false after the
  // answer "Unable to lock mailbox" when it cannot be made.
  bool EnsureListing();
  // The login's hold of the box: its claim and its inbox; 1 or 0 (the box
  // is another session's, or has no inbox).
  int OpenMailbox();
  // The box's claim among the POP3 sessions of every process on the
  // store; false when another session holds it.
  bool ClaimBox();
  void ReleaseBox();
  // OpenMailbox for a login; false when the box cannot be had, the login
  // then failed (recorded, "Unable to lock mailbox" answered).
  bool LockMailbox();
  // A login accepted: "Authorized" answered, the transaction state entered
  // and the login logged; kGoOn.
  int AcceptLogin();
  // LIST and UIDL: with a message number, "+OK", the number and the
  // message's column; without, "+OK" and the heading, then a line of number
  // and column for each message not deleted, and ".". The column is given
  // the entry and its place (0-based).
  int ReplyListing(const std::string& heading, std::string (*column)(const Pop3MessageEntry&, size_t));
  // The entry of a message number when it is listed and not deleted.
  Pop3MessageEntry* EntryOf(const std::string& argument);
  // The entry of the message number, its envelope claimed first when
  // `claim`, and its message read from the store with its file opened in
  // `message`; null after the answer ("No such message", the envelope gone
  // or in use, or a missing or corrupt file).
  Pop3MessageEntry* OpenEntry(const std::string& number, StoreHold<CMessage>& message, bool claim);
  // Sends the header text (each line dot-stuffed, ended by the empty line)
  // and up to maxLines body lines (-1: all), then the closing ".". 1, or 0
  // when a send failed.
  // Sends the text (the body's first maxLines lines; all for -1), dot-stuffed,
  // with what the stored form adds to a text stored before every road kept
  // it, and the terminating line.
  int SendMessageText(CMessage& message, long maxLines);
  // False for a stored text without its header's empty line or its last
  // line's end (the body is read again from its start).
  static bool IsStoredTextComplete(CMessage& message);
  int SendStuffedLine(const std::string& line);
  // UPDATE: carries the marks into the store and empties the listing.
  // Deletions only when deleteMarked is true.
  void Commit(bool deleteMarked);
  void ReadLastRetrieved();
  void WriteLastRetrieved();
  void LogFlood();
  // The -ERR before a close the server decides (pause, stop), then the close.
  void SayClosing();

  CServiceConfig m_service;
  std::string m_primaryDomain;
  PooledStoreHold m_store;
  StoreHold<CMessageDomain> m_domain;
  StoreHold<CMessageBox> m_box;
  StoreHold<CMessageFolder> m_inbox;
  Pop3Listing m_listing;
  CIpRangeList m_ipList;
  std::string m_timestamp;
  std::string m_peerText;
  platform::SocketAddressV4 m_peerAddress;
  std::string m_line;
  std::string m_user;
  std::string m_givenUser;  // the name the client gave last, for the log
  int m_loginFailures = 0;  // failed APOP and PASS of this connection: the wait grows
  double m_lastRetrieved = 0;
  double m_lastRetrievedStored = 0;  // as the settings hold it
  int64_t m_octetTotal = 0;
  int m_messageCount = 0;
  int m_state = kPop3StateAuthorization;
  int m_refused = 0;
  int m_noSoftId = 0;
  // Decision: "POP3" "DelOnQuit" is read and kept, and changes nothing:
  // marked messages are deleted at QUIT only, whatever it says.
  uint32_t m_delOnQuit = 0;
  bool m_peerKnown = false;
  uint32_t m_maxSessions = 20;    // POP3 MaxSessionsPerAddress
  bool m_sessionCounted = false;  // Pop3SessionsPerAddress counts this session
  bool m_claimed = false;  // envelopes of the inbox are claimed
  bool m_accessNoted = false;  // the box's access date is written
  bool m_listed = false;   // the listing is made (at the first command that needs it)
  std::string m_boxClaim;  // the box's claim key while the session holds it
  std::string m_boxClaimFolder;
  bool m_updateFailed = false;  // a deletion at QUIT failed
};

// Installs the POP3 session maker for POP3 listeners (start-up, once). 1.
int RegisterPop3ServerSession();
