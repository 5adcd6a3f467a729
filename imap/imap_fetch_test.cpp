// imap/imap_fetch_test.cpp - FETCH goldens (BODYSTRUCTURE and ENVELOPE),
// the order of items and \Seen, and SEARCH, through real sessions (also
// two on one folder, answered from the process's header cache).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "imap/imap_header_cache.h"
#include "platform/test_folder.h"
#include "imap/imap_test_env.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_folder.h"
#include "store/message_store.h"
#include "store/message_text.h"
#include "store/store_hold.h"

namespace {

// Sends a command and gives every line up to the tagged one.
std::string Exchange(ImapTestClient& c, const std::string& tag, const std::string& command) {
  c.Send(tag + " " + command + "\r\n");
  return c.ReadUntilTagged(tag);
}

std::string Append(ImapTestClient& c, const std::string& folder, const std::string& date, const std::string& bytes) {
  c.Send("A APPEND " + folder + " \"" + date + "\" {" + std::to_string(bytes.size()) + "+}\r\n" + bytes + "\r\n");
  return c.ReadUntilTagged("A");
}

std::string File(const std::string& name) {
  return platform::ReadAll(std::string(std::getenv("CORVANE_SOURCE_DIR")) + "/imap/testdata/" + name);
}

TEST(ImapFetch, BodyStructureAndEnvelopeGoldens) {
  ImapTestClient c;
  ASSERT_TRUE(c.Login());
  ASSERT_NE(Exchange(c, "C", "CREATE Goldens").find("C OK"), std::string::npos);
  for (const char* name : {"plain.eml", "attachment.eml", "rfc822.eml", "empty_body.eml"})
    ASSERT_NE(Append(c, "Goldens", "01-Jan-2021 10:00:00 +0000", File(name)).find("A OK [APPENDUID"), std::string::npos);
  ASSERT_NE(Exchange(c, "S", "SELECT Goldens").find("S OK [READ-WRITE]"), std::string::npos);
  const char* want[] = {
      "* 1 FETCH (ENVELOPE (\"Mon, 7 Dec 2026 23:30:00 -0500\" \"Plain text\" ((\"John Smith\" NIL \"john\" "
      "\"example.org\")) ((\"John Smith\" NIL \"john\" \"example.org\")) ((\"John Smith\" NIL \"john\" "
      "\"example.org\")) ((NIL NIL \"demo\" \"example.test\")) NIL NIL NIL \"<plain@example.org>\") BODYSTRUCTURE "
      "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 20 2 NIL NIL NIL NIL))",
      "* 2 FETCH (ENVELOPE (\"Tue, 8 Dec 2026 10:00:00 +0100\" \"=?iso-8859-1?q?caf=E9?= with attachment\" "
      "((\"Smith, John\" NIL \"john\" \"example.org\")) ((\"Smith, John\" NIL \"john\" \"example.org\")) "
      "((\"Smith, John\" NIL \"john\" \"example.org\")) ((NIL NIL \"demo\" \"example.test\")(\"Jane\" NIL \"jane\" "
      "\"example.org\")) NIL NIL NIL \"<att@example.org>\") BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" "
      "\"utf-8\") NIL NIL \"7bit\" 20 1 NIL NIL NIL NIL)(\"application\" \"octet-stream\" (\"name\" \"data.bin\") NIL "
      "NIL \"base64\" 44 NIL (\"attachment\" (\"filename\" \"data.bin\")) NIL NIL) \"mixed\" (\"boundary\" \"XYZ\") "
      "NIL NIL NIL))",
      "* 3 FETCH (ENVELOPE (\"Fri, 1 Jan 2021 10:00:00 +0000\" \"forwarded\" ((NIL NIL \"a\" \"example.org\")) "
      "((NIL NIL \"a\" \"example.org\")) ((NIL NIL \"a\" \"example.org\")) ((NIL NIL \"b\" \"example.org\")) NIL "
      "NIL NIL NIL) BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 10 1 NIL NIL NIL "
      "NIL)(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 237 (NIL \"inner message\" ((NIL NIL \"c\" \"example.org\")) "
      "((NIL NIL \"c\" \"example.org\")) ((NIL NIL \"c\" \"example.org\")) ((NIL NIL \"d\" \"example.org\")) NIL NIL "
      "NIL NIL) ((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 11 1 NIL NIL NIL NIL)(\"text\" "
      "\"html\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 12 1 NIL NIL NIL NIL) \"alternative\" (\"boundary\" "
      "\"B2\") NIL NIL NIL) 15 NIL NIL NIL NIL) \"mixed\" (\"boundary\" \"B1\") NIL NIL NIL))",
      "* 4 FETCH (ENVELOPE (\"Fri, 1 Jan 2021 10:00:00 +0000\" \"empty body\" ((NIL NIL \"a\" \"example.org\")) "
      "((NIL NIL \"a\" \"example.org\")) ((NIL NIL \"a\" \"example.org\")) NIL NIL NIL NIL NIL) BODYSTRUCTURE "
      "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0 NIL NIL NIL NIL))",
  };
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const std::string got = Exchange(c, "F", "FETCH " + std::to_string(n) + " (ENVELOPE BODYSTRUCTURE)");
    EXPECT_EQ(got.substr(0, got.find('\n')), want[n - 1]);
  }
  // UID first, FLAGS last; BODY[] sets \Seen and reports it, BODY.PEEK[] does not.
  std::string got = Exchange(c, "F", "FETCH 1 (FLAGS RFC822.SIZE UID BODY.PEEK[HEADER.FIELDS (Subject)])");
  EXPECT_NE(got.find("* 1 FETCH (UID "), std::string::npos) << got;
  EXPECT_NE(got.find("RFC822.SIZE " + std::to_string(File("plain.eml").size())), std::string::npos) << got;
  // This session is the first to see the messages: they are \Recent here.
  EXPECT_NE(got.find(" FLAGS (\\Recent))"), std::string::npos) << got;
  EXPECT_GT(got.find(" FLAGS (\\Recent))"), got.find("BODY[HEADER.FIELDS")) << got;
  got = Exchange(c, "F", "FETCH 1 (BODY[]<0.10>)");
  EXPECT_NE(got.find("BODY[]<0> {10}"), std::string::npos) << got;
  EXPECT_NE(got.find("FLAGS (\\Recent \\Seen))"), std::string::npos) << got;
  got = Exchange(c, "F", "FETCH 2 BODY[2]");
  EXPECT_NE(got.find("BODY[2] {44}"), std::string::npos) << got;
  got = Exchange(c, "F", "FETCH 3 (BODY.PEEK[2.1] BODY.PEEK[2.HEADER.FIELDS (SUBJECT)])");
  EXPECT_NE(got.find("BODY[2.1] {11}"), std::string::npos) << got;
  EXPECT_NE(got.find("Subject: inner message"), std::string::npos) << got;
  EXPECT_EQ(Exchange(c, "F", "FETCH 1 (BODY[]<5.0>)").substr(0, 6), "F BAD ");
  EXPECT_EQ(Exchange(c, "F", "FETCH 1 (FOO)").substr(0, 6), "F BAD ");
  EXPECT_NE(Exchange(c, "F", "FETCH 1 BODY.PEEK[1]<100.10>").find("BODY[1]<100> \"\""), std::string::npos);
  Exchange(c, "X", "CLOSE");
}

