// The compression of a store's tables into new files put in place whole: a
// kill at any moment leaves the old or the new table, a pack cut between
// its renames is finished by the next open, a table another program
// holds open is left for a later run, and the start's compression, left
// by the road for after the listeners, runs beside the sessions: the
// process's store objects that wait for their clients or lie idle let go
// of a table while it is packed, and one that needs it waits, bounded.
#include "store/table_pack.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "store/store_env_test_util.h"
#include "store/store_pool.h"
#include "store/store_recovery.h"
#include "store/table_share.h"
#include "tables/cdx_check.h"
#include "tables/d4all.h"
#include "tables/index4.h"

namespace fs = std::filesystem;

namespace {

// What a box shows of its envelopes: UID, message id and the memo.
using Shown = std::vector<std::tuple<unsigned long, double, std::string>>;

Shown InBoxOf(CMessageStore* store) {
  Shown shown;
  Held<CMessageBox> inBox(store, store->GetInBox());
  if (!inBox) return shown;
  Held<CMessageEnvelope> envelope(store, inBox->GetFirstEnvelope());
  for (int guard = 0; envelope && guard < 100000; ++guard) {
    shown.emplace_back(envelope->GetFolderUID(), envelope->GetMessageID(), envelope->GetExtraHeader());
    if (inBox->GetNextEnvelope(envelope.get()) != 1) break;
  }
  return shown;
}

long RowsOf(CMessageStore* store, StoreTable table) {
  CStorageProvider* p = store->GetProvider();
  if (p->OpenTable(table) != 1) return -1;
  return d4recCount(p->Table(table));
}

uint64_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// Files a pack leaves beside the tables while it works.
std::vector<std::string> PackLeftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("-pack.") != std::string::npos || entry.path().extension() == ".pack") found.push_back(name);
  }
  return found;
}

