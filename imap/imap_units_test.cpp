// imap/imap_units_test.cpp - dates, the keyed digest, Base64, encoded
// words, the file layer's lines, folder names, message sets, wildcards,
// and the folder snapshots and \Recent marks of the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/test_folder.h"
#include "imap/imap_args.h"
#include "imap/imap_dates.h"
#include "imap/imap_encoders.h"
#include "imap/imap_file.h"
#include "imap/imap_folder_index.h"
#include "imap/imap_folder_names.h"
#include "imap/imap_session.h"
#include "platform/ole_date.h"

namespace {

TEST(ImapDigest, CramMd5OfRfc2195) {
  EXPECT_EQ(ImapHmacMd5Hex("<1896.697170952@postoffice.reston.mci.net>", "tanstaaftanstaaf"),
            "b913a602c7eda7a495b4e6e7334d3890");
}

TEST(ImapEncoders, Base64) {
  EXPECT_EQ(ImapBase64Encode("abc"), "YWJj");
  std::string bytes;
  ASSERT_TRUE(ImapAuthBase64Decode(ImapBase64Encode("\xff\xfe?"), &bytes));
  EXPECT_EQ(bytes, "\xff\xfe?");
}

TEST(ImapEncoders, AuthenticateResponsesAreBase64AndNothingElse) {
  struct Case {
    const char* name;
    std::string text;
    bool taken;
    std::string bytes;
  };
  const Case cases[] = {
      {"a PLAIN response", "AGFsaWNlAHNlY3JldA==", true, std::string("\0alice\0secret", 13)},
      {"the empty response", "", true, ""},
      {"one pad", "YWI=", true, "ab"},
      {"short of its pads", "YWI", true, "ab"},
      {"junk inside", "AGFsaWNl!!!!AHNlY3JldA==", false, ""},
      {"junk alone", "!!!!", false, ""},
      {"a blank", "YW Jj", false, ""},
      {"the comma of folder names", "YW,j", false, ""},
      {"three pads", "YQ===", false, ""},
      {"a pad inside", "YQ==YWJj", false, ""},
      {"one character over", "YWJjZ", false, ""},
      {"a NUL", std::string("YWJj\0", 5), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "untouched";
    EXPECT_EQ(ImapAuthBase64Decode(c.text, &bytes), c.taken);
    EXPECT_EQ(bytes, c.taken ? c.bytes : std::string("untouched"));
  }
}

struct DateCase {
  const char* text;
  const char* gmt;  // "yyyy-mm-dd hh:mm:ss wd", or "" when not a date
};

TEST(ImapDates, ParseAndMoveToGmt) {
  const DateCase cases[] = {
      {"Mon, 7 Dec 2026 23:30:00 -0500", "2026-12-08 04:30:00 2"},
      {"Sat, 1 Jan 00 01:00:00 +0200", "1999-12-31 23:00:00 5"},
      {"29 Feb 2024 23:00:00 -0200", "2024-03-01 01:00:00 5"},
      {"1 Mar 2000 01:00:00 +0200", "2000-02-29 23:00:00 2"},
      {"1 Mar 1900 01:00:00 +0200", "1900-02-28 23:00:00 3"},
      {"Tue, 1 Jun 2021 12:00:00 EST", "2021-06-01 17:00:00 2"},
      {"Tue, 1 Jun 2021 12:00:00 +0530", "2021-06-01 06:30:00 2"},  // zone minutes kept
      {"Tue, 1 Jun 2021 12:00 -0930", "2021-06-01 21:30:00 2"},
      {"1 Jun 2021 12:00:00 XYZ", "2021-06-01 12:00:00 2"},
      {"31 Feb 2021 12:00:00 +0000", ""},
      {"yesterday", ""},
      {"", ""},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    M5Date date;
    ParseMessageDate(c.text, date);
    ImapTimeParts gmt;
    if (std::string(c.gmt).empty()) {
      EXPECT_EQ(date.month, 0);
      EXPECT_FALSE(DateToGmt(date, gmt));
      continue;
    }
    ASSERT_TRUE(DateToGmt(date, gmt));
    char got[40];
    std::snprintf(got, sizeof got, "%04d-%02d-%02d %02d:%02d:%02d %d", gmt.year, gmt.month, gmt.day, gmt.hour,
                  gmt.minute, gmt.second, gmt.weekday);
    EXPECT_STREQ(got, c.gmt);
  }
}

TEST(ImapDates, ImapDateForms) {
  int64_t t = 0;
  ASSERT_TRUE(ParseImapDate("15-Jun-2000", &t));
  EXPECT_EQ(FormatImapDate(t), "15-Jun-2000");
  ASSERT_TRUE(ParseImapDate("1-jan-1970", &t));
  EXPECT_EQ(t, 0);
  EXPECT_FALSE(ParseImapDate("32-Jan-2000", &t));
  EXPECT_FALSE(ParseImapDate("15-Foo-2000", &t));
  ASSERT_TRUE(ParseImapDateTime("01-Jan-1970 01:00:00 +0100", &t));
  EXPECT_EQ(t, 0);
  ASSERT_TRUE(ParseImapDateTime(" 1-Jan-1970 00:00:00 -0030", &t));
  EXPECT_EQ(t, 1800);
  EXPECT_FALSE(ParseImapDateTime("01-Jan-1970 24:00:00 +0100", &t));
  EXPECT_FALSE(ParseImapDateTime("01-Jan-1970 01:00:00 +0100x", &t));
}

// A listing converts arrival dates hour by hour: each must be what the
// conversion of the date alone gives, in zones with summer time, with
// half-hour changes and with half-hour offsets, across their changes.
TEST(ImapDates, ArrivalDatesAsTheLocalConversionGivesThem) {
  const char* before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  for (const char* zone : {"UTC0", "Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    ImapArrivalDates dates;
    int checked = 0;
    // Two years every 7 minutes and 13 seconds, so every hour of the zone's
    // changes is met at several minutes; a date of 0 and out of range.
    const double first = 44197.0;  // 2021-01-01
    for (double d = first; d < first + 730; d += (7 * 60 + 13) / 86400.0) {
      int64_t want = 0;
      ASSERT_TRUE(platform::OleDateToUnixTime(d, want));
      const int64_t got = dates.UnixOf(d);
      // A local time met twice (when clocks go back) names two instants;
      // the C library's choice between them depends on its earlier calls.
      double gotBack = 0, wantBack = 0;
      const bool bothName = got != want && platform::OleDateFromUnixTime(got, gotBack) &&
                            platform::OleDateFromUnixTime(want, wantBack) && std::abs(gotBack - d) * 86400 < 1 &&
                            std::abs(wantBack - d) * 86400 < 1;
      if (got != want && !bothName) {
        ADD_FAILURE() << "OLE date " << d << ": got " << got << ", want " << want;
        break;
      }
      ++checked;
    }
    EXPECT_GT(checked, 140000);
    EXPECT_EQ(dates.UnixOf(0), 0);
    EXPECT_EQ(dates.UnixOf(platform::kOleDateMax + 10), 0);
  }
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ImapFile, LinesAcrossTheWindow) {
  platform::TestFolder folder;
  // Lines of every ending; one CR LF falls exactly on the 16 KB boundary.
  std::string text = std::string(kFileWindowSize - 1, 'a') + "\r\nb\nc\rd\r\r\ne\r\n\nf";
  text += std::string("g\0h", 3);
  folder.WriteFile("m.txt", text);
  FileObject f;
  FileInit(f, "message file");
  FileSetPath(f, folder.Path("m.txt"));
  ASSERT_EQ(FileOpenText(f, 0), 0);
  std::vector<char> buf(kFileWindowSize * 2);
  ASSERT_EQ(FileReadLine(f, buf.data(), buf.size()), 0);
  EXPECT_EQ(std::string(buf.data()), std::string(kFileWindowSize - 1, 'a'));
  int64_t at = 0;
  FileTell(f, &at);
  EXPECT_EQ(at, kFileWindowSize + 1);
  const char* want[] = {"b", "c", "d", "e", "fg h"};  // CR LF LF swallows the empty line; NUL reads as a blank
  for (const char* w : want) {
    ASSERT_EQ(FileReadLine(f, buf.data(), buf.size()), 0);
    EXPECT_STREQ(buf.data(), w);
  }
  EXPECT_EQ(FileReadLine(f, buf.data(), buf.size()), 1);
  // A short buffer cuts the line; the next read starts at the next line.
  ASSERT_EQ(FileSeek(f, 0), 0);
  char small[4];
  ASSERT_EQ(FileReadLine(f, small, sizeof small), 0);
  EXPECT_STREQ(small, "aaa");
  ASSERT_EQ(FileReadLine(f, small, sizeof small), 0);
  EXPECT_STREQ(small, "b");
  FileClose(f);
}

TEST(ImapFile, LoadAndUnload) {
  platform::TestFolder folder;
  std::string data;
  EXPECT_EQ(LoadFile(nullptr, folder.Path("none"), 2, &data), 1);
  EXPECT_EQ(LoadFile(nullptr, folder.Path("none"), 0, &data), 0);
  ASSERT_EQ(UnloadFile(nullptr, "x\r\ny", folder.Path("f")), 1);
  ASSERT_EQ(LoadFile(nullptr, folder.Path("f"), 0, &data), 1);
  EXPECT_EQ(data, "x\r\ny");
  EXPECT_EQ(UnloadFile(nullptr, "x", folder.Path("no/such/dir/f")), 0);
}

TEST(ImapFolderNames, ModifiedUtf7) {
  struct {
    const char* utf8;
    const char* wire;
  } cases[] = {
      {"Inbox", "Inbox"},
      {"a&b", "a&-b"},
      {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(EncodeFolderName(c.utf8), c.wire);
    std::string back;
    ASSERT_TRUE(DecodeFolderName(c.wire, &back));
    EXPECT_EQ(back, c.utf8);
  }
  std::string out;
  EXPECT_FALSE(DecodeFolderName("&U/BTFw-", &out));  // "/" is not of the alphabet
  EXPECT_FALSE(DecodeFolderName("&Jjo", &out));      // unterminated
}

// A stored name that is not UTF-8 is shown as Latin-1, the whole name, and
// its shown name leads back to its bytes; UTF-8 names stay as they are.
TEST(ImapFolderNames, NamesThatAreNotUtf8AreShownAsLatinOneAndFoundAgain) {
  struct {
    const char* stored;
    const char* shown;
    const char* wire;
  } cases[] = {
      {"Entw\xfcrfe", "Entw\xc3\xbcrfe", "Entw&APw-rfe"},
      // a name with a UTF-8 sequence and a stray byte: the whole name as Latin-1
      {"\xc3\xbc\xfc", "\xc3\x83\xc2\xbc\xc3\xbc", "&AMMAvAD8-"},
      // each name of a path on its own
      {"\xc3\x9c" "ber/Men\xfc", "\xc3\x9c" "ber/Men\xc3\xbc", "&ANw-ber/Men&APw-"},
      {"Caf\xe9 & Bar", "Caf\xc3\xa9 & Bar", "Caf&AOk- &- Bar"},
      {"\xff", "\xc3\xbf", "&AP8-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(ShownFolderPath(c.stored), c.shown);
    EXPECT_EQ(EncodeFolderName(c.stored), c.wire);
    std::string decoded;
    ASSERT_TRUE(DecodeFolderName(c.wire, &decoded));
    EXPECT_EQ(decoded, c.shown);
    // Each name of the path back to the bytes stored.
    std::string shown = c.shown;
    std::string stored = c.stored;
    for (size_t from = 0, storedFrom = 0; from <= shown.size();) {
      size_t end = shown.find('/', from);
      if (end == std::string::npos) end = shown.size();
      size_t storedEnd = stored.find('/', storedFrom);
      if (storedEnd == std::string::npos) storedEnd = stored.size();
      const std::string name = shown.substr(from, end - from);
      const std::string want = stored.substr(storedFrom, storedEnd - storedFrom);
      // A UTF-8 name is found as it is shown; another by its Latin-1 bytes.
      std::string bytes;
      if (name != want) {
        ASSERT_TRUE(LatinOneFolderName(name, &bytes)) << name;
        EXPECT_EQ(bytes, want);
      }
      from = end + 1;
      storedFrom = storedEnd + 1;
    }
  }
  std::string bytes;
  EXPECT_FALSE(LatinOneFolderName("Inbox", &bytes));                // nothing past ASCII
  EXPECT_FALSE(LatinOneFolderName("\xe6\x97\xa5", &bytes));          // a character past 255
  EXPECT_FALSE(LatinOneFolderName("\xc3\x83\xc2\xbc", &bytes));      // its bytes would be UTF-8 ("\xc3\xbc")
  EXPECT_FALSE(LatinOneFolderName("\xfc", &bytes));                  // not UTF-8 itself
}

TEST(ImapArgs, Wildcards) {
  struct {
    const char* name;
    const char* pattern;
    bool want;
  } cases[] = {
      {"INBOX/Sent", "INBOX/%", true},   {"INBOX/Sent/Old", "INBOX/%", false}, {"Inbox", "*box", true},
      {"Outbox", "*box", true},          {"Inbox/Outbox", "*box", true},       {"Inbox/Outbox", "%box", false},
      {"a/b/c", "*", true},              {"a/b", "%", false},                  {"abc", "a%c", true},
      {"abcbc", "a*bc", true},           {"Drafts", "d*", true},               {"x", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
    EXPECT_EQ(WildcardMatches(c.name, c.pattern), c.want);
  }
}

TEST(ImapArgs, MessageSets) {
  ImapSession s;
  s.messages.resize(4);  // messages 1..3 with UIDs 10, 11, 50
  s.messages[1].uid = 10;
  s.messages[2].uid = 11;
  s.messages[3].uid = 50;
  struct {
    const char* set;
    bool uid;
    const char* marks;  // marks of 1..3, or the reply
  } cases[] = {
      {"1", false, "100"},
      {"4:2", false, "BAD Message number (4) invalid.  Selected mailbox contains 3 messages."},
      {"2:3", false, "011"},
      {"3:2", false, "011"},
      {"1,3", false, "101"},
      {"*", false, "001"},
      {"0:3", false, "BAD Invalid message number (0)"},
      {"5", false, "BAD Message number (5) invalid.  Selected mailbox contains 3 messages."},
      {"1;2", false, "BAD Invalid character (';') in message-set argument"},
      {"x", false, "BAD Invalid message-set element:  x"},
      {"100:*", true, "001"},
      {"10:11", true, "110"},
      {"12:49", true, "000"},
      {"1:*", true, "111"},
      {"0", true, "BAD Invalid UID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    s.reply.clear();
    std::string got;
    if (ParseMessageSet(s, c.set, c.uid)) {
      for (size_t n = 1; n < 4; ++n) got += s.messages[n].mark ? '1' : '0';
    } else {
      got = s.reply;
    }
    EXPECT_EQ(got, c.marks);
  }
  // A UID set on an empty folder selects nothing and is no error.
  ImapSession empty;
  EXPECT_EQ(ParseMessageSet(empty, "1:*", true), 1);
  EXPECT_EQ(ParseMessageSet(empty, "*", true), 1);
  // One message: no plural.
  ImapSession one;
  one.messages.resize(2);
  EXPECT_EQ(ParseMessageSet(one, "2", false), 0);
  EXPECT_EQ(one.reply, "BAD Message number (2) invalid.  Selected mailbox contains 1 message.");
}

TEST(ImapArgs, FlagListsAndUidSets) {
  EXPECT_EQ(FlagListText(kImapSeen | kImapDeleted), "(\\Deleted \\Seen)");
  EXPECT_EQ(FlagListText(0), "()");
  ImapSession s;
  ImapArg list;
  list.kind = kArgList;
  list.list.push_back({kArgAtom, "\\SEEN", {}});
  list.list.push_back({kArgAtom, "\\flagged", {}});
  uint16_t mask = 0;
  ASSERT_EQ(ParseFlagList(s, list, &mask), 1);
  EXPECT_EQ(mask, kImapSeen | kImapFlagged);
  list.list.push_back({kArgAtom, "\\Junk", {}});
  EXPECT_EQ(ParseFlagList(s, list, &mask), 0);
  EXPECT_EQ(s.error, "Unknown flag:  \\Junk");
  EXPECT_TRUE(s.bad);
  EXPECT_EQ(UidSetText({1, 2, 3, 5}), "1:3,5");
}

}  // namespace

// The folder snapshots of the process: made once per stamp and shared, a
// later stamp makes a new one, an older stamp takes the newer one.
TEST(ImapFolderIndex, SnapshotsAreMadeOncePerStampAndShared) {
  const ImapFolderKey key{"/index-test/", 42};
  int builds = 0;
  const auto build = [&] {
    ++builds;
    auto made = std::make_shared<ImapFolderSnapshot>();
    made->entries.push_back({static_cast<uint32_t>(builds), 0, 0, 0, 0});
    return made;
  };
  auto first = ImapFolderSnapshotAt(key, 10, build);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->stamp, 10u);
  EXPECT_EQ(ImapFolderSnapshotAt(key, 10, build), first);
  EXPECT_EQ(builds, 1);
  auto second = ImapFolderSnapshotAt(key, 12, build);
  EXPECT_NE(second, first);
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(ImapFolderSnapshotAt(key, 11, build), second);  // as fresh as asked for
  EXPECT_EQ(builds, 2);
  EXPECT_NE(ImapFolderSnapshotAt(ImapFolderKey{"/index-test/", 43}, 12, build), second);
  EXPECT_EQ(ImapFolderSnapshotAt(key, 13, [] { return std::shared_ptr<ImapFolderSnapshot>(); }), nullptr);
  EXPECT_EQ(ImapFolderSnapshotAt(key, 12, build), second);  // a failed build keeps the one before
  // Other folders' snapshots push it out only beyond the kept count.
  for (int i = 0; i < static_cast<int>(kKeptSnapshots) + 2; ++i)
    ImapFolderSnapshotAt(ImapFolderKey{"/index-test/", 100.0 + i}, 1, build);
  std::weak_ptr<const ImapFolderSnapshot> gone = second;
  second.reset();
  first.reset();
  EXPECT_TRUE(gone.expired());
}

// A snapshot found to lack a message that is there is forgotten: the next
// look builds anew at the same stamp; forgetting an older one changes
// nothing.
TEST(ImapFolderIndex, AForgottenSnapshotIsBuiltAgainAtTheSameStamp) {
  const ImapFolderKey key{"/forget-test/", 7};
  int builds = 0;
  const auto build = [&] {
    ++builds;
    return std::make_shared<ImapFolderSnapshot>();
  };
  auto flawed = ImapFolderSnapshotAt(key, 5, build);
  ASSERT_TRUE(flawed);
  ImapForgetSnapshot(key, flawed);
  auto again = ImapFolderSnapshotAt(key, 5, build);
  EXPECT_NE(again, flawed);
  EXPECT_EQ(builds, 2);
  ImapForgetSnapshot(key, flawed);  // no longer the latest: kept is kept
  EXPECT_EQ(ImapFolderSnapshotAt(key, 5, build), again);
  EXPECT_EQ(builds, 2);
  ImapForgetSnapshot(ImapFolderKey{"/forget-test/", 8}, again);  // a folder never seen
}

// \Recent marks: a claim gives the mark before it and keeps the new one in
// the user's file; looking claims nothing.
TEST(ImapFolderIndex, RecentMarksAreClaimedOnceAndKept) {
  platform::TestFolder folder;
  const ImapFolderKey key{"/recent-test/", 0x2A};
  EXPECT_EQ(ImapRecentMark(key, folder.Root()), 0u);
  EXPECT_EQ(ImapClaimRecent(key, folder.Root(), 5), 0u);
  EXPECT_EQ(ImapClaimRecent(key, folder.Root(), 5), 5u);
  EXPECT_EQ(ImapClaimRecent(key, folder.Root(), 3), 5u);  // never back
  EXPECT_EQ(ImapRecentMark(key, folder.Root()), 5u);
  EXPECT_EQ(platform::ReadAll(folder.Path("RECENT")), "000002A 5\r\n");
}
