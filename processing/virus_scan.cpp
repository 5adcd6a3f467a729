// processing/virus_scan.cpp - the virus-scan hook: part files, the scanner
// command or the on-access watch, and what happens to an infected message.
#include "processing/virus_scan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "core/common/text_conversions.h"
#include "core/host_utils.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/files_unique.h"
#include "platform/program_run.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/mail_rule_internal.h"
#include "processing/message_parts.h"
#include "processing/message_text_reader.h"
#include "processing/store_composer.h"
#include "processing/system_messages.h"
#include "store/address.h"
#include "store/data_source.h"
#include "store/envelope_codes.h"
#include "store/message_box.h"
#include "store/message_envelope.h"

namespace {

constexpr const char* kSection = "VirusScanner";
constexpr const char* kFileWord = "$FILE$";
// This limit also serves for the postmaster's mail address, not only for folders.
constexpr std::size_t kMaxPathSetting = 256;
constexpr std::size_t kMaxCommandSetting = 1024;
// The dot counts towards this length, so an ending may have at most 15 characters after it.
constexpr std::size_t kMaxExtension = 16;
// Only lines that name the scanned file count towards this limit. Lines without the path do not
// end the reading of the output.
constexpr std::size_t kMaxFindings = 20;
constexpr std::size_t kMaxFindingLength = 200;
constexpr uint32_t kWatchStepMs = 100;

// The system error codes of the on-access watch, as its report gives them.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorSharingViolation = 32;
// Stands for every failed open that is not one of the three cases above. These numbers only go
// into the report's text and decide no verdict.
constexpr int kErrorOther = 31;

// Makes the folder with its parents; false (logged) when it cannot be had.
bool MakeFolder(const std::string& folder) {
  // The folder must not be empty, because back() needs a last character. VirusScanBegin keeps to
  // this: it tests the quarantine path first and fills in a default for the part files' folder.
  const std::string withSeparator = folder.back() == '/' ? folder : folder + "/";
  const int rc = MakeDirectoryPath(withSeparator);
  // An existing folder is the usual case, since the folders are asked for again at each pass, so
  // EEXIST counts as success.
  if (rc == 0 || rc == EEXIST) return true;
  LogWrite(kLogError, "The virus scanner's folder " + folder + " cannot be made (error " + std::to_string(rc) + ")");
  return false;
}

// The part file's ending: the part's own when it is a plain one, else one
// after the part's kind.
std::string PartExtension(const CMIMEAttachmentItem& part) {
  const std::string& name = part.m_fileName.empty() ? part.m_name : part.m_fileName;
  const std::size_t dot = name.rfind('.');
  // A name ending in a bare dot has no usable ending and falls through to the content type. For
  // "report.PDF" the dot is at 6 and the size is 10, so the length is 4 and ".PDF" goes on to the
  // character check.
  if (dot != std::string::npos && dot + 1 < name.size() && name.size() - dot <= kMaxExtension) {
    // The last dot decides. "evil.a/../b" gives "./b", whose slash fails the check below, so a
    // part of type application/octet-stream with that name ends up with ".TMP".
    const std::string extension = name.substr(dot);
    // Decision: an ending from the message is used only when it is made of
    // letters, digits, "-" and "_": a name cannot lead the file elsewhere.
    const bool isPlain = std::all_of(extension.begin() + 1, extension.end(), [](char c) {
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // may hold for bytes above 127.
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    });
    if (isPlain) return extension;
  }
  if (part.m_contentType.m_type == kMimeTypeText) {
    if (part.m_contentType.m_subtype == kMimeSubtypeHtml) return ".html";
    if (part.m_contentType.m_subtype == kMimeSubtypePlain) return ".txt";
  }
  if (part.m_contentType.m_type == kMimeTypeMessage) return ".eml";
  return ".TMP";
}

// The scanner's lines about the file, without the file's path.
std::vector<std::string> Findings(const std::string& output, const std::string& path) {
  // Lines that name the file go into one list and the others into the second, which is returned
  // only when the first stays empty. A scanner that never prints the path therefore still gets its
  // words into the report.
  std::vector<std::string> all, naming;
  std::size_t at = 0;
  while (at < output.size() && naming.size() < kMaxFindings) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    // For a last line without a newline this steps one past the size, which ends the loop.
    at = end + 1;
    const std::size_t named = line.find(path);
    if (named != std::string::npos) {
      // Taking out the path and the colon after it turns "<path>: Eicar-Test-Signature FOUND" into
      // "Eicar-Test-Signature FOUND" once trimmed, so the warning shows no temporary file name.
      line.erase(named, path.size());
      if (line.compare(named, 1, ":") == 0) line.erase(named, 1);
    }
    TrimText(line);
    if (line.empty()) continue;
    line.resize(std::min(line.size(), kMaxFindingLength));
    (named != std::string::npos ? naming : all).push_back(line);
  }
  return naming.empty() ? all : naming;
}

