// core/common/copy_tree.h - COXCopyTree, the copy of a whole folder tree
// (the scheduled backup of the store folder), with progress reports, Cancel
// and an optional undo of everything it created when the copy fails.
// Contract: one copy at a time in the process (a second Copy while one runs
// gives 0 at once and leaves the first undisturbed). The walk goes by full
// paths and never changes the process's current folder. Progress goes to a
// CCopyProgress: the console supplies a window; CCopyProgressLines serves
// programs without one.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/common/path_spec.h"

// Error codes of a copy.
inline constexpr std::uint16_t kCopyOk = 0;
inline constexpr std::uint16_t kCopyCannotReadFolder = 8;
inline constexpr std::uint16_t kCopyCannotEnterFolder = 9;  // also: source empty or missing
inline constexpr std::uint16_t kCopyCannotCreateFolder = 10;
inline constexpr std::uint16_t kCopyCannotCopyFile = 11;
inline constexpr std::uint16_t kCopyCancelled = 14;  // also: the code after an undo

// Progress kinds.
inline constexpr int kProgressCopying = 1;  // text 1 the source, text 2 the destination
inline constexpr int kProgressRemoving = 2;  // text 1 the path removed

// Where a copy reports. Called on the copying thread only.
class CCopyProgress {
 public:
  virtual ~CCopyProgress() = default;
  // Called once before the walk; false: the copy goes on without progress.
  virtual bool Create() = 0;
  virtual bool IsCancelled() = 0;
  virtual void ShowProgress(int kind, const std::string& text1, const std::string& text2) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Called before each chunk of a file copy (a window pumps its messages).
  virtual void Pump() {}
  // Called once after the copy when Create succeeded.
  virtual void Destroy() = 0;
};

// Console-less progress: each report becomes one line for a handed-in
// function (for instance the log); Cancel is a flag another thread may set.
class CCopyProgressLines : public CCopyProgress {
 public:
  explicit CCopyProgressLines(std::function<void(const std::string&)> line,
                              const std::atomic<int>* cancel = nullptr)
      : m_line(std::move(line)), m_cancel(cancel) {}
  bool Create() override { return true; }
  bool IsCancelled() override { return m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed) != 0; }
  void ShowProgress(int kind, const std::string& text1, const std::string& text2) override;
  void SetTitle(const std::string& title) override;
  void Destroy() override {}

 private:
  std::function<void(const std::string&)> m_line;
  const std::atomic<int>* m_cancel;  // not owned; may be null
};

class COXCopyTree {
 public:
  COXCopyTree() = default;
  virtual ~COXCopyTree() = default;
  COXCopyTree(const COXCopyTree&) = delete;
  COXCopyTree& operator=(const COXCopyTree&) = delete;

  // Copies source to destination/<last component of source>, or straight
  // into destination with contentsOnly. Existing files are overwritten,
  // existing folders used. With undoOnFailure a failed copy removes the
  // files it copied and the folders it created (deepest first) and ends
  // with kCopyCancelled. 1 when the error code ends at 0.
  int Copy(const COXDirSpec& source, const COXDirSpec& destination, bool contentsOnly, bool undoOnFailure,
           CCopyProgress* progress);
  std::uint16_t GetErrorCode() const { return m_error; }
  // The destination paths of copied files and the folders created, in
  // order (emptied by an undo).
  CCopyPathList& GetCopiedFiles() { return m_copied; }
  CCopyPathList& GetCreatedFolders() { return m_created; }

 private:
  void Walk(const COXDirSpec& source, const COXDirSpec& destination);
  void CopyOneFile(const std::string& sourcePath, const COXDirSpec& destination, const std::string& name);
  void Undo();

  CCopyPathList m_copied;
  CCopyPathList m_created;
  std::uint16_t m_error = kCopyOk;
  CCopyProgress* m_progress = nullptr;  // not owned; null without one
};
