// store/memo_check.cpp - memo files judged and mended from their bytes.
// Decision: the judgement reads the files themselves, as the engine would
// read an entry (its 8-byte head inside the file, its length not past the
// end), so that a table whose memo entries are gone stops the start with
// the file's name instead of hiding the rows that name them.
#include "store/memo_check.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/common/le_bytes.h"
#include "platform/file.h"
#include "tables/m4memo.h"

namespace {

// Rows are read this many bytes at a time (at least one row).
constexpr int64_t kBytesPerRead = 256 << 10;

bool OpenForRead(platform::File& file, const std::string& path) {
  return file.Open(path, platform::FileAccess::Read, platform::FileShare::DenyNone, platform::FileCreate::OpenExisting);
}

// Whether the entry at `block` lies whole in the file of `length` bytes
// read through `file` with `blockSize`; `textLike` also asks for a type
// word an entry has (0 picture, 1 text, 2 object) and a length (an empty
// value is never written as an entry: its row names block 0), so that
// zeros past an entry's end, read under another block size, are none.
bool EntryWhole(platform::File& file, int64_t length, long block, unsigned blockSize, bool textLike) {
  // Widened before the multiplication, so a large block number cannot overflow a 32-bit long.
  // Block 3 of 64-byte blocks starts at byte 192.
  const int64_t at = static_cast<int64_t>(block) * blockSize;
  uint8_t head[8];
  if (at + 8 > length || file.ReadAt(at, head, sizeof head) != static_cast<int64_t>(sizeof head)) return false;
  if (textLike && (GetBe32(head) > 2 || GetBe32(head + 4) == 0)) return false;
  // The second word of the head is the length of the data after it, high byte first. An entry at
  // byte 192 with 100 bytes of data needs a file of at least 300 bytes.
  return at + 8 + static_cast<int64_t>(GetBe32(head + 4)) <= length;
}

}  // namespace

// A memo field holds its block number either as four binary bytes, low byte first, or as decimal
// digits. In the digit form other characters are skipped, so a field of blanks gives 0, which
// ReadMemoBlocks takes as no entry.
long MemoBlockOf(const char* bytes, unsigned len) {
  if (len == 4) return static_cast<long>(GetLe32(bytes));
  long block = 0;
  for (unsigned i = 0; i < len; ++i) {
    if (bytes[i] >= '0' && bytes[i] <= '9') block = block * 10 + (bytes[i] - '0');
  }
  return block;
}

// Collects one block number per filled memo field, in row order and with duplicates kept. When a
// read of the rows fails midway, `blocks` still holds those of the earlier chunks, so a caller
// must not use it after false.
bool ReadMemoBlocks(const std::string& dbf, bool withDeleted, std::vector<long>& blocks, std::string& why) {
  blocks.clear();
  platform::File file;
  if (!OpenForRead(file, dbf)) {
    why = dbf + " cannot be opened: " + file.LastErrorText();
    return false;
  }
  const int64_t size = file.Size();
  uint8_t head[32];
  if (size < 32 || file.ReadAt(0, head, sizeof head) != static_cast<int64_t>(sizeof head)) {
    why = dbf + " holds no whole header";
    return false;
  }
  const int64_t count = GetLe32(head + 4);
  const int64_t headerLen = GetLe16(head + 8);
  const int64_t width = GetLe16(head + 10);
  // These bounds keep the arithmetic below sound: the field list's size, headerLen - 32, stays
  // above zero and within the file, and the row width can be divided by.
  if (headerLen <= 32 || width == 0 || headerLen > size) {
    why = dbf + " holds no whole header";
    return false;
  }
  std::vector<char> fields(static_cast<std::size_t>(headerLen - 32));
  if (file.ReadAt(32, fields.data(), static_cast<int64_t>(fields.size())) != static_cast<int64_t>(fields.size())) {
    why = dbf + ": its field list cannot be read";
    return false;
  }
  // The memo fields' places in a row (after its deletion flag).
  std::vector<std::pair<unsigned, unsigned>> memos;
  unsigned offset = 1;
  // Each field is described by 32 bytes; a 0x0D byte ends the list, or else the header's end does.
  for (std::size_t at = 0; at + 32 <= fields.size() && fields[at] != 0x0D; at += 32) {
    // A character field keeps the high byte of its length in the next byte: 44 and 1 make 300. For
    // other types that byte is no part of the length, and adding it would shift the offsets of the
    // fields that follow.
    const unsigned len = static_cast<uint8_t>(fields[at + 16]) +
                         (fields[at + 11] == 'C' ? 256u * static_cast<uint8_t>(fields[at + 17]) : 0u);
    // A field reaching past the row's width is passed over, since reading it would run into the
    // next row or off the chunk's end.
    if (fields[at + 11] == 'M' && offset + len <= width) memos.emplace_back(offset, len);
    offset += len;
  }
  if (memos.empty()) return true;
  // The header's count is not relied on alone. With a count of 100, a 328-byte header, 50-byte
  // rows and a file of 4328 bytes, 80 rows are read; a partial last row is left out.
  const int64_t rows = std::min(count, (size - headerLen) / width);
  std::vector<char> chunk;
  const int64_t rowsPerRead = std::max<int64_t>(1, kBytesPerRead / width);
  for (int64_t first = 0; first < rows; first += rowsPerRead) {
    const int64_t n = std::min(rowsPerRead, rows - first);
    chunk.resize(static_cast<std::size_t>(n * width));
    if (file.ReadAt(headerLen + first * width, chunk.data(), n * width) != n * width) {
      why = dbf + ": its rows cannot be read";
      return false;
    }
    for (int64_t r = 0; r < n; ++r) {
      const char* row = chunk.data() + r * width;
      if (!withDeleted && row[0] == '*') continue;
      for (const auto& [at, len] : memos) {
        const long block = MemoBlockOf(row + at, len);
        if (block > 0) blocks.push_back(block);
      }
    }
  }
  return true;
}

