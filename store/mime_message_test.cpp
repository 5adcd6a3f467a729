// store/mime_message_test.cpp - building multipart messages, parsing stored
// bodies into entities, decoding them, and re-encoding without loss.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/test_folder.h"
#include "store/data_source_test_util.h"
#include "store/message.h"
#include "store/mime_codec.h"
#include "store/mime_parse.h"

namespace {

// Checks media types, the building and parsing of multipart bodies, decoding, and re-encoding,
// with message files in a test folder. Import stores a raw message, SearchForAttachments turns its
// body into entities, and DecodedEntity reads one of them back as text. Body and SpoolFileCount
// look at the disk directly, so they also show what a failed Encode left behind. The tests of the
// fixture share this one message object within a test, so table cases run one after another on it.
// An entity pointer is good until the next parse or successful Encode.
class MimeMessage : public ::testing::Test {
 protected:
  MimeMessage() : m_message(m_folder.Root()) {
    m_message.Initialize(7);
    // The folder has to exist for SpoolFileCount, whose iterator throws on a missing one.
    std::filesystem::create_directories(m_message.MsgSpoolPath());
  }
  // The body is closed at the end, so the calls under test have to open it themselves. A failed
  // assertion here leaves only this helper, not the calling test.
  void Import(const std::string& text) {
    CMemDataSource source(text);
    ASSERT_EQ(m_message.ImportRFC822(source), 1);
    m_message.Close();
  }
  std::string Body() { return platform::ReadAll(m_message.GetPath()); }
  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. The entity
  // must come from the current parse, as Decode reads at its offset.
  std::string DecodedEntity(CMIMEAttachmentItem* entity) {
    CMemDataSource target;
    EXPECT_EQ(m_message.Decode(entity, target), 0);
    std::string out;
    target.GetCString(out);
    return out;
  }
  // The list has no index, so the iterator is stepped forward. There is no range check: i must be
  // below the number of top-level entities.
  CMIMEAttachmentItem* Entity(std::size_t i) {
    auto it = m_message.Entities().begin();
    std::advance(it, i);
    return it->get();
  }
  // A count of 1 means that the body file stands alone, without a temporary file of Encode beside
  // it.
  std::size_t SpoolFileCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_message.MsgSpoolPath()))
      ++count;
    return count;
  }

  // Declared before m_message, which is built from its root: members are made in this order and
  // destroyed in reverse, so the folder outlives the message.
  platform::TestFolder m_folder;
  CMessage m_message;
};

// The boundary holds a semicolon and a space and stands on a folded line, so it is found only if
// unfolding and quotes are respected. Preamble and epilogue must not turn up as parts. "caf=E9"
// decodes to four bytes, the last being E9, and "AAECAwQ=" to the bytes 0 to 4.
const std::string kTwoParts =
    "From: a@x.test\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n"
    " boundary=\"=_outer; odd\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--=_outer; odd\r\n"
    "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "caf=E9\r\n"
    "--=_outer; odd\r\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
    "Content-ID: <part2@x.test>\r\n"
    "\r\n"
    "AAECAwQ=\r\n"
    "--=_outer; odd--\r\n"
    "epilogue\r\n";

