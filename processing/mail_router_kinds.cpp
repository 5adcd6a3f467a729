// processing/mail_router_kinds.cpp - the router's steps per kind of box:
// forward boxes, aliases, forwarding user boxes, groups, mailing-list
// shortcuts and information servers.
//
// Forwarding loops: every step that passes mail on to another box or
// address (forward, alias, user forwarding, group, an information server's
// copy) adds a "Delivered-To:" line naming its box to the envelope's trace
// lines (its extra header), which the copies and moves carry along. A box
// that finds itself in the trace of mail it is to pass on again has seen
// the message before: it reports the loop to the postmaster with the
// message attached and passes nothing on, so a chain of boxes that leads
// back to itself ends in one notice instead of endless copies.
#include <algorithm>
#include <cstdint>
#include <set>

#include "core/common/text_conversions.h"
#include "core/common/token_string.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/auto_reply.h"
#include "processing/info_server_list.h"
#include "processing/list_members.h"
#include "processing/mail_router.h"
#include "processing/mail_router_strings.h"
#include "processing/message_text_reader.h"
#include "processing/no_auto_response_list.h"
#include "processing/store_composer.h"
#include "processing/system_messages.h"
#include "processing/template_vars.h"
#include "store/address.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"

namespace {

// Prefix of a settings section. RouteGroupBoxes' turn-taking adds the group's box id, so each
// group keeps a "LastRecip" and "LastMsg" of its own.
constexpr const char* kGroupTurnSection = "GroupBox\\";
constexpr const char* kTraceField = "Delivered-To: ";

std::string Text(unsigned id) { return platform::LoadStringResource(id); }
std::string Format(unsigned id, const std::string& argument) {
  return platform::FormatStringResource(id, {argument});
}

// Both the writer and the reader of the trace use this one form, field name, address and CR LF. A
// change to it would keep HasPassed from finding lines that envelopes already carry.
std::string TraceLine(CMessageBox& box) { return kTraceField + box.GetInternetEmailAddress() + "\r\n"; }

// True when the envelope passed the box before.
bool HasPassed(const CMessageEnvelope& envelope, CMessageBox& box) {
  const std::string trace = envelope.GetExtraHeader();
  const std::string line = TraceLine(box);
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find("\r\n", at);
    // The CR LF stays part of the piece, because the line sought ends with it too. A last piece
    // without a line end runs to the end of the trace, which also ends the loop.
    end = end == std::string::npos ? trace.size() : end + 2;
    const std::string one = trace.substr(at, end - at);
    // Equal length plus a match that starts at the first character makes an equality test that
    // ignores case.
    if (one.size() == line.size() && FindNoCase(one.c_str(), line.c_str()) == one.c_str()) return true;
    at = end;
  }
  return false;
}

// The addresses of a text list; the refused ones are logged.
CAddressArray AddressList(const std::string& text, CMessageBox& box) {
  // A refused address does not empty the result: what was taken before it is still returned and
  // used. Callers therefore test the count, where 0 means there is nobody to send to.
  CAddressArray list;
  if (!list.AddMultiple(text)) {
    LogWrite(kLogError, "An address in the list of " + box.GetInternetEmailAddress() +
                               " is not valid; the addresses after it are left out: " + text);
  }
  return list;
}

// The From address of the message, parsed; false when it does not parse.
bool FromAddress(CMessage& message, CAddress& from) {
  // Needs both a successful parse and a non-empty box part, since list membership is kept for a
  // full address.
  return from.SetInternetEmailAddress(message.GetInternetFrom(), 1) != 0 && !from.GetBox().empty();
}

void WriteTurnValue(const std::string& section, const char* name, uint32_t value) {
  RegWriteSetting(section.c_str(), name, kRegBinary, &value, sizeof value);
}

