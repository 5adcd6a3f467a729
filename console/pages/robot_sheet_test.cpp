// console/pages/robot_sheet_test.cpp - the robot box's sheet over a real
// store: its reply file byte for byte, the program and account, the
// schedule and the trigger, as tables of cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/console_test_env.h"
#include "console/pages/box_sheet_test_util.h"
#include "console/pages/box_resources.h"
#include "console/pages/robot_sheet.h"
#include "console/pages/small_dialogs.h"
#include "platform/string_resources.h"
#include "store/archive.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/info_server_item.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console_test {
namespace {

using namespace console;

std::string Msg(unsigned id) { return platform::LoadStringResource(id); }

// The fixture adds only a file reader. Its cases share one pattern: Run opens a sheet for a box
// id, the lambda plays the user and normally ends the sheet, and Find then fetches the box so that
// the stored values are checked and not the fields.
class RobotSheetTest : public BoxSheetTestBase {
 protected:
  // Opens in binary mode so that no line ending is translated and the comparison is exact. A file
  // that cannot be opened gives an empty vector, so a missing file shows up as a failed
  // comparison.
  static std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
};

// Positions of the pages within the sheet; the general page is 0 and is written as a literal
// below. They must follow the order in which the sheet holds its pages.
constexpr int kPageCommand = 1, kPageMessage = 2, kPageSchedule = 3, kPageOrder = 4;

TEST_F(RobotSheetTest, NewRobotWritesItsReplyFileByteForByte) {
  const std::string attachment = m_folder.Path("price-list.txt");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the sheet runs.
  std::ofstream(attachment) << "prices\n";
  CRobotPropertySheet sheet;
  // Id 0 stands for a box yet to be made; the later runs pass the id of an existing one.
  EXPECT_EQ(Run(sheet, 0,
                [&](CPropertySheetModel& s) {
                  s.Page(0).OnUserText(CGeneralBoxPage::kFieldBoxName, "Robot");
                  s.Page(0).OnUserCheck(CRobotPropertyPage::kFieldArchive, 1);
                  s.SetActivePage(kPageMessage);
                  auto& page = s.Page(kPageMessage);
                  // A robot that never had a reply: empty, files not checked.
                  EXPECT_EQ(page.State(CRobotMsgPage::kFieldSubject).text, "");
                  EXPECT_EQ(page.State(CRobotMsgPage::kFieldDontCheck).check, 1);
                  page.OnUserText(CRobotMsgPage::kFieldSubject, "Your order");
                  page.OnUserText(CRobotMsgPage::kFieldFrom, "robot@alpha.test");
                  page.OnUserText(CRobotMsgPage::kFieldTo, "$SENDER$");
                  page.OnUserText(CRobotMsgPage::kFieldBody, "Thank you.\r\n");
                  page.OnUserCheck(CRobotMsgPage::kFieldSendBody, 1);
                  page.OnUserCheck(CRobotMsgPage::kFieldSendFiles, 1);
                  // The answer to the file question has to be in place before the click that asks
                  // it.
                  m_ui.chosenFile = attachment;
                  page.OnUserClick(CRobotMsgPage::kFieldAddFile);
                  s.OnOK();
                }),
            kIdOk);
  // The name was typed as "Robot" and is looked up as "robot", so the lookup must succeed whatever
  // case was typed.
  StoreHold<CMessageBox> box = Find("robot");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->GetArchiveStatus(), 1);
  // The expected bytes come from serializing an item filled by hand, which pins down where each
  // field goes: From into m_further1, To into m_further2, the body into m_responseFile. Members
  // not set here keep their defaults and are compared as well.
  CInfoServerItem expected;
  expected.m_subject = "Your order";
  expected.m_replyAsText = 1;
  expected.m_attachFiles = 1;
  expected.m_responseFile = "Thank you.\r\n";
  expected.m_files = {attachment};
  expected.m_further1 = "robot@alpha.test";
  expected.m_further2 = "$SENDER$";
  CArchiveWriter writer;
  expected.Serialize(writer);
  // The file's name is built from the box id, so an id string of 12 gives R12MSG.dat in the
  // store's root folder.
  const std::string file = m_folder.Root() + "/R" + box->GetBoxIDAsStr() + "MSG.dat";
  EXPECT_EQ(Read(file), writer.Bytes());
  // Reopened, the page shows the reply again.
  CRobotPropertySheet again;
  Run(again, box->GetID(), [&](CPropertySheetModel& s) {
    s.SetActivePage(kPageMessage);
    EXPECT_EQ(s.Page(kPageMessage).State(CRobotMsgPage::kFieldSubject).text, "Your order");
    EXPECT_EQ(s.Page(kPageMessage).State(CRobotMsgPage::kFieldFiles).rows.size(), 1u);
  });
}

