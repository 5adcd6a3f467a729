// automation/robot_box.cpp - IRobot on the box object: a robot box's
// command, its trigger and schedule, the account it runs as and the
// message it sends. Every member works on the robot's kind data and reply
// settings only while the box is a robot box (S_FALSE otherwise).
#include "automation/box_object_internal.h"
#include "platform/ole_date.h"

namespace {

// Text fields of the kind data keep their size less one character.
constexpr size_t kPathLimit = 259;
// Turns the stored wait, a span of days, into seconds and back. It is a double so that the
// division in put_RuleWaitSeconds keeps the fraction.
constexpr double kSecondsPerDay = 86400.0;

using Robot = CRobotMessageBox;

// The reply settings' texts (loaded from their side file on first use).
HRESULT ReplyText(Robot* robot, std::string* out, std::string (Robot::*get)()) {
  // Null is how these helpers learn that the box is not a robot box. A null out is accepted: the
  // call then succeeds without reading the setting.
  if (robot == nullptr) return S_FALSE;
  if (out != nullptr) *out = (robot->*get)();
  return S_OK;
}

// Takes no length limit, unlike SetKindText, which is given one for the fixed-size fields of the
// kind data.
HRESULT SetReplyText(Robot* robot, const std::string& text, void (Robot::*set)(const std::string&)) {
  if (robot == nullptr) return S_FALSE;
  (robot->*set)(text);
  return S_OK;
}

HRESULT ReplyFlag(Robot* robot, int32_t* out, int (Robot::*get)()) {
  if (robot == nullptr) return S_FALSE;
  // Any non-zero setting is reported as VARIANT_TRUE, which is -1 and not 1.
  if (out != nullptr) *out = (robot->*get)() != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The reverse of ReplyFlag: a caller's VARIANT_TRUE (-1) or any other non-zero value is stored as
// 1.
HRESULT SetReplyFlag(Robot* robot, int32_t value, void (Robot::*set)(int)) {
  if (robot == nullptr) return S_FALSE;
  (robot->*set)(value != 0 ? 1 : 0);
  return S_OK;
}

// One of two flags of a pair: the first for value 0, the second for 1.
// Decision: another value is refused and changes nothing (the pair is not
// cleared by a value that sets neither).
HRESULT SetFlagPair(Robot* robot, int32_t value, void (Robot::*first)(int), void (Robot::*second)(int)) {
  // Both tests come before the first setter, so a refused value leaves the pair as it was. Value 0
  // gives the flags 1 and 0, value 1 gives 0 and 1; they are never left equal.
  if (robot == nullptr || (value != 0 && value != 1)) return S_FALSE;
  (robot->*first)(value == 0 ? 1 : 0);
  (robot->*second)(value == 1 ? 1 : 0);
  return S_OK;
}

}  // namespace

// Two meanings of one name meet here: Robot() calls the member of CBox, while in
// &Robot::GetCommandFilePath the name before the colons can only be a type, so it is the alias
// above. Where a member declares a plain robot pointer it has to write CRobotMessageBox, because
// Robot alone would find the member function.
HRESULT CBox::get_CommandFilePath(std::string* pVal) {
  return Guarded("CommandFilePath", [&] { return KindText(Robot(), pVal, &Robot::GetCommandFilePath); });
}
HRESULT CBox::put_CommandFilePath(const std::string& newVal) {
  return Guarded("CommandFilePath",
                 [&] { return SetKindText(Robot(), newVal, kPathLimit, &Robot::SetCommandFilePath); });
}
HRESULT CBox::get_StartupPath(std::string* pVal) {
  return Guarded("StartupPath", [&] { return KindText(Robot(), pVal, &Robot::GetStartupPath); });
}
HRESULT CBox::put_StartupPath(const std::string& newVal) {
  return Guarded("StartupPath", [&] { return SetKindText(Robot(), newVal, kPathLimit, &Robot::SetStartupPath); });
}

// Export type T (0 one file per message) and include-header flag H: 1 is
// each with header, 2 each without, 3 one file with, 4 one file without.
HRESULT CBox::get_ExportMessagesType(EnumRobotExportMessageType* pVal) {
  CRobotMessageBox* robot = Robot();
  if (robot == nullptr) return S_FALSE;
  const bool single = robot->GetExportMessagesType() != 0;
  const bool header = robot->GetIncludeHeaderFlag() != 0;
  if (pVal != nullptr)
    *pVal = static_cast<EnumRobotExportMessageType>((single ? 3 : 1) + (header ? 0 : 1));
  return S_OK;
}
HRESULT CBox::put_ExportMessagesType(EnumRobotExportMessageType newVal) {
  CRobotMessageBox* robot = Robot();
  const int value = static_cast<int>(newVal);
  // The value is checked before either setter runs, so a refused one leaves both fields untouched.
  if (robot == nullptr || value < 0 || value > 4) return S_FALSE;
  if (value == 0) return S_OK;  // no choice made: nothing changes
  // Splits the choice into its two stored fields: 3 sets header 1 and type 1, 2 sets header 0 and
  // type 0. get_ExportMessagesType builds the same number from them again.
  robot->SetIncludeHeaderFlag(value == 1 || value == 3 ? 1 : 0);
  robot->SetExportMessagesType(value >= 3 ? 1 : 0);
  return S_OK;
}
HRESULT CBox::get_DeleteExportFileAfterCommand(int32_t* pVal) {
  return KindFlag(Robot(), pVal, &Robot::GetDeleteFilesAfterExecutionFlag);
}
HRESULT CBox::put_DeleteExportFileAfterCommand(int32_t newVal) {
  return SetKindFlag(Robot(), newVal, &Robot::SetDeleteFilesAfterExecutionFlag);
}
// The stored byte itself: 1 for a set flag.
HRESULT CBox::get_UseNTAccount(int32_t* pVal) { return KindNumber(Robot(), pVal, &Robot::GetUseAccountFlag); }
// Written as a flag but read back as a number, so callers should test the property for non-zero
// and not compare it with VARIANT_TRUE.
HRESULT CBox::put_UseNTAccount(int32_t newVal) { return SetKindFlag(Robot(), newVal, &Robot::SetUseAccountFlag); }
HRESULT CBox::get_NTAccount(std::string* pVal) {
  return Guarded("NTAccount", [&] { return KindText(Robot(), pVal, &Robot::GetAccountName); });
}
HRESULT CBox::put_NTAccount(const std::string& newVal) {
  return Guarded("NTAccount", [&] {
    // The limit comes from the field's own size, with one character left for the closing null, so
    // it follows if the field is resized.
    return SetKindText(Robot(), newVal, Robot::kAccountNameSize - 1, &Robot::SetAccountName);
  });
}
HRESULT CBox::get_NTPassword(std::string* pVal) {
  return Guarded("NTPassword", [&] { return KindText(Robot(), pVal, &Robot::GetAccountPassword); });
}
HRESULT CBox::put_NTPassword(const std::string& newVal) {
  return Guarded("NTPassword", [&] {
    return SetKindText(Robot(), newVal, Robot::kAccountPasswordSize - 1, &Robot::SetAccountPassword);
  });
}
// From here to MsgBody the texts live in the reply settings, not in the kind data, and so go
// through ReplyText and SetReplyText.
HRESULT CBox::get_MsgFrom(std::string* pVal) {
  return Guarded("MsgFrom", [&] { return ReplyText(Robot(), pVal, &Robot::GetMessageFrom); });
}
HRESULT CBox::put_MsgFrom(const std::string& newVal) {
  return Guarded("MsgFrom", [&] { return SetReplyText(Robot(), newVal, &Robot::SetMessageFrom); });
}
HRESULT CBox::get_MsgTo(std::string* pVal) {
  return Guarded("MsgTo", [&] { return ReplyText(Robot(), pVal, &Robot::GetMessageTo); });
}
HRESULT CBox::put_MsgTo(const std::string& newVal) {
  return Guarded("MsgTo", [&] { return SetReplyText(Robot(), newVal, &Robot::SetMessageTo); });
}
HRESULT CBox::get_MsgSubject(std::string* pVal) {
  return Guarded("MsgSubject", [&] { return ReplyText(Robot(), pVal, &Robot::GetMessageSubject); });
}
HRESULT CBox::put_MsgSubject(const std::string& newVal) {
  return Guarded("MsgSubject", [&] { return SetReplyText(Robot(), newVal, &Robot::SetMessageSubject); });
}
// Not the same switch as SendMsg further down: this one is part of the reply settings, SendMsg is
// a flag of the kind data. Setting one does not set the other.
HRESULT CBox::get_SendMsgBody(int32_t* pVal) {
  return Guarded("SendMsgBody", [&] { return ReplyFlag(Robot(), pVal, &Robot::GetSendMessage); });
}
HRESULT CBox::put_SendMsgBody(int32_t newVal) {
  return Guarded("SendMsgBody", [&] { return SetReplyFlag(Robot(), newVal, &Robot::SetSendMessage); });
}
HRESULT CBox::get_MsgBody(std::string* pVal) {
  return Guarded("MsgBody", [&] { return ReplyText(Robot(), pVal, &Robot::GetMessageBody); });
}
HRESULT CBox::put_MsgBody(const std::string& newVal) {
  return Guarded("MsgBody", [&] { return SetReplyText(Robot(), newVal, &Robot::SetMessageBody); });
}
HRESULT CBox::get_SendMsgAttachments(int32_t* pVal) {
  return Guarded("SendMsgAttachments", [&] { return ReplyFlag(Robot(), pVal, &Robot::GetSendFiles); });
}
HRESULT CBox::put_SendMsgAttachments(int32_t newVal) {
  return Guarded("SendMsgAttachments", [&] { return SetReplyFlag(Robot(), newVal, &Robot::SetSendFiles); });
}
HRESULT CBox::get_AttachmentPaths(std::vector<std::string>* pVal) {
  return Guarded("AttachmentPaths", [&] {
    CRobotMessageBox* robot = Robot();
    if (robot == nullptr) return S_FALSE;
    // Collected in a local list first, so the caller's list is replaced in one step and stays as
    // it was if building the copy throws.
    std::vector<std::string> paths;
    const int count = robot->NumberAttachments();
    for (int i = 0; i < count; ++i) {
      const char* path = robot->GetPath(i);
      // A missing path becomes an empty text instead of being skipped, so entry i of the result is
      // still attachment i of the robot.
      paths.emplace_back(path != nullptr ? path : "");
    }
    if (pVal != nullptr) *pVal = std::move(paths);
    return S_OK;
  });
}
HRESULT CBox::put_AttachmentPaths(const std::vector<std::string>& newVal) {
  return Guarded("AttachmentPaths", [&] {
    CRobotMessageBox* robot = Robot();
    if (robot == nullptr) return S_FALSE;
    // The new list replaces the old one; without this call the paths would be added to those
    // already there. An empty list therefore removes all attachments.
    robot->RemoveAttachments();
    for (const std::string& path : newVal) robot->AddPath(path);
    return S_OK;
  });
}
HRESULT CBox::get_Frequency(EnumRobotSchedule* pVal) {
  CRobotMessageBox* robot = Robot();
  if (robot == nullptr) return S_FALSE;
  if (pVal != nullptr) *pVal = static_cast<EnumRobotSchedule>(robot->GetScheduleType());
  return S_OK;
}
HRESULT CBox::put_Frequency(EnumRobotSchedule newVal) {
  const int value = static_cast<int>(newVal);
  // Relies on RobotOneTime being the lowest and RobotYearly the highest schedule value. A new kind
  // has to lie between them or it is refused here.
  if (value < static_cast<int>(EnumRobotSchedule::RobotOneTime) || value > static_cast<int>(EnumRobotSchedule::RobotYearly))
    return S_FALSE;
  return SetKindNumber(Robot(), value, &Robot::SetScheduleType);
}
// The day of the schedule date and the time of day of the schedule time.
HRESULT CBox::get_OnDayTime(DATE* pVal) {
  CRobotMessageBox* robot = Robot();
  if (robot == nullptr) return S_FALSE;
  // The schedule keeps two full date values, and each is used for one half only. With date
  // 45000.25 and time 0.75 the day is 45000 and the clock 18:00, which gives 45000.75.
  platform::DateTimeParts day, time;
  if (!platform::OleDateToParts(robot->GetScheduleDate(), day) ||
      !platform::OleDateToParts(robot->GetScheduleTime(), time))
    return S_FALSE;
  day.hour = time.hour;
  day.minute = time.minute;
  day.second = time.second;
  double value = 0;
  // The caller's value is written after this last conversion, so a failure leaves it unchanged.
  if (!platform::OleDateFromParts(day, value)) return S_FALSE;
  if (pVal != nullptr) pVal->value = value;
  return S_OK;
}
HRESULT CBox::put_OnDayTime(DATE newVal) {
  CRobotMessageBox* robot = Robot();
  platform::DateTimeParts check;
  // The parts are not used; the conversion only proves that the value is a valid date before it is
  // stored.
  if (robot == nullptr || !platform::OleDateToParts(newVal.value, check)) return S_FALSE;
  // The whole value goes into both fields. That is enough, because get_OnDayTime takes the day
  // from one and the time of day from the other.
  robot->SetScheduleDate(newVal.value);
  robot->SetScheduleTime(newVal.value);
  return S_OK;
}
// Only the arrival flag is read, so a robot with neither flag set reports OnSchedule, and one with
// both set reports OnMessageArrival.
HRESULT CBox::get_RuleEvent(EnumRobotRuleEvent* pVal) {
  CRobotMessageBox* robot = Robot();
  if (robot == nullptr) return S_FALSE;
  if (pVal != nullptr)
    *pVal = robot->GetOnArrivalFlag() != 0 ? EnumRobotRuleEvent::OnMessageArrival : EnumRobotRuleEvent::OnSchedule;
  return S_OK;
}
// Value 0 sets the arrival flag and clears the schedule flag, 1 does the opposite, and any other
// value gives S_FALSE.
HRESULT CBox::put_RuleEvent(EnumRobotRuleEvent newVal) {
  return SetFlagPair(Robot(), static_cast<int32_t>(newVal), &Robot::SetOnArrivalFlag, &Robot::SetOnScheduleFlag);
}
HRESULT CBox::get_RuleRunCommand(int32_t* pVal) { return KindFlag(Robot(), pVal, &Robot::GetRunCommandFlag); }
HRESULT CBox::put_RuleRunCommand(int32_t newVal) { return SetKindFlag(Robot(), newVal, &Robot::SetRunCommandFlag); }
// As with RuleEvent, one flag of the pair decides: without the finish flag the answer is
// CommandTime, whatever the time flag says.
HRESULT CBox::get_RuleWait(EnumRobotRuleWait* pVal) {
  CRobotMessageBox* robot = Robot();
  if (robot == nullptr) return S_FALSE;
  if (pVal != nullptr)
    *pVal = robot->GetWaitForFinishFlag() != 0 ? EnumRobotRuleWait::CommandFinish : EnumRobotRuleWait::CommandTime;
  return S_OK;
}
HRESULT CBox::put_RuleWait(EnumRobotRuleWait newVal) {
  return SetFlagPair(Robot(), static_cast<int32_t>(newVal), &Robot::SetWaitForFinishFlag, &Robot::SetWaitForTimeFlag);
}
HRESULT CBox::get_SendMsg(int32_t* pVal) { return KindFlag(Robot(), pVal, &Robot::GetSendMessageFlag); }
HRESULT CBox::put_SendMsg(int32_t newVal) { return SetKindFlag(Robot(), newVal, &Robot::SetSendMessageFlag); }
// Decision: the store keeps the wait as a span of days (the unit of the
// robot's trigger page and scheduler); the property is whole seconds both
// ways, and a negative wait is refused.
HRESULT CBox::get_RuleWaitSeconds(int32_t* pVal) {
  CRobotMessageBox* robot = Robot();
  if (robot == nullptr) return S_FALSE;
  // The half rounds to the nearest second. A wait of 90 is stored as 90 / 86400, which has no
  // exact binary form; if the product came back just under 90, a plain cast would give 89.
  if (pVal != nullptr) *pVal = static_cast<int32_t>(robot->GetRuleWaitTime() * kSecondsPerDay + 0.5);
  return S_OK;
}
HRESULT CBox::put_RuleWaitSeconds(int32_t newVal) {
  CRobotMessageBox* robot = Robot();
  if (robot == nullptr || newVal < 0) return S_FALSE;
  // For example 43200 seconds are stored as 0.5. Zero is accepted and stored as no wait at all.
  robot->SetRuleWaitTime(newVal / kSecondsPerDay);
  return S_OK;
}
