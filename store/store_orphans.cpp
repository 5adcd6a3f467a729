// store/store_orphans.cpp - homes for folders, boxes, messages and
// envelopes whose rows a table lost (store_orphans.h).
#include "store/store_orphans.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "platform/ole_date.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/domain_row_repair.h"
#include "store/envelope_codes.h"
#include "store/first_forms.h"
#include "store/folder_changes.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/message_domain.h"
#include "store/message_envelope_row.h"
#include "store/message_folder.h"
#include "store/message_box.h"
#include "store/message_store.h"
#include "store/provider_internal.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "store/store_log.h"
#include "store/store_rows_internal.h"
#include "store/text_internal.h"
#include "tables/d4all.h"

using store_internal::EachRow;
using store_rows::Count;
using store_rows::Text;

namespace store_rows {

std::string Text(Field4& field) {
  std::string text;
  ReadCharField(field, text);
  return text;
}

std::string Count(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace store_rows

namespace {

constexpr std::size_t kFolderNameWidth = 64;
constexpr const char kRecoveredMessages[] = "Recovered messages";

bool HasMessage(const StoreRows& rows, double id) {
  return std::binary_search(rows.messages.begin(), rows.messages.end(), id);
}

void AddMessageId(StoreRows& rows, double id) {
  rows.messages.insert(std::lower_bound(rows.messages.begin(), rows.messages.end(), id), id);
}

double DomainIdOf(const StoreRows& rows, const std::string& name) {
  for (const auto& [id, domain] : rows.domains) {
    if (store_text::EqualNoCase(domain, name)) return id;
  }
  return 0;
}

double BoxIdOf(const StoreRows& rows, double domain, const std::string& name) {
  for (const auto& [id, box] : rows.boxes) {
    if (box.domain == domain && store_text::EqualNoCase(box.name, name)) return id;
  }
  return 0;
}

// The box mail for a box lands in: an alias's destination (followed a few
// steps), else the box itself. An alias keeps its own address on the
// envelopes it routes on.
double MailBoxOf(CMessageStore& store, const StoreRows& rows, double boxId) {
  for (int step = 0; step < 8 && boxId != 0; ++step) {
    const auto box = rows.boxes.find(boxId);
    if (box == rows.boxes.end() || box->second.type != kBoxTypeAlias) return boxId;
    StoreHold<CMessageBox> held(&store, store.FindBox(boxId));
    const auto* alias = dynamic_cast<const CAliasMessageBox*>(held.get());
    const double next = alias != nullptr ? alias->GetDestinationBoxID() : 0;
    if (next == 0 || rows.boxes.count(next) == 0) return boxId;
    boxId = next;
  }
  return boxId;
}

std::string AddressOf(const StoreRows& rows, double boxId) {
  const auto box = rows.boxes.find(boxId);
  if (box == rows.boxes.end()) return "box " + FormatHexID(boxId);
  const auto domain = rows.domains.find(box->second.domain);
  return box->second.name + "@" + (domain != rows.domains.end() ? domain->second : FormatHexID(box->second.domain));
}

// Decision: mail whose box is gone, or whose envelope is gone, goes to the
// postmaster: the postmaster's box of the domain it was for, else of the
// first domain (lowest id) that has one. 0 when no domain has one.
double PostmasterOf(const StoreRows& rows, double domain) {
  double first = 0;
  double firstDomain = 0;
  for (const auto& [id, box] : rows.boxes) {
    if (box.type != kBoxTypePostmaster || rows.folders.count(id) == 0) continue;
    if (box.domain == domain) return id;
    if (first == 0 || box.domain < firstDomain) {
      first = id;
      firstDomain = box.domain;
    }
  }
  return first;
}

// A name no folder under the parent has (its id added when one has it),
// cut to the field.
std::string FreeName(const StoreRows& rows, double parent, const std::string& wanted, double id) {
  std::string name = wanted.substr(0, kFolderNameWidth);
  for (const auto& [otherId, other] : rows.folders) {
    if (otherId != id && other.parent == parent && store_text::EqualNoCase(other.name, name)) {
      const std::string suffix = " " + FormatHexID(id);
      return wanted.substr(0, kFolderNameWidth - suffix.size()) + suffix;
    }
  }
  return name;
}

// Keeps the table as it is before a home is made in it (first_forms.h);
// false (logged) when it cannot be, and the change is then left undone.
bool KeepTable(CStorageProvider& provider, StoreTable table, const std::string& what) {
  return KeepFirstForm(provider.GetStorePath() + GetStoreTableLayout(table).name + "." + kCode4DataExt, what);
}

// A folder row written with the id of one that was lost; its next UID past
// `lastUid`, the object counter past its id.
bool MakeFolderRow(CMessageStore& store, StoreRows& rows, double id, double parent, const std::string& name,
                   bool isSystem, uint32_t lastUid) {
  CStorageProvider* provider = store.GetProvider();
  if (!KeepTable(*provider, StoreTable::kFolders4, "a lost folder row made anew")) return false;
  CMessageFolder under(provider);
  under.SetID(parent);
  CMessageFolder made(provider);
  made.SetID(id);
  made.CMessageFolderItem::SetName(name);
  made.CMessageFolderItem::SetType(isSystem ? kFolderTypeSystem : 0);
  made.SetAttributes(isSystem ? kFolderAttributeSystem : 0);
  if (!under.AddFolder(&made)) return false;
  rows.folders[id] = StoreRows::Folder{static_cast<long>(made.GetRecordNumber()), parent, name};
  if (lastUid > 0 && provider->TakeFolderUIDRun(id, lastUid) == 0) return false;
  return provider->RaiseObjectCounter(id + 1) == 1;
}

// The folder's row given a new parent and name, under the row's lock.
bool MoveFolderRow(CStorageProvider& provider, StoreRows& rows, double id, double parent, const std::string& name) {
  if (!KeepTable(provider, StoreTable::kFolders4, "a folder given a home")) return false;
  StoreRows::Folder& folder = rows.folders[id];
  DATA4* data = provider.Table(StoreTable::kFolders4);
  Folders4Fields& f = provider.Folders();
  bool isWritten = d4go(data, folder.row) == 0 && d4lock(data, folder.row) == 0 && d4refreshRecord(data) == 0 &&
                   d4deleted(data) == 0 && f4double(f.id.field()) == id;
  if (isWritten) {
    f.parentId.assignDouble(parent);
    if (name != folder.name) f.name.assign(name.c_str());
  }
  if (provider.FinishChange(StoreTable::kFolders4, isWritten) != 1) return false;
  folder.parent = parent;
  folder.name = name;
  return true;
}

// The rows of Folders4 read again (after a box was made with its folders).
bool RereadFolders(CStorageProvider& provider, StoreRows& rows) {
  Folders4Fields& f = provider.Folders();
  std::map<double, StoreRows::Folder> folders;
  std::string why;
  if (!EachRow(provider, StoreTable::kFolders4, {}, why, [&](long row, bool deleted) {
        if (!deleted) folders[f4double(f.id.field())] = StoreRows::Folder{row, f4double(f.parentId.field()), Text(f.name)};
      })) {
    return false;
  }
  rows.folders.swap(folders);
  return true;
}

// A system box of the domain (message_domain.h) made anew: over `root`,
// its root folder, when that stood while the box row was lost (its tree is
// its own again), else as a new box with its folders. Its password is empty,
// as a new domain's; a box that passes its mail on gets the id of its
// destination box of the domain. Its id, or 0 when it cannot be made.
double RemakeSystemBox(CMessageStore& store, StoreRows& rows, double domain, const DomainSystemBox& kind, double root,
                       const StoreSay& say) {
  const std::string address = std::string(kind.box) + "@" + rows.domains[domain];
  if (!KeepTable(*store.GetProvider(), StoreTable::kMsgBoxes4, "a lost system box made anew") ||
      !KeepTable(*store.GetProvider(), StoreTable::kFolders4, "a lost system box made anew")) {
    say(false, "The box " + address + " has no row (lost from MsgBoxes4) and cannot be made anew: the tables' first "
                                      "forms cannot be kept aside");
    return 0;
  }
  StoreHold<CMessageDomain> held(&store, store.FindDomain(domain));
  StoreHold<CMessageBox> box(&store, held ? held->NewBox(kind.type) : nullptr);
  bool isMade = static_cast<bool>(box);
  if (isMade) {
    box->SetName(kind.displayName);
    box->SetBox(kind.box);
    static_cast<void>(box->SetPassword(""));  // an empty password always fits
    if (kind.destination != nullptr) {
      const double target = BoxIdOf(rows, domain, kind.destination);
      std::memset(box->GetData(), 0, kBoxDataWidth);
      std::memcpy(box->GetData() + kAliasDestinationOffset, &target, sizeof target);
    }
    if (root != 0) box->SetID(root);
    isMade = root != 0 ? held->RestoreBoxRow(held.get(), box.get()) == 1 &&
                             store.GetProvider()->RaiseObjectCounter(root + 1) == 1
                       : held->AddBox(box.get(), false) == 1;
  }
  if (!isMade || !RereadFolders(*store.GetProvider(), rows)) {
    say(false, "The box " + address + " has no row (lost from MsgBoxes4) and cannot be made anew");
    return 0;
  }
  rows.boxes[box->GetID()] = StoreRows::Box{domain, kind.box, kind.type};
  say(true, "The box " + address + " had no row (lost from MsgBoxes4): made anew" +
                (root != 0 ? std::string(" over its folders, which stood,") : std::string(" with its folders,")) +
                (kind.type == kBoxTypePostmaster ? " without a password (set one to read what was given to it)"
                                                 : " as a new domain has it"));
  return box->GetID();
}

const DomainSystemBox& PostmasterKind() {
  for (const DomainSystemBox& kind : DomainSystemBoxes()) {
    if (kind.type == kBoxTypePostmaster) return kind;
  }
  return DomainSystemBoxes().front();
}

double RemakePostmaster(CMessageStore& store, StoreRows& rows, double domain, double root, const StoreSay& say) {
  return RemakeSystemBox(store, rows, domain, PostmasterKind(), root, say);
}

// The system box of the domain a lost box's root folder of that name was:
// null when the name is no system box's or the domain has a box of its
// kind (an alias, of which a domain may have many, only by its name: its
// root's name is then another folder's).
const DomainSystemBox* LostSystemBox(const StoreRows& rows, double domain, const std::string& name) {
  for (const DomainSystemBox& kind : DomainSystemBoxes()) {
    if (!store_text::EqualNoCase(name, kind.box)) continue;
    const bool hasOne = kind.type != kBoxTypeAlias && std::any_of(rows.boxes.begin(), rows.boxes.end(), [&](const auto& box) {
      return box.second.type == kind.type && box.second.domain == domain;
    });
    return hasOne ? nullptr : &kind;
  }
  return nullptr;
}

// A root folder of the domain named "postmaster" that no box row holds:
// the postmaster's tree, which lost its row. 0 when there is none.
double LostPostmasterRoot(const StoreRows& rows, double domain) {
  for (const auto& [id, folder] : rows.folders) {
    if (folder.parent == domain && rows.boxes.count(id) == 0 && store_text::EqualNoCase(folder.name, "postmaster")) {
      return id;
    }
  }
  return 0;
}

// The postmaster's box of the domain (PostmasterOf); when no domain has
// one, that of the domain asked for (else of the first domain) made anew.
double PostmasterOrNew(CMessageStore& store, StoreRows& rows, double domain, const StoreSay& say) {
  if (const double found = PostmasterOf(rows, domain); found != 0) return found;
  const double domainId = rows.domains.count(domain) != 0 ? domain : rows.domains.empty() ? 0 : rows.domains.begin()->first;
  if (domainId == 0) return 0;
  return RemakePostmaster(store, rows, domainId, LostPostmasterRoot(rows, domainId), say);
}

// The box and domain an envelope row names.
std::pair<std::string, std::string> EnvelopeAddress(CStorageProvider& provider, long row) {
  DATA4* data = provider.Table(StoreTable::kMsgsEnv4);
  if (d4go(data, row) != 0) {
    provider.ClearEngineError();
    return {};
  }
  MsgsEnv4Fields& e = provider.Envelopes();
  return {Text(e.box), Text(e.domain)};
}

// The folders below `top` (itself included) and the envelopes in them.
std::pair<long, long> TreeSize(const StoreRows& rows, double top) {
  std::set<double> tree{top};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [id, folder] : rows.folders) {
      if (tree.count(folder.parent) != 0 && tree.insert(id).second) grew = true;
    }
  }
  long envelopes = 0;
  for (const StoreRows::Envelope& e : rows.envelopes) {
    if (!e.isDeleted && tree.count(e.parent) != 0) ++envelopes;
  }
  return {static_cast<long>(tree.size()), envelopes};
}

// The store's queue boxes (the in-box and the out-box) whose MsgBoxes4 row
// or whose folder's Folders4 row is lost: made anew with their fixed ids,
// as a new store has them, so that mail is taken and routed again; the
// envelopes waiting in them stay theirs, the folder's next UID past theirs.
int RemakeQueueBoxes(CMessageStore& store, StoreRows& rows, const StoreSay& say) {
  struct Queue {
    const char* name;
    double id;
    const char* what;
  };
  constexpr Queue kQueues[] = {{kInBoxName, kInBoxId, "in-box"}, {kOutBoxName, kOutBoxId, "out-box"}};
  int made = 0;
  for (const Queue& queue : kQueues) {
    const std::string queueName = std::string("the store's ") + queue.what + " (" + queue.name + ")";
    const std::string what = "The" + queueName.substr(3);
    const bool hasBox = std::any_of(rows.boxes.begin(), rows.boxes.end(), [&queue](const auto& box) {
      return box.second.domain == 0 && store_text::EqualNoCase(box.second.name, queue.name);
    });
    uint32_t lastUid = 0;
    long envelopes = 0;
    for (const StoreRows::Envelope& e : rows.envelopes) {
      if (e.isDeleted || e.parent != queue.id) continue;
      lastUid = std::max(lastUid, e.uid);
      ++envelopes;
    }
    const std::string holding = "; the " + Count(envelopes, "envelope", "envelopes") + " in it are its again";
    if (!hasBox && rows.boxes.count(queue.id) != 0) {
      say(false, what + " has no row in MsgBoxes4, and its id " + FormatHexID(queue.id) + " is that of " +
                     AddressOf(rows, queue.id) + ": it cannot be made anew");
    } else if (!hasBox) {
      CMessageBox box(store.GetProvider());
      box.SetID(queue.id);
      box.SetBox(queue.name);
      box.SetType(kBoxTypeQueue);
      static_cast<void>(box.SetPassword(""));  // an empty password always fits
      std::memset(box.GetData(), 0, kBoxDataWidth);
      CMessageFolder table(store.GetProvider());
      if (!KeepTable(*store.GetProvider(), StoreTable::kMsgBoxes4, "a lost queue box made anew") ||
          table.RestoreBoxRow(nullptr, &box) != 1) {
        say(false, what + " has no row (lost from MsgBoxes4) and cannot be made anew: no mail is " +
                       (queue.id == kInBoxId ? "taken" : "routed") + " until it is");
      } else {
        rows.boxes[queue.id] = StoreRows::Box{0, queue.name, kBoxTypeQueue};
        ++made;
        say(true, what + " had no row (lost from MsgBoxes4): made anew" + holding);
      }
    }
    if (rows.folders.count(queue.id) != 0) continue;
    if (!MakeFolderRow(store, rows, queue.id, 0, queue.name, true, lastUid)) {
      say(false, "The folder of " + queueName + " has no row (lost from Folders4) and cannot be made anew");
      continue;
    }
    ++made;
    say(true, "The folder of " + queueName + " had no row (lost from Folders4): made anew" + holding);
  }
  return made;
}

// Folders envelopes name that have no row: made anew (store_orphans.h).
int RemakeLostFolders(CMessageStore& store, StoreRows& rows, const StoreSay& say) {
  CStorageProvider& provider = *store.GetProvider();
  struct Lost {
    std::vector<long> rows;  // the first envelope rows naming it
    uint32_t lastUid = 0;
    long envelopes = 0;
  };
  constexpr std::size_t kRowsAsked = 64;
  std::map<double, Lost> lost;
  for (const StoreRows::Envelope& e : rows.envelopes) {
    if (e.isDeleted || e.parent == 0 || rows.folders.count(e.parent) != 0 || rows.domains.count(e.parent) != 0) continue;
    Lost& l = lost[e.parent];
    if (l.rows.size() < kRowsAsked) l.rows.push_back(e.row);
    l.lastUid = std::max(l.lastUid, e.uid);
    ++l.envelopes;
  }
  int made = 0;
  std::set<double> gaveInbox;
  for (const auto& [id, l] : lost) {
    // Decision: the folder belongs to the box most of its envelopes name
    // (an alias's destination for an alias), or, when none names a box of
    // the store, to the domain of the first.
    std::map<double, long> votes;
    std::string domainName;
    std::string boxName;
    for (long row : l.rows) {
      const auto [rowBox, rowDomain] = EnvelopeAddress(provider, row);
      if (domainName.empty()) {
        domainName = rowDomain;
        boxName = rowBox;
      }
      const double rowDomainId = DomainIdOf(rows, rowDomain);
      const double rowBoxId = rowDomainId != 0 ? MailBoxOf(store, rows, BoxIdOf(rows, rowDomainId, rowBox)) : 0;
      if (rowBoxId != 0) ++votes[rowBoxId];
    }
    double box = 0;
    for (const auto& [candidate, count] : votes) {
      if (box == 0 || count > votes[box]) box = candidate;
    }
    if (box != 0) {
      boxName = rows.boxes[box].name;
      domainName = rows.domains[rows.boxes[box].domain];
    }
    const double domain = box != 0 ? rows.boxes[box].domain : DomainIdOf(rows, domainName);
    const std::string what = "Folder " + FormatHexID(id) + ", named by " + Count(l.envelopes, "envelope", "envelopes") +
                             " of " + boxName + "@" + domainName + ", has no row (lost from Folders4)";
    double parent = 0;
    std::string name;
    bool isSystem = false;
    if (box != 0 && id == box) {
      parent = domain;
      name = rows.boxes[box].name;
      isSystem = true;
    } else if (box != 0) {
      // The box's root folder first, when its row went too.
      if (rows.folders.count(box) == 0 &&
          !MakeFolderRow(store, rows, box, domain, rows.boxes[box].name, true, 0)) {
        say(false, what + ": the root folder of " + AddressOf(rows, box) + " cannot be made anew");
        continue;
      }
      parent = box;
      const unsigned type = rows.boxes[box].type;
      bool hasInbox = false;
      for (const auto& [otherId, other] : rows.folders) {
        if (other.parent == box && store_text::EqualNoCase(other.name, "Inbox")) hasInbox = true;
      }
      isSystem = !hasInbox && gaveInbox.count(box) == 0 && (type == kBoxTypeUser || type == kBoxTypePostmaster);
      name = isSystem ? "Inbox" : FreeName(rows, box, "Recovered folder " + FormatHexID(id), id);
      if (isSystem) gaveInbox.insert(box);
    } else {
      parent = PostmasterOrNew(store, rows, domain, say);
      name = FreeName(rows, parent, "Recovered folder " + FormatHexID(id) + " of " + boxName + "@" + domainName, id);
      if (parent == 0) {
        say(false, what + " and so has its box: no postmaster's box to put it in; left as it is");
        continue;
      }
    }
    if (!MakeFolderRow(store, rows, id, parent, name, isSystem, l.lastUid)) {
      say(false, what + ": it cannot be made anew");
      continue;
    }
    ++made;
    const auto [folders, envelopes] = TreeSize(rows, id);
    say(true, what + ": made anew as \"" + name + "\" " +
                  (parent == domain ? std::string("(the box's root folder)") : "in the root folder of " + AddressOf(rows, parent)) +
                  "; " + Count(envelopes, "envelope", "envelopes") + " and " +
                  Count(folders - 1, "folder", "folders") + " below it are reached again");
  }
  return made;
}

// Folders whose parent is no folder, domain or 0: under their box's root.
int AttachOrphanFolders(CMessageStore& store, StoreRows& rows, const StoreSay& say) {
  CStorageProvider& provider = *store.GetProvider();
  std::map<double, double> orphans;  // folder id -> missing parent
  for (const auto& [id, folder] : rows.folders) {
    if (folder.parent != 0 && rows.folders.count(folder.parent) == 0 && rows.domains.count(folder.parent) == 0) {
      orphans[id] = folder.parent;
    }
  }
  if (orphans.empty()) return 0;
  // Which box an orphan's mail belongs to: the box its envelopes (and those
  // of the folders below it) name.
  auto topOf = [&](double id) {
    for (int depth = 0; depth < 256 && orphans.count(id) == 0; ++depth) {
      const auto it = rows.folders.find(id);
      if (it == rows.folders.end()) return 0.0;
      id = it->second.parent;
    }
    return orphans.count(id) != 0 ? id : 0.0;
  };
  std::map<double, double> owner;  // orphan -> box id
  for (const StoreRows::Envelope& e : rows.envelopes) {
    if (e.isDeleted) continue;
    const double top = topOf(e.parent);
    if (top == 0 || owner.count(top) != 0) continue;
    const auto [boxName, domainName] = EnvelopeAddress(provider, e.row);
    const double domain = DomainIdOf(rows, domainName);
    const double box = domain != 0 ? MailBoxOf(store, rows, BoxIdOf(rows, domain, boxName)) : 0;
    if (box != 0) owner[top] = box;
  }
  int attached = 0;
  for (const auto& [id, parent] : orphans) {
    const StoreRows::Folder folder = rows.folders[id];
    const std::string what = "Folder " + FormatHexID(id) + " \"" + folder.name + "\" has no parent (folder " +
                             FormatHexID(parent) + " is missing)";
    const auto box = owner.find(id);
    if (box == owner.end() || rows.folders.count(box->second) == 0 || box->second == id) {
      say(false, what + " and holds no mail of a known box: left as it is");
      continue;
    }
    // Decision: an orphan goes under its box's root folder, its name kept
    // unless a folder there has it already; then its id is added.
    const std::string name = FreeName(rows, box->second, folder.name, id);
    if (!MoveFolderRow(provider, rows, id, box->second, name)) {
      say(false, what + ": it cannot be attached to the root folder of " + AddressOf(rows, box->second));
      continue;
    }
    ++attached;
    say(true, what + ": attached to the root folder of " + AddressOf(rows, box->second) +
                  (name != folder.name ? " as \"" + name + "\"" : std::string()));
  }
  return attached;
}

// Root folders of boxes whose row is lost: into the postmaster's box.
int AdoptLostBoxes(CMessageStore& store, StoreRows& rows, const StoreSay& say) {
  CStorageProvider& provider = *store.GetProvider();
  std::vector<double> roots;
  for (const auto& [id, folder] : rows.folders) {
    if (rows.domains.count(folder.parent) != 0 && rows.boxes.count(id) == 0) roots.push_back(id);
  }
  int adopted = 0;
  for (double id : roots) {
    // The postmaster's own root, its box made anew over it meanwhile.
    if (rows.boxes.count(id) != 0) continue;
    const StoreRows::Folder folder = rows.folders[id];
    // Decision: every domain keeps its system boxes (its postmaster's box
    // among them): one that lost its row is made anew over its tree rather
    // than given to a postmaster, so that mail for it is served as before.
    if (const DomainSystemBox* kind = LostSystemBox(rows, folder.parent, folder.name);
        kind != nullptr && RemakeSystemBox(store, rows, folder.parent, *kind, id, say) != 0) {
      ++adopted;
      continue;
    }
    const std::string address = folder.name + "@" + rows.domains[folder.parent];
    const auto [folders, envelopes] = TreeSize(rows, id);
    const std::string what = "Box " + FormatHexID(id) + " " + address + " has no row (lost from MsgBoxes4); its " +
                             Count(folders, "folder", "folders") + " and " + Count(envelopes, "envelope", "envelopes");
    const double postmaster = PostmasterOrNew(store, rows, folder.parent, say);
    if (postmaster == id) continue;  // the lost box was the postmaster's: made anew over its tree
    if (postmaster == 0) {
      say(false, what + " stay where they are: no postmaster's box to put them in");
      continue;
    }
    const std::string name = FreeName(rows, postmaster, "Recovered box " + address, id);
    if (!MoveFolderRow(provider, rows, id, postmaster, name)) {
      say(false, what + " cannot be moved into the box of " + AddressOf(rows, postmaster));
      continue;
    }
    ++adopted;
    say(true, what + " are in \"" + name + "\" of " + AddressOf(rows, postmaster) + " now");
  }
  return adopted;
}

// Boxes whose root folder has no row: the root made anew, so that the
// folders under it are reached again.
int RemakeBoxRoots(CMessageStore& store, StoreRows& rows, const StoreSay& say) {
  int made = 0;
  const std::map<double, StoreRows::Box> boxes = rows.boxes;
  for (const auto& [id, box] : boxes) {
    if (rows.folders.count(id) != 0 || rows.domains.count(box.domain) == 0) continue;
    const std::string what = "The root folder of " + AddressOf(rows, id) + " has no row (lost from Folders4)";
    if (!MakeFolderRow(store, rows, id, box.domain, box.name, true, 0)) {
      say(false, what + ": it cannot be made anew");
      continue;
    }
    ++made;
    say(true, what + ": made anew");
  }
  return made;
}

// User and postmaster boxes without an Inbox (its row lost while no
// envelope named it): an Inbox made anew, and the mail delivered into the
// box's root folder meanwhile (which neither POP3 nor IMAP shows) moved
// into it.
int GiveInboxes(CMessageStore& store, StoreRows& rows, const StoreSay& say) {
  CStorageProvider& provider = *store.GetProvider();
  int made = 0;
  std::set<double> withInbox;
  for (const auto& [id, folder] : rows.folders) {
    if (store_text::EqualNoCase(folder.name, "Inbox")) withInbox.insert(folder.parent);
  }
  const std::map<double, StoreRows::Box> boxes = rows.boxes;
  for (const auto& [boxId, box] : boxes) {
    if ((box.type != kBoxTypeUser && box.type != kBoxTypePostmaster) || rows.folders.count(boxId) == 0) continue;
    if (withInbox.count(boxId) != 0) continue;
    const std::string what = AddressOf(rows, boxId) + " had no Inbox (its row lost from Folders4)";
    const double inboxId = provider.GetNextObjectID();
    if (inboxId == 0 || !MakeFolderRow(store, rows, inboxId, boxId, "Inbox", true, 0)) {
      say(false, what + ": it cannot be made anew");
      continue;
    }
    ++made;
    StoreHold<CMessageFolder> root(&store, store.FindFolder(boxId));
    StoreHold<CMessageFolder> inbox(&store, store.FindFolder(inboxId));
    long moved = 0;
    long stayed = 0;
    const bool isKept = KeepTable(provider, StoreTable::kMsgsEnv4, "envelopes moved into a box's new Inbox");
    for (StoreRows::Envelope& e : rows.envelopes) {
      if (e.isDeleted || e.parent != boxId) continue;
      if (!isKept) {
        ++stayed;
        continue;
      }
      StoreHold<CMessageEnvelope> envelope(&store, root ? root->FindEnvelope(static_cast<unsigned long>(e.uid)) : nullptr);
      if (envelope && inbox && root->MoveEnvelope(envelope.get(), inbox.get()) == 1) {
        e.parent = inboxId;
        e.uid = static_cast<uint32_t>(envelope->GetFolderUID());
        ++moved;
      } else {
        ++stayed;
      }
    }
    say(stayed == 0, what + ": made anew" +
                         (moved + stayed > 0 ? "; " + Count(moved, "envelope", "envelopes") +
                                                   " delivered into its root folder meanwhile moved into it" +
                                                   (stayed > 0 ? ", " + std::to_string(stayed) + " could not be" : "")
                                             : std::string()));
  }
  return made;
}

// The row of a message made anew from its files.
bool WriteMessageRowFromFiles(CStorageProvider& provider, CMessage& message) {
  namespace fs = std::filesystem;
  std::error_code error;
  double size = 0;
  int64_t written = 0;
  for (const std::string& path : {message.Header().GetFilePath(), message.GetPath()}) {
    const auto bytes = fs::file_size(path, error);
    if (!error) size += static_cast<double>(bytes);
    const auto time = fs::last_write_time(path, error);
    if (!error) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time).time_since_epoch());
      written = std::max<int64_t>(written, seconds.count());
    }
  }
  double date = platform::OleDateNow();
  if (written > 0) static_cast<void>(platform::OleDateFromUnixTime(written, date));
  std::string sender = store_text::Trimmed(message.GetFromInternetHeader("Return-Path:"));
  if (sender.size() >= 2 && sender.front() == '<' && sender.back() == '>') sender = sender.substr(1, sender.size() - 2);
  if (sender.empty()) sender = message.GetInternetFrom();
  if (!KeepTable(provider, StoreTable::kMsgs4, "a lost message row made anew from its files")) return false;
  DATA4* data = provider.Table(StoreTable::kMsgs4);
  if (d4appendStart(data) != 0) {
    provider.ClearEngineError();
    return false;
  }
  d4blank(data);
  Msgs4Fields& f = provider.Msgs();
  f.msgId.assignDouble(message.GetMessageID());
  AssignRawDate(f.date, date);
  f.from.assign(sender.c_str());
  f.errorsTo.assign("");
  f.size.assignDouble(size);
  f.type.assignLong(0);
  f.pstat.assignLong(0);
  f.encrypted.assignLong(0);
  return provider.FinishChange(StoreTable::kMsgs4, d4append(data) == 0) == 1;
}

