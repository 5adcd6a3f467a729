// processing/mail_router.cpp - the routing pass: the two walks over the
// in-box, the local road with quotas and the undeliverable settings, and
// the fixed steps after them.
#include "processing/mail_router.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <vector>

#include "core/delivery_scheduler.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/auto_reply.h"
#include "processing/backup.h"
#include "processing/mail_router_strings.h"
#include "processing/no_auto_response_list.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_commit.h"
#include "store/store_hold.h"
#include "store/envelope_codes.h"

namespace {

constexpr const char* kDelivery = "Delivery";
constexpr const char* kWarnRecordKey = "Delivery\\WarnMsg";
constexpr size_t kWarnRecordSize = 12;
constexpr size_t kMaxImportPath = 260;
// Setting 4 may lead from domain to domain; a longer road is a loop.
constexpr int kMaxDomainHops = 8;

std::mutex g_hooksMutex;  // guards g_hooks
RouterHooks g_hooks;

std::counting_semaphore<1>& RouteGate() {
  static std::counting_semaphore<1> gate(1);
  return gate;
}

std::mutex g_warnMutex;  // guards g_warnClearedAt
double g_warnClearedAt = platform::OleDateNow();

int DayOfYear(double date) {
  platform::DateTimeParts parts;
  return platform::OleDateToParts(date, parts) ? parts.dayOfYear : -1;
}

bool HasWarnRecord(const std::string& id) {
  uint8_t record[kWarnRecordSize] = {};
  return RegReadSetting(kWarnRecordKey, id.c_str(), record, sizeof record) != 0;
}

void WriteWarnRecord(const std::string& id, double now) {
  uint8_t record[kWarnRecordSize] = {};
  std::memcpy(record, &now, sizeof now);  // status word 0: valid
  RegWriteSetting(kWarnRecordKey, id.c_str(), kRegBinary, record, sizeof record);
}

// Decision: the walks move envelopes under a group commit and sync them
// in batches: the moves of up to kRouteBatch envelopes reach the disk
// together (a round for the folders' UID counters, one for the rows), and
// what is left at the walk's end, instead of three syncs an envelope,
// which left the router behind the sessions it serves. A moved envelope
// is seen in its box at once. A crash loses at most a batch's moves:
// those envelopes are still in the in-box and are routed again.
constexpr int kRouteBatch = 64;

class CRouteBatch {
 public:
  explicit CRouteBatch(CMessageStore* store) : m_commit(store) {}
  ~CRouteBatch() { Sync(); }
  CRouteBatch(const CRouteBatch&) = delete;
  CRouteBatch& operator=(const CRouteBatch&) = delete;
  // After each envelope routed: the batch is synced once it is full.
  void Routed() {
    if (++m_routed >= kRouteBatch) Sync();
  }
  void Sync() {
    if (m_routed > 0 && !m_commit.Sync()) {
      LogWrite(kLogError, "The routing of " + std::to_string(m_routed) + " envelopes could not be written to the disk");
    }
    m_routed = 0;
  }

 private:
  CStoreCommit m_commit;
  int m_routed = 0;
};

// Decision: new mail is moved out of the in-box only once its message's
// files are on the disk. A message the SMTP server stores in one sync with
// its rows is listed in the in-box while that sync runs, and a move into a
// box that reached the disk before the files would show the box's owner a
// message a crash emptied. Mail this process is still storing waits for
// the pass its session asks for once it is on the disk; mail this process
// stored is there; for mail of another process (another instance, a tool)
// one round makes the files of all such new mail listed at that moment
// durable (most often they are already: the round then writes nothing);
// `first` is among them whatever the in-box holds.
constexpr int kDurableScan = 4 * kRouteBatch;

bool MakeNewMailDurable(CMessageStore& store, CMessageBox& inBox, double first, std::set<double>& durable) {
  std::vector<double> ids{first};
  StoreHold<CMessageEnvelope> envelope(&inBox, inBox.GetFirstEnvelope(kEnvelopeStateNew));
  for (int n = 0; envelope && n < kDurableScan; ++n) {
    const double id = envelope->GetMessageID();
    if (std::find(ids.begin(), ids.end(), id) == ids.end() &&
        store.AreFilesOnDisk(id) == CMessageStore::FilesOnDisk::kUnknown) {
      ids.push_back(id);
    }
    if (!inBox.GetNextEnvelope(kEnvelopeStateNew, envelope.get())) break;
  }
  if (!store.SyncFilesOfMessages(ids)) {
    LogWrite(kLogError, "The files of the new mail could not be written to the disk; it is routed at a later pass");
    return false;
  }
  durable.insert(ids.begin(), ids.end());
  return true;
}

// The envelope, or the first after it in the walk of the state, not
// skipped in this pass; null at the end.
StoreHold<CMessageEnvelope> NotSkipped(CMessageBox& queue, unsigned state, const std::set<unsigned long>& skipped,
                                       StoreHold<CMessageEnvelope> envelope) {
  while (envelope && skipped.count(envelope->GetFolderUID()) != 0) {
    if (!queue.GetNextEnvelope(state, envelope.get())) return {};
  }
  return envelope;
}

// The first envelope of the state not skipped in this pass, or null.
StoreHold<CMessageEnvelope> FirstToWalk(CMessageBox& queue, unsigned state, const std::set<unsigned long>& skipped) {
  return NotSkipped(queue, state, skipped, StoreHold<CMessageEnvelope>(&queue, queue.GetFirstEnvelope(state)));
}

// The first envelope of the state after `after` not skipped, or null.
StoreHold<CMessageEnvelope> NextToWalk(CMessageBox& queue, unsigned state, const std::set<unsigned long>& skipped,
                                       const CMessageEnvelope& after) {
  StoreHold<CMessageEnvelope> envelope(&queue, std::make_unique<CMessageEnvelope>(after).release());
  if (!queue.GetNextEnvelope(state, envelope.get())) return {};
  return NotSkipped(queue, state, skipped, std::move(envelope));
}

std::string Text(unsigned id) { return platform::LoadStringResource(id); }

// True when the message names someone to return it to (its errors-to
// address, else its envelope sender); false for the null sender.
bool HasReturnAddress(CMessage& message) {
  CAddress to;
  return to.SetInternetEmailAddress(message.GetErrorsTo(), 0) && !to.GetBox().empty();
}

}  // namespace