// Parameters are cut off and case is ignored. An unlisted subtype falls back to plain for text and
// to mixed for multipart; an image gets the application code. A result of 0 must leave the codes
// of a fresh object, text/plain.
TEST(MimeContentType, SetContentTypeTable) {
  struct Case {
    const char* text;
    int result;
    int type;
    int subtype;
  } cases[] = {
      {"text/plain", 1, kMimeTypeText, kMimeSubtypePlain},
      {"Text/HTML; charset=x", 1, kMimeTypeText, kMimeSubtypeHtml},
      {"text/enriched", 1, kMimeTypeText, kMimeSubtypeEnriched},
      {"text/x-odd", 1, kMimeTypeText, kMimeSubtypePlain},
      {"multipart/alternative", 1, kMimeTypeMultipart, kMimeSubtypeAlternative},
      {"multipart/report; report-type=x", 1, kMimeTypeMultipart, kMimeSubtypeReport},
      {"multipart/signed", 1, kMimeTypeMultipart, kMimeSubtypeMixed},
      {"message/rfc822", 1, kMimeTypeMessage, kMimeSubtypeRfc822},
      {"message/delivery-status", 1, kMimeTypeMessage, kMimeSubtypeDeliveryStatus},
      {"image/png", 1, kMimeTypeApplication, kMimeSubtypeNone},
      {"audio/basic", 1, kMimeTypeAudio, kMimeSubtypeNone},
      {"model/x", 1, kMimeTypeOther, kMimeSubtypeNone},
      {"application", 0, kMimeTypeText, kMimeSubtypePlain},
      {"/plain", 0, kMimeTypeText, kMimeSubtypePlain},
      // No type at all: parameters where the subtype should be, or more
      // than one "/".
      {"image; charset=us-ascii", 0, kMimeTypeText, kMimeSubtypePlain},
      {"image/", 0, kMimeTypeText, kMimeSubtypePlain},
      {"image/png/x", 0, kMimeTypeText, kMimeSubtypePlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new object for each case, so that a failed parse is seen to keep the defaults and not the
    // codes of the case before.
    CMIMEContentType type;
    EXPECT_EQ(type.SetContentType(c.text), c.result);
    EXPECT_EQ(type.m_type, c.type);
    EXPECT_EQ(type.m_subtype, c.subtype);
  }
  CMIMEContentType type;
  // The codes do not depend on case, but the text keeps the spelling it was given.
  type.SetContentType("Multipart/Mixed");
  EXPECT_EQ(type.GetContentType(), "Multipart/Mixed");
  EXPECT_EQ(type.CompareNoCase("multipart/mixed"), 0);
  EXPECT_NE(type.CompareNoCase("multipart/alternative"), 0);
}

TEST_F(MimeMessage, BoundaryStringsDifferAndUseTheAlphabet) {
  std::string first;
  std::string second;
  ASSERT_EQ(m_message.GetNewBoundaryString(first), 1);
  ASSERT_EQ(m_message.GetNewBoundaryString(second), 1);
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // prefix. The counter stands in it: 0 for the first boundary, 1 for the second.
  EXPECT_EQ(first.rfind("HVS_MIME_v1_0_", 0), 0u);
  EXPECT_EQ(second.rfind("HVS_MIME_v1_1_", 0), 0u);
  // The last ten characters are the random part.
  const std::string tail = first.substr(first.size() - 10);
  EXPECT_EQ(tail.find_first_not_of(CMessage::m_szBase64Table), std::string::npos);
  EXPECT_EQ(tail.find('/'), std::string::npos) << "only the first 63 characters are used";
}

TEST_F(MimeMessage, WithoutAttachmentsTheTextIsCopiedAsItIs) {
  Import("Subject: s\r\n\r\nold body\r\n");
  // Nothing has been added yet, so Encode refuses instead of emptying the stored body.
  EXPECT_EQ(m_message.Encode(), kMimeNothingToWrite);
  CMemDataSource text("Hello\r\nthere\r\n");
  ASSERT_EQ(m_message.AddMessageBodyText(text), 0);
  ASSERT_EQ(m_message.Encode(), 0);
  EXPECT_EQ(Body(), "Hello\r\nthere\r\n");
  // The branch for plain text sets no MIME fields.
  EXPECT_EQ(m_message.GetFromInternetHeader("MIME-Version:"), "");
  // The header "Subject: s" with its line end and the empty line has 14 bytes, and the two text
  // lines have 7 each.
  EXPECT_EQ(m_message.GetLength(), 14.0 + 14.0);
}

TEST_F(MimeMessage, OneAttachmentMakesAMultipartBody) {
  Import("Subject: s\r\n\r\n");
  CMemDataSource text("Hello\r\n");
  // The length is given because the data begins with a NUL, at which a plain C string would end.
  CMemDataSource data(std::string("\x00\x01\x02\xFF", 4));
  ASSERT_EQ(m_message.AddMessageBodyText(text), 0);
  ASSERT_EQ(m_message.AddAttachment(data, "say \"hi\".bin", kEncodingBase64, "application/octet-stream",
                                    nullptr, nullptr, "attachment", "say \"hi\".bin"),
            0);
  // The line break in this tag has to become a space; otherwise "Bcc: no" would stand as a header
  // line of its own.
  ASSERT_EQ(m_message.AddFileHeaderTag("Content-ID: <a@x.test>\r\nBcc: no"), 0);
  ASSERT_EQ(m_message.Encode(), 0);
  EXPECT_EQ(m_message.GetFromInternetHeader("MIME-Version:"), "1.0");
  const std::string contentType = m_message.GetFromInternetHeader("Content-Type:");
  const std::string boundary = MimeBoundaryOf(contentType);
  ASSERT_FALSE(boundary.empty());
  EXPECT_EQ(contentType, "multipart/mixed; boundary=\"" + boundary + "\"");
  // Compared byte by byte. The quotes in the names are escaped, and the null charset left the
  // default US-ASCII in place even for binary data. The bytes 00 01 02 give "AAEC", and the single
  // FF gives "/w==". The empty line before a delimiter is the delimiter's own line break.
  EXPECT_EQ(
      Body(),
      "This is a multi-part message in MIME format.\r\n"
      "\r\n--" +
          boundary +
          "\r\n"
          "Content-Type: text/plain; charset=\"US-ASCII\"\r\n"
          "Content-Transfer-Encoding: 7BIT\r\n"
          "\r\n"
          "Hello\r\n"
          "\r\n--" +
          boundary +
          "\r\n"
          "Content-Type: application/octet-stream; charset=\"US-ASCII\"; name=\"say \\\"hi\\\".bin\"\r\n"
          "Content-Disposition: attachment; filename=\"say \\\"hi\\\".bin\"\r\n"
          "Content-Transfer-Encoding: BASE64\r\n"
          "Content-ID: <a@x.test> Bcc: no\r\n"
          "\r\n"
          "AAEC/w==\r\n"
          "\r\n--" +
          boundary + "--\r\n");
  EXPECT_EQ(m_message.GetNumberAttachments(), 0) << "the entity list outlived the encoding";

  // The way back: parsing the new body has to give the same name without its escapes, and the same
  // content, including the line end of the text.
  ASSERT_EQ(m_message.SearchForAttachments(), 0);
  ASSERT_EQ(m_message.GetNumberAttachments(), 2);
  EXPECT_EQ(Entity(1)->m_fileName, "say \"hi\".bin");
  EXPECT_EQ(DecodedEntity(Entity(0)), "Hello\r\n");
  EXPECT_EQ(DecodedEntity(Entity(1)), std::string("\x00\x01\x02\xFF", 4));
}

// Nothing was added to this new message, so there is no entity for the line to go to.
TEST_F(MimeMessage, AddFileHeaderTagNeedsAnEntity) { EXPECT_EQ(m_message.AddFileHeaderTag("X-A: b"), -1); }

// Parses the two-part message and checks that each header field lands in its member.
TEST_F(MimeMessage, ParsesQuotedBoundaryFoldedParameters) {
  Import(kTwoParts);
  ASSERT_EQ(m_message.SearchForAttachments(), 0);
  ASSERT_EQ(m_message.GetNumberAttachments(), 2);
  EXPECT_EQ(m_message.GetNumberMIMEEntities(), 2);
  EXPECT_EQ(m_message.GetGlobalContentType().m_type, kMimeTypeMultipart);
  // The header has four physical lines, but the folded Content-Type counts as one.
  EXPECT_EQ(m_message.GetGlobalHeadersNumber(), 3);
  EXPECT_STREQ(m_message.GetGlobalHeader(2), "Content-Type: multipart/mixed; boundary=\"=_outer; odd\"");
  // Index 3 is one past the last line and gives null.
  EXPECT_EQ(m_message.GetGlobalHeader(3), nullptr);
  CMIMEAttachmentItem* text = Entity(0);
  EXPECT_EQ(text->m_charset, "iso-8859-1");
  EXPECT_EQ(text->m_encoding, kEncodingQuotedPrintable);
  // The line break before the next delimiter is not part of the content, so the text ends with the
  // E9 byte.
  EXPECT_EQ(DecodedEntity(text), "caf\xE9");
  CMIMEAttachmentItem* data = Entity(1);
  EXPECT_EQ(data->m_name, "data.bin");
  EXPECT_EQ(data->m_fileName, "data.bin");
  EXPECT_EQ(data->m_disposition, "attachment");
  EXPECT_EQ(data->m_encoding, kEncodingBase64);
  // Only fields without a member of their own are kept as extra lines, here Content-ID; type,
  // encoding and disposition were taken out.
  ASSERT_EQ(data->m_extraHeaders.size(), 1u);
  EXPECT_EQ(data->m_extraHeaders[0], "Content-ID: <part2@x.test>");
  EXPECT_EQ(DecodedEntity(data), std::string("\x00\x01\x02\x03\x04", 5));
  CMemDataSource target;
  EXPECT_EQ(m_message.Decode(nullptr, target), kMimeNoEntityGiven);
}

// Each case gives the result code, the number of top-level entities, the number found at all
// depths, and the content of the last top-level entity. In the nested case the two numbers differ:
// the alternative part and the file make 2, and the plain and html parts inside raise it to 4. A
// part without an end delimiter runs to the end of the body and so keeps its line break. "--b1x"
// is not a delimiter for the boundary "b1", so it stays in the text.
TEST_F(MimeMessage, ParseTable) {
  struct Case {
    const char* name;
    std::string message;
    int result;
    int topLevel;
    int found;
    std::string lastDecoded;
  } cases[] = {
      {"unquoted boundary",
       "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n\r\none\r\n--b1\r\n\r\ntwo\r\n--b1--\r\n",
       0, 2, 2, "two"},
      {"missing end boundary",
       "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n\r\none\r\n--b1\r\n\r\ntwo\r\n", 0, 2, 2,
       "two\r\n"},
      {"longer boundary is not ours",
       "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n\r\none\r\n--b1x\r\nstill "
       "one\r\n--b1--\r\n",
       0, 1, 1, "one\r\n--b1x\r\nstill one"},
      {"nested multipart",
       "Content-Type: multipart/mixed; boundary=\"out\"\r\n\r\n"
       "--out\r\nContent-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
       "--in\r\nContent-Type: text/plain\r\n\r\nplain\r\n--in\r\nContent-Type: "
       "text/html\r\n\r\n<p>html</p>\r\n--in--\r\n"
       "\r\n--out\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
       "filename=a.txt\r\n\r\nfile\r\n--out--\r\n",
       0, 2, 4, "file"},
      {"empty entity", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n--b\r\n\r\nx\r\n--b--\r\n", 0,
       2, 2, "x"},
      // A damaged multipart keeps its result but shows its text.
      {"no boundary parameter", "Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n",
       kMimeNoBoundary, 1, 1, "--b\r\n\r\nx\r\n--b--\r\n"},
      {"no entity", "Content-Type: multipart/mixed; boundary=b\r\n\r\nno delimiter here\r\n", kMimeNoEntity,
       1, 1, "no delimiter here\r\n"},
      {"single part", "Subject: s\r\n\r\njust text\r\n", 0, 1, 1, "just text\r\n"},
  };
  // The cases share one message, so a parse that did not clear the list first would add its
  // entities to those of the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Import(c.message);
    EXPECT_EQ(m_message.SearchForAttachments(), c.result);
    EXPECT_EQ(m_message.GetNumberAttachments(), c.topLevel);
    // A body taken whole, because it is damaged or has a single part, counts as one entity found.
    EXPECT_EQ(m_message.GetNumberMIMEEntities(), c.found);
    if (c.topLevel > 0) {
      EXPECT_EQ(DecodedEntity(Entity(static_cast<std::size_t>(c.topLevel - 1))), c.lastDecoded);
    }
  }
}

