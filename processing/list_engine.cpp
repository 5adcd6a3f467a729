// processing/list_engine.cpp - the mailing-list engine: the pass over the
// list boxes, the decision for each envelope, posting, rejection,
// moderation, the list headers, the distribution to the members and the
// delivery reports about the list.
#include "processing/list_engine.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/common/text_conversions.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/list_digest.h"
#include "processing/message_parts.h"
#include "processing/message_text_reader.h"
#include "processing/no_auto_response_list.h"
#include "processing/store_composer.h"
#include "processing/system_messages.h"
#include "store/address.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/data_source.h"
#include "store/envelope_codes.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/ml_members.h"
#include "store/store_commit.h"

namespace {

// Size of the stack buffer through which CopyBody moves a message body, so a large message never
// has to be held in memory whole for copying.
constexpr unsigned kBlock = 4096;

std::string Text(unsigned id) { return platform::LoadStringResource(id); }

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 would be as a signed char. The length does not change, so positions found in the
// lowered text also fit the original; FieldRecipient relies on that.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// The list's address with its display name.
std::string FullAddress(CMessageBox& list) {
  const CAddress* address = list.GetAddress();
  return address->GetName().empty() ? address->GetInternetEmailAddress() : address->GetInternetEmailAddressFull(1);
}

CAddress MailDaemonAddress() {
  const CServerAddress& daemon = GetMailDaemonCAddress();
  CAddress address;
  address.SetAddress(daemon.m_box.c_str(), daemon.m_domain.c_str(), daemon.m_displayName.c_str());
  return address;
}

// Stands in as recipient where nobody else is named: for a held message when the list has no
// owner, and for mail about an unmoderated list.
std::string PostmasterOfPrimaryDomain() {
  std::string domain;
  GetPrimaryDomain(domain);
  return "postmaster@" + domain;
}

// True when the sender address equals one of the addresses of the text.
bool IsListedAddress(const std::string& sender, const std::string& addresses) {
  CAddressArray list;
  list.AddMultiple(addresses);
  for (int i = 0; i < list.GetCount(); ++i) {
    // Both sides are compared as bare addresses without regard to case, so a display name in the
    // owner or contributor text does not prevent a match.
    if (EqualNoCase(list[i].GetInternetEmailAddress(), sender)) return true;
  }
  return false;
}

// Copies the received message's body into the new one in blocks.
bool CopyBody(CMessage& from, CMessage& to) {
  // The message may already have been read, for example by the search for attachments, so the read
  // position is set back to the start first.
  from.SeekToBegin();
  char block[kBlock];
  for (;;) {
    // The error value has to be tested before the count is used: taken as a length it would be
    // handed on to Write. Zero is the normal end of the body, so an empty body copies
    // successfully.
    const unsigned got = from.Read(block, kBlock);
    if (got == kDataSourceError) return false;
    if (got == 0) return true;
    if (!to.Write(block, got)) return false;
    // Gives up the rest of the time slice between blocks, so that a long copy does not crowd out
    // the server's other threads.
    platform::SleepMs(0);
  }
}

// Leaves only the inline text parts of the tree (multiparts stay when they
// keep something). True when something is left.
bool KeepInlineText(MimeEntityList& parts) {
  for (auto it = parts.begin(); it != parts.end();) {
    CMIMEAttachmentItem& part = **it;
    // The recursion prunes a nested multipart first and keeps it only when something inside it
    // survived. A multipart holding a text and a picture stays with the text alone, while one
    // holding two pictures goes altogether.
    const bool keep = part.m_contentType.m_type == kMimeTypeMultipart ? KeepInlineText(part.m_subEntities)
                                                                       : IsBodyTextPart(part);
    // erase returns the iterator after the removed part, so the loop moves on by exactly one part
    // whether the part stays or goes.
    it = keep ? std::next(it) : parts.erase(it);
  }
  return !parts.empty();
}

// Every attached message (message/rfc822), nested multiparts searched.
void CollectAttachedMessages(MimeEntityList& parts, std::vector<CMIMEAttachmentItem*>& out) {
  for (std::unique_ptr<CMIMEAttachmentItem>& part : parts) {
    if (part->m_contentType.m_type == kMimeTypeMultipart) {
      CollectAttachedMessages(part->m_subEntities, out);
    } else if (part->m_contentType.m_type == kMimeTypeMessage &&
               part->m_contentType.m_subtype == kMimeSubtypeRfc822) {
      out.push_back(part.get());
    }
  }
}

// The store's message (made by NewMessage), given back on every way out.
using NewMessage = StoreHold<CMessage>;

// Re-encodes a message whose parts were changed; a multipart body has no
// transfer encoding of its own.
bool EncodeMixed(CMessage& message) {
  // Looked up before Encode, which may change the header. A message that had no transfer encoding
  // line does not get one; one that had, for example base64, is set to 7bit, since the old value
  // no longer describes the multipart body.
  const bool hadEncoding = !message.GetFromInternetHeader("Content-Transfer-Encoding:").empty();
  if (message.Encode("Multipart/Mixed") != kMimeOk) return false;
  return !hadEncoding || message.SetInternetHeaderLine("Content-Transfer-Encoding:", "7bit") != 0;
}

// What became of one envelope of a list box.
enum class Handled {
  kDropped,  // dealt with: the envelope goes
  kPosted,   // posted: the envelope goes, or stays read in an archive box
  kWaits,    // the member store cannot be opened: the box waits
  kStop,     // a store message could not be made: the pass ends
};

// One list box during the pass.
class CListWalk {
 public:
  CListWalk(CMessageStore& store, const CNoAutoResponseList& noReply, CListMessageBox& list)
      : m_store(store), m_noReply(noReply), m_list(list) {}

