// protocols/smtp_test_env.cpp - see smtp_test_env.h.
#include "protocols/smtp_test_env.h"

#include <algorithm>
#include <map>

#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "protocols/dos_detector.h"
#include "protocols/smtp_auth.h"
#include "protocols/smtp_server_session.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

// Gives each SMTP server test its own store, settings registry and listener, built before the test
// and taken down after it. SetUp fills the store and the service record but opens no port; a test
// may change Config() and then calls StartServer, which notes the port the system chose. SendMail
// plays a whole client conversation against that port, and InBox and FindMail read back what
// reached the store. StartServer has to run before SendMail, because m_port is 0 until then.
constexpr int kClientTimeoutSeconds = 20;
// Loopback addresses the tests connect from; the flood detector's records
// of them are dropped after each test.
constexpr uint32_t kLastClientOctet = 30;

}  // namespace

// ------------------------------------------------------------ client

bool SmtpTestClient::Connect(uint16_t port, const std::string& from) {
  if (!CTestLineClient::Connect(port, from, kClientTimeoutSeconds)) return false;
  m_greeting = ReadReply();
  return !m_greeting.empty();
}

std::string SmtpTestClient::ReadReply() {
  std::string reply;
  for (;;) {
    std::string line;
    // When the connection ends inside a multi-line reply, the lines collected so far are returned.
    if (!ReadLine(line)) return reply;
    if (!reply.empty()) reply += "\n";
    reply += line;
    // A hyphen after the code announces another line: "250-peer.test" goes on, "250 8BITMIME" ends
    // the reply. A line under four characters ends it too, which keeps line[3] in range.
    if (line.size() < 4 || line[3] != '-') return reply;
  }
}

int SmtpTestClient::Code(const std::string& line) {
  const std::string reply = Command(line);
  // A multi-line reply counts by the code of its first line; text that does not begin with digits
  // also gives 0.
  return reply.size() >= 3 ? std::atoi(reply.substr(0, 3).c_str()) : 0;
}

std::string PlainResponse(const std::string& user, const std::string& password) {
  // PLAIN joins an empty authorization identity, the user and the password with NUL bytes. The
  // one-character strings are needed because a "\0" literal would convert to an empty string. User
  // "a" with password "b" gives the four bytes 00 61 00 62 before encoding.
  return AuthBase64Encode(std::string(1, '\0') + user + std::string(1, '\0') + password);
}

// ------------------------------------------------------------ fixture

void SmtpServerTest::SetUp() {
  // The registry path comes first, so that the settings written below land in this test's folder.
  // A failed ASSERT here skips the test body, but TearDown still runs and copes with a null
  // listener or store.
  platform::SetRegistryFilePath(m_folder.Path("corvane.reg"));
  ResetFolderCachesForTest();
  ResetPrimaryDomainCache();
  m_storePath = m_folder.Root() + "/store/";
  // The size passed for a string setting counts its terminating NUL, hence the + 1.
  ASSERT_EQ(RegWriteSetting("General", "SpoolDir", kRegString, m_storePath.c_str(),
                            uint32_t(m_storePath.size() + 1)),
            1);
  ASSERT_EQ(RegWriteSetting("General", "PrimaryDomain", kRegString, kLocalDomain,
                            uint32_t(std::string(kLocalDomain).size() + 1)),
            1);
  m_store = OpenStoreRoot(m_storePath);
  ASSERT_NE(m_store, nullptr);
  ASSERT_EQ(m_store->CreateNewMessageStore(m_storePath), 1);
  for (const char* name : {kLocalDomain, kRelayDomain}) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->NewDomain());
    ASSERT_NE(domain, nullptr);
    domain->SetName(name);
    ASSERT_EQ(m_store->AddDomain(domain.get()), 1);
  }
  // The domains must exist by now, since AddBox looks them up by name. SendMail logs in as alice,
  // so her password has to stay kUserPassword.
  ASSERT_EQ(AddBox(kLocalDomain, "alice", 300, kUserPassword), 1);
  ASSERT_EQ(AddBox(kLocalDomain, "bob", 300, "bobs-password"), 1);
  RegisterSmtpServerSession();

  m_config.m_type = kServiceSmtp;
  m_config.m_port = 0;
  m_config.m_connectionTimeout = kClientTimeoutSeconds;
  m_config.m_disableRelaying = 1;
  m_config.m_requireLocalUserAccount = 1;
}

void SmtpServerTest::TearDown() {
  // The listener goes first, while the store and registry path it ran with are still in place.
  m_listener.reset();
  for (uint32_t octet = 1; octet <= kLastClientOctet; ++octet) {
    uint32_t address = 0;
    platform::ParseDottedAddress("127.0.0." + std::to_string(octet), &address);
    GetDoSDetector().ReleaseAddress(address, 1);
  }
  m_store.reset();
  platform::SetRegistryFilePath("");
  ResetFolderCachesForTest();
  ResetPrimaryDomainCache();
}