// A file of an information server's item: a name without a folder lies in
// the store folder.
std::string ItemFilePath(const std::string& name) {
  // The test for an empty name comes first, so that name[0] is read only when there is a first
  // character.
  return !name.empty() && name[0] == '/' ? name : SpoolPath(name.c_str());
}

}  // namespace

// ---- walks

void CMailRouter::ForEachBox(unsigned type, const std::function<void(CMessageBox&)>& visit) {
  // One box object serves the whole walk and GetNextBox goes on from it, so a visit must not keep
  // the reference after it returns.
  StoreHold<CMessageBox> box(m_store.get(), m_store->GetFirstBox(type));
  if (!box) return;
  do {
    platform::SleepMs(0);
    // Checked before each box, so a server stop ends the walk between two visits. The callers are
    // not told; their work is simply taken up by the next pass.
    if (IsServerStopping()) return;
    visit(*box);
  } while (m_store->GetNextBox(type, box.get()));
}

void CMailRouter::DropEnvelope(CMessageFolder& folder, CMessageEnvelope& envelope) {
  if (folder.DeleteEnvelope(&envelope)) return;
  LogWrite(kLogError, "Envelope " + envelope.GetMessageIDAsStr() + " cannot be removed from " + folder.GetName() +
                          "; the next pass routes it again");
}

void CMailRouter::KeepEnvelope(CMessageFolder& folder, CMessageEnvelope& envelope) {
  if (folder.ReplaceEnvelope(&envelope)) return;
  LogWrite(kLogError, "Envelope " + envelope.GetMessageIDAsStr() + " in " + folder.GetName() +
                          " cannot be rewritten; the next pass sees it as it was");
}

// A return inside the visit ends the work on that envelope alone, and the walk goes on with the
// next one. Visits use this to leave an envelope where it is.
void CMailRouter::ForEachEnvelope(CMessageFolder& folder, const std::function<void(CMessageEnvelope&)>& visit) {
  // The store's walk goes on from the envelope in hand also when the visit
  // deleted or moved it, and never repeats one.
  StoreHold<CMessageEnvelope> envelope(m_store.get(), folder.GetFirstEnvelope());
  if (!envelope) return;
  do {
    platform::SleepMs(0);
    if (IsServerStopping()) return;
    visit(*envelope);
  } while (folder.GetNextEnvelope(envelope.get()));
}

// ---- forwarding and its loops

int CMailRouter::ReportForwardLoop(CMessageBox& box, CMessageEnvelope& envelope, CMessage& message) {
  LogWrite(kLogError, "Message " + envelope.GetMessageIDAsStr() + " came back to " +
                             box.GetInternetEmailAddress() + " (a forwarding loop); the postmaster is told");
  // The final true sends the notice to the postmaster instead of the message's return address. The
  // result matters to the callers: forward, alias and group boxes drop the looping envelope only
  // after a nonzero result, so a failed notice leaves it to be reported again.
  return m_notices->ForwardNotice(*m_store, "hops.tpl", &box, message,
                                  Format(kStrForwardLoopNotice, box.GetInternetEmailAddress()), envelope, true);
}

CMailRouter::Forwarded CMailRouter::ForwardCopies(CMessageBox& box, CMessageEnvelope& envelope, CMessage& message,
                                                  const CAddressArray& recipients, bool underBoxAddress) {
  // Tested before this box's own line is added, or each message would look like a loop. With A
  // forwarding to B and B back to A, the copy reaches A with the lines of A and B; A finds its own
  // line and stops there.
  if (HasPassed(envelope, box)) {
    return ReportForwardLoop(box, envelope, message) ? Forwarded::Loop : Forwarded::Failed;
  }
  CStoreComposer composer(*m_store);
  // The new line goes only into the trace given to the copies. The envelope in hand keeps its old
  // one, so a failed attempt can be repeated without the box taking its own mail for a loop.
  const std::string trace = envelope.GetExtraHeader() + TraceLine(box);
  // The flag picks the form of the copy: a new message under the box's own address, or the
  // existing message queued for the recipients. Both ways carry the trace, so loops are found in
  // either case.
  const int queued = underBoxAddress ? CopyMessageToNew(composer, message, *box.GetAddress(), recipients, trace)
                                     : QueueMessageAsNotice(composer, recipients, message, trace);
  if (queued) {
    LogWrite(kLogEvent, MessageTrailLine(envelope.GetMessageIDAsStr(),
                                         "<" + envelope.GetInternetEmailAddress() + "> forwarded by " +
                                             box.GetInternetEmailAddress() + " to " + recipients.GetAsString() +
                                             (underBoxAddress ? " as a new message" : "")));
    return Forwarded::Done;
  }
  LogWrite(kLogError, "Message " + envelope.GetMessageIDAsStr() + " of " + box.GetInternetEmailAddress() +
                             " could not be forwarded; it stays for the next pass");
  return Forwarded::Failed;
}

