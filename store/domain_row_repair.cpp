// store/domain_row_repair.cpp - lost Domains rows and changed DOMAINIDs of
// MsgBoxes4 mended from the boxes, folders and envelopes that still name
// them (domain_row_repair.h).
#include "store/domain_row_repair.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "store/first_forms.h"
#include "store/message_store.h"
#include "store/new_names.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "store/store_rows_internal.h"
#include "store/text_internal.h"
#include "tables/d4all.h"

using store_rows::Count;
using store_rows::Text;

namespace {

constexpr int kMaxFolderChain = 256;

// The top of a folder's tree: the last folder its parents lead to (a box's
// root folder, when the box has one). 0 for no folder or a loop.
class CFolderTops {
 public:
  explicit CFolderTops(const StoreRows& rows) : m_rows(rows) {}
  double Of(double folder) {
    std::vector<double> chain;
    double top = 0;
    for (int depth = 0; depth < kMaxFolderChain; ++depth) {
      if (const auto known = m_tops.find(folder); known != m_tops.end()) {
        top = known->second;
        break;
      }
      const auto it = m_rows.folders.find(folder);
      if (it == m_rows.folders.end()) {
        top = chain.empty() ? 0 : chain.back();
        break;
      }
      chain.push_back(folder);
      folder = it->second.parent;
    }
    for (double id : chain) m_tops[id] = top;
    return top;
  }

