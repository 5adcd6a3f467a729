// automation/robot_box.cpp - (in progress)
#include "automation/box_object_internal.h"

HRESULT CBox::get_CommandFilePath(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_CommandFilePath(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_StartupPath(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_StartupPath(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_ExportMessagesType(EnumRobotExportMessageType* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_ExportMessagesType(EnumRobotExportMessageType /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_DeleteExportFileAfterCommand(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_DeleteExportFileAfterCommand(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_UseNTAccount(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_UseNTAccount(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_NTAccount(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_NTAccount(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_NTPassword(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_NTPassword(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_MsgFrom(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_MsgFrom(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_MsgTo(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_MsgTo(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_MsgSubject(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_MsgSubject(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_SendMsgBody(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_SendMsgBody(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_MsgBody(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_MsgBody(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_SendMsgAttachments(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_SendMsgAttachments(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_AttachmentPaths(std::vector<std::string>* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_AttachmentPaths(const std::vector<std::string>& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_Frequency(EnumRobotSchedule* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_Frequency(EnumRobotSchedule /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_OnDayTime(DATE* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_OnDayTime(DATE /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_RuleEvent(EnumRobotRuleEvent* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_RuleEvent(EnumRobotRuleEvent /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_RuleRunCommand(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_RuleRunCommand(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_RuleWait(EnumRobotRuleWait* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_RuleWait(EnumRobotRuleWait /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_SendMsg(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_SendMsg(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_RuleWaitSeconds(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_RuleWaitSeconds(int32_t /*newVal*/) { return E_NOTIMPL; }
