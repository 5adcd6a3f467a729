// tables/index4_data.cpp - the index layer as the data layer sees it: the
// production index of a table (create, open, close), key maintenance on
// append and write, tag order for top, bottom, skip and the seeks, and the
// rebuild from the table's records. Every function of tables/d4index.h is
// defined here, as that header asks.
// Keys come from the tag's compiled expression evaluated on the record
// buffer (the old keys on the buffer as read); errors are reported through
// error4 once, by the code that meets them.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>

#include "core/common/log_levels.h"
#include "platform/file.h"
#include "tables/code4.h"
#include "tables/collate4.h"
#include "tables/d4data.h"
#include "tables/d4data_internal.h"
#include "tables/d4index.h"
#include "tables/date4.h"
#include "tables/error4.h"
#include "tables/expr4.h"
#include "tables/file4.h"
#include "tables/index4.h"
#include "tables/index4_internal.h"
#include "tables/key4.h"
#include "tables/sort4.h"
#include "tables/u4util.h"

namespace {

constexpr unsigned kReadBuffer = 32768;

// An index file through the engine's file layer (locks with the context's
// retry policy, errors reported with the file name).
class File4Io : public Index4Io {
 public:
  // A short read is left to the index layer to report: a reader may meet a
  // file that another handle's rebuild made shorter, and start again.
  bool Read(uint64_t offset, void* buffer, unsigned length) override {
    return file4read(&m_file, static_cast<unsigned long>(offset), static_cast<unsigned long>(offset >> 32), buffer,
                     length) == length;
  }
  int64_t Size() override { return file4len(&m_file); }
  bool Flush() override { return file4flush(&m_file) == 0; }
  int IsLockedByOther() override { return HeldByOther(kLock4Index, false); }
  int IsMarkedByOther() override { return HeldByOther(kLock4IndexMark, true); }
  const std::string& Name() const override { return m_file.name; }
  FILE4& File() { return m_file; }

 protected:
  bool WriteBytes(uint64_t offset, const void* buffer, unsigned length) override {
    return file4write(&m_file, static_cast<unsigned long>(offset), static_cast<unsigned long>(offset >> 32), buffer,
                      length) == 0;
  }
  bool SetLength(uint64_t length) override {
    return file4lenSet(&m_file, static_cast<unsigned long>(length), static_cast<unsigned long>(length >> 32)) == 0;
  }
  int LockIndex() override { return file4lock(&m_file, kLock4Index, 0, 1, 0); }
  int UnlockIndex() override { return file4unlock(&m_file, kLock4Index, 0, 1, 0); }
  bool LockMark() override {
    return !m_file.isLockFree && m_file.isOpen() &&
           m_file.handle->Lock(kLock4IndexMark, 1) == platform::LockResult::Locked;
  }
  bool UnlockMark() override {
    if (m_file.isOpen() && m_file.handle->Unlock(kLock4IndexMark, 1)) return true;
    error4(m_file.codeBase, e4unlock, loc4::kFile4Unlock, m_file.name.c_str());
    return false;
  }

