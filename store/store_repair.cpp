// store/store_repair.cpp - the mending of a store's tables: an index made
// anew or rebuilt in place (`vaultry-store STORE reindex`, a start alone
// on the store), a table's rows kept and its header set right, its memo
// file and index made anew (`vaultry-store STORE repair`), and the
// counters of Store4 set from what the store holds.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/profile.h"
#include "store/first_forms.h"
#include "store/folder_uid_repair.h"
#include "store/memo_check.h"
#include "store/provider_internal.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "tables/d4all.h"
#include "tables/index4.h"
#include "tables/m4memo.h"

namespace fs = std::filesystem;
using store_internal::DamagedName;
using store_internal::FirstOpeningOf;
using store_internal::IsFirstOpeningInProcess;
using store_internal::kIndexCheckLockAttempts;
using store_internal::MemoFaultOf;
using store_internal::NoteFirstOpening;
using store_internal::NoteMemoFault;
using store_internal::RawHeader;
using store_internal::ReadRawHeader;
using store_internal::RowLockPolicy;
using store_internal::SideFile;

namespace {

// Files of the table named in another letter case (a store copied from a
// file system blind to case: "MSGS4.DBF") take the store's names, as the
// upgrade gives them: the store opens its tables by those names only. A
// name whose own file is there is left. False, said, when a rename or the
// folder's sync fails.
bool NameTableFilesAsTheStore(const std::string& folder, const std::string& path, const StoreTableLayout& layout,
                              const std::function<void(bool ok, const std::string&)>& say) {
  std::vector<const char*> exts = {kCode4DataExt};
  if (layout.hasMemo) exts.push_back(kCode4MemoExt);
  if (layout.tags != nullptr) exts.push_back(kCode4IndexExt);
  bool renamed = false;
  for (const char* ext : exts) {
    const std::string wanted = SideFile(path, ext);
    const std::string found = platform::FindFileNoCase(wanted);
    if (found == wanted || !platform::FileExists(found) || platform::FileExists(wanted)) continue;
    if (!platform::RenameFile(found, wanted)) {
      say(false, found + " cannot be given the store's name " + wanted);
      return false;
    }
    say(true, found + " was named in another letter case: renamed " + GetFileNameFromPath(wanted) +
                  ", the store's name for it");
    renamed = true;
  }
  std::string error;
  if (renamed && !platform::SyncPath(folder, &error)) {
    say(false, "the store folder " + folder + " cannot be synced after the renames: " + error);
    return false;
  }
  return true;
}

// Writes the table's header back from its layout where it differs and the
// rows keep their places, and a record count below the rows the file holds
// set to them (d4headerMend, the first form kept first): every later step
// of a repair reads the rows through it. A file missing is left to the
// steps that say so. False, said with what else mends it, when the header
// differs and cannot be written back.
bool MendTableHeader(CODE4& code, const std::string& path, const StoreTableLayout& layout,
                     const std::function<void(bool ok, const std::string&)>& say) {
  const std::string dbf = SideFile(path, kCode4DataExt);
  if (!platform::FileExists(dbf)) return true;
  std::string said;
  const int rc = d4headerMend(&code, path.c_str(), layout.fields, layout.tags, &said);
  const std::string why = code.errorDetail;
  error4set(&code, 0);
  if (rc == 1) say(true, said);
  if (rc == 2) {
    const bool locked = said.find("locked by another process") != std::string::npos;
    const bool unkept = said.find("first form cannot be kept") != std::string::npos;
    say(false, said + (locked   ? ": stop the server (or the program that has it open) first"
                       : unkept ? ": make room in the store folder for the copy of the table"
                                : ": restore it from a backup"));
  }
  if (rc < 0) say(false, dbf + ": its header cannot be read or written back: " + why);
  return rc == 0 || rc == 1;
}

}  // namespace

