// store/store_recovery.cpp - the road a store takes before it is served or
// mended (store_recovery.h): RecoverStore walks its steps in order, each
// with its guard beside it; the record of lost rows; the whole-checks of
// the tables; the sweep of messages no envelope names.
#include "store/store_recovery.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>

#include "platform/file.h"
#include "platform/process.h"
#include "store/commit_record.h"
#include "store/first_forms.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/provider_internal.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "store/store_log.h"
#include "store/store_orphans.h"
#include "store/table_stamp.h"
#include "tables/d4all.h"

namespace fs = std::filesystem;
using store_internal::FirstOpening;
using store_internal::FirstOpeningOf;
using store_internal::NoteFirstOpening;
using store_internal::SideFile;

// ------------------------------------------------------ the record of lost rows

namespace {

std::mutex& NotedLossesMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& NotedLosses() {
  static auto* noted = new std::set<std::string>;  // never destroyed: threads may outlive statics
  return *noted;
}

// The next message id Store4 of the folder holds, read from its bytes (its
// second row's NEXTID); 0 when it cannot be read.
double StoredNextMessageId(const std::string& folder) {
  const std::string path = (fs::path(folder) / "Store4.dbf").string();
  const store_internal::RawHeader header = store_internal::ReadRawHeader(path);
  constexpr int64_t kRow = 2;
  constexpr int kWidth = 20;  // NEXTID, the table's one field, after the deletion flag
  if (!header.isRead || header.recWidth < kWidth + 1 || header.count < kRow) return 0;
  const uint64_t at = header.headerLen + static_cast<uint64_t>(kRow - 1) * header.recWidth;
  if (at + header.recWidth > header.fileLen) return 0;
  platform::File file;
  char text[kWidth + 1] = {};
  if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::DenyNone, platform::FileCreate::OpenExisting) ||
      file.ReadAt(static_cast<int64_t>(at) + 1, text, kWidth) != kWidth) {
    return 0;
  }
  return std::strtod(text, nullptr);
}

// One past the highest message id a file of the folder's message folders
// carries: every message has its files before any row names it.
double PastMessageFiles(const std::string& folder) {
  std::error_code error;
  int64_t last = 0;
  int64_t lastFolder = -1;
  fs::path highest;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, 3, "stg") != 0) continue;
    const int64_t number = std::strtoll(name.c_str() + 3, nullptr, 10);
    if (number > lastFolder) {
      lastFolder = number;
      highest = it->path();
    }
  }
  if (lastFolder < 0) return 1;
  for (fs::directory_iterator it(highest, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 5 && name[0] == 'M') last = std::max(last, ParseHexID(name.substr(1, name.find('.') - 1)));
  }
  return static_cast<double>(last + 1);
}

std::string UtcNow() { return store_internal::UtcTimeText("%Y-%m-%d %H:%M:%S UTC"); }

constexpr int64_t kLostRowsMaxBytes = 1 << 20;

// The record of lost rows read whole; *why says why it cannot be (kFailed,
// kTooLarge).
platform::WholeFileRead ReadLostRows(const std::string& path, std::string& text, std::string& why) {
  const platform::WholeFileRead read = platform::ReadWholeFile(path, kLostRowsMaxBytes, text, why);
  if (read == platform::WholeFileRead::kTooLarge) {
    why = "it holds more than the " + std::to_string(kLostRowsMaxBytes >> 20) + " MiB such a record is read up to";
  }
  return read;
}

// Every message id the store in the folder has handed out: the counter on
// the disk stands past every id in use, and so does the highest message
// file when Store4 cannot be read.
double HandedOutBound(const std::string& folder) {
  return std::max(StoredNextMessageId(folder), PastMessageFiles(folder));
}

