// console/pages/spam_sheet_test.cpp - the spam-control sheet over the test's
// settings file, store folder and a flood detector of its own.
#include "console/pages/spam_sheet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>

#include "console/console_test_env.h"
#include "console/pages/handling_sheet.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/spam_resources.h"
#include "core/box_list.h"
#include "core/common/ip_range_list.h"
#include "platform/file.h"
#include "platform/string_resources.h"
#include "platform/test_folder.h"
#include "processing/spam_word_list.h"
#include "protocols/dos_detector.h"
#include "protocols/refused_hosts.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

uint32_t Address(const char* dotted) { return inet_addr(dotted); }

// Types the texts into the dialog's two fields and presses OK.
console_test::ScriptedUi::Step Pair(const std::string& user, const std::string& domain) {
  return [user, domain](CDialogModel& d) {
    d.OnUserText(kFieldText1, user);
    d.OnUserText(kFieldText2, domain);
    d.OnUserClick(kIdOk);
  };
}

class SpamPages : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    m_detector.SetFolder(m_folder.Root());
    m_server.floodDetector = &m_detector;
  }
  // Runs the sheet on the page with the step; the step ends the sheet.
  int Run(CSpamCtrlPropertySheet& sheet, int page, std::function<void(CPropertySheetModel&)> step) {
    m_ui.sheetStep = [page, step](CPropertySheetModel& s) {
      ASSERT_TRUE(s.SetActivePage(page));
      step(s);
    };
    return m_context.DoModal(sheet);
  }
  CBoxRefList LoadPairs(const std::string& file) {
    CBoxRefList list;
    list.m_fileName = m_folder.Path(file);
    list.Load();
    return list;
  }
  CDoSDetector m_detector;
};

// --------------------------------------------------------- spam words

TEST_F(SpamPages, WordsGoToTheInBoxFileAtOnceAndStayWhenTheSheetIsCancelled) {
  MakeStore("example.com", "joe");
  CSpamCtrlPropertySheet sheet;
  m_ui.steps = {
      [](CDialogModel& d) {  // an empty word is refused, then a word
        d.OnUserText(CSpamWordDlg::kWord, "  ");
        d.OnUserClick(kIdOk);
        EXPECT_FALSE(d.IsEnded());
        d.OnUserText(CSpamWordDlg::kWord, "Viagra");
        d.OnUserClick(kIdOk);
      },
      [](CDialogModel& d) {  // listed already, in other letters: not added
        d.OnUserText(CSpamWordDlg::kWord, "VIAGRA");
        d.OnUserClick(kIdOk);
      },
      [](CDialogModel& d) {
        d.OnUserText(CSpamWordDlg::kWord, "\"free money\"");
        d.OnUserClick(kIdOk);
      },
  };
  EXPECT_EQ(Run(sheet, 0,
                [&](CPropertySheetModel& s) {
                  CSpamCtrlPage& page = sheet.m_spamPage;
                  EXPECT_EQ(page.WordFile(), m_folder.Path("B0000001.spamscan"));
                  EXPECT_FALSE(s.IsCancelClose());
                  for (int i = 0; i < 3; ++i) page.OnUserClick(CSpamCtrlPage::kAddWord);
                  EXPECT_EQ(page.State(CSpamCtrlPage::kWords).items,
                            (std::vector<std::string>{"Viagra", "\"free money\""}));
                  EXPECT_TRUE(s.IsCancelClose());
                  s.OnCancel();
                }),
            kIdCancel);
  CSpamWordList words(m_folder.Path("B0000001.spamscan"));
  ASSERT_EQ(words.Load(), 1);
  EXPECT_EQ(words.GetAction(), kSpamActionDelete);  // set when the page opened
  EXPECT_EQ(words.GetCount(), 2u);
  const std::string file = platform::ReadAll(m_folder.Path("B0000001.spamscan"));
  EXPECT_EQ(file.substr(kSpamTextStart), "Viagra\r\n\"free money\"\r\n");

  // Removing one takes it out of the file at once too.
  CSpamCtrlPropertySheet again;
  EXPECT_EQ(Run(again, 0,
                [&](CPropertySheetModel& s) {
                  const auto& words = again.m_spamPage.State(CSpamCtrlPage::kWords).items;
                  const auto at = std::find(words.begin(), words.end(), "Viagra");
                  ASSERT_NE(at, words.end());
                  again.m_spamPage.OnUserSelect(CSpamCtrlPage::kWords, static_cast<int>(at - words.begin()));
                  again.m_spamPage.OnUserClick(CSpamCtrlPage::kRemoveWord);
                  s.OnCancel();
                }),
            kIdCancel);
  EXPECT_EQ(platform::ReadAll(m_folder.Path("B0000001.spamscan")).substr(kSpamTextStart), "\"free money\"\r\n");
}

