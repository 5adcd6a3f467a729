/*
 * Checks the dialling loop, the stored settings and the connection state against a scripted
 * dialer, and the command back end against a real shell script. The fixture works on the
 * process-wide CRasApi, so it clears the stored entries before each test and hangs up and unbinds
 * the dialer after it. A typical test stores options with Phones, installs results with Script,
 * calls DialUpConnect and compares the numbers dialled. Waits go to a recording sleeper, so delays
 * are summed instead of slept.
 */
#include "core/dialup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>

#include "core/fake_dialer.h"
#include "core/net_test_env.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "platform/string_resources.h"

namespace {

// A dialer that answers each dial from a script of error numbers and
// records the numbers it was asked to dial.
class ScriptedDialer : public FakeDialer {
 public:
  // The vectors belong to the fixture and must outlive the dialer; they keep their records when a
  // test replaces it.
  ScriptedDialer(std::deque<int> script, std::vector<std::string>* dialled, std::vector<std::string>* passwords)
      : m_script(std::move(script)), m_dialled(dialled), m_passwords(passwords) {}
  int Dial(const RasDialParams& p) override {
    m_dialled->push_back(p.phoneNumber);
    m_passwords->push_back(p.password);
    // A script that has run out answers with no dial tone, an error that is not retried, so an
    // unexpected extra dial ends the loop.
    int rc = m_script.empty() ? kRasErrorNoDialTone : m_script.front();
    if (!m_script.empty()) m_script.pop_front();
    if (rc == 0) m_connected = p.entryName;
    // Runs before the caller sees the result, so a test can change the server state in the middle
    // of a dial.
    if (m_onDial) m_onDial();
    return rc;
  }
  std::function<void()> m_onDial;

 private:
  std::deque<int> m_script;
  std::vector<std::string>* m_dialled;
  std::vector<std::string>* m_passwords;
};

class DialUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetServerStateAndWake(0);
    platform::RegKey root;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, "Software\\Halvern Software", root) ==
        platform::ERROR_SUCCESS)
      platform::RegDeleteKeyTree(root, "RAS");
    TheRasApi().SetSleeper([this](int ms) { m_slept.push_back(ms); });
    // HangUp still calls the sleeper, but with 0, which adds nothing to the sum in DelayWaits.
    TheRasApi().SetHangUpSettleMs(0);
    RasDialParams entry;
    entry.entryName = "ISP";
    entry.userName = "user";
    entry.phoneNumber = "A";
    // Stores the entry without a password, so DialUpConnect turns to the prompt whenever a test
    // installs one.
    TheRasApi().SetEntryDialParams(entry, true);
  }
  void TearDown() override {
    // Must come before the dialer is dropped: without a back end HangUp does nothing, and the next
    // test would start with a connected entry. The sleeper it calls writes to this fixture, which
    // is still alive here.
    TheRasApi().HangUp();
    TheRasApi().SetBackend(nullptr);
    SetServerStateAndWake(0);
  }
  ScriptedDialer* Script(std::deque<int> results) {
    auto dialer = std::make_unique<ScriptedDialer>(std::move(results), &m_dialled, &m_passwords);
    // Ownership passes to the CRasApi, so the returned pointer is good only until the next
    // SetBackend.
    ScriptedDialer* raw = dialer.get();
    TheRasApi().SetBackend(std::move(dialer));
    return raw;
  }
  void Phones(std::vector<std::string> numbers, uint32_t chain, uint32_t tries, uint32_t delay = 5) {
    CRasPhoneList list;
    list.m_entry = "ISP";
    list.m_numbers = std::move(numbers);
    list.m_chainDial = chain;
    list.m_tries = tries;
    list.m_delay = delay;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(list.Save(), 1);
  }
  // Adds up the records because a delay arrives in slices: 5 seconds is 50 records of 100 ms. The
  // second after connecting is included.
  int DelayWaits() {
    int total = 0;
    for (int ms : m_slept) total += ms;
    return total;
  }
  std::vector<std::string> m_dialled, m_passwords;
  std::vector<int> m_slept;
};