void CMailRouter::RouteForwardBoxes() {
  ForEachBox(kBoxTypeForward, [this](CMessageBox& box) {
    // The type code selects the boxes, while the cast gives access to the settings of this kind. A
    // box whose object is of another class is passed over.
    auto* forward = dynamic_cast<CForwardMessageBox*>(&box);
    if (forward == nullptr) return;
    ForEachEnvelope(box, [&](CMessageEnvelope& envelope) {
      StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
      if (message) {
        const CAddressArray recipients = AddressList(forward->GetDestinationBoxAddresses(), box);
        if (recipients.GetCount() == 0) {
          // Decision: a forward box without a destination keeps its mail
          // (as an alias without one does) until its settings name one.
          LogWrite(kLogError, "The forward box " + box.GetInternetEmailAddress() +
                                     " names no destination; its mail stays");
          return;
        }
        // Only Failed keeps the envelope. Loop falls through to the removal below, because by then
        // the postmaster has the message attached to the notice.
        if (ForwardCopies(box, envelope, *message.get(), recipients, forward->GetResendStatus() != 0) ==
            Forwarded::Failed) {
          return;
        }
      }
      // Reached after a forward, after a reported loop, and for an envelope whose message is gone,
      // which leaves nothing to forward. The removal comes last so that the mail stays in the box
      // until its copies are queued.
      DropEnvelope(box, envelope);
    });
  });
}

void CMailRouter::RouteAliasBoxes() {
  ForEachBox(kBoxTypeAlias, [this](CMessageBox& box) {
    auto* alias = dynamic_cast<CAliasMessageBox*>(&box);
    if (alias == nullptr) return;
    {
      // A look for any mail at all, in a block of its own so that the envelope is let go before
      // the walk begins. An empty alias box ends here, without a search for its target and without
      // an error logged about it at each pass.
      StoreHold<CMessageEnvelope> first(m_store.get(), box.GetFirstEnvelope());
      if (!first) return;
    }
    StoreHold<CMessageBox> target(m_store.get(), m_store->FindBox(alias->GetDestinationBoxID()));
    if (!target) {
      LogWrite(kLogError, Format(kStrAliasTargetMissing, box.GetInternetEmailAddress()));
      return;
    }
    // Moving mail from the box into itself would bring it nowhere. As with a missing target, the
    // mail stays until the alias settings are changed.
    if (target->GetID() == box.GetID()) {
      LogWrite(kLogError, Format(kStrAliasToItself, box.GetInternetEmailAddress()));
      return;
    }
    ForEachEnvelope(box, [&](CMessageEnvelope& envelope) {
      StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
      if (!message) {
        DropEnvelope(box, envelope);
        return;
      }
      // A loop ends the work on this envelope in both cases: it is dropped when the notice was
      // made and kept when it was not, but never moved on to the target.
      if (HasPassed(envelope, box)) {
        if (ReportForwardLoop(box, envelope, *message.get())) DropEnvelope(box, envelope);
        return;
      }
      // The mail is dropped only when the quota is broken and the notice step gave nonzero. If the
      // notice fails, the condition is false and the mail is moved into the target in spite of the
      // quota, so it does not vanish without word.
      if (CheckBoxQuota(target.get(), message.get()) &&
          SendNoticeToSender(target.get(), &envelope, "quota.tpl", Text(kStrQuotaNotice))) {
        DropEnvelope(box, envelope);
        return;
      }
      // Unlike a forward box, an alias moves the envelope itself, so the trace line is set on that
      // envelope, and before the move that carries it along.
      envelope.SetExtraHeader(envelope.GetExtraHeader() + TraceLine(box));
      // An empty hold stands for the box's root folder, which is why the move falls back to the
      // target box itself.
      StoreHold<CMessageFolder> inbox = DeliveryFolder(*target);
      if (!box.MoveEnvelope(&envelope, inbox ? inbox.get() : target.get())) {
        LogWrite(kLogError, "Envelope " + envelope.GetMessageIDAsStr() + " could not be moved from " +
                                   box.GetInternetEmailAddress() + " to " + target->GetInternetEmailAddress());
        return;
      }
      LogWrite(kLogEvent, MessageTrailLine(envelope.GetMessageIDAsStr(),
                                           "<" + envelope.GetInternetEmailAddress() + "> routed on by the alias " +
                                               box.GetInternetEmailAddress() + " to box " +
                                               target->GetInternetEmailAddress()));
    });
  });
}

