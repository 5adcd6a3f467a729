// store/duplicate_keys.cpp - keys a bit made another row's: live rows of
// a store table that share a key one of its unique tags holds once
// (provider_internal.h), where the tag cannot be built (the row the
// message files agree with keeps the key; the other gets the key its files
// name, or is taken out as a lost row, whose mail the recovery then gives a
// home); and an envelope whose message id became that of another envelope
// of its folder (store_orphans.h), given back the message its date names.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "store/first_forms.h"
#include "store/folder_changes.h"
#include "store/message_envelope_row.h"
#include "store/message_store.h"
#include "store/store_log.h"
#include "store/store_orphans.h"
#include "store/message.h"
#include "store/provider_internal.h"
#include "store/store_recovery.h"
#include "tables/d4all.h"
#include "tables/expr4.h"
#include "tables/index4.h"

namespace store_internal {

namespace {

namespace fs = std::filesystem;

// A live row and the key one tag gives it.
struct KeyedRow {
  long row = 0;
  std::string key;
};

// The keys of `tag` the live rows of the open table give, by key; false,
// with `why`, when the expression or a row cannot be read.
bool RowsByKey(DATA4* data, const TAG4INFO& tag, std::map<std::string, std::vector<long>>& byKey, std::string& why) {
  Expr4Ptr expression(expr4parse(data, tag.expression));
  if (!expression) {
    why = std::string("the key of its tag ") + tag.name + " cannot be read";
    return false;
  }
  const long count = d4recCount(data);
  for (long row = 1; row <= count; ++row) {
    if (d4go(data, row) != 0) {
      why = "row " + std::to_string(row) + " cannot be read";
      return false;
    }
    if (d4deleted(data) != 0) continue;
    char* value = nullptr;
    const int len = expr4vary(expression.get(), &value);
    if (len < 0) {
      why = "the key of row " + std::to_string(row) + " cannot be read";
      return false;
    }
    byKey[std::string(value, static_cast<std::size_t>(len))].push_back(row);
  }
  return true;
}

// The bytes the message files of `id` hold (header and body), -1 when
// either is missing.
double FilesSize(const std::string& storeFolder, double id) {
  CMessage message(storeFolder);
  message.Initialize(id);
  std::error_code error;
  double size = 0;
  for (const std::string& path : {message.Header().GetFilePath(), message.GetPath()}) {
    const auto bytes = fs::file_size(path, error);
    if (error) return -1;
    size += static_cast<double>(bytes);
  }
  return size;
}

double RowNumberField(DATA4* data, const char* name, long row) {
  if (d4go(data, row) != 0) return -1;
  FIELD4* field = d4field(data, name);
  return field != nullptr ? f4double(field) : -1;
}

// Decision: of Msgs4's rows sharing a message id, the one whose SIZE is
// the bytes of that message's files keeps it (the first such row, or the
// first row when none is); another row whose SIZE is the bytes of the
// files of an id one bit away, which no live row names, takes that id (the
// bit its MSGID lost). In the other tables no file tells which row an id
// was written for: the first row keeps the key, which the rows added
// before are more likely to hold. A row given no key of its own is taken
// out as a lost row: written in the record of lost rows, marked deleted
// with blank fields, and the recovery gives what it named a home.
struct Mend {
  std::vector<long> lost;                       // rows taken out
  std::vector<std::pair<long, double>> rekeyed;  // rows given another message id
};

void PlanMsgs4(DATA4* data, const std::string& storeFolder, const std::vector<long>& rows, std::set<double>& held,
               Mend& mend) {
  const double id = RowNumberField(data, "MSGID", rows[0]);
  const double size = FilesSize(storeFolder, id);
  long keeper = rows[0];
  for (long row : rows) {
    if (size >= 0 && RowNumberField(data, "SIZE", row) == size) {
      keeper = row;
      break;
    }
  }
  for (long row : rows) {
    if (row == keeper) continue;
    const double rowSize = RowNumberField(data, "SIZE", row);
    double found = 0;
    int candidates = 0;
    const auto whole = static_cast<uint64_t>(id);
    for (int bit = 0; bit < 53 && static_cast<double>(whole) == id; ++bit) {
      const double other = static_cast<double>(whole ^ (uint64_t{1} << bit));
      if (other <= 0 || held.count(other) != 0) continue;
      if (FilesSize(storeFolder, other) == rowSize) {
        found = other;
        ++candidates;
      }
    }
    if (candidates == 1) {
      mend.rekeyed.emplace_back(row, found);
      held.insert(found);
    } else {
      mend.lost.push_back(row);
    }
  }
}


}  // namespace

long MendDuplicateKeys(DATA4* data, StoreTable table, const std::string& storeFolder,
                       const std::function<void(bool, const std::string&)>& say) {
  const std::string dbf = d4fileName(data);
  Mend mend;
  std::string said;
  for (const TAG4INFO* tag = GetStoreTableLayout(table).tags; tag != nullptr && tag->name != nullptr; ++tag) {
    if (tag->unique == 0) continue;
    std::map<std::string, std::vector<long>> byKey;
    std::string why;
    if (!RowsByKey(data, *tag, byKey, why)) {
      error4set(data->codeBase, 0);
      say(false, dbf + ": its rows cannot be looked over for keys of its tag " + tag->name + " held twice: " + why);
      return -1;
    }
    std::set<double> held;
    if (table == StoreTable::kMsgs4) {
      for (const auto& [key, rows] : byKey) held.insert(RowNumberField(data, "MSGID", rows[0]));
    }
    for (const auto& [key, rows] : byKey) {
      if (rows.size() < 2) continue;
      // Rows already given up for another tag's key stay given up.
      std::vector<long> left;
      for (long row : rows) {
        if (std::find(mend.lost.begin(), mend.lost.end(), row) == mend.lost.end()) left.push_back(row);
      }
      if (left.size() < 2) continue;
      said += (said.empty() ? "" : "; ") + std::string("rows ") + RowList(left) + " share one key of its unique tag " +
              tag->name;
      if (table == StoreTable::kMsgs4 && std::string(tag->name) == "MSGID") {
        PlanMsgs4(data, storeFolder, left, held, mend);
      } else {
        mend.lost.insert(mend.lost.end(), left.begin() + 1, left.end());
      }
    }
  }
  error4set(data->codeBase, 0);
  if (mend.lost.empty() && mend.rekeyed.empty()) return 0;
  const std::string what = dbf + ": " + said;
  if (!KeepFirstForm(dbf, "rows sharing a key of a unique tag given keys of their own or taken out")) {
    say(false, what + "; the table's first form cannot be kept aside: left as they are");
    return -1;
  }
  std::sort(mend.lost.begin(), mend.lost.end());
  std::vector<std::pair<long, long>> runs;
  for (long row : mend.lost) runs.emplace_back(row, row);
  if (!NoteRowsLostWithin(dbf, runs, d4recCount(data))) {
    say(false, what + "; they cannot be written in " + kLostRowsFile + ": left as they are");
    return -1;
  }
  bool isWritten = true;
  std::string done;
  for (const auto& [row, id] : mend.rekeyed) {
    isWritten = d4go(data, row) == 0 && f4assignDouble(d4field(data, "MSGID"), id) == 0 && d4flush(data) == 0;
    if (!isWritten) break;
    done += (done.empty() ? "" : ", ") + std::string("row ") + std::to_string(row) + " names message " +
            FormatHexID(id) + " (its files' size is the row's)";
  }
  for (long row : mend.lost) {
    if (!isWritten) break;
    // Taken out as a row that is no row: deleted, its fields blank.
    isWritten = d4go(data, row) == 0 && d4blank(data) == 0 && d4delete(data) == 0 && d4flush(data) == 0;
  }
  const std::string engineWhy = data->codeBase->errorDetail;
  error4set(data->codeBase, 0);
  if (!isWritten) {
    say(false, what + "; they cannot be written: " + engineWhy);
    return -1;
  }
  if (!mend.lost.empty()) {
    done += (done.empty() ? "" : "; ") + std::string("rows ") + RowList(mend.lost) + " written in " + kLostRowsFile +
            " as lost and taken out (each marked deleted, its fields blank)";
  }
  say(true, what + ": " + done);
  return static_cast<long>(mend.lost.size() + mend.rekeyed.size());
}

}  // namespace store_internal

