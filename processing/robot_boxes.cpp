// processing/robot_boxes.cpp - the robot step of the pass, its workers, the
// export files, the programs and the reply.
#include "processing/robot_boxes.h"

#include <cmath>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <set>

#include "core/common/text_conversions.h"
#include "core/connection_manager.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/account.h"
#include "platform/file.h"
#include "platform/files_unique.h"
#include "platform/ole_date.h"
#include "platform/program_run.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/auto_reply.h"
#include "processing/mail_router_strings.h"
#include "processing/message_text_reader.h"
#include "processing/no_auto_response_list.h"
#include "processing/schedule.h"
#include "processing/store_composer.h"
#include "processing/system_messages.h"
#include "store/address.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/envelope_codes.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

// Marks the place in the robot's command line where the path of an export file goes. A command
// without it gets no file, so nothing is exported for it.
constexpr const char* kFileToken = "%FILE%";
constexpr const char* kRobotSection = "Robot";
constexpr unsigned kExportBlock = 4096;

// ---- the running workers (process-wide)

struct Worker {
  double boxId = 0;
  std::unique_ptr<platform::Thread> thread;
};
// Guards g_workers. The worker threads do not take this lock themselves, so it can be held while
// waiting for one of them to end.
std::mutex g_workersLock;
std::list<Worker> g_workers;

// ---- schedules

std::string LastRunName(CMessageBox& box) {
  // The name is the per-robot key of the last-run setting: a box with ID 17 gives "Last17".
  char name[40];
  std::snprintf(name, sizeof name, "Last%ld", static_cast<long>(box.GetID()));
  return name;
}

double DayOf(double date) { return std::floor(date); }
double TimeOf(double date) { return date - std::floor(date); }

bool PartsOf(double date, platform::DateTimeParts& parts) { return platform::OleDateToParts(date, parts); }

// Due when the moment lies before now and the last run before it, or now is
// the moment.
bool Occurs(double moment, double last, double now) { return (moment < now && last < moment) || now == moment; }

// ---- the programs

// One program start and what it stands for.
struct Job {
  std::string commandLine;
  std::string file;                  // the export file ("" without one)
  std::vector<unsigned long> uids;   // the envelopes it takes from the box
};

// A program that was started.
struct Started {
  uint32_t pid = 0;
  std::string commandLine;
  std::string file;
};

// One pass over one robot box, made on a worker thread. Run walks the envelopes, collects the
// reply addresses and writes the export files, and turns them into jobs. Only after that walk does
// it start programs, delete the envelopes a started program has taken, and send the reply. A
// failure during the export can therefore still drop the files and leave the box as it was. The
// members are shared by the steps of this single run, so an object serves one call of Run.
class CRobotRun {
 public:
  explicit CRobotRun(double boxId) : m_boxId(boxId) {}
  uint32_t Run();

 private:
  bool Export(CMessage& message);
  bool OpenExportFile();
  void CloseExportFile();
  bool ResolveAccount(platform::SystemAccount& account);
  uint32_t StartJob(const Job& job, const platform::SystemAccount& account);
  // Waits for the program up to its limit and kills its group when it
  // overran; true when it ended by itself.
  bool Finish(const Started& started);
  void DeleteEnvelopes(const std::vector<unsigned long>& uids);
  void SendReply(const CAddressArray& senders);
  uint32_t ProgramLimitMs() const;

  double m_boxId;
  StoreRootHold m_store;
  // Borrowed from the hold that Run keeps on the box. It is valid only while Run is executing, and
  // the helpers use it without a null check.
  CRobotMessageBox* m_box = nullptr;
  platform::File m_file;
  std::string m_filePath;
  // The offset of the next write into the open export file. It grows over all messages that share
  // a file and returns to 0 with each new file.
  int64_t m_fileSize = 0;
};

