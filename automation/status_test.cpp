// automation/status_test.cpp - the classes Pelmora and Logging against the
// settings a server keeps, and the server's status publisher beside them.
#include <gtest/gtest.h>

#include <string>

#include "automation/ardentix_interfaces.h"
#include "automation/ardentix_objects.h"
#include "automation/automation_test_env.h"
#include "app/control_server.h"
#include "core/delivery_scheduler.h"
#include "core/server_log.h"
#include "app/status_publisher.h"
#include "platform/file.h"

namespace {

// Checks the settings as the meeting point between the automation objects and the server. One pass
// of CStatusPublisher takes the server's state from a ServerStatusSource, and Pelmora reads the
// result back from the settings. Logging goes the other way: it writes to the "General" section,
// and the next pass applies the level to the running log. ConnectNow uses a file in the spool
// folder instead, which a pass takes away. The tests call Pass themselves, so what they check
// afterwards does not depend on timing.
class StatusTest : public AutomationFixture {
 protected:
  ComPtr<IPelmora> Pelmora() {
    ComPtr<IPelmora> p;
    EXPECT_EQ(CreatePelmoraObject(IPelmora::kIid, p.PutVoid()), S_OK);
    return p;
  }
  ComPtr<ILogging> Logging() {
    ComPtr<ILogging> l;
    EXPECT_EQ(CreateLoggingObject(ILogging::kIid, l.PutVoid()), S_OK);
    return l;
  }
  // The result of the read is not looked at. The value starts at -99, which no test expects, so a
  // read that stores nothing cannot pass for a stored 0.
  int32_t GeneralNumber(const char* name) {
    int32_t value = -99;
    RegReadSetting("General", name, &value, sizeof value);
    return value;
  }
};

TEST_F(StatusTest, WithoutAStatusSectionNumbersAreZeroAndTextsEmpty) {
  ComPtr<IPelmora> p = Pelmora();
  // The starting values differ from the expected ones, so the first getter into each variable must
  // really store something to pass.
  int32_t n = -1;
  int16_t disk = -1;
  std::string text = "untouched";
  // A missing setting is no failure for the caller: the getters answer S_OK with 0 or "", as
  // before a server has ever published.
  EXPECT_EQ(p->get_Version(&n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p->get_InProgressMessages(&n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p->get_OutgoingMessages(&n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p->get_DiskSpaceUsage(&disk), S_OK);
  EXPECT_EQ(disk, 0);
  EXPECT_EQ(p->get_POP3ServerStatus(&text), S_OK);
  EXPECT_EQ(text, "");
  EXPECT_EQ(p->get_Version(nullptr), E_POINTER);
  EXPECT_EQ(p->get_VersionString(nullptr), E_POINTER);
  EXPECT_EQ(p->get_DiskSpaceUsage(nullptr), E_POINTER);
}

TEST_F(StatusTest, ReadsWhatThePublisherWrote) {
  ServerStatusSource source;
  // Lambdas take the place of the running server, so the test knows exactly what each property has
  // to show.
  source.connectionType = [](std::string* text) {
    *text = "Permanent";
    return true;
  };
  // The number of the light goes into the text, so two lights published under each other's setting
  // would be noticed: SMTPServerStatus must read "light 0" and PullwickStatus "light 3".
  source.lightText = [](int light, std::string* text) {
    *text = "light " + std::to_string(light);
    return true;
  };
  // 70000 does not fit in 16 bits; a count cut to a short on the way would come back as 70000 -
  // 65536 = 4464.
  source.countMessages = [](int32_t* inProgress, int32_t* outgoing) {
    *inProgress = 3;
    *outgoing = 70000;
    return true;
  };
  SetServerStatusSource(source);
  CStatusPublisher publisher;
  ASSERT_TRUE(publisher.Start());
  // A pass made here has finished before the properties are read, so the test need not wait for
  // one.
  ASSERT_TRUE(publisher.Pass());
  publisher.Stop();
  // The source is set for the whole process, not for this publisher; emptying it keeps these
  // lambdas out of later tests.
  SetServerStatusSource({});

  // Reading by name through IDispatch also checks the member names and the variant types a script
  // would get.
  ComPtr<IDispatch> p;
  ASSERT_EQ(CreatePelmoraObject(IID_IDispatch, p.PutVoid()), S_OK);
  struct Want {
    const char* member;
    CVariant value;
  };
  const Want wants[] = {
      {"ConnectionType", CVariant::Text("Permanent")},  {"SMTPServerStatus", CVariant::Text("light 0")},
      {"SMTPTransportStatus", CVariant::Text("light 1")}, {"POP3ServerStatus", CVariant::Text("light 2")},
      {"PullwickStatus", CVariant::Text("light 3")},    {"InProgressMessages", CVariant::Long(3)},
      {"OutgoingMessages", CVariant::Long(70000)},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.member);
    CVariant got;
    ASSERT_EQ(GetByName(p.Get(), w.member, &got), S_OK);
    // Both value fields are compared whatever the type, so the field that the type does not use
    // has to match as well.
    EXPECT_EQ(got.vt, w.value.vt);
    EXPECT_EQ(got.bstrVal, w.value.bstrVal);
    EXPECT_EQ(got.lVal, w.value.lVal);
  }
  CVariant version, text, disk;
  ASSERT_EQ(GetByName(p.Get(), "Version", &version), S_OK);
  EXPECT_EQ(version.lVal, 0x00010000);
  ASSERT_EQ(GetByName(p.Get(), "VersionString", &text), S_OK);
  EXPECT_NE(text.bstrVal, "");
  ASSERT_EQ(GetByName(p.Get(), "DiskSpaceUsage", &disk), S_OK);
  EXPECT_EQ(disk.vt, VT_I2);
  // The usage depends on the machine that runs the test, so only its range as a percentage can be
  // checked.
  EXPECT_GE(disk.lVal, 0);
  EXPECT_LE(disk.lVal, 100);
}

TEST_F(StatusTest, TextsBeyondTheBufferAndNumbersBeyondShortAreHandled) {
  // With the closing null these are 122 and 121 bytes, one on each side of the limit. The 121
  // characters read as "", not as a shortened text, while the 120 characters come back whole.
  const std::string longText(121, 'x');
  ASSERT_TRUE(RegWriteSetting("Status", "SMTPServer", kRegString, longText.c_str(), 122));
  const std::string fits(120, 'y');
  ASSERT_TRUE(RegWriteSetting("Status", "POP3", kRegString, fits.c_str(), 121));
  // Only the low 16 bits reach the short: 0x00012345 reads as 0x2345. The value is neither refused
  // nor limited to 100.
  const uint32_t disk = 0x00012345;
  ASSERT_TRUE(RegWriteSetting("Status", "DiskUsage", kRegNumber, &disk, sizeof disk));
  ComPtr<IPelmora> p = Pelmora();
  std::string text = "untouched";
  EXPECT_EQ(p->get_SMTPServerStatus(&text), S_OK);
  EXPECT_EQ(text, "");
  EXPECT_EQ(p->get_POP3ServerStatus(&text), S_OK);
  EXPECT_EQ(text, fits);
  int16_t usage = 0;
  EXPECT_EQ(p->get_DiskSpaceUsage(&usage), S_OK);
  EXPECT_EQ(usage, 0x2345);
}

TEST_F(StatusTest, ConnectNowLeavesOneEmptyFileThatTheServerTakesOnce) {
  ComPtr<IPelmora> p = Pelmora();
  // A file with content is already there, so ConnectNow has to empty it and not merely find it.
  // The second call shows that a request still waiting is no error.
  m_folder.WriteFile("store/connect.dat", "left over");
  ASSERT_EQ(p->ConnectNow(), S_OK);
  ASSERT_EQ(p->ConnectNow(), S_OK);
  EXPECT_EQ(platform::ReadAll(m_spool + "connect.dat"), "");
  // The check after the pass means something only if no request was raised before it, hence the
  // stop here if one was.
  ASSERT_EQ(IsConnectNowIdle(), 1);
  CStatusPublisher publisher;
  // Start is not needed for a pass. The two ConnectNow calls left one file, so this pass deletes
  // it and raises a single request.
  ASSERT_TRUE(publisher.Pass());
  EXPECT_FALSE(platform::FileExists(m_spool + "connect.dat"));
  EXPECT_EQ(IsConnectNowIdle(), 0);  // the request is raised
}

TEST_F(StatusTest, ConnectNowThatCannotMakeTheFileFails) {
  const std::string missing = m_folder.Path("gone");  // no such folder
  // The size counts the closing null, as for the other text settings written here.
  ASSERT_TRUE(RegWriteSetting("General", "SpoolDir", kRegString, missing.c_str(),
                              static_cast<uint32_t>(missing.size() + 1)));
  // The folder paths are cached, so without this the new SpoolDir would not be used.
  ResetFolderCachesForTest();
  // S_FALSE passes the SUCCEEDED macro, so a client has to compare with S_OK to notice this
  // failure.
  EXPECT_EQ(Pelmora()->ConnectNow(), S_FALSE);
  // A folder without its trailing separator gets one.
  const std::string folder = m_folder.Path("store");
  ASSERT_TRUE(RegWriteSetting("General", "SpoolDir", kRegString, folder.c_str(),
                              static_cast<uint32_t>(folder.size() + 1)));
  ResetFolderCachesForTest();
  EXPECT_EQ(Pelmora()->ConnectNow(), S_OK);
  EXPECT_TRUE(platform::FileExists(folder + "/connect.dat"));
}

TEST_F(StatusTest, SaveToDiskTakesAnyNonZeroAsOn) {
  ComPtr<ILogging> l = Logging();
  // Each pair is the value put and the number expected in the settings: 5 is stored as 1, and
  // reading it gives -1, the automation form of true.
  const std::pair<int32_t, int32_t> puts[] = {{-1, 1}, {1, 1}, {5, 1}, {0, 0}};
  for (const auto& [put, stored] : puts) {
    SCOPED_TRACE(put);
    ASSERT_EQ(l->put_SaveToDisk(put), S_OK);
    EXPECT_EQ(GeneralNumber("LogToFile"), stored);
    int32_t got = 7;
    ASSERT_EQ(l->get_SaveToDisk(&got), S_OK);
    EXPECT_EQ(got, stored != 0 ? -1 : 0);
  }
  // Another program may have stored some other non-zero number, so the getter has to turn 7 into
  // -1 as well.
  const int32_t seven = 7;
  ASSERT_TRUE(RegWriteSetting("General", "LogToFile", kRegNumber, &seven, sizeof seven));
  int32_t got = 0;
  ASSERT_EQ(l->get_SaveToDisk(&got), S_OK);
  EXPECT_EQ(got, -1);
}

TEST_F(StatusTest, LogSettingsRoundTripAndMissingOnesReadAsTheServersDefaults) {
  ComPtr<ILogging> l = Logging();
  EnumLoggingEventTypes level{};
  EnumLoggingFileTypes type{};
  std::string folder = "untouched";
  // Nothing has been stored yet, so these reads show the defaults: Normal, Single and an empty
  // folder.
  ASSERT_EQ(l->get_EventLevel(&level), S_OK);
  EXPECT_EQ(level, EnumLoggingEventTypes::Normal);
  ASSERT_EQ(l->get_LogFileType(&type), S_OK);
  EXPECT_EQ(type, EnumLoggingFileTypes::Single);
  ASSERT_EQ(l->get_LogFileFolder(&folder), S_OK);
  EXPECT_EQ(folder, "");

  ASSERT_EQ(l->put_EventLevel(EnumLoggingEventTypes::Debug), S_OK);
  ASSERT_EQ(l->put_LogFileType(EnumLoggingFileTypes::Weekly), S_OK);
  ASSERT_EQ(l->put_LogFileFolder("/var/log/corvane/"), S_OK);
  // The stored numbers are checked as well as the getters, since a setter and getter could agree
  // with each other and still not use the numbers the server reads.
  EXPECT_EQ(GeneralNumber("EventLevel"), 1);
  EXPECT_EQ(GeneralNumber("LogFileType"), 3);
  ASSERT_EQ(l->get_EventLevel(&level), S_OK);
  EXPECT_EQ(level, EnumLoggingEventTypes::Debug);
  ASSERT_EQ(l->get_LogFileType(&type), S_OK);
  EXPECT_EQ(type, EnumLoggingFileTypes::Weekly);
  ASSERT_EQ(l->get_LogFileFolder(&folder), S_OK);
  EXPECT_EQ(folder, "/var/log/corvane/");
}

// The server follows a level another program wrote.
TEST_F(StatusTest, ThePublisherAppliesANewLogLevel) {
  // The log first takes its level from the settings, so the level compared below does not depend
  // on earlier tests.
  LogLoadConfig();
  CStatusPublisher publisher;
  ASSERT_TRUE(publisher.Start());
  publisher.Stop();
  ASSERT_EQ(Logging()->put_EventLevel(EnumLoggingEventTypes::Critical), S_OK);
  // The setter only writes the setting; the running log keeps its old level until a pass, which
  // then brings it to 4.
  EXPECT_NE(TheLogControl().Settings().eventLevel, 4);
  ASSERT_TRUE(publisher.Pass());
  EXPECT_EQ(TheLogControl().Settings().eventLevel, 4);
  // Going back to Normal, stored as 2, shows that a pass follows a second change too, not just the
  // first.
  ASSERT_EQ(Logging()->put_EventLevel(EnumLoggingEventTypes::Normal), S_OK);
  ASSERT_TRUE(publisher.Pass());
  EXPECT_EQ(TheLogControl().Settings().eventLevel, 2);
}

}  // namespace