 private:
  const StoreRows& m_rows;
  std::map<double, double> m_tops;
};

// The domain names envelope rows (live or deleted) give, most named first:
// the rows lying in the folders of `boxes` whose BOX is one of `names`.
std::vector<std::pair<std::string, long>> DomainsNamed(CStorageProvider& provider, const StoreRows& rows,
                                                       CFolderTops& tops, const std::set<double>& boxes,
                                                       const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, long>> named;
  DATA4* data = provider.Table(StoreTable::kMsgsEnv4);
  MsgsEnv4Fields& e = provider.Envelopes();
  for (const StoreRows::Envelope& envelope : rows.envelopes) {
    if (boxes.count(tops.Of(envelope.parent)) == 0) continue;
    if (d4go(data, envelope.row) != 0) {
      provider.ClearEngineError();
      continue;
    }
    const std::string box = Text(e.box);
    const std::string domain = Text(e.domain);
    if (domain.empty()) continue;
    bool isOwn = false;
    for (const std::string& name : names) isOwn = isOwn || store_text::EqualNoCase(name, box);
    if (!isOwn) continue;
    auto it = named.begin();
    while (it != named.end() && !store_text::EqualNoCase(it->first, domain)) ++it;
    if (it == named.end()) {
      named.emplace_back(domain, 1);
    } else {
      ++it->second;
    }
  }
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return named;
}

long NamedTimes(const std::vector<std::pair<std::string, long>>& named, const std::string& domain) {
  for (const auto& [name, times] : named) {
    if (store_text::EqualNoCase(name, domain)) return times;
  }
  return 0;
}

// The id of the domain row of the name (letter case ignored), if any: 0
// is one too (a row whose id was changed).
std::optional<double> DomainNamed(const StoreRows& rows, const std::string& name) {
  for (const auto& [id, domain] : rows.domains) {
    if (store_text::EqualNoCase(domain, name)) return id;
  }
  return std::nullopt;
}

// Whether a box or a folder names the domain id. 0 is no domain's: the
// store's queue boxes, which belong to none, and their folders name it.
bool IsDomainNamed(const StoreRows& rows, double id) {
  if (id == 0) return false;
  for (const auto& [boxId, box] : rows.boxes) {
    if (box.domain == id) return true;
  }
  for (const auto& [folderId, folder] : rows.folders) {
    if (folder.parent == id) return true;
  }
  return false;
}

// The table's files kept as they are before a mend changes them
// (first_forms.h); false, said, when they cannot be: the mend is left.
bool KeepTable(CStorageProvider& provider, StoreTable table, const std::string& what, const StoreSay& say) {
  const std::string dbf = d4fileName(provider.Table(table));
  if (KeepFirstForm(dbf, what)) return true;
  say(false, dbf + ": " + what + " is left undone: the table's first form cannot be kept");
  return false;
}

// The Domains row of `was` given the id `id`, under the row's lock.
bool GiveDomainRowId(CStorageProvider& provider, StoreRows& rows, double was, double id) {
  DATA4* data = provider.Table(StoreTable::kDomains);
  DomainsFields& d = provider.Domains();
  const long row = rows.domainRows[was];
  const bool isWritten = row > 0 && d4go(data, row) == 0 && d4lock(data, row) == 0 && d4refreshRecord(data) == 0 &&
                         d4deleted(data) == 0 && f4double(d.id.field()) == was;
  if (isWritten) d.id.assignDouble(id);
  if (provider.FinishChange(StoreTable::kDomains, isWritten) != 1) return false;
  rows.domains[id] = rows.domains[was];
  rows.domains.erase(was);
  rows.domainRows.erase(was);
  rows.domainRows[id] = row;
  return provider.RaiseObjectCounter(id + 1) == 1;
}

// A Domains row of the id and name, with a new domain's settings.
bool MakeDomainRow(CStorageProvider& provider, StoreRows& rows, double id, const std::string& name) {
  DATA4* data = provider.Table(StoreTable::kDomains);
  if (d4appendStart(data) != 0) {
    provider.ClearEngineError();
    return false;
  }
  d4blank(data);
  DomainsFields& d = provider.Domains();
  // A new domain's password is empty, its other settings 0.
  bool isWritten = EncipherPasswordField("", d.password) != 0;
  if (isWritten) {
    d.id.assignDouble(id);
    d.name.assign(name.c_str());
    d.attributes.assignLong(0);
    d.undel.assignLong(0);
    d.unkBoxId.assignDouble(0);
    isWritten = d4append(data) == 0;
  }
  if (provider.FinishChange(StoreTable::kDomains, isWritten) != 1) return false;
  rows.domains[id] = name;
  rows.domainRows[id] = d4recNo(data);
  return provider.RaiseObjectCounter(id + 1) == 1;
}

// Domain ids boxes and their root folders agree on that have no row.
int RemakeLostDomains(CMessageStore& store, StoreRows& rows, CFolderTops& tops, const StoreSay& say) {
  CStorageProvider& provider = *store.GetProvider();
  std::map<double, std::set<double>> lost;  // domain id -> its boxes
  for (const auto& [id, box] : rows.boxes) {
    const auto root = rows.folders.find(id);
    if (box.domain != 0 && rows.domains.count(box.domain) == 0 && root != rows.folders.end() &&
        root->second.parent == box.domain) {
      lost[box.domain].insert(id);
    }
  }
  int mended = 0;
  for (const auto& [id, boxes] : lost) {
    std::vector<std::string> names;
    for (double box : boxes) names.push_back(rows.boxes[box].name);
    const std::string what = "Domain " + FormatHexID(id) + " has no row (lost from Domains), while its " +
                             Count(static_cast<long>(boxes.size()), "box", "boxes") + " and their folders name it";
    std::string name;
    std::optional<double> changed;  // the row of its name whose id changed
    for (const auto& [named, times] : DomainsNamed(provider, rows, tops, boxes, names)) {
      if (const std::optional<double> other = DomainNamed(rows, named)) {
        if (IsDomainNamed(rows, *other)) continue;  // a domain of its own
        name = rows.domains[*other];
        changed = *other;
        break;
      }
      std::string why;
      name = NewDomainName(store, named, why);
      if (!name.empty()) break;
    }
    // Decision: a domain no envelope row names (its boxes hold no mail, or
    // none naming them) gets a name of the reserved ".invalid" domain, which
    // no mail from outside reaches: its boxes and their mail are kept and
    // served under it until an administrator renames it (the record of
    // lost rows names rows, not their names).
    const bool isNamed = !name.empty();
    if (!isNamed) name = "recovered-domain-" + FormatHexID(id) + ".invalid";
    if (changed) {
      if (!KeepTable(provider, StoreTable::kDomains, "the row of " + name + " given back its id", say)) continue;
      if (!GiveDomainRowId(provider, rows, *changed, id)) {
        say(false, what + "; the row of " + name + " (id " + FormatHexID(*changed) +
                       ", named by no box or folder) cannot be given its id back");
        continue;
      }
      ++mended;
      say(true, what + ": the row of " + name + ", whose id " + FormatHexID(*changed) +
                    " no box or folder names, has its id back");
      continue;
    }
    if (!KeepTable(provider, StoreTable::kDomains, "the row of domain " + FormatHexID(id) + " made anew", say)) continue;
    if (DomainNamed(rows, name) || !MakeDomainRow(provider, rows, id, name)) {
      say(false, what + ": its row cannot be made anew as " + name);
      continue;
    }
    ++mended;
    say(true, what + ": made anew as " + name +
                  (isNamed ? " (as its boxes' envelopes name it), with a new domain's settings"
                           : " (no envelope names it), with a new domain's settings: rename it"));
  }
  return mended;
}

// The MsgBoxes4 row of the box given the domain, under the row's lock.
bool GiveBoxDomain(CStorageProvider& provider, StoreRows& rows, double id, double domain) {
  StoreRows::Box& box = rows.boxes[id];
  DATA4* data = provider.Table(StoreTable::kMsgBoxes4);
  MsgBoxes4Fields& b = provider.Boxes();
  const bool isThere = provider.GoToObjectRow(StoreTable::kMsgBoxes4, static_cast<double>(box.row), id) == 1;
  const long row = d4recNo(data);
  const bool isWritten = isThere && d4lock(data, row) == 0 && d4refreshRecord(data) == 0 && d4deleted(data) == 0 &&
                         f4double(b.id.field()) == id;
  if (isWritten) b.domainId.assignDouble(domain);
  if (provider.FinishChange(StoreTable::kMsgBoxes4, isWritten) != 1) return false;
  box.domain = domain;
  box.row = row;
  return true;
}

// Boxes whose DOMAINID is not the domain their root folder lies under.
int MendBoxDomains(CMessageStore& store, StoreRows& rows, CFolderTops& tops, const StoreSay& say) {
  CStorageProvider& provider = *store.GetProvider();
  int mended = 0;
  for (auto& [id, box] : rows.boxes) {
    const auto root = rows.folders.find(id);
    if (root == rows.folders.end() || root->second.parent == box.domain) continue;
    const double under = root->second.parent;
    if (rows.domains.count(under) == 0) continue;
    const bool isNamedDomain = rows.domains.count(box.domain) != 0;
    const std::string what = "Box " + FormatHexID(id) + " " + box.name + " names the domain " +
                             FormatHexID(box.domain) + (isNamedDomain ? " (" + rows.domains[box.domain] + ")" : "") +
                             ", while its folders lie in " + rows.domains[under];
    if (isNamedDomain) {
      // Both are domains: the envelope rows naming the box say which.
      const auto named = DomainsNamed(provider, rows, tops, {id}, {box.name});
      if (NamedTimes(named, rows.domains[under]) <= NamedTimes(named, rows.domains[box.domain])) {
        say(false, what + ", and its envelopes name " + rows.domains[under] + " no more often: left as it is");
        continue;
      }
    }
    bool isTaken = false;
    for (const auto& [otherId, other] : rows.boxes) {
      isTaken = isTaken || (otherId != id && other.domain == under && store_text::EqualNoCase(other.name, box.name));
    }
    if (isTaken) {
      say(false, what + ", which has another box of its name: left as it is");
      continue;
    }
    if (!KeepTable(provider, StoreTable::kMsgBoxes4, "the DOMAINID of box " + FormatHexID(id) + " set back", say)) {
      continue;
    }
    if (!GiveBoxDomain(provider, rows, id, under)) {
      say(false, what + ": its row cannot be given that domain");
      continue;
    }
    ++mended;
    say(true, what + ": its row names " + rows.domains[under] + " again");
  }
  return mended;
}

}  // namespace

int MendDomainRows(CMessageStore& store, StoreRows& rows, const StoreSay& say) try {
  CFolderTops tops(rows);
  const int domains = RemakeLostDomains(store, rows, tops, say);
  return domains + MendBoxDomains(store, rows, tops, say);
} catch (...) {
  StoreLogCaught("MendDomainRows");
  return -1;
}
