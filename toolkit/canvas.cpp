// toolkit/canvas.cpp - helpers shared by every canvas.
#include "toolkit/canvas.h"

namespace toolkit {

std::string StripPrefix(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    else if (text[i] == '&') continue;
    out += text[i];
  }
  return out;
}

}  // namespace toolkit