 private:
  // 1 when another handle holds the byte (as the writer's mark when
  // `asMark`), 0 when not, negative on error.
  int HeldByOther(unsigned long offset, bool asMark) {
    if (m_file.isLockFree) return 0;
    platform::LockQuery holder;
    if (!m_file.isOpen() || !m_file.handle->QueryLock(offset, 1, &holder))
      return error4(m_file.codeBase, e4lock, loc4::kFile4Lock, m_file.name.c_str());
    return (asMark ? I4IsMark(holder) : holder.isLocked) ? 1 : 0;
  }
  FILE4 m_file;
};

// The context's open index files (CODE4::indexState).
struct IndexState {
  std::list<std::unique_ptr<INDEX4>> indexes;
};

void FreeState(void* state) { std::unique_ptr<IndexState> owned(static_cast<IndexState*>(state)); }

IndexState& State(CODE4* cb) {
  if (cb->indexState == nullptr) {
    cb->indexState = std::make_unique<IndexState>().release();
    cb->indexStateFree = FreeState;
  }
  return *static_cast<IndexState*>(cb->indexState);
}

void Forget(CODE4* cb, INDEX4* index) {
  State(cb).indexes.remove_if([index](const std::unique_ptr<INDEX4>& p) { return p.get() == index; });
}

void Bind(INDEX4* index, DATA4* data) {
  CODE4* cb = data->codeBase;
  index->codeBase = cb;
  index->data = data;
  index->verify = cb->indexVerify != 0;
  index->cacheBudget = cb->memSizeIndexCache;
  index->recordCount = [data]() -> uint32_t {
    long count = d4recCount(data);
    return count > 0 ? static_cast<uint32_t>(count) : 0;
  };
  index->report = [cb](int code, const std::string& why) { error4(cb, code, loc4::kD4Index, why.c_str()); };
  // Decision: a damaged tree is logged even when the context keeps its
  // reports off (the store does, and logs what it meets itself): which
  // file to rebuild is news for an administrator, once for each file.
  index->logDamage = [cb](const std::string& why) {
    if (cb->log != nullptr && cb->errOff != 0 && cb->errorCallback == nullptr) cb->log(kLogError, why.c_str());
  };
}

std::shared_ptr<EXPR4> Compile(DATA4* data, const std::string& text) {
  return std::shared_ptr<EXPR4>(expr4parseTag(data, text.c_str()), expr4free);
}

// Compiles a tag's key and filter and chooses its key type and collation.
int BindTag(TAG4* tag, DATA4* data) {
  CODE4* cb = data->codeBase;
  const std::string& file = tag->index->io->Name();
  tag->expr = Compile(data, tag->header.expression);
  if (!tag->expr) return error4code(cb) < 0 ? error4code(cb) : e4index;
  tag->keyType = expr4type(tag->expr.get());
  int number = collate4number(tag->header.collation);
  if (number < 0)
    return error4(cb, e4index, loc4::kD4Index, file.c_str(), tag->name.c_str(), "collation name unknown");
  if (number > 0 && tag->keyType == 'C') {
    auto collation = std::make_shared<COLLATE4>();
    int rc = collate4load(cb, collate4folder(), number, collation.get());
    if (rc != 0) return rc;
    if (collation->kind != kCollate4None && collation->kind != kCollate4Full)
      return error4(cb, e4notSupported, loc4::kD4Index, "unsupported collating sequence", tag->name.c_str());
    if (collation->kind == kCollate4Full) tag->collation = collation;
  }
  int length = expr4keyLen(tag->expr.get(), tag->collation.get());
  if (length != tag->header.keyLength)
    return error4(cb, e4index, loc4::kD4Index, file.c_str(), tag->name.c_str(), "key length differs from the header");
  if ((tag->header.options & kTag4Filter) != 0 && !tag->header.filter.empty()) {
    tag->filterExpr = Compile(data, tag->header.filter);
    if (!tag->filterExpr) return error4code(cb) < 0 ? error4code(cb) : e4index;
    if (expr4type(tag->filterExpr.get()) != 'L')
      return error4(cb, e4index, loc4::kD4Index, file.c_str(), tag->name.c_str(), "filter is not logical");
  }
  return 0;
}

// Key of the current record buffer; its length, or negative.
int TagKey(TAG4* tag, std::string* key) {
  char* bytes = nullptr;
  int length = expr4key(tag->expr.get(), &bytes, tag->collation.get());
  if (length < 0) return length;
  if (length != tag->KeyLength())
    return error4(tag->index->codeBase, e4index, loc4::kD4Index, tag->name.c_str(), "key length changed");
  key->assign(bytes, length);
  return length;
}

// 1 when the record belongs in the tag, 0 when its filter excludes it.
int TagWants(TAG4* tag) {
  if (!tag->filterExpr) return 1;
  return expr4true(tag->filterExpr.get());
}

int MarkFilteredAdd(TAG4* tag) {
  // The first key added to a filtered tag after opening clears one byte of
  // its header (kept as older engines expect it).
  if (!tag->filterExpr || tag->filterKeyWritten) return 0;
  tag->filterKeyWritten = true;
  const char zero = 0;
  return tag->index->io->Write(tag->index->Offset(tag->headerRef) + 272, &zero, 1) ? 0 : e4write;
}

// Reads every record once into the record buffer and hands it to `each`.
int ForEachRecord(DATA4* data, const std::function<int(long)>& each) {
  DATA4FILE* f = data->dataFile;
  long count = d4recCount(data);
  if (count < 0) return static_cast<int>(count);
  const unsigned width = f->recWidth;
  const unsigned perRead = std::max(1u, kReadBuffer / width);
  std::vector<char> buffer(static_cast<size_t>(perRead) * width);
  std::vector<char> saved = data->record;
  long savedRec = data->recNum;
  int rc = 0;
  for (long first = 1; first <= count && rc == 0; first += perRead) {
    long n = std::min<long>(perRead, count - first + 1);
    uint64_t pos = f->headerLen + static_cast<uint64_t>(first - 1) * width;
    rc = file4readAll(&f->file, static_cast<unsigned long>(pos), 0, buffer.data(), static_cast<unsigned>(n * width));
    for (long i = 0; i < n && rc == 0; ++i) {
      std::memcpy(data->record.data(), buffer.data() + i * width, width);
      data->recNum = first + i;
      rc = each(first + i);
    }
  }
  data->record = std::move(saved);
  data->recNum = savedRec;
  return rc;
}

int Rebuild(INDEX4* index) {
  DATA4* data = index->data;
  int rc = i4lock(index);
  if (rc != 0) return rc;
  return I4Rebuild(index, [&](const std::vector<SORT4*>& sorts) -> int {
    std::string key;
    return ForEachRecord(data, [&](long rec) -> int {
      for (size_t i = 0; i < sorts.size(); ++i) {
        TAG4* tag = index->tags[i].get();
        int wants = TagWants(tag);
        if (wants < 0) return wants;
        if (wants == 0) continue;
        int length = TagKey(tag, &key);
        if (length < 0) return length;
        int rc = sort4put(sorts[i], static_cast<uint32_t>(rec), key.data(), nullptr);
        if (rc != 0) return rc;
      }
      return 0;
    });
  });
}

INDEX4* OpenIndexFile(DATA4* data, const std::string& name) {
  CODE4* cb = data->codeBase;
  auto io = std::make_unique<File4Io>();
  int rc = file4open(&io->File(), cb, name.c_str());
  if (rc != 0) return nullptr;
  auto index = std::make_unique<INDEX4>();
  int accessMode = io->File().accessMode;
  index->io = std::move(io);
  index->accessMode = accessMode;
  Bind(index.get(), data);
  int bindRc = 0;
  rc = I4ReadHeaders(index.get(), [&](const TAG4& constTag) -> char {
    TAG4& tag = const_cast<TAG4&>(constTag);
    if (bindRc == 0) bindRc = BindTag(&tag, data);
    return bindRc == 0 ? tag.keyType : 'C';
  });
  if (rc == 0) rc = bindRc;
  if (rc != 0) return nullptr;
  INDEX4* raw = index.get();
  State(cb).indexes.push_back(std::move(index));
  data->indexes.push_back(raw);
  return raw;
}

bool IsValidUniqueCode(int code) {
  return code == 0 || code == r4unique || code == r4uniqueContinue || code == e4unique ||
         code == kTag4CandidateContinue || code == e4candidate;
}

// Keeps the entry the tag stands on as its place (a walk goes on after it).
void NotePlace(TAG4* tag) {
  const char* at = tagEof(tag) ? nullptr : tagKeyData(tag);
  const long rec = at == nullptr ? 0 : tagRecNo(tag);
  if (rec < 1) {
    tag->placeKey.clear();
    tag->placeRec = 0;
    return;
  }
  tag->placeKey.assign(at, static_cast<size_t>(tag->KeyLength()));
  tag->placeRec = static_cast<uint32_t>(rec);
}

// Position of the data file from the tag's current key: reads the record
// (0), or goes to end of file (3) past the last key. The entry becomes the
// tag's place.
int ReadTagRecord(DATA4* data, TAG4* tag) {
  NotePlace(tag);
  if (tagEof(tag)) return d4goEof(data);
  long rec = tagRecNo(tag);
  if (rec < 1) return d4goEof(data);
  return d4goLow(data, rec, 0);
}

int PrepareTag(DATA4* data, TAG4* tag) {
  if (data->recordChanged && data->recNum > 0) {
    int rc = d4update(data);
    if (rc < 0) return rc;
  }
  int rc = i4versionCheck(tag->index, 0, 0);
  return rc < 0 ? rc : 0;
}

// Whether record `rec` lies within the table's count: 1 yes, 0 no,
// negative on error. The count an opening keeps is the one it last read
// (an opening that took no lock keeps the count of its open), so a record
// beyond it may have been appended by another process since: the count is
// read again, once per `*isReread` (a positioning's own), unless this
// handle holds it still (exclusive, or the append or file lock). A row
// whose append was over before a walk or seek began is then counted.
int IsCounted(DATA4* data, long rec, bool* isReread) {
  long count = d4recCount(data);
  if (count < 0) return static_cast<int>(count);
  if (rec <= count) return 1;
  DATA4FILE* f = data->dataFile;
  if (*isReread || d4holdsCount(f)) return 0;
  *isReread = true;
  if (d4readCount(f) < 0) return -1;
  count = d4recCount(data);
  if (count < 0) return static_cast<int>(count);
  return rec <= count ? 1 : 0;
}

// Keys of records another process is appending reach the index before
// the record count shows them: such keys are passed over, in the tag's
// order (*isPassed says whether any was); 3 when none is left beyond them.
// The count is read again first.
int PassOverUncounted(DATA4* data, TAG4* tag, bool* isPassed) {
  *isPassed = false;
  if (tagEof(tag)) return r4eof;
  bool isReread = false;
  int counted = IsCounted(data, tagRecNo(tag), &isReread);
  if (counted != 0) return counted < 0 ? counted : 0;
  const long count = d4recCount(data);
  const long step = tag->IsDescending() ? -1 : 1;
  while (!tagEof(tag) && tagRecNo(tag) > count) {
    long moved = 0;
    int rc = tagSkipMoved(tag, step, &moved);
    if (rc < 0) return rc;
    *isPassed = true;
    if (moved == 0) return r4eof;
  }
  return tagEof(tag) ? r4eof : 0;
}

int SeekKey(DATA4* data, const char* key, int length) {
  TAG4* tag = data->tagSelected;
  if (tag == nullptr) {
    for (INDEX4* index : data->indexes)
      if (!index->tags.empty()) {
        tag = index->tags[0].get();
        break;
      }
  }
  if (tag == nullptr) return r4noTag;
  int rc = PrepareTag(data, tag);
  if (rc < 0) return rc;
  rc = tagSeek(tag, key, length);
  if (rc < 0) return rc;
  bool isPassed = false;
  int passRc = PassOverUncounted(data, tag, &isPassed);
  if (passRc < 0) return passRc;
  if (passRc == r4eof) {
    d4goEof(data);
    return r4eof;
  }
  if (isPassed) rc = std::memcmp(tagKeyData(tag), key, length) == 0 ? 0 : r4after;
  int readRc = ReadTagRecord(data, tag);
  if (readRc != 0) return readRc;
  return rc == 0 ? 0 : r4after;
}

// The search key of a text for the selected (or first) tag.
std::string SearchKey(DATA4* data, const char* text, int length) {
  TAG4* tag = data->tagSelected;
  if (tag == nullptr && !data->indexes.empty() && !data->indexes[0]->tags.empty())
    tag = data->indexes[0]->tags[0].get();
  std::string key;
  if (tag == nullptr) return key;
  char bytes[16];
  switch (tag->keyType) {
    case 'N':
    case 'n':
    case 'F':
    case 'B':
      key.assign(bytes, key4double(std::strtod(std::string(text, length).c_str(), nullptr), bytes));
      break;
    case 'D':
    case 'd':
      key.assign(bytes, key4double(static_cast<double>(date4long(std::string(text, length).c_str())), bytes));
      break;
    default:
      if (tag->collation) {
        std::string image(2 * static_cast<size_t>(length), '\0');
        int n = collate4key(*tag->collation, text, length, image.data());
        if (n > 0) key.assign(image.data(), n);
      } else {
        key.assign(text, length);
      }
  }
  if ((tag->header.options & kTag4Nullable) != 0) key.insert(key.begin(), static_cast<char>(kKey4NotNull));
  return key;
}

}  // namespace