  // false when the pass is to end.
  bool Run();

 private:
  Handled HandleEnvelope(CMessageEnvelope& envelope);
  Handled Decide(CMessage& message);
  void Reject(CMessage& message, unsigned reason);
  void Moderate(CMessage& message);
  // false when a store message could not be made.
  bool Post(CMessage& message, bool isPrivileged, bool hasAttachments, bool hasPassword);
  bool MakeApprovedMessages(CMessage& message, std::vector<NewMessage>& out);
  NewMessage MakeCopy(CMessage& message, bool hasAttachments);
  bool SendOne(CMessage& post, bool hasPassword);
  void AddSignature(CMessage& post);
  // Opens the member store when the walk has not; false when it cannot.
  bool OpenMembers();
  // Hands the digest code what an issue needs of the list.
  void SendIssue();

  CMessageStore& m_store;
  const CNoAutoResponseList& m_noReply;
  CListMessageBox& m_list;
  // Filled by OpenMembers on first need and kept for the rest of the box, so several envelopes and
  // the digest issue share one opened member store. Run gives it back at the end.
  StoreHold<CMLMembers> m_members;
  // The trace lines the member envelopes of the current post carry.
  std::string m_trace;
};

// Walks the envelopes of one box, lets HandleEnvelope settle each unread one and translates the
// answer: delete, mark read, leave for later or end the pass. Only kStop makes it return false,
// and ListServerDistribute then leaves the remaining lists alone as well.
bool CListWalk::Run() {
  CMessageFolder& box = m_list;
  bool isStopped = false;
  StoreHold<CMessageEnvelope> envelope(&m_store, box.GetFirstEnvelope());
  if (envelope) {
    // The store's walk goes on from the envelope in hand also when it was
    // deleted, and never repeats one.
    do {
      platform::SleepMs(0);
      if (IsServerStopping()) break;
      // A read envelope is a message posted earlier and kept as archive; handling it again would
      // post it twice. In a do-while loop, continue jumps to the condition, so the next envelope
      // is still fetched.
      if (envelope->GetWasReadStatus() != 0) continue;
      const Handled handled = HandleEnvelope(*envelope);
      // The envelope is neither deleted nor marked, so the next pass finds it unread again. The
      // digest step below still runs, because isStopped stays false.
      if (handled == Handled::kWaits) break;
      if (handled == Handled::kStop) {
        isStopped = true;
        break;
      }
      // Only a posted message is kept in an archive box. Refused, held and looping mail is
      // reported as kDropped and deleted there too.
      if (handled == Handled::kPosted && m_list.GetArchiveStatus() != 0) {
        envelope->SetWasReadStatus(1);
        if (!box.ReplaceEnvelope(envelope.get())) {
          LogWrite(kLogError, "Envelope " + envelope->GetMessageIDAsStr() + " of the list " +
                                  m_list.GetInternetEmailAddress() + " cannot be marked read");
        }
      } else if (!box.DeleteEnvelope(envelope.get())) {
        LogWrite(kLogError, "Envelope " + envelope->GetMessageIDAsStr() + " cannot be removed from the list " +
                                m_list.GetInternetEmailAddress());
      }
    } while (box.GetNextEnvelope(envelope.get()));
  }
  envelope.Reset();
  // Runs once per box after the new mail has been handled, so messages added to the digest in this
  // pass are already there. It is left out when the pass is to end.
  if (!isStopped && m_list.GetDigestsStatus() != 0) SendIssue();
  // Must come after SendIssue, whose callbacks use the member store.
  m_members.Reset();
  return !isStopped;
}

// The order of the checks counts: delivery reports and automatic mail are taken out first, then
// returning list mail, and only then is the member store opened for the decision.
Handled CListWalk::HandleEnvelope(CMessageEnvelope& envelope) {
  StoreHold<CMessage> message(&envelope, envelope.GetMessageA());
  if (!message || !message->Open()) return Handled::kDropped;
  // Declared after the hold on the message, so it is destroyed before it: the message is closed
  // first and given back afterwards, on each return below.
  struct CloseOnExit {
    CMessage& message;
    ~CloseOnExit() { message.Close(false); }
  } closer{*message};
  // A nonzero answer means the mail was a report or automatic and has been dealt with, so it must
  // not reach the members.
  if (ListServerBounce(m_store, m_noReply, m_list, *message)) return Handled::kDropped;
  // Mail this list sent out and got back (a member that forwards to the
  // list, the list among its own members) is not posted again: every
  // member envelope carries the list's trace line.
  const std::string traceLine = "Delivered-To: " + m_list.GetInternetEmailAddress() + "\r\n";
  const std::string trace = envelope.GetExtraHeader();
  if (Lower(trace).find(Lower(traceLine)) != std::string::npos) {
    LogWrite(kLogError, "Message " + envelope.GetMessageIDAsStr() + " came back to the list " +
                            m_list.GetInternetEmailAddress() + " (a mail loop); it is not posted again");
    return Handled::kDropped;
  }
  // Earlier trace lines are kept and this list's line is added behind them. When lists are members
  // of each other, the first one can still recognise its own line after the mail has passed
  // through the second.
  m_trace = trace + traceLine;
  if (!OpenMembers()) {
    LogWrite(kLogError, "The members of the list " + m_list.GetInternetEmailAddress() +
                            " cannot be read; its mail waits for the next pass");
    return Handled::kWaits;
  }
  return Decide(*message);
}

// A failed attempt leaves the hold empty, so the next call tries again; after a success further
// calls cost nothing.
bool CListWalk::OpenMembers() {
  if (!m_members) m_members = StoreHold<CMLMembers>(&m_store, m_list.GetMemberProvider());
  return static_cast<bool>(m_members);
}

// The digest code decides whether an issue is due and builds it; the two callbacks only give it
// access to this walk. Both answer 1 for success and 0 for failure.
void CListWalk::SendIssue() {
  ListIssuePost post;
  post.openMembers = [this] { return OpenMembers() ? 1 : 0; };
  // Expects that openMembers has succeeded before, as it dereferences m_members. The issue gets
  // its headers, is closed and measured, is stored, and only then goes out to the members.
  post.post = [this](CMessage& issue) {
    ListServerAddHeaders(m_store, m_list, issue);
    issue.Close(false);
    issue.SetLength();
    if (!m_store.AddMessage(&issue)) {
      LogWrite(kLogError, "A digest issue of the list " + m_list.GetInternetEmailAddress() + " could not be stored");
      issue.Discard();
      return 0;
    }
    // Built afresh instead of taken from m_trace, which still belongs to the last envelope
    // handled: an issue is made by the list itself and has no earlier path.
    const std::string trace = "Delivered-To: " + m_list.GetInternetEmailAddress() + "\r\n";
    if (!ListDistributeToMembers(m_store, m_list, *m_members, issue, m_list.GetDigestsStatus() != 0, true, 1,
                                 trace)) {
      // Decision: the issue is sent again in full at the next due time; a
      // member it reached now may then get it twice, but no member loses
      // the messages it holds.
      LogWrite(kLogError, "A digest issue of the list " + m_list.GetInternetEmailAddress() +
                              " could not be queued to every member");
      return 0;
    }
    // Archived once it is on its way, so that an issue sent again later is
    // not archived twice.
    if (m_list.GetAddToInfoServerStatus() != 0 && m_list.GetAddToInfoServerType() == 0) {
      ListArchiveMessage(m_store, m_list, issue);
    }
    return 1;
  };
  ListDigestSendIssue(m_store, m_list, post);
}

Handled CListWalk::Decide(CMessage& message) {
  // The limit is counted in units of 1024 bytes and only a longer message is refused: with a limit
  // of 100, a message of 102400 bytes passes and one of 102401 is rejected. Multiplying as double
  // keeps a large limit from overflowing an integer.
  if (m_list.GetRejectMsgOnSizeStatus() != 0 &&
      static_cast<double>(m_list.GetRejectMsgSize()) * 1024 < message.GetLength()) {
    Reject(message, kStrListTooLarge);
    return Handled::kDropped;
  }
  const std::string sender = message.GetInternetFrom();
  // On a list with unrestricted postings each sender counts as a member and the member store is
  // not searched at all.
  const bool isMember = m_list.GetRestrictPostingsStatus() == 0 || m_members->Find(sender) != nullptr;
  bool hasPassword = false;
  if (m_list.GetPostingsRequirePasswordStatus() != 0) {
    const std::string password = m_list.GetPostingPassword();
    std::string subject = message.GetInternetSubject();
    // Leading blanks are dropped before the comparison, because the password has to stand at the
    // very start of the subject. In a subject of blanks only nothing is found, and erase then
    // empties the string.
    subject.erase(0, subject.find_first_not_of(" \t"));
    // Decision: the password decides only whether it is cut from the
    // subject; a posting without it is treated like any other (an empty
    // password is never found).
    hasPassword = !password.empty() && subject.compare(0, password.size(), password) == 0;
  }
  const bool hasAttachments = HasAttachmentParts(message);
  // Only the yes or no is needed here; the later steps that work on the parts search the message
  // again themselves.
  message.EmptyAttachmentList();
  const int type = m_list.GetModeratedType();
  if (type == kListUnmoderated && isMember) {
    return Post(message, false, hasAttachments, hasPassword) ? Handled::kPosted : Handled::kStop;
  }
  // The owners may post on a list of any type, even without being members. Contributors count only
  // on moderated lists and newsletters, so on an unmoderated list a contributor who is not a
  // member gains nothing from being named.
  const bool isPrivileged = IsListedAddress(sender, m_list.GetOwnerAddress()) ||
                            ((type == kListModerated || type == kListNewsletter) &&
                             IsListedAddress(sender, m_list.GetContributors()));
  if (isPrivileged) {
    return Post(message, true, hasAttachments, hasPassword) ? Handled::kPosted : Handled::kStop;
  }
  const bool isRefusedAttachment = hasAttachments && m_list.GetAttachmentMode() == kListAttachmentsRefused;
  // Nobody without privilege may post to a newsletter, so such mail is refused rather than sent
  // for approval. What passes this test is a member's message on a list that is neither a
  // newsletter nor unmoderated.
  if (type == kListNewsletter || !isMember || isRefusedAttachment) {
    // The attachment is named as the reason only when it is the sole obstacle. A non-member who
    // sends an attachment is told about the membership, since leaving out the attachment would not
    // help.
    const bool byAttachment = isRefusedAttachment && type != kListNewsletter && isMember;
    Reject(message, byAttachment ? kStrListNoAttachments : kStrListMembersOnly);
    return Handled::kDropped;
  }
  Moderate(message);
  return Handled::kDropped;
}

// Sends the sender a notice made from the template, with the text of the reason as its comment. A
// notice that cannot be sent is only logged; the refusal stands, as Decide drops the envelope in
// either case.
void CListWalk::Reject(CMessage& message, unsigned reason) {
  CStoreComposer composer(m_store);
  CMessageTextReader text = ReadProgramTemplate("list_reject.tpl");
  const std::string comment = Text(reason);
  if (!ReturnWithTemplate(text.Source(), composer, &m_list, message, comment.c_str(), nullptr)) {
    LogWrite(kLogDetail, "The refusal of message " + message.GetMessageIDAsStr() + " to the list " +
                             m_list.GetInternetEmailAddress() + " could not be sent");
    return;
  }
  LogWrite(kLogEvent, MessageTrailLine(message.GetMessageIDAsStr(), "refused by the list " +
                                                                        m_list.GetInternetEmailAddress() + " (" +
                                                                        comment + "), the refusal queued to <" +
                                                                        message.GetErrorsTo() + ">"));
}

// Passes the message to the list's owners, who may be several addresses in one text. It is sent in
// the name of the list's own address, not of the mail daemon.
void CListWalk::Moderate(CMessage& message) {
  std::string owner = m_list.GetOwnerAddress();
  TrimText(owner);
  // Checked after trimming, so an owner field of blanks also counts as empty and the mail does not
  // end up without a recipient.
  if (owner.empty()) owner = PostmasterOfPrimaryDomain();
  CAddressArray moderators;
  moderators.AddMultiple(owner);
  CStoreComposer composer(m_store);
  CMessageTextReader text = ReadProgramTemplate("list_moderate.tpl");
  if (!SendTemplateWithForward(composer, text.Source(), *m_list.GetAddress(), moderators, &m_list, &message, nullptr,
                               kEnvelopeTypeServerNotice)) {
    LogWrite(kLogError, "Message " + message.GetMessageIDAsStr() + " to the list " +
                            m_list.GetInternetEmailAddress() + " could not be sent to its moderator");
    return;
  }
  LogWrite(kLogEvent, MessageTrailLine(message.GetMessageIDAsStr(), "held by the list " +
                                                                        m_list.GetInternetEmailAddress() +
                                                                        ", sent for approval to " +
                                                                        moderators.GetAsString()));
}

// Turns each message attached to a privileged sender's mail into a new store message. True with an
// empty result means there was nothing to take out, and Post then copies the mail itself; false
// means that a store message could not be made.
bool CListWalk::MakeApprovedMessages(CMessage& message, std::vector<NewMessage>& out) {
  if (message.SearchForAttachments() != kMimeOk) return true;
  // These are plain pointers into the message's own part tree, so the attachment list may be
  // emptied only once the loop is done with them.
  std::vector<CMIMEAttachmentItem*> attached;
  CollectAttachedMessages(message.Entities(), attached);
  for (CMIMEAttachmentItem* part : attached) {
    // Decision: the attached message is read from memory, not through a
    // temporary file.
    CMemDataSource content;
    // A part that cannot be decoded is passed over, and the other attached messages are still
    // posted.
    if (message.Decode(part, content) != kMimeOk) continue;
    // The decoded bytes were just written into the source, so it is set back to its start before
    // the import reads it.
    content.SeekToBegin();
    NewMessage post(&m_store, m_store.NewMessage());
    if (!post) {
      message.EmptyAttachmentList();
      return false;
    }
    post->SetCreateDate(platform::OleDateNow());
    if (!post->ImportRFC822(content)) {
      post->Discard();
      message.EmptyAttachmentList();
      return false;
    }
    out.push_back(std::move(post));
  }
  message.EmptyAttachmentList();
  return true;
}

// Makes the store message that will be posted, leaving the received one unchanged. An empty hold
// is the sign of failure, and Post passes that on as false.
NewMessage CListWalk::MakeCopy(CMessage& message, bool hasAttachments) {
  NewMessage post(&m_store, m_store.NewMessage());
  if (!post) return post;
  if (!post->Create()) return NewMessage();
  post->SetCreateDate(platform::OleDateNow());
  post->Header() = message.Header().GetEnvelope();
  post->SetWhoFrom(message.GetWhoFrom());
  if (!CopyBody(message, *post)) {
    post->Discard();
    return NewMessage();
  }
  // Needed only when the earlier check found attachments; otherwise the copied body stays exactly
  // as it was received, without being encoded again.
  if (hasAttachments && m_list.GetAttachmentMode() == kListAttachmentsRemoved) {
    // The copy keeps its inline text parts only.
    post->SeekToBegin();
    if (post->SearchForAttachments() == kMimeOk) {
      KeepInlineText(post->Entities());
      // Changing the part tree alone does not alter the stored body; encoding writes the remaining
      // parts back. If that fails the copy is discarded, so it does not go out with attachments
      // the list removes.
      if (!EncodeMixed(*post)) {
        LogWrite(kLogError, "The attachments of message " + message.GetMessageIDAsStr() + " to the list " +
                                m_list.GetInternetEmailAddress() + " could not be removed");
        post->Discard();
        return NewMessage();
      }
    }
    post->EmptyAttachmentList();
  }
  return post;
}

// Gathers the messages to send and passes each to SendOne. False reaches Run as kStop, so the
// incoming envelope is not deleted and the pass ends.
bool CListWalk::Post(CMessage& message, bool isPrivileged, bool hasAttachments, bool hasPassword) {
  std::vector<NewMessage> posts;
  // On a moderated list or a newsletter, a mail from a privileged sender may carry approved
  // messages as attachments. With two messages attached, two posts go out and the covering mail
  // itself does not.
  if (m_list.GetModeratedType() != kListUnmoderated && isPrivileged && hasAttachments) {
    if (!MakeApprovedMessages(message, posts)) return false;
  }
  // Also reached by a privileged mail whose attachments are ordinary files: it is then posted as a
  // message of its own.
  if (posts.empty()) {
    NewMessage copy = MakeCopy(message, hasAttachments);
    if (!copy) return false;
    posts.push_back(std::move(copy));
  }
  const bool isDigestOnly = m_list.GetDigestsStatus() != 0 && m_list.GetOnlyDigestsStatus() != 0;
  for (NewMessage& post : posts) {
    if (!SendOne(*post, hasPassword)) return false;
    LogWrite(kLogEvent, MessageTrailLine(message.GetMessageIDAsStr(),
                                         "posted by the list " + m_list.GetInternetEmailAddress() + " as message " +
                                             post->GetMessageIDAsStr() +
                                             (isDigestOnly ? " (kept for its digest)" : std::string())));
  }
  return true;
}

// Expands the list's signature template with the list's own values and adds it to the body text. A
// message whose parts cannot be read goes out without a signature; an encoding failure is logged
// and does not hold back the post.
void CListWalk::AddSignature(CMessage& post) {
  std::string signature = m_list.GetSignatureTemplate();
  ConvertLFToCRLF(signature);
  CMemDataSource source(signature);
  ExpandTemplate(source, &m_list, nullptr, nullptr, nullptr, nullptr, nullptr);
  source.GetCString(signature);
  post.SeekToBegin();
  if (post.SearchForAttachments() != kMimeOk) return;
  AppendBodyText(post, signature);
  if (!EncodeMixed(post)) {
    LogWrite(kLogError, "The signature of the list " + m_list.GetInternetEmailAddress() +
                            " could not be added to message " + post.GetMessageIDAsStr());
  }
  post.EmptyAttachmentList();
}

// Finishes one post and sends it. The order matters: headers and signature come first so that
// digest, archive and members get the same text, then the message is closed and measured, and it
// is stored before envelopes refer to its id.
bool CListWalk::SendOne(CMessage& post, bool hasPassword) {
  const std::string listAddress = m_list.GetInternetEmailAddress();
  bool ok = true;
  if (hasPassword) {
    std::string subject = post.GetInternetSubject();
    subject.erase(0, subject.find_first_not_of(" \t"));
    subject.erase(0, m_list.GetPostingPassword().size());
    ok = post.SetInternetHeaderLine("Subject:", subject) != 0;
  }
  post.SetWhoFrom(listAddress);
  const std::string errorsTo = m_list.GetSendErrorsToStatus() != 0 ? m_list.GetErrorsToAddress() : listAddress;
  // From here a first failure is remembered in ok, and the post is discarded in one place below,
  // before anything is put into the digest, the archive or the store.
  ok = ok && post.SetInternetHeaderLine("Errors-To:", errorsTo) != 0 &&
       post.SetInternetHeaderLine("X-Errors-To:", errorsTo) != 0;
  ListServerAddHeaders(m_store, m_list, post);
  if (m_list.GetAddListNameToSubjectStatus() != 0) {
    const std::string tag = ListSubjectTag(m_list);
    const std::string subject = post.GetFromInternetHeader("SUBJECT:");
    // The tag is searched for anywhere in the subject, so a reply does not collect a second one:
    // "Re: [ News ] Hello" stays as it is, while "Hello" becomes "[ News ] Hello".
    if (subject.find(tag) == std::string::npos) ok = ok && post.SetInternetHeaderLine("SUBJECT:", tag + subject) != 0;
  }
  if (!ok) {
    post.Discard();
    return false;
  }
  if (m_list.GetSignatureStatus() == 1) AddSignature(post);
  if (m_list.GetDigestsStatus() != 0) ListDigestAdd(m_store, m_list, post);
  post.Close(false);
  post.SetLength();
  // Type 1 archives each post here, type 0 archives the digest issues in SendIssue, so a list uses
  // one way or the other.
  if (m_list.GetAddToInfoServerStatus() != 0 && m_list.GetAddToInfoServerType() == 1) {
    ListArchiveMessage(m_store, m_list, post);
  }
  if (!m_store.AddMessage(&post)) {
    LogWrite(kLogError, "A message of the list " + listAddress + " could not be stored");
    post.Discard();
    return false;
  }
  // Members of such a list get nothing but issues. The digest already has the text from
  // ListDigestAdd, so the stored message is removed and no envelopes are made.
  if (m_list.GetDigestsStatus() != 0 && m_list.GetOnlyDigestsStatus() != 0) {
    if (!m_store.DeleteMessage(&post)) LogWrite(kLogError, "Message " + post.GetMessageIDAsStr() + " stays");
    return true;
  }
  const int queued =
      ListDistributeToMembers(m_store, m_list, *m_members, post, m_list.GetDigestsStatus() != 0, false, 0, m_trace);
  // In this mode each member gets a message of their own with their address in the To field, and
  // no member envelope refers to the list's message, so it can go.
  if (m_list.GetSetToHdrStatus() == kListToMember && !m_store.DeleteMessage(&post)) {
    LogWrite(kLogError, "The list copy " + post.GetMessageIDAsStr() + " of " + listAddress + " could not be removed");
  }
  return queued != 0;
}

// The recipient named on a field line of the block ("...; rfc822; addr").
std::string FieldRecipient(const std::string& block, const std::string& field) {
  // Lines are searched in the lowered copy but cut from the original, which keeps the case of the
  // recipient's address.
  const std::string lower = Lower(block);
  const std::string name = Lower(field);
  for (std::size_t at = 0; at < lower.size();) {
    std::size_t end = lower.find("\r\n", at);
    if (end == std::string::npos) end = lower.size();
    // The name is compared only at the start of a line, so the same words inside another field's
    // value are not taken for the field.
    if (lower.compare(at, name.size(), name) == 0) {
      const std::string line = block.substr(at, end - at);
      const std::size_t type = Lower(line).find("rfc822;");
      if (type == std::string::npos) return std::string();
      std::string value = line.substr(type + 7);
      TrimText(value);
      return value;
    }
    at = end + 2;
  }
  return std::string();
}

// The value of a field line of the block, empty when absent.
std::string FieldValue(const std::string& block, const std::string& field) {
  // The blocks are cut out without their last line break, so one is added to end the final field
  // line.
  return HeaderFieldValue(block + "\r\n", field);
}

}  // namespace

