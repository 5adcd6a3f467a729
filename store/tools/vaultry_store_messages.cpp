// store/tools/vaultry_store_messages.cpp - vaultry-store's message commands.
// A box is named by DOMAIN and BOX; the domain "-" names the queue boxes
// ("INPROGRESS", "OUTGOING"). A folder of the box is named by its path
// ("Archive", "Work/2024"; "(root)" is the box's own folder, as `box` shows
// it); without one, the box's "Inbox", where POP3, IMAP and the router keep
// a user's mail, or the box's own folder when it has no Inbox (the queues,
// lists). An imported message gets one envelope there, for the box's
// address.
#include "store/tools/vaultry_store_messages.h"

#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>

#include "store/data_source.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "store/store_tables.h"

// Imports, lists and exports messages for vaultry-store. RunMessageCommand checks the number of
// arguments and calls one method of MessageCommands, which goes from box to folder to envelope to
// message and stops at the first step that finds nothing. What the store returns is kept in
// StoreHold objects made with the same store, so the early returns need no clean-up of their own.
// Results go to out; a failure goes through Fail, which writes the reason to err and gives status
// 1.
const char kMessageCommandsUsage[] =
    "  import DOMAIN BOX FILE [FOLDER]      store a message file with one envelope in a folder\n"
    "  envelopes DOMAIN BOX [FOLDER]        list a folder's envelopes (UID, message, state, tries, to)\n"
    "  export DOMAIN BOX UID FILE [FOLDER]  write the message of a folder's envelope to a file\n"
    "    FOLDER: a path such as Archive or Work/2024, or (root) for the box's own folder;\n"
    "    default: the box's Inbox, or its own folder when it has none\n"
    "  messages                             list every message (id, size, sender)\n";

namespace {

constexpr const char* kInboxName = "Inbox";
constexpr const char* kRootName = "(root)";

// A folder of a box: one below it, held, or the box itself for its root.
struct BoxFolder {
  // Set only when the folder is one below the box. For the box itself it stays empty and folder
  // borrows the caller's pointer, so the caller's hold on the box must outlive this struct.
  StoreHold<CMessageFolder> held;
  CMessageFolder* folder = nullptr;
};

class MessageCommands {
 public:
  MessageCommands(CMessageStore* store, std::ostream& out, std::ostream& err) : m_store(store), m_out(out), m_err(err) {}

  // Box and folder are resolved before a message is made, so a mistyped name leaves nothing behind
  // in the store. On success the new envelope's UID and message id are printed, such as "1
  // M0000001".
  int Import(const std::string& domain, const std::string& boxName, const std::string& file,
             const std::string& folderPath) {
    StoreHold<CMessageBox> box = FindBox(domain, boxName);
    if (!box) return Fail("no box " + boxName + "@" + domain);
    BoxFolder target = FindFolder(box.get(), folderPath);
    if (target.folder == nullptr) return Fail("no folder " + folderPath + " in " + boxName + "@" + domain);
    StoreHold<CMessage> message(m_store, m_store->NewMessage());
    if (!message) return Fail("no new message id");
    CFileDataSource source(file);
    if (!source.Open(kOpenRead | kShareDenyWrite)) return Fail("cannot read " + file);
    // Until AddMessage succeeds the store does not list the message, so undoing a failure here
    // means removing its file alone. After that point the undo has to go through DeleteMessage.
    if (!message->ImportRFC822(source)) {
      return Fail("cannot import " + file + LeftBehind(message->DeleteFile(), "its message file"));
    }
    if (!m_store->AddMessage(message.get())) {
      return Fail("the store refused the message" + LeftBehind(message->DeleteFile(), "its message file"));
    }
    StoreHold<CMessageEnvelope> envelope(m_store, target.folder->NewEnvelope(message.get()));
    envelope->SetAddress(*box->GetAddress());
    if (!target.folder->AddEnvelope(envelope.get())) {
      return Fail("the store refused the envelope" + LeftBehind(m_store->DeleteMessage(message.get()), "the message"));
    }
    m_out << envelope->GetFolderUID() << ' ' << envelope->GetMessageIDAsStr() << '\n';
    return 0;
  }

