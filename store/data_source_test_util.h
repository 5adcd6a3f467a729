// store/data_source_test_util.h - data sources with a faulty medium for the
// folder's tests.
#pragma once
#include <memory>
#include <string>

#include "store/data_source.h"

// A memory medium whose reads fail after the first `goodReads` ones (its
// clones keep the count left).
class FailingSource : public CMemDataSource {
 public:
  FailingSource(const std::string& text, int goodReads) : CMemDataSource(text), m_left(goodReads) {}
  unsigned ReadRaw(void* buffer, unsigned count) override {
    if (m_left-- <= 0) return kDataSourceError;
    return CMemDataSource::ReadRaw(buffer, count);
  }
  std::unique_ptr<CHVDataSource> Clone() override {
    std::string text;
    GetCString(text);
    return std::make_unique<FailingSource>(text, m_left);
  }

 private:
  int m_left;
};
