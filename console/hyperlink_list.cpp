// console/hyperlink_list.cpp - the link mark-up, drawing and hit test of
// CHyperLinkListBox.
#include "console/hyperlink_list.h"

#include <cstdlib>
#include <optional>

#include "platform/message_queue.h"

namespace console {

namespace {

// Parses a line's mark-up into text runs, draws those runs and finds the link under a point. A
// line is parsed once, when it is added, and only the runs are kept. DrawItem writes each run's
// measured extent back into the stored line, and LinkHitTest adds up these widths, so a line has
// to be drawn before points on it can be matched. The cursor and the button-up both go through
// LineAt and LinkHitTest, so they agree on what counts as a link.
constexpr std::string_view kOpenTag = "<a id=";
constexpr std::string_view kCloseTag = "</a>";
constexpr int kImageWidth = 16;

// Decodes in one pass and never rereads its own output, so "&amp;lt;" becomes "&lt;" and not "<".
// An "&" that starts neither entity is copied as it stands.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 4, "&lt;") == 0) {
      out += '<';
      // The loop's own increment steps over the entity's last character.
      i += 3;
    } else if (text.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 4;
    } else {
      out += text[i];
    }
  }
  return out;
}

CHyperLinkRun PlainRun(std::string_view text) {
  CHyperLinkRun run;
  run.text = Unescape(text);
  return run;
}

// The runs of a well-formed line; nothing when its tags do not pair up.
std::optional<std::vector<CHyperLinkRun>> ParseRuns(std::string_view rest) {
  std::vector<CHyperLinkRun> runs;
  // Each pass takes the plain text before a link and the link itself, then goes on with the
  // remainder. "where <a id=3>the subject</a> holds" gives "where " and link 3 in the first pass
  // and " holds" in the second.
  for (;;) {
    const size_t open = rest.find(kOpenTag);
    if (open == std::string_view::npos) {
      if (rest.find(kCloseTag) != std::string_view::npos) return std::nullopt;
      // An empty line comes here at once and yields one empty run, so a parsed item has at least
      // one run.
      runs.push_back(PlainRun(rest));
      return runs;
    }
    if (rest.substr(0, open).find(kCloseTag) != std::string_view::npos) return std::nullopt;
    const size_t tagEnd = rest.find('>', open);
    if (tagEnd == std::string_view::npos) return std::nullopt;
    // The closing tag is looked for after the opening one (a "</a>" before
    // it would give the link a negative length).
    const size_t close = rest.find(kCloseTag, tagEnd + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (open > 0) runs.push_back(PlainRun(rest.substr(0, open)));
    // Tags are found in the raw text and the entities decoded only afterwards; in the other order
    // an escaped "<a id=" would read as a tag.
    CHyperLinkRun link = PlainRun(rest.substr(tagEnd + 1, close - tagEnd - 1));
    link.link = 1;
    // The copy gives atoi the terminating null that a string_view lacks. An id that does not begin
    // with a number reads as 0.
    link.linkId = std::atoi(std::string(rest.substr(open + kOpenTag.size(), tagEnd - open - kOpenTag.size())).c_str());
    runs.push_back(std::move(link));
    rest = rest.substr(close + kCloseTag.size());
    // Without this return a line that ends in a link would get an extra empty plain run.
    if (rest.empty()) return runs;
  }
}

}  // namespace

uint32_t HyperLinkMessage() {
  static const uint32_t message = platform::RegisterWindowMessage("HV_RULE_WIZ_MSG");
  return message;
}

CHyperLinkItem ParseHyperLinkMarkup(const std::string& text) {
  CHyperLinkItem item;
  if (auto runs = ParseRuns(text)) {
    item.runs = std::move(*runs);
  } else {
    CHyperLinkRun whole;
    whole.text = text;  // shown as it was written, tags and all
    item.runs.push_back(std::move(whole));
  }
  return item;
}

// The "&" is escaped too, so that Unescape restores the exact text: a literal "&lt;" travels as
// "&amp;lt;".
std::string EscapeHyperLinkText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

// A height of zero or less becomes 16, because LineAt divides by it.
CHyperLinkListBox::CHyperLinkListBox(uint32_t controlId, toolkit::Font font, int lineHeight)
    : m_controlId(controlId), m_font(std::move(font)), m_lineHeight(lineHeight > 0 ? lineHeight : 16) {}

int CHyperLinkListBox::AddItem(const std::string& markup) {
  m_lines.push_back(ParseHyperLinkMarkup(markup));
  return static_cast<int>(m_lines.size()) - 1;
}

