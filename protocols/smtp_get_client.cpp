// protocols/smtp_get_client.cpp - the mail pickup client (ETRN, ATRN,
// TURN, finger lines) and its kick threads.
#include "protocols/smtp_get_client.h"

#include <atomic>
#include <exception>
#include <memory>

#include "core/common/password_cipher.h"
#include "core/connection_manager.h"
#include "core/delivery_scheduler.h"
#include "core/server_log.h"
#include "core/service_config.h"
#include "core/settings.h"
#include "core/views_notify.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "protocols/smtp_auth.h"
#include "protocols/smtp_client_auth.h"
#include "protocols/smtp_reply_reader.h"
#include "protocols/smtp_server_session.h"
#include "store/message_domain.h"
#include "store/message_store.h"

namespace {

// Asks a remote host to release the mail it keeps for this server, over one connection per record.
// GetHostPickupJobs turns the marked records into jobs; each job runs GetHostClientThread, which
// gives a client its record and calls Run. RunSteps then takes TURN, ETRN, finger lines and ATRN
// in that order, as the record's flags ask. These steps share the socket, so a step before ATRN
// sends QUIT only when no later one needs the connection. Beside this, kick threads show the
// activity for a set time; they share a stop flag and a thread list.
void Yield() { platform::SleepMs(0); }

constexpr int kActivityPickup = 1;  // an outbound connection, in the views
// The wait looks at the stop conditions between slices, so a stop is noticed within about 100 ms.
// A kick of 1 second is ten slices; one of 0 seconds announces its begin and end with no wait
// between.
constexpr uint32_t kKickSliceMs = 100;

// The kick threads: each shows the pickup as an outbound activity for its
// time; they outlive the pickup that started them.
class CKickThreads {
 public:
  // The thread bodies use this object through their captured this, so they must be stopped before
  // its members go.
  ~CKickThreads() { StopAll(); }

  void Start(uint32_t seconds) {
    m_threads.Reap();
    auto thread = std::make_unique<platform::Thread>();
    const bool started = thread->Start(
        [this, seconds]() -> uint32_t {
          LogWrite(kLogEvent,
                   platform::FormatStringResource(platform::CountResource(seconds, kIdsPickupKickOneSecond, kIdsPickupKick),
                                                  {static_cast<int>(seconds)}));
          NotifyViews(kViewsActivityBegins, kActivityPickup);
          // Decision: the wait ends early when the server stops, so no kick
          // thread holds the program's end back.
          for (uint64_t waited = 0; waited < uint64_t(seconds) * 1000 && !m_stopping.load() && !IsServerStopping();
               waited += kKickSliceMs) {
            platform::SleepMs(kKickSliceMs);
          }
          NotifyViews(kViewsActivityEnds, kActivityPickup);
          return 0;
        },
        true, EngineThreadPriority());
    if (!started) return;
    // The pointer is taken before the move leaves thread empty. Resume comes after Add, so the
    // list already owns the thread when it is let go.
    platform::Thread* raw = thread.get();
    m_threads.Add(std::move(thread), WorkerKind::kOther);
    raw->Resume();
  }

  void StopAll() {
    m_stopping.store(true);
    m_threads.Drain(kStopWaitMs);
    // Cleared again so that a kick thread started later runs its full time; left set, its wait
    // loop would end on the first check.
    m_stopping.store(false);
  }

 private:
  static constexpr uint32_t kStopWaitMs = 2000;

