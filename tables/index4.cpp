// tables/index4.cpp - opening, creating and closing index files; the block
// cache, the free list, the version counter and the index lock.
// The cache holds decoded blocks by reference, each with its bytes as last
// read or written. Changed blocks are written by I4Flush. A change of
// another handle (seen through the version counter, or a block that
// disagrees with its parent) starts a new cache generation: a block of an
// older one is read again and decoded anew only when its bytes changed, so
// that a reader beside a writer reads the few blocks the writer touched
// without decoding the rest.
#include "tables/index4.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <unordered_map>

#include "core/common/le_bytes.h"
#include "platform/file.h"
#include "tables/cdx_check.h"
#include "tables/error4.h"
#include "tables/file4.h"
#include "tables/index4_internal.h"

namespace {

constexpr int kHeaderSize = 1024;

class PlatformIo : public Index4Io {
 public:
  explicit PlatformIo(platform::File file) : m_file(std::move(file)) {}
  bool Read(uint64_t offset, void* buffer, unsigned length) override {
    return m_file.ReadAt(static_cast<int64_t>(offset), buffer, length) == static_cast<int64_t>(length);
  }
  int64_t Size() override { return m_file.Size(); }
  bool Flush() override { return m_file.Flush(); }
  int IsLockedByOther() override {
    platform::LockQuery holder;
    if (!m_file.QueryLock(kLock4Index, 1, &holder)) return e4lock;
    return holder.isLocked ? 1 : 0;
  }
  int IsMarkedByOther() override {
    platform::LockQuery holder;
    if (!m_file.QueryLock(kLock4IndexMark, 1, &holder)) return e4lock;
    return I4IsMark(holder) ? 1 : 0;
  }
  const std::string& Name() const override { return m_file.Path(); }

 protected:
  bool WriteBytes(uint64_t offset, const void* buffer, unsigned length) override {
    return m_file.WriteAt(static_cast<int64_t>(offset), buffer, length);
  }
  bool SetLength(uint64_t length) override { return m_file.SetSize(static_cast<int64_t>(length)); }
  int LockIndex() override {
    switch (m_file.Lock(kLock4Index, 1)) {
      case platform::LockResult::Locked:
        return 0;
      case platform::LockResult::Conflict:
        return r4locked;
      default:
        return e4lock;
    }
  }
  int UnlockIndex() override { return m_file.Unlock(kLock4Index, 1) ? 0 : e4unlock; }
  bool LockMark() override { return m_file.Lock(kLock4IndexMark, 1) == platform::LockResult::Locked; }
  bool UnlockMark() override { return m_file.Unlock(kLock4IndexMark, 1); }

 private:
  platform::File m_file;
};

// Decision: multipliers are powers of two, so that the 1024-byte tag
// headers sit on whole references.
bool IsValidGeometry(uint32_t blockSize, uint32_t multiplier) {
  return (multiplier & (multiplier - 1)) == 0 && blockSize >= 512 && blockSize % 512 == 0 && multiplier >= 1 && multiplier <= 1024 &&
         blockSize % multiplier == 0;
}

void SetShape(TAG4& tag, uint32_t blockSize) {
  tag.shape.keyLength = tag.header.keyLength;
  tag.shape.blockSize = static_cast<int>(blockSize);
  bool isCharacter = tag.isDirectory || tag.keyType == 'C';
  bool isCollated = !tag.header.collation.empty();
  tag.shape.pad = (isCharacter && !isCollated) ? ' ' : '\0';
  tag.shape.trimTrailing = !(tag.keyType == 'W' || tag.keyType == 'O');
}

uint8_t OptionsFor(int uniqueCode) {
  uint8_t options = kTag4Compact | kTag4Compound;
  if (uniqueCode == r4unique || uniqueCode == r4uniqueContinue || uniqueCode == e4unique) options |= kTag4Unique;
  if (uniqueCode == kTag4CandidateContinue || uniqueCode == e4candidate) options |= kTag4Candidate;
  return options;
}

}  // namespace

