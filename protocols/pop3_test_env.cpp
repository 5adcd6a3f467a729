// protocols/pop3_test_env.cpp - see pop3_test_env.h.
#include "protocols/pop3_test_env.h"

#include <chrono>
#include <thread>

#include "core/common/md5_text.h"
#include "protocols/pop3_server_session.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

// Runs a POP3 listener beside the SMTP fixture's store and talks to it as a line client. SetUp
// builds the SMTP side first, then registers the POP3 session and starts the listener, and
// TearDown goes the other way. Messages reach a box's "Inbox" straight through PutMessage, or from
// the in-box through DeliverInBox, and Inbox reads the resulting envelopes back for comparison
// with the answers the client got. Client reads and the listener's connection timeout share one
// limit.
constexpr int kClientTimeoutSeconds = 20;

}  // namespace

// ------------------------------------------------------------ client

bool Pop3TestClient::Connect(uint16_t port, const std::string& from) {
  if (!CTestLineClient::Connect(port, from, kClientTimeoutSeconds)) return false;
  m_greeting = ReadLine();
  return !m_greeting.empty();
}

std::string Pop3TestClient::MultiLine(const std::string& line, std::string* status) {
  *status = Command(line);
  std::string text;
  // A refused command has no further lines, so reading on would only wait for the timeout.
  if (status->rfind("+OK", 0) != 0) return text;
  for (;;) {
    // Raw lines, so that what the server sent is seen byte for byte.
    std::string piece;
    // A failed read returns what has come so far, so a text without the closing ".\r\n" marks an
    // answer cut short.
    if (Session().ReadRawLine(piece, CTcpSession::kLineBufferSize, kClientTimeoutSeconds) < 0) return text;
    text += piece;
    // The dot must stand alone on its line: either it is the whole text (3 bytes), or a line end
    // comes before it. For "a\r\n.\r\n", 6 bytes, the compare looks at offset 1 and finds "\r\n".
    if (piece == ".\r\n" && (text.size() == 3 || text.compare(text.size() - 5, 2, "\r\n") == 0)) return text;
  }
}

bool Pop3TestClient::Login(const std::string& user, const std::string& password) {
  // PASS is not sent unless USER got exactly "+OK valid", so a change of either answer's wording
  // in the server fails every login here.
  return Command("USER " + user) == "+OK valid" && Command("PASS " + password) == "+OK Authorized";
}

std::string Pop3TestClient::Timestamp() const {
  const size_t open = m_greeting.rfind('<');
  const size_t close = m_greeting.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::string();
  // The brackets stay in the result because the APOP digest covers them: "+OK ready <1.2@host>"
  // gives "<1.2@host>".
  return m_greeting.substr(open, close - open + 1);
}

std::string ApopDigest(const std::string& timestamp, const std::string& password) {
  char hex[33] = {};
  const std::string text = timestamp + password;
  MD5HexString(text.c_str(), hex, sizeof hex);
  return hex;
}

// ------------------------------------------------------------ fixture

void Pop3ServerTest::SetUp() {
  SmtpServerTest::SetUp();
  // A fatal assertion in the base SetUp only leaves that function, so it has to be checked for
  // here.
  if (HasFatalFailure()) return;
  RegisterPop3ServerSession();
  m_pop3Config.m_type = kServicePop3;
  m_pop3Config.m_port = 0;
  m_pop3Config.m_connectionTimeout = kClientTimeoutSeconds;
  StartPop3();
}

void Pop3ServerTest::TearDown() {
  m_pop3Listener.reset();
  SmtpServerTest::TearDown();
}

