/*
 * Checks service records on their way between memory and the registry: what Load builds from
 * stored values, what Save writes back, and how one record is looked up again, sorted or given its
 * id. Most tests write raw values under "Services", load a list and compare it field by field, or
 * save a list and load a second one to see what survived. They share that one registry key, so the
 * fixture empties it around each test, and loops over cases empty it themselves. Tests of plain
 * record values, ids and sorting use no fixture, as they store nothing.
 */
#include "core/service_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/net_test_env.h"
#include "core/service_providers.h"
#include "core/settings.h"
#include "platform/registry.h"

namespace {

// Both ends clear the key: SetUp so that a test does not see records left by an earlier run,
// TearDown so that none are left for later tests. The result is ignored, since the key may not
// exist yet.
class ServiceConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteSettingKey("Services"); }
  void TearDown() override { RegDeleteSettingKey("Services"); }
};

// Gives Load one plug-in provider with port 143. With nothing stored its record lands in place 2,
// behind POP3 and SMTP, with m_index 0, its position in this list.
CServiceProviderList OneImapProvider() {
  CServiceProviderList providers;
  ServiceProviderRecord imap;
  imap.m_serviceType = kServicePlugin;
  imap.m_defaultServicePort = 143;
  providers.Add(imap);
  return providers;
}

// Probes the "Type" value and not the key itself, because a record without a Type ends the reading
// in Load; a key holding only other values counts as no record here.
bool HasRecordKey(int n) {
  uint32_t type = 0;
  return RegReadSetting(ServiceConfigSection(n).c_str(), "Type", &type, sizeof type) != 0;
}

// These defaults matter beyond new records: Load's blank places are compared with CServiceConfig()
// in the tests below, so a changed default changes what a blank place holds.
TEST(ServiceConfigRecordTest, DefaultsOfANewRecord) {
  CServiceConfig r;
  EXPECT_EQ(r.m_type, kServiceNone);
  EXPECT_EQ(r.m_connectionTimeout, 360u);
  EXPECT_EQ(r.m_smtpMsgSize, 1500u);
  EXPECT_EQ(r.m_disableRelaying, 1u);
  EXPECT_EQ(r.m_requireLocalUserAccount, 1u);
  EXPECT_EQ(r.m_timeoutPopAuthenticatedRelay, 360u);
  EXPECT_EQ(r.m_index, -1);
  EXPECT_TRUE(r.m_spamFilters.empty());
}

// The parts are joined without padding or separators: type 1, address 0x0100007f and port 110 give
// "1", "100007f" and "6e", so the address loses its leading zero. Side files are named by this id,
// so a change of format would part a service from its files.
TEST(ServiceConfigRecordTest, IdIsTypeIpPortInHex) {
  struct Case {
    uint32_t type, ip, port;
    const char* want;
  } cases[] = {{2, 0, 25, "S2019"}, {5, 0, 143, "S508f"}, {1, 0x0100007f, 110, "S1100007f6e"}, {0, 0, 0, "S000"}};
  for (const Case& c : cases) {
    CServiceConfig r;
    r.m_type = c.type;
    r.m_ip = c.ip;
    r.m_port = c.port;
    EXPECT_EQ(ServiceConfigMakeId(r), c.want);
  }
}

TEST_F(ServiceConfigTest, WithoutStoredRecordsLoadGivesTheStandardTen) {
  CServiceProviderList providers = OneImapProvider();
  CServiceConfigList list;
  list.Load(providers);
  ASSERT_EQ(list.GetCount(), kStandardServiceRecords);
  EXPECT_EQ(list.GetAt(0).m_type, kServicePop3);
  EXPECT_EQ(list.GetAt(0).m_port, 110u);
  EXPECT_EQ(list.GetAt(0).m_builtIn, 1u);
  EXPECT_EQ(list.GetAt(1).m_type, kServiceSmtp);
  EXPECT_EQ(list.GetAt(1).m_port, 25u);
  EXPECT_EQ(list.GetAt(2).m_type, kServicePlugin);
  EXPECT_EQ(list.GetAt(2).m_port, 143u);
  EXPECT_EQ(list.GetAt(2).m_index, 0);
  EXPECT_EQ(list.GetAt(2).m_builtIn, 1u);
  // The one provider fills only place 2; whole-record comparison shows that the other seven places
  // hold nothing but defaults.
  for (int i = 3; i < kStandardServiceRecords; ++i) EXPECT_EQ(list.GetAt(i), CServiceConfig()) << i;
}