// A record of lost rows that cannot be read (`why`) is put aside, kept,
// and `text` begins anew with a line keeping every message the store holds
// now (`bound`), past any the old record can have named. False, logged,
// when it cannot be put aside.
// Decision: put aside and begun anew rather than left: a record that
// cannot be read keeps every loss from being written, so every table that
// lost rows stays unmended and no message of it gets a home; the old
// record's losses are all below the bound of the new one's first line.
bool BeginLostRowsAnew(const std::string& path, const std::string& why, double bound, std::string& text) {
  const std::string aside = store_internal::DamagedName(path);
  if (!platform::RenameFile(path, aside)) {
    StoreLog(kLogError, "The record of lost rows " + path + " cannot be read (" + why + ") nor put aside");
    return false;
  }
  char line[256];
  std::snprintf(line, sizeof line, "; messages below %.0f are kept; %s\n", bound, UtcNow().c_str());
  text = fs::path(path).filename().string() + " could not be read (" + why + "; kept as " +
         fs::path(aside).filename().string() + ")" + line;
  StoreLog(kLogError, "The record of lost rows " + path + " could not be read (" + why + "): kept as " + aside +
                          " and begun anew; every message the store holds now (below " +
                          std::to_string(static_cast<int64_t>(bound)) + ") is kept as one held when rows were lost");
  return true;
}

// Adds a line for each run of lost rows to the record of the table's
// folder, written and synced before the caller touches the table; the
// record's only writer of loss lines. A record that cannot be read is
// begun anew first (BeginLostRowsAnew), as MendLostRowsRecord does.
bool NoteLoss(const std::string& file, const std::vector<std::pair<long, long>>& runs, long counted) {
  const fs::path table(file);
  const std::string folder = table.parent_path().empty() ? std::string(".") : table.parent_path().string();
  // Decision: every message id the store had handed out when the loss was
  // found is kept.
  const double bound = HandedOutBound(folder);
  const std::string path = (fs::path(folder) / kLostRowsFile).string();
  std::string text;
  std::string error;
  const platform::WholeFileRead read = ReadLostRows(path, text, error);
  if (read != platform::WholeFileRead::kRead && read != platform::WholeFileRead::kMissing &&
      !BeginLostRowsAnew(path, error, bound, text)) {
    return false;
  }
  const std::string now = UtcNow();
  long lost = 0;
  for (const auto& [first, last] : runs) {
    char line[512];
    std::snprintf(line, sizeof line, "%s lost rows %ld to %ld of %ld; messages below %.0f are kept; %s\n",
                  table.filename().string().c_str(), first, last, counted, bound, now.c_str());
    text += line;
    lost += last - first + 1;
  }
  if (!platform::ReplaceFileContents(path, text, error) || !platform::SyncPath(folder, &error)) {
    StoreLog(kLogError, "The record of lost rows " + path + " cannot be written (" + error + ")");
    return false;
  }
  {
    std::scoped_lock lock(NotedLossesMutex());
    NotedLosses().insert(file);
  }
  StoreLog(kLogError, "Rows of " + file + " were lost (" + std::to_string(lost) + " of " + std::to_string(counted) +
                          "): written in " + path + "; no message the store held then is removed for want of its rows");
  return true;
}