TEST_F(MimeMessage, BodyTextTable) {
  // The first text/plain part is an attachment and has to be passed over. The wanted one lies a
  // level deeper, is marked inline, which does not make it an attachment, and holds "body text" in
  // base64.
  const std::string nested =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"out\"\r\n\r\n"
      "--out\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
      "filename=\"notes.txt\"\r\n\r\nnotes\r\n"
      "--out\r\nContent-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
      "--in\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: inline\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nYm9keSB0ZXh0\r\n"
      "--in\r\nContent-Type: text/html\r\n\r\n<b>body</b>\r\n--in--\r\n--out--\r\n";
  struct Case {
    const char* name;
    std::string message;
    const char* type;
    int result;
    std::string text;
  } cases[] = {
      {"skips the attachment, finds the inline part", nested, "text/plain", 0, "body text"},
      {"html alternative", nested, "text/html", 0, "<b>body</b>"},
      {"none of that type", nested, "image/png", kMimeNothingToWrite, ""},
      {"single part in quoted-printable",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nsoft=\r\nbreak "
       "=3D\r\n",
       "text/plain", 0, "softbreak =\r\n"},
      {"single part without MIME fields", "Subject: s\r\n\r\nplain\r\n", "text/plain", 0, "plain\r\n"},
  };
  // SearchForAttachments is not called here: GetMessageBodyText has to parse the imported body by
  // itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Import(c.message);
    // The old content is longer than some of the results. If it were not emptied, "body text"
    // would overwrite 9 of its 13 characters and "tent" would still follow.
    CMemDataSource target("stale content");
    EXPECT_EQ(m_message.GetMessageBodyText(target, c.type), c.result);
    // When no part matches, the content of the target is not checked.
    if (c.result == 0) {
      std::string text;
      target.GetCString(text);
      EXPECT_EQ(text, c.text);
      // The target has to be handed back rewound. GetCString comes first, so this also relies on
      // it leaving the position alone.
      EXPECT_EQ(target.Position(), 0u);
    }
  }
}

