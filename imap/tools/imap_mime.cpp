// imap/tools/imap_mime.cpp - `imap-mime FILE...`: the part tree the IMAP
// parser reads from each message file, one line per part, for the
// cross-check against python's email package:
//   FILE <name>
//   PART <path> <type>/<subtype> <data offset> <end offset> <lines> <children>
// Paths are "" for the root, "1", "1.2" for parts; the root of a message
// embedded in part P is "P.M".
#include <cstdio>
#include <string>

#include "imap/imap_message.h"

namespace {

void Print(const M5Message& m, int index, const std::string& path) {
  const M5MimeDesc& p = m.Parts()[static_cast<size_t>(index)];
  std::printf("PART %s %s/%s %zu %zu %u %zu\n", path.empty() ? "-" : path.c_str(), p.type.c_str(), p.subtype.c_str(),
              p.dataOffset, p.endOffset, p.lines, p.children.size());
  for (size_t k = 0; k < p.children.size(); ++k)
    Print(m, p.children[k], (path.empty() ? "" : path + ".") + std::to_string(k + 1));
  if (p.message) Print(*p.message, 0, (path.empty() ? std::string("1") : path) + ".M");
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    uint16_t error = 0;
    auto m = M5OpenFiledMessage(argv[i], &error);
    std::printf("FILE %s\n", argv[i]);
    if (!m) {
      std::printf("ERROR %u\n", error);
      status = 1;
      continue;
    }
    std::printf("HEADER %zu %zu %zu\n", m->Desc().headerStart, m->Desc().headerLength, m->Desc().bodyStart);
    Print(*m, 0, "");
  }
  return status;
}
