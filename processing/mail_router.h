// processing/mail_router.h - CMailRouter, the route thread's pass over the
// store's in-box: retries (walk 1: state 2), then new mail (walk 2: state 0)
// into local boxes, the out-box, or the domain's undeliverable road; then
// the per-box-kind steps, housekeeping and the backup.
// Contract: one router per route thread, with a store object of its own.
// RoutePass gives 1 after a complete or stopped pass, 0 when the store has
// no in-box or out-box; it never throws. The steps of other parts (scans,
// rules, per-kind steps, relay checks) come through RouterHooks; each unset
// hook does nothing. Notices go through IRouterNotices.
//
// Envelope states and the run that owns each:
//   in-box 0   new mail                  walk 2 of the pass
//   in-box 2   a delivery attempt failed walk 1 of the pass (left for the
//              next pass while a delivery cycle runs, or when it arrives
//              after walk 1: a delivery thread's requeue during walk 2)
//   out-box 0  waiting for delivery      the ordinary delivery runs (smart
//              host or MX); also the undeliverable setting 2 ("pass on")
//   out-box 4  for the return server     the return-server delivery run,
//              which the scheduler starts only with "ReturnToSender" 2 and
//              a "ReturnSMTPServer"; without both, the pass sends them back
//              to walk 1 (in-box 2), which returns them or tries again
// States 1 and 3 (and 4 in the in-box, 2 in the out-box) are taken by no
// run: the pass puts them back to 0 of their queue (SweepStrayStates), so
// no envelope waits for a run that never comes.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/connection_manager.h"
#include "store/envelope_codes.h"
#include "store/store_hold.h"
#include "store/store_instances.h"

class CMessage;
class CMessageBox;
class CMessageDomain;
class CMessageEnvelope;
class CMessageFolder;
class CMessageStore;
class CAddressArray;
class CInfoServerList;
class CInfoServerMessageBox;
class CMessageTextReader;
class CNoAutoResponseList;
class CMailRouter;


// Undeliverable settings of a domain.
inline constexpr unsigned kUndeliverablePostmaster = 0;
inline constexpr unsigned kUndeliverableReturn = 1;
inline constexpr unsigned kUndeliverablePassOn = 2;
inline constexpr unsigned kUndeliverableToBox = 3;
inline constexpr unsigned kUndeliverableToDomain = 4;

inline constexpr uint32_t kDefaultMaxReceived = 25;

// A rule list of one queue (inbound: the in-box, outbound: the out-box).
class IMailRuleList {
 public:
  virtual ~IMailRuleList() = default;
  virtual size_t Size() const = 0;
  // Applies rule `index` to the envelope; 1 when it applied.
  virtual int Apply(size_t index, CMessageStore& store, CMessageFolder& queue, CMessageEnvelope& envelope) = 0;
};

// The steps that other parts of the server fill in. Every hook runs on the
// route thread with the router's store.
struct RouterHooks {
  // The scan of one new envelope, run just before it is routed: 1 when the
  // scan took the envelope out of the in-box.
  using EnvelopeScan = std::function<int(CMessageStore&, CMessageBox& inBox, CMessageEnvelope&, CMessage&)>;
  // The spam lists, loaded at the start of each pass: the envelope scan of
  // that pass (empty: nothing to scan), applied to every new envelope the
  // pass routes, also to mail that arrived after the pass began.
  std::function<EnvelopeScan(CMessageStore&, CMessageBox& inBox)> spamScanBegin;
  std::function<void(CMessageStore&)> virusScanBegin;
  // 1 when the scan dealt with (deleted) the envelope. Run on every new
  // envelope, just before it is routed.
  std::function<int(CMessageStore&, CMessageEnvelope&, CMessage&)> virusScanEnvelope;
  std::function<void()> virusScanEnd;
  // The rules of a ".rul" file (a missing file gives an empty list).
  std::function<std::unique_ptr<IMailRuleList>(const std::string& path)> loadRules;
  // The steps of the fixed row after the walks that other parts run: the
  // robot programs, the mailing lists, the relay and smart-host boxes and
  // the system boxes (the router's own per-kind steps run between them).
  std::function<void(CMessageStore&)> routeRobotBoxes, routeListBoxes, checkRelayBoxConnections,
      checkSmartHostBoxConnections;
  // The system-box step, last of the row; it forwards the postmaster boxes
  // by the function it is given: `forwardPostmaster` below for the pass's
  // router (an empty function when that is unset).
  using ForwardBox = std::function<void(CMessageBox&)>;
  std::function<void(CMessageStore&, const ForwardBox& forwardPostmaster)> routeServiceBoxes;
  // How a postmaster box forwards its mail: the router's forwarding of user
  // boxes (CMailRouter::ForwardUserBoxMail).
  std::function<void(CMailRouter&, CMessageBox&)> forwardPostmaster;
};
// Installs the hooks for every router made afterwards (start-up).
void SetRouterHooks(RouterHooks hooks);
RouterHooks GetRouterHooks();