namespace {

// The date a Msgs4 row of the message holds (raw OLE date), or NaN.
double MessageDate(CStorageProvider& provider, double id) {
  DATA4* data = provider.Table(StoreTable::kMsgs4);
  d4tagSelect(data, d4tag(data, "MSGID"));
  if (d4seekDouble(data, id) != 0) {
    provider.ClearEngineError();
    return std::nan("");
  }
  return ReadRawDate(provider.Msgs().date);
}

// Gives the envelope row the message `to` and a new UID of its folder, the
// row locked and read again first; whether it was written.
bool PointEnvelopeAt(CStorageProvider& provider, StoreRows::Envelope& e, double to) {
  DATA4* data = provider.Table(StoreTable::kMsgsEnv4);
  MsgsEnv4Fields& f = provider.Envelopes();
  const unsigned long uid = provider.TakeFolderUID(e.parent, true);
  bool isWritten = uid != 0 && d4go(data, e.row) == 0 && d4lock(data, e.row) == 0 && d4refreshRecord(data) == 0 &&
                   d4deleted(data) == 0 && f4double(f.msgId.field()) == e.message;
  if (isWritten) {
    f.msgId.assignDouble(to);
    f.folderUid.assignLong(static_cast<long>(uid));
  }
  if (provider.FinishChange(StoreTable::kMsgsEnv4, isWritten) != 1) return false;
  e.message = to;
  e.uid = static_cast<uint32_t>(uid);
  NoteFolderChanged(provider.GetStorePath(), e.parent);
  return true;
}

}  // namespace

