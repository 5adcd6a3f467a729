// store/store_test_util.h - a new store in a temporary folder for the store
// tests, a holder that releases store objects, and rows written straight
// into the tables where the tests need messages and envelopes.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/test_folder.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "tables/d4all.h"

template <typename T>
using Held = StoreHold<T>;

struct StoreDeleter {
  void operator()(CMessageStore* store) const { vqReleaseMessageStore(store); }
};
using StorePtr = std::unique_ptr<CMessageStore, StoreDeleter>;

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_folder.Root() + "/store/";
    m_store = Open();
    ASSERT_TRUE(m_store);
    ASSERT_EQ(m_store->CreateNewMessageStore(m_path), 1);
  }
  // Another, independent store object on the same folder.
  StorePtr Open() const { return StorePtr(vqGetMessageStore(m_path.c_str())); }

  // A new domain added to the store; null on failure.
  CMessageDomain* AddDomain(const std::string& name) {
    CMessageDomain* domain = m_store->NewDomain();
    if (domain == nullptr) return nullptr;
    domain->SetName(name);
    if (!m_store->AddDomain(domain)) {
      m_store->ReleaseStoreObject(domain);
      return nullptr;
    }
    return domain;
  }
  // A new box of the type added to the domain; null on failure.
  CMessageBox* AddBox(CMessageDomain* domain, const std::string& name, unsigned type) {
    CMessageBox* box = m_store->NewBox(type);
    if (box == nullptr) return nullptr;
    box->SetBox(name);
    box->SetName("Display " + name);
    if (!domain->AddBox(box, false)) {
      m_store->ReleaseStoreObject(box);
      return nullptr;
    }
    return box;
  }

  // Rows straight into the tables (messages and envelopes have no objects
  // of their own in these tests).
  static void AppendMessageRow(CMessageStore* store, double messageId) {
    CStorageProvider* p = store->GetProvider();
    ASSERT_TRUE(p->OpenMsgs4());
    DATA4* data = p->Table(StoreTable::kMsgs4);
    ASSERT_EQ(d4appendStart(data), 0);
    d4blank(data);
    p->Msgs().msgId.assignDouble(messageId);
    ASSERT_EQ(d4append(data), 0);
    ASSERT_EQ(d4flush(data), 0);
    d4unlock(data);
  }
  static void AppendEnvelopeRow(CMessageStore* store, double messageId, double folderId) {
    CStorageProvider* p = store->GetProvider();
    ASSERT_TRUE(p->OpenMsgsEnv4());
    DATA4* data = p->Table(StoreTable::kMsgsEnv4);
    ASSERT_EQ(d4appendStart(data), 0);
    d4blank(data);
    p->Envelopes().msgId.assignDouble(messageId);
    p->Envelopes().parentId.assignDouble(folderId);
    ASSERT_EQ(d4append(data), 0);
    ASSERT_EQ(d4flush(data), 0);
    d4unlock(data);
  }
  // Live (not deleted) rows of a table whose field equals the value.
  static int CountRows(CMessageStore* store, StoreTable table, const char* field, double value) {
    CStorageProvider* p = store->GetProvider();
    if (!p->OpenTable(table)) return -1;
    DATA4* data = p->Table(table);
    d4tagSelect(data, nullptr);
    FIELD4* f = d4field(data, field);
    int count = 0;
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
      if (d4deleted(data) == 0 && f4double(f) == value) ++count;
    }
    p->ClearEngineError();
    return count;
  }
  std::string MessagePath(double id, const char* extension) const {
    return m_path + "stg" + std::to_string(static_cast<long>(id) / 5000) + "/M" + FormatHexID(id) + extension;
  }

  platform::TestFolder m_folder;
  std::string m_path;
  StorePtr m_store;
};
