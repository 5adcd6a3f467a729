// processing/mail_commands.cpp - the session of a command processor, the
// login and the command interpreter.
#include "processing/mail_commands.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "core/common/address_text.h"
#include "core/common/ascii_case.h"
#include "core/common/log_levels.h"
#include "core/common/md5_text.h"
#include "core/common/text_conversions.h"
#include "core/common/token_string.h"
#include "core/delivery_scheduler.h"
#include "core/host_utils.h"
#include "core/list_files.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "core/views_notify.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/message_parts.h"
#include "processing/message_text_reader.h"
#include "processing/store_counts.h"
#include "protocols/dos_detector.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/ml_members.h"
#include "store/new_names.h"

namespace {

// Texts of the robot (string resources).
constexpr unsigned kIdsYes = 162;
constexpr unsigned kIdsNo = 163;
constexpr unsigned kIdsNoTargetDomain = 724;

// What the views are told.
constexpr uint32_t kViewsBoxCreated = 301;
constexpr uint32_t kViewsBoxRenamed = 302;
constexpr uint32_t kViewsBoxDeleted = 303;

// The most a fixed text field keeps.
constexpr std::size_t kFixedTextChars = 255;

// Guards g_statusSource, which the setter, the query and StatusText may touch from different
// threads.
std::mutex g_statusMutex;
CommandStatusSource g_statusSource;

// Cuts the text to its first 255 bytes; shorter text passes unchanged.
std::string Fixed(std::string text) {
  if (text.size() > kFixedTextChars) text.resize(kFixedTextChars);
  return text;
}

// Takes white space off the end only, line feeds included, so a command's argument loses its line
// end while leading blanks stay. The cast to unsigned char is needed because isspace is undefined
// for negative values.
std::string TrimRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.pop_back();
  return text;
}
// Trims both ends by way of CTokenString. The text goes in as a C string, so anything after a NUL
// byte is dropped.
std::string Trimmed(const std::string& text) {
  CTokenString token(text.c_str());
  token.Trim();
  return token.GetString();
}
std::string UpperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The lenient address split: the part inside "<" ">", box and domain at
// the last "@", the display name before "<"; its result is not used.
struct SplitAddress {
  std::string box, domain, name;
};
// Gives the three parts as one value. Parts the parser does not fill stay empty, and callers test
// for that, as Open does with the domain.
SplitAddress Split(const std::string& text) {
  SplitAddress out;
  (void)ParseAddressText(text, out.box, out.domain, out.name, 0);
  return out;
}

// The first word of the text (blanks and commas delimit).
std::string FirstWord(const std::string& text) {
  CTokenString token(text.c_str());
  token.Trim();
  return token.GetToken(0, " ,").GetString();
}

// Box IDs are doubles in this store, hence strtod. Text without a leading number gives 0, and
// anything after the number is ignored: "12 x" gives 12.
double ParseNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
// Reads a decimal number with an optional sign; text that does not start with one gives 0, so "SET
// QUOTA SIZE abc" sets 0.
int ParseInteger(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }
// Brings every nonzero answer of the parser to 1, so that the stored flags are 0 or 1.
int YesNo(const std::string& text) { return ParseYesNo(text.c_str()) != 0 ? 1 : 0; }

// An IPv4 address in dotted form into network order; 0 when it is none.
uint32_t DottedAddress(const std::string& text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  // The trailing %c is there to catch leftovers: four numbers alone give 4 conversions, while one
  // more character after them gives 5 and the text is refused. The width 3 limits each number's
  // digits, and the next line limits its value.
  if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4) return 0;
  if (a > 255 || b > 255 || c > 255 || d > 255) return 0;
  // The bytes are laid down in the written order and copied as they are, so the result is in
  // network order whatever the byte order of the machine.
  const uint8_t bytes[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                            static_cast<uint8_t>(d)};
  uint32_t network = 0;
  std::memcpy(&network, bytes, sizeof network);
  return network;
}

// Matches the line against one keyword after another; `arg` is the text
// after the keyword that matched last.
class KeywordMatch {
 public:
  // Keeps references to the processor and the line, so both must outlive the matcher; the command
  // methods create it on the stack for one line.
  KeywordMatch(CMailCommandProcessor& processor, const std::string& line) : m_processor(processor), m_line(line) {}
  bool operator()(const char* keyword) {
    // Each test starts again from the whole line, because a match cuts the keyword off `arg`. For
    // the same reason `arg` has to be used before the next keyword is tried: the next call
    // overwrites it.
    arg = m_line;
    return m_processor.MatchCommand(keyword, arg) != 0;
  }
  std::string arg;

 private:
  CMailCommandProcessor& m_processor;
  const std::string& m_line;
};

}  // namespace