struct SearchCase {
  const char* program;
  const char* want;  // the untagged SEARCH line
};

void ExpectSearches(ImapTestClient& c, const std::vector<SearchCase>& cases) {
  for (const SearchCase& cs : cases) {
    SCOPED_TRACE(cs.program);
    const std::string got = Exchange(c, "Q", std::string("SEARCH ") + cs.program);
    EXPECT_EQ(got.substr(0, got.find('\n')), cs.want);
  }
}

TEST(ImapSearch, KeysDatesAndSets) {
  ImapTestClient c;
  ASSERT_TRUE(c.Login());
  ASSERT_NE(Exchange(c, "C", "CREATE Searches").find("C OK"), std::string::npos);
  const auto msg = [](const char* from, const char* subject, const char* date) {
    return std::string("From: ") + from + "\r\nSubject: " + subject + "\r\nDate: " + date + "\r\n\r\nbody " + subject +
           "\r\n";
  };
  std::cerr << Append(c, "Searches", "14-Jun-2000 23:59:59 +0000", msg("John Smith <js@x.org>", "one", "14 Jun 2000 12:00 +0000"));
  Append(c, "Searches", "15-Jun-2000 00:00:00 +0000", msg("Ann <ann@x.org>", "about smith", "15 Jun 2000 23:30 -0200"));
  Append(c, "Searches", "16-Jun-2000 00:00:00 +0000", msg("Bob <bob@x.org>", "three", "16 Jun 2000 00:00 +0000"));
  const std::string selected = Exchange(c, "S", "SELECT Searches");
  ASSERT_NE(selected.find("S OK"), std::string::npos) << selected << Exchange(c, "L", "LIST \"\" *")
                                                      << Exchange(c, "L", "STATUS Searches (MESSAGES)");
  Exchange(c, "T", "STORE 1 +FLAGS (\\Seen)");
  Exchange(c, "T", "STORE 3 +FLAGS (\\Flagged)");
  const std::vector<SearchCase> cases = {
      {"ALL", "* SEARCH 1 2 3"},
      {"SINCE 15-Jun-2000", "* SEARCH 2 3"},
      {"BEFORE 15-Jun-2000", "* SEARCH 1"},
      {"ON 15-Jun-2000", "* SEARCH 2"},
      // The Date field's own day, its time and zone disregarded: 23:30
      // -0200 is the 15th there (the 16th in GMT).
      {"SENTON 16-Jun-2000", "* SEARCH 3"},
      {"SENTON 15-Jun-2000", "* SEARCH 2"},
      {"SENTSINCE 15-Jun-2000", "* SEARCH 2 3"},
      {"SENTBEFORE 15-Jun-2000", "* SEARCH 1"},
      {"FROM smith", "* SEARCH 1"},
      {"SUBJECT smith", "* SEARCH 2"},
      {"TEXT SMITH", "* SEARCH 1 2"},
      {"BODY three", "* SEARCH 3"},
      {"OR SEEN FLAGGED", "* SEARCH 1 3"},
      {"NOT SEEN", "* SEARCH 2 3"},
      {"(SEEN UNFLAGGED)", "* SEARCH 1"},
      {"2:*", "* SEARCH 2 3"},
      {"KEYWORD x", "* SEARCH"},
      {"UNKEYWORD x", "* SEARCH 1 2 3"},
      {"LARGER 1000", "* SEARCH"},
      {"HEADER Subject about", "* SEARCH 2"},
  };
  ExpectSearches(c, cases);
  EXPECT_EQ(Exchange(c, "Q", "SEARCH FOO"), "Q BAD SEARCH command has unrecognized key:  FOO\n");
  EXPECT_EQ(Exchange(c, "Q", "SEARCH CHARSET UTF-8 ALL"),
            "Q NO [BADCHARSET (US-ASCII)] This server does not support searches with alternate character sets\n");
  const std::string uids = Exchange(c, "Q", "UID SEARCH 1:*");
  EXPECT_EQ(uids.rfind("* SEARCH ", 0), 0u) << uids;
  Exchange(c, "X", "CLOSE");
}

