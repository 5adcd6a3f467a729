// Tests of the local classes over the control channel, called from
// another process.
#include "app/control_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/engine_test_env.h"
#include "app/control_client.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "protocols/dos_detector.h"
#include "core/common/ip_range_list.h"

namespace {

// The server runs in a child process; the test is its client.
class ControlChannelTest : public ::testing::Test {
 protected:
  // The counter gives each test its own socket path and flood folder. The paths are copied into
  // locals so that the child's lambda captures plain strings and does not reach back into the
  // fixture object.
  void SetUp() override {
    m_path = AppTestFolder() + "ctl_" + std::to_string(++s_counter);
    const std::string path = m_path;
    m_floodFolder = NewAppTestFolder("flood_" + std::to_string(s_counter));
    const std::string floodFolder = m_floodFolder;
    // The order in the child matters: the detector gets its folder, the log its settings and the
    // log event is opened before the server starts to accept calls. A failed Start returns 2
    // without reaching Ready, so the child never reports ready for a server that is not listening.
    ASSERT_TRUE(m_child.Start([path, floodFolder](platform::ChildChannel& channel) {
      GetDoSDetector().SetFolder(floodFolder);
      LogLoadConfig();
      LoggingEventOpen();
      CControlServer server;
      std::string error;
      if (!server.Start(path, error)) return 2;
      // Written before Ready, so the line is already in the log when the first client connects;
      // LogLinesAndEventsReachTheClient expects to find it as the last line.
      LogWrite(kLogEvent, "server line before the client");
      channel.Ready();
      for (;;) platform::SleepMs(1000);  // killed by the test
    }));
    ASSERT_TRUE(m_child.WaitReady(10000));
    std::string error;
    ASSERT_TRUE(m_client.Connect(m_path, error)) << error;
  }
  // The child loops forever and has to be killed, so the server's destructor never runs there and
  // the socket is removed from this side. GoogleTest calls TearDown even after a fatal failure in
  // SetUp, so these steps can meet a client that never connected.
  void TearDown() override {
    m_client.Close();
    m_child.Kill();
    m_child.Wait(5000);
    platform::RemoveLocalSocket(m_path);
  }
  // All calls of a test go over the one connection made in SetUp, so they reach the same server
  // objects for as long as the test runs.
  HRESULT Call(const char* cls, const char* member, InvokeKind kind, std::vector<DispValue> args,
               std::vector<DispValue>& out) {
    return m_client.Call(cls, member, kind, args, out);
  }

  // Raised before use, so the first test gets "ctl_1" and "flood_1". It is static because
  // GoogleTest builds a new fixture object for each test, and a plain member would start over at
  // 0.
  static inline int s_counter = 0;
  std::string m_path;
  std::string m_floodFolder;  // the server's flood detector files
  platform::ChildProcess m_child;
  CControlClient m_client;
};

// The class is named in three ways here, by program id, class id and short name, and all must lead
// to the same members.
TEST_F(ControlChannelTest, PelmoraClassAnswersStatusCalls) {
  std::vector<DispValue> out;
  ASSERT_EQ(Call("Corvane.Pelmora", "VersionString", InvokeKind::kPropertyGet, {}, out), kSOk);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<std::string>(out[0]), FormatVersionString());
  ASSERT_EQ(Call(kPelmoraClassId, "version", InvokeKind::kPropertyGet, {}, out), kSOk);  // names ignore case
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GT(std::get<int32_t>(out[0]), 0);
  // Without a main view the status texts are left as the caller had them.
  ASSERT_EQ(Call("Pelmora", "SMTPServerStatus", InvokeKind::kPropertyGet, {}, out), kSOk);
  // The list still held the version number from the call before, so this also shows that a
  // successful call without values empties it.
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(Call("Pelmora", "DiskSpaceUsage", InvokeKind::kPropertyGet, {}, out), kSOk);
  ASSERT_EQ(out.size(), 1u);
  const int32_t used = std::get<int32_t>(out[0]);
  EXPECT_GE(used, 0);
  EXPECT_LE(used, 100);
  EXPECT_EQ(Call("Pelmora", "ConnectNow", InvokeKind::kMethod, {}, out), kSOk);
  // A Remote console that put mail into the in-box asks for a route pass.
  EXPECT_EQ(Call("Pelmora", "RoutePass", InvokeKind::kMethod, {}, out), kSOk);
  // What a Remote console's settings pages ask the server to read again.
  for (const char* member : {"ConnectionModuleInit", "ReloadLogSettings", "ReloadServerAddresses", "ClearDnsCache",
                             "ClearMxCache"})
    EXPECT_EQ(Call("Pelmora", member, InvokeKind::kMethod, {}, out), kSOk) << member;
  // No connection manager runs here: the listeners cannot be reloaded, and
  // the caller is told.
  EXPECT_EQ(Call("Pelmora", "ReloadServices", InvokeKind::kMethod, {}, out), kEFail);
  // An unknown member and an unknown class give different codes, so a caller can tell which of the
  // two names was wrong.
  EXPECT_EQ(Call("Pelmora", "NoSuchMember", InvokeKind::kMethod, {}, out), kDispEUnknownName);
  EXPECT_EQ(Call("NoSuchClass", "Version", InvokeKind::kMethod, {}, out), kClassENotAvailable);
}

