// store/table_pack.cpp - a table's pack into new files put in place whole.
// Decision: the three files of a table (.dbf, .fpt, .cdx) cannot be renamed
// together in one step, and an old memo file does not read with a new
// table (the entries move). So the new set is made whole and durable under
// other names first, and one small mark file, made durable before the first
// rename and removed after the last, decides at the next open which set is
// the table: with the mark, the new one (the renames are finished by
// whoever opens first); without it, the old one (new files left behind are
// an unfinished pack and are overwritten or dropped). Every opener of the
// store looks for the mark before and after its open (CStorageProvider).
#include "store/table_pack.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "store/memo_check.h"
#include "store/store_log.h"
#include "tables/code4.h"
#include "tables/d4data.h"
#include "tables/error4.h"
#include "tables/f4field.h"
#include "tables/index4.h"

namespace {

constexpr const char* kPackSuffix = "-pack";
constexpr const char* kMarkExt = ".pack";
// Rows copied between two looks at whether another program opened the
// table.
constexpr long kRowsPerLeaseLook = 256;

uint32_t PackLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t PackLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t PackBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}
uint16_t PackBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

std::string FolderOf(const std::string& stem) {
  const std::string folder = std::filesystem::path(stem).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

// The extensions of the table's files.
std::vector<std::string> TableExtensions(const StoreTableLayout& layout) {
  std::vector<std::string> exts{".dbf"};
  if (layout.hasMemo) exts.emplace_back(".fpt");
  if (layout.tags != nullptr) exts.emplace_back(".cdx");
  return exts;
}

const char* const kAllExtensions[] = {".dbf", ".fpt", ".cdx"};

bool ReadExactly(platform::File& file, int64_t offset, void* buffer, int64_t length) {
  return file.ReadAt(offset, buffer, length) == length;
}

// The old table as its files hold it, read through the handles the pack
// holds alone.
class OldTable {
 public:
  OldTable(platform::File& data, platform::File* memo) : m_data(data), m_memo(memo) {}

  bool ReadHeader(std::string& why) {
    uint8_t head[32];
    const int64_t size = m_data.Size();
    if (size < 32 || !ReadExactly(m_data, 0, head, sizeof head)) {
      why = "its header cannot be read";
      return false;
    }
    m_headerLen = PackLe16(head + 8);
    m_width = PackLe16(head + 10);
    if (m_headerLen < 33 || m_width == 0 || m_headerLen > size) {
      why = "its header is damaged";
      return false;
    }
    m_descriptors.resize(m_headerLen - 32u);
    if (!ReadExactly(m_data, 32, m_descriptors.data(), static_cast<int64_t>(m_descriptors.size()))) {
      why = "its field list cannot be read";
      return false;
    }
    // Rows past the file's end were never whole: the rows it holds are the table.
    const int64_t whole = (size - m_headerLen) / m_width;
    m_rows = std::min<int64_t>(PackLe32(head + 4), whole);
    if (m_memo != nullptr) {
      uint8_t memoHead[8];
      m_memoSize = m_memo->Size();
      if (m_memoSize < 8 || !ReadExactly(*m_memo, 0, memoHead, sizeof memoHead)) {
        why = "its memo file's header cannot be read";
        return false;
      }
      m_blockSize = PackBe16(memoHead + 6);
      if (m_blockSize == 0) {
        why = "its memo file's block size is 0";
        return false;
      }
    }
    return true;
  }

  // Whether the fields are those of the new table (names, types, widths).
  bool FieldsMatch(const DATA4FILE& made, std::string& why) const {
    const bool same = m_width == made.recWidth && m_descriptors.size() >= made.descriptors.size() &&
                      [&] {
                        for (std::size_t at = 0; at + 32 <= made.descriptors.size(); at += 32) {
                          if (made.descriptors[at] == 0x0D) return m_descriptors[at] == 0x0D;
                          if (std::memcmp(&m_descriptors[at], &made.descriptors[at], 12) != 0 ||
                              m_descriptors[at + 16] != made.descriptors[at + 16] ||
                              m_descriptors[at + 17] != made.descriptors[at + 17]) {
                            return false;
                          }
                        }
                        return true;
                      }();
    if (!same) why = "its fields are not those of the store's layout";
    return same;
  }

  int64_t Rows() const { return m_rows; }

  // Whether a row of the table is deleted, read in large pieces; false
  // with `why` when the rows cannot be read.
  bool HasDeletedRow(bool& deleted, std::string& why) {
    constexpr int64_t kPiece = 1 << 20;
    const int64_t perPiece = std::max<int64_t>(1, kPiece / m_width);
    std::vector<char> bytes;
    deleted = false;
    for (int64_t first = 1; first <= m_rows && !deleted; first += perPiece) {
      const int64_t count = std::min(perPiece, m_rows - first + 1);
      bytes.resize(static_cast<std::size_t>(count * m_width));
      if (!ReadExactly(m_data, m_headerLen + (first - 1) * static_cast<int64_t>(m_width), bytes.data(),
                       static_cast<int64_t>(bytes.size()))) {
        why = "its rows cannot be read";
        return false;
      }
      for (int64_t r = 0; r < count && !deleted; ++r) deleted = bytes[static_cast<std::size_t>(r * m_width)] == '*';
    }
    return true;
  }

  bool ReadRow(int64_t row, std::vector<char>& bytes) {
    bytes.resize(m_width);
    return ReadExactly(m_data, m_headerLen + (row - 1) * static_cast<int64_t>(m_width), bytes.data(), m_width);
  }

  // The memo entry at `block`; false when it does not lie whole in the file.
  bool ReadMemo(long block, std::string& value) {
    if (m_memo == nullptr) return false;
    const int64_t at = static_cast<int64_t>(block) * m_blockSize;
    uint8_t head[8];
    if (at + 8 > m_memoSize || !ReadExactly(*m_memo, at, head, sizeof head)) return false;
    const int64_t length = PackBe32(head + 4);
    if (at + 8 + length > m_memoSize) return false;
    value.resize(static_cast<std::size_t>(length));
    return length == 0 || ReadExactly(*m_memo, at + 8, value.data(), length);
  }

 private:
  platform::File& m_data;
  platform::File* m_memo;
  uint16_t m_headerLen = 0;
  uint16_t m_width = 0;
  std::vector<uint8_t> m_descriptors;
  int64_t m_rows = 0;
  int64_t m_memoSize = 0;
  uint16_t m_blockSize = 0;
};

void RemoveNewFiles(const std::string& stem) {
  for (const char* ext : kAllExtensions) {
    const std::string path = stem + kPackSuffix + ext;
    if (platform::FileExists(path) && !platform::RemoveFile(path)) {
      StoreLog(kLogError, "Cannot remove " + path + " of a pack left unfinished");
    }
  }
}

bool SyncOrSay(const std::string& path, std::string& why) {
  std::string error;
  if (platform::SyncPath(path, &error)) return true;
  why = "cannot sync " + path + ": " + error;
  return false;
}

// Copies every live row of `old` into the new table `made`.
bool CopyRows(CODE4& code, OldTable& old, DATA4* made, std::vector<platform::File>& held, std::string& why,
              bool& busy, const std::function<bool()>& stopping) {
  std::vector<char> row;
  std::string value;
  const unsigned width = d4recWidth(made);
  for (int64_t r = 1; r <= old.Rows(); ++r) {
    if (r % kRowsPerLeaseLook == 0) {
      if (stopping && stopping()) {
        busy = true;
        why = "a stop was asked for";
        return false;
      }
      for (platform::File& file : held) {
        if (file.IsLeaseBroken()) {
          busy = true;
          why = file.Path() + " was opened by another program";
          return false;
        }
      }
    }
    if (!old.ReadRow(r, row)) {
      why = "row " + std::to_string(r) + " cannot be read";
      return false;
    }
    if (row[0] == '*') continue;
    if (d4appendStart(made, 0) != 0) {
      why = std::string("the new table cannot take a row (") + error4text(code.errorCode) + ")";
      return false;
    }
    std::memcpy(d4record(made), row.data(), width);
    for (FIELD4& field : made->fields) {
      if (field.memo == nullptr) continue;
      const long block = MemoBlockOf(&row[field.offset], field.len);
      value.clear();
      if (block > 0 && !old.ReadMemo(block, value)) {
        why = "the memo of row " + std::to_string(r) + " (" + field.name + ") cannot be read";
        return false;
      }
      if (f4memoAssignN(&field, value.data(), static_cast<unsigned>(value.size())) != 0) {
        why = std::string("the new table cannot take a memo (") + error4text(code.errorCode) + ")";
        return false;
      }
    }
    const int rc = d4append(made);
    if (rc != 0) {
      why = "row " + std::to_string(r) + " cannot be written to the new table (" + error4text(rc) + ")";
      return false;
    }
  }
  if (code.errorCode < 0) {
    why = std::string("the new table cannot be written (") + error4text(code.errorCode) + ")";
    return false;
  }
  return true;
}

// The renames of a marked pack that are not done yet, the folder's sync and
// the mark's removal; `moved` tells whether a rename was left to do.
int PutInPlace(const std::string& stem, bool& moved) {
  const std::string mark = stem + kMarkExt;
  if (!platform::FileExists(mark)) return 1;
  for (const char* ext : kAllExtensions) {
    const std::string from = stem + kPackSuffix + ext;
    if (!platform::FileExists(from)) continue;  // in place already
    if (!platform::RenameFile(from, stem + ext) && platform::FileExists(from)) {
      StoreLog(kLogError, "Cannot put " + from + " in place of " + stem + ext + " (a pack's new file)");
      return 0;
    }
    moved = true;
  }
  std::string why;
  const std::string folder = FolderOf(stem);
  if (!SyncOrSay(folder, why) || (!platform::RemoveFile(mark) && platform::FileExists(mark)) ||
      !SyncOrSay(folder, why)) {
    StoreLog(kLogError, "The pack of " + stem + " cannot be finished: " +
                            (why.empty() ? "the mark " + mark + " cannot be removed" : why));
    return 0;
  }
  return 1;
}

// The pack's steps once the old files are held alone; the new files are
// left for the caller to drop unless kPacked.
TablePackResult PackHeld(CODE4& code, const std::string& stem, const StoreTableLayout& layout,
                         std::vector<platform::File>& held, std::string& why, const std::function<bool()>& stopping) {
  const std::vector<std::string> exts = TableExtensions(layout);
  OldTable old(held[0], layout.hasMemo ? &held[1] : nullptr);
  if (!old.ReadHeader(why)) return TablePackResult::kFailed;
  bool hasDeleted = false;
  if (!old.HasDeletedRow(hasDeleted, why)) return TablePackResult::kFailed;
  if (!hasDeleted) return TablePackResult::kNotNeeded;
  const std::string newStem = stem + kPackSuffix;
  const int savedSafety = code.safety;
  code.safety = 0;  // new files an earlier pack left behind are overwritten
  // Decision: the new table takes its rows without an index, which is then
  // built from them in one sorted pass (as a reindex builds it): a key put
  // into the trees row by row cost most of a pack's time, and the
  // process's sessions wait for the table while it is packed.
  DATA4* made = d4create(&code, newStem.c_str(), layout.fields, nullptr);
  code.safety = savedSafety;
  if (made == nullptr || code.errorCode < 0) {
    why = "the new files cannot be made";
    if (made != nullptr) d4close(made);
    return TablePackResult::kFailed;
  }
  bool busy = false;
  // The new files are this pack's alone: locked whole, its appends take no
  // lock of their own (a record lock each would pile up in the system).
  bool copied = d4lockFile(made) == 0;
  if (!copied) why = "the new table cannot be locked";
  copied = copied && old.FieldsMatch(*made->dataFile, why) && CopyRows(code, old, made, held, why, busy, stopping);
  // The rows and their count on the file first: the index is built from
  // what the file holds.
  if (copied && layout.tags != nullptr && d4flush(made) != 0) {
    why = std::string("the new table cannot be flushed (") + error4text(code.errorCode) + ")";
    copied = false;
  }
  if (copied && layout.tags != nullptr) {
    // Made as the table's creation makes it: the new file is this pack's
    // alone.
    const int savedAccess = code.accessMode;
    code.accessMode = OPEN4DENY_RW;
    copied = i4create(made, nullptr, layout.tags) != nullptr;
    code.accessMode = savedAccess;
    if (!copied) why = std::string("the new table's index cannot be made (") + error4text(code.errorCode) + ")";
  }
  if (copied && d4flush(made) != 0) {
    why = "the new table cannot be flushed";
    copied = false;
  }
  if (d4close(made) != 0 && copied) {
    why = "the new table cannot be closed";
    copied = false;
  }
  if (!copied) return busy ? TablePackResult::kLeftBusy : TablePackResult::kFailed;
  const std::string folder = FolderOf(stem);
  for (const std::string& ext : exts) {
    if (!SyncOrSay(newStem + ext, why)) return TablePackResult::kFailed;
  }
  if (!SyncOrSay(folder, why)) return TablePackResult::kFailed;
  for (platform::File& file : held) {
    if (file.IsLeaseBroken()) {
      why = file.Path() + " was opened by another program";
      return TablePackResult::kLeftBusy;
    }
  }
  // From the mark on, the new set is the table. The mark's byte 0 stays
  // locked while this pack puts it in place: an opener meanwhile waits for
  // it instead of finishing (and reporting) a pack no stop cut short.
  const std::string mark = stem + kMarkExt;
  platform::File markFile;
  const bool isMarked = markFile.Open(mark, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                      platform::FileCreate::CreateAlways) &&
                        (markFile.Lock(0, 1) == platform::LockResult::Locked ||
                         markFile.LockWaiting(0, 1) == platform::LockResult::Locked);
  if (!isMarked || !markFile.Flush()) {
    why = "the mark " + mark + " cannot be made: " + markFile.LastErrorText();
    static_cast<void>(markFile.Close());
    platform::RemoveFile(mark);
    return TablePackResult::kFailed;
  }
  if (!SyncOrSay(folder, why)) {
    static_cast<void>(markFile.Close());
    platform::RemoveFile(mark);
    return TablePackResult::kFailed;
  }
  bool moved = false;
  if (PutInPlace(stem, moved) != 1) {
    why = "the new files are whole but not all in place; the next open finishes it";
    return TablePackResult::kFailed;
  }
  return TablePackResult::kPacked;
}

}  // namespace