// Deletes a live envelope row that still holds the message.
bool DeleteEnvelopeRow(CStorageProvider& provider, StoreRows::Envelope& e) {
  if (!KeepTable(provider, StoreTable::kMsgsEnv4, "an envelope row taken out")) return false;
  DATA4* data = provider.Table(StoreTable::kMsgsEnv4);
  MsgsEnv4Fields& f = provider.Envelopes();
  bool isDeleted = d4go(data, e.row) == 0 && d4lock(data, e.row) == 0 && d4refreshRecord(data) == 0 &&
                   d4deleted(data) == 0 && f4double(f.msgId.field()) == e.message;
  if (isDeleted) isDeleted = f4memoAssignN(f.extraHead.field(), "", 0) == 0 && d4delete(data) == 0;
  if (provider.FinishChange(StoreTable::kMsgsEnv4, isDeleted) != 1) return false;
  e.isDeleted = true;
  NoteFolderChanged(provider.GetStorePath(), e.parent);
  return true;
}

std::string IdList(const std::vector<double>& ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size() && i < 10; ++i) text += (i == 0 ? "M" : ", M") + FormatHexID(ids[i]);
  if (ids.size() > 10) text += ", ...";
  return text;
}

// The box a folder lies in: the root its parents lead up to, below a
// domain. 0 when the chain breaks.
double BoxOfFolder(const StoreRows& rows, double folder) {
  for (int depth = 0; depth < 256; ++depth) {
    const auto it = rows.folders.find(folder);
    if (it == rows.folders.end()) return 0;
    if (rows.domains.count(it->second.parent) != 0) return rows.boxes.count(folder) != 0 ? folder : 0;
    folder = it->second.parent;
  }
  return 0;
}