int CStorageProvider::RepairCounters(const std::function<void(bool ok, const std::string&)>& say) {
  const std::string& path = m_tables[Index(StoreTable::kStore4)].path;
  const std::string dbf = SideFile(path, kCode4DataExt);
  // What the store uses: every id of the other tables and message files.
  double lastMessage = 0;
  double lastObject = kOutBoxId;
  for (StoreTable which : {StoreTable::kMsgs4, StoreTable::kMsgsEnv4, StoreTable::kMsgBoxes4, StoreTable::kFolders4,
                           StoreTable::kDomains}) {
    if (!OpenTable(which)) {
      say(false, dbf + ": its counters cannot be set right while " + OpenFault(which));
      return 0;
    }
    DATA4* data = Table(which);
    Field4* field = which == StoreTable::kMsgs4      ? &m_msgs.msgId
                    : which == StoreTable::kMsgsEnv4 ? &m_envelopes.msgId
                    : which == StoreTable::kMsgBoxes4 ? &m_boxes.id
                    : which == StoreTable::kFolders4  ? &m_folders.id
                                                      : &m_domains.id;
    double& last = which == StoreTable::kMsgs4 || which == StoreTable::kMsgsEnv4 ? lastMessage : lastObject;
    const long count = d4recCount(data);
    for (long row = 1; row <= count; ++row) {
      if (d4go(data, row) != 0) {
        ClearEngineError();
        say(false, dbf + ": its counters cannot be set right: row " + std::to_string(row) + " of " + d4fileName(data) +
                       " cannot be read");
        return 0;
      }
      last = std::max(last, f4double(field->field()));
    }
  }
  std::error_code error;
  for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().compare(0, 3, "stg") != 0) continue;
    std::error_code inner;
    for (fs::directory_iterator file(it->path(), inner); !inner && file != end; file.increment(inner)) {
      const std::string name = file->path().filename().string();
      if (name.size() > 5 && name[0] == 'M') {
        lastMessage = std::max(lastMessage, static_cast<double>(ParseHexID(name.substr(1, name.find('.') - 1))));
      }
    }
  }
  // A Store4 without a whole header is made anew, the old file put aside.
  CloseTable(StoreTable::kStore4);
  const RawHeader header = ReadRawHeader(dbf);
  if (!header.isRead || header.recWidth == 0 || header.headerLen <= 32 || header.fileLen < header.headerLen) {
    std::string aside;
    if (fs::exists(dbf, error)) {
      aside = DamagedName(dbf);
      if (!KeepFirstForm(dbf, "the table made anew") || !platform::RenameFile(dbf, aside)) {
        say(false, dbf + " holds no whole header and cannot be put aside");
        return 0;
      }
    }
    const StoreTableLayout& layout = GetStoreTableLayout(StoreTable::kStore4);
    DATA4* made = d4create(&m_code, path.c_str(), layout.fields, layout.tags);
    const int closed = made != nullptr ? d4close(made) : -1;
    ClearEngineError();
    if (made == nullptr || closed != 0) {
      say(false, dbf + " cannot be made anew");
      return 0;
    }
    say(true, dbf + (aside.empty() ? std::string(" was missing") : " held no whole header (kept as " + aside + ")") +
                  ": made anew");
  }
  if (!OpenStore4()) {
    say(false, OpenFault(StoreTable::kStore4));
    return 0;
  }
  DATA4* data = Table(StoreTable::kStore4);
  {
    RowLockPolicy policy(&m_code, kIndexCheckLockAttempts);
    if (d4lockFile(data) != 0) {
      ClearEngineError();
      say(false, dbf + " is locked by another process: stop the server first");
      return 0;
    }
  }
  struct Counter {
    long record;
    const char* what;
    double least;  // the value it must reach
  };
  const Counter counters[] = {{kStoreVersionRecord, "the layout version", kStoreLayoutVersion},
                              {kNextMessageIdRecord, "the next message id", lastMessage + 1},
                              {kNextObjectIdRecord, "the next object id", lastObject + 1}};
  bool isWritten = true;
  for (const Counter& counter : counters) {
    const bool isThere = d4recCount(data) >= counter.record;
    double value = 0;
    if (isThere) {
      if (d4go(data, counter.record) != 0) {
        isWritten = false;
        break;
      }
      value = f4double(m_store.nextId.field());
      // The version row is the layout's; a counter only moves forward.
      if (counter.record == kStoreVersionRecord ? value == counter.least : value >= counter.least) continue;
      if (!KeepFirstForm(dbf, "its counters set from what the store holds")) {
        isWritten = false;
        break;
      }
      m_store.nextId.assignDouble(counter.least);
      isWritten = d4flush(data) == 0;
    } else {
      isWritten = d4appendStart(data) == 0 && d4blank(data) == 0 && m_store.nextId.assignDouble(counter.least) == 0 &&
                  d4append(data) == 0 && d4flush(data) == 0;
    }
    if (!isWritten) break;
    say(true, dbf + ": " + counter.what + " " + (isThere ? "was " + std::to_string(static_cast<int64_t>(value)) + ", " : "was missing, ") +
                  "now " + std::to_string(static_cast<int64_t>(counter.least)));
  }
  const std::string why = m_code.errorDetail;
  ClearEngineError();
  d4unlock(data);
  if (!isWritten) {
    say(false, dbf + ": its counters cannot be written: " + why);
    return 0;
  }
  return 1;
}