// ---- the pass

void ListServerDistribute(CMessageStore& store, const CNoAutoResponseList& noReply) {
  try {
    StoreHold<CMessageBox> box(&store, store.GetFirstBox(kBoxTypeList));
    if (!box) return;
    do {
      platform::SleepMs(0);
      if (IsServerStopping()) return;
      auto* list = dynamic_cast<CListMessageBox*>(box.get());
      // A box that is not a list object is passed over; continue still evaluates the loop
      // condition, so the walk goes on to the next box.
      if (list == nullptr) continue;
      // False means the store could not take or queue a message. The other lists use the same
      // store, so the whole pass ends.
      if (!CListWalk(store, noReply, *list).Run()) return;
    } while (store.GetNextBox(kBoxTypeList, box.get()));
  } catch (...) {
    LogWrite(kLogError, "The mailing-list pass ended on an internal error");
  }
}

// ---- system senders and delivery reports

bool IsListSystemSender(const std::string& address) {
  // Decision: the names are whole local parts ("root" is a system sender,
  // "rootbeer" is not); "majordomo" is the robot that "majordom" names.
  static const char* const kNames[] = {"mail-daemon", "mailer_daemon", "null",     "postmaster", "mailer-daemon",
                                       "root",        "majordom",      "majordomo", "listserv",   "listserver"};
  std::string local = address;
  const std::size_t at = local.rfind('@');
  if (at != std::string::npos) local.erase(at);
  TrimText(local);
  if (!local.empty() && local.front() == '<') local.erase(0, 1);
  local = Lower(local);
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* name) { return local == name; });
}

