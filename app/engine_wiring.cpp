// app/engine_wiring.cpp - the one place where the program's engines are
// joined to the layers above them: the store, the mail protocols and the
// message processing.
#include "app/engine_wiring.h"

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/connection_schedule.h"
#include "app/control_server.h"
#include "core/connection_manager.h"
#include "core/delivery_scheduler.h"
#include "core/dialup.h"
#include "core/disk_watchdog.h"
#include "core/listener.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/ole_date.h"
#include "platform/thread.h"
#include "processing/info_server_list.h"
#include "processing/list_digest.h"
#include "processing/list_engine.h"
#include "processing/mail_commands.h"
#include "processing/mail_router.h"
#include "processing/no_auto_response_list.h"
#include "processing/notice_hooks.h"
#include "processing/router_checks.h"
#include "processing/robot_boxes.h"
#include "processing/store_counts.h"
#include "processing/template_vars.h"
#include "protocols/delivery_setup.h"
#include "protocols/dns_cache.h"
#include "protocols/dos_detector.h"
#include "protocols/dsn.h"
#include "protocols/pop3_server_session.h"
#include "protocols/pop_auth_relay_table.h"
#include "protocols/relay_box_scheduler.h"
#include "protocols/smtp_get_client.h"
#include "protocols/smtp_server_session.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "store/store_instances.h"
#include "store/store_log.h"
#include "store/store_recovery.h"
#include "store/store_tables.h"

namespace {

// Whether the start's compression packs now. Decision: the beats that
// read the queues on their own (the status's counts every two seconds,
// the delivery schedule's look at the out-box) wait for its end, the
// counts keeping their last values: each opens the envelope table, which
// cuts a pack of it short, and a pack of a large table outlasts a beat.
std::atomic<bool> g_compressing{false};

// The store as start-up sees it.
class CVaultryAppStore : public IAppStore {
 public:
  explicit CVaultryAppStore(const std::string& folder) : m_store(OpenStoreRoot(folder)) {}
  bool IsOpen() const { return m_store != nullptr; }
  unsigned GetVersion() override { return m_store->GetMessageStoreVersion(); }
  int CreateNew(const std::string& folder) override { return m_store->CreateNewMessageStore(folder) ? 1 : 0; }
  bool HasDomain() override { return StoreHold<CMessageDomain>(m_store.get(), m_store->GetFirstDomain()) != nullptr; }
  bool Recover(const Recovery& recovery, std::string& fault, bool& stopped) override {
    StoreRecoveryRun run;
    run.caller = StoreRecoveryRun::Caller::kStart;
    run.alone = recovery.alone;
    run.upkeep = recovery.upkeep == 2   ? StoreRecoveryRun::Upkeep::kReindex
                 : recovery.upkeep == 1 ? StoreRecoveryRun::Upkeep::kCompress
                                        : StoreRecoveryRun::Upkeep::kNone;
    run.stopping = recovery.stopping;
    const StoreRecoveryOutcome outcome = RecoverStore(*m_store, run);
    fault = outcome.fault;
    stopped = outcome.stopped;
    return outcome.whole;
  }
  int WalkFiles(const std::function<bool()>& stopping) override { return StoreFileWalk(*m_store, stopping); }
  int Compress(const std::function<bool()>& stopping, std::vector<std::string>& tables) override {
    std::vector<StoreTable> asked;
    for (const std::string& name : tables) {
      for (std::size_t i = 0; i < kStoreTableCount; ++i) {
        if (name == GetStoreTableLayout(static_cast<StoreTable>(i)).name) asked.push_back(static_cast<StoreTable>(i));
      }
    }
    // Decision: no routing pass runs while the compression packs (it holds
    // the store's routing lock; a pass waits in slices), so that the
    // router's walk of the queues holds no table a pack waits for. The
    // sessions let go of each table as it is packed, and wait for it
    // meanwhile (store/table_share.h).
    CStoreLockFile routeLock(m_store->GetProvider()->GetStorePath(), kRouteLockFile);
    CStoreLockFile::Take taken = CStoreLockFile::Take::kHeldElsewhere;
    std::string error;
    while (!stopping() && (taken = routeLock.TryLock(0, &error)) == CStoreLockFile::Take::kHeldElsewhere) {
      platform::SleepMs(20);
    }
    if (taken == CStoreLockFile::Take::kFailed) {
      LogWrite(kLogError, "The compression runs without the store's routing lock: " + error);
    }
    std::vector<StoreTable> left;
    g_compressing = true;
    const int ran = stopping() ? 0 : StoreCompress(*m_store, stopping, &left, asked);
    g_compressing = false;
    if (taken == CStoreLockFile::Take::kTaken) routeLock.Unlock(0);
    tables.clear();
    for (StoreTable table : left) tables.emplace_back(GetStoreTableLayout(table).name);
    return ran;
  }