int i4reindex(INDEX4* index) { return Rebuild(index); }

INDEX4* i4create(DATA4* data, const char* name, const TAG4INFO* tags) {
  CODE4* cb = data->codeBase;
  if (error4code(cb) < 0) return nullptr;
  const bool isProduction = name == nullptr;
  std::string fileName = u4nameExt(isProduction ? data->dataFile->fullName : std::string(name), kCode4IndexExt, isProduction);
  if (d4lockFile(data) != 0) {
    error4(cb, e4lock, loc4::kD4Index, data->dataFile->fullName.c_str());
    return nullptr;
  }
  auto io = std::make_unique<File4Io>();
  if (file4create(&io->File(), cb, fileName.c_str()) != 0) return nullptr;
  auto index = std::make_unique<INDEX4>();
  index->accessMode = io->File().accessMode;
  index->io = std::move(io);
  Bind(index.get(), data);
  I4InitDirectory(index.get());
  auto fail = [&](int code, const char* t1, const char* t2) -> INDEX4* {
    if (code < 0 && error4code(cb) == 0) error4(cb, code, loc4::kD4Index, t1, t2);
    index->io.reset();
    platform::RemoveFile(fileName);
    return nullptr;
  };
  for (const TAG4INFO* info = tags; info != nullptr && info->name != nullptr; ++info) {
    auto tag = std::make_unique<TAG4>();
    tag->index = index.get();
    tag->name = I4TagName(info->name);
    if (!IsValidUniqueCode(info->unique)) return fail(e4tagInfo, "Tag Information Invalid", tag->name.c_str());
    if (info->expression == nullptr || *info->expression == '\0')
      return fail(e4tagInfo, "Tag Information Invalid", tag->name.c_str());
    if (std::strlen(info->expression) + 1 >= 256) return fail(e4tagInfo, tag->name.c_str(), info->expression);
    tag->uniqueCode = info->unique;
    tag->header.options = I4OptionsFor(info->unique);
    tag->header.descending = info->descending != 0 ? 1 : 0;
    tag->header.expression = info->expression;
    tag->expr = Compile(data, tag->header.expression);
    if (!tag->expr) return fail(error4code(cb), nullptr, nullptr);
    if (expr4nullable(tag->expr.get())) tag->header.options |= kTag4Nullable;
    tag->keyType = expr4type(tag->expr.get());
    // Decision: new tags keep machine order; the context has no default
    // collation setting yet.
    int length = expr4keyLen(tag->expr.get(), nullptr);
    if (length < 1 || length > b4::kMaxKeyLength) return fail(e4tagInfo, tag->name.c_str(), info->expression);
    tag->header.keyLength = static_cast<uint16_t>(length);
    if (info->filter != nullptr && *info->filter != '\0') {
      if (std::strlen(info->filter) + 1 >= 256) return fail(e4tagInfo, tag->name.c_str(), info->filter);
      tag->header.filter = info->filter;
      tag->header.options |= kTag4Filter;
      tag->filterExpr = Compile(data, tag->header.filter);
      if (!tag->filterExpr) return fail(error4code(cb), nullptr, nullptr);
      if (expr4type(tag->filterExpr.get()) != 'L') return fail(e4create, "Creating File", info->filter);
    }
    I4SetShape(*tag, index->blockSize);
    index->tags.push_back(std::move(tag));
  }
  int rc = Rebuild(index.get());
  if (rc != 0) return fail(rc, fileName.c_str(), nullptr);
  if (isProduction) {
    DATA4FILE* f = data->dataFile;
    f->tableFlags |= kData4FlagIndex;
    if (file4write(&f->file, 28, 0, &f->tableFlags, 1) != 0) return fail(e4write, fileName.c_str(), nullptr);
  }
  INDEX4* raw = index.get();
  State(cb).indexes.push_back(std::move(index));
  data->indexes.push_back(raw);
  return raw;
}