// Whether the box is one whose owner reads its mail (POP3, IMAP).
bool IsReadersBox(const StoreRows& rows, double box) {
  const auto it = rows.boxes.find(box);
  return it != rows.boxes.end() && (it->second.type == kBoxTypeUser || it->second.type == kBoxTypePostmaster);
}

// The owners the envelope rows of a message name, live or deleted, in the
// order of their rows: the box a row's BOX and DOMAIN name (an alias's
// destination for an alias) when its owner reads its mail; for a row that
// names another kind of box or none of the store (a group's copy, a list's,
// mail for a name the domain does not have), the box of the folder the row
// lay in, when that is a reader's. `namedDomain` gets the first domain of
// the store a row names (0 when none does).
std::vector<double> OwnersOf(CMessageStore& store, const StoreRows& rows, double id, double* namedDomain) {
  CStorageProvider& provider = *store.GetProvider();
  std::vector<double> owners;
  *namedDomain = 0;
  for (const StoreRows::Envelope& e : rows.envelopes) {
    if (e.message != id) continue;
    const auto [boxName, domainName] = EnvelopeAddress(provider, e.row);
    const double domain = DomainIdOf(rows, domainName);
    if (*namedDomain == 0) *namedDomain = domain;
    double owner = domain != 0 ? MailBoxOf(store, rows, BoxIdOf(rows, domain, boxName)) : 0;
    if (!IsReadersBox(rows, owner)) owner = BoxOfFolder(rows, e.parent);
    if (IsReadersBox(rows, owner) && std::find(owners.begin(), owners.end(), owner) == owners.end()) {
      owners.push_back(owner);
    }
  }
  return owners;
}

