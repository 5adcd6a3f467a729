// protocols/smtp_server_session.h - CSMTPServerSession, one inbound SMTP
// connection: the checks on the peer, the greeting, the command loop with
// its states, relay control, VRFY, ETRN and ATRN. AUTH lives in
// smtp_auth.cpp, DATA and the storing of a message in smtp_reception.cpp.
// Contract: one session per connection, run on the connection's own thread
// (Accept or AttachSocket, then Run). Every command gets exactly one reply.
// The session accepts mail only; it never delivers it. Nothing throws out
// of Accept, Run or the destructor.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "core/box_list.h"
#include "core/common/ip_range_list.h"
#include "core/listener.h"
#include "core/service_config.h"
#include "core/tcp_session.h"
#include "protocols/refused_hosts.h"
#include "protocols/smtp_reception.h"
#include "store/address.h"
#include "store/store_hold.h"
#include "store/store_pool.h"

struct AuthLookup;
class CMessageStore;
class CRelayMessageBox;

// SMTP states.
inline constexpr int kSmtpStateAuthRequired = 0;
inline constexpr int kSmtpStateReady = 1;
inline constexpr int kSmtpStateMail = 2;
inline constexpr int kSmtpStateData = 3;

// Command numbers of ParseCommand.
enum SmtpCommand : int {
  kSmtpMail = 0,
  kSmtpRcpt = 1,
  kSmtpData = 2,
  kSmtpRset = 3,
  kSmtpHelo = 4,
  kSmtpQuit = 5,
  kSmtpTurn = 6,
  kSmtpVrfy = 7,
  kSmtpExpn = 8,
  kSmtpHelp = 9,
  kSmtpNoop = 10,
  kSmtpEtrn = 11,
  kSmtpAtrn = 12,
  kSmtpAuth = 13,
  kSmtpEhlo = 14,
};

// Fewest recipients a transaction may have whatever SERVICE\SMTP
// MaxRecipients says (RFC 5321 4.5.3.1.8 asks for 100).
inline constexpr uint32_t kSmtpMinRecipients = 100;

// Decision: the data of a message may take the session's time-out and a
// second more for every 1,024 bytes that came: a sender that keeps a
// kilobyte a second going is never cut, one that trickles is within about
// one time-out.
inline constexpr uint64_t kSmtpMinDataRate = 1024;
// A command line the reader cut is dropped up to this many further pieces;
// a longer one ends the session (after its 500).
inline constexpr int kSmtpMaxLinePieces = 64;

// Longest command line handled; a longer one is a flood event.
inline constexpr size_t kSmtpMaxCommandLine = 600;

class CSMTPServerSession : public CTcpSession, public IListenerSession {
 public:
  // Copies the record, opens the store (vqGetMessageStore of the spool
  // folder), reads the settings and loads the lists. Never fails: a store
  // that did not open shows at the greeting.
  explicit CSMTPServerSession(const CServiceConfig& service);
  // Drops an unfinished message (its files deleted), tells the flood
  // detector that this connection ended, releases the store.
  ~CSMTPServerSession() override;

  // Accepts the listener's pending connection, checks the peer and greets;
  // 0 ends the session.
  int Accept(CListenSocket& listener) override;
  // Takes a connected socket (reversed roles) and greets; 0 when the
  // socket is invalid or the greeting failed.
  int AttachSocket(platform::SocketHandle socket, const platform::SocketAddressV4& peer);
  // The greeting; 0 means the session must end.
  int Greet();
  // The command loop; 1 when it ended by QUIT or a refusal, 0 on a read or
  // send failure.
  int Run() override;
  // The command number of a word (its first four characters, trimmed on the
  // right, any case), or -1.
  static int ParseCommand(const std::string& word);
  // Sends text and CR LF; the result of the send.
  int Reply(const std::string& text);
  // Counts the session out (CountOut), then closes the connection.
  void Close() override;

  int State() const { return m_state; }
  bool IsRelayAllowed() const { return m_relayAllowed != 0; }

 private:
  // Outcome of one command: go on, or end the session.
  static constexpr int kContinue = 0;
  static constexpr int kEnd = 1;

