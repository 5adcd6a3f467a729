// store/mime_tool.cpp - vaultry-mime: the message and MIME code of the
// store library from the command line, for administrators and for the
// cross-check against another mail library.
//   vaultry-mime parse FOLDER FILE   imports FILE as a message in the store
//       folder FOLDER and prints its entity tree, one line per entity:
//       "ENTITY depth type/subtype encoding filename hex-of-decoded-content"
//       (filename "-" when none; content "-" for a multipart entity), then
//       "FIELD name: value" for each field asked for with --field NAME.
//   vaultry-mime build FOLDER OUT    builds a multipart message with a text,
//       attachments in each encoding and a signature, and exports it to OUT.
// Exit status: 0 done, 1 failure, 2 usage.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/common/ascii_case.h"

#include "store/message.h"

namespace {

constexpr const char* kUsage =
    "usage: vaultry-mime parse FOLDER FILE [--field NAME]...\n"
    "       vaultry-mime build FOLDER OUT\n"
    "       vaultry-mime --help\n";

constexpr const char* kHelp =
    "\n"
    "The store's message and MIME code from the command line (FOLDER: a store folder to work in).\n"
    "  parse   import FILE as a message and print its entities, one a line:\n"
    "          ENTITY depth type/subtype encoding filename(hex or -) decoded-content(hex, - for a multipart)\n"
    "          then FIELD name value for each --field NAME\n"
    "  build   build a multipart message (a text, attachments in each encoding, a signature) and export\n"
    "          it to OUT\n"
    "Exit status: 0 done, 1 failure, 2 wrong command line.\n";

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "=" : out;
}


void PrintEntities(CMessage& message, const MimeEntityList& entities, int depth) {
  for (const auto& entity : entities) {
    std::string content = "-";
    if (entity->m_contentType.m_type != kMimeTypeMultipart) {
      CMemDataSource target;
      const int result = message.Decode(entity.get(), target);
      std::string bytes;
      target.GetCString(bytes);
      content = result == 0 ? Hex(bytes) : "ERROR" + std::to_string(result);
    }
    std::cout << "ENTITY " << depth << " " << LowerAscii(entity->m_contentType.GetContentType()) << " "
              << entity->m_encoding << " " << (entity->FileName().empty() ? "-" : Hex(entity->FileName()))
              << " " << content << "\n";
    PrintEntities(message, entity->m_subEntities, depth + 1);
  }
}

CMessage& NewMessage(CMessage& message) {
  message.Initialize(1);
  std::filesystem::create_directories(message.MsgSpoolPath());
  return message;
}

int Parse(const std::string& folder, const std::string& file, const std::vector<std::string>& fields) {
  CMessage message(folder);
  NewMessage(message);
  CFileDataSource source(file);
  if (!message.ImportRFC822(source)) {
    std::cerr << "cannot import " << file << "\n";
    return 1;
  }
  message.Close();
  const int result = message.SearchForAttachments();
  std::cout << "RESULT " << result << "\n";
  PrintEntities(message, message.Entities(), 0);
  for (const std::string& name : fields) {
    std::cout << "FIELD " << name << " " << message.GetFromInternetHeader(name) << "\n";
  }
  return 0;
}

// The data the cross-check expects, generated the same way on both sides.
std::string BinaryData() {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 37 + 11) & 0xFF);
  return data;
}

int Build(const std::string& folder, const std::string& out) {
  CMessage message(folder);
  NewMessage(message);
  CMemDataSource header(
      "From: \"Cross \\\"Check\\\"\" <check@example.test>\r\n"
      "To: someone@example.test\r\n"
      "Subject: built by the store\r\n"
      "\r\n");
  if (!message.ImportRFC822(header)) return 1;
  CMemDataSource text("Main text line one.\r\nLine two.\r\n");
  CMemDataSource binary(BinaryData());
  std::string latin =
      "Gr\xFC\xDF"
      "e aus K\xF6ln = sch\xF6n\r\n";
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += latin;
  CMemDataSource quoted(longText);
  CMemDataSource uu("uuencoded content\r\nsecond line\r\n");
  uu.SetName("notes.txt");
  CMemDataSource eight("acht Bit: \xE4\xF6\xFC\r\n");
  if (message.AddMessageBodyText(text) != 0) return 1;
  bool ok = message.AddAttachment(binary, "data.bin", kEncodingBase64, "application/octet-stream", nullptr,
                                  nullptr, "attachment", "my \"data\".bin") == 0;
  ok = ok && message.AddAttachment(quoted, nullptr, kEncodingQuotedPrintable, "text/plain", "iso-8859-1",
                                   nullptr, "attachment", "latin.txt") == 0;
  ok = ok && message.AddFileHeaderTag("Content-Description: latin text") == 0;
  ok = ok && message.AddAttachment(uu, nullptr, kEncodingUUEncode, "application/octet-stream", nullptr,
                                   nullptr, "attachment", "notes.txt") == 0;
  ok = ok && message.AddAttachment(eight, nullptr, kEncoding8Bit, "text/plain", "iso-8859-1", nullptr,
                                   "inline", nullptr) == 0;
  if (!ok) return 1;
  const int encoded = message.Encode("multipart/mixed");
  if (encoded != 0) {
    std::cerr << "encode failed: " << encoded << "\n";
    return 1;
  }
  if (!message.AddSig("-- \nsigned\n")) return 1;
  message.Close();
  if (!message.Export(out)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
      std::cout << kUsage << kHelp;
      return 0;
    }
    if (args.size() >= 3 && args[0] == "parse") {
      std::vector<std::string> fields;
      for (std::size_t i = 3; i + 1 < args.size(); i += 2) {
        if (args[i] == "--field") fields.push_back(args[i + 1]);
      }
      return Parse(args[1], args[2], fields);
    }
    if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2]);
    std::cerr << kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "vaultry-mime: " << error.what() << "\n";
    return 1;
  }
}