TEST_F(RobotSheetTest, MissingAttachmentIsRefusedUnlessNotChecked) {
  CRobotPropertySheet sheet;
  Run(sheet, 0, [&](CPropertySheetModel& s) {
    s.Page(0).OnUserText(CGeneralBoxPage::kFieldBoxName, "checker");
    s.SetActivePage(kPageMessage);
    auto& page = s.Page(kPageMessage);
    // This file is never created. Adding it still works, since the list has a row 0 to remove
    // later; the refusal comes with OK.
    m_ui.chosenFile = m_folder.Path("gone.txt");
    page.OnUserClick(CRobotMsgPage::kFieldAddFile);
    // A new robot starts with checking switched off, as the test above shows, so it must be
    // switched on here for the missing file to matter.
    page.OnUserCheck(CRobotMsgPage::kFieldDontCheck, 0);
    // The refusal must leave the sheet open on the message page, where the user can mend the list.
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
    EXPECT_EQ(s.ActiveIndex(), kPageMessage);
    // With its one file removed the list is empty and there is nothing left to check, so OK goes
    // through although checking is still on.
    page.OnUserSelections(CRobotMsgPage::kFieldFiles, {0});
    page.OnUserClick(CRobotMsgPage::kFieldRemoveFiles);
    s.OnOK();
    EXPECT_TRUE(s.IsEnded());
  });
  // This has to be an ASSERT: going on with an empty list would read messages[0] out of range.
  ASSERT_FALSE(m_ui.messages.empty());
  EXPECT_EQ(m_ui.messages[0], platform::FormatStringResource(kStrAttachmentMissing, {m_folder.Path("gone.txt")}));
}

TEST_F(RobotSheetTest, ProgramAndAccount) {
  CRobotPropertySheet sheet;
  // The account dialog: a 31-character password is refused (the store
  // keeps 30), then a good one is taken.
  for (const std::string& password : {std::string(31, 'w'), std::string("pw")}) {
    // Each step plays one opening of the account dialog, in the order queued. The password is
    // captured by value because the loop's strings are gone by the time the step runs.
    m_ui.steps.push_back([password](CDialogModel& dialog) {
      dialog.OnUserText(kFieldText1, "robotuser");
      dialog.OnUserText(kFieldText2, password);
      dialog.OnUserText(kFieldText3, password);
      dialog.OnUserCheck(kFieldCheck, 1);
      dialog.OnUserClick(kIdOk);
    });
  }
  Run(sheet, 0, [&](CPropertySheetModel& s) {
    s.Page(0).OnUserText(CGeneralBoxPage::kFieldBoxName, "runner");
    s.SetActivePage(kPageCommand);
    auto& page = s.Page(kPageCommand);
    page.OnUserText(CRobotCommandPage::kFieldProgram, "/usr/bin/handle-order");
    page.OnUserText(CRobotCommandPage::kFieldFolder, "/var/tmp");
    page.OnUserCheck(CRobotCommandPage::kFieldOneFile, 1);
    page.OnUserCheck(CRobotCommandPage::kFieldIncludeHeader, 1);
    // Two clicks for the two queued steps: the first meets the 31-character password, the second
    // "pw". The number of clicks and steps must stay equal.
    page.OnUserClick(CRobotCommandPage::kFieldAccount);
    page.OnUserClick(CRobotCommandPage::kFieldAccount);
    s.OnOK();
  });
  // Exactly one message shows both halves: the long password was refused, and neither the short
  // one nor the sheet's OK raised a complaint.
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], Msg(kStrAccountTooLong));
  StoreHold<CMessageBox> box = Find("runner");
  // The cast pointer is borrowed from the hold, so it may be used only while the hold lives. A box
  // of another kind would give null.
  auto* robot = dynamic_cast<CRobotMessageBox*>(box.get());
  ASSERT_NE(robot, nullptr);
  EXPECT_EQ(robot->GetCommandFilePath(), "/usr/bin/handle-order");
  EXPECT_EQ(robot->GetStartupPath(), "/var/tmp");
  EXPECT_EQ(robot->GetExportMessagesType(), 1);
  EXPECT_EQ(robot->GetIncludeHeaderFlag(), 1);
  EXPECT_EQ(robot->GetUseAccountFlag(), 1);
  EXPECT_EQ(robot->GetAccountName(), "robotuser");
  EXPECT_EQ(robot->GetAccountPassword(), "pw");
  // Changing only the program leaves the account as it was; an over-long
  // path is refused, not cut.
  CRobotPropertySheet again;
  Run(again, box->GetID(), [&](CPropertySheetModel& s) {
    s.SetActivePage(kPageCommand);
    // The refused OK leaves the sheet open, so the same run can go on with a path that fits.
    s.Page(kPageCommand).OnUserText(CRobotCommandPage::kFieldProgram, std::string(260, 'p'));
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
    s.Page(kPageCommand).OnUserText(CRobotCommandPage::kFieldProgram, "/usr/bin/other");
    s.OnOK();
    EXPECT_TRUE(s.IsEnded());
  });
  // The box is fetched again after the second sheet, so that the checks below read what that sheet
  // stored.
  StoreHold<CMessageBox> changed = Find("runner");
  robot = dynamic_cast<CRobotMessageBox*>(changed.get());
  EXPECT_EQ(robot->GetCommandFilePath(), "/usr/bin/other");
  EXPECT_EQ(robot->GetAccountName(), "robotuser");
  EXPECT_EQ(robot->GetAccountPassword(), "pw");
}