void CMailRouter::RouteUserBoxes() {
  ForEachBox(kBoxTypeUser, [this](CMessageBox& box) { ForwardUserBoxMail(box); });
}

// Works in two walks over the root folder: the first forwards, the second moves what is left into
// "Inbox". The order matters, since the first walk looks only at the root folder and would not
// find mail already moved.
void CMailRouter::ForwardUserBoxMail(CMessageBox& box) {
  platform::SleepMs(0);
  // A postmaster box forwards like a user box, from the same settings.
  if (GetBoxForwardStatus(box) != 0) {
    const CAddressArray recipients = AddressList(GetBoxForwardAddresses(box), box);
    // Decision: without a forward address nothing is forwarded, nor
    // deleted as forwarded; the mail goes on into the box's "Inbox".
    if (recipients.GetCount() > 0) {
      ForEachEnvelope(box, [&](CMessageEnvelope& envelope) {
        // The mark is for boxes without an "Inbox", or where a move failed: the mail is still in
        // the root folder at the next pass and must not be forwarded a second time.
        if (envelope.GetWasForwardedStatus() != 0) return;
        StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
        if (!message) {
          DropEnvelope(box, envelope);
          return;
        }
        const Forwarded forwarded = ForwardCopies(box, envelope, *message.get(), recipients, false);
        if (forwarded == Forwarded::Failed) return;
        // Mail that looped was delivered here all the same: it stays.
        if (forwarded == Forwarded::Done && GetBoxDeleteOnForwardStatus(box) != 0) {
          DropEnvelope(box, envelope);
          return;
        }
        envelope.SetWasForwardedStatus(1);
        KeepEnvelope(box, envelope);
      });
    }
  }
  // Without a folder of that name the mail stays in the root folder, where the mark set above
  // keeps it from being forwarded again.
  StoreHold<CMessageFolder> inbox(m_store.get(), box.FindFolder(std::string("Inbox")));
  if (!inbox) return;
  ForEachEnvelope(box, [&](CMessageEnvelope& envelope) {
    if (!box.MoveEnvelope(&envelope, inbox.get())) {
      LogWrite(kLogError, "Envelope " + envelope.GetMessageIDAsStr() + " could not be moved into the Inbox of " +
                                 box.GetInternetEmailAddress());
    }
  });
}

// ---- groups