// Adds `line` to the record of the store folder, written and synced; a
// record that cannot be read is begun anew first.
bool AddRecordLine(const std::string& folder, const std::string& line) {
  const std::string path = (fs::path(folder) / kLostRowsFile).string();
  std::string text;
  std::string error;
  const platform::WholeFileRead read = ReadLostRows(path, text, error);
  if (read != platform::WholeFileRead::kRead && read != platform::WholeFileRead::kMissing &&
      !BeginLostRowsAnew(path, error, HandedOutBound(folder), text)) {
    return false;
  }
  text += line;
  if (!platform::ReplaceFileContents(path, text, error) || !platform::SyncPath(folder, &error)) {
    StoreLog(kLogError, "The record of lost rows " + path + " cannot be written (" + error + ")");
    return false;
  }
  return true;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool NoteRowsLost(const char* file, unsigned long counted, unsigned long kept) {
  try {
    return NoteLoss(file, {{static_cast<long>(kept) + 1, static_cast<long>(counted)}}, static_cast<long>(counted));
  } catch (...) {
    StoreLogCaught("NoteRowsLost");
    return false;
  }
}

bool NoteRowsLostWithin(const std::string& file, const std::vector<std::pair<long, long>>& runs, long counted) {
  try {
    return runs.empty() || NoteLoss(file, runs, counted);
  } catch (...) {
    StoreLogCaught("NoteRowsLostWithin");
    return false;
  }
}

bool NoteFirstFormKept(const std::string& file, const std::string& kept, const std::string& change) {
  try {
    const fs::path table(file);
    const std::string folder = table.parent_path().empty() ? std::string(".") : table.parent_path().string();
    return AddRecordLine(folder, table.filename().string() + " as it was before " + change + " is kept in " + kept +
                                     "; " + UtcNow() + "\n");
  } catch (...) {
    StoreLogCaught("NoteFirstFormKept");
    return false;
  }
}

bool IsRowsLossNoted(const std::string& dataFile) {
  std::scoped_lock lock(NotedLossesMutex());
  return NotedLosses().count(dataFile) != 0;
}

int MendLostRowsRecord(const std::string& storeFolder, const StoreSay& say) {
  try {
    const std::string path = (fs::path(storeFolder) / kLostRowsFile).string();
    std::string text;
    std::string why;
    const platform::WholeFileRead read = ReadLostRows(path, text, why);
    if (read == platform::WholeFileRead::kRead || read == platform::WholeFileRead::kMissing) return 1;
    std::string error;
    if (!BeginLostRowsAnew(path, why, HandedOutBound(storeFolder), text) ||
        !platform::ReplaceFileContents(path, text, error) || !platform::SyncPath(storeFolder, &error)) {
      say(false, "The record of lost rows " + path + " cannot be read (" + why + ") nor begun anew" +
                     (error.empty() ? std::string() : ": " + error));
      return 0;
    }
    say(true, "The record of lost rows " + path + " could not be read (" + why + "): put aside and begun anew, " +
                  "keeping every message the store holds now");
    return 1;
  } catch (...) {
    StoreLogCaught("MendLostRowsRecord");
    return 0;
  }
}

bool IsRowsLossNotedIn(const std::string& storeFolder) {
  std::scoped_lock lock(NotedLossesMutex());
  for (const std::string& file : NotedLosses()) {
    if (store_internal::IsInFolder(file, storeFolder)) return true;
  }
  return false;
}

namespace {

// The highest "messages below" of the record's lines, of one table's lines
// when `table` is given. The line that begins a record anew (its first
// word the record's own name) counts for every table: the record put aside
// may have named any.
double BoundInRecord(const std::string& storeFolder, const std::string& table) {
  std::string text;
  std::string error;
  const platform::WholeFileRead read = ReadLostRows((fs::path(storeFolder) / kLostRowsFile).string(), text, error);
  if (read == platform::WholeFileRead::kMissing) return 0;
  // A record of losses that cannot be read may name any message: none goes.
  if (read != platform::WholeFileRead::kRead) return std::numeric_limits<double>::infinity();
  double bound = 0;
  constexpr const char kBelow[] = "messages below ";
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t at = line.find(kBelow);
    if (at == std::string::npos) continue;
    const std::string named = line.substr(0, line.find(' '));
    if (!table.empty() && !IsSameFile(named, table) && named != kLostRowsFile) continue;
    bound = std::max(bound, std::strtod(line.c_str() + at + sizeof kBelow - 1, nullptr));
  }
  return bound;
}

}  // namespace

double LostRowsBound(const std::string& storeFolder) { return BoundInRecord(storeFolder, {}); }

double LostRowsBoundOf(const std::string& storeFolder, StoreTable table) {
  return BoundInRecord(storeFolder, std::string(GetStoreTableLayout(table).name) + "." + kCode4DataExt);
}

// ------------------------------------------------------ whole tables