// An empty result means no fault was found. With no blocks given, just the file's length and
// header are judged.
std::string MemoFileFault(const std::string& fpt, const std::vector<long>& blocks) {
  platform::File file;
  if (!OpenForRead(file, fpt)) return fpt + " cannot be opened: " + file.LastErrorText();
  const int64_t length = file.Size();
  uint8_t head[8];
  if (length <= 0) return fpt + " is empty";
  if (length < static_cast<int64_t>(kMemo4HeaderSize) || file.ReadAt(0, head, sizeof head) != 8) {
    return fpt + " is cut inside its header (" + std::to_string(std::max<int64_t>(length, 0)) + " of its " +
           std::to_string(kMemo4HeaderSize) + " bytes)";
  }
  const unsigned blockSize = GetBe16(head + 6);
  if (blockSize == 0) return fpt + "'s header names no block size (zeroed or overwritten)";
  long broken = 0;
  long first = 0;
  for (const long block : blocks) {
    if (EntryWhole(file, length, block, blockSize, true)) continue;
    // Keeps the first broken block in the order of the rows, which need not be the lowest in the
    // file.
    if (broken++ == 0) first = block;
  }
  if (broken == 0) return std::string();
  // A wrong block size in the header also makes entries look broken, so that cause is tried before
  // the file is reported as cut.
  if (std::string misread = MemoBlockSizeFault(fpt, blocks); !misread.empty()) return fpt + ": " + misread;
  return fpt + " holds " + std::to_string(broken) + " of the " + std::to_string(blocks.size()) +
         " memo entries its table's rows name only in part or not at all (the first at block " +
         std::to_string(first) + "): the file was cut";
}

// False also when the file cannot be opened or is shorter than its header, so true means a
// full-length header whose block size is zero.
bool MemoHeaderLacksBlockSize(const std::string& fpt) {
  platform::File file;
  uint8_t head[8];
  return OpenForRead(file, fpt) && file.Size() >= static_cast<int64_t>(kMemo4HeaderSize) &&
         file.ReadAt(0, head, sizeof head) == 8 && GetBe16(head + 6) == 0;
}

namespace {
std::vector<unsigned> BlockSizes(unsigned preferred);
long EntriesWhole(platform::File& file, int64_t length, const std::vector<long>& blocks, unsigned blockSize);
}  // namespace