std::vector<std::string> ListFailedRecipients(const std::string& deliveryStatus) {
  std::vector<std::string> out;
  std::string text = deliveryStatus;
  // Blocks are separated by an empty line, searched for below as two CRLF pairs; a report with
  // bare line feeds would otherwise seem to have no blocks.
  ConvertLFToCRLF(text);
  // The search starts behind the first empty line because the first block of a delivery status
  // describes the report as a whole; the recipients follow, one block each.
  std::size_t at = text.find("\r\n\r\n");
  while (at != std::string::npos) {
    at += 4;
    const std::size_t end = text.find("\r\n\r\n", at);
    const std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Moved on before the checks, so that each continue below goes to the next block. After the
    // last block it becomes npos and ends the loop.
    at = end;
    std::string recipient = FieldRecipient(block, "Final-Recipient:");
    // The final recipient is preferred, and the original one is used only when the first is
    // missing or is not an rfc822 address.
    if (recipient.empty()) recipient = FieldRecipient(block, "Original-Recipient:");
    if (recipient.empty()) continue;
    if (Lower(FieldValue(block, "Action:")).find("failed") == std::string::npos) continue;
    std::string status = FieldValue(block, "Status:");
    status = status.substr(0, status.find('.'));
    TrimText(status);
    // Only permanent failures count. "Action: failed" with "Status: 5.1.1" gives class 5 and the
    // recipient is listed; a delayed delivery with status 4.4.7 is not, so a passing fault does
    // not cost a member the subscription.
    if (status == "5") out.push_back(recipient);
  }
  return out;
}