// Header keys read the stored header's fields: folded values unfolded,
// encoded words decoded, names without regard to case, nothing after the
// empty line, LF-only lines as well as CR LF.
TEST(ImapSearch, HeaderKeysReadTheFieldsOfTheHeader) {
  ImapTestClient c;
  ASSERT_TRUE(c.Login());
  ASSERT_NE(Exchange(c, "C", "CREATE HeaderKeys").find("C OK"), std::string::npos);
  const char* const messages[] = {
      "From: Ann <ann@x.org>\r\nSubject: =?US-ASCII?Q?hidden_word?=\r\nX-Tag: alpha\r\n beta\r\n"
      "x-lower: Mixed Case\r\n\r\nX-Tag: gamma\r\nSubject: inbody\r\n",
      "From: Bob <bob@x.org>\nSubject: plain\nX-Tag: delta\n\tepsilon\n\nbody\n",
      "From: Cy <cy@x.org>\r\nSubject: other\r\nX-Tagged: alpha\r\n\r\nbody\r\n",
  };
  for (const char* m : messages) Append(c, "HeaderKeys", "14-Jun-2000 23:59:59 +0000", m);
  ASSERT_NE(Exchange(c, "S", "SELECT HeaderKeys").find("S OK"), std::string::npos);
  const std::vector<SearchCase> cases = {
      {"HEADER X-Tag \"alpha beta\"", "* SEARCH 1"},
      {"HEADER X-Tag epsilon", "* SEARCH 2"},
      {"HEADER X-Tag gamma", "* SEARCH"},
      {"SUBJECT inbody", "* SEARCH"},
      {"SUBJECT \"hidden word\"", "* SEARCH 1"},
      {"HEADER x-LOWER \"mixed case\"", "* SEARCH 1"},
      {"HEADER X-Tag \"\"", "* SEARCH 1 2"},
      {"HEADER Subject o", "* SEARCH 1 3"},
      {"OR FROM bob HEADER X-Tag alpha", "* SEARCH 1 2"},
      {"TEXT epsilon", "* SEARCH 2"},
      {"NOT HEADER X-Tag alpha", "* SEARCH 2 3"},
  };
  ExpectSearches(c, cases);
  Exchange(c, "X", "CLOSE");
}

std::string SearchLine(ImapTestClient& c, const std::string& program) {
  const std::string got = Exchange(c, "Q", "SEARCH " + program);
  return got.substr(0, got.find('\n'));
}

// The process's cache keeps what it reads at once for the test, and its
// settle time is put back after.
class NoSettleTime {
 public:
  NoSettleTime() { ImapHeaderCache::Shared().SetSettleTime(0); }
  ~NoSettleTime() { ImapHeaderCache::Shared().SetSettleTime(ImapHeaderCache::kSettleNs); }
  NoSettleTime(const NoSettleTime&) = delete;
  NoSettleTime& operator=(const NoSettleTime&) = delete;
};