int CStorageProvider::TablesWhole(std::initializer_list<StoreTable> tables, bool uncut, std::string* fault) {
  for (StoreTable which : tables) {
    const std::string& path = m_tables[Index(which)].path;
    if (!OpenTable(which)) {
      if (fault != nullptr) *fault = OpenFault(which) + RepairAdvice(which);
      return 0;
    }
    FirstOpening opening = FirstOpeningOf(path);
    if (!opening.indexAgrees) {
      // The first opening could not mend it (the table was locked): again.
      opening.indexAgrees = CheckIndex(which) == 1;
      NoteFirstOpening(path, opening.indexAgrees, 0);
    }
    if (!opening.indexAgrees) {
      if (fault != nullptr) {
        *fault = "the index " + SideFile(path, kCode4IndexExt) + " disagrees with its table and could not be rebuilt" +
                 RepairAdvice(which);
      }
      return 0;
    }
    if (!opening.memoFault.empty()) {
      if (fault != nullptr) *fault = opening.memoFault + RepairAdvice(which);
      return 0;
    }
    if (!opening.foreignFault.empty()) {
      if (fault != nullptr) *fault = opening.foreignFault + RepairAdvice(which);
      return 0;
    }
    if (uncut && opening.countCutFrom != 0 && !opening.cutNoted) {
      if (fault != nullptr) {
        *fault = SideFile(path, kCode4DataExt) + " counted " + std::to_string(opening.countCutFrom) +
                 " rows in its header but held " + std::to_string(d4recCount(Table(which))) +
                 " at this start (the rest were cut off) and the loss could not be written in " + kLostRowsFile;
      }
      return 0;
    }
  }
  return 1;
}

int CStorageProvider::StoreWhole(std::string* fault) {
  if (!TablesWhole({StoreTable::kStore4, StoreTable::kDomains, StoreTable::kMsgBoxes4, StoreTable::kFolders4,
                    StoreTable::kMsgs4, StoreTable::kMsgsEnv4},
                   false, fault)) {
    return 0;
  }
  const long rows = d4recCount(Table(StoreTable::kStore4));
  if (rows < kNextObjectIdRecord) {
    if (fault != nullptr) {
      *fault = SideFile(m_tables[Index(StoreTable::kStore4)].path, kCode4DataExt) + " holds " + std::to_string(rows) +
               " of its " + std::to_string(kNextObjectIdRecord) + " counter rows" + RepairAdvice(StoreTable::kStore4);
    }
    return 0;
  }
  return 1;
}

int CStorageProvider::OpenStoreTables(bool mayRebuild, std::string* fault) {
  for (std::size_t i = 0; i < kStoreTableCount; ++i) {
    const StoreTable which = static_cast<StoreTable>(i);
    const bool isOpen = OpenTable(which) == 1;
    if (!isOpen && m_tables[i].isFieldFault) {  // no new index mends its fields
      if (fault != nullptr) *fault = OpenFault(which) + RepairAdvice(which);
      return 0;
    }
    if (!mayRebuild || GetStoreTableLayout(which).tags == nullptr) continue;
    if (isOpen && FirstOpeningOf(m_tables[i].path).indexAgrees) continue;
    if (!isOpen) StoreLog(kLogError, "Store table " + OpenFault(which) + "; making its index anew");
    std::string why;
    if (!RebuildIndexFile(which, &why)) {
      if (fault != nullptr) *fault = why + RepairAdvice(which);
      return 0;
    }
  }
  return StoreWhole(fault);
}

// ------------------------------------------------------ the sweep

