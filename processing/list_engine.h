// processing/list_engine.h - the mailing-list engine: what the router's
// list step does with the mail that lies in the mailing-list boxes (bounces,
// messages too large, postings, rejections, moderation), the list headers,
// the distribution to the members, the archive in an information server
// and the delivery reports turned into REMOVE commands for the list server.
// Contract: runs on the route thread with the router's store; every store
// object is given back on every way out and nothing throws. Notices go out
// as queued mail through the composer; nothing is logged but the failures.
#pragma once
#include <string>
#include <vector>

#include "store/mime_entity.h"
#include "store/store_hold.h"

class CInfoServerItem;
class CListMessageBox;
class CMessage;
class CMessageBox;
class CMessageStore;
class CMLMembers;
class CNoAutoResponseList;

// A list's kind (its `Type`).
inline constexpr int kListUnmoderated = 0;
inline constexpr int kListModerated = 1;
inline constexpr int kListNewsletter = 2;
// What a list does with attachments (`NoAttachments`).
inline constexpr int kListAttachmentsAllowed = 0;
inline constexpr int kListAttachmentsRemoved = 1;
inline constexpr int kListAttachmentsRefused = 2;
// Where the list copies point (`ToHeader`).
inline constexpr int kListToList = 0;
inline constexpr int kListToMember = 1;
// A member flag: a restricted member receives nothing.
inline constexpr unsigned kListMemberRestricted = 1;

// The texts of the engine (English texts in list_strings_en.cpp).
inline constexpr unsigned kStrListTooLarge = 661;       // a posting over the size limit
inline constexpr unsigned kStrListModerated = 694;      // "List-Post:" of a moderated list
inline constexpr unsigned kStrListMembersOnly = 717;    // a posting refused; "List-Post:" NO
inline constexpr unsigned kStrListNoAttachments = 718;  // a posting refused for its attachments
inline constexpr unsigned kStrListRemoveSubject = 819;  // the REMOVE command mail

// One pass over every mailing-list box of the store (the router's list
// step). A store message that cannot be made while posting ends the pass;
// the envelope stays for the next one.
void ListServerDistribute(CMessageStore& store, const CNoAutoResponseList& noReply);

// 1 when the message is automatic (a delivery report, an auto-reply, a
// system sender) and was dealt with: a report's failed recipients are sent
// to the list server as REMOVE commands, anything else goes to the list's
// error address as "list_error.tpl". 0: the message is a posting. The
// message is open.
int ListServerBounce(CMessageStore& store, const CNoAutoResponseList& noReply, CListMessageBox& list,
                     CMessage& message);

// Writes the list's header fields (reply-to, from, to, List-Subscribe,
// List-Unsubscribe, List-Post, List-Archive) into the message's header.
void ListServerAddHeaders(CMessageStore& store, CListMessageBox& list, CMessage& message);

// Puts one envelope of type 3 into the in-box for each member that
// receives the stored message, reading the member store once from first to
// last; members whose vacation has passed are written back after the walk.
// With `ToHeader` 1 each member gets a personal copy. digestsOn: only
// members of digest format 0 receive; isIssue: only members of the issue's
// format (all with `OnlyDigests`). The envelopes carry the trace lines
// (a "Delivered-To:" line of the list: mail that comes back is not posted
// again). 1, or 0 when the in-box or a copy could not be had (the
// envelopes queued before stay).
int ListDistributeToMembers(CMessageStore& store, CListMessageBox& list, CMLMembers& members, CMessage& message,
                            bool digestsOn, bool isIssue, int issueFormat, const std::string& trace = std::string());

// Adds the message to the catalogue of the list's information server. The
// catalogue's save result; 0 when the box is missing or the message is in
// it already.
int ListArchiveMessage(CMessageStore& store, CListMessageBox& list, CMessage& message);
// Writes the message's parts (found by SearchForAttachments) as files of
// the catalogue entry: inline text as "<box id>/<message id>.txt" (the
// entry's text), every other part in the box id's folder, named after the
// part. Multiparts are searched.
int ListSaveAttachments(const std::string& boxId, CMessage& message, CInfoServerItem& entry,
                        MimeEntityList& parts);

// The subject tag of a list: "[ " + the box's display name (else its box
// name) + " ] ".
std::string ListSubjectTag(CMessageBox& list);

// True when the address is a system sender (mail daemons, postmasters,
// list robots): its whole local part is one of their names, in any case.
bool IsListSystemSender(const std::string& address);

// The recipients of a delivery-status text (RFC 3464) whose blocks say
// "failed" with a status of class 5; the per-message block is not read.
std::vector<std::string> ListFailedRecipients(const std::string& deliveryStatus);