void SetRouterHooks(RouterHooks hooks) {
  std::scoped_lock lock(g_hooksMutex);
  g_hooks = std::move(hooks);
}

RouterHooks GetRouterHooks() {
  std::scoped_lock lock(g_hooksMutex);
  return g_hooks;
}

void PassRouteGate() {
  std::counting_semaphore<1>& gate = RouteGate();
  while (!gate.try_acquire_for(std::chrono::milliseconds(100))) {
    // Decision: a held gate is waited for in slices, so that a stop of the
    // server is never kept waiting by a view that holds routing.
    if (IsServerStopping()) return;
  }
  gate.release();
}

bool TryHoldRouteGate(uint32_t waitMs) {
  return RouteGate().try_acquire_for(std::chrono::milliseconds(waitMs));
}

void ReleaseRouteGate() { RouteGate().release(); }

CRouteGateLock::CRouteGateLock() { RouteGate().acquire(); }
CRouteGateLock::~CRouteGateLock() { RouteGate().release(); }

void SetWarnRecordClearedAt(double oleDate) {
  std::scoped_lock lock(g_warnMutex);
  g_warnClearedAt = oleDate;
}

ReturnSettings ReadReturnSettings() {
  ReturnSettings s;
  s.returnToSender = SettingNumber(kDelivery, "ReturnToSender");
  s.expiry = SettingNumber(kDelivery, "ReturnToSenderDays");
  s.method = SettingNumber(kDelivery, "ReturnToSenderMethod");
  // Missing: a day before two days' expiry, else two.
  s.warning = FindSettingNumber(kDelivery, "ReturnToSenderWarnDays").value_or((s.method == 0 && s.expiry == 2) ? 1 : 2);
  s.hasReturnServer = !SettingText(kDelivery, "ReturnSMTPServer", 255).empty();
  return s;
}

// ---- the router

CMailRouter::CMailRouter(std::unique_ptr<IRouterNotices> notices, Clock clock)
    : m_store(OpenStoreRoot(GetSpoolDir())),
      m_notices(std::move(notices)),
      m_clock(clock ? std::move(clock) : Clock(platform::OleDateNow)),
      m_hooks(GetRouterHooks()),
      m_routeLock(GetSpoolDir(), kRouteLockFile) {
  m_maxReceived = SettingNumber("General", "MaxReceived");
}

CMailRouter::~CMailRouter() = default;

namespace {

// The store's routing lock, held for one pass: the instances sharing the
// store route one at a time, so no envelope is routed by two of them; a
// start's compression holds it too, so that no pass cuts its packs short.
// Decision: a pass waits for another instance's pass (in slices, so a stop
// is never kept waiting) rather than skipping it: the mail that asked for
// this pass may have come after the other pass walked the in-box.
class CRoutePassLock {
 public:
  explicit CRoutePassLock(CStoreLockFile& file) : m_file(file) {
    bool toldWait = false;
    for (;;) {
      std::string error;
      switch (m_file.TryLock(0, &error)) {
        case CStoreLockFile::Take::kTaken: m_held = true; return;
        case CStoreLockFile::Take::kFailed:
          // Decision: a lock file that cannot be locked (a lone server on a
          // file system without locks) does not stop routing; it is logged.
          LogWrite(kLogError, "The routing pass runs without the store's routing lock: " + error);
          return;
        case CStoreLockFile::Take::kHeldElsewhere: break;
      }
      if (IsServerStopping()) return;
      if (!toldWait) {
        toldWait = true;
        LogWrite(kLogDetail, "The routing pass waits for another instance's pass on this store (or the store's "
                             "compression)");
      }
      platform::SleepMs(20);
    }
  }
  ~CRoutePassLock() {
    if (m_held) m_file.Unlock(0);
  }
  CRoutePassLock(const CRoutePassLock&) = delete;
  CRoutePassLock& operator=(const CRoutePassLock&) = delete;
  bool IsHeld() const { return m_held; }

