/*
 * Checks the TLS rules against a settings file of its own in a temporary folder. Each test gets a
 * fresh fixture, which points the registry layer at that file, and imports the values it needs as
 * registry text before calling the policy functions. Since those read the settings at each call, a
 * test can change them between two calls. The port rule takes its inputs as arguments and needs no
 * settings.
 */
#include "core/common/tls_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/registry.h"
#include "platform/socket.h"
#include "platform/test_folder.h"
#include "platform/tls.h"

namespace {

class TlsPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetRegistryFilePath(m_folder.Path("settings.reg")); }
  // Runs before m_folder is destroyed, so the registry layer is turned away from the file while
  // its folder still exists.
  void TearDown() override { platform::SetRegistryFilePath(""); }
  void Settings(const std::string& values) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
    // failed but runs on.
    ASSERT_EQ(platform::RegImportText("REGEDIT4\n\n" + values), platform::ERROR_SUCCESS);
  }
  platform::TestFolder m_folder;
};

uint32_t Address(const char* dotted) {
  uint32_t a = 0;
  // The parsed number goes unchanged to the policy as the peer address, the same form in which
  // TreatAsRemote is compared with it.
  EXPECT_TRUE(platform::ParseDottedAddress(dotted, &a));
  return a;
}

TEST_F(TlsPolicyTest, PasswordsInPlainTextOnlyFromLoopbackUnlessAllowed) {
  const std::string allow = "\"AllowPlainTextAuth\"=dword:00000001\n";
  const std::string deny = "\"AllowPlainTextAuth\"=dword:00000000\n";
  const std::string remote3 = "\"TreatAsRemote\"=\"127.0.0.3\"\n";
  struct Case {
    const char* name;
    std::string general, qa;
    const char* peer;
    bool tls, want;
  } cases[] = {
      {"loopback", "", "", "127.0.0.1", false, true},
      {"other loopback address", "", "", "127.0.0.9", false, true},
      {"remote", "", "", "192.0.2.7", false, false},
      {"remote over TLS", "", "", "192.0.2.7", true, true},
      {"remote, plain text allowed", allow, "", "192.0.2.7", false, true},
      {"remote, plain text not allowed", deny, "", "10.1.2.3", false, false},
      {"loopback named remote", "", remote3, "127.0.0.3", false, false},
      {"loopback named remote, over TLS", "", remote3, "127.0.0.3", true, true},
      {"loopback named remote, plain text allowed", allow, remote3, "127.0.0.3", false, true},
      {"another loopback stays local", "", remote3, "127.0.0.1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An import adds to what is stored, so the tree is removed first; otherwise AllowPlainTextAuth
    // from one row would still hold in the next.
    platform::RegDeleteKeyTree(platform::HKEY_LOCAL_MACHINE, "Software");
    Settings("[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\General]\n\"Dummy\"=dword:00000000\n" +
             c.general + "\n[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\QA]\n" + c.qa + "\n");
    EXPECT_EQ(PlainTextPasswordsAllowed(Address(c.peer), c.tls), c.want);
  }
}

TEST_F(TlsPolicyTest, ServiceSpeaksTlsFirstByValueElseByPort) {
  // A stored value outranks the port both ways: 0 keeps 993 plain at the start, and 1 makes 2525
  // speak TLS first.
  struct Case {
    int stored, port;
    bool want;
  } cases[] = {{kTlsValueMissing, 465, true}, {kTlsValueMissing, 995, true}, {kTlsValueMissing, 993, true},
               {kTlsValueMissing, 25, false}, {kTlsValueMissing, 143, false}, {0, 993, false},
               {1, 2525, true},               {0, 25, false}};
  for (const Case& c : cases) EXPECT_EQ(ServiceSpeaksTlsFirst(c.stored, c.port), c.want) << c.stored << " " << c.port;
}

TEST_F(TlsPolicyTest, CertificateNamesAreTakenFromTheStoreFolderWhenRelative) {
  EXPECT_FALSE(ServerTlsFiles("/store/").configured());
  // Starts non-empty to show that the call clears the text even when it returns early for want of
  // file names.
  std::string error = "old";
  EXPECT_FALSE(ServerTlsContextFromSettings("/store/", &error));
  EXPECT_EQ(error, "") << "none named is no error";

  // CORVANE_SOURCE_DIR must be set for the run: a std::string cannot be built from the null that
  // getenv gives for a missing variable.
  const std::string data = std::string(std::getenv("CORVANE_SOURCE_DIR")) + "/platform/testdata/";
  // The certificate's name is relative and the key's is absolute, so one import covers both ways a
  // name is resolved.
  Settings("[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\General]\n\"TLSCertificate\"=\"tls_a.pem\"\n"
           "\"TLSKey\"=\"" + data + "tls_a.key\"\n");
  const TlsFiles files = ServerTlsFiles(data);
  EXPECT_EQ(files.chain, data + "tls_a.pem");
  EXPECT_EQ(files.key, data + "tls_a.key");
  EXPECT_TRUE(ServerTlsContextFromSettings(data, &error)) << error;
  // Only the certificate's path follows the folder given here, as the key's is absolute; the error
  // must therefore name the certificate.
  EXPECT_FALSE(ServerTlsContextFromSettings("/no/such/folder/", &error));
  EXPECT_NE(error.find("/no/such/folder/tls_a.pem"), std::string::npos) << error;
}

}  // namespace
