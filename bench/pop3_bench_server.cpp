// bench/pop3_bench_server.cpp - a POP3 server on 127.0.0.1 over a new store
// for bench/pop3_fetch_bench.py: BOXES user boxes "user0".."userN-1" of the
// domain "example.test" (password "secret"), each holding MESSAGES messages
// of about SIZE bytes in its "Inbox".
// Usage: pop3_bench_server BOXES MESSAGES SIZE [SECONDS [FOLDER]]
// Prints "PORT n" once it listens, then serves until its standard input
// closes or SECONDS (default 600) pass; the store folder and its settings
// live in a new folder under FOLDER (default: the system's temporary
// folder) that is removed at the end. The store is filled without syncs
// (the fill is not what is measured; the sessions sync as always).
// With POP3_BENCH_STORE naming a folder this server made before (a copy of
// its folder holding "corvane.reg" and "store/"), that store is served as
// it is, unfilled, and kept (BOXES, MESSAGES and SIZE are then not used).
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/listener.h"
#include "core/service_config.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "protocols/pop3_server_session.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

constexpr const char* kDomain = "example.test";

bool WriteText(const char* section, const char* name, const std::string& value) {
  return RegWriteSetting(section, name, kRegString, value.c_str(), static_cast<uint32_t>(value.size() + 1)) == 1;
}

// A body of about `size` bytes in lines of 72 characters, one of them
// beginning with "." so that the server stuffs it.
std::string MakeBody(long size) {
  std::string body = ".a line that begins with a dot\r\n";
  const std::string line(70, 'x');
  while (static_cast<long>(body.size()) < size) body += line + "\r\n";
  return body;
}

bool FillStore(CMessageStore* store, int boxes, int messages, long size) {
  {
    StoreHold<CMessageDomain> domain(store, store->NewDomain());
    if (!domain) return false;
    domain->SetName(kDomain);
    if (store->AddDomain(domain.get()) != 1) return false;
  }
  StoreHold<CMessageDomain> found(store, store->FindDomain(std::string(kDomain)));
  if (!found) return false;
  const std::string body = MakeBody(size);
  for (int b = 0; b < boxes; ++b) {
    StoreHold<CMessageBox> box(store, store->NewBox(kBoxTypeUser));
    box->SetBox("user" + std::to_string(b));
    if (!box->SetPassword("secret") || !found->AddBox(box.get(), false)) return false;
    StoreHold<CMessageFolder> inbox(store, box->FindFolder(std::string("Inbox")));
    if (!inbox) return false;
    for (int m = 0; m < messages; ++m) {
      StoreHold<CMessage> message(store, store->NewMessage());
      if (!message) return false;
      message->Header() = "From: bench@example.org\r\nTo: user" + std::to_string(b) +
                          "@example.test\r\nSubject: message " + std::to_string(m) + "\r\n\r\n";
      bool ok = message->Create() && message->Write(body);
      message->Close();
      ok = ok && store->AddMessage(message.get());
      if (ok) {
        StoreHold<CMessageEnvelope> envelope(store, inbox->NewEnvelope(message.get()));
        envelope->SetAddress(*box->GetAddress());
        ok = inbox->AddEnvelope(envelope.get()) == 1;
      }
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: pop3_bench_server BOXES MESSAGES SIZE [SECONDS [FOLDER]]\n");
    return 2;
  }
  const int boxes = std::atoi(argv[1]);
  const int messages = std::atoi(argv[2]);
  const long size = std::atol(argv[3]);
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 600;
  if (boxes < 1 || messages < 0 || size < 0 || seconds < 1) return 2;

  const char* kept = std::getenv("POP3_BENCH_STORE");
  const bool existing = kept != nullptr && *kept != '\0';
  const std::filesystem::path under = argc > 5 ? std::filesystem::path(argv[5]) : std::filesystem::temp_directory_path();
  std::string folder = existing ? std::string(kept) : (under / "pop3benchXXXXXX").string();
  if (!existing && ::mkdtemp(folder.data()) == nullptr) return 1;
  int rc = 1;
  {
    platform::SetRegistryFilePath(folder + "/corvane.reg");
    const std::string spool = folder + "/store/";
    StoreRootHold store;
    bool filled = false;
    if (existing) {
      filled = WriteText("General", "SpoolDir", spool) && (store = OpenStoreRoot(spool)) != nullptr;
    } else {
      platform::SetSyncHookForTest([](const std::string&) { return -1; });
      filled = WriteText("General", "SpoolDir", spool) && WriteText("General", "PrimaryDomain", kDomain) &&
               (store = OpenStoreRoot(spool)) != nullptr && store->CreateNewMessageStore(spool) == 1 &&
               FillStore(store.get(), boxes, messages, size);
      platform::SetSyncHookForTest({});
    }
    if (filled) {
      RegisterPop3ServerSession();
      CServiceConfig config;
      config.m_type = kServicePop3;
      config.m_connectionTimeout = 60;
      auto listener = std::make_unique<CListenSocket>(kListenerPop3, config);
      std::string address;
      uint16_t port = 0;
      if (listener->Create(0, "127.0.0.1") && listener->Listen(64) && listener->GetSockName(address, port)) {
        std::printf("PORT %u\n", port);
        std::fflush(stdout);
        // Serve until standard input closes or the time is up.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
          pollfd in{0, POLLIN, 0};
          if (::poll(&in, 1, 200) > 0) {
            char byte;
            if (::read(0, &byte, 1) <= 0) break;
          }
        }
        rc = 0;
      }
      listener.reset();
    } else {
      std::fprintf(stderr, "pop3_bench_server: the store could not be made\n");
    }
    store.reset();
    platform::SetRegistryFilePath("");
  }
  std::error_code ignored;
  if (!existing) std::filesystem::remove_all(folder, ignored);
  return rc;
}