std::vector<std::string> g_packLog;
void KeepPackLog(int level, const char* text) { g_packLog.push_back(std::to_string(level) + " " + text); }
bool PackLogged(const std::string& part) {
  for (const std::string& line : g_packLog) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

class TablePackTest : public EnvelopeFixture {
 protected:
  // Messages with envelopes in the in-box, each with a memo; every third
  // envelope deleted again (with its message), so that the tables hold
  // deleted rows and the memo file entries nobody names.
  void SetUp() override {
    EnvelopeFixture::SetUp();
    if (HasFatalFailure()) return;
    std::vector<CMessageEnvelope*> added;
    for (int i = 0; i < kMessages; ++i) {
      const double id = StoreMessage(m_store.get(), "m" + std::to_string(i));
      ASSERT_NE(id, 0);
      CMessageEnvelope* envelope = m_inBox->NewEnvelope();
      envelope->SetMessageID(id);
      envelope->SetBox("alice");
      envelope->SetDomainName("example.org");
      envelope->SetExtraHeader("X-Row: " + std::to_string(i) + "\r\n" + std::string(static_cast<std::size_t>(i * 7), 'x'));
      ASSERT_EQ(m_inBox->AddEnvelope(envelope), 1);
      added.push_back(envelope);
    }
    for (int i = 0; i < kMessages; ++i) {
      if (i % 3 == 0) {
        EXPECT_EQ(m_inBox->DeleteEnvelope(added[static_cast<std::size_t>(i)]), 1);
      }
      m_store->ReleaseEnvelope(added[static_cast<std::size_t>(i)]);
    }
    m_expected = InBoxOf(m_store.get());
    ASSERT_EQ(m_expected.size(), static_cast<std::size_t>(kMessages - (kMessages + 2) / 3));
    // Each test opens the store (or its copies) itself.
    m_store->ReleaseBox(m_inBox);
    m_store->ReleaseBox(m_outBox);
    m_inBox = m_outBox = nullptr;
    m_store.reset();
  }
  void TearDown() override {}

  std::string Copy(const std::string& name) const {
    const std::string to = m_folder.Root() + "/" + name + "/";
    fs::copy(m_path, to, fs::copy_options::recursive);
    return to;
  }

  static constexpr int kMessages = 300;
  Shown m_expected;
};

// A kill -9 at a random moment of the compression (20 of them, each after
// the first new file appeared): the store then shows every envelope with
// its memo, and the next compression finishes with no file of a pack left.
TEST_F(TablePackTest, AKilledCompressionLosesNothing) {
  std::mt19937 random(20261214);
  double packSeconds = 0.05;
  int cutMidPack = 0;
  for (int round = 0; round < 21; ++round) {
    const std::string copy = Copy("kill" + std::to_string(round));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(VAULTRY_STORE_TOOL, VAULTRY_STORE_TOOL, copy.c_str(), "clean", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Round 0 runs whole and times the pack; the others are cut in it.
    // On a loaded machine this thread may not look while any pack file is
    // there: the clean then ends whole, and the round checks what it left.
    const auto begin = std::chrono::steady_clock::now();
    bool started = false;
    bool ended = false;
    int status = 0;
    while (!started && !ended && std::chrono::steady_clock::now() - begin < std::chrono::seconds(60)) {
      started = !PackLeftovers(copy).empty();
      if (!started) ended = waitpid(child, &status, WNOHANG) == child;
      if (!started && !ended) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(started || ended) << "no pack began";
    const auto packBegin = std::chrono::steady_clock::now();
    if (round > 0 && !ended) {
      std::uniform_real_distribution<double> at(0, packSeconds);
      std::this_thread::sleep_for(std::chrono::duration<double>(at(random)));
      kill(child, SIGKILL);
    }
    bool reaped = false;
    if (round == 0 && !ended) {
      // The pack's window: from its first new file to its last one gone
      // (the clean goes on to other work after its packs).
      while (!reaped && !PackLeftovers(copy).empty()) {
        reaped = waitpid(child, &status, WNOHANG) == child;
        if (!reaped) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      packSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - packBegin).count();
    }
    if (!ended && !reaped) {
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    if (ended) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": the clean failed";
    } else if (round == 0) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the uncut clean failed";
      EXPECT_TRUE(PackLeftovers(copy).empty());
    } else if (WIFSIGNALED(status) && !PackLeftovers(copy).empty()) {
      ++cutMidPack;
    }
    {
      StorePtr store(vqGetMessageStore(copy.c_str()));
      ASSERT_TRUE(store);
      EXPECT_EQ(InBoxOf(store.get()), m_expected) << "round " << round;
      EXPECT_EQ(store->Clean(), 1) << "round " << round;
      EXPECT_EQ(InBoxOf(store.get()), m_expected) << "round " << round << ", compressed again";
      EXPECT_EQ(RowsOf(store.get(), StoreTable::kMsgsEnv4), static_cast<long>(m_expected.size()));
    }
    EXPECT_TRUE(PackLeftovers(copy).empty()) << "round " << round;
    fs::remove_all(copy);
  }
  RecordProperty("cut_mid_pack", cutMidPack);
  EXPECT_GE(cutMidPack, 5) << "too few kills came while a pack's files were there";
}

// A pack whose mark was made, cut after 0 to 3 of its renames, is finished
// by the next open; new files without the mark are an unfinished pack: the
// old table stays and they go with the next compression.
TEST_F(TablePackTest, TheMarkDecidesWhichSetIsTheTable) {
  const std::string oldSet = Copy("old");
  const std::string newSet = Copy("new");
  {
    StorePtr store(vqGetMessageStore(newSet.c_str()));
    ASSERT_EQ(store->Clean(), 1);
  }
  const long oldRows = kMessages;
  const long newRows = static_cast<long>(m_expected.size());
  const std::vector<std::string> exts{".dbf", ".fpt", ".cdx"};
  for (int renamed = 0; renamed <= 4; ++renamed) {
    SCOPED_TRACE("renames done: " + std::to_string(renamed));
    const std::string store = Copy("case" + std::to_string(renamed));
    const bool marked = renamed < 4;  // 4: the new files, no mark
    for (std::size_t i = 0; i < exts.size(); ++i) {
      const std::string name = "MsgsEnv4" + exts[i];
      if (marked && static_cast<int>(i) < renamed) {
        fs::copy_file(newSet + name, store + name, fs::copy_options::overwrite_existing);
      } else {
        fs::copy_file(newSet + name, store + "MsgsEnv4-pack" + exts[i]);
      }
    }
    if (marked) std::fclose(std::fopen((store + "MsgsEnv4.pack").c_str(), "w"));
    StorePtr opened(vqGetMessageStore(store.c_str()));
    EXPECT_EQ(InBoxOf(opened.get()), m_expected);
    EXPECT_EQ(RowsOf(opened.get(), StoreTable::kMsgsEnv4), marked ? newRows : oldRows);
    if (marked) {
      EXPECT_TRUE(PackLeftovers(store).empty());
    }
    EXPECT_EQ(opened->Clean(), 1);
    EXPECT_TRUE(PackLeftovers(store).empty());
    EXPECT_EQ(RowsOf(opened.get(), StoreTable::kMsgsEnv4), newRows);
  }
  (void)oldSet;
}

// The log says a pack was cut short only when a stop cut it: a pack that is
// putting its files in place now (its mark held locked) is waited for by an
// opener, which then finds nothing to finish and reports nothing; a mark a
// stop left is finished and said.
TEST_F(TablePackTest, OnlyAPackAStopCutShortIsSaidToBe) {
  const std::string newSet = Copy("new");
  {
    StorePtr store(vqGetMessageStore(newSet.c_str()));
    ASSERT_EQ(store->Clean(), 1);
  }
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "a pack under way" : "a pack a stop cut short");
    const std::string store = Copy(running ? "running" : "cut");
    for (const char* ext : {".dbf", ".fpt", ".cdx"}) {
      fs::copy_file(newSet + "MsgsEnv4" + ext, store + "MsgsEnv4-pack" + ext);
    }
    platform::File mark;
    ASSERT_TRUE(mark.Open(store + "MsgsEnv4.pack", platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                          platform::FileCreate::CreateAlways));
    if (running) {
      ASSERT_EQ(mark.Lock(0, 1), platform::LockResult::Locked);
    }
    g_packLog.clear();
    SetStoreLogFunction(KeepPackLog);
    std::thread opener([&store] { EXPECT_EQ(FinishTablePack(store + "MsgsEnv4"), 1); });
    if (running) {
      // The pack's own renames while the opener waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const char* ext : {".dbf", ".fpt", ".cdx"}) {
        EXPECT_TRUE(platform::RenameFile(store + "MsgsEnv4-pack" + ext, store + "MsgsEnv4" + ext));
      }
      EXPECT_TRUE(platform::RemoveFile(store + "MsgsEnv4.pack"));
      static_cast<void>(mark.Close());
    }
    opener.join();
    SetStoreLogFunction(nullptr);
    static_cast<void>(mark.Close());
    EXPECT_EQ(PackLogged("that a stop cut short was put in place"), !running);
    EXPECT_FALSE(PackLogged("left unfinished"));
    EXPECT_TRUE(PackLeftovers(store).empty());
    StorePtr opened(vqGetMessageStore(store.c_str()));
    EXPECT_EQ(InBoxOf(opened.get()), m_expected);
  }
}