bool i4isProduction(INDEX4* index) {
  if (index->data == nullptr) return false;
  DATA4FILE* f = index->data->dataFile;
  if ((f->tableFlags & kData4FlagIndex) == 0) return false;
  const std::string& indexName = index->io->Name();
  const std::string& dataName = f->fullName;
  size_t indexDot = indexName.find_last_of('.');
  size_t dataDot = dataName.find_last_of('.');
  if (indexDot == std::string::npos || indexName.size() - indexDot - 1 != 3) return false;
  if (u4nameExtension(indexName) != kCode4IndexExt && indexName.compare(indexDot + 1, 3, "CDX") != 0) return false;
  if (indexDot != dataDot) return false;
  return indexName.compare(0, indexDot, dataName, 0, dataDot) == 0;
}

int file4tempLow(FILE4* file, CODE4* cb, int autoRemove, int /*useTemp*/, const char* ext) {
  auto handle = std::make_unique<platform::File>();
  std::string name;
  if (u4tempCreate(handle.get(), &name, ext) != 0) return error4(cb, e4create, loc4::kFile4Create, "Creating File");
  file->handle = std::move(handle);
  file->name = name;
  file->codeBase = cb;
  file->isTemp = autoRemove != 0;
  file->accessMode = cb->accessMode;
  file->isLockFree = cb->accessMode == OPEN4DENY_RW;
  return 0;
}

TAG4* d4tag(DATA4* data, const char* name) {
  for (INDEX4* index : data->indexes) {
    TAG4* tag = I4Tag(index, name != nullptr ? name : "");
    if (tag != nullptr) return tag;
  }
  CODE4* cb = data->codeBase;
  if (cb->errTagName) error4(cb, e4tagName, loc4::kD4Tag, name != nullptr ? name : "");
  return nullptr;
}

int d4seek(DATA4* data, const char* key) { return d4seekN(data, key, static_cast<short>(std::strlen(key))); }

int d4seekN(DATA4* data, const char* key, short len) {
  if (data == nullptr || error4code(data->codeBase) < 0) return -1;
  std::string search = SearchKey(data, key, len);
  if (search.empty() && data->indexes.empty()) return r4noTag;
  TAG4* tag = data->tagSelected;
  int length = static_cast<int>(search.size());
  if (tag != nullptr) length = std::min(length, tag->KeyLength());
  return SeekKey(data, search.data(), length);
}

int d4seekDouble(DATA4* data, double key) {
  if (data == nullptr || error4code(data->codeBase) < 0) return -1;
  char bytes[16];
  int length = key4double(key, bytes);
  return SeekKey(data, bytes, length);
}

