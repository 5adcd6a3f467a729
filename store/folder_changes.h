// store/folder_changes.h - the change stamps of folders and the order in
// which a folder's new envelopes appear.
// A stamp is a number per folder that every program using a store on this
// machine raises after it added, changed or removed an envelope of the
// folder, so that a reader (an IMAP session) tells in one read whether what
// it knows of a folder is still current.
// Contract: a stamp only grows; it is raised after the row's change reached
// the table, so a reader that sees the new stamp finds the change. Folders
// whose ids are equal modulo kFolderChangeSlots share a stamp: a stamp may
// change without a change of its own folder, never stay while the folder
// changed. Without the shared block (it could not be made) every read gives
// a new number, so that readers take every folder as changed. Thread-safe;
// never throws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

inline constexpr size_t kFolderChangeSlots = 16384;

// The folder's stamp in the store of the folder (its path as the store's
// provider keeps it).
uint64_t FolderChangeStamp(const std::string& storeFolder, double folderId);
// Raises the folder's stamp.
void NoteFolderChanged(const std::string& storeFolder, double folderId);
// Raises the stamp of every folder of the store: the envelope table was
// mended (store_walk.h), and which folders its rows moved in or out of is
// not known.
void NoteEveryFolderChanged(const std::string& storeFolder);
// How often the calling thread raised the folder's stamp: a reader that
// changed the folder itself tells by it whether anyone else did (the
// stamp moved by as much as this count).
uint64_t FolderChangesOfThisThread(const std::string& storeFolder, double folderId);

// Held by this process's writers from taking a folder's UID until the
// envelope's row holds it, so that the rows of one folder appear in the
// order of their UIDs: a reader walking the folder by UID never sees a
// UID whose lower neighbour, taken before it, is still to come.
class CFolderAppendGuard {
 public:
  explicit CFolderAppendGuard(double folderId);
  ~CFolderAppendGuard() = default;
  CFolderAppendGuard(const CFolderAppendGuard&) = delete;
  CFolderAppendGuard& operator=(const CFolderAppendGuard&) = delete;

 private:
  std::scoped_lock<std::recursive_mutex> m_hold;
};