 private:
  CStoreLockFile& m_file;
  bool m_held = false;
};

// Closes the router's tables once every object of a pass is released:
// between passes the router holds none open, so that the compression of
// a table (which needs it alone) can have it.
class CTablesClosedAfterPass {
 public:
  explicit CTablesClosedAfterPass(CMessageStore& store) : m_store(store) {}
  ~CTablesClosedAfterPass() { static_cast<void>(m_store.CloseTablesWhileIdle()); }
  CTablesClosedAfterPass(const CTablesClosedAfterPass&) = delete;
  CTablesClosedAfterPass& operator=(const CTablesClosedAfterPass&) = delete;

 private:
  CMessageStore& m_store;
};

}  // namespace

bool CMailRouter::TellMissingQueueBoxes(bool hasInBox, bool hasOutBox) {
  const std::string missing = !hasInBox && !hasOutBox ? "in-box and out-box"
                              : !hasInBox             ? "in-box"
                              : !hasOutBox            ? "out-box"
                                                      : "";
  if (missing != m_queueBoxesMissing) {
    // Decision: said once while it lasts (a pass runs every few seconds),
    // and said again when it ends.
    if (!missing.empty()) {
      LogWrite(kLogError, "The store has no " + missing + " (lost from its table MsgBoxes4): no mail is routed until " +
                              "a start alone on the store or vaultry-store STORE repair makes " +
                              (hasInBox || hasOutBox ? "it" : "them") + " anew");
    } else {
      LogWrite(kLogEvent, "The store's " + m_queueBoxesMissing + " " +
                              (m_queueBoxesMissing.find(" and ") != std::string::npos ? "are" : "is") +
                              " there again: mail is routed");
    }
    m_queueBoxesMissing = missing;
  }
  return missing.empty();
}

int CMailRouter::RoutePass() {
  try {
    if (!m_store || !m_notices) return 0;
    CMessageStore* store = m_store.get();
    const CRoutePassLock routeLock(m_routeLock);
    if (!routeLock.IsHeld() && IsServerStopping()) return 0;
    // Here, so that it runs once every object of the pass is released and
    // before the routing lock goes.
    const CTablesClosedAfterPass closeAfter(*m_store);
    PassRouteGate();
    LogWrite(kLogDetail, Text(kStrRoutePassStarts));
    PassRouteGate();
    StoreHold<CMessageBox> inBox(store, store->GetInBox());
    StoreHold<CMessageBox> outBox(store, store->GetOutBox());
    if (!TellMissingQueueBoxes(static_cast<bool>(inBox), static_cast<bool>(outBox))) return 0;

    platform::SleepMs(0);
    std::unique_ptr<IMailRuleList> inbound, outbound;
    if (m_hooks.loadRules) {
      inbound = m_hooks.loadRules(SpoolPath((inBox->GetIDAsStr() + ".rul").c_str()));
      outbound = m_hooks.loadRules(SpoolPath((outBox->GetIDAsStr() + ".rul").c_str()));
    }
    PassRouteGate();

    if (SettingNumber("General", "EnableImport") != 0) {
      const std::string importPath = SettingText("General", "ImportPath", kMaxImportPath);
      if (!importPath.empty()) m_notices->ImportMessageFiles(*store, importPath.c_str());
    }

    PassRouteGate();
    m_spamScan = m_hooks.spamScanBegin ? m_hooks.spamScanBegin(*store, *inBox) : RouterHooks::EnvelopeScan();
    PassRouteGate();
    if (m_hooks.virusScanBegin) m_hooks.virusScanBegin(*store);
    PassRouteGate();
    PassRouteGate();

    const ReturnSettings settings = ReadReturnSettings();
    const double now = m_clock();
    m_skipped.clear();
    // The retries (their delay notices, whose record of being sent is the
    // instance's, and the returns) are the store's jobs: one instance of
    // those sharing the store sends each notice once.
    if (IsDeliveryCycleActive() == 0 && TheStoreInstances().RunsStoreJobs()) RetryWalk(*inBox, *outBox, settings, now);
    m_skipped.clear();
    m_unsettled.clear();
    if (NewMailWalk(*inBox, *outBox, inbound.get(), outbound.get())) {
      DeliverUnknownNames(*inBox);
    } else {
      m_unknownNames.clear();  // they stay in the in-box for the next pass
    }
    SweepStrayStates(*inBox, *outBox, settings);
    m_skipped.clear();

    if (m_hooks.virusScanEnd) m_hooks.virusScanEnd();
    m_spamScan = {};
    RunFixedSteps();
    PassRouteGate();
    LogWrite(kLogDetail, Text(kStrRoutePassEnds));
    return 1;
  } catch (...) {
    LogWrite(kLogError, "The routing pass ended on an internal error");
    return 0;
  }
}

