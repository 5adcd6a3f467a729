// processing/remote_admin.cpp - the e-mail robot of the command boxes
// (CRemoteAdminProcessor: the mail's lines in, the reply text out) and the
// router's system-box step.
#include <cstring>
#include <memory>

#include "core/common/log_levels.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/list_server.h"
#include "processing/mail_commands.h"
#include "processing/store_composer.h"
#include "processing/system_messages.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/message_store.h"

namespace {

constexpr unsigned kIdsResultPrefix = 108;
constexpr unsigned kIdsEchoPrefix = 109;
constexpr unsigned kIdsReplySubject = 538;
constexpr unsigned kIdsMailDaemonToItself = 1102;
constexpr unsigned kIdsMailDaemonNoTarget = 4040;
constexpr unsigned kIdsLineTooLong = 1506;

std::string Text(unsigned id) { return platform::LoadStringResource(id); }

}  // namespace

// Gives the sentence for one result, or an empty string when the reply should show no result line.
// The order of the tests matters: login, create, open and the member commands have texts of their
// own for some failures, so they are handled before the general return on error.
std::string RemoteAdminResultText(int code, int error, const CommandValues& values) {
  // Results carry different numbers of values. An index past the end reads as 0 or as empty text,
  // so the branches below need no size checks.
  auto number = [&](std::size_t i) { return i < values.size() ? values[i].Number() : 0.0; };
  auto text = [&](std::size_t i) { return i < values.size() ? values[i].Text() : std::string(); };
  auto yesNo = [&](std::size_t i) { return LoadYesNoText(number(i) != 0); };
  auto format = [](unsigned id, std::initializer_list<platform::FormatArg> args) {
    return platform::FormatStringResource(id, args);
  };
  const double a = number(0);
  if (code == kResultUnknown && error == kCommandTooLong) return format(kIdsLineTooLong, {text(0)});
  if (code == kResultLogin) {
    // A first value of 0 with kCommandOk still means no login and gives 537. A kCommandRefused
    // result gives no text here.
    if (error == kCommandOk) return Text(a != 0 ? 621 : 537);
    if (error == kCommandNotFound) return Text(617);
    return {};
  }
  if ((code == kResultCreate || code == kResultOpen) && error == kCommandNotFound) return Text(122);
  if (code == kResultCreate && error == kCommandOk) {
    const bool made = number(1) != 0;
    // A refusal whose reason is known says it.
    const bool told = !made && !text(3).empty();
    if (a == kBoxTypeUser) return told ? format(658, {text(2), text(3)}) : format(made ? 625 : 654, {text(2)});
    if (a == kBoxTypeAlias) return told ? format(659, {text(2), text(3)}) : format(made ? 652 : 653, {text(2)});
    return {};
  }
  if (code == kResultOpen) {
    if (error == kCommandOk) return format(number(1) != 0 ? 626 : 667, {text(2)});
    if (error == kCommandRefused && a == 3) return Text(1505);
    if (error == kCommandRefused && a == -4) return Text(598);
    return {};
  }
  if ((code == kResultAddMember || code == kResultRemoveMember) && error != kCommandOk) {
    return (error == kCommandNotFound || error == kCommandRefused) && a == -2 ? Text(664) : std::string();
  }
  if (error != kCommandOk) return {};
  // Closing and the two member commands come before the test for a zero first value: closing has
  // one text whatever that value is, and the member commands have a text for 0 too.
  if (code == kResultClose) return format(627, {text(1)});
  if (code == kResultAddMember) return format(a != 0 ? 622 : 641, {text(2), text(1)});
  if (code == kResultRemoveMember) return format(a != 0 ? 624 : 642, {text(2), text(1)});
  if (a == 0) return {};
  switch (code) {
    case kResultSetPassword: return Text(628);
    case kResultSetName: return Text(629);
    case kResultSetArchive: return Text(630);
    case kResultUseAutoReply: return format(631, {yesNo(1)});
    case kResultAutoReplySubject: return Text(632);
    case kResultAutoReplyBody: return Text(633);
    case kResultSetForward: return format(634, {text(1)});
    case kResultUseForward: return format(635, {yesNo(1)});
    case kResultDeleteOnForward: return format(636, {yesNo(1)});
    case kResultSetModerator: return format(637, {text(1), text(2)});
    case kResultSetModerated: return format(638, {yesNo(1)});
    case kResultSetSubscribe: return format(639, {yesNo(1)});
    case kResultSetRestricted: return format(640, {yesNo(1)});
    // Results without a text, such as those of the GET commands, leave just the echoed line in the
    // reply.
    default: return {};
  }
}

