// store/folder_orphans.h - folders whose parent row is missing (a lost or
// cut row of Folders4): attached again so that their mail stays reachable.
// Contract: AttachOrphanFolders reads the rows of Folders4, Domains,
// MsgBoxes4 and MsgsEnv4 themselves (no index walk); a folder whose parent
// is neither a folder, a domain nor 0 is attached to the root folder of the
// box its envelopes (or those of the folders below it) name, each said
// through `say` (ok true) and written under the row's lock; one that holds
// no mail of a known box is left and said (ok false). The number attached,
// or -1 when the tables cannot be read whole.
#pragma once
#include <functional>
#include <string>

class CStorageProvider;

int AttachOrphanFolders(CStorageProvider& provider, const std::function<void(bool ok, const std::string&)>& say);