uint32_t CRobotRun::ProgramLimitMs() const {
  const double span = m_box->GetRuleWaitTime();
  // The negated comparison also turns away a span that is not a number, so zero, negative and NaN
  // all get the default limit.
  if (m_box->GetWaitForTimeFlag() == 0 || !(span > 0)) return kRobotProgramLimitMs;
  // The span is a fraction of a day, and a day has 86,400,000 ms: five minutes are 5/1440 of a day
  // and give about 300,000 ms.
  const double ms = span * 86400000.0;
  // Capped at 4,000,000,000 ms, about 46 days, because converting a double beyond the 32-bit range
  // is undefined.
  return ms >= 4.0e9 ? 4000000000u : static_cast<uint32_t>(ms);
}

// Creates a new file under a random name and leaves it open in m_file. A random number of 42 gives
// msg0000002A.tmp. Only a name that is already taken leads to another attempt, up to 32. Any other
// creation error shows up when the open fails, and is logged there.
bool CRobotRun::OpenExportFile() {
  const std::string folder = platform::TempFolder();
  for (int attempt = 0; attempt < 32; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "msg%08X.tmp", static_cast<unsigned>(platform::RandomNumber()));
    const std::string path = folder + name;
    // A file that already exists is left alone, so the run never writes over another run's export.
    if (platform::CreateNewFile(path) == platform::CreateResult::kExists) continue;
    if (m_file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite,
                    platform::FileCreate::OpenExisting)) {
      m_filePath = path;
      m_fileSize = 0;
      return true;
    }
    platform::RemoveFile(path);
    LogWrite(kLogError, "The robot " + m_box->GetInternetEmailAddress() + " cannot create its export file " + path);
    return false;
  }
  LogWrite(kLogError, "The robot " + m_box->GetInternetEmailAddress() + " cannot create its export file " + folder + "msg*.tmp");
  return false;
}

void CRobotRun::CloseExportFile() {
  if (m_file.IsOpen() && !m_file.Close()) {
    LogWrite(kLogError, "The robot's export file " + m_filePath + " could not be closed: " +
                               m_file.LastErrorText());
  }
}

// Appends one message to the open export file: the header if the box asks for it, then the body,
// then a line break that sets it off from the next message in a shared file. False means a write
// failed, and Run then abandons the whole export.
bool CRobotRun::Export(CMessage& message) {
  if (!message.Open()) {
    LogOutOfMemoryForMessage(message.GetMessageID());
    return true;
  }
  bool isWritten = true;
  // After the first failed write the later ones do nothing, so the steps below need no checks of
  // their own and the result still tells of the failure.
  const auto write = [&](const void* data, int64_t length) {
    if (!isWritten || length == 0) return;
    isWritten = m_file.WriteAt(m_fileSize, data, length);
    m_fileSize += length;
  };
  if (m_box->GetIncludeHeaderFlag() != 0) {
    const std::string header = message.Header().GetEnvelope();
    write(header.data(), static_cast<int64_t>(header.size()));
  }
  std::vector<char> block(kExportBlock);
  // Copies the body block by block until a read returns 0 or a write fails. A body of 10,000 bytes
  // goes out as 4096, 4096 and 1808 when the reads fill the block.
  for (unsigned got; isWritten && (got = message.Read(block.data(), kExportBlock)) > 0;) write(block.data(), got);
  write("\r\n", 2);
  message.Close();
  if (!isWritten) {
    LogWrite(kLogError, "The robot " + m_box->GetInternetEmailAddress() + " could not write its export file " +
                               m_filePath + ": " + m_file.LastErrorText());
  }
  return isWritten;
}