// Picks the block size under which the most entries are whole, keeps a copy at `aside` unless that
// is empty, then overwrites the first 8 bytes; the entries stay untouched. `blockSize` is already
// set when a later step fails.
bool RewriteMemoHeader(const std::string& fpt, const std::vector<long>& blocks, unsigned preferred,
                       const std::string& aside, unsigned& blockSize, std::string& why) {
  platform::File file;
  if (!file.Open(fpt, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                 platform::FileCreate::OpenExisting)) {
    why = fpt + " cannot be opened: " + file.LastErrorText();
    return false;
  }
  const int64_t length = file.Size();
  // Starting below zero lets the first size win even when no entry is whole or no blocks are
  // given. Ties stay with the earlier size, so a usable `preferred` wins them.
  long best = -1;
  for (unsigned size : BlockSizes(preferred)) {
    const long whole = EntriesWhole(file, length, blocks, size);
    if (whole > best) {
      best = whole;
      blockSize = size;
    }
  }
  if (!aside.empty()) {
    std::error_code error;
    std::filesystem::copy_file(fpt, aside, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
      why = fpt + " cannot be copied to " + aside + ": " + error.message();
      return false;
    }
    std::string syncError;
    // The copy must be on the disk before the header is overwritten; otherwise a crash could leave
    // neither the old header nor a whole copy of it.
    if (!platform::SyncPath(aside, &syncError)) {
      why = aside + " cannot be synced: " + syncError;
      return false;
    }
  }
  const uint32_t firstEntry = blockSize <= kMemo4HeaderSize ? kMemo4HeaderSize / blockSize : 1;
  // Rounded up to the first block past the file's end: 1000 bytes in 64-byte blocks give 16, which
  // is byte 1024.
  const uint32_t past = static_cast<uint32_t>((length + blockSize - 1) / blockSize);
  uint8_t head[8] = {};
  // The header's first word is the next free block. Taking the larger value keeps new entries off
  // both the header and the data already there.
  PutBe32(head, std::max(firstEntry, past));
  PutBe16(head + 6, static_cast<uint16_t>(blockSize));
  if (!file.WriteAt(0, head, sizeof head) || !file.Flush() || !file.Close()) {
    why = fpt + ": its header cannot be written: " + file.LastErrorText();
    return false;
  }
  return true;
}

namespace {

// The sizes other engines make memo files with, `preferred` (the store's
// own) first.
std::vector<unsigned> BlockSizes(unsigned preferred) {
  std::vector<unsigned> sizes;
  // The header stores the size in 16 bits, and RewriteMemoHeader divides by it, so zero and larger
  // values are left out.
  if (preferred != 0 && preferred <= 65535) sizes.push_back(preferred);
  for (unsigned size : {64u, 32u, 16u, 128u, 256u, 512u, 1024u, 2048u, 4096u, 8192u}) {
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
  }
  return sizes;
}

// A block named by several rows counts once for each, so the result compares directly with
// blocks.size().
long EntriesWhole(platform::File& file, int64_t length, const std::vector<long>& blocks, unsigned blockSize) {
  long whole = 0;
  for (const long block : blocks) whole += EntryWhole(file, length, block, blockSize, true) ? 1 : 0;
  return whole;
}

}  // namespace

// An empty result means either that the block size is not shown to be wrong or that it cannot be
// judged: no blocks, an unreadable header, or a size of zero, which MemoFileFault reports itself.
std::string MemoBlockSizeFault(const std::string& fpt, const std::vector<long>& blocks) {
  platform::File file;
  uint8_t head[8];
  if (blocks.empty() || !OpenForRead(file, fpt) || file.ReadAt(0, head, sizeof head) != 8) return std::string();
  const int64_t length = file.Size();
  const unsigned own = GetBe16(head + 6);
  if (own == 0) return std::string();
  const long read = EntriesWhole(file, length, blocks, own);
  if (read == static_cast<long>(blocks.size())) return std::string();
  for (unsigned size : BlockSizes(kMemo4HeaderSize)) {
    if (size == own) continue;
    const long better = EntriesWhole(file, length, blocks, size);
    // Another size must beat the header's own and read more than half of the entries, so that a
    // few chance matches in a cut file do not blame the header. Of 10 entries, 5 are not enough
    // and 6 are. The first size to pass is named, not the best one.
    if (better > read && better * 2 > static_cast<long>(blocks.size())) {
      return "its header's block size " + std::to_string(own) + " reads " + std::to_string(read) + " of the " +
             std::to_string(blocks.size()) + " memo entries its table's rows name, " + std::to_string(size) +
             "-byte blocks read " + std::to_string(better) + " (a damaged header)";
    }
  }
  return std::string();
}
