// processing/message_pickup.h - the pick-up folder: message files (".eml",
// any letter case) dropped there are stored and queued, with their
// recipients from a ".env" file beside them (one address a line) or, into
// the in-box, from their To and Cc fields.
// Contract: a file (and its ".env" file) is taken once it is ready: no
// program has it open for writing, and it did not change since the last
// pass nor for two seconds; until then it waits. It is claimed (renamed
// to a work name, "<name>.claimed" and "<name>.<message id>.claimed",
// with its ".env" file) before anything is stored, and its work names are
// deleted once it is stored and queued for every recipient in one commit:
// a file is stored once, also when the server stops at any point of its
// import (the next run finds its work name and stores it, or, when the
// store holds its message, queues the recipients that have no envelope
// yet and deletes it), and when several imports share the folder. No
// rename replaces a file: a name that is taken is left for a later pass,
// logged. A file that cannot be stored (empty, a header that does not end
// or holds a NUL, no usable recipient, a store failure) or cannot be
// claimed (the server may not rename it) stays in the folder under its
// name and is logged, once while it stays as it is; nothing is stored for
// it. Runs on the calling thread and stops between files when the server
// stops.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "processing/composer_store.h"

// Imports every ".eml" file of the folder into the target box (null: the
// store's in-box), after the work files an import that stopped left. 0
// after a run; the system's error number when the folder cannot be listed.
int ImportMessageFiles(IComposerStore& store, const std::string& folder, CMessageBox* target);

// Tests: the clock (nanoseconds since 1970) a file's change time is held
// against to tell whether it settled; an empty function restores the
// system's clock.
void SetPickupClockForTest(std::function<int64_t()> nowNs);