int CHyperLinkListBox::SetItemId(int index, int id) {
  if (index < 0 || index >= GetCount()) return -1;
  m_lines[static_cast<size_t>(index)].itemId = id;
  return 0;
}

int CHyperLinkListBox::GetItemId(int index) const {
  const CHyperLinkItem* item = Item(index);
  return item != nullptr ? item->itemId : -1;
}

// The lines below move up by one, so indexes a caller has kept change; the item ids move with
// their lines.
void CHyperLinkListBox::DeleteItem(int index) {
  if (index >= 0 && index < GetCount()) m_lines.erase(m_lines.begin() + index);
}

const CHyperLinkItem* CHyperLinkListBox::Item(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &m_lines[static_cast<size_t>(index)];
}

toolkit::Rect CHyperLinkListBox::ItemRect(int index, int width) const {
  return toolkit::Rect{0, index * m_lineHeight, width, (index + 1) * m_lineHeight};
}

void CHyperLinkListBox::DrawItem(toolkit::Canvas& canvas, int index, const toolkit::Rect& itemRect, bool selected) {
  if (index < 0 || index >= GetCount()) return;
  CHyperLinkItem& item = m_lines[static_cast<size_t>(index)];
  toolkit::Rect rect = itemRect;
  if (m_bShowImages) {
    canvas.DrawImage(checkImages, selected ? 1 : 0, toolkit::Point{0, rect.top}, false);
    rect.left += kImageWidth;
  }
  toolkit::Font linkFont = m_font;
  linkFont.underline = true;
  for (CHyperLinkRun& run : item.runs) {
    const toolkit::Font& font = run.link != 0 ? linkFont : m_font;
    toolkit::ColorRef color = run.link != 0 ? linkColor : textColor;
    toolkit::ColorRef background = windowColor;
    // Selection recolours link runs only, and only without check images; with them the picture
    // shows the selection.
    if (run.link != 0 && !m_bShowImages && selected) {
      color = highlightTextColor;
      background = highlightColor;
    }
    const toolkit::Size extent = canvas.TextExtent(run.text, font);
    run.width = extent.cx;
    run.height = extent.cy;
    toolkit::Rect runRect{rect.left, rect.top, rect.left + extent.cx, rect.bottom};
    canvas.FillRect(runRect, background);
    canvas.DrawText(runRect, run.text, font, color, toolkit::kTextVCenter);
    rect.left += extent.cx;
  }
}

int CHyperLinkListBox::LineAt(toolkit::Point client) const {
  // Negative values are refused before the division, which rounds towards zero: -5 / 16 is 0 and
  // would name the first line.
  if (client.y < 0 || client.x < 0) return -1;
  const int index = client.y / m_lineHeight;
  return index < GetCount() ? index : -1;
}

int CHyperLinkListBox::LinkHitTest(int index, toolkit::Point client) const {
  const CHyperLinkItem* item = Item(index);
  if (item == nullptr) return -1;
  // The huge width leaves this test to check the height only; the run widths decide the horizontal
  // match.
  const toolkit::Rect line = ItemRect(index, 1 << 30);
  if (!line.Contains(client)) return -1;
  // Decision: with the check images shown, the runs start after them, as
  // they are drawn.
  int x = m_bShowImages ? kImageWidth : 0;
  for (size_t i = 0; i < item->runs.size(); ++i) {
    const CHyperLinkRun& run = item->runs[i];
    // The first run that reaches the point settles the answer, and a plain one ends the search
    // with -1. With widths 35 and 49, x = 40 falls in the second run and x = 87 in the third.
    if (client.x >= x && client.x <= x + run.width) return run.link != 0 ? static_cast<int>(i) : -1;
    x += run.width;
  }
  return -1;
}

bool CHyperLinkListBox::OnSetCursor(toolkit::Point client) const {
  if (m_bLinksDisabled) return false;
  const int index = LineAt(client);
  return index >= 0 && LinkHitTest(index, client) >= 0;
}

bool CHyperLinkListBox::OnLButtonUp(toolkit::Point client) {
  if (m_bLinksDisabled) return false;
  const int index = LineAt(client);
  // A -1 from LineAt needs no check here: Item returns null for it, LinkHitTest gives -1, and
  // m_lines is not indexed.
  const int run = LinkHitTest(index, client);
  if (run < 0) return false;
  HyperLinkClickInfo info{m_controlId, this, GetItemId(index), index};
  if (notifyParent) notifyParent(m_lines[static_cast<size_t>(index)].runs[static_cast<size_t>(run)].linkId, info);
  return true;
}

}  // namespace console