namespace {

bool Holds(const std::vector<double>& sorted, double id) { return std::binary_search(sorted.begin(), sorted.end(), id); }

// Messages no live envelope names. Decision: a message is removed only on
// proof, never because a row is missing or reads deleted (one changed byte
// of a header or a row makes either): the record of a process that ended
// names it as a commit under way (its envelope never reached the disk, so
// the reply that waits for it was never sent) or as a deletion under way
// (asked for, and cut short), or its files were never written whole and
// hold no byte but zeros (no mail: a crash before its commit ended;
// CMessage::HoldsNoMail). Any other message is kept and given a home in
// "Recovered messages" (its owner's, else the postmaster's); one a running
// process names is under way and left. Then the files the ended records
// name of messages without a live row go, and those records with them,
// once every removal is on the disk. The number removed, -1 when the
// tables are not whole.
int SweepWithoutEnvelope(CMessageStore& store, StoreRows& rows, const std::function<bool()>& stopping,
                         const StoreSay& say) {
  CStorageProvider& provider = *store.GetProvider();
  // Decision: the sweep removes nothing unless both tables it reads opened
  // whole, their indexes agree (or were rebuilt) and rows cut off or found
  // foreign at this start are in the record of lost rows.
  std::string fault;
  if (!provider.TablesWhole({StoreTable::kMsgs4, StoreTable::kMsgsEnv4}, true, &fault)) {
    say(false, "The sweep of messages without an envelope removes nothing: " + fault);
    return -1;
  }
  const UnderWayRecords records = ReadUnderWayRecords(provider.GetStorePath());
  std::vector<double> live;
  for (const StoreRows::Envelope& e : rows.envelopes) {
    if (!e.isDeleted) live.push_back(e.message);
  }
  std::sort(live.begin(), live.end());
  const std::vector<double> messages = rows.messages;
  int removed = 0;
  bool isWhole = true;  // every message the ended records name dealt with
  for (double id : messages) {
    if (Holds(live, id)) continue;
    if (stopping && stopping()) return removed;
    StoreHold<CMessage> message(&store, store.FindMessage(id));
    if (!message) continue;
    StoreHold<CMessageEnvelope> envelope(&store, store.GetFirstEnvelope(message.get()));
    if (envelope) continue;
    if (records.running.count(id) != 0) continue;
    const std::string name = "Message " + message->GetMessageIDAsStr();
    if (records.commits.count(id) != 0) {
      say(true, name + " was stored but never queued (the server stopped before it answered; the record of its "
                       "commit names it); removed");
    } else if (records.deletions.count(id) != 0) {
      say(true, name + " lost its last envelope to a deletion, and the server stopped before it removed the message "
                       "(the record of the deletion names it); removed");
    } else if (message->HoldsNoMail()) {
      // Decision: a row judged by its files' state alone may be a row a
      // damaged key points elsewhere; the table is kept as it was first
      // (a row the records prove never acknowledged is not).
      const std::string dbf =
          provider.GetStorePath() + GetStoreTableLayout(StoreTable::kMsgs4).name + "." + kCode4DataExt;
      if (!KeepFirstForm(dbf, "a message row whose files are missing taken out")) {
        say(false, name + "'s files are missing, empty or never written whole; its row stays, as the table's first "
                          "form cannot be kept aside");
        isWhole = false;
        continue;
      }
      say(true, name + "'s files are missing, empty or never written whole (a crash before its commit ended; no "
                       "envelope names it); removed");
    } else {
      static_cast<void>(GiveMessageAHome(store, rows, id, say));
      continue;
    }
    if (store.DeleteMessage(message.get())) {
      ++removed;
    } else {
      isWhole = false;
    }
  }
  // The files of messages the ended records name that have no live row.
  std::set<std::string> folders;
  for (const std::set<double>* named : {&records.commits, &records.deletions}) {
    for (double id : *named) {
      if (Holds(rows.messages, id) || Holds(live, id)) continue;
      if (stopping && stopping()) return removed;
      CMessage message(provider.GetStorePath());
      message.Initialize(id);
      if (!platform::FileExists(message.Header().GetFilePath()) && !platform::FileExists(message.GetPath())) continue;
      if (!message.DeleteFile()) {
        isWhole = false;
        continue;
      }
      ++removed;
      folders.insert(message.MsgSpoolPath());
      say(true, named == &records.commits
                    ? "The files of message " + message.GetMessageIDAsStr() +
                          " were written but its commit never finished (the server stopped before it answered; the "
                          "record of its commit names it); removed"
                    : "The files of message " + message.GetMessageIDAsStr() +
                          ", whose deletion was under way when its process stopped (the record of the deletion names "
                          "it), were removed");
    }
  }
  for (const std::string& folder : folders) {
    std::string error;
    if (!platform::SyncPath(folder, &error)) {
      say(false, "Cannot sync " + folder + ": " + error);
      isWhole = false;
    }
  }
  if (isWhole) static_cast<void>(RemoveEndedRecords(provider.GetStorePath(), records.ended));
  return removed;
}

StoreSay LogSay() {
  return [](bool ok, const std::string& line) { StoreLog(ok ? kLogEvent : kLogError, line); };
}

}  // namespace