// An envelope of the message, for the box, in its "Recovered messages"
// (made when the box has none). Empty when added, else what failed.
std::string AddRecoveredEnvelope(CMessageStore& store, StoreRows& rows, double box, CMessage& message) {
  double folder = 0;
  for (const auto& [folderId, row] : rows.folders) {
    if (row.parent == box && row.name == kRecoveredMessages) folder = folderId;
  }
  if (!KeepTable(*store.GetProvider(), StoreTable::kFolders4, "a message given a home") ||
      !KeepTable(*store.GetProvider(), StoreTable::kMsgsEnv4, "a message given a home")) {
    return "the tables' first forms cannot be kept aside";
  }
  StoreHold<CMessageFolder> home(&store, folder != 0 ? store.FindFolder(folder) : store.NewFolder());
  if (!home) return std::string("the folder \"") + kRecoveredMessages + "\" cannot be had";
  if (folder == 0) {
    CMessageFolder root(store.GetProvider());
    root.SetID(box);
    home->CMessageFolderItem::SetName(FreeName(rows, box, kRecoveredMessages, home->GetID()));
    if (!root.AddFolder(home.get())) return std::string("the folder \"") + kRecoveredMessages + "\" cannot be made";
    rows.folders[home->GetID()] =
        StoreRows::Folder{static_cast<long>(home->GetRecordNumber()), box, home->CMessageFolderItem::GetName()};
  }
  StoreHold<CMessageEnvelope> envelope(&store, home->NewEnvelope());
  if (!envelope) return "no envelope can be made";
  const StoreRows::Box& owner = rows.boxes[box];
  envelope->SetMessageID(message.GetMessageID());
  envelope->SetBox(owner.name);
  envelope->SetDomainName(rows.domains[owner.domain]);
  envelope->SetState(kEnvelopeStateNew);
  envelope->SetType(kEnvelopeTypeMail);
  envelope->SetCreateDate(message.GetCreateDate());
  if (!home->AddEnvelope(envelope.get())) {
    return std::string("no envelope can be added for it in \"") + kRecoveredMessages + "\"";
  }
  rows.envelopes.push_back(StoreRows::Envelope{message.GetMessageID(), home->GetID(),
                                               static_cast<uint32_t>(envelope->GetFolderUID()),
                                               static_cast<int32_t>(envelope->GetRecordNumber()), false});
  return {};
}

}  // namespace

