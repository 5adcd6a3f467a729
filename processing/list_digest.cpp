// processing/list_digest.cpp - collecting posted list mail, the digest
// state file, the schedule and the issues.
#include "processing/list_digest.h"

#include <cstring>
#include <string>

#include "core/common/le_bytes.h"
#include "core/common/text_conversions.h"
#include "core/common/log_levels.h"
#include "core/server_log.h"
#include "platform/file.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/message_text_reader.h"
#include "protocols/message_header.h"
#include "store/address.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/mime_entity.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"

const char* const kDigestPreambleText =
    "Digest Volume: $DIGEST_VOLUME$ Issue: $DIGEST_ISSUE$ for the $BOX_NAME$ - $DIGEST_DATE$ \r\n\r\n"
    "Volume: $DIGEST_VOLUME$ Issue: $DIGEST_ISSUE$ for the $BOX_NAME$ ( $BOX_ADDRESS$ ) mailing list\r\n\r\n"
    "Topics include:\r\n";
const char* const kDigestEntryText =
    "# Default message format for digest mail (see RFC-1153)\r\n"
    "# version 1.2\r\n"
    "\r\n"
    "Date: $SENDER_DATE$\r\nFrom: $SENDER$\r\nSubject: $SUBJECT$\r\n\r\n$BODY$\r\n\r\n\r\n"
    "------------------------------\r\n\r\n";