std::unique_ptr<Index4Io> I4PlatformIo(const std::string& path, bool create, bool exclusive, bool readOnly) {
  platform::File file;
  auto access = readOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite;
  auto share = exclusive ? platform::FileShare::DenyAll : platform::FileShare::DenyNone;
  auto how = create ? platform::FileCreate::CreateAlways : platform::FileCreate::OpenExisting;
  if (!file.Open(path, access, share, how)) return nullptr;
  return std::make_unique<PlatformIo>(std::move(file));
}

int TAG4::AddCode() const {
  return (header.options & (kTag4Unique | kTag4Candidate)) != 0 ? uniqueCode : 0;
}

INDEX4::INDEX4() = default;
INDEX4::~INDEX4() = default;

int INDEX4::Fail(int code, const std::string& why) {
  lastError = why;
  if (report) report(code, why);
  return code;
}

b4::B4NODE* I4Block(TAG4* tag, uint32_t ref, int* result, bool quiet) {
  INDEX4* index = tag->index;
  *result = 0;
  auto found = index->cache.find(ref);
  b4::B4NODE* cached = found != index->cache.end() ? found->second.get() : nullptr;
  if (cached != nullptr) cached->lastUse = ++index->useClock;
  if (cached != nullptr && (cached->generation == index->generation || cached->isChanged)) return cached;
  uint64_t offset = index->Offset(ref);
  if (ref == 0 || ref == b4::kNone || offset < kHeaderSize || offset % 512 != 0 ||
      offset + index->blockSize > index->Offset(index->endRef)) {
    // The end may have grown through another handle: look once more.
    int64_t size = index->io->Size();
    if (size > 0) index->endRef = static_cast<uint32_t>(static_cast<uint64_t>(size) / index->multiplier);
    if (ref == 0 || ref == b4::kNone || offset < kHeaderSize || offset % 512 != 0 ||
        offset + index->blockSize > index->Offset(index->endRef)) {
      std::string why = index->io->Name() + ": block reference " + std::to_string(ref) + " of tag " + tag->name +
                        " lies outside the file";
      if (quiet) index->lastError = why;
      *result = quiet ? e4index : index->Fail(e4index, why);
      return nullptr;
    }
  }
  std::vector<uint8_t> image(index->blockSize);
  ++index->blockReads;
  if (!index->io->Read(offset, image.data(), index->blockSize)) {
    // The file may have shrunk under a reader (another handle's rebuild):
    // a block now beyond its end is out of date, not a read error.
    int64_t size = quiet ? index->io->Size() : -1;
    if (size >= 0 && offset + index->blockSize > static_cast<uint64_t>(size)) {
      index->endRef = static_cast<uint32_t>(static_cast<uint64_t>(size) / index->multiplier);
      index->lastError = index->io->Name() + ": block " + std::to_string(ref) + " of tag " + tag->name +
                         " lies beyond the file's end";
      *result = e4index;
      return nullptr;
    }
    *result = index->Fail(e4read, index->io->Name() + ": cannot read block at " + std::to_string(offset));
    return nullptr;
  }
  if (cached != nullptr && cached->image == image && cached->shape == &tag->shape) {
    cached->generation = index->generation;
    return cached;
  }
  auto node = std::make_unique<b4::B4NODE>();
  std::string why;
  if (b4::B4Decode(tag->shape, image.data(), ref, *node, &why) != 0) {
    if (cached != nullptr) I4DropBlock(index, ref);
    why = index->io->Name() + ": tag " + tag->name + " block " + std::to_string(ref) + ": " + why;
    if (quiet) index->lastError = why;
    *result = quiet ? e4index : index->Fail(e4index, why);
    return nullptr;
  }
  ++index->changedReads;
  node->shape = &tag->shape;
  node->image = std::move(image);
  node->generation = index->generation;
  return I4Keep(index, std::move(node));
}

size_t I4NodeBytes(const b4::B4NODE& node) {
  // The node, its cache entry (key, pointer, hash link) and its buffers.
  return sizeof(b4::B4NODE) + 4 * sizeof(void*) + node.keys.capacity() +
         (node.recs.capacity() + node.children.capacity()) * sizeof(uint32_t) + node.image.capacity();
}