uint16_t SmtpServerTest::StartServer() {
  // Dropped before the new one is built; the assignment alone would destroy the old listener only
  // after constructing its successor.
  m_listener.reset();
  m_listener = std::make_unique<CListenSocket>(kListenerSmtp, m_config);
  // Port 0 lets the system pick a free port, and GetSockName below finds out which. EXPECT is used
  // because ASSERT cannot appear in a function that returns a value.
  EXPECT_EQ(m_listener->Create(0, "127.0.0.1"), 1);
  EXPECT_EQ(m_listener->Listen(), 1);
  std::string address;
  m_port = 0;
  EXPECT_TRUE(m_listener->GetSockName(address, m_port));
  return m_port;
}

std::string SmtpServerTest::ServiceId() const { return ServiceConfigMakeId(m_config); }

void SmtpServerTest::WriteNumber(const std::string& section, const char* name, uint32_t value) {
  // A failed ASSERT leaves only this helper; the calling test carries on, marked as failed.
  ASSERT_EQ(RegWriteSetting(section.c_str(), name, kRegNumber, &value, sizeof value), 1);
}

void SmtpServerTest::WriteSpoolFile(const std::string& name, const std::string& text) {
  m_folder.WriteFile("store/" + name, text);
}

int SmtpServerTest::AddBox(const std::string& domainName, const std::string& name, unsigned type,
                           const std::string& password, const std::function<void(CMessageBox&)>& tweak) {
  // Fails with 0 for a domain that is not in the store; SetUp creates only kLocalDomain and
  // kRelayDomain.
  StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(domainName));
  if (!domain) return 0;
  StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(type));
  if (!box) return 0;
  box->SetBox(name);
  box->SetName("Display " + name);
  // An empty password skips the call, leaving the box as NewBox made it.
  if (!password.empty() && !box->SetPassword(password)) return 0;
  if (tweak) tweak(*box.get());
  return domain->AddBox(box.get(), false) ? 1 : 0;
}

std::vector<ReceivedMail> SmtpServerTest::InBox() {
  // Envelopes are grouped by message id, so one message to three recipients becomes one
  // ReceivedMail with three entries. The map's order gives the ascending ids of the result.
  std::map<double, ReceivedMail> byId;
  StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
  EXPECT_TRUE(inBox);
  if (!inBox) return {};
  StoreHold<CMessageEnvelope> envelope(m_store.get(), inBox->GetFirstEnvelope());
  bool more = static_cast<bool>(envelope);
  while (more) {
    ReceivedMail& mail = byId[envelope->GetMessageID()];
    mail.messageId = envelope->GetMessageID();
    mail.recipients.push_back(envelope->GetInternetEmailAddress());
    // Pushed together with the recipient, so the same index in both lists means the same envelope.
    mail.priorities.push_back(envelope->GetPriority());
    // Moves the same envelope object on to the next entry, so its values must be copied out before
    // this call.
    more = inBox->GetNextEnvelope(envelope.get()) != 0;
  }
  std::vector<ReceivedMail> mails;
  for (auto& [id, mail] : byId) {
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    // An envelope without its message fails the test, yet the mail is still returned with its
    // recipients and an empty sender, header and body.
    EXPECT_NE(message, nullptr) << "message " << id << " has envelopes but no row";
    if (message != nullptr) {
      mail.sender = message->GetWhoFrom();
      mail.header = message->Header().GetEnvelope();
      mail.body = platform::ReadAll(message->GetPath());
    }
    mails.push_back(mail);
  }
  return mails;
}

ReceivedMail SmtpServerTest::FindMail(const std::string& headerText) {
  std::vector<ReceivedMail> found;
  for (const ReceivedMail& mail : InBox()) {
    if (mail.header.find(headerText) != std::string::npos) found.push_back(mail);
  }
  EXPECT_EQ(found.size(), 1u) << "messages whose header holds " << headerText;
  // With no match the caller gets an empty mail, with several the one with the lowest id; the test
  // has failed either way but continues.
  return found.empty() ? ReceivedMail{} : found.front();
}

std::string SmtpServerTest::SendMail(const std::string& sender, const std::vector<std::string>& recipients,
                                     const std::string& data, bool authenticate) {
  SmtpTestClient client;
  // Failures before MAIL return a plain phrase instead of a server reply, so a caller that checks
  // for "250" also sees which step broke.
  if (!client.Connect(Port())) return "no greeting";
  if (client.Code("EHLO client.test") != 250) return "EHLO refused";
  // The login is alice's whatever the sender is, which lets a test send under another address.
  if (authenticate && client.Code("AUTH PLAIN " + PlainResponse("alice@example.test", kUserPassword)) != 235) {
    return "AUTH refused";
  }
  std::string reply = client.Command("MAIL FROM:<" + sender + ">");
  if (reply.substr(0, 3) != "250") return reply;
  for (const std::string& recipient : recipients) {
    reply = client.Command("RCPT TO:<" + recipient + ">");
    // The first refused recipient ends the attempt; DATA is not sent for those accepted before it.
    if (reply.substr(0, 3) != "250") return reply;
  }
  reply = client.Command("DATA");
  if (reply.substr(0, 3) != "354") return reply;
  // The data must be empty or end in CR LF, otherwise the dot would not stand on a line of its own
  // and the server would keep waiting.
  if (!client.SendRaw(data + ".\r\n")) return "send failed";
  reply = client.ReadReply();
  client.Command("QUIT");
  return reply;
}