bool IsTablePackMarked(const std::string& stem) { return platform::FileExists(stem + kMarkExt); }

int FinishTablePack(const std::string& stem) {
  const std::string mark = stem + kMarkExt;
  if (!platform::FileExists(mark)) return 1;
  // A pack whose mark another handle holds locked is putting itself in
  // place now: waited for, and nothing of it reported as cut short.
  platform::File markFile;
  bool wasRunning = false;
  if (markFile.Open(mark, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                    platform::FileCreate::OpenExisting)) {
    if (markFile.Lock(0, 1) == platform::LockResult::Conflict) {
      wasRunning = true;
      static_cast<void>(markFile.LockWaiting(0, 1));
    }
  } else if (markFile.LastError() == platform::FileError::NotFound) {
    return 1;  // its pack put it in place meanwhile
  }
  bool moved = false;
  const int rc = PutInPlace(stem, moved);
  if (moved) {
    StoreLog(kLogEvent, wasRunning ? "The pack of " + stem + " that its compression left unfinished was put in place"
                                   : "The pack of " + stem + " that a stop cut short was put in place");
  }
  return rc;
}

int DropUnfinishedPack(const std::string& stem) {
  if (IsTablePackMarked(stem)) return 0;
  int removed = 0;
  std::string names;
  for (const char* ext : kAllExtensions) {
    const std::string path = stem + kPackSuffix + ext;
    if (!platform::FileExists(path)) continue;
    if (!platform::RemoveFile(path)) {
      StoreLog(kLogError, "Cannot remove " + path + " of a compression cut short");
      continue;
    }
    ++removed;
    names += (names.empty() ? "" : ", ") + path;
  }
  if (removed > 0) {
    StoreLog(kLogEvent, "The new files of a compression of " + stem + " that was cut short before they were whole were "
                        "deleted (" + names + "); the table is as it was");
  }
  return removed;
}

