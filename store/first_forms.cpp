// store/first_forms.cpp - the first forms of store tables, copied into
// "Damaged/<time>/" before the recovery changes them (first_forms.h).
#include "store/first_forms.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "core/common/log_levels.h"
#include "platform/file.h"
#include "store/provider_internal.h"
#include "store/store_log.h"
#include "store/store_recovery.h"

namespace fs = std::filesystem;

namespace {

// The runs of the process and what they kept, never destroyed: threads
// may outlive statics.
struct FirstForms {
  std::mutex mutex;
  int runs = 0;                                  // CFirstFormRun alive (nested ones counted)
  std::map<std::string, std::string> folders;    // store folder -> the run's folder there
  std::set<std::string> kept;                    // data files kept in this run
};

FirstForms& FirstFormsState() {
  static auto* state = new FirstForms;
  return *state;
}


// A new folder "Damaged/<time>" (or "<time>-2", ...) of the store folder:
// made here, so that nothing is ever copied over an earlier keep. Empty,
// with `why`, when it cannot be made.
std::string NewFirstFormFolder(const std::string& storeFolder, std::string& why) {
  const fs::path damaged = fs::path(storeFolder) / kFirstFormsFolder;
  std::error_code error;
  fs::create_directory(damaged, error);
  if (error) {
    why = damaged.string() + " cannot be made: " + error.message();
    return {};
  }
  const std::string stamp = store_internal::UtcTimeText("%Y-%m-%dT%H-%M-%SZ");
  for (int n = 1; n < 1000; ++n) {
    const fs::path folder = damaged / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
    if (fs::create_directory(folder, error)) return folder.string();
    if (error) {
      why = folder.string() + " cannot be made: " + error.message();
      return {};
    }
  }
  why = "no free folder name under " + damaged.string();
  return {};
}

// Copies the table's files into `folder` and syncs them and the folders
// above them. false, with `why`, on any failure.
bool CopyTableFiles(const std::string& dataFile, const std::string& folder, const std::string& storeFolder,
                    std::string& why) {
  const fs::path data(dataFile);
  const fs::path stem = data.parent_path() / data.stem();
  std::error_code error;
  for (const char* ext : {".dbf", ".fpt", ".cdx"}) {
    const fs::path from = fs::path(stem.string() + ext);
    if (!fs::exists(from, error)) continue;
    const fs::path to = fs::path(folder) / from.filename();
    // copy_options::none: an existing copy is never written over.
    if (!fs::copy_file(from, to, fs::copy_options::none, error)) {
      why = from.string() + " cannot be copied to " + to.string() + ": " + error.message();
      return false;
    }
    if (!platform::SyncPath(to.string(), &why)) return false;
  }
  for (const std::string& path : {folder, (fs::path(storeFolder) / kFirstFormsFolder).string(), storeFolder}) {
    if (!platform::SyncPath(path, &why)) return false;
  }
  return true;
}

}  // namespace

// Decision: the whole table (its .dbf, .fpt and .cdx) is copied, not only
// the bytes a change touches: a header written back changes how every row
// reads, and a better repair may want the files as one. A recovery road
// keeps each table once (its form before the road's first change; the
// road's later changes follow from it), in one folder for the road; a
// change outside a road (the running server meeting a damaged table) gets a
// folder of its own. The copy is taken while the caller holds the table
// (its lock, or alone), so no writer is half way through it.
bool KeepFirstForm(const std::string& dataFile, const std::string& what) {
  try {
    std::error_code error;
    const fs::path data = fs::weakly_canonical(fs::path(dataFile), error);
    const std::string key = data.string();
    const std::string storeFolder = data.parent_path().empty() ? std::string(".") : data.parent_path().string();
    FirstForms& state = FirstFormsState();
    // Held over the copy: a second thread's change of the same run waits
    // for the folder it shares.
    std::scoped_lock lock(state.mutex);
    if (state.runs > 0 && state.kept.count(key) != 0) return true;
    std::string why;
    std::string folder = state.runs > 0 ? state.folders[storeFolder] : std::string();
    const bool isNew = folder.empty();
    if (isNew) folder = NewFirstFormFolder(storeFolder, why);
    if (folder.empty() || !CopyTableFiles(key, folder, storeFolder, why)) {
      StoreLog(kLogError, "The files of " + data.stem().string() + " cannot be kept as they are before " + what +
                              " (" + why + "): the change is left undone");
      return false;
    }
    if (state.runs > 0) {
      state.folders[storeFolder] = folder;
      state.kept.insert(key);
    }
    const std::string named = std::string(kFirstFormsFolder) + "/" + fs::path(folder).filename().string() + "/";
    StoreLog(kLogError, "The files of " + data.stem().string() + " as they were before " + what + " are kept in " +
                            folder + "/");
    if (!NoteFirstFormKept(key, named, what)) {
      StoreLog(kLogError, "The keeping of " + data.filename().string() + " in " + named + " cannot be written in " +
                              kLostRowsFile);
    }
    return true;
  } catch (...) {
    StoreLogCaught("KeepFirstForm");
    return false;
  }
}

bool KeepFirstFormOfTable(const char* dataFile, const char* what) {
  if (dataFile == nullptr) return false;
  return KeepFirstForm(dataFile, what != nullptr ? what : "a mend");
}

CFirstFormRun::CFirstFormRun() {
  std::scoped_lock lock(FirstFormsState().mutex);
  ++FirstFormsState().runs;
}

CFirstFormRun::~CFirstFormRun() {
  std::scoped_lock lock(FirstFormsState().mutex);
  if (--FirstFormsState().runs == 0) {
    FirstFormsState().folders.clear();
    FirstFormsState().kept.clear();
  }
}
