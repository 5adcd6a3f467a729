// core/common/copy_tree.cpp - copying a folder tree, with undo.
#include "core/common/copy_tree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Only one copy at a time in the process.
std::atomic<bool> g_copyBusy{false};

struct Entry {
  std::string name;
  bool isFolder;
};

// The entries of a folder by name. Decision: sorted without regard to case,
// as the original file system listed them, so a copy (and its
// undo) always runs in the same order; a symbolic link to a folder is not
// followed, so a link loop cannot make the walk endless.
bool ListFolder(const std::string& folder, std::vector<Entry>& entries) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return false;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    const bool isLink = it->is_symlink(error);
    // is_directory looks through a link, so a link to a folder answers true to both questions and
    // is skipped, while a link to a file stays listed as a file.
    const bool isFolder = it->is_directory(error);
    if (isLink && isFolder) continue;
    entries.push_back({it->path().filename().string(), isFolder});
  }
  auto key = [](const std::string& name) {
    std::string upper = name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const std::string ka = key(a.name);
    const std::string kb = key(b.name);
    // Names that differ only in case, such as "a.txt" and "A.txt", have equal keys; comparing the
    // raw names keeps their order fixed, which std::sort alone would not.
    return ka != kb ? ka < kb : a.name < b.name;
  });
  return true;
}

COXDirSpec Child(const COXDirSpec& folder, const std::string& name) {
  COXDirSpec child = folder;
  COXDirSpec relative;
  if (relative.SetDirectory(name) == 0 || child.AppendRelative(relative) == 0) return COXDirSpec();
  return child;
}

}  // namespace

void CCopyProgressLines::ShowProgress(int kind, const std::string& text1, const std::string& text2) {
  if (!m_line) return;
  if (kind == kProgressCopying) m_line("Copying: " + text1 + " To: " + text2);
  if (kind == kProgressRemoving) m_line("Removing: " + text1);
}

void CCopyProgressLines::SetTitle(const std::string& title) {
  if (m_line) m_line(title);
}

int COXCopyTree::Copy(const COXDirSpec& source, const COXDirSpec& destination, bool contentsOnly,
                      bool undoOnFailure, CCopyProgress* progress) {
  bool expected = false;
  // A refused call returns before m_error is reset, so GetErrorCode still gives the code of this
  // object's previous copy.
  if (!g_copyBusy.compare_exchange_strong(expected, true)) return 0;
  m_error = kCopyOk;
  m_progress = nullptr;

  COXDirSpec target = destination;
  if (!contentsOnly) {
    COXDirSpec leaf = source.GetLeafDirectory();
    leaf.SetDrive("");
    if (!leaf.GetFolderPath().empty() && target.AppendRelative(leaf) == 0) m_error = kCopyCannotCreateFolder;
    if (m_error == kCopyOk && !target.Exists()) {
      if (target.MakeDirectory() == 0) {
        m_error = kCopyCannotCreateFolder;
      } else {
        // First in the list, so an undo, which goes through the folders backwards, removes it
        // last.
        m_created.AddTail(target.GetDirectory());
      }
    }
  }
  if (m_error == kCopyOk && (source.GetFolderPath().empty() || !source.Exists())) m_error = kCopyCannotEnterFolder;
  if (m_error != kCopyOk) {
    // Each return after the flag was taken has to give it back, or every later Copy in the process
    // is refused.
    g_copyBusy.store(false);
    return 0;
  }

  if (progress != nullptr && progress->Create()) m_progress = progress;
  Walk(source, target);
  // Runs after a success too, where it only empties both lists. It comes before Destroy because
  // removals are reported as well.
  if (undoOnFailure) Undo();
  if (m_progress != nullptr) m_progress->Destroy();
  m_progress = nullptr;
  g_copyBusy.store(false);
  return m_error == kCopyOk ? 1 : 0;
}

