// vaultry-store's queue commands: the words of their command lines and
// listings as tables, then the commands on a store with a queue.
#include "store/tools/vaultry_store_queue.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/ole_date.h"
#include "store/envelope_codes.h"
#include "store/store_env_test_util.h"

namespace {

// Tests the queue commands at two levels. The table tests call the parsers and formatters directly
// and need no store. The fixture tests put messages and envelopes into a store, run whole commands
// through RunTool and pick the captured listing apart with RowOf and Words. The steps of the first
// fixture test build on each other: the requeues come before the delete, and one refused command
// relies on the envelope being gone by then.
TEST(QueueWordsTest, QueueNames) {
  struct Case {
    const char* text;
    QueueName queue;
  } cases[] = {
      {"in", QueueName::kIn},          {"IN", QueueName::kIn},           {"in-box", QueueName::kIn},
      {"InProgress", QueueName::kIn},  {"out", QueueName::kOut},         {"Out-Box", QueueName::kOut},
      {"OUTGOING", QueueName::kOut},   {"", QueueName::kNone},           {"inn", QueueName::kNone},
      {"out ", QueueName::kNone},      {"-", QueueName::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseQueueName(c.text), c.queue) << '"' << c.text << '"';
}

// The edges are those of an unsigned 32-bit number: 4294967295 passes and 4294967296 fails. Signs,
// blanks and trailing letters must fail the whole text, where strtoul alone would take "-1", " 1"
// and the 12 of "12a".
TEST(QueueWordsTest, EnvelopeUids) {
  struct Case {
    const char* text;
    bool ok;
    unsigned long uid;
  } cases[] = {
      {"1", true, 1},           {"4294967295", true, 4294967295ul}, {"007", true, 7},
      {"0", false, 0},          {"4294967296", false, 0},           {"", false, 0},
      {"-1", false, 0},         {"12a", false, 0},                  {" 1", false, 0},
      {"99999999999", false, 0},
  };
  for (const Case& c : cases) {
    // No accepted row expects 0, so a parser that reports success without setting the UID is
    // caught.
    unsigned long uid = 0;
    EXPECT_EQ(ParseEnvelopeUid(c.text, uid), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(uid, c.uid) << c.text;
    }
  }
}

// Fifteen hexadecimal digits are 60 bits, more than the 53 a double holds exactly. FFFFFFFFFFFFFFF
// is 2^60 - 1 and rounds to 2^60; the expected literal rounds the same way, so the exact
// comparison holds.
TEST(QueueWordsTest, MessageIds) {
  struct Case {
    const char* text;
    bool ok;
    double id;
  } cases[] = {
      {"M000001A", true, 26},     {"000001a", true, 26},  {"m1", true, 1},          {"FFFFFFFFFFFFFFF", true, 1152921504606846975.0},
      {"M", false, 0},            {"", false, 0},          {"M00G1", false, 0},     {"1000000000000000", false, 0},
      {"MM1", false, 0},          {"0x1A", false, 0},
  };
  for (const Case& c : cases) {
    double id = -1;
    EXPECT_EQ(ParseMessageIdText(c.text, id), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(id, c.id) << c.text;
    }
  }
}

// The ages sit on both sides of each change of unit: 3599 seconds are 59 whole minutes, 3600 are
// one hour, 86399 are still 23 hours. State 1 stands for the states without a name, which come out
// as their number.
TEST(QueueWordsTest, StatesAndAges) {
  EXPECT_EQ(EnvelopeStateName(kEnvelopeStateNew), "new");
  EXPECT_EQ(EnvelopeStateName(kEnvelopeStateRetry), "retry");
  EXPECT_EQ(EnvelopeStateName(kEnvelopeStatePassOn), "pass-on");
  EXPECT_EQ(EnvelopeStateName(kEnvelopeStateReturnServer), "return-server");
  EXPECT_EQ(EnvelopeStateName(1), "1");
  struct Case {
    double seconds;
    const char* age;
  } cases[] = {
      {-5, "0s"}, {0, "0s"}, {0.4, "0s"}, {59, "59s"}, {60, "1m"}, {3599, "59m"},
      {3600, "1h"}, {86399, "23h"}, {86400, "1d"}, {40 * 86400 + 5, "40d"},
  };
  // The division turns seconds into the days FormatAge takes. A fraction of a day need not be
  // exact in binary, so values such as 60 and 3600 also show that the way back does not drop a
  // unit.
  for (const Case& c : cases) EXPECT_EQ(FormatAge(c.seconds / 86400.0), c.age) << c.seconds;
}

using QueueCommandsTest = EnvelopeFixture;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// The first word is the command and the rest are its arguments, so `words` must not be empty. Ages
// are counted to the real clock, which is why the callers leave the AGE column unchecked.
ToolRun RunTool(CMessageStore* store, const std::vector<std::string>& words) {
  std::ostringstream out, err;
  const std::vector<std::string> args(words.begin() + 1, words.end());
  ToolRun run;
  run.status = RunQueueCommand(store, words[0], args, out, err, platform::OleDateNow());
  run.out = out.str();
  run.err = err.str();
  return run;
}

// The row of the listing that names the recipient ("" when none does).
std::string RowOf(const std::string& listing, const std::string& recipient) {
  // Matches the end of a line, because the recipient, or the subject in a box listing, is the last
  // column. The first matching line wins.
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // The size is tested first because the subtraction is unsigned: on a line shorter than the
    // recipient it would wrap round, and compare would throw.
    if (line.size() >= recipient.size() && line.compare(line.size() - recipient.size(), recipient.size(), recipient) == 0)
      return line;
  }
  return "";
}

// Splits at runs of white space, so the padding of the columns does not matter, but a column that
// holds a blank counts as several words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST_F(QueueCommandsTest, ListsRequeuesAndDeletesQueueEnvelopes) {
  const double first = StoreMessage(m_store.get(), "first");
  const double second = StoreMessage(m_store.get(), "second");
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  Held<CMessageEnvelope> retry(m_store.get(), AddEnvelope(m_inBox, first, "bob", "far.test", kEnvelopeStateRetry));
  ASSERT_TRUE(retry);
  retry->SetTries(2);
  ASSERT_EQ(m_inBox->ReplaceEnvelope(retry.get()), 1);
  Held<CMessageEnvelope> waiting(m_store.get(), AddEnvelope(m_outBox, second, "carol", "far.test"));
  ASSERT_TRUE(waiting);
  // The UIDs are kept as text now, since they serve as command words after the envelopes have been
  // moved or deleted.
  const std::string retryUid = std::to_string(retry->GetFolderUID());
  const std::string waitingUid = std::to_string(waiting->GetFolderUID());