// Text values are returned as they are. A whole number below 1e15 in size is printed as an
// integer, so 3.0 gives "3"; the limit keeps the cast to int64_t in range and within the exact
// integers of a double. Everything else goes through %g with six significant digits: 1.5 gives
// "1.5".
std::string CommandValue::Text() const {
  if (m_isText) return m_text;
  if (std::isfinite(m_number) && m_number == std::floor(m_number) && std::fabs(m_number) < 1e15) {
    return std::to_string(static_cast<int64_t>(m_number));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%g", m_number);
  return text;
}

// Replaces the source for all processors of the program; an empty function takes it away again.
void SetCommandStatusSource(CommandStatusSource source) {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  g_statusSource = std::move(source);
}
bool HasCommandStatusSource() {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  return static_cast<bool>(g_statusSource);
}
namespace {
// Asks the installed source for one status text; false when there is no source or the source has
// no answer, and the caller then sends no reply line.
bool StatusText(StatusItem item, std::string& text) {
  CommandStatusSource source;
  {
    // The source is copied under the lock but called after it is released, so a slow source blocks
    // nobody and one that calls SetCommandStatusSource does not deadlock. A source replaced
    // meanwhile may still be called once through the copy.
    std::lock_guard<std::mutex> lock(g_statusMutex);
    source = g_statusSource;
  }
  return source && source(item, text);
}
}  // namespace

// Reads one line with its line feed; 0 means that the source reported an error and `line` and
// `tooLong` are untouched. An overlong line still gives 1, with `tooLong` set and `line` holding
// just its beginning, so the caller has to test the flag before using the text.
int ReadCommandLine(CHVDataSource& source, std::string& line, bool& tooLong) {
  char buffer[kCommandLineBytes + 1];
  unsigned count = source.ReadLine(buffer, sizeof buffer);
  if (count == kDataSourceError) return 0;
  line.assign(buffer, count);
  // A line that fills the limit exactly and ends in a line feed is still accepted; one that fills
  // it without a line feed has more to come.
  tooLong = count == kCommandLineBytes && line.back() != '\n';
  if (tooLong) {
    // Reads and drops the rest of the line up to its line feed. Without this the remainder would
    // come back from the next call as a command of its own. The test for count 0 keeps
    // buffer[count - 1] inside the buffer.
    do {
      count = source.ReadLine(buffer, sizeof buffer);
    } while (count != kDataSourceError && (count == 0 || buffer[count - 1] != '\n'));
  }
  return 1;
}

// Compares with the trimmed line, so a keyword that ends in a blank matches only when an argument
// follows: "SET NAME " does not match a bare "SET NAME". A keyword without that blank matches as a
// plain prefix. On success `line` becomes the argument without surrounding blanks; on failure it
// is left alone.
int MatchCommandKeyword(const char* keyword, std::string& line) {
  CTokenString text(line.c_str());
  text.Trim();
  const char* start = text.GetString();
  const char* found = FindNoCase(start, keyword);
  // The search looks through the whole line, so a hit further in, such as a keyword inside an
  // argument, must be told apart from one at the start.
  if (found == nullptr || found != start) return 0;
  CTokenString rest(start + std::strlen(keyword));
  rest.TrimLeft();
  line = rest.GetString();
  return 1;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where the argument of `keyword` begins in the line as written (blanks
// before and between its words of any length, any case), or npos when the
// line does not begin with it.
size_t ArgumentAfter(const std::string& line, const char* keyword) {
  // `at` walks through the line and `w` through the keyword, word by word, so that the offset fits
  // the untrimmed line; MatchCommandKeyword works on a trimmed copy and cannot give one. For "
  // set   password  x" and "SET PASSWORD " the result is 18, the place of the x.
  size_t at = 0;
  const std::string words = keyword;
  size_t w = 0;
  while (w < words.size()) {
    while (w < words.size() && words[w] == ' ') ++w;
    if (w >= words.size()) break;
    while (at < line.size() && IsBlank(line[at])) ++at;
    while (w < words.size() && words[w] != ' ') {
      if (at >= line.size() || LowerAscii(line[at]) != LowerAscii(words[w])) return std::string::npos;
      ++at;
      ++w;
    }
    // A word ends at a blank, or the keyword's last word at the line's end.
    if (at < line.size() && !IsBlank(line[at]) && line[at] != '\r' && line[at] != '\n')
      return std::string::npos;
  }
  while (at < line.size() && IsBlank(line[at])) ++at;
  // With no argument this is the line's length or the place of its line end, not npos; callers
  // compare it with the end of the text.
  return at;
}

}  // namespace

// Returns the line with its password part replaced, for texts that repeat a command. "OPEN MAILBOX
// bob, secret" becomes "OPEN MAILBOX bob,********"; a line with none of the three keywords comes
// back unchanged.
std::string MaskCommandSecrets(const std::string& line) {
  // Decision: a fixed number of asterisks, so that not even the length of
  // a password is repeated.
  static const std::string kMask = "********";
  // The line end stays outside the masked range and is put back behind the asterisks.
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
  size_t from = std::string::npos;
  // For these two keywords the whole argument is masked, which for SET PASSWORD covers the
  // confirmation as well.
  for (const char* keyword : {"ADMINISTRATOR ", "SET PASSWORD "}) {
    from = ArgumentAfter(line, keyword);
    if (from != std::string::npos) break;
  }
  if (from == std::string::npos) {
    // Here just the part after the first comma is the password; the box address stays readable.
    // Without a comma there is nothing to hide.
    const size_t open = ArgumentAfter(line, "OPEN MAILBOX ");
    if (open == std::string::npos) return line;
    const size_t comma = line.find(',', open);
    if (comma == std::string::npos || comma >= end) return line;
    from = comma + 1;
  }
  // A keyword with nothing after it gets no asterisks, as they would suggest that a password was
  // given.
  if (from >= end) return line;
  return line.substr(0, from) + kMask + line.substr(end);
}

std::string LoadYesNoText(bool flag) { return platform::LoadStringResource(flag ? kIdsYes : kIdsNo); }

// A box with an empty password is never opened by password: the first test fails even when the
// given text is empty too.
int IsBoxPassword(const CMessageBox& box, const std::string& text) {
  return !box.GetPassword().empty() && box.IsPassword(text) != 0 ? 1 : 0;
}

// ---- the session

CMailCommandProcessor::CMailCommandProcessor()
    : m_store(OpenStoreRoot(GetSpoolDir())), m_box(m_store.get(), nullptr), m_domain(m_store.get(), nullptr) {}

// The two holds were given the store's pointer, so they are emptied here, before the members are
// destroyed, whatever order the members are declared in.
CMailCommandProcessor::~CMailCommandProcessor() {
  m_box.Reset();
  m_domain.Reset();
}

void CMailCommandProcessor::CheckStore() { m_isStoreReady = m_store != nullptr ? 1 : 0; }

// Box and domain are dropped as a pair; Execute offers the box commands only while both are set.
void CMailCommandProcessor::CloseBox() {
  m_box.Reset();
  m_domain.Reset();
}

// Takes away the open box, the administrator rights and the current mail, so that nothing of one
// session reaches the next. The store stays open for reuse.
void CMailCommandProcessor::ResetSession() {
  CloseBox();
  m_isAdministrator = 0;
  m_lastLineTooLong = false;
  m_message = nullptr;
}

// Runs the lines until the source ends or a stop is requested, and returns 1 in every case, also
// after an exception. Commands carried out before that stay in effect; there is no undo.
int CMailCommandProcessor::RunCommands() {
  try {
    if (m_isStoreReady == 0) CheckStore();
    std::string line;
    while (ReadNextLine(line) != 0) {
      platform::SleepMs(0);
      if (m_lastLineTooLong) {
        // The line is not carried out, in part or whole.
        ReportResult(kResultUnknown, kCommandTooLong, {static_cast<int>(kCommandLineBytes)});
      } else if (!line.empty()) {
        Execute(std::string(line));
      }
      // The stop request is looked at after a command, so a command that has begun is finished.
      if (IsStopRequested() != 0) break;
      platform::SleepMs(0);
    }
  } catch (...) {
    LogWrite(kLogError, "A command mail could not be carried out to its end");
  }
  return 1;
}

// Returns 0 when the mail cannot be opened, has attachments or yields no body text; otherwise the
// result of RunCommands. m_message still points to the mail on return, until ResetSession clears
// it or another mail is set.
int CMailCommandProcessor::ProcessMail(CMessage& message) {
  m_message = &message;
  if (message.Open() == 0) return 0;
  int result = 0;
  try {
    if (!HasAttachmentParts(message)) {
      m_body.Empty();
      if (message.GetMessageBodyText(m_body) == kMimeOk) {
        // The body was just written into m_body, so it is rewound before the lines are read from
        // it.
        m_body.SeekToBegin();
        result = RunCommands();
        m_body.Close();
      }
    }
  } catch (...) {
    result = 0;
  }
  // All exceptions end in the handler above, so an opened message gets here on every path and is
  // closed again.
  message.EmptyAttachmentList();
  message.Close();
  return result;
}

// Looks for the box under the given domain and, failing that, under the domain to which that one
// redirects its unknown boxes. The caller owns the result and releases it to the store.
CMessageBox* CMailCommandProcessor::FindTargetBox(const std::string& boxName, const std::string& domainName) {
  if (!m_store) return nullptr;
  CMessageBox* box = m_store->FindBox(boxName, domainName);
  // A box found ends the search, and without a domain name there is no domain whose redirection
  // could be followed.
  if (box != nullptr || domainName.empty()) return box;
  StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(domainName));
  if (!domain) return nullptr;
  if (domain->GetUndeliverable() != 4) return nullptr;
  // With setting 4 the stored "box ID" is used as the ID of a domain: the same box name is then
  // looked up there. A missing target is logged, because the setting then points nowhere.
  StoreHold<CMessageDomain> target(m_store.get(), m_store->FindDomain(domain->GetUndeliverableBoxID()));
  if (!target) {
    LogWrite(kLogError, platform::FormatStringResource(kIdsNoTargetDomain, {domain->GetName()}));
    return nullptr;
  }
  // Only the box leaves this method; both domain holds are released on return. This method follows
  // one redirection and does not look at the target's own setting.
  return target->FindBox(boxName);
}

// Gives the sending peer's address in network order for the flood detector. 0 stands for unknown:
// no mail set, a first Received line without this server's marker, or no dotted address between
// the brackets.
uint32_t CMailCommandProcessor::MailPeerAddress() {
  if (m_message == nullptr) return 0;
  // Our own Received line is the first of the header; it names the peer
  // in brackets when the server identifies senders.
  const std::string received = m_message->GetFromInternetHeader("Received:");
  if (received.find("( QZ Pelmora ") == std::string::npos) return 0;
  const std::size_t open = received.find("([");
  const std::size_t close = open == std::string::npos ? open : received.find("])", open);
  // `close` is npos when either bracket pair is missing. With "([" at 10 and "])" at 21 the next
  // line takes 9 characters from position 12.
  if (close == std::string::npos) return 0;
  return DottedAddress(received.substr(open + 2, close - open - 2));
}

// Compares the MD5 digest of the trimmed password, in hexadecimal, with the stored setting, which
// therefore has to hold a digest in the same letter case. On success the rights last until
// ResetSession.
int CMailCommandProcessor::Login(const std::string& text) {
  const std::string password = Trimmed(text);
  // 32 hexadecimal digits and the terminator.
  char digest[33] = {};
  MD5HexString(password.c_str(), digest, sizeof digest);
  const std::string stored = SettingText("General", "Administrator", 254);
  // An empty setting means that no administrator is set up, so no password can match. This case
  // and an empty password are answered without counting a failure.
  if (password.empty() || stored.empty()) {
    ReportResult(kResultLogin, kCommandNotFound, {1});
    return 0;
  }
  // A peer that made too many failures gets no further comparison: each
  // wrong password counts with the flood detector.
  const uint32_t peer = MailPeerAddress();
  CDoSDetector& detector = GetDoSDetector();
  CDoSRecord record;
  // A peer is barred by a blocking reason in its record or by reaching the failure limit. An
  // unknown peer address (0) has no record to look up.
  const bool barred = peer != 0 && detector.FindRecord(peer, record) &&
                      (IsDoSBlockingReason(record.reason) || record.failures >= detector.GetFailureLimit());
  // A barred peer is refused even with the right password and gets the same two replies as for a
  // wrong one, so the answer does not tell which it was.
  if (!barred && std::string(digest) == stored) {
    m_isAdministrator = 1;
    ReportResult(kResultLogin, kCommandOk, {1});
    return 1;
  }
  if (peer != 0) (void)detector.RecordEvent(peer, kDoSFailure);
  // Refusals are reported twice: first the reason as an error, then the command's normal result
  // with 0. Open and SET PASSWORD follow the same pattern.
  ReportResult(kResultLogin, kCommandRefused, {2});
  ReportResult(kResultLogin, kCommandOk, {0});
  return 0;
}

// Stores the changed m_box through m_domain; both must be set, which Execute checks before any box
// command. The setters change just the object in memory, so each change needs this call. A failure
// is logged and gives 0.
int CMailCommandProcessor::WriteBack() {
  if (m_domain->ReplaceBox(m_box.get(), true)) return 1;
  LogWrite(kLogError, "The change to box " + m_box->GetInternetEmailAddress() + " cannot be stored");
  return 0;
}

// Makes a box of the given type from the address before the first comma and leaves it open as the
// current box. The previous box is closed first, so after a failure no box is open.
int CMailCommandProcessor::Create(const std::string& argument, unsigned type) {
  CTokenString token(argument.c_str());
  const std::string first = TrimRight(token.GetToken(0, ',').GetString());
  const SplitAddress address = Split(first);
  CloseBox();
  StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(address.domain));
  // The box object is asked for only when the domain exists; either one missing gives the same
  // "not found" reply.
  StoreHold<CMessageBox> box(m_store.get(), domain ? m_store->NewBox(type) : nullptr);
  if (!domain || !box) {
    ReportResult(kResultCreate, kCommandNotFound, {-1});
    return 0;
  }
  std::string name = TrimRight(address.box);
  box->SetBox(name);
  // The name is read back from the box, so the check and the replies below use what the box really
  // holds rather than what was typed.
  name = box->GetBox();
  if (type != kBoxTypeUser) box->SetName(address.name);
  // A name past the store's field or of a box there is refused, saying so.
  if (const std::string problem = NewBoxNameProblem(*m_store, domain.get(), name); !problem.empty()) {
    ReportResult(kResultCreate, kCommandOk, {type, 0, name, problem});
    return 0;
  }
  if (domain->AddBox(box.get(), true) != 1) {
    ReportResult(kResultCreate, kCommandOk, {type, 0, name});
    return 0;
  }
  // Views are told after the box has been added and before the move below, which leaves `box`
  // empty.
  NotifyViews(kViewsBoxCreated, static_cast<intptr_t>(box->GetID()));
  ReportResult(kResultCreate, kCommandOk, {type, 1, name});
  // The new box becomes the current one, so the SET lines that follow in the mail apply to it
  // without an OPEN.
  m_box = std::move(box);
  m_domain = std::move(domain);
  return 1;
}