int TableHasDeletedRow(const std::string& stem, std::string& why) {
  platform::File data;
  if (!data.Open(stem + ".dbf", platform::FileAccess::Read, platform::FileShare::DenyNone,
                 platform::FileCreate::OpenExisting)) {
    why = stem + ".dbf cannot be opened: " + data.LastErrorText();
    return -1;
  }
  OldTable look(data, nullptr);
  bool hasDeleted = false;
  if (!look.ReadHeader(why) || !look.HasDeletedRow(hasDeleted, why)) return -1;
  return hasDeleted ? 1 : 0;
}

TablePackResult PackStoreTable(CODE4& code, const std::string& stem, const StoreTableLayout& layout,
                               std::string& why, const std::function<bool()>& stopping) {
  if (FinishTablePack(stem) != 1) {
    why = "an earlier pack cannot be finished";
    return TablePackResult::kFailed;
  }
  // Decision: whether a row is deleted is read first, beside whoever has
  // the table open: a table without one is never taken from its other
  // users (the server's own store objects hold the small tables open for
  // good), and its pack is not "left" for want of being alone.
  const int hasDeleted = TableHasDeletedRow(stem, why);
  if (hasDeleted < 0) return TablePackResult::kFailed;
  if (hasDeleted == 0) return TablePackResult::kNotNeeded;
  // Decision: the files are held through the lease alone, not a share mode
  // that refuses others: an open elsewhere before the lease makes it
  // conflict, one after it waits in the system until the pack gave up, so
  // a session that opens the table while it is packed is never refused.
  std::vector<platform::File> held;
  for (const std::string& ext : TableExtensions(layout)) {
    platform::File& file = held.emplace_back();
    const std::string path = stem + ext;
    if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::DenyNone, platform::FileCreate::OpenExisting)) {
      why = path + (file.LastError() == platform::FileError::SharingViolation
                        ? std::string(" is open in another handle")
                        : " cannot be opened: " + file.LastErrorText());
      return file.LastError() == platform::FileError::SharingViolation ? TablePackResult::kLeftBusy
                                                                         : TablePackResult::kFailed;
    }
    const platform::LockResult lease = file.LeaseAlone();
    if (lease == platform::LockResult::Conflict) {
      why = path + " is open in another program";
      return TablePackResult::kLeftBusy;
    }
    if (lease == platform::LockResult::Failed) {
      why = "whether another program has " + path + " open cannot be told (" + file.LastErrorText() + ")";
      return TablePackResult::kLeftBusy;
    }
  }
  // Held alone: no other pack of this table is under way.
  RemoveNewFiles(stem);
  const TablePackResult result = PackHeld(code, stem, layout, held, why, stopping);
  if (result != TablePackResult::kPacked && !IsTablePackMarked(stem)) RemoveNewFiles(stem);
  return result;
}