void CMailRouter::RouteGroupBoxes() {
  ForEachBox(kBoxTypeGroup, [this](CMessageBox& box) {
    auto* group = dynamic_cast<CGroupMessageBox*>(&box);
    if (group == nullptr) return;
    {
      StoreHold<CMessageEnvelope> first(m_store.get(), box.GetFirstEnvelope());
      if (!first) return;
    }
    // The member ids are read once per group and pass, so all envelopes of this walk are shared
    // out by the same list, and the turn below counts positions in it.
    std::vector<double> members;
    const int count = group->GetCountMembers();
    for (int i = 0; i < count; ++i) members.push_back(group->GetMemberID(i));
    ForEachEnvelope(box, [&](CMessageEnvelope& envelope) {
      DistributeGroupEnvelope(box, members, envelope);
      platform::SleepMs(0);
    });
  });
}

void CMailRouter::DistributeGroupEnvelope(CMessageBox& group, const std::vector<double>& members,
                                          CMessageEnvelope& envelope) {
  // RouteGroupBoxes has made the same cast and skipped other boxes; this method relies on that and
  // uses the result below without a test. Any new caller must pass a group box.
  auto* kind = dynamic_cast<CGroupMessageBox*>(&group);
  {
    // The message is held only for the two checks, whether it still exists and whether it looped,
    // and is let go before the copies, which need just the envelope.
    StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
    if (!message) {
      DropEnvelope(group, envelope);
      return;
    }
    if (HasPassed(envelope, group)) {
      if (ReportForwardLoop(group, envelope, *message.get())) DropEnvelope(group, envelope);
      return;
    }
  }
  // Set after the loop check, which would otherwise find the group's own line. Each member's copy
  // is then made from the envelope with this trace.
  envelope.SetExtraHeader(envelope.GetExtraHeader() + TraceLine(group));
  // One copy into the member's box; false when the box is missing.
  const auto copyTo = [&](double id) {
    StoreHold<CMessageBox> member(m_store.get(), m_store->FindBox(id));
    if (!member) {
      LogWrite(kLogError, Format(kStrGroupMemberMissing, group.GetInternetEmailAddress()));
      return false;
    }
    StoreHold<CMessageFolder> inbox = DeliveryFolder(*member);
    if (!(inbox ? inbox.get() : member.get())->CopyEnvelope(&envelope, nullptr)) {
      LogWrite(kLogError, "Envelope " + envelope.GetMessageIDAsStr() + " of the group " +
                                 group.GetInternetEmailAddress() + " could not be copied to " +
                                 member->GetInternetEmailAddress());
    } else {
      LogWrite(kLogEvent, MessageTrailLine(envelope.GetMessageIDAsStr(),
                                           "<" + envelope.GetInternetEmailAddress() + "> copied by the group " +
                                               group.GetInternetEmailAddress() + " to box " +
                                               member->GetInternetEmailAddress()));
    }
    return true;
  };
  switch (kind->GetDistributionType()) {
    case 0:
      // A missing member is logged by copyTo, and the others still get their copies; the result
      // has no use here.
      for (double id : members) {
        copyTo(id);
        platform::SleepMs(0);
      }
      break;
    // Members take turns, each for a set number of messages. With three members and 2 messages
    // each, the first two envelopes go to member 0. At the third, taken is 2, so it returns to 0
    // and turn becomes 1. The seventh raises turn to 3, which wraps to member 0.
    case 1: {
      const std::string section = kGroupTurnSection + group.GetBoxIDAsStr();
      uint32_t turn = SettingNumber(section, "LastRecip");
      uint32_t taken = SettingNumber(section, "LastMsg");
      platform::SleepMs(0);
      if (taken >= static_cast<uint32_t>(kind->GetDistributionMsgs())) {
        taken = 0;
        ++turn;
      }
      // Wraps after the last member and also catches a stored turn that is too high because the
      // group has become smaller: 5 with three members gives 0.
      if (turn >= members.size()) turn = 0;
      platform::SleepMs(0);
      // For an empty group turn is 0 and so is the size, so the test fails before the list is
      // indexed.
      if (turn < members.size() && copyTo(members[turn])) {
        ++taken;
      } else {
        if (members.empty()) LogWrite(kLogError, Format(kStrGroupMemberMissing, group.GetInternetEmailAddress()));
        // May leave turn equal to the number of members. It is stored like that and wrapped to 0
        // when the next envelope comes.
        ++turn;
      }
      // Both values are written after each envelope, so the next one, in this pass or a later one,
      // goes on from here.
      WriteTurnValue(section, "LastRecip", turn);
      WriteTurnValue(section, "LastMsg", taken);
      break;
    }
    default:
      break;
  }
  DropEnvelope(group, envelope);
}

