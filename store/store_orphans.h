// store/store_orphans.h - homes for what a table's lost rows left without
// one, so that no mail becomes unreachable: folders, boxes, messages and
// envelopes whose rows are gone, found from the rows that stayed.
// Contract: every function reads the rows of the tables themselves (no
// index walk) through StoreRows, read once by the recovery road
// (store_recovery.h), keeps StoreRows true to what it writes, writes each
// row under its lock, and says each thing it did through `say` (ok true)
// or could not do (ok false). Nothing here deletes a message or its files.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CMessageStore;
class CStorageProvider;

using StoreSay = std::function<void(bool ok, const std::string&)>;

// The rows the road reads once: what the homes and the sweep decide on.
struct StoreRows {
  struct Folder {
    long row = 0;
    double parent = 0;
    std::string name;
  };
  struct Box {
    double domain = 0;
    std::string name;
    unsigned type = 0;
    long row = 0;  // 0: not known (a box made since the rows were read)
  };
  struct Envelope {
    double message = 0;
    double parent = 0;
    uint32_t uid = 0;
    int32_t row = 0;
    bool isDeleted = false;
  };
  std::map<double, Folder> folders;    // by id
  std::map<double, Box> boxes;         // by id
  std::map<double, std::string> domains;  // id -> name
  std::map<double, long> domainRows;      // id -> row of Domains
  std::vector<Envelope> envelopes;     // live and deleted, in row order
  std::vector<double> messages;        // ids of the live Msgs4 rows, sorted
  std::vector<double> deletedMessages;  // ids of the deleted Msgs4 rows, sorted
};

// Reads the rows of Folders4, Domains, MsgBoxes4, MsgsEnv4 and Msgs4.
// false, with `why`, when a row cannot be read or `stopping` turned true.
bool ReadStoreRows(CStorageProvider& provider, StoreRows& rows, const std::function<bool()>& stopping,
                   std::string& why);

// Folders and boxes without their rows:
//  - first, the domains and box rows MendDomainRows (domain_row_repair.h)
//    mends: a lost Domains row made again, a box's changed DOMAINID set back;
//  - the store's in-box and out-box whose MsgBoxes4 row or folder row is
//    lost are made anew with their fixed ids (first: no box's mail claims
//    their folders), the envelopes in them kept, the folder's next UID past
//    theirs;
//  - a folder envelopes name that has no row (its Folders4 row lost) is
//    made anew with its id, so its envelopes and the folders under it are
//    reached again: as the box's root folder when its id is the box's, as
//    the box's "Inbox" when the box (a user or postmaster box) has none and
//    it is the lowest such folder of the box, else as "Recovered folder
//    <id>" in the box's root (in the postmaster's box when the box is gone
//    too); its next UID past those of its envelopes;
//  - a folder whose parent is no folder, domain or 0, whose own parent no
//    envelope names, goes under the root folder of the box its mail belongs
//    to (its name kept unless the root has one like it, then its id added);
//  - the root folder of a box whose MsgBoxes4 row is lost (a folder under a
//    domain whose id is no box's) goes, with everything under it, into the
//    postmaster's box of that domain (or of the first domain that has one)
//    as "Recovered box <box@domain>"; one named as a system box of its
//    domain (message_domain.h: the postmaster's, command, null...) that the
//    domain lacks is that box's: the box is made anew over it instead.
// Each logged with what it holds. The number of folders given a home, or
// -1 when the rows cannot be read.
int FindFolderHomes(CMessageStore& store, StoreRows& rows, const StoreSay& say);

// Messages whose Msgs4 row is lost while envelopes name them: the row is
// made anew from the message's files (size, date, sender from the header)
// when they are whole; envelopes of a message that has neither its row nor
// whole files (a deletion whose removal of the envelope was lost) are
// deleted. Each kind counted in one line. The rows made anew, or -1.
int MendMessageRows(CMessageStore& store, StoreRows& rows, const StoreSay& say);

// An envelope whose message id a changed bit made that of another envelope
// of its folder (the folder lists one message twice, and the message one
// bit away has no live envelope): the envelope nearer in date to that
// message names it again, with a new UID of its folder, the envelope
// table's first form kept first (store/duplicate_keys.cpp). Each said; the
// envelopes mended, or -1.
int MendEnvelopeMessageIds(CMessageStore& store, StoreRows& rows, const StoreSay& say);

// A message of the store that no live envelope names and that no record of
// a commit or deletion under way proves unfinished goes back to the owners
// its envelope rows (deleted ones: no live one names it) name: an envelope
// in "Recovered messages", a folder of each owner's box (made when it has
// none). A row's owner is the box its BOX and DOMAIN name (an alias's
// destination for an alias) when that box's owner reads it (a user or
// postmaster box); a row naming another kind of box (a group, a list) or a
// name the store does not have names the box of the folder it lay in.
// Never another user: a message no row gives an owner goes to the
// postmaster's box of the domain a row names, else of the first domain that
// has one (made anew when no domain has one). A message whose files are
// missing, empty or never written whole (CMessage::AreFilesLost) holds no
// mail and is given no home (said). Logged. 1 when it has one.
int GiveMessageAHome(CMessageStore& store, StoreRows& rows, double id, const StoreSay& say);

// Message files no row names and no record proves unfinished (the walk
// over the files found them): each message's row made anew from its files
// (none for files that hold no mail) and the message given a home
// (GiveMessageAHome). The number given one.
int AdoptMessageFiles(CMessageStore& store, StoreRows& rows, const std::vector<double>& ids, const StoreSay& say);