void CMailRouter::RunFixedSteps() {
  CMessageStore& store = *m_store;
  const double now = m_clock();
  using Step = std::function<void(CMessageStore&)>;
  auto run = [&](bool testStop, const Step& step) {
    if (testStop && IsServerStopping()) return false;
    if (step) step(store);
    PassRouteGate();
    return true;
  };
  // The store-wide jobs run in one instance of those sharing the store.
  const bool storeJobs = TheStoreInstances().RunsStoreJobs();
  const Step steps[] = {
      [now, storeJobs](CMessageStore& s) {
        if (storeJobs) Housekeeping(&s, now);
      },
      [this](CMessageStore&) { RouteForwardBoxes(); },
      [this](CMessageStore&) { RouteAliasBoxes(); },
      [this](CMessageStore&) { RouteUserBoxes(); },
      [this](CMessageStore&) { RouteGroupBoxes(); },
      [this, storeJobs](CMessageStore& s) {
        if (storeJobs && m_hooks.routeRobotBoxes) m_hooks.routeRobotBoxes(s);
      },
  };
  for (const Step& step : steps) {
    if (!run(true, step)) return;
  }
  run(false, m_hooks.routeListBoxes);
  const Step later[] = {
      [this](CMessageStore&) { ProcessListShortcutRequests(); },
      [this](CMessageStore&) { ProcessInfoServerRequests(); },
      m_hooks.checkRelayBoxConnections,
      m_hooks.checkSmartHostBoxConnections,
      [this](CMessageStore& s) {
        if (!m_hooks.routeServiceBoxes) return;
        RouterHooks::ForwardBox forward;
        if (m_hooks.forwardPostmaster) forward = [this](CMessageBox& box) { m_hooks.forwardPostmaster(*this, box); };
        m_hooks.routeServiceBoxes(s, forward);
      },
  };
  for (const Step& step : later) {
    if (!run(true, step)) return;
  }
  run(false, [now, storeJobs](CMessageStore&) {
    if (storeJobs) RouteBackup(now);
  });
}

// ---- walk 1: retries

void CMailRouter::RetryWalk(CMessageBox& inBox, CMessageBox& outBox, const ReturnSettings& settings, double now) {
  CRouteBatch batch(m_store.get());
  while (!IsServerStopping()) {
    StoreHold<CMessageEnvelope> envelope = FirstToWalk(inBox, kEnvelopeStateRetry, m_skipped);
    if (!envelope) return;
    platform::SleepMs(0);
    PassRouteGate();
    const unsigned long uid = envelope->GetFolderUID();
    if (RetryOne(inBox, outBox, *envelope, settings, now) == Outcome::Stays) m_skipped.insert(uid);
    batch.Routed();
  }
}

CMailRouter::Outcome CMailRouter::RetryOne(CMessageBox& inBox, CMessageBox& outBox, CMessageEnvelope& envelope,
                                           const ReturnSettings& settings, double now) {
  bool isWarningDue = false;
  bool isExpired = false;
  std::string warning;
  if (settings.method == 0) {
    {
      std::scoped_lock lock(g_warnMutex);
      if (DayOfYear(now) != DayOfYear(g_warnClearedAt)) {
        RegDeleteSettingKey(kWarnRecordKey);
        g_warnClearedAt = now;
      }
    }
    // Decision: an envelope dated in the future (a clock set back) is of
    // age 0, not of a huge unsigned age that would expire it at once.
    const double days = now - envelope.GetCreateDate();
    const uint32_t age = days <= 0 ? 0u : static_cast<uint32_t>(std::min(std::floor(days), 4.0e9));
    const std::string id = envelope.GetMessageIDAsStr();
    if (age == settings.warning && !HasWarnRecord(id)) {
      isWarningDue = true;
      warning = platform::FormatStringResource(kStrDelayNoticeDays, {settings.expiry - settings.warning});
      WriteWarnRecord(id, now);
    }
    isExpired = age > settings.expiry;
  } else if (settings.method == 1) {
    const uint32_t tries = envelope.GetTries();
    if (tries == settings.warning) {
      isWarningDue = true;
      warning = platform::FormatStringResource(kStrDelayNoticeTries, {settings.expiry - tries});
    }
    isExpired = tries > settings.expiry;
  }

  if (isExpired) {
    uint32_t action = settings.returnToSender;
    if (action == 2 && !settings.hasReturnServer) {
      // Decision: state 4 waits for the return-server run, which needs a
      // return server; without one the envelope is returned instead.
      LogWrite(kLogDetail, "No return server is set; " + envelope.GetMessageIDAsStr() + " for " +
                      envelope.GetInternetEmailAddress() + " is returned to its sender");
      action = 1;
    }
    if (action == 1) {
      StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
      if (message) {
        const int sent = m_notices->SendDsn(*m_store, "DSN.tpl", envelope, *message, Text(kStrExpiredNotice), false);
        message.Reset();
        if (sent == 0) {
          // The failure notice is the sender's only news of the loss: the
          // envelope waits for a pass that can write it.
          LogWrite(kLogError, "The failure notice for " + envelope.GetMessageIDAsStr() + " to " +
                          envelope.GetInternetEmailAddress() + " could not be written; it is kept");
          return Outcome::Stays;
        }
      }
      LogWrite(kLogEvent, MessageTrailLine(envelope.GetMessageIDAsStr(),
                                           "<" + envelope.GetInternetEmailAddress() + "> given up after " +
                                               std::to_string(envelope.GetTries()) + " tries, returned to its sender"));
      return inBox.DeleteEnvelope(&envelope) ? Outcome::Gone : Outcome::Stays;
    }
    return MoveToOutBox(inBox, outBox, envelope, action == 2 ? kEnvelopeStateReturnServer : kEnvelopeStateNew);
  }
  if (isWarningDue) {
    StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
    if (!message) return inBox.DeleteEnvelope(&envelope) ? Outcome::Gone : Outcome::Stays;
    if (!m_notices->SendDsn(*m_store, "warndelv.tpl", envelope, *message, warning, true)) {
      LogWrite(kLogDetail, "The delay notice for " + envelope.GetMessageIDAsStr() + " could not be written");
    }
  }
  return MoveToOutBox(inBox, outBox, envelope, kEnvelopeStateNew);
}