// Another program with a table's file open (a plain descriptor, and an
// independent reader, python3-dbf) keeps that table as it is, said in the
// log; the others are packed, and the table is packed once it is closed.
TEST_F(TablePackTest, ATableOpenElsewhereIsLeftForALaterRun) {
  StorePtr store(vqGetMessageStore(m_path.c_str()));
  {
    // A domain added and deleted again: the box table holds deleted rows
    // (a table without one is not packed).
    Held<CMessageDomain> gone(store.get(), store->NewDomain());
    gone->SetName("gone.test");
    ASSERT_EQ(store->AddDomain(gone.get()), 1);
    ASSERT_EQ(store->DeleteDomain(gone.get()), 1);
  }
  const std::string envelopes = m_path + "MsgsEnv4.fpt";
  const std::string messages = m_path + "Msgs4.dbf";
  const int other = ::open(envelopes.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const std::string ready = m_folder.Root() + "/reader-ready";
  const std::string command = "PYENV_VERSION=system python3 -c 'import dbf, sys\n"
                              "t = dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY); n = len(t)\n"
                              "open(sys.argv[2], \"w\").write(str(n)); sys.stdin.read()' '" +
                              messages + "' '" + ready + "'";
  FILE* reader = popen(command.c_str(), "w");
  ASSERT_NE(reader, nullptr);
  for (int i = 0; i < 600 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(ready)) << "python3-dbf did not open Msgs4";
  const uint64_t envelopesBefore = InodeOf(envelopes);
  const uint64_t messagesBefore = InodeOf(messages);
  const uint64_t boxesBefore = InodeOf(m_path + "MsgBoxes4.dbf");
  g_packLog.clear();
  SetStoreLogFunction(KeepPackLog);
  EXPECT_EQ(store->Clean(), 1);
  SetStoreLogFunction(nullptr);
  EXPECT_EQ(InodeOf(envelopes), envelopesBefore);
  EXPECT_EQ(InodeOf(messages), messagesBefore);
  EXPECT_NE(InodeOf(m_path + "MsgBoxes4.dbf"), boxesBefore) << "a table nobody else holds is packed";
  EXPECT_TRUE(PackLogged("The compression of " + m_path + "MsgsEnv4 is left for a later run: " + envelopes +
                     " is open in another program"));
  EXPECT_TRUE(PackLogged("The compression of " + m_path + "Msgs4 is left for a later run: " + messages +
                     " is open in another program"));
  EXPECT_EQ(RowsOf(store.get(), StoreTable::kMsgsEnv4), kMessages);
  EXPECT_EQ(InBoxOf(store.get()), m_expected);
  // The reader still reads the table it opened.
  std::fputs("\n", reader);
  EXPECT_EQ(pclose(reader), 0);
  ::close(other);
  EXPECT_EQ(store->Clean(), 1);
  EXPECT_NE(InodeOf(envelopes), envelopesBefore);
  EXPECT_NE(InodeOf(messages), messagesBefore);
  EXPECT_EQ(RowsOf(store.get(), StoreTable::kMsgsEnv4), static_cast<long>(m_expected.size()));
  EXPECT_EQ(InBoxOf(store.get()), m_expected);
}

// An open that comes while a pack holds the table waits and then reads the
// new files, never the ones renamed over.
TEST_F(TablePackTest, AnOpenDuringThePackReadsTheNewTable) {
  StorePtr store(vqGetMessageStore(m_path.c_str()));
  std::thread packer([&] { EXPECT_EQ(store->GetProvider()->PackTable(StoreTable::kMsgsEnv4), 1); });
  for (int i = 0; i < 2000 && !fs::exists(m_path + "MsgsEnv4-pack.dbf"); ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  platform::File late;
  const bool opened = late.Open(m_path + "MsgsEnv4.dbf", platform::FileAccess::Read, platform::FileShare::DenyNone,
                                platform::FileCreate::OpenExisting);
  packer.join();
  ASSERT_TRUE(opened) << late.LastErrorText();
  // Whether the pack gave up for the open or finished: the handle holds the
  // file the name stands for.
  EXPECT_EQ(late.Size(), static_cast<int64_t>(fs::file_size(m_path + "MsgsEnv4.dbf")));
  EXPECT_EQ(InBoxOf(store.get()), m_expected);
}

// A memo file whose header page is cut or zeroed, or whose entries were cut
// off, and an index header byte every other check passes (a tag's order
// flag changed, so that the box comes out reversed; a tag's name changed in
// the index's directory, so that the tag is not found; a table header's
// bytes are written back at the opening: store/table_header_test.cpp):
// the store's whole-check names
// the file and the repair instead of letting the rows that name the
// entries be hidden or walking them wrong; the repair keeps every row and
// every memo that can still be read (all of them under a zeroed header,
// whose block size it finds again) and empties the rest, and makes the
// index anew as the store defines it; a file whose header it writes anew
// is kept as it was in the store's Damaged/<time>/. The table then packs.
TEST_F(TablePackTest, ADamagedMemoFileOrHeaderStopsTheStoreAndRepairKeepsEveryReadableMemo) {
  // Where the tag headers of MsgsEnv4's index lie.
  std::map<std::string, size_t> headerAt;
  {
    CODE4 cb;
    ASSERT_EQ(code4init(&cb), 0);
    cb.errOff = 1;
    DATA4* data = d4open(&cb, (m_path + "MsgsEnv4").c_str());
    ASSERT_NE(data, nullptr);
    for (const char* tag : {"MSGID", "HYARCHY", "FLDRUID"}) headerAt[tag] = d4tag(data, tag)->headerRef;
    d4close(data);
    code4initUndo(&cb);
  }
  auto patch = [](const std::string& file, size_t at, uint8_t byte) {
    std::FILE* f = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, static_cast<long>(at), SEEK_SET), 0);
    ASSERT_EQ(std::fputc(byte, f), byte);
    ASSERT_EQ(std::fclose(f), 0);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> damage;
    const char* file;       // named by the whole-check's fault
    const char* fault;      // part of it
    bool keepsEveryMemo;    // else: the memos are kept or emptied, never changed
    bool keptAside;         // the table is changed (a memo header written anew, memos emptied): kept in Damaged/
  } cases[] = {
      {"header zeroed",
       [](const std::string& folder) {
         std::vector<char> zeros(512, 0);
         FILE* f = std::fopen((folder + "MsgsEnv4.fpt").c_str(), "r+b");
         ASSERT_NE(f, nullptr);
         ASSERT_EQ(std::fwrite(zeros.data(), 1, zeros.size(), f), zeros.size());
         ASSERT_EQ(std::fclose(f), 0);
       },
       "MsgsEnv4.fpt", "header names no block size", true, true},
      {"header cut", [](const std::string& folder) { fs::resize_file(folder + "MsgsEnv4.fpt", 256); }, "MsgsEnv4.fpt",
       "is cut inside its header", false, true},
      {"entries cut off",
       [](const std::string& folder) {
         const std::string fpt = folder + "MsgsEnv4.fpt";
         fs::resize_file(fpt, fs::file_size(fpt) / 2);
       },
       "MsgsEnv4.fpt", "only in part or not at all", false, true},
      {"order flag changed",
       [&](const std::string& folder) { patch(folder + "MsgsEnv4.cdx", headerAt["HYARCHY"] + 502, 1); }, "MsgsEnv4.cdx",
       "disagrees", true, false},
      {"tag name changed",
       [&](const std::string& folder) {
         const std::string cdx = folder + "MsgsEnv4.cdx";
         std::ifstream in(cdx, std::ios::binary);
         const std::string bytes((std::istreambuf_iterator<char>(in)), {});
         // The directory's key: the name past the tag headers.
         const size_t at = bytes.find("FLDRUID", headerAt["FLDRUID"] + 1024);
         ASSERT_NE(at, std::string::npos);
         patch(cdx, at + 1, 'X');
       },
       "MsgsEnv4.cdx", "disagrees", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = Copy(std::string("memo-") + c.name);
    c.damage(copy);
    if (HasFatalFailure()) return;
    const std::string damagedMemo = StoreFileBytes(copy + "MsgsEnv4.fpt");
    StorePtr store(vqGetMessageStore(copy.c_str()));
    ASSERT_TRUE(store);
    CStorageProvider* provider = store->GetProvider();
    std::string fault;
    EXPECT_EQ(provider->StoreWhole(&fault), 0);
    EXPECT_NE(fault.find(copy + c.file), std::string::npos) << fault;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    EXPECT_NE(fault.find("repair"), std::string::npos) << fault;
    std::vector<std::string> said;
    EXPECT_EQ(provider->RepairTable(StoreTable::kMsgsEnv4, [&](bool, const std::string& line) { said.push_back(line); }),
              1);
    EXPECT_EQ(provider->StoreWhole(&fault), 1) << fault;
    EXPECT_EQ(RowsOf(store.get(), StoreTable::kMsgsEnv4), kMessages) << "every row is kept";
    bool isKept = false;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(copy + "Damaged", error)) {
      if (entry.path().filename() == "MsgsEnv4.fpt") isKept = isKept || StoreFileBytes(entry.path()) == damagedMemo;
    }
    EXPECT_EQ(isKept, c.keptAside);
    const Shown shown = InBoxOf(store.get());
    ASSERT_EQ(shown.size(), m_expected.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(std::get<0>(shown[i]), std::get<0>(m_expected[i]));
      EXPECT_EQ(std::get<1>(shown[i]), std::get<1>(m_expected[i]));
      const std::string& memo = std::get<2>(shown[i]);
      EXPECT_TRUE(memo.empty() || memo == std::get<2>(m_expected[i])) << "row " << i << ": " << memo;
      kept += memo == std::get<2>(m_expected[i]) ? 1 : 0;
    }
    if (c.keepsEveryMemo) {
      EXPECT_EQ(shown, m_expected);
    }
    EXPECT_EQ(store->Clean(), 1);
    EXPECT_EQ(RowsOf(store.get(), StoreTable::kMsgsEnv4), static_cast<long>(m_expected.size()));
    EXPECT_EQ(InBoxOf(store.get()), shown) << "the pack keeps what the repair kept";
    if (!c.keepsEveryMemo) {
      EXPECT_LT(kept, m_expected.size()) << "the damage took memos";
    }
  }
}