b4::B4NODE* I4Keep(INDEX4* index, std::unique_ptr<b4::B4NODE> node) {
  b4::B4NODE* raw = node.get();
  raw->lastUse = ++index->useClock;
  raw->countedBytes = I4NodeBytes(*raw);
  index->cacheBytes += raw->countedBytes;
  std::unique_ptr<b4::B4NODE>& slot = index->cache[raw->ref];
  if (slot) index->cacheBytes -= slot->countedBytes;
  slot = std::move(node);
  return raw;
}

void I4ClearCache(INDEX4* index) {
  index->cache.clear();
  index->cacheBytes = 0;
}

void I4DropBlock(INDEX4* index, uint32_t ref) {
  auto found = index->cache.find(ref);
  if (found == index->cache.end()) return;
  index->cacheBytes -= found->second->countedBytes;
  index->cache.erase(found);
}

void I4TrimCache(INDEX4* index) {
  if (index->cacheBytes <= index->cacheBudget) return;
  // An exclusive handle's changes wait for a flush that may be far off:
  // written now when they pass the budget (a shared file's are written when
  // each change lets go of the index lock).
  size_t changed = 0;
  if (index->IsExclusive()) {
    for (const auto& entry : index->cache) changed += entry.second->isChanged ? entry.second->countedBytes : 0;
  }
  if (changed > index->cacheBudget / 2 && I4Flush(index) < 0) return;
  std::vector<uint32_t> kept;  // blocks a tag stands on
  for (const auto& tag : index->tags)
    for (const TAG4::Frame& frame : tag->path) kept.push_back(frame.ref);
  for (const TAG4::Frame& frame : index->directory.path) kept.push_back(frame.ref);
  std::vector<std::pair<uint64_t, uint32_t>> order;  // (last use, reference) of blocks that may go
  order.reserve(index->cache.size());
  for (const auto& entry : index->cache) {
    if (entry.second->isChanged || std::find(kept.begin(), kept.end(), entry.first) != kept.end()) continue;
    order.emplace_back(entry.second->lastUse, entry.first);
  }
  std::sort(order.begin(), order.end());
  const size_t target = index->cacheBudget / 4 * 3;
  for (const auto& [lastUse, ref] : order) {
    if (index->cacheBytes <= target) break;
    I4DropBlock(index, ref);
  }
}

int index4extend(INDEX4* index, uint32_t* ref) {
  uint32_t head = index->directory.header.freeList;
  if (head != 0) {
    uint32_t next = 0;
    auto pending = index->freedBlocks.find(head);
    if (pending != index->freedBlocks.end()) {
      next = pending->second;
      index->freedBlocks.erase(pending);
    } else {
      uint8_t bytes[4];
      uint64_t offset = index->Offset(head);
      if (offset < kHeaderSize || offset % 512 != 0 || offset + index->blockSize > index->Offset(index->endRef))
        return index->Fail(e4index, index->io->Name() + ": free-list head " + std::to_string(head) +
                                        " lies outside the file");
      if (!index->io->Read(offset, bytes, 4))
        return index->Fail(e4read, index->io->Name() + ": index4extend cannot read a free block");
      next = GetLe32(bytes);
      if (next == head) return index->Fail(e4index, index->io->Name() + ": free list loops on itself");
      index->isFreeListTaken = true;
      index->freeListRest = next;
      index->newBlocks.insert(head);
    }
    I4DropBlock(index, head);
    index->directory.header.freeList = next;
    index->isChanged = true;
    *ref = head;
    return 0;
  }
  *ref = index->endRef;
  index->newBlocks.insert(*ref);
  index->endRef += index->blockSize / index->multiplier;
  return 0;
}

void I4FreeBlock(INDEX4* index, uint32_t ref) {
  I4DropBlock(index, ref);
  index->freedBlocks[ref] = index->directory.header.freeList;
  index->directory.header.freeList = ref;
  index->isChanged = true;
}