namespace {

// The tag's key of the current record as it was read (changes not yet
// written left aside); its length, or negative.
int RecordKeyAsRead(DATA4* data, TAG4* tag, std::string* key) {
  if (data->record == data->recordOld) return TagKey(tag, key);
  std::vector<char> saved = data->record;
  data->record = data->recordOld;
  const int rc = TagKey(tag, key);
  data->record = std::move(saved);
  return rc;
}

constexpr unsigned kWalkReadBytes = 65536;

// The current entry's record for a walk by d4seekNext. Decision: at the
// leaf's edge (`fresh`, after the look at the version word) the rows of
// the leaf's entries from here on are read in one read when they lie close
// together, and the steps within the leaf take their rows from them: a
// walk sees each row as it was when it reached the row's leaf, as it sees
// the leaf. A row this handle holds locked, any row after a write through
// this handle, and every row under reads that lock are read on their own.
int ReadWalkRecord(DATA4* data, TAG4* tag, bool fresh) {
  DATA4FILE* f = data->dataFile;
  const long rec = tagEof(tag) ? 0 : tagRecNo(tag);
  if (rec < 1 || data->recordChanged || data->codeBase->readLock != 0 ||
      d4holdsRecord(data, static_cast<unsigned long>(rec)))
    return ReadTagRecord(data, tag);
  const unsigned width = f->recWidth;
  const bool have = !fresh && data->walkWrites == f->file.writeCount && rec >= data->walkFirst &&
                    rec < data->walkFirst + data->walkCount;
  if (!have) {
    data->walkCount = 0;
    if (!fresh) return ReadTagRecord(data, tag);
    std::vector<uint32_t> records;
    tagLeafRecords(tag, &records);
    const long count = d4recCount(data);
    long first = rec, last = rec;
    for (uint32_t r : records) {
      if (r < 1 || static_cast<long>(r) > count) continue;
      first = std::min<long>(first, static_cast<long>(r));
      last = std::max<long>(last, static_cast<long>(r));
    }
    const long span = last - first + 1;
    if (records.size() < 2 || static_cast<uint64_t>(span) * width > kWalkReadBytes ||
        static_cast<size_t>(span) > 4 * records.size())
      return ReadTagRecord(data, tag);
    const unsigned bytes = static_cast<unsigned>(span) * width;
    data->walkRows.resize(bytes);
    const uint64_t writes = f->file.writeCount;
    const uint64_t pos = f->headerLen + static_cast<uint64_t>(first - 1) * width;
    if (file4read(&f->file, static_cast<unsigned long>(pos & 0xFFFFFFFFu), static_cast<unsigned long>(pos >> 32),
                  data->walkRows.data(), bytes) != bytes)
      return ReadTagRecord(data, tag);
    data->walkFirst = first;
    data->walkCount = span;
    data->walkWrites = writes;
  }
  std::memcpy(data->record.data(), data->walkRows.data() + static_cast<size_t>(rec - data->walkFirst) * width, width);
  d4recordRead(data, rec);
  return 0;
}

// Whether the tag stands on the data's current, unchanged record, so that
// a walk may step on from the tag's place without a look at the version
// word. Decision: a change of another handle is then seen at the leaf's
// edge, where the step looks at the version word: within one leaf the walk
// goes by the leaf as it was read, as it would had the change come a
// moment later.
bool StandsOnRecord(DATA4* data, TAG4* tag) {
  return !data->recordChanged && !data->eofFlag && data->recNum > 0 && !tag->path.empty() &&
         tagRecNo(tag) == data->recNum;
}

// The place of a walk by the tag: the entry the current record was reached
// at (the tag's place), else the record's key as it was read.
int WalkPlace(DATA4* data, TAG4* tag, std::string* key) {
  if (tag->placeRec == static_cast<uint32_t>(data->recNum) &&
      tag->placeKey.size() == static_cast<size_t>(tag->KeyLength())) {
    *key = tag->placeKey;
    return static_cast<int>(key->size());
  }
  return RecordKeyAsRead(data, tag, key);
}

// Whether the tag stands on the entry (key, rec) in the leaf it read.
bool StandsOnEntry(TAG4* tag, const std::string& key, long rec) {
  if (tag->path.empty() || tagEof(tag) || tagRecNo(tag) != rec) return false;
  const char* at = tagKeyData(tag);
  return at != nullptr && std::memcmp(at, key.data(), key.size()) == 0;
}

// Whether the tag's entry lies after (key, rec) in stored order.
bool StandsAfter(TAG4* tag, const std::string& key, long rec) {
  const char* at = tagKeyData(tag);
  if (at == nullptr) return false;
  const int c = std::memcmp(at, key.data(), key.size());
  return c > 0 || (c == 0 && tagRecNo(tag) > rec);
}

// Seek the next record with the same key after the current one. Decision:
// the walk goes on after the entry it took the current record at (the
// tag's place), never from where the record's key is now: a record another
// handle changed, moved or deleted meanwhile leaves the walk where it was,
// so every entry comes after the one before it in the tag's order, none
// twice, and every entry that stayed comes once. While the tag stands on
// that entry, the step within its leaf neither looks at the version word
// nor descends from the root.
int SeekNext(DATA4* data, const std::string& search) {
  TAG4* tag = data->tagSelected;
  if (tag == nullptr || data->recNum < 1 || data->eofFlag) return SeekKey(data, search.data(), static_cast<int>(search.size()));
  const int length = std::min<int>(static_cast<int>(search.size()), tag->KeyLength());
  std::string place;
  int rc = WalkPlace(data, tag, &place);
  if (rc < 0) return rc;
  const long placeRec = data->recNum;
  const int order = std::memcmp(place.data(), search.data(), length);
  // A record before the key's entries (or in a descending tag, elsewhere):
  // the walk begins at the key.
  if (order < 0 || (order > 0 && tag->IsDescending())) return SeekKey(data, search.data(), length);
  bool inLeaf = false;
  if (!data->recordChanged && StandsOnEntry(tag, place, placeRec)) {
    inLeaf = tagSkipInLeaf(tag, true) && StandsAfter(tag, place, placeRec);
  }
  if (!inLeaf) {
    rc = PrepareTag(data, tag);
    if (rc < 0) return rc;
    rc = tagGoAfter(tag, place.data(), static_cast<uint32_t>(placeRec));
    if (rc < 0) return rc;
    if (rc == r4eof) {
      d4goEof(data);
      return r4eof;
    }
  }
  bool isPassed = false;
  int passRc = PassOverUncounted(data, tag, &isPassed);
  if (passRc < 0) return passRc;
  if (passRc == r4eof) {
    d4goEof(data);
    return r4eof;
  }
  const char* at = tagKeyData(tag);
  const bool matches = at != nullptr && std::memcmp(at, search.data(), length) == 0;
  NotePlace(tag);
  int readRc = ReadWalkRecord(data, tag, !inLeaf || isPassed);
  if (readRc != 0) return readRc;
  return matches ? 0 : r4after;
}

// First (top) or last key in the selected tag's order whose record lies
// within the record count: keys of records appended by another process
// after this handle read the count are passed over.
int GoEnd(DATA4* data, bool top) {
  TAG4* tag = data->tagSelected;
  int rc = PrepareTag(data, tag);
  if (rc < 0) return rc;
  rc = top ? tagTop(tag) : tagBottom(tag);
  if (rc < 0) return rc;
  const long inward = (top != tag->IsDescending()) ? 1 : -1;
  bool isReread = false;
  int counted = 0;
  while (!tagEof(tag) && (counted = IsCounted(data, tagRecNo(tag), &isReread)) == 0) {
    long moved = 0;
    rc = tagSkipMoved(tag, inward, &moved);
    if (rc < 0) return rc;
    if (moved == 0) break;
  }
  if (counted < 0) return counted;
  if (tagEof(tag) || counted == 0 || tagRecNo(tag) < 1) {
    rc = d4goEof(data);
    data->bofFlag = true;
    return rc;
  }
  return ReadTagRecord(data, tag);
}

}  // namespace

int d4seekNext(DATA4* data, const char* key) {
  if (data == nullptr || error4code(data->codeBase) < 0) return -1;
  return SeekNext(data, SearchKey(data, key, static_cast<int>(std::strlen(key))));
}

int d4seekNextDouble(DATA4* data, double key) {
  if (data == nullptr || error4code(data->codeBase) < 0) return -1;
  char bytes[16];
  return SeekNext(data, std::string(bytes, key4double(key, bytes)));
}

int d4seekRecords(DATA4* data, const char* key, D4RecordList* records) {
  if (data == nullptr || error4code(data->codeBase) < 0) return -1;
  records->clear();
  TAG4* tag = data->tagSelected;
  if (tag == nullptr) return r4noTag;
  if (tag->IsDescending()) return e4info;
  const std::string search = SearchKey(data, key, static_cast<int>(std::strlen(key)));
  const int length = std::min<int>(static_cast<int>(search.size()), tag->KeyLength());
  int rc = PrepareTag(data, tag);
  if (rc < 0) return rc;
  rc = tagSeek(tag, search.data(), length);
  if (rc < 0) return rc;
  long count = d4recCount(data);
  if (count < 0) return static_cast<int>(count);
  bool countRead = false;
  std::string last;
  while (!tagEof(tag)) {
    const char* at = tagKeyData(tag);
    const long rec = tagRecNo(tag);
    if (at == nullptr || rec < 0 || std::memcmp(at, search.data(), static_cast<size_t>(length)) != 0) break;
    if (rec > count && !countRead) {
      // A record appended since the count was read: the count once more.
      countRead = true;
      if (!d4isExclusive(data->dataFile) && d4readCount(data->dataFile) < 0) return -1;
      count = d4recCount(data);
    }
    // Keys of records another process is still appending are passed over.
    if (rec >= 1 && rec <= count) records->push_back(rec);
    // Within the leaf as the tag read it; at its edge the version word is
    // looked at and the walk goes on after the entry it left, as a walk by
    // d4seekNext does.
    if (tagSkipInLeaf(tag, true)) continue;
    last.assign(at, static_cast<size_t>(tag->KeyLength()));
    rc = PrepareTag(data, tag);
    if (rc < 0) return rc;
    rc = tagGoAfter(tag, last.data(), static_cast<uint32_t>(rec));
    if (rc < 0) return rc;
    if (rc == r4eof) break;
  }
  return 0;
}

