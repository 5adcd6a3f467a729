// Tests of the program's wiring: after WireEngines every engine hook is
// set, a hook left unset is named and stops start-up, and the hooks that
// were once forgotten do their work (the store's reports in the server log,
// the store-changed pulse at shutdown, the connection schedule, the dial-up
// logon that declines).
#include "app/engine_wiring.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/app.h"
#include "app/connection_schedule.h"
#include "app/control_server.h"
#include "core/connection_manager.h"
#include "core/delivery_scheduler.h"
#include "core/dialup.h"
#include "core/disk_watchdog.h"
#include "core/engine_test_env.h"
#include "core/fake_dialer.h"
#include "core/listener.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "processing/mail_router.h"
#include "processing/template_vars.h"
#include "processing/router_test_util.h"
#include "protocols/dos_detector.h"
#include "protocols/dsn.h"
#include "protocols/pop_auth_relay_table.h"
#include "store/store_changed_test_util.h"
#include "processing/mail_commands.h"
#include "store/store_log.h"

namespace {

std::optional<bool> StateOf(const std::string& name) {
  for (const auto& [hook, isSet] : EngineHookStates()) {
    if (hook == name) return isSet;
  }
  return std::nullopt;
}

bool LogHolds(const std::string& text) {
  for (const LogLine& line : TheLogControl().Lines()) {
    if (line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(EngineWiringTest, WiringSetsEveryHook) {
  WireEngines();
  const auto states = EngineHookStates();
  for (const auto& [name, isSet] : states) EXPECT_TRUE(isSet) << name << " is not set";
  for (const char* name : {"store log function", "low disk notice", "flood notice", "dial-up logon prompt",
                           "store-changed pulse", "relay box connections", "rule files", "spam scan",
                           "virus scan", "robot boxes", "mailing lists", "postmaster forwarding",
                           "digest issue numbers", "information server catalogues", "delivery clients"}) {
    EXPECT_EQ(StateOf(name), std::optional<bool>(true)) << name;
  }
}

// Clears one hook of the router.
template <typename Hook>
std::function<void()> UnsetRouterHook(Hook RouterHooks::*member) {
  return [member] {
    RouterHooks hooks = GetRouterHooks();
    hooks.*member = nullptr;
    SetRouterHooks(hooks);
  };
}

TEST(EngineWiringTest, EachHookLeftUnsetIsNamed) {
  struct Case {
    const char* name;
    std::function<void()> unset;
  };
  const Case cases[] = {
      {"store log function", [] { SetStoreLogFunction(nullptr); }},
      {"low disk notice", [] { DiskWatchdogSetWarningSender({}); }},
      {"flood notice", [] { GetDoSDetector().SetNoticeSender({}); }},
      {"dial-up logon prompt", [] { DialUpSetLogonPrompt(nullptr); }},
      {"store-changed pulse",
       [] {
         AppHooks hooks = GetAppHooks();
         hooks.storeChanged = nullptr;
         SetAppHooks(hooks);
       }},
      {"SMTP sessions", [] { ListenerSetSessionFactory(kListenerSmtp, nullptr); }},
      {"POP3 sessions", [] { ListenerSetSessionFactory(kListenerPop3, nullptr); }},
      {"mail router", [] { SetMailRouterFactory(nullptr); }},
      {"relay box connections", [] { SetRouterHooks({}); }},
      {"rule files", UnsetRouterHook(&RouterHooks::loadRules)},
      {"system boxes", UnsetRouterHook(&RouterHooks::routeServiceBoxes)},
      {"postmaster forwarding", UnsetRouterHook(&RouterHooks::forwardPostmaster)},
      {"digest issue numbers",
       [] {
         TemplateBoxSources sources = GetTemplateBoxSources();
         sources.digestIssue = nullptr;
         SetTemplateBoxSources(sources);
       }},
      {"information server catalogues",
       [] {
         TemplateBoxSources sources = GetTemplateBoxSources();
         sources.catalogItems = nullptr;
         SetTemplateBoxSources(sources);
       }},
      {"command status texts", [] { SetCommandStatusSource({}); }},
      {"spam scan", UnsetRouterHook(&RouterHooks::spamScanBegin)},
      {"virus scan", UnsetRouterHook(&RouterHooks::virusScanEnvelope)},
      {"robot boxes", UnsetRouterHook(&RouterHooks::routeRobotBoxes)},
      {"mailing lists", UnsetRouterHook(&RouterHooks::routeListBoxes)},
      {"delivery status composer", [] { SetDsnComposer({}); }},
      {"connection manager exit", [] { SetConnectionManagerExitHook(nullptr); }},
      {"status counts", [] { SetServerStatusSource({}); }},
      {"delivery client connectionScheduleDue", [] { SetDeliveryClients({}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireEngines();
    c.unset();
    EXPECT_EQ(StateOf(c.name), std::optional<bool>(false));
  }
}

TEST(EngineWiringTest, StartUpStopsAndNamesAHookLeftUnset) {
  WireEngines();
  DiskWatchdogSetWarningSender({});
  CPelmoraApp app("", false, false);
  EXPECT_EQ(app.InitInstance(), 0);
  app.ExitInstance();
  EXPECT_TRUE(LogHolds("these engine hooks are not set: low disk notice"));
}

TEST(EngineWiringTest, StoreAndTableReportsReachTheServerLog) {
  WireEngines();
  StoreLog(kLogError, "Cannot read the header file probe.hdr");
  EXPECT_TRUE(LogHolds("Cannot read the header file probe.hdr"));
}

TEST(EngineWiringTest, ShutdownFirstPulsesTheStoreChangedEvent) {
  ResetRunFlagsForTest();  // an earlier shutdown in this process stopped the server
  int pulses = 0;
  bool stoppingAtPulse = true;
  AppHooks hooks;
  hooks.storeChanged = [&] {
    ++pulses;
    stoppingAtPulse = IsServerStopping() != 0;
  };
  SetAppHooks(hooks);
  CPelmoraApp app("", false, false);
  app.ExitInstance();
  EXPECT_EQ(pulses, 1);
  EXPECT_FALSE(stoppingAtPulse) << "the pulse comes before the stop";
}

// The wired pulse wakes a process waiting on the store-changed event.
TEST(EngineWiringTest, WiredPulseWakesAWaiterInAnotherProcess) {
  WireEngines();
  const auto pulse = GetAppHooks().storeChanged;
  ASSERT_TRUE(pulse);
  EXPECT_TRUE(PulseWakesAWaiterInAnotherProcess(pulse));
}

// 2024-01-01 was a Monday.
double Monday(int day, int hour, int minute) { return OleDate(2024, 1, day, hour, minute); }

void WriteConnectionSchedule(int32_t action, uint32_t minutes) {
  CSchedule schedule;
  schedule.SetFileName("connection.sch");
  CScheduleSlot slot;
  for (int day = 1; day <= 7; ++day) slot.SetDay(day, 1);
  slot.m_times = {minutes};
  slot.m_action = action;
  schedule.AddSlot(slot);
  ASSERT_TRUE(schedule.Save());
}

TEST(ConnectionScheduleTest, EachSlotTimeIsDueOnceAfterTheFirstLoad) {
  WriteConnectionSchedule(0x20, 8 * 60);
  CConnectionSchedule schedule;
  schedule.Load(Monday(1, 7, 0));
  struct Step {
    const char* name;
    double now;
    uint32_t want;
  };
  const Step steps[] = {
      {"before the time", Monday(1, 7, 59), 0},
      {"the time reached", Monday(1, 8, 0), 0x20},
      {"asked again", Monday(1, 8, 1), 0},
      {"the next day, past the time", Monday(2, 9, 0), 0x20},
      {"that day again", Monday(2, 9, 30), 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(schedule.Due(s.now), s.want);
  }
}

TEST(ConnectionScheduleTest, TimesBeforeTheStartAreNotDueAndAMissingFileNeverIs) {
  WriteConnectionSchedule(0x10, 8 * 60);
  CConnectionSchedule started;
  started.Load(Monday(1, 9, 0));
  EXPECT_EQ(started.Due(Monday(1, 9, 5)), 0u);

  std::remove((GetSpoolDir() + "connection.sch").c_str());
  CConnectionSchedule none;
  none.Load(Monday(1, 7, 0));
  EXPECT_EQ(none.Due(Monday(1, 9, 0)), 0u);
}

// A dialer that records what it was asked to dial.
class RecordingDialer : public FakeDialer {
 public:
  explicit RecordingDialer(int* dials) : m_dials(dials) {}
  int Dial(const RasDialParams& params) override {
    ++*m_dials;
    m_connected = params.entryName;
    return 0;
  }

 private:
  int* m_dials;
};

TEST(DialUpWiringTest, AnEntryWithoutSavedPasswordIsLoggedAndNotDialled) {
  WireEngines();
  int dials = 0;
  TheRasApi().SetBackend(std::make_unique<RecordingDialer>(&dials));
  TheRasApi().SetSleeper([](int) {});
  RasDialParams entry;
  entry.entryName = "NoSecret";
  entry.userName = "user";
  entry.phoneNumber = "1";
  TheRasApi().SetEntryDialParams(entry, true);
  EXPECT_EQ(DialUpConnect("NoSecret"), 0);
  EXPECT_EQ(dials, 0) << "never dialled with an empty password";
  EXPECT_TRUE(LogHolds("The dial-up entry NoSecret has no saved password"));
  TheRasApi().SetBackend(nullptr);
}

}  // namespace