void I4Touch(INDEX4* index) {
  if (!index->isChanged || index->directory.header.version == index->versionSeen) {
    index->directory.header.version = index->versionSeen + 1;
  }
  index->isChanged = true;
}

namespace {

int WriteHeaderStart(INDEX4* index) {
  uint8_t bytes[16];
  const TAG4HEADER& h = index->directory.header;
  PutLe32(bytes, h.root);
  PutLe32(bytes + 4, h.freeList);
  PutBe32(bytes + 8, h.version);
  PutLe16(bytes + 12, h.keyLength);
  bytes[14] = h.options;
  bytes[15] = h.signature;
  if (!index->io->Write(0, bytes, 16)) return index->Fail(e4write, index->io->Name() + ": cannot write the header");
  return 0;
}

}  // namespace

namespace {

struct FlushOut {
  uint32_t ref;
  b4::B4NODE* node;  // null for a free block
};

// Writes `out` in its order (its images side by side in `images`); blocks
// that follow each other in the file and in the list go out in one write.
int WriteBlocks(INDEX4* index, const std::vector<FlushOut>& out, const std::vector<uint8_t>& images) {
  const uint32_t size = index->blockSize;
  for (size_t first = 0; first < out.size();) {
    size_t end = first + 1;
    while (end < out.size() && index->Offset(out[end].ref) == index->Offset(out[end - 1].ref) + size) ++end;
    if (!index->io->Write(index->Offset(out[first].ref), images.data() + first * size,
                          static_cast<unsigned>((end - first) * size)))
      return index->Fail(e4write, index->io->Name() + ": cannot write block " + std::to_string(out[first].ref));
    first = end;
  }
  return 0;
}

// How far above the bottom of the changed blocks each one lies: 0 for a
// block that points at no other changed block, else one more than the
// highest changed block it points at.
std::vector<int> ChangedHeights(const std::vector<FlushOut>& nodes) {
  std::unordered_map<uint32_t, size_t> at;
  for (size_t i = 0; i < nodes.size(); ++i) at.emplace(nodes[i].ref, i);
  std::vector<int> height(nodes.size(), -1);
  std::function<int(size_t)> heightOf = [&](size_t i) -> int {
    if (height[i] >= 0) return height[i];
    height[i] = 0;  // a damaged block pointing back up ends here
    int h = 0;
    const b4::B4NODE& node = *nodes[i].node;
    if (!node.IsLeaf()) {
      for (uint32_t child : node.children) {
        auto found = at.find(child);
        if (found != at.end() && found->second != i) h = std::max(h, heightOf(found->second) + 1);
      }
    }
    height[i] = h;
    return h;
  };
  for (size_t i = 0; i < nodes.size(); ++i) heightOf(i);
  return height;
}

}  // namespace