CMailRouter::Outcome CMailRouter::MoveToOutBox(CMessageBox& inBox, CMessageBox& outBox, CMessageEnvelope& envelope,
                                               unsigned state) {
  const unsigned previous = envelope.GetState();
  envelope.SetState(state);
  if (inBox.MoveEnvelope(&envelope, &outBox)) {
    LogWrite(kLogEvent, MessageTrailLine(envelope.GetMessageIDAsStr(),
                                         "<" + envelope.GetInternetEmailAddress() + "> routed to the out-box" +
                                             (envelope.GetTries() > 0 ? " (try " + std::to_string(envelope.GetTries() + 1) + ")"
                                                                      : std::string())));
    return Outcome::Gone;
  }
  envelope.SetState(previous);
  LogWrite(kLogError, "Envelope " + envelope.GetMessageIDAsStr() + " for " + envelope.GetInternetEmailAddress() +
                  " could not be moved to the out-box; it stays in the in-box");
  return Outcome::Stays;
}

// ---- walk 2: new mail

bool CMailRouter::NewMailWalk(CMessageBox& inBox, CMessageBox& outBox, IMailRuleList* inbound,
                              IMailRuleList* outbound) {
  CRouteBatch batch(m_store.get());
  std::set<double> durable;  // messages whose files this walk made durable
  // Decision: the walk goes on after the last envelope it left in the
  // in-box, instead of passing every one it left again from the first (a
  // message to a thousand unknown names leaves a thousand until the walk
  // ends); at its end it looks once more from the first, for mail that came
  // meanwhile before that place.
  StoreHold<CMessageEnvelope> last;
  while (!IsServerStopping()) {
    StoreHold<CMessageEnvelope> envelope;
    if (last) envelope = NextToWalk(inBox, kEnvelopeStateNew, m_skipped, *last);
    if (!envelope) envelope = FirstToWalk(inBox, kEnvelopeStateNew, m_skipped);
    if (!envelope) return true;
    const double id = envelope->GetMessageID();
    const CMessageStore::FilesOnDisk files = m_store->AreFilesOnDisk(id);
    if (files == CMessageStore::FilesOnDisk::kCommitting) {
      m_skipped.insert(envelope->GetFolderUID());
      m_unsettled.insert(id);
      last = std::move(envelope);
      continue;
    }
    if (files == CMessageStore::FilesOnDisk::kUnknown && durable.count(id) == 0 &&
        !MakeNewMailDurable(*m_store, inBox, id, durable)) {
      return false;
    }
    platform::SleepMs(0);
    PassRouteGate();
    const unsigned long uid = envelope->GetFolderUID();
    StoreHold<CMessage> message;
    const Outcome outcome = RouteOne(inBox, outBox, *envelope, message, inbound, outbound);
    message.Reset();
    if (outcome == Outcome::Stays) {
      m_skipped.insert(uid);
      last = std::move(envelope);
    }
    batch.Routed();
  }
  return false;
}

bool CMailRouter::ApplyRules(IMailRuleList& rules, CMessageFolder& queue, CMessageEnvelope& envelope,
                             StoreHold<CMessage>& message) {
  platform::SleepMs(0);
  // The envelope lies in the in-box for the inbound and the outbound rules
  // alike; a rule that moved or deleted it has dealt with it.
  const double lies = envelope.GetParentID();
  bool anyApplied = false;
  for (size_t i = 0; i < rules.Size(); ++i) {
    const int applied = rules.Apply(i, *m_store, queue, envelope);
    PassRouteGate();
    if (!applied) continue;
    anyApplied = true;
    if (!StoreHold<CMessage>(&envelope, envelope.GetMessageA())) return false;
  }
  if (!anyApplied) return true;
  StoreHold<CMessage> again(&envelope, envelope.GetMessageA());
  if (!again) {
    DropEnvelope(queue, envelope);
    return false;
  }
  message = std::move(again);
  return envelope.GetRecordNumber() >= 1 && envelope.GetParentID() == lies;
}

