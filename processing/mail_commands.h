// processing/mail_commands.h - the command processors of administration by
// mail: CMailCommandProcessor (the session over the store: the box and
// domain a command opened, the administrator mark, and the command
// interpreter Execute), CRemoteAdminProcessor (the e-mail robot of the
// command boxes: the lines of one mail's text body in, a reply text out)
// and the helpers they share with the list-server robot.
// Contract: one processor belongs to the route thread that made it; it
// opens a store object of its own over the spool folder and releases every
// store object it obtained. A command's outcome is handed to ReportResult
// as (code, error, values); codes 1 to 19 have reply texts, the others only
// carry values. Nothing throws out of a public member.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/data_source.h"
#include "store/store_hold.h"

class CMessage;
class CMessageBox;
class CMessageDomain;
class CMessageStore;

// Errors of a result.
inline constexpr int kCommandOk = 0;
inline constexpr int kCommandNotFound = -1;
inline constexpr int kCommandRefused = -2;
inline constexpr int kCommandUnknown = -3;
// A command line longer than kCommandLineBytes (with its line end): it is
// answered as an error and not carried out.
inline constexpr int kCommandTooLong = -4;
// The longest command line, its CR LF counted.
inline constexpr unsigned kCommandLineBytes = 255;

// Result codes of the command table (the first value of each result).
enum CommandCode : int {
  kResultLogin = 1, kResultCreate = 2, kResultOpen = 3, kResultClose = 4, kResultSetPassword = 5,
  kResultSetName = 6, kResultSetArchive = 7, kResultUseAutoReply = 8, kResultAutoReplySubject = 9,
  kResultAutoReplyBody = 10, kResultSetForward = 11, kResultUseForward = 12, kResultDeleteOnForward = 13,
  kResultSetModerator = 14, kResultSetModerated = 15, kResultSetSubscribe = 16, kResultSetRestricted = 17,
  kResultAddMember = 18, kResultRemoveMember = 19, kResultMsgsIn = 20, kResultMsgsOut = 21,
  kResultUnknown = 22, kResultDisk = 23, kResultConnectionType = 24, kResultSmtpServer = 26,
  kResultSmtpTransport = 27, kResultPop3Server = 28, kResultPullwick = 29, kResultDomain = 31,
  kResultMailbox = 32, kResultGetPassword = 33, kResultGetArchive = 34, kResultGetUseAutoReply = 35,
  kResultGetAutoReplySubject = 36, kResultGetAutoReplyBody = 37, kResultGetForward = 38,
  kResultGetUseForward = 39, kResultGetName = 40, kResultGetUserId = 41, kResultGetModerator = 42,
  kResultGetModerated = 43, kResultGetSubscribe = 44, kResultGetRestricted = 45, kResultSetUserId = 46,
  kResultGetDeleteOnForward = 47, kResultGetUseQuota = 48, kResultGetQuotaMessages = 49,
  kResultGetQuotaDisk = 50, kResultUseQuota = 51, kResultSetQuotaMessages = 52, kResultSetQuotaDisk = 53,
  kResultDeleteBox = 54, kResultGetDomain = 55, kResultSetDomain = 56, kResultGetLocalBox = 57,
  kResultSetLocalBox = 58, kResultLogFile = 59, kResultLogLevel = 60, kResultLogToFile = 61,
  kResultLogFileType = 62, kResultSetLogLevel = 63, kResultSetLogToFile = 64, kResultSetLogFileType = 65,
  kResultSetQuotaSize = 66, kResultGetQuotaSize = 67,
};

// One value of a result: a number or a text.
class CommandValue {
 public:
  CommandValue(int v) : m_number(v) {}                                 // NOLINT
  CommandValue(unsigned v) : m_number(v) {}                            // NOLINT
  CommandValue(int64_t v) : m_number(static_cast<double>(v)) {}        // NOLINT
  CommandValue(double v) : m_number(v) {}                              // NOLINT
  CommandValue(std::string v) : m_text(std::move(v)), m_isText(true) {}  // NOLINT
  CommandValue(const char* v) : m_text(v), m_isText(true) {}           // NOLINT

  bool IsText() const { return m_isText; }
  double Number() const { return m_number; }
  // The text, or the number written out (integers without a fraction).
  std::string Text() const;
  bool operator==(const CommandValue& other) const = default;

 private:
  double m_number = 0;
  std::string m_text;
  bool m_isText = false;
};
using CommandValues = std::vector<CommandValue>;

// The texts of the status lights (0 connection type, 1 SMTP server, 2 SMTP
// transport, 3 POP3 server, 4 Pullwick) as the server shows them; false
// when there is none. Installed by the program.
enum class StatusItem { kConnectionType, kSmtpServer, kSmtpTransport, kPop3Server, kPullwick };
using CommandStatusSource = std::function<bool(StatusItem item, std::string& text)>;
void SetCommandStatusSource(CommandStatusSource source);
bool HasCommandStatusSource();