// The stored header file holding `marker`, of the newest message holding it.
std::string HeaderFileWith(const std::string& marker) {
  // The newest message's (the store's file names grow with the id: "M"
  // and hex digits), whatever order the folders list them in.
  std::string found, stem;
  for (const auto& f : std::filesystem::recursive_directory_iterator(ImapTestStoreFolder())) {
    if (f.path().extension() != ".hdr") continue;
    const std::string name = f.path().stem().string();
    if (!found.empty() && (name.size() < stem.size() || (name.size() == stem.size() && name < stem))) continue;
    if (platform::ReadAll(f.path().string()).find(marker) == std::string::npos) continue;
    found = f.path().string();
    stem = name;
  }
  return found;
}

TEST(ImapSearchCache, ASecondSessionsSearchIsAnsweredFromTheCacheWithTheSameAnswers) {
  NoSettleTime noSettle;
  ImapTestClient a, b;
  ASSERT_TRUE(a.Login());
  ASSERT_TRUE(b.Login());
  ASSERT_NE(Exchange(a, "C", "CREATE CachedSearch").find("C OK"), std::string::npos);
  const auto append = [&](ImapTestClient& c, const std::string& subject, const std::string& from) {
    const std::string m = "From: " + from + "\r\nSubject: " + subject + "\r\nX-Folded: one\r\n two\r\n\r\nbody\r\n";
    c.Send("A APPEND CachedSearch {" + std::to_string(m.size()) + "+}\r\n" + m + "\r\n");
    return c.ReadUntilTagged("A").find("A OK") != std::string::npos;
  };
  ASSERT_TRUE(append(a, "=?US-ASCII?Q?cached_alpha?=", "Ann <ann@x.org>"));
  ASSERT_TRUE(append(a, "cached beta", "Bob <bob@x.org>"));
  ASSERT_TRUE(append(a, "cached gamma", "=?US-ASCII?Q?Cy_Smith?= <cy@x.org>"));
  ASSERT_NE(Exchange(a, "S", "SELECT CachedSearch").find("S OK"), std::string::npos);
  ASSERT_NE(Exchange(b, "S", "SELECT CachedSearch").find("S OK"), std::string::npos);
  struct Case {
    const char* program;
    const char* want;
  };
  const Case cases[] = {
      {"SUBJECT cached", "* SEARCH 1 2 3"},
      {"SUBJECT \"cached alpha\"", "* SEARCH 1"},
      {"HEADER X-Folded \"one two\"", "* SEARCH 1 2 3"},
      {"FROM smith", "* SEARCH 3"},
      {"OR FROM bob SUBJECT gamma", "* SEARCH 2 3"},
      {"NOT HEADER Subject beta", "* SEARCH 1 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(SearchLine(a, c.program), c.want);
  }
  // The other session's searches open no header file: every read is a hit.
  const ImapHeaderCache::Counts before = ImapHeaderCache::Shared().Tally();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(SearchLine(b, c.program), c.want);
  }
  const ImapHeaderCache::Counts after = ImapHeaderCache::Shared().Tally();
  EXPECT_EQ(after.hits - before.hits, 3u * std::size(cases));
  EXPECT_EQ(after.checks - before.checks, 0u) << "nor looks at one";
  EXPECT_EQ(after.misses - before.misses, 0u);
  EXPECT_EQ(after.stale - before.stale, 0u);

  // Between two searches another session expunges one message and appends
  // one: the new one is found, the expunged one not.
  Exchange(b, "T", "STORE 2 +FLAGS.SILENT (\\Deleted)");
  ASSERT_NE(Exchange(b, "E", "EXPUNGE").find("E OK"), std::string::npos);
  ASSERT_TRUE(append(b, "cached delta", "Di <di@x.org>"));
  Exchange(a, "N", "NOOP");
  Exchange(b, "N", "NOOP");
  for (ImapTestClient* c : {&a, &b}) {
    EXPECT_EQ(SearchLine(*c, "SUBJECT cached"), "* SEARCH 1 2 3");
    EXPECT_EQ(SearchLine(*c, "SUBJECT delta"), "* SEARCH 3");
    EXPECT_EQ(SearchLine(*c, "SUBJECT beta"), "* SEARCH");
    EXPECT_EQ(SearchLine(*c, "FROM bob"), "* SEARCH");
  }

  // A stored header rewritten in place (as an inbound rule's re-encoding
  // does) is read again: its new field is found, its old one not.
  const std::string path = HeaderFileWith("cached gamma");
  ASSERT_FALSE(path.empty());
  std::string header = platform::ReadAll(path);
  header.replace(header.find("cached gamma"), 12, "cached rewritten gamma");
  {
    // In place (truncated, the same file), as the store rewrites a header.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << header;
    ASSERT_TRUE(out.good());
  }
  for (ImapTestClient* c : {&a, &b}) {
    EXPECT_EQ(SearchLine(*c, "SUBJECT rewritten"), "* SEARCH 2");
    EXPECT_EQ(SearchLine(*c, "SUBJECT \"cached gamma\""), "* SEARCH");
  }
  Exchange(a, "X", "CLOSE");
  Exchange(b, "X", "CLOSE");
}