int ListServerBounce(CMessageStore& store, const CNoAutoResponseList& noReply, CListMessageBox& list,
                     CMessage& message) {
  try {
    // The envelope sender and the From field are judged separately: the sender is tested for being
    // empty or a system name, the From address against the no-reply list.
    const std::string sender = message.GetWhoFrom();
    CAddress from;
    const bool hasFrom = from.SetInternetEmailAddress(message.GetInternetFrom(), 0) != 0;
    const bool isAutomatic = sender.empty() || sender == "<>" || IsListSystemSender(sender) ||
                             message.IsAutoreply() != 0 || message.IsAutoSubmitted() != 0 ||
                             (hasFrom && noReply.IsMatch(from.GetBox(), from.GetDomainName()));
    // Zero tells HandleEnvelope that this is ordinary mail and that the posting rules apply. The
    // returns of 1 below mean it has been dealt with.
    if (!isAutomatic) return 0;
    std::vector<CMIMEAttachmentItem*> reports;
    if (message.SearchForAttachments() == kMimeOk) {
      for (std::unique_ptr<CMIMEAttachmentItem>& part : message.Entities()) {
        if (part->m_contentType.m_type == kMimeTypeMessage &&
            part->m_contentType.m_subtype == kMimeSubtypeDeliveryStatus) {
          reports.push_back(part.get());
        }
      }
    }
    CStoreComposer composer(store);
    // Members are removed automatically only when the list handles its errors itself. With an
    // errors address set, or without a delivery status part, the mail is forwarded to a person
    // further down.
    if (list.GetSendErrorsToStatus() == 0 && !reports.empty()) {
      std::vector<std::string> failed;
      for (CMIMEAttachmentItem* part : reports) {
        std::string content;
        if (!DecodePart(message, *part, content)) continue;
        for (const std::string& one : ListFailedRecipients(content)) failed.push_back(one);
      }
      // The reports point into this list of parts, so it may be emptied only after they have been
      // decoded.
      message.EmptyAttachmentList();
      // A report with nothing but delays or temporary failures ends here: nobody is removed and
      // nobody is bothered with it.
      if (failed.empty()) return 1;
      const std::string listAddress = list.GetInternetEmailAddress();
      // Builds a command mail for the list robot, one REMOVE line for each failed address below
      // the MODERATOR line. The members are not touched here; the robot acts on the commands when
      // it reads them.
      std::string body = "MODERATOR " + listAddress + " " + list.GetPassword() + "\r\n";
      for (const std::string& one : failed) body += "REMOVE " + one + "\r\n";
      const std::string robot = Lower("Listserver@" + list.GetDomainName());
      if (!SendTextMessage(composer, robot, Lower(listAddress), Text(kStrListRemoveSubject), body,
                           kEnvelopeTypeServerNotice)) {
        LogWrite(kLogError, "The REMOVE commands for the list " + listAddress + " could not be sent");
      }
      return 1;
    }
    message.EmptyAttachmentList();
    std::string to;
    if (list.GetSendErrorsToStatus() != 0) {
      to = list.GetErrorsToAddress();
    } else if (list.GetModeratedType() == kListUnmoderated) {
      to = PostmasterOfPrimaryDomain();
    } else {
      to = list.GetOwnerAddress();
    }
    CAddressArray recipients;
    recipients.AddMultiple(to);
    // Without a usable address there is nobody to tell, and the mail still counts as dealt with,
    // so that it does not reach the members.
    if (recipients.GetCount() == 0) return 1;
    CMessageTextReader text = ReadProgramTemplate("list_error.tpl");
    if (!SendTemplateWithForward(composer, text.Source(), MailDaemonAddress(), recipients, &list, &message, nullptr,
                                 kEnvelopeTypeServerNotice)) {
      LogWrite(kLogError, "Mail about the list " + list.GetInternetEmailAddress() + " could not be sent on to " + to);
    }
    return 1;
  } catch (...) {
    message.EmptyAttachmentList();
    return 0;
  }
}