namespace {

// A key as text for a report: printable bytes as they are, others as '.'.
std::string KeyText(const std::string& key) {
  std::string text;
  for (char c : key.substr(0, 60)) text += (c >= 0x20 && c < 0x7F) ? c : '.';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

using TagEntries = std::vector<std::pair<std::string, uint32_t>>;

// A tag's entries as a walk of its leaves meets them, held against the
// sorted entries its records give; the first difference as text. Entries of
// records beyond `counted` (the count when the records were read) belong
// to rows appended since and are passed over; the highest of them must lie
// within the count read after the walk.
class TagComparison {
 public:
  TagComparison(const TAG4* tag, const TagEntries* wanted, long counted)
      : m_tag(tag), m_wanted(wanted), m_counted(counted) {}

  void Restart() {
    m_at = 0;
    m_beyond = 0;
    m_difference.clear();
  }

  void Entry(const char* bytes, uint32_t rec) {
    if (!m_difference.empty()) return;
    if (static_cast<long>(rec) > m_counted) {
      m_beyond = std::max(m_beyond, rec);
      return;
    }
    const int k = m_tag->KeyLength();
    if (m_at < m_wanted->size()) {
      const auto& want = (*m_wanted)[m_at];
      const int c = std::memcmp(bytes, want.first.data(), k);
      if (c == 0 && rec == want.second) {
        ++m_at;
        return;
      }
      if (c > 0 || (c == 0 && rec > want.second)) {
        m_difference = Lacks(want);
        return;
      }
    }
    m_difference = "tag " + m_tag->name + " holds record " + std::to_string(rec) + " under \"" +
                   KeyText(std::string(bytes, k)) + "\", which is not that record's key";
  }

  // The first difference once the walk is over; empty when none.
  std::string Difference(long countAfter) const {
    if (!m_difference.empty()) return m_difference;
    if (m_at < m_wanted->size()) return Lacks((*m_wanted)[m_at]);
    if (static_cast<long>(m_beyond) > countAfter)
      return "tag " + m_tag->name + " holds record " + std::to_string(m_beyond) + " while the table has " +
             std::to_string(countAfter) + " records";
    return std::string();
  }

 private:
  std::string Lacks(const std::pair<std::string, uint32_t>& want) const {
    return "tag " + m_tag->name + " lacks record " + std::to_string(want.second) + " under \"" +
           KeyText(want.first) + "\"";
  }

  const TAG4* m_tag;
  const TagEntries* m_wanted;
  long m_counted;
  size_t m_at = 0;
  uint32_t m_beyond = 0;
  std::string m_difference;
};

// The table's record count as it now stands on disk (as this handle keeps
// it while it holds the count still).
long FreshCount(DATA4* data) {
  DATA4FILE* f = data->dataFile;
  if (!d4holdsCount(f) && d4readCount(f) < 0) return -1;
  return d4recCount(data);
}

}  // namespace

int d4indexCheck(DATA4* data, std::string* why, std::string* lostRoom) {
  if (data == nullptr || error4code(data->codeBase) < 0) return -1;
  why->clear();
  if (lostRoom != nullptr) lostRoom->clear();
  if (data->recordChanged && data->recNum > 0) {
    int rc = d4update(data);
    if (rc < 0) return rc;
  }
  std::vector<TAG4*> tags;
  for (INDEX4* index : data->indexes) {
    int rc = i4versionCheck(index, 0, 0);
    if (rc < 0) return rc;
    for (auto& tag : index->tags) tags.push_back(tag.get());
  }
  if (tags.empty()) return 0;
  const long counted = FreshCount(data);
  if (counted < 0) return -1;
  std::vector<TagEntries> wanted(tags.size());
  std::string key;
  int rc = ForEachRecord(data, [&](long rec) -> int {
    for (size_t i = 0; i < tags.size(); ++i) {
      int wants = TagWants(tags[i]);
      if (wants < 0) return wants;
      if (wants == 0) continue;
      int length = TagKey(tags[i], &key);
      if (length < 0) return length;
      wanted[i].emplace_back(key, static_cast<uint32_t>(rec));
    }
    return 0;
  });
  if (rc < 0) return rc;
  for (TagEntries& entries : wanted) std::sort(entries.begin(), entries.end());
  // Each index file: its trees first, then each tag's entries (met in the
  // same walk) against the records'.
  size_t first = 0;
  for (INDEX4* index : data->indexes) {
    std::vector<TagComparison> compared;
    for (size_t i = 0; i < index->tags.size(); ++i)
      compared.emplace_back(index->tags[i].get(), &wanted[first + i], counted);
    std::vector<std::string> faults;
    std::vector<std::string> lost;
    rc = I4CheckTree(
        index, [&] { for (TagComparison& c : compared) c.Restart(); },
        [&](const std::string& name, const char* bytes, uint32_t rec) {
          for (size_t i = 0; i < index->tags.size(); ++i)
            if (index->tags[i]->name == name) compared[i].Entry(bytes, rec);
        },
        &faults, &lost);
    if (rc < 0) return rc;
    if (lostRoom != nullptr && lostRoom->empty() && !lost.empty()) {
      *lostRoom = index->io->Name() + ": " + lost.front();
      if (lost.size() > 1) *lostRoom += "; and " + std::to_string(lost.size() - 1) + " more";
    }
    if (!faults.empty()) {
      // The first few faults: one damage often shows in more than one way.
      constexpr size_t kFaultsSaid = 3;
      *why = "the tree of " + index->io->Name() + " is damaged: " + faults.front();
      for (size_t i = 1; i < std::min(faults.size(), kFaultsSaid); ++i) *why += "; " + faults[i];
      if (faults.size() > kFaultsSaid) *why += "; and " + std::to_string(faults.size() - kFaultsSaid) + " more";
      return 1;
    }
    const long countAfter = FreshCount(data);
    if (countAfter < 0) return -1;
    for (const TagComparison& c : compared) {
      *why = c.Difference(countAfter);
      if (!why->empty()) return 1;
    }
    first += index->tags.size();
  }
  return 0;
}

int d4tagAgrees(DATA4* data) {
  if (data == nullptr || error4code(data->codeBase) < 0) return 0;
  TAG4* tag = data->tagSelected;
  if (tag == nullptr || data->recNum < 1 || data->eofFlag || tagEof(tag) || tagRecNo(tag) != data->recNum)
    return 0;
  if (TagWants(tag) != 1) return 0;
  std::string key;
  if (TagKey(tag, &key) < 0) return 0;
  const char* at = tagKeyData(tag);
  return at != nullptr && std::memcmp(at, key.data(), key.size()) == 0 ? 1 : 0;
}

int d4tagDisagrees(DATA4* data) {
  if (data == nullptr || error4code(data->codeBase) < 0) return -1;
  TAG4* tag = data->tagSelected;
  if (tag == nullptr || data->recNum < 1 || data->eofFlag || data->recordChanged) return 0;
  std::string place;
  int rc = WalkPlace(data, tag, &place);
  if (rc < 0) return rc;
  const long rec = data->recNum;
  INDEX4* index = tag->index;
  // Decision: a writer moves a record's keys in its cache under the index
  // lock, writes the row and then the blocks, and lets the lock go: a row
  // and an entry read while another handle holds the lock may be a change
  // half made. The disagreement lasts when it is met again between two
  // looks that find the lock free and the version word unmoved. A lock
  // held for five seconds is taken for a change (0): the walk passes the
  // row over.
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0;; ++round) {
    if (round > 0) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(round < 10 ? 0 : 1));
    }
    int held = index->io->IsLockedByOther();
    if (held < 0) return held;
    uint32_t before = 0;
    if (held == 1 || (rc = I4Settled(index, &before)) == 0) continue;
    if (rc < 0) return rc;
    rc = PrepareTag(data, tag);
    if (rc < 0) return rc;
    rc = tagGoAscending(tag, place.data(), static_cast<uint32_t>(rec));
    if (rc < 0) return rc;
    if (rc == r4found) return 0;  // the entry went away
    rc = d4goLow(data, rec, 0);
    if (rc < 0) return rc;
    if (rc != 0 || d4tagAgrees(data) == 1) return 0;
    held = index->io->IsLockedByOther();
    if (held < 0) return held;
    uint32_t after = 0;
    if (held == 1 || (rc = I4Settled(index, &after)) == 0) continue;
    if (rc < 0) return rc;
    if (after == before) return 1;
  }
}