DATA4* CStorageProvider::OpenAlone(StoreTable which) {
  const int autoOpen = m_code.autoOpen;
  const int accessMode = m_code.accessMode;
  m_code.autoOpen = 0;
  m_code.accessMode = OPEN4DENY_RW;
  DATA4* data = d4open(&m_code, m_tables[Index(which)].path.c_str());
  m_code.autoOpen = autoOpen;
  m_code.accessMode = accessMode;
  return data;
}

int CStorageProvider::RebuildIndexFile(StoreTable which, std::string* fault) {
  const StoreTableLayout& layout = GetStoreTableLayout(which);
  const std::string& path = m_tables[Index(which)].path;
  if (layout.tags == nullptr) return 1;
  CloseTable(which);
  auto failed = [&](const std::string& why) {
    if (fault != nullptr) *fault = why;
    ClearEngineError();
    return 0;
  };
  // Keys made from fields the header does not hold as the layout's would
  // be wrong: only repair mends that.
  if (std::string fields = FieldsFault(which); !fields.empty()) return failed(fields);
  DATA4* data = OpenAlone(which);
  if (data == nullptr || m_code.errorCode < 0) {
    const std::string why = DescribeOpenFault(which);
    if (data != nullptr) d4close(data);
    return failed(why);
  }
  // Rows that are no rows would stop the unique tags (two zeroed rows
  // name one id): taken out first, the loss written in the record; then
  // rows that share a key a unique tag holds once (a bit of an id changed).
  if (which != StoreTable::kStore4) {
    auto log = [](bool, const std::string& line) { StoreLog(kLogError, line); };
    static_cast<void>(store_internal::TakeOutForeignRows(data, which, log));
    ClearEngineError();
    static_cast<void>(store_internal::MendDuplicateKeys(data, which, m_folder, log));
    ClearEngineError();
  }
  // Decision: the index as it was stays aside until the new one is whole,
  // and is put back when it cannot be made: a table is never left without
  // its index file by a rebuild that failed.
  const std::string cdx = SideFile(path, kCode4IndexExt);
  const std::string aside = cdx + ".old";
  std::error_code error;
  const bool hadIndex = fs::exists(cdx, error);
  // The index as it was names where the store put each envelope.
  if (hadIndex && which == StoreTable::kMsgsEnv4) PutBackEnvelopeFoldersOf(data);
  if (hadIndex && !platform::RenameFile(cdx, aside)) {
    d4close(data);
    return failed("the index " + cdx + " cannot be put aside to be made anew");
  }
  std::string why;
  {
    RowLockPolicy policy(&m_code, kIndexCheckLockAttempts);
    // Made alone, as the table is.
    const int safety = m_code.safety;
    const int accessMode = m_code.accessMode;
    m_code.safety = 0;
    m_code.accessMode = OPEN4DENY_RW;
    const INDEX4* made = i4create(data, nullptr, layout.tags);
    m_code.safety = safety;
    m_code.accessMode = accessMode;
    if (made == nullptr) {
      const int code = m_code.errorCode;
      why = "the index " + cdx + " cannot be made anew: " +
            (!m_code.errorDetail.empty() ? m_code.errorDetail
             : code == r4unique || code == e4unique
                 ? std::string("two live rows hold one key of a unique tag, and they cannot be told apart")
                 : std::string(error4text(code != 0 ? code : e4create)));
    }
  }
  if (why.empty() && m_code.errorCode >= 0 && d4flush(data) != 0) {
    why = "the index " + cdx + " cannot be written: " + m_code.errorDetail;
  }
  ClearEngineError();
  const int closed = d4close(data);
  if (why.empty() && closed != 0) why = "the table " + SideFile(path, kCode4DataExt) + " cannot be closed: " + m_code.errorDetail;
  if (!why.empty()) {
    if (hadIndex && !platform::RenameFile(aside, cdx)) {
      StoreLog(kLogError, "The index " + cdx + " as it was cannot be put back from " + aside);
    }
    return failed(why + (hadIndex ? "; the index as it was is kept" : ""));
  }
  if (hadIndex && !platform::RemoveFile(aside)) StoreLog(kLogError, "Cannot remove " + aside);
  StoreLog(kLogEvent, "The index " + SideFile(path, kCode4IndexExt) + " was made anew from its table");
  static_cast<void>(IsFirstOpeningInProcess(path));  // checked below, not twice
  if (!OpenTable(which)) return failed(OpenFault(which));
  if (CheckIndexKeys(which) != 1) {
    return failed("the index " + SideFile(path, kCode4IndexExt) + " made anew still disagrees with its table");
  }
  NoteFirstOpening(path, true, 0);
  return 1;
}

