// Tests of the virus-scan hook in a routing pass: scanner commands that
// find a virus, fail, hang or are missing; the part files they are given;
// the on-access watch with resident scanners that take a file away or hold
// it; and clamscan with a signature database of the test's own.
#include "processing/virus_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "platform/file.h"
#include "platform/folder_watch.h"
#include "platform/program_run.h"
#include "processing/router_checks.h"
#include "processing/router_test_env.h"

namespace {

namespace fs = std::filesystem;

// The test string of the anti-virus makers, written in two pieces so that
// no file of the tree holds it whole.
const std::string kEicar = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const std::string kEicarBase64 =
    "WDVPIVAlQEFQWzRcUFpYNTQoUF4pN0NDKTd9JEVJQ0FSLVNUQU5EQVJELUFOVElWSVJVUy1URVNULUZJTEUhJEgrSCo=";

const std::string kMixedHeader = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n";

std::string WithAttachment(const std::string& fileName, const std::string& base64) {
  return "--XX\r\nContent-Type: text/plain\r\n\r\nPlease see the attachment.\r\n--XX\r\n"
         "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"" + fileName + "\"\r\n\r\n" + base64 + "\r\n--XX--\r\n";
}

const std::vector<std::string> kDelivered{"joe@home.test Inbox"};

class VirusScanTest : public RouterTestEnv {
 protected:
  void SetUp() override {
    RouterTestEnv::SetUp();
    if (HasFatalFailure()) return;
    RouterHooks hooks;
    InstallRouterChecks(hooks);
    SetRouterHooks(hooks);
    m_folder.WriteFile("program/viruswarn.tpl", "Virus in $SUBJECT$\r\n\r\n$COMMENT$\r\n");
    WriteNumber("VirusScanner", "EnableScan", 1);
    WriteNumber("VirusScanner", "ID", kVirusScannerCommand);
    WriteNumber("VirusScanner", "WarnSender", 1);
    // A scanner that records what it was given and finds the test string.
    Script("scanner.sh",
           "echo \"$1\" >> '" + m_folder.Path("scanned.log") + "'\n"
           "if grep -q EICAR-STANDARD \"$1\"; then echo \"$1: Eicar-Test-Signature FOUND\"; exit 1; fi\n"
           "exit 0\n");
    WriteText("VirusScanner", "ScanCommand", m_folder.Path("scanner.sh"));
  }
  std::string Script(const std::string& name, const std::string& body) {
    m_folder.WriteFile(name, "#!/bin/sh\n" + body);
    fs::permissions(m_folder.Path(name), fs::perms::owner_all);
    return m_folder.Path(name);
  }
  double Infected(const std::string& to = "joe@home.test") {
    return Queue(to, "bad@far.test", "Invoice", 0, 0, 0, 0, kMixedHeader, WithAttachment("invoice.com", kEicarBase64));
  }
  double Clean() { return Queue("joe@home.test", "good@far.test", "Minutes", 0, 0, 0, 0, "", "All well.\r\n"); }
  std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    if (!fs::exists(m_folder.Path("ScanTemp"))) return names;
    for (const auto& entry : fs::directory_iterator(m_folder.Path("ScanTemp"))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // The warnings: "where|subject" of every envelope whose subject says so.
  std::vector<std::string> Warnings(std::set<double>* ids = nullptr) {
    std::vector<std::string> out;
    for (const Placed& p : All()) {
      if (p.subject.rfind("Virus in", 0) != 0) continue;
      out.push_back((p.where == "out" ? "out " + p.to : p.where));
      if (ids != nullptr) ids->insert(p.messageId);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // After a pass: the infected message is gone, the clean one delivered,
  // and one warning reports what was found.
  void ExpectOnlyInfectedTaken(double infected, double clean, const std::string& found) {
    Pass();
    EXPECT_TRUE(Where(infected).empty());
    EXPECT_EQ(Where(clean), kDelivered);
    std::set<double> warnings;
    Warnings(&warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(ExportText(*warnings.begin()).find(found), std::string::npos);
  }
};

TEST_F(VirusScanTest, AnInfectedMessageLeavesWithAllItsEnvelopesAndOneWarningGoesOut) {
  AddBox("home.test", "admin", kBoxTypeUser);
  AddBox("home.test", "archive", kBoxTypeUser);
  WriteNumber("VirusScanner", "WarnPostmaster", 1);
  WriteText("VirusScanner", "PostmasterMailTo", "admin@home.test");
  WriteNumber("VirusScanner", "WarnSender", 1);
  WriteNumber("VirusScanner", "WarnRecipient", 1);
  WriteNumber("VirusScanner", "Action", kVirusActionQuarantine);
  WriteText("VirusScanner", "QuaranteenPath", m_folder.Path("quarantine/deep"));
  const double id = Infected();
  for (const char* to : {"archive@home.test", "friend@far.test"}) {
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    StoreHold<CMessageEnvelope> envelope(m_store.get(), inBox->NewEnvelope());
    envelope->SetMessageID(id);
    EXPECT_EQ(envelope->SetInternetEmailAddress(to), 1);
    ASSERT_EQ(inBox->AddEnvelope(envelope.get()), 1);
  }
  const std::string original = ExportText(id);
  const double clean = Clean();
  Pass();

  EXPECT_TRUE(Where(id).empty());
  EXPECT_EQ(Where(clean), kDelivered);
  std::set<double> warningIds;
  EXPECT_EQ(Warnings(&warningIds), (std::vector<std::string>{"admin@home.test Inbox", "archive@home.test Inbox",
                                                             "joe@home.test Inbox", "out bad@far.test",
                                                             "out friend@far.test"}));
  ASSERT_EQ(warningIds.size(), 1u) << "one warning to every recipient";
  const std::string warning = ExportText(*warningIds.begin());
  EXPECT_NE(warning.find("Virus found: Eicar-Test-Signature FOUND"), std::string::npos) << warning;
  EXPECT_EQ(warning.find("ScanTemp"), std::string::npos) << "the report names no temporary file";
  char name[32];
  std::snprintf(name, sizeof name, "M%07llX.eml", static_cast<unsigned long long>(id));
  EXPECT_EQ(platform::ReadAll(m_folder.Path(std::string("quarantine/deep/") + name)), original);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(VirusScanTest, EveryPartGoesToTheScannerInAFileWithASafeEnding) {
  WriteText("VirusScanner", "ScanCommand", "\"" + m_folder.Path("scanner.sh") + "\" $FILE$");
  const std::string body =
      "--XX\r\nContent-Type: multipart/alternative; boundary=\"YY\"\r\n\r\n"
      "--YY\r\nContent-Type: text/plain\r\n\r\nText\r\n"
      "--YY\r\nContent-Type: text/html\r\n\r\n<p>Text</p>\r\n--YY--\r\n"
      "--XX\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"report.PDF\"\r\n\r\n%PDF\r\n"
      "--XX\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"evil.a/../b\"\r\n\r\nx\r\n"
      "--XX\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nInner\r\n"
      "--XX--\r\n";
  const double id = Queue("joe@home.test", "good@far.test", "Parts", 0, 0, 0, 0, kMixedHeader, body);
  Pass();
  EXPECT_EQ(Where(id), kDelivered);
  std::vector<std::string> endings;
  std::istringstream scanned(platform::ReadAll(m_folder.Path("scanned.log")));
  for (std::string path; std::getline(scanned, path);) {
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(m_folder.Path("ScanTemp"))) << path;
    EXPECT_EQ(fs::path(path).filename().string()[0], 'T') << path;
    endings.push_back(fs::path(path).extension().string());
  }
  // The first file is the clean one the scanner is tried on at the first pass.
  EXPECT_EQ(endings, (std::vector<std::string>{".txt", ".txt", ".html", ".PDF", ".TMP", ".eml"}));
  EXPECT_TRUE(TempFiles().empty()) << "every part file is removed";
}

// A scanner that cannot scan (clamscan without signatures ends with 2) is
// found at the first pass and reported once: in the log and to the
// postmaster; mail goes on unscanned. A change of the settings is tried
// again at the next pass.
TEST_F(VirusScanTest, AScannerThatCannotScanIsReportedOnceAndTriedAgainAfterAChange) {
  const std::string broken = Script("broken.sh", "echo 'No supported database files found' >&2\nexit 2\n");
  WriteText("VirusScanner", "ScanCommand", broken);
  const std::string notice = "Mail is not being scanned for viruses";
  auto notices = [&] {
    int n = 0;
    for (const Placed& p : All()) n += p.subject == notice;
    return n;
  };
  auto logged = [&](const std::string& text) {
    int n = 0;
    for (const LogLine& line : TheLogControl().Lines()) n += line.text.find(text) != std::string::npos;
    return n;
  };
  TheLogControl().Clear();
  const double first = Clean();
  Pass();
  EXPECT_EQ(Where(first), kDelivered) << "mail is delivered unscanned";
  EXPECT_EQ(notices(), 1) << "the postmaster is told";
  EXPECT_EQ(logged(notice), 1);
  EXPECT_EQ(logged("exit code 2 (No supported database files found)"), 1) << "and why";
  const double second = Clean();
  Pass();
  Pass();
  EXPECT_EQ(Where(second), kDelivered);
  EXPECT_EQ(notices(), 1) << "once, not at every pass";
  EXPECT_EQ(logged(notice), 1);
  WriteText("VirusScanner", "ScanCommand", m_folder.Path("scanner.sh"));
  Pass();
  EXPECT_EQ(logged("The virus scanner scans"), 1) << "a change is tried again";
  const double infected = Infected();
  Pass();
  EXPECT_TRUE(Where(infected).empty()) << "and scanning works again";
  WriteText("VirusScanner", "ScanCommand", broken + " ");
  Pass();
  EXPECT_EQ(notices(), 2) << "a scanner broken again is reported again";
}

// A scanner that fails, hangs or cannot be run leaves the mail clean and
// says so in the log; the pass is not held up.
TEST_F(VirusScanTest, AScannerThatFailsHangsOrIsMissingLeavesTheMailCleanAndLogged) {
  WriteNumber("VirusScanner", "ScanTimeout", 300);
  struct Case {
    const char* name;
    std::string command;
    const char* logged;
  } cases[] = {
      {"fails", Script("fails.sh", "echo 'cannot read the database' >&2\nexit 2\n"), "failed on"},
      {"hangs", Script("hangs.sh", "sleep 30\n"), "took longer than 300 ms"},
      {"is missing", m_folder.Path("no-such-scanner"), "cannot be used"},
      {"is not set", "", "no ScanCommand is set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("VirusScanner", "ScanCommand", c.command);
    TheLogControl().Clear();
    const double id = Infected();
    const auto start = std::chrono::steady_clock::now();
    Pass();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(Where(id), kDelivered);
    EXPECT_TRUE(LogHas(c.logged));
    EXPECT_TRUE(TempFiles().empty());
  }
}

TEST_F(VirusScanTest, WithScanningOffNothingIsScanned) {
  WriteNumber("VirusScanner", "EnableScan", 0);
  const double id = Infected();
  Pass();
  EXPECT_EQ(Where(id), kDelivered);
  EXPECT_FALSE(fs::exists(m_folder.Path("scanned.log")));
}

// A resident scanner seen only through what it does to the part files.
class OnAccessTest : public VirusScanTest {
 protected:
  enum class Resident { None, RemovesInfected, HoldsBriefly, HoldsForEver };

  void SetUp() override {
    VirusScanTest::SetUp();
    if (HasFatalFailure()) return;
    WriteNumber("VirusScanner", "ID", kVirusScannerOnAccess);
    // Long beside the brief hold below, so a loaded machine cannot make the
    // brief hold outlast the watch.
    WriteNumber("General", "VirusScanWait", 3000);
  }
  void TearDown() override {
    Stop();
    VirusScanTest::TearDown();
  }
  void Start(Resident kind) {
    fs::create_directories(m_folder.Path("ScanTemp"));
    // Told of each part the moment its writer closes it, long before the
    // hook's first look, however loaded the machine.
    auto watch = std::make_shared<platform::FolderWatch>();
    std::string error;
    ASSERT_TRUE(watch->Open(m_folder.Path("ScanTemp"), error)) << error;
    m_thread = std::thread([this, kind, watch] { Watch(kind, *watch); });
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  void Watch(Resident kind, platform::FolderWatch& watch) {
    std::set<std::string> seen;
    std::vector<std::pair<platform::File, std::chrono::steady_clock::time_point>> held;
    while (!m_stop) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(m_folder.Path("ScanTemp"), error)) {
        const std::string path = entry.path().string();
        if (seen.count(path) != 0) continue;
        // The empty file that only claims the name is closed before the
        // writer opens it again: taking that one would lock the writer out.
        std::error_code sizeError;
        if (entry.file_size(sizeError) == 0 || sizeError) continue;
        // Like a resident scanner, it takes a file only once the writer
        // has closed it (until then the open is refused and tried again).
        platform::File file;
        if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::DenyAll,
                       platform::FileCreate::OpenExisting)) {
          continue;
        }
        seen.insert(path);
        if (kind == Resident::RemovesInfected) {
          static_cast<void>(file.Close());
          if (platform::ReadAll(path).find("EICAR-STANDARD") != std::string::npos && fs::remove(path, error)) {
            ++m_actedOn;
          }
        } else {
          held.emplace_back(std::move(file), std::chrono::steady_clock::now());
          ++m_actedOn;
        }
      }
      for (auto& [file, since] : held) {
        if (kind == Resident::HoldsBriefly && std::chrono::steady_clock::now() - since > std::chrono::milliseconds(100)) {
          static_cast<void>(file.Close());
        }
      }
      // Woken at once by a writer's close; otherwise it looks again soon
      // for the files it could not take yet and the holds that end.
      static_cast<void>(watch.WaitClosed(2));
    }
  }

  // Queues what makeRound queues and passes until the resident scanner
  // acted on a part file during the pass, or the message it queued (the
  // id makeRound gives) was held back. The hook looks at a part a tenth of
  // a second after writing it; on a loaded machine the watch's thread may
  // not run before that look, and such a round shows nothing of the hook,
  // so it is tried again (at most ten times).
  template <typename MakeRound>
  double UntilTheScannerActed(MakeRound makeRound) {
    double id = 0;
    for (int round = 0; round < 10; ++round) {
      const int before = m_actedOn;
      id = makeRound();
      Pass();
      if (m_actedOn != before || Where(id).empty()) return id;
    }
    ADD_FAILURE() << "the resident scanner never saw a part in time in ten rounds";
    return id;
  }

  std::atomic<bool> m_stop{false};
  std::atomic<int> m_actedOn{0};  // parts removed or held by the watch
  std::thread m_thread;
};

TEST_F(OnAccessTest, WithoutAResidentScannerEveryPartIsClean) {
  const double id = Infected();
  Pass();
  EXPECT_EQ(Where(id), kDelivered);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(OnAccessTest, APartTheResidentScannerTakesAwayIsInfected) {
  Start(Resident::RemovesInfected);
  double clean = 0;
  const double id = UntilTheScannerActed([&] {
    const double infected = Infected();
    clean = Clean();
    return infected;
  });
  ExpectOnlyInfectedTaken(id, clean, "(error 2): invoice.com");
}

TEST_F(OnAccessTest, APartHeldWhileTheWatchLastsIsInfectedOneLetGoIsClean) {
  Start(Resident::HoldsBriefly);
  const double briefly = Clean();
  Pass();
  EXPECT_EQ(Where(briefly), kDelivered);
  Stop();
  m_stop = false;
  Start(Resident::HoldsForEver);
  const double held = UntilTheScannerActed([&] { return Clean(); });
  EXPECT_TRUE(Where(held).empty());
  // The warning itself is the server's own notice and is not scanned: it
  // leaves, and no warning about it follows.
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"out good@far.test"}));
}

// ClamAV's clamscan with a signature database made by sigtool from the
// test string.
TEST_F(VirusScanTest, ClamscanFindsTheTestStringAndPassesCleanMail) {
  const std::string clamscan = platform::FindProgram("clamscan");
  const std::string sigtool = platform::FindProgram("sigtool");
  if (clamscan.empty() || sigtool.empty()) GTEST_SKIP() << "clamscan and sigtool are not installed (clamav)";
  m_folder.WriteFile("eicar.txt", kEicar);
  const platform::ProgramRun signature =
      platform::RunProgram({sigtool, "--md5", m_folder.Path("eicar.txt")});
  if (signature.end != platform::ProgramEnd::kExited || signature.exitCode != 0 ||
      signature.output.find(':') == std::string::npos) {
    GTEST_SKIP() << "sigtool made no signature database: " << signature.output;
  }
  m_folder.WriteFile("test.hdb", signature.output);
  WriteText("VirusScanner", "ScanCommand", clamscan + " --no-summary -d \"" + m_folder.Path("test.hdb") + "\"");
  const double id = Infected();
  const double clean = Clean();
  ExpectOnlyInfectedTaken(id, clean, "UNOFFICIAL FOUND");
}

}  // namespace