uint16_t Pop3ServerTest::StartPop3() {
  // Drops the old listener first; the assignment below alone would build the new one while the old
  // still existed.
  m_pop3Listener.reset();
  m_pop3Listener = std::make_unique<CListenSocket>(kListenerPop3, m_pop3Config);
  EXPECT_EQ(m_pop3Listener->Create(0, "127.0.0.1"), 1);
  EXPECT_EQ(m_pop3Listener->Listen(), 1);
  std::string address;
  m_pop3Port = 0;
  // The listener is created on port 0, so the system picks a free port, and only the socket can
  // tell which.
  EXPECT_TRUE(m_pop3Listener->GetSockName(address, m_pop3Port));
  return m_pop3Port;
}

bool Pop3ServerTest::WaitForPop3Sessions() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (m_pop3Listener->RunningSessions() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

double Pop3ServerTest::PutMessage(const std::string& boxName, const std::string& header, const std::string& body,
                                  int envelopes) {
  CMessageStore* store = Store();
  StoreHold<CMessageBox> box(store, store->FindBox(boxName, kLocalDomain));
  if (!box) return 0;
  StoreHold<CMessageFolder> inbox(store, box->FindFolder(std::string("Inbox")));
  if (!inbox) return 0;
  StoreHold<CMessage> message(store, store->NewMessage());
  if (message == nullptr) return 0;
  message->Header() = header;
  bool ok = message->Create() && (body.empty() || message->Write(body));
  message->Close();
  ok = ok && store->AddMessage(message.get());
  const double id = ok ? message->GetMessageID() : 0;
  if (ok) {
    StoreHold<CMessageEnvelope> envelope(store, inbox->NewEnvelope(message.get()));
    envelope->SetAddress(*box->GetAddress());
    // The same envelope is added again and again, so 3 gives three entries with one message id. A
    // failed add makes the result 0 but leaves the message and earlier envelopes stored.
    for (int i = 0; i < envelopes && ok; ++i) ok = inbox->AddEnvelope(envelope.get()) == 1;
  }
  return ok ? id : 0;
}

int Pop3ServerTest::DeliverInBox() {
  CMessageStore* store = Store();
  StoreHold<CMessageBox> inBox(store, store->GetInBox());
  if (!inBox) return 0;
  int moved = 0;
  // Each move starts the walk anew; bounded by the envelopes there can be.
  for (int guard = 0; guard < 1000; ++guard) {
    StoreHold<CMessageEnvelope> envelope(store, inBox->GetFirstEnvelope());
    bool found = false;
    for (bool more = static_cast<bool>(envelope); more && !found;) {
      StoreHold<CMessageBox> box(store, store->FindBox(envelope.get()));
      // Envelopes for other kinds of box, or for none, are passed over and stay in the in-box.
      if (box && (box->GetType() == kBoxTypeUser || box->GetType() == kBoxTypePostmaster)) {
        StoreHold<CMessageFolder> folder(store, box->FindFolder(std::string("Inbox")));
        if (folder && inBox->MoveEnvelope(envelope.get(), folder.get())) {
          ++moved;
          found = true;
          break;
        }
      }
      // Also reached when a move failed, so one stuck envelope does not hold up those behind it.
      more = inBox->GetNextEnvelope(envelope.get()) != 0;
    }
    if (!found) break;
  }
  return moved;
}

std::vector<InboxEntry> Pop3ServerTest::Inbox(const std::string& boxName) {
  CMessageStore* store = Store();
  std::vector<InboxEntry> entries;
  StoreHold<CMessageBox> box(store, store->FindBox(boxName, kLocalDomain));
  if (!box) return entries;
  StoreHold<CMessageFolder> inbox(store, box->FindFolder(std::string("Inbox")));
  if (!inbox) return entries;
  StoreHold<CMessageEnvelope> envelope(store, inbox->GetFirstEnvelope());
  // The one envelope object is the cursor and is refilled at each step, hence the values are
  // copied out.
  for (bool more = static_cast<bool>(envelope); more; more = inbox->GetNextEnvelope(envelope.get()) != 0) {
    entries.push_back({envelope->GetMessageID(), envelope->GetFolderUID(), envelope->GetWasReadStatus()});
  }
  return entries;
}
