// tables/tfile4.cpp - tag headers, the bulk writer of a tag and the layout
// of a whole index file (directory first, then each tag, then headers).
// Header bytes (binding): 0 root, 4 free-list head (file header only), 8
// version counter (big-endian), 12 key length, 14 options, 15 signature 1,
// 16-27 file header only: 0xABCD, block size, multiplier (when they are
// not 512 and 1), 494 collation name (8), 502 descending, 504 key
// expression length with NUL, 506 filter length with NUL (1: none), 508
// zero, 510 key expression length again, 512 key expression, NUL, filter,
// NUL, zeros to 1024.
#include <algorithm>
#include <cstring>
#include <map>

#include "core/common/le_bytes.h"
#include "tables/error4.h"
#include "tables/index4.h"
#include "tables/index4_internal.h"

namespace {

// Translates tag headers to and from their fixed-size images, writes whole trees from sorted keys,
// and builds or reads back an entire index on top of both. In a build, I4WriteAll runs one
// T4Builder per tree: Add appends to the open leaf, Emit closes a full block and passes its last
// entry up through AddInterior, and Finish closes what is still open and stores the root in the
// tag's header. Headers go out after the trees because only then are the roots known. Reading
// starts from the file header's geometry, collects header references from the directory tree and
// loads each tag's header.
constexpr uint32_t kGeometryMark = 0xABCD;

// Accepts an empty name, GENERAL, and XJ00001 to XJ00004; XJ00005 or a short XJ1 is refused. The
// digit check comes before the conversion, so std::stoi gets five digits and cannot throw.
bool IsValidCollation(const std::string& name) {
  if (name.empty() || name == "GENERAL") return true;
  if (name.size() != 7 || name.compare(0, 2, "XJ") != 0) return false;
  for (size_t i = 2; i < 7; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  int number = std::stoi(name.substr(2));
  return number >= 1 && number <= 4;
}

}  // namespace

// The image must hold kI4HeaderSize bytes. Clearing it first supplies the NUL after the expression
// and after the filter, and the zeros in fields that are not set. Both stored lengths count the
// NUL: expression NAME without a filter gives 5 and 1, with the filter's lone NUL at 512 + 5 =
// 517.
void T4HeaderEncode(const TAG4HEADER& h, bool isFileHeader, uint8_t* image) {
  std::memset(image, 0, kI4HeaderSize);
  PutLe32(image, h.root);
  PutLe32(image + 4, isFileHeader ? h.freeList : 0);
  PutBe32(image + 8, h.version);
  PutLe16(image + 12, h.keyLength);
  image[14] = h.options;
  image[15] = h.signature;
  // Default geometry goes unmarked; the decoder then keeps the block size and multiplier that a
  // new TAG4HEADER starts with.
  if (isFileHeader && (h.blockSize != 512 || h.multiplier != 1)) {
    PutLe32(image + 16, kGeometryMark);
    PutLe32(image + 20, h.blockSize);
    PutLe32(image + 24, h.multiplier);
  }
  std::memcpy(image + 494, h.collation.data(), std::min<size_t>(h.collation.size(), 8));
  PutLe16(image + 502, h.descending);
  auto exprLength = static_cast<uint16_t>(h.expression.size() + 1);
  auto filterLength = static_cast<uint16_t>(h.filter.size() + 1);
  PutLe16(image + 504, exprLength);
  PutLe16(image + 506, filterLength);
  PutLe16(image + 510, exprLength);
  std::memcpy(image + 512, h.expression.data(), h.expression.size());
  std::memcpy(image + 512 + exprLength, h.filter.data(), h.filter.size());
}

// Returns 0, or e4index with the reason in `why` when the caller passed one. `h` is reset before
// the first check, so after a failure it holds the fields read up to that point, not its former
// contents.
int T4HeaderDecode(const uint8_t* image, bool isFileHeader, TAG4HEADER& h, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why != nullptr) *why = text;
    return e4index;
  };
  h = TAG4HEADER{};
  h.root = GetLe32(image);
  h.freeList = isFileHeader ? GetLe32(image + 4) : 0;
  h.version = GetBe32(image + 8);
  h.keyLength = GetLe16(image + 12);
  h.options = image[14];
  h.signature = image[15];
  if (isFileHeader && GetLe32(image + 16) == kGeometryMark) {
    h.blockSize = GetLe32(image + 20);
    h.multiplier = GetLe32(image + 24);
  }
  // Reference 0 is where the file header lies, so it cannot name a tree block.
  if (h.root == 0 || h.root == b4::kNone) return fail("root reference " + std::to_string(h.root) + " is not a block");
  if (h.options < kTag4Compact) return fail("options byte " + std::to_string(h.options) + " is not an index's");
  // The ninth byte stays zero, so a name that fills all eight bytes is still terminated; a shorter
  // one ends at its first NUL.
  char name[9] = {};
  std::memcpy(name, image + 494, 8);
  h.collation = name;
  if (!IsValidCollation(h.collation)) return fail("collation name \"" + h.collation + "\" unknown");
  h.descending = GetLe16(image + 502);
  int exprLength = GetLe16(image + 510);
  int filterLength = GetLe16(image + 506);
  // The directory's header passes without a look at its expression or filter, and both stay empty
  // in `h`.
  if ((h.options & kTag4Directory) != 0) return 0;
  // The order of these tests matters: the length is bounded before it is used to find the closing
  // NUL. The smallest length is 2, one character and its NUL; the largest is 512, which ends
  // exactly at the image's end.
  if (exprLength < 2 || 512 + exprLength > kI4HeaderSize || image[512 + exprLength - 1] != 0)
    return fail("key expression length " + std::to_string(exprLength) + " out of range");
  h.expression.assign(reinterpret_cast<const char*>(image + 512), exprLength - 1);
  if (h.expression.find('\0') != std::string::npos) return fail("key expression holds a NUL");
  // The filter length counts only when the option bit is set. The text starts right after the
  // expression's NUL, so its bounds build on the exprLength checked above.
  if ((h.options & kTag4Filter) != 0) {
    if (filterLength < 2 || 512 + exprLength + filterLength > kI4HeaderSize ||
        image[512 + exprLength + filterLength - 1] != 0)
      return fail("filter length " + std::to_string(filterLength) + " out of range");
    h.filter.assign(reinterpret_cast<const char*>(image + 512 + exprLength), filterLength - 1);
    if (h.filter.find('\0') != std::string::npos) return fail("filter holds a NUL");
  }
  return 0;
}

