// imap/imap_open_messages.h - the messages the process's FETCH commands
// read lately, kept with their header files open.
// Contract: a message read while FETCHes run (two or more: one alone never
// reads a message twice) is kept with its header file held open under the
// shared whole-file lock, which the exclusive lock of the store's header
// rewrite (deny all) conflicts with. While it is held, no program that
// keeps the store's protocol rewrites the header (a rewrite waits for the
// lock to go); a stored body is never written in place, only replaced
// whole by a rename. So the bytes kept are the message's bytes, and another
// session of the process reading the same message takes them without a
// system call. An expunge removes the files' names only; a kept message is
// served whole, never in part.
// A message goes when the last FETCH of the process ends, at the first
// read or FETCH end after it has been held for two seconds (so a header
// rewrite waits about that long while FETCHes run), and past 1,024
// messages (open files; fewer when the process may open fewer than 16,384
// files) or 32 MB, the oldest first. Messages over 4 MB are read and
// not kept. Thread-safe.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "imap/imap_budget_share.h"
#include "platform/file.h"

class ImapOpenMessages {
 public:
  // The process's one set (never destroyed: session threads outlive
  // static destruction).
  static ImapOpenMessages& Process();

  ImapOpenMessages();
  ~ImapOpenMessages();
  ImapOpenMessages(const ImapOpenMessages&) = delete;
  ImapOpenMessages& operator=(const ImapOpenMessages&) = delete;

  // Held by a FETCH while it runs: messages are kept only while one is.
  class Use {
   public:
    explicit Use(ImapOpenMessages& set);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ImapOpenMessages& m_set;
  };

  enum class Got { kRead, kHeaderMissing, kBodyMissing, kFailed };
  // The message of these files, the header's bytes followed by the body's:
  // a kept one, or read now (and kept while a Use is held). kFailed sets
  // `error` to the step and the system's text.
  Got Read(const std::string& headerPath, const std::string& bodyPath, std::shared_ptr<const std::string>* bytes,
           std::string* error);

  // The header file alone, read as Read reads it (under the shared
  // whole-file lock, waiting for a rewrite), not kept: kRead,
  // kHeaderMissing or kFailed with `error` set.
  static Got ReadHeader(const std::string& headerPath, std::string* bytes, std::string* error);

  // How many messages are kept (for tests).
  size_t KeptCount();
  // How long a message may stay held (two seconds unless a test changes it).
  void SetHoldForTest(std::chrono::milliseconds hold);

 private:
  struct Kept {
    std::string headerPath;
    std::shared_ptr<const std::string> bytes;
    platform::File header;  // held: its whole-file lock keeps rewrites out
    std::chrono::steady_clock::time_point since;
  };

  // Moves the messages held too long, and the oldest past the bounds, to
  // `gone` (closed by the caller, outside the lock). Under m_mutex.
  void Drop(std::list<Kept>* gone);
  // Counts the bytes kept in the header cache's budget, in steps of a
  // megabyte (and when none are left). Under m_mutex.
  void CountKept();

  std::mutex m_mutex;  // guards everything below
  std::list<Kept> m_kept;  // newest first
  std::unordered_map<std::string, std::list<Kept>::iterator> m_index;  // by header path
  const size_t m_maxKept;  // set by the process's limit of open files
  size_t m_keptBytes = 0;
  ImapBudgetShare m_share;  // m_keptBytes as last counted
  int m_uses = 0;
  std::chrono::milliseconds m_hold{2000};
};