namespace {

constexpr unsigned kBlock = 4096;
constexpr int64_t kMaxTemplateBytes = 1 << 20;
// Between the topics and the entries: CR LF, 70 hyphens, CR LF, CR LF.
const std::string kTopicSeparator = "\r\n" + std::string(70, '-') + "\r\n\r\n";

double Now() { return ComposerNowOleDate(); }

StoreHold<CMessageFolder> WorkFolder(CListMessageBox& list) {
  return StoreHold<CMessageFolder>(&list, list.FindFolder(std::string(kDigestFolderName)));
}

// The work folder, made (system type and attributes) when the list has none.
StoreHold<CMessageFolder> MakeWorkFolder(CListMessageBox& list) {
  StoreHold<CMessageFolder> folder = WorkFolder(list);
  if (folder) return folder;
  folder.Reset(list.NewFolder());
  if (!folder) return folder;
  folder->CMessageFolderItem::SetType(kFolderTypeSystem);
  folder->SetAttributes(kFolderAttributeSystem);
  folder->CMessageFolderItem::SetName(kDigestFolderName);
  if (!list.AddFolder(folder.get())) {
    LogWrite(kLogError, "The digest folder of " + list.GetInternetEmailAddress() + " could not be made");
    folder.Reset();
  }
  // Decision: making the folder does not advance the issue number; each
  // issue built does (ListDigestBuild), so the numbers run 1, 2, 3.
  return folder;
}

// The body of `from` (open or not; an open one stays open) appended to `to`
// in blocks. False when a read or a write failed.
bool CopyBody(CMessage& from, CMessage& to) {
  const bool wasOpen = from.IsOpen() != 0;
  if (!wasOpen && !from.Open()) return false;
  from.SeekToBegin();
  bool isCopied = true;
  char block[kBlock];
  for (;;) {
    const unsigned got = from.Read(block, kBlock);
    if (got == kDataSourceError) {
      isCopied = false;
      break;
    }
    if (got == 0) break;
    if (!to.Write(block, got)) {
      isCopied = false;
      break;
    }
    platform::SleepMs(0);
  }
  if (!wasOpen) from.Close(false);
  return isCopied;
}

// Removes a collected message the folder could not take.
void DropCollected(CMessageStore& store, CMessage& copy) {
  if (!store.DeleteMessage(&copy)) {
    LogWrite(kLogError, "The digest copy " + copy.GetMessageIDAsStr() + " could not be removed again");
  }
}

// The 24 bytes of a state file; missing bytes read as 0.
struct DigestState {
  uint32_t issue = 0;
  double lastAdvance = 0;
};

DigestState ParseState(const uint8_t* bytes) {
  DigestState state;
  state.issue = GetLe32(bytes);
  const uint64_t raw = GetLe64(bytes + 8);
  std::memcpy(&state.lastAdvance, &raw, sizeof raw);
  return state;
}

void PutLeDouble(uint8_t* bytes, double value) {
  uint64_t raw = 0;
  std::memcpy(&raw, &value, sizeof raw);
  PutLe64(bytes, raw);
}

int YearOf(double date) {
  platform::DateTimeParts parts;
  return platform::OleDateToParts(date, parts) ? parts.year : 0;
}

// The topic line of one collected message; with the list's subject tag on,
// the tag found past the line's second character is cut with the one
// character before it.
std::string TopicLine(CListMessageBox& list, int number, const std::string& subject) {
  std::string line = "\t" + std::to_string(number) + ") " + subject + "\r\n";
  if (list.GetAddListNameToSubjectStatus() != 0) {
    const std::string tag = "[ " + list.GetBox() + " ] ";
    const std::size_t at = line.find(tag, 2);
    if (at != std::string::npos) line.erase(at - 1, tag.size() + 1);
  }
  return line;
}

// How many messages the work folder holds and the earliest of their dates;
// false when the list has no work folder.
bool CountCollected(CListMessageBox& list, int& count, double& earliest) {
  count = 0;
  earliest = 0;
  StoreHold<CMessageFolder> folder = WorkFolder(list);
  if (!folder) return false;
  StoreHold<CMessageEnvelope> envelope(&list, folder->GetFirstEnvelope());
  if (!envelope) return true;
  do {
    const double created = envelope->GetCreateDate();
    if (count++ == 0 || created < earliest) earliest = created;
  } while (folder->GetNextEnvelope(envelope.get()));
  return true;
}

// Opens the state file for reading and writing, made when missing (its
// contents kept). False (logged) when it cannot be.
bool OpenState(const std::string& path, platform::File& file) {
  using platform::FileAccess;
  using platform::FileCreate;
  using platform::FileShare;
  if (file.Open(path, FileAccess::ReadWrite, FileShare::DenyWrite, FileCreate::OpenExisting) ||
      (file.LastError() == platform::FileError::NotFound &&
       file.Open(path, FileAccess::ReadWrite, FileShare::DenyWrite, FileCreate::CreateNew))) {
    return true;
  }
  LogWrite(kLogError, "The digest state " + path + " cannot be opened: " + file.LastErrorText());
  return false;
}

// Writes the 24 bytes at the start of the open state file and closes it.
bool WriteState(const std::string& path, platform::File& file, const uint8_t* bytes) {
  const bool isWritten = file.WriteAt(0, bytes, kDigestStateSize) && file.Flush();
  const std::string error = file.LastErrorText();
  if (!file.Close() || !isWritten) {
    LogWrite(kLogError, "The digest state " + path + " cannot be written: " + error);
    return false;
  }
  return true;
}

// The state file's bytes as they are; a missing file reads as zeros (no
// issue yet). isRead is false when the file is there but cannot be read.
struct SavedState {
  bool isRead = false;
  uint8_t bytes[kDigestStateSize] = {};
};

SavedState ReadState(CListMessageBox& list) {
  SavedState saved;
  platform::File file;
  if (!file.Open(ListDigestStatePath(list), platform::FileAccess::Read, platform::FileShare::DenyNone,
                 platform::FileCreate::OpenExisting)) {
    saved.isRead = file.LastError() == platform::FileError::NotFound;
    return saved;
  }
  saved.isRead = file.ReadAt(0, saved.bytes, kDigestStateSize) >= 0;
  file.Close();
  return saved;
}

// Puts back the state an issue that failed advanced from.
void RestoreState(CListMessageBox& list, const SavedState& saved) {
  const std::string path = ListDigestStatePath(list);
  platform::File file;
  if (OpenState(path, file)) static_cast<void>(WriteState(path, file, saved.bytes));
}

// The template the list reads (its own, else the program folder's), the
// program folder's for a list not yet stored, else the built-in text; with
// CR LF line ends.
std::string DigestTemplate(CListMessageBox* list, bool (CListMessageBox::*read)(std::string&), const char* programFile,
                           const char* builtIn) {
  std::string text, error;
  const bool isRead = list != nullptr ? (list->*read)(text)
                                      : platform::ReadWholeFile(MakeServerFilePath(programFile), kMaxTemplateBytes,
                                                                text, error) == platform::WholeFileRead::kRead;
  if (!isRead) text = builtIn;
  ConvertLFToCRLF(text);
  return text;
}

}  // namespace