// The scanner command of the settings run on one file; its words in argv.
platform::ProgramRun RunScanner(const VirusScanSettings& settings, const std::string& path,
                                std::vector<std::string>& argv) {
  // The command is split before the path is put in, so a path with blanks stays within one
  // argument. Both callers come here only when m_hasScanner is set, so argv[0] is the program and
  // they can name it in their messages.
  argv = SplitCommandLine(settings.scanCommand);
  bool named = false;
  for (std::string& word : argv) {
    // The search goes on behind the inserted path. Starting again at the same place would never
    // end if the path itself held the placeholder.
    for (std::size_t at = word.find(kFileWord); at != std::string::npos; at = word.find(kFileWord, at + path.size())) {
      word.replace(at, std::string(kFileWord).size(), path);
      named = true;
    }
  }
  if (!named) argv.push_back(path);
  platform::ProgramRunOptions options;
  options.timeoutMs = settings.scanTimeoutMs;
  // Lets a server shutdown end a running scanner instead of waiting for its time limit. Such a run
  // comes back as kStopped.
  options.shouldStop = [] { return IsServerStopping() != 0; };
  return platform::RunProgram(argv, options);
}

CAddress ServerAddress(const CServerAddress& from) {
  CAddress address;
  address.SetAddress(from.m_box.c_str(), from.m_domain.c_str(), from.m_displayName.c_str());
  return address;
}

}  // namespace

std::string VirusScanCommand() { return SettingText(kSection, "ScanCommand", kMaxCommandSetting); }

int VirusScanFindScanners(std::vector<uint32_t>& kinds) {
  kinds.clear();
  const std::vector<std::string> words = SplitCommandLine(VirusScanCommand());
  if (!words.empty() && !platform::FindProgram(words[0]).empty()) kinds.push_back(kVirusScannerCommand);
  kinds.push_back(kVirusScannerOnAccess);
  return 1;
}

// One part on its way to the scanner. The path is the temporary file; partName comes from the
// message and is used only for the on-access report, where it spares the reader a meaningless
// temporary name.
struct CVirusScanHook::PartFile {
  std::string path;
  std::string partName;
};

void CVirusScanHook::ReadSettings() {
  VirusScanSettings& s = m_settings;
  s.enableScan = SettingNumber(kSection, "EnableScan");
  s.id = SettingNumber(kSection, "ID");
  s.action = SettingNumber(kSection, "Action");
  s.warnPostmaster = SettingNumber(kSection, "WarnPostmaster");
  s.postmasterMailTo = SettingText(kSection, "PostmasterMailTo", kMaxPathSetting);
  s.warnSender = SettingNumber(kSection, "WarnSender");
  s.warnRecipient = SettingNumber(kSection, "WarnRecipient");
  s.quarantinePath = SettingText(kSection, "QuaranteenPath", kMaxPathSetting);
  // Missing: ScanTemp/ in the store folder, made when a scan begins.
  s.scanTempPath = FindSettingText(kSection, "ScanTempPath", kMaxPathSetting).value_or(s.scanTempPath);
  s.scanCommand = SettingText(kSection, "ScanCommand", kMaxCommandSetting);
  s.scanTimeoutMs = SettingNumber(kSection, "ScanTimeout");
  s.scanWaitMs = SettingNumber("General", "VirusScanWait");
}