  // Stops counting the session (the flood detector, its address, the
  // listener's bound); once.
  void CountOut();
  // Logs nothing: says the reply (not on a TLS port) and closes.
  void TurnAway(const std::string& reply);
  void CheckPeer();
  void CheckBlockLists();
  void CheckGetHosts();
  // Reads one line into m_line; <0 on failure. For commands (data false)
  // an over-long line is reported through m_lineTooLong.
  int ReadSessionLine(bool data);
  int HandleLine();
  int HandleCommand();
  int HandleHelo(int command);
  int HandleMail();
  int HandleRcpt();
  int SMTPServerVerify();
  int HandleNodeRequest(bool isAtrn);
  int HandleTooLongLine();
  // Reads and drops the rest of a line the reader cut; false when it does
  // not end within kSmtpMaxLinePieces pieces or the read failed.
  bool DiscardRestOfLine();
  // The 421 before a close the server decides (time-out, pause, stop),
  // then the close.
  void SayClosing();
  int HandleStartTls();
  // Whether AUTH PLAIN and LOGIN may be used on this connection.
  bool PasswordsAllowed() const;
  int RefusePeer(const std::string& reply);
  // Drops the message in progress (files deleted) and the recipients.
  void DropTransaction();
  void SMTPServerQuit(bool silent);
  int CheckNodeRequest(bool isAtrn, const std::string& names);
  int CheckRelayBox(CRelayMessageBox& box, const std::string& name, bool isAtrn);
  void SMTPServerPostmasterNotice(int entry);
  void LogRefusal();

  // DATA (smtp_reception.cpp).
  int HandleData();
  int HandleDataLine(bool startsLine, bool complete);
  int EndOfData();

  // AUTH (smtp_auth.cpp).
  int HandleAuth();
  int AuthLogin(const std::string& argument);
  int AuthPlain(const std::string& argument);
  int AuthCramMd5();
  int AuthSucceeded(bool cram);
  int AuthFailed(const std::string& reply, bool floodEvent);
  // The address has guessed too often: no check now (454, RFC 4954).
  int AuthTryLater();
  // Sends a prompt and reads the client's answer (never logged). 1, 0 on a
  // read failure (answer empty), -1 when the client cancelled with "*".
  int AuthExchange(const std::string& prompt, std::string& answer);
  AuthLookup AuthSettings() const;
  static bool HoldsNul(const std::string& text);
  // Authentication data holding a NUL byte: 501, nothing checked.
  int RefuseNul();
  // An answer that is not Base64 alone: 501, nothing checked.
  int RefuseUndecodable();

  CServiceConfig m_service;
  std::string m_serviceId;
  std::string m_primaryDomain;
  PooledStoreHold m_store;
  CSMTPServerList m_approvedServers;
  CBoxRefList m_senderAllow;
  CBoxRefList m_senderRefuse;
  CIpRangeList m_serviceIpList;
  CIpRangeList m_localRelayIpList;
  CSmtpReception m_reception;
  CAddressArray m_recipients;
  std::set<std::string> m_recipientKeys;  // "box@domain" in lower case: each recipient once
  int m_maxRecipients = 1000;             // SERVICE\SMTP MaxRecipients
  uint32_t m_maxSessions = 50;            // SERVICE\SMTP MaxSessionsPerAddress
  bool m_sessionCounted = false;          // SmtpSessionsPerAddress counts this session
  uint64_t m_dataStartMs = 0;             // when DATA was answered 354
  uint64_t m_dataBytes = 0;               // bytes of data read since

  int m_relayAllowed = 0;
  int m_peerRelayAllowed = 0;  // what the peer's address alone allows (kept across STARTTLS)
  int m_denied = 0;
  int m_getHostPeer = 0;
  int m_cramAuthenticated = 0;
  int m_loginFailures = 0;  // failed AUTH of this connection: the wait grows
  int m_blockListIndex = -1;
  int m_requireValidDomain = 0;
  int m_refusalCode = 501;
  int m_noSoftId = 0;
  int m_heloSeen = 0;
  int m_state = kSmtpStateAuthRequired;
  bool m_peerKnown = false;
  bool m_lineTooLong = false;
  bool m_lineHasNul = false;  // the command line holds a NUL byte: refused with 501
  bool m_lineStarts = true;      // the last data piece began a line
  bool m_lineContinues = false;  // the last data piece was cut: the next one continues it
  bool m_lineComplete = false;   // the last piece ended in CR LF

  std::string m_peerText;
  std::string m_sender;
  std::string m_heloName;
  std::string m_line;
  std::string m_authUser;
  std::string m_authPassword;
};

// Installs the SMTP session maker for SMTP listeners (start-up, once). 1.
int RegisterSmtpServerSession();
