// Tests of the route thread's schedule and of the connection manager.
#include "core/connection_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/engine_test_env.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/dynamic_library.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

// Whether a socket of this process listens on the port. A connection alone
// proves nothing: another program may bind a port the moment it is freed.
bool ThisProcessListensOn(uint32_t port) {
  // The port is tied to this process through socket inodes: the first loop gathers the inodes of
  // listening TCP sockets on the port, whoever owns them, and the second looks for one of them
  // among the links of this process's own descriptors. If the table cannot be opened, the set
  // stays empty and the answer is false.
  std::set<std::string> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The columns are split by white space and read in order, since the inode is the tenth; the
    // fields between serve only to reach it.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
    // The port stands in hexadecimal after the colon: a local address ending in ":1F90" gives
    // 8080. The inode is stored in the form the descriptor's link has, so the two can be compared
    // as text.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) sockets.insert("socket:[" + inode + "]");
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    // Each link gets its own error code, so a descriptor that is closed between the listing and
    // the reading is passed over instead of throwing.
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable && sockets.count(target.string()) != 0) return true;
  }
  return false;
}

// A route thread on a virtual clock: every sleep advances it, and the test
// raises the trigger or the stop at chosen times.
struct RouteRun {
  // Virtual milliseconds; only the sleep callback in RunRoute moves it.
  uint32_t now = 0;
  uint32_t stopAt = 0;
  uint32_t triggerAt = 0;  // 0: none
  // The value of now at the start of each pass.
  std::vector<uint32_t> passes;
  // Counts calls of the factory, so 1 after several passes means that one router served them all.
  int routersBuilt = 0;
};

// Notes the time before it throws or returns, so a pass that fails is recorded as well. It keeps a
// reference to the RouteRun, which must outlive the router.
class ClockRouter : public IMailRouter {
 public:
  ClockRouter(RouteRun& run, int result, bool throws) : m_run(run), m_result(result), m_throws(throws) {}
  int RoutePass() override {
    m_run.passes.push_back(m_run.now);
    if (m_throws) throw std::runtime_error("store gone");
    return m_result;
  }

 private:
  RouteRun& m_run;
  int m_result;
  bool m_throws;
};

// Stores the two settings first, then installs the factory and calls Run on the test's own thread,
// so the run needs no locking and takes no real time. The settings stay stored after the return;
// the factory does not.
RouteRun RunRoute(uint32_t schedule, uint32_t noRoute, uint32_t stopAt, uint32_t triggerAt, int result = 1,
                  bool throws = false) {
  SetAppNumber("General", "RouteSchedule", schedule);
  SetAppNumber("General", "NoRoute", noRoute);
  RouteRun run;
  run.stopAt = stopAt;
  run.triggerAt = triggerAt;
  // The factory holds a reference to the local run, which is why it is taken out again before the
  // function returns.
  SetMailRouterFactory([&run, result, throws] {
    ++run.routersBuilt;
    return std::make_unique<ClockRouter>(run, result, throws);
  });
  CRouteThread thread(
      [&run](uint32_t ms) {
        run.now += ms;
        // The clock moves in steps, so it may jump past the chosen time: a trigger at 350 is met
        // at 400 when it moves by 100. Clearing triggerAt makes the request a single one.
        if (run.triggerAt != 0 && run.now >= run.triggerAt) {
          RequestRoutePass();
          run.triggerAt = 0;
        }
      },
      [&run] { return run.now >= run.stopAt; });
  thread.Run();
  SetMailRouterFactory(nullptr);
  return run;
}