// The listing items a client fetches come from the header file and what is
// kept of the message: the same bytes as when the message's text is read
// with them, in the first FETCH, in later ones answered from the cache,
// and in another session's; a header rewritten in place and a body
// replaced are read again.
// Stores messages into the demo box's folder with their header and body
// files as given (as an earlier version stored them, or with bytes APPEND
// refuses); their ids.
std::vector<double> StoreAsGiven(const std::string& folderName,
                                 const std::vector<std::pair<std::string, std::string>>& texts) {
  std::vector<double> ids;
  StoreRootHold root = OpenStoreRoot(ImapTestStoreFolder());
  CMessageStore* store = root.get();
  EXPECT_NE(store, nullptr);
  if (store == nullptr) return ids;
  StoreHold<CMessageBox> box(store, store->FindBox("demo", "example.test"));
  StoreHold<CMessageFolder> folder(store, box ? box->FindFolder(folderName) : nullptr);
  EXPECT_TRUE(folder);
  if (!folder) return ids;
  for (const auto& [header, body] : texts) {
    StoreHold<CMessage> message(store, store->NewMessage());
    EXPECT_TRUE(message);
    if (!message) break;
    message->Header() = header;
    EXPECT_EQ(message->Create(), 1);
    EXPECT_EQ(message->Write(body), 1);
    message->Close();
    EXPECT_EQ(store->AddMessage(message.get()), 1);
    StoreHold<CMessageEnvelope> envelope(store, folder->NewEnvelope(message.get()));
    EXPECT_TRUE(envelope);
    if (!envelope) break;
    envelope->SetAddress(*box->GetAddress());
    EXPECT_EQ(folder->AddEnvelope(envelope.get()), 1);
    ids.push_back(message->GetMessageID());
  }
  return ids;
}

// Texts an earlier version stored as they came (bare line ends, no empty
// line after the header, no last line end) are sent as stored, and
// RFC822.SIZE is the BODY[] literal's size; after the store completed them
// (a POP3 retrieval does), both are the completed text's, also in a
// session that read them before, and in a listing whose sizes the header
// cache keeps.
TEST(ImapFetch, AnOlderTextsSizeIsWhatBodyGivesBeforeAndAfterItIsCompleted) {
  NoSettleTime noSettle;
  ImapTestClient c;
  ASSERT_TRUE(c.Login());
  ASSERT_NE(Exchange(c, "C", "CREATE Older").find("C OK"), std::string::npos);
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"Subject: bare\nFrom: a@example.org\n", "x\ny"},
      {"Subject: no empty line\r\n", "last line"},
      {"Subject: kept\r\n\r\n", "whole\r\n"},
      {"Subject: body alone\r\n\r\n", "no end"},
  };
  const std::vector<double> ids = StoreAsGiven("Older", texts);
  ASSERT_EQ(ids.size(), texts.size());
  ImapTestClient kept;
  ASSERT_TRUE(kept.Login());
  ASSERT_NE(Exchange(kept, "S", "EXAMINE Older").find("S OK"), std::string::npos);
  const auto check = [&](ImapTestClient& d, const std::string& tag, const std::vector<std::string>& want) {
    const std::string got = Exchange(d, tag, "FETCH 1:* (RFC822.SIZE BODY.PEEK[])");
    const std::string sizes = Exchange(d, tag, "FETCH 1:* (RFC822.SIZE)");
    // Twice: the second answered from the sizes the cache keeps.
    Exchange(d, tag, "FETCH 1:* (RFC822.SIZE ENVELOPE)");
    const std::string listed = Exchange(d, tag, "FETCH 1:* (RFC822.SIZE ENVELOPE)");
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(tag + " " + std::to_string(i + 1));
      // (The client gives each line without its CR.)
      std::string lines = want[i];
      for (size_t at; (at = lines.find("\r\n")) != std::string::npos;) lines.erase(at, 1);
      const std::string size = std::to_string(want[i].size());
      const std::string n = std::to_string(i + 1);
      EXPECT_NE(got.find("* " + n + " FETCH (RFC822.SIZE " + size + " BODY[] {" + size + "}\n" + lines + ")"),
                std::string::npos)
          << got;
      EXPECT_NE(sizes.find("* " + n + " FETCH (RFC822.SIZE " + size + ")"), std::string::npos) << sizes;
      EXPECT_NE(listed.find("* " + n + " FETCH (RFC822.SIZE " + size + " ENVELOPE ("), std::string::npos) << listed;
    }
  };
  const auto fresh = [&](const std::string& tag, const std::vector<std::string>& want) {
    ImapTestClient d;
    ASSERT_TRUE(d.Login());
    ASSERT_NE(Exchange(d, "S", "EXAMINE Older").find("S OK"), std::string::npos);
    check(d, tag, want);
  };
  std::vector<std::string> stored;
  for (const auto& [header, body] : texts) stored.push_back(header + body);
  fresh("F", stored);
  check(kept, "K", stored);
  const std::vector<std::string> completed = {"Subject: bare\nFrom: a@example.org\n\r\nx\ny\r\n",
                                              "Subject: no empty line\r\n\r\nlast line\r\n",
                                              "Subject: kept\r\n\r\nwhole\r\n",
                                              "Subject: body alone\r\n\r\nno end\r\n"};
  {
    StoreRootHold root = OpenStoreRoot(ImapTestStoreFolder());
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(root->CompleteMessageText(ids[i]), static_cast<double>(completed[i].size()));
    }
  }
  fresh("G", completed);
  // The session that read the older texts (the last of them still its
  // copy) gives the completed ones, their sizes too.
  check(kept, "L", completed);
}

