// app/status_publisher.cpp - the status publisher of a server without its
// console window.
#include "app/status_publisher.h"

#include <string>

#include "app/console_control.h"
#include "app/control_server.h"

namespace {

// Adapts the program's status source to the hooks of the console's publisher, which the class
// below starts, stops and beats. Each hook fetches the source anew when called, so no copy of it
// is kept between beats.
console::PublisherHooks SourceHooks() {
  console::PublisherHooks hooks;
  hooks.snapshot = [] {
    console::StatusSnapshot labels;
    const ServerStatusSource source = GetServerStatusSource();
    if (source.connectionType && !source.connectionType(&labels.connection)) labels.connection.clear();
    std::string* const lights[] = {&labels.smtpServer, &labels.smtpTransport, &labels.pop3, &labels.pullwick};
    // The light number indexes the array above, so both must keep one order; a refused text is
    // published as empty.
    for (int light = 0; light < 4 && source.lightText; ++light)
      if (!source.lightText(light, lights[light])) lights[light]->clear();
    return labels;
  };
  hooks.count = [](int32_t* inProgress, int32_t* outgoing) {
    const ServerStatusSource source = GetServerStatusSource();
    int32_t in = 0, out = 0;
    // Leaves the caller's counts untouched on failure.
    if (!source.countMessages || !source.countMessages(&in, &out)) return false;
    if (inProgress != nullptr) *inProgress = in;
    *outgoing += out;
    return true;
  };
  return hooks;
}

}  // namespace

// m_publisher is given m_control, so m_control has to be declared first.
CStatusPublisher::CStatusPublisher()
    : m_control(ProgramControlHooks()), m_publisher(m_control, false, SourceHooks()) {}

CStatusPublisher::~CStatusPublisher() { Stop(); }

bool CStatusPublisher::Start() { return m_publisher.Start(); }

void CStatusPublisher::Stop() { m_publisher.Stop(); }

bool CStatusPublisher::Pass() { return m_publisher.Beat(); }