TEST(RouteThreadTest, PassesFollowTheScheduleAndRequests) {
  // Each row gives the settings, the times of stop and request, and the wanted pass times. A
  // request at 350 under a schedule of 1000 gives a pass at 400, and the next comes a full
  // interval after that one, at 1400, not at 1000; the stop at 1500 ends the run before a third.
  struct Case {
    const char* name;
    uint32_t schedule, noRoute, stopAt, triggerAt;
    std::vector<uint32_t> want;
  } cases[] = {
      {"every second", 1000, 0, 3050, 0, {1000, 2000, 3000}},
      {"default 15 s", 15000, 0, 31000, 0, {15000, 30000}},
      {"250 ms rounds up to 300", 250, 0, 1000, 0, {300, 600, 900}},
      {"request cuts the wait short", 10000, 0, 10050, 350, {400}},
      {"request, then the full interval again", 1000, 0, 1500, 350, {400, 1400}},
      {"NoRoute ignores schedule and request", 100, 1, 2000, 350, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteRun run = RunRoute(c.schedule, c.noRoute, c.stopAt, c.triggerAt);
    EXPECT_EQ(run.passes, c.want);
    // A pass uses up the request, so none is pending after a normal run. With NoRoute set there is
    // no pass to use it up, and it must still be there.
    EXPECT_EQ(IsRoutePassRequested(), c.noRoute ? 1 : 0);
    RunRoute(100, 0, 100, 0);  // consumes a request left pending
  }
  SetAppNumber("General", "NoRoute", 0);
}

TEST(RouteThreadTest, PausedServerRunsNoPass) {
  PauseServer();
  RouteRun run = RunRoute(100, 0, 1000, 0);
  // The pause belongs to the whole process, so it is lifted here before later tests run. Without
  // the pause this schedule would have given passes from 100 on.
  ResumeServer();
  ClearHoldFlag();
  EXPECT_TRUE(run.passes.empty());
}

// With a schedule of 100 and a stop at 350, passes fall at 100, 200 and 300. A router that
// succeeds is kept, so one is built; after a failure or an exception a new one is wanted each
// time, which makes the first plus three, so 4.
TEST(RouteThreadTest, FailedOrThrowingPassRebuildsTheRouter) {
  struct Case {
    const char* name;
    int result;
    bool throws;
    int wantRouters;
  } cases[] = {{"pass succeeds", 1, false, 1}, {"pass fails", 0, false, 4}, {"pass throws", 1, true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteRun run = RunRoute(100, 0, 350, 0, c.result, c.throws);
    EXPECT_EQ(run.passes.size(), 3u) << "the thread goes on";
    EXPECT_EQ(run.routersBuilt, c.wantRouters);
  }
}

// No factory is installed here, as RunRoute removes its own. The passes still count: they fall at
// 100, 200 and so on to 900, and at 1000 the stop comes first, which gives 9.
TEST(RouteThreadTest, WithoutRouterTheScheduleStillRuns) {
  SetAppNumber("General", "RouteSchedule", 100);
  uint32_t now = 0;
  CRouteThread thread([&now](uint32_t ms) { now += ms; }, [&now] { return now >= 1000; });
  thread.Run();
  EXPECT_EQ(thread.PassesRun(), 9);
}

// ------------------------------------------------------------- manager

uint32_t Loopback() {
  uint32_t ip = 0;
  platform::ParseDottedAddress("127.0.0.1", &ip);
  return ip;
}

// A port of 127.0.0.1 that nothing listens on now.
uint32_t FreePort() {
  // Binding to port 0 lets the system pick a port, which is then read back and freed by closing
  // the socket. The number is not reserved after that, and 0 comes back if the bind or the query
  // fails.
  platform::SocketHandle s = platform::CreateTcpSocket();
  uint32_t port = 0;
  platform::SocketAddressV4 a;
  if (platform::BindSocket(s, platform::MakeSocketAddress("127.0.0.1", 0)) == 0 &&
      platform::GetLocalAddress(s, &a) == 0) {
    port = platform::NetworkToHost16(a.port);
  }
  platform::CloseSocket(s);
  return port;
}

// Writes a whole record, so a second call with the same number replaces the first. In these tests
// type 1 is POP3, 2 is SMTP, 4 is HTTP and 0 makes a blank record.
void SetService(int n, uint32_t type, uint32_t port, uint32_t disabled = 0) {
  const std::string section = "Services\\Service" + std::to_string(n);
  SetAppNumber(section.c_str(), "Type", type);
  SetAppNumber(section.c_str(), "Port", port);
  SetAppNumber(section.c_str(), "IP", Loopback());
  SetAppNumber(section.c_str(), "Disabled", disabled);
}

// Gives each test an empty Services key and an engine whose route entry blocks until m_release is
// set. A test that installs m_entries therefore sets the event before it expects the manager to
// end in good order, or leaves it unset to play a thread that hangs.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteSettingKey("Services");
    m_release = std::make_unique<platform::Event>(true);
    // The entry captures a plain pointer, so the event must outlive the thread waiting on it.
    // TearDown sees to that by reaping before the fixture's members are destroyed.
    platform::Event* release = m_release.get();
    EngineEntries entries;
    entries.route = [release] {
      release->Wait();
      return uint32_t{1};
    };
    m_entries = entries;
  }
  void TearDown() override {
    // The event is set first, since a thread left behind by the test may still be waiting on it
    // and could not be reaped within the 5 s.
    m_release->Set();
    EXPECT_TRUE(ReapThreadsLeftBehind(5000));
    RegDeleteSettingKey("Services");
  }
  // Finds the text as a part of any line the log holds at the moment; the fixture does not empty
  // the log between tests.
  bool LogHas(const std::string& text) {
    for (const LogLine& l : TheLogControl().Lines())
      if (l.text.find(text) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<platform::Event> m_release;
  EngineEntries m_entries;
};

// Mixes two good records with blank, unknown and disabled ones, and checks that only the good ones
// open and only the unknown type counts as a failure.
TEST_F(ManagerTest, OpensConfiguredListenersOnLoopback) {
  SetService(0, 1, FreePort());
  SetService(1, 2, FreePort());
  for (int n = 2; n < 10; ++n) SetService(n, 0, 0);  // blank records: skipped silently
  SetService(10, 3, FreePort());  // no such type: a failure, the others still open
  SetService(11, 2, 0, 1);        // disabled: never opened
  CConnectionManager manager;
  manager.SetEngineEntries(m_entries);
  ASSERT_TRUE(manager.Start());
  ASSERT_TRUE(manager.WaitUntilStarted(10000));
  std::vector<std::string> bound = manager.BoundAddresses();
  ASSERT_EQ(bound.size(), 2u);
  for (const std::string& a : bound) {
    // A find from the back limited to position 0 is a test for the prefix; the next check makes
    // sure that the real port is reported.
    EXPECT_EQ(a.rfind("127.0.0.1:", 0), 0u) << a;
    EXPECT_NE(a, "127.0.0.1:0");
  }
  EXPECT_EQ(manager.GetServiceState(kServiceStatePop3), 1);
  EXPECT_EQ(manager.GetServiceState(kServiceStateSmtp), 1);
  EXPECT_EQ(manager.GetServiceState(kServiceStateHttp), 0);
  EXPECT_EQ(manager.GetServiceState(0), 0);
  EXPECT_EQ(manager.GetServiceState(5), 0);
  PauseServer();
  EXPECT_EQ(manager.GetServiceState(kServiceStateSmtp), 0) << "paused: every kind reads 0";
  ResumeServer();
  ClearHoldFlag();
  EXPECT_TRUE(LogHas("for the service of type 3 on 127.0.0.1: Services\\Service10 has the Type 3, which names no "
                     "service"));
  ASSERT_EQ(manager.FailedServices().size(), 1u);
  EXPECT_TRUE(LogHas("SMTP server is disabled"));

  // A client reaches the listener (the session is closed at once: no
  // session maker is installed in this test).
  const std::string& smtp = bound[1];
  platform::SocketHandle s = platform::CreateTcpSocket();
  ASSERT_EQ(platform::ConnectSocket(s, platform::MakeSocketAddress(
                                           "127.0.0.1", static_cast<uint16_t>(std::stoi(smtp.substr(10))))),
            0);
  platform::CloseSocket(s);

  // The route thread must be let go before the quit, or the manager would find it still waiting
  // and the count of threads left behind would not be 0.
  m_release->Set();
  manager.PostQuit();
  ASSERT_TRUE(manager.GetThread()->Wait(10000));
  EXPECT_EQ(ThreadsLeftBehind(), 0u);
}

TEST_F(ManagerTest, ReloadMakesTheListenersMatchTheStoredServices) {
  const uint32_t kept = FreePort(), moved = FreePort();
  SetService(0, 1, kept);
  SetService(1, 2, moved);
  CConnectionManager manager;
  EXPECT_FALSE(manager.ReloadServices()) << "no thread runs yet";
  manager.SetEngineEntries(m_entries);
  ASSERT_TRUE(manager.Start());
  ASSERT_TRUE(manager.WaitUntilStarted(10000));
  ASSERT_EQ(manager.BoundAddresses().size(), 2u);
  ASSERT_TRUE(ThisProcessListensOn(moved));
  // The SMTP service moves to another port; a second POP3 service comes.
  const uint32_t movedTo = FreePort(), added = FreePort();
  SetService(1, 2, movedTo);
  // Blank records fill the numbers 2 to 9, because reading stops at the first number without a
  // Type and would never reach Service10.
  for (int n = 2; n < 10; ++n) SetService(n, 0, 0);
  SetService(10, 1, added);
  ASSERT_TRUE(manager.ReloadServices());
  auto address = [](uint32_t port) { return "127.0.0.1:" + std::to_string(port); };
  std::vector<std::string> bound;
  for (int i = 0; i < 200; ++i) {  // at most 10 s
    bound = manager.BoundAddresses();
    // ReloadServices only hands the work to the manager's thread, so the result is polled. If the
    // time runs out, the loop simply ends and the comparison below shows the difference.
    if (bound.size() == 3 && std::find(bound.begin(), bound.end(), address(added)) != bound.end()) break;
    platform::SleepMs(50);
  }
  // Both lists are sorted, so the test does not depend on the order in which the listeners were
  // opened.
  std::sort(bound.begin(), bound.end());
  std::vector<std::string> expected = {address(kept), address(movedTo), address(added)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bound, expected);
  auto connects = [](uint32_t port) {
    platform::SocketHandle s = platform::CreateTcpSocket();
    const bool ok = platform::ConnectSocket(s, platform::MakeSocketAddress("127.0.0.1", static_cast<uint16_t>(port))) == 0;
    platform::CloseSocket(s);
    return ok;
  };
  EXPECT_TRUE(connects(movedTo));
  EXPECT_TRUE(connects(kept));
  EXPECT_FALSE(ThisProcessListensOn(moved)) << "the old port is closed";
  EXPECT_EQ(manager.GetServiceState(kServiceStateSmtp), 1);
  EXPECT_TRUE(LogHas("The listening services were reloaded from the settings"));
  m_release->Set();
  manager.PostQuit();
  ASSERT_TRUE(manager.GetThread()->Wait(10000));
}

TEST_F(ManagerTest, ServiceThatCannotListenIsListedWithItsReason) {
  // A port another socket holds, and a port left unset (a port written as
  // text reads as none): neither may end up on a port the system picks.
  platform::SocketHandle holder = platform::CreateTcpSocket();
  const uint32_t busy = FreePort();
  // Bound but not listening: holding the address is enough to make the manager's own bind fail.
  // The socket is kept until the manager has ended.
  ASSERT_EQ(platform::BindSocket(holder, platform::MakeSocketAddress("127.0.0.1", static_cast<uint16_t>(busy))), 0);
  SetService(0, 1, busy);
  SetService(1, 2, 0);
  CConnectionManager manager;
  // With no entries set, no engine thread waits on m_release, and the test can quit without
  // setting it.
  manager.SetEngineEntries({});
  ASSERT_TRUE(manager.Start());
  ASSERT_TRUE(manager.WaitUntilStarted(10000));
  const std::vector<std::string> failed = manager.FailedServices();
  EXPECT_TRUE(manager.BoundAddresses().empty());
  ASSERT_EQ(failed.size(), 2u);
  // Both parts must be in the same message, so a port and a reason from two different failures do
  // not pass.
  auto listed = [&failed](const std::string& a, const std::string& b) {
    for (const std::string& text : failed)
      if (text.find(a) != std::string::npos && text.find(b) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(listed("Cannot open port " + std::to_string(busy), "in use")) << failed[0] << "\n" << failed[1];
  EXPECT_TRUE(listed("Cannot open port 0", "no valid port")) << failed[0] << "\n" << failed[1];
  EXPECT_TRUE(LogHas(failed[0]));
  manager.PostQuit();
  ASSERT_TRUE(manager.GetThread()->Wait(10000));
  platform::CloseSocket(holder);
}

// Records the start cannot use fail it, each named with what it holds: a
// record numbered past a gap (never read), and an IP that is no address,
// said as the record's text (an empty one is no "0.0.0.0").
TEST_F(ManagerTest, RecordsPastAGapAndUnreadableAddressesAreNamed) {
  const uint32_t open = FreePort(), unread = FreePort(), emptyIp = FreePort();
  SetService(0, 2, open);
  // Written by hand, because SetService would store the loopback address as the IP.
  SetAppText("Services\\Service1", "IP", "");
  SetAppNumber("Services\\Service1", "Type", 1);
  SetAppNumber("Services\\Service1", "Port", emptyIp);
  SetService(3, 1, unread);  // no Service2: never read
  CConnectionManager manager;
  manager.SetEngineEntries({});
  ASSERT_TRUE(manager.Start());
  ASSERT_TRUE(manager.WaitUntilStarted(10000));
  const std::vector<std::string> failed = manager.FailedServices();
  // The texts below are compared by position: the record with the unusable IP comes first, the one
  // past the gap second.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], "Cannot open port " + std::to_string(emptyIp) + " for the service of type 1 on \"\": "
                       "Services\\Service1 has the IP \"\", which is no address (a dotted quad such as 127.0.0.1, or "
                       "0.0.0.0 for every address)");
  EXPECT_EQ(failed[1], "Cannot open port " + std::to_string(unread) + " for the service of type 1 on 127.0.0.1: "
                       "Services\\Service3 is not read: the service records are read from Services\\Service0 up to "
                       "the first number without a Type (Services\\Service2); number them without a gap");
  EXPECT_FALSE(ThisProcessListensOn(unread));
  EXPECT_TRUE(ThisProcessListensOn(open));
  manager.PostQuit();
  ASSERT_TRUE(manager.GetThread()->Wait(10000));
}

TEST_F(ManagerTest, HttpServiceLibraryLoadsOnceForEveryHttpRecord) {
  struct Case {
    const char* name;
    std::string programFolder;
    uint32_t secondPort;
    int wantStarts;
    int wantState;
  } cases[] = {
      {"two records, one library", HTTP_LIBRARY_FOLDER, 8002, 2, 1},
      {"the library refuses one", HTTP_LIBRARY_FOLDER, 65535, 2, 1},
      {"no library: both fail", NewAppTestFolder("no_http_library"), 8002, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteSettingKey("Services");
    // POP3 and SMTP are disabled, so the state and the addresses checked below come from the HTTP
    // records alone.
    SetService(0, 1, 0, 1);
    SetService(1, 2, 0, 1);
    for (int n = 2; n < 10; ++n) SetService(n, 0, 0);
    SetService(10, 4, 8001);
    SetService(11, 4, c.secondPort);
    SetProgramFolder(c.programFolder);
    platform::DynamicLibrary library;  // the manager's load finds this same copy
    // The test loads the library from its real folder in all three cases, also when the program
    // folder has none, so that its start counter can be read.
    const bool present = library.Load(std::string(HTTP_LIBRARY_FOLDER) + "libhvhttpd.so");
    ASSERT_TRUE(present) << library.LastError();
    auto starts = library.Function<int (*)()>("hvTestStartCount");
    // The counter runs on from case to case, so only the difference is compared. The refused port
    // 65535 still counts as a start, which is why that case wants 2.
    const int before = starts();
    {
      CConnectionManager manager;
      manager.SetEngineEntries({});
      ASSERT_TRUE(manager.Start());
      ASSERT_TRUE(manager.WaitUntilStarted(10000));
      EXPECT_EQ(starts() - before, c.wantStarts);
      EXPECT_EQ(manager.GetServiceState(kServiceStateHttp), c.wantState);
      if (c.wantState) {
        EXPECT_EQ(manager.BoundAddresses().at(0), "127.0.0.1:8001");
      }
      manager.PostQuit();
      ASSERT_TRUE(manager.GetThread()->Wait(10000));
    }
    if (c.secondPort == 65535) {
      EXPECT_TRUE(LogHas("Cannot open port 65535 for the HTTP service on 127.0.0.1"));
    }
    if (c.wantStarts == 0) {
      EXPECT_TRUE(LogHas("The HTTP service library cannot be loaded"));
    }
  }
  // The program folder is shared by the process and must not stay on a test folder.
  SetProgramFolder("");
}

TEST_F(ManagerTest, EngineThreadThatHangsIsLeftBehind) {
  SetService(0, 1, 0, 1);
  SetService(1, 2, 0, 1);
  CConnectionManager manager;
  manager.SetEngineEntries(m_entries);  // the route entry waits for the test
  // The route entry never ends by itself here, so the manager gives it up after 200 ms. The thread
  // then counts as left behind, until TearDown sets the event and reaps it.
  manager.SetEngineWaitLimitMs(200);
  ASSERT_TRUE(manager.Start());
  ASSERT_TRUE(manager.WaitUntilStarted(10000));
  EXPECT_TRUE(manager.BoundAddresses().empty());
  manager.PostQuit();
  ASSERT_TRUE(manager.GetThread()->Wait(10000)) << "the manager ends although its engine hangs";
  EXPECT_EQ(ThreadsLeftBehind(), 1u);
  EXPECT_TRUE(LogHas("The route thread did not end in time; it is left running"));
}

}  // namespace
