// upgrade/testdata/upgrade_fixtures.cpp - the older installation and the
// previous-layout store the upgrade tests start from.
#include "upgrade/testdata/upgrade_fixtures.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "store/store_tables.h"
#include "tables/d4all.h"
#include "tables/index4.h"
#include "upgrade/upgrade_shell.h"

namespace fs = std::filesystem;

namespace {

using Block = std::array<uint8_t, 4096>;

// Holds one table-engine context for the tables a maker creates or opens. The destructor undoes it
// on every return, so the early failure returns need no closing code of their own. The successful
// paths still call code4closeAll first, because a failed close can be reported there but not from
// a destructor.
class Engine {
 public:
  Engine() {
    code4init(&m_code);
    // With errOff set, the engine shows no error messages itself; failures reach the makers as
    // null pointers and return codes, which they turn into the error text.
    m_code.errOff = 1;
    // With safety off, d4create may replace a file of the same name instead of failing on it.
    m_code.safety = 0;
    // With autoOpen on, d4open takes the table's index along, so the tags follow the rows written
    // through this context.
    m_code.autoOpen = 1;
  }
  ~Engine() { code4initUndo(&m_code); }
  CODE4* get() { return &m_code; }

 private:
  CODE4 m_code;
};

// Copies the four bytes in the machine's own byte order. The caller keeps at + 4 within the 4096
// bytes of the block.
void PutInt(Block& b, unsigned at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
// Writes the characters without a terminator. The text ends where the zero bytes of a fresh block
// begin, so the block must be zeroed before it is filled, and the text must fit behind the offset.
void PutText(Block& b, unsigned at, const std::string& text) { std::memcpy(b.data() + at, text.data(), text.size()); }

// Makes the parent folders first, which is how the "stg0" and "stg1" folders come to exist. Binary
// mode keeps "\r\n" and the raw integers of the group file exactly as given.
bool WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// One record: field name -> raw bytes (C, L), a number (N) or a memo (M).
struct Value {
  std::string text;
  double number = 0;
  // Append goes by this flag: when it is set, number is stored and text is ignored; otherwise text
  // is stored and number is ignored.
  bool isNumber = false;
};
using Record = std::map<std::string, Value>;
Value Text(std::string t) { return Value{std::move(t), 0, false}; }
Value Number(double n) { return Value{std::string(), n, true}; }

// Adds one row from a Record. Fields the record doesn't name stay blank, and their order in the
// record doesn't matter because they are looked up by name. An unknown name fails before d4append,
// so no half-filled row is added, and error says which step or field it was.
bool Append(DATA4* data, const Record& record, std::string& error) {
  if (d4appendStart(data) != 0) {
    error = "append start";
    return false;
  }
  d4blank(data);
  for (const auto& [name, value] : record) {
    FIELD4* field = d4field(data, name.c_str());
    if (field == nullptr) {
      error = "no field " + name;
      return false;
    }
    if (value.isNumber) {
      f4assignDouble(field, value.number);
    } else if (f4type(field) == 'M') {
      // The length is passed explicitly, so a memo may hold line breaks or zero bytes and needs no
      // terminator.
      f4memoAssignN(field, value.text.data(), static_cast<unsigned>(value.text.size()));
    } else {
      char* bytes = f4assignPtr(field);
      // Fixed-width fields are padded with spaces, and longer text is cut at the field's width.
      // "bob" in the 64-byte USERID becomes three letters and 61 spaces. Logical fields come
      // through here too, as a single "T" or "F".
      std::memset(bytes, ' ', f4len(field));
      std::memcpy(bytes, value.text.data(), std::min<std::size_t>(value.text.size(), f4len(field)));
    }
  }
  if (d4append(data) != 0) {
    error = "append";
    return false;
  }
  return true;
}

// Each row gives name, type, width and decimals, and the row with a null name ends the list. The
// field names must match the ones MakeOldInstallation uses, or Append fails with "no field".
const FIELD4INFO kMsgs3[] = {{"MSGID", 'N', 20, 0, 0},    {"DATE", 'C', 15, 0, 0},     {"FROM", 'C', 128, 0, 0},
                             {"ERRORSTO", 'C', 128, 0, 0}, {"SIZE", 'N', 20, 0, 0},     {"TYPE", 'N', 8, 0, 0},
                             {"NODELETE", 'N', 1, 0, 0},  {"ENVSTYLE", 'N', 8, 0, 0},  {"ENCRYPTED", 'N', 1, 0, 0},
                             {nullptr, 0, 0, 0, 0}};
const FIELD4INFO kHdrs3[] = {{"MSGID", 'N', 20, 0, 0}, {"ENCRYPTED", 'N', 1, 0, 0}, {"ENVELOPE", 'M', 10, 0, 0},
                             {nullptr, 0, 0, 0, 0}};
// One row for each recipient of a message, so a MSGID repeats: message 1 has one row for alice and
// one for bob.
const FIELD4INFO kRecip3[] = {{"MSGID", 'N', 20, 0, 0},     {"USERID", 'C', 64, 0, 0},   {"ADDRESS", 'C', 100, 0, 0},
                              {"TYPE", 'N', 8, 0, 0},       {"STATE", 'N', 2, 0, 0},     {"TRIES", 'N', 3, 0, 0},
                              {"DATE", 'C', 15, 0, 0},      {"PRIORITY", 'N', 1, 0, 0},  {"MSGBOXID", 'N', 10, 0, 0},
                              {"WASREAD", 'N', 1, 0, 0},    {"LASTREAD", 'C', 15, 0, 0}, {"WASFORWARD", 'N', 1, 0, 0},
                              {"DATA", 'C', 256, 0, 0},     {nullptr, 0, 0, 0, 0}};
// DATA is exactly as wide as Block (4096 bytes), so Append copies the whole block with neither
// padding nor cutting, and its zero bytes survive.
const FIELD4INFO kMsgBoxes3[] = {{"USERID", 'C', 64, 0, 0},    {"ADDRESS", 'C', 100, 0, 0}, {"MSGBOXID", 'N', 10, 0, 0},
                                 {"PASSWORD", 'C', 30, 0, 0},  {"NAME", 'C', 254, 0, 0},    {"TYPE", 'N', 8, 0, 0},
                                 {"ARCHIVE", 'N', 1, 0, 0},    {"DATA", 'C', 4096, 0, 0},   {"USEAUTOTXT", 'L', 1, 0, 0},
                                 {"SUBJAUTO", 'C', 80, 0, 0},  {"USESIG", 'N', 8, 0, 0},    {nullptr, 0, 0, 0, 0}};
// Shared by Msgs3, Hdrs3 and Recip3. The tag is not marked unique, which Recip3 depends on because
// its MSGID values repeat.
const TAG4INFO kMsgIdTag[] = {{"MSGID", "MSGID", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
// The tag is called DOMAIN but is keyed on ADDRESS, the field in which the box rows keep their
// domain.
const TAG4INFO kDomainTag[] = {{"DOMAIN", "ADDRESS", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};

// One row of MsgBoxes3 before it is written. The members after data have defaults, so most boxes
// list just id, user, domain, type and block. The layout of data depends on type.
struct OldBox {
  uint32_t id;
  const char* user;
  const char* domain;
  uint32_t type;
  Block data;
  const char* password = "";
  const char* name = "";
  bool autoText = false;
  const char* subject = "";
  int useSig = 0;
};

// Builds the boxes in the order their rows are appended, which is not id order: bob (26) comes
// before the list (5). File names and box ids placed in the blocks must agree with the side files
// and ids used elsewhere in this fixture.
std::vector<OldBox> OldBoxes() {
  using namespace fixture3;
  std::vector<OldBox> boxes;
  Block b{};
  PutText(b, 12, "\"Post Master\" <Admin@Example.TEST>; root");
  boxes.push_back({kPostmasterId, "postmaster", "", 1, b, "pmpass", "The Postmaster"});
  boxes.push_back({kSkippedSystemId, "mailer-daemon", "", 8, Block{}});
  // The block is reused, so it is zeroed before each new layout. Without this, the postmaster's
  // 40-character text would show behind alice's 35-character one at the same offset, and her text
  // would end in "carol root".
  b = Block{};
  PutInt(b, 8, 1);
  PutText(b, 12, "\"Bob Smith\" <bob@other.test>, carol");
  PutInt(b, 272, 5000);
  boxes.push_back({kAliceId, "Alice", kPrimaryDomain, 300, b, "secret", "Alice Liddell", true, "Away", 1});
  boxes.push_back({kBobId, "bob", kOtherDomain, 300, Block{}, "bobpw"});
  b = Block{};
  PutInt(b, 4, 1);  // moderated
  PutText(b, 20, "List Owner <Owner@example.test>");
  // MakeOldInstallation writes a side file of this same name; change both together. The same holds
  // for "group6.grp" and "info11.txt" below.
  PutText(b, 276, "members5.txt");
  PutText(b, 576, "errors@example.test");  // new 568
  PutText(b, 892, "contrib@example.test");  // new 883
  boxes.push_back({kListId, "lister", kPrimaryDomain, 500, b});
  b = Block{};
  PutText(b, 4, "group6.grp");
  boxes.push_back({kGroupId, "group", kPrimaryDomain, 600, b});
  b = Block{};
  PutInt(b, 4, int32_t(kAliceId));
  boxes.push_back({kAliasId, "alias", kPrimaryDomain, 800, b});
  b = Block{};
  // The target is the box that is not imported, so this alias has a valid old id to point at but
  // no imported box behind it.
  PutInt(b, 4, int32_t(kSkippedSystemId));
  boxes.push_back({kLostAliasId, "lost", kPrimaryDomain, 800, b});
  b = Block{};
  PutInt(b, 4, 1);
  PutInt(b, 12, int32_t(kListId));
  boxes.push_back({kShortcutId, "shortcut", kPrimaryDomain, 900, b});
  b = Block{};
  PutText(b, 4, "a@x.test b@y.test");
  PutInt(b, 260, 1);
  boxes.push_back({kForwardId, "fwd", kPrimaryDomain, 1000, b});
  b = Block{};
  PutInt(b, 4, 1);
  PutInt(b, 8, 0);
  PutInt(b, 12, int32_t(kAliceId));
  PutInt(b, 16, 7);
  PutText(b, 20, "info11.txt");
  PutInt(b, 280, 9);
  PutText(b, 284, "Reader <x@example.test>");
  boxes.push_back({kInfoId, "info", kPrimaryDomain, 400, b});
  b = Block{};
  PutText(b, 4, "run.sh");
  PutText(b, 268, "/tmp");
  boxes.push_back({kRobotId, "robot", kPrimaryDomain, 700, b});
  // Two boxes share the name carol. This one has a blank ADDRESS, and spaces sort before letters,
  // so it also precedes the "example.test" row when the table is read by the DOMAIN tag.
  boxes.push_back({kSystemCarolId, "carol", "", 300, Block{}, "", "System Carol"});
  boxes.push_back({kCarolId, "carol", kPrimaryDomain, 300, Block{}, "", "Domain Carol"});
  return boxes;
}

// One Recip3 row. wasRead is written to both WASREAD and WASFORWARD, and date is stored as given,
// so it may hold text that is no date.
struct OldRecipient {
  const char* user;
  const char* domain;
  uint32_t boxId;
  int wasRead;
  const char* date;
};
// One old message: a row in Msgs3, a row in Hdrs3 with the header, a Recip3 row for each
// recipient, and a body file unless hasFile is false. The id is a double because the tables'
// numeric fields are written as doubles; these whole numbers are held exactly.
struct OldMessage {
  double id;
  std::string header;
  std::string body;
  std::vector<OldRecipient> recipients;
  bool hasFile = true;
};

// The messages differ in the case they cover: a read and an unread recipient, an overlong line
// with an unreadable date, the two sides of a folder boundary, a recipient box that is not
// imported, and a missing body file.
std::vector<OldMessage> OldMessages() {
  using namespace fixture3;
  std::vector<OldMessage> messages;
  messages.push_back({kMessageAlice,
                      "From: sender@far.test\r\nTo: alice@example.test\r\nSubject: Hello Alice",
                      "Dear Alice,\r\nthe first message.\r\n",
                      {{"alice", kPrimaryDomain, kAliceId, 1, "20200102030405"},
                       {"bob", kOtherDomain, kBobId, 0, "20200102030406"}}});
  messages.push_back({kMessageLongLine, "From: long@far.test\r\nSubject: Long", std::string(kLongLineLength, 'x') + "\n",
                      {{"alice", kPrimaryDomain, kAliceId, 0, "bad date"}}});
  // Ids 4999 and 5000 lie on either side of the folder boundary: 4999 / 5000 is 0 and 5000 / 5000
  // is 1, giving "stg0" and "stg1".
  messages.push_back({kMessageStg0, "Subject: stg0", "in stg0\r\n", {{"bob", kOtherDomain, kBobId, 0, "20210101000000"}}});
  messages.push_back({kMessageStg1, "Subject: stg1", "in stg1\r\n", {{"postmaster", "", kPostmasterId, 0, "20210101000000"}}});
  messages.push_back({kMessageNoBox, "Subject: nobody", "for nobody\r\n",
                      {{"mailer-daemon", "", kSkippedSystemId, 0, "20210101000000"}}});
  messages.push_back({kMessageNoFile, "Subject: no file", "", {{"alice", kPrimaryDomain, kAliceId, 0, "20210101000000"}},
                      false});
  return messages;
}

}  // namespace

bool WriteOldInstallationSettings(const std::string& folderText, std::string& error) {
  using namespace fixture3;
  const std::string folder = WithTrailingSlash(folderText);
  // The writes are chained, so the first failure skips the rest, while settings already written
  // stay. The nested "Keys" sections lie at several depths, and the 1000-character banner gives a
  // long value.
  bool ok = RegWriteText(ProductKey::kOlder, "General", "SpoolDir", folder) &&
            RegWriteText(ProductKey::kOlder, "General", "PrimaryDomain", kPrimaryDomain) &&
            RegWriteNumber(ProductKey::kOlder, "General", "AsService", 1) &&
            RegWriteNumber(ProductKey::kOlder, "General\\SystemDomain", "Undeliverable", 2) &&
            RegWriteText(ProductKey::kOlder, "General\\SystemDomain", "Server", "relay.example.test") &&
            RegWriteNumber(ProductKey::kOlder, "General\\SystemDomain", "Port", 2525) &&
            RegWriteText(ProductKey::kOlder, "Domains\\Domain0", "Domain", kPrimaryDomain) &&
            RegWriteText(ProductKey::kOlder, "Domains\\Domain1", "Domain", kOtherDomain) &&
            RegWriteNumber(ProductKey::kOlder, "Domains\\Domain1", "Undeliverable", 4) &&
            RegWriteNumber(ProductKey::kOlder, "Domains\\Domain1", "BoxID", kBobId) &&
            RegWriteText(ProductKey::kOlder, "Services\\Service1", "Banner", std::string(1000, 'b')) &&
            RegWriteNumber(ProductKey::kOlder, "Services\\Service1", "Port", 25) &&
            RegWriteText(ProductKey::kOlder, "HTTP", "Root", "/www") &&
            RegWriteText(ProductKey::kOlder, "Services\\Service1\\Keys", "Licence", "deeper") &&
            RegWriteText(ProductKey::kOlder, "Services\\Service1\\Keys\\Sub", "Licence", "deepest") &&
            RegWriteText(ProductKey::kOlder, "Keys", "Licence", "secret");
  if (!ok) error = "cannot write the older settings";
  return ok;
}

// Works in a fixed order: settings, empty tables, box rows, message rows with their body files,
// closing the tables, then side files. A failure returns at once and leaves what was made so far
// in the folder.
bool MakeOldInstallation(const std::string& folderText, std::string& error, int extraMessages) {
  using namespace fixture3;
  const std::string folder = WithTrailingSlash(folderText);
  if (!WriteOldInstallationSettings(folder, error)) return false;
  Engine engine;
  DATA4* msgs = d4create(engine.get(), (folder + "Msgs3").c_str(), kMsgs3, kMsgIdTag);
  DATA4* hdrs = d4create(engine.get(), (folder + "Hdrs3").c_str(), kHdrs3, kMsgIdTag);
  DATA4* recip = d4create(engine.get(), (folder + "Recip3").c_str(), kRecip3, kMsgIdTag);
  DATA4* boxes = d4create(engine.get(), (folder + "MsgBoxes3").c_str(), kMsgBoxes3, kDomainTag);
  if (msgs == nullptr || hdrs == nullptr || recip == nullptr || boxes == nullptr) {
    error = "cannot create the old tables";
    return false;
  }
  for (const OldBox& box : OldBoxes()) {
    // Built with an explicit size, because the block is full of zero bytes and a plain C-string
    // conversion would stop at the first one.
    std::string data(reinterpret_cast<const char*>(box.data.data()), box.data.size());
    if (!Append(boxes,
                {{"USERID", Text(box.user)},
                 {"ADDRESS", Text(box.domain)},
                 {"MSGBOXID", Number(box.id)},
                 {"PASSWORD", Text(box.password)},
                 {"NAME", Text(box.name)},
                 {"TYPE", Number(box.type)},
                 {"ARCHIVE", Number(box.id == kAliceId ? 1 : 0)},
                 {"DATA", Text(data)},
                 {"USEAUTOTXT", Text(box.autoText ? "T" : "F")},
                 {"SUBJAUTO", Text(box.subject)},
                 {"USESIG", Number(box.useSig)}},
                error)) {
      return false;
    }
  }
  // Messages are appended out of id order: the cursor goes by the tag.
  std::vector<OldMessage> messages = OldMessages();
  // The rows now go in as 4999, 255, 1, 5000, 6000, 6001.
  std::swap(messages[0], messages[2]);
  // Extra message i gets id 7000 + i. Alice has read the odd ones and bob none. Zero or a negative
  // count adds nothing. Up to i = 2999 the files go to "stg1"; id 10000 starts "stg2".
  for (int i = 0; i < extraMessages; ++i) {
    const std::string subject = "Extra " + std::to_string(i);
    messages.push_back({kFirstExtraMessage + i,
                        "From: extra@far.test\r\nSubject: " + subject,
                        "Body of " + subject + "\r\n",
                        {{"alice", kPrimaryDomain, kAliceId, i % 2, "20220101000000"},
                         {"bob", kOtherDomain, kBobId, 0, "20220101000000"}}});
  }
  for (const OldMessage& m : messages) {
    if (!Append(msgs, {{"MSGID", Number(m.id)}, {"FROM", Text("sender@far.test")}, {"SIZE", Number(double(m.body.size()))}},
                error) ||
        !Append(hdrs, {{"MSGID", Number(m.id)}, {"ENVELOPE", Text(m.header)}}, error)) {
      return false;
    }
    for (const OldRecipient& r : m.recipients) {
      if (!Append(recip,
                  {{"MSGID", Number(m.id)},
                   {"USERID", Text(r.user)},
                   {"ADDRESS", Text(r.domain)},
                   {"MSGBOXID", Number(r.boxId)},
                   {"WASREAD", Number(r.wasRead)},
                   {"WASFORWARD", Number(r.wasRead)},
                   {"DATE", Text(r.date)},
                   {"STATE", Number(3)}},
                  error)) {
        return false;
      }
    }
    char path[64];
    // The folder number is the id divided by 5000 without remainder, and the file name is the id
    // in at least seven upper-case hex digits. Id 255 gives "stg0/M00000FF.msg" and id 6000 gives
    // "stg1/M0001770.msg".
    std::snprintf(path, sizeof path, "stg%llu/M%07llX.msg", static_cast<unsigned long long>(m.id) / 5000,
                  static_cast<unsigned long long>(m.id));
    // A message without a file still has its table rows by now, so the tables name a message whose
    // body cannot be found.
    if (m.hasFile && !WriteFile(folder + path, m.body)) {
      error = "cannot write a message file";
      return false;
    }
  }
  // Closed here rather than left to the destructor, so that a failure while closing makes the
  // whole call fail.
  if (code4closeAll(engine.get()) < 0) {
    error = "cannot close the old tables";
    return false;
  }
  std::string groupFile(4, '\0');
  // The leading 3 equals the number of ids after it. They are alice, bob and 999, which belongs to
  // none of the boxes made here. The file holds these 16 bytes in the machine's own byte order.
  const uint32_t members[] = {3, kAliceId, kBobId, 999};
  groupFile.assign(reinterpret_cast<const char*>(members), sizeof members);
  // "MB3" carries alice's box id. The member list mixes a blank line, a line that is no address, a
  // quoted name, a bare word and both kinds of line ending.
  const bool files =
      WriteFile(folder + "MB3.sig", "Alice\nBye") && WriteFile(folder + "MB3.aut", "I am away\nuntil Monday\n") &&
      WriteFile(folder + "members5.txt",
                "m1@example.test\n\nNot An Address\r\n\"Mary Major\" <mary@far.test>\nm2\n") &&
      WriteFile(folder + "group6.grp", groupFile) && WriteFile(folder + "info11.txt", "Information text\r\n") &&
      WriteFile(folder + "welcome.txt", "Welcome\r\n") && WriteFile(folder + "rules.arp", "rule\r\n") &&
      WriteFile(folder + "Killlist.dat", "spammer@far.test\r\n") &&
      WriteFile(folder + "Pullwick.dat",
                "[General]\nVersion=1\nEntries=1\n[Pullwick0]\nPullwick=True\nEnabled=1\nUserID=remote\n"
                "Password=pw\nPOP3Server=pop.far.test\nPOPPort=110\n") &&
      WriteFile(folder + "other.bin", "not copied");
  if (!files) error = "cannot write the side files";
  return files;
}

// ------------------------------------------------------ previous layout

namespace {

// Stores one message and files one envelope for it in folder, addressed to box. The envelope is
// made only after AddMessage has succeeded. A box can be passed as its own folder, as is done for
// mail held directly in the list.
bool PutMessage(CMessageStore* store, CMessageFolder* folder, CMessageBox* box, const std::string& subject,
                int wasRead) {
  StoreHold<CMessage> message(store, store->NewMessage());
  if (!message) return false;
  message->Header() = "From: sender@far.test\r\nSubject: " + subject + "\r\n\r\n";
  bool ok = message->Create() && message->Write("Body of " + subject + "\r\n");
  // Closed even when Create or Write failed; ok keeps that earlier result and stops the message
  // from being added.
  message->Close();
  ok = ok && store->AddMessage(message.get());
  if (ok) {
    StoreHold<CMessageEnvelope> envelope(store, folder->NewEnvelope(message.get()));
    envelope->SetAddress(*box->GetAddress());
    envelope->SetWasReadStatus(wasRead);
    ok = folder->AddEnvelope(envelope.get()) == 1;
  }
  return ok;
}

// Builds the store through the store library, each step needing the one before: store, domain,
// boxes, folders, mail. Its holds are locals, so they are gone when it returns, before
// MakePreviousLayoutStore opens the same tables directly.
bool MakeCurrentStore(const std::string& folder, std::string& error, int extraMessages) {
  using namespace fixture41;
  // Declared before the other holds, which refer to this store, so it is destroyed after them.
  StoreRootHold store = OpenStoreRoot(folder);
  if (!store || !store->CreateNewMessageStore(folder)) {
    error = "cannot create the store";
    return false;
  }
  StoreHold<CMessageDomain> domain(store.get(), store->NewDomain());
  domain->SetName(kDomain);
  if (!store->AddDomain(domain.get())) {
    error = "cannot add the domain";
    return false;
  }
  StoreHold<CMessageBox> alice(store.get(), store->NewBox(kBoxTypeUser));
  alice->SetBox("alice");
  StoreHold<CMessageBox> list(store.get(), store->NewBox(kBoxTypeList));
  list->SetBox("lister");
  if (!domain->AddBox(alice.get(), false) || !domain->AddBox(list.get(), false)) {
    error = "cannot add the boxes";
    return false;
  }
  // The postmaster box and the Inbox folders are not created here but looked up, so this must
  // follow AddDomain and AddBox. If the postmaster is not found, pmInbox stays empty and the check
  // below fails the call.
  StoreHold<CMessageBox> postmaster(store.get(), domain->FindBox(std::string("postmaster")));
  StoreHold<CMessageFolder> inbox(store.get(), alice->FindFolder(std::string("Inbox")));
  StoreHold<CMessageFolder> pmInbox(store.get(), postmaster ? postmaster->FindFolder(std::string("Inbox")) : nullptr);
  StoreHold<CMessageFolder> archive(store.get(), store->NewFolder());
  if (!inbox || !pmInbox || !archive) {
    error = "no Inbox folders";
    return false;
  }
  archive->SetName("Archive");
  StoreHold<CMessageFolder> root(store.get(), alice->GetRootFolder());
  if (!root || !root->AddFolder(archive.get())) {
    error = "cannot add the Archive folder";
    return false;
  }
  // The order matters: MakePreviousLayoutStore marks the third envelope row as deleted, and
  // "deleted" is put third. The chain runs left to right and stops at the first failure. Without
  // that row, two messages stay in the Inbox, one at the postmaster, three in Archive and one in
  // the list, matching the fixture41 counts.
  if (!PutMessage(store.get(), inbox.get(), alice.get(), "first", 1) ||
      !PutMessage(store.get(), inbox.get(), alice.get(), "second", 0) ||
      !PutMessage(store.get(), inbox.get(), alice.get(), "deleted", 0) ||
      !PutMessage(store.get(), pmInbox.get(), postmaster.get(), "for the postmaster", 0) ||
      !PutMessage(store.get(), archive.get(), alice.get(), "archived", 1) ||
      !PutMessage(store.get(), archive.get(), alice.get(), "archived too", 0) ||
      !PutMessage(store.get(), archive.get(), alice.get(), "archived last", 0) ||
      !PutMessage(store.get(), list.get(), list.get(), "held by the list", 0)) {
    error = "cannot put the mail";
    return false;
  }
  // Even i goes to the Inbox and odd i to Archive; every third message is read. So 0 is a read
  // Inbox message, 1 and 2 are unread, and 3 is a read Archive message. Coming last, they don't
  // shift the third row.
  for (int i = 0; i < extraMessages; ++i) {
    CMessageFolder* folder = i % 2 == 0 ? inbox.get() : archive.get();
    if (!PutMessage(store.get(), folder, alice.get(), "extra " + std::to_string(i), i % 3 == 0 ? 1 : 0)) {
      error = "cannot put the extra mail";
      return false;
    }
  }
  return true;
}

// Copies the fields the target has, by name.
bool CopyRow(DATA4* from, DATA4* to) {
  if (d4appendStart(to) != 0) return false;
  d4blank(to);
  // Fields are numbered from 1. A target field the source lacks keeps the blank value d4blank gave
  // it.
  for (int i = 1; i <= d4numFields(to); ++i) {
    FIELD4* target = d4fieldJ(to, i);
    FIELD4* source = d4field(from, f4name(target));
    if (source == nullptr) continue;
    if (f4type(source) == 'M') {
      f4memoAssignN(target, f4memoPtr(source), f4memoLen(source));
    } else {
      // Copies the stored bytes without converting them, at most as many as the narrower field
      // holds.
      std::memcpy(f4assignPtr(target), f4ptr(source), std::min(f4len(source), f4len(target)));
    }
  }
  return d4append(to) == 0;
}

// The current layout's field list minus one name, with its own null row at the end because the
// engine takes a terminated array. The name pointers still refer to the layout's strings, and the
// vector must live until d4create has used it.
std::vector<FIELD4INFO> FieldsWithout(StoreTable table, const char* dropped) {
  std::vector<FIELD4INFO> fields;
  for (const FIELD4INFO* f = GetStoreTableLayout(table).fields; f->name != nullptr; ++f) {
    if (std::strcmp(f->name, dropped) != 0) fields.push_back(*f);
  }
  fields.push_back({nullptr, 0, 0, 0, 0});
  return fields;
}

// As FieldsWithout, for tags. An empty name as dropped matches no named tag, so the Folders4 call
// keeps the complete list.
std::vector<TAG4INFO> TagsWithout(StoreTable table, const char* dropped) {
  std::vector<TAG4INFO> tags;
  for (const TAG4INFO* t = GetStoreTableLayout(table).tags; t->name != nullptr; ++t) {
    if (std::strcmp(t->name, dropped) != 0) tags.push_back(*t);
  }
  tags.push_back({nullptr, nullptr, nullptr, 0, 0});
  return tags;
}

// The current table `name` replaced by "Prev<name>", which takes the file
// name `previousName`.
bool ReplaceTable(const std::string& folder, const std::string& name, const std::string& previousName) {
  // The current file goes first under its own name. Otherwise, where letter case counts,
  // "Folders4.dbf" would remain beside the new "folders4.dbf". A table without memos has no
  // ".fpt", so a failed removal is ignored and a missing "Prev" file is passed over. The tables
  // must be closed by now.
  for (const char* ext : {".dbf", ".cdx", ".fpt"}) {
    std::error_code ec;
    fs::remove(folder + name + ext, ec);
    if (fs::exists(folder + "Prev" + name + ext)) {
      fs::rename(folder + "Prev" + name + ext, folder + previousName + ext, ec);
      if (ec) return false;
    }
  }
  return true;
}

}  // namespace

// Downgrades a finished current store by copying its folder and envelope rows into "Prev" tables,
// leaving out what the previous layout lacks, then swapping the files. Folders are handled before
// envelopes, because the envelopes need the Inbox-to-box map gathered on the way.
bool MakePreviousLayoutStore(const std::string& folderText, std::string& error, int extraMessages) {
  const std::string folder = WithTrailingSlash(folderText);
  if (!MakeCurrentStore(folder, error, extraMessages)) return false;
  Engine engine;
  std::set<double> boxIds;
  DATA4* boxes = d4open(engine.get(), (folder + "MsgBoxes4").c_str());
  if (boxes == nullptr) {
    error = "cannot open MsgBoxes4";
    return false;
  }
  // Walks the rows by record number, starting at 1. The ids collected here tell box roots from
  // ordinary folders below.
  for (long r = 1; r <= d4recCount(boxes); ++r) {
    d4go(boxes, r);
    boxIds.insert(f4double(d4field(boxes, "ID")));
  }
  // Box roots and Inboxes did not exist in the previous layout; mail lay
  // under the box itself.
  std::map<double, double> inboxOwner;
  std::set<double> dropped;
  DATA4* folders = d4open(engine.get(), (folder + "Folders4").c_str());
  const std::vector<FIELD4INFO> folderFields = FieldsWithout(StoreTable::kFolders4, "NEXTUID");
  const std::vector<TAG4INFO> folderTags = TagsWithout(StoreTable::kFolders4, "");
  DATA4* prevFolders = d4create(engine.get(), (folder + "PrevFolders4").c_str(), folderFields.data(), folderTags.data());
  if (folders == nullptr || prevFolders == nullptr) {
    error = "cannot rebuild Folders4";
    return false;
  }
  for (long r = 1; r <= d4recCount(folders); ++r) {
    d4go(folders, r);
    const double id = f4double(d4field(folders, "ID"));
    const double parent = f4double(d4field(folders, "PARENTID"));
    // The field's raw bytes are padded with spaces, so just the first five are taken for the
    // comparison with "Inbox".
    std::string name(f4ptr(d4field(folders, "NAME")), 5);
    // A folder row with a box's own id is that box's root, so it is left out. Archive's parent is
    // that same id, so its row can be copied unchanged.
    if (boxIds.count(id) != 0) continue;
    if (boxIds.count(parent) != 0 && name == "Inbox") {
      // Remembers which box the dropped Inbox belonged to, so that its envelopes can be moved to
      // that box.
      inboxOwner[id] = parent;
      continue;
    }
    if (!CopyRow(folders, prevFolders)) {
      error = "cannot copy a folder row";
      return false;
    }
  }
  DATA4* envelopes = d4open(engine.get(), (folder + "MsgsEnv4").c_str());
  const std::vector<FIELD4INFO> envelopeFields = FieldsWithout(StoreTable::kMsgsEnv4, "FLDRUID");
  const std::vector<TAG4INFO> envelopeTags = TagsWithout(StoreTable::kMsgsEnv4, "FLDRUID");
  DATA4* prevEnvelopes =
      d4create(engine.get(), (folder + "PrevMsgsEnv4").c_str(), envelopeFields.data(), envelopeTags.data());
  if (envelopes == nullptr || prevEnvelopes == nullptr) {
    error = "cannot rebuild MsgsEnv4";
    return false;
  }
  for (long r = 1; r <= d4recCount(envelopes); ++r) {
    d4go(envelopes, r);
    if (!CopyRow(envelopes, prevEnvelopes)) {
      error = "cannot copy an envelope row";
      return false;
    }
    // After the append, the new row is the current one. An envelope from alice's Inbox gets her
    // box id as PARENTID, while one from Archive finds no entry in the map and keeps its parent.
    FIELD4* parent = d4field(prevEnvelopes, "PARENTID");
    auto owner = inboxOwner.find(f4double(parent));
    if (owner != inboxOwner.end()) f4assignDouble(parent, owner->second);
    // The third envelope ("deleted") is a deleted row.
    if (r == 3) d4delete(prevEnvelopes);
    // The row was already appended, so the changed parent and the deletion mark need this flush to
    // be written, and a failure shows up here.
    if (d4flush(prevEnvelopes) != 0) {
      error = "cannot write an envelope row";
      return false;
    }
  }
  // In this one record NEXTID holds the layout version instead of an id. It is set to 1 here; the
  // upgrade sets it to 2 when it finishes.
  DATA4* store4 = d4open(engine.get(), (folder + "Store4").c_str());
  if (store4 == nullptr || d4go(store4, kStoreVersionRecord) != 0 ||
      f4assignLong(d4field(store4, "NEXTID"), 1) < 0 || d4flush(store4) != 0) {
    error = "cannot set the version";
    return false;
  }
  // The tables are closed first, since their files are about to be removed and renamed; if closing
  // fails, no file is touched. Folders4 takes its lower-case name, while MsgsEnv4 keeps its own.
  if (code4closeAll(engine.get()) < 0 || !ReplaceTable(folder, "Folders4", fixture41::kFoldersTable) ||
      !ReplaceTable(folder, "MsgsEnv4", "MsgsEnv4")) {
    error = "cannot put the previous tables in place";
    return false;
  }
  return true;
}