// With A from the entry and B from the list, three failing tries dial A, B, A and wait twice 5000
// ms, which makes 10000. A success on the second try waits 5000 plus the 1000 after connecting.
TEST_F(DialUpTest, RedialsBusyLinesThroughTheChainOfNumbers) {
  struct Case {
    const char* name;
    std::vector<std::string> list;
    uint32_t chain, tries;
    std::deque<int> script;
    int want;
    std::vector<std::string> dialled;
    int waitedMs;  // delays between tries plus the second after connecting
  } cases[] = {
      {"tries 0 makes one try", {"B"}, 1, 0, {kRasErrorLineBusy}, 0, {"A"}, 0},
      {"chain A B A", {"B"}, 1, 3, {kRasErrorLineBusy, kRasErrorNoAnswer, kRasErrorNoCarrier}, 0, {"A", "B", "A"},
       10000},
      {"without chain only A", {"B"}, 0, 2, {kRasErrorLineBusy, 0}, 1, {"A", "A"}, 5000 + 1000},
      {"other error stops at once", {"B"}, 1, 5, {kRasErrorNoDialTone, 0}, 0, {"A"}, 0},
      {"connects on the second number", {"B", "C"}, 1, 5, {kRasErrorLineBusy, 0}, 1, {"A", "B"}, 5000 + 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_dialled.clear();
    m_slept.clear();
    // The previous case may have connected; hang up while its own dialer is still installed.
    TheRasApi().HangUp();
    Phones(c.list, c.chain, c.tries);
    Script(c.script);
    EXPECT_EQ(DialUpConnect("ISP"), c.want);
    EXPECT_EQ(m_dialled, c.dialled);
    EXPECT_EQ(DelayWaits(), c.waitedMs);
    EXPECT_EQ(TheRasApi().IsConnected(), c.want == 1);
  }
}

// Every try but the last says when the next comes; the last says that the
// dialling gave up, and no retry is announced after it.
TEST_F(DialUpTest, LastTrySaysTheDiallingGaveUp) {
  // Two tries with a one-second delay leave room for one retry line and one giving-up line.
  Phones({}, 0, 2, 1);
  Script({kRasErrorLineBusy, kRasErrorLineBusy});
  const LogSettings before = TheLogControl().Settings();
  LogSettings detail = before;
  detail.eventLevel = kLogDetail;  // the retry lines are details
  detail.logToFile = 0;
  TheLogControl().ApplySettings(detail);
  TheLogControl().Clear();
  EXPECT_EQ(DialUpConnect("ISP"), 0);
  // Restored before the checks, so that an early return from ASSERT cannot leave the changed log
  // settings to other tests.
  TheLogControl().ApplySettings(before);
  std::vector<std::string> lines;
  // Drops everything up to the first space. In a line without one, npos + 1 wraps to 0 and the
  // whole line is kept.
  for (const LogLine& l : TheLogControl().Lines()) lines.push_back(l.text.substr(l.text.find(' ') + 1));
  std::string busy;
  TheRasApi().GetErrorString(kRasErrorLineBusy, busy);
  const auto count = [&](const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_EQ(count("trying again"), 1) << "one retry between two tries";
  EXPECT_EQ(count("Dialling ISP gave up after its last try (2 of 2): " + busy), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("gave up"), std::string::npos) << "nothing announced after the last try";
}

TEST_F(DialUpTest, InterruptBetweenTriesEndsDialling) {
  Phones({}, 0, 5);
  // The third result is a success, so without the interrupt the dialling would go on and connect.
  ScriptedDialer* dialer = Script({kRasErrorLineBusy, kRasErrorLineBusy, 0});
  // The state is set during the first dial. The delay then ends before its first slice and the
  // check ahead of the second try returns 0.
  dialer->m_onDial = [] { SetServerStateAndWake(1); };
  EXPECT_EQ(DialUpConnect("ISP"), 0);
  EXPECT_EQ(m_dialled.size(), 1u) << "no further try once interrupted";
  EXPECT_EQ(DelayWaits(), 0) << "the delay is not waited out";
}

TEST_F(DialUpTest, SavedPasswordIsUsedWithoutAsking) {
  RasDialParams entry;
  entry.entryName = "ISP";
  entry.userName = "user";
  entry.password = "secret";
  TheRasApi().SetEntryDialParams(entry, false);
  bool asked = false;
  // The prompt declines, so if it were asked the dial would fail as well as set the flag.
  DialUpSetLogonPrompt([&](const std::string&, std::string&, std::string&, bool&) {
    asked = true;
    return false;
  });
  Phones({}, 0, 1);
  Script({0});
  EXPECT_EQ(DialUpConnect("ISP"), 1);
  EXPECT_FALSE(asked);
  EXPECT_EQ(m_passwords, (std::vector<std::string>{"secret"}));
  // The prompt refers to a local variable, so it must be removed before the test returns.
  DialUpSetLogonPrompt(nullptr);
}

TEST_F(DialUpTest, CancelledLogonDialsNothing) {
  DialUpSetLogonPrompt([](const std::string&, std::string&, std::string&, bool&) { return false; });
  Phones({}, 0, 3);
  // A dial would succeed, so the empty record shows that the cancelled prompt stopped it.
  Script({0});
  EXPECT_EQ(DialUpConnect("ISP"), 0);
  EXPECT_TRUE(m_dialled.empty());
  DialUpSetLogonPrompt(nullptr);
}

TEST_F(DialUpTest, ConnectedEntryIsReportedAndHangUpForgetsIt) {
  Phones({}, 0, 1);
  Script({0});
  // Starts as neither 0 nor 1, to show that the flag is written even when the entry is not
  // connected.
  int any = 5;
  EXPECT_EQ(IsDialUpEntryConnected("ISP", &any), 0);
  EXPECT_EQ(any, 0);
  ASSERT_EQ(DialUpConnect("ISP"), 1);
  EXPECT_EQ(IsDialUpEntryConnected("ISP", &any), 1);
  EXPECT_EQ(any, 1);
  EXPECT_EQ(IsDialUpEntryConnected("isp", &any), 0) << "entry names compare exactly";
  EXPECT_EQ(any, 1);
  EXPECT_EQ(TheRasApi().HangUp(), 1);
  EXPECT_EQ(IsDialUpEntryConnected("ISP", &any), 0);
  EXPECT_EQ(TheRasApi().HangUp(), 0) << "nothing left to hang up";
}

TEST_F(DialUpTest, PhoneListRoundTripsAndEntriesAreEnumerated) {
  Phones({"111", "222"}, 1, 7, 9);
  CRasPhoneList loaded;
  ASSERT_EQ(loaded.Load("ISP"), 1);
  EXPECT_EQ(loaded.m_numbers, (std::vector<std::string>{"111", "222"}));
  EXPECT_EQ(loaded.m_chainDial, 1u);
  EXPECT_EQ(loaded.m_tries, 7u);
  EXPECT_EQ(loaded.m_delay, 9u);
  // A shorter list than before: if Save did not delete the key first, "222" would still be read as
  // the second number.
  Phones({"333"}, 0, 1);
  ASSERT_EQ(loaded.Load("ISP"), 1);
  EXPECT_EQ(loaded.m_numbers, (std::vector<std::string>{"333"})) << "saving replaces the whole list";
  CRasPhoneList missing;
  EXPECT_EQ(missing.Load("Nope"), 0);
  EXPECT_EQ(missing.m_tries, 10u);
  EXPECT_EQ(missing.m_delay, 5u);
  std::string name;
  // Still one entry: loading "Nope" above opens its key without creating it.
  EXPECT_EQ(TheRasApi().GetEnumEntriesCount(), 1);
  EXPECT_EQ(TheRasApi().GetEnumEntryName(0, name), 1);
  EXPECT_EQ(name, "ISP");
  EXPECT_EQ(TheRasApi().GetEnumEntryName(1, name), 0) << "an index equal to the count fails";
}

TEST_F(DialUpTest, CommandDialerMapsExitStatusToErrors) {
  // A dial command that records its arguments and input and exits with
  // the status named in the file "status" beside it.
  std::string dir = NetTestFolder() + "dialer/";
  std::filesystem::create_directories(dir);
  std::string script = dir + "dial.sh";
  {
    std::ofstream s(script);
    // The script's read takes one line, which is why the back end ends the password with a
    // newline. Each call appends its arguments, variables and password to "calls".
    s << "#!/bin/sh\nread pw\necho \"$1 $CORVANE_DIAL_NUMBER $CORVANE_DIAL_USER $pw\" >> " << dir
      << "calls\nexit $(cat " << dir << "status)\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  CCommandDialBackend backend(script, "true");
  struct Case {
    // 600 + 76 is 676, a busy line, and 600 + 80 is 680, no dial tone. The success comes last so
    // that the entry is connected for the checks after the loop.
    int status, want;
  } cases[] = {{76, kRasErrorLineBusy}, {80, kRasErrorNoDialTone}, {0, 0}};
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the status is on disk before the
    // script reads it.
    std::ofstream(dir + "status") << c.status;
    RasDialParams p{"ISP", "5551234", "bob", "pw1"};
    EXPECT_EQ(backend.Dial(p), c.want) << "exit " << c.status;
  }
  std::ifstream calls(dir + "calls");
  std::string line;
  std::getline(calls, line);
  EXPECT_EQ(line, "ISP 5551234 bob pw1");
  EXPECT_EQ(backend.ConnectStatus("ISP"), kRasConnected);
  EXPECT_EQ(backend.HangUp("ISP"), 0);
  EXPECT_EQ(backend.ConnectStatus("ISP"), kRasDisconnected);
  CCommandDialBackend missing(dir + "no-such-command", "true");
  EXPECT_EQ(missing.Dial(RasDialParams{"ISP", "1", "", ""}), kRasErrorCannotStart);
}

// The busy line's log line counts its seconds in English.
TEST(DialUpRetryLine, SaysOneSecondAndManySeconds) {
  // Picks the text as DialUpConnect does, with the singular resource for one second and 6007 for
  // other counts.
  const auto line = [](int seconds) {
    return platform::FormatStringResource(platform::CountResource(seconds, kIdsDialRetryOneSecond, 6007),
                                          {"Line busy", seconds});
  };
  EXPECT_EQ(line(1), "Line busy; trying again in 1 second");
  EXPECT_EQ(line(30), "Line busy; trying again in 30 seconds");
}

}  // namespace