CMailRouter::Outcome CMailRouter::RouteOne(CMessageBox& inBox, CMessageBox& outBox, CMessageEnvelope& envelope,
                                           StoreHold<CMessage>& message, IMailRuleList* inbound,
                                           IMailRuleList* outbound) {
  message = StoreHold<CMessage>(&envelope, envelope.GetMessageA());
  if (message == nullptr) {
    LogWrite(kLogDetail, "The message of envelope " + envelope.GetMessageIDAsStr() + " is missing; the envelope is deleted");
    return inBox.DeleteEnvelope(&envelope) ? Outcome::Gone : Outcome::Stays;
  }
  if (message->AreFilesLost()) {
    // A message stored in one sync with its rows, whose files a crash
    // during that sync lost or left part unwritten: its sender was never
    // told it was taken.
    LogWrite(kLogError, "The files of message " + envelope.GetMessageIDAsStr() +
                            " are missing, empty or never written whole (a crash before it was acknowledged); "
                            "the envelope for <" +
                            envelope.GetInternetEmailAddress() + "> is deleted");
    message.Reset();
    return inBox.DeleteEnvelope(&envelope) ? Outcome::Gone : Outcome::Stays;
  }
  // The scans, on every envelope just before it is routed: mail that came
  // in after the pass began is scanned like the rest.
  PassRouteGate();
  if (m_spamScan && m_spamScan(*m_store, inBox, envelope, *message) != 0) return Outcome::Gone;
  PassRouteGate();
  if (m_hooks.virusScanEnvelope && m_hooks.virusScanEnvelope(*m_store, envelope, *message) != 0) {
    return Outcome::Gone;
  }
  PassRouteGate();
  if (message->CountReceived() > static_cast<int>(m_maxReceived)) {
    message.Reset();
    StoreHold<CMessage> looped(&envelope, envelope.GetMessageA());
    int sent = 1;
    if (looped) {
      // The loop is always reported: to the sender, or to the postmaster
      // when the sender is not to be answered.
      CNoAutoResponseList noReply;
      noReply.Load();
      const bool toPostmaster = noReply.IsMatch(envelope.GetBox(), envelope.GetDomainName()) ||
                                looped->IsAutoSubmitted() || !HasReturnAddress(*looped);
      sent = m_notices->ForwardNotice(*m_store, "hops.tpl", nullptr, *looped, Text(kStrHopsNotice), envelope,
                                      toPostmaster);
    }
    LogWrite(kLogEvent, MessageTrailLine(envelope.GetMessageIDAsStr(),
                                         "<" + envelope.GetInternetEmailAddress() + "> passed more than " +
                                             std::to_string(m_maxReceived) + " hosts, reported as a loop"));
    if (sent == 0) return Outcome::Stays;
    return inBox.DeleteEnvelope(&envelope) ? Outcome::Gone : Outcome::Stays;
  }
  if (envelope.GetType() == kEnvelopeTypeMail && inbound != nullptr && inbound->Size() > 0) {
    if (!ApplyRules(*inbound, inBox, envelope, message)) return Outcome::Gone;
  }

  std::string domainName = envelope.GetDomainName();
  if (domainName.empty()) GetPrimaryDomain(domainName);
  StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(domainName));
  if (!domain) {
    const unsigned type = envelope.GetType();
    if ((type == kEnvelopeTypeMail || type == kEnvelopeTypeForward) && outbound != nullptr && outbound->Size() > 0) {
      if (!ApplyRules(*outbound, outBox, envelope, message)) return Outcome::Gone;
    }
    return MoveToOutBox(inBox, outBox, envelope, kEnvelopeStateNew);
  }
  return RouteLocal(inBox, outBox, *domain, envelope, message, kMaxDomainHops);
}