  ToolRun run = RunTool(m_store.get(), {"queue"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Words(run.out.substr(0, run.out.find('\n'))),
            (std::vector<std::string>{"QUEUE", "UID", "MESSAGE", "STATE", "TRIES", "AGE", "SIZE", "SENDER", "RECIPIENT"}));
  std::vector<std::string> row = Words(RowOf(run.out, "bob@far.test"));
  ASSERT_EQ(row.size(), 9u) << run.out;
  EXPECT_EQ(row[0], "in");
  EXPECT_EQ(row[1], retryUid);
  EXPECT_EQ(row[2], retry->GetMessageIDAsStr());
  EXPECT_EQ(row[3], "retry");
  EXPECT_EQ(row[4], "2");
  EXPECT_EQ(row[7], "<sender@example.org>");
  row = Words(RowOf(run.out, "carol@far.test"));
  ASSERT_EQ(row.size(), 9u) << run.out;
  EXPECT_EQ(row[0], "out");
  EXPECT_EQ(row[3], "new");
  // The newline in front ties the total to the start of a line; without it "12 envelope(s)" would
  // match as well.
  EXPECT_NE(run.out.find("\n2 envelope(s)\n"), std::string::npos) << run.out;

  // Requeued from the out-box: new mail of the in-box.
  run = RunTool(m_store.get(), {"requeue", "out", waitingUid});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("carol@far.test"), std::string::npos);
  // Looked up by recipient, not by UID: the test assumes nothing about the UID the envelope has in
  // the in-box.
  row = Words(RowOf(RunTool(m_store.get(), {"queue"}).out, "carol@far.test"));
  ASSERT_EQ(row.size(), 9u);
  EXPECT_EQ(row[0], "in");
  EXPECT_EQ(row[3], "new");
  // Requeued in the in-box: its retry state becomes new.
  ASSERT_EQ(RunTool(m_store.get(), {"requeue", "in", retryUid}).status, 0);
  row = Words(RowOf(RunTool(m_store.get(), {"queue"}).out, "bob@far.test"));
  ASSERT_EQ(row.size(), 9u);
  EXPECT_EQ(row[3], "new");