TEST_F(MimeMessage, DecodeIntoAClosedFileCreatesIt) {
  Import(kTwoParts);
  ASSERT_EQ(m_message.SearchForAttachments(), 0);
  // The file does not exist and the source is closed, so Decode has to create it.
  CFileDataSource file(m_folder.Path("out.bin"));
  ASSERT_EQ(m_message.Decode(Entity(1), file), 0);
  // Decode opened the file, so it also has to close it.
  EXPECT_EQ(file.IsOpen(), 0);
  EXPECT_EQ(platform::ReadAll(m_folder.Path("out.bin")), std::string("\x00\x01\x02\x03\x04", 5));
}

TEST_F(MimeMessage, AttachmentAddedToAStoredMultipartMessage) {
  Import(kTwoParts);
  // Has to come before AddAttachment, as the parse empties the list.
  ASSERT_EQ(m_message.SearchForAttachments(), 0);
  CMemDataSource extra("third part\r\n");
  ASSERT_EQ(m_message.AddAttachment(extra, nullptr, kEncodingQuotedPrintable, "text/plain", "utf-8", nullptr,
                                    "attachment", "third.txt"),
            0);
  // The list now holds both kinds of entity: two that are copied from the old body as stored, and
  // one that is encoded from its source.
  ASSERT_EQ(m_message.Encode("multipart/mixed"), 0);
  // Encode emptied the list, so the new body is parsed for the checks below.
  ASSERT_EQ(m_message.SearchForAttachments(), 0);
  ASSERT_EQ(m_message.GetNumberAttachments(), 3);
  // Quoted-printable and base64 content was copied without being encoded a second time, so it
  // still decodes to the same bytes.
  EXPECT_EQ(DecodedEntity(Entity(0)), "caf\xE9");
  EXPECT_EQ(DecodedEntity(Entity(1)), std::string("\x00\x01\x02\x03\x04", 5));
  EXPECT_EQ(Entity(1)->m_extraHeaders, std::vector<std::string>{"Content-ID: <part2@x.test>"});
  EXPECT_EQ(Entity(2)->m_fileName, "third.txt");
  // The final line break belongs to the content and survives, because the delimiter brings its
  // own.
  EXPECT_EQ(DecodedEntity(Entity(2)), "third part\r\n");
  EXPECT_EQ(SpoolFileCount(), 1u) << "a temporary file was left beside the body";
}