// The start's road leaves the compression for after the listeners; run
// then, it packs every table with a deleted row while no other store object
// has it open, reads whether a row is deleted beside one that keeps the
// table open (Store4, which every store object holds, is not left), and
// leaves the table a session holds, said in the log, until the session's
// store object closed its tables.
TEST_F(TablePackTest, TheStartsCompressionWaitsForTheListenersAndLeavesWhatASessionHolds) {
  const std::string envelopes = m_path + "MsgsEnv4.dbf";
  const uint64_t before = InodeOf(envelopes);
  {
    StorePtr store(vqGetMessageStore(m_path.c_str()));
    StoreRecoveryRun run;
    run.alone = true;
    run.upkeep = StoreRecoveryRun::Upkeep::kCompress;
    const StoreRecoveryOutcome outcome = RecoverStore(*store, run);
    ASSERT_TRUE(outcome.whole) << outcome.fault;
    EXPECT_TRUE(outcome.compressionLeft);
    EXPECT_TRUE(outcome.fileWalkLeft);
  }
  EXPECT_EQ(InodeOf(envelopes), before) << "the road packed nothing";
  StorePtr router(vqGetMessageStore(m_path.c_str()));  // Store4 open for good
  StorePtr session(vqGetMessageStore(m_path.c_str()));
  ASSERT_EQ(InBoxOf(session.get()), m_expected);  // the in-box's tables open
  const uint64_t messagesBefore = InodeOf(m_path + "Msgs4.dbf");
  g_packLog.clear();
  SetStoreLogFunction(KeepPackLog);
  std::vector<StoreTable> left;
  {
    StorePtr store(vqGetMessageStore(m_path.c_str()));
    EXPECT_EQ(StoreCompress(*store, {}, &left), 1);
  }
  EXPECT_EQ(left, std::vector<StoreTable>{StoreTable::kMsgsEnv4});
  EXPECT_TRUE(PackLogged("The compression of " + m_path + "MsgsEnv4 is left for a later run"));
  EXPECT_TRUE(PackLogged("left for a later try: MsgsEnv4"));
  EXPECT_FALSE(PackLogged("Store4 is left")) << "a table without a deleted row is not taken from its users";
  EXPECT_EQ(InodeOf(envelopes), before);
  EXPECT_NE(InodeOf(m_path + "Msgs4.dbf"), messagesBefore) << "a table nobody holds is packed";
  // The session ends: its store object closes its tables, and the table
  // left is packed at the next try, which asks for it alone.
  EXPECT_TRUE(session->CloseTablesWhileIdle());
  g_packLog.clear();
  {
    StorePtr store(vqGetMessageStore(m_path.c_str()));
    EXPECT_EQ(StoreCompress(*store, {}, &left, left), 1);
  }
  SetStoreLogFunction(nullptr);
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE(PackLogged("Compressing the message store's tables left by the last try (MsgsEnv4)"));
  EXPECT_TRUE(PackLogged("The compression of the message store ended"));
  EXPECT_NE(InodeOf(envelopes), before);
  EXPECT_EQ(RowsOf(session.get(), StoreTable::kMsgsEnv4), static_cast<long>(m_expected.size()));
  EXPECT_EQ(InBoxOf(session.get()), m_expected) << "the session reads the new files";
  EXPECT_EQ(InBoxOf(router.get()), m_expected);
}