// Copies one folder level and calls itself for subfolders, with files and folders mixed in name
// order. Failure travels through m_error: each level returns as soon as it is set.
void COXCopyTree::Walk(const COXDirSpec& source, const COXDirSpec& destination) {
  std::vector<Entry> entries;
  if (!ListFolder(source.GetDirectory(), entries)) {
    m_error = kCopyCannotReadFolder;
    return;
  }
  for (const Entry& entry : entries) {
    if (!entry.isFolder) {
      CopyOneFile(COXPathSpec(source.GetDirectory() + "/" + entry.name).GetPath(), destination, entry.name);
      if (m_error != kCopyOk) return;
      continue;
    }
    const COXDirSpec from = Child(source, entry.name);
    const COXDirSpec to = Child(destination, entry.name);
    if (from.IsEmpty()) {
      m_error = kCopyCannotEnterFolder;
      return;
    }
    if (to.IsEmpty()) {
      m_error = kCopyCannotCreateFolder;
      return;
    }
    if (!to.Exists()) {
      if (to.MakeDirectory() == 0) {
        m_error = kCopyCannotCreateFolder;
        return;
      }
      // Only folders made by the copy are listed, so Undo leaves one that already existed alone.
      // Listing before the descent puts each parent ahead of its children.
      m_created.AddTail(to.GetDirectory());
    }
    Walk(from, to);
    if (m_error != kCopyOk) return;
  }
}

void COXCopyTree::CopyOneFile(const std::string& sourcePath, const COXDirSpec& destination,
                              const std::string& name) {
  COXPathSpec from;
  COXPathSpec to;
  // The spec must give back the very name it was handed; otherwise the file would land under
  // another name.
  if (from.SetPath(sourcePath) == 0 || to.SetDirFile(destination, COXFileSpec(name)) == 0 ||
      to.GetFileName() != name) {
    m_error = kCopyCannotCopyFile;
    return;
  }
  if (m_progress != nullptr) {
    // Cancel is looked at once per file, before its copy starts; the pump below returns nothing
    // and so cannot report one during the copy.
    if (m_progress->IsCancelled()) {
      m_error = kCopyCancelled;
      return;
    }
    m_progress->ShowProgress(kProgressCopying, from.GetPath(), to.GetPath());
  }
  std::function<void()> pump;
  if (m_progress != nullptr) pump = [this] { m_progress->Pump(); };
  if (from.DoCopy(to, pump) == 0) {
    m_error = kCopyCannotCopyFile;
    return;
  }
  m_copied.AddTail(to.GetPath());
}

// Files go first because fs::remove deletes only empty folders; folders then go from last to
// first, "b/c" before "b". The first removal that fails ends both loops and leaves the rest in
// place.
void COXCopyTree::Undo() {
  if (m_error == kCopyOk) {
    m_copied.RemoveAll();
    m_created.RemoveAll();
    return;
  }
  // Replaces the code of the real cause, even when there is nothing to remove.
  m_error = kCopyCancelled;
  if (m_copied.GetCount() == 0 && m_created.GetCount() == 0) return;
  if (m_progress != nullptr) m_progress->SetTitle("Removal Status");
  bool failed = false;
  for (const char* path = m_copied.GetFirst(); path != nullptr && !failed; path = m_copied.GetNext()) {
    if (m_progress != nullptr) m_progress->ShowProgress(kProgressRemoving, path, "");
    failed = COXPathSpec(path).DoRemove(false) == 0;
  }
  for (const char* path = m_created.GetLast(); path != nullptr && !failed; path = m_created.GetPrev()) {
    if (m_progress != nullptr) m_progress->ShowProgress(kProgressRemoving, path, "");
    std::error_code error;
    failed = !fs::remove(path, error) || error;  // only an empty folder goes
  }
  m_copied.RemoveAll();
  m_created.RemoveAll();
}

// The tree is local, so its error code and path lists are gone on return; a caller who needs them
// uses COXCopyTree directly.
int COXDirSpec::CopyDirectory(const COXDirSpec& destination, bool contentsOnly, bool undoOnFailure,
                              CCopyProgress* progress) const {
  COXCopyTree tree;
  return tree.Copy(*this, destination, contentsOnly, undoOnFailure, progress);
}
