// processing/system_messages.h - the composer of every message the server
// writes itself (warnings, returns, notifications, auto-replies, list
// notices, forwards): a header of fixed form, a text from a template or a
// string, attachments, and one in-box envelope per recipient.
// Contract: free functions over a composer store (composer_store.h); they
// keep no state between calls and run on the calling thread. Results are
// 1/0 (or a message or null) as each says; nothing is logged here (callers
// log) and nothing throws. Values put into a header (subjects, names,
// addresses) never carry a CR, LF or NUL into it: a received message cannot
// add header lines to a notice.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "processing/composer_store.h"
#include "processing/template_vars.h"
#include "protocols/message_header.h"
#include "store/envelope_codes.h"

class CHVDataSource;
class CMessageTextReader;


// ---- composing and queueing
// One envelope per recipient (list order) in the in-box, each with the
// trace lines (IEnvelopeQueue::Add). 1, or 0 when the in-box or an envelope
// cannot be had; an empty list queues nothing (1).
int QueueMessageToRecipients(IComposerStore& store, CMessage& stored, const CAddressArray& recipients,
                             int envelopeType, const std::string& trace = std::string());
int QueueMessageAsNotice(IComposerStore& store, const CAddressArray& recipients, CMessage& stored,
                         const std::string& trace = std::string());

// A notice with the body's text (auto-generated). 1 when it was added.
int ComposeAndQueueMessage(IComposerStore& store, const CAddress& sender, const CAddressArray& recipients,
                           const std::string& subject, CHVDataSource& body, const CAddress* replyTo,
                           int envelopeType);
int SendTextMessage(IComposerStore& store, const std::string& recipients, const std::string& sender,
                    const std::string& subject, const std::string& body, int envelopeType);

// A notice from a template (auto-replied): the template is expanded (box,
// received message, sender, recipients, comment), its line 1 is the
// subject and the rest the text. With skipAutoReplies, nothing is sent in
// answer to a received message that is itself automatic. 0 when the
// in-box or a new message cannot be had; 1 otherwise, also when nothing was
// sent. The received message stays the caller's.
int SendTemplateMessage(IComposerStore& store, const CAddress& sender, const CAddressArray& recipients,
                        CMessageTextReader& templateText, CMessageBox* box, CMessage* received,
                        const char* comment, bool skipAutoReplies, int envelopeType);
int SendTemplateFileMessage(IComposerStore& store, const CAddress& sender, const CAddressArray& recipients,
                            const std::string& templatePath, CMessageBox* box, CMessage* received,
                            const char* comment, bool skipAutoReplies, int envelopeType);

// ---- attachments
// Builds a created message: header (auto-replied), each file attached as
// application/octet-stream, the body as the text part, encoded multipart
// mixed, length set. 1, or 0 when a file cannot be attached or encoding
// fails.
int BuildMessageWithAttachments(CMessage& message, const CAddress& sender, const CAddressArray& recipients,
                                const std::string& subject, const std::string& body,
                                const std::vector<std::string>& filePaths);
// Add and queue what was built even when an attachment failed. 1 when added.
int SendMessageWithAttachments(IComposerStore& store, const std::string& recipients, const std::string& sender,
                               const std::string& subject, const std::string& body,
                               const std::vector<std::string>& filePaths, int envelopeType);
int SendTemplateWithAttachments(IComposerStore& store, CMessageTextReader& templateText, const CAddress& sender,
                                const CAddressArray& recipients, const std::vector<std::string>& filePaths,
                                CMessageBox* box, CMessage* received, const char* comment, int envelopeType);

// ---- forwards and returns
// A new message (not yet added): the template's line 1 as the subject, the
// received message (when given) attached as "<id>.eml" message/rfc822, the
// rest of the template as the text. Null when no message can be had or
// encoding fails.
ComposerMessagePtr ForwardAsAttachment(IComposerStore& store, const CAddress& sender,
                                       const CAddressArray& recipients, CHVDataSource& templateText,
                                       CMessage* received);
// Expands the template (box, received message, comment), forwards, adds and
// queues. 1 when added.
int SendTemplateWithForward(IComposerStore& store, CHVDataSource& templateText, const CAddress& sender,
                            const CAddressArray& recipients, CMessageBox* box, CMessage* received,
                            const char* comment, int envelopeType);
// SendTemplateWithForward of a template file; always 1.
int SendFileMessage(IComposerStore& store, const std::string& templatePath, const CAddress& sender,
                    const CAddressArray& recipients, CMessageBox* box, CMessage* received, const char* comment,
                    int envelopeType);
// Returns the received message to its errors-to address (else its envelope
// sender) with the expanded template, from the box (else the postmaster).
// 1 when the return was added to the store.
int ReturnWithTemplate(CHVDataSource& templateText, IComposerStore& store, CMessageBox* box, CMessage& received,
                       const char* comment, const TemplateEnvelope* receivedEnvelope);
int ForwardAsAttachmentFromFile(const std::string& templatePath, IComposerStore& store, CMessageBox* box,
                                CMessage& received, const char* comment, const TemplateEnvelope* receivedEnvelope);
// Appends the body of `from` (opened and closed here) to the body file of
// `to`, which the caller created. 1, or 0 when a read or write failed.
int CopyMessageBody(CMessage& from, CMessage& to);
// A copy of the received message (its header whole, its text) under a new
// sender, queued as type 5 with the trace lines. 1, or 0 when no copy could
// be made.
int CopyMessageToNew(IComposerStore& store, CMessage& received, const CAddress& newSender,
                     const CAddressArray& recipients, const std::string& trace = std::string());
