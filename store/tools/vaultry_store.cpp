// store/tools/vaultry_store.cpp - vaultry-store: look into a store folder
// and make small changes: create a store, add and list domains, boxes and
// folders, show a box's fields, count a table's rows and walk a tag; the
// queue and a box's messages (vaultry_store_queue.h), messages
// (vaultry_store_messages.h).
// Usage: vaultry-store STORE-FOLDER COMMAND [ARGUMENTS]; exit status 0 on
// success (and for --help), 1 when the store refused, 2 on a usage error.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/common/field_checks.h"
#include "platform/file.h"
#include "platform/ole_date.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/first_forms.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/ml_members.h"
#include "store/new_names.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "store/store_instances.h"
#include "store/store_log.h"
#include "store/store_recovery.h"
#include "store/store_walk.h"
#include "store/tools/vaultry_store_messages.h"
#include "store/tools/vaultry_store_queue.h"
#include "tables/d4all.h"

namespace {

constexpr const char kUsage[] =
    "usage: vaultry-store STORE COMMAND [ARGS]\n"
    "  create                         make a new, empty store\n"
    "  version                        the store's layout version\n"
    "  domains                        list domains (id, name)\n"
    "  add-domain NAME                add a domain with its system boxes (a name with letters\n"
    "                                 beyond ASCII is stored in its xn-- form)\n"
    "  delete-domain NAME             delete a domain and its boxes\n"
    "  boxes DOMAIN                   list a domain's boxes ('-': the queue boxes)\n"
    "  add-box DOMAIN BOX TYPE [NAME] add a box of a type (300 user, 500 list, 800 alias, ...;\n"
    "                                 a name of at most 64 characters)\n"
    "  delete-box DOMAIN BOX          delete a box with its folders\n"
    "  show-box DOMAIN BOX            show a box's fields\n"
    "  set-password DOMAIN BOX TEXT   set a box's password\n"
    "  relay-pull DOMAIN BOX ETRN ATRN  let a relay box's site fetch by ETRN, ATRN (0 or 1 each)\n"
    "  folders DOMAIN BOX             the box's folder tree\n"
    "  add-folder DOMAIN BOX NAME     add a folder under the box's root folder\n"
    "  count TABLE                    rows in a table (deleted ones included)\n"
    "  walk TABLE TAG                 record numbers in the order of a tag\n"
    "  clean                          sweep what a stopped process left unfinished, pack the\n"
    "                                 tables with deleted rows, walk the message files\n"
    "  reindex [TABLE...]             rebuild every index (or the tables'), then check each\n"
    "  repair [TABLE...]              keep every whole row and readable memo of each table,\n"
    "                                 set its header right, make its index anew, and give\n"
    "                                 a home to what lost its rows (the server stopped)\n";

void PrintLog(int level, const char* text) { std::cerr << "store[" << level << "]: " << text << '\n'; }

template <typename T>
using Held = StoreHold<T>;

std::string Id(double id) { return FormatHexID(id); }

int Fail(const std::string& text) {
  std::cerr << "vaultry-store: " << text << '\n';
  return 1;
}

// Puts on the disk every file and folder of the store that changed since
// `since` (a command's tables, memos, indexes, message files and the
// folders whose entries it made or removed), so that what the tool said it
// did survives a power cut that comes after it ended. False, with the
// error's text, when the disk refused.
// Decision: a folder below the store folder is looked into only when its
// own entries changed (its time moved): message files are written once,
// under a new name, and a box's side files are written beside the old and
// renamed over it, never in place, so a folder whose entries stayed holds
// no file the command wrote (no command of this tool writes a list's
// member table); a store of many messages and boxes is then not walked
// file by file at every command.
bool SyncWhatChanged(const std::string& folder, std::filesystem::file_time_type since, std::string* errorText) {
  namespace fs = std::filesystem;
  std::vector<std::string> changed;
  std::error_code error;
  auto isChanged = [&](const fs::path& path) {
    std::error_code timeError;
    const fs::file_time_type written = fs::last_write_time(path, timeError);
    return timeError || written >= since;
  };
  auto changedSince = [&](const fs::path& path) {
    if (isChanged(path)) changed.push_back(path.string());
  };
  changedSince(folder);
  for (fs::directory_iterator top(folder, error), end; !error && top != end; top.increment(error)) {
    std::error_code typeError;
    if (!top->is_directory(typeError)) {
      if (top->is_regular_file(typeError)) changedSince(top->path());
      continue;
    }
    if (!isChanged(top->path())) continue;
    changed.push_back(top->path().string());
    std::error_code inner;
    for (fs::directory_iterator it(top->path(), inner), last; !inner && it != last; it.increment(inner)) {
      if (it->is_regular_file(typeError)) changedSince(it->path());
    }
  }
  if (error) {
    *errorText = folder + ": " + error.message();
    return false;
  }
  if (changed.empty()) return true;
  platform::FileSystemSync fileSystem;
  if (!fileSystem.Open(folder, errorText)) return false;
  return fileSystem.Sync(changed, errorText);
}

// The commands that only read: their store is opened read-only, so a
// damage they meet is said and left for reindex, repair or the server.
bool IsListingCommand(const std::string& command) {
  static const char* const kListing[] = {"version", "domains", "boxes",    "show-box", "folders", "count", "walk",
                                         "envelopes", "export", "messages", "queue",   "box",    "show"};
  for (const char* name : kListing) {
    if (command == name) return true;
  }
  return false;
}

// Whether a server instance runs on the store (it holds its name's byte of
// the instances file).
bool ServerRuns(const std::string& folder) {
  if (!std::filesystem::exists(std::filesystem::path(folder) / kInstancesLockFile)) return false;
  CStoreLockFile instances(folder, kInstancesLockFile);
  return instances.OthersHold();
}

class Tool {
 public:
  explicit Tool(CMessageStore* store) : m_store(store) {}