// ---- mailing-list shortcuts

void CMailRouter::ProcessListShortcutRequests() {
  ForEachBox(kBoxTypeListShortcut, [this](CMessageBox& box) {
    auto* shortcut = dynamic_cast<CListShortCutMessageBox*>(&box);
    if (shortcut == nullptr) return;
    {
      StoreHold<CMessageEnvelope> first(m_store.get(), box.GetFirstEnvelope());
      if (!first) return;
    }
    StoreHold<CMessageBox> found(m_store.get(), m_store->FindBox(shortcut->GetListBoxID()));
    // A missing box gives a null pointer, and the cast of null is null, so one test covers a
    // missing box and one of another kind. The pointer is borrowed from the hold, which must live
    // as long as the envelope walk below.
    auto* list = dynamic_cast<CListMessageBox*>(found.get());
    if (list == nullptr || list->GetType() != kBoxTypeList) {
      LogWrite(kLogError, Format(kStrShortcutListMissing, box.GetInternetEmailAddress()));
      return;
    }
    ForEachEnvelope(box, [&](CMessageEnvelope& envelope) {
      StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
      CAddress from;
      if (message && FromAddress(*message.get(), from)) {
        // Both sides must agree: the shortcut has to add members and the list has to accept
        // subscriptions.
        if (shortcut->GetAddToStatus() != 0 && list->GetAllowSubscribeStatus() != 0) {
          // Without required authorization the sender's From address joins at once. Otherwise
          // nothing changes in the list here, and its owner is sent a ready-made command.
          if (list->GetReqAuthSubscribeStatus() == 0) {
            if (!ListAddMember(*m_store, *list, from)) {
              LogWrite(kLogError, "The list " + list->GetInternetEmailAddress() + " could not take " +
                                         from.GetInternetEmailAddress() + " as a member");
            }
          } else {
            // The owner gets the command to send on to the list server.
            const std::string command = "ADD " + list->GetInternetEmailAddress() + " " +
                                        message->GetInternetReplyTo();
            CAddressArray owner;
            owner.AddInternetEmailAddress(list->GetOwnerAddress());
            CMessageTextReader request = ReadProgramTemplate("LServeReq.tpl");
            // The command goes in as the notice's comment text. It names the Reply-To address,
            // while the direct adding and the removal work with the From address.
            SendTemplateMessage(m_store.get(), *box.GetAddress(), owner, request, list, &envelope, command.c_str(),
                                true, kEnvelopeTypeServerNotice);
          }
        }
        if (shortcut->GetRemoveFromStatus() != 0) ListRemoveMember(*m_store, *list, from);
      }
      // A request is used up by one visit, whatever came of it: also when the message is gone, its
      // From address does not parse, or the list refused the member.
      DropEnvelope(box, envelope);
    });
  });
}

// ---- information servers

