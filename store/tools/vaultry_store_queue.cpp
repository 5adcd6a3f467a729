// store/tools/vaultry_store_queue.cpp - vaultry-store's queue and box
// commands (see vaultry_store_queue.h).
#include "store/tools/vaultry_store_queue.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <iomanip>
#include <vector>

#include "platform/ole_date.h"
#include "store/data_source.h"
#include "store/envelope_codes.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "store/store_tables.h"
#include "store/store_walk.h"

// Lists, shows, deletes and requeues what lies in the store's queues and boxes. RunQueueCommand
// checks the number of arguments and calls one method of QueueCommands; the listings first make
// sure their tables can be read, while deleting and requeueing share FindQueueEnvelope to turn the
// two words of the user into a held box and envelope. Fail and Usage write the reason to err and
// return 1 or 2, so that a method can return their result directly. The parsing and formatting
// functions at the end keep no state and serve these commands.
const char kQueueCommandsUsage[] =
    "  queue                          list the in-box and the out-box (queue, UID, message, state,\n"
    "                                 tries, age, size, sender, recipient)\n"
    "  box DOMAIN BOX                 a box's folders with their messages (UID, message, size,\n"
    "                                 date, sender, subject)\n"
    "  show MESSAGE                   write a message (id as the log writes it) to standard output\n"
    "  delete-envelope QUEUE UID      delete an envelope of the queue (in or out); its message goes\n"
    "                                 with its last envelope\n"
    "  requeue QUEUE UID              send an envelope of the queue back to the router as new mail\n";

