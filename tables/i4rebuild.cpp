// tables/i4rebuild.cpp - rebuilding every tag of an index file from its
// keys: each tag's (key, record) pairs go through the spooling sort and
// the bulk writer, the directory and headers are laid down anew.
#include <cstring>
#include <string>

#include "tables/error4.h"
#include "tables/index4.h"
#include "tables/index4_internal.h"
#include "tables/sort4.h"

int I4Rebuild(INDEX4* index, const std::function<int(TAG4*, SORT4*)>& keys, size_t sortMemory) {
  auto fill = [&](TAG4* tag, T4Builder& builder) -> int {
    const int k = tag->KeyLength();
    SORT4 sort;
    int rc = sortMemory != 0 ? sort4initLimit(&sort, index->codeBase, k, 0, sortMemory)
                             : sort4init(&sort, index->codeBase, k, 0);
    if (rc != 0) return index->Fail(rc, sort.lastError);
    rc = keys(tag, &sort);
    if (rc != 0) return rc;
    rc = sort4getInit(&sort);
    if (rc != 0) return index->Fail(rc, sort.lastError);
    const bool isUnique = (tag->header.options & kTag4Unique) != 0;
    std::string previous;
    bool hasPrevious = false;
    for (;;) {
      uint32_t rec = 0;
      const char* key = nullptr;
      rc = sort4get(&sort, &rec, &key, nullptr);
      if (rc == r4done) return 0;
      if (rc != 0) return index->Fail(rc, sort.lastError);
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
  };
  return I4WriteAll(index, fill);
}
