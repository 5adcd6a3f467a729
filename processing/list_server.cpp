// processing/list_server.cpp - the list-server robot and the subscription
// processor.
#include "processing/list_server.h"

#include <map>

#include "core/common/log_levels.h"
#include "core/common/token_string.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/message_parts.h"
#include "processing/message_text_reader.h"
#include "processing/store_composer.h"
#include "processing/system_messages.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/ml_members.h"

namespace {

// Carries out the commands in a mail to the list server and answers by mail. ListServerExecute
// opens the message and gives its text to a CListServerSession, whose Run takes it line by line;
// the command methods change the list's members and collect text, and Finish sends the results,
// the errors and the notices to moderators. The order of the lines matters, because an accepted
// MODERATOR line keeps its list open and gives its rights to the commands after it.
// CSubscriptionProcessor is a second way in, which turns a subscription line into the open, add or
// remove, and close commands of its base class.
constexpr unsigned kIdsListNotOpened = 528;
constexpr unsigned kIdsModeratorRefused = 772;
constexpr unsigned kIdsNoCommand = 773;
constexpr unsigned kIdsCommandRefused = 774;
constexpr unsigned kIdsJoined = 775;
constexpr unsigned kIdsLeft = 776;
constexpr unsigned kIdsModeratorNotice = 797;
constexpr unsigned kIdsLineTooLong = 1506;

std::string Format(unsigned id, std::initializer_list<platform::FormatArg> args) {
  return platform::FormatStringResource(id, args);
}

// The templates of the program folder.
constexpr const char* kResultsTemplate = "LServeResults.tpl";
constexpr const char* kErrorTemplate = "LServeCmdError.tpl";
constexpr const char* kRequestTemplate = "LServeReq.tpl";
constexpr const char* kNoticeTemplate = "LServeCmdRes.tpl";
constexpr const char* kRecipientsTemplate = "LServeRecip.tpl";

// The result of parsing is dropped here. Where a command depends on a valid address, the code
// parses it itself with 1 as the second argument and tests the result.
CAddress AddressOf(const std::string& text) {
  CAddress address;
  address.SetInternetEmailAddress(text, 0);
  return address;
}
CAddressArray OneRecipient(const std::string& text) {
  CAddressArray recipients;
  recipients.Add(AddressOf(text));
  return recipients;
}

std::string LowerCased(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can have for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Word n of the text split at blanks and commas (an empty word counts).
std::string Word(const std::string& text, int n) {
  CTokenString token(text.c_str());
  token.Trim();
  return token.GetToken(n, " ,").GetString();
}
// Word n, or when that is empty, field n split at commas only.
std::string WordOrField(const std::string& text, int n) {
  // For "talk, secret" word 1 is the empty one between comma and blank, so the text is split again
  // at commas alone; field 1 is then " secret", trimmed to "secret".
  std::string word = Word(text, n);
  if (!word.empty()) return word;
  CTokenString token(text.c_str());
  token.Trim();
  CTokenString field = token.GetToken(n, ',');
  field.Trim();
  return field.GetString();
}

// The state of one mail.
class CListServerSession {
 public:
  // The session keeps references, so store, box, envelope and message must outlive it. The reply
  // address is read once here and serves as the member's address and as the recipient of the
  // answers.
  CListServerSession(CMessageStore& store, CMessageBox& listServer, CMessageEnvelope& envelope, CMessage& message)
      : m_store(store), m_listServer(listServer), m_envelope(envelope), m_message(message),
        m_list(&store, nullptr), m_replyTo(message.GetInternetReplyTo()) {}

  // Runs every line of the body; false when the mail ended at once (a
  // refused CHANGE_MODERATOR, whose error went out already).
  bool Run(CHVDataSource& body);
  void Finish();

 private:
  // Stopped ends the whole mail, not just the line: Run returns false and the caller then leaves
  // out Finish.
  enum class Ended { Going, Stopped };
  Ended RunLine(const std::string& line);
  void Accept(const std::string& notice);
  void Refuse(unsigned id, std::initializer_list<platform::FormatArg> args) {
    m_errors += Format(id, args) + "\r\n";
  }
  void Notice(const std::string& text);
  // The list box of the command: the moderator's, or the one the first
  // word names. Null when there is none.
  CListMessageBox* ListFor(const std::string& words);
  void Moderator(const std::string& arg);
  void Join(const std::string& arg);
  void Leave(const std::string& arg);
  void Recipients(const std::string& arg);
  Ended ChangeModerator(const std::string& arg);
  void Ban(const std::string& arg);

  CMessageStore& m_store;
  CMessageBox& m_listServer;
  CMessageEnvelope& m_envelope;
  CMessage& m_message;
  // Holds the list of the current command. Without a moderator it is replaced by each command that
  // looks for a list; with one it stays the same until the next MODERATOR line.
  StoreHold<CListMessageBox> m_list;
  std::string m_replyTo;
  // Set together with a list in m_list, so while this is true the list is present.
  bool m_isModerator = false;
  // The line with its line end and the '>' characters removed, as it is quoted in results, errors
  // and notices.
  std::string m_line;
  std::string m_results;
  std::string m_errors;
  // Describes the last command alone. When an accepted line is followed by a refused one, the
  // sender gets the errors but no results mail.
  bool m_lastAccepted = false;
  // Tells a mail with refused or unanswered commands from one without any; just the latter gets
  // the "no command" answer.
  bool m_commandSeen = false;
  std::map<std::string, std::string> m_notices;  // moderator address -> text
};

bool CListServerSession::Run(CHVDataSource& body) {
  std::string line;
  bool tooLong = false;
  for (;;) {
    // A stopping server ends the reading but still returns true, so the commands done so far are
    // reported.
    if (IsServerStopping() != 0) return true;
    platform::SleepMs(0);
    if (ReadCommandLine(body, line, tooLong) == 0) return true;
    if (tooLong) {
      // A line over the bound is refused whole.
      m_commandSeen = true;
      Refuse(kIdsLineTooLong, {static_cast<int>(kCommandLineBytes)});
      continue;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Removes quote marks, so ">JOIN talk" from a quoted mail reads "JOIN talk". It takes the
    // character out of the whole line, so addresses in angle brackets lose their closing one too.
    std::erase(line, '>');
    if (RunLine(line) == Ended::Stopped) return false;
  }
}

CListServerSession::Ended CListServerSession::RunLine(const std::string& line) {
  m_line = line;
  std::string arg = line;
  auto match = [&](const char* keyword) {
    // The match changes its argument, so every attempt must begin with the full line again.
    arg = line;
    return MatchCommandKeyword(keyword, arg) != 0;
  };
  // The first keyword that matches wins. ADD, REMOVE and BAN are tried only for a moderator; from
  // others such a line is passed over like ordinary text, without an error.
  if (match("MODERATOR")) {
    Moderator(arg);
  } else if (match("SUBSCRIBE") || match("JOIN") || (m_isModerator && match("ADD"))) {
    Join(arg);
  } else if (match("UNSUBSCRIBE ") || match("LEAVE") || (m_isModerator && match("REMOVE"))) {
    Leave(arg);
  } else if (match("RECIPIENTS ") || match("REVIEW")) {
    Recipients(arg);
  } else if (match("CHANGE_MODERATOR ")) {
    return ChangeModerator(arg);
  } else if (m_isModerator && match("BAN")) {
    Ban(arg);
  }
  return Ended::Going;
}

void CListServerSession::Accept(const std::string& notice) {
  m_results += m_line + "\r\n";
  // An empty notice records the line as done without telling the moderator.
  if (!notice.empty()) Notice(notice);
  m_lastAccepted = true;
}

void CListServerSession::Notice(const std::string& text) {
  // The lowest bit of the setting turns the notices on. The list must still be held at this point,
  // so callers release it after Accept.
  if (!m_list || (m_list->GetModeratorNotify() & 1) == 0) return;
  // Notices for the same moderator are joined under one address, so that a mail with ten commands
  // leads to one notice.
  std::string& entry = m_notices[m_list->GetOwnerAddress()];
  entry += text + "\r\n";
}

CListMessageBox* CListServerSession::ListFor(const std::string& words) {
  // A moderator's commands carry no list name: in "ADD address" the first word is already the
  // member, so the words must not be used to look for a list.
  if (m_isModerator) return m_list.get();
  m_list.Reset(ListServerFindBox(m_store, m_listServer, words));
  return m_list.get();
}

void CListServerSession::Moderator(const std::string& arg) {
  m_commandSeen = true;
  m_lastAccepted = false;
  // An earlier moderator's rights end before the new line is checked, so a failed second MODERATOR
  // line leaves the rest of the mail without rights.
  m_isModerator = false;
  m_list.Reset(ListServerFindBox(m_store, m_listServer, arg));
  // Word 0 names the list and word 1 is the password, also when a comma and a blank stand between
  // them.
  const std::string password = WordOrField(arg, 1);
  // An empty stored password never makes a moderator.
  if (m_list && IsBoxPassword(*m_list, password) != 0) {
    m_isModerator = true;
    Accept(Format(kIdsModeratorNotice, {m_message.GetWhoFrom(), m_list->GetInternetEmailAddress(), m_line}));
    return;
  }
  m_list.Reset();
  Refuse(kIdsModeratorRefused, {"MODERATOR", m_line});
}

void CListServerSession::Join(const std::string& arg) {
  m_commandSeen = true;
  m_lastAccepted = false;
  CListMessageBox* list = ListFor(arg);
  if (list == nullptr) {
    Refuse(kIdsCommandRefused, {"SUBSCRIBE", "JOIN", m_line});
    return;
  }
  // The word digest stands second in both forms: after the list name for an ordinary sender, after
  // the member's address for a moderator.
  const bool digest = LowerCased(Word(arg, 1)) == "digest";
  if (!m_isModerator) {
    // A list closed to subscription adds no error text; the command simply isn't accepted.
    if (list->GetAllowSubscribeStatus() == 0) {
      m_list.Reset();
      return;
    }
    // On a list that needs approval the request goes to the owner as a ready ADD command. The
    // owner's own request skips this step, whatever the case of the letters.
    if (list->GetReqAuthSubscribeStatus() != 0 && LowerCased(m_replyTo) != LowerCased(list->GetOwnerAddress())) {
      // The display name of the address the reply goes to.
      std::string field = m_message.GetFromInternetHeader("Reply-To:");
      if (field.empty()) field = m_message.GetFromInternetHeader("From:");
      const CAddress sender = AddressOf(field);
      const std::string word = digest ? "DIGEST" : "";
      const std::string name = sender.GetName();
      // The name is left out when it is empty or merely repeats the address, so a digest request
      // then reads "ADD address DIGEST".
      const std::string request = !name.empty() && name != sender.GetInternetEmailAddress()
                                      ? "ADD " + m_replyTo + " " + name + " " + word
                                      : "ADD " + m_replyTo + " " + word;
      CMessageTextReader text = ReadProgramTemplate(kRequestTemplate);
      SendTemplateMessage(&m_store, *m_listServer.GetAddress(), OneRecipient(list->GetOwnerAddress()), text, list,
                          nullptr, request.c_str(), true, kEnvelopeTypeServerNotice);
      // The sender sees the line among the results although the member is not stored yet. The
      // notice is empty because the owner has just been sent the request itself.
      Accept(std::string());
      return;
    }
  }
  StoreHold<CMLMembers> members(&m_store, list->GetMemberProvider());
  if (members) {
    // An ordinary sender can enter just the address its replies go to; a moderator names any
    // address.
    const std::string text = m_isModerator ? Word(arg, 0) : m_replyTo;
    CAddress address;
    if (address.SetInternetEmailAddress(text, 1) != 0) {
      // A banned member stays banned; a member keeps its message format.
      CMLMember member;
      member.SetAddress(address);
      // Update would overwrite the restriction, so for a known member the stored value is kept and
      // joining again does not lift a ban. A new member has nothing stored and starts with 0.
      member.SetRestricted(members->Find(address.GetInternetEmailAddress()) != nullptr ? CMLMember::kKeepStored : 0);
      member.SetDigestFormat(digest ? 1 : 0);
      member.SetMessageFormat(CMLMember::kKeepStored);
      if (members->Update(member) != 0) {
        Accept(Format(kIdsJoined, {list->GetInternetEmailAddress(), address.GetInternetEmailAddress()}));
      } else {
        Refuse(kIdsCommandRefused, {"SUBSCRIBE", "JOIN", m_line});
      }
    } else {
      Refuse(kIdsCommandRefused, {"SUBSCRIBE", "JOIN", m_line});
    }
  }
  // The member store was opened through the list, so it is released before the list may go in the
  // next line.
  members.Reset();
  if (!m_isModerator) m_list.Reset();
}

void CListServerSession::Leave(const std::string& arg) {
  m_commandSeen = true;
  m_lastAccepted = false;
  CListMessageBox* list = ListFor(arg);
  if (list == nullptr) {
    Refuse(kIdsCommandRefused, {"UNSUBSCRIBE", "LEAVE", m_line});
    return;
  }
  StoreHold<CMLMembers> members(&m_store, list->GetMemberProvider());
  if (members) {
    // Leaving goes by the From address, while joining goes by the reply address.
    const std::string text = m_isModerator ? Word(arg, 0) : m_message.GetInternetFrom();
    CAddress address;
    // Decision: a member leaves only when it was listed; a banned member
    // cannot leave by itself, the moderator removes it.
    if (address.SetInternetEmailAddress(text, 1) != 0 &&
        members->Delete(address.GetInternetEmailAddress(), m_isModerator ? 1 : 0) != 0) {
      Accept(Format(kIdsLeft, {list->GetInternetEmailAddress(), address.GetInternetEmailAddress()}));
    } else {
      Refuse(kIdsCommandRefused, {"UNSUBSCRIBE", "LEAVE", m_line});
    }
  }
  members.Reset();
  if (!m_isModerator) m_list.Reset();
}

void CListServerSession::Recipients(const std::string& arg) {
  m_commandSeen = true;
  m_lastAccepted = false;
  CListMessageBox* list = ListFor(arg);
  // A list that doesn't allow the command refuses its moderator as well; the second setting limits
  // it to moderators.
  if (list == nullptr || list->GetAllowRecipientsStatus() == 0 ||
      (list->GetReqAuthRecipientsStatus() != 0 && !m_isModerator)) {
    Refuse(kIdsCommandRefused, {"RECIPIENTS", "REVIEW", m_line});
    return;
  }
  // The member list goes out at once as a mail of its own. The command isn't marked as accepted,
  // so it brings no results mail, and the notice is filed directly.
  ListServerSendRecipients(m_store, m_replyTo, *list);
  Notice(Format(kIdsModeratorNotice, {m_message.GetWhoFrom(), list->GetInternetEmailAddress(), m_line}));
}

CListServerSession::Ended CListServerSession::ChangeModerator(const std::string& arg) {
  m_commandSeen = true;
  CAddress owner;
  // Needs an accepted MODERATOR line earlier in the mail, a list that allows the change, and a
  // valid new address.
  if (m_isModerator && m_list && m_list->GetAllowChangeModeratorStatus() != 0 &&
      owner.SetInternetEmailAddress(Word(arg, 0), 1) != 0) {
    m_list->SetOwnerAddress(owner.GetInternetEmailAddress());
    if (!m_store.ReplaceBox(m_list.get())) {
      // Not stored: the command is answered as refused, never as done.
      LogWrite(kLogError, "The new moderator of list " + m_list->GetInternetEmailAddress() + " cannot be stored");
      ListServerCommandError(m_store, m_listServer, m_message, Format(kIdsModeratorRefused, {"CHANGE_MODERATOR", m_line}));
      // Stopping leaves out Finish, so results, errors and notices gathered from earlier lines are
      // not sent. What those lines changed in the store remains.
      return Ended::Stopped;
    }
    // The owner has been replaced already, so the notice is filed under the new moderator's
    // address.
    Accept(Format(kIdsModeratorNotice, {m_message.GetWhoFrom(), m_list->GetInternetEmailAddress(), m_line}));
    return Ended::Going;
  }
  ListServerCommandError(m_store, m_listServer, m_message, Format(kIdsModeratorRefused, {"CHANGE_MODERATOR", m_line}));
  return Ended::Stopped;
}

void CListServerSession::Ban(const std::string& arg) {
  m_commandSeen = true;
  m_lastAccepted = false;
  const std::string text = WordOrField(arg, 0);
  if (!m_list || text.empty()) {
    Refuse(kIdsModeratorRefused, {"BAN", m_line});
    return;
  }
  StoreHold<CMLMembers> members(&m_store, m_list->GetMemberProvider());
  if (!members) return;
  CAddress address;
  if (address.SetInternetEmailAddress(text, 1) == 0) {
    Refuse(kIdsModeratorRefused, {"BAN", m_line});
    return;
  }
  CMLMember member;
  member.SetAddress(address);
  // There is no check that the address is a member: banning an unknown one stores it as a
  // restricted member, which also blocks a later JOIN.
  member.SetRestricted(1);
  member.SetDigestFormat(CMLMember::kKeepStored);
  member.SetMessageFormat(CMLMember::kKeepStored);
  if (members->Update(member) == 0) {
    Refuse(kIdsModeratorRefused, {"BAN", m_line});
    return;
  }
  Accept(Format(kIdsModeratorNotice, {m_message.GetWhoFrom(), m_list->GetInternetEmailAddress(), m_line}));
}

void CListServerSession::Finish() {
  // Covers mails without any known keyword, and also those whose body was not read because they
  // could not be opened or had attachments.
  if (!m_commandSeen) {
    ListServerCommandError(m_store, m_listServer, m_message, platform::LoadStringResource(kIdsNoCommand));
  } else if (m_lastAccepted) {
    // Decision: the command mail goes along, so that an automatic mail gets
    // no results either.
    CMessageTextReader text = ReadProgramTemplate(kResultsTemplate);
    SendTemplateMessage(&m_store, *m_listServer.GetAddress(), OneRecipient(m_replyTo), text, m_list.get(),
                        &m_envelope, m_results.c_str(), true, kEnvelopeTypeServerNotice);
  }
  // Errors go out as a separate mail, independent of the results, so one command mail can bring
  // two answers.
  if (!m_errors.empty()) ListServerCommandError(m_store, m_listServer, m_message, m_errors);
  for (const auto& [moderator, notice] : m_notices) {
    // A moderator who sent the commands is answered by the results mail and needs no notice about
    // its own doing.
    if (moderator == m_replyTo) continue;
    CMessageTextReader text = ReadProgramTemplate(kNoticeTemplate);
    SendTemplateMessage(&m_store, *m_listServer.GetAddress(), OneRecipient(moderator), text, nullptr, &m_envelope,
                        notice.c_str(), true, kEnvelopeTypeServerNotice);
  }
  // Released last, because the results template above still uses the list.
  m_list.Reset();
}

}  // namespace

// Finds the list box named by the first word, or returns null. The caller owns the box it gets and
// must release it, which the session does by putting it into its StoreHold.
CListMessageBox* ListServerFindBox(CMessageStore& store, CMessageBox& listServer, const std::string& words) {
  try {
    const std::string first = Word(words, 0);
    if (first.empty()) return nullptr;
    CAddress address;
    if (address.SetInternetEmailAddress(first, 0) == 0) return nullptr;
    std::string domainName = address.GetDomainName();
    // A name without a domain, such as "talk", is looked for in the list server's own domain.
    if (domainName.empty()) domainName = LowerCased(listServer.GetDomainName());
    StoreHold<CMessageDomain> domain(&store, store.FindDomain(domainName));
    if (!domain) return nullptr;
    StoreHold<CMessageBox> box(&store, domain->FindBox(address.GetBox()));
    // The type check is what makes the static_cast below valid; boxes of other kinds are released
    // here and count as not found.
    if (!box || box->GetType() != kBoxTypeList) return nullptr;
    return static_cast<CListMessageBox*>(box.Release());
  } catch (...) {
    return nullptr;
  }
}

int ListServerCommandError(CMessageStore& store, CMessageBox& listServer, CMessage& message,
                           const std::string& text) {
  // Decision: an automatic mail (a robot's answer, a bounce) gets no error
  // reply, so two robots never answer each other without end.
  if (message.IsAutoSubmitted() != 0) return 1;
  CStoreComposer composer(store);
  CMessageTextReader reply = ReadProgramTemplate(kErrorTemplate);
  return SendTemplateWithForward(composer, reply.Source(), *listServer.GetAddress(),
                                 OneRecipient(message.GetInternetReplyTo()), &listServer, &message, text.c_str(),
                                 kEnvelopeTypeServerNotice);
}

int ListServerSendRecipients(CMessageStore& store, const std::string& recipient, CListMessageBox& list) {
  try {
    CMessageTextReader text = ReadProgramTemplate(kRecipientsTemplate);
    const CAddress sender = *list.GetAddress();
    const CAddressArray recipients = OneRecipient(recipient);
    if (text.Expand(&list, nullptr, nullptr, &sender, &recipients, nullptr) == 0) return 1;
    std::string body;
    // The template's text comes first and the addresses follow it, one on each line.
    text.ReadBody(body);
    StoreHold<CMLMembers> members(&store, list.GetMemberProvider());
    if (members) {
      // No member is filtered out, so banned members and those on vacation are listed too.
      for (CMLMember* member = members->GetFirst(); member != nullptr; member = members->GetNext()) {
        body += member->GetAddress().GetInternetEmailAddress() + "\r\n";
      }
    }
    members.Reset();
    CStoreComposer composer(store);
    CMemDataSource source(body);
    return ComposeAndQueueMessage(composer, sender, recipients, text.GetFirstLine(), source, nullptr,
                                  kEnvelopeTypeServerNotice) != 0
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

// Returns 1 on every path, also for a missing message or after an exception, so the result doesn't
// tell whether the commands succeeded.
int ListServerExecute(CMessageStore& store, CMessageBox& listServer, CMessageEnvelope& envelope) {
  try {
    StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
    if (!message) return 1;
    CListServerSession session(store, listServer, envelope, *message);
    bool ran = true;
    if (message->Open() != 0) {
      CMemDataSource body;
      // Just a mail without attachment parts is read for commands. Others leave the session
      // untouched, and Finish then answers that no command was found.
      if (!HasAttachmentParts(*message) && message->GetMessageBodyText(body) == kMimeOk) {
        body.SeekToBegin();
        ran = session.Run(body);
      }
      message->EmptyAttachmentList();
      message->Close();
    }
    if (ran) session.Finish();
  } catch (...) {
    LogWrite(kLogError, "A list-server mail could not be read to its end");
  }
  return 1;
}

// ---- the subscription processor

int CSubscriptionProcessor::Execute(const std::string& line) {
  try {
    std::string arg = line;
    const bool joins = MatchCommand("SUBSCRIBE ", arg) != 0;
    // The failed match may have changed the argument, so the second keyword has to start from the
    // whole line.
    if (!joins) arg = line;
    if (!joins && MatchCommand("UNSUBSCRIBE ", arg) == 0) return CMailCommandProcessor::Execute(line);
    // The administrator flag spares the list's password for this open only.
    const int wasAdministrator = m_isAdministrator;
    m_isAdministrator = 1;
    const int opened = CMailCommandProcessor::Execute("OPEN MAILBOX " + arg);
    m_isAdministrator = wasAdministrator;
    // An UNSUBSCRIBE whose box cannot be opened is passed on to the base class as an ordinary
    // command; a SUBSCRIBE ends here.
    if (opened == 0) return joins ? 0 : CMailCommandProcessor::Execute(line);
    auto* list = dynamic_cast<CListMessageBox*>(m_box.get());
    // Joining needs a list that allows it and asks for no approval, since nobody is asked on this
    // path. Leaving needs the permission alone, and a box that is no list is turned down for both.
    const bool allowed = list != nullptr && (joins ? list->GetAllowSubscribeStatus() != 0 &&
                                                         list->GetReqAuthSubscribeStatus() == 0
                                                   : list->GetAllowUnsubscribeStatus() != 0);
    if (!allowed) return 0;
    const std::string sender = m_message != nullptr ? m_message->GetInternetReplyTo() : std::string();
    // The member is the mail's reply address and not a word of the line, so a sender can't
    // subscribe or remove somebody else by naming them.
    const int result = CMailCommandProcessor::Execute((joins ? "ADD " : "REMOVE ") + sender);
    CMailCommandProcessor::Execute("CLOSE MAILBOX");
    return result;
  } catch (...) {
    return 0;
  }
}

int CSubscriptionProcessor::ReportResult(int code, int error, const CommandValues& values) {
  // A failed login ends the processing, so the commands after it are not carried out.
  if (code == kResultLogin && error != kCommandOk) m_stop = 1;
  std::string text;
  // Texts exist for a box that isn't found or is refused and for adding or removing a member.
  // Other results leave the text empty and add just a line end to the reply.
  if (code == kResultOpen && (error == kCommandNotFound || error == kCommandRefused)) {
    text = platform::LoadStringResource(kIdsListNotOpened);
  } else if (code == kResultAddMember || code == kResultRemoveMember) {
    text = RemoteAdminResultText(code, error, values);
  }
  m_reply += text + "\n";
  return 1;
}