int CMailCommandProcessor::DeleteById(const std::string& argument) {
  // The open box is released first, since it may be the one to be deleted. With m_box empty the
  // box commands are off until another box is opened.
  m_box.Reset();
  const double id = ParseNumber(argument);
  if (m_store->DeleteBox(id) != 1) {
    ReportResult(kResultDeleteBox, kCommandRefused, {-4});
    return 0;
  }
  // The ID comes from the command, not from a box object, as the box no longer exists here.
  NotifyViews(kViewsBoxDeleted, static_cast<intptr_t>(id));
  ReportResult(kResultDeleteBox, kCommandOk, {1, id});
  return 1;
}

// Opens any of the four known box types without a password; Execute offers it to administrators
// only. Open, by contrast, accepts just user and list boxes.
int CMailCommandProcessor::OpenById(const std::string& argument) {
  m_box.Reset();
  const double id = ParseNumber(argument);
  StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
  if (!box) {
    ReportResult(kResultOpen, kCommandNotFound, {-1});
    return 0;
  }
  const unsigned type = box->GetType();
  if (type != kBoxTypeUser && type != kBoxTypeList && type != kBoxTypeForward && type != kBoxTypeAlias) {
    ReportResult(kResultOpen, kCommandRefused, {-4});
    return 0;
  }
  // Domain and address are taken from `box` before it is moved away. If the box has no domain,
  // m_domain is empty and Execute skips the box commands.
  m_domain.Reset(box->GetDomain());
  const std::string address = box->GetInternetEmailAddress();
  m_box = std::move(box);
  ReportResult(kResultOpen, kCommandOk, {type, 1, address, id});
  return 1;
}