int ListDigestAdd(CMessageStore& store, CListMessageBox& list, CMessage& message) {
  try {
    StoreHold<CMessageFolder> folder = MakeWorkFolder(list);
    if (!folder) return 0;
    StoreHold<CMessage> copy(&store, store.NewMessage());
    if (!copy || !copy->Create()) return 0;
    copy->SetCreateDate(Now());
    copy->SetWhoFrom(message.GetWhoFrom());
    copy->Header() = message.Header().GetEnvelope();
    if (!CopyBody(message, *copy)) {
      copy->Discard();
      return 0;
    }
    copy->Close(false);
    if (!store.AddMessage(copy.get())) {
      copy->Discard();
      return 0;
    }
    StoreHold<CMessageEnvelope> envelope(&store, folder->NewEnvelope(copy.get()));
    if (!envelope) {
      DropCollected(store, *copy);
      return 0;
    }
    envelope->SetAddress(*list.GetAddress());
    envelope->SetCreateDate(Now());
    if (!folder->AddEnvelope(envelope.get())) {
      DropCollected(store, *copy);
      return 0;
    }
    return 1;
  } catch (...) {
    LogWrite(kLogError, "A posting to " + list.GetInternetEmailAddress() + " could not be collected for the digest");
    return 0;
  }
}

std::string ListDigestStatePath(CListMessageBox& list) {
  return list.GetProvider()->MakeStoreFilePath("D" + list.GetBoxIDAsStr() + ".dat");
}

uint32_t ListDigestStateSave(CListMessageBox& list) {
  const std::string path = ListDigestStatePath(list);
  platform::File file;
  if (!OpenState(path, file)) return 0;
  uint8_t bytes[kDigestStateSize] = {};
  if (file.ReadAt(0, bytes, kDigestStateSize) < 0) {
    LogWrite(kLogError, "The digest state " + path + " cannot be read: " + file.LastErrorText());
    file.Close();
    return 0;
  }
  DigestState state = ParseState(bytes);
  const double now = Now();
  if (YearOf(state.lastAdvance) < YearOf(now)) state.issue = 0;
  const uint32_t issue = state.issue + 1;
  PutLe32(bytes, issue);
  PutLe32(bytes + 4, 0);
  PutLeDouble(bytes + 8, now);
  PutLeDouble(bytes + 16, now);
  return WriteState(path, file, bytes) ? issue : 0;
}

uint32_t ListDigestStateLoad(CListMessageBox& list) {
  const SavedState saved = ReadState(list);
  return saved.isRead ? ParseState(saved.bytes).issue : 0;
}

int ListDigestIsDue(CListMessageBox& list) {
  try {
    const double now = Now();
    platform::DateTimeParts today;
    if (!platform::OleDateToParts(now, today) || list.GetDigestDayStatus(today.dayOfWeek) == 0) return 0;
    const bool onNumber = list.GetSendOnNumberStatus() != 0;
    int count = 0;
    double earliest = 0;
    if ((onNumber || list.GetSendOnOldestStatus() != 0) && CountCollected(list, count, earliest)) {
      // Decision: an empty folder is never due by its count: an issue needs
      // a message.
      if (onNumber) return count > 0 && count >= list.GetNumberDigestMessages() ? 1 : 0;
      // Decision: the whole span since the oldest message is compared with
      // the whole age set (hours and minutes both count).
      if (count > 0 && now - earliest >= list.GetAgeOldestMessage()) return 1;
    }
    if (list.GetSendAtTimeStatus() != 0) {
      platform::DateTimeParts at;
      if (platform::OleDateToParts(list.GetDigestTimeOfDay(), at) && today.hour == at.hour &&
          today.minute >= at.minute) {
        return 1;
      }
    }
    return 0;
  } catch (...) {
    return 0;
  }
}

std::string ListDigestPreamble(CListMessageBox* list) {
  return DigestTemplate(list, &CListMessageBox::GetPreamble, "PDIGEST.tpl", kDigestPreambleText);
}

std::string ListDigestEntryTemplate(CListMessageBox* list) {
  return DigestTemplate(list, &CListMessageBox::GetBody, "DDIGEST.tpl", kDigestEntryText);
}

