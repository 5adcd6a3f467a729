// processing/template_vars.cpp - the template steps. Each step works on the
// whole text in memory: split into lines, each line handled variable by
// variable in the step's order, the lines joined again with CR LF.
#include "processing/template_vars.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/common/address_text.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "protocols/message_header.h"
#include "store/address.h"
#include "store/box_types.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_box.h"

namespace {

constexpr unsigned kBlock = 4096;
constexpr std::size_t kKeywordColumn = 23;
constexpr std::size_t kYieldLines = 64;

std::mutex g_sourcesMutex;  // guards g_sources
TemplateBoxSources g_sources;

TemplateBoxSources BoxSources() {
  std::scoped_lock guard(g_sourcesMutex);
  return g_sources;
}

// The bytes from the source's position to its end.
std::string ReadRest(CHVDataSource& source) {
  std::string text;
  char block[kBlock];
  for (;;) {
    const unsigned got = source.Read(block, kBlock);
    if (got == 0 || got == kDataSourceError) break;
    text.append(block, got);
  }
  return text;
}

void WriteAll(CHVDataSource& target, const std::string& text) {
  if (!text.empty()) target.Write(text.data(), static_cast<unsigned>(text.size()));
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool IsCommentLine(const std::string& line) { return !line.empty() && line[0] == '#'; }

// Replaces every occurrence of the name; value() is asked once per
// occurrence, and nothing leaves that occurrence in place.
template <typename ValueFn>
void ReplaceEach(std::string& line, std::string_view name, ValueFn&& value) {
  std::size_t at = 0;
  while ((at = line.find(name, at)) != std::string::npos) {
    const std::optional<std::string> text = value();
    if (!text) {
      at += name.size();
      continue;
    }
    line.replace(at, name.size(), *text);
    at += text->size();
  }
}

void ReplaceWith(std::string& line, std::string_view name, const std::string& value) {
  ReplaceEach(line, name, [&] { return std::optional<std::string>(value); });
}

// Runs a line handler over every line that is not a comment; the handler
// appends what the line becomes (normally the line and CR LF).
template <typename LineFn>
std::string RunLines(const std::string& text, LineFn&& handle) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t count = 0;
  for (std::string& line : SplitLines(text)) {
    if (IsCommentLine(line)) continue;
    handle(line, out);
    // Decision: the processor is yielded every kYieldLines lines, not after
    // each: on a busy machine every yield gives up the rest of a time slice.
    if (++count % kYieldLines == 0) std::this_thread::yield();
  }
  return out;
}

template <typename ReplaceFn>
std::string RunReplacements(const std::string& text, ReplaceFn&& replace) {
  return RunLines(text, [&](std::string& line, std::string& out) {
    replace(line);
    out += line;
    out += "\r\n";
  });
}

// ---------------------------------------------------------------- the steps

std::string DateStep(const std::string& text) {
  return RunReplacements(text, [](std::string& line) {
    ReplaceEach(line, "$DATE$", [] { return std::optional<std::string>(FormatTemplateDateTime(platform::OleDateNow())); });
  });
}

std::string CommentStep(const char* comment, const std::string& text) {
  const std::string value = comment != nullptr ? comment : "";
  return RunReplacements(text, [&](std::string& line) { ReplaceWith(line, "$COMMENT$", value); });
}

std::string CatalogText(const std::vector<TemplateCatalogItem>& items) {
  std::string text = platform::LoadStringResource(kIdsCatalogHeading) + "\r\n\r\n";
  for (const TemplateCatalogItem& item : items) {
    text += item.keyword;
    if (item.keyword.size() < kKeywordColumn) text.append(kKeywordColumn - item.keyword.size(), ' ');
    text += "-  " + item.description + "\r\n";
  }
  return text;
}

std::string BoxStep(CMessageBox& box, const std::string& text) {
  const TemplateBoxSources sources = BoxSources();
  const unsigned type = box.GetType();
  return RunReplacements(text, [&](std::string& line) {
    ReplaceEach(line, "$BOX_NAME$", [&] { return std::optional<std::string>(box.GetBox()); });
    ReplaceEach(line, "$BOX_ADDRESS$", [&] { return std::optional<std::string>(box.GetInternetEmailAddress()); });
    if (type == kBoxTypeInfoServer) {
      auto catalog = [&]() -> std::optional<std::string> {
        std::vector<TemplateCatalogItem> items;
        if (!sources.catalogItems || !sources.catalogItems(box, items)) return std::nullopt;
        return CatalogText(items);
      };
      // The blank form first; the other only once no blank form is left.
      ReplaceEach(line, "$CATALOG INDEX$", catalog);
      ReplaceEach(line, "$CATALOG_INDEX$", catalog);
    }
    if (type == kBoxTypeList) {
      ReplaceEach(line, "$DIGEST_ISSUE$", [&]() -> std::optional<std::string> {
        int issue = 0;
        if (!sources.digestIssue || !sources.digestIssue(box, issue)) return std::nullopt;
        return std::to_string(issue);
      });
      // The issue's date and volume are those of the clock its message is
      // stamped with.
      ReplaceEach(line, "$DIGEST_DATE$", [] { return std::optional<std::string>(FormatTemplateDateTime(ComposerNowOleDate())); });
      ReplaceEach(line, "$DIGEST_VOLUME$", [] {
        platform::DateTimeParts now;
        platform::OleDateToParts(ComposerNowOleDate(), now);
        char year[16];
        std::snprintf(year, sizeof year, "%04d", now.year);
        return std::optional<std::string>(year);
      });
      ReplaceEach(line, "$LIST_NAME$", [&] { return std::optional<std::string>(box.GetBox()); });
      ReplaceEach(line, "$LIST_ADDRESS$", [&] { return std::optional<std::string>(box.GetInternetEmailAddress()); });
    }
  });
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The three parts of the From address, split once per expansion.
struct SenderParts {
  bool isSplit = false;
  std::string name, domain, userId;

  void SplitFrom(CMessage& message) {
    if (isSplit) return;
    isSplit = true;
    std::string box, host, display;
    // Decision: a From address without a domain cannot be split.
    if (!ParseAddressText(message.GetFromInternetHeader("FROM:"), box, host, display, 1)) return;
    name = display;
    domain = Lowered(host);
    userId = Lowered(box);
  }
};

// The "$BODY..." variable at `at`: its length and the block limit, or
// nothing when it is not a whole variable ("$BODY$" or "$BODY:<digits>$").
struct BodyVariable {
  std::size_t length = 0;
  std::optional<unsigned long> blocks;
};

std::optional<BodyVariable> ParseBodyVariable(const std::string& line, std::size_t at) {
  constexpr std::string_view kName = "$BODY";
  std::size_t next = at + kName.size();
  if (next >= line.size()) return std::nullopt;
  if (line[next] == '$') return BodyVariable{kName.size() + 1, std::nullopt};
  if (line[next] != ':') return std::nullopt;
  const std::size_t close = line.find('$', next + 1);
  if (close == std::string::npos || close == next + 1) return std::nullopt;
  unsigned long blocks = 0;
  for (std::size_t i = next + 1; i < close; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return std::nullopt;
    // Decision: a count past a million blocks (4 GB) means the whole body.
    if (blocks < 1000000) blocks = blocks * 10 + static_cast<unsigned long>(line[i] - '0');
  }
  return BodyVariable{close - at + 1, blocks};
}

// The plain text of the message; nothing when it has none.
std::optional<std::string> PlainBody(CMessage& message) {
  if (message.GetNumberAttachments() == 0) message.SearchForAttachments();
  // Decision: the body goes through memory rather than a temporary file;
  // the template it lands in is in memory as well.
  CMemDataSource body;
  if (message.GetMessageBodyText(body, "text/plain") != kMimeOk) return std::nullopt;
  body.SeekToBegin();
  return ReadRest(body);
}

// The body cut after blocks + 1 blocks of 4096 bytes, with the notice line
// when the cut was made.
std::string CutBody(const std::string& body, unsigned long blocks) {
  std::string out;
  std::size_t at = 0;
  unsigned long left = blocks;
  while (at < body.size()) {
    const std::size_t take = std::min<std::size_t>(kBlock, body.size() - at);
    out.append(body, at, take);
    at += take;
    if (left == 0) {
      out += platform::LoadStringResource(kIdsBodyCutNotice) + "\r\n";
      break;
    }
    --left;
  }
  return out;
}

// Writes the line to out with every whole "$BODY" variable replaced by the
// body (the line's text before it without a line end, the body, then the
// rest of the line taken as the line).
void EmitBodyLine(CMessage& message, std::string line, std::string& out) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = line.find("$BODY", from);
    if (at == std::string::npos) break;
    const std::optional<BodyVariable> variable = ParseBodyVariable(line, at);
    if (!variable) {
      from = at + 1;  // not a variable: text
      continue;
    }
    out.append(line, 0, at);
    if (std::optional<std::string> body = PlainBody(message)) {
      out += variable->blocks ? CutBody(*body, *variable->blocks) : *body;
    }
    line.erase(0, at + variable->length);
    from = 0;
  }
  out += line;
  out += "\r\n";
}

