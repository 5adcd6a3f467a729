// console/icon_list.cpp - the rule lines' list and its pictures.
#include "console/icon_list.h"

#include "console/console_resources.h"
#include "core/common/text_conversions.h"
#include "platform/string_resources.h"

namespace console {

namespace {

// Keeps rule lines as records and draws each as an optional conjunction word, a small picture and
// the text. Both words are loaded when the list is constructed, trimmed and given one trailing
// blank, which forms the gap before the picture. ItemPieces decides what a line consists of, and
// DrawItem lays those pieces out from left to right by their measured widths. The word is chosen
// at each call and not stored in the record, so a change of the flag shows at the next drawing.
std::string Connective(unsigned id) {
  std::string word = platform::LoadStringResource(id);
  TrimText(word);
  return word + " ";
}

}  // namespace

void DrawIconListImage(toolkit::Canvas& canvas, const toolkit::Rect& rect, int image) {
  using toolkit::Rgb;
  const toolkit::Font bold{.face = "", .height = 15, .weight = 700};
  const toolkit::Font plain{.face = "", .height = 15, .weight = 400};
  // The halves overlap by one pixel to bring the letters close together: in a tile from 0 to 16
  // the left one spans 0 to 9 and the right one 8 to 16.
  const toolkit::Rect left{rect.left, rect.top, rect.left + rect.Width() / 2 + 1, rect.bottom};
  const toolkit::Rect right{rect.left + rect.Width() / 2, rect.top, rect.right, rect.bottom};
  const unsigned centred = toolkit::kTextCenter | toolkit::kTextVCenter | toolkit::kTextSingleLine;
  if (image == 0) {
    // Letter case matters: a capital and a small letter, both in ink, on a
    // pale blue tile.
    canvas.FillRect(rect.Inflated(-1, -1), Rgb(214, 228, 248));
    canvas.DrawText(left, "A", bold, Rgb(20, 60, 150), centred);
    canvas.DrawText(right, "a", bold, Rgb(20, 60, 150), centred);
  } else {
    // Letter case does not matter: the capital greyed out beside the small
    // letter, no tile.
    canvas.DrawText(left, "A", plain, Rgb(170, 170, 170), centred);
    canvas.DrawText(right, "a", plain, Rgb(70, 70, 70), centred);
  }
}

CIconListBox::CIconListBox() : m_andWord(Connective(kStrAndWord)), m_orWord(Connective(kStrOrWord)) {}

int CIconListBox::AddItem(const std::string& text, int state, int quote) {
  m_records.push_back(Record{static_cast<uint8_t>(state), static_cast<uint8_t>(quote), 0, text});
  return GetCount() - 1;
}

void CIconListBox::DeleteItem(int index) {
  if (index >= 0 && index < GetCount()) m_records.erase(m_records.begin() + index);
}

// An index out of range gives empty texts and image 0.
CIconListBox::Pieces CIconListBox::ItemPieces(int index) const {
  Pieces pieces;
  if (index < 0 || index >= GetCount()) return pieces;
  const Record& record = m_records[static_cast<size_t>(index)];
  if (index > 0) pieces.conjunction = m_useOr ? m_orWord : m_andWord;
  pieces.image = record.state == 0 ? 1 : 0;
  pieces.text = record.quote != 0 ? "\"" + record.text + "\"" : record.text;
  return pieces;
}

void CIconListBox::DrawItem(toolkit::Canvas& canvas, int index, const toolkit::Rect& rect, bool selected) const {
  if (index < 0 || index >= GetCount()) return;
  const Pieces pieces = ItemPieces(index);
  const toolkit::ColorRef background = toolkit::SysColor(selected ? toolkit::kColorHighlight : toolkit::kColorWindow);
  const toolkit::ColorRef ink = toolkit::SysColor(selected ? toolkit::kColorHighlightText : toolkit::kColorWindowText);
  const toolkit::Font font;
  canvas.FillRect(rect, background);
  const unsigned flags = toolkit::kTextVCenter | toolkit::kTextSingleLine;
  int x = rect.left + 2;
  if (!pieces.conjunction.empty()) {
    const int width = canvas.TextExtent(pieces.conjunction, font).cx;
    canvas.DrawText(toolkit::Rect{x, rect.top, x + width, rect.bottom}, pieces.conjunction, font, ink, flags);
    x += width;
  }
  // Centres the picture in the line: a height of 18 leaves (18 - 16) / 2 = 1 pixel above it.
  const int top = rect.top + (rect.Height() - kIconListImageSize) / 2;
  DrawIconListImage(canvas, toolkit::Rect{x, top, x + kIconListImageSize, top + kIconListImageSize}, pieces.image);
  // Without a conjunction in a line starting at 0, the picture covers 2 to 18 and the text begins
  // at 22.
  x += kIconListImageSize + 4;
  const int width = canvas.TextExtent(pieces.text, font).cx;
  canvas.DrawText(toolkit::Rect{x, rect.top, x + width, rect.bottom}, pieces.text, font, ink, flags);
}

}  // namespace console
