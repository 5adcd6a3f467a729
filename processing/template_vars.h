// processing/template_vars.h - the variables of notice templates ("$SUBJECT$",
// "$LIST_NAME$", ...) and the steps that replace them by values of a box, a
// message, an envelope, addresses and a comment.
// Contract: a template is read line by line (a line ends in CR LF; a lone LF
// is text) and written back with CR LF after every line, the last one too.
// Lines whose first character is "#" are comments: every step drops them.
// Names are matched exactly (letter case counts); a name without its
// closing "$", or one whose value is not known, stays as text. Values are
// inserted as they are; the search goes on after an inserted value, so a
// value that holds a variable never loops, but a later step does read it.
// Every operation returns 1 and nothing throws. The caller's store objects
// are only read.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CHVDataSource;
class CMessage;
class CMessageBox;
class CAddress;
class CAddressArray;

// String resources of the expansion.
inline constexpr unsigned kIdsBodyCutNotice = 532;    // after a cut "$BODY:n$"
inline constexpr unsigned kIdsCatalogHeading = 535;   // above a catalogue

// What the envelope step reads of a received envelope.
struct TemplateEnvelope {
  std::string address;      // the recipient, box@domain
  std::string box;          // its box part
  std::string domain;       // its domain part
  double createDate = 0;    // OLE date, local time
};

// One entry of an information server's catalogue.
struct TemplateCatalogItem {
  std::string keyword;
  std::string description;
};

// Where the box step finds what belongs to other parts of the server:
// an information server's item list (false: the box has no items) and a
// list's current digest issue (false: none known). Unset members leave
// their variables in the text.
struct TemplateBoxSources {
  std::function<bool(CMessageBox& box, std::vector<TemplateCatalogItem>& items)> catalogItems;
  std::function<bool(CMessageBox& box, int& issue)> digestIssue;
};
// Installs the sources for the whole process (the server's start-up does
// it; tests too). Callable from any thread.
void SetTemplateBoxSources(TemplateBoxSources sources);
TemplateBoxSources GetTemplateBoxSources();

// Runs the steps over the template in place, in this order: date, comment,
// box (when given), message (when given), envelope (when given), addresses
// (when a sender or a list is given). The template is rewound and holds the
// expanded text from its start. 1.
int ExpandTemplate(CHVDataSource& templateText, CMessageBox* box, const TemplateEnvelope* envelope,
                   CMessage* message, const CAddress* sender, const CAddressArray* recipients,
                   const char* comment);

// The steps one at a time: each reads input from its current position to
// its end and appends the result to output. 1.
int ExpandDateVariable(CHVDataSource& input, CHVDataSource& output);
// A null comment removes "$COMMENT$".
int ExpandCommentVariable(const char* comment, CHVDataSource& input, CHVDataSource& output);
int ExpandBoxListVariables(CMessageBox& box, CHVDataSource& input, CHVDataSource& output);
int ExpandMessageVariables(CMessage& message, CHVDataSource& input, CHVDataSource& output);
int ExpandEnvelopeVariables(const TemplateEnvelope& envelope, CHVDataSource& input, CHVDataSource& output);
// A null sender or list leaves its variable.
int ExpandAddressVariables(const CAddress* sender, const CAddressArray* recipients, CHVDataSource& input,
                           CHVDataSource& output);
// "$ENVELOPE_TO$", then "$RCPT_TO$": every address of the list followed by
// CR LF, so that each stands on a line of its own.
int ExpandRecipientListVariables(const CAddressArray& recipients, CHVDataSource& input, CHVDataSource& output);
// Every name of the map, in the map's order, at every occurrence; the output
// is rewound at the end.
using TemplateValueMap = std::vector<std::pair<std::string, std::string>>;
int ExpandMapVariables(const TemplateValueMap& values, CHVDataSource& input, CHVDataSource& output);

// The date and time form of "$DATE$", "$DIGEST_DATE$" and
// "$ENVELOPE_CREATEDATE$" for an OLE date ("" when out of range).
std::string FormatTemplateDateTime(double oleDate);