// Settles which system account the programs run under. Without an account set on the box it is the
// server's own. A different account needs the server to run as uid 0. On false the reason is
// already logged, and Run starts none of its jobs.
bool CRobotRun::ResolveAccount(platform::SystemAccount& account) {
  platform::SystemAccount self;
  if (!platform::CurrentSystemAccount(self)) {
    LogWrite(kLogError, "The robot " + m_box->GetInternetEmailAddress() + " cannot tell the server's own account");
    return false;
  }
  if (m_box->GetUseAccountFlag() == 0) {
    account = self;
    return true;
  }
  const std::string name = m_box->GetAccountName();
  if (self.uid != 0 && name != self.name) {
    // Never the server's own account in its place.
    LogWrite(kLogError, "The robot " + m_box->GetInternetEmailAddress() + " is to run its program as " + name +
                               ", which needs the server to run as root; the program is not run");
    return false;
  }
  std::string error;
  if (!platform::LogonSystemAccount(name, m_box->GetAccountPassword(), account, error)) {
    LogWrite(kLogError, "The robot " + m_box->GetInternetEmailAddress() + " cannot log on as " + name + ": " +
                               error + "; the program is not run");
    return false;
  }
  return true;
}

uint32_t CRobotRun::StartJob(const Job& job, const platform::SystemAccount& account) {
  std::vector<std::string> argv = SplitCommandLine(job.commandLine);
  // The text that is logged if the command line splits into nothing; the later steps replace it
  // with their own reason.
  std::string error = "no program in the command line";
  uint32_t pid = 0;
  if (!argv.empty()) {
    const std::string program = platform::FindProgram(argv[0]);
    if (program.empty()) {
      error = argv[0] + ": no such program";
    } else {
      // The program is started by the path that the search found, while the other arguments stay
      // as they were split.
      argv[0] = program;
      pid = platform::StartProgramAsUser(account, argv, m_box->GetStartupPath(), error, true);
    }
  }
  if (pid == 0) {
    LogWrite(kLogError, platform::FormatStringResource(kStrRobotNotStarted, {job.commandLine}));
    LogWrite(kLogError, error);
    return 0;
  }
  LogWrite(kLogDetail, platform::FormatStringResource(kStrRobotStarted, {job.commandLine}));
  return pid;
}

// Also cleans up: once the program has ended, by itself or by the kill, its export file is removed
// if the box asks for that. The time limit counts from this call, not from the start of the
// program.
bool CRobotRun::Finish(const Started& started) {
  const uint32_t limit = ProgramLimitMs();
  const uint64_t begin = platform::TickCountMs();
  int exitCode = 0;
  bool isEnded = false;
  for (;;) {
    if (platform::WaitForProgram(started.pid, 100, exitCode)) {
      isEnded = true;
      break;
    }
    // The wait goes in slices of 100 ms so that a server stop is noticed soon; it ends the program
    // in the same way as the limit does.
    if (IsServerStopping() || platform::TickCountMs() - begin >= limit) break;
  }
  if (!isEnded) {
    platform::KillProgramGroup(started.pid);
    // Collects the killed program before going on, so that it has ended by the time its export
    // file is removed.
    platform::WaitForProgram(started.pid, platform::kInfinite, exitCode);
    LogWrite(kLogError, "The robot program ran longer than " + std::to_string(limit / 1000) +
                               " s and was ended with its process group: " + started.commandLine);
  } else if (exitCode != 0) {
    LogWrite(kLogError, "The robot program ended with code " + std::to_string(exitCode) + ": " +
                               started.commandLine);
  }
  if (!started.file.empty() && m_box->GetDeleteFilesAfterExecutionFlag() != 0) platform::RemoveFile(started.file);
  return isEnded;
}

// Works from the UIDs noted during the walk rather than emptying the box, so mail that arrived in
// the meantime stays for the next run. A UID that is no longer found is passed over.
void CRobotRun::DeleteEnvelopes(const std::vector<unsigned long>& uids) {
  for (unsigned long uid : uids) {
    StoreHold<CMessageEnvelope> envelope(m_store.get(), m_box->FindEnvelope(uid));
    if (envelope && !m_box->DeleteEnvelope(envelope.get())) {
      LogWrite(kLogError, "The robot " + m_box->GetInternetEmailAddress() + " could not delete envelope " +
                              envelope->GetMessageIDAsStr());
    }
  }
}