// A NUL cannot go in a literal (RFC 3501: CHAR8): each is sent as a blank,
// and every size and offset is the stored text's.
TEST(ImapFetch, ANulIsSentAsABlankAndEverySizeIsWhatIsSent) {
  ImapTestClient c;
  ASSERT_TRUE(c.Login());
  ASSERT_NE(Exchange(c, "C", "CREATE Nul").find("C OK"), std::string::npos);
  const std::string header = std::string("Subject: n\0l\r\nContent-Type: text/plain\r\n\r\n", 42);
  const std::string body = std::string("before\0after\r\n\0\r\n", 17);
  ASSERT_EQ(StoreAsGiven("Nul", {{header, body}}).size(), 1u);
  ASSERT_NE(Exchange(c, "S", "EXAMINE Nul").find("S OK"), std::string::npos);
  const std::string got =
      Exchange(c, "F", "FETCH 1 (RFC822.SIZE BODY.PEEK[] BODY.PEEK[TEXT] BODY.PEEK[TEXT]<4.5> BODY.PEEK[1] "
                       "BODY.PEEK[HEADER] RFC822.HEADER BODYSTRUCTURE ENVELOPE)");
  EXPECT_EQ(got.find('\0'), std::string::npos) << "a NUL was sent";
  const std::string size = std::to_string(header.size() + body.size());
  const std::string sentHeader = "Subject: n l\nContent-Type: text/plain\n\n";
  const std::string sentBody = "before after\n \n";
  for (const std::string& want :
       {"RFC822.SIZE " + size + " BODY[] {" + size + "}\n" + sentHeader + sentBody,
        "BODY[TEXT] {17}\n" + sentBody, std::string("BODY[TEXT]<4> {5}\nre af"), "BODY[1] {17}\n" + sentBody,
        "BODY[HEADER] {42}\n" + sentHeader, "RFC822.HEADER {42}\n" + sentHeader,
        std::string("\"7bit\" 17 2 NIL NIL NIL NIL) "), std::string("{3}\nn l")}) {
    EXPECT_NE(got.find(want), std::string::npos) << "want " << want << "\ngot " << got;
  }
  // The same from the header files the process keeps.
  const std::string listed = Exchange(c, "F", "FETCH 1 (RFC822.SIZE BODY.PEEK[HEADER] ENVELOPE)");
  EXPECT_EQ(listed.find('\0'), std::string::npos) << "a NUL was sent";
  EXPECT_NE(listed.find("RFC822.SIZE " + size + " BODY[HEADER] {42}\n" + sentHeader), std::string::npos) << listed;
}

