// protocols/smtp_delivery_session.h - the SMTP delivery client: takes the
// envelopes of one state out of a queue folder (the store's out-box or one
// relay mailbox), groups them by destination domain or by message, sends
// them to a smart host or to the domain's MX hosts and settles every
// envelope: delivered ones are deleted, refused ones are returned to their
// sender in a delivery status notification and deleted, ones that met a
// temporary failure go back to the in-box (state 2, reason 0x30400, one
// try more) for the route pass to retry.
// Contract: a delivery thread builds one session on its stack, calls
// Deliver once and destroys it. The session opens a store object of its
// own. The process-wide delivery set makes sure that two sessions never
// work on the same domain (or message) at once: a key is claimed before
// any envelope of its group is touched and released after the group is
// settled. Deliver never throws and polls the server state between steps.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/tcp_session.h"
#include "protocols/dsn.h"
#include "store/envelope_codes.h"
#include "store/store_hold.h"

class CMessage;
class CMessageBox;
class CMessageStore;

// Envelope states and the retry reason written here.
inline constexpr long kRetryReasonTransient = 0x30400;

// Log texts (string resources).
inline constexpr unsigned kIdsDeliveryNoHost = 4041;        // host or MX cannot be resolved
inline constexpr unsigned kIdsDeliveryLoopText = 4046;      // mail loop, first text
inline constexpr unsigned kIdsDeliveryLoopDiagnostic = 4047;
inline constexpr unsigned kIdsDeliveryAuthUnknown = 828;    // AUTH line names no known method
inline constexpr unsigned kIdsDeliveryCannotOpen = 581;     // message cannot be opened
inline constexpr unsigned kIdsDeliveryStarting = 4008;      // starting a message
inline constexpr unsigned kIdsDeliverySending = 4028;       // DATA accepted
inline constexpr unsigned kIdsDeliveryRefused = 4027;       // one refused recipient
inline constexpr unsigned kIdsDeliveryConnectHost = 6009;   // connecting to a named host
inline constexpr unsigned kIdsDeliveryConnectMx = 6012;     // connecting to an MX address

// The delivery set. Keys are trimmed and upper-cased. Claim: 1 when the
// key was free and is now held, 0 when another session holds it.
int DeliveryDomainClaim(const std::string& key);
// Always 1.
int DeliveryDomainRelease(const std::string& key);

// The port of MX hosts and of the host that asked for a relay box's mail
// (25); tests point it elsewhere. Process-wide.
void SetMxDeliveryPort(uint16_t port);
uint16_t GetMxDeliveryPort();

// Base of the SMTP clients: the store, the queue and in-box folders, the
// "SMTP" settings and the reply reader.
class CSMTPTransport : public CTcpSession {
 public:
  // Opens the store of the spool folder, its out-box and in-box, and reads
  // "SMTP" TimeoutSMTPTransport, UseRecipsPerMsg/RecipsPerMsg,
  // UseSMTPSpoof/SMTPSpoofName and the primary domain.
  explicit CSMTPTransport(unsigned state);
  ~CSMTPTransport() override;
  int Run() override = 0;

  // One whole reply: its class (kReplyPositive, kReplyTransient,
  // kReplyPermanent) or kReplyReadFailed; `line` gets the last line.
  int ReadReply(std::string& line);
  // True when the store and both folders could be had.
  bool IsReady() const;
  // The name after HELO/EHLO.
  std::string GreetingName() const;

 protected:
  unsigned m_state;
  StoreRootHold m_store;
  StoreHold<CMessageBox> m_queue;  // out-box or relay box
  StoreHold<CMessageBox> m_inBox;
  int m_recipsPerMsg = -1;
  int m_useSpoofName = 0;
  std::string m_spoofName;
  std::string m_ownName;
  std::string m_replyText;  // every line of the last reply, joined
};

class CSMTPDeliverySession : public CSMTPTransport {
 public:
  CSMTPDeliverySession();
  // Deliver(0, null, 25, 0, null, null).
  int Run() override;

  // state: envelopes taken from the queue; host: smart host (null or
  // empty: MX delivery); port: the smart host's; byMessage: group by
  // message instead of domain; account/password: AUTH at the smart host
  // (null or empty account: none). 1 on every completed run.
  int Deliver(unsigned state, const char* host, int port, int byMessage, const char* account,
              const char* password);