int CMailCommandProcessor::Open(const std::string& argument) {
  const std::size_t comma = argument.find(',');
  // The password is everything after the first comma, trimmed. "bob, secret" gives box "bob" and
  // password "secret"; without a comma the password is empty, which is enough for an administrator
  // only.
  const std::string password = comma == std::string::npos ? std::string() : Trimmed(argument.substr(comma + 1));
  const SplitAddress address = Split(TrimRight(argument.substr(0, comma)));
  CloseBox();
  std::string domainName = address.domain;
  // An address without a domain belongs to the primary domain.
  if (domainName.empty()) GetPrimaryDomain(domainName);
  StoreHold<CMessageBox> box(m_store.get(), FindTargetBox(address.box, domainName));
  if (!box) {
    ReportResult(kResultOpen, kCommandNotFound, {-1});
    return 0;
  }
  // The domain is asked of the box instead of using the typed name, because FindTargetBox may have
  // found the box in another domain.
  StoreHold<CMessageDomain> domain(m_store.get(), box->GetDomain());
  const unsigned type = box->GetType();
  if (type != kBoxTypeUser && type != kBoxTypeList) {
    ReportResult(kResultOpen, kCommandRefused, {-4});
    return 0;
  }
  // Administrators skip the password check. For everyone else a box without a password stays
  // closed, see IsBoxPassword.
  if (m_isAdministrator == 0 && IsBoxPassword(*box, password) == 0) {
    ReportResult(kResultOpen, kCommandRefused, {type == kBoxTypeUser ? 2 : 3});
    ReportResult(kResultOpen, kCommandOk, {type, 0, box->GetBox()});
    return 0;
  }
  if (!domain) {
    ReportResult(kResultOpen, kCommandNotFound, {-1});
    return 0;
  }
  // The address has to be read before the move, which empties `box`.
  const std::string opened = box->GetInternetEmailAddress();
  m_box = std::move(box);
  m_domain = std::move(domain);
  ReportResult(kResultOpen, kCommandOk, {type, 1, opened});
  return 1;
}

// Takes the following lines of the mail as text, not as commands, up to a line that begins with
// "." or the end of the mail. RunCommands then goes on behind that line.
int CMailCommandProcessor::SetAutoReplyBody() {
  std::string collected;
  std::string line;
  while (ReadNextLine(line) != 0) {
    if (m_lastLineTooLong) {
      // An overlong line is reported and left out of the text, and collecting goes on. Stopping
      // here would make the remaining text lines run as commands.
      ReportResult(kResultUnknown, kCommandTooLong, {static_cast<int>(kCommandLineBytes)});
      continue;
    }
    if (!line.empty() && line[0] == '.') break;
    collected += line;
  }
  // The reader starts from the present template and only its body is replaced, so the subject in
  // the first line survives.
  CMessageTextReader reader(m_box->GetAutoReplyTemplate());
  reader.SetBody(collected);
  std::string text;
  reader.ReadAll(text);
  m_box->SetAutoReplyTemplate(text);
  WriteBack();
  ReportResult(kResultAutoReplyBody, kCommandOk, {1, text});
  return 1;
}

