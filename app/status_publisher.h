// app/status_publisher.h - the server's published status while no console
// window runs: the console's status publisher over the server in this
// process, with the texts of the lights taken from the program's status
// source (ServerStatusSource) in place of a status view. Every two seconds
// the section "Status" (connection, disk usage, the four service texts,
// the queue counts) is brought up to date for the automation library and
// Remote consoles; "connect.dat" in the store folder is taken as a
// connect-now request; a General\EventLevel changed by another program is
// applied to the log.
// Contract: one publisher per server process; Pass may be called on any
// one thread; Start runs the beats on a thread of its own until Stop or
// the server's stop flag.
#pragma once
#include "console/server_control.h"
#include "console/shell/status_publisher.h"

class CStatusPublisher {
 public:
  CStatusPublisher();
  ~CStatusPublisher();  // Stop
  CStatusPublisher(const CStatusPublisher&) = delete;
  CStatusPublisher& operator=(const CStatusPublisher&) = delete;

  // Writes "Version" and "VersionStr" and remembers the log level; then
  // beats every two seconds. false when no thread can be made.
  bool Start();
  void Stop();
  // One beat now; false when the settings file refused the status.
  bool Pass();

 private:
  console::CDirectServerControl m_control;
  console::CStatusViewPublisher m_publisher;
};
