// processing/notice_hooks.h - the notices that lower layers ask for: the
// disk watchdog's low-space warning and the flood detector's notice to the
// postmaster, both composed from their templates in the program's folder.
// Contract: RegisterSystemMessageHooks runs once at start-up, before the
// engine threads start (never from a static initialiser); the hooks then
// run on the watchdog's and the sessions' threads, each with a store of its
// own from the opener.
#pragma once
#include <functional>
#include <memory>

#include "processing/composer_store.h"

// Opens the store a notice is composed in; null when it cannot be had.
using ComposerStoreOpener = std::function<std::unique_ptr<IComposerStore>()>;

// Installs the two hooks, each notice composed in a store from the opener
// (by default the server's store, OpenServerComposerStore). 1.
int RegisterSystemMessageHooks(ComposerStoreOpener openStore);
int RegisterSystemMessageHooks();
// Removes them again (shutdown and tests).
void UnregisterSystemMessageHooks();