bool CVirusScanHook::VirusScanBegin() {
  try {
    ReadSettings();
    if (!m_settings.quarantinePath.empty()) MakeFolder(m_settings.quarantinePath);
    // The default is stored in the settings themselves. At the next pass ReadSettings keeps it
    // through value_or, unless ScanTempPath is set by then.
    if (m_settings.scanTempPath.empty()) m_settings.scanTempPath = GetSpoolDir() + "ScanTemp/";
    // A failure here is logged but does not end the pass. It shows again when a part file or the
    // trial file cannot be created in this folder.
    MakeFolder(m_settings.scanTempPath);
    // Only the command kind sets m_hasScanner, and VirusScanEnd clears it, so the program is
    // looked up anew at each pass and a scanner installed later is found without a restart.
    if (m_settings.id == kVirusScannerCommand) m_hasScanner = VirusScannerCreate();
    return m_settings.id == kVirusScannerOnAccess;
  } catch (...) {
    LogWrite(kLogError, "The virus scanner could not be prepared: internal error");
    return false;
  }
}

bool CVirusScanHook::VirusScannerCreate() {
  // Decision: a missing scanner is reported by CheckScanner, once for the
  // settings that name it, not at every pass.
  const std::vector<std::string> words = SplitCommandLine(m_settings.scanCommand);
  // Cleared first, so that a reason from an earlier pass cannot outlive the settings that caused
  // it.
  m_scannerProblem.clear();
  if (words.empty()) {
    m_scannerProblem = "no ScanCommand is set";
    return false;
  }
  // Only the first word is looked up. Wrong arguments show themselves when CheckScanner runs the
  // command on its trial file.
  if (platform::FindProgram(words[0]).empty()) {
    m_scannerProblem = words[0] + " cannot be run";
    return false;
  }
  return true;
}

std::string CVirusScanHook::CheckScanner(CMessageStore& store) {
  try {
    // The values a new trial depends on, joined into one text such as "1/1/clamscan/60000". Any
    // difference counts as a change, even a blank added to the command. The first pass always
    // differs, because m_checkedSettings starts empty while this text holds slashes.
    const std::string settings = std::to_string(m_settings.enableScan) + "/" +
                                 std::to_string(m_settings.id) + "/" + m_settings.scanCommand + "/" +
                                 std::to_string(m_settings.scanTimeoutMs);
    if (settings == m_checkedSettings) return {};
    // Remembered before the trial, so a scanner that fails it is not tried and reported again at
    // the next pass with the same settings.
    m_checkedSettings = settings;
    // The on-access kind is seen only in what it does to files: nothing to
    // try. Scanning off is no fault.
    if (m_settings.enableScan == 0 || m_settings.id != kVirusScannerCommand) return {};
    const std::string why = WhyScannerCannotScan();
    if (why.empty()) {
      LogWrite(kLogEvent, "The virus scanner scans: " + m_settings.scanCommand);
      return {};
    }
    const std::string text = "Mail is not being scanned for viruses: " +
                             platform::FormatStringResource(kIdsScannerMissing, {why}) +
                             ". Mail is delivered unscanned until the scanner works (settings section "
                             "VirusScanner).";
    LogWrite(kLogError, text);
    CStoreComposer composer(store);
    CAddressArray postmaster;
    postmaster.Add(ServerAddress(GetPostmasterCAddress()));
    CMemDataSource body(text + "\r\n");
    // The notice type makes VirusScanEnvelope pass this message by, so it does not go to the very
    // scanner it complains about.
    if (!ComposeAndQueueMessage(composer, ServerAddress(GetMailDaemonCAddress()), postmaster,
                                "Mail is not being scanned for viruses", body, nullptr,
                                kEnvelopeTypeServerNotice)) {
      LogWrite(kLogError, "The postmaster could not be told that mail is not being scanned");
    }
    return text;
  } catch (...) {
    LogWrite(kLogError, "The virus scanner could not be checked: internal error");
    return {};
  }
}