int I4Flush(INDEX4* index) {
  // Decision: the writes go out in an order that a process killed between
  // any two of them leaves at worst a tree the check finds damaged, never
  // one it passes while a seek goes astray, and as often as can be no
  // damage at all (tables/README.md, "Order of an index change's writes"):
  //  1. when blocks were taken off the free list, the list's head without
  //     them (bytes 4..7 of the header), so that no block is ever on the
  //     list and in a tree at once;
  //  2. the changed blocks: first the new ones (taken from the file's free
  //     list or end, which no tree in the file reaches yet), then those
  //     the tree reaches; each after every changed block it points to
  //     (children before their parents, the root last);
  //  3. the roots in the tag headers (an exclusive root split);
  //  4. the freed blocks, which nothing written before points at any more;
  //  5. the header with the free list and the version counter: a reader
  //     that sees the new counter finds every new block.
  // Every image is made before the first write, and blocks that follow
  // each other in the file and in that order go out in one write, so that
  // the index lock is held as briefly as can be. A free block is written
  // whole (its next reference, then zeros): one taken at the end of the
  // file and freed before it was ever written must still lie inside it.
  std::vector<FlushOut> nodes;
  std::vector<FlushOut> freed;
  nodes.reserve(index->touched.size());
  for (const auto& entry : index->freedBlocks) freed.push_back({entry.first, nullptr});
  for (uint32_t ref : index->touched) {
    auto found = index->cache.find(ref);
    if (found == index->cache.end() || !found->second->isChanged || index->freedBlocks.count(ref) != 0) continue;
    nodes.push_back({ref, found->second.get()});
  }
  auto byRef = [](const FlushOut& a, const FlushOut& b) { return a.ref < b.ref; };
  auto sameRef = [](const FlushOut& a, const FlushOut& b) { return a.ref == b.ref; };
  std::sort(nodes.begin(), nodes.end(), byRef);
  nodes.erase(std::unique(nodes.begin(), nodes.end(), sameRef), nodes.end());
  std::sort(freed.begin(), freed.end(), byRef);
  {
    const std::vector<int> height = ChangedHeights(nodes);
    std::vector<size_t> order(nodes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto isOld = [&](size_t i) { return index->newBlocks.count(nodes[i].ref) == 0; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (isOld(a) != isOld(b)) return !isOld(a);
      return height[a] < height[b];
    });
    std::vector<FlushOut> sorted;
    sorted.reserve(nodes.size());
    for (size_t i : order) sorted.push_back(nodes[i]);
    nodes = std::move(sorted);
  }
  const uint32_t size = index->blockSize;
  std::vector<uint8_t> nodeImages(nodes.size() * size);
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!b4::B4Encode(*nodes[i].node->shape, *nodes[i].node, nodeImages.data() + i * size))
      return index->Fail(e4result, index->io->Name() + ": block " + std::to_string(nodes[i].ref) + " outgrew its room");
  }
  std::vector<uint8_t> freedImages(freed.size() * size);
  for (size_t i = 0; i < freed.size(); ++i) PutLe32(freedImages.data() + i * size, index->freedBlocks[freed[i].ref]);

  if (index->isFreeListTaken) {
    uint8_t bytes[4];
    PutLe32(bytes, index->freeListRest);
    if (!index->io->Write(4, bytes, 4)) return index->Fail(e4write, index->io->Name() + ": cannot write the header");
    index->isFreeListTaken = false;
  }
  int rc = WriteBlocks(index, nodes, nodeImages);
  if (rc != 0) return rc;
  for (size_t i = 0; i < nodes.size(); ++i) {
    b4::B4NODE* node = nodes[i].node;
    node->isChanged = false;
    node->image.assign(nodeImages.data() + i * size, nodeImages.data() + (i + 1) * size);
    node->generation = index->generation;
    const size_t bytes = I4NodeBytes(*node);  // as it grew with its changes
    index->cacheBytes += bytes - node->countedBytes;
    node->countedBytes = bytes;
  }
  index->touched.clear();
  index->newBlocks.clear();
  for (auto& tag : index->tags) {
    if (!tag->isRootChanged) continue;
    uint8_t bytes[4];
    PutLe32(bytes, tag->header.root);
    if (!index->io->Write(index->Offset(tag->headerRef), bytes, 4))
      return index->Fail(e4write, index->io->Name() + ": cannot write the root of tag " + tag->name);
    tag->isRootChanged = false;
  }
  rc = WriteBlocks(index, freed, freedImages);
  if (rc != 0) return rc;
  index->freedBlocks.clear();
  if (index->isChanged || index->directory.isRootChanged) {
    rc = WriteHeaderStart(index);
    if (rc != 0) return rc;
    index->versionSeen = index->versionChecked = index->versionCached = index->directory.header.version;
    index->isChanged = false;
    index->directory.isRootChanged = false;
  }
  return 0;
}

int I4DropCache(INDEX4* index) {
  for (auto& tag : index->tags) tagFreeAll(tag.get());
  tagFreeAll(&index->directory);
  if (!index->freedBlocks.empty() || !index->touched.empty()) {
    int rc = I4Flush(index);
    if (rc < 0) return rc;
  }
  I4ClearCache(index);
  return 0;
}