namespace {

// Takes a copy and changes that, so the caller's text stays as it was. The cast to unsigned char
// is needed because toupper is undefined for negative values.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A header text on one line of the listing: control bytes become blanks.
std::string OneLine(std::string text) {
  for (char& c : text) {
    // A line break or tab inside a subject or address would otherwise break the row. The cast
    // keeps bytes from 0x80 up, such as those of UTF-8 text, from counting as negative and being
    // blanked.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

// Gives a form such as 2024-01-01T10:00:00, or "-" for a date that cannot be converted, so that a
// row keeps its number of columns.
std::string FormatDate(double date) {
  platform::DateTimeParts parts;
  if (!platform::OleDateToParts(date, parts)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.year, parts.month, parts.day, parts.hour,
                parts.minute, parts.second);
  return text;
}

class QueueCommands {
 public:
  QueueCommands(CMessageStore* store, std::ostream& out, std::ostream& err, double now)
      : m_store(store), m_out(out), m_err(err), m_now(now) {}

  int ListQueue() {
    // A table that cannot be read is no empty queue.
    if (!Readable("the queue", {StoreTable::kMsgBoxes4, StoreTable::kMsgsEnv4, StoreTable::kMsgs4})) return 1;
    // std::left stays in force on the stream but setw holds for one field only, which is why it is
    // repeated. The widths must match those of the rows below; a longer value is not cut, it just
    // pushes its row to the right.
    m_out << std::left << std::setw(5) << "QUEUE" << ' ' << std::setw(6) << "UID" << ' ' << std::setw(8)
          << "MESSAGE" << ' ' << std::setw(13) << "STATE" << ' ' << std::setw(5) << "TRIES" << ' ' << std::setw(5)
          << "AGE" << ' ' << std::setw(8) << "SIZE" << ' ' << "SENDER RECIPIENT\n";
    int count = 0;
    for (QueueName queue : {QueueName::kIn, QueueName::kOut}) {
      StoreHold<CMessageBox> box = Queue(queue);
      if (!box) return Fail(std::string("the store has no ") + QueueNameText(queue) + "-box");
      StoreHold<CMessageEnvelope> envelope(m_store, box->GetFirstEnvelope());
      // GetNextEnvelope loads the following envelope into the same object and returns 0 after the
      // last, so nothing read from the envelope may be kept by reference across a round.
      for (int more = envelope != nullptr; more; more = box->GetNextEnvelope(envelope.get())) {
        std::string size = "-";
        std::string sender = "-";
        {
          // Size and sender are copied out so that the message is released before the walk goes
          // on. If the message is gone the envelope is still listed, with "-" in both columns.
          StoreHold<CMessage> message(m_store, envelope->GetMessageA());
          if (message) {
            size = std::to_string(static_cast<long long>(message->GetLength()));
            sender = "<" + OneLine(message->GetWhoFrom()) + ">";
          }
        }
        m_out << std::setw(5) << QueueNameText(queue) << ' ' << std::setw(6) << envelope->GetFolderUID() << ' '
              << std::setw(8) << envelope->GetMessageIDAsStr() << ' ' << std::setw(13)
              << EnvelopeStateName(envelope->GetState()) << ' ' << std::setw(5) << envelope->GetTries() << ' '
              << std::setw(5) << FormatAge(m_now - envelope->GetCreateDate()) << ' ' << std::setw(8) << size << ' '
              << sender << ' ' << OneLine(envelope->GetInternetEmailAddress()) << '\n';
        ++count;
      }
    }
    m_out << count << " envelope(s)\n";
    return 0;
  }

  int ListBox(const std::string& domain, const std::string& boxName) {
    // Readable has already written the reason when it returns false, so only the status is left to
    // give.
    if (!Readable("the box " + boxName + "@" + domain, {StoreTable::kDomains, StoreTable::kMsgBoxes4,
                                                        StoreTable::kFolders4, StoreTable::kMsgsEnv4, StoreTable::kMsgs4})) {
      return 1;
    }
    StoreHold<CMessageBox> box(m_store, m_store->FindBox(boxName, domain));
    if (!box) return Fail("no box " + boxName + "@" + domain);
    StoreHold<CMessageFolder> root(m_store, box->GetRootFolder());
    if (!root) return Fail("the box has no root folder");
    m_out << "box " << box->GetInternetEmailAddress() << '\n';
    ListFolder(*root, "");
    // A listing cut short by the depth limit has still been printed as far as it went; the status
    // 1 tells a script that it is not the whole box.
    return m_isComplete ? 0 : 1;
  }

  // Writes the header text first and then the body in blocks. A failure halfway leaves the part
  // already written on the output, so only status 0 means that the message is complete.
  int Show(const std::string& idText) {
    double id = 0;
    if (!ParseMessageIdText(idText, id)) return Usage("not a message id: " + idText);
    StoreHold<CMessage> message(m_store, m_store->FindMessage(id));
    if (!message) return Fail("no message " + idText);
    if (!message->Open()) return Fail("the file of message " + idText + " cannot be read");
    const std::string header = message->GetEnvelope();
    m_out.write(header.data(), static_cast<std::streamsize>(header.size()));
    message->SeekToBegin();
    char block[4096];
    for (;;) {
      const unsigned got = message->Read(block, sizeof block);
      // The error value has to be tested before got is used as a length; 0 is the ordinary end of
      // the body.
      if (got == kDataSourceError) return Fail("the body of message " + idText + " cannot be read");
      if (got == 0) break;
      // The block has no terminator and may contain zero bytes, so exactly got bytes are written.
      m_out.write(block, got);
    }
    message->Close();
    // A stream that failed stays failed, so this one test covers all the writes above, for example
    // to a full disk or a closed pipe.
    return m_out ? 0 : Fail("standard output cannot be written");
  }

  int DeleteEnvelope(const std::string& queueText, const std::string& uidText) {
    StoreHold<CMessageBox> box;
    StoreHold<CMessageEnvelope> envelope;
    // A nonzero status has already been reported by FindQueueEnvelope and is passed on as it is.
    if (const int rc = FindQueueEnvelope(queueText, uidText, box, envelope); rc != 0) return rc;
    // Text and message id are taken while the envelope still exists, since both are needed after
    // it has been deleted.
    const std::string what = Describe(*envelope);
    const double messageId = envelope->GetMessageID();
    if (!box->DeleteEnvelope(envelope.get())) {
      return Fail("envelope " + uidText + " cannot be deleted now (the server may be delivering it)");
    }
    // Looks the message up again after the deletion: if it is still found, other envelopes refer
    // to it, and the report says so.
    StoreHold<CMessage> left(m_store, m_store->FindMessage(messageId));
    m_out << "deleted " << what << (left ? "; the message stays for its other envelopes" : "; the message is deleted")
          << '\n';
    return 0;
  }

  int Requeue(const std::string& queueText, const std::string& uidText) {
    StoreHold<CMessageBox> box;
    StoreHold<CMessageEnvelope> envelope;
    if (const int rc = FindQueueEnvelope(queueText, uidText, box, envelope); rc != 0) return rc;
    // Taken before the move, so the report names the UID by which the user asked for the envelope.
    const std::string what = Describe(*envelope);
    const unsigned previous = envelope->GetState();
    // The state changes before the move or the rewrite, so that the envelope is already new when
    // it is stored. The previous state is kept to put the object back if that fails.
    envelope->SetState(kEnvelopeStateNew);
    int done = 0;
    // An envelope of the out-box has to move to the in-box; one already there stays and is
    // rewritten in place. FindQueueEnvelope has refused other queue names, so the else branch
    // means the in-box.
    if (ParseQueueName(queueText) == QueueName::kOut) {
      StoreHold<CMessageBox> inBox = Queue(QueueName::kIn);
      // Without an in-box the move is not tried and done becomes 0, which leads to the same
      // failure path as a refused move.
      done = inBox && box->MoveEnvelope(envelope.get(), inBox.get());
    } else {
      done = box->ReplaceEnvelope(envelope.get());
    }
    if (!done) {
      envelope->SetState(previous);
      return Fail("envelope " + uidText + " cannot be requeued now (the server may be delivering it)");
    }
    m_out << "requeued " << what << " (in-box, new; the router takes it at its next pass)\n";
    return 0;
  }

 private:
  // Whether every table a listing reads opens; said when one does not.
  bool Readable(const std::string& what, std::initializer_list<StoreTable> tables) {
    std::string fault;
    if (m_store->GetProvider()->TablesReadable(tables, &fault)) return true;
    // Fail is called for its message only; the caller turns the false into status 1.
    Fail(what + " cannot be listed: " + fault);
    return false;
  }

  // For kNone, or when the store has no such box, the hold is empty, so callers test it before
  // use.
  StoreHold<CMessageBox> Queue(QueueName queue) {
    CMessageBox* box = nullptr;
    if (queue == QueueName::kIn) box = m_store->GetInBox();
    if (queue == QueueName::kOut) box = m_store->GetOutBox();
    return StoreHold<CMessageBox>(m_store, box);
  }

  // Fills both holds because the callers need the box as well as the envelope to delete or move
  // it. The two words are checked before the store is asked: a malformed one gives 2, a queue or
  // envelope that is not there gives 1, and 0 means that both holds are set.
  int FindQueueEnvelope(const std::string& queueText, const std::string& uidText, StoreHold<CMessageBox>& box,
                        StoreHold<CMessageEnvelope>& envelope) {
    const QueueName queue = ParseQueueName(queueText);
    if (queue == QueueName::kNone) return Usage("not a queue: " + queueText + " (in or out)");
    unsigned long uid = 0;
    if (!ParseEnvelopeUid(uidText, uid)) return Usage("not a UID: " + uidText);
    box = Queue(queue);
    if (!box) return Fail(std::string("the store has no ") + QueueNameText(queue) + "-box");
    envelope = StoreHold<CMessageEnvelope>(m_store, box->FindEnvelope(uid));
    if (!envelope) return Fail("no envelope " + uidText + " in the " + QueueNameText(queue) + "-box");
    return 0;
  }

  static std::string Describe(CMessageEnvelope& envelope) {
    return "envelope " + std::to_string(envelope.GetFolderUID()) + " of message " + envelope.GetMessageIDAsStr() +
           " for <" + OneLine(envelope.GetInternetEmailAddress()) + ">";
  }

  void ListFolder(CMessageFolder& folder, const std::string& path, int depth = 0) {
    // The root folder is the box itself: named by the box, it holds mail a
    // forwarding box has not passed on yet.
    const std::string name = path.empty() ? std::string("(root)") : path;
    int count = 0;
    double bytes = 0;
    // The rows wait here because the heading above them shows the count and the total size, which
    // are known only after the walk. An envelope whose message is missing adds to the count but
    // not to the bytes.
    std::vector<std::string> rows;
    StoreHold<CMessageEnvelope> envelope(m_store, folder.GetFirstEnvelope());
    for (int more = envelope != nullptr; more; more = folder.GetNextEnvelope(envelope.get())) {
      StoreHold<CMessage> message(m_store, envelope->GetMessageA());
      std::string row = "  " + std::to_string(envelope->GetFolderUID()) + ' ' + envelope->GetMessageIDAsStr() + ' ';
      if (message) {
        bytes += message->GetLength();
        row += std::to_string(static_cast<long long>(message->GetLength())) + ' ' +
               FormatDate(message->GetCreateDate()) + " <" + OneLine(message->GetWhoFrom()) + "> " +
               OneLine(message->GetFromInternetHeader("Subject:"));
      } else {
        row += "- - (the message is missing)";
      }
      rows.push_back(row);
      ++count;
    }
    m_out << "folder " << name << ": " << count << " message(s), " << static_cast<long long>(bytes) << " bytes\n";
    for (const std::string& row : rows) m_out << row << '\n';
    // Stops a ring of folders from recursing without end. The folder at the limit has been listed
    // by now, only its children are left out, and the listing goes on with its siblings.
    if (depth >= kMaxFolderDepth) {
      m_err << "vaultry-store: folder " << name << " lies too deep: its parents go round in a ring?\n";
      m_isComplete = false;
      return;
    }
    StoreHold<CMessageFolder> child(m_store, folder.GetFirstFolder());
    for (int more = child != nullptr; more; more = folder.GetNextFolder(child.get())) {
      // Children of the root get their bare name and deeper ones the joined path, so "Archive" is
      // followed by "Archive/2024". The child stays held during the recursion because
      // GetNextFolder continues from it.
      ListFolder(*child, path.empty() ? child->GetName() : path + "/" + child->GetName(), depth + 1);
    }
  }

  int Fail(const std::string& why) {
    m_err << "vaultry-store: " << why << '\n';
    return 1;
  }
  // For words that cannot be understood, as opposed to Fail, which reports a well-formed request
  // that could not be met.
  int Usage(const std::string& why) {
    m_err << "vaultry-store: " << why << '\n';
    return 2;
  }

  CMessageStore* m_store;
  std::ostream& m_out;
  std::ostream& m_err;
  // The current time in days, passed in once, so that the ages in a listing are all measured from
  // the same moment.
  double m_now;
  // Goes from true to false and never back, so one folder that lies too deep marks the whole
  // listing, however many folders follow.
  bool m_isComplete = true;
};

}  // namespace

// Accepts the short words and the store's own box names in either case: "Out-Box" and "outgoing"
// both give kOut. The whole word must match, and anything else gives kNone, which callers have to
// refuse.
QueueName ParseQueueName(const std::string& text) {
  const std::string word = Upper(text);
  if (word == "IN" || word == "IN-BOX" || word == "INBOX" || word == "INPROGRESS") return QueueName::kIn;
  if (word == "OUT" || word == "OUT-BOX" || word == "OUTBOX" || word == "OUTGOING") return QueueName::kOut;
  return QueueName::kNone;
}

const char* QueueNameText(QueueName queue) {
  switch (queue) {
    case QueueName::kIn: return "in";
    case QueueName::kOut: return "out";
    case QueueName::kNone: break;
  }
  return "";
}

bool ParseEnvelopeUid(const std::string& text, unsigned long& uid) {
  // The largest 32-bit value, 4294967295, has ten digits. Ten digits also fit easily in the 64-bit
  // value below, so the sum cannot overflow before the range is tested.
  if (text.empty() || text.size() > 10) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Zero is refused as a UID. The result is stored only after this test, so uid is untouched
  // whenever false is returned.
  if (value == 0 || value > 0xFFFFFFFFull) return false;
  uid = static_cast<unsigned long>(value);
  return true;
}

// Reads the id as hexadecimal with an optional leading M in either case. "M000001F" becomes 1 * 16
// + 15 = 31, and "1f" gives the same. A lone "M", more than 15 digits or another character returns
// false and leaves id unchanged.
bool ParseMessageIdText(const std::string& text, double& id) {
  std::string digits = text;
  if (!digits.empty() && (digits[0] == 'M' || digits[0] == 'm')) digits.erase(0, 1);
  if (digits.empty() || digits.size() > 15) return false;
  double value = 0;
  for (char c : digits) {
    const int d = std::isdigit(static_cast<unsigned char>(c))         ? c - '0'
                  : (c >= 'A' && c <= 'F')                           ? c - 'A' + 10
                  : (c >= 'a' && c <= 'f')                           ? c - 'a' + 10
                                                                     : -1;
    if (d < 0) return false;
    value = value * 16 + d;
  }
  id = value;
  return true;
}

std::string EnvelopeStateName(unsigned state) {
  switch (state) {
    case kEnvelopeStateNew: return "new";
    case kEnvelopeStateRetry: return "retry";
    case kEnvelopeStatePassOn: return "pass-on";
    case kEnvelopeStateReturnServer: return "return-server";
    // A state without a name here is shown as its number, so an unexpected value in the table
    // stays visible in the listing.
    default: return std::to_string(state);
  }
}

std::string FormatAge(double days) {
  // Written as a negation so that a NaN is caught too, along with zero and a creation date that
  // lies after the current time.
  if (!(days > 0)) return "0s";
  // A time held as a fraction of a day can come out a hair below the whole second; the small
  // addition keeps 60 seconds from being floored to 59.
  const double seconds = std::floor(days * 86400.0 + 1e-6);
  if (seconds < 60) return std::to_string(static_cast<long long>(seconds)) + "s";
  // The casts cut off the rest and do not round: 119 seconds give "1m", half a day is 43200
  // seconds and gives "12h", and 47 hours give "1d".
  if (seconds < 3600) return std::to_string(static_cast<long long>(seconds / 60)) + "m";
  if (seconds < 86400) return std::to_string(static_cast<long long>(seconds / 3600)) + "h";
  return std::to_string(static_cast<long long>(seconds / 86400)) + "d";
}

// A wrong number of arguments returns 2 without a message, and an unknown command returns -1 with
// nothing written, so the caller can tell the two apart. Standard exceptions thrown by a command
// end here as a line on err and status 1.
int RunQueueCommand(CMessageStore* store, const std::string& command, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err, double nowOleDate) {
  try {
    QueueCommands commands(store, out, err, nowOleDate);
    if (command == "queue") return args.empty() ? commands.ListQueue() : 2;
    if (command == "box") return args.size() == 2 ? commands.ListBox(args[0], args[1]) : 2;
    if (command == "show") return args.size() == 1 ? commands.Show(args[0]) : 2;
    if (command == "delete-envelope") return args.size() == 2 ? commands.DeleteEnvelope(args[0], args[1]) : 2;
    if (command == "requeue") return args.size() == 2 ? commands.Requeue(args[0], args[1]) : 2;
    return -1;
  } catch (const std::exception& error) {
    err << "vaultry-store: " << error.what() << '\n';
    return 1;
  }
}
