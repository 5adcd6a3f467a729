// store/encoded_words_test.cpp - RFC 2047 words decoded into bytes (for
// searching) and into UTF-8 for display, a word that cannot be shown kept
// as written.
#include "store/encoded_words.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  std::string text;
  std::string bytes;    // DecodeEncodedWords
  std::string display;  // DecodeEncodedWordsForDisplay
};

TEST(EncodedWords, DecodeIntoBytesAndForDisplay) {
  // "Gruesse aus Japan" with its sharp s, umlaut and two ideographs.
  const std::string greeting = "Gr\u00fc\u00dfe aus \u65e5\u672c";
  const Case cases[] = {
      {"UTF-8 B word", "=?UTF-8?B?R3LDvMOfZSBhdXMg5pel5pys?=", greeting, greeting},
      {"Latin-1 B word between text", "x =?ISO-8859-1?B?Y2Fm6Q==?= y", "x caf\xe9 y", "x caf\xc3\xa9 y"},
      {"white space between words dropped", "=?iso-8859-1?q?caf=E9_au?= =?utf-8?q?lait?=", "caf\xe9 aulait",
       "caf\xc3\xa9 aulait"},
      {"folded words", "=?utf-8?q?a?=\r\n =?utf-8?q?b?=", "ab", "ab"},
      {"a language after the charset", "=?UTF-8*de?Q?Gr=C3=BC=C3=9Fe?=", "Gr\u00fc\u00dfe",
       "Gr\u00fc\u00dfe"},
      {"lenient B text", "=?utf-8?b?YW Jj?=", "abc", "abc"},
      {"no word", "no =? word", "no =? word", "no =? word"},
      {"unknown encoding", "=?utf-8?x?abc?=", "=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
      {"unclosed word", "=?utf-8?q?abc", "=?utf-8?q?abc", "=?utf-8?q?abc"},
      // Shown only as its charset says it: what cannot be shown stays.
      {"a charset not shown", "=?KOI8-R?B?8NLJ18XU?=", "\xf0\xd2\xc9\xd7\xc5\xd4", "=?KOI8-R?B?8NLJ18XU?="},
      {"UTF-8 word that is no UTF-8", "=?utf-8?q?caf=E9?=", "caf\xe9", "=?utf-8?q?caf=E9?="},
      {"US-ASCII word with an 8-bit byte", "=?us-ascii?q?a=FF?=", "a\xff", "=?us-ascii?q?a=FF?="},
      {"UTF-8 overlong form", "=?utf-8?q?=C0=AF?=", "\xc0\xaf", "=?utf-8?q?=C0=AF?="},
      {"UTF-8 cut short", "=?utf-8?q?=E6=97?=", "\xe6\x97", "=?utf-8?q?=E6=97?="},
      {"a shown word beside one kept", "=?koi8-r?q?=F0?= =?utf-8?q?ok?=", "\xf0ok", "=?koi8-r?q?=F0?= ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeEncodedWords(c.text), c.bytes);
    EXPECT_EQ(DecodeEncodedWordsForDisplay(c.text), c.display);
  }
}

}  // namespace
