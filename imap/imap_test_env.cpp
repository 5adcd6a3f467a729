// imap/imap_test_env.cpp - the shared store, the engine and the client.
#include "imap/imap_test_env.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/test_folder.h"
#include "imap/imap_plugin.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "platform/thread.h"

namespace {

// Builds one message store, starts the engine on it, and gives tests a raw line client over
// loopback. The first client or folder request creates the store and starts the engine; later ones
// reuse both. Each client makes its own socket pair, hands the accepted end to the engine and
// keeps the other, so tests drive a real session. Engine log lines gather in a shared list,
// guarded by a mutex because sessions may log while a test reads it.
std::mutex g_logLock;
std::vector<std::string> g_logLines;

void KeepLog(int, const char* text) {
  std::scoped_lock lock(g_logLock);
  g_logLines.emplace_back(text != nullptr ? text : "");
}

// The holds on domain and boxes sit in an inner scope because they use the store pointer: they
// must end before root.reset(), which in turn lets go of the store before the engine opens the
// same path. "nopass" is added without a password; "demo" and "other" get their own name as
// password.
std::string MakeStore() {
  // Static, so the folder outlives this call and stays for the engine until the process exits.
  static platform::TestFolder folder;
  const std::string path = folder.Root() + "/store/";
  StoreRootHold root = OpenStoreRoot(path);
  CMessageStore* store = root.get();
  EXPECT_NE(store, nullptr);
  if (store == nullptr) return path;
  EXPECT_EQ(store->CreateNewMessageStore(path), 1);
  {
    StoreHold<CMessageDomain> domain(store, store->NewDomain());
    domain->SetName("example.test");
    EXPECT_TRUE(store->AddDomain(domain.get()));
    for (const char* name : {"demo", "nopass", "other"}) {
      StoreHold<CMessageBox> box(store, store->NewBox(300));
      box->SetBox(name);
      box->SetName(name);
      EXPECT_TRUE(domain->AddBox(box.get(), false));
      if (std::string(name) != "nopass") {
        EXPECT_TRUE(box->SetPassword(name));
        // The box was added before its password was set, so it is stored a second time.
        EXPECT_TRUE(store->ReplaceBox(box.get()));
      }
    }
  }
  root.reset();
  EXPECT_EQ(vqInitServiceEngine(nullptr, path.c_str(), KeepLog), 1);
  return path;
}

// Waits for the sessions of the tests to end before the process does.
class WaitForSessions : public ::testing::Environment {
 public:
  void TearDown() override {
    // Gives up after 300 waits of 50 ms, about 15 seconds, so a stuck session can't hang the run.
    for (int i = 0; i < 300 && ImapRunningSessions() > 0; ++i) platform::SleepMs(50);
  }
};
const auto* const kWaitForSessions = ::testing::AddGlobalTestEnvironment(new WaitForSessions);

}  // namespace

const std::string& ImapTestStoreFolder() {
  static const std::string path = MakeStore();
  return path;
}

ImapTestClient::ImapTestClient(const std::string& from, bool serverBlocking) {
  ImapTestStoreFolder();
  // Static because the engine is given its address, which must stay valid after the constructor
  // returns.
  static ImapServiceBinding binding = {"example.test", 0, 0, 0};
  platform::SocketHandle listener = platform::CreateTcpSocket();
  // Port 0 lets the system pick a free port; GetLocalAddress then reads which one to connect to.
  platform::BindSocket(listener, platform::MakeSocketAddress("127.0.0.1", 0));
  platform::ListenSocket(listener, 4);
  platform::SocketAddressV4 address;
  platform::GetLocalAddress(listener, &address);
  m_socket = platform::CreateTcpSocket();
  EXPECT_EQ(platform::BindSocket(m_socket, platform::MakeSocketAddress(from, 0)), 0);
  // Connecting before accepting works on one thread, since the listen backlog completes the
  // connection.
  EXPECT_EQ(platform::ConnectSocket(m_socket, address), 0);
  platform::SocketAddressV4 peer;
  platform::SocketHandle server = platform::AcceptSocket(listener, &peer);
  platform::CloseSocket(listener);
  EXPECT_NE(server, platform::kInvalidSocket);
  platform::SetNonBlocking(server, !serverBlocking);
  uint32_t threadId = 0;
  EXPECT_EQ(vqCallServerService(server, peer, &binding, &threadId), 1);
}

ImapTestClient::~ImapTestClient() {
  if (m_socket != platform::kInvalidSocket) platform::CloseSocket(m_socket);
}

void ImapTestClient::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = platform::SendBytes(m_socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string ImapTestClient::ReadLine(bool* ok, int timeoutMs) {
  if (ok != nullptr) *ok = false;
  // Only silent waits of 100 ms count toward the time-out, so a peer that keeps sending can extend
  // it. Bytes past the first CR LF stay pending: "a\r\nb" returns "a" and keeps "b" for the next
  // call.
  for (int waited = 0; waited < timeoutMs;) {
    const size_t end = m_pending.find("\r\n");
    if (end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 2);
      if (ok != nullptr) *ok = true;
      return line;
    }
    platform::SocketWaitResult ready;
    if (platform::WaitSocket(m_socket, true, false, 100, &ready) == 0) {
      waited += 100;
      continue;
    }
    char buf[4096];
    const int n = platform::ReceiveBytes(m_socket, buf, sizeof buf);
    if (n <= 0) return "";
    m_pending.append(buf, static_cast<size_t>(n));
  }
  return "";
}

std::string ImapTestClient::ReadUntilTagged(const std::string& tag) {
  std::string all;
  for (int i = 0; i < 100000; ++i) {
    bool ok = false;
    const std::string line = ReadLine(&ok);
    if (!ok) break;
    all += line + "\n";
    // The blank after the tag keeps "L1" from matching a line that starts with "L10".
    if (line.rfind(tag + " ", 0) == 0) break;
  }
  return all;
}

// Reads the greeting first, so it must be the first read on a new connection.
bool ImapTestClient::Login() {
  if (ReadLine().rfind("* OK", 0) != 0) return false;
  Send("L1 LOGIN demo demo\r\n");
  return ReadUntilTagged("L1").find("L1 OK") != std::string::npos;
}

// Discards whatever arrives while waiting, and takes a failed read as closed too. Every round
// counts as 100 ms, even one that returned data at once.
bool ImapTestClient::WaitClosed(int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    platform::SocketWaitResult ready;
    if (platform::WaitSocket(m_socket, true, false, 100, &ready) == 0) continue;
    char buf[4096];
    const int n = platform::ReceiveBytes(m_socket, buf, sizeof buf);
    if (n <= 0) return true;
  }
  return false;
}

std::vector<std::string> ImapTestLogLines() {
  std::scoped_lock lock(g_logLock);
  return g_logLines;
}
