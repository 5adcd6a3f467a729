/*
 * Checks the name encoder, the query builder and the bounded name readers against hand-written
 * bytes, with no socket involved. Table-driven tests put each row's label or text into the failure
 * trace and use EXPECT, so one bad row doesn't hide the rest. Reader tests wrap a body behind a
 * blank 12-byte header, because pointers count from the start of the message. The last test joins
 * both directions by feeding the reader's text to the encoder.
 */
#include "protocols/dns_message.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "protocols/dns_test_server.h"

namespace {

TEST(DnsEncodeName, WireFormOrRefusal) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // Four 63-byte labels make a wire form of 4 * 64 + 1 = 257 bytes; three
  // and one of 61 make exactly 255.
  const std::string long257 = label63 + "." + label63 + "." + label63 + "." + label63;
  const std::string long255 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    const char* what;
    std::string name;
    bool ok;
    // Left empty in an accepted row, this means that only success is checked, as in the 63-byte
    // and 255-byte limit rows.
    Bytes want;
  } cases[] = {
      {"plain", "mx1.example.test", true, TestWireName("mx1.example.test")},
      {"trailing dot", "example.test.", true, TestWireName("example.test")},
      {"root", ".", true, {0}},
      {"escaped dot stays in the label", "a\\.b.test", true, {3, 'a', '.', 'b', 4, 't', 'e', 's', 't', 0}},
      {"decimal escape", "a\\065.test", true, {2, 'a', 'A', 4, 't', 'e', 's', 't', 0}},
      {"escape above 255", "a\\256.test", false, {}},
      {"empty label", "a..test", false, {}},
      {"leading dot", ".test", false, {}},
      {"empty text", "", false, {}},
      {"63-byte label", label63 + ".test", true, {}},
      {"64-byte label", label64 + ".test", false, {}},
      {"255-byte wire form", long255, true, {}},
      {"257-byte wire form", long257, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    bool ok = DnsEncodeName(c.name, out);
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      // Holds because the encoder builds the name in a local buffer and appends it to the output
      // only after the final length check.
      EXPECT_TRUE(out.empty()) << "a refused name must leave nothing behind";
    }
    if (ok && !c.want.empty()) {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(DnsBuildQuery, DottedQuadIsAskedAsItsReverseName) {
  Bytes query;
  ASSERT_TRUE(DnsBuildQuery(0x1234, "192.0.2.7", 15, true, query));
  EXPECT_EQ(TestQuestionName(query), "7.2.0.192.IN-ADDR.ARPA");
  EXPECT_EQ(TestQuestionType(query), 15);
  EXPECT_EQ(query[0], 0x12);
  EXPECT_EQ(query[1], 0x34);
  EXPECT_EQ(query[2], 0x01) << "standard query with recursion desired";
  EXPECT_EQ(query[5], 1) << "one question";
}

TEST(DnsParseDottedQuad, OnlyFourNumbersUpTo255) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"127.0.0.1", true}, {"255.255.255.255", true}, {"256.1.1.1", false},
               {"1.2.3", false},    {"1.2.3.4.5", false},      {"1.2.3.4 ", false},
               {"a.b.c.d", false},  {"1..2.3", false},         {"0001.2.3.4", false},
               {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::Ipv4Bytes a{};
    EXPECT_EQ(DnsParseDottedQuad(c.text, a), c.ok);
  }
  platform::Ipv4Bytes a{};
  // The explicit length of 8 keeps the NUL in the string. The table can't hold this case, since
  // its const char* text would end at the NUL.
  EXPECT_FALSE(DnsParseDottedQuad(std::string("1.2.3.4\0", 8), a)) << "a NUL after the quad";
  EXPECT_FALSE(DnsParseDottedQuad("127.0.0.010", a)) << "a leading zero";
}

// A message of a header and what the case adds; names are read at offset 12.
Bytes Message(const Bytes& body) {
  Bytes m(12 + body.size(), 0);
  std::copy(body.begin(), body.end(), m.begin() + 12);
  return m;
}