  int Run(const std::string& command, const std::vector<std::string>& args);

 private:
  bool Need(const std::vector<std::string>& args, std::size_t count) const { return args.size() >= count; }
  CMessageBox* FindBox(const std::string& domain, const std::string& box);
  int ListDomains();
  int ListBoxes(const std::string& domainName);
  int AddBox(const std::vector<std::string>& args);
  int ShowBox(const std::string& domain, const std::string& box);
  int ListFolders(CMessageFolder* folder, int depth);
  int Walk(const std::string& table, const std::string& tag, bool countOnly);
  int Repair(const std::string& command, const std::vector<std::string>& names);

  CMessageStore* m_store;
};

CMessageBox* Tool::FindBox(const std::string& domain, const std::string& box) {
  if (domain == "-") {
    Held<CMessageBox> in(m_store, m_store->GetInBox());
    if (in && in->GetBox() == box) return m_store->GetInBox();
    return m_store->GetOutBox();
  }
  return m_store->FindBox(box, domain);
}

int Tool::ListDomains() {
  Held<CMessageDomain> walk(m_store, m_store->GetFirstDomain());
  for (bool more = static_cast<bool>(walk); more; more = m_store->GetNextDomain(walk.get()) != 0) {
    std::cout << Id(walk->GetID()) << ' ' << walk->GetName() << '\n';
  }
  return 0;
}

int Tool::ListBoxes(const std::string& domainName) {
  std::unique_ptr<Held<CMessageDomain>> domain;
  if (domainName != "-") {
    domain = std::make_unique<Held<CMessageDomain>>(m_store, m_store->FindDomain(domainName));
    if (!*domain) return Fail("no domain " + domainName);
  }
  CMessageDomain* d = domain ? domain->get() : nullptr;
  Held<CMessageBox> walk(m_store, m_store->CMessageFolder::GetFirstBox(d));
  for (bool more = static_cast<bool>(walk); more; more = m_store->CMessageFolder::GetNextBox(d, walk.get()) != 0) {
    std::cout << Id(walk->GetID()) << ' ' << walk->GetType() << ' ' << walk->GetBox() << ' '
              << walk->CMessageFolderItem::GetName() << '\n';
  }
  return 0;
}

// The box type of the tool's argument: one of the kinds a domain holds
// (store/box_types.h); 0 otherwise.
unsigned BoxTypeArgument(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const auto type = static_cast<unsigned>(std::stoul(text));
  return IsDomainBoxType(type) ? type : 0;
}

int Tool::AddBox(const std::vector<std::string>& args) {
  // The console's rule for a box name, trimmed as it trims it.
  std::string name = args[1];
  if (IsValidBoxName(name) != 1) {
    return Fail("not a box name: \"" + args[1] + "\" (ASCII letters, digits and _ - . & only, not empty)");
  }
  const unsigned type = BoxTypeArgument(args[2]);
  if (type == 0) {
    return Fail("not a box type a domain holds: \"" + args[2] +
                "\" (300 user, 400 information server, 500 mailing list, 600 group, 700 robot, 800 alias, 900 list "
                "shortcut, 1000 forward, 1100 relay; the system boxes 8, 16, 24, 32, 40, 48)");
  }
  Held<CMessageDomain> domain(m_store, m_store->FindDomain(args[0]));
  if (!domain) return Fail("no domain " + args[0]);
  Held<CMessageBox> box(m_store, m_store->NewBox(type));
  if (!box) return Fail("no new box id");
  box->SetBox(name);
  if (const std::string problem = NewBoxNameProblem(*m_store, domain.get(), box->GetBox()); !problem.empty())
    return Fail("box refused: " + problem);
  box->SetName(args.size() > 3 ? args[3] : name);
  // A mailing list takes its members in its member store, made with it
  // (as every road that makes a list makes it).
  auto* list = dynamic_cast<CListMessageBox*>(box.get());
  if (list != nullptr && list->SetMemberProvider(kMemberStoreTable) == 0)
    return Fail("the member store of the list " + name + "@" + args[0] + " cannot be made");
  if (!domain->AddBox(box.get(), true)) {
    if (list != nullptr && list->RemoveFiles() == 0)
      Fail("the member store of the refused list is left in the store folder (" + list->GetMemberStorePath() + ")");
    return Fail("box refused: " + name + "@" + args[0] + " (see the store's lines above)");
  }
  std::cout << Id(box->GetID()) << '\n';
  return 0;
}

int Tool::ShowBox(const std::string& domain, const std::string& boxName) {
  Held<CMessageBox> box(m_store, FindBox(domain, boxName));
  if (!box) return Fail("no box " + boxName + "@" + domain);
  std::cout << "id: " << Id(box->GetID()) << '\n'
            << "address: " << box->GetInternetEmailAddress() << '\n'
            << "name: " << box->CMessageFolderItem::GetName() << '\n'
            << "type: " << box->GetType() << '\n'
            << "domain id: " << Id(box->GetDomainID()) << '\n'
            << "password set: " << (box->GetPassword().empty() ? "no" : "yes") << '\n'
            << "archive: " << box->GetArchiveStatus() << '\n'
            << "auto-reply: " << box->GetAutoReplyStatus() << '\n'
            << "signature: " << box->GetSignatureStatus() << '\n'
            << "access date: " << box->GetAccessDate() << '\n'
            << "folder: " << box->GetBoxIDAsStr() << '\n';
  if (const auto* user = dynamic_cast<const CUserMessageBox*>(box.get()))
    std::cout << "disk quota: " << user->GetDiskQuota() << " KB\n";
  return 0;
}

int Tool::ListFolders(CMessageFolder* folder, int depth) {
  std::cout << std::string(static_cast<std::size_t>(depth) * 2, ' ') << Id(folder->GetID()) << ' '
            << folder->GetName() << '\n';
  if (depth >= kMaxFolderDepth)
    return Fail("folder " + Id(folder->GetID()) + " lies too deep: its parents go round in a ring?");
  Held<CMessageFolder> child(m_store, folder->GetFirstFolder());
  for (bool more = static_cast<bool>(child); more; more = folder->GetNextFolder(child.get()) != 0) {
    if (ListFolders(child.get(), depth + 1) != 0) return 1;
  }
  return 0;
}

int Tool::Walk(const std::string& tableName, const std::string& tag, bool countOnly) {
  CStorageProvider* p = m_store->GetProvider();
  for (std::size_t i = 0; i < kStoreTableCount; ++i) {
    const StoreTable table = static_cast<StoreTable>(i);
    if (tableName != GetStoreTableLayout(table).name) continue;
    if (!p->OpenTable(table)) return Fail("cannot open " + tableName);
    DATA4* data = p->Table(table);
    if (countOnly) {
      std::cout << d4recCount(data) << '\n';
      return 0;
    }
    TAG4* selected = d4tag(data, tag.c_str());
    if (selected == nullptr) return Fail("no tag " + tag);
    d4tagSelect(data, selected);
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) std::cout << d4recNo(data) << '\n';
    return 0;
  }
  return Fail("no table " + tableName);
}

