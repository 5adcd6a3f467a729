// Tests of the list digests over a real store: collecting posted mail in
// the work folder, the state file byte for byte, the schedule as a table,
// issues with the built-in and the list's own templates (python's email
// package reads them), the numbers of successive issues, and what an issue
// asks of the list engine.
#include "processing/list_digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/common/le_bytes.h"
#include "core/server_log.h"
#include "platform/ole_date.h"
#include "platform/test_folder.h"
#include "processing/list_engine.h"
#include "processing/no_auto_response_list.h"
#include "processing/router_test_env.h"
#include "processing/template_vars.h"
#include "protocols/message_header.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/ml_members.h"
#include "store/storage_provider.h"

namespace {

using Lines = std::vector<std::string>;

// The 24 bytes of a state file.
std::string StateBytes(uint32_t issue, double date) {
  // Built here field by field rather than with the digest code's own writer, so a change of layout
  // there shows as a difference: 4 bytes of issue number, 4 of zero, then the same date twice at 8
  // bytes each, 24 in all.
  std::string out;
  AppendLe32(out, issue);
  AppendLe32(out, 0);
  AppendLeDouble(out, date);
  AppendLeDouble(out, date);
  return out;
}

// Each test starts with a list box "news" that keeps digests and a clock fixed at a known moment.
// The helpers fetch the box anew from the store on each call, so a test sees what was really
// stored and not what an object still in memory holds.
class DigestTest : public RouterTestEnv {
 protected:
  void SetUp() override {
    RouterTestEnv::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so without this check the lines
    // below would go on with a store that may not exist.
    if (HasFatalFailure()) return;
    // Registers ListDigestIssueOf as a source for the templates, which is where "$DIGEST_ISSUE$"
    // gets the number that the expected texts contain.
    SetTemplateBoxSources({{}, ListDigestIssueOf});
    SetClock(OleDate(2024, 3, 6, 12, 0));  // a Wednesday
    m_list = NewList("news");
  }
  void TearDown() override {
    // The clock function holds a pointer to this fixture, so it has to be taken away before the
    // fixture is destroyed.
    SetComposerClock({});
    SetTemplateBoxSources({});
    RouterTestEnv::TearDown();
  }

  void SetClock(double date) {
    m_now = date;
    // m_now is read each time the clock is asked, not when it is set. The date passes through an
    // integer Unix time, so fractions of a second are lost on the way.
    SetComposerClock([this] {
      int64_t unixTime = 0;
      EXPECT_TRUE(platform::OleDateToUnixTime(m_now, unixTime));
      return unixTime;
    });
  }
  // A list that keeps digests.
  double NewList(const std::string& name) {
    const double id = AddBox("home.test", name, kBoxTypeList);
    Change(id, [](CListMessageBox& list) { list.SetDigestsStatus(1); });
    return id;
  }
  template <typename Step>
  void Change(double id, Step step) {
    // The step changes the box object that FindBox gave, and ReplaceBox then puts it in the store.
    // An ASSERT that fails here ends only this helper; the calling test runs on.
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    ASSERT_TRUE(box);
    step(static_cast<CListMessageBox&>(*box));
    ASSERT_EQ(m_store->ReplaceBox(box.get()), 1);
  }
  // Runs the step on the list box as the store has it now.
  template <typename Step>
  auto WithList(double id, Step step) {
    // No ReplaceBox follows, so this suits steps that only read the box or whose effect lies in
    // folders and files. It checks with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    EXPECT_TRUE(box);
    return step(static_cast<CListMessageBox&>(*box));
  }