// The bad attachment is last in the list, so both stored parts have already been written to the
// temporary file when it fails. Body, header and spool folder must nevertheless look as before.
TEST_F(MimeMessage, FailedReEncodeLeavesTheMessageAsItWas) {
  Import(kTwoParts);
  const std::string bodyBefore = Body();
  const std::string headerBefore = m_message.GetEnvelope();
  // The source is made by a function, so each case gets a new one when it runs.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CHVDataSource>()> make;
    int encoding;
    int want;
  } cases[] = {
      {"NUL in 7bit", [] { return std::make_unique<CMemDataSource>(std::string("a\0b", 3)); }, kEncoding7Bit,
       kMimeNulIn7Bit},
      {"source fails midway", [] { return std::make_unique<FailingSource>(std::string(20000, 'x'), 2); },
       kEncodingBase64, kMimeNoSource},
      {"long 7bit line", [] { return std::make_unique<CMemDataSource>(std::string(2000, 'x')); },
       kEncoding7Bit, kMimeLineTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed Encode keeps its entity list. This parse drops the bad attachment of the case
    // before, which would otherwise fail first and give the wrong code.
    ASSERT_EQ(m_message.SearchForAttachments(), 0);
    std::unique_ptr<CHVDataSource> source = c.make();
    ASSERT_EQ(m_message.AddAttachment(*source, "x", c.encoding, "application/octet-stream", nullptr, nullptr,
                                      nullptr, nullptr),
              0);
    EXPECT_EQ(m_message.Encode(), c.want);
    EXPECT_EQ(Body(), bodyBefore);
    // The MIME fields are set only after the body has been replaced, so the header has to be
    // unchanged too.
    EXPECT_EQ(m_message.GetEnvelope(), headerBefore);
    EXPECT_EQ(SpoolFileCount(), 1u) << "the temporary file was left behind";
  }
}

