// store/foreign_rows.cpp - rows of a store table that are no rows the
// engine writes (provider_internal.h): found in the table file's bytes,
// written in the record of lost rows, and taken out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "store/first_forms.h"
#include "store/provider_internal.h"
#include "store/store_recovery.h"
#include "tables/d4all.h"
#include "tables/index4.h"

namespace store_internal {

namespace {

// Decision: a row is foreign to the engine when its deletion mark is
// neither blank nor "*", or when a field the engine writes as text holds
// what it never writes there (a number, a logical value, a memo's block
// number not in the engine's own form: f4numberIsWritten; character fields
// may hold any byte, dates and ciphered passwords among them). A copy, byte for byte, of an earlier row that is not blank
// (a block written at the wrong place: no store row is written twice with
// its id, folder and UID alike) took the place of a row that is lost: in a
// table with a unique key it is taken out with them (the key cannot hold
// it); in one without (the envelopes) it stays, as rows sharing a UID do
// (they get new UIDs), and only the loss is written.
enum class TextKind { kNumber, kLogical, kMemoBlock };

struct TextField {
  const FIELD4* field;
  TextKind kind;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWritten(TextKind kind, const char* at, unsigned len) {
  switch (kind) {
    case TextKind::kNumber:
      return f4numberIsWritten(at, len, false);
    case TextKind::kLogical:
      // The store writes its logical fields as numbers.
      return f4numberIsWritten(at, len, false) ||
             (len == 1 && at[0] != '\0' && std::strchr("TtFfYyNn?", at[0]) != nullptr);
    case TextKind::kMemoBlock:
      return f4numberIsWritten(at, len, true);
  }
  return false;
}

std::vector<TextField> TextFieldsOf(DATA4* data) {
  std::vector<TextField> fields;
  for (const FIELD4& field : data->fields) {
    if (field.isBinary) continue;
    if (field.type == 'N' || field.type == 'F') fields.push_back({&field, TextKind::kNumber});
    if (field.type == 'L') fields.push_back({&field, TextKind::kLogical});
    if (field.type == 'M' && field.len == 10) fields.push_back({&field, TextKind::kMemoBlock});
  }
  return fields;
}

std::string Byte(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

// What makes the row foreign, or empty.
std::string ForeignWhy(const char* row, const std::vector<TextField>& fields) {
  if (row[0] != ' ' && row[0] != '*') return "its deletion mark is the byte " + Byte(static_cast<unsigned char>(row[0]));
  for (const TextField& text : fields) {
    const char* at = row + text.field->offset;
    if (IsWritten(text.kind, at, text.field->len)) continue;
    for (unsigned i = 0; i < text.field->len; ++i) {
      const char c = at[i];
      if (c != ' ' && !IsDigit(c) && c != '-' && c != '+' && c != '.' && c != '*') {
        return std::string("its field ") + text.field->name + " holds the byte " + Byte(static_cast<unsigned char>(c));
      }
    }
    return std::string("its field ") + text.field->name + " holds \"" + std::string(at, text.field->len) +
           "\", no number as the engine writes one";
  }
  return {};
}

uint64_t HashOf(const char* row, unsigned width) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned i = 0; i < width; ++i) {
    hash ^= static_cast<unsigned char>(row[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

bool ReadRows(DATA4* data, long first, long count, char* into) {
  DATA4FILE* f = data->dataFile;
  const uint64_t at = f->headerLen + static_cast<uint64_t>(first - 1) * f->recWidth;
  const uint64_t length = static_cast<uint64_t>(count) * f->recWidth;
  if (file4readAll(&f->file, static_cast<unsigned long>(at & 0xFFFFFFFFu), static_cast<unsigned long>(at >> 32), into,
                   static_cast<unsigned>(length)) < 0) {
    error4set(data->codeBase, 0);
    return false;
  }
  return true;
}


}  // namespace

std::string RowList(const std::vector<long>& rows) {
  std::string text;
  for (std::size_t i = 0; i < rows.size() && i < 10; ++i) text += (i == 0 ? "" : ", ") + std::to_string(rows[i]);
  if (rows.size() > 10) text += ", ...";
  return text;
}

bool FindForeignRows(DATA4* data, bool keepCopies, ForeignRows& found, std::string& why) {
  found = ForeignRows{};
  DATA4FILE* f = data->dataFile;
  const unsigned width = f->recWidth;
  const long count = d4recCount(data);
  if (width == 0 || count <= 0) return true;
  const std::vector<TextField> fields = TextFieldsOf(data);
  const std::string blank(data->recordBlank.begin() + 1, data->recordBlank.end());
  std::unordered_map<uint64_t, long> seen;
  constexpr long kChunkBytes = 1 << 20;
  const long perChunk = std::max<long>(1, kChunkBytes / static_cast<long>(width));
  // No more room than the rows take: a small table is looked over at every
  // listing of the store tool.
  std::vector<char> chunk(static_cast<std::size_t>(std::min(perChunk, count)) * width);
  std::vector<char> earlier(width);
  for (long first = 1; first <= count; first += perChunk) {
    const long rows = std::min(perChunk, count - first + 1);
    if (!ReadRows(data, first, rows, chunk.data())) {
      why = "rows " + std::to_string(first) + " to " + std::to_string(first + rows - 1) + " cannot be read";
      return false;
    }
    for (long i = 0; i < rows; ++i) {
      const char* row = chunk.data() + static_cast<std::size_t>(i) * width;
      const long number = first + i;
      std::string what = ForeignWhy(row, fields);
      bool isCopy = false;
      if (what.empty() && std::memcmp(row + 1, blank.data(), blank.size()) != 0) {
        const auto [at, isNew] = seen.try_emplace(HashOf(row, width), number);
        if (!isNew && ReadRows(data, at->second, 1, earlier.data()) && std::memcmp(earlier.data(), row, width) == 0) {
          what = "it is a copy of row " + std::to_string(at->second);
          isCopy = true;
        }
      }
      if (what.empty()) continue;
      if (found.rows.empty() && found.kept.empty()) found.first = "row " + std::to_string(number) + ": " + what;
      (isCopy && keepCopies ? found.kept : found.rows).push_back(number);
    }
  }
  return true;
}

long TakeOutForeignRows(DATA4* data, StoreTable table, const std::function<void(bool, const std::string&)>& say) {
  const std::string dbf = d4fileName(data);
  bool keepCopies = true;
  for (const TAG4INFO* tag = GetStoreTableLayout(table).tags; tag != nullptr && tag->name != nullptr; ++tag) {
    if (tag->unique != 0) keepCopies = false;
  }
  ForeignRows found;
  std::string why;
  if (!FindForeignRows(data, keepCopies, found, why)) {
    say(false, dbf + ": its rows cannot be looked over: " + why);
    return -1;
  }
  if (found.rows.empty() && found.kept.empty()) return 0;
  // Looked over again under the table's lock: a row another process was
  // writing is whole by then.
  DATA4FILE* f = data->dataFile;
  const bool wasLocked = f->fileLockHolder == data;
  {
    RowLockPolicy policy(data->codeBase, kIndexCheckLockAttempts);
    if (d4lockFile(data) != 0) {
      error4set(data->codeBase, 0);
      say(false, dbf + ": " + std::to_string(found.rows.size()) + " rows are no rows the engine writes (" + found.first +
                     "), and the table is locked by another process: left as they are");
      return -1;
    }
  }
  auto unlock = [&] {
    if (!wasLocked) d4unlock(data);
  };
  if (!FindForeignRows(data, keepCopies, found, why)) {
    unlock();
    say(false, dbf + ": its rows cannot be looked over: " + why);
    return -1;
  }
  if (found.rows.empty() && found.kept.empty()) {
    unlock();
    return 0;
  }
  const long count = d4recCount(data);
  std::vector<long> lost = found.rows;
  lost.insert(lost.end(), found.kept.begin(), found.kept.end());
  std::sort(lost.begin(), lost.end());
  std::vector<std::pair<long, long>> runs;
  for (long row : lost) {
    if (!runs.empty() && runs.back().second + 1 == row) {
      runs.back().second = row;
    } else {
      runs.emplace_back(row, row);
    }
  }
  const std::string what = dbf + ": " + std::to_string(lost.size()) + " of its " + std::to_string(count) +
                           " rows are no rows the engine writes (" + RowList(lost) + "; " + found.first + ")";
  // The table as it was, then the loss, are on the disk before a row
  // changes.
  if (!found.rows.empty() &&
      !KeepFirstForm(dbf, std::to_string(found.rows.size()) + " rows that are no rows taken out")) {
    unlock();
    say(false, what + "; the table's first form cannot be kept aside: left as they are");
    return -1;
  }
  if (!NoteRowsLostWithin(dbf, runs, count)) {
    unlock();
    say(false, what + " and cannot be written in " + kLostRowsFile + ": left as they are");
    return -1;
  }
  // Decision: a row taken out is written as a deleted row with blank
  // fields: it names nothing (no message, folder or box whose deletion it
  // would speak for), no tag holds it, and the next pack drops it.
  std::vector<char> taken(data->recordBlank);
  taken[0] = '*';
  bool isWritten = true;
  for (long number : found.rows) {
    const uint64_t at = f->headerLen + static_cast<uint64_t>(number - 1) * f->recWidth;
    if (file4write(&f->file, static_cast<unsigned long>(at & 0xFFFFFFFFu), static_cast<unsigned long>(at >> 32),
                   taken.data(), static_cast<unsigned>(taken.size())) < 0) {
      isWritten = false;
      break;
    }
  }
  if (isWritten && file4flush(&f->file) < 0) isWritten = false;
  const std::string engineWhy = data->codeBase->errorDetail;
  error4set(data->codeBase, 0);
  unlock();
  if (!isWritten) {
    say(false, what + ": written in " + kLostRowsFile + ", but they cannot be taken out: " + engineWhy);
    return -1;
  }
  say(true, what + ": written in " + kLostRowsFile + " as lost" +
                (found.rows.empty() ? std::string() : ", " + std::to_string(found.rows.size()) +
                                                          " taken out (each marked deleted, its fields blank)") +
                (found.kept.empty() ? std::string() : ", " + std::to_string(found.kept.size()) +
                                                          " copies of earlier rows kept (they get UIDs of their own)"));
  return static_cast<long>(found.rows.size());
}

}  // namespace store_internal