std::string MessageStep(CMessage& message, SenderParts& sender, const std::string& text) {
  auto header = [&](const char* name) {
    return [&message, name] { return std::optional<std::string>(message.GetFromInternetHeader(name)); };
  };
  return RunLines(text, [&](std::string& line, std::string& out) {
    ReplaceEach(line, "$MAIL_FROM$", [&] { return std::optional<std::string>(message.GetWhoFrom()); });
    ReplaceEach(line, "$SUBJECT$", header("SUBJECT:"));
    ReplaceEach(line, "$SENDER$", header("FROM:"));
    ReplaceEach(line, "$SENDER_NAME$", [&] {
      sender.SplitFrom(message);
      return std::optional<std::string>(sender.name);
    });
    ReplaceEach(line, "$SENDER_DATE$", header("DATE:"));
    ReplaceEach(line, "$SENDER_DOMAIN$", [&] {
      sender.SplitFrom(message);
      return std::optional<std::string>(sender.domain);
    });
    ReplaceEach(line, "$SENDER_USERID$", [&] {
      sender.SplitFrom(message);
      return std::optional<std::string>(sender.userId);
    });
    ReplaceEach(line, "$RECIPIENT$", header("To:"));
    ReplaceEach(line, "$TO:$", header("To:"));
    ReplaceEach(line, "$FROM:$", header("From:"));
    ReplaceEach(line, "$CC:$", header("Cc:"));
    ReplaceEach(line, "$HEADERS$", [&] { return std::optional<std::string>(message.Header().GetEnvelope()); });
    ReplaceEach(line, "$REPLYTO$", header("REPLY-TO:"));
    EmitBodyLine(message, std::move(line), out);
  });
}