// The copy keeps the size of 4 bytes from "data", but neither the source nor the duty to delete
// it.
TEST(MimeEntity, CopyIsDeepAndHasNoSource) {
  CMIMEAttachmentItem parent(std::make_unique<CMemDataSource>("data"));
  parent.m_name = "parent";
  auto child = std::make_unique<CMIMEAttachmentItem>();
  child->m_name = "child";
  parent.m_subEntities.push_back(std::move(child));
  CMIMEAttachmentItem copy(parent);
  EXPECT_EQ(copy.GetSource(), nullptr);
  EXPECT_EQ(copy.m_ownsSource, 0);
  EXPECT_EQ(copy.m_size, 4u);
  ASSERT_EQ(copy.m_subEntities.size(), 1u);
  // Each parent has to own a sub-entity of its own; with a shared one, both would delete it.
  EXPECT_NE(copy.m_subEntities.front().get(), parent.m_subEntities.front().get());
  EXPECT_EQ(copy.m_subEntities.front()->m_name, "child");
}

// The depth of the entity tree and its deepest entity.
int TreeDepth(const MimeEntityList& top, const CMIMEAttachmentItem** deepest) {
  // Follows the first entity of each level, which is enough for a tree with one entity per level.
  // It loops instead of recursing, so its own stack use does not grow with the depth. For an empty
  // list the result is 0 and *deepest is left as it was.
  int depth = 0;
  const MimeEntityList* level = &top;
  while (!level->empty()) {
    ++depth;
    *deepest = level->front().get();
    level = &level->front()->m_subEntities;
  }
  return depth;
}