// Sends one reply to all recipients together. A recipient list set on the box replaces the
// collected senders entirely; it does not add to them.
void CRobotRun::SendReply(const CAddressArray& senders) {
  CAddressArray recipients = senders;
  const std::string to = m_box->GetMessageTo();
  if (!to.empty()) {
    recipients = CAddressArray();
    if (!recipients.AddMultiple(to)) {
      LogWrite(kLogError, "An address of the reply of the robot " + m_box->GetInternetEmailAddress() +
                                 " is not valid: " + to);
    }
  }
  if (recipients.GetCount() == 0) {
    LogWrite(kLogDetail, "The robot " + m_box->GetInternetEmailAddress() + " has nobody to reply to");
    return;
  }
  CAddress sender;
  const std::string from = m_box->GetMessageFrom();
  // Without a valid sender address in the settings, the reply comes from the robot's own address.
  if (from.empty() || !sender.SetInternetEmailAddress(from, 0)) sender = *m_box->GetAddress();
  // The subject forms the first line of the text and the body follows it.
  CMessageTextReader text(m_box->GetMessageSubject() + "\r\n" + m_box->GetMessageBody());
  CStoreComposer composer(*m_store);
  int rc = 0;
  if (m_box->GetSendMessage() != 0 && m_box->GetSendFiles() == 0) {
    rc = SendTemplateMessage(composer, sender, recipients, text, m_box, nullptr, nullptr, false,
                             kEnvelopeTypeAutoReply);
  } else {
    std::vector<std::string> files;
    for (int i = 0; i < m_box->NumberAttachments(); ++i) files.emplace_back(m_box->GetPath(i));
    rc = SendTemplateWithAttachments(composer, text, sender, recipients, files, m_box, nullptr, nullptr,
                                     kEnvelopeTypeAutoReply);
  }
  if (rc == 0) {
    LogWrite(kLogError, "The reply of the robot " + m_box->GetInternetEmailAddress() + " could not be sent");
  } else {
    std::string names;
    for (int i = 0; i < recipients.GetCount(); ++i) names += (i ? ", " : "") + recipients[i].GetInternetEmailAddress();
    LogWrite(kLogDetail, "The robot " + m_box->GetInternetEmailAddress() + " replied to " + names);
  }
}