// reindex, repair and clean: each line said is printed, a failure's on
// stderr.
int Tool::Repair(const std::string& command, const std::vector<std::string>& names) {
  auto say = [](bool ok, const std::string& line) {
    (ok ? std::cout : std::cerr) << (ok ? "" : "vaultry-store: ") << line << '\n';
  };
  CStorageProvider* provider = m_store->GetProvider();
  const bool serverRuns = ServerRuns(m_store->GetPath());
  std::vector<StoreTable> tables;
  for (const std::string& name : names) {
    bool known = false;
    for (std::size_t i = 0; i < kStoreTableCount; ++i) {
      if (strcasecmp(GetStoreTableLayout(static_cast<StoreTable>(i)).name, name.c_str()) == 0) {
        tables.push_back(static_cast<StoreTable>(i));
        known = true;
      }
    }
    if (!known) return Fail("no table " + name);
  }
  if (command == "reindex") {
    return provider->ReIndexTables(tables, say) ? 0 : Fail("re-indexing did not mend every table (see above)");
  }
  StoreRecoveryRun run;
  run.say = say;
  run.alone = !serverRuns;
  if (command == "repair") {
    // Decision: after the tables asked for (all without names) are
    // repaired, the rest of the road is taken as a start takes it, so that
    // what lost its rows gets a home and is said.
    if (serverRuns) return Fail("a server runs on this store: stop it before the repair");
    run.caller = StoreRecoveryRun::Caller::kRepair;
    run.repairTables = tables;
  } else {
    run.caller = StoreRecoveryRun::Caller::kClean;
    run.upkeep = StoreRecoveryRun::Upkeep::kCompress;
  }
  const StoreRecoveryOutcome outcome = RecoverStore(*m_store, run);
  if (!outcome.whole) return Fail("the store is not whole yet: " + outcome.fault);
  if (outcome.upkeepFailed) return Fail("clean stopped (see above)");
  return 0;
}