// ---- headers

std::string ListSubjectTag(CMessageBox& list) {
  // Decision: a list without a display name is tagged with its box name
  // (as "$LIST_NAME$" names it), never with an empty "[  ] ".
  const std::string name = list.GetName().empty() ? list.GetBox() : list.GetName();
  return "[ " + name + " ] ";
}

void ListServerAddHeaders(CMessageStore& store, CListMessageBox& list, CMessage& message) {
  const std::string full = FullAddress(list);
  const std::string address = list.GetInternetEmailAddress();
  const std::string domain = list.GetDomainName();
  bool ok = true;
  const auto set = [&](const char* name, const std::string& value) {
    // The call stands before "&& ok" on purpose: the other way round, a first failure would keep
    // the remaining fields from being set.
    ok = message.SetInternetHeaderLine(name, value) != 0 && ok;
  };
  if (list.GetReplyToListStatus() != 0) set("REPLY-TO:", full);
  if (list.GetFromToListStatus() != 0) set("FROM:", full);
  // The CC field is emptied together with the new TO, so the message names the list as its only
  // visible recipient.
  if (list.GetSetToHdrStatus() == kListToList) {
    set("TO:", full);
    set("CC:", "");
  }
  if (list.GetAllowSubscribeStatus() != 0) {
    set("List-Subscribe:", platform::FormatText("<mailto:listserver@%s?subject=subscribe&body=subscribe%%20%s> "
                                                "(Use this command to join the list)",
                                                {domain, address}));
  }
  // This is the general form without a member's address. When each member gets a separate copy,
  // ListDistributeToMembers replaces it with one that names the member.
  if (list.GetAllowUnsubscribeStatus() != 0) {
    set("List-Unsubscribe:", platform::FormatText("<mailto:listserver@%s?subject=unsubscribe&body=unsubscribe%%20%s> "
                                                  "(Use this command to leave the list)",
                                                  {domain, address}));
  }
  const int type = list.GetModeratedType();
  // "NO" is the standard way for List-Post to say that posting is not open. It is used for
  // newsletters and for lists with restricted postings, even though members of the latter may
  // still post.
  if (list.GetRestrictPostingsStatus() == 0 && type != kListNewsletter) {
    set("List-Post:", type == kListModerated
                          ? platform::FormatText("<mailto:%s> ( %s )", {address, Text(kStrListModerated)})
                          : "<mailto:" + address + ">");
  } else {
    set("List-Post:", platform::FormatText("NO (%s)", {Text(kStrListMembersOnly)}));
  }
  if (list.GetAddToInfoServerStatus() != 0) {
    // The configured box may be gone or be of another kind, so the archive address is given only
    // when the box is found and really is an info server.
    StoreHold<CMessageBox> info(&store, store.FindBox(list.GetInfoServerID()));
    if (info && info->GetType() == kBoxTypeInfoServer) {
      set("List-Archive:", "<mailto:" + info->GetInternetEmailAddress() + "?subject=Index&body=Index>");
    }
  }
  if (!ok) {
    LogWrite(kLogError, "A header field of the list " + address + " could not be set in message " +
                            message.GetMessageIDAsStr());
  }
}