namespace {

// Another handle changed the file: every tag position and root is
// dropped, and each cached block is checked against the file before its
// next use. A writer (`isWriter`, holding the lock) also takes the file's
// end as it now stands, for the blocks it will add; a reader looks it up
// when a block lies beyond what it knows. Decision: the roots are read
// again even by a reader: a rebuild or pack by another handle, or another
// program's root split, moves them, and an old root's block may by then
// be the root of another tag.
int Retire(INDEX4* index, bool isWriter) {
  if (isWriter) {
    int64_t size = index->io->Size();
    if (size < 0) return index->Fail(e4len, index->io->Name() + ": cannot tell the length");
    index->endRef = static_cast<uint32_t>(static_cast<uint64_t>(size) / index->multiplier);
  }
  for (auto& tag : index->tags) tagFreeAll(tag.get());
  tagFreeAll(&index->directory);
  if (!index->freedBlocks.empty() || !index->touched.empty()) {
    int rc = I4Flush(index);
    if (rc < 0) return index->Fail(e4result, "i4versionCheck");
  }
  for (auto& tag : index->tags) {
    if (tag->header.root != 0 && tag->header.root != b4::kNone) tag->routeRoot = tag->header.root;
    tag->header.root = 0;
  }
  ++index->generation;
  return 0;
}

struct SavedPosition {
  TAG4* tag;
  bool isEof;
  std::string key;
  uint32_t rec;
};

int CheckVersion(INDEX4* index, int reposition, int accept, bool force) {
  if (!force && index->IsStable()) return 0;
  uint8_t bytes[16];
  if (!index->io->Read(0, bytes, 16))
    return index->Fail(e4read, index->io->Name() + ": cannot read the index header");
  uint32_t version = GetBe32(bytes + 8);
  if (version == index->versionSeen) {
    index->versionCached = version;
    return 0;
  }
  TAG4HEADER& h = index->directory.header;
  h.root = GetLe32(bytes);
  h.freeList = GetLe32(bytes + 4);
  if (accept) {
    index->versionSeen = index->versionChecked = version;
    h.version = version;
  } else if (version == index->versionChecked) {
    h.version = index->versionSeen;
    index->versionCached = version;
    return 0;
  } else {
    index->versionChecked = version;
    h.version = index->versionSeen;
  }
  std::vector<SavedPosition> saved;
  if (reposition) {
    for (auto& tag : index->tags) {
      if (tag->path.empty()) continue;
      if (tagEof(tag.get())) {
        saved.push_back({tag.get(), true, {}, 0});
      } else if (tagRecNo(tag.get()) > 0) {
        saved.push_back({tag.get(), false, std::string(tagKeyData(tag.get()), tag->KeyLength()),
                         static_cast<uint32_t>(tagRecNo(tag.get()))});
      }
    }
  }
  int rc = Retire(index, accept != 0);
  if (rc < 0) return rc;
  index->versionCached = version;
  for (const SavedPosition& s : saved) {
    rc = s.isEof ? tagGoEof(s.tag) : tagGoAscending(s.tag, s.key.data(), s.rec);
    if (rc < 0) return rc;
  }
  return 1;
}

}  // namespace

int i4versionCheck(INDEX4* index, int reposition, int accept) {
  return CheckVersion(index, reposition, accept, false);
}

int I4ConfirmRead(INDEX4* index) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  microseconds pause{50};
  for (;;) {
    // A writer of ours that has not begun to write (its mark) leaves what
    // was read standing unless the counter moved; any other holder of the
    // index lock may be halfway through its writes.
    int marked = index->io->IsMarkedByOther();
    if (marked < 0) return marked;
    if (marked == 1) break;
    int held = index->io->IsLockedByOther();
    if (held < 0) return held;
    if (held == 0) break;
    // Decision: a writer holds the lock for the moment of a change (tens
    // of microseconds), and the counter moves before it lets go. A reader
    // asks again at once for the first fifth of a millisecond (giving the
    // processor away could cost it a whole time slice on a busy machine),
    // then sleeps between looks, from 50 microseconds doubling to a
    // millisecond (a writer held up that long has lost its processor,
    // perhaps to this reader: yielding kept it busy), and after five
    // seconds takes the lock held that long as no change when the counter
    // did not move.
    auto spent = steady_clock::now() - start;
    if (spent > seconds(5)) break;
    if (spent > microseconds(200)) {
      std::this_thread::sleep_for(pause);
      pause = std::min<microseconds>(pause * 2, milliseconds(1));
    }
  }
  uint8_t bytes[16];
  if (!index->io->Read(0, bytes, 16))
    return index->Fail(e4read, index->io->Name() + ": cannot read the index header");
  if (GetBe32(bytes + 8) != index->versionCached) return 1;
  return 0;
}