// The test changes and reads settings directly in its own process while the server does so in the
// child. The checks hold only because both use the same settings store and the server has stored a
// put value by the time it replies.
TEST_F(ControlChannelTest, LoggingClassReadsAndWritesSettings) {
  std::vector<DispValue> out;
  // EventLevel missing: the caller's value comes back.
  RegDeleteSettingValue("General", "EventLevel");
  ASSERT_EQ(Call("Logging", "EventLevel", InvokeKind::kPropertyGet, {int32_t{17}}, out), kSOk);
  // The 17 sent as the argument of the get comes back as its first out value, which is how a
  // caller supplies its own default.
  EXPECT_EQ(std::get<int32_t>(out.at(0)), 17);
  ASSERT_EQ(Call("Logging", "EventLevel", InvokeKind::kPropertyPut, {int32_t{3}}, out), kSOk);
  EXPECT_EQ(GetAppNumber("General", "EventLevel", 0), 3u);
  ASSERT_EQ(Call("Logging", "EventLevel", InvokeKind::kPropertyPut, {int32_t{2}}, out), kSOk);

  // One round trip: the value sent, the number then stored, and the boolean read back. Integer 1
  // is stored as 0 and reads back false, while integer -1 is stored as 1 and reads back true.
  struct Case {
    DispValue put;
    uint32_t wantStored;
    int16_t wantGet;
  } cases[] = {{DispBool{kVariantTrue}, 1, kVariantTrue},
               {DispBool{kVariantFalse}, 0, kVariantFalse},
               {int32_t{1}, 0, kVariantFalse},  // only -1 is true
               {int32_t{-1}, 1, kVariantTrue}};
  for (const Case& c : cases) {
    ASSERT_EQ(Call("Logging", "SaveToDisk", InvokeKind::kPropertyPut, {c.put}, out), kSOk);
    // SaveToDisk is kept under the name LogToFile. The default of 9 is neither 0 nor 1, so a value
    // that was never stored fails the check instead of passing as false.
    EXPECT_EQ(GetAppNumber("General", "LogToFile", 9), c.wantStored);
    ASSERT_EQ(Call("Logging", "SaveToDisk", InvokeKind::kPropertyGet, {}, out), kSOk);
    EXPECT_EQ(std::get<DispBool>(out.at(0)).value, c.wantGet);
  }
  ASSERT_EQ(Call("Logging", "LogFileFolder", InvokeKind::kPropertyPut, {std::string("/var/log/x/")}, out), kSOk);
  ASSERT_EQ(Call("Logging", "LogFileFolder", InvokeKind::kPropertyGet, {}, out), kSOk);
  EXPECT_EQ(std::get<std::string>(out.at(0)), "/var/log/x/");
  // A wrong argument is refused, not taken.
  EXPECT_EQ(Call("Logging", "LogFileFolder", InvokeKind::kPropertyPut, {int32_t{5}}, out), kDispETypeMismatch);
  // Too few arguments are reported with a different code than an argument of the wrong type.
  EXPECT_EQ(Call("Logging", "AddLogLine", InvokeKind::kMethod, {}, out), kDispEBadParamCount);
}