// Handles the commands common to all box types and passes the rest on by type. 1 means handled; -1
// from the typed handlers tells Execute to try the status commands.
int CMailCommandProcessor::ExecuteBoxCommand(const std::string& line) {
  KeywordMatch match(*this, line);
  std::string& arg = match.arg;
  CMessageBox& box = *m_box;
  if (match("SET PASSWORD ")) {
    CTokenString text(arg.c_str());
    text.Trim();
    const std::string all = text.GetString();
    const std::size_t cut = all.find_first_of(" ,");
    const std::string password = all.substr(0, cut);
    // The confirmation is optional and may be set off by a blank, a comma or both. For "abc , abc"
    // the cut is at 3, the rest trims to ", abc", and the next line removes the comma, leaving
    // "abc".
    std::string confirmation = cut == std::string::npos ? std::string() : Trimmed(all.substr(cut + 1));
    if (!confirmation.empty() && confirmation[0] == ',') confirmation = Trimmed(confirmation.substr(1));
    // SetPassword is called only when the confirmation is absent or equal, so a mismatch leaves
    // the old password in place. A 0 from SetPassword refuses the new one.
    if ((!confirmation.empty() && confirmation != password) || box.SetPassword(password) == 0) {
      ReportResult(kResultSetPassword, kCommandRefused, {4});
      ReportResult(kResultSetPassword, kCommandOk, {0});
      return 1;
    }
    WriteBack();
    ReportResult(kResultSetPassword, kCommandOk, {1, password});
    return 1;
  }
  // The rights are tested before the keyword, so for other senders the line falls through all
  // handlers and is answered as an unknown command.
  if (m_isAdministrator != 0 && match("GET PASSWORD")) {
    ReportResult(kResultGetPassword, kCommandOk, {1, box.GetPassword()});
    return 1;
  }
  if (m_isAdministrator != 0 && match("SET USERID ")) {
    box.SetBox(arg);
    if (WriteBack() != 1) {
      ReportResult(kResultSetUserId, kCommandRefused, {5});
      ReportResult(kResultSetUserId, kCommandOk, {0, box.GetBox()});
      return 1;
    }
    NotifyViews(kViewsBoxRenamed, static_cast<intptr_t>(box.GetID()));
    ReportResult(kResultSetUserId, kCommandOk, {1, box.GetBox()});
    return 1;
  }
  if (match("SET NAME ")) {
    box.SetName(Fixed(arg));
    WriteBack();
    ReportResult(kResultSetName, kCommandOk, {1, box.GetName()});
    return 1;
  }
  // The comma expression sends the reply and then returns 1, so the result of ReportResult does
  // not become that of the command. The same form is used below.
  if (match("GET NAME")) return ReportResult(kResultGetName, kCommandOk, {1, box.GetName()}), 1;
  if (match("GET USERID")) return ReportResult(kResultGetUserId, kCommandOk, {1, box.GetBox()}), 1;
  if (match("SET ARCHIVE ")) {
    box.SetArchiveStatus(YesNo(arg));
    WriteBack();
    return ReportResult(kResultSetArchive, kCommandOk, {1, box.GetArchiveStatus()}), 1;
  }
  if (match("GET ARCHIVE")) return ReportResult(kResultGetArchive, kCommandOk, {1, box.GetArchiveStatus()}), 1;
  if (match("USE AUTOREPLY ")) {
    box.SetAutoReplyStatus(YesNo(arg));
    WriteBack();
    return ReportResult(kResultUseAutoReply, kCommandOk, {1, box.GetAutoReplyStatus()}), 1;
  }
  if (match("SET AUTOREPLY SUBJECT ")) {
    // The template holds the subject as its first line and the body after it. Replacing the first
    // line through the reader leaves the body as it is.
    CMessageTextReader reader(box.GetAutoReplyTemplate());
    reader.SetFirstLine(Fixed(arg));
    std::string text;
    reader.ReadAll(text);
    box.SetAutoReplyTemplate(text);
    WriteBack();
    return ReportResult(kResultAutoReplySubject, kCommandOk, {1, Fixed(arg)}), 1;
  }
  if (match("GET AUTOREPLY SUBJECT")) {
    CMessageTextReader reader(box.GetAutoReplyTemplate());
    std::string subject;
    reader.ReadFirstLine(subject);
    return ReportResult(kResultGetAutoReplySubject, kCommandOk, {1, subject}), 1;
  }
  if (match("SET AUTOREPLY BODY")) return SetAutoReplyBody();
  if (match("GET AUTOREPLY BODY")) {
    CMessageTextReader reader(box.GetAutoReplyTemplate());
    std::string body;
    reader.ReadBody(body);
    return ReportResult(kResultGetAutoReplyBody, kCommandOk, {1, body}), 1;
  }
  if (match("GET DOMAIN")) return ReportResult(kResultGetDomain, kCommandOk, {1, m_domain->GetName()}), 1;
  if (match("SET DOMAIN")) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(Trimmed(arg)));
    if (domain) {
      m_domain = std::move(domain);
      WriteBack();
    }
    return ReportResult(kResultSetDomain, kCommandOk, {1, box.GetName()}), 1;
  }
  if (match("GET USE AUTOREPLY")) {
    return ReportResult(kResultGetUseAutoReply, kCommandOk, {1, box.GetAutoReplyStatus()}), 1;
  }
  return ExecuteTypedBoxCommand(line);
}