// Covers both sides of the port rule: a stored POP3 record without a Port gets 0 and not the
// standard 110, while a plug-in record in a provider's place with Port 0 takes the provider's 143.
TEST_F(ServiceConfigTest, StoredValuesOverlayTheStandardRecords) {
  SetNumber("Services\\Service0", "Type", 1);  // no Port: POP3 on port 0
  SetNumber("Services\\Service1", "Type", 2);
  SetNumber("Services\\Service1", "Port", 2525);
  SetNumber("Services\\Service1\\SMTP", "MustAUTH", 1);
  SetText("Services\\Service1\\SMTP", "SpamFilter0", "viagra");
  SetText("Services\\Service1\\SMTP", "SpamFilter1", "casino");
  // SpamFilter2 is missing, so reading stops there and this text is not loaded; the list ends up
  // with the two filters before the gap.
  SetText("Services\\Service1\\SMTP", "SpamFilter3", "after a gap");
  SetNumber("Services\\Service2", "Type", 5);  // a provider slot keeps its port without a stored one
  SetNumber("Services\\Service2", "Port", 0);
  SetNumber("Services\\Service3", "Type", 2);
  SetNumber("Services\\Service10", "Type", 2);  // not reached: Service4 to 9 are missing
  CServiceProviderList providers = OneImapProvider();
  CServiceConfigList list;
  list.Load(providers);
  ASSERT_EQ(list.GetCount(), kStandardServiceRecords);
  EXPECT_EQ(list.GetAt(0).m_type, kServicePop3);
  EXPECT_EQ(list.GetAt(0).m_port, 0u);
  EXPECT_EQ(list.GetAt(1).m_type, kServiceSmtp);
  EXPECT_EQ(list.GetAt(1).m_port, 2525u);
  EXPECT_EQ(list.GetAt(1).m_mustAuth, 1u);
  EXPECT_EQ(list.GetAt(1).m_spamFilters, (std::vector<std::string>{"viagra", "casino"}));
  EXPECT_EQ(list.GetAt(2).m_port, 143u);
  EXPECT_EQ(list.GetAt(2).m_builtIn, 1u);
  EXPECT_EQ(list.GetAt(3).m_type, kServiceSmtp) << "every stored record has its own Type";
  EXPECT_EQ(list.GetAt(3).m_port, 0u);
  for (int i = 4; i < kStandardServiceRecords; ++i) EXPECT_EQ(list.GetAt(i), CServiceConfig()) << i;
}

