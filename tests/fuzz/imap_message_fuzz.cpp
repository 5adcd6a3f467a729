// tests/fuzz/imap_message_fuzz.cpp - the IMAP engine's message parser: the
// input is a whole message as the store keeps it (up to several MB). It is
// parsed, every part of it and of the messages embedded in it is visited,
// the address lists of its envelope are taken apart, and its header fields
// are selected the way BODY[HEADER.FIELDS] does. A part whose offsets leave
// the message, or a tree that does not hang together, is a finding.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imap/imap_message.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckPart(const M5Message& m, const M5MimeDesc& p, std::size_t index) {
  const std::size_t size = m.Data().size();
  if (p.headerOffset > p.dataOffset || p.dataOffset > p.endOffset || p.endOffset > size)
    FuzzFinding("part " + std::to_string(index) + " has offsets outside the message");
  for (int child : p.children) {
    if (child <= static_cast<int>(index) || child >= static_cast<int>(m.Parts().size()) ||
        m.Parts()[static_cast<std::size_t>(child)].parent != static_cast<int>(index))
      FuzzFinding("part " + std::to_string(index) + " has a child that is not its own");
  }
}

void VisitMessage(const M5Message& m) {
  if (m.Parts().empty()) FuzzFinding("a message without its root part");
  for (std::size_t i = 0; i < m.Parts().size(); ++i) CheckPart(m, m.Parts()[i], i);
  const M5EnvelopeDesc& e = m.Envelope();
  for (const std::string* list : {&e.from, &e.sender, &e.replyTo, &e.to, &e.cc, &e.bcc}) M5ParseAddressList(*list);
  const std::string header = m.HeaderText();
  M5HeaderFields(header, {"Subject", "From", "Content-Type"}, false);
  M5HeaderFields(header, {"Received"}, true);
  m.BodyText();
  m.Whole();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<M5Message> root = M5OpenMemoryMessage(bytes);
  if (!root) return 0;
  // The embedded messages, without recursion (the parser bounds their depth).
  std::vector<std::shared_ptr<M5Message>> pending{root};
  while (!pending.empty()) {
    std::shared_ptr<M5Message> m = std::move(pending.back());
    pending.pop_back();
    VisitMessage(*m);
    for (const M5MimeDesc& p : m->Parts()) {
      if (p.message) pending.push_back(p.message);
    }
  }
  return 0;
}