TEST_F(RobotSheetTest, TriggerWaitSpans) {
  // A wait is stored as a fraction of a day: 01:30:00 is 1.5 / 24 = 0.0625. For a refused wait the
  // days value is not read.
  struct Case {
    std::string wait;
    bool accepted;
    double days;
  };
  // 24:00:00 is the first value past 23:59:59, and "1:2" lacks the full three parts.
  const Case cases[] = {{"01:30:00", true, 0.0625}, {"00:00:30", true, 30 / 86400.0}, {"24:00:00", false, 0},
                        {"1:2", false, 0}};
  CRobotPropertySheet first;
  Run(first, 0, [&](CPropertySheetModel& s) {
    s.Page(0).OnUserText(CGeneralBoxPage::kFieldBoxName, "waiter");
    s.SetActivePage(kPageOrder);
    // A new robot: on arrival, waiting for the program.
    EXPECT_EQ(s.Page(kPageOrder).State(CRobotOrderPage::kFieldOnArrival).check, 1);
    EXPECT_EQ(s.Page(kPageOrder).State(CRobotOrderPage::kFieldWaitFinish).check, 1);
    // OK with the defaults puts the box into the store, so that the cases below can reopen it by
    // its id.
    s.OnOK();
  });
  StoreHold<CMessageBox> made = Find("waiter");
  ASSERT_TRUE(made);
  const double id = made->GetID();
  // The cases reopen one and the same box, so each starts from what the last accepted one stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    CRobotPropertySheet sheet;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      s.SetActivePage(kPageOrder);
      auto& page = s.Page(kPageOrder);
      // On schedule and on arrival exclude each other, as do waiting for a time and waiting for
      // the program: ticking one must clear its partner, which the zero flags below confirm.
      page.OnUserCheck(CRobotOrderPage::kFieldOnSchedule, 1);
      page.OnUserCheck(CRobotOrderPage::kFieldWaitTime, 1);
      page.OnUserText(CRobotOrderPage::kFieldWaitSpan, c.wait);
      page.OnUserCheck(CRobotOrderPage::kFieldSendMessage, 1);
      // The wait belongs to the running of the program, so switching that off must disable the
      // span. It is switched on again before OK because the stored flag is expected to be 1.
      page.OnUserCheck(CRobotOrderPage::kFieldRunCommand, 0);
      EXPECT_FALSE(page.State(CRobotOrderPage::kFieldWaitSpan).enabled);
      page.OnUserCheck(CRobotOrderPage::kFieldRunCommand, 1);
      s.OnOK();
      EXPECT_EQ(s.IsEnded(), c.accepted);
    });
    if (!c.accepted) continue;
    StoreHold<CMessageBox> box = Find("waiter");
    auto* robot = dynamic_cast<CRobotMessageBox*>(box.get());
    // The span is a double, so it is compared with a tolerance; 1e-9 of a day is under a tenth of
    // a millisecond.
    EXPECT_NEAR(robot->GetRuleWaitTime(), c.days, 1e-9);
    EXPECT_EQ(robot->GetOnArrivalFlag(), 0);
    EXPECT_EQ(robot->GetOnScheduleFlag(), 1);
    EXPECT_EQ(robot->GetWaitForFinishFlag(), 0);
    EXPECT_EQ(robot->GetWaitForTimeFlag(), 1);
    EXPECT_EQ(robot->GetRunCommandFlag(), 1);
    EXPECT_EQ(robot->GetSendMessageFlag(), 1);
  }
}

