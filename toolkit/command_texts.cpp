// toolkit/command_texts.cpp - prompts and tool tips of commands.
#include "toolkit/command_texts.h"

#include "platform/string_resources.h"

namespace toolkit {

std::string CommandPromptText(unsigned command) {
  const std::string text = platform::LoadStringResource(command);
  return text.substr(0, text.find('\n'));
}

std::string CommandTipText(unsigned command) {
  const std::string text = platform::LoadStringResource(command);
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return std::string();
  std::string tip = text.substr(newline + 1);
  tip = tip.substr(0, tip.find('\n'));
  if (tip.size() > 79) tip.resize(79);  // the tool tip's buffer holds 80 with its end
  return tip;
}

}  // namespace toolkit