  CSessionList m_threads;
  std::atomic<bool> m_stopping{false};
};

CKickThreads& KickThreads() {
  static CKickThreads threads;
  return threads;
}

// The length 3 is given because the constructor would otherwise stop at the NUL and leave it out
// of the search. Without this check a name such as "a.test\r\nRSET" would reach the host as two
// commands.
bool IsLineSafe(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

}  // namespace

void StartSMTPGetKickThread(uint32_t seconds) { KickThreads().Start(seconds); }
void StopPickupKickThreads() { KickThreads().StopAll(); }

CSMTPGetClient::CSMTPGetClient() : CSMTPTransport(kEnvelopeStateNew) {}

bool CSMTPGetClient::Command(const std::string& text, bool secret) {
  if (!IsLineSafe(text)) {
    Log(kLogError, "A pickup command for " + m_host.m_hostName + " holds a line break; it is not sent");
    return false;
  }
  const std::string line = text + "\r\n";
  return Send(line.data(), static_cast<int>(line.size()), !secret) == 1;
}

std::vector<std::string> CSMTPGetClient::RequestedNames() {
  if (!m_host.m_ourAlias.empty()) return {m_host.m_ourAlias};
  std::vector<std::string> names;
  if (m_store == nullptr) return names;
  CMessageDomain* domain = m_store->GetFirstDomain();
  if (domain == nullptr) return names;
  // The first domain is already loaded, hence do-while; GetNextDomain moves the same object on,
  // and it is given back once, after the last.
  do {
    names.push_back(domain->GetName());
  } while (m_store->GetNextDomain(domain));
  m_store->ReleaseDomain(domain);
  return names;
}

// Follows the step order in RunSteps, so a change of that order needs a change here and in
// MoreAfterEtrn.
bool CSMTPGetClient::MoreAfterTurn() const {
  return m_host.m_useETRN != 0 || m_host.m_useFINGER != 0 || m_host.m_useATRN != 0;
}

bool CSMTPGetClient::MoreAfterEtrn() const { return m_host.m_useFINGER != 0 || m_host.m_useATRN != 0; }

int CSMTPGetClient::Run() {
  try {
    return RunSteps();
  } catch (const std::exception& e) {
    LogWrite(kLogError, "The pickup from " + m_host.m_hostName + " failed: " + e.what());
  } catch (...) {
    LogWrite(kLogError, "The pickup from " + m_host.m_hostName + " failed");
  }
  return 0;
}

int CSMTPGetClient::RunSteps() {
  // Started before the connection is tried, so the activity shows even when the host cannot be
  // reached.
  StartSMTPGetKickThread(m_host.m_kickTimeout);
  if (!CreateSocket() || !ConnectHost(m_host.m_hostName, static_cast<int>(m_host.m_port))) return 0;
  Log(kLogEvent, platform::FormatStringResource(kIdsPickupConnected, {m_host.m_hostName, static_cast<int>(m_host.m_port)}));
  std::string line;
  // A finger service sends no greeting.
  if (m_host.m_useFINGER == 0 && ReadReply(line) != kReplyPositive) return 0;
  if (m_host.m_useTURN != 0) {
    switch (Turn()) {
      case Turned::kServed:
        return 1;
      case Turned::kFailed:
        return 0;
      case Turned::kGoOn:
        break;
    }
  }
  if (m_host.m_useETRN != 0 && !Etrn()) return 0;
  if (m_host.m_useFINGER != 0 && !Finger()) return 0;
  if (m_host.m_useATRN == 0) {
    Close();
    return 1;
  }
  return Atrn();
}

CSMTPGetClient::Turned CSMTPGetClient::Turn() {
  std::string line;
  if (!Command("HELO " + GreetingName()) || ReadReply(line) != kReplyPositive) return Turned::kFailed;
  if (!Command("RSET") || ReadReply(line) != kReplyPositive) return Turned::kFailed;
  if (!Command("TURN")) return Turned::kFailed;
  const int reply = ReadReply(line);
  if (reply == kReplyReadFailed) return Turned::kFailed;
  if (reply == kReplyPositive) {
    // The roles reverse: the remote host now delivers to us over this
    // connection, to a session of our SMTP server.
    CServiceConfig service;
    auto session = std::make_unique<CSMTPServerSession>(service);
    // Read while this client still holds the socket: C++ leaves the evaluation order of arguments
    // open, so inside the AttachSocket call it could run after Detach.
    const platform::SocketAddressV4 peer = PeerAddress();
    if (session->AttachSocket(Detach(), peer)) {
      session->Run();
      return Turned::kServed;
    }
    // The socket went with the session: the later requests find it closed.
    return Turned::kGoOn;
  }
  // Decision: QUIT ends the conversation, so it is sent only when no later
  // request of the record is to use this connection.
  if (MoreAfterTurn()) return Turned::kGoOn;
  if (!Command("QUIT")) return Turned::kFailed;
  const int quit = ReadReply(line);
  // With TURN as the sole request, a refusal followed by a 221 to QUIT gives kGoOn; RunSteps then
  // finds nothing more to do, closes and returns 1.
  return quit == kReplyPermanent || quit == kReplyReadFailed ? Turned::kFailed : Turned::kGoOn;
}

bool CSMTPGetClient::Etrn() {
  std::string line;
  if (!Command("EHLO " + GreetingName()) || ReadReply(line) != kReplyPositive) return false;
  // The two branches differ in how a refusal counts: a permanent one ends the loop over the
  // domains, while for the alias only a failed send or read is a failure.
  if (m_host.m_ourAlias.empty()) {
    for (const std::string& name : RequestedNames()) {
      if (!Command("ETRN " + name)) return false;
      const int reply = ReadReply(line);
      if (reply == kReplyPermanent || reply == kReplyReadFailed) return false;
      Yield();
    }
  } else {
    if (!Command("ETRN " + m_host.m_ourAlias) || ReadReply(line) == kReplyReadFailed) return false;
  }
  Yield();
  if (MoreAfterEtrn()) return true;
  return Command("QUIT") && ReadReply(line) != kReplyReadFailed;
}

bool CSMTPGetClient::Finger() {
  for (const std::string& name : RequestedNames()) {
    // No reply is read, so a result of true means just that the lines were sent.
    if (!Command(name)) return false;
  }
  return true;
}

int CSMTPGetClient::Atrn() {
  std::string line;
  std::vector<std::string> lines;
  if (!Command("EHLO " + GreetingName())) return 0;
  if (ReadSmtpReply(*this, line, &lines) == kReplyReadFailed) return 0;
  bool authOffered = false, atrnOffered = false;
  for (const std::string& one : lines) {
    if (SMTPReplyClass(one) != kReplyPositive) return 0;
    // Both words must stand on one line: "250-AUTH LOGIN CRAM-MD5" counts, "250-AUTH LOGIN PLAIN"
    // does not. The search is case-sensitive.
    if (one.find("AUTH") != std::string::npos && one.find("CRAM-MD5") != std::string::npos) authOffered = true;
    if (one.find("ATRN") != std::string::npos) atrnOffered = true;
  }
  if (!authOffered || !atrnOffered) {
    Log(kLogRefused, platform::FormatStringResource(kIdsPickupNotOffered, {m_host.m_hostName}));
    return 0;
  }
  std::string password;
  if (!m_host.m_atrnPassword.empty() && !DecryptPassword(m_host.m_atrnPassword, password)) {
    Log(kLogError, "The ATRN password kept for " + m_host.m_hostName + " is not a stored-password text");
    return 0;
  }
  if (!Command("AUTH CRAM-MD5") || ReadReply(line) != kReplyPositive) return 0;
  // In "334 PDQ3" the blank is at 3, so the challenge starts at 4. A 334 has passed the check
  // above, as it counts as kReplyPositive like a 250.
  const size_t blank = line.find(' ');
  if (blank != std::string::npos) {
    const std::string challenge = line.substr(blank + 1);
    if (AuthBase64Decode(challenge).empty()) return 0;
    Log(kLogProtocol, "(CRAM-MD5 answer for " + m_host.m_atrnName + ")");
    if (!Command(CramMd5Response(challenge, m_host.m_atrnName, password), true)) return 0;
    const int reply = ReadReply(line);
    if (reply != kReplyPositive) {
      // A failed read is not logged as a refusal, since the host gave no answer.
      if (reply != kReplyReadFailed) Log(kLogRefused, platform::FormatStringResource(kIdsPickupAtrnRefused, {m_host.m_hostName}));
      return 0;
    }
    std::string names;
    // Joins with commas and puts none in front: "example.test,relay.test".
    for (const std::string& name : RequestedNames()) names += (names.empty() ? "" : ",") + name;
    if (!Command("ATRN " + names) || ReadReply(line) == kReplyReadFailed) return 0;
  }
  Yield();
  if (!Command("QUIT") || ReadReply(line) != kReplyPositive) return 0;
  Close();
  return 1;
}

// ------------------------------------------------------------ the scheduler's jobs

void GetHostClientThread(const CSMTPGetHost& host) {
  // Run catches its own exceptions; this covers the client's construction and the copy of the
  // record.
  try {
    CSMTPGetClient client;
    client.SetHost(host);
    client.Run();
  } catch (...) {
    LogWrite(kLogError, "The pickup from " + host.m_hostName + " could not run");
  }
}

std::vector<std::function<void()>> GetHostPickupJobs() {
  std::vector<std::function<void()>> jobs;
  // Decision: the list is read for every cycle, so a changed record serves
  // the next pickup without a reload of the connection settings.
  CSMTPGetHostList list;
  list.Load();
  for (int i = 0; i < list.GetCount(); ++i) {
    CSMTPGetHost host;
    if (!list.GetAt(i, host) || host.m_useSMTPPickup == 0) continue;
    // Captured by value, because host ends with this loop pass and the job runs later.
    jobs.push_back([host] { GetHostClientThread(host); });
  }
  return jobs;
}