int I4Recheck(INDEX4* index) {
  uint8_t bytes[16];
  if (!index->io->Read(0, bytes, 16))
    return index->Fail(e4read, index->io->Name() + ": cannot read the index header");
  const uint32_t version = GetBe32(bytes + 8);
  if (version != index->versionSeen) index->versionChecked = version;
  int rc = Retire(index, index->IsStable());
  if (rc < 0) return rc;
  index->versionCached = version;
  return 0;
}

int I4Settled(INDEX4* index, uint32_t* version) {
  int marked = index->io->IsMarkedByOther();
  if (marked < 0) return marked;
  if (marked == 0) {
    int held = index->io->IsLockedByOther();
    if (held < 0) return held;
    if (held == 1) return 0;
  }
  uint8_t bytes[16];
  if (!index->io->Read(0, bytes, 16))
    return index->Fail(e4read, index->io->Name() + ": cannot read the index header");
  *version = GetBe32(bytes + 8);
  return 1;
}

int I4Damaged(INDEX4* index, const std::string& why) {
  if (!index->isDamageLogged && index->logDamage) {
    index->isDamageLogged = true;
    index->logDamage(why);
  }
  return index->Fail(e4index, why);
}

int i4lock(INDEX4* index) {
  if (index->accessMode == 1 || index->isLocked) return 0;
  int rc = index->io->Lock();
  if (rc != 0) return rc;
  index->isLocked = true;
  rc = CheckVersion(index, 1, 1, true);
  return rc < 0 ? rc : 0;
}

int i4unlock(INDEX4* index) {
  int rc = I4Flush(index);
  if (!index->isLocked) return rc;
  index->isLocked = false;
  int unlockRc = index->io->Unlock();
  return rc < 0 ? rc : unlockRc;
}

int i4close(INDEX4* index) {
  if (--index->useCount > 0) return 0;
  int rc = i4unlock(index);
  I4ClearCache(index);
  index->tags.clear();
  if (index->io && !index->io->Flush() && rc == 0)
    rc = index->Fail(e4optFlush, index->io->Name() + ": cannot flush");
  index->io.reset();
  return rc;
}

int I4CheckTree(INDEX4* index, const std::function<void()>& onAttempt,
                const std::function<void(const std::string& tag, const char* key, uint32_t rec)>& onEntry,
                std::vector<std::string>* faults, std::vector<std::string>* lostRoom) {
  CDX4CHECKOPTIONS options;
  options.reportUnclaimed = false;  // lost room is no damage to a tree
  for (auto& tag : index->tags) options.keyTypes[tag->name] = tag->keyType;
  auto walk = [&] {
    if (onAttempt) onAttempt();
    CDX4CHECKREPORT report;
    CdxCheckIo(*index->io, options, &report, onEntry);
    *faults = std::move(report.faults);
    if (lostRoom != nullptr) *lostRoom = std::move(report.lostRoom);
  };
  if (index->IsStable()) {
    int rc = I4Flush(index);
    if (rc < 0) return rc;
    walk();
    return 0;
  }
  // Decision: a few reads without the lock, each confirmed afterwards (no
  // writer between its first write and the version word, the word as it
  // was), before the lock is taken: a check should not hold up writers
  // for a walk over the whole file unless they keep changing it.
  constexpr int kUnlockedTries = 4;
  for (int attempt = 0; attempt < kUnlockedTries; ++attempt) {
    int rc = i4versionCheck(index, 0, 0);
    if (rc < 0) return rc;
    walk();
    rc = I4ConfirmRead(index);
    if (rc <= 0) return rc;
  }
  int rc = i4lock(index);
  if (rc != 0)
    return rc < 0 ? rc : index->Fail(e4lock, index->io->Name() + ": the index lock could not be had for a check");
  walk();
  return i4unlock(index);
}

