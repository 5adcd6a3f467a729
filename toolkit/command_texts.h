// toolkit/command_texts.h - the texts a command carries for the frame's
// bars: the string resource whose id is the command holds the status-line
// prompt, a newline and the tool tip ("Deletes the selected messages\n
// Delete").
// Contract: any thread (string resources only).
#pragma once
#include <string>

namespace toolkit {

// The prompt (first line) the status bar shows while the command's menu
// item or button is under the pointer; "" when the command has none.
std::string CommandPromptText(unsigned command);
// The tool tip (second line), at most 79 characters; "" when none.
std::string CommandTipText(unsigned command);

}  // namespace toolkit