  int ListEnvelopes(const std::string& domain, const std::string& boxName, const std::string& folderPath) {
    // A table that cannot be read is no empty folder.
    std::string fault;
    // These are the tables passed through on the way from domain to envelope. The message table is
    // not among them because the listing prints only the message id that the envelope carries.
    if (!m_store->GetProvider()->TablesReadable(
            {StoreTable::kDomains, StoreTable::kMsgBoxes4, StoreTable::kFolders4, StoreTable::kMsgsEnv4}, &fault)) {
      return Fail("the envelopes cannot be listed: " + fault);
    }
    StoreHold<CMessageBox> box = FindBox(domain, boxName);
    if (!box) return Fail("no box " + boxName + "@" + domain);
    BoxFolder source = FindFolder(box.get(), folderPath);
    if (source.folder == nullptr) return Fail("no folder " + folderPath + " in " + boxName + "@" + domain);
    StoreHold<CMessageEnvelope> envelope(m_store, source.folder->GetFirstEnvelope());
    // One envelope object serves the whole walk: GetNextEnvelope loads the next one into it and
    // returns 0 at the end. An empty folder gives a null first envelope, so the loop body never
    // runs and the status is still 0.
    for (int more = envelope != nullptr; more; more = source.folder->GetNextEnvelope(envelope.get())) {
      m_out << envelope->GetFolderUID() << ' ' << envelope->GetMessageIDAsStr() << ' ' << envelope->GetState()
            << ' ' << envelope->GetTries() << ' ' << envelope->GetInternetEmailAddress() << '\n';
    }
    return 0;
  }

  int Export(const std::string& domain, const std::string& boxName, const std::string& uidText,
             const std::string& file, const std::string& folderPath) {
    StoreHold<CMessageBox> box = FindBox(domain, boxName);
    if (!box) return Fail("no box " + boxName + "@" + domain);
    char* end = nullptr;
    const unsigned long uid = std::strtoul(uidText.c_str(), &end, 10);
    // The whole text must be used up: "x1" leaves end on the x and is refused. An empty text would
    // leave end on its terminator and pass as UID 0, so it is tested separately.
    if (uidText.empty() || *end != '\0') return Fail("not a UID: " + uidText);
    BoxFolder source = FindFolder(box.get(), folderPath);
    if (source.folder == nullptr) return Fail("no folder " + folderPath + " in " + boxName + "@" + domain);
    // UIDs count within one folder, so UID 1 of the Inbox and UID 1 of Archive are different
    // mails, and the search must run in the folder that was named.
    StoreHold<CMessageEnvelope> envelope(m_store, source.folder->FindEnvelope(uid));
    if (!envelope) return Fail("no envelope " + uidText + " in " + boxName + "@" + domain);
    StoreHold<CMessage> message(m_store, envelope->GetMessageA());
    if (!message) return Fail("the message of envelope " + uidText + " is gone");
    return message->Export(file) ? 0 : Fail("cannot write " + file);
  }

  int ListMessages() {
    std::string fault;
    // Only the message table matters here, since the walk goes over the store's messages and not
    // over boxes, folders or envelopes.
    if (!m_store->GetProvider()->TablesReadable({StoreTable::kMsgs4}, &fault)) {
      return Fail("the messages cannot be listed: " + fault);
    }
    StoreHold<CMessage> message(m_store, m_store->GetFirstMessage());
    for (int more = message != nullptr; more; more = m_store->GetNextMessage(message.get())) {
      m_out << message->GetMessageIDAsStr() << ' ' << static_cast<long long>(message->GetLength()) << ' '
            << message->GetWhoFrom() << '\n';
    }
    return 0;
  }

