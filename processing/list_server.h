// processing/list_server.h - the list-server robot of the list-server boxes
// (joining and leaving lists, the member list, the moderator's commands by
// mail) and CSubscriptionProcessor, the command processor that turns
// SUBSCRIBE and UNSUBSCRIBE lines into administration commands.
// Contract: ListServerExecute runs on the route thread with the router's
// store; it keeps nothing between mails, changes the members and the list
// at once and answers with template mails from the program folder
// ("LServeResults.tpl", "LServeCmdError.tpl", "LServeReq.tpl",
// "LServeCmdRes.tpl", "LServeRecip.tpl"). Nothing throws.
#pragma once
#include <string>

#include "processing/mail_commands.h"

class CListMessageBox;
class CMessage;
class CMessageBox;
class CMessageEnvelope;
class CMessageStore;

// Reads the envelope's mail as list commands and answers; 1. The caller
// deletes the envelope afterwards.
int ListServerExecute(CMessageStore& store, CMessageBox& listServer, CMessageEnvelope& envelope);
// The list box that the first word of the command names (an address
// without domain is in the list server's domain); null when there is none.
// The caller releases it.
CListMessageBox* ListServerFindBox(CMessageStore& store, CMessageBox& listServer, const std::string& words);
// The error reply with the command mail attached; the composer's result.
int ListServerCommandError(CMessageStore& store, CMessageBox& listServer, CMessage& message,
                           const std::string& text);
// The list's member addresses mailed to the recipient; 1, or 0 when no
// message could be had.
int ListServerSendRecipients(CMessageStore& store, const std::string& recipient, CListMessageBox& list);

class CSubscriptionProcessor : public CRemoteAdminProcessor {
 public:
  // "SUBSCRIBE " and "UNSUBSCRIBE " with a list address join or leave the
  // current mail's sender; other lines are administration commands.
  int Execute(const std::string& line) override;
  // The texts of the open, add and remove results, each with a line feed.
  int ReportResult(int code, int error, const CommandValues& values) override;
};