TEST_F(SpamPages, WithoutAStoreTheWordListIsDisabled) {
  CSpamCtrlPropertySheet sheet;
  Run(sheet, 0, [&](CPropertySheetModel& s) {
    EXPECT_FALSE(sheet.m_spamPage.State(CSpamCtrlPage::kAddWord).enabled);
    EXPECT_TRUE(sheet.m_spamPage.State(CSpamCtrlPage::kAddSender).enabled);
    s.OnOK();
  });
  EXPECT_TRUE(sheet.m_spamPage.WordFile().empty());
}

TEST_F(SpamPages, KillListPairsLoseTheirAtSignsAndAreWrittenOnApply) {
  CBoxRefList old;
  old.m_fileName = m_folder.Path("B0000001.killlist");
  std::string box, domain = "spam.example";  // every box of the domain
  old.Add(box, domain);
  ASSERT_EQ(old.Save(), 1);
  CSpamCtrlPropertySheet sheet;
  m_ui.steps = {Pair("bulk", "@@mass@mailer.example"), Pair("Bulk", "massmailer.example"), Pair("x", "other.example")};
  EXPECT_EQ(Run(sheet, 0,
                [&](CPropertySheetModel& s) {
                  CSpamCtrlPage& page = sheet.m_spamPage;
                  EXPECT_EQ(page.State(CSpamCtrlPage::kSenders).items, std::vector<std::string>{"@spam.example"});
                  for (int i = 0; i < 3; ++i) page.OnUserClick(CSpamCtrlPage::kAddSender);
                  // The same pair in other letters is shown once.
                  EXPECT_EQ(page.State(CSpamCtrlPage::kSenders).items,
                            (std::vector<std::string>{"@spam.example", "bulk@massmailer.example", "x@other.example"}));
                  // A pair without a box is removed by its row.
                  page.OnUserSelect(CSpamCtrlPage::kSenders, 0);
                  page.OnUserClick(CSpamCtrlPage::kRemoveSender);
                  EXPECT_FALSE(s.IsCancelClose());  // nothing written yet
                  EXPECT_EQ(LoadPairs("B0000001.killlist").GetCount(), 1);
                  s.OnOK();
                }),
            kIdOk);
  CBoxRefList saved = LoadPairs("B0000001.killlist");
  ASSERT_EQ(saved.GetCount(), 2);
  EXPECT_TRUE(saved.Find("bulk", "massmailer.example"));
  EXPECT_TRUE(saved.Find("x", "other.example"));
  EXPECT_FALSE(saved.Find("any", "spam.example"));
}

TEST_F(SpamPages, TheHandlingSheetHoldsTheSpamPageWithoutShowingIt) {
  CHandlingPropertySheet sheet;
  EXPECT_EQ(sheet.PageCount(), 1);
  EXPECT_EQ(sheet.m_spamPage.TemplateId(), static_cast<unsigned>(kDlgSpamCtrlPage));
  EXPECT_FALSE(sheet.m_spamPage.IsInitialised());
  EXPECT_EQ(sheet.m_domains.Sheet(), nullptr);
}

// ------------------------------------------------------- refused hosts

TEST_F(SpamPages, RestrictionsWithoutChangesWriteNothingAndReloadNothing) {
  CSpamCtrlPropertySheet sheet;
  EXPECT_EQ(Run(sheet, 1, [](CPropertySheetModel& s) { s.OnOK(); }), kIdOk);
  EXPECT_FALSE(platform::FileExists(m_folder.Path("denyip.dat")));
  uint32_t flag = 0;
  EXPECT_FALSE(ReadNumber("Refuse", "RefuseAnon", flag));
  EXPECT_EQ(std::count(m_server.calls.begin(), m_server.calls.end(), "ConnectionModuleInit"), 0);
}