TEST(DnsExpandName, ReadsOnlyInsideTheMessage) {
  Bytes longName;  // 5 labels of 63 bytes: 321 bytes of wire form
  for (int i = 0; i < 5; ++i) {
    longName.push_back(63);
    longName.insert(longName.end(), 63, 'x');
  }
  longName.push_back(0);
  // Pointer rows turn on the rule that a target must lie before the pointer itself. In the
  // two-pointer loop, reading starts at 16, takes "b", jumps from 18 back to 12, takes "a", then
  // meets a pointer at 14 leading to 16 and is refused. In "pointer back" the name ends for the
  // caller at 19, just after its first pointer, although reading goes on at 12.
  struct Case {
    const char* what;
    Bytes msg;
    size_t offset;
    bool ok;
    std::string want;
    size_t wantNext;
  } cases[] = {
      {"plain", Message(TestWireName("a.test")), 12, true, "a.test", 12 + 8},
      {"root is empty text", Message({0}), 12, true, "", 13},
      {"pointer back", Message({1, 'a', 0, 1, 'b', 0xC0, 12}), 15, true, "b.a", 15 + 4},
      {"pointer to itself", Message({0xC0, 12}), 12, false, "", 0},
      {"pointer forward", Message({0xC0, 14, 1, 'a', 0}), 12, false, "", 0},
      {"two pointers in a loop", Message({1, 'a', 0xC0, 16, 1, 'b', 0xC0, 12}), 16, false, "", 0},
      {"pointer past the end", Message({0xC3, 0xFF}), 12, false, "", 0},
      {"pointer cut in half", Message({1, 'a', 0xC0}), 12, false, "", 0},
      {"label past the end", Message({5, 'a', 'b'}), 12, false, "", 0},
      {"no terminating zero", Message({1, 'a'}), 12, false, "", 0},
      {"reserved label type 01", Message({0x41, 'a', 0}), 12, false, "", 0},
      {"reserved label type 10", Message({0x81, 'a', 0}), 12, false, "", 0},
      {"over 255 bytes", Message(longName), 12, false, "", 0},
      {"special bytes escaped", Message({4, 'a', '.', '$', 0x07, 0}), 12, true, "a\\.\\$\\007", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    size_t next = 0;
    bool ok = DnsExpandName(c.msg.data(), c.msg.size(), c.offset, text, next);
    EXPECT_EQ(ok, c.ok);
    // A refused read may leave part of a name in text, such as "a" before a pointer cut in half,
    // so the outputs are compared only on success.
    if (ok && c.ok) {
      EXPECT_EQ(text, c.want);
      EXPECT_EQ(next, c.wantNext);
    }
  }
}

// Skipping stops after the first pointer without following it. The row with a pointer at 14 back
// to 12 therefore succeeds with 16, while DnsExpandName would go round that loop until the
// 255-byte limit refused it.
TEST(DnsSkipName, StopsAtTheEndOfTheMessage) {
  struct Case {
    const char* what;
    Bytes msg;
    bool ok;
    size_t wantNext;
  } cases[] = {
      {"labels then zero", Message(TestWireName("a.test")), true, 20},
      {"ends at a pointer", Message({1, 'a', 0xC0, 12}), true, 16},
      {"pointer cut in half", Message({1, 'a', 0xC0}), false, 0},
      {"label past the end", Message({5, 'a', 'b'}), false, 0},
      {"no terminating zero", Message({1, 'a'}), false, 0},
      {"reserved label type", Message({0x41, 'a', 0}), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t next = 0;
    EXPECT_EQ(DnsSkipName(c.msg.data(), c.msg.size(), 12, next), c.ok);
    if (c.ok) {
      EXPECT_EQ(next, c.wantNext);
    }
  }
}

TEST(DnsNames, PrintedNameEncodesBackToTheSameWire) {
  // The first label holds a dot, a dollar sign and a control byte. It prints as a\.\$\007, and
  // without the escape its dot would encode back as a label break.
  Bytes wire = {4, 'a', '.', '$', 0x07, 4, 't', 'e', 's', 't', 0};
  Bytes msg = Message(wire);
  std::string text;
  size_t next = 0;
  ASSERT_TRUE(DnsExpandName(msg.data(), msg.size(), 12, text, next));
  Bytes again;
  ASSERT_TRUE(DnsEncodeName(text, again));
  EXPECT_EQ(again, wire);
  EXPECT_TRUE(DnsNamesEqual("MX1.Example.TEST", "mx1.example.test"));
  EXPECT_FALSE(DnsNamesEqual("mx1.example.test", "mx2.example.test"));
}

}  // namespace