extern "C" {

int d4indexOpenProduction(DATA4* data) {
  std::string name = u4nameExt(data->dataFile->fullName, kCode4IndexExt, true);
  CODE4* cb = data->codeBase;
  if (OpenIndexFile(data, name) != nullptr) return 0;
  int rc = error4code(cb);
  return rc != 0 ? rc : r4noOpen;
}

int d4indexCreateProduction(DATA4* data, const TAG4INFO* tags) {
  return i4create(data, nullptr, tags) != nullptr ? 0 : (error4code(data->codeBase) < 0 ? error4code(data->codeBase) : e4create);
}

int d4indexAppendKeys(DATA4* data, long recNo, int (*writeRecord)(DATA4* data, long recNo)) {
  CODE4* cb = data->codeBase;
  // The keys are made before the index lock is taken, so that the lock is
  // held for the tree changes alone.
  std::vector<std::pair<TAG4*, std::string>> keys;
  bool mayRefuse = false;
  for (INDEX4* index : data->indexes) {
    for (auto& tag : index->tags) {
      int wants = TagWants(tag.get());
      if (wants < 0) return wants;
      if (wants == 0) continue;
      std::string key;
      int rc = TagKey(tag.get(), &key);
      if (rc < 0) return rc;
      mayRefuse = mayRefuse || tag->AddCode() != 0;
      keys.emplace_back(tag.get(), std::move(key));
    }
  }
  std::vector<INDEX4*> lockedHere;
  auto lock = [&]() -> int {
    for (INDEX4* index : data->indexes) {
      if (!index->IsStable()) lockedHere.push_back(index);
      int rc = i4lock(index);
      if (rc != 0) return rc;
    }
    return 0;
  };
  // The index locks the append took go (their blocks written first);
  // `rc` is passed on unless it is 0 and a release fails.
  auto release = [&](int rc) {
    int saved = cb->errorCode;
    if (rc != 0) cb->errorCode = 0;
    for (INDEX4* index : lockedHere) {
      int ur = i4unlock(index);
      if (rc == 0 && ur < 0) rc = ur;
    }
    if (saved < 0) cb->errorCode = saved;
    return rc;
  };
  // A unique tag's refusal comes before the record is written: the lock
  // is taken for the look and held over the write, so that no other handle
  // adds the key in between.
  if (mayRefuse) {
    int rc = lock();
    if (rc != 0) return release(rc);
    for (auto& [tag, key] : keys) {
      if (tag->AddCode() == 0) continue;
      rc = tagAddCheck(tag, key.data(), tag->AddCode());
      if (rc != 0 && rc != r4uniqueContinue) return release(rc);
    }
  }
  int rc = writeRecord(data, recNo);
  if (rc == 0 && !mayRefuse) rc = lock();
  if (rc != 0) return release(rc);
  std::vector<std::pair<TAG4*, std::string>> added;
  auto undo = [&](int failure) {
    int saved = cb->errorCode;
    cb->errorCode = 0;
    for (auto it = added.rbegin(); it != added.rend(); ++it)
      tagRemoveKey(it->first, it->second.data(), static_cast<uint32_t>(recNo));
    cb->errorCode = saved;
    return release(failure);
  };
  for (auto& [tag, key] : keys) {
    rc = MarkFilteredAdd(tag);
    if (rc != 0) return undo(rc);
    rc = tagAdd(tag, key.data(), static_cast<uint32_t>(recNo), tag->AddCode());
    // Decision: 25 (continue on duplicate) lets the record in without its
    // key in that tag, as the code's name says; 20 and -340 refuse it.
    if (rc == r4uniqueContinue) continue;
    if (rc != 0) return undo(rc);
    added.emplace_back(tag, key);
  }
  // Decision: in a shared file the keys are written and the index lock
  // the append took is let go at once, so that readers wait for it as
  // briefly as can be.
  for (INDEX4* index : data->indexes) {
    if (index->IsExclusive()) continue;
    rc = I4Flush(index);
    if (rc < 0) return undo(rc);
  }
  return release(0);
}

int d4indexUpdateKeys(DATA4* data, long recNo) {
  struct Change {
    TAG4* tag;
    bool oldIn, newIn;
    std::string oldKey, newKey;
  };
  std::vector<Change> changes;
  for (INDEX4* index : data->indexes) {
    for (auto& tagPtr : index->tags) {
      TAG4* tag = tagPtr.get();
      Change c{tag, false, false, {}, {}};
      int wants = TagWants(tag);
      if (wants < 0) return wants;
      c.newIn = wants == 1;
      int rc = TagKey(tag, &c.newKey);
      if (rc < 0) return rc;
      data->record.swap(data->recordOld);
      wants = TagWants(tag);
      rc = wants < 0 ? wants : TagKey(tag, &c.oldKey);
      data->record.swap(data->recordOld);
      if (rc < 0) return rc;
      c.oldIn = wants == 1;
      if (c.oldIn == c.newIn && c.oldKey == c.newKey) continue;
      changes.push_back(std::move(c));
    }
  }
  if (changes.empty()) return 0;
  for (INDEX4* index : data->indexes) {
    int rc = i4lock(index);
    if (rc != 0) return rc;
  }
  CODE4* cb = data->codeBase;
  const auto rec = static_cast<uint32_t>(recNo);
  for (size_t i = 0; i < changes.size(); ++i) {
    Change& c = changes[i];
    int rc = 0;
    if (c.oldIn) {
      rc = tagRemoveKey(c.tag, c.oldKey.data(), rec);
      if (rc < 0) return rc;
    }
    if (c.newIn) {
      if (MarkFilteredAdd(c.tag) != 0) return e4write;
      rc = tagAdd(c.tag, c.newKey.data(), rec, c.tag->AddCode());
    }
    if (rc == r4uniqueContinue) continue;  // written without the key, as on append
    if (rc == r4unique || rc == e4unique) {
      // Put every tag back as it was; the record is not written.
      int saved = cb->errorCode;
      cb->errorCode = 0;
      if (c.oldIn) tagAdd(c.tag, c.oldKey.data(), rec, 0);
      for (size_t j = i; j-- > 0;) {
        Change& back = changes[j];
        if (back.newIn) tagRemoveKey(back.tag, back.newKey.data(), rec);
        if (back.oldIn) tagAdd(back.tag, back.oldKey.data(), rec, 0);
      }
      cb->errorCode = saved;
      return rc;
    }
    if (rc < 0) return rc;
  }
  return 0;
}

int d4indexLock(DATA4* data) {
  for (INDEX4* index : data->indexes) {
    int rc = i4lock(index);
    if (rc != 0) return rc;
  }
  return 0;
}

int d4indexUnlock(DATA4* data) {
  int result = 0;
  for (INDEX4* index : data->indexes) {
    int rc = i4unlock(index);
    if (rc < 0 && result == 0) result = rc;
  }
  return result;
}

int d4indexFlush(DATA4* data) {
  int result = 0;
  for (INDEX4* index : data->indexes) {
    int rc = I4Flush(index);
    if (rc == 0 && !index->io->Flush()) rc = e4optFlush;
    if (rc < 0 && result == 0) result = rc;
  }
  return result;
}

int d4indexClose(DATA4* data) {
  int result = 0;
  CODE4* cb = data->codeBase;
  for (INDEX4* index : data->indexes) {
    int rc = i4close(index);
    if (rc < 0 && result == 0) result = rc;
    Forget(cb, index);
  }
  data->indexes.clear();
  data->tagSelected = nullptr;
  return result;
}

int d4indexReindex(DATA4* data) {
  for (INDEX4* index : data->indexes) {
    int rc = Rebuild(index);
    if (rc != 0) return rc;
  }
  return 0;
}

int d4indexTop(DATA4* data) { return GoEnd(data, true); }

int d4indexBottom(DATA4* data) { return GoEnd(data, false); }

int d4indexSkip(DATA4* data, long n) {
  TAG4* tag = data->tagSelected;
  const int step = tag->IsDescending() ? -1 : 1;
  // A step of one within the leaf the tag stands on: the version word is
  // looked at when the walk reaches the leaf's edge (see SeekNext).
  if ((n == 1 || n == -1) && StandsOnRecord(data, tag)) {
    const bool forward = n * step > 0;
    if (tagSkipInLeaf(tag, forward)) {
      bool isReread = false;
      const int counted = IsCounted(data, tagRecNo(tag), &isReread);
      if (counted < 0) return counted;
      if (counted == 1) return ReadTagRecord(data, tag);
      // A key whose record the count does not show: the long way passes
      // it over.
      static_cast<void>(tagSkipInLeaf(tag, !forward));
    }
  }
  int rc = PrepareTag(data, tag);
  if (rc < 0) return rc;
  if (data->eofFlag) {
    if (n >= 0) return r4eof;
    rc = tagBottom(tag);
    if (rc < 0) return rc;
    if (tagEof(tag)) return d4goEof(data);
    ++n;
  } else if (tag->path.empty() || tagRecNo(tag) != data->recNum) {
    // The tag stands elsewhere, or another handle changed the index (the
    // version check dropped every position): find the entry the record was
    // reached at again (its place, see SeekNext), else the record's key.
    // Otherwise the walk goes on along the leaves from where it stands.
    std::string key;
    rc = WalkPlace(data, tag, &key);
    if (rc < 0) return rc;
    rc = tagGoAscending(tag, key.data(), static_cast<uint32_t>(data->recNum));
    if (rc < 0) return rc;
    if (rc == r4found && n > 0) --n;  // the record's key is gone: on its successor already
  }
  bool isReread = false;
  long remaining = n;
  while (remaining != 0) {
    long want = remaining > 0 ? step : -step;
    long moved = 0;
    rc = tagSkipMoved(tag, want, &moved);
    if (rc < 0) return rc;
    if (moved == 0) {
      if (remaining > 0) {
        d4goEof(data);
        return r4eof;
      }
      rc = d4indexTop(data);
      if (rc != 0) return rc;
      data->bofFlag = true;
      return r4bof;
    }
    const int counted = IsCounted(data, tagRecNo(tag), &isReread);
    if (counted < 0) return counted;
    if (counted == 0) continue;  // passed over
    remaining += remaining > 0 ? -1 : 1;
  }
  if (tagEof(tag)) {
    d4goEof(data);
    return r4eof;
  }
  return ReadTagRecord(data, tag);
}

}  // extern "C"