// The casts below rely on GetType matching the class of the object, so each branch must test the
// type first. A command that does not belong to the box's type gives -1.
int CMailCommandProcessor::ExecuteTypedBoxCommand(const std::string& line) {
  KeywordMatch match(*this, line);
  std::string& arg = match.arg;
  const unsigned type = m_box->GetType();
  if (type == kBoxTypeAlias) {
    auto& alias = static_cast<CAliasMessageBox&>(*m_box);
    if (match("SET LOCALBOX_BY_NAME")) {
      CAddress address;
      StoreHold<CMessageBox> target(m_store.get(), nullptr);
      // The alias keeps the target's ID, not its address, so the name is resolved to a box here.
      if (address.SetInternetEmailAddress(TrimRight(arg), 1) != 0) target.Reset(m_store->FindBox(&address));
      if (!target) return ReportResult(kResultSetUserId, kCommandRefused, {-4}), 1;
      alias.SetDestinationBoxID(target->GetID());
      WriteBack();
      return ReportResult(kResultSetLocalBox, kCommandOk, {1, target->GetID()}), 1;
    }
    if (match("SET LOCALBOX_BY_ID ")) {
      const double id = ParseNumber(arg);
      // 0 is what ParseNumber gives for text without a number, so it is refused as an ID.
      if (id == 0) {
        ReportResult(kResultSetUserId, kCommandRefused, {-4});
        return ReportResult(kResultSetLocalBox, kCommandOk, {0, 0}), 1;
      }
      alias.SetDestinationBoxID(id);
      WriteBack();
      return ReportResult(kResultSetLocalBox, kCommandOk, {1, id}), 1;
    }
    if (match("GET LOCALBOX")) {
      const double id = alias.GetDestinationBoxID();
      StoreHold<CMessageBox> target(m_store.get(), m_store->FindBox(id));
      StoreHold<CMessageDomain> domain(m_store.get(), target ? target->GetDomain() : nullptr);
      // Name and domain are added to the reply only when both can be found; otherwise the reply
      // has the stored ID alone.
      if (target && domain) {
        return ReportResult(kResultGetLocalBox, kCommandOk, {1, id, target->GetBox(), domain->GetName()}), 1;
      }
      return ReportResult(kResultGetLocalBox, kCommandOk, {1, id}), 1;
    }
    return -1;
  }
  if (type == kBoxTypeForward) {
    auto& forward = static_cast<CForwardMessageBox&>(*m_box);
    if (match("SET FORWARD ADDRESS ")) {
      forward.SetDestinationBoxAddresses(arg);
      WriteBack();
      return ReportResult(kResultSetForward, kCommandOk, {1, forward.GetDestinationBoxAddresses()}), 1;
    }
    if (match("GET FORWARD ADDRESS")) {
      return ReportResult(kResultGetForward, kCommandOk, {1, forward.GetDestinationBoxAddresses()}), 1;
    }
    return -1;
  }
  if (type == kBoxTypeUser) {
    auto& user = static_cast<CUserMessageBox&>(*m_box);
    // One row joins the two keywords, the two result codes and the setter and getter as member
    // pointers, so a new setting of this form needs a row and no new branch.
    struct Flag {
      const char* set;
      const char* get;
      int setCode, getCode;
      void (CUserMessageBox::*write)(int);
      int (CUserMessageBox::*read)() const;
    };
    const Flag flags[] = {
        {"USE FORWARD ", "GET USE FORWARD", kResultUseForward, kResultGetUseForward,
         &CUserMessageBox::SetForwardStatus, &CUserMessageBox::GetForwardStatus},
        {"SET DELETE ON FORWARD ", "GET DELETE ON FORWARD", kResultDeleteOnForward, kResultGetDeleteOnForward,
         &CUserMessageBox::SetDeleteOnForwardStatus, &CUserMessageBox::GetDeleteOnForwardStatus},
        {"USE QUOTA ", "GET USE QUOTA", kResultUseQuota, kResultGetUseQuota, &CUserMessageBox::SetQuotaStatus,
         &CUserMessageBox::GetQuotaStatus},
    };
    // Same layout as `flags`, but kept apart because the argument is read as a number instead of
    // yes or no.
    const Flag numbers[] = {
        {"SET QUOTA MESSAGES ", "GET QUOTA MESSAGES", kResultSetQuotaMessages, kResultGetQuotaMessages,
         &CUserMessageBox::SetMessageQuota, &CUserMessageBox::GetMessageQuota},
        {"SET QUOTA SIZE ", "GET QUOTA SIZE", kResultSetQuotaSize, kResultGetQuotaSize,
         &CUserMessageBox::SetMessageSizeQuota, &CUserMessageBox::GetMessageSizeQuota},
    };
    if (match("SET FORWARD ADDRESS ")) {
      user.SetForwardAddresses(arg);
      WriteBack();
      return ReportResult(kResultSetForward, kCommandOk, {1, user.GetForwardAddresses()}), 1;
    }
    if (match("GET FORWARD ADDRESS")) {
      return ReportResult(kResultGetForward, kCommandOk, {1, user.GetForwardAddresses()}), 1;
    }
    for (const Flag& flag : flags) {
      if (match(flag.set)) {
        (user.*flag.write)(YesNo(arg));
        WriteBack();
        return ReportResult(flag.setCode, kCommandOk, {1, (user.*flag.read)()}), 1;
      }
      if (match(flag.get)) return ReportResult(flag.getCode, kCommandOk, {1, (user.*flag.read)()}), 1;
    }
    for (const Flag& number : numbers) {
      if (match(number.set)) {
        (user.*number.write)(ParseInteger(arg));
        WriteBack();
        return ReportResult(number.setCode, kCommandOk, {1, (user.*number.read)()}), 1;
      }
      if (match(number.get)) return ReportResult(number.getCode, kCommandOk, {1, (user.*number.read)()}), 1;
    }
    if (match("SET QUOTA DISK ")) {
      // The command gives megabytes, the box stores whole kilobytes: 1.5 becomes 1536. The value
      // is worked out as a double and limited before the cast, since converting an out-of-range
      // double to int is undefined; negative values become 0.
      const double kilobytes = std::floor(ParseNumber(arg) * 1048576.0 * (1.0 / 1024.0));
      const int value = kilobytes > 2147483647.0 ? 2147483647 : kilobytes < 0 ? 0 : static_cast<int>(kilobytes);
      user.SetDiskQuota(value);
      WriteBack();
      return ReportResult(kResultSetQuotaDisk, kCommandOk, {1, user.GetDiskQuota()}), 1;
    }
    if (match("GET QUOTA DISK")) {
      // The way back from kilobytes to megabytes: 1536 is reported as 1.5.
      const double megabytes = user.GetDiskQuota() * 1024.0 * (1.0 / 1048576.0);
      return ReportResult(kResultGetQuotaDisk, kCommandOk, {1, megabytes}), 1;
    }
    return -1;
  }
  if (type == kBoxTypeList) return ExecuteListCommand(line);
  return -1;
}