uint32_t CRobotRun::Run() {
  m_store = OpenStoreRoot(GetSpoolDir());
  if (!m_store) return 0;
  // This hold keeps the box that m_box points to for the rest of the run. It is a local, so it is
  // released before the store in m_store.
  StoreHold<CMessageBox> found(m_store.get(), m_store->FindBox(m_boxId));
  m_box = dynamic_cast<CRobotMessageBox*>(found.get());
  if (m_box == nullptr) return 0;
  const std::string command = m_box->GetCommandFilePath();
  const bool runsProgram = m_box->GetRunCommandFlag() != 0;
  const bool usesFile = command.find(kFileToken) != std::string::npos;
  const bool isOneFile = m_box->GetExportMessagesType() == 1;
  CNoAutoResponseList noReply;
  noReply.Load();
  CAddressArray senders;
  std::set<std::string> seen;
  std::vector<Job> jobs;
  Job current;
  {
    // The braces end the hold on the walking envelope before any envelope is deleted further down.
    StoreHold<CMessageEnvelope> envelope(m_store.get(), m_box->GetFirstEnvelope());
    for (bool more = envelope.get() != nullptr; more; more = m_box->GetNextEnvelope(envelope.get()) != 0) {
      platform::SleepMs(0);
      if (IsServerStopping()) break;
      // Noted before the message is looked up, so an envelope without a message joins the next
      // job. With one file per message and envelopes 5, 6 and 7, of which 5 has no message, the
      // jobs take {5, 6} and {7}.
      current.uids.push_back(envelope->GetFolderUID());
      StoreHold<CMessage> message(envelope.get(), envelope->GetMessageA());
      if (!message) continue;
      // The reply goes only where an automatic answer may go.
      CAddress replyTo;
      // The order matters: replyTo is filled in by the second test and read by the later ones, and
      // the address enters the set only after passing the rest. A sender with several messages in
      // the box is added once.
      if (MayAnswerAutomatically(*message) && replyTo.SetInternetEmailAddress(message->GetInternetReplyTo(), 0) &&
          !noReply.IsMatch(replyTo.GetBox(), replyTo.GetDomainName()) &&
          seen.insert(replyTo.GetInternetEmailAddress()).second) {
        senders.Add(replyTo);
      }
      bool isExported = true;
      if (usesFile && runsProgram) {
        // With a single file, the first message opens it and the later ones append to it. With one
        // file per message, the file was closed after the previous message, so a new one is opened
        // here.
        isExported = (m_file.IsOpen() || OpenExportFile()) && Export(*message);
        if (isExported && !isOneFile) {
          CloseExportFile();
          current.commandLine = RobotCommandLine(command, m_filePath, false);
          current.file = m_filePath;
          jobs.push_back(std::move(current));
          // A moved-from job has no defined content, so the next message starts with a fresh one.
          current = Job();
        }
      }
      // Released before the envelope it was taken from moves on to the next one.
      message.Reset();
      if (!isExported) {
        // The envelopes stay for a later run; what was exported is dropped.
        CloseExportFile();
        if (!m_filePath.empty()) platform::RemoveFile(m_filePath);
        for (const Job& job : jobs) platform::RemoveFile(job.file);
        return 1;
      }
    }
  }
  // No program has been started yet, so a stop only has to drop the export files; the envelopes
  // stay in the box.
  if (IsServerStopping()) {
    CloseExportFile();
    if (!m_filePath.empty()) platform::RemoveFile(m_filePath);
    for (const Job& job : jobs) platform::RemoveFile(job.file);
    return 0;
  }
  if (!runsProgram) {
    DeleteEnvelopes(current.uids);
  } else if (!usesFile) {
    // One job takes all envelopes of the walk. It is added even for an empty box, so a scheduled
    // robot whose command uses no file runs its program without any mail.
    current.commandLine = command;
    jobs.push_back(std::move(current));
  } else if (isOneFile && m_file.IsOpen()) {
    // The file must be closed before the program that is to read it starts.
    CloseExportFile();
    current.commandLine = RobotCommandLine(command, m_filePath, true);
    current.file = m_filePath;
    jobs.push_back(std::move(current));
  } else {
    // Decision: mail without a message of its own goes with the run; a run
    // that exported nothing starts no program.
    DeleteEnvelopes(current.uids);
  }

  // Without a program the reply is due at once. With one it depends on the jobs, so a run that has
  // no jobs sends none.
  bool isReplyDue = !runsProgram;
  std::vector<Started> unwaited;
  if (runsProgram && !jobs.empty()) {
    platform::SystemAccount account;
    const bool hasAccount = ResolveAccount(account);
    const bool waits = m_box->GetWaitForFinishFlag() != 0 || m_box->GetWaitForTimeFlag() != 0;
    for (const Job& job : jobs) {
      const uint32_t pid = hasAccount ? StartJob(job, account) : 0;
      isReplyDue = pid != 0;
      if (pid == 0) {
        // The messages stay in the box for a later run.
        if (!job.file.empty()) platform::RemoveFile(job.file);
        continue;
      }
      // The mail counts as handled once the program has started. A program that later fails or
      // overruns does not get the same messages again.
      DeleteEnvelopes(job.uids);
      const Started started{pid, job.commandLine, job.file};
      if (!waits) {
        unwaited.push_back(started);
      } else if (!Finish(started)) {
        // Decision: what a program that overran left is no reply.
        isReplyDue = false;
      }
    }
  }
  if (isReplyDue && m_box->GetSendMessageFlag() != 0) SendReply(senders);
  // Programs nobody waits for are looked after only once the reply is out. The limit and the
  // removal of their files still apply, and the worker stays alive until then, which keeps a
  // second run of the same box from starting.
  for (const Started& started : unwaited) Finish(started);
  return 0;
}