TEST_F(SpamPages, RestrictionsAddAtTheTopRemoveSelectedRowsAndReload) {
  CRefuseHostList hosts;
  hosts.Add("old.example");
  hosts.Add("keep.example");
  ASSERT_EQ(hosts.Save(), 1);
  CIpRangeList ranges;
  ranges.SetFileName(m_folder.Path("denyip.dat"));
  ranges.Add("10.0.0.1", "10.0.0.9");
  ranges.Add("10.1.0.1", "10.1.0.1");
  ranges.Add("10.2.0.1", "10.2.0.5");
  ASSERT_EQ(ranges.Save(), 1);
  CSpamCtrlPropertySheet sheet;
  m_ui.steps = {
      [](CDialogModel& d) {
        d.OnUserText(kFieldText1, " *.spammer.example ");
        d.OnUserClick(kIdOk);
      },
      Pair("192.168.7.1", ""),  // the end defaults to the start
  };
  EXPECT_EQ(Run(sheet, 1,
                [&](CPropertySheetModel& s) {
                  CConnectionRestrictionsPage& page = sheet.m_restrictions;
                  EXPECT_EQ(page.State(CConnectionRestrictionsPage::kRanges).rows.size(), 3u);
                  page.OnUserClick(CConnectionRestrictionsPage::kAddHost);
                  page.OnUserClick(CConnectionRestrictionsPage::kAddRange);
                  page.OnUserSelections(CConnectionRestrictionsPage::kHosts, {1});
                  page.OnUserClick(CConnectionRestrictionsPage::kRemoveHost);
                  // Rows 1 and 3 of four: the two old ranges 10.0 and 10.2.
                  page.OnUserSelections(CConnectionRestrictionsPage::kRanges, {3, 1});
                  page.OnUserClick(CConnectionRestrictionsPage::kRemoveRange);
                  page.OnUserCheck(CConnectionRestrictionsPage::kRefuseAnon, 1);
                  s.OnOK();
                }),
            kIdOk);
  CRefuseHostList saved;
  saved.Load();
  ASSERT_EQ(saved.GetCount(), 2);
  std::string host;
  saved.GetAt(0, host);
  EXPECT_EQ(host, "*.spammer.example");
  saved.GetAt(1, host);
  EXPECT_EQ(host, "keep.example");
  EXPECT_EQ(saved.m_refuseAnon, 1u);
  CIpRangeList denied;
  denied.SetFileName(m_folder.Path("denyip.dat"));
  denied.Load();
  ASSERT_EQ(denied.GetCount(), 2);
  EXPECT_EQ(denied.GetStartText(0), "192.168.7.1");
  EXPECT_EQ(denied.GetEndText(0), "192.168.7.1");
  EXPECT_EQ(denied.GetStartText(1), "10.1.0.1");
  EXPECT_EQ(std::count(m_server.calls.begin(), m_server.calls.end(), "ConnectionModuleInit"), 1);
}

TEST_F(SpamPages, TheAnonymousCheckAloneIsAChange) {
  CSpamCtrlPropertySheet sheet;
  Run(sheet, 1, [&](CPropertySheetModel& s) {
    sheet.m_restrictions.OnUserCheck(CConnectionRestrictionsPage::kRefuseAnon, 1);
    EXPECT_TRUE(sheet.m_restrictions.IsChanged());
    s.OnOK();
  });
  uint32_t flag = 0;
  ASSERT_TRUE(ReadNumber("Refuse", "RefuseAnon", flag));
  EXPECT_EQ(flag, 1u);
  EXPECT_FALSE(sheet.m_restrictions.IsChanged());
}

// ------------------------------------------------------------- senders