 private:
  StoreRootHold m_store;
};

// Walks a queue box of a store of its own; everything is released with it.
class CQueueWalk {
 public:
  explicit CQueueWalk(bool outBox) : m_store(OpenStoreRoot(GetSpoolDir())) {
    if (!m_store) return;
    m_box = StoreHold<CMessageBox>(m_store.get(), outBox ? m_store->GetOutBox() : m_store->GetInBox());
  }
  bool Next(OutboxEntry& out) {
    if (m_box == nullptr || m_ended) return false;
    if (m_envelope == nullptr) {
      m_envelope = StoreHold<CMessageEnvelope>(m_store.get(), m_box->GetFirstEnvelope());
      if (m_envelope == nullptr) return !(m_ended = true);
    } else if (!m_box->GetNextEnvelope(m_envelope.get())) {
      return !(m_ended = true);
    }
    out.priority = m_envelope->GetPriority();
    out.created = m_envelope->GetCreateDate();
    return true;
  }

 private:
  StoreRootHold m_store;
  StoreHold<CMessageBox> m_box;
  StoreHold<CMessageEnvelope> m_envelope;
  bool m_ended = false;
};

CConnectionSchedule& ConnectionSchedule() {
  static CConnectionSchedule schedule;
  return schedule;
}

}  // namespace

void WireEngines() {
  SetStoreLogFunction(LogWriteCallback);  // the store's and the tables' reports
  AppHooks hooks;
  hooks.openStore = [](const std::string& folder) -> std::unique_ptr<IAppStore> {
    auto store = std::make_unique<CVaultryAppStore>(folder);
    if (!store->IsOpen()) return nullptr;
    return store;
  };
  hooks.loadDnsCache = [](const std::string& folder) { GetDnsCache().Load(folder); };
  hooks.console = [](const std::string& text) { std::cerr << text << std::endl; };
  hooks.storeChanged = [] {
    if (vqMessageStoreDirty() == 0) LogWrite(kLogDetail, "The store-changed event cannot be pulsed");
  };
  hooks.engineHooks = EngineHookStates;
  SetAppHooks(std::move(hooks));
  RegisterSmtpServerSession();
  RegisterPop3ServerSession();

  // The route thread's router, with the steps that exist so far: the rule
  // files, the spam and virus scans, the relay boxes, the robot programs,
  // the mailing lists and the system boxes.
  RouterHooks routerHooks;
  InstallRouterChecks(routerHooks);
  routerHooks.checkRelayBoxConnections = [](CMessageStore& store) { CheckRelayBoxConnections(&store, kBoxTypeRelay); };
  routerHooks.routeServiceBoxes = [](CMessageStore& store, const RouterHooks::ForwardBox& forwardPostmaster) {
    RouteServiceBoxes(store, forwardPostmaster);
  };
  routerHooks.forwardPostmaster = [](CMailRouter& router, CMessageBox& box) { router.ForwardUserBoxMail(box); };
  // "$DIGEST_ISSUE$" of a list's templates: the number its digests keep;
  // "$CATALOG INDEX$" of an information server's: its item list.
  TemplateBoxSources templateSources = GetTemplateBoxSources();
  templateSources.digestIssue = ListDigestIssueOf;
  templateSources.catalogItems = InfoServerCatalogItems;
  SetTemplateBoxSources(std::move(templateSources));
  routerHooks.routeRobotBoxes = [](CMessageStore& store) { RunRobotBoxes(store); };
  routerHooks.routeListBoxes = [](CMessageStore& store) {
    CNoAutoResponseList noReply;
    noReply.Load();
    ListServerDistribute(store, noReply);
  };
  SetRouterHooks(std::move(routerHooks));
  RegisterMailRouter();
  RegisterSystemMessageHooks();
  // Decision: the server has no one to ask for a dial-up password; an entry
  // without a saved one is logged and not dialled (never with an empty one).
  DialUpSetLogonPrompt([](const std::string&, std::string&, std::string&, bool&) { return false; });

  DeliveryClients clients;
  FillDeliveryClients(clients);
  FillPickupClients(clients);
  // Decision: a delivery run the schedule starts while the compression
  // packs delivers nothing and ends (the next cycle delivers): a run holds
  // the envelope table open while it talks to the peers, which a pack must
  // wait for (store/table_share.h).
  for (std::function<void()>* run : {&clients.relayHostDelivery, &clients.mxDelivery, &clients.returnServerDelivery}) {
    if (!*run) continue;  // left unset: the hook check says so
    *run = [deliver = std::move(*run)] {
      if (g_compressing) {
        LogWrite(kLogDetail, "The delivery run waits for the next cycle: the store is being compressed");
        return;
      }
      deliver();
    };
  }
  clients.outbox = []() -> OutboxCursor {
    if (g_compressing) return OutboxCursor([](OutboxEntry&) { return false; });
    auto walk = std::make_shared<CQueueWalk>(true);
    return OutboxCursor([walk](OutboxEntry& e) { return walk->Next(e); });
  };
  clients.loadConnectionSchedule = [] { ConnectionSchedule().Load(platform::OleDateNow()); };
  clients.connectionScheduleDue = [] { return ConnectionSchedule().Due(platform::OleDateNow()); };
  clients.moduleInit = [] {
    GetDoSDetector().LoadLists();
    GetDoSDetector().StartThread();
    GetPopAuthRelayTable().LoadTimeoutSetting();
    GetPopAuthRelayTable().StartThread();
  };
  SetDeliveryClients(std::move(clients));
  SetConnectionManagerExitHook([] {
    GetDoSDetector().StopThread();
    GetDoSDetector().SaveBlocked();
    GetPopAuthRelayTable().PopAuthRelayStopThread();
    StopPickupKickThreads();
    // The workers end their programs once the server stops.
    if (!WaitForRobotWorkers(10000)) LogWrite(kLogError, "A robot worker did not end in time");
  });

  ServerStatusSource status;
  status.countMessages = [](int32_t* inProgress, int32_t* outgoing) {
    if (g_compressing) return false;
    *outgoing = 0;
    return CountStoreMessages(inProgress, outgoing, nullptr) != 0;
  };
  // Decision: without the console's view the lights read the listeners'
  // and the scheduler's state.
  status.lightText = [](int light, std::string* text) {
    if (IsServerPaused()) {
      *text = "Paused";
      return true;
    }
    switch (light) {
      case 0: *text = AppServiceState(kServiceStateSmtp) ? "Listening" : "Stopped"; return true;
      case 1: *text = IsDeliveryCycleActive() ? "Connecting" : "Idle"; return true;
      case 2: *text = AppServiceState(kServiceStatePop3) ? "Listening" : "Stopped"; return true;
      default: *text = IsDeliveryCycleActive() ? "Connecting" : "Idle"; return true;
    }
  };
  SetServerStatusSource(std::move(status));
  // The status texts a command mail asks for are the lights the server
  // shows.
  SetCommandStatusSource([](StatusItem item, std::string& text) {
    const ServerStatusSource source = GetServerStatusSource();
    if (item == StatusItem::kConnectionType) return source.connectionType && source.connectionType(&text);
    return source.lightText && source.lightText(static_cast<int>(item) - 1, &text);
  });
}

