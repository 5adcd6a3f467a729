// console/pages/box_sheet_test_util.h - what the tests of the box sheets
// share: a store with the domain "alpha.test" and its box "ann", boxes
// found and added by name, a sheet run over a box or a new one.
#pragma once
#include <functional>
#include <string>

#include "console/console_test_env.h"
#include "console/pages/box_sheet.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console_test {

class BoxSheetTestBase : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    MakeStore("alpha.test", "ann");
    m_store = m_context.OpenStore();
    ASSERT_TRUE(m_store);
  }
  // Adds a domain of the name to the store.
  void AddDomain(const std::string& name) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->NewDomain());
    domain->SetName(name);
    ASSERT_NE(m_store->AddDomain(domain.get(), false), 0);
  }
  // A box of the store by name, in a holder.
  StoreHold<CMessageBox> Find(const std::string& name, const std::string& domain = "alpha.test") {
    return StoreHold<CMessageBox>(m_store.get(), m_store->FindBox(name, domain));
  }
  double AddBox(unsigned kind, const std::string& name, const std::string& domainName = "alpha.test") {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(domainName));
    StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(kind));
    box->SetBox(name);
    EXPECT_NE(domain->AddBox(box.get(), false), 0);
    return box->GetID();
  }
  // Runs the sheet of the box (or a new one of the kind) with the step.
  int Run(console::CBoxSheet& sheet, double boxId, std::function<void(console::CPropertySheetModel&)> step) {
    sheet.SetContext(&m_context);
    if (boxId != 0) {
      EXPECT_TRUE(sheet.OpenBox(boxId));
    }
    m_ui.sheetStep = std::move(step);
    return m_context.DoModal(sheet);
  }
  StoreRootHold m_store;
};

}  // namespace console_test