  // A posting handed to the digest as the list engine does, its message
  // open or closed; ListDigestAdd's result.
  int Post(double list, const std::string& subject, const std::string& body = "Text\r\n",
           const std::string& headers = "", bool isOpen = false) {
    // The Date field is always 11:00 while the clock usually stands at 12:00, so an expected text
    // shows whether the sender's date or the time of collecting was used.
    const double id = StoreMessage("news@home.test",
                                   "From: <ann@far.test>\r\nDate: Wed, 6 Mar 2024 11:00:00 +0000\r\nSubject: " +
                                       subject + "\r\n" + headers,
                                   body);
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    EXPECT_TRUE(message);
    if (!message) return 0;
    if (isOpen) {
      EXPECT_EQ(message->Open(), 1);
    }
    const int rc = WithList(list, [&](CListMessageBox& box) { return ListDigestAdd(*m_store, box, *message); });
    // ListDigestAdd may close only a message it opened itself, so one handed over open must still
    // be open here.
    if (isOpen) {
      EXPECT_EQ(message->IsOpen(), 1);
      message->Close();
    }
    return rc;
  }
  // The envelopes of the work folder: recipient, date, and the message's
  // header and body; nothing when there is no folder.
  struct Collected {
    std::string to;
    double created = 0;
    std::string header, body;
  };
  // No folder and an empty folder are told apart: the first gives nullopt, the second an empty
  // vector. Tests that dereference the result directly rely on the folder having been made by an
  // earlier posting.
  std::optional<std::vector<Collected>> WorkFolder(double list) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(list));
    StoreHold<CMessageFolder> folder(m_store.get(), box->FindFolder(std::string(kDigestFolderName)));
    if (!folder) return std::nullopt;
    std::vector<Collected> out;
    StoreHold<CMessageEnvelope> envelope(m_store.get(), folder->GetFirstEnvelope());
    if (!envelope) return out;
    do {
      Collected c{envelope->GetInternetEmailAddress(), envelope->GetCreateDate(), "", ""};
      StoreHold<CMessage> message(envelope.get(), envelope->GetMessageA());
      // An envelope whose message is gone still counts as collected, with header and body left
      // empty.
      if (message) {
        c.header = message->Header().GetEnvelope();
        c.body = platform::ReadAll(message->GetPath());
      }
      out.push_back(c);
    } while (folder->GetNextEnvelope(envelope.get()));
    return out;
  }

  // Builds an issue, closes and stores it; its id (0: none).
  double Build(double list) {
    // ListDigestBuild hands over a message that is still open and belongs to the caller, so it is
    // closed before it is added and the hold gives it back. The work folder is not emptied: a
    // second Build without ListDigestEmpty would take the same messages again under the next
    // number.
    StoreHold<CMessage> issue(m_store.get(),
                              WithList(list, [&](CListMessageBox& box) { return ListDigestBuild(*m_store, box); }));
    if (!issue) return 0;
    issue->Close();
    EXPECT_EQ(m_store->AddMessage(issue.get()), 1);
    return issue->GetMessageID();
  }
  // The issue's text part as the store decodes it.
  std::string IssueText(double id) {
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    EXPECT_TRUE(message);
    if (!message) return {};
    CMemDataSource text;
    EXPECT_EQ(message->GetMessageBodyText(text, "text/plain"), kMimeOk);
    std::string out;
    text.GetCString(out);
    return out;
  }
  // What python's email package reads in the stored issue.
  Lines PythonRead(double id) { return PythonReport(id, "processing/testdata/digest_report.py"); }
  std::string StatePath(double list) {
    return WithList(list, [](CListMessageBox& box) { return ListDigestStatePath(box); });
  }

  double m_list = 0;
};

TEST_F(DigestTest, PostingsAreCollectedInTheWorkFolder) {
  // The folder is made by the first posting, so a list that has had none must show nullopt and not
  // an empty folder.
  EXPECT_FALSE(WorkFolder(m_list));
  ASSERT_EQ(Post(m_list, "one", "first text\r\n"), 1);
  // The folder is a system folder of the list box.
  {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(m_list));
    StoreHold<CMessageFolder> folder(m_store.get(), box->FindFolder(std::string(kDigestFolderName)));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->GetItemType(), kFolderTypeSystem);
    EXPECT_EQ(folder->GetAttributes(), kFolderAttributeSystem);
    EXPECT_EQ(folder->GetParentID(), m_list);
  }
  // A message still open from its writing is read from its start and left
  // open.
  SetClock(m_now + 1.0 / 24);
  ASSERT_EQ(Post(m_list, "two", "second text\r\n", "X-Extra: 1\r\n", true), 1);
  const auto collected = WorkFolder(m_list);
  ASSERT_TRUE(collected);
  ASSERT_EQ(collected->size(), 2u);
  EXPECT_EQ((*collected)[0].to, "news@home.test");
  EXPECT_EQ((*collected)[0].created, OleDate(2024, 3, 6, 12, 0));
  EXPECT_EQ((*collected)[0].body, "first text\r\n");
  EXPECT_NE((*collected)[0].header.find("Subject: one\r\n"), std::string::npos);
  EXPECT_EQ((*collected)[1].created, OleDate(2024, 3, 6, 13, 0));
  EXPECT_EQ((*collected)[1].body, "second text\r\n");
  EXPECT_NE((*collected)[1].header.find("X-Extra: 1\r\n"), std::string::npos);
  // A posted copy still being written (as the list engine hands it over,
  // before it is closed) is collected whole and stays writable.
  {
    // This message is never added to the store before it is collected. The copy reads it from the
    // start to the end, so the next write has to land after "third text" and not over it; the file
    // read back below proves both lines are there in order.
    StoreHold<CMessage> post(m_store.get(), m_store->NewMessage());
    ASSERT_TRUE(post);
    ASSERT_EQ(post->Create(), 1);
    post->Header() = std::string("Subject: three\r\n\r\n");
    ASSERT_EQ(post->Write(std::string("third text\r\n")), 1);
    EXPECT_EQ(WithList(m_list, [&](CListMessageBox& box) { return ListDigestAdd(*m_store, box, *post); }), 1);
    ASSERT_EQ(post->Write(std::string("more\r\n")), 1);
    post->Close();
    EXPECT_EQ(platform::ReadAll(post->GetPath()), "third text\r\nmore\r\n");
  }
  const auto third = WorkFolder(m_list);
  ASSERT_EQ(third->size(), 3u);
  // The copy holds what had been written when it was collected, so the later "more" line is
  // missing from it.
  EXPECT_EQ((*third)[2].body, "third text\r\n");
  EXPECT_NE((*third)[2].header.find("Subject: three\r\n"), std::string::npos);
  // Collecting numbers no issue.
  EXPECT_FALSE(std::filesystem::exists(StatePath(m_list)));
}