// ---- bulk writer ----

T4Builder::T4Builder(TAG4* tag, uint32_t recordCount) : m_tag(tag), m_recordCount(recordCount) {}

namespace {

// Decision: blocks go out in batches of this many, each run of
// consecutive references in one write (most of a level's blocks are
// taken one after the other).
constexpr size_t kBatchBlocks = 64;

}  // namespace

// Encodes the node into the pending batch under its reference; the disk is reached only when the
// batch holds kBatchBlocks images. The node must be final here, its right link included, because
// the builder does not come back to it.
int T4Builder::WriteNode(const b4::B4NODE& node) {
  INDEX4* index = m_tag->index;
  std::vector<uint8_t>& image = m_pending[node.ref];
  image.resize(index->blockSize);
  if (!b4::B4Encode(m_tag->shape, node, image.data()))
    return index->Fail(e4result, index->io->Name() + ": block " + std::to_string(node.ref) + " outgrew its room");
  return m_pending.size() >= kBatchBlocks ? Drain() : 0;
}

// Copies pending images into one buffer for as long as their references follow on, and writes the
// buffer at each gap and once at the end. Finish must end with this call, or a last batch below
// kBatchBlocks would stay in memory.
int T4Builder::Drain() {
  INDEX4* index = m_tag->index;
  const uint32_t step = index->blockSize / index->multiplier;
  std::vector<uint8_t> run;
  uint32_t first = 0;
  auto flush = [&]() -> int {
    if (run.empty()) return 0;
    if (!index->io->Write(index->Offset(first), run.data(), static_cast<unsigned>(run.size())))
      return index->Fail(e4write, index->io->Name() + ": cannot write block " + std::to_string(first));
    run.clear();
    return 0;
  };
  for (auto& [ref, image] : m_pending) {
    // The reference that would continue the run is its first one plus one step per block held.
    // With 1024-byte blocks and multiplier 1, a run from 4096 holding 2048 bytes continues at 4096
    // + 2 * 1024 = 6144.
    if (!run.empty() && ref != first + static_cast<uint32_t>(run.size() / index->blockSize) * step) {
      int rc = flush();
      if (rc != 0) return rc;
    }
    if (run.empty()) first = ref;
    run.insert(run.end(), image.begin(), image.end());
  }
  m_pending.clear();
  return flush();
}