// Two connections are needed: Advise turns its connection into one that receives events, so the
// ordinary calls stay on the fixture's client. Advise comes before the lines are added, because
// events are sent for new lines only.
TEST_F(ControlChannelTest, LogLinesAndEventsReachTheClient) {
  CControlClient events;
  std::string error;
  ASSERT_TRUE(events.Connect(m_path, error)) << error;
  ASSERT_EQ(events.Advise(), kSOk);

  std::vector<DispValue> out;
  ASSERT_EQ(Call("Logging", "GetLogLines", InvokeKind::kMethod, {}, out), kSOk);
  // This refers into `out`, which the AddLogLine calls below fill again, so `lines` must not be
  // used after that point.
  const auto& lines = std::get<std::vector<std::string>>(out.at(0));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("server line before the client"), std::string::npos);

  // Lines added by a client come back as events, each one in order.
  for (const char* text : {"first from the client", "second from the client"}) {
    ASSERT_EQ(Call("Logging", "AddLogLine", InvokeKind::kMethod, {int32_t{4}, std::string(text)}, out), kSOk);
  }
  std::vector<std::string> seen;
  // The limit of 100 reads keeps a lost event from hanging the test. A result of 0 means no event
  // yet and uses up one try; a negative one ends the test.
  for (int i = 0; i < 100 && seen.size() < 2; ++i) {
    ControlFrame event;
    int rc = events.ReadEvent(event, 100);
    ASSERT_GE(rc, 0);
    if (rc == 0) continue;
    EXPECT_EQ(event.dispId, kDispIdLogLineAdded);
    std::vector<DispValue> line;
    // The event carries only the line's handle, so the line itself is fetched over the other
    // connection. The answer holds the level, the text and a flag that tells whether the handle
    // was found.
    ASSERT_EQ(Call("Logging", "GetLogLine", InvokeKind::kMethod, {event.values.at(0)}, line), kSOk);
    EXPECT_EQ(std::get<int32_t>(line.at(0)), 4);
    EXPECT_EQ(std::get<DispBool>(line.at(2)).value, kVariantTrue);
    seen.push_back(std::get<std::string>(line.at(1)));
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("first from the client"), std::string::npos);
  EXPECT_NE(seen[1].find("second from the client"), std::string::npos);

  // A handle the log does not hold.
  ASSERT_EQ(Call("Logging", "GetLogLine", InvokeKind::kMethod, {int32_t{-5}}, out), kSFalse);
  // Even for an unknown handle the answer has all three values, so the flag can be read at its
  // usual place.
  EXPECT_EQ(std::get<DispBool>(out.at(2)).value, kVariantFalse);
}