// Each stored record is the service its Type names, and a standard service
// the settings do not hold is not there at all.
TEST_F(ServiceConfigTest, EachStoredRecordIsTheServiceItsTypeNames) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> stored;  // Type and Port of Service0, 1, ...
    std::vector<std::pair<uint32_t, uint32_t>> want;    // Type and Port of records 0 to 9
  } cases[] = {
      {"record 0 is SMTP: no POP3, and no SMTP on port 25", {{2, 2525}}, {{2, 2525}}},
      {"record 1 is POP3, record 0 HTTP", {{4, 8080}, {1, 1110}}, {{4, 8080}, {1, 1110}}},
      {"record 0 of Type 0 is none, and SMTP is not added", {{0, 0}, {1, 1110}}, {{0, 0}, {1, 1110}}},
      {"a provider's place holding SMTP takes no provider port", {{1, 110}, {2, 25}, {2, 0}},
       {{1, 110}, {2, 25}, {2, 0}}},
      {"an unknown Type is kept for the start to refuse", {{3, 25}}, {{3, 25}}},
  };
  // The provider is passed in every case, so that place 2 has a port to offer. The case with SMTP
  // stored there and Port 0 must still give 0, which shows that the stored Type decides whether
  // the provider's port applies.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteSettingKey("Services");
    for (size_t n = 0; n < c.stored.size(); ++n) {
      SetNumber(ServiceConfigSection(static_cast<int>(n)).c_str(), "Type", c.stored[n].first);
      SetNumber(ServiceConfigSection(static_cast<int>(n)).c_str(), "Port", c.stored[n].second);
    }
    CServiceConfigList list;
    list.Load(OneImapProvider());
    ASSERT_EQ(list.GetCount(), kStandardServiceRecords);
    for (int i = 0; i < kStandardServiceRecords; ++i) {
      // Places beyond the case's own list are expected to be Type 0 and Port 0, so a standard POP3
      // or SMTP record slipping in beside stored ones fails the test.
      const std::pair<uint32_t, uint32_t> want =
          static_cast<size_t>(i) < c.want.size() ? c.want[static_cast<size_t>(i)] : std::make_pair(0u, 0u);
      EXPECT_EQ(list.GetAt(i).m_type, want.first) << i;
      EXPECT_EQ(list.GetAt(i).m_port, want.second) << i;
    }
  }
  EXPECT_FALSE(IsKnownServiceType(3));
  EXPECT_TRUE(IsKnownServiceType(kServicePlugin));
}

// Stores Service0 to Service11 without a gap, so the list grows from ten to twelve. The provider
// list is empty, and the plug-in record at 11 keeps its own port and is not marked built-in.
TEST_F(ServiceConfigTest, RecordsPastTheTenthAreAppendedWithTheirType) {
  for (int n = 0; n <= 11; ++n) SetNumber(ServiceConfigSection(n).c_str(), "Type", n == 11 ? 5 : 2);
  SetNumber("Services\\Service11", "Port", 1143);
  CServiceConfigList list;
  list.Load(CServiceProviderList());
  ASSERT_EQ(list.GetCount(), 12);
  EXPECT_EQ(list.GetAt(10).m_type, kServiceSmtp);
  EXPECT_EQ(list.GetAt(10).m_port, 0u);
  EXPECT_EQ(list.GetAt(11).m_type, kServicePlugin);
  EXPECT_EQ(list.GetAt(11).m_port, 1143u);
  EXPECT_EQ(list.GetAt(11).m_builtIn, 0u);
}

TEST_F(ServiceConfigTest, SaveThenLoadGivesTheSameRecords) {
  CServiceConfigList list;
  list.Load(CServiceProviderList());
  CServiceConfig& smtp = list.GetAt(1);
  smtp.m_ip = 0x0100007f;
  smtp.m_useIpList = 1;
  smtp.m_primaryDomain = "example.test";
  smtp.m_useSmtpMsgSize = 1;
  smtp.m_smtpMsgSize = 4096;
  smtp.m_notifyPostmasterSpamList = 1;
  smtp.m_spamFilters = {"one", "two"};
  list.GetAt(0).m_useApop = 1;
  // Set on a blank record, to show that a place with Type 0 is written with its other fields and
  // not just as a placeholder.
  list.GetAt(3).m_index = 7;
  ASSERT_TRUE(list.Save());
  CServiceConfigList again;
  again.Load(CServiceProviderList());
  ASSERT_EQ(again.GetCount(), list.GetCount());
  for (int i = 0; i < list.GetCount(); ++i) {
    CServiceConfig want = list.GetAt(i);
    // Taken from the loaded side because it cannot match: the first list came from an empty
    // registry, where POP3 and SMTP are built-in, and the flag is not saved.
    want.m_builtIn = again.GetAt(i).m_builtIn;  // not stored
    EXPECT_EQ(again.GetAt(i), want) << "record " << i;
  }
  // Starts at a value that is not expected, so a read that left the variable alone would not pass
  // for a stored 0.
  uint32_t type = 9;
  ASSERT_EQ(RegReadSetting("Services\\Service3", "Type", &type, sizeof type), 1);
  EXPECT_EQ(type, 0u) << "blank records are saved too";
}