// Decision: two live envelopes of one message in one folder happen (a copy
// into the folder it came from), and so does a message without any live
// envelope (the sweep's and the homes' to judge); together, with the
// message one bit of the id away, they are the trace of one changed bit.
// Only the date tells which envelope was made for which message: an
// envelope is dated when it is made, a moment after its message. The
// envelope nearer in date to the message without one than to its own
// names it again, with a UID of its own; where the dates cannot tell (none
// or both nearer), nothing changes.
int MendEnvelopeMessageIds(CMessageStore& store, StoreRows& rows, const StoreSay& say) try {
  CStorageProvider& provider = *store.GetProvider();
  std::set<double> named;
  std::map<std::pair<double, double>, std::vector<std::size_t>> byFolder;  // (folder, message) -> envelopes
  for (std::size_t i = 0; i < rows.envelopes.size(); ++i) {
    const StoreRows::Envelope& e = rows.envelopes[i];
    if (e.isDeleted) continue;
    named.insert(e.message);
    byFolder[{e.parent, e.message}].push_back(i);
  }
  int mended = 0;
  for (const auto& [where, envelopes] : byFolder) {
    if (envelopes.size() < 2) continue;
    const double id = where.second;
    const auto whole = static_cast<uint64_t>(id);
    if (static_cast<double>(whole) != id) continue;
    std::vector<double> unnamed;
    for (int bit = 0; bit < 53; ++bit) {
      const double other = static_cast<double>(whole ^ (uint64_t{1} << bit));
      if (other > 0 && named.count(other) == 0 && std::binary_search(rows.messages.begin(), rows.messages.end(), other)) {
        unnamed.push_back(other);
      }
    }
    if (unnamed.size() != 1) continue;
    const double to = unnamed[0];
    const double ownDate = MessageDate(provider, id);
    const double toDate = MessageDate(provider, to);
    if (std::isnan(ownDate) || std::isnan(toDate)) continue;
    DATA4* data = provider.Table(StoreTable::kMsgsEnv4);
    std::vector<std::size_t> nearer;
    for (std::size_t i : envelopes) {
      if (d4go(data, rows.envelopes[i].row) != 0) {
        provider.ClearEngineError();
        continue;
      }
      const double date = ReadRawDate(provider.Envelopes().date);
      if (std::fabs(date - toDate) < std::fabs(date - ownDate)) nearer.push_back(i);
    }
    const std::string what = "Folder " + FormatHexID(where.first) + " holds " + std::to_string(envelopes.size()) +
                             " envelopes of message M" + FormatHexID(id) + " and message M" + FormatHexID(to) +
                             ", one bit of its id away, has none";
    if (nearer.size() != 1) {
      say(false, what + ": the envelopes' dates cannot tell which was made for it; left as they are");
      continue;
    }
    StoreRows::Envelope& e = rows.envelopes[nearer[0]];
    const std::string dbf = provider.GetStorePath() + GetStoreTableLayout(StoreTable::kMsgsEnv4).name + "." + kCode4DataExt;
    if (!KeepFirstForm(dbf, "an envelope given back its message")) {
      say(false, what + ": the table's first form cannot be kept aside; left as they are");
      continue;
    }
    if (!PointEnvelopeAt(provider, e, to)) {
      say(false, what + ": envelope row " + std::to_string(e.row) + " cannot be written");
      continue;
    }
    named.insert(to);
    ++mended;
    say(true, what + ": envelope row " + std::to_string(e.row) + ", dated as M" + FormatHexID(to) +
                  ", names it again (UID " + std::to_string(e.uid) + ")");
  }
  return mended;
} catch (...) {
  StoreLogCaught("MendEnvelopeMessageIds");
  return -1;
}
