// store/store_recovery.h - the road a store takes before it is served or
// mended, in one order for the server's start and for `vaultry-store`
// (repair, clean): the tables opened with their checks, mended, found
// whole or refused; homes found for what lost its rows; the sweep of
// messages no envelope names; the compression; the walk over the message
// files. The order and each step's guard are in RecoverStore
// (store_recovery.cpp).
// Contract: nothing on the road deletes a message unless a record made for
// that purpose proves it unfinished (commit_record.h: the record of a
// process that ended names it as a commit under way, which nobody was told
// was kept, or as a deletion under way, asked for and cut short), or its
// files hold no mail (never written whole). A row missing or read deleted
// proves nothing: such a message is kept and given a home.
// Every step gives up within a moment of `stopping` turning true. Lines go
// to `say` (ok false for a failure), never elsewhere.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/store_tables.h"

class CMessageStore;
class CStorageProvider;

// The record of lost rows, in the store folder: a line for each time a
// table was found with rows cut off (a header counting rows past the end of
// its file, or rows at its end holding nothing), written and synced before
// the header is set right, and never removed. Binding: each line reads
// "<table file> lost rows <first> to <last> of <counted>; messages below
// <id> are kept; <date>", or, first in a record begun anew because the one
// before could not be read (put aside, kept), "<record file> could not be
// read (<why>; kept as <name>); messages below <id> are kept; <date>", or,
// for the first form of a table kept before the recovery changed it
// (first_forms.h), "<table file> as it was before <change> is kept in
// Damaged/<time>/; <date>".
inline constexpr const char* kLostRowsFile = "LostRows.log";

// The engine's question before it cuts a table's count (CODE4::rowsCut):
// the loss is added to the record of the table's folder (a record that
// cannot be read begun anew first, as MendLostRowsRecord does). false when
// it cannot be written (the header is then left as it is).
bool NoteRowsLost(const char* file, unsigned long counted, unsigned long kept);
// Rows lost inside a table of `counted` rows (rows that are no rows the
// engine writes, found wherever they stand): a line of the record for each
// run of rows [first, last], written and synced before the rows are
// touched (a record that cannot be read begun anew first, as for
// NoteRowsLost). false when it cannot be written.
bool NoteRowsLostWithin(const std::string& file, const std::vector<std::pair<long, long>>& runs, long counted);
// A line of the record of the table's folder saying where the first form
// of the table file `file` was kept (`kept`, "Damaged/<time>/") before
// `change`; written and synced (a record that cannot be read begun anew
// first). false when it cannot be written.
bool NoteFirstFormKept(const std::string& file, const std::string& kept, const std::string& change);
// Whether this process noted the loss of rows of the data file, or of any
// table in the store folder.
bool IsRowsLossNoted(const std::string& dataFile);
bool IsRowsLossNotedIn(const std::string& storeFolder);
// The message id below which every message was in the store when one of
// its tables lost rows (0 when none ever did; every id when the record of
// losses is there but cannot be read).
double LostRowsBound(const std::string& storeFolder);
// The same for the losses of one table alone: a message at or above it
// lost no row of that table, so a row of it the table lacks was never on
// the disk (the commit that was to write it never finished). A record
// begun anew keeps its first line's messages for every table.
double LostRowsBoundOf(const std::string& storeFolder, StoreTable table);
// A record of lost rows that cannot be read (unreadable, or past the size
// it is read up to) put aside under a name of its own and begun anew with a
// line keeping every message the store holds now; said. 1 when the record
// reads (or there is none) afterwards. `vaultry-store repair` runs it.
int MendLostRowsRecord(const std::string& storeFolder, const std::function<void(bool ok, const std::string&)>& say);

struct StoreRecoveryRun {
  enum class Caller {
    kStart,   // the server, before it serves
    kRepair,  // vaultry-store STORE repair: every table repaired first
    kClean,   // vaultry-store STORE clean: the sweep, the compression and the file walk at once
  };
  enum class Upkeep { kNone, kCompress, kReindex };
  Caller caller = Caller::kStart;
  // The tables a repair mends (empty: every table).
  std::vector<StoreTable> repairTables;
  // No server instance other than the caller uses the store: what reads
  // the whole store and writes from it (index files made anew, homes, the
  // sweep, the compression) runs only then.
  bool alone = false;
  // The start's Compress\OnStartup (and OnStartupHeavy 2: re-index); the
  // tool's clean compresses.
  Upkeep upkeep = Upkeep::kNone;
  std::function<bool()> stopping;
  std::function<void(bool ok, const std::string&)> say;
};

struct StoreRecoveryOutcome {
  // Every table opened whole with its index agreeing: the store may be
  // served. Otherwise `fault` names the file, what is wrong and what mends
  // it (the repair command, or a backup where repair cannot).
  bool whole = false;
  std::string fault;
  // A stop was asked for: the steps after the one it came in were left.
  bool stopped = false;
  // Whether the walk over the message files is still to run (a start leaves
  // it for after its listeners: StoreFileWalk).
  bool fileWalkLeft = false;
  // Whether the compression asked for is still to run (a start leaves it
  // for after its listeners: StoreCompress).
  bool compressionLeft = false;
  // The compression, re-index or file walk asked for failed (said).
  bool upkeepFailed = false;
};

StoreRecoveryOutcome RecoverStore(CMessageStore& store, const StoreRecoveryRun& run);

// The compression a start leaves for after its listeners opened (the
// tool's clean runs it on its road): each of `tables` (all six when empty)
// with a deleted row packed while no other handle has it open, beside the
// server's sessions (CStorageProvider::PackTables); said in the log, with
// the tables another handle had or opened, or a stop cut, put in `left`
// for a later try. 1 when it ran to its end (tables left or not), 0 when
// a table could not be compressed, the store is not whole, or `stopping`.
int StoreCompress(CMessageStore& store, const std::function<bool()>& stopping, std::vector<StoreTable>* left = nullptr,
                  const std::vector<StoreTable>& tables = {});

// The road's last step, which a server runs after its listeners opened:
// the message files no row of any table names, older than the clean's
// minimum age, are removed when an ended process's record names them or
// they hold no mail, and otherwise given their rows and an envelope
// (CStorageProvider::Clean, AdoptMessageFiles). 1 when it ran to its end,
// 0 when it stopped (a table not whole, a row not read, `stopping`).
int StoreFileWalk(CMessageStore& store, const std::function<bool()>& stopping);
