// processing/message_pickup.h - the pick-up folder: message files (".eml",
// any letter case) dropped there are stored and queued, with their
// recipients from a ".env" file beside them (one address a line) or, into
// the in-box, from their To and Cc fields.
// Contract: a file that is stored and queued is deleted with its ".env"
// file; one that cannot be (not a message, no usable recipient, a store
// failure) stays in the folder as it was and is logged; nothing is stored
// for it. Runs on the calling thread and stops between files when the
// server stops.
#pragma once
#include <string>

#include "processing/composer_store.h"

// Imports every ".eml" file of the folder into the target box (null: the
// store's in-box). 0 after a run; the system's error number when the folder
// cannot be listed.
int ImportMessageFiles(IComposerStore& store, const std::string& folder, CMessageBox* target);