// ---- distribution

int ListDistributeToMembers(CMessageStore& store, CListMessageBox& list, CMLMembers& members, CMessage& message,
                            bool digestsOn, bool isIssue, int issueFormat, const std::string& trace) {
  try {
    // One time value serves the whole run, so each vacation is measured against the same moment
    // and the copies carry the same creation date.
    const double now = platform::OleDateNow();
    StoreHold<CMessageBox> inBox(&store, store.GetInBox());
    if (!inBox) return 0;
    const bool onlyDigests = list.GetOnlyDigestsStatus() != 0;
    // One walk over the member store; what it finds is queued afterwards.
    std::vector<CAddress> receivers;
    std::vector<CMLMember> returned;
    for (CMLMember* member = members.GetFirst(); member != nullptr; member = members.GetNext()) {
      bool receives = true;
      // With digests on, an ordinary post goes only to members whose digest format is 0. For an
      // issue the next line decides instead: members with the issue's format get it, or all
      // formats when the list sends digests only.
      if (digestsOn) receives = member->GetDigestFormat() == 0;
      if (isIssue) receives = onlyDigests || member->GetDigestFormat() == issueFormat;
      if ((member->GetRestricted() & kListMemberRestricted) != 0) continue;
      if (member->IsOnVacation()) {
        // A vacation that has not ended skips the member altogether. One that has ended is
        // cleared, and the member receives this message already.
        if (!(member->GetVacationDate() < now)) continue;
        // A copy is kept and written back after the walk, since the pointer belongs to the walk
        // and updating the store in the middle of it could disturb it.
        returned.push_back(*member);
        returned.back().ClearVacationDate();
      }
      if (receives) receivers.push_back(member->GetAddress());
    }
    for (const CMLMember& member : returned) {
      if (!members.Update(member)) {
        LogWrite(kLogError, "The vacation of " + member.GetAddress().GetInternetEmailAddress() + " in the list " +
                                list.GetInternetEmailAddress() + " could not be cleared");
      }
    }
    StoreHold<CMessageEnvelope> envelope(&store, inBox->NewEnvelope());
    if (!envelope) return 0;
    envelope->SetType(kEnvelopeTypeListCopy);
    // This is what HandleEnvelope looks for when the mail comes back to the list.
    envelope->SetExtraHeader(trace);
    // The envelopes (and personal copies) reach the disk together, with one
    // fsync of each file at the end instead of one per member.
    CStoreCommit commit(&store);
    envelope->SetState(kEnvelopeStateNew);
    envelope->SetMessageID(message.GetMessageID());
    int result = 1;
    if (list.GetSetToHdrStatus() != kListToMember) {
      // One envelope per member, all pointing at the list message.
      if (!receivers.empty() &&
          inBox->AddEnvelopeCopies(*envelope, receivers) != static_cast<int>(receivers.size())) {
        result = 0;
      }
    }
    // The condition on the list mode lets the loop run only when each member gets a personal copy;
    // in the other modes the envelopes were added above.
    for (std::size_t i = 0; list.GetSetToHdrStatus() == kListToMember && i < receivers.size(); ++i) {
      const CAddress& receiver = receivers[i];
      NewMessage copy(&store, store.NewMessage());
      // The list message is opened again for each copy, because it is closed after its body has
      // been copied.
      if (!copy || !copy->Create() || !message.Open()) return 0;
      copy->SetCreateDate(now);
      copy->Header() = message.Header().GetEnvelope();
      copy->SetWhoFrom(message.GetWhoFrom());
      const std::string address = receiver.GetInternetEmailAddress();
      const bool ok =
          copy->SetInternetHeaderLine(
              "List-Unsubscribe:",
              platform::FormatText("<mailto:listserver@%s?subject=unsubscribe&body=unsubscribe%%20%s%%20%s> "
                                   "(Use this command to leave the list)",
                                   {list.GetDomainName(), list.GetInternetEmailAddress(), address})) != 0 &&
          copy->SetInternetHeaderLine("To:", address) != 0 && CopyBody(message, *copy);
      message.Close(false);
      if (!ok) {
        copy->Discard();
        return 0;
      }
      copy->Close(false);
      copy->SetLength();
      if (!store.AddMessage(copy.get())) {
        copy->Discard();
        return 0;
      }
      // The same envelope object serves all copies; only the address and the message id change,
      // while the type and the trace lines set above stay.
      envelope->SetAddress(receiver);
      envelope->SetMessageID(copy->GetMessageID());
      if (!inBox->AddEnvelope(envelope.get())) {
        // A failed envelope does not end the loop: the remaining members still get their copies,
        // and the failure is reported by the result at the end.
        result = 0;
      } else {
        LogWrite(kLogEvent, MessageTrailLine(message.GetMessageIDAsStr(), "copy " + copy->GetMessageIDAsStr() +
                                                                              " queued to <" + address + ">"));
      }
      platform::SleepMs(0);
    }
    // Success is reported only when the data is on disk; until then the caller must not treat the
    // message as handed over.
    if (!commit.Sync()) return 0;
    if (result != 0) {
      LogWrite(kLogEvent, MessageTrailLine(message.GetMessageIDAsStr(),
                                           "queued by the list " + list.GetInternetEmailAddress() + " to " +
                                               std::to_string(receivers.size()) + " member(s)" +
                                               (list.GetSetToHdrStatus() == kListToMember ? ", a copy each"
                                                                                         : std::string())));
    }
    return result;
  } catch (...) {
    return 0;
  }
}