CMailRouter::Outcome CMailRouter::RouteLocal(CMessageBox& inBox, CMessageBox& outBox, CMessageDomain& domain,
                                             CMessageEnvelope& envelope, StoreHold<CMessage>& message,
                                             int hopsLeft) {
  {
    StoreHold<CMessageBox> box(m_store.get(), domain.FindBox(envelope.GetBox()));
    if (box) {
      PassRouteGate();
      return MoveToBox(inBox, *box, envelope, message);
    }
  }
  PassRouteGate();
  switch (domain.GetUndeliverable()) {
    case kUndeliverablePostmaster:
      return MoveToBoxOrPostmaster(nullptr, domain, envelope);
    case kUndeliverableReturn: {
      message.Reset();
      if (!SendNoticeToSender(nullptr, &envelope, "undel.tpl", Text(kStrUndeliverableNotice))) {
        return Outcome::Stays;
      }
      LogWrite(kLogEvent, MessageTrailLine(envelope.GetMessageIDAsStr(),
                                           "<" + envelope.GetInternetEmailAddress() +
                                               "> has no box here, returned to its sender"));
      return inBox.DeleteEnvelope(&envelope) ? Outcome::Gone : Outcome::Stays;
    }
    case kUndeliverablePassOn:
      // Decision: passed-on mail waits in the out-box in state 0, which the
      // ordinary delivery runs take (to the smart host, or to the domain's
      // MX hosts, where mail that comes back to this server is returned as
      // a loop). State 3 would wait for a run that never comes.
      return MoveToOutBox(inBox, outBox, envelope, kEnvelopeStateNew);
    case kUndeliverableToBox: {
      StoreHold<CMessageBox> target(m_store.get(), m_store->FindBox(domain.GetUndeliverableBoxID()));
      return MoveToBoxOrPostmaster(target.get(), domain, envelope);
    }
    case kUndeliverableToDomain: {
      StoreHold<CMessageDomain> target(m_store.get(), m_store->FindDomain(domain.GetUndeliverableBoxID()));
      if (!target) {
        LogWrite(kLogError, platform::FormatStringResource(kStrUndeliverableDomainMissing, {domain.GetName()}));
        return MoveToBoxOrPostmaster(nullptr, domain, envelope);
      }
      if (hopsLeft <= 0) {
        LogWrite(kLogError, "The undeliverable settings of domain " + domain.GetName() + " lead in a circle; " +
                        envelope.GetInternetEmailAddress() + " stays in the in-box");
        return Outcome::Stays;
      }
      return RouteLocal(inBox, outBox, *target, envelope, message, hopsLeft - 1);
    }
    default:
      return Outcome::Stays;
  }
}

CMailRouter::Outcome CMailRouter::MoveToBox(CMessageBox& inBox, CMessageBox& box, CMessageEnvelope& envelope,
                                            StoreHold<CMessage>& message) {
  if (CheckBoxQuota(&box, message.get())) {
    message.Reset();
    if (SendNoticeToSender(&box, &envelope, "quota.tpl", Text(kStrQuotaNotice))) {
      LogWrite(kLogEvent, MessageTrailLine(envelope.GetMessageIDAsStr(),
                                           "<" + envelope.GetInternetEmailAddress() + "> box " +
                                               box.GetInternetEmailAddress() +
                                               " is over its quota, returned to its sender"));
      return inBox.DeleteEnvelope(&envelope) ? Outcome::Gone : Outcome::Stays;
    }
  }
  StoreHold<CMessageFolder> inboxFolder = DeliveryFolder(box);
  CMessageFolder* folder = inboxFolder ? inboxFolder.get() : &box;
  if (!inBox.MoveEnvelope(&envelope, folder)) {
    LogWrite(kLogError, "Envelope " + envelope.GetMessageIDAsStr() + " could not be moved into " +
                    box.GetInternetEmailAddress() + "; it stays in the in-box");
    return Outcome::Stays;
  }
  LogWrite(kLogEvent, MessageTrailLine(envelope.GetMessageIDAsStr(), "<" + envelope.GetInternetEmailAddress() +
                                                                         "> routed to box " +
                                                                         box.GetInternetEmailAddress()));
  if (box.GetAutoReplyStatus() != 0 && box.GetType() != kBoxTypeInfoServer) SendAutoReply(&box, &envelope);
  return Outcome::Gone;
}

void CMailRouter::SweepStrayStates(CMessageBox& inBox, CMessageBox& outBox, const ReturnSettings& settings) {
  // Decision: the states this system writes elsewhere, found in a queue
  // where no run takes them (a pass-on envelope of an older store, an
  // envelope left by a failed move), go back to state 0 of their queue.
  const struct {
    CMessageBox* queue;
    unsigned state;
  } strays[] = {{&inBox, 1}, {&inBox, 3}, {&inBox, 4}, {&outBox, 1}, {&outBox, 2}, {&outBox, 3}};
  for (const auto& stray : strays) {
    while (!IsServerStopping()) {
      StoreHold<CMessageEnvelope> envelope(m_store.get(), stray.queue->GetFirstEnvelope(stray.state));
      if (!envelope) break;
      envelope->SetState(kEnvelopeStateNew);
      if (!stray.queue->ReplaceEnvelope(envelope.get())) break;
      LogWrite(kLogDetail, "Envelope " + envelope->GetMessageIDAsStr() + " for " + envelope->GetInternetEmailAddress() +
                      " in state " + std::to_string(stray.state) + " is queued again");
    }
  }
  // Expired envelopes wait for the return server only while a return-server
  // run will come; otherwise (the setting changed since) walk 1 of the next
  // pass decides on them again. Not while a cycle may be delivering them.
  if (settings.returnToSender == 2 && settings.hasReturnServer) return;
  while (!IsServerStopping() && IsDeliveryCycleActive() == 0) {
    StoreHold<CMessageEnvelope> envelope(m_store.get(), outBox.GetFirstEnvelope(kEnvelopeStateReturnServer));
    if (!envelope) break;
    envelope->SetState(kEnvelopeStateRetry);
    if (!outBox.MoveEnvelope(envelope.get(), &inBox)) break;
    LogWrite(kLogDetail, "Envelope " + envelope->GetMessageIDAsStr() + " for " + envelope->GetInternetEmailAddress() +
                    " waits for no return server; it goes back to the retry queue");
  }
}