CMessage* ListDigestBuild(CMessageStore& store, CListMessageBox& list) {
  try {
    StoreHold<CMessageFolder> folder = WorkFolder(list);
    if (!folder) return nullptr;
    StoreHold<CMessageEnvelope> envelope(&store, folder->GetFirstEnvelope());
    if (!envelope) return nullptr;
    // Each issue takes the next number (the first of a year is 1).
    if (ListDigestStateSave(list) == 0) {
      LogWrite(kLogError, "The digest issue of " + list.GetInternetEmailAddress() + " keeps its number");
    }
    StoreHold<CMessage> issue(&store, store.NewMessage());
    if (!issue || !issue->Create()) return nullptr;
    issue->SetCreateDate(Now());
    const CAddress listAddress = *list.GetAddress();
    issue->SetWhoFrom(listAddress);
    CAddressArray recipients;
    recipients.Add(listAddress);

    CMessageTextReader preamble(ListDigestPreamble(&list));
    preamble.Expand(&list, nullptr, issue.get(), nullptr, nullptr, nullptr);
    const std::string subject = preamble.GetFirstLine();
    // Decision: the composer writes it, so the issue says it is automatic.
    issue->Header() =
        ComposeMessageHeader(issue->GetMessageID(), listAddress, recipients, subject.c_str(), kAutoGenerated, nullptr);

    const std::string entryTemplate = "\r\n" + ListDigestEntryTemplate(&list);
    std::string topics = preamble.GetBody() + "\r\n";
    std::string entries;
    int number = 0;
    do {
      StoreHold<CMessage> entry(envelope.get(), envelope->GetMessageA());
      // Decision: an envelope whose message is gone has no topic and no
      // entry; the numbers stay consecutive.
      if (!entry) continue;
      topics += TopicLine(list, ++number, entry->GetFromInternetHeader("SUBJECT:"));
      entry->SearchForAttachments();
      CMessageTextReader formatted(entryTemplate);
      formatted.Expand(&list, nullptr, entry.get(), nullptr, nullptr, nullptr);
      std::string expanded;
      formatted.ReadAll(expanded);
      entries += expanded;
      platform::SleepMs(0);
    } while (folder->GetNextEnvelope(envelope.get()));

    CMemDataSource body(topics + kTopicSeparator + entries);
    if (issue->AddMessageBodyText(body) != kMimeOk || issue->Encode("Multipart/Mixed") != kMimeOk) {
      LogWrite(kLogError, "The digest issue of " + list.GetInternetEmailAddress() + " could not be encoded");
      issue->Discard();
      return nullptr;
    }
    return issue.Release();
  } catch (...) {
    LogWrite(kLogError, "The digest issue of " + list.GetInternetEmailAddress() + " could not be built");
    return nullptr;
  }
}

int ListDigestEmpty(CMessageStore& store, CListMessageBox& list) {
  try {
    StoreHold<CMessageFolder> folder = WorkFolder(list);
    if (!folder) return 1;
    for (;;) {
      StoreHold<CMessageEnvelope> envelope(&store, folder->GetFirstEnvelope());
      if (!envelope) return 1;
      if (!folder->DeleteEnvelope(envelope.get())) {
        LogWrite(kLogError, "The digest folder of " + list.GetInternetEmailAddress() + " could not be emptied");
        return 0;
      }
    }
  } catch (...) {
    return 0;
  }
}

int ListDigestSendIssue(CMessageStore& store, CListMessageBox& list, const ListIssuePost& post) {
  try {
    if (list.GetDigestsStatus() == 0 || ListDigestIsDue(list) == 0) return 0;
    LogWrite(kLogProtocol, platform::FormatStringResource(kStrDigestDue, {list.GetInternetEmailAddress()}));
    if (!post.openMembers || post.openMembers() == 0) return 0;
    const int format = list.GetDigestFormat();
    // Decision: the other digest formats make no issue; their folder is
    // emptied all the same.
    if (format != 0 && format != 1) {
      static_cast<void>(ListDigestEmpty(store, list));
      return 0;
    }
    int waiting = 0;
    double earliest = 0;
    CountCollected(list, waiting, earliest);
    if (waiting == 0) return 0;  // nothing to send
    // The number the issue takes is given back when it fails, so that the
    // issue sent later carries it.
    const SavedState before = ReadState(list);
    StoreHold<CMessage> issue(&store, ListDigestBuild(store, list));
    const char* failure = nullptr;
    if (!issue) {
      failure = "could not be built";
    } else if (!post.post || post.post(*issue) == 0) {
      failure = "could not be queued";
    }
    if (failure != nullptr) {
      if (before.isRead) RestoreState(list, before);
      LogWrite(kLogError, "The digest issue of " + list.GetInternetEmailAddress() + " " + failure + "; its " +
                              std::to_string(waiting) + " message(s) wait for the next due time");
      return 0;
    }
    LogWrite(kLogEvent, "The digest issue " + std::to_string(ListDigestStateLoad(list)) + " of " +
                            list.GetInternetEmailAddress() + " is queued with " + std::to_string(waiting) +
                            " message(s)");
    static_cast<void>(ListDigestEmpty(store, list));
    return 1;
  } catch (...) {
    LogWrite(kLogError, "The digest issue of " + list.GetInternetEmailAddress() + " ended on an internal error");
    return 0;
  }
}

bool ListDigestIssueOf(CMessageBox& box, int& issue) {
  auto* list = dynamic_cast<CListMessageBox*>(&box);
  if (list == nullptr || box.GetType() != kBoxTypeList) return false;
  issue = static_cast<int>(ListDigestStateLoad(*list));
  return true;
}