uint32_t RobotWorkerThread(double boxId) {
  // Any exception from the run ends here, is logged and becomes the exit code 1.
  try {
    return CRobotRun(boxId).Run();
  } catch (...) {
    LogWrite(kLogError, "A robot worker ended on an internal error");
    return 1;
  }
}

}  // namespace

// Puts the path in place of the first token only; a further one stays as it is. With the path
// /tmp/a.tmp, "print %FILE%" becomes print /tmp/a.tmp for a single message. For the shared file
// the path is put in quotes and followed by a space.
std::string RobotCommandLine(const std::string& command, const std::string& path, bool isOneFile) {
  const std::size_t at = command.find(kFileToken);
  if (at == std::string::npos) return command;
  const std::string inserted = isOneFile ? "\"" + path + "\" " : path;
  return command.substr(0, at) + inserted + command.substr(at + std::string(kFileToken).size());
}

// Tells whether the robot's schedule calls for a run now. A yes is also recorded as the last run,
// so asking has a side effect: a second call for the same moment normally answers 0.
int RobotScheduleIsDue(CRobotMessageBox& box, double now) {
  if (box.GetOnScheduleFlag() == 0) return 0;
  // Takes the day from one setting and the time of day from the other: a date of 45000.7 and a
  // time of 0.25 give 45000.25.
  const double start = DayOf(box.GetScheduleDate()) + TimeOf(box.GetScheduleTime());
  if (start > now) return 0;
  const std::string name = LastRunName(box);
  double last = 0;
  if (!RegReadSetting(kRobotSection, name.c_str(), &last, sizeof last)) {
    // The first look at a box stores the present moment but goes on with 0, meaning no run yet. A
    // start that has already passed is therefore due at once, while later passes compare with the
    // stored moment.
    RegWriteSetting(kRobotSection, name.c_str(), kRegBinary, &now, sizeof now);
    last = 0;
  }
  const int type = box.GetScheduleType();
  // Decision: the custom schedule waits a whole minute since the last run
  // (the elapsed time as a whole, not its minutes past the hour).
  if (type == 6 && last != 0 && (now - last) * 1440.0 < 1.0) return 0;
  platform::DateTimeParts startParts, nowParts;
  if (!PartsOf(start, startParts) || !PartsOf(now, nowParts)) return 0;
  // Today's date with the start's time of day. The repeating types 1 to 5 test only this moment,
  // so one missed on an earlier day is not made up for.
  const double today = DayOf(now) + TimeOf(start);
  bool isDue = false;
  switch (type) {
    case 0:
      isDue = last != start && Occurs(start, last, now);
      break;
    case 1:
      // With a daily time of 0.25, a last run at 45000.26 and now at 45001.26, the moment 45001.25
      // lies between the two and the run is due. Once 45001.26 is recorded, the moment lies before
      // the last run and the next pass answers no.
      isDue = Occurs(today, last, now);
      break;
    case 2:
      isDue = nowParts.dayOfWeek == startParts.dayOfWeek && Occurs(today, last, now);
      break;
    case 3:
      // Decision: every two weeks on the start date's weekday, when at
      // least 14 days passed since the last run (or there was none): a
      // missed day does not stop the schedule for good.
      isDue = nowParts.dayOfWeek == startParts.dayOfWeek && (last == 0 || std::floor(now - last) >= 14) &&
              Occurs(today, last, now);
      break;
    case 4:
      isDue = nowParts.day == startParts.day && Occurs(today, last, now);
      break;
    case 5:
      isDue = nowParts.month == startParts.month && nowParts.day == startParts.day && Occurs(today, last, now);
      break;
    case 6: {
      CSchedule schedule;
      schedule.SetFileName("R" + box.GetBoxIDAsStr() + ".sch");
      if (schedule.Load()) {
        // A box that has not run yet is checked from now on, not from the zero date.
        schedule.SetLastCheck(last != 0 ? last : now);
        isDue = schedule.IsDue(now) != 0;
      }
      break;
    }
    default:
      break;
  }
  if (!isDue) return 0;
  // Written before the worker starts, so a pass that comes while the program is still running does
  // not find the same moment due again. A failed write is logged but does not hold up the run.
  if (!RegWriteSetting(kRobotSection, name.c_str(), kRegBinary, &now, sizeof now)) {
    LogWrite(kLogError, "The last run of the robot " + box.GetInternetEmailAddress() + " could not be recorded");
  }
  return 1;
}