bool ReadStoreRows(CStorageProvider& provider, StoreRows& rows, const std::function<bool()>& stopping,
                   std::string& why) {
  rows = StoreRows{};
  Folders4Fields& f = provider.Folders();
  DomainsFields& d = provider.Domains();
  MsgBoxes4Fields& b = provider.Boxes();
  MsgsEnv4Fields& e = provider.Envelopes();
  Msgs4Fields& m = provider.Msgs();
  bool isRead = EachRow(provider, StoreTable::kFolders4, stopping, why, [&](long row, bool deleted) {
    if (!deleted) rows.folders[f4double(f.id.field())] = StoreRows::Folder{row, f4double(f.parentId.field()), Text(f.name)};
  });
  isRead = isRead && EachRow(provider, StoreTable::kDomains, stopping, why, [&](long row, bool deleted) {
    if (deleted) return;
    rows.domains[f4double(d.id.field())] = Text(d.name);
    rows.domainRows[f4double(d.id.field())] = row;
  });
  isRead = isRead && EachRow(provider, StoreTable::kMsgBoxes4, stopping, why, [&](long row, bool deleted) {
    if (deleted) return;
    rows.boxes[f4double(b.id.field())] = StoreRows::Box{f4double(b.domainId.field()), Text(b.box),
                                                        static_cast<unsigned>(f4long(b.type.field())), row};
  });
  isRead = isRead && EachRow(provider, StoreTable::kMsgsEnv4, stopping, why, [&](long row, bool deleted) {
    rows.envelopes.push_back(StoreRows::Envelope{f4double(e.msgId.field()), f4double(e.parentId.field()),
                                                 static_cast<uint32_t>(f4long(e.folderUid.field())),
                                                 static_cast<int32_t>(row), deleted});
  });
  isRead = isRead && EachRow(provider, StoreTable::kMsgs4, stopping, why, [&](long, bool deleted) {
    (deleted ? rows.deletedMessages : rows.messages).push_back(f4double(m.msgId.field()));
  });
  std::sort(rows.messages.begin(), rows.messages.end());
  std::sort(rows.deletedMessages.begin(), rows.deletedMessages.end());
  return isRead;
}

