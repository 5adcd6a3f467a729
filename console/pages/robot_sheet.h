// console/pages/robot_sheet.h - the robot box's sheet: the general page,
// the program it runs (and the account it runs as), the reply message, the
// schedule and the trigger, and the auto-reply.
// Contract: as box_sheet.h. The reply message is kept by the store's robot
// box ("R%sMSG.dat", written when the box is written); the schedule file
// "R%s.sch" by the schedule. Nothing is written before Apply.
#pragma once
#include <string>
#include <vector>

#include "console/pages/box_sheet.h"
#include "processing/schedule.h"

namespace console {

class CRobotPropertyPage : public CGeneralBoxPage {
 public:
  enum : int { kFieldArchive = 10 };
  CRobotPropertyPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  int32_t m_archive = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CRobotCommandPage : public CBoxPage {
 public:
  enum : int {
    kFieldProgram = 3,
    kFieldBrowseProgram,
    kFieldFolder,
    kFieldBrowseFolder,
    kFieldEachFile,
    kFieldOneFile,
    kFieldIncludeHeader,
    kFieldDeleteFiles,
    kFieldAccount,
  };
  CRobotCommandPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnButton(int id) override;
  std::string m_program;
  std::string m_folder;
  int32_t m_exportButton = 0;  // 0: a file each, 1: one file
  int32_t m_includeHeader = 0;
  int32_t m_deleteFiles = 0;
  // The account, taken only when the account dialog ended with OK.
  bool m_accountChanged = false;
  int32_t m_useAccount = 0;
  std::string m_accountName;
  std::string m_accountPassword;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CRobotMsgPage : public CBoxPage {
 public:
  enum : int {
    kFieldSubject = 3,
    kFieldFrom,
    kFieldTo,
    kFieldBody,
    kFieldDontCheck,
    kFieldSendBody,
    kFieldSendFiles,
    kFieldFiles,
    kFieldAddFile,
    kFieldRemoveFiles,
  };
  CRobotMsgPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnButton(int id) override;
  std::string m_subject, m_from, m_to, m_body;
  int32_t m_dontCheck = 1, m_sendBody = 0, m_sendFiles = 0;
  std::vector<std::string> m_files;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ShowFiles();
};

// The slot of a custom schedule: its days and times ("hh:mm").
class CScheduleSlotDlg : public CDialogModel {
 public:
  enum : int { kFieldDay0 = 3, kFieldTime = kFieldDay0 + 7, kFieldAddTime, kFieldTimes, kFieldRemoveTimes };
  explicit CScheduleSlotDlg(const CScheduleSlot& slot);
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnOK() override;
  CScheduleDlg m_edit;

 private:
  void ShowTimes();
};

class CRobotSchedulePage : public CBoxPage {
 public:
  enum : int { kFieldFrequency = 3, kFieldDate, kFieldTime, kFieldSlot, kFieldDescription };
  CRobotSchedulePage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  int32_t m_frequency = 0;
  std::string m_date;  // yyyy-mm-dd
  std::string m_time;  // hh:mm
  CSchedule m_schedule;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void EnableByFrequency();
};

class CRobotOrderPage : public CBoxPage {
 public:
  enum : int {
    kFieldOnArrival = 3,
    kFieldOnSchedule,
    kFieldRunCommand,
    kFieldWaitFinish,
    kFieldWaitTime,
    kFieldWaitSpan,
    kFieldSendMessage,
  };
  CRobotOrderPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  int32_t m_eventButton = 0;  // 0: on arrival, 1: on schedule
  int32_t m_runCommand = 1;
  int32_t m_waitButton = 0;   // 0: until the program ends, 1: the time
  std::string m_wait = "00:00:00";
  int32_t m_sendMessage = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CRobotPropertySheet : public CBoxSheet {
 public:
  CRobotPropertySheet();
  CRobotPropertyPage general;
  CRobotCommandPage command;
  CRobotMsgPage message;
  CRobotSchedulePage schedule;
  CRobotOrderPage order;
  CAutoRepyPage autoReply;
};

// "hh:mm:ss" as a span of days and back; false for another text.
bool ParseWaitSpan(const std::string& text, double& days);
std::string FormatWaitSpan(double days);
// An OLE date as "yyyy-mm-dd" and "hh:mm", and back (false for another
// text).
std::string FormatOleDay(double date);
std::string FormatOleTime(double date);
bool ParseOleDay(const std::string& text, double& date);
bool ParseOleTime(const std::string& text, double& date);

}  // namespace console