// SEARCH looks in what FETCH shows: a stored NUL is the blank sent for it,
// in the body and in the header's fields.
TEST(ImapSearch, ANulIsSearchedAsTheBlankFetchShows) {
  ImapTestClient c;
  ASSERT_TRUE(c.Login());
  ASSERT_NE(Exchange(c, "C", "CREATE NulSearch").find("C OK"), std::string::npos);
  const std::string header = std::string("Subject: n\0l\r\nX-Tag: a\0b\r\n\r\n", 28);
  const std::string body = std::string("before\0after\r\n", 14);
  ASSERT_EQ(StoreAsGiven("NulSearch", {{header, body}, {"Subject: other\r\n\r\n", "before after\r\n"}}).size(), 2u);
  ASSERT_NE(Exchange(c, "S", "EXAMINE NulSearch").find("S OK"), std::string::npos);
  ASSERT_NE(Exchange(c, "F", "FETCH 1 BODY.PEEK[TEXT]").find("BODY[TEXT] {14}\nbefore after\n"), std::string::npos);
  ExpectSearches(c, {
                        {"BODY \"before after\"", "* SEARCH 1 2"},
                        {"TEXT \"before after\"", "* SEARCH 1 2"},
                        {"TEXT \"n l\"", "* SEARCH 1"},
                        {"SUBJECT \"n l\"", "* SEARCH 1"},
                        {"HEADER X-Tag \"a b\"", "* SEARCH 1"},
                        {"BODY beforeafter", "* SEARCH"},
                    });
  Exchange(c, "X", "CLOSE");
}

// What a session holds between commands (its view of the selected folder
// above all) counts in the header cache's budget from its SELECT until the
// session ends, so that the cache makes room for the sessions' views.
TEST(ImapFetchCache, ASessionsViewCountsInTheCachesBudgetUntilTheSessionEnds) {
  ImapHeaderCache& cache = ImapHeaderCache::Shared();
  // (A session counts what it holds after its reply is sent.)
  const auto waitFor = [&](const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done(cache.Tally().shared) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done(cache.Tally().shared);
  };
  ImapTestClient a, b;
  ASSERT_TRUE(a.Login());
  ASSERT_TRUE(b.Login());
  ASSERT_NE(Exchange(a, "C", "CREATE Viewed").find("C OK"), std::string::npos);
  constexpr size_t kMessages = 100;
  const std::vector<std::pair<std::string, std::string>> texts(kMessages, {"Subject: viewed\r\n\r\n", "x\r\n"});
  ASSERT_EQ(StoreAsGiven("Viewed", texts).size(), kMessages);
  const size_t before = cache.Tally().shared;
  // (Entry 0 of a view is no message's; a view after CLOSE keeps it.)
  const size_t view = kMessages * sizeof(ImapMessageEntry);
  ASSERT_NE(Exchange(a, "S", "SELECT Viewed").find("S OK"), std::string::npos);
  ASSERT_NE(Exchange(b, "S", "EXAMINE Viewed").find("S OK"), std::string::npos);
  EXPECT_TRUE(waitFor([&](size_t shared) { return shared >= before + 2 * view; }))
      << "counted " << cache.Tally().shared << ", before " << before;
  const size_t held = cache.Tally().shared;
  // CLOSE lets go of one view, the end of the session of the other.
  ASSERT_NE(Exchange(a, "X", "CLOSE").find("X OK"), std::string::npos);
  EXPECT_TRUE(waitFor([&](size_t shared) { return shared <= held - view; }))
      << "counted " << cache.Tally().shared << ", with both views " << held;
  Exchange(b, "L", "LOGOUT");
  EXPECT_TRUE(b.WaitClosed());
  EXPECT_TRUE(waitFor([&](size_t shared) { return shared <= held - 2 * view; }))
      << "counted " << cache.Tally().shared << ", with both views " << held;
}