// Goes through the robot boxes and starts a worker for each one that is due, without waiting for
// it. A schedule takes precedence: the arrival flag counts only for a box without one, and then
// any envelope in the box is enough. A box whose previous worker is still active gets no second
// one.
void RunRobotBoxes(CMessageStore& store) {
  StoreHold<CMessageBox> box(&store, store.GetFirstBox(kBoxTypeRobot));
  if (!box) return;
  // Taken once, so all boxes of the pass are measured against the same moment.
  const double now = platform::OleDateNow();
  do {
    platform::SleepMs(0);
    if (IsServerStopping()) return;
    auto* robot = dynamic_cast<CRobotMessageBox*>(box.get());
    // A continue in this loop jumps to the condition at the bottom, so the walk still moves on to
    // the next box.
    if (robot == nullptr) continue;
    bool isDue = false;
    if (robot->GetOnScheduleFlag() != 0) {
      isDue = RobotScheduleIsDue(*robot, now) != 0;
    } else if (robot->GetOnArrivalFlag() != 0) {
      StoreHold<CMessageEnvelope> first(&store, robot->GetFirstEnvelope());
      isDue = first.get() != nullptr;
    }
    if (!isDue) continue;
    const double id = robot->GetID();
    // Held from the search to the insertion, so two callers cannot both find the box idle and
    // start a worker for it.
    std::lock_guard<std::mutex> hold(g_workersLock);
    bool isRunning = false;
    for (auto it = g_workers.begin(); it != g_workers.end();) {
      if (it->boxId != id) {
        ++it;
      } else if (it->thread->ExitCode() == platform::kStillActive) {
        isRunning = true;
        ++it;
      } else {
        // An ended worker of this box is cleared away here; those of other boxes wait for their
        // own turn or for WaitForRobotWorkers.
        it = g_workers.erase(it);
      }
    }
    if (isRunning) continue;
    auto thread = std::make_unique<platform::Thread>();
    // The ID is captured by value because the box object moves on to the next box while the worker
    // runs. The worker opens the store and finds the box again for itself.
    if (!thread->Start([id] { return RobotWorkerThread(id); }, true, EngineThreadPriority())) {
      LogWrite(kLogError, "No worker could be started for the robot " + robot->GetInternetEmailAddress());
      continue;
    }
    thread->Resume();
    g_workers.push_back(Worker{id, std::move(thread)});
  } while (store.GetNextBox(kBoxTypeRobot, box.get()));
}

// Waits for the workers one after another within one common time limit, and returns false as soon
// as one outlasts it. That worker and those after it stay in the list, so the call can be
// repeated. The lock is held throughout, so no new worker can be added meanwhile.
bool WaitForRobotWorkers(uint32_t timeoutMs) {
  const uint64_t begin = platform::TickCountMs();
  std::lock_guard<std::mutex> hold(g_workersLock);
  for (auto it = g_workers.begin(); it != g_workers.end();) {
    const uint64_t spent = platform::TickCountMs() - begin;
    // The time already spent is taken off: with a limit of 5000 ms and 1200 ms gone, the next
    // worker gets 3800. Once the limit is used up the wait is 0, so the subtraction cannot wrap
    // around.
    const uint32_t left = spent >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - spent);
    if (!it->thread->Wait(left)) return false;
    it = g_workers.erase(it);
  }
  return true;
}
