// console/icon_list.h - the owner-drawn list of rule lines (the rule
// wizard's word lists): each record a state byte, a quote byte and a text;
// lines after the first begin with the conjunction word (string 765, or
// 766 with the flag set), then each line's own picture: whether its word
// matches letter case (state set) or not.
// Contract: user-interface thread only; drawing goes onto the toolkit's
// canvas, so the renderer and tests see the same pieces.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/canvas.h"

namespace console {

// The pictures of the list (image list 293): 0 a word that matches letter
// case ("Aa" in ink), 1 one that does not (a small "a" beside a grey "A").
inline constexpr int kIconListImageSize = 16;
void DrawIconListImage(toolkit::Canvas& canvas, const toolkit::Rect& rect, int image);

class CIconListBox {
 public:
  struct Record {
    uint8_t state = 0;
    uint8_t quote = 0;
    uint32_t reserved = 0;
    std::string text;
  };
  CIconListBox();
  int AddItem(const std::string& text, int state, int quote);
  void ResetContent() { m_records.clear(); }
  void DeleteItem(int index);
  int GetCount() const { return static_cast<int>(m_records.size()); }
  const Record& GetItem(int index) const { return m_records[static_cast<size_t>(index)]; }
  void SetUseOrWord(bool on) { m_useOr = on; }
  bool UsesOrWord() const { return m_useOr; }
  // The pieces an item is drawn from, in order: the conjunction word (not
  // for the first item), the image index (1 when the state byte is 0, else
  // 0), the text (in double quotes when the quote byte is set).
  struct Pieces {
    std::string conjunction;
    int image = 0;
    std::string text;
  };
  Pieces ItemPieces(int index) const;
  // The height of a line and its rectangle in a list `width` pixels wide.
  int LineHeight() const { return kLineHeight; }
  toolkit::Rect ItemRect(int index, int width) const {
    return toolkit::Rect{0, index * kLineHeight, width, (index + 1) * kLineHeight};
  }
  // Draws the item: the line's background and text in the highlight
  // colours when selected, the window's otherwise; then the conjunction
  // word, the picture and the text, each after the one before.
  void DrawItem(toolkit::Canvas& canvas, int index, const toolkit::Rect& rect, bool selected) const;

 private:
  static constexpr int kLineHeight = 18;
  std::vector<Record> m_records;
  std::string m_andWord;
  std::string m_orWord;
  bool m_useOr = false;
};

}  // namespace console