TAG4* I4Tag(INDEX4* index, const std::string& name) {
  std::string want = name.substr(0, 10);
  while (!want.empty() && want.back() == ' ') want.pop_back();
  for (auto& tag : index->tags) {
    if (tag->name.size() != want.size()) continue;
    bool same = true;
    for (size_t i = 0; i < want.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(tag->name[i])) == std::toupper(static_cast<unsigned char>(want[i]));
    if (same) return tag.get();
  }
  return nullptr;
}

void I4SetShape(TAG4& tag, uint32_t blockSize) { SetShape(tag, blockSize); }
uint8_t I4OptionsFor(int uniqueCode) { return OptionsFor(uniqueCode); }
bool I4IsValidGeometry(uint32_t blockSize, uint32_t multiplier) { return IsValidGeometry(blockSize, multiplier); }

std::string I4TagName(const std::string& name) {
  std::string out = name.substr(0, 10);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void I4InitDirectory(INDEX4* index) {
  TAG4& dir = index->directory;
  dir.index = index;
  dir.isDirectory = true;
  dir.name = "(directory)";
  dir.uniqueCode = e4unique;
  dir.header.keyLength = 10;
  dir.header.options = kTag4Compact | kTag4Compound | kTag4Directory;
  dir.header.blockSize = index->blockSize;
  dir.header.multiplier = index->multiplier;
  dir.headerRef = 0;
  SetShape(dir, index->blockSize);
}

std::unique_ptr<INDEX4> I4CreateRaw(std::unique_ptr<Index4Io> io, const std::vector<I4RAWTAG>& tags,
                                    int accessMode, int* result, uint32_t blockSize, uint32_t multiplier) {
  auto index = std::make_unique<INDEX4>();
  index->io = std::move(io);
  index->accessMode = accessMode;
  *result = 0;
  if (!IsValidGeometry(blockSize, multiplier)) {
    *result = index->Fail(e4index, "block size " + std::to_string(blockSize) + " and multiplier " +
                                       std::to_string(multiplier) + " are not usable");
    return nullptr;
  }
  index->blockSize = blockSize;
  index->multiplier = multiplier;
  I4InitDirectory(index.get());
  for (const I4RAWTAG& spec : tags) {
    auto tag = std::make_unique<TAG4>();
    tag->index = index.get();
    tag->name = I4TagName(spec.name);
    tag->keyType = spec.keyType;
    tag->uniqueCode = spec.uniqueCode;
    tag->header.keyLength = static_cast<uint16_t>(spec.keyLength);
    tag->header.options = OptionsFor(spec.uniqueCode);
    if (!spec.filter.empty()) tag->header.options |= kTag4Filter;
    tag->header.descending = spec.descending ? 1 : 0;
    tag->header.expression = spec.expression;
    tag->header.filter = spec.filter;
    if (spec.keyLength < 1 || spec.keyLength > b4::kMaxKeyLength ||
        (static_cast<int>(blockSize) - b4::kNodeHeader) / (spec.keyLength + 8) < 2) {
      *result = index->Fail(e4tagInfo, "tag " + tag->name + ": key length " + std::to_string(spec.keyLength));
      return nullptr;
    }
    SetShape(*tag, blockSize);
    index->tags.push_back(std::move(tag));
  }
  *result = I4WriteAll(index.get(), nullptr);
  if (*result != 0) return nullptr;
  return index;
}

std::unique_ptr<INDEX4> I4OpenRaw(std::unique_ptr<Index4Io> io, int accessMode, int* result,
                                  const std::function<char(const TAG4&)>& keyTypeOf) {
  auto index = std::make_unique<INDEX4>();
  index->io = std::move(io);
  index->accessMode = accessMode;
  *result = I4ReadHeaders(index.get(), keyTypeOf);
  if (*result != 0) return nullptr;
  return index;
}