TEST_F(SpamPages, SenderErrorTypeShowsItsButtonAndRoundTrips) {
  struct Case {
    bool stored;
    uint32_t value;
    int checked501;
    int clickId;  // 0: none
    uint32_t written;
  } cases[] = {
      {false, 0, 1, 0, 501},  // missing: the default
      {true, 501, 1, 0, 501},
      {true, 451, 0, 0, 451},
      {true, 999, 0, 0, 451},  // any other value checks the 451 button
      {true, 451, 0, CConnectionRestrictions2Page::kError501, 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " click " << c.clickId);
    if (c.stored) WriteNumber("SMTP", "RequireValidErrorType", c.value);
    CSpamCtrlPropertySheet sheet;
    Run(sheet, 2, [&](CPropertySheetModel& s) {
      CConnectionRestrictions2Page& page = sheet.m_senders;
      EXPECT_EQ(page.State(CConnectionRestrictions2Page::kError501).check, c.checked501);
      EXPECT_EQ(page.State(CConnectionRestrictions2Page::kError451).check, 1 - c.checked501);
      if (c.clickId != 0) page.OnUserCheck(c.clickId, 1);
      s.OnOK();
    });
    uint32_t written = 0;
    ASSERT_TRUE(ReadNumber("SMTP", "RequireValidErrorType", written));
    EXPECT_EQ(written, c.written);
  }
}

TEST_F(SpamPages, SenderExceptionsFollowTheCheckAndAreSavedWhenItIsOff) {
  WriteNumber("SMTP", "RequireValidDomain", 1);
  CSpamCtrlPropertySheet sheet;
  m_ui.steps = {Pair("news", "lists.example"), Pair("", "bad.example")};
  Run(sheet, 2, [&](CPropertySheetModel& s) {
    CConnectionRestrictions2Page& page = sheet.m_senders;
    EXPECT_TRUE(page.State(CConnectionRestrictions2Page::kAddException).enabled);
    page.OnUserClick(CConnectionRestrictions2Page::kAddException);
    page.OnUserClick(CConnectionRestrictions2Page::kAddRefused);
    page.OnUserCheck(CConnectionRestrictions2Page::kRequireValid, 0);
    for (int id : {CConnectionRestrictions2Page::kExceptions, CConnectionRestrictions2Page::kAddException,
                   CConnectionRestrictions2Page::kRemoveException})
      EXPECT_FALSE(page.State(id).enabled) << id;
    EXPECT_TRUE(page.State(CConnectionRestrictions2Page::kAddRefused).enabled);
    s.OnOK();
  });
  uint32_t require = 1;
  ASSERT_TRUE(ReadNumber("SMTP", "RequireValidDomain", require));
  EXPECT_EQ(require, 0u);
  EXPECT_TRUE(LoadPairs("fromallowlist.dat").Find("news", "lists.example"));
  // A pair without a box (every sender of the domain) is kept as it is.
  CBoxRefList refused = LoadPairs("fromrefuselist.dat");
  ASSERT_EQ(refused.GetCount(), 1);
  std::string box, domain;
  refused.GetAt(0, box, domain);
  EXPECT_EQ(box, "");
  EXPECT_EQ(domain, "bad.example");
  EXPECT_TRUE(refused.Find("anyone", "bad.example"));
}

TEST_F(SpamPages, AStrayAtSignInASenderIsRefusedWhenAdded) {
  CSpamCtrlPropertySheet sheet;
  m_ui.steps = {Pair("joe", "ex@ample.com"), Pair("a@b@c", "")};
  Run(sheet, 2, [&](CPropertySheetModel& s) {
    CConnectionRestrictions2Page& page = sheet.m_senders;
    page.OnUserClick(CConnectionRestrictions2Page::kAddRefused);
    page.OnUserClick(CConnectionRestrictions2Page::kAddRefused);
    EXPECT_TRUE(page.State(CConnectionRestrictions2Page::kRefused).items.empty());
    EXPECT_FALSE(page.IsModified());
    s.OnOK();
  });
  ASSERT_EQ(m_ui.messages.size(), 2u);
  EXPECT_EQ(m_ui.messages[0], platform::LoadStringResource(kStrSenderRefused));
}

// ------------------------------------------------------------ flooding

