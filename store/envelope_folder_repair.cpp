// store/envelope_folder_repair.cpp - envelope rows put back into the folder
// their index files them under (envelope_folder_repair.h).
#include "store/envelope_folder_repair.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "store/first_forms.h"
#include "store/storage_provider.h"
#include "tables/cdx_check.h"
#include "tables/d4all.h"
#include "tables/index4.h"

namespace {

constexpr char kFolderUidTag[] = "FLDRUID";
constexpr std::size_t kParentWidth = 20;  // STR(PARENTID,20,0)
constexpr std::size_t kUidWidth = 10;     // STR(FLDRUID,10,0)
constexpr std::size_t kRowsSaid = 20;     // rows named one by one; the rest counted

// A number as STR writes it: blanks, then an optional "-" and digits.
bool ReadKeyNumber(const std::string& text, double* value) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  const std::size_t digits = text[i] == '-' ? i + 1 : i;
  if (digits >= text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  *value = std::strtod(text.c_str() + i, nullptr);
  return true;
}

struct FiledRow {
  std::string parentText;  // the key's PARENTID bytes
  double parent = 0;
  double uid = 0;
  int entries = 0;
};

// The FLDRUID entries of the index file by record; false when its tree
// cannot be read whole (a fault anywhere: then no entry is evidence).
bool ReadFiledRows(DATA4* data, const std::string& cdx, std::map<long, FiledRow>& filed, std::string& why) {
  std::unique_ptr<Index4Io> io = I4PlatformIo(cdx, false, false, true);
  if (!io) {
    why = cdx + " cannot be opened";
    return false;
  }
  CDX4CHECKOPTIONS options;
  options.reportUnclaimed = false;  // room a cut change left misplaces no key
  for (const FIELD4& field : data->fields) options.fieldTypes[field.name] = field.type;
  CDX4CHECKREPORT report;
  const int rc = CdxCheckIo(*io, options, &report, [&filed](const std::string& tag, const char* key, uint32_t rec) {
    if (tag != kFolderUidTag) return;
    FiledRow& row = filed[static_cast<long>(rec)];
    ++row.entries;
    const std::string text(key, kParentWidth + kUidWidth);
    row.parentText = text.substr(0, kParentWidth);
    if (!ReadKeyNumber(row.parentText, &row.parent) || !ReadKeyNumber(text.substr(kParentWidth), &row.uid)) {
      row.entries = 2;  // a key that is no number proves nothing
    }
  });
  if (rc != 0 || !report.faults.empty()) {
    why = cdx + " cannot be read whole" + (report.faults.empty() ? std::string() : " (" + report.faults[0] + ")");
    return false;
  }
  if (report.keyCounts.count(kFolderUidTag) == 0) {
    why = cdx + " has no tag " + kFolderUidTag;
    return false;
  }
  return true;
}

}  // namespace

long PutBackEnvelopeFolders(DATA4* data, const std::string& cdx, const std::function<void(bool, const std::string&)>& say) {
  const std::string dbf = d4fileName(data);
  FIELD4* parentField = d4field(data, "PARENTID");
  FIELD4* uidField = d4field(data, "FLDRUID");
  FIELD4* messageField = d4field(data, "MSGID");
  if (parentField == nullptr || uidField == nullptr || messageField == nullptr || parentField->len != kParentWidth) {
    error4set(data->codeBase, 0);
    return 0;  // not the envelope table's fields: repair mends those first
  }
  std::map<long, FiledRow> filed;
  std::string why;
  if (!ReadFiledRows(data, cdx, filed, why)) {
    say(false, dbf + ": the folders its index filed its rows under cannot be held against the rows (" + why +
                   "): the index is made anew from the rows as they are");
    return -1;
  }
  struct Moved {
    long row;
    double message;
    double uid;
    double named;  // the folder the row's bytes name
    double filed;  // the folder its key names
  };
  std::vector<Moved> moved;
  const long count = d4recCount(data);
  for (const auto& [row, key] : filed) {
    // Keys of rows past the count are of rows the table lost: no row to put back.
    if (key.entries != 1 || row < 1 || row > count) continue;
    if (d4go(data, row) != 0) {
      const std::string engineWhy = data->codeBase->errorDetail;
      error4set(data->codeBase, 0);
      say(false, dbf + ": row " + std::to_string(row) + " cannot be read (" + engineWhy +
                     "): no row is put back into the folder its index filed it under");
      return -1;
    }
    if (d4deleted(data) != 0) continue;
    const double parent = f4double(parentField);
    if (parent == key.parent || f4double(uidField) != key.uid) continue;
    moved.push_back({row, f4double(messageField), key.uid, parent, key.parent});
  }
  if (moved.empty()) return 0;
  if (!KeepFirstForm(dbf, std::to_string(moved.size()) + " envelope rows put back into the folders their index filed")) {
    say(false, dbf + ": " + std::to_string(moved.size()) +
                   " rows are not put back into the folders their index filed: the table's first form cannot be kept");
    return -1;
  }
  DATA4FILE* file = data->dataFile;
  bool isWritten = true;
  for (const Moved& m : moved) {
    const uint64_t at = file->headerLen + static_cast<uint64_t>(m.row - 1) * file->recWidth + parentField->offset;
    const std::string& bytes = filed[m.row].parentText;
    if (file4write(&file->file, static_cast<unsigned long>(at & 0xFFFFFFFFu), static_cast<unsigned long>(at >> 32),
                   bytes.data(), static_cast<unsigned>(bytes.size())) < 0) {
      isWritten = false;
      break;
    }
  }
  if (isWritten && file4flush(&file->file) < 0) isWritten = false;
  const std::string engineWhy = data->codeBase->errorDetail;
  error4set(data->codeBase, 0);
  // The record in hand is read again from the file.
  static_cast<void>(d4go(data, moved.front().row));
  error4set(data->codeBase, 0);
  if (!isWritten) {
    say(false, dbf + ": " + std::to_string(moved.size()) +
                   " rows name another folder than their index filed them under, and cannot be put back: " + engineWhy);
    return -1;
  }
  for (std::size_t i = 0; i < moved.size() && i < kRowsSaid; ++i) {
    const Moved& m = moved[i];
    say(true, dbf + ": row " + std::to_string(m.row) + " (message M" + FormatHexID(m.message) + ", UID " +
                  std::to_string(static_cast<unsigned long>(m.uid)) + ") named folder " + FormatHexID(m.named) +
                  ", while its index filed it under folder " + FormatHexID(m.filed) +
                  " with its UID, where the store put it (no write of the store gives a row another folder without "
                  "a UID of it): put back into folder " +
                  FormatHexID(m.filed));
  }
  if (moved.size() > kRowsSaid) {
    say(true, dbf + ": " + std::to_string(moved.size() - kRowsSaid) + " more rows put back into their folders");
  }
  return static_cast<long>(moved.size());
}