CRemoteAdminProcessor::CRemoteAdminProcessor()
    : m_resultPrefix(Text(kIdsResultPrefix)), m_echoPrefix(Text(kIdsEchoPrefix)) {}

// One processor serves many mails, so this must run before each of them. Otherwise the login, the
// open box, the reply text or the stop flag of the mail before would carry over.
void CRemoteAdminProcessor::ResetMail() {
  ResetSession();
  m_reply.clear();
  m_stop = 0;
}

// Fetches the next line for the session and adds its echo to the reply on the way. Returns 0 at
// the end of the body. Blank lines are handed on but not echoed.
int CRemoteAdminProcessor::ReadNextLine(std::string& line) {
  // A line over the bound: none of it is taken for a command.
  if (ReadCommandLine(m_body, line, m_lastLineTooLong) == 0) return 0;
  if (!line.empty() && line[0] != '\r') {
    // The reply repeats the line, never a password in it.
    m_reply += m_echoPrefix + MaskCommandSecrets(line);
    // The last line of a mail may lack its line end, and a line over the bound gets one as well,
    // so that the result text starts on a new line.
    if (m_lastLineTooLong || line.back() != '\n') m_reply += "\r\n";
  }
  return 1;
}

int CRemoteAdminProcessor::ReportResult(int code, int error, const CommandValues& values) {
  // A refused login ends the mail: passwords are not tried line by line.
  if (code == kResultLogin && (error == kCommandNotFound || error == kCommandRefused)) m_stop = 1;
  const std::string text = RemoteAdminResultText(code, error, values);
  if (!text.empty()) m_reply += m_resultPrefix + text + "\r\n";
  return 1;
}

// ---- the system-box step