TEST_F(SpamPages, FloodPageShowsHeldAddressesWithTheirReasons) {
  m_detector.RecordEvent(Address("127.0.0.2"), kDoSSmtpLongLine);
  m_detector.RecordEvent(Address("127.0.0.3"), kDoSFailure);
  m_detector.RecordEvent(Address("127.0.0.4"), kDoSConnection);  // reason 0: not shown
  CSpamCtrlPropertySheet sheet;
  Run(sheet, 3, [&](CPropertySheetModel& s) {
    const FieldState& blocked = sheet.m_dos.State(CDoSPropertyPage::kBlocked);
    std::vector<std::vector<std::string>> rows = blocked.rows;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"127.0.0.2", CDoSPropertyPage::ReasonText(1)},
                                                            {"127.0.0.3", CDoSPropertyPage::ReasonText(101)}}));
    EXPECT_EQ(sheet.m_dos.State(CDoSPropertyPage::kThreshold).text, "100");
    EXPECT_FALSE(sheet.m_dos.State(CDoSPropertyPage::kNoServer).visible);
    s.OnOK();
  });
}

TEST_F(SpamPages, ReasonTextsAsATable) {
  const std::pair<uint32_t, unsigned> cases[] = {{1, kStrFloodReason1},    {2, kStrFloodReason2},
                                                 {5, kStrFloodReason5},    {100, kStrFloodReason100},
                                                 {101, kStrFloodReason101}};
  for (const auto& [reason, id] : cases) EXPECT_EQ(CDoSPropertyPage::ReasonText(reason), platform::LoadStringResource(id));
  EXPECT_NE(CDoSPropertyPage::ReasonText(7).find('7'), std::string::npos);
  EXPECT_FALSE(CDoSPropertyPage::ReasonText(7).empty());
}

TEST_F(SpamPages, ReleasingTwoAddressesWithTheSameThresholdSavesTheDetectorsState) {
  for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.5"}) m_detector.RecordEvent(Address(a), kDoSSmtpLongLine);
  ASSERT_FALSE(platform::FileExists(m_folder.Path("dosip.dat")));
  CSpamCtrlPropertySheet sheet;
  Run(sheet, 3, [&](CPropertySheetModel& s) {
    CDoSPropertyPage& page = sheet.m_dos;
    std::vector<int> rows;
    const auto& shown = page.State(CDoSPropertyPage::kBlocked).rows;
    for (int i = 0; i < static_cast<int>(shown.size()); ++i)
      if (shown[size_t(i)][0] != "127.0.0.5") rows.push_back(i);
    page.OnUserSelections(CDoSPropertyPage::kBlocked, rows);
    page.OnUserClick(CDoSPropertyPage::kRelease);
    EXPECT_EQ(page.State(CDoSPropertyPage::kBlocked).rows.size(), 1u);
    CDoSRecord record;
    EXPECT_TRUE(m_detector.FindRecord(Address("127.0.0.2"), record));  // not before Apply
    s.OnOK();
  });
  CDoSRecord record;
  EXPECT_FALSE(m_detector.FindRecord(Address("127.0.0.2"), record));
  EXPECT_FALSE(m_detector.FindRecord(Address("127.0.0.3"), record));
  EXPECT_TRUE(m_detector.FindRecord(Address("127.0.0.5"), record));
  // The state file: four settings words and the one record left.
  EXPECT_EQ(platform::ReadAll(m_folder.Path("dosip.dat")).size(), 16u + 28u);
  EXPECT_FALSE(platform::FileExists(m_folder.Path("allowdosip.dat")));
}