TEST(ImapFetchCache, ListingItemsAreTheWholeMessagesFromTheHeaderAndWhatIsKept) {
  NoSettleTime noSettle;
  ImapTestClient a, b;
  ASSERT_TRUE(a.Login());
  ASSERT_TRUE(b.Login());
  ASSERT_NE(Exchange(a, "C", "CREATE Listing").find("C OK"), std::string::npos);
  std::vector<std::string> messages;
  for (const char* name : {"plain.eml", "attachment.eml", "rfc822.eml", "empty_body.eml", "empty_part.eml",
                           "lf_only.eml", "nested.eml", "no_closing.eml"}) {
    messages.push_back(File(name));
  }
  messages.push_back("Subject: no empty line\r\nFrom: a@example.org\r\n");
  messages.push_back("Subject: bare\nFrom: \"x <y> z\" <b@example.org>\n\nbody\n");
  messages.push_back("X-First: 1\r\nnot a field line\r\nSubject: in the body\r\n\r\ntext\r\n");
  for (const std::string& m : messages) {
    ASSERT_NE(Append(a, "Listing", "01-Jan-2021 10:00:00 +0000", m).find("A OK"), std::string::npos);
  }
  ASSERT_NE(Exchange(a, "S", "SELECT Listing").find("S OK"), std::string::npos);
  ASSERT_NE(Exchange(b, "S", "EXAMINE Listing").find("S OK"), std::string::npos);
  const std::string items =
      "UID RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY RFC822.HEADER BODY.PEEK[HEADER] "
      "BODY.PEEK[HEADER]<2.9> BODY.PEEK[HEADER.FIELDS (From Subject X-First)] BODY.PEEK[HEADER.FIELDS.NOT (From)]";
  // Each message's response alone, without the FLAGS that end it.
  const auto responses = [](const std::string& got) {
    std::vector<std::string> out;
    size_t at = got.rfind("* ", 0) == 0 ? 0 : std::string::npos;
    while (at != std::string::npos) {
      size_t next = got.find("\n* ", at);
      while (next != std::string::npos && got.find(" FETCH (", next) != got.find_first_not_of("0123456789", next + 3))
        next = got.find("\n* ", next + 1);
      out.push_back(got.substr(at, (next == std::string::npos ? got.rfind('\n', got.size() - 2) : next) - at));
      at = next == std::string::npos ? next : next + 1;
    }
    return out;
  };
  // The response up to `from`, or without its closing parenthesis.
  const auto cut = [](std::string response, const std::string& from) {
    const size_t at = response.find(from);
    if (at != std::string::npos) return response.substr(0, at);
    if (!response.empty() && response.back() == ')') response.pop_back();
    return response;
  };
  const std::string n = std::to_string(messages.size());
  const std::vector<std::string> first = responses(Exchange(a, "F", "FETCH 1:" + n + " (" + items + ")"));
  ASSERT_EQ(first.size(), messages.size());
  // With the text asked for too, the whole message is read and parsed.
  const std::vector<std::string> whole =
      responses(Exchange(a, "F", "FETCH 1:" + n + " (" + items + " BODY.PEEK[TEXT])"));
  ASSERT_EQ(whole.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(cut(first[i], " FLAGS ("), cut(whole[i], " BODY[TEXT]"));
    // (APPEND stores the text with its lines ending in CR LF.)
    const StoredText stored = SplitStoredText(messages[i]);
    EXPECT_NE(first[i].find("RFC822.SIZE " + std::to_string(stored.header.size() + stored.body.size()) + " "),
              std::string::npos)
        << first[i];
  }
  // Again, and by another session: answered from what is kept.
  const ImapHeaderCache::Counts before = ImapHeaderCache::Shared().Tally();
  const std::vector<std::string> again = responses(Exchange(a, "F", "FETCH 1:" + n + " (" + items + ")"));
  const std::vector<std::string> other = responses(Exchange(b, "F", "FETCH 1:" + n + " (" + items + ")"));
  const ImapHeaderCache::Counts after = ImapHeaderCache::Shared().Tally();
  EXPECT_EQ(after.misses - before.misses, 0u);
  EXPECT_EQ(after.stale - before.stale, 0u);
  ASSERT_EQ(again.size(), messages.size());
  ASSERT_EQ(other.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(cut(again[i], " FLAGS ("), cut(first[i], " FLAGS ("));
    EXPECT_EQ(cut(other[i], " FLAGS ("), cut(first[i], " FLAGS ("));
  }
  // Once the cache let go of what it kept (as after its idle time), read
  // and made again alike.
  ImapHeaderCache::Shared().ReleaseIdle(std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ImapHeaderCache::Shared().Tally().entries, 0u);
  const std::vector<std::string> released = responses(Exchange(b, "F", "FETCH 1:" + n + " (" + items + ")"));
  ASSERT_EQ(released.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(cut(released[i], " FLAGS ("), cut(first[i], " FLAGS (")) << i;
  EXPECT_GT(ImapHeaderCache::Shared().Tally().entries, 0u);

  // The first message's header rewritten in place and its body replaced
  // by a rename, as the store does: both are read again.
  const std::string header = HeaderFileWith("Subject: Plain text");
  ASSERT_FALSE(header.empty());
  std::string text = platform::ReadAll(header);
  text.replace(text.find("Plain text"), 10, "Plain rewritten");
  {
    std::ofstream out(header, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
  }
  const std::string body = header.substr(0, header.size() - 4) + ".msg";
  {
    std::ofstream out(body + ".new", std::ios::binary | std::ios::trunc);
    out << "one\r\ntwo\r\nthree\r\n";
    ASSERT_TRUE(out.good());
  }
  std::filesystem::rename(body + ".new", body);
  for (ImapTestClient* c : {&a, &b}) {
    const std::string got = Exchange(*c, "F", "FETCH 1 (ENVELOPE BODYSTRUCTURE)");
    EXPECT_NE(got.find("\"Plain rewritten\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"7bit\" 17 3 "), std::string::npos) << got;
  }
  Exchange(a, "X", "CLOSE");
  Exchange(b, "X", "CLOSE");
}

}  // namespace
