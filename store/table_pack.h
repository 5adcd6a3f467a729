// store/table_pack.h - packing one store table into new files that replace
// the old ones whole: deleted rows dropped, memo entries copied close
// together, the index built anew.
// Contract: at every instant the table on the disk is either the old set of
// files or the new one. The new files are written under "<stem>-pack.*"
// and synced with their folder; then the mark "<stem>.pack" is made and
// synced, the new files are renamed over the old ones, the folder synced
// and the mark removed. A mark found later (a stop or a power cut in the
// renames) means the new set is whole: FinishTablePack renames what is
// left; new files without a mark are an unfinished pack and are dropped.
// A table is packed only while no other descriptor, of any program, has
// any of its files open; an open elsewhere during the pack waits until it
// gave up and left the old files as they were. A table none of whose rows
// is deleted is only read, beside its other users.
#pragma once
#include <functional>
#include <string>

#include "store/store_tables.h"

struct CODE4;

enum class TablePackResult {
  kPacked,     // the new files are in place
  kNotNeeded,  // no row of the table is deleted: nothing changed
  kLeftBusy,   // another handle or program had or opened the table, or a stop came: nothing changed
  kFailed,     // the old files stay; `why` says what failed
};

// Packs the table `stem` (folder and name, no extension) of `layout`
// through the context `code` (whose settings make the new files, as the
// store's own creation does). The caller's own handles of the table must
// be closed. `why` gets the reason unless kPacked. Decision: a table none
// of whose rows is deleted is not packed (the memo space of memos written
// again, a box's texts, waits for a pack that a deletion brings): a start
// on a large store then reads its tables once instead of writing them
// anew. `stopping` turning true gives the pack up (kLeftBusy).
TablePackResult PackStoreTable(CODE4& code, const std::string& stem, const StoreTableLayout& layout, std::string& why,
                               const std::function<bool()>& stopping = {});

// Whether a row of the table `stem` is deleted, read beside the table's
// other users: 1 yes, 0 no, -1 when the table cannot be read (`why`).
int TableHasDeletedRow(const std::string& stem, std::string& why);

// New files of a pack without its mark (a pack cut short before they were
// whole) are removed and logged. Only while the caller has the table open:
// no pack of it can be under way then. The number of files removed.
int DropUnfinishedPack(const std::string& stem);

// True when the mark of a pack whose new files are whole is there.
bool IsTablePackMarked(const std::string& stem);

// Puts in place the rest of a marked pack (idempotent: any process may do
// it, and two at once agree) and removes the mark; without a mark it does
// nothing. 1 when the table is one set of files afterwards, 0 (logged)
// when a rename or a sync failed and the mark stays.
int FinishTablePack(const std::string& stem);