TEST_F(ServiceConfigTest, TlsValueIsReadSavedAndLeftOutWhenNeverSet) {
  SetNumber("Services\\Service0", "Type", 1);
  SetNumber("Services\\Service0", "Port", 995);  // no "TLS": the port decides
  SetNumber("Services\\Service1", "Type", 2);
  SetNumber("Services\\Service1", "Port", 2465);
  SetNumber("Services\\Service1", "TLS", 1);
  CServiceConfigList list;
  list.Load(CServiceProviderList());
  EXPECT_EQ(list.GetAt(0).m_tls, -1);
  EXPECT_EQ(list.GetAt(1).m_tls, 1);
  // Place 2 is blank and its m_tls was -1. Setting 0 must be told apart from never set: 0 is
  // written and comes back as 0, while the -1 of Service0 leaves no "TLS" value in its key.
  list.GetAt(2).m_tls = 0;  // set outright: saved as 0
  ASSERT_TRUE(list.Save());
  struct Case {
    const char* section;
    bool stored;
    uint32_t want;
  } cases[] = {{"Services\\Service0", false, 0}, {"Services\\Service1", true, 1}, {"Services\\Service2", true, 0}};
  for (const Case& c : cases) {
    uint32_t value = 7;
    EXPECT_EQ(RegReadSetting(c.section, "TLS", &value, sizeof value) == 1, c.stored) << c.section;
    if (c.stored) {
      EXPECT_EQ(value, c.want) << c.section;
    }
  }
  CServiceConfigList again;
  again.Load(CServiceProviderList());
  EXPECT_EQ(again.GetAt(0).m_tls, -1);
  EXPECT_EQ(again.GetAt(1).m_tls, 1);
  EXPECT_EQ(again.GetAt(2).m_tls, 0);
}

