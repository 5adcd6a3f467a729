// imap/imap_plugin.h - the plug-in's engine: its store folder, working
// directory, engine log and session list, and its three exported entries.
// Contract: the host calls vqInitServiceEngine once before handing
// connections; vqCallServerService returns at once, owning the socket from
// a result of 1 on (its session thread closes it; a connection over its
// address's bound of sessions is answered and closed at once); with 0 (no
// thread for the session) the socket is untouched and still the host's,
// which closes it. No exception leaves an entry.
#pragma once
#include <cstdint>
#include <string>

#include "imap/imap_store.h"
#include "platform/socket.h"

using ImapHostLog = void (*)(int level, const char* text);

extern "C" {
__attribute__((visibility("default"))) int vqRegisterExtention();
__attribute__((visibility("default"))) int vqInitServiceEngine(void* instance, const char* storeFolder,
                                                               ImapHostLog log);
__attribute__((visibility("default"))) int vqCallServerService(int32_t socket, platform::SocketAddressV4 peer,
                                                               ImapServiceBinding* context, uint32_t* threadId);
// The host stops serving for a while (a pause for disk space): every
// running session says "* BYE " and the text, then closes. The number of
// sessions told.
__attribute__((visibility("default"))) int vqServerPaused(const char* text);
}

// The engine's working directory ("" before a successful start).
std::string ImapWorkingDirectory();
// The number of sessions still running (for tests).
int ImapRunningSessions();