 private:
  // With the domain "-" only the two queue names match; another name leaves box null, and the
  // caller reports the empty hold as a missing box. For a real domain the matching of names is
  // left to the store.
  StoreHold<CMessageBox> FindBox(const std::string& domain, const std::string& boxName) {
    CMessageBox* box = nullptr;
    if (domain != "-") {
      box = m_store->FindBox(boxName, domain);
    } else if (IsNamed(boxName, kInBoxName)) {
      box = m_store->GetInBox();
    } else if (IsNamed(boxName, kOutBoxName)) {
      box = m_store->GetOutBox();
    }
    return StoreHold<CMessageBox>(m_store, box);
  }

  // The folder a path names (see the top of this file); none when a part
  // of the path is missing.
  BoxFolder FindFolder(CMessageBox* box, const std::string& path) {
    BoxFolder found;
    if (path.empty()) {
      found.held = StoreHold<CMessageFolder>(m_store, box->FindFolder(std::string(kInboxName)));
      // The fallback to the box applies only when no path was given. A folder that was named and
      // is missing is an error, so mail never lands somewhere else silently.
      found.folder = found.held ? found.held.get() : box;
      return found;
    }
    found.folder = box;
    if (path == kRootName) return found;
    std::size_t start = 0;
    // Walks the parts between slashes. For "archive/2024" the first part is "archive" and start
    // becomes 8, the second is "2024" and start becomes 13, past the size of 12, which ends the
    // loop. Empty parts are skipped, so "/Archive/" means the same as "Archive".
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(start, end - start);
      start = end + 1;
      if (part.empty()) continue;
      // The right side is evaluated first, so the parent is still held while its child is looked
      // up; only then does the child take its place in held.
      found.held = StoreHold<CMessageFolder>(m_store, found.folder->FindFolder(part));
      found.folder = found.held.get();
      // A null folder is the sign for a missing part, which callers must test before using the
      // result.
      if (found.folder == nullptr) return found;
    }
    return found;
  }

  // Only a is put in upper case, so b has to be an upper-case constant already. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  static bool IsNamed(const std::string& a, const char* b) {
    std::string upper = a;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == b;
  }

  // The words added to a failure when undoing it failed too.
  static std::string LeftBehind(int removed, const std::string& what) {
    // A nonzero result means the undo worked and adds nothing. Otherwise the user learns what
    // remains, as in "cannot import a.eml; its message file could not be removed and stays
    // behind".
    return removed ? std::string() : "; " + what + " could not be removed and stays behind";
  }

  int Fail(const std::string& why) {
    m_err << "vaultry-store: " << why << '\n';
    return 1;
  }

  // Borrowed, like the two streams: the caller keeps all three alive while the command runs.
  CMessageStore* m_store;
  std::ostream& m_out;
  std::ostream& m_err;
};

}  // namespace

// The args do not include the command word. A wrong number of them gives 2 without any text,
// leaving the usage lines to the caller, and -1 tells the caller that the command belongs to
// someone else.
int RunMessageCommand(CMessageStore* store, const std::string& command, const std::vector<std::string>& args,
                      std::ostream& out, std::ostream& err) {
  try {
    MessageCommands commands(store, out, err);
    // The optional last argument: the folder.
    auto folder = [&args](std::size_t at) { return args.size() > at ? args[at] : std::string(); };
    if (command == "import") {
      // With three arguments folder(3) is empty, which FindFolder reads as the default folder; an
      // empty fourth argument therefore means the same as none.
      return args.size() == 3 || args.size() == 4 ? commands.Import(args[0], args[1], args[2], folder(3)) : 2;
    }
    if (command == "envelopes") {
      return args.size() == 2 || args.size() == 3 ? commands.ListEnvelopes(args[0], args[1], folder(2)) : 2;
    }
    if (command == "export") {
      return args.size() == 4 || args.size() == 5
                 ? commands.Export(args[0], args[1], args[2], args[3], folder(4))
                 : 2;
    }
    if (command == "messages") return args.empty() ? commands.ListMessages() : 2;
    return -1;
  } catch (const std::exception& error) {
    err << "vaultry-store: " << error.what() << '\n';
    return 1;
  }
}