// An IP written by hand as a text is the address it names; anything else
// is kept as no address (the start refuses it), never read as every one.
TEST_F(ServiceConfigTest, IpWrittenAsTextIsReadAsTheSettingsToolReadsIt) {
  struct Case {
    const char* name;
    uint32_t type;      // kRegString or kRegNumber
    std::string bytes;  // as stored
    uint32_t want;      // network order
    std::optional<std::string> unread;
  };
  // Copies the four bytes of the number as they lie in memory, so that numbers, texts and binary
  // values can all go through the same raw write below.
  const auto number = [](uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); };
  // The lengths are given because a std::string built from a literal alone would stop at the first
  // NUL. They include the closing NUL, which the loaded text drops; a NUL further inside stays, so
  // the 12 stored bytes of "a NUL after the quad" come back as 11 characters.
  const Case cases[] = {
      {"a number", kRegNumber, number(0x0100007f), 0x0100007f, std::nullopt},
      {"a dotted quad as text", kRegString, std::string("127.0.0.1\0", 10), 0x0100007f, std::nullopt},
      {"every address as text", kRegString, std::string("0.0.0.0\0", 8), 0, std::nullopt},
      {"a word", kRegString, std::string("everywhere\0", 11), 0, "everywhere"},
      {"a leading zero", kRegString, std::string("127.0.0.010\0", 12), 0, "127.0.0.010"},
      {"a short form", kRegString, std::string("127.1\0", 6), 0, "127.1"},
      {"a NUL after the quad", kRegString, std::string("127.0.0.1\0x\0", 12), 0, std::string("127.0.0.1\0x", 11)},
      {"the all-ones address", kRegString, std::string("255.255.255.255\0", 16), 0, "255.255.255.255"},
      {"an empty text", kRegString, std::string("\0", 1), 0, ""},
      {"eight bytes", kRegBinary, std::string(8, '\1'), 0, "(8 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteSettingKey("Services");
    SetNumber("Services\\Service0", "Type", kServiceSmtp);
    SetNumber("Services\\Service0", "Port", 2525);
    ASSERT_EQ(RegWriteSetting("Services\\Service0", "IP", c.type, c.bytes.data(), uint32_t(c.bytes.size())), 1);
    CServiceConfigList list;
    list.Load(CServiceProviderList());
    EXPECT_EQ(list.GetAt(0).m_ip, c.want);
    EXPECT_EQ(list.GetAt(0).m_unreadIp, c.unread);
    // Saved as it came: an address as a number, anything else as it was
    // written (as a text), so a save never widens the record.
    ASSERT_TRUE(list.Save());
    CServiceConfigList again;
    again.Load(CServiceProviderList());
    EXPECT_EQ(again.GetAt(0).m_ip, c.want);
    // Only whether an unread value is still there is compared after the second load; its exact
    // text was checked on the first.
    EXPECT_EQ(again.GetAt(0).m_unreadIp.has_value(), c.unread.has_value());
  }
  // An address put in its place is saved as that address.
  CServiceConfigList list;
  // Starts from what the last case saved, so record 0 still carries an unread IP. The test sets
  // m_ip alone and leaves m_unreadIp filled: a non-zero address must win over the kept text when
  // saving, and the text must be gone after the next load.
  list.Load(CServiceProviderList());
  list.GetAt(0).m_ip = 0x0200007f;
  ASSERT_TRUE(list.Save());
  CServiceConfigList again;
  again.Load(CServiceProviderList());
  EXPECT_EQ(again.GetAt(0).m_ip, 0x0200007fu);
  EXPECT_FALSE(again.GetAt(0).m_unreadIp.has_value());
}

// Five records take Service0 to Service4; saving three must remove 3 and 4. Were they left, the
// numbering would have no gap and the next Load would bring the old records back.
TEST_F(ServiceConfigTest, SaveRemovesStaleRecordKeysAndEmptyListChangesNothing) {
  CServiceConfigList five;
  for (int i = 0; i < 5; ++i) five.Add(std::make_unique<CServiceConfig>());
  ASSERT_TRUE(five.Save());
  ASSERT_TRUE(HasRecordKey(4));
  CServiceConfigList three;
  for (int i = 0; i < 3; ++i) three.Add(std::make_unique<CServiceConfig>());
  ASSERT_TRUE(three.Save());
  EXPECT_TRUE(HasRecordKey(2));
  EXPECT_FALSE(HasRecordKey(3));
  EXPECT_FALSE(HasRecordKey(4));
  EXPECT_TRUE(CServiceConfigList().Save());
  EXPECT_TRUE(HasRecordKey(2)) << "saving an empty list changes nothing";
}