// The notices a pass sends. Each returns 1 when the notice was made (or
// needed none), 0 when it could not be composed.
class IRouterNotices {
 public:
  virtual ~IRouterNotices() = default;
  // The template notice (subject and text from the template, `text` as its
  // comment) carrying the message, to the message's return address, from
  // the box (null: the postmaster). With `toPostmaster` it goes to the
  // postmaster instead.
  virtual int ForwardNotice(CMessageStore& store, const std::string& templateName, CMessageBox* box,
                            CMessage& message, const std::string& text, CMessageEnvelope& envelope,
                            bool toPostmaster) = 0;
  // A delivery status notification for the envelope's recipient: a delay
  // (4.3.0) or a failure (5.3.0).
  virtual int SendDsn(CMessageStore& store, const std::string& templateName, CMessageEnvelope& envelope,
                      CMessage& message, const std::string& text, bool isDelay) = 0;
  // The box's auto-reply to the message's reply address.
  virtual int SendAutoReply(CMessageStore& store, CMessageBox& box, CMessageEnvelope& envelope,
                            CMessage& message) = 0;
  // The pick-up folder's files into the in-box.
  virtual void ImportMessageFiles(CMessageStore& store, const std::string& folder) = 0;
};
// The notices through the composer and the notification writer
// (mail_router_notices.cpp).
std::unique_ptr<IRouterNotices> MakeRouterNotices();
// Installs the notification writer's composer (templates expanded by this
// layer's composer); without it no delivery status notification can be
// written.
void InstallDsnComposer();
// Installs the composer above and routers with those notices as the route
// thread's routers (start-up, before the engine threads start).
void RegisterMailRouter();

// The "Delivery" return settings of walk 1, read afresh at each pass.
struct ReturnSettings {
  uint32_t returnToSender = 1;  // 1 return, 2 return server, other: keep trying
  uint32_t expiry = 5;
  uint32_t method = 0;          // 0 days, 1 tries, other: neither
  uint32_t warning = 2;
  bool hasReturnServer = false;
};
ReturnSettings ReadReturnSettings();

class CMailRouter : public IMailRouter {
 public:
  using Clock = std::function<double()>;  // the local time as an OLE date

  // Reads "General" "MaxReceived" and opens the store of the spool folder.
  explicit CMailRouter(std::unique_ptr<IRouterNotices> notices, Clock clock = {});
  ~CMailRouter() override;
  CMailRouter(const CMailRouter&) = delete;
  CMailRouter& operator=(const CMailRouter&) = delete;

  int RoutePass() override;

  // Nonzero when delivering the message into the box breaks its quota.
  int CheckBoxQuota(CMessageBox* box, CMessage* message);
  // Counts the envelopes and bytes of a folder tree (deleting envelopes
  // whose message is gone); nonzero as soon as a nonzero limit is passed.
  int CountFolderUsage(CMessageFolder* folder, uint32_t messageLimit, double byteLimit, uint32_t& count,
                       double& bytes);
  // 1 when the notice was made or needs none; 0 when it failed.
  int SendNoticeToSender(CMessageBox* box, CMessageEnvelope* envelope, const std::string& templateName,
                         const std::string& text);
  // The box's auto-reply to the sender of the envelope's message, unless
  // the sender may not be answered (MayAnswerAutomatically, the
  // no-auto-response list) or had the box's auto-reply within the interval
  // (auto_reply.h). 1 when sent or not needed, 0 when it failed.
  int SendAutoReply(CMessageBox* box, CMessageEnvelope* envelope);

  // The per-box-kind steps of the pass (mail_router_kinds.cpp), in the
  // order the pass runs them; each walks every box of its kind.
  void RouteForwardBoxes();
  void RouteAliasBoxes();
  void RouteUserBoxes();
  void RouteGroupBoxes();
  void ProcessListShortcutRequests();
  void ProcessInfoServerRequests();
  // Forwards the new mail of a user or postmaster box to its forward
  // addresses, then moves what its root folder holds into its "Inbox".
  void ForwardUserBoxMail(CMessageBox& box);
  // Prepares an information server's response text: CR LF line ends, the
  // request's message variables, the box's variables and the date. 1 when
  // expanded; the text keeps its CR LF form otherwise.
  int ExpandInfoResponse(CMessageBox& box, CMessage& request, std::string& text);

  CMessageStore* GetStore() { return m_store.get(); }
  uint32_t GetMaxReceived() const { return m_maxReceived; }

 private:
  enum class Outcome { Gone, Stays };