int FindFolderHomes(CMessageStore& store, StoreRows& rows, const StoreSay& say) try {
  const CFirstFormRun firstForms;
  // The queue boxes first: their folders' ids are fixed, and no box's mail
  // makes them anew as a folder of its own.
  // The domains first: a box and its folders are reached only through them.
  const int domains = std::max(0, MendDomainRows(store, rows, say));
  const int queues = RemakeQueueBoxes(store, rows, say);
  const int made = RemakeLostFolders(store, rows, say);
  const int roots = RemakeBoxRoots(store, rows, say);
  const int attached = AttachOrphanFolders(store, rows, say);
  const int adopted = AdoptLostBoxes(store, rows, say);
  const int inboxes = GiveInboxes(store, rows, say);
  return domains + queues + made + roots + attached + adopted + inboxes;
} catch (...) {
  StoreLogCaught("FindFolderHomes");
  return -1;
}

int MendMessageRows(CMessageStore& store, StoreRows& rows, const StoreSay& say) try {
  const CFirstFormRun firstForms;
  CStorageProvider& provider = *store.GetProvider();
  std::vector<double> rowless;
  for (const StoreRows::Envelope& e : rows.envelopes) {
    if (!e.isDeleted && !HasMessage(rows, e.message)) rowless.push_back(e.message);
  }
  std::sort(rowless.begin(), rowless.end());
  rowless.erase(std::unique(rowless.begin(), rowless.end()), rowless.end());
  std::vector<double> remade;
  std::vector<double> gone;
  std::vector<double> failed;
  for (double id : rowless) {
    CMessage message(provider.GetStorePath());
    message.Initialize(id);
    if (!message.AreFilesLost()) {
      if (WriteMessageRowFromFiles(provider, message)) {
        AddMessageId(rows, id);
        remade.push_back(id);
      } else {
        failed.push_back(id);
      }
      continue;
    }
    bool isDropped = true;
    for (StoreRows::Envelope& e : rows.envelopes) {
      if (!e.isDeleted && e.message == id && !DeleteEnvelopeRow(provider, e)) isDropped = false;
    }
    (isDropped ? gone : failed).push_back(id);
  }
  if (!remade.empty()) {
    say(true, Count(static_cast<long>(remade.size()), "message", "messages") +
                  " named by envelopes had no row (lost from Msgs4): made anew from their files (" + IdList(remade) + ")");
  }
  if (!gone.empty()) {
    say(true, "The envelopes of " + Count(static_cast<long>(gone.size()), "message", "messages") +
                  " that are gone, row and files (a deletion cut short before it removed them), were removed (" +
                  IdList(gone) + ")");
  }
  if (!failed.empty()) {
    say(false, "The rows of " + Count(static_cast<long>(failed.size()), "message", "messages") +
                   " named by envelopes cannot be made anew or their envelopes removed (" + IdList(failed) + ")");
  }
  return static_cast<int>(remade.size());
} catch (...) {
  StoreLogCaught("MendMessageRows");
  return -1;
}

