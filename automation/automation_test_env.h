// automation/automation_test_env.h - what the automation tests stand on: a
// settings file and a store of their own in a temporary folder, boxes with
// passwords, and calls by name through the late-binding path.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "automation/com_base.h"
#include "automation/dispatch_table.h"
#include "platform/test_folder.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

class AutomationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_spool = m_folder.Path("store") + "/";
    // The environment names the file for every module of the process (a
    // library loaded by a test keeps a settings layer of its own).
    ::setenv("CORVANE_REGISTRY", m_folder.Path("corvane.reg").c_str(), 1);
    platform::SetRegistryFilePath("");
    ASSERT_TRUE(RegWriteSetting("General", "SpoolDir", kRegString, m_spool.c_str(),
                                static_cast<uint32_t>(m_spool.size() + 1)));
    ResetFolderCachesForTest();
    m_store = OpenStoreRoot(m_spool);
    ASSERT_NE(m_store, nullptr);
    ASSERT_EQ(m_store->CreateNewMessageStore(m_spool), 1);
  }
  void TearDown() override {
    m_store.reset();
    ::unsetenv("CORVANE_REGISTRY");
    ResetFolderCachesForTest();
  }

  // A domain (with its system boxes) and its password; false on failure.
  bool AddDomain(const std::string& name, const std::string& password = "") {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->NewDomain());
    if (!domain) return false;
    domain->SetName(name);
    if (!password.empty() && !domain->SetPassword(password)) return false;
    return m_store->AddDomain(domain.get()) == 1;
  }
  // A box of the type with the password in the domain (an existing box of
  // that name gets the password); false on failure.
  bool AddBox(const std::string& domainName, const std::string& name, unsigned type, const std::string& password) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(domainName));
    if (!domain) return false;
    StoreHold<CMessageBox> box(m_store.get(), domain->FindBox(name));
    const bool exists = static_cast<bool>(box);
    if (!exists) {
      box.Reset(m_store->NewBox(type));
      if (!box) return false;
      box->SetBox(name);
      box->SetDomainName(domainName);
    }
    if (!box->SetPassword(password)) return false;
    return exists ? m_store->ReplaceBox(box.get()) == 1 : domain->AddBox(box.get(), false) == 1;
  }

  platform::TestFolder m_folder;
  std::string m_spool;
  StoreRootHold m_store;
};

// Calls a member by name through GetIDsOfNames and Invoke; out and in-out
// arguments come back in args.
inline HRESULT CallByName(IDispatch* object, const std::string& name, uint16_t flags, std::vector<CVariant>& args,
                          CVariant* result = nullptr) {
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
  if (FAILED(hr)) return hr;
  CVariant ignored;
  uint32_t argErr = 0;
  return object->Invoke(id, IID_NULL, 0, flags, args, result != nullptr ? result : &ignored, &argErr);
}

inline HRESULT GetByName(IDispatch* object, const std::string& name, CVariant* result) {
  std::vector<CVariant> none;
  return CallByName(object, name, DISPATCH_PROPERTYGET, none, result);
}

inline HRESULT PutByName(IDispatch* object, const std::string& name, CVariant value) {
  std::vector<CVariant> args{std::move(value)};
  return CallByName(object, name, DISPATCH_PROPERTYPUT, args);
}