TEST_F(RobotSheetTest, ScheduleFrequenciesAndItsFile) {
  struct Case {
    int frequency;
    bool date, time, slot;
  };
  // The fields each frequency opens: 6 works from slots alone, 1 needs just a time, and the others
  // take a date and a time.
  const Case cases[] = {{0, true, true, false}, {1, false, true, false}, {2, true, true, false},
                        {3, true, true, false}, {4, true, true, false},  {5, true, true, false},
                        {6, false, false, true}};
  CRobotPropertySheet sheet;
  // Queued before the sheet runs; the click on the slot button further down uses it up.
  m_ui.steps.push_back([](CDialogModel& dialog) {
    dialog.OnUserCheck(CScheduleSlotDlg::kFieldDay0 + 1, 1);  // Monday
    dialog.OnUserText(CScheduleSlotDlg::kFieldTime, "08:15");
    dialog.OnUserClick(CScheduleSlotDlg::kFieldAddTime);
    dialog.OnUserClick(kIdOk);
  });
  Run(sheet, 0, [&](CPropertySheetModel& s) {
    s.Page(0).OnUserText(CGeneralBoxPage::kFieldBoxName, "timer");
    s.SetActivePage(kPageSchedule);
    auto& page = s.Page(kPageSchedule);
    for (const Case& c : cases) {
      // The last row leaves the page at frequency 6, which the slot click after the loop and the
      // stored type 6 depend on. Keep that row last when adding cases.
      page.OnUserSelect(CRobotSchedulePage::kFieldFrequency, c.frequency);
      EXPECT_EQ(page.State(CRobotSchedulePage::kFieldDate).enabled, c.date) << c.frequency;
      EXPECT_EQ(page.State(CRobotSchedulePage::kFieldTime).enabled, c.time) << c.frequency;
      EXPECT_EQ(page.State(CRobotSchedulePage::kFieldSlot).enabled, c.slot) << c.frequency;
    }
    page.OnUserClick(CRobotSchedulePage::kFieldSlot);
    EXPECT_NE(page.State(CRobotSchedulePage::kFieldDescription).text.find("08:15"), std::string::npos);
    s.OnOK();
    EXPECT_TRUE(s.IsEnded());
  });
  StoreHold<CMessageBox> box = Find("timer");
  auto* robot = dynamic_cast<CRobotMessageBox*>(box.get());
  ASSERT_NE(robot, nullptr);
  EXPECT_EQ(robot->GetScheduleType(), 6);
  CSchedule schedule;
  // The schedule lies in a file of its own beside the box record, named after the box id, and is
  // loaded here independently of the sheet.
  schedule.SetFileName("R" + box->GetBoxIDAsStr() + ".sch");
  ASSERT_TRUE(schedule.Load());
  CScheduleSlot slot;
  ASSERT_TRUE(schedule.GetAt(0, slot));
  // Index 1 is the Monday ticked in the dialog, so the days count in the same order as its check
  // boxes.
  EXPECT_EQ(slot.m_days[1], 1);
  // Times are kept as minutes since midnight: 08:15 is 8 * 60 + 15 = 495.
  EXPECT_EQ(slot.m_times, std::vector<uint32_t>{8 * 60 + 15});
  // A day and a time, once.
  CRobotPropertySheet again;
  Run(again, box->GetID(), [&](CPropertySheetModel& s) {
    s.SetActivePage(kPageSchedule);
    auto& page = s.Page(kPageSchedule);
    page.OnUserSelect(CRobotSchedulePage::kFieldFrequency, 0);
    // No February has 30 days, so this date must be refused and not rolled over into March. The
    // 28th, typed next, is the last day of that month in 2031.
    page.OnUserText(CRobotSchedulePage::kFieldDate, "2031-02-30");
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
    page.OnUserText(CRobotSchedulePage::kFieldDate, "2031-02-28");
    page.OnUserText(CRobotSchedulePage::kFieldTime, "07:45");
    s.OnOK();
    EXPECT_TRUE(s.IsEnded());
  });
  StoreHold<CMessageBox> once = Find("timer");
  robot = dynamic_cast<CRobotMessageBox*>(once.get());
  EXPECT_EQ(robot->GetScheduleType(), 0);
  EXPECT_EQ(FormatOleDay(robot->GetScheduleDate()), "2031-02-28");
  EXPECT_EQ(FormatOleTime(robot->GetScheduleTime()), "07:45");
}