namespace {

// Calls visit for every box of the type in every domain; each is released
// after its turn.
template <typename Visit>
void ForEachSystemBox(CMessageStore& store, unsigned type, Visit visit) {
  platform::SleepMs(0);
  // The hold is reused: GetNextBox is given the same box object for the next step, so visit must
  // not keep a reference to it after its turn.
  StoreHold<CMessageBox> box(&store, store.GetFirstBox(type));
  if (!box) return;
  do {
    if (IsServerStopping() != 0) return;
    platform::SleepMs(0);
    visit(*box);
  } while (store.GetNextBox(type, box.get()) != 0);
}

// Calls visit for the first envelope of the box, again and again, until
// it holds none or visit leaves the envelope where it is (false).
template <typename Visit>
void DrainBox(CMessageStore& store, CMessageBox& box, Visit visit) {
  // The first envelope is fetched anew each round, so visit must take it out of the box before it
  // returns true; otherwise the same envelope would come up for ever. A false ends the box, it
  // does not skip to the next envelope.
  for (;;) {
    if (IsServerStopping() != 0) return;
    platform::SleepMs(0);
    StoreHold<CMessageEnvelope> envelope(&store, box.GetFirstEnvelope());
    if (!envelope || !visit(*envelope)) return;
  }
}

void RouteMailDaemonBox(CMessageStore& store, CMessageBox& box) {
  // Looks for mail first, so an empty box with no usable destination writes no error to the log.
  StoreHold<CMessageEnvelope> first(&store, box.GetFirstEnvelope());
  if (!first) return;
  first.Reset();
  // The box keeps its destination where an alias box keeps it.
  double targetId = 0;
  std::memcpy(&targetId, box.GetData() + kAliasDestinationOffset, sizeof targetId);
  StoreHold<CMessageBox> target(&store, store.FindBox(targetId));
  if (!target) {
    LogWriteForThread(platform::CurrentThreadId(), kLogError,
                      platform::FormatStringResource(kIdsMailDaemonNoTarget, {box.GetInternetEmailAddress()}));
    return;
  }
  // Moving an envelope into the box it came from would never empty the box, and DrainBox would not
  // end.
  if (target->GetID() == box.GetID()) {
    LogWriteForThread(platform::CurrentThreadId(), kLogError,
                      platform::FormatStringResource(kIdsMailDaemonToItself, {box.GetInternetEmailAddress()}));
    return;
  }
  DrainBox(store, box, [&](CMessageEnvelope& envelope) { return box.MoveEnvelope(&envelope, target.get()) == 1; });
}

void RouteCommandBox(CMessageStore& store, CMessageBox& box, CRemoteAdminProcessor& processor) {
  CStoreComposer composer(store);
  DrainBox(store, box, [&](CMessageEnvelope& envelope) {
    // A message that cannot be loaded is passed over like an automatic one, and its envelope is
    // deleted below.
    StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
    // Decision: an automatic mail (a reply of this robot that came back, a
    // bounce) is no command mail: it is neither read nor answered, so no
    // reply can feed on itself.
    if (message && message->IsAutoSubmitted() == 0) {
      processor.ResetMail();
      processor.ProcessMail(*message);
      // Ends the login and the open box before the reply goes out. The reply text outlives this,
      // since ResetMail is what clears it.
      processor.ResetSession();
      if (!processor.GetReplyText().empty()) {
        const std::string replyTo = message->GetInternetReplyTo();
        if (SendTextMessage(composer, replyTo, box.GetInternetEmailAddress(), Text(kIdsReplySubject),
                            processor.GetReplyText(), kEnvelopeTypeServerNotice) == 0) {
          // The envelope is deleted even so: the commands have been carried out, and a mail left
          // here would run them again at the next pass.
          LogWrite(kLogError, "The reply to the command mail of " + replyTo + " could not be written");
        }
      }
    }
    // Gives the message back before the envelope it was loaded through is deleted.
    message.Reset();
    return box.DeleteEnvelope(&envelope) == 1;
  });
}

}  // namespace

void RouteServiceBoxes(CMessageStore& store, const std::function<void(CMessageBox&)>& forwardPostmaster,
                       CRemoteAdminProcessor* processor) {
  try {
    // The mail-daemon boxes come before the null boxes, so mail they move into a null box can be
    // deleted in the same call.
    ForEachSystemBox(store, kBoxTypeMailDaemon, [&](CMessageBox& box) { RouteMailDaemonBox(store, box); });
    ForEachSystemBox(store, kBoxTypeNull, [&](CMessageBox& box) {
      DrainBox(store, box, [&](CMessageEnvelope& envelope) { return box.DeleteEnvelope(&envelope) == 1; });
    });
    // Read at every call. While the setting is 0 the command boxes are not touched and their mail
    // waits.
    if (SettingNumber("RemoteAdmin", "UseEmail") != 0) {
      std::unique_ptr<CRemoteAdminProcessor> own;
      // Without a processor from the caller, one is made for this call and shared by the command
      // boxes; it lives to the end of this block.
      if (processor == nullptr) {
        own = std::make_unique<CRemoteAdminProcessor>();
        processor = own.get();
      }
      ForEachSystemBox(store, kBoxTypeCommand, [&](CMessageBox& box) { RouteCommandBox(store, box, *processor); });
    }
    ForEachSystemBox(store, kBoxTypeListServer, [&](CMessageBox& box) {
      DrainBox(store, box, [&](CMessageEnvelope& envelope) {
        ListServerExecute(store, box, envelope);
        return box.DeleteEnvelope(&envelope) == 1;
      });
    });
    if (forwardPostmaster) {
      ForEachSystemBox(store, kBoxTypePostmaster, [&](CMessageBox& box) { forwardPostmaster(box); });
    }
  } catch (...) {
    // An exception skips the boxes and box kinds that were still to come in this call. It is
    // logged and does not reach the caller.
    LogWrite(kLogError, "The system boxes could not be walked to their end");
  }
}