// Keys must arrive in ascending order, since each one is appended to the open leaf without a
// comparison. The first call creates level 0.
int T4Builder::Add(const char* key, uint32_t rec) {
  const int k = m_tag->shape.keyLength;
  if (m_levels.empty()) {
    b4::B4NODE leaf;
    leaf.attr = b4::kAttrLeaf;
    leaf.shape = &m_tag->shape;
    leaf.widths = b4::B4NewWidths(k, m_recordCount);
    int rc = index4extend(m_tag->index, &leaf.ref);
    if (rc != 0) return rc;
    m_levels.push_back(std::move(leaf));
    m_written.push_back(0);
  }
  b4::B4NODE& leaf = m_levels[0];
  leaf.Insert(leaf.Count(), key, k, rec, 0);
  // How much a leaf takes depends on how its keys compress, so the entry is put in first and
  // measured afterwards. If it is too much, it comes out again, the leaf is closed without it, and
  // it opens the next leaf.
  if (!b4::B4Fits(m_tag->shape, leaf)) {
    leaf.Erase(leaf.Count() - 1, k);
    int rc = Emit(0);
    if (rc != 0) return rc;
    // Emit has replaced the block at level 0 and may have grown m_levels, which would leave `leaf`
    // dangling, so the reference is taken anew.
    b4::B4NODE& fresh = m_levels[0];
    fresh.Insert(0, key, k, rec, 0);
    if (!b4::B4Fits(m_tag->shape, fresh)) return m_tag->index->Fail(e4index, "key does not fit a leaf");
  }
  ++m_count;
  return 0;
}

// Closes the open block of a level and leaves an empty successor in its place. The caller must add
// an entry to that successor, because Finish reads the last entry of each level's open block.
int T4Builder::Emit(size_t level) {
  const int k = m_tag->shape.keyLength;
  b4::B4NODE& node = m_levels[level];
  uint32_t next = 0;
  // The successor's reference is reserved before the write, since the closed block's right link
  // has to name it.
  int rc = index4extend(m_tag->index, &next);
  if (rc != 0) return rc;
  node.right = next;
  rc = WriteNode(node);
  if (rc != 0) return rc;
  ++m_written[level];
  // These are copies because the assignment to m_levels[level] below overwrites the node they come
  // from.
  std::string lastKey(node.Key(node.Count() - 1, k), k);
  uint32_t lastRec = node.recs.back();
  uint32_t ref = node.ref;
  b4::B4NODE fresh;
  fresh.attr = node.attr;
  fresh.widths = node.IsLeaf() ? b4::B4NewWidths(k, m_recordCount) : b4::LeafWidths{};
  fresh.ref = next;
  fresh.left = ref;
  fresh.shape = &m_tag->shape;
  m_levels[level] = std::move(fresh);
  return AddInterior(level + 1, lastKey.data(), lastRec, ref);
}

