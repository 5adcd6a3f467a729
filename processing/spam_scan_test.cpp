// Tests of the spam word list file (its header and lines byte for byte,
// words added and removed in place, damaged files) and of the in-box scan
// in a routing pass: the kill list, words in the Subject or the body, each
// action, and a list that another program holds.
#include "processing/spam_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/box_list.h"
#include "platform/file.h"
#include "processing/router_checks.h"
#include "processing/router_test_env.h"
#include "processing/spam_word_list.h"

namespace {

// Builds the expected header on its own, without the list's code: three words (1, the action, the
// data length), the data from byte 12, and zeros up to kSpamTextStart, where the first word line
// begins.
std::string Header(uint32_t action, const std::string& data) {
  std::string header;
  for (uint32_t word : {1u, action, static_cast<uint32_t>(data.size())}) {
    // Each word goes out low byte first, the cast keeping eight bits at a time: 300 becomes 2C 01
    // 00 00.
    for (int s = 0; s < 32; s += 8) header += char(word >> s);
  }
  header += data;
  header.resize(kSpamTextStart, '\0');
  return header;
}

// A box id is stored as the eight raw bytes of the double, not as text, so it must be copied bit
// for bit.
std::string BoxIdBytes(double id) {
  std::string bytes(sizeof id, '\0');
  std::memcpy(bytes.data(), &id, sizeof id);
  return bytes;
}

// Walks the list as the scan does, handing the current word back to GetNext. The order is the
// list's own, which need not be that of the lines in the file.
std::vector<std::string> WordsOf(CSpamWordList& list) {
  std::vector<std::string> words;
  std::string word;
  for (bool more = list.GetFirst(word); more; more = list.GetNext(word)) words.push_back(word);
  return words;
}

class SpamWordListTest : public ListTestEnv {
 protected:
  // Reads the disk each time, so the tests compare what was really written and not what the list
  // object remembers.
  std::string File() { return platform::ReadAll(m_folder.Path("B0000001.spamscan")); }
};

TEST_F(SpamWordListTest, WordsAreLinesAfterTheHeaderAddedOnceAndRemovedWithoutAGap) {
  CSpamWordList list("B0000001.spamscan");
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(File(), Header(0, "")) << "a new list is made with its header";
  ASSERT_EQ(list.SetHeader(kSpamActionMove, BoxIdBytes(42).data(), 8), 1);
  EXPECT_TRUE(list.Add("cheap"));
  EXPECT_TRUE(list.Add("\"Act Now\""));
  EXPECT_TRUE(list.Add("viagra"));
  // Adding a listed word succeeds but writes no second line.
  EXPECT_TRUE(list.Add("cheap"));
  const std::string header = Header(kSpamActionMove, BoxIdBytes(42));
  EXPECT_EQ(File(), header + "cheap\r\n\"Act Now\"\r\nviagra\r\n");
  // The quotes are part of the stored word, so Remove must be given them too.
  EXPECT_TRUE(list.Remove("\"Act Now\""));
  EXPECT_EQ(File(), header + "cheap\r\nviagra\r\n");
  EXPECT_TRUE(list.Remove("absent"));
  EXPECT_EQ(File(), header + "cheap\r\nviagra\r\n");

  // A word already in the file (added by another program) gets no second line.
  CSpamWordList other("B0000001.spamscan");
  // This object loads before "later" is added by the first one. Its own Add can therefore find the
  // word only by looking in the file again.
  ASSERT_EQ(other.Load(), 1);
  EXPECT_TRUE(list.Add("later"));
  EXPECT_TRUE(other.Add("later"));
  EXPECT_EQ(File(), header + "cheap\r\nviagra\r\nlater\r\n");
  ASSERT_EQ(other.Load(), 1);
  // The words come back in sorted order, although "later" is the last line of the file.
  EXPECT_EQ(WordsOf(other), (std::vector<std::string>{"cheap", "later", "viagra"}));
  EXPECT_EQ(other.GetAction(), kSpamActionMove);
  double box = 0;
  EXPECT_TRUE(other.GetTargetBoxId(box));
  EXPECT_EQ(box, 42);
}

TEST_F(SpamWordListTest, RemovingMovesEveryLaterBlockForward) {
  std::string text;
  // The lines make 18,890 bytes, so closing the gap near the start moves a long tail. "word1" is
  // also the beginning of "word10" and "word1000"; only the whole line may go.
  for (int i = 0; i < 2000; ++i) text += "word" + std::to_string(i) + "\r\n";
  m_folder.WriteFile("B0000001.spamscan", Header(kSpamActionDelete, "") + text);
  CSpamWordList list("B0000001.spamscan");
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(list.GetCount(), 2000u);
  EXPECT_TRUE(list.Remove("word1"));
  // Seven bytes leave the file, the word and its line end, and the file must shrink by as much, or
  // old bytes would trail at the end.
  text.erase(text.find("word1\r\n"), 7);
  EXPECT_EQ(File(), Header(kSpamActionDelete, "") + text);
}

TEST_F(SpamWordListTest, ALastLineWithoutItsLineEndIsAWordAndStaysOne) {
  // The empty line counts as no word, and Add leaves it in place. Before adding "three" the open
  // last line must get its line end, or the file would hold "twothree".
  m_folder.WriteFile("B0000001.spamscan", Header(kSpamActionDelete, "") + "one\r\n\r\ntwo");
  CSpamWordList list("B0000001.spamscan");
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(WordsOf(list), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(list.Add("three"));
  EXPECT_EQ(File(), Header(kSpamActionDelete, "") + "one\r\n\r\ntwo\r\nthree\r\n");
}

TEST_F(SpamWordListTest, ADamagedListIsReadAsEmptyAndNeverWritten) {
  // The second case overwrites the length word at byte 8 with 300 while the rest of the header
  // stays well formed. The explicit size of 4 keeps the literal's zero bytes.
  const std::string cases[] = {
      std::string(100, 'x'),
      Header(kSpamActionDelete, "").replace(8, 4, std::string("\x2C\x01\0\0", 4)) + "word\r\n",
  };
  for (const std::string& bytes : cases) {
    m_folder.WriteFile("B0000001.spamscan", bytes);
    // Cleared for each case, so that a log line from the previous one can't satisfy the check
    // below.
    TheLogControl().Clear();
    CSpamWordList list("B0000001.spamscan");
    // Damage isn't reported as a failed load: Load gives 1 and the list acts as an empty one with
    // action 0. Refusing Add keeps the damaged bytes as they were.
    EXPECT_EQ(list.Load(), 1);
    EXPECT_TRUE(list.IsDamaged());
    EXPECT_FALSE(list.HasWords());
    EXPECT_EQ(list.GetAction(), 0u);
    EXPECT_FALSE(list.Add("new"));
    EXPECT_EQ(File(), bytes);
    EXPECT_TRUE(LogHas("is damaged"));
  }
}

class SpamScanTest : public RouterTestEnv {
 protected:
  void SetUp() override {
    RouterTestEnv::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before the environment is used.
    if (HasFatalFailure()) return;
    m_trap = AddBox("home.test", "trap", kBoxTypeUser);
    RouterHooks hooks;
    InstallRouterChecks(hooks);
    SetRouterHooks(hooks);
  }
  // An ASSERT in this helper, as in Kill, leaves only the helper; the test itself runs on with the
  // failure recorded.
  void Words(uint32_t action, const std::string& data, const std::vector<std::string>& words) {
    CSpamWordList list("B0000001.spamscan");
    ASSERT_EQ(list.SetHeader(action, data.data(), static_cast<uint32_t>(data.size())), 1);
    for (const std::string& word : words) ASSERT_TRUE(list.Add(word));
  }
  void Kill(const std::string& box, const std::string& domain) {
    CBoxRefList kills;
    kills.m_fileName = "B0000001.killlist";
    // Save writes the whole list, so the entries of an earlier Kill must be loaded first or they
    // would be lost.
    kills.Load();
    std::string b = box, d = domain;
    kills.Add(b, d);
    ASSERT_EQ(kills.Save(), 1);
  }
  double Mail(const std::string& subject, const std::string& body = "Hello\r\n", const std::string& from = "a@far.test",
              const std::string& headers = "") {
    return Queue("joe@home.test", from, subject, 0, 0, 0, 0, headers, body);
  }

  double m_trap = 0;
};

const std::vector<std::string> kDelivered{"joe@home.test Inbox"};
// An empty list of places: the mail is in no box any more.
const std::vector<std::string> kGone{};

TEST_F(SpamScanTest, WordsInTheSubjectOrBodyTakeTheListsAction) {
  Words(kSpamActionDelete, "", {"viagra", "\"WIN\""});
  // The first part holds a listed word, but the PDF part makes this a message with attachments, so
  // its text isn't tested and the mail is delivered.
  const std::string attachment =
      "--XX\r\nContent-Type: text/plain\r\n\r\nviagra inside\r\n--XX\r\n"
      "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n%PDF\r\n--XX--\r\n";
  // Filling the table queues the mails, so all of them are waiting before the one Pass below.
  struct Case {
    const char* name;
    double id;
    std::vector<std::string> where;
  } cases[] = {
      {"a word in the subject, any case", Mail("Cheap VIAGRA"), kGone},
      {"a word inside another word", Mail("Viagrafree offer"), kGone},
      {"a word in the body", Mail("Hello", "buy viagra\r\n"), kGone},
      {"a quoted word, whole and in its case", Mail("You WIN big"), kGone},
      {"a quoted word in another case", Mail("You win big"), kDelivered},
      {"a quoted word inside another word", Mail("TWIN WINS"), kDelivered},
      {"a message with attachments: only its subject",
       Mail("Files", attachment, "a@far.test",
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n"),
       kDelivered},
      {"no word", Mail("Minutes of the meeting"), kDelivered},
  };
  Pass();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Where(c.id), c.where);
  }
}

TEST_F(SpamScanTest, AMoveEndsOnceInTheTargetACopyInBoth) {
  Words(kSpamActionMove, BoxIdBytes(m_trap), {"offer"});
  const double moved = Mail("An offer");
  // A second match in the same pass shows that taking the first envelope out doesn't make the walk
  // skip the next.
  const double second = Mail("Another offer");
  Pass();
  EXPECT_EQ(Where(moved), (std::vector<std::string>{"trap@home.test Inbox"}));
  EXPECT_EQ(Where(second), (std::vector<std::string>{"trap@home.test Inbox"}));

  // A copy leaves the envelope to be routed, so the mail ends in both boxes.
  Words(kSpamActionCopy, BoxIdBytes(m_trap), {"offer"});
  const double copied = Mail("Yet another offer");
  Pass();
  EXPECT_EQ(Where(copied), (std::vector<std::string>{"joe@home.test Inbox", "trap@home.test Inbox"}));

  // No box has this id. The word still matches, but the scan finds no target and returns 0, so the
  // mail is routed.
  Words(kSpamActionMove, BoxIdBytes(987654), {"offer"});
  const double nowhere = Mail("A last offer");
  Pass();
  EXPECT_EQ(Where(nowhere), kDelivered) << "a target box that is missing changes nothing";
}

TEST_F(SpamScanTest, AnExportKeepsTheMessageInAFileAndDeliversIt) {
  // The file name is stored with its closing zero, so the data is nine bytes long. Being a bare
  // name, it is placed in the store folder, where the check below looks for it.
  Words(kSpamActionExport, std::string("spam.eml") + '\0', {"offer"});
  const double id = Mail("An offer");
  // Taken while the mail is still queued, as the text the scan should export before routing.
  const std::string text = ExportText(id);
  Pass();
  EXPECT_EQ(Where(id), kDelivered);
  EXPECT_EQ(platform::ReadAll(m_folder.Path("spam.eml")), text);
}

TEST_F(SpamScanTest, TheKillListDeletesBeforeAnyWordIsTested) {
  // Copy is chosen because it would leave a trace: had the words been tested first, the killed "An
  // offer" would now lie in the trap box.
  Words(kSpamActionCopy, BoxIdBytes(m_trap), {"offer"});
  Kill("pest", "spam.test");
  Kill("", "junk.test");
  const double killed = Mail("An offer", "x\r\n", "PEST@spam.test");
  const double domainKilled = Mail("Hi", "x\r\n", "anyone@junk.test");
  const double other = Mail("Hi", "x\r\n", "friend@spam.test");
  Pass();
  EXPECT_EQ(Where(killed), kGone);
  EXPECT_EQ(Where(domainKilled), kGone);
  EXPECT_EQ(Where(other), kDelivered);
}

// Mail that arrives while a pass runs, after the lists were loaded or while
// the pass walks the in-box, meets the kill list and the words before it
// is routed, as the mail waiting before the pass does.
TEST_F(SpamScanTest, MailArrivingDuringAPassIsScannedBeforeItIsRouted) {
  Words(kSpamActionMove, BoxIdBytes(m_trap), {"offer"});
  Kill("pest", "spam.test");
  enum When { kBefore, kAfterTheLists, kDuringTheWalk };
  struct Case {
    const char* name;
    When when;
    std::string subject, from;
    std::vector<std::string> where;
  } cases[] = {
      {"a word, before the pass", kBefore, "An offer", "a@far.test", {"trap@home.test Inbox"}},
      {"a word, after the lists were loaded", kAfterTheLists, "A late offer", "a@far.test", {"trap@home.test Inbox"}},
      {"a word, during the walk", kDuringTheWalk, "A last offer", "a@far.test", {"trap@home.test Inbox"}},
      {"a killed sender, after the lists were loaded", kAfterTheLists, "Hi", "pest@spam.test", kGone},
      {"a killed sender, during the walk", kDuringTheWalk, "Hello", "pest@spam.test", kGone},
      {"clean mail, during the walk", kDuringTheWalk, "Minutes", "a@far.test", kDelivered},
  };
  std::vector<double> ids(std::size(cases));
  // Queues the mails of one moment and notes their ids; an id stays 0 until its moment has come.
  const auto arrive = [&](When when) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      if (cases[i].when == when) ids[i] = Mail(cases[i].subject, "x\r\n", cases[i].from);
    }
  };
  arrive(kBefore);
  const double first = Mail("The first");
  RouterHooks hooks = GetRouterHooks();
  // The earlier hook is copied out and captured by value. Calling it through hooks.virusScanBegin
  // would reach the wrapper itself and never end.
  const auto begin = hooks.virusScanBegin;
  hooks.virusScanBegin = [&, begin](CMessageStore& store) {
    if (begin) begin(store);
    arrive(kAfterTheLists);
  };
  const auto scan = hooks.virusScanEnvelope;
  bool walking = false;
  hooks.virusScanEnvelope = [&, scan](CMessageStore& store, CMessageEnvelope& envelope, CMessage& message) {
    // The flag is set before mail is queued, so the late mail arrives once, at the first envelope
    // that reaches this hook, and not again for each later one.
    if (!walking) {
      walking = true;
      arrive(kDuringTheWalk);
    }
    return scan ? scan(store, envelope, message) : 0;
  };
  // hooks is a local copy; the wrappers take effect only once it is set.
  SetRouterHooks(hooks);
  Pass();
  // Had the hook never run, the mails meant for the walk would not exist and the cases below would
  // prove nothing.
  ASSERT_TRUE(walking);
  EXPECT_EQ(Where(first), kDelivered);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Checked before the place, since a mail that was never queued is in no box either and could
    // pass for a deleted one.
    EXPECT_NE(ids[i], 0);
    EXPECT_EQ(Where(ids[i]), cases[i].where);
  }
}

// The pass goes on without the words of a list that another program holds,
// and is not kept waiting for it.
TEST_F(SpamScanTest, AHeldWordListIsPassedOverQuickly) {
  Words(kSpamActionDelete, "", {"offer"});
  Kill("pest", "spam.test");
  // Stays open until the test ends, so every try of the pass to load the list meets the lock.
  platform::File holder;
  ASSERT_TRUE(holder.Open(m_folder.Path("B0000001.spamscan"), platform::FileAccess::ReadWrite,
                          platform::FileShare::DenyAll, platform::FileCreate::OpenExisting));
  const double offer = Mail("An offer");
  const double killed = Mail("Hi", "x\r\n", "pest@spam.test");
  const auto start = std::chrono::steady_clock::now();
  Pass();
  // Ten tries with 100 ms of sleep after each come to about one second; the wide limit leaves room
  // for a slow machine while still catching a pass that waits for the holder.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Where(offer), kDelivered);
  // The two lists are separate files, so the lock on the words doesn't keep the killed sender's
  // mail from being deleted.
  EXPECT_EQ(Where(killed), kGone) << "the kill list still counts";
  EXPECT_TRUE(LogHas("spam word list is held"));
}

}  // namespace