// Tries the whole chain that a real part goes through: make a temporary file, write it, close it
// and run the command on it. The text returned becomes the reason in CheckScanner's log line and
// notice.
std::string CVirusScanHook::WhyScannerCannotScan() {
  if (!m_hasScanner) return m_scannerProblem;
  std::string path;
  platform::File file;
  const std::string clean = "A clean file: the server checks that its virus scanner can scan.\r\n";
  // MakeUniqueTempName already creates the file to claim its name, which is why it is opened as an
  // existing one. The chain stops at the first step that fails.
  const bool isWritten = MakeUniqueTempName(m_settings.scanTempPath, ".txt", path) != 0 &&
                         file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                   platform::FileCreate::OpenExisting) &&
                         file.WriteAt(0, clean.data(), static_cast<int64_t>(clean.size()));
  static_cast<void>(file.Close());
  if (!isWritten) {
    // The path is still empty when not even a name could be claimed; otherwise the file exists and
    // must go, although writing it failed.
    if (!path.empty()) static_cast<void>(platform::RemoveFile(path));
    return "no file to try it on can be made in " + m_settings.scanTempPath;
  }
  std::vector<std::string> argv;
  const platform::ProgramRun run = RunScanner(m_settings, path, argv);
  // Removed before the result is looked at, so none of the returns below leaves the trial file
  // behind.
  static_cast<void>(platform::RemoveFile(path));
  switch (run.end) {
    case platform::ProgramEnd::kExited: {
      // 1 on a clean file is odd, but the scanner does scan.
      if (run.exitCode == 0 || run.exitCode == static_cast<int>(kVirusInfectedExitCode)) return {};
      // Only the first line of the output is quoted. Without a newline find gives npos, and substr
      // then takes the whole output.
      std::string said = run.output.substr(0, run.output.find('\n'));
      TrimText(said);
      said.resize(std::min(said.size(), kMaxFindingLength));
      return argv[0] + " ends with exit code " + std::to_string(run.exitCode) +
             (said.empty() ? "" : " (" + said + ")");
    }
    case platform::ProgramEnd::kTimedOut:
      return argv[0] + " took longer than " + std::to_string(m_settings.scanTimeoutMs) +
             " ms on a small file";
    case platform::ProgramEnd::kSignalled:
      return argv[0] + " died of signal " + std::to_string(run.signal);
    case platform::ProgramEnd::kNotStarted:
      return run.error;
    case platform::ProgramEnd::kStopped:
    default:
      return {};
  }
}

void CVirusScanHook::VirusScanEnd() { VirusScannerRelease(); }

int CVirusScanHook::VirusScanEnvelope(CMessageStore& store, CMessageEnvelope& envelope, CMessage& message) {
  try {
    if (m_settings.enableScan == 0) return 0;
    // Decision: the server's own notices (envelope type 2) are not scanned.
    // They are made from templates and from mail that was scanned when it
    // came; a scanner that called a virus warning infected would otherwise
    // be warned about its warning again and again within one pass.
    if (envelope.GetType() == kEnvelopeTypeServerNotice) return 0;
    platform::SleepMs(0);
    // Both conditions are needed: m_hasScanner tells that the program was found at VirusScanBegin.
    // When neither kind applies, the message passes without a part file being written.
    const bool isCommand = m_settings.id == kVirusScannerCommand && m_hasScanner;
    if (!isCommand && m_settings.id != kVirusScannerOnAccess) return 0;
    std::string report;
    if (ScanMessage(message, report) == Verdict::Clean) return 0;
    DealWithInfected(store, envelope, message, report);
    return 1;
  } catch (...) {
    LogWrite(kLogError, "The virus scan of " + envelope.GetMessageIDAsStr() + " ended on an internal error");
    return 0;
  }
}

CVirusScanHook::Verdict CVirusScanHook::ScanMessage(CMessage& message, std::string& report) {
  if (message.SearchForAttachments() != kMimeOk) return Verdict::Clean;
  Verdict verdict = Verdict::Clean;
  // The callback's result tells the walk whether to go on. It stops at the first infected part, so
  // the report describes that part alone, and it also stops when the server is shutting down.
  ForEachLeafPart(message.Entities(), [&](std::unique_ptr<CMIMEAttachmentItem>& part) {
    std::string content;
    PartFile file;
    file.partName = part->m_fileName.empty() ? part->m_name : part->m_fileName;
    platform::File out;
    bool isWritten = DecodePart(message, *part, content) &&
                     MakeUniqueTempName(m_settings.scanTempPath, PartExtension(*part), file.path) != 0 &&
                     out.Open(file.path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                              platform::FileCreate::OpenExisting) &&
                     out.WriteAt(0, content.data(), static_cast<int64_t>(content.size()));
    // Closing must come before the scan, because the on-access watch opens the file with DenyAll
    // and would be refused by this handle. A failed close counts as a failed write, since the data
    // may not have reached the file.
    if (!out.Close()) isWritten = false;
    if (!isWritten) {
      // A part that cannot be written stops this message's scan as clean.
      LogWrite(kLogError, "A part of " + message.GetMessageIDAsStr() + " could not be written for the virus "
                             "scanner in " + m_settings.scanTempPath + "; the message counts as clean");
      if (!file.path.empty()) static_cast<void>(platform::RemoveFile(file.path));
      // The verdict is still Clean at this point: an infected part before this one would have
      // ended the walk already.
      return false;
    }
    verdict = ScanFile(file, report);
    return verdict == Verdict::Clean && !IsServerStopping();
  });
  message.EmptyAttachmentList();
  return verdict;
}