// Appends the last entry of a finished child to the open block of `level`. Levels appear one at a
// time from the bottom, so a missing level is the next one up and a single push_back creates it.
int T4Builder::AddInterior(size_t level, const char* key, uint32_t rec, uint32_t child) {
  const int k = m_tag->shape.keyLength;
  if (m_levels.size() <= level) {
    b4::B4NODE node;
    node.attr = b4::kAttrInterior;
    int rc = index4extend(m_tag->index, &node.ref);
    if (rc != 0) return rc;
    m_levels.push_back(std::move(node));
    m_written.push_back(0);
  }
  // Interior room is counted in entries, so fullness is known before the insert and nothing has to
  // be taken back as in Add. Emit may call this method again for the level above, so a single key
  // can close blocks on several levels.
  if (m_levels[level].Count() >= b4::B4InteriorCapacity(m_tag->shape)) {
    int rc = Emit(level);
    if (rc != 0) return rc;
  }
  b4::B4NODE& node = m_levels[level];
  node.Insert(node.Count(), key, k, rec, child);
  return 0;
}

// Closes the levels from the leaves up, handing each open block's last entry to its parent. A tag
// that got no keys still receives a block, an empty leaf that is also the root.
int T4Builder::Finish() {
  const int k = m_tag->shape.keyLength;
  if (m_levels.empty()) {
    b4::B4NODE root;
    root.attr = b4::kAttrLeaf | b4::kAttrRoot;
    root.widths = b4::B4NewWidths(k, m_recordCount);
    int rc = index4extend(m_tag->index, &root.ref);
    if (rc != 0) return rc;
    rc = WriteNode(root);
    if (rc != 0) return rc;
    m_tag->header.root = root.ref;
    return Drain();
  }
  for (size_t level = 0; level < m_levels.size(); ++level) {
    b4::B4NODE& node = m_levels[level];
    node.right = b4::kNone;
    // A level with no block written before this one consists of this block alone, which makes it
    // the root. With three leaves, two were emitted and the third is closed here; its entry joins
    // the other two on level 1, where nothing has been written, so that block becomes the root.
    bool isTop = level + 1 == m_levels.size() && m_written[level] == 0;
    if (isTop) {
      node.attr |= b4::kAttrRoot;
      m_tag->header.root = node.ref;
      int rc = WriteNode(node);
      return rc != 0 ? rc : Drain();
    }
    int rc = WriteNode(node);
    if (rc != 0) return rc;
    std::string lastKey(node.Key(node.Count() - 1, k), k);
    // AddInterior may grow m_levels; take what is needed first.
    uint32_t lastRec = node.recs.back();
    uint32_t ref = node.ref;
    rc = AddInterior(level + 1, lastKey.data(), lastRec, ref);
    if (rc != 0) return rc;
  }
  return m_tag->index->Fail(e4result, "bulk build ended without a root");
}

// ---- whole file ----