std::string EnvelopeStep(const TemplateEnvelope& envelope, const std::string& text) {
  return RunReplacements(text, [&](std::string& line) {
    ReplaceWith(line, "$ENVELOPE_TO$", envelope.address);
    ReplaceWith(line, "$RCPT_TO$", envelope.address);
    ReplaceWith(line, "$ENVELOPE_BOX$", envelope.box);
    ReplaceWith(line, "$ENVELOPE_DOMAIN$", envelope.domain);
    ReplaceEach(line, "$ENVELOPE_CREATEDATE$",
                [&] { return std::optional<std::string>(FormatTemplateDateTime(envelope.createDate)); });
  });
}

std::string AddressStep(const CAddress* sender, const CAddressArray* recipients, const std::string& text) {
  return RunReplacements(text, [&](std::string& line) {
    if (sender != nullptr) ReplaceWith(line, "$FROM_ADDRESS$", sender->GetInternetEmailAddress());
    if (recipients != nullptr) ReplaceWith(line, "$TO_ADDRESSES$", recipients->GetAsString());
  });
}

std::string RecipientListStep(const CAddressArray& recipients, const std::string& text) {
  std::string lines;
  for (int i = 0; i < recipients.GetCount(); ++i) lines += recipients[i].GetInternetEmailAddress() + "\r\n";
  return RunReplacements(text, [&](std::string& line) {
    ReplaceWith(line, "$ENVELOPE_TO$", lines);
    ReplaceWith(line, "$RCPT_TO$", lines);
  });
}