CVirusScanHook::Verdict CVirusScanHook::ScanFile(const PartFile& file, std::string& report) {
  // VirusScanEnvelope lets only the two known kinds through, so anything but on-access is the
  // command here.
  const Verdict verdict = m_settings.id == kVirusScannerOnAccess
                              ? WatchOnAccess(file.path, file.partName, report)
                              : ScanWithCommand(file.path, report);
  // A file that a resident scanner took away is gone already.
  static_cast<void>(platform::RemoveFile(file.path));
  return verdict;
}

CVirusScanHook::Verdict CVirusScanHook::ScanWithCommand(const std::string& path, std::string& report) {
  std::vector<std::string> argv;
  const platform::ProgramRun run = RunScanner(m_settings, path, argv);
  switch (run.end) {
    case platform::ProgramEnd::kExited:
      if (run.exitCode == 0) return Verdict::Clean;
      if (run.exitCode == static_cast<int>(kVirusInfectedExitCode)) {
        const std::vector<std::string> findings = Findings(run.output, path);
        for (const std::string& finding : findings) {
          report += platform::FormatStringResource(kIdsScannerFinding, {finding}) + "\r\n";
        }
        // Keeps the report from being empty when the scanner ends with 1 but prints nothing: the
        // warning then gives the exit code instead.
        if (findings.empty()) report += platform::FormatStringResource(kIdsScannerError, {run.exitCode}) + "\r\n";
        return Verdict::Infected;
      }
      LogWrite(kLogError, "The virus scanner " + argv[0] + " failed on " + path + " (exit code " +
                                 std::to_string(run.exitCode) + "): " + run.output.substr(0, kMaxFindingLength) +
                                 "; the part counts as clean");
      return Verdict::Clean;
    case platform::ProgramEnd::kTimedOut:
      LogWrite(kLogError, "The virus scanner " + argv[0] + " took longer than " +
                                 std::to_string(m_settings.scanTimeoutMs) + " ms on " + path +
                                 " and was stopped; the part counts as clean");
      return Verdict::Clean;
    case platform::ProgramEnd::kSignalled:
      LogWrite(kLogError, "The virus scanner " + argv[0] + " died of signal " + std::to_string(run.signal) +
                                 " on " + path + "; the part counts as clean");
      return Verdict::Clean;
    // The program never ran, so there is neither output nor an exit code, and run.error holds the
    // reason.
    case platform::ProgramEnd::kNotStarted:
      LogWrite(kLogError, platform::FormatStringResource(kIdsScannerMissing, {run.error}));
      return Verdict::Clean;
    case platform::ProgramEnd::kStopped:
    default:
      return Verdict::Clean;
  }
}

// Judges the file by trying to open it for itself alone. One success means that nobody holds it
// and gives Clean at once; a vanished file gives Infected at once; any other failure is tried
// again until the wait is over.
CVirusScanHook::Verdict CVirusScanHook::WatchOnAccess(const std::string& path, const std::string& partName,
                                                      std::string& report) {
  const uint64_t start = platform::TickCountMs();
  // Each failed look overwrites this, so the report gives the reason of the last look, not of the
  // first.
  int lastError = 0;
  do {
    // The pause comes before the look, so a resident scanner has a tenth of a second to react to
    // the closed file. The loop looks at least once, even with a wait of 0. With 500 ms it looks
    // up to five times, after about 100, 200, 300, 400 and 500 ms.
    platform::SleepMs(kWatchStepMs);
    platform::File file;
    // DenyAll is what makes this a test: the open is refused while another program has the file
    // open, where DenyNone could succeed beside it.
    if (file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyAll,
                  platform::FileCreate::OpenExisting)) {
      static_cast<void>(file.Close());
      return Verdict::Clean;
    }
    switch (file.LastError()) {
      case platform::FileError::NotFound:
        // The resident scanner took the file away: it found it infected.
        lastError = kErrorFileNotFound;
        report = platform::FormatStringResource(kIdsOnAccessFinding, {lastError}) + " " +
                 (partName.empty() ? path : partName) + "\r\n";
        return Verdict::Infected;
      case platform::FileError::AccessDenied: lastError = kErrorAccessDenied; break;
      case platform::FileError::SharingViolation: lastError = kErrorSharingViolation; break;
      default: lastError = kErrorOther; break;
    }
  } while (platform::TickCountMs() - start < m_settings.scanWaitMs && !IsServerStopping());
  // Still held when the watch ran out: the scanner keeps it as infected.
  report = platform::FormatStringResource(kIdsOnAccessFinding, {lastError}) + " " +
           (partName.empty() ? path : partName) + "\r\n";
  return Verdict::Infected;
}