int I4WriteAll(INDEX4* index, const std::function<int(TAG4*, T4Builder&)>& fill) {
  // The trees are laid out from scratch, so cached blocks and the lists of touched, freed and new
  // ones must go first; they describe blocks of the former layout.
  I4ClearCache(index);
  index->touched.clear();
  index->freedBlocks.clear();
  index->newBlocks.clear();
  index->isFreeListTaken = false;
  tagFreeAll(&index->directory);
  for (auto& tag : index->tags) tagFreeAll(tag.get());
  const auto count = static_cast<uint32_t>(index->tags.size());
  index->directory.header.freeList = 0;
  // Reserves one slot for the file header and one per tag ahead of the first block. Two tags with
  // multiplier 1 give 1024 * 3 = 3072.
  index->endRef = kI4HeaderSize * (count + 1) / index->multiplier;

  // Tag headers take the slots after the file header. A rebuilt file keeps
  // each tag in the slot it had: other processes that have the file open
  // know the tags by their slots and would read another tag's header.
  std::vector<uint32_t> slots, held;
  for (uint32_t i = 0; i < count; ++i) {
    slots.push_back(kI4HeaderSize * (i + 1) / index->multiplier);
    held.push_back(index->tags[i]->headerRef);
  }
  std::sort(held.begin(), held.end());
  // True when the tags already fill exactly the first `count` slots, in whatever order. With
  // multiplier 1, tags at 2048 and 1024 keep their places, while tags at 2048 and 3072 leave a
  // hole at 1024 and are renumbered in list order.
  const bool keepSlots = held == slots;

  // The directory: blank-padded names, header references as record numbers.
  std::vector<std::pair<std::string, uint32_t>> names;
  for (uint32_t i = 0; i < count; ++i) {
    TAG4* tag = index->tags[i].get();
    if (!keepSlots) tag->headerRef = slots[i];
    std::string padded = tag->name;
    // Ten bytes is the directory's key length. A longer name is cut here, so two names alike in
    // their first ten characters count as duplicates below.
    padded.resize(10, ' ');
    names.emplace_back(padded, tag->headerRef);
  }
  // The builder needs ascending keys; sorting also puts equal names side by side, where the loop
  // finds them by comparing neighbours.
  std::sort(names.begin(), names.end());
  // A header reference is at most count * kI4HeaderSize, so this stands in for the record count
  // from which the leaf widths are chosen.
  T4Builder directory(&index->directory, count * kI4HeaderSize);
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0 && names[i].first == names[i - 1].first)
      return index->Fail(e4unique, "Unique Key Error: tag " + I4TagName(names[i].first) + " twice in " +
                                       index->io->Name());
    int rc = directory.Add(names[i].first.data(), names[i].second);
    if (rc != 0) return rc;
  }
  int rc = directory.Finish();
  if (rc != 0) return rc;

  uint32_t records = index->recordCount ? index->recordCount() : 0;
  for (auto& tag : index->tags) {
    T4Builder builder(tag.get(), records);
    // Without a fill function each tag ends up as a single empty leaf.
    if (fill) {
      rc = fill(tag.get(), builder);
      if (rc != 0) return rc;
    }
    rc = builder.Finish();
    if (rc != 0) return rc;
  }

  // The file header and the tag headers all carry this same new version. The handle's own counters
  // move only after every write has succeeded.
  uint32_t version = index->versionSeen + 1;
  std::vector<uint8_t> image(kI4HeaderSize);
  TAG4HEADER& fileHeader = index->directory.header;
  fileHeader.version = version;
  fileHeader.blockSize = index->blockSize;
  fileHeader.multiplier = index->multiplier;
  T4HeaderEncode(fileHeader, true, image.data());
  if (!index->io->Write(0, image.data(), kI4HeaderSize))
    return index->Fail(e4write, index->io->Name() + ": cannot write the header");
  for (auto& tag : index->tags) {
    tag->header.version = version;
    T4HeaderEncode(tag->header, false, image.data());
    if (!index->io->Write(index->Offset(tag->headerRef), image.data(), kI4HeaderSize))
      return index->Fail(e4write, index->io->Name() + ": cannot write the header of tag " + tag->name);
  }
  // Decision: the build writes through the system's cache and leaves the
  // flush to disk to the file's close or to the caller's flush, as every
  // other change does.
  if (!index->io->SetSize(index->Offset(index->endRef)))
    return index->Fail(e4lenSet, index->io->Name() + ": cannot set the length");
  index->versionSeen = index->versionChecked = index->versionCached = version;
  index->isChanged = false;
  index->isDamageLogged = false;  // a rebuilt file is news again when damaged
  return 0;
}