std::vector<std::pair<std::string, bool>> EngineHookStates() {
  const AppHooks app = GetAppHooks();
  const RouterHooks router = GetRouterHooks();
  std::vector<std::pair<std::string, bool>> states = {
      {"store opener", static_cast<bool>(app.openStore)},
      {"DNS cache load", static_cast<bool>(app.loadDnsCache)},
      {"console", static_cast<bool>(app.console)},
      {"store-changed pulse", static_cast<bool>(app.storeChanged)},
      {"store log function", IsStoreLogFunctionSet()},
      {"SMTP sessions", ListenerHasSessionFactory(kListenerSmtp)},
      {"POP3 sessions", ListenerHasSessionFactory(kListenerPop3)},
      {"mail router", HasMailRouterFactory()},
      {"relay box connections", static_cast<bool>(router.checkRelayBoxConnections)},
      {"system boxes", static_cast<bool>(router.routeServiceBoxes)},
      {"postmaster forwarding", static_cast<bool>(router.forwardPostmaster)},
      {"digest issue numbers", static_cast<bool>(GetTemplateBoxSources().digestIssue)},
      {"information server catalogues", static_cast<bool>(GetTemplateBoxSources().catalogItems)},
      {"command status texts", HasCommandStatusSource()},
      {"rule files", static_cast<bool>(router.loadRules)},
      {"spam scan", static_cast<bool>(router.spamScanBegin)},
      {"virus scan", router.virusScanBegin && router.virusScanEnvelope && router.virusScanEnd},
      {"robot boxes", static_cast<bool>(router.routeRobotBoxes)},
      {"mailing lists", static_cast<bool>(router.routeListBoxes)},
      {"delivery status composer", HasDsnComposer()},
      {"low disk notice", DiskWatchdogHasWarningSender()},
      {"flood notice", GetDoSDetector().HasNoticeSender()},
      {"dial-up logon prompt", DialUpHasLogonPrompt()},
      {"connection manager exit", HasConnectionManagerExitHook()},
      {"status counts", static_cast<bool>(GetServerStatusSource().countMessages)},
      {"status lights", static_cast<bool>(GetServerStatusSource().lightText)},
  };
  // Decision: the Get-host client and the remote POP3 fetch are not part of
  // this server yet, so their two delivery clients stay unset; every other
  // client is checked by its member name.
  bool allClients = true;
  for (const std::string& name : UnsetDeliveryClients()) {
    if (name == "getHostJobs" || name == "pullwickJobs") continue;
    states.emplace_back("delivery client " + name, false);
    allClients = false;
  }
  if (allClients) states.emplace_back("delivery clients", true);
  return states;
}