// A schedule that runs on a weekday or a date asks for the day it takes
// them from; once and daily are taken without one.
TEST_F(RobotSheetTest, AScheduleByWeekdayOrDateAsksForItsDay) {
  const double id = AddBox(kBoxTypeRobot, "weekly");
  struct Case {
    int frequency;
    bool needsDay;
  };
  // Frequency 6 is left out because it takes its days from slots and not from the date field.
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}, Case{4, true}, Case{5, true}}) {
    SCOPED_TRACE(c.frequency);
    // The empty day comes first for each frequency. At that point the box still holds the previous
    // frequency, so a refused 3 finds 2 stored, which is what makes the "nothing stored" check
    // below meaningful.
    for (const std::string& day : {std::string(""), std::string("2031-03-04")}) {
      // The messages are compared as a whole list, so those of an earlier pass must go first.
      m_ui.messages.clear();
      CRobotPropertySheet sheet;
      Run(sheet, id, [&](CPropertySheetModel& s) {
        s.SetActivePage(kPageSchedule);
        auto& page = s.Page(kPageSchedule);
        page.OnUserSelect(CRobotSchedulePage::kFieldFrequency, c.frequency);
        // The empty string is typed too: a day stored by an earlier pass would otherwise still
        // stand in the field.
        page.OnUserText(CRobotSchedulePage::kFieldDate, day);
        s.OnOK();
        const bool refused = c.needsDay && day.empty();
        EXPECT_EQ(s.IsEnded(), !refused);
        if (refused) {
          EXPECT_EQ(page.FocusField(), int(CRobotSchedulePage::kFieldDate));
          EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::LoadStringResource(kStrRobotNeedsDay)});
          // A refused sheet is still open, so it is cancelled to end it without storing.
          s.OnCancel();
        }
      });
      StoreHold<CMessageBox> box = Find("weekly");
      auto* robot = dynamic_cast<CRobotMessageBox*>(box.get());
      ASSERT_NE(robot, nullptr);
      if (c.needsDay && day.empty()) {
        EXPECT_NE(robot->GetScheduleType(), c.frequency) << "nothing stored";
      } else {
        EXPECT_EQ(robot->GetScheduleType(), c.frequency);
      }
    }
  }
}

// A robot made by the store's tool has never had a day: it shows empty, a
// change elsewhere keeps it unset, and a day chosen is stored.
TEST_F(RobotSheetTest, ADayNeverSetShowsEmptyAndStaysUnsetUntilChosen) {
  const double id = AddBox(kBoxTypeRobot, "bare");
  {
    StoreHold<CMessageBox> box = Find("bare");
    // Guards the premise of the test: a date of zero or less counts as never set.
    ASSERT_LE(dynamic_cast<CRobotMessageBox*>(box.get())->GetScheduleDate(), 0.0);
  }
  struct Case {
    const char* name;
    std::string typed;  // "": the day is left as shown
    std::string stored;
  };
  // Both cases use the same box and each expects an empty field on opening, so the one that stores
  // a day must come last. 1899-12-30 is day zero of OLE dates, the way an unset day prints.
  for (const Case& c : {Case{"left empty", "", "1899-12-30"}, Case{"a day chosen", "2031-03-04", "2031-03-04"}}) {
    SCOPED_TRACE(c.name);
    m_ui.messages.clear();
    CRobotPropertySheet sheet;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      s.SetActivePage(kPageSchedule);
      auto& page = s.Page(kPageSchedule);
      page.OnUserSelect(CRobotSchedulePage::kFieldFrequency, 0);  // once: a day and a time
      EXPECT_EQ(page.State(CRobotSchedulePage::kFieldDate).text, "");
      if (!c.typed.empty()) page.OnUserText(CRobotSchedulePage::kFieldDate, c.typed);
      page.OnUserText(CRobotSchedulePage::kFieldTime, "06:30");
      s.OnOK();
      EXPECT_TRUE(s.IsEnded());
    });
    // Once is accepted without a day, so neither case may raise a message.
    EXPECT_TRUE(m_ui.messages.empty());
    StoreHold<CMessageBox> box = Find("bare");
    auto* robot = dynamic_cast<CRobotMessageBox*>(box.get());
    ASSERT_NE(robot, nullptr);
    EXPECT_EQ(FormatOleDay(robot->GetScheduleDate()), c.stored);
    EXPECT_EQ(FormatOleTime(robot->GetScheduleTime()), "06:30");
  }
}

}  // namespace
}  // namespace console_test