// ---- quotas and notices

int CMailRouter::CheckBoxQuota(CMessageBox* box, CMessage* message) {
  auto* user = dynamic_cast<CUserMessageBox*>(box);
  if (user == nullptr || box->GetType() != kBoxTypeUser || user->GetQuotaStatus() == 0) return 0;
  const double sizeQuota = user->GetMessageSizeQuota();
  if (sizeQuota > 0 && message != nullptr && message->GetLength() > sizeQuota * 1024) return 1;
  const int diskQuota = user->GetDiskQuota();
  const int countQuota = user->GetMessageQuota();
  if (diskQuota <= 0 && countQuota <= 0) return 0;
  StoreHold<CMessageFolder> root(m_store.get(), box->GetRootFolder());
  if (!root) return 0;
  uint32_t count = 0;
  double bytes = 0;
  return CountFolderUsage(root.get(), countQuota > 0 ? uint32_t(countQuota) : 0,
                          diskQuota > 0 ? double(diskQuota) * 1024 : 0, count, bytes);
}

int CMailRouter::CountFolderUsage(CMessageFolder* folder, uint32_t messageLimit, double byteLimit, uint32_t& count,
                                  double& bytes) {
  if (CMessageFolder* first = folder->GetFirstFolder()) {
    StoreHold<CMessageFolder> sub(m_store.get(), first);
    do {
      if (CountFolderUsage(sub.get(), messageLimit, byteLimit, count, bytes)) return 1;
    } while (folder->GetNextFolder(sub.get()));
  }
  StoreHold<CMessageEnvelope> envelope(m_store.get(), folder->GetFirstEnvelope());
  if (!envelope) return 0;
  do {
    platform::SleepMs(0);
    double length = 0;
    {
      StoreHold<CMessage> message(envelope.get(), envelope->GetMessageA());
      if (!message) {
        DropEnvelope(*folder, *envelope);
        continue;
      }
      length = message->GetLength();
    }
    ++count;
    if (messageLimit != 0 && count > messageLimit) return 1;
    bytes += length;
    if (byteLimit != 0 && bytes > byteLimit) return 1;
  } while (folder->GetNextEnvelope(envelope.get()));
  return 0;
}

int CMailRouter::SendNoticeToSender(CMessageBox* box, CMessageEnvelope* envelope, const std::string& templateName,
                                    const std::string& text) {
  CNoAutoResponseList noReply;
  noReply.Load();
  if (noReply.IsMatch(envelope->GetBox(), envelope->GetDomainName())) return 1;
  StoreHold<CMessage> message(envelope, envelope->GetMessageA());
  if (!message) return 1;
  int rc = 1;
  if (!message->IsAutoSubmitted()) {
    // Decision: mail with nobody to return it to (the null sender) is
    // reported to the postmaster instead, so that it neither waits in the
    // in-box for ever nor goes without a word.
    rc = m_notices->ForwardNotice(*m_store, templateName, box, *message, text, *envelope,
                                  !HasReturnAddress(*message));
  }
  return rc;
}

StoreHold<CMessageFolder> CMailRouter::DeliveryFolder(CMessageBox& box) {
  // Decision: a user or postmaster box that forwards keeps new mail in its
  // root folder, where the user step (the system-box step for a postmaster)
  // forwards it and then moves it into "Inbox"; other boxes read by POP3
  // and IMAP get their mail in "Inbox" at once.
  if (GetBoxForwardStatus(box) != 0) {
    return StoreHold<CMessageFolder>(m_store.get(), nullptr);
  }
  return StoreHold<CMessageFolder>(m_store.get(), box.FindFolder(std::string("Inbox")));
}

int CMailRouter::SendAutoReply(CMessageBox* box, CMessageEnvelope* envelope) {
  StoreHold<CMessage> message(envelope, envelope->GetMessageA());
  if (!message) return 1;
  CAddress sender;
  sender.SetInternetEmailAddress(message->GetWhoFrom(), 0);
  CNoAutoResponseList noReply;
  noReply.Load();
  int rc = 1;
  if (!noReply.IsMatch(sender.GetBox(), sender.GetDomainName()) && MayAnswerAutomatically(*message)) {
    // Decision: one auto-reply per sender and interval (RFC 3834), counted
    // by the address the reply goes to.
    CAddress replyTo;
    replyTo.SetInternetEmailAddress(message->GetInternetReplyTo(), 0);
    const std::string to = replyTo.GetInternetEmailAddress();
    CAutoReplyRecord record(*box);
    const double now = m_clock();
    if (!record.WasRepliedTo(to, now)) {
      rc = m_notices->SendAutoReply(*m_store, *box, *envelope, *message);
      if (rc != 0) {
        record.NoteReply(to, now);
        LogWrite(kLogEvent, MessageTrailLine(envelope->GetMessageIDAsStr(),
                                             "auto-reply of " + box->GetInternetEmailAddress() + " sent to <" + to + ">"));
      }
    }
  }
  return rc;
}