// About 3 MB: each part holds the next, 100,000 deep. Parsed by recursion
// per level, it overflowed the stack; its tree is cut at kMaxMimeDepth.
TEST_F(MimeMessage, DeepNestingIsCutIntoALeaf) {
  const int levels = 100000;
  std::string text = "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  // Part i opens with the delimiter "b<i>" and names "b<i+1>" as the boundary of its own content,
  // so each part encloses the next. There are no end delimiters.
  for (int i = 0; i < levels; ++i) {
    text += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i + 1) +
            "\"\r\n\r\n";
  }
  text += "--b" + std::to_string(levels) + "\r\nContent-Type: text/plain\r\n\r\nthe leaf\r\n";
  // Makes sure that the input really is large, should the way it is built change.
  ASSERT_GT(text.size(), 3000000u);
  Import(text);
  ASSERT_EQ(m_message.SearchForAttachments(), 0);
  const CMIMEAttachmentItem* deepest = nullptr;
  EXPECT_EQ(TreeDepth(m_message.Entities(), &deepest), kMaxMimeDepth);
  // There is one entity on each level, so the number found equals the depth.
  EXPECT_EQ(m_message.GetNumberMIMEEntities(), kMaxMimeDepth);
  ASSERT_NE(deepest, nullptr);
  EXPECT_TRUE(deepest->m_subEntities.empty());
  const std::string rest = DecodedEntity(const_cast<CMIMEAttachmentItem*>(deepest));
  // The entity at depth 1 follows the delimiter "b0" and its content starts with "--b1". At the
  // deepest level the content therefore starts with the delimiter numbered kMaxMimeDepth, left
  // there as plain text.
  EXPECT_EQ(rest.rfind("--b" + std::to_string(kMaxMimeDepth) + "\r\n", 0), 0u) << rest.substr(0, 40);
  // The last 10 characters are "the leaf" and its line break, so nothing was lost behind the cut.
  EXPECT_EQ(rest.substr(rest.size() - 10), "the leaf\r\n");
  m_message.EmptyAttachmentList();  // destroys the tree
}

// 50,000 parts side by side: each part's delimiter search stays in the
// part, so the parse is linear in the message.
TEST_F(MimeMessage, ManySiblingPartsAreAllFound) {
  // There is no nesting, so both counts have to equal the number of parts. The last part, "part
  // 49999", shows that the offsets are still right at the end of the body.
  const int parts = 50000;
  std::string text = "Content-Type: multipart/mixed; boundary=\"s\"\r\n\r\n";
  for (int i = 0; i < parts; ++i) text += "--s\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
  text += "--s--\r\n";
  Import(text);
  ASSERT_EQ(m_message.SearchForAttachments(), 0);
  EXPECT_EQ(m_message.GetNumberAttachments(), parts);
  EXPECT_EQ(m_message.GetNumberMIMEEntities(), parts);
  EXPECT_EQ(DecodedEntity(m_message.Entities().back().get()), "part " + std::to_string(parts - 1));
}