int CMessageStore::SweepUnqueuedMessages() {
  try {
    StoreRows rows;
    std::string why;
    if (!ReadStoreRows(*GetProvider(), rows, {}, why)) {
      StoreLog(kLogError, "The sweep of messages without an envelope removes nothing: " + why);
      return -1;
    }
    return SweepWithoutEnvelope(*this, rows, {}, LogSay());
  } catch (...) {
    StoreLogCaught("CMessageStore::SweepUnqueuedMessages");
    return -1;
  }
}

// ------------------------------------------------------ the road

StoreRecoveryOutcome RecoverStore(CMessageStore& store, const StoreRecoveryRun& run) {
  StoreRecoveryOutcome out;
  try {
    CStorageProvider& provider = *store.GetProvider();
    const StoreSay say = run.say ? run.say : LogSay();
    auto stopping = [&run] { return run.stopping && run.stopping(); };
    // Every table the road changes is kept as it was, once, in one folder.
    const CFirstFormRun firstForms;
    // The repair's own faults never advise the repair.
    struct RepairingMark {
      CStorageProvider& provider;
      ~RepairingMark() { provider.SetRepairing(false); }
    } const repairing{provider};
    provider.SetRepairing(run.caller == StoreRecoveryRun::Caller::kRepair);

    // 0. A tool's road writes the tables (a repair before any opening):
    //    the stamp of a server's clean stop goes first.
    if (run.caller != StoreRecoveryRun::Caller::kStart) static_cast<void>(LeaveTableStamp(provider.GetStorePath()));
    // 1. Repair, for `vaultry-store repair` only: every table's whole rows
    //    kept, its header set right, its memo file and index made anew;
    //    Store4's counters last, set from what the other tables hold.
    if (run.caller == StoreRecoveryRun::Caller::kRepair) {
      static_cast<void>(MendLostRowsRecord(provider.GetStorePath(), say));
      for (StoreTable table : {StoreTable::kMsgs4, StoreTable::kMsgsEnv4, StoreTable::kMsgBoxes4, StoreTable::kFolders4,
                               StoreTable::kDomains, StoreTable::kStore4}) {
        const bool asked = run.repairTables.empty() ||
                           std::find(run.repairTables.begin(), run.repairTables.end(), table) != run.repairTables.end();
        if (asked) static_cast<void>(provider.RepairTable(table, say));
      }
    }
    // 2. Every table opened, each first opening with its checks (a pack cut
    //    short finished or dropped, rows cut off written in the record of
    //    lost rows, the index against the rows, the memo file); alone on
    //    the store, an index that keeps its table from opening or disagrees
    //    is made anew. A table that cannot be had whole ends the road: the
    //    store is not served.
    if (!provider.OpenStoreTables(run.alone, &out.fault)) return out;
    out.whole = true;
    if (stopping()) {
      out.stopped = true;
      return out;
    }
    // 3. Homes and the sweep, alone on the store only (another instance may
    //    be between a message's row and its envelopes): lost folders made
    //    anew, folders without a parent attached, the trees of lost boxes
    //    given to the postmaster; lost message rows made anew from their
    //    files, envelopes of messages that are gone removed; then messages
    //    no live envelope names removed on the proof of an ended process's
    //    record (commit_record.h), or kept and given a home.
    if (run.alone) {
      StoreRows rows;
      std::string why;
      if (!ReadStoreRows(provider, rows, stopping, why)) {
        if (stopping()) {
          out.stopped = true;
          return out;
        }
        say(false, "The store's rows cannot be read for homes and the sweep: " + why);
      } else {
        static_cast<void>(MendEnvelopeMessageIds(store, rows, say));
        static_cast<void>(FindFolderHomes(store, rows, say));
        static_cast<void>(MendMessageRows(store, rows, say));
        if (!stopping()) static_cast<void>(SweepWithoutEnvelope(store, rows, stopping, say));
      }
      rows = StoreRows{};
      platform::ReturnFreeMemory();
      if (stopping()) {
        out.stopped = true;
        return out;
      }
    }
    // 4. The compression (tables with deleted rows packed) or a re-index:
    //    a start alone on the store when its settings ask for it, the tool's
    //    clean always (a table another program has open is left). A start
    //    leaves the compression for after its listeners (StoreCompress):
    //    a pack rewrites every row of a table that holds one deleted row.
    //    Decision: the re-index a start's settings ask for instead stays
    //    here: it rewrites each index in place, which no session may read
    //    meanwhile.
    const bool upkeep = run.upkeep != StoreRecoveryRun::Upkeep::kNone &&
                        (run.alone || run.caller == StoreRecoveryRun::Caller::kClean);
    const bool compressLater =
        run.caller == StoreRecoveryRun::Caller::kStart && run.upkeep == StoreRecoveryRun::Upkeep::kCompress;
    if (upkeep && compressLater) {
      out.compressionLeft = true;
    } else if (upkeep) {
      const bool reindex = run.upkeep == StoreRecoveryRun::Upkeep::kReindex;
      say(true, reindex ? "Re-indexing the message store" : "Compressing the message store");
      const int done = reindex ? provider.ReIndex() : provider.PackTables(stopping);
      if (done != 1 && !stopping()) {
        say(false, "The message store could not be compressed or re-indexed");
        out.upkeepFailed = true;
      }
      if (stopping()) {
        out.stopped = true;
        return out;
      }
    }
    // 5. The walk over the message files: the tool's clean now; a start
    //    leaves it for after its listeners opened (StoreFileWalk).
    if (run.caller == StoreRecoveryRun::Caller::kClean) {
      if (StoreFileWalk(store, run.stopping) != 1) {
        out.stopped = stopping();
        out.upkeepFailed = !out.stopped;
      }
    } else if (run.caller == StoreRecoveryRun::Caller::kStart) {
      out.fileWalkLeft = true;
    }
  } catch (...) {
    StoreLogCaught("RecoverStore");
    if (out.fault.empty()) out.fault = "the store's recovery failed on an internal error";
    out.whole = false;
  }
  return out;
}