int CMailRouter::ExpandInfoResponse(CMessageBox& box, CMessage& request, std::string& text) {
  // Works on the caller's text itself, before the copy into the first source, which is why the CR
  // LF form remains even when an expansion below fails.
  ConvertLFToCRLF(text);
  CMemDataSource in(text);
  CMemDataSource messageStep;
  CMemDataSource boxStep;
  CMemDataSource dateStep;
  // A chain of three steps, each reading what the one before wrote. A source just written stands
  // at its end and has to be rewound before it is read; the comma expressions do that. The first
  // failure skips the remaining steps.
  const bool isExpanded = ExpandMessageVariables(request, in, messageStep) != 0 &&
                          (messageStep.SeekToBegin(), ExpandBoxListVariables(box, messageStep, boxStep) != 0) &&
                          (boxStep.SeekToBegin(), ExpandDateVariable(boxStep, dateStep) != 0);
  if (!isExpanded) return 0;
  dateStep.GetCString(text);
  return 1;
}

// Needs the message already opened, as it reads the text line by line. The result is true only
// when a known item was asked for; an index or an unknown word alone gives false, and the caller
// may then still send the auto-reply.
bool CMailRouter::AnswerInfoRequest(CMessageBox& box, CInfoServerList& items, CMessageEnvelope& envelope,
                                    CMessage& message) {
  CStoreComposer composer(*m_store);
  const std::string replyTo = message.GetInternetReplyTo();
  const std::string from = box.GetInternetEmailAddress();
  // Decision: each item is answered once per message, the index sent once
  // and one unknown word reported: a message of many lines cannot make the
  // server send a reply per line.
  std::set<int> answered;
  bool isIndexSent = false;
  bool isUnknownReported = false;
  std::string line;
  while (message.ReadString(line) != 0) {
    platform::SleepMs(0);
    CTokenString words(line.c_str());
    words.Trim();
    const std::string first = words.GetToken(0, ' ').GetString();
    if (CTokenString(first.c_str()).Compare("REQUEST", 0)) {
      const std::string word = words.GetToken(1, ' ').GetString();
      const int index = items.InfoServerFind(word);
      if (index < 0) {
        // The notice names the first unknown word. Its result is not used, so a failed notice is
        // not tried again for later words.
        if (!isUnknownReported) SendNoticeToSender(&box, &envelope, "inforeq.tpl", Format(kStrInfoNoSuchItem, word));
        isUnknownReported = true;
        continue;
      }
      // insert reports whether the index was new. The set holds item indexes, so an item asked for
      // on two lines is still answered once.
      if (!answered.insert(index).second) continue;
      const CInfoServerItem& item = *items.GetAt(index);
      std::string text;
      // The result of the expansion is left aside: when it fails, the reply goes out with the
      // unexpanded text.
      if (items.InfoServerReadResponse(index, text)) ExpandInfoResponse(box, message, text);
      // Plain text needs both settings, reply as text and no attached files. Every other
      // combination takes the road with attachments, even when the item's file list is empty.
      if (item.m_replyAsText != 0 && item.m_attachFiles == 0) {
        SendTextMessage(composer, replyTo, from, item.m_subject, text, kEnvelopeTypeAutoReply);
      } else {
        std::vector<std::string> files;
        for (const std::string& file : item.m_files) files.push_back(ItemFilePath(file));
        SendMessageWithAttachments(composer, replyTo, from, item.m_subject, text, files, kEnvelopeTypeAutoReply);
      }
    } else if (CTokenString(first.c_str()).Compare("INDEX", 0) && !isIndexSent) {
      isIndexSent = true;
      std::string catalogue;
      for (int i = 0; i < items.GetCount(); ++i) {
        // One line per item, keyword, four spaces and subject, so that readers see which word to
        // put after REQUEST.
        catalogue += items.GetAt(i)->m_keyword + "    " + items.GetAt(i)->m_subject + "\r\n";
      }
      catalogue += "\r\n";
      const std::string name = box.GetName().empty() ? from : box.GetName();
      SendTextMessage(composer, replyTo, from, Format(kStrInfoIndexSubject, name), catalogue,
                      kEnvelopeTypeAutoReply);
    }
  }
  return !answered.empty();
}