int CStorageProvider::ReIndex() {
  return ReIndexTables({}, [](bool ok, const std::string& line) { StoreLog(ok ? kLogEvent : kLogError, line); });
}

int CStorageProvider::ReIndexTables(const std::vector<StoreTable>& asked,
                                    const std::function<void(bool ok, const std::string&)>& say) {
  std::vector<StoreTable> tables = asked;
  if (tables.empty()) {
    for (std::size_t i = 0; i < kStoreTableCount; ++i) tables.push_back(static_cast<StoreTable>(i));
  }
  int rc = 1;
  for (StoreTable which : tables) {
    if (GetStoreTableLayout(which).tags == nullptr) continue;
    const std::string cdx = SideFile(m_tables[Index(which)].path, kCode4IndexExt);
    std::string why;
    bool rebuilt = false;
    if (OpenTable(which)) {
      // In place under the table's lock: other processes may have it open.
      DATA4* data = Table(which);
      int locked = 0;
      {
        RowLockPolicy policy(&m_code, kIndexCheckLockAttempts);
        locked = d4lockFile(data);
      }
      if (locked == 0) {
        if (which == StoreTable::kMsgsEnv4) PutBackEnvelopeFoldersOf(data);
        rebuilt = d4reindex(data) == 0 && d4flush(data) == 0;
        if (!rebuilt) why = m_code.errorDetail;
        ClearEngineError();
        d4unlock(data);
        if (rebuilt && CheckIndexKeys(which) != 1) {
          rebuilt = false;
          why = "it still disagrees with its table after the rebuild";
        }
      } else {
        ClearEngineError();
        why = "the table is locked by another process";
      }
    }
    // A file that cannot be read or rebuilt in place is made anew.
    if (!rebuilt && why != "the table is locked by another process") rebuilt = RebuildIndexFile(which, &why) == 1;
    if (rebuilt) {
      NoteFirstOpening(m_tables[Index(which)].path, true, 0);
      say(true, cdx + ": rebuilt from " + std::to_string(d4recCount(Table(which))) +
                    " rows; it agrees with its table");
      // A lost memo mark reads every memo as damage; no index mends it.
      std::string memo = FirstOpeningOf(m_tables[Index(which)].path).memoFault;
      if (memo.empty() && d4memoMarkCheck(Table(which), &memo) < 0) {
        memo.clear();
        ClearEngineError();
      }
      if (!memo.empty()) {
        say(false, memo + RepairAdvice(which));
        rc = 0;
      }
    } else {
      say(false, cdx + ": not rebuilt: " + why);
      rc = 0;
    }
  }
  code4unlock(&m_code);
  if (Table(StoreTable::kMsgsEnv4) != nullptr) RepairSharedFolderUIDs(*this);
  return rc;
}