TEST_F(ControlChannelTest, GarbageClosesOnlyThatConnection) {
  std::string error;
  // Each string starts with a four-byte length, lowest byte first, and is built with an explicit
  // size because it may contain zero bytes. In the last one the frame length 7 is correct, but the
  // name inside claims 0x40, or 64, bytes where only two follow.
  const std::vector<std::string> garbage = {
      std::string("\xff\xff\xff\x7f", 4),                      // a length far over the limit
      std::string("\x05\x00\x00\x00" "Zjunk", 9),              // an unknown frame kind
      std::string("\x07\x00\x00\x00" "C\x40\x00\x00\x00xy", 11),  // a name running past the frame
  };
  for (const std::string& bytes : garbage) {
    platform::SocketHandle s = platform::ConnectLocal(m_path, error);
    ASSERT_NE(s, platform::kInvalidSocket) << error;
    ASSERT_TRUE(platform::SendAllBytes(s, bytes.data(), bytes.size(), 2000));
    char c;
    // A result of 0 means the other end closed the connection; a server that merely ignored the
    // bytes would not produce it.
    EXPECT_EQ(platform::ReceiveAllBytes(s, &c, 1, 5000), 0) << "the server closes it";
    platform::CloseSocket(s);
  }
  std::vector<DispValue> out;
  // This client has been connected since SetUp, so the call shows that an existing connection
  // outlives the bad ones.
  EXPECT_EQ(Call("Pelmora", "Version", InvokeKind::kPropertyGet, {}, out), kSOk) << "others are still served";
}

TEST_F(ControlChannelTest, ARemoteConsoleChangesTheRunningFloodDetector) {
  std::vector<DispValue> out;
  ASSERT_EQ(Call("Pelmora", "FloodState", InvokeKind::kMethod, {}, out), kSOk);
  console::IServerControl::FloodState state;
  ASSERT_TRUE(FloodStateFromValues(out, state));
  // The server's flood folder is new for this test, so it starts from the default threshold and no
  // exempt ranges.
  EXPECT_EQ(state.threshold, kDoSDefaultConnectionLimit);
  EXPECT_TRUE(state.exempt.empty());

  console::IServerControl::FloodChange change;
  change.threshold = 7;
  change.exemptChanged = true;
  change.exempt = {{"127.0.0.9", "127.0.0.12"}};
  // In network order on a little-endian machine the bytes are 7F 00 00 02, which is 127.0.0.2.
  // Releasing an address that is not held does not make the call fail.
  change.release = {0x0200007Fu};  // an address it does not hold
  ASSERT_EQ(Call("Pelmora", "FloodChange", InvokeKind::kMethod, FloodChangeValues(change), out), kSOk);
  ASSERT_EQ(Call("Pelmora", "FloodState", InvokeKind::kMethod, {}, out), kSOk);
  ASSERT_TRUE(FloodStateFromValues(out, state));
  EXPECT_EQ(state.threshold, 7);
  EXPECT_EQ(state.exempt, change.exempt);
  // The server's own files: its state with the new threshold, its exempt list.
  CDoSDetector reader;
  // A second detector in the test process reads the same folder, so the new values are found only
  // if the server wrote them to disk before it replied.
  reader.SetFolder(m_floodFolder);
  reader.LoadLists();
  EXPECT_EQ(reader.GetConnectionLimit(), 7);
  EXPECT_EQ(reader.GetExemptRanges(), change.exempt);

  // A change whose values do not read is refused and changes nothing.
  EXPECT_EQ(Call("Pelmora", "FloodChange", InvokeKind::kMethod, {int32_t{3}}, out), kDispETypeMismatch);
  ASSERT_EQ(Call("Pelmora", "FloodState", InvokeKind::kMethod, {}, out), kSOk);
  ASSERT_TRUE(FloodStateFromValues(out, state));
  // Still 7 and not the 3 that was sent, so the refused call did not take its number as a
  // threshold.
  EXPECT_EQ(state.threshold, 7);
}