int Tool::Run(const std::string& command, const std::vector<std::string>& args) {
  if (command == "create") return m_store->CreateNewMessageStore(m_store->GetPath()) ? 0 : Fail("cannot create");
  if (command == "version") {
    std::cout << m_store->GetMessageStoreVersion() << '\n';
    return 0;
  }
  if (command == "domains") return ListDomains();
  if (command == "add-domain" && Need(args, 1)) {
    // Checked and mapped as the console takes a new domain: a name with
    // letters beyond ASCII is stored in its "xn--" form, the form mail is
    // addressed to.
    std::string why;
    const std::string name = NewDomainName(*m_store, args[0], why);
    if (name.empty()) return Fail("domain refused: " + why);
    Held<CMessageDomain> domain(m_store, m_store->NewDomain());
    if (!domain) return Fail("no new domain id");
    domain->SetName(name);
    if (!m_store->AddDomain(domain.get())) return Fail("domain refused: " + name + " (see the store's lines above)");
    if (name != args[0]) std::cerr << "vaultry-store: the domain \"" << args[0] << "\" is stored as " << name << '\n';
    std::cout << Id(domain->GetID()) << '\n';
    return 0;
  }
  if (command == "delete-domain" && Need(args, 1)) {
    Held<CMessageDomain> domain(m_store, m_store->FindDomain(args[0]));
    if (!domain) return Fail("no domain " + args[0]);
    return m_store->DeleteDomain(domain.get()) ? 0 : Fail("cannot delete " + args[0]);
  }
  if (command == "boxes" && Need(args, 1)) return ListBoxes(args[0]);
  if (command == "add-box" && Need(args, 3)) return AddBox(args);
  if (command == "delete-box" && Need(args, 2)) {
    Held<CMessageBox> box(m_store, FindBox(args[0], args[1]));
    if (!box) return Fail("no box " + args[1] + "@" + args[0]);
    return m_store->CMessageFolder::DeleteBox(nullptr, box.get(), true) ? 0 : Fail("cannot delete the box");
  }
  if (command == "show-box" && Need(args, 2)) return ShowBox(args[0], args[1]);
  if (command == "set-password" && Need(args, 3)) {
    Held<CMessageBox> box(m_store, FindBox(args[0], args[1]));
    if (!box) return Fail("no box " + args[1] + "@" + args[0]);
    if (!box->SetPassword(args[2])) return Fail("password refused");
    return m_store->ReplaceBox(box.get()) ? 0 : Fail("cannot write the box");
  }
  if (command == "relay-pull" && Need(args, 4)) {
    Held<CMessageBox> box(m_store, FindBox(args[0], args[1]));
    auto* relay = dynamic_cast<CRelayMessageBox*>(box.get());
    if (relay == nullptr) return Fail("no relay box " + args[1] + "@" + args[0]);
    relay->SetETRNStatus(args[2] == "1" ? 1 : 0);
    relay->SetATRNStatus(args[3] == "1" ? 1 : 0);
    return m_store->ReplaceBox(box.get()) ? 0 : Fail("cannot write the box");
  }
  if (command == "folders" && Need(args, 2)) {
    Held<CMessageBox> box(m_store, FindBox(args[0], args[1]));
    if (!box) return Fail("no box " + args[1] + "@" + args[0]);
    Held<CMessageFolder> root(m_store, box->GetRootFolder());
    if (!root) return Fail("the box has no root folder");
    return ListFolders(root.get(), 0);
  }
  if (command == "add-folder" && Need(args, 3)) {
    Held<CMessageBox> box(m_store, FindBox(args[0], args[1]));
    if (!box) return Fail("no box " + args[1] + "@" + args[0]);
    Held<CMessageFolder> folder(m_store, m_store->NewFolder());
    if (!folder) return Fail("no new folder id");
    folder->SetName(args[2]);
    if (!box->AddFolder(folder.get())) return Fail("folder refused: " + args[2]);
    std::cout << Id(folder->GetID()) << '\n';
    return 0;
  }
  if (command == "count" && Need(args, 1)) return Walk(args[0], "", true);
  if (command == "walk" && Need(args, 2)) return Walk(args[0], args[1], false);
  if (command == "clean" || command == "reindex" || command == "repair") return Repair(command, args);
  const int messageStatus = RunMessageCommand(m_store, command, args, std::cout, std::cerr);
  if (messageStatus >= 0) return messageStatus;
  const int queueStatus = RunQueueCommand(m_store, command, args, std::cout, std::cerr, platform::OleDateNow());
  if (queueStatus == 2) std::cerr << kUsage << kMessageCommandsUsage << kQueueCommandsUsage;
  if (queueStatus >= 0) return queueStatus;
  std::cerr << kUsage << kMessageCommandsUsage << kQueueCommandsUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h" || word == "help") {
      std::cout << kUsage << kMessageCommandsUsage << kQueueCommandsUsage;
      return 0;
    }
  }
  if (argc < 3) {
    std::cerr << kUsage << kMessageCommandsUsage << kQueueCommandsUsage;
    return 2;
  }
  try {
    SetStoreLogFunction(PrintLog);
    const bool listing = IsListingCommand(argv[2]);
    StoreRootHold store = listing ? OpenStoreRootReadOnly(argv[1]) : OpenStoreRoot(argv[1]);
    if (!store) return Fail("cannot open the store object");
    // A second before the start: a file system's times can be that coarse.
    const auto started = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
    int rc = 0;
    std::vector<std::string> disagreeing;
    std::vector<std::string> unread;
    {
      // A command's mends keep the tables they change in one folder.
      const CFirstFormRun firstForms;
      Tool tool(store.get());
      rc = tool.Run(argv[2], std::vector<std::string>(argv + 3, argv + argc));
      if (listing) {
        disagreeing = store->GetProvider()->DisagreeingIndexes();
        unread = store->GetProvider()->UnreadTables();
      }
    }
    store.reset();  // every table written and closed before the sync
    std::string syncError;
    if (!listing && std::filesystem::is_directory(argv[1]) && !SyncWhatChanged(argv[1], started, &syncError))
      return Fail("what the command wrote could not be put on the disk: " + syncError);
    // A table the listing could not read whole is no empty table: said,
    // with what mends it.
    for (const std::string& fault : unread) Fail("a table could not be read whole: " + fault);
    if (!unread.empty()) return 1;
    if (!disagreeing.empty()) {
      std::string names;
      for (const std::string& name : disagreeing) names += (names.empty() ? "" : ", ") + name;
      return Fail("the index " + names + " disagrees with its table and was left as it is (this command only "
                  "reads): run vaultry-store " + std::string(argv[1]) + " reindex, or start the server");
    }
    if (rc == 0 && StoreWalksStopped() != 0) return Fail("a walk over the store stopped early (see above)");
    return rc;
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}