// Where a mail reader (python's email package) reads a damaged or unusual
// message differently from the letter of the headers, the parts read as it
// reads them.
TEST_F(MimeMessage, ReadsPartsAsMailReadersDo) {
  // The types are listed parent before children; the file name and content are those of the last
  // entity visited. A digest part without a type is message/rfc822, while a given text/plain is
  // kept. In the RFC 2231 cases "q%20r" has to match the delimiter "q r", and the pieces "a%20",
  // "long" and "%2Etxt" join to "a long.txt".
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> types;  // depth-first, as "type/subtype"
    std::string lastFileName;
    std::string lastDecoded;
  } cases[] = {
      {"a type without subtype is text/plain",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text; charset=us-ascii\r\n\r\n"
       "x\r\n--b--\r\n",
       {"text/plain"}, "", "x"},
      {"digest parts are messages",
       "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nSubject: one\r\n\r\n1\r\n--d\r\n"
       "Content-Type: text/plain\r\n\r\n2\r\n--d--\r\n",
       {"message/rfc822", "text/plain"}, "", "2"},
      {"nested digest",
       "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: multipart/digest; boundary=d\r\n\r\n"
       "--d\r\n\r\nSubject: one\r\n\r\n1\r\n--d--\r\n--m--\r\n",
       {"multipart/digest", "message/rfc822"}, "", "Subject: one\r\n\r\n1"},
      {"RFC 2231 boundary and file name",
       "Content-Type: multipart/mixed; boundary*=us-ascii'en'q%20r\r\n\r\n--q r\r\n"
       "Content-Type: text/plain\r\nContent-Disposition: attachment; filename*=utf-8''caf%C3%A9.txt\r\n\r\n"
       "c\r\n--q r--\r\n",
       {"text/plain"}, "caf\xC3\xA9.txt", "c"},
      {"RFC 2231 continuations",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/octet-stream\r\n"
       "Content-Disposition: attachment; filename*0*=utf-8''a%20; filename*1=\"long\"; filename*2*=%2Etxt\r\n\r\n"
       "d\r\n--b--\r\n",
       {"application/octet-stream"}, "a long.txt", "d"},
      {"the name parameter is the file name when no other is given",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/png; name=\"p.png\"\r\n\r\n"
       "e\r\n--b--\r\n",
       {"image/png"}, "p.png", "e"},
      {"a header without its empty line ends at the first text line",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n<p>text</p>\r\n"
       "--b--\r\n",
       {"text/html"}, "", "<p>text</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Import(c.message);
    ASSERT_EQ(m_message.SearchForAttachments(), 0);
    std::vector<std::string> types;
    const CMIMEAttachmentItem* last = nullptr;
    // Held in a std::function so that the lambda can call itself by name.
    std::function<void(const MimeEntityList&)> walk = [&](const MimeEntityList& list) {
      for (const auto& entity : list) {
        types.push_back(entity->m_contentType.GetContentType());
        last = entity.get();
        walk(entity->m_subEntities);
      }
    };
    walk(m_message.Entities());
    EXPECT_EQ(types, c.types);
    // An assertion, because the next lines use the pointer; an empty list stops the test here.
    ASSERT_NE(last, nullptr);
    // FileName falls back to the name parameter, which is where "p.png" comes from.
    EXPECT_EQ(last->FileName(), c.lastFileName);
    EXPECT_EQ(DecodedEntity(const_cast<CMIMEAttachmentItem*>(last)), c.lastDecoded);
  }
}

TEST_F(MimeMessage, AMessageHeaderWithoutItsEmptyLineKeepsTheText) {
  // The first text line is not a header field, so the header ends there without an empty line.
  // "Second: line" looks like a field, but it comes after that point and has to stay in the text.
  Import("Subject: no empty line\r\nFirst line of the text.\r\nSecond: line\r\n");
  EXPECT_EQ(m_message.GetFromInternetHeader("Subject:"), "no empty line");
  EXPECT_EQ(Body(), "First line of the text.\r\nSecond: line\r\n");
  // The leading "From " line of the mbox format is no header field; it must not end the header
  // before the subject is read.
  Import("From someone Sat Jan  1 00:00:00 2000\r\nSubject: mbox\r\n\r\ntext\r\n");
  EXPECT_EQ(m_message.GetFromInternetHeader("Subject:"), "mbox");
  EXPECT_EQ(Body(), "text\r\n");
}

TEST_F(MimeMessage, ADamagedMultipartShowsItsText) {
  Import("Content-Type: multipart/mixed\r\n\r\nHello there.\r\n");
  CMemDataSource text;
  // The parse inside gives kMimeNoBoundary, yet the call succeeds, because the whole body was
  // entered as one text/plain entity.
  ASSERT_EQ(m_message.GetMessageBodyText(text, "text/plain"), 0);
  std::string got;
  text.GetCString(got);
  EXPECT_EQ(got, "Hello there.\r\n");
}

}  // namespace