// A session that writes the in-box (messages and envelopes added, some
// deleted again, its tables closed between its rounds as a session's
// store object is when it ends) while compressions run beside it: in
// turns first (each compression packs what the session deleted), then
// freely at once. No write of the session is refused or lost, no deleted
// envelope comes back, every index agrees with its table and no file of a
// pack is left.
TEST_F(TablePackTest, TheCompressionBesideAWritingSessionLosesNothing) {
  constexpr int kTurns = 4;
  constexpr int kFreeRounds = 8;
  constexpr int kOpsPerRound = 6;
  std::mutex mutex;
  std::condition_variable changed;
  int sessionRound = 0;      // rounds the session finished
  int compressedTurns = 0;   // turns the compression finished
  std::atomic<bool> sessionDone{false};
  std::set<double> live;
  for (const auto& row : m_expected) live.insert(std::get<1>(row));
  int refused = 0;
  int notClosed = 0;
  std::thread writer([&] {
    StorePtr session(vqGetMessageStore(m_path.c_str()));
    for (int round = 0; round < kTurns + kFreeRounds; ++round) {
      {
        Held<CMessageBox> inBox(session.get(), session->GetInBox());
        if (!inBox) ++refused;
        // Every other envelope this round adds goes again.
        std::vector<Held<CMessageEnvelope>> doomed;
        for (int op = 0; op < kOpsPerRound && inBox; ++op) {
          const double id = StoreMessage(session.get(), "w" + std::to_string(round) + "-" + std::to_string(op));
          Held<CMessageEnvelope> envelope(session.get(), id != 0 ? AddEnvelope(inBox.get(), id, "bob", "example.org")
                                                                 : nullptr);
          if (!envelope) {
            ++refused;
            continue;
          }
          {
            std::scoped_lock lock(mutex);
            live.insert(id);
          }
          if (op % 2 == 0) doomed.push_back(std::move(envelope));
        }
        for (Held<CMessageEnvelope>& envelope : doomed) {
          const double id = envelope->GetMessageID();
          if (inBox->DeleteEnvelope(envelope.get()) != 1) {
            ++refused;
            continue;
          }
          std::scoped_lock lock(mutex);
          live.erase(id);
        }
      }
      if (!session->CloseTablesWhileIdle()) ++notClosed;
      std::unique_lock lock(mutex);
      ++sessionRound;
      changed.notify_all();
      if (round < kTurns) {
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return compressedTurns > round; });
      }
    }
    sessionDone = true;
  });
  int leftRounds = 0;
  int packedBeside = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    {
      std::unique_lock lock(mutex);
      const bool ready = changed.wait_for(lock, std::chrono::seconds(60), [&] { return sessionRound > turn; });
      EXPECT_TRUE(ready) << "turn " << turn << ": the session did not end its round";
    }
    const uint64_t before = InodeOf(m_path + "MsgsEnv4.dbf");
    std::vector<StoreTable> left;
    {
      StorePtr store(vqGetMessageStore(m_path.c_str()));
      EXPECT_EQ(StoreCompress(*store, {}, &left), 1);
    }
    EXPECT_TRUE(left.empty()) << "turn " << turn << ": the session's tables were closed";
    EXPECT_NE(InodeOf(m_path + "MsgsEnv4.dbf"), before) << "turn " << turn;
    std::scoped_lock lock(mutex);
    ++compressedTurns;
    changed.notify_all();
  }
  for (int round = 0; round < 400 && !sessionDone; ++round) {
    const uint64_t before = InodeOf(m_path + "MsgsEnv4.dbf");
    std::vector<StoreTable> left;
    StorePtr store(vqGetMessageStore(m_path.c_str()));
    EXPECT_EQ(StoreCompress(*store, {}, &left), 1);
    leftRounds += left.empty() ? 0 : 1;
    packedBeside += InodeOf(m_path + "MsgsEnv4.dbf") != before ? 1 : 0;
  }
  writer.join();
  RecordProperty("left_rounds", leftRounds);
  RecordProperty("packed_beside", packedBeside);
  EXPECT_EQ(refused, 0) << "a write of the session was refused";
  EXPECT_EQ(notClosed, 0);
  {
    StorePtr store(vqGetMessageStore(m_path.c_str()));
    EXPECT_EQ(StoreCompress(*store, {}, nullptr), 1);
    std::set<double> shown;
    for (const auto& row : InBoxOf(store.get())) shown.insert(std::get<1>(row));
    EXPECT_EQ(shown, live);
    EXPECT_EQ(RowsOf(store.get(), StoreTable::kMsgsEnv4), static_cast<long>(live.size()));
  }
  for (const char* table : {"Msgs4", "MsgsEnv4", "MsgBoxes4", "Folders4", "Domains"}) {
    CDX4CHECKOPTIONS options;
    EXPECT_TRUE(CdxCheckReadTable(m_path + table + ".dbf", &options));
    CDX4CHECKREPORT report;
    CdxCheck(m_path + table + ".cdx", options, &report);
    EXPECT_TRUE(report.faults.empty()) << table << ": " << (report.faults.empty() ? "" : report.faults[0]);
  }
  EXPECT_TRUE(PackLeftovers(m_path).empty());
}