TEST_F(DigestTest, TheStateFileAdvancesByteForByte) {
  // Without a value in before there is no state file at all. The bytes expected afterwards are
  // always the new issue number and the date now, followed by tail.
  struct Case {
    const char* name;
    std::optional<std::string> before;
    double now;
    uint32_t issue;
    std::string tail;  // bytes after the state, kept
  };
  // In the second case 2024 is not earlier than 2024, so 7 becomes 8. In the third 2023 is
  // earlier, so 52 is set to 0 and then raised to 1. The short file does give issue 5, but its
  // missing date reads as 0, which is a day in 1899, so it restarts at 1 as well. The tail stays
  // because only the first 24 bytes are overwritten.
  const Case cases[] = {
      {"a new file is issue 1", std::nullopt, OleDate(2024, 3, 6, 12, 0), 1, ""},
      {"the same year counts on", StateBytes(7, OleDate(2024, 2, 1, 8, 30)), OleDate(2024, 3, 6, 12, 0), 8, ""},
      {"the first advance of a new year is issue 1", StateBytes(52, OleDate(2023, 12, 29, 18, 0)),
       OleDate(2024, 1, 2, 9, 0), 1, ""},
      {"a short file reads as zeros", std::string("\x05\x00", 2), OleDate(2024, 3, 6, 12, 0), 1, ""},
      {"what follows the state stays", StateBytes(2, OleDate(2024, 3, 1, 0, 0)) + "tail", OleDate(2024, 3, 6, 12, 0),
       3, "tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = StatePath(m_list);
    // Every case uses the same list and so the same path; the file of the case before must go, or
    // the new-file case would count on from it.
    std::filesystem::remove(path);
    if (c.before) {
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the digest code opens the file.
      std::ofstream(path, std::ios::binary) << *c.before;
    }
    SetClock(c.now);
    EXPECT_EQ(WithList(m_list, [](CListMessageBox& box) { return ListDigestStateSave(box); }), c.issue);
    EXPECT_EQ(platform::ReadAll(path), StateBytes(c.issue, c.now) + c.tail);
    EXPECT_EQ(WithList(m_list, [](CListMessageBox& box) { return ListDigestStateLoad(box); }), c.issue);
  }
  // A state that cannot be opened gives 0 and is not written.
  const std::string path = StatePath(m_list);
  std::filesystem::remove(path);
  // A directory at the path makes the open fail with something other than a missing file, so the
  // code must not try to create one and must report 0.
  std::filesystem::create_directory(path);
  EXPECT_EQ(WithList(m_list, [](CListMessageBox& box) { return ListDigestStateSave(box); }), 0u);
  EXPECT_EQ(WithList(m_list, [](CListMessageBox& box) { return ListDigestStateLoad(box); }), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(DigestTest, TheScheduleSaysWhenAnIssueIsDue) {
  // OLE dates count in days, so an hour is 1/24 and a minute 1/1440.
  constexpr double kHour = 1.0 / 24;
  const double wednesday = OleDate(2024, 3, 6, 12, 0);
  const double sunday = OleDate(2024, 3, 10, 12, 0);
  struct Case {
    const char* name;
    int days;  // bit 0 Sunday .. bit 6 Saturday
    int onNumber, number, onOldest;
    double age;
    int atTime;
    double timeOfDay;
    int waiting;        // messages; the first is `oldest` days old, the others new
    double oldest;
    double now;
    int due;
  };
  // A time of day is an OLE date on day zero, 30 December 1899. Only its hour and minute are
  // compared with the clock.
  const double noon = OleDate(1899, 12, 30, 12, 0);
  const double halfPast = OleDate(1899, 12, 30, 12, 30);
  // 0x7F enables all seven days and 0x7E all but Sunday, which is bit 0. With a count wanted, four
  // of five waiting ends the check at once, so the matching time of day does not help. With
  // nothing posted there is no folder, and 12:10 is then due by a time of 12:00. That time holds
  // from its minute to the end of the hour: 12:30 is due, 11:59 and 13:00 are not. An age of two
  // hours is met by three hours and not by one and a half.
  const Case cases[] = {
      {"no weekday enabled", 0, 1, 1, 0, 0, 1, noon, 3, 0, wednesday, 0},
      {"Sunday cleared on a Sunday, all else set", 0x7E, 1, 1, 1, 0, 1, noon, 3, kHour, sunday, 0},
      {"five wanted and four waiting, even at the time of day", 0x7F, 1, 5, 0, 0, 1, noon, 4, 0, wednesday, 0},
      {"five wanted and five waiting", 0x7F, 1, 5, 0, 0, 0, 0, 5, 0, wednesday, 1},
      {"a count without any message leaves it to the time of day", 0x7F, 1, 5, 0, 0, 1, noon, 0, 0,
       wednesday + 10.0 / 1440, 1},
      {"the oldest is older than the age", 0x7F, 0, 0, 1, 2 * kHour, 0, 0, 2, 3 * kHour, wednesday, 1},
      {"the hours of the age count", 0x7F, 0, 0, 1, 2 * kHour, 0, 0, 2, 1.5 * kHour, wednesday, 0},
      {"too young, then the time of day", 0x7F, 0, 0, 1, 2 * kHour, 1, noon, 1, kHour, wednesday + 0.5 * kHour, 1},
      {"the time of day itself", 0x7F, 0, 0, 0, 0, 1, noon, 0, 0, wednesday, 1},
      {"the minute before", 0x7F, 0, 0, 0, 0, 1, noon, 0, 0, wednesday - 1.0 / 1440, 0},
      {"the next hour", 0x7F, 0, 0, 0, 0, 1, noon, 0, 0, wednesday + kHour, 0},
      {"an earlier minute of the hour", 0x7F, 0, 0, 0, 0, 1, halfPast, 0, 0, wednesday + 10.0 / 1440, 0},
      {"nothing set", 0x7F, 0, 0, 0, 0, 0, 0, 3, 0, wednesday, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A list of its own for each case keeps the messages and settings of the earlier ones out of
    // the count.
    const double list = NewList("s" + std::to_string(n++));
    Change(list, [&](CListMessageBox& box) {
      // Shifts the day's bit down to the lowest place: 0x7E gives 0 for day 0 and 1 for days 1 to
      // 6.
      for (int day = 0; day < 7; ++day) box.SetDigestDayStatus(day, (c.days >> day) & 1);
      box.SetSendOnNumberStatus(c.onNumber);
      box.SetNumberDigestMessages(c.number);
      box.SetSendOnOldestStatus(c.onOldest);
      box.SetAgeOldestMessage(c.age);
      box.SetSendAtTimeStatus(c.atTime);
      box.SetDigestTimeOfDay(c.timeOfDay);
    });
    for (int i = 0; i < c.waiting; ++i) {
      // The envelope is dated by the clock at the time of collecting, so the first message is made
      // old by setting the clock back. The clock returns to the case's own time before the
      // schedule is asked.
      SetClock(i == 0 ? c.now - c.oldest : c.now);
      ASSERT_EQ(Post(list, "m" + std::to_string(i)), 1);
    }
    SetClock(c.now);
    EXPECT_EQ(WithList(list, [](CListMessageBox& box) { return ListDigestIsDue(box); }), c.due);
  }
}

TEST_F(DigestTest, AnIssueHasItsTopicsAndEntriesInTheBuiltInLayout) {
  Change(m_list, [](CListMessageBox& box) { box.SetAddListNameToSubjectStatus(1); });
  ASSERT_EQ(Post(m_list, "First", "one\r\n"), 1);
  ASSERT_EQ(Post(m_list, "[ news ] Second", "two\r\n"), 1);
  // The third carries an attachment, which the issue leaves out.
  ASSERT_EQ(Post(m_list, "Third",
                 "--b\r\nContent-Type: text/plain\r\n\r\nthree\r\n--b\r\nContent-Type: application/octet-stream\r\n"
                 "Content-Disposition: attachment; filename=\"x.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                 "U0VDUkVUQllURVM=\r\n--b--\r\n",
                 "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"),
            1);
  const double id = Build(m_list);
  ASSERT_NE(id, 0);
  // Two line ends come before the date: one that ListDigestBuild puts in front of each entry, and
  // the blank line after the template's "#" lines. The "#" lines themselves do not appear in the
  // issue.
  const std::string entryHead = "\r\n\r\nDate: Wed, 6 Mar 2024 11:00:00 +0000\r\nFrom: <ann@far.test>\r\nSubject: ";
  const std::string entryTail = "\r\n\r\n\r\n------------------------------\r\n\r\n";
  // The second topic was "\t2) [ news ] Second". The tag of nine characters is found at position 4
  // and cut together with the blank before it, which leaves "\t2)Second"; the entry below keeps
  // the full subject. "three" has no line end of its own because in MIME the line end before a
  // boundary belongs to the boundary.
  const std::string want =
      "\r\nVolume: 2024 Issue: 1 for the news ( news@home.test ) mailing list\r\n\r\nTopics include:\r\n\r\n"
      "\t1) First\r\n\t2)Second\r\n\t3) Third\r\n"
      "\r\n" + std::string(70, '-') + "\r\n\r\n" +
      entryHead + "First\r\n\r\none\r\n" + entryTail +
      entryHead + "[ news ] Second\r\n\r\ntwo\r\n" + entryTail +
      entryHead + "Third\r\n\r\nthree" + entryTail;
  EXPECT_EQ(IssueText(id), want);
  const std::string stored = platform::ReadAll(Export(id));
  // Looks for the attachment in its encoded form as well as by name, since the stored issue would
  // carry it encoded.
  EXPECT_EQ(stored.find("U0VDUkVUQllURVM"), std::string::npos);
  EXPECT_EQ(stored.find("x.bin"), std::string::npos);
  const Lines read = PythonRead(id);
  // Checked first, because the slices below would run past the end of a shorter report.
  ASSERT_GE(read.size(), 8u);
  EXPECT_EQ(Lines(read.begin(), read.begin() + 8),
            (Lines{"type text/plain", "from news@home.test", "to news@home.test",
                   "subject Digest Volume: 2024 Issue: 1 for the news - 03/06/2024 12:00:00 ",
                   "auto-submitted auto-generated", "parts text/plain", "defects 0", "text"}));
  // The report has seven lines about the header and structure, then "text", so the body starts at
  // index 8, each line after "| ". A body of fewer than eight lines gives a shorter slice and a
  // readable mismatch.
  EXPECT_EQ(Lines(read.begin() + 8, read.begin() + std::min<size_t>(read.size(), 16)),
            (Lines{"| ", "| Volume: 2024 Issue: 1 for the news ( news@home.test ) mailing list", "| ",
                   "| Topics include:", "| ", "| \t1) First", "| \t2)Second", "| \t3) Third"}));
}

TEST_F(DigestTest, TheListsOwnTemplatesAndTheNumbersOfSuccessiveIssues) {
  // Both templates are kept by the list without a ReplaceBox, and the issues below are built from
  // a box fetched anew.
  ASSERT_TRUE(WithList(m_list, [](CListMessageBox& box) {
    return box.SetPreamble("Digest $DIGEST_ISSUE$ of $LIST_NAME$ ($DIGEST_VOLUME$)\r\nHello members\r\n") &&
           box.SetBody("== $SUBJECT$ ==\r\n$BODY$\r\n");
  }));
  struct Case {
    const char* name;
    double date;
    std::vector<std::string> subjects;
    std::string subject;
  };
  // Each issue takes the next number; the first of a new year is 1.
  const Case cases[] = {
      {"the first issue", OleDate(2024, 3, 6, 12, 0), {"a", "b"}, "Digest 1 of news (2024)"},
      {"the second", OleDate(2024, 3, 7, 12, 0), {"c"}, "Digest 2 of news (2024)"},
      {"the third", OleDate(2024, 12, 31, 23, 0), {"d"}, "Digest 3 of news (2024)"},
      {"the first of the new year", OleDate(2025, 1, 1, 0, 30), {"e"}, "Digest 1 of news (2025)"},
  };
  // The last two issues are only an hour and a half apart, yet the number goes from 3 back to 1:
  // the calendar year decides, not the time that has passed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetClock(c.date);
    std::string topics, entries;
    int number = 0;
    for (const std::string& subject : c.subjects) {
      ASSERT_EQ(Post(m_list, subject, subject + " text\r\n"), 1);
      topics += "\t" + std::to_string(++number) + ") " + subject + "\r\n";
      entries += "\r\n== " + subject + " ==\r\n" + subject + " text\r\n\r\n";
    }
    const double id = Build(m_list);
    ASSERT_NE(id, 0);
    // The preamble's first line became the subject, so the text starts at its second line. One
    // line end follows the preamble, and each entry starts with one that the template does not
    // contain.
    EXPECT_EQ(IssueText(id), "Hello members\r\n\r\n" + topics + "\r\n" + std::string(70, '-') + "\r\n\r\n" + entries);
    const Lines read = PythonRead(id);
    ASSERT_GE(read.size(), 4u);
    EXPECT_EQ(read[3], "subject " + c.subject);
    // Without this the next issue would repeat these messages, as building leaves them in place.
    // The folder itself stays, so the size below can be read.
    EXPECT_TRUE(WithList(m_list, [this](CListMessageBox& box) { return ListDigestEmpty(*m_store, box); }));
    EXPECT_EQ(WorkFolder(m_list)->size(), 0u);
  }
  // An empty or missing folder makes no issue and keeps the number.
  EXPECT_EQ(Build(m_list), 0);
  EXPECT_EQ(Build(NewList("quiet")), 0);
  EXPECT_EQ(WithList(m_list, [](CListMessageBox& box) { return ListDigestStateLoad(box); }), 1u);
}

TEST_F(DigestTest, TheShippedTemplatesLayAnIssueOutAsTheBuiltInTexts) {
  // The files shipped beside the program, as a text editor keeps them
  // (lines ending in LF), read as a list's own templates would be.
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  // Must hold before the next line, as a string cannot be made from a null pointer.
  ASSERT_NE(source, nullptr);
  const std::string shipped = std::string(source) + "/processing/templates/";
  const std::string preamble = platform::ReadAll(shipped + "PDIGEST.tpl");
  const std::string entry = platform::ReadAll(shipped + "DDIGEST.tpl");
  ASSERT_FALSE(preamble.empty());
  ASSERT_FALSE(entry.empty());
  ASSERT_EQ(Post(m_list, "First", "one\r\n"), 1);
  ASSERT_EQ(Post(m_list, "Second", "two\r\n"), 1);
  const double builtIn = Build(m_list);
  ASSERT_NE(builtIn, 0);
  // The same two messages are posted again after this, so the second issue can differ from the
  // first only through its templates and its number.
  ASSERT_TRUE(WithList(m_list, [this](CListMessageBox& box) { return ListDigestEmpty(*m_store, box); }));
  ASSERT_TRUE(WithList(m_list, [&](CListMessageBox& box) { return box.SetPreamble(preamble) && box.SetBody(entry); }));
  ASSERT_EQ(Post(m_list, "First", "one\r\n"), 1);
  ASSERT_EQ(Post(m_list, "Second", "two\r\n"), 1);
  const double fromFiles = Build(m_list);
  ASSERT_NE(fromFiles, 0);
  // The same issue but for its number.
  std::string want = IssueText(builtIn);
  // The subject line is not part of the text, so the first match is the "Volume" line of the
  // preamble. The nine characters replaced are the whole of "Issue: 1 ", with its closing blank.
  const std::size_t number = want.find("Issue: 1 ");
  ASSERT_NE(number, std::string::npos);
  want.replace(number, 9, "Issue: 2 ");
  EXPECT_EQ(IssueText(fromFiles), want);
  const Lines read = PythonRead(fromFiles);
  ASSERT_GE(read.size(), 4u);
  EXPECT_EQ(read[3], "subject Digest Volume: 2024 Issue: 2 for the news - 03/06/2024 12:00:00 ");
}

TEST_F(DigestTest, ADueIssueGoesToTheListEngine) {
  // The due message is written at protocol level, so the level is raised for LogHas to find it;
  // the setting counts only after LogLoadConfig has read it.
  WriteNumber("General", "EventLevel", kLogProtocol);
  LogLoadConfig();
  struct Case {
    const char* name;
    int digests, allDays, format, membersOpen;
    int posted;      // the result and the issues handed over
    bool kept;       // the collected message stays for the next pass
  };
  // The last case differs from all the others: no issue is made for format 2, but the collected
  // message is thrown away all the same. In the cases that keep it, the check ended before the
  // folder was touched.
  const Case cases[] = {
      {"due: posted and the folder emptied", 1, 1, 1, 1, 1, false},
      {"format 0 is posted too", 1, 1, 0, 1, 1, false},
      {"not due", 1, 0, 1, 1, 0, true},
      {"no digests", 0, 1, 1, 1, 0, true},
      {"the members cannot be opened", 1, 1, 1, 0, 0, true},
      {"another format: no issue, the folder emptied", 1, 1, 2, 1, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double list = NewList("d" + std::to_string(n++));
    Change(list, [&](CListMessageBox& box) {
      box.SetDigestsStatus(c.digests);
      for (int day = 0; day < 7; ++day) box.SetDigestDayStatus(day, c.allDays);
      box.SetSendOnNumberStatus(1);
      // One message is enough, so only the weekday flags and the digest status decide whether the
      // single posting is due.
      box.SetNumberDigestMessages(1);
      box.SetDigestFormat(c.format);
    });
    ASSERT_EQ(Post(list, "only"), 1);
    int opened = 0;
    std::vector<std::string> subjects;
    ListIssuePost post;
    post.openMembers = [&] {
      ++opened;
      return c.membersOpen;
    };
    // Does the part of the list engine that matters here: it closes the issue, stores it and
    // reports success. It must not release the message, since ListDigestSendIssue still holds it.
    // The returned 1 is what lets the folder be emptied.
    post.post = [&](CMessage& issue) {
      subjects.push_back(issue.GetFromInternetHeader("Subject:"));
      issue.Close();
      EXPECT_EQ(m_store->AddMessage(&issue), 1);
      return 1;
    };
    EXPECT_EQ(WithList(list, [&](CListMessageBox& box) { return ListDigestSendIssue(*m_store, box, post); }),
              c.posted);
    EXPECT_EQ(subjects.size(), static_cast<size_t>(c.posted));
    if (c.posted) {
      // Each list has a state file of its own, so every case that posts starts at issue 1.
      EXPECT_NE(subjects[0].find("Issue: 1 for the d"), std::string::npos) << subjects[0];
    }
    EXPECT_EQ(WorkFolder(list)->size(), c.kept ? 1u : 0u);
    // The members are opened only after the list keeps digests and an issue is due, so the other
    // cases must show no call. The format is looked at later, so format 2 still opens them once.
    const bool due = c.digests && c.allDays;
    EXPECT_EQ(opened, due ? 1 : 0);
    // n was already raised when the list was named, hence n - 1.
    EXPECT_EQ(LogHas("A digest issue of the list d" + std::to_string(n - 1) + "@home.test is due"), due);
  }
}

// An issue that cannot be made or queued loses nothing: the collected
// messages stay, the number is given back, the failure is logged, and the
// next due time sends the issue with every message and that number.
TEST_F(DigestTest, AnIssueThatFailsIsSentWholeAtTheNextDueTime) {
  WriteNumber("General", "EventLevel", kLogProtocol);
  LogLoadConfig();
  struct Case {
    const char* name;
    bool storeFails;  // no message can be made in the store
    bool postFails;   // the list engine cannot queue the issue
    const char* logged;
  };
  const Case cases[] = {
      {"the issue cannot be made", true, false, "could not be built; its 3 message(s) wait for the next due time"},
      {"the issue cannot be queued", false, true, "could not be queued; its 3 message(s) wait for the next due time"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(n++);
    const double list = NewList(name);
    Change(list, [](CListMessageBox& box) {
      for (int day = 0; day < 7; ++day) box.SetDigestDayStatus(day, 1);
      box.SetSendOnNumberStatus(1);
      // Three are wanted and three are posted, so the issue is due at once and stays due for the
      // second attempt, with no change of the clock.
      box.SetNumberDigestMessages(3);
      box.SetDigestFormat(1);
    });
    for (const char* subject : {"one", "two", "three"}) ASSERT_EQ(Post(list, subject), 1);
    // A copy outside the table, captured by reference, so the same callback can fail on the first
    // attempt and succeed on the second.
    bool postFails = c.postFails;
    std::vector<double> issues;
    ListIssuePost post;
    post.openMembers = [] { return 1; };
    post.post = [&](CMessage& issue) {
      if (postFails) {
        // An issue that was not stored has to be discarded by the callback; the digest code only
        // releases it.
        issue.Discard();
        return 0;
      }
      issue.Close();
      EXPECT_EQ(m_store->AddMessage(&issue), 1);
      issues.push_back(issue.GetMessageID());
      return 1;
    };
    const auto send = [&] {
      return WithList(list, [&](CListMessageBox& box) { return ListDigestSendIssue(*m_store, box, post); });
    };
    // The store's spool folder is put aside (a file takes its place) while
    // the issue is made.
    const std::string spool = m_spool + "stg0";
    // ListDigestBuild advances the number before it makes the message, so this failure comes when
    // the state file already says 1. That makes it a test of giving the number back as well.
    if (c.storeFails) {
      std::filesystem::rename(spool, spool + ".aside");
      m_folder.WriteFile("stg0", "in the way");
    }
    TheLogControl().Clear();
    EXPECT_EQ(send(), 0);
    if (c.storeFails) {
      // The file has to go first, as a folder cannot be renamed onto a file.
      std::filesystem::remove(spool);
      std::filesystem::rename(spool + ".aside", spool);
    }
    postFails = false;
    EXPECT_TRUE(LogHas("The digest issue of " + name + "@home.test " + c.logged));
    ASSERT_EQ(WorkFolder(list)->size(), 3u) << "every message waits";
    // There was no state file before the attempt, which counts as a state of zeros. Those zeros
    // are written back, so the number reads as 0 and the next issue is 1 again.
    EXPECT_EQ(WithList(list, [](CListMessageBox& box) { return ListDigestStateLoad(box); }), 0u)
        << "the number is given back";
    EXPECT_TRUE(issues.empty());

    // Nothing was posted in between, so this attempt works only if all three messages were kept.
    EXPECT_EQ(send(), 1);
    ASSERT_EQ(issues.size(), 1u);
    const std::string text = IssueText(issues[0]);
    EXPECT_NE(text.find("Issue: 1 for the " + name), std::string::npos) << text;
    EXPECT_NE(text.find("\t1) one\r\n\t2) two\r\n\t3) three\r\n"), std::string::npos) << text;
    EXPECT_EQ(WorkFolder(list)->size(), 0u);
    EXPECT_TRUE(LogHas("The digest issue 1 of " + name + "@home.test is queued with 3 message(s)"));
  }
}

// The digests in routing passes: the list engine collects what is posted
// and sends the issue when the schedule says so.
class DigestPassTest : public DigestTest {
 protected:
  void SetUp() override {
    DigestTest::SetUp();
    if (HasFatalFailure()) return;
    RouterHooks hooks;
    // Runs the list engine's distribution in each routing pass, so these tests go through the real
    // callers of ListDigestAdd and ListDigestSendIssue instead of the callbacks used above.
    hooks.routeListBoxes = [](CMessageStore& store) {
      CNoAutoResponseList noReply;
      noReply.Load();
      ListServerDistribute(store, noReply);
    };
    SetRouterHooks(hooks);
  }
  // Format 0 makes a member who gets each posting, 1 one who gets issues. The list must already
  // have a member provider, or there is no member store to update.
  void AddMember(const std::string& address, uint8_t digestFormat) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(m_list));
    StoreHold<CMLMembers> members(m_store.get(), static_cast<CListMessageBox&>(*box).GetMemberProvider());
    ASSERT_TRUE(members);
    CMLMember member;
    CAddress parsed;
    ASSERT_EQ(parsed.SetInternetEmailAddress(address, 1), 1);
    member.SetAddress(parsed);
    member.SetDigestFormat(digestFormat);
    ASSERT_NE(members->Update(member), 0);
  }
  // The list's mail waiting for delivery: "recipient|subject".
  Lines Outgoing() {
    Lines out;
    for (const Placed& p : All()) {
      if (p.where == "out" || p.where == "in") out.push_back(p.to + "|" + p.subject);
    }
    // Sorted, so that the comparisons do not depend on the order in which the envelopes were
    // placed.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(DigestPassTest, AnIssueIsSentOnItsScheduleToTheMembersOfDigests) {
  Change(m_list, [](CListMessageBox& box) {
    ASSERT_EQ(box.SetMemberProvider(kMemberStoreTable), 1);
    for (int day = 0; day < 7; ++day) box.SetDigestDayStatus(day, 1);
    box.SetSendOnNumberStatus(1);
    // The first pass collects one message, which is below two, so only the single copy goes out.
    // The second pass collects before it checks the schedule, so the posting that completes the
    // count is already in the issue sent by that same pass.
    box.SetNumberDigestMessages(2);
    box.SetDigestFormat(1);
  });
  AddMember("single@far.test", 0);
  AddMember("digest@far.test", 1);
  // The first posting reaches the member of single messages only; no issue
  // is due with one message waiting.
  const std::string subject = "Digest Volume: 2024 Issue: 1 for the news - 03/06/2024 12:00:00 ";
  Queue("news@home.test", "kim@else.test", "Opening");
  Pass();
  EXPECT_EQ(Outgoing(), (Lines{"single@far.test|Opening"}));
  EXPECT_EQ(WorkFolder(m_list)->size(), 1u);
  // The second makes two: the issue goes to the member of digests.
  Queue("news@home.test", "lou@else.test", "Follow-up");
  Pass();
  // (The stored header field has no trailing blank.)
  const std::string field = subject.substr(0, subject.size() - 1);
  EXPECT_EQ(Outgoing(), (Lines{"digest@far.test|" + field, "single@far.test|Follow-up", "single@far.test|Opening"}));
  EXPECT_EQ(WorkFolder(m_list)->size(), 0u);
  double issueId = 0;
  // The issue is found through the envelope to the digest member, as its id is not known here.
  for (const Placed& p : All()) {
    if (p.to == "digest@far.test") issueId = p.messageId;
  }
  const Lines read = PythonRead(issueId);
  ASSERT_GE(read.size(), 15u);
  EXPECT_EQ(read[3], "subject " + subject);
  EXPECT_EQ(Lines(read.begin() + 13, read.begin() + 15), (Lines{"| \t1) Opening", "| \t2) Follow-up"}));
  // Nothing more is due.
  Pass();
  // The folder was emptied by the issue, and a count of 0 is not due, so another pass adds nothing
  // to the three envelopes.
  EXPECT_EQ(Outgoing().size(), 3u);
}

}  // namespace
