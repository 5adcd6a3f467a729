// store/first_forms.h - the first forms of store tables: before the
// recovery changes a table to mend it (rows taken out or blanked, a record
// count cut or set, header words or field descriptors written back, a memo
// header rewritten, counters or keys set), the table's files as they are
// are copied into the store folder's "Damaged/<time>/", so that an
// administrator or a better repair can go back to them.
// Contract: KeepFirstForm is the one road every change of the recovery
// takes first (a start, `vaultry-store` repair, reindex and clean, and the
// running server when it meets a damaged table); the engine asks it through
// CODE4::keepFirstForm (KeepFirstFormOfTable). A copy is synced (the files,
// their folder, "Damaged" and the store folder) before it returns true,
// named in the log and in the store's record of lost rows
// (store_recovery.h), and never overwritten or removed by the store: each
// keep outside a recovery run, and each run, has a folder of its own.
#pragma once
#include <string>

// The folder of the store folder that holds the first forms.
inline constexpr const char kFirstFormsFolder[] = "Damaged";

// Keeps the files of the table whose data file is `dataFile` (its .dbf, and
// the .fpt and .cdx of the same name beside it when they are there), as
// they are now, in a new folder "Damaged/<UTC time>/" of the table's
// folder; `what` says the change about to be made (logged). Inside a
// recovery run (CFirstFormRun) every table goes into the run's one folder,
// and a table already kept in it is not copied again (its first form is
// there). true when the files are kept; false, logged, when a folder,
// copy or sync fails: the caller then leaves the change undone.
bool KeepFirstForm(const std::string& dataFile, const std::string& what);

// KeepFirstForm as the engine asks it (CODE4::keepFirstForm); never throws.
bool KeepFirstFormOfTable(const char* dataFile, const char* what);

// One recovery run of the process (RecoverStore, a tool's command) while it
// lives: the tables it changes are kept once, together. Runs may nest (the
// outermost one counts); any thread's keep belongs to the run.
class CFirstFormRun {
 public:
  CFirstFormRun();
  ~CFirstFormRun();
  CFirstFormRun(const CFirstFormRun&) = delete;
  CFirstFormRun& operator=(const CFirstFormRun&) = delete;
};
