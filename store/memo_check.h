// store/memo_check.h - a table's memo file judged from the bytes of its
// rows and entries: the check of a table's first opening (every entry a
// live row names lies whole in the file) and the repair of a memo file
// whose header page is cut or names no block size.
#pragma once
#include <string>
#include <vector>

// The memo block number held in a row's memo field of `len` bytes (four
// binary bytes, or decimal digits padded with blanks).
long MemoBlockOf(const char* bytes, unsigned len);

// The block numbers (above 0) the rows of the table file `dbf` name in its
// memo fields, read from its bytes (the rows its file holds whole; deleted
// rows too when `withDeleted`). False, with `why`, when its header cannot be
// read.
bool ReadMemoBlocks(const std::string& dbf, bool withDeleted, std::vector<long>& blocks, std::string& why);

// What is wrong with the memo file `fpt` for rows naming `blocks`: a header
// page cut short, a header naming no block size, or entries that do not lie
// whole in the file; empty when nothing is.
std::string MemoFileFault(const std::string& fpt, const std::vector<long>& blocks);

// True when `fpt` is at least a header page long but its header names no
// block size (zeroed or overwritten): its entries may still be whole.
bool MemoHeaderLacksBlockSize(const std::string& fpt);

// What is wrong with the block size the header of `fpt` names, for rows
// naming `blocks`: under it fewer of those entries read whole (head, type
// word, length inside the file) than under another block size, which reads
// most of them (a damaged header); empty when nothing is.
std::string MemoBlockSizeFault(const std::string& fpt, const std::vector<long>& blocks);

// Gives such a memo file a header again: the block size under which most of
// the entries `blocks` names are whole (`preferred`, the store's own size,
// first), and
// the next free block past the file's end. The file as it was is copied to
// `aside` first (none when empty: the caller kept it). The chosen size goes into `blockSize`; false, with `why`,
// when a copy, write or sync failed.
bool RewriteMemoHeader(const std::string& fpt, const std::vector<long>& blocks, unsigned preferred,
                       const std::string& aside, unsigned& blockSize, std::string& why);
