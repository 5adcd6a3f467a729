// protocols/smtp_get_client.h - CSMTPGetClient, the mail pickup client: it
// asks a remote host that keeps mail for this server's domains to release
// it, by TURN (the roles on the connection reverse and the remote host
// delivers over it to our SMTP server session), by ETRN (the remote host
// starts a delivery of its own to us), by finger-style lines, or by ATRN
// after AUTH CRAM-MD5 (the remote host then delivers to us on a connection
// of its own).
// Contract: one client per Get host record and run, on a pickup thread:
// construct, SetHost, Run once, destroy. Run starts the kick thread, which
// shows the pickup as an outbound activity for the record's kick time-out
// and may outlive Run; StopPickupKickThreads ends and waits for every kick
// thread (the program calls it when its engines stop). Nothing throws out
// of Run, the jobs or the kick threads; passwords are never logged.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocols/refused_hosts.h"
#include "protocols/smtp_delivery_session.h"

// Log texts (string resources).
inline constexpr unsigned kIdsPickupConnected = 643;     // host, port
inline constexpr unsigned kIdsPickupKick = 644;          // seconds
inline constexpr unsigned kIdsPickupKickOneSecond = 29608;  // the same for one second
inline constexpr unsigned kIdsPickupAtrnRefused = 782;   // host
inline constexpr unsigned kIdsPickupNotOffered = 783;    // host

class CSMTPGetClient : public CSMTPTransport {
 public:
  CSMTPGetClient();
  // Copies the record.
  void SetHost(const CSMTPGetHost& host) { m_host = host; }
  // 1 when the steps ran to their end, 0 on any failure (logged where the
  // reason is known); nothing is retried.
  int Run() override;

 private:
  // Results of the TURN step.
  enum class Turned { kServed, kGoOn, kFailed };

  int RunSteps();
  Turned Turn();
  bool Etrn();
  bool Finger();
  int Atrn();
  // True when a later request of the record uses this connection, so the
  // current one must not end it with QUIT.
  bool MoreAfterTurn() const;
  bool MoreAfterEtrn() const;
  // Sends a command line with CR LF; the line is logged at level 1 unless
  // secret. False when the send failed.
  bool Command(const std::string& text, bool secret = false);
  // The names a request asks for: the alias, or every domain of the store.
  std::vector<std::string> RequestedNames();

  CSMTPGetHost m_host;
};

// The pickup thread's work for one record: a client on the stack, SetHost,
// Run. Nothing throws out of it.
void GetHostClientThread(const CSMTPGetHost& host);

// The delivery scheduler's pickup jobs: the Get host list loaded afresh,
// one job per record whose UseSMTPPickup is set.
std::vector<std::function<void()>> GetHostPickupJobs();

// Starts a kick thread for the seconds (never signalled: it ends when its
// time is up or the server stops).
void StartSMTPGetKickThread(uint32_t seconds);
// Ends every kick thread and waits for it.
void StopPickupKickThreads();