// Needs a list box in m_box, as the cast is not checked; ExecuteTypedBoxCommand calls it for that
// type only.
int CMailCommandProcessor::ExecuteListCommand(const std::string& line) {
  KeywordMatch match(*this, line);
  std::string& arg = match.arg;
  auto& list = static_cast<CListMessageBox&>(*m_box);
  const std::string listAddress = list.GetInternetEmailAddress();
  if (match("SET MODERATOR ")) {
    list.SetOwnerAddress(arg);
    WriteBack();
    return ReportResult(kResultSetModerator, kCommandOk, {1, listAddress, list.GetOwnerAddress()}), 1;
  }
  if (match("GET MODERATOR")) {
    return ReportResult(kResultGetModerator, kCommandOk, {1, listAddress, list.GetOwnerAddress()}), 1;
  }
  if (match("SET MODERATED ")) {
    // "NEWSLETTER" in any case gives type 2; every other word is read as yes or no and gives 1 or
    // 0.
    list.SetModeratedType(UpperCased(Trimmed(arg)) == "NEWSLETTER" ? 2 : YesNo(arg));
    WriteBack();
    return ReportResult(kResultSetModerated, kCommandOk, {1, list.GetModeratedType()}), 1;
  }
  if (match("GET MODERATED")) return ReportResult(kResultGetModerated, kCommandOk, {1, list.GetModeratedType()}), 1;
  if (match("SET SUBSCRIBE ")) {
    // One word sets two flags: "moderated" allows joining and requires authorization, "yes" allows
    // it without, and "no" clears both. The reply shows the first flag alone.
    const bool moderated = UpperCased(Trimmed(arg)) == "MODERATED";
    list.SetAllowSubscribeStatus(moderated ? 1 : YesNo(arg));
    list.SetReqAuthSubscribeStatus(moderated ? 1 : 0);
    WriteBack();
    return ReportResult(kResultSetSubscribe, kCommandOk, {1, list.GetAllowSubscribeStatus()}), 1;
  }
  if (match("GET SUBSCRIBE")) {
    return ReportResult(kResultGetSubscribe, kCommandOk, {1, list.GetAllowSubscribeStatus()}), 1;
  }
  if (match("SET RESTRICTED ")) {
    list.SetRestrictPostingsStatus(YesNo(arg));
    WriteBack();
    return ReportResult(kResultSetRestricted, kCommandOk, {1, list.GetRestrictPostingsStatus()}), 1;
  }
  if (match("GET RESTRICTED")) {
    return ReportResult(kResultGetRestricted, kCommandOk, {1, list.GetRestrictPostingsStatus()}), 1;
  }
  // ADD is tried first and its result kept. When it matches, the REMOVE test below is skipped,
  // which matters because another test would overwrite `arg`.
  const bool isAdd = match("ADD ");
  if (isAdd || match("REMOVE ")) {
    // One member for each command: of "ADD ann, bob" just "ann" is used.
    const std::string word = FirstWord(arg);
    const int code = isAdd ? kResultAddMember : kResultRemoveMember;
    StoreHold<CMLMembers> members(m_store.get(), list.GetMemberProvider());
    CAddress address;
    // Stays 0 when the list has no member provider, the address is not valid or the change fails;
    // the reply then carries this 0.
    int done = 0;
    if (members && address.SetInternetEmailAddress(word, 1) != 0) {
      if (isAdd) {
        // A member listed already keeps its digest and message formats; a
        // banned one is let in again.
        CMLMember member;
        member.SetAddress(address);
        member.SetRestricted(0);
        // Asked before the update, because afterwards the member would be found in either case.
        const bool listed = members->Find(address.GetInternetEmailAddress()) != nullptr;
        member.SetDigestFormat(listed ? CMLMember::kKeepStored : 0);
        member.SetMessageFormat(listed ? CMLMember::kKeepStored : 0);
        done = members->Update(member) != 0 ? 1 : 0;
      } else {
        // Decision: the administrator removes a banned member too.
        done = members->Delete(address.GetInternetEmailAddress(), 1) != 0 ? 1 : 0;
      }
    }
    members.Reset();
    WriteBack();
    return ReportResult(code, kCommandOk, {done, listAddress, word}), 1;
  }
  return -1;
}

