// store/mime_parse.h - taking a stored body apart into a tree of MIME
// entities (offsets and lengths of each entity's content in the body).
// Contract: works on the body bytes in memory; never reads past them. A
// missing close delimiter ends the last entity at the end of the body
// (or of its enclosing entity).
#pragma once
#include <string>

#include "store/mime_entity.h"

// The entities of a multipart body between begin and end, split at
// "--boundary" lines; multipart entities are split again with their own
// boundary. found counts every entity, nested ones included.
void ParseMultipartBody(const std::string& body, std::size_t begin, std::size_t end,
                        const std::string& boundary, MimeEntityList& out, int& found);
// Reads MIME header lines (type, parameters, encoding, disposition; other
// lines kept as extra header lines) into the entity.
void ApplyMimeHeaderLines(const std::string& headerText, CMIMEAttachmentItem& entity);
// The transfer-encoding code of a Content-Transfer-Encoding value.
int TransferEncodingCode(const std::string& value);
// The header's fields, each unfolded onto one line.
std::vector<std::string> UnfoldedHeaderLines(const std::string& headerText);