// Loads and checks one tag header. The unique code, key type and shape are not set here;
// I4ReadHeaders adds them afterwards.
int tfile4open(TAG4* tag, INDEX4* index, uint32_t headerRef, const char* name) {
  const std::string& file = index->io->Name();
  std::vector<uint8_t> image(kI4HeaderSize);
  tag->index = index;
  tag->name = I4TagName(name);
  tag->headerRef = headerRef;
  if (!index->io->Read(index->Offset(headerRef), image.data(), kI4HeaderSize))
    return index->Fail(e4read, file + ": cannot read the header of tag " + tag->name);
  std::string why;
  if (T4HeaderDecode(image.data(), false, tag->header, &why) != 0)
    return index->Fail(e4index, "Not a Correct Index File: " + file + ": tag " + tag->name + ": " + why);
  int k = tag->header.keyLength;
  // A block must have room for at least two entries of key plus 8 bytes, or an interior block
  // could not branch. A 100-byte key needs 2 * 108 = 216 bytes after the node header.
  if (k < 1 || k > b4::kMaxKeyLength || (static_cast<int>(index->blockSize) - b4::kNodeHeader) / (k + 8) < 2)
    return index->Fail(e4index, "Not a Correct Index File: " + file + ": tag " + tag->name + " key length " +
                                    std::to_string(k));
  return 0;
}

// Fills the index from an existing file. The geometry has to be checked and stored before anything
// else is read, because every reference is turned into a file offset with it.
int I4ReadHeaders(INDEX4* index, const std::function<char(const TAG4&)>& keyTypeOf) {
  const std::string& file = index->io->Name();
  std::vector<uint8_t> image(kI4HeaderSize);
  int64_t size = index->io->Size();
  if (size < kI4HeaderSize || !index->io->Read(0, image.data(), kI4HeaderSize))
    return index->Fail(e4index, "Not a Correct Index File: " + file + " is shorter than its header");
  TAG4HEADER header;
  std::string why;
  if (T4HeaderDecode(image.data(), true, header, &why) != 0)
    return index->Fail(e4index, "Not a Correct Index File: " + file + ": " + why);
  if (!I4IsValidGeometry(header.blockSize, header.multiplier))
    return index->Fail(e4index, "Not a Correct Index File: " + file + ": block size " +
                                    std::to_string(header.blockSize) + ", multiplier " +
                                    std::to_string(header.multiplier));
  if ((header.options & kTag4Compound) == 0)
    return index->Fail(e4index, "Not a Correct Index File: " + file + " holds a single tag, not a compound index");
  index->blockSize = header.blockSize;
  index->multiplier = header.multiplier;
  index->endRef = static_cast<uint32_t>(static_cast<uint64_t>(size) / index->multiplier);
  I4InitDirectory(index);
  index->directory.header = header;
  // Directory keys are padded names of ten bytes, so the length is fixed here whatever the header
  // says.
  index->directory.header.keyLength = 10;
  index->versionSeen = index->versionChecked = index->versionCached = header.version;

  std::vector<std::pair<std::string, uint32_t>> entries;
  int rc = tagCollect(&index->directory, &entries);
  if (rc < 0) return rc;
  for (const auto& [name, ref] : entries) {
    uint64_t offset = index->Offset(ref);
    // The whole header must lie behind the file header and inside the file. The sum is taken in 64
    // bits, so a large reference cannot wrap around and pass.
    if (offset < kI4HeaderSize || offset + kI4HeaderSize > static_cast<uint64_t>(size))
      return index->Fail(e4index, "Not a Correct Index File: " + file + ": tag header of " + I4TagName(name) +
                                      " lies outside the file");
    auto tag = std::make_unique<TAG4>();
    rc = tfile4open(tag.get(), index, ref, name.c_str());
    if (rc != 0) return rc;
    // The candidate test comes second on purpose: a tag with both bits set ends up with the
    // candidate code.
    if ((tag->header.options & kTag4Unique) != 0) tag->uniqueCode = r4unique;
    if ((tag->header.options & kTag4Candidate) != 0) tag->uniqueCode = kTag4CandidateContinue;
    tag->keyType = keyTypeOf ? keyTypeOf(*tag) : 'C';
    I4SetShape(*tag, index->blockSize);
    index->tags.push_back(std::move(tag));
  }
  return 0;
}