// Handles commands that need no open box. 1 means handled, even if there was nothing to report; 0
// is an unknown logging property, already answered; -1 lets Execute report an unknown command.
int CMailCommandProcessor::ExecuteStatusCommand(const std::string& line) {
  KeywordMatch match(*this, line);
  std::string& arg = match.arg;
  if (match("STATUS DOMAINS")) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->GetFirstDomain());
    if (domain) {
      // GetNextDomain moves the same object on to the next domain, so one hold serves the whole
      // walk. The first domain is already loaded, hence the test at the end.
      do {
        ReportResult(kResultDomain, kCommandOk, {domain->GetName()});
      } while (m_store->GetNextDomain(domain.get()) != 0);
    }
    return 1;
  }
  if (match("STATUS MSGS ")) {
    const std::string word = UpperCased(Trimmed(arg));
    int32_t count = 0;
    // Passing null for the other counter asks for one direction only. A word other than IN or OUT
    // gets no reply.
    if (word == "IN" && CountStoreMessages(&count, nullptr, m_store.get()) != 0) {
      ReportResult(kResultMsgsIn, kCommandOk, {count});
    } else if (word == "OUT" && CountStoreMessages(nullptr, &count, m_store.get()) != 0) {
      ReportResult(kResultMsgsOut, kCommandOk, {count});
    }
    return 1;
  }
  if (match("STATUS DISK")) {
    // Decision: the volume is the spool folder's own (there are no drive
    // roots here).
    uint64_t total = 0;
    uint64_t free = 0;
    // A total of 0 would divide by zero below. The reply is the used share in whole percent,
    // rounded down: 50 free of 200 gives 75.
    if (GetDiskFreeSpaceForPath(GetSpoolDir(), total, free) != 0 && total != 0) {
      ReportResult(kResultDisk, kCommandOk, {static_cast<int64_t>((total - free) * 100 / total)});
    }
    return 1;
  }
  if (match("STATUS LOGFILES")) {
    // The folder may be empty, in which case the current folder is listed.
    std::string folder = LogFolder();
    if (folder.size() > 260) folder.resize(260);
    std::error_code error;
    // The error_code forms are used so that a missing or unreadable folder ends the loop instead
    // of throwing.
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      // Needs at least one character before ".log", and the ending is compared in exact case.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
        ReportResult(kResultLogFile, kCommandOk, {folder, name});
      }
    }
    return 1;
  }
  struct StatusRow {
    const char* keyword;
    StatusItem item;
    int code;
  };
  static const StatusRow kStatusRows[] = {
      {"STATUS CONNECTION_TYPE", StatusItem::kConnectionType, kResultConnectionType},
      {"STATUS SMTP_SERVER", StatusItem::kSmtpServer, kResultSmtpServer},
      {"STATUS SMTP_TRANSPORT", StatusItem::kSmtpTransport, kResultSmtpTransport},
      {"STATUS POP3_SERVER", StatusItem::kPop3Server, kResultPop3Server},
      {"STATUS PULLWICK", StatusItem::kPullwick, kResultPullwick},
  };
  for (const StatusRow& row : kStatusRows) {
    if (match(row.keyword)) {
      std::string text;
      // Without a status source or an answer from it, nothing is sent, but the command still
      // counts as handled.
      if (StatusText(row.item, text)) ReportResult(row.code, kCommandOk, {text});
      return 1;
    }
  }
  // Joins a property's word in the command with its name in the settings. isYesNo decides how
  // SETPROPERTY reads the value; GETPROPERTY does not need it.
  struct LogSetting {
    const char* word;
    const char* value;
    int getCode, setCode;
    bool isYesNo;
  };
  static const LogSetting kLogSettings[] = {
      {"LEVEL", "EventLevel", kResultLogLevel, kResultSetLogLevel, false},
      {"USEFILE", "LogToFile", kResultLogToFile, kResultSetLogToFile, true},
      {"FILETYPE", "LogFileType", kResultLogFileType, kResultSetLogFileType, false},
  };
  if (match("GETPROPERTY LOGGING ")) {
    for (const LogSetting& setting : kLogSettings) {
      // Each row works on a fresh copy, since a match cuts the word off; `arg` must stay whole for
      // the next row.
      std::string rest = arg;
      if (MatchCommand(setting.word, rest) != 0) {
        return ReportResult(setting.getCode, kCommandOk, {SettingNumber("General", setting.value)}), 1;
      }
    }
    ReportResult(kResultUnknown, kCommandUnknown, {-5});
    return 0;
  }
  // Changing the log settings needs administrator rights.
  if (m_isAdministrator != 0 && match("SETPROPERTY LOGGING ")) {
    for (const LogSetting& setting : kLogSettings) {
      std::string rest = arg;
      if (MatchCommand(setting.word, rest) != 0) {
        // `rest` now holds what follows the property's word: "USEFILE yes" stores 1, "LEVEL 3"
        // stores 3.
        const uint32_t value =
            setting.isYesNo ? static_cast<uint32_t>(YesNo(rest)) : static_cast<uint32_t>(ParseInteger(rest));
        // The setting is written first and the log then reloads its configuration, so the change
        // takes effect without a restart.
        RegWriteSetting("General", setting.value, kRegNumber, &value, sizeof value);
        LogLoadConfig();
        return ReportResult(setting.setCode, kCommandOk, {value}), 1;
      }
    }
    ReportResult(kResultUnknown, kCommandUnknown, {-5});
    return 0;
  }
  if (m_isAdministrator != 0 && match("STATUS MAILBOXES")) {
    const std::string wanted = TrimRight(arg);
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->GetFirstDomain());
    if (!domain) return 1;
    do {
      platform::SleepMs(0);
      // An empty name lists every domain. The "x@" makes the name a full address, so it passes
      // through the same split as other addresses before it is compared. `continue` in this loop
      // goes to the condition at its end, so the walk still moves on to the next domain.
      if (!wanted.empty() && domain->GetName() != Split("x@" + wanted).domain) continue;
      StoreHold<CMessageBox> box(m_store.get(), domain->GetFirstBox());
      if (!box) continue;
      do {
        platform::SleepMs(0);
        ReportResult(kResultMailbox, kCommandOk,
                     {box->GetID(), box->GetBox(), domain->GetName(), box->GetName(), box->GetType()});
      } while (domain->GetNextBox(box.get()) != 0);
    } while (m_store->GetNextDomain(domain.get()) != 0);
    return 1;
  }
  if (match("CONNECT NOW")) {
    // A request is made only when no connection run is under way; otherwise the command is
    // accepted without effect.
    if (IsConnectNowIdle() != 0) RequestConnectNow();
    return 1;
  }
  return -1;
}

// Tries the groups in a fixed order: login, administrator commands, open and close, the open box,
// then status. The first handler that knows the line ends the search. Exceptions stop here, so a
// failed command does not keep RunCommands from the next line.
int CMailCommandProcessor::Execute(const std::string& line) {
  try {
    if (!m_store) return 0;
    KeywordMatch match(*this, line);
    std::string& arg = match.arg;
    if (match("ADMINISTRATOR ")) return Login(arg);
    // Without the rights these keywords are not tried at all. "OPEN MAILBOX_BY_ID" cannot be taken
    // for "OPEN MAILBOX " below, as that keyword needs a blank after MAILBOX.
    if (m_isAdministrator != 0) {
      if (match("CREATE MAILBOX ")) return Create(arg, kBoxTypeUser);
      if (match("CREATE FORWARD ")) return Create(arg, kBoxTypeForward);
      if (match("CREATE ALIAS ")) return Create(arg, kBoxTypeAlias);
      if (match("DELETE MAILBOX_BY_ID ")) return DeleteById(arg);
      if (match("OPEN MAILBOX_BY_ID ")) return OpenById(arg);
    }
    if (match("OPEN MAILBOX ")) return Open(arg);
    if (match("CLOSE MAILBOX")) {
      // Closing with no box open is accepted without a reply. The address is read first because
      // CloseBox releases the box.
      if (m_box) {
        const std::string address = m_box->GetInternetEmailAddress();
        CloseBox();
        ReportResult(kResultClose, kCommandOk, {1, address});
      }
      return 1;
    }
    if (m_box && m_domain) {
      const int result = ExecuteBoxCommand(line);
      // A negative result means that the box does not know the command, so status commands also
      // work while a box is open.
      if (result >= 0) return result;
    }
    const int result = ExecuteStatusCommand(line);
    if (result >= 0) return result;
    // Blank lines between commands are passed over without an error reply.
    if (!line.empty() && line != "\n") ReportResult(kResultUnknown, kCommandUnknown, {-3});
    return 0;
  } catch (...) {
    LogWrite(kLogError, "A command could not be carried out");
    return 0;
  }
}
