// console/text_wrap.h - a text broken into lines no wider than a window
// gives it, long words included.
// Contract: the text's own line breaks stay; a line wider than the width
// is broken at its last blank that still fits (the blank dropped), and a
// word wider than the width alone is broken between two characters (after
// a ".", "-", "/", "@" or "_" when one stands in the better half of the
// piece that fits; never inside a UTF-8 sequence; at least one character
// a line). `measure` gives a text's width in the window's font, in pixels,
// and grows with the text. Nothing is kept between calls.
#pragma once
#include <functional>
#include <string>

namespace console {

using TextMeasure = std::function<int(const std::string&)>;

// The text with "\n" where it is broken; a width below 1 breaks nothing.
std::string WrapText(const std::string& text, int width, const TextMeasure& measure);

// The width a message box wraps its text at: `usual`; for a text laid out
// in lines of its own (a "\n" in it), its widest line when that is wider,
// up to `widest`, so that its own breaks are not broken again.
int MessageWrapWidth(const std::string& text, int usual, int widest, const TextMeasure& measure);

}  // namespace console
