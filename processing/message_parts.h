// processing/message_parts.h - the parts of a stored message as the rules,
// the spam scan, the virus hook and the mailing lists see them: a walk over
// the leaf parts (through nested multiparts), which part is body text and
// which an attachment, a part's decoded content, a part made anew from a
// text, and appending a text to the body parts.
// Contract: the parts are those CMessage::SearchForAttachments found; the
// caller opens and closes the message. Nothing throws.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "store/mime_entity.h"

class CMessage;

// Body text: a text part without a name or file name whose disposition is
// none or "inline". Every other leaf part is an attachment.
bool IsBodyTextPart(const CMIMEAttachmentItem& part);

// True when the open message has a leaf part that is no body text (the
// parts are left in the message's list).
bool HasAttachmentParts(CMessage& message);

// Calls the visitor with the holder of every leaf part in order, nested
// multiparts searched depth first; the visitor may put another part into
// the holder, and ends the walk by returning false. False when the walk
// was ended.
using PartVisitor = std::function<bool(std::unique_ptr<CMIMEAttachmentItem>& part)>;
bool ForEachLeafPart(MimeEntityList& parts, const PartVisitor& visit);

// The part's content decoded from its transfer encoding; false when it
// could not be read.
bool DecodePart(CMessage& message, CMIMEAttachmentItem& part, std::string& content);

// A part with the text as its content in memory, with the old part's
// content type, name, charset, disposition, file name and other fields;
// its transfer encoding is the old one, or quoted-printable when the old
// one (7 bit, or none known) cannot carry the text.
std::unique_ptr<CMIMEAttachmentItem> MakeTextPart(const CMIMEAttachmentItem& like, const std::string& text);

// Appends the text (lines ending in CR LF) to every body text part found
// in the message that has no content id: at the end of a text/plain part,
// as HTML lines before "</BODY>" (any letter case) of a text/html part (a
// part without that tag is left as it is). The number of parts changed;
// the caller encodes the message afterwards.
int AppendBodyText(CMessage& message, const std::string& text);