  // Deleted: gone from the queue, and the message with its last envelope.
  run = RunTool(m_store.get(), {"delete-envelope", "in", retryUid});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("the message is deleted"), std::string::npos) << run.out;
  EXPECT_EQ(RowOf(RunTool(m_store.get(), {"queue"}).out, "bob@far.test"), "");
  // Bob's envelope was the only one made for this message, so deleting it must take the message
  // along.
  Held<CMessage> gone(m_store.get(), m_store->FindMessage(first));
  EXPECT_FALSE(gone) << "the message went with its last envelope";

  // Words that cannot be parsed, are missing or are too many give 2; well-formed words that name
  // nothing give 1. The first row parses and gives 1 only because the delete above has already
  // removed that envelope.
  struct Refused {
    std::vector<std::string> words;
    int status;
  } refused[] = {
      {{"delete-envelope", "in", retryUid}, 1},  // already gone
      {{"delete-envelope", "sideways", "1"}, 2},
      {{"delete-envelope", "in", "x"}, 2},
      {{"requeue", "out", "4000000"}, 1},
      {{"requeue", "out"}, 2},
      {{"queue", "extra"}, 2},
      {{"show", "not-an-id"}, 2},
      {{"show", "M7FFFFFF"}, 1},
      {{"box", "nowhere.test", "alice"}, 1},
      {{"unknown"}, -1},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.words[0] + (r.words.size() > 1 ? " " + r.words[1] : ""));
    EXPECT_EQ(RunTool(m_store.get(), r.words).status, r.status);
  }
}

TEST_F(QueueCommandsTest, ShowsAMessageAndListsABoxsMessages) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  Held<CMessageBox> box(m_store.get(), AddBox(domain.get(), "alice", 300));
  ASSERT_TRUE(box);
  // The tab in the subject tells the two outputs apart: show must give it back unchanged, while
  // the box listing must turn it into a blank.
  const double id = StoreMessage(m_store.get(), "hello\tthere");
  ASSERT_NE(id, 0);
  Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(box.get(), id, "alice", "example.org"));
  ASSERT_TRUE(envelope);

  ToolRun run = RunTool(m_store.get(), {"show", envelope->GetMessageIDAsStr()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "From: sender@example.org\r\nSubject: hello\tthere\r\n\r\nbody of hello\tthere\r\n");

  run = RunTool(m_store.get(), {"box", "example.org", "alice"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "box alice@example.org");
  EXPECT_NE(run.out.find("folder (root): 1 message(s), "), std::string::npos) << run.out;
  const std::string row = RowOf(run.out, "hello there");
  ASSERT_NE(row, "") << run.out;
  const std::vector<std::string> words = Words(row);
  // A lower bound, because the subject "hello there" splits into two words.
  ASSERT_GE(words.size(), 6u);
  EXPECT_EQ(words[0], std::to_string(envelope->GetFolderUID()));
  EXPECT_EQ(words[1], envelope->GetMessageIDAsStr());
  EXPECT_EQ(words[4], "<sender@example.org>");
}

}  // namespace