// The process's store objects that wait for their clients (a session
// between two commands) or lie idle in the pool let go of the table for
// the pack, and read the new files afterwards; one that holds a claim of
// the table keeps it (the pack gives up after its wait, the claim stands)
// until it lets the claim go.
TEST_F(TablePackTest, StoreObjectsWaitingForTheirClientsLetGoOfTheTableForThePack) {
  SetTableShareBoundsForTest(400, 0);
  const std::string envelopes = m_path + "MsgsEnv4.dbf";
  const uint64_t before = InodeOf(envelopes);
  StorePtr session(vqGetMessageStore(m_path.c_str()));
  ASSERT_EQ(InBoxOf(session.get()), m_expected);  // its tables open
  {
    // An idle one of the pool, its tables open too.
    PooledStoreHold pooled = TakeStoreRoot(m_path);
    ASSERT_EQ(InBoxOf(pooled.get()), m_expected);
  }
  ASSERT_EQ(IdleStoreCount(m_path), 1u);
  g_packLog.clear();
  SetStoreLogFunction(KeepPackLog);
  std::vector<StoreTable> left;
  {
    // The session waits for its client while the compression runs.
    CStoreClientWait waiting(session.get());
    StorePtr store(vqGetMessageStore(m_path.c_str()));
    EXPECT_EQ(StoreCompress(*store, {}, &left), 1);
  }
  EXPECT_TRUE(left.empty());
  EXPECT_NE(InodeOf(envelopes), before) << "the envelope table was packed";
  EXPECT_TRUE(PackLogged("The table " + m_path + "MsgsEnv4 was compressed"));
  EXPECT_EQ(InBoxOf(session.get()), m_expected) << "the session reads the new files";
  EXPECT_EQ(RowsOf(session.get(), StoreTable::kMsgsEnv4), static_cast<long>(m_expected.size()));
  {
    PooledStoreHold pooled = TakeStoreRoot(m_path);
    EXPECT_EQ(InBoxOf(pooled.get()), m_expected) << "the pool's object reads the new files";
  }

  // A claim of the session's stays through its wait: the pack leaves the
  // table, and nobody else can take the claimed envelope meanwhile.
  Held<CMessageBox> inBox(session.get(), session->GetInBox());
  Held<CMessageEnvelope> claimed(session.get(), inBox->GetFirstEnvelope());
  ASSERT_TRUE(claimed);
  ASSERT_EQ(inBox->AddMessageLock(claimed.get()), 1);
  ASSERT_EQ(inBox->LockMessages(), 1);
  {
    Held<CMessageEnvelope> gone(session.get(), inBox->GetFirstEnvelope());
    ASSERT_TRUE(gone);
    ASSERT_EQ(inBox->GetNextEnvelope(gone.get()), 1);
    ASSERT_EQ(inBox->DeleteEnvelope(gone.get()), 1);  // a deleted row for the next pack
  }
  const uint64_t claimedBefore = InodeOf(envelopes);
  g_packLog.clear();
  {
    CStoreClientWait waiting(session.get());
    StorePtr store(vqGetMessageStore(m_path.c_str()));
    EXPECT_EQ(StoreCompress(*store, {}, &left), 1);
    EXPECT_EQ(left, std::vector<StoreTable>{StoreTable::kMsgsEnv4});
    StorePtr other(vqGetMessageStore(m_path.c_str()));
    Held<CMessageBox> otherInBox(other.get(), other->GetInBox());
    Held<CMessageEnvelope> same(other.get(), otherInBox->GetFirstEnvelope());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->GetMessageID(), claimed->GetMessageID());
    EXPECT_EQ(otherInBox->AddMessageLock(same.get()), 1);
    EXPECT_EQ(otherInBox->LockMessages(), 0) << "the claim stood through the compression";
  }
  EXPECT_EQ(InodeOf(envelopes), claimedBefore);
  EXPECT_TRUE(PackLogged("kept it open"));
  EXPECT_EQ(inBox->UnlockMessages(), 1);
  {
    CStoreClientWait waiting(session.get());
    StorePtr store(vqGetMessageStore(m_path.c_str()));
    EXPECT_EQ(StoreCompress(*store, {}, &left, left), 1);
  }
  SetStoreLogFunction(nullptr);
  SetTableShareBoundsForTest(0, 0);
  EXPECT_TRUE(left.empty());
  EXPECT_NE(InodeOf(envelopes), claimedBefore) << "packed once the claim went";
  EXPECT_EQ(RowsOf(session.get(), StoreTable::kMsgsEnv4), static_cast<long>(m_expected.size()) - 1);
}