int GiveMessageAHome(CMessageStore& store, StoreRows& rows, double id, const StoreSay& say) try {
  const CFirstFormRun firstForms;
  const std::string what = "Message M" + FormatHexID(id) +
                           " has no live envelope, and no record of a commit or deletion under way names it";
  // A message whose files were never written whole holds no mail (a crash
  // before its commit ended): no one is given it.
  {
    CMessage files(store.GetProvider()->GetStorePath());
    files.Initialize(id);
    if (files.HoldsNoMail()) {
      say(false, what + ": its files are missing, empty or never written whole; no home given");
      return 0;
    }
  }
  double namedDomain = 0;
  std::vector<double> owners = OwnersOf(store, rows, id, &namedDomain);
  if (owners.empty()) {
    const double postmaster = PostmasterOrNew(store, rows, namedDomain, say);
    if (postmaster == 0) {
      say(false, what + ": no postmaster's box to give it to; kept as it is");
      return 0;
    }
    owners.push_back(postmaster);
  }
  StoreHold<CMessage> message(&store, store.FindMessage(id));
  if (!message) {
    say(false, what + ": it cannot be read; kept as it is");
    return 0;
  }
  std::string given;
  for (double owner : owners) {
    const std::string fault = AddRecoveredEnvelope(store, rows, owner, *message);
    if (!fault.empty()) {
      say(false, what + ": " + fault + " in the box of " + AddressOf(rows, owner) + "; kept as it is");
      continue;
    }
    given += (given.empty() ? "" : ", ") + AddressOf(rows, owner);
  }
  if (given.empty()) return 0;
  say(true, what + ": kept, in \"" + kRecoveredMessages + "\" of " + given);
  return 1;
} catch (...) {
  StoreLogCaught("GiveMessageAHome");
  return 0;
}

int AdoptMessageFiles(CMessageStore& store, StoreRows& rows, const std::vector<double>& ids, const StoreSay& say) try {
  const CFirstFormRun firstForms;
  CStorageProvider& provider = *store.GetProvider();
  int adopted = 0;
  for (double id : ids) {
    if (!HasMessage(rows, id)) {
      CMessage message(provider.GetStorePath());
      message.Initialize(id);
      if (message.AreFilesLost()) continue;  // no mail in them
      if (!WriteMessageRowFromFiles(provider, message)) {
        say(false, "Message M" + FormatHexID(id) + " has files and no row; its row cannot be made anew");
        continue;
      }
      AddMessageId(rows, id);
      say(true, "Message M" + FormatHexID(id) + " had files and no row: its row was made anew from them");
    }
    adopted += GiveMessageAHome(store, rows, id, say);
  }
  return adopted;
} catch (...) {
  StoreLogCaught("AdoptMessageFiles");
  return 0;
}