// Works in a fixed order: collect the envelopes, send the warning, export to quarantine, and only
// then delete. The warning needs the recipients' addresses and the message itself, and the export
// needs the message, so the deletion has to come last.
void CVirusScanHook::DealWithInfected(CMessageStore& store, CMessageEnvelope& envelope, CMessage& message,
                                      const std::string& report) {
  // Every envelope of the message, wherever it lies, before any goes.
  std::vector<CMessageEnvelope> envelopes;
  {
    StoreHold<CMessageEnvelope> each(&store, store.GetFirstEnvelope(&message));
    for (bool more = bool(each); more; more = store.GetNextEnvelope(&message, each.get()) != 0) {
      // Stores a copy, because the held envelope is overwritten by the next GetNextEnvelope call.
      envelopes.push_back(*each);
    }
  }
  CAddressArray recipients;
  if (m_settings.warnPostmaster != 0 && !m_settings.postmasterMailTo.empty()) {
    recipients.AddInternetEmailAddress(m_settings.postmasterMailTo);
  }
  CAddress sender;
  // A sender that cannot be read as an address, or that has no box part, gets no warning; there is
  // nobody to write to.
  if (m_settings.warnSender != 0 && sender.SetInternetEmailAddress(message.GetWhoFrom(), 0) &&
      !sender.GetBox().empty()) {
    recipients.Add(sender);
  }
  if (m_settings.warnRecipient != 0) {
    // Goes through all envelopes collected above, including those outside the in-box, so a
    // recipient whose copy was already delivered is warned too.
    for (CMessageEnvelope& each : envelopes) recipients.Add(*each.GetAddress());
  }
  CMessageTextReader warning = ReadProgramTemplate("viruswarn.tpl");
  CStoreComposer composer(store);
  // One message is composed for all recipients together. Its server-notice type keeps it from
  // being scanned when the router comes to it.
  if (!SendTemplateMessage(composer, ServerAddress(GetMailDaemonCAddress()), recipients, warning, nullptr, &message,
                           report.c_str(), false, kEnvelopeTypeServerNotice)) {
    LogWrite(kLogError, "The virus warning for " + message.GetMessageIDAsStr() + " could not be written");
  }
  // An export that fails is only logged. The infected message still leaves the in-box, without a
  // copy in quarantine.
  if (m_settings.action == kVirusActionQuarantine && !m_settings.quarantinePath.empty() &&
      !message.Export(m_settings.quarantinePath, "")) {
    LogWrite(kLogError, "The infected message " + message.GetMessageIDAsStr() +
                               " could not be put into the quarantine folder " + m_settings.quarantinePath);
  }
  message.Close();
  StoreHold<CMessageBox> inBox(&store, store.GetInBox());
  for (CMessageEnvelope& each : envelopes) {
    // Envelopes in other boxes are left where they are; the check on the parent box limits the
    // deletion to mail still waiting in the in-box.
    if (inBox && each.GetParentID() == inBox->GetID()) inBox->DeleteEnvelope(&each);
  }
  // The recipient named here is that of the envelope being judged, although the message's other
  // in-box envelopes went with it.
  LogWrite(kLogEvent, "Message " + message.GetMessageIDAsStr() + " from " + message.GetWhoFrom() + " to " +
                           envelope.GetInternetEmailAddress() + " is infected and left the in-box: " + report);
}