// While a pack holds a table, a store object of the process that opens it
// waits, and opens the new files when the pack gives the table back; one
// kept waiting for the yield's bound makes the pack give up. The waits
// are told.
TEST_F(TablePackTest, AnOpenWhileThePackHoldsTheTableWaitsBounded) {
  SetTableShareBoundsForTest(400, 300);
  std::atomic<bool> opened{false};
  Shown seen;
  store_internal::CTablePackTake take(m_path + "MsgsEnv4");
  std::string why;
  ASSERT_TRUE(take.Take({}, why)) << why;
  EXPECT_FALSE(take.IsSomeoneWaitingTooLong());
  std::thread reader([&] {
    StorePtr store(vqGetMessageStore(m_path.c_str()));
    seen = InBoxOf(store.get());
    opened = true;
  });
  const auto began = std::chrono::steady_clock::now();
  while (!take.IsSomeoneWaitingTooLong() && std::chrono::steady_clock::now() - began < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(take.IsSomeoneWaitingTooLong()) << "the reader waited past the yield's bound";
  EXPECT_FALSE(opened.load()) << "no open while the pack holds the table";
  const TableShareWaits waits = take.Waits();
  EXPECT_EQ(waits.waiters, 1u);
  EXPECT_GE(waits.longestMs, 300u);
  take.Release();
  reader.join();
  EXPECT_TRUE(opened.load());
  EXPECT_EQ(seen, m_expected);
  EXPECT_GE(LongestTableShareWaitMs(), 300u);
  // A second take while the first holds the table is refused.
  store_internal::CTablePackTake first(m_path + "Msgs4");
  store_internal::CTablePackTake second(m_path + "Msgs4");
  ASSERT_TRUE(first.Take({}, why)) << why;
  EXPECT_FALSE(second.Take({}, why));
  first.Release();
  SetTableShareBoundsForTest(0, 0);
}

}  // namespace