namespace {

// "Msgs4, MsgsEnv4": the tables' names for a line of the log.
std::string RecoveryTableNames(const std::vector<StoreTable>& tables) {
  std::string names;
  for (StoreTable table : tables) names += std::string(names.empty() ? "" : ", ") + GetStoreTableLayout(table).name;
  return names;
}

}  // namespace

int StoreCompress(CMessageStore& store, const std::function<bool()>& stopping, std::vector<StoreTable>* left,
                  const std::vector<StoreTable>& tables) {
  try {
    StoreLog(kLogEvent, tables.empty() ? std::string("Compressing the message store")
                                       : "Compressing the message store's tables left by the last try (" +
                                             RecoveryTableNames(tables) + ")");
    std::vector<StoreTable> leftNow;
    const int done = store.GetProvider()->PackTables(stopping, &leftNow, tables);
    const std::string names = RecoveryTableNames(leftNow);
    if (left != nullptr) *left = leftNow;
    if (stopping && stopping()) {
      StoreLog(kLogEvent, "The compression of the message store stopped before its end");
      return 0;
    }
    if (done != 1) {
      StoreLog(kLogError, "The message store could not be compressed");
      return 0;
    }
    StoreLog(kLogEvent, names.empty() ? std::string("The compression of the message store ended")
                                      : "The compression of the message store ended; left for a later try: " + names);
    return 1;
  } catch (...) {
    StoreLogCaught("StoreCompress");
    return 0;
  }
}

int StoreFileWalk(CMessageStore& store, const std::function<bool()>& stopping) {
  try {
    std::vector<double> lost;
    const int walked = store.GetProvider()->Clean(stopping, &lost);
    if (!lost.empty() && !(stopping && stopping())) {
      StoreRows rows;
      std::string why;
      if (ReadStoreRows(*store.GetProvider(), rows, stopping, why)) {
        static_cast<void>(AdoptMessageFiles(store, rows, lost, LogSay()));
      }
      rows = StoreRows{};
      platform::ReturnFreeMemory();
    }
    return walked;
  } catch (...) {
    StoreLogCaught("StoreFileWalk");
    return 0;
  }
}