  void RetryWalk(CMessageBox& inBox, CMessageBox& outBox, const ReturnSettings& settings, double now);
  Outcome RetryOne(CMessageBox& inBox, CMessageBox& outBox, CMessageEnvelope& envelope,
                   const ReturnSettings& settings, double now);
  // true when it walked to the end (no stop, no failure on the way).
  bool NewMailWalk(CMessageBox& inBox, CMessageBox& outBox, IMailRuleList* inbound, IMailRuleList* outbound);
  // `message` holds the envelope's message while it is routed; a step that
  // sends a notice of its own lets it go first.
  Outcome RouteOne(CMessageBox& inBox, CMessageBox& outBox, CMessageEnvelope& envelope,
                   StoreHold<CMessage>& message, IMailRuleList* inbound, IMailRuleList* outbound);
  Outcome RouteLocal(CMessageBox& inBox, CMessageBox& outBox, CMessageDomain& domain, CMessageEnvelope& envelope,
                     StoreHold<CMessage>& message, int hopsLeft);
  // Mail for a box of the domain: the quota test, the move, the auto-reply.
  Outcome MoveToBox(CMessageBox& inBox, CMessageBox& box, CMessageEnvelope& envelope, StoreHold<CMessage>& message);
  // Mail for a name the domain has no box for, bound for the box (null: the
  // domain's postmaster box): held in the in-box until the walk ends, when
  // DeliverUnknownNames puts one copy of each message into each such box
  // (mail_router_unknown.cpp).
  Outcome MoveToBoxOrPostmaster(CMessageBox* box, CMessageDomain& domain, CMessageEnvelope& envelope);
  void DeliverUnknownNames(CMessageBox& inBox);
  // false when the message went away under the rules.
  bool ApplyRules(IMailRuleList& rules, CMessageFolder& queue, CMessageEnvelope& envelope,
                  StoreHold<CMessage>& message);
  Outcome MoveToOutBox(CMessageBox& inBox, CMessageBox& outBox, CMessageEnvelope& envelope, unsigned state);
  void SweepStrayStates(CMessageBox& inBox, CMessageBox& outBox, const ReturnSettings& settings);
  void RunFixedSteps();
  // Whether both queue boxes are there; a change of which are missing is
  // logged (once while it lasts).
  bool TellMissingQueueBoxes(bool hasInBox, bool hasOutBox);
  // Where mail for the box goes: held empty for the box's root folder.
  StoreHold<CMessageFolder> DeliveryFolder(CMessageBox& box);

  // Helpers of the per-kind steps (mail_router_kinds.cpp).
  enum class Forwarded { Done, Loop, Failed };
  void ForEachBox(unsigned type, const std::function<void(CMessageBox&)>& visit);
  void ForEachEnvelope(CMessageFolder& folder, const std::function<void(CMessageEnvelope&)>& visit);
  // Removes an envelope the router is done with, or stores the change made
  // to one it keeps. A failure is logged: the envelope is then seen again,
  // as it was, at the next pass.
  static void DropEnvelope(CMessageFolder& folder, CMessageEnvelope& envelope);
  static void KeepEnvelope(CMessageFolder& folder, CMessageEnvelope& envelope);
  Forwarded ForwardCopies(CMessageBox& box, CMessageEnvelope& envelope, CMessage& message,
                          const CAddressArray& recipients, bool underBoxAddress);
  int ReportForwardLoop(CMessageBox& box, CMessageEnvelope& envelope, CMessage& message);
  void DistributeGroupEnvelope(CMessageBox& group, const std::vector<double>& members, CMessageEnvelope& envelope);
  void ServeInfoRequest(CInfoServerMessageBox& info, CInfoServerList& items, const CNoAutoResponseList& noReply,
                        CMessageEnvelope& envelope, CMessage& message);
  bool AnswerInfoRequest(CMessageBox& box, CInfoServerList& items, CMessageEnvelope& envelope, CMessage& message);

  StoreRootHold m_store;
  std::unique_ptr<IRouterNotices> m_notices;
  Clock m_clock;
  RouterHooks m_hooks;
  RouterHooks::EnvelopeScan m_spamScan;  // of the pass under way
  uint32_t m_maxReceived = kDefaultMaxReceived;
  std::set<unsigned long> m_skipped;  // in-box UIDs that stay until the next pass
  // The envelopes of one message for unknown names bound for one box, held
  // in the in-box (and in m_skipped) during the walk of new mail: their
  // in-box UIDs by message id and box id.
  using UnknownNames = std::map<std::pair<double, double>, std::vector<unsigned long>>;
  UnknownNames m_unknownNames;
  // Messages some of whose new envelopes the walk left for a later pass
  // (their files still being committed): their unknown names wait too, so
  // that they all go into one copy.
  std::set<double> m_unsettled;
  bool DeliverUnknownNames(CMessageBox& inBox, double messageId, double boxId, const std::vector<unsigned long>& uids);
  // One routing pass at a time on the store, whichever instance runs it.
  CStoreLockFile m_routeLock;
  // The queue boxes a pass found missing, said once while they stay so.
  std::string m_queueBoxesMissing;
};

// Passes the gate: waits while the console holds routing (or until the
// server stops), then lets go at once.
void PassRouteGate();
// The console's hold of routing: takes the gate, waiting at most waitMs
// (0: a single try); true when taken. ReleaseRouteGate gives it back.
bool TryHoldRouteGate(uint32_t waitMs);
void ReleaseRouteGate();
// Held by the console's views while they must not see routing move mail.
class CRouteGateLock {
 public:
  CRouteGateLock();
  ~CRouteGateLock();
  CRouteGateLock(const CRouteGateLock&) = delete;
  CRouteGateLock& operator=(const CRouteGateLock&) = delete;
};

// The day the delay-warning record was last cleared (tests set it).
void SetWarnRecordClearedAt(double oleDate);