TEST(ControlWireTest, FloodValuesRoundTripAndBadOnesAreRefused) {
  console::IServerControl::FloodState state;
  state.threshold = 42;
  state.exempt = {{"10.0.0.1", "10.0.0.2"}};
  // 0xFFFFFFFF does not fit a signed 32-bit integer, and it survives because addresses travel as
  // decimal text, here "4294967295".
  state.records = {{0x0100007Fu, 1}, {0xFFFFFFFFu, 101}};
  console::IServerControl::FloodState stateBack;
  ASSERT_TRUE(FloodStateFromValues(FloodStateValues(state), stateBack));
  EXPECT_EQ(stateBack.threshold, 42);
  EXPECT_EQ(stateBack.exempt, state.exempt);
  EXPECT_EQ(stateBack.records, state.records);

  console::IServerControl::FloodChange change;
  change.release = {1, 0xFFFFFFFFu};
  change.threshold = 5;
  change.exemptChanged = true;
  // The range ends are carried as plain text, and the codec does not check that they are
  // addresses.
  change.exempt = {{"a", "b"}};
  const std::vector<DispValue> good = FloodChangeValues(change);
  console::IServerControl::FloodChange back;
  ASSERT_TRUE(FloodChangeFromValues(good, back));
  EXPECT_EQ(back.release, change.release);
  EXPECT_EQ(back.threshold, 5);
  EXPECT_TRUE(back.exemptChanged);
  EXPECT_EQ(back.exempt, change.exempt);

  using Texts = std::vector<std::string>;
  // The expected order is addresses to release, threshold, changed flag, range starts, range ends.
  // After the empty list, each row breaks one rule. 4294967296 is 2 to the power of 32, one more
  // than the largest address.
  const std::vector<std::vector<DispValue>> bad = {
      {},
      {Texts{"1"}, int32_t{5}, DispBool{}, Texts{"a"}},                        // no ends
      {Texts{"1"}, int32_t{5}, DispBool{}, Texts{"a", "c"}, Texts{"b"}},       // unequal ranges
      {Texts{"x1"}, int32_t{5}, DispBool{}, Texts{}, Texts{}},                 // not a number
      {Texts{"4294967296"}, int32_t{5}, DispBool{}, Texts{}, Texts{}},         // past 32 bits
      {Texts{""}, int32_t{5}, DispBool{}, Texts{}, Texts{}},                   // empty
      {Texts{"1"}, std::string("5"), DispBool{}, Texts{}, Texts{}},            // threshold as text
      {Texts{"1"}, int32_t{5}, int32_t{1}, Texts{}, Texts{}},                  // flag not a boolean
  };
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(FloodChangeFromValues(bad[i], back)) << i;
  std::vector<DispValue> badState = FloodStateValues(state);
  // Index 4 holds the reasons, after threshold, starts, ends and addresses. The state has two
  // records, so one reason is left against two addresses.
  badState[4] = Texts{"1"};  // fewer reasons than addresses
  EXPECT_FALSE(FloodStateFromValues(badState, stateBack));
}

TEST(ControlWireTest, FramesRoundTripAndTruncationsAreRefused) {
  ControlFrame f;
  f.kind = 'R';
  f.className = "Logging";
  f.member = "GetLogLines";
  f.dispId = 6;
  f.invoke = InvokeKind::kPropertyPut;
  f.result = kSFalse;
  // One value of each kind, with the awkward cases included: an empty value, a negative number, a
  // text with a zero byte inside (hence the explicit length 3) and a list with an empty entry.
  f.values = {DispValue{}, int32_t{-7}, DispBool{kVariantTrue}, std::string("a\0b", 3),
              std::vector<std::string>{"x", "", "yz"}};
  const std::string bytes = EncodeControlFrame(f);
  ControlFrame back;
  ASSERT_TRUE(DecodeControlFrame(bytes, back));
  EXPECT_EQ(back.kind, 'R');
  EXPECT_EQ(back.className, f.className);
  EXPECT_EQ(back.member, f.member);
  EXPECT_EQ(back.dispId, 6);
  EXPECT_EQ(back.invoke, InvokeKind::kPropertyPut);
  EXPECT_EQ(back.result, kSFalse);
  EXPECT_EQ(back.values, f.values);
  // Tries every shorter prefix, from no bytes to all but the last, so the decoder has to check the
  // remaining length before each field it reads.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    ControlFrame partial;
    EXPECT_FALSE(DecodeControlFrame(bytes.substr(0, cut), partial)) << "cut at " << cut;
  }
  EXPECT_FALSE(DecodeControlFrame(bytes + "x", back)) << "trailing bytes";
}

}  // namespace
