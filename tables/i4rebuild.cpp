// tables/i4rebuild.cpp - rebuilding every tag of an index file from its
// keys: the keys of all tags are gathered in one pass, each tag's (key,
// record) pairs going through a spooling sort of its own, and then the
// directory, each tag through the bulk writer, and the headers are laid
// down anew.
#include <cstring>
#include <string>

#include "tables/error4.h"
#include "tables/index4.h"
#include "tables/index4_internal.h"
#include "tables/sort4.h"

namespace {

// Feeds a tag's sorted entries to its bulk writer; a unique tag meeting a
// duplicate follows its unique code.
int Fill(INDEX4* index, TAG4* tag, SORT4* sort, T4Builder& builder) {
  const int k = tag->KeyLength();
  int rc = sort4getInit(sort);
  if (rc != 0) return index->Fail(rc, sort->lastError);
  const bool isUnique = (tag->header.options & kTag4Unique) != 0;
  std::string previous;
  bool hasPrevious = false;
  for (;;) {
    uint32_t rec = 0;
    const char* key = nullptr;
    rc = sort4get(sort, &rec, &key, nullptr);
    if (rc == r4done) return 0;
    if (rc != 0) return index->Fail(rc, sort->lastError);
    if (isUnique && hasPrevious && std::memcmp(previous.data(), key, k) == 0) {
      switch (tag->uniqueCode) {
        case kTag4CandidateContinue:
        case r4unique:
          return r4unique;
        case e4unique:
        case e4candidate:
          return index->Fail(e4unique, "Unique Key Error: tag " + tag->name + " of " + index->io->Name());
        default:
          continue;  // the duplicate is dropped
      }
    }
    previous.assign(key, k);
    hasPrevious = true;
    rc = builder.Add(key, rec);
    if (rc != 0) return rc;
  }
}

}  // namespace

int I4Rebuild(INDEX4* index, const std::function<int(const std::vector<SORT4*>&)>& keys, size_t sortMemory) {
  std::vector<std::unique_ptr<SORT4>> sorts;
  std::vector<SORT4*> each;
  for (auto& tag : index->tags) {
    auto sort = std::make_unique<SORT4>();
    const int k = tag->KeyLength();
    int rc = sortMemory != 0 ? sort4initLimit(sort.get(), index->codeBase, k, 0, sortMemory)
                             : sort4init(sort.get(), index->codeBase, k, 0);
    if (rc != 0) return index->Fail(rc, sort->lastError);
    each.push_back(sort.get());
    sorts.push_back(std::move(sort));
  }
  int rc = keys(each);
  if (rc != 0) return rc;
  return I4WriteAll(index, [&](TAG4* tag, T4Builder& builder) -> int {
    for (size_t i = 0; i < index->tags.size(); ++i)
      if (index->tags[i].get() == tag) return Fill(index, tag, each[i], builder);
    return index->Fail(e4result, "tag " + tag->name + " has no sort");
  });
}