void CMailRouter::ProcessInfoServerRequests() {
  // One list object serves all information servers and is emptied for each box, so that a box
  // without items cannot answer with those of the box before. The no-auto-response list is the
  // same for all and is loaded once per pass.
  CInfoServerList items;
  CNoAutoResponseList noReply;
  noReply.Load();
  ForEachBox(kBoxTypeInfoServer, [&](CMessageBox& box) {
    auto* info = dynamic_cast<CInfoServerMessageBox*>(&box);
    if (info == nullptr) return;
    items.RemoveAll();
    if (info->GetHasItemsStatus() != 0) items.Load(InfoServerListFileName(box), true);
    ForEachEnvelope(box, [&](CMessageEnvelope& envelope) {
      // In a box that archives, the read mark means the request was dealt with; such envelopes
      // stay and are not served again at later passes.
      if (envelope.GetWasReadStatus() == 0) {
        StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
        if (!message) {
          DropEnvelope(box, envelope);
          return;
        }
        if (message->Open()) {
          ServeInfoRequest(*info, items, noReply, envelope, *message.get());
          message->Close();
        }
      }
      // Keep (archive) or delete, once the request was dealt with.
      if (box.GetArchiveStatus() == 0) {
        DropEnvelope(box, envelope);
      } else if (envelope.GetWasReadStatus() == 0) {
        envelope.SetWasReadStatus(1);
        KeepEnvelope(box, envelope);
      }
    });
  });
}

void CMailRouter::ServeInfoRequest(CInfoServerMessageBox& info, CInfoServerList& items,
                                   const CNoAutoResponseList& noReply, CMessageEnvelope& envelope, CMessage& message) {
  CMessageBox& box = info;
  CAddress from;
  const bool hasFrom = FromAddress(message, from);
  // Stands before everything else, so a sender who may not be answered gets no reply and also
  // causes no list change and no copy.
  if (noReply.IsMatch(from.GetBox(), from.GetDomainName()) || !MayAnswerAutomatically(message)) return;
  const std::string password = box.GetPassword();
  if (!password.empty()) {
    // The password has to open the subject, after leading blanks; what follows it is ignored. With
    // a password of 6 characters, "  secret prices" is cut to "secret" and that is tested. A
    // subject of blanks only becomes empty, and a shorter one is tested whole.
    std::string subject = message.GetInternetSubject();
    subject.erase(0, subject.find_first_not_of(" \t"));
    if (!box.IsPassword(subject.substr(0, password.size()))) return;
  }
  const int action = info.GetMailingListAction();
  // Action 1 adds the sender to the list and 2 removes the sender. Without a parsed From address
  // there is nobody to add or remove, and the request goes on to the steps below.
  if ((action == 1 || action == 2) && hasFrom) {
    StoreHold<CMessageBox> found(m_store.get(), m_store->FindBox(info.GetListBoxID()));
    if (auto* list = dynamic_cast<CListMessageBox*>(found.get())) {
      if (action == 1) {
        ListAddMember(*m_store, *list, from);
      } else {
        ListRemoveMember(*m_store, *list, from);
      }
    }
  }
  if (info.GetCopyToStatus() != 0 && envelope.GetWasForwardedStatus() == 0) {
    const CAddressArray copyTo = AddressList(info.GetCopyToAddresses(), box);
    // A loop counts like a finished copy here: the postmaster has been told, so the envelope is
    // marked too. The caller stores the mark together with the read mark when the box archives.
    if (copyTo.GetCount() > 0 && ForwardCopies(box, envelope, message, copyTo, false) != Forwarded::Failed) {
      envelope.SetWasForwardedStatus(1);
    }
  }
  const bool isAnswered = info.GetHasItemsStatus() != 0 && AnswerInfoRequest(box, items, envelope, message);
  // The general auto-reply steps in when no item was answered. A message that asks just for INDEX
  // thus gets the catalogue and, if the box has one switched on, the auto-reply as well.
  if (!isAnswered && box.GetAutoReplyStatus() != 0) SendAutoReply(&box, &envelope);
}