// One line of the source with its line end, at most kCommandLineBytes;
// 0 at the end. A longer line gives its first bytes with tooLong set, and
// the rest of it is read and dropped.
int ReadCommandLine(CHVDataSource& source, std::string& line, bool& tooLong);
// 1 when the keyword starts the line trimmed at both ends (ASCII case
// ignored); the line then becomes the text after the keyword, left-trimmed.
// Otherwise 0, the line unchanged. A keyword's trailing blank is part of it.
int MatchCommandKeyword(const char* keyword, std::string& line);
// The line as a reply may repeat it: the passwords of "ADMINISTRATOR",
// "OPEN MAILBOX" (after the comma) and "SET PASSWORD" replaced by asterisks,
// their line end kept; every other line unchanged.
std::string MaskCommandSecrets(const std::string& line);
// The reply text of a result (codes 1 to 19 and overlong lines), or "".
std::string RemoteAdminResultText(int code, int error, const CommandValues& values);
// "yes" or "no" in the language of the texts.
std::string LoadYesNoText(bool flag);
// 1 when the box has a password and the text is exactly it: an empty
// stored password never opens a box.
int IsBoxPassword(const CMessageBox& box, const std::string& text);

class CMailCommandProcessor {
 public:
  // Opens a store object over the spool folder.
  CMailCommandProcessor();
  virtual ~CMailCommandProcessor();
  CMailCommandProcessor(const CMailCommandProcessor&) = delete;
  CMailCommandProcessor& operator=(const CMailCommandProcessor&) = delete;

  // One line of the mail, as read with its line end; 0 at the end.
  virtual int ReadNextLine(std::string& line) = 0;
  virtual int ReportResult(int code, int error, const CommandValues& values) = 0;
  virtual int IsStopRequested() = 0;
  // Carries out one command line; 1 when a command matched and ran to its
  // end, 0 otherwise.
  virtual int Execute(const std::string& line);
  virtual int MatchCommand(const char* keyword, std::string& line) { return MatchCommandKeyword(keyword, line); }
  virtual void CheckStore();
  // Reads and runs every line until the end or a stop; 1.
  virtual int RunCommands();

  // The session with the mail: its text body's lines as commands. The
  // result of RunCommands, or 0 when the mail has attachments, no text
  // part, or cannot be opened.
  int ProcessMail(CMessage& message);
  // The box of the name in the domain (following a domain that passes its
  // unknown mail to another domain); null when there is none. The caller
  // releases it.
  CMessageBox* FindTargetBox(const std::string& boxName, const std::string& domainName);

  // Forgets the session: no box or domain open, logged out.
  void ResetSession();
  bool IsAdministrator() const { return m_isAdministrator != 0; }
  CMessageStore* GetStore() const { return m_store.get(); }
  CMessageBox* GetOpenBox() const { return m_box.get(); }

 protected:
  // Whether the line read last was longer than kCommandLineBytes.
  bool m_lastLineTooLong = false;
  StoreRootHold m_store;
  StoreHold<CMessageBox> m_box;
  StoreHold<CMessageDomain> m_domain;
  int m_isStoreReady = 0;
  int m_isAdministrator = 0;
  CMemDataSource m_body;
  CMessage* m_message = nullptr;  // the mail being processed (not owned)

 private:
  void CloseBox();
  int Login(const std::string& password);
  int Create(const std::string& argument, unsigned type);
  int DeleteById(const std::string& argument);
  int OpenById(const std::string& argument);
  int Open(const std::string& argument);
  // Rows that need an open box; -1 when none of them matched.
  int ExecuteBoxCommand(const std::string& line);
  int ExecuteTypedBoxCommand(const std::string& line);
  int ExecuteListCommand(const std::string& line);
  int ExecuteStatusCommand(const std::string& line);
  // Stores the open box through the open domain; 1, or 0 when refused
  // (logged here: most commands answer the same either way).
  int WriteBack();
  int SetAutoReplyBody();
  // The address of the peer that handed in the mail, when our own Received
  // line names it (network order); 0 when unknown.
  uint32_t MailPeerAddress();
};

class CRemoteAdminProcessor : public CMailCommandProcessor {
 public:
  CRemoteAdminProcessor();

  int ReadNextLine(std::string& line) override;
  int ReportResult(int code, int error, const CommandValues& values) override;
  int IsStopRequested() override { return m_stop; }

  // A fresh session: the base's, an empty reply and a clear stop flag.
  void ResetMail();
  const std::string& GetReplyText() const { return m_reply; }

 protected:
  int m_stop = 0;
  std::string m_reply;
  std::string m_resultPrefix;
  std::string m_echoPrefix;
};

// The system-box step of the router's pass: the mail of the mail-daemon
// boxes to their destination, the null boxes emptied, the command boxes
// read (with "RemoteAdmin" "UseEmail"), the list-server boxes handed to
// the list server, the postmaster boxes forwarded by `forwardPostmaster`
// (none: they keep their mail). The command mails go through `processor`
// when one is given, else through one made for the step.
void RouteServiceBoxes(CMessageStore& store, const std::function<void(CMessageBox&)>& forwardPostmaster,
                       CRemoteAdminProcessor* processor = nullptr);
