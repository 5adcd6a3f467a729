// store/folder_changes.cpp - folder change stamps in a block of shared
// memory per store, and the append guards.
#include "store/folder_changes.h"

#include <array>
#include <cstdio>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/sync.h"
#include "store/store_log.h"

namespace {

// An atomic_ref that is not lock-free may fall back on a lock private to one process, and raises
// from two processes could then overwrite each other.
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "stamps are shared between processes");

// Owns the mapping that `slots` points into, so the pointer is good only while the Block lives.
struct Block {
  platform::SharedMemory memory;
  uint64_t* slots = nullptr;  // null when the block could not be made
};

// The blocks of this process, by the store folder as callers name it.
struct Blocks {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Block>> byName;       // guarded by lock
  std::map<std::string, std::shared_ptr<Block>> byCanonical;  // guarded by lock
};

Blocks& TheBlocks() {
  static Blocks* blocks = new Blocks;  // never destroyed: writers may run at exit
  return *blocks;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Looks the folder up as spelled first, so the path is made canonical only the first time a
// spelling is seen. A block that could not be opened is kept too, with null slots: the failure is
// logged once per store and not tried again in this process.
std::shared_ptr<Block> BlockOf(const std::string& storeFolder) {
  Blocks& blocks = TheBlocks();
  std::scoped_lock guard(blocks.lock);
  auto found = blocks.byName.find(storeFolder);
  if (found != blocks.byName.end()) return found->second;
  // One block per store, however its folder is spelled.
  std::error_code error;
  std::string canonical = std::filesystem::weakly_canonical(storeFolder, error).string();
  if (error || canonical.empty()) canonical = storeFolder;
  while (canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
  std::shared_ptr<Block>& block = blocks.byCanonical[canonical];
  if (!block) {
    block = std::make_shared<Block>();
    char name[64];
    // Processes meet in the same block because each derives the name from the canonical path. Two
    // stores whose hashes were equal would share stamps, which costs needless rereads but misses
    // no change.
    std::snprintf(name, sizeof name, "Global\\HV_FOLDER_CHANGES_%016llX",
                  static_cast<unsigned long long>(Fnv1a(canonical)));
    if (block->memory.Open(name, kFolderChangeSlots * sizeof(uint64_t))) {
      block->slots = static_cast<uint64_t*>(block->memory.Data());
    } else {
      StoreLog(kLogError, "The folder change stamps of " + canonical + " cannot be shared (" +
                              block->memory.LastError() + "): IMAP sessions reread their folders after every command");
    }
  }
  blocks.byName[storeFolder] = block;
  return block;
}

// The sign is dropped and the remainder taken as a double, so an id too large for an integer is
// not cast before it is reduced. Ids 5, -5 and 16389 all land in slot 5.
size_t SlotOf(double folderId) {
  const double id = std::fabs(folderId);
  return static_cast<size_t>(std::fmod(id, static_cast<double>(kFolderChangeSlots)));
}

// Stands in for stamps that cannot be read: each use is incremented first, so no two reads in this
// process compare equal.
std::atomic<uint64_t> g_unshared{0};

// The calling thread's raises, by block and slot.
std::map<std::pair<const Block*, size_t>, uint64_t>& ThreadChanges() {
  // Keyed by the block's address, which stays valid because TheBlocks drops no entry.
  thread_local std::map<std::pair<const Block*, size_t>, uint64_t> changes;
  return changes;
}

std::array<std::recursive_mutex, 64>& AppendLocks() {
  static auto* locks = new std::array<std::recursive_mutex, 64>;
  return *locks;
}

}  // namespace

uint64_t FolderChangeStamp(const std::string& storeFolder, double folderId) {
  try {
    const std::shared_ptr<Block> block = BlockOf(storeFolder);
    if (block->slots == nullptr) return ++g_unshared;
    // Pairs with the release half of the raising fetch_add.
    return std::atomic_ref<uint64_t>(block->slots[SlotOf(folderId)]).load(std::memory_order_acquire);
  } catch (...) {
    return ++g_unshared;
  }
}

void NoteFolderChanged(const std::string& storeFolder, double folderId) {
  try {
    const std::shared_ptr<Block> block = BlockOf(storeFolder);
    if (block->slots == nullptr) return;
    std::atomic_ref<uint64_t>(block->slots[SlotOf(folderId)]).fetch_add(1, std::memory_order_acq_rel);
    // Counted by slot, as the stamp is, so raises for another folder of the same slot enter both
    // numbers and their difference still shows only others' changes.
    ++ThreadChanges()[{block.get(), SlotOf(folderId)}];
  } catch (...) {
    StoreLogCaught("NoteFolderChanged");
  }
}

void NoteEveryFolderChanged(const std::string& storeFolder) {
  try {
    const std::shared_ptr<Block> block = BlockOf(storeFolder);
    if (block->slots == nullptr) return;
    // The thread's own counts are left alone, so even the calling thread sees these raises as
    // somebody else's and rereads.
    for (size_t slot = 0; slot < kFolderChangeSlots; ++slot) {
      std::atomic_ref<uint64_t>(block->slots[slot]).fetch_add(1, std::memory_order_acq_rel);
    }
  } catch (...) {
    StoreLogCaught("NoteEveryFolderChanged");
  }
}

uint64_t FolderChangesOfThisThread(const std::string& storeFolder, double folderId) {
  try {
    const std::shared_ptr<Block> block = BlockOf(storeFolder);
    const auto found = ThreadChanges().find({block.get(), SlotOf(folderId)});
    return found == ThreadChanges().end() ? 0 : found->second;
  } catch (...) {
    return 0;
  }
}

// Folders 3 and 67 share a mutex and merely wait for each other. The mutex is recursive, so a
// thread already holding it can take a guard again.
CFolderAppendGuard::CFolderAppendGuard(double folderId)
    : m_hold(AppendLocks()[static_cast<size_t>(std::fmod(std::fabs(folderId), 64.0))]) {}