  // The recipient's queue envelope goes back to the in-box for a retry;
  // RemoveEnvelope deletes it. Always 1 (a missing envelope is skipped).
  // `reply`: the remote host's reply that deferred it ("" none known).
  int RequeueEnvelope(const CDsnRecipient& recipient, const std::string& reply = std::string());
  int RemoveEnvelope(const CDsnRecipient& recipient);
  // Every queue envelope of the domain, or of the message, back for a retry.
  void RequeueDomain(const std::string& domain);
  void RequeueMessage(double messageId);

  // A group whose connection fails (host not found, connect, greeting,
  // AUTH, a dropped connection) is left in the queue for another server
  // instead of going back to the in-box. Off by default.
  void KeepQueueOnFailedConnection(bool keep) { m_keepQueueOnFailure = keep; }
  // True when a group of the last Deliver met a connection failure.
  bool ConnectionFailed() const { return m_connectionFailed; }

  // For tests: the AUTH method chosen at the last EHLO ("" none).
  const std::string& ChosenAuthMethod() const { return m_authMethod; }

 protected:
  CDsnRecipientList m_failed;
  CDsnRecipientList m_accepted;

 private:
  struct Group;
  enum class Step { kNext, kConnectionFailed, kStop };

  bool ClaimNextGroup(bool byMessage, Group& group);
  bool ClaimMessageAfter(Group& group);
  void DeliverGroup(Group& group, const std::string& host, int port, const std::string& account,
                    const std::string& password);
  // Connects for the group; kNext when connected and greeted.
  Step OpenConnection(Group& group, const std::string& account, const std::string& password);
  Step Greet(const std::string& account, const std::string& password);
  // EHLO and its reply's lines; the reply class (smtp_reply_reader.h).
  int Ehlo(const std::string& name, std::vector<std::string>* lines);
  // The EHLO reply lists the extension.
  static bool OffersExtension(const std::vector<std::string>& lines, const char* keyword);
  // STARTTLS, then the handshake: kNext over TLS, or in plain text when the
  // receiver declines; kConnectionFailed when the connection broke.
  Step UseStartTls();
  Step Authenticate(const std::string& account, const std::string& password);
  Step SendMessages(Group& group);
  Step DeliverMessage(Group& group, double messageId);
  Step SendMessageData(CMessage& message);
  void SettleFailed(CMessage* message, bool closeFirst);
  // Removes the failed list's envelopes once their notice is queued, or
  // sends them back to the in-box when it could not be made; empties it.
  void SettleNoticed(bool noticed);
  void ReturnLoopedMail(Group& group);
  // Sends a command line (secret: not logged); false when the send failed.
  bool Command(const std::string& text, bool secret = false);
  std::vector<CDsnRecipient> QueuedRecipients(const Group& group, const double* messageId);
  void RequeueGroup(const Group& group);
  // The trail line of one recipient's attempt: "delivered", "deferred" or
  // "bounced", with the host, its address and its reply (or why none).
  void LogAttempt(const CDsnRecipient& recipient, const char* outcome, const std::string& reply) const;

  std::string m_authMethod;
  std::string m_remoteName;              // the host this session talks to
  std::string m_remoteAddress;           // its address, dotted ("" before one is known)
  std::string m_deferral;                // why a recipient deferred without a reply
  std::set<std::string> m_settledKeys;  // claim keys settled in this run
  bool m_keepQueueOnFailure = false;
  bool m_connectionFailed = false;
};

// A delivery session whose queue is one relay mailbox.
class CRelayBoxDeliverySession : public CSMTPDeliverySession {
 public:
  explicit CRelayBoxDeliverySession(double boxId);
};

// The work of the server core's delivery threads; each reads its settings
// from "Delivery" and runs one session.
void RunSmartHostDelivery();      // SMTPServer, SMTPPort, SMTPAccount, SMTPAccountPwd; by message
void RunReturnServerDelivery();   // state 4 to ReturnSMTPServer, ReturnSMTPPort
void RunMxDelivery();             // every domain to its MX hosts
// A relay box's mail to the requesting host on port 25 (GetMxDeliveryPort).
void RunHostDelivery(double boxId, const std::string& host);
// A relay box's mail through the box's own SMTP servers in turn (an entry
// without a host is logged and skipped) up to the first that could be
// reached: mail a server could not take for a failed connection stays in
// the box for the next one; after the last it goes back for a retry.
void RunRelayBoxDelivery(double boxId);
