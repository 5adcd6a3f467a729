// store/folder_orphans.cpp - folders whose parent row is missing, attached
// again to their box's root folder (folder_orphans.h).
#include "store/folder_orphans.h"

#include <map>
#include <set>
#include <vector>

#include "store/storage_provider.h"
#include "store/store_log.h"
#include "store/text_internal.h"
#include "tables/d4all.h"

namespace {

struct FolderRow {
  long row = 0;
  double parent = 0;
  std::string name;
};

// Reads every live row of the table into `take`; false when a row cannot
// be read.
template <typename Take>
bool EachLiveRow(CStorageProvider& provider, StoreTable table, Take take) {
  DATA4* data = provider.Table(table);
  const long count = d4recCount(data);
  for (long row = 1; row <= count; ++row) {
    if (d4go(data, row) != 0) {
      provider.ClearEngineError();
      return false;
    }
    if (d4deleted(data) == 0) take(row);
  }
  return true;
}

}  // namespace

int AttachOrphanFolders(CStorageProvider& provider, const std::function<void(bool ok, const std::string&)>& say) {
  std::string fault;
  if (!provider.TablesWhole({StoreTable::kDomains, StoreTable::kMsgBoxes4, StoreTable::kFolders4,
                             StoreTable::kMsgsEnv4},
                            false, &fault)) {
    say(false, "Folders without a parent are not looked for: " + fault);
    return -1;
  }
  std::map<double, FolderRow> folders;
  std::map<std::string, double> domainIds;                  // upper-case name -> id
  std::set<double> domains;
  std::map<std::pair<double, std::string>, double> boxIds;  // (domain id, upper-case box) -> id
  std::map<double, std::string> boxNames;                   // id -> box@domain
  std::map<double, std::string> domainNames;
  Folders4Fields& f = provider.Folders();
  DomainsFields& d = provider.Domains();
  MsgBoxes4Fields& b = provider.Boxes();
  MsgsEnv4Fields& e = provider.Envelopes();
  bool isRead = EachLiveRow(provider, StoreTable::kFolders4, [&](long row) {
    FolderRow folder;
    folder.row = row;
    folder.parent = f4double(f.parentId.field());
    ReadCharField(f.name, folder.name);
    folders[f4double(f.id.field())] = folder;
  });
  isRead = isRead && EachLiveRow(provider, StoreTable::kDomains, [&](long) {
    std::string name;
    ReadCharField(d.name, name);
    const double id = f4double(d.id.field());
    domains.insert(id);
    domainIds[store_text::Upper(name)] = id;
    domainNames[id] = name;
  });
  isRead = isRead && EachLiveRow(provider, StoreTable::kMsgBoxes4, [&](long) {
    std::string name;
    ReadCharField(b.box, name);
    const double id = f4double(b.id.field());
    const double domain = f4double(b.domainId.field());
    boxIds[{domain, store_text::Upper(name)}] = id;
    boxNames[id] = name + "@" + (domainNames.count(domain) != 0 ? domainNames[domain] : FormatHexID(domain));
  });
  // The orphans: a parent that is no folder, no domain and not 0 (the
  // queue boxes' root folders).
  std::map<double, double> orphans;  // folder id -> missing parent
  for (const auto& [id, folder] : folders) {
    if (folder.parent != 0 && folders.count(folder.parent) == 0 && domains.count(folder.parent) == 0) {
      orphans[id] = folder.parent;
    }
  }
  if (!isRead) {
    say(false, "Folders without a parent are not looked for: a row of the folder, domain or box table cannot be read");
    return -1;
  }
  if (orphans.empty()) return 0;
  // Which box an orphan's mail belongs to: the box its envelopes (and those
  // of the folders below it) name.
  auto topOf = [&](double id) {
    for (int depth = 0; depth < 256 && orphans.count(id) == 0; ++depth) {
      const auto it = folders.find(id);
      if (it == folders.end()) return 0.0;
      id = it->second.parent;
    }
    return orphans.count(id) != 0 ? id : 0.0;
  };
  std::map<double, double> owner;  // orphan -> box id
  isRead = EachLiveRow(provider, StoreTable::kMsgsEnv4, [&](long) {
    const double top = topOf(f4double(e.parentId.field()));
    if (top == 0 || owner.count(top) != 0) return;
    std::string box;
    std::string domain;
    ReadCharField(e.box, box);
    ReadCharField(e.domain, domain);
    const auto dom = domainIds.find(store_text::Upper(domain));
    if (dom == domainIds.end()) return;
    const auto found = boxIds.find({dom->second, store_text::Upper(box)});
    if (found != boxIds.end()) owner[top] = found->second;
  });
  if (!isRead) {
    say(false, "Folders without a parent are not attached: a row of the envelope table cannot be read");
    return -1;
  }
  int attached = 0;
  DATA4* data = provider.Table(StoreTable::kFolders4);
  for (const auto& [id, parent] : orphans) {
    const FolderRow& folder = folders[id];
    const std::string what = "Folder " + FormatHexID(id) + " \"" + folder.name + "\" has no parent (folder " +
                             FormatHexID(parent) + " is missing)";
    const auto box = owner.find(id);
    if (box == owner.end() || folders.count(box->second) == 0) {
      say(false, what + " and holds no mail of a known box: left as it is");
      continue;
    }
    // Decision: an orphan goes under its box's root folder, its name kept
    // unless a folder there has it already; then its id is added.
    std::string name = folder.name;
    for (const auto& [otherId, other] : folders) {
      if (other.parent == box->second && store_text::Upper(other.name) == store_text::Upper(name)) {
        name = folder.name + " " + FormatHexID(id);
        break;
      }
    }
    bool isWritten = d4go(data, folder.row) == 0 && d4lock(data, folder.row) == 0 && d4refreshRecord(data) == 0 &&
                     d4deleted(data) == 0 && f4double(f.id.field()) == id;
    if (isWritten) {
      f.parentId.assignDouble(box->second);
      if (name != folder.name) f.name.assign(name.c_str());
    }
    isWritten = provider.FinishChange(StoreTable::kFolders4, isWritten) == 1;
    if (!isWritten) {
      say(false, what + ": it cannot be attached to the root folder of " + boxNames[box->second]);
      continue;
    }
    folders[id].parent = box->second;
    folders[id].name = name;
    ++attached;
    say(true, what + ": attached to the root folder of " + boxNames[box->second] +
                  (name != folder.name ? " as \"" + name + "\"" : std::string()));
  }
  return attached;
}
