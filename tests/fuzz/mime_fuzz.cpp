// tests/fuzz/mime_fuzz.cpp - messages as they arrive: the input is a whole
// message (header and body) imported into a message file, taken apart into
// its entity tree (damaged ones give one text entity), every leaf decoded,
// the body text looked for, and a small message re-encoded from its stored
// entities.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/data_source.h"
#include "store/message.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kMaxReencoded = 65536;

// Every entity of the tree, without recursion, into one target emptied
// after each (a data source per entity would cost more than the decoding).
void DecodeAll(CMessage& message) {
  CMemDataSource target;
  std::vector<const MimeEntityList*> pending{&message.Entities()};
  while (!pending.empty()) {
    const MimeEntityList* list = pending.back();
    pending.pop_back();
    for (const auto& entity : *list) {
      if (!entity->m_subEntities.empty()) {
        pending.push_back(&entity->m_subEntities);
        continue;
      }
      static_cast<void>(message.Decode(entity.get(), target));  // the harness looks for crashes only
      target.Empty();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = FuzzFolder() + "/mime/";
  CMessage message(folder);
  message.Initialize(1);
  std::error_code ignored;
  std::filesystem::create_directories(message.MsgSpoolPath(), ignored);
  CMemDataSource source(data, static_cast<unsigned>(size));
  if (!message.ImportRFC822(source)) return 0;
  message.Close();
  message.CanDecode();
  message.SearchForAttachments();
  // One opening of the body for all the entities (each would open it).
  if (message.Open(kOpenRead | kShareDenyWrite | kOpenBinary)) {
    DecodeAll(message);
    CMemDataSource text;
    message.GetMessageBodyText(text, "text/plain");
    message.GetMessageBodyText(text, "text/html");
    message.Close();
  }
  if (size <= kMaxReencoded) {
    message.SearchForAttachments();
    static_cast<void>(message.Encode("multipart/mixed"));  // the harness looks for crashes only
  }
  message.EmptyAttachmentList();
  return 0;
}
