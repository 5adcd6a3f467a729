// console/pages/example_page_test.cpp - the example settings page that the
// README shows: copy it to start a page. Its fields are laid out by the
// renderer from their descriptions; its values are bound to settings; its
// checks run in the data exchange.
#include <gtest/gtest.h>

#include "console/console_resources.h"
#include "console/console_test_env.h"
#include "console/property_sheet.h"

namespace {

using namespace console;

// --- the example page -----------------------------------------------------
class CExampleHostPage : public CPropertyPageModel {
 public:
  enum : int { kHost = 1, kPort = 2, kUseHost = 3 };
  CExampleHostPage() : CPropertyPageModel(/*template*/ 9001, /*caption*/ kStrHost) {
    AddCheck(kUseHost, kStrHost);                 // fields, in layout order
    AddEdit(kHost, kStrHost, 255);
    AddEdit(kPort, kStrHost, 5, FieldKind::kNumber);
    BindSetting("Delivery", "UseHost", m_useHost);  // read before the fields
    BindSetting("Delivery", "Host", m_host);        // are filled, written by
    BindSetting("Delivery", "HostPort", m_port);    // the default OnApply
  }
  int32_t m_useHost = 0;                          // the defaults
  std::string m_host;
  int32_t m_port = 25;

  bool OnInitDialog() override {
    CPropertyPageModel::OnInitDialog();
    EnableField(kHost, m_useHost != 0);           // what exchange cannot do
    return true;
  }
  void OnFieldChanged(int id) override {
    if (id == kUseHost) EnableField(kHost, State(kUseHost).check != 0);
    CPropertyPageModel::OnFieldChanged(id);       // marks the page modified
  }

 protected:
  void DoDataExchange(CConsoleExchange& dx) override {
    DDX_Check(dx, kUseHost, m_useHost);
    DDX_Text(dx, kHost, m_host);
    DDV_IPAddressOrHost(dx, m_host, m_useHost, kStrHostUnresolved);
    DDX_Text(dx, kPort, m_port);
    DDV_MinMaxInt(dx, m_port, 1, 65535);
  }
};
// --------------------------------------------------------------------------

using ExamplePage = console_test::ConsoleTestEnv;

TEST_F(ExamplePage, LoadsChecksAndWrites) {
  CExampleHostPage page;
  CPropertySheetModel sheet(kStrTitle);
  sheet.AddPage(page);
  m_ui.sheetStep = [](CPropertySheetModel& s) {
    CPropertyPageModel& p = s.Page(0);
    EXPECT_FALSE(p.State(CExampleHostPage::kHost).enabled);
    p.OnUserCheck(CExampleHostPage::kUseHost, 1);
    EXPECT_TRUE(p.State(CExampleHostPage::kHost).enabled);
    s.OnOK();  // refused: a host is needed when it is used
    EXPECT_FALSE(s.IsEnded());
    EXPECT_EQ(p.FocusField(), CExampleHostPage::kHost);
    p.OnUserText(CExampleHostPage::kHost, "relay.example.test");
    s.OnOK();
  };
  EXPECT_EQ(m_context.DoModal(sheet), kIdOk);
  std::string host;
  uint32_t use = 0, port = 0;
  ASSERT_TRUE(ReadText("Delivery", "Host", host));
  ASSERT_TRUE(ReadNumber("Delivery", "UseHost", use));
  ASSERT_TRUE(ReadNumber("Delivery", "HostPort", port));
  EXPECT_EQ(host, "relay.example.test");
  EXPECT_EQ(use, 1u);
  EXPECT_EQ(port, 25u);
}

}  // namespace