// Runs a step from input's position to its end and appends to output.
template <typename StepFn>
int RunStep(CHVDataSource& input, CHVDataSource& output, StepFn&& step) {
  try {
    WriteAll(output, step(ReadRest(input)));
  } catch (...) {
    // Memory ran out: the output keeps what it had; the caller sees the
    // variables unexpanded.
  }
  return 1;
}

}  // namespace

TemplateBoxSources GetTemplateBoxSources() { return BoxSources(); }

void SetTemplateBoxSources(TemplateBoxSources sources) {
  std::scoped_lock guard(g_sourcesMutex);
  g_sources = std::move(sources);
}

std::string FormatTemplateDateTime(double oleDate) {
  platform::DateTimeParts parts;
  if (!platform::OleDateToParts(oleDate, parts)) return std::string();
  // Decision: the locale's default form is month/day/year and a 24-hour
  // time, the same everywhere the server runs.
  char text[48];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", parts.month, parts.day, parts.year, parts.hour,
                parts.minute, parts.second);
  return text;
}

int ExpandTemplate(CHVDataSource& templateText, CMessageBox* box, const TemplateEnvelope* envelope,
                   CMessage* message, const CAddress* sender, const CAddressArray* recipients,
                   const char* comment) {
  try {
    templateText.SeekToBegin();
    std::string text = ReadRest(templateText);
    text = DateStep(text);
    text = CommentStep(comment, text);
    if (box != nullptr) text = BoxStep(*box, text);
    if (message != nullptr) {
      SenderParts parts;
      text = MessageStep(*message, parts, text);
    }
    if (envelope != nullptr) text = EnvelopeStep(*envelope, text);
    if (sender != nullptr || recipients != nullptr) text = AddressStep(sender, recipients, text);
    templateText.Empty();
    WriteAll(templateText, text);
    templateText.SeekToBegin();
  } catch (...) {
    // Out of memory: the template stays as it was.
    templateText.SeekToBegin();
  }
  return 1;
}

int ExpandDateVariable(CHVDataSource& input, CHVDataSource& output) {
  return RunStep(input, output, [](const std::string& text) { return DateStep(text); });
}

int ExpandCommentVariable(const char* comment, CHVDataSource& input, CHVDataSource& output) {
  return RunStep(input, output, [&](const std::string& text) { return CommentStep(comment, text); });
}

int ExpandBoxListVariables(CMessageBox& box, CHVDataSource& input, CHVDataSource& output) {
  return RunStep(input, output, [&](const std::string& text) { return BoxStep(box, text); });
}

int ExpandMessageVariables(CMessage& message, CHVDataSource& input, CHVDataSource& output) {
  return RunStep(input, output, [&](const std::string& text) {
    SenderParts parts;
    return MessageStep(message, parts, text);
  });
}

int ExpandEnvelopeVariables(const TemplateEnvelope& envelope, CHVDataSource& input, CHVDataSource& output) {
  return RunStep(input, output, [&](const std::string& text) { return EnvelopeStep(envelope, text); });
}

int ExpandAddressVariables(const CAddress* sender, const CAddressArray* recipients, CHVDataSource& input,
                           CHVDataSource& output) {
  return RunStep(input, output, [&](const std::string& text) { return AddressStep(sender, recipients, text); });
}

int ExpandRecipientListVariables(const CAddressArray& recipients, CHVDataSource& input, CHVDataSource& output) {
  return RunStep(input, output, [&](const std::string& text) { return RecipientListStep(recipients, text); });
}

int ExpandMapVariables(const TemplateValueMap& values, CHVDataSource& input, CHVDataSource& output) {
  RunStep(input, output, [&](const std::string& text) {
    return RunReplacements(text, [&](std::string& line) {
      for (const auto& [name, value] : values) {
        if (!name.empty()) ReplaceWith(line, name, value);
      }
    });
  });
  output.SeekToBegin();
  return 1;
}