int CStorageProvider::RepairTable(StoreTable which, const std::function<void(bool ok, const std::string&)>& say) {
  const StoreTableLayout& layout = GetStoreTableLayout(which);
  const std::string& path = m_tables[Index(which)].path;
  const std::string dbf = SideFile(path, kCode4DataExt);
  CloseTable(which);
  if (!NameTableFilesAsTheStore(m_folder, path, layout, say)) return 0;
  if (!MendTableHeader(m_code, path, layout, say)) return 0;
  // Store4's rows are counters the other tables and files tell.
  if (which == StoreTable::kStore4) return RepairCounters(say);
  std::error_code error;
  if (!fs::exists(dbf, error)) {
    say(false, dbf + " is missing: there is nothing to repair it from (restore it from a backup)");
    return 0;
  }
  const RawHeader header = ReadRawHeader(dbf);
  if (!header.isRead || header.recWidth == 0 || header.headerLen <= 32 || header.fileLen < header.headerLen ||
      header.fileLen < store_internal::LayoutHeaderLength(which)) {
    say(false, dbf + " holds no whole header (" + std::to_string(header.fileLen) +
                   " bytes): its rows cannot be told apart; restore it from a backup");
    return 0;
  }
  const uint64_t whole = (header.fileLen - header.headerLen) / header.recWidth;
  const uint64_t partial = (header.fileLen - header.headerLen) % header.recWidth;
  if (header.count > whole) {
    say(true, dbf + ": its header counted " + std::to_string(header.count) + " rows, the file holds " +
                  std::to_string(whole) + " whole: kept " + std::to_string(whole) + ", " +
                  std::to_string(header.count - whole) + " cut off" +
                  (partial != 0 ? " (" + std::to_string(partial) + " bytes of a partial row dropped)" : std::string()));
  }
  // A memo file that cannot be opened is put aside and made anew; the rows
  // keep their place, their memos are emptied below.
  if (layout.hasMemo) {
    const std::string fpt = SideFile(path, kCode4MemoExt);
    // A file shorter than its header page holds no entry.
    bool opens = fs::exists(fpt, error) && fs::file_size(fpt, error) >= kMemo4HeaderSize && !error;
    if (opens) {
      MEMO4FILE probe;
      DATA4FILE owner;
      owner.codeBase = &m_code;
      owner.fullName = dbf;
      opens = memo4fileOpen(&probe, &owner, fpt.c_str()) == 0;
      static_cast<void>(memo4fileClose(&probe));
      ClearEngineError();
    }
    // A header that names no block size: the entries may be whole; the
    // header is written again with the size they read with.
    // A header that names no block size, or one under which the entries
    // the rows name do not read while another size reads them: the
    // entries may be whole; the header is written again with the size
    // they read with.
    std::vector<long> blocks;
    std::string why;
    const bool blocksRead = fs::exists(fpt, error) && ReadMemoBlocks(dbf, true, blocks, why);
    const bool lacksSize = !opens && MemoHeaderLacksBlockSize(fpt);
    const std::string misread = opens && blocksRead ? MemoBlockSizeFault(fpt, blocks) : std::string();
    if (lacksSize || !misread.empty()) {
      unsigned blockSize = 0;
      const std::string change = lacksSize ? "its memo header, which named no block size, written again"
                                            : "its memo header's block size written again";
      if (!blocksRead || !KeepFirstForm(dbf, change) ||
          !RewriteMemoHeader(fpt, blocks, m_code.memSizeMemo, std::string(), blockSize, why)) {
        say(false, fpt + (lacksSize ? "'s header names no block size" : ": " + misread) +
                       " and cannot be written again" + (why.empty() ? std::string() : ": " + why));
        return 0;
      }
      say(true, fpt + (lacksSize ? "'s header named no block size" : ": " + misread) + " (the table as it was is kept in " +
                    kFirstFormsFolder + "/): written again for " + std::to_string(blockSize) +
                    "-byte blocks, under which its entries read");
      opens = true;
    }
    if (!opens) {
      const std::string reason = fs::exists(fpt, error) ? MemoFileFault(fpt, {}) : std::string();
      std::string aside;
      if (fs::exists(fpt, error)) {
        if (!KeepFirstForm(dbf, "its memo file made anew")) {
          say(false, fpt + " cannot be opened, and the table's first form cannot be kept aside");
          return 0;
        }
        aside = DamagedName(fpt);
        if (!platform::RenameFile(fpt, aside)) {
          say(false, fpt + " cannot be opened and cannot be put aside");
          return 0;
        }
      }
      MEMO4FILE memo;
      const int made = memo4fileCreate(&memo, &m_code, nullptr, fpt.c_str());
      const int closed = memo4fileClose(&memo);
      ClearEngineError();
      if (made != 0 || closed != 0) {
        say(false, fpt + " cannot be made anew");
        return 0;
      }
      say(true, fpt + (aside.empty() ? std::string(" was missing")
                                     : " could not be opened (" + (reason.empty() ? std::string("unreadable") : reason) +
                                           "; kept as " + aside + ")") +
                    ": made anew, empty");
    }
  }
  // The rows, without the index: the count is set right by the opening;
  // memos that cannot be read are emptied.
  DATA4* data = OpenAlone(which);
  if (data == nullptr || m_code.errorCode < 0) {
    const std::string why = m_code.errorDetail;
    if (data != nullptr) d4close(data);
    ClearEngineError();
    say(false, dbf + " cannot be opened: " + why);
    return 0;
  }
  long emptied = 0;
  long memos = 0;
  bool isWritten = true;
  {
    RowLockPolicy policy(&m_code, kIndexCheckLockAttempts);
    if (d4lockFile(data) != 0) {
      ClearEngineError();
      d4close(data);
      say(false, dbf + " is locked by another process: stop the server first");
      return 0;
    }
  }
  // Rows that are no rows are lost rows: written in the record and taken
  // out, so that the index can be made from what is left.
  if (store_internal::TakeOutForeignRows(data, which, say) < 0) {
    ClearEngineError();
    d4unlock(data);
    d4close(data);
    return 0;
  }
  // A memo mark the header lost (or gained) is written back first, so that
  // the memos below read.
  if (std::string said; d4memoMarkMend(data, &said) != 0) {
    const bool isMended = m_code.errorCode >= 0;
    const std::string why = m_code.errorDetail;
    ClearEngineError();
    say(isMended, isMended ? said : dbf + ": its memo mark cannot be written: " + why);
    if (!isMended) {
      d4unlock(data);
      d4close(data);
      return 0;
    }
  }
  if (data->dataFile->memoFile) {
    std::string said;
    if (memo4fileNextFreeMend(data->dataFile->memoFile.get(), true, &said) != 0 && !said.empty()) {
      say(m_code.errorCode >= 0, said);
    }
    ClearEngineError();
  }
  const long count = d4recCount(data);
  const uint64_t held = std::min<uint64_t>(header.count, whole);
  if (static_cast<uint64_t>(count) < held) {
    say(true, dbf + ": its last " + std::to_string(held - static_cast<uint64_t>(count)) +
                  " rows held nothing (never written): cut off");
  }
  for (long row = 1; row <= count && isWritten; ++row) {
    if (d4go(data, row) != 0) {
      isWritten = false;
      break;
    }
    bool changed = false;
    for (FIELD4& field : data->fields) {
      if (field.memo == nullptr) continue;
      if (f4memoBlockNo(&field) <= 0) continue;
      ++memos;
      static_cast<void>(f4memoLen(&field));
      if (m_code.errorCode >= 0) continue;
      const std::string why = m_code.errorDetail;
      ClearEngineError();
      if (emptied == 0 && !KeepFirstForm(dbf, "memos that cannot be read emptied")) {
        isWritten = false;
        break;
      }
      say(false, dbf + ": row " + std::to_string(row) + ", " + field.name + ": the memo at block " +
                     std::to_string(f4memoBlockNo(&field)) + " cannot be read (" + why + "): emptied");
      // The row's reference goes (block 0); the memo file stays as it is.
      std::memset(d4record(data) + field.offset, field.len == 4 ? 0 : ' ', field.len);
      field.memo->needsRead = true;
      field.memo->isChanged = false;
      ++emptied;
      changed = true;
    }
    if (changed) {
      d4changed(data, 1);
      if (d4flush(data) != 0) isWritten = false;
    }
  }
  const std::string engineWhy = m_code.errorDetail;
  ClearEngineError();
  d4unlock(data);
  const int closed = d4close(data);
  ClearEngineError();
  if (!isWritten || closed != 0) {
    say(false, dbf + ": the rows cannot be read or written: " + engineWhy);
    return 0;
  }
  if (layout.hasMemo) {
    say(emptied == 0, dbf + ": " + std::to_string(count) + " rows kept; " + std::to_string(memos - emptied) + " of " +
                          std::to_string(memos) + " memos read" +
                          (emptied != 0 ? ", " + std::to_string(emptied) + " could not be read and were emptied" : ""));
  } else {
    say(true, dbf + ": " + std::to_string(count) + " rows kept");
  }
  std::string why;
  if (layout.tags != nullptr && !RebuildIndexFile(which, &why)) {
    say(false, why);
    return 0;
  }
  if (layout.tags != nullptr) say(true, SideFile(path, kCode4IndexExt) + ": made anew from the rows; it agrees with its table");
  if (!OpenTable(which)) {
    say(false, OpenFault(which));
    return 0;
  }
  if (layout.hasMemo) {
    const std::string memoFault = MemoFaultOf(path);
    NoteMemoFault(path, memoFault);
    if (!memoFault.empty()) {
      say(false, memoFault);
      return 0;
    }
  }
  return 1;
}