TEST_F(SpamPages, FloodThresholdChecksAndChanges) {
  struct Case {
    const char* typed;
    bool accepted;
    int32_t limit;
  } cases[] = {{"0", false, 100}, {"32768", false, 100}, {"x", false, 100}, {"1", true, 1}, {"32767", true, 32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    platform::RemoveFile(m_folder.Path("dosip.dat"));
    m_detector.SetConnectionLimit(100);
    CSpamCtrlPropertySheet sheet;
    Run(sheet, 3, [&](CPropertySheetModel& s) {
      sheet.m_dos.OnUserText(CDoSPropertyPage::kThreshold, c.typed);
      s.OnOK();
      EXPECT_EQ(s.IsEnded(), c.accepted);
      if (!s.IsEnded()) s.OnCancel();
    });
    EXPECT_EQ(m_detector.GetConnectionLimit(), c.limit);
    EXPECT_EQ(platform::FileExists(m_folder.Path("dosip.dat")), c.accepted);
  }
}

TEST_F(SpamPages, ExemptRangesReplaceTheDetectorsListOnlyWhenChanged) {
  ASSERT_EQ(m_detector.SetExemptRanges({{"127.0.0.10", "127.0.0.20"}, {"127.0.1.1", "127.0.1.1"}}), 1);
  CSpamCtrlPropertySheet unchanged;
  Run(unchanged, 3, [](CPropertySheetModel& s) { s.OnOK(); });
  EXPECT_FALSE(platform::FileExists(m_folder.Path("dosip.dat")));  // nothing released, same threshold

  CSpamCtrlPropertySheet sheet;
  m_ui.steps = {Pair("127.0.0.2", "127.0.0.3")};
  Run(sheet, 3, [&](CPropertySheetModel& s) {
    CDoSPropertyPage& page = sheet.m_dos;
    EXPECT_EQ(page.State(CDoSPropertyPage::kExempt).rows.size(), 2u);
    page.OnUserClick(CDoSPropertyPage::kAddExempt);
    page.OnUserSelections(CDoSPropertyPage::kExempt, {2});  // the last row: 127.0.1.1
    page.OnUserClick(CDoSPropertyPage::kRemoveExempt);
    s.OnOK();
  });
  EXPECT_EQ(m_detector.GetExemptRanges(),
            (std::vector<std::pair<std::string, std::string>>{{"127.0.0.2", "127.0.0.3"}, {"127.0.0.10", "127.0.0.20"}}));
  CIpRangeList saved;
  saved.SetFileName(m_folder.Path("allowdosip.dat"));
  saved.Load();
  EXPECT_EQ(saved.GetCount(), 2);
  // An exempt address records nothing any more.
  EXPECT_FALSE(m_detector.RecordEvent(Address("127.0.0.3"), kDoSSmtpLongLine));
}

TEST_F(SpamPages, WithoutTheServerTheFloodPageShowsNothingAndWritesNothing) {
  m_server.floodDetector = nullptr;  // a Remote console whose server is gone
  CSpamCtrlPropertySheet sheet;
  EXPECT_EQ(Run(sheet, 3,
                [&](CPropertySheetModel& s) {
                  CDoSPropertyPage& page = sheet.m_dos;
                  EXPECT_TRUE(page.State(CDoSPropertyPage::kNoServer).visible);
                  for (int id : {CDoSPropertyPage::kThreshold, CDoSPropertyPage::kRelease, CDoSPropertyPage::kAddExempt})
                    EXPECT_FALSE(page.State(id).enabled) << id;
                  s.OnOK();
                }),
            kIdOk);
  EXPECT_EQ(std::count(m_server.calls.begin(), m_server.calls.end(), "ChangeFlood"), 0);
  EXPECT_FALSE(platform::FileExists(m_folder.Path("dosip.dat")));
  EXPECT_FALSE(platform::FileExists(m_folder.Path("allowdosip.dat")));
}

TEST_F(SpamPages, TheSheetShowsItsFivePagesInOrder) {
  CSpamCtrlPropertySheet sheet;
  ASSERT_EQ(sheet.PageCount(), 5);
  const unsigned templates[] = {kDlgSpamCtrlPage, kDlgRestrictionsPage, kDlgRestrictions2Page, kDlgDoSPage,
                                kDlgMoreSpamPage};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sheet.Page(i).TemplateId(), templates[i]);
  EXPECT_EQ(platform::DuplicateStringResourceIds(), std::vector<unsigned>{});
  // The domain and relaying pages it holds are shown on their own sheets
  // only: walking every page of this one never reaches them.
  m_ui.sheetStep = [](CPropertySheetModel& s) {
    for (int i = 0; i < s.PageCount(); ++i) ASSERT_TRUE(s.SetActivePage(i));
  };
  m_context.DoModal(sheet);
  for (const CPropertyPageModel* held : std::initializer_list<const CPropertyPageModel*>{&sheet.m_domains, &sheet.m_relaying}) {
    EXPECT_EQ(held->Sheet(), nullptr);
    EXPECT_FALSE(held->IsInitialised());
  }
}

}  // namespace