// Load reads the records up to the first number without a Type: those
// past that gap are found (in number order), so that the start can name
// them; other keys of the section are not records.
TEST_F(ServiceConfigTest, RecordsPastAGapAreFoundByNumber) {
  // With no gap among the stored records, gap names the number after the last one, here Service3.
  // Order is numeric, as 3 comes before 12 although "Service12" sorts first as text. "Service02"
  // is not taken for record 2, while "SERVICE2" is and is reported in the usual spelling.
  struct Case {
    const char* name;
    std::vector<std::string> keys;   // with a Type
    std::vector<std::string> others;  // keys with a Port but no Type
    std::string gap;
    std::vector<std::string> unread;
  } cases[] = {
      {"no gap", {"Service0", "Service1", "Service2"}, {}, "Services\\Service3", {}},
      {"Service1 missing", {"Service0", "Service2"}, {}, "Services\\Service1", {"Services\\Service2"}},
      {"Service0 missing", {"Service1"}, {}, "Services\\Service0", {"Services\\Service1"}},
      {"two past it, in number order", {"Service0", "Service12", "Service3"}, {}, "Services\\Service1",
       {"Services\\Service3", "Services\\Service12"}},
      {"a record without a Type is the gap", {"Service0", "Service2"}, {"Service1"}, "Services\\Service1",
       {"Services\\Service2"}},
      {"names that are no record's", {"Service0", "Service02", "ServiceX", "Other3"}, {}, "Services\\Service1", {}},
      {"another letter case", {"Service0", "SERVICE2"}, {}, "Services\\Service1", {"Services\\Service2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteSettingKey("Services");
    const uint32_t value = 2;
    for (const std::string& key : c.keys)
      ASSERT_EQ(RegWriteSetting(("Services\\" + key).c_str(), "Type", kRegNumber, &value, sizeof value), 1);
    for (const std::string& key : c.others)
      ASSERT_EQ(RegWriteSetting(("Services\\" + key).c_str(), "Port", kRegNumber, &value, sizeof value), 1);
    const UnreadServiceRecords found = FindUnreadServiceRecords();
    EXPECT_EQ(found.gap, c.gap);
    EXPECT_EQ(found.sections, c.unread);
  }
}

// A save is all or nothing: whichever write fails, the stored records are
// either all the old ones or all the new ones, never a mix.
TEST_F(ServiceConfigTest, AFailedSaveLeavesEveryStoredRecordAsItWas) {
  CServiceConfigList old;
  old.Load(CServiceProviderList());
  old.GetAt(1).m_primaryDomain = "old.test";
  old.GetAt(1).m_spamFilters = {"a", "b", "c"};
  // The eleventh record makes the old list longer than the new one, so saving the new one must
  // also remove Service10. Together with the three filters shrinking to one, this makes leftovers
  // of a half-done save visible.
  old.Add(std::make_unique<CServiceConfig>(old.GetAt(1)));
  CServiceConfigList next;
  next.Load(CServiceProviderList());
  next.GetAt(1).m_primaryDomain = "new.test";
  next.GetAt(1).m_port = 2525;
  next.GetAt(1).m_spamFilters = {"z"};
  next.GetAt(0).m_useApop = 1;
  // Reads the registry into a fresh list each time, so the comparison is with what is stored and
  // not with the lists in memory.
  auto stored = [] {
    CServiceConfigList list;
    list.Load(CServiceProviderList());
    return list;
  };
  auto same = [](const CServiceConfigList& a, const CServiceConfigList& b) {
    if (a.GetCount() != b.GetCount()) return false;
    for (int i = 0; i < a.GetCount(); ++i) {
      CServiceConfig want = b.GetAt(i);
      want.m_builtIn = a.GetAt(i).m_builtIn;  // not stored
      if (!(a.GetAt(i) == want)) return false;
    }
    return true;
  };
  for (int failAt : {1, 2, 3, 10, 40}) {
    SCOPED_TRACE("write " + std::to_string(failAt) + " fails");
    // Stored anew in each round, because a round whose save succeeds leaves the new records
    // behind.
    ASSERT_TRUE(old.Save());
    ASSERT_TRUE(same(stored(), old));
    int writes = 0;
    // From call number failAt on, each call reports a write fault, so a retry fails too. If Save
    // makes fewer calls than that, nothing fails and it may succeed; the check below therefore
    // picks the expected list by the result of Save.
    platform::SetRegistryFaultHookForTest([&](std::string_view, std::string_view) -> long {
      return ++writes >= failAt ? platform::ERROR_WRITE_FAULT : platform::ERROR_SUCCESS;
    });
    const bool saved = next.Save();
    // Must come off before the round ends, since the lambda refers to this round's writes and
    // failAt, and before old.Save() runs again, which would otherwise fail.
    platform::SetRegistryFaultHookForTest(nullptr);
    EXPECT_TRUE(same(stored(), saved ? next : old)) << (saved ? "saved, but not as given" : "a failed save changed records");
  }
}

TEST_F(ServiceConfigTest, CurrentRecordFollowsTheSettingsAndIsNotReadAgainWhileTheyStay) {
  // Records are read from the first on while they have a Type.
  ASSERT_EQ(RegWriteSetting("Services\\Service0", "Type", kRegNumber, &kServicePop3, 4), 1);
  ASSERT_EQ(RegWriteSetting("Services\\Service1", "Type", kRegNumber, &kServiceSmtp, 4), 1);
  const uint32_t port = 2525, ip = 0x0100007F, timeout = 77;
  ASSERT_EQ(RegWriteSetting("Services\\Service1", "Port", kRegNumber, &port, 4), 1);
  ASSERT_EQ(RegWriteSetting("Services\\Service1", "IP", kRegNumber, &ip, 4), 1);
  ASSERT_EQ(RegWriteSetting("Services\\Service1", "ConnectionTimeout", kRegNumber, &timeout, 4), 1);
  // Type, port and address are the values the lookup goes by. The timeout stays at its default of
  // 360, so getting 77 back shows that the stored record was found and not the given one returned.
  CServiceConfig asked;
  asked.m_type = kServiceSmtp;
  asked.m_port = port;
  asked.m_ip = ip;
  EXPECT_EQ(ServiceConfigCurrent(asked).m_connectionTimeout, 77u);
  // The counter is read after a first call has loaded the records; the second call may add exactly
  // one check of the file.
  const uint64_t checks = platform::RegistryFileChecks();
  EXPECT_EQ(ServiceConfigCurrent(asked).m_connectionTimeout, 77u);
  EXPECT_EQ(platform::RegistryFileChecks() - checks, 1u) << "one look at the file, the records not read again";
  // A change of this process is taken at once.
  const uint32_t longer = 600;
  ASSERT_EQ(RegWriteSetting("Services\\Service1", "ConnectionTimeout", kRegNumber, &longer, 4), 1);
  EXPECT_EQ(ServiceConfigCurrent(asked).m_connectionTimeout, 600u);
  // So is a change another program makes to the file (rewritten in place,
  // with a comment that makes its size differ).
  const std::string path = platform::RegistryFilePath();
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Closed before the same path is opened again for writing.
  in.close();
  // The file holds the number as eight hexadecimal digits: 600 is 00000258, and the edit to
  // 00000259 is the 601 expected below.
  const size_t at = text.find("\"ConnectionTimeout\"=dword:00000258");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 35, "\"ConnectionTimeout\"=dword:00000259");
  text += "; edited by hand\n";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the next lookup reads the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(ServiceConfigCurrent(asked).m_connectionTimeout, 601u);
  // A record no longer stored: the listener's own record stands.
  ASSERT_EQ(RegDeleteSettingKey("Services"), 1);
  // A value unlike the 601 last read and unlike the default, so that 5 can come only from the
  // record passed in and not from records read earlier.
  asked.m_connectionTimeout = 5;
  EXPECT_EQ(ServiceConfigCurrent(asked).m_connectionTimeout, 5u);
}

// Addresses compare as unsigned numbers, larger first: 0xFF00007F leads, where a signed comparison
// would make it negative and put it last, behind the zeros. Both records with address 0 stay in
// the list, at its end.
TEST(ServiceConfigSortTest, SpecificAddressesComeFirst) {
  CServiceConfigList list;
  for (uint32_t ip : {0u, 0x0100007fu, 0u, 0xFF00007Fu, 0x0200007fu}) {
    auto r = std::make_unique<CServiceConfig>();
    r->m_ip = ip;
    list.Add(std::move(r));
  }
  ServiceConfigSort(list);
  std::vector<uint32_t> got;
  for (int i = 0; i < list.GetCount(); ++i) got.push_back(list.GetAt(i).m_ip);
  EXPECT_EQ(got, (std::vector<uint32_t>{0xFF00007Fu, 0x0200007fu, 0x0100007fu, 0u, 0u}));
}

}  // namespace
