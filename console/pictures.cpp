// console/pictures.cpp - the console's pictures, in shapes on a 16-unit
// square.
#include "console/pictures.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <string>

#include "console/console_resources.h"
#include "toolkit/image_painters.h"

namespace console {

using toolkit::ColorRef;
using toolkit::kNoColor;
using toolkit::PointF;
using toolkit::Rect;
using toolkit::RectF;
using toolkit::Rgb;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The colours of the pictures.
constexpr ColorRef kInk = Rgb(60, 60, 70);
constexpr ColorRef kPaper = Rgb(255, 255, 255);
constexpr ColorRef kCream = Rgb(255, 246, 214);
constexpr ColorRef kBlue = Rgb(52, 120, 206);
constexpr ColorRef kDarkBlue = Rgb(28, 70, 140);
constexpr ColorRef kLightBlue = Rgb(190, 220, 250);
constexpr ColorRef kGreen = Rgb(52, 160, 70);
constexpr ColorRef kDarkGreen = Rgb(30, 100, 40);
constexpr ColorRef kRed = Rgb(206, 52, 44);
constexpr ColorRef kDarkRed = Rgb(130, 28, 24);
constexpr ColorRef kYellow = Rgb(246, 200, 50);
constexpr ColorRef kOrange = Rgb(236, 140, 40);
constexpr ColorRef kBrown = Rgb(160, 104, 56);
constexpr ColorRef kSkin = Rgb(246, 206, 168);
constexpr ColorRef kGrey = Rgb(150, 156, 166);
constexpr ColorRef kLightGrey = Rgb(214, 218, 224);
constexpr ColorRef kDarkGrey = Rgb(88, 92, 100);
constexpr ColorRef kPurple = Rgb(130, 80, 170);
constexpr ColorRef kTeal = Rgb(30, 150, 150);

using Points = std::initializer_list<std::pair<double, double>>;

// A picture's drawing: coordinates in units of a square of `size` units
// (16 for the pictures, other sizes for the clips), placed in the middle of
// the rectangle.
class Sketch {
 public:
  // The smaller ratio decides the scale, so the drawing keeps its proportions and is centred in
  // the space left over. In a rectangle 32 wide and 20 high, a 16-unit square gets the scale 1.25,
  // which makes it 20 wide, and starts 6 from the left edge and 0 from the top.
  Sketch(toolkit::Canvas& canvas, const Rect& rect, bool disabled, double width = 16, double height = 16)
      : m_canvas(canvas), m_disabled(disabled) {
    m_scale = std::min(rect.Width() / width, rect.Height() / height);
    m_x = rect.left + (rect.Width() - width * m_scale) / 2;
    m_y = rect.top + (rect.Height() - height * m_scale) / 2;
  }
  // A sketch inside another one: x and y are the new origin in the outer sketch's units, and
  // `scale` is the size of an inner unit measured in outer ones. The outer placement is copied, so
  // the outer sketch is needed only during construction.
  Sketch(const Sketch& outer, double x, double y, double scale)
      : m_canvas(outer.m_canvas), m_disabled(outer.m_disabled) {
    m_scale = outer.m_scale * scale;
    m_x = outer.m_x + x * outer.m_scale;
    m_y = outer.m_y + y * outer.m_scale;
  }

  PointF P(double x, double y) const { return PointF{m_x + x * m_scale, m_y + y * m_scale}; }
  RectF R(double left, double top, double right, double bottom) const {
    return RectF{m_x + left * m_scale, m_y + top * m_scale, m_x + right * m_scale, m_y + bottom * m_scale};
  }
  // Lines get no thinner than 0.8 on the canvas, however small the picture. At scale 1 a width of
  // 0.7 units is drawn as 0.8, while at scale 2 it becomes 1.4.
  double W(double units) const { return std::max(0.8, units * m_scale); }
  // Poly, Oval, Box and Line pass their colours through here, so the drawing functions need no
  // test for the disabled state.
  ColorRef C(ColorRef color) const { return m_disabled ? toolkit::DisabledInk(color) : color; }

  // This form takes figures written out point by point. The vector form below takes computed ones,
  // such as the gear's teeth. Both expect units, not canvas coordinates.
  void Poly(Points points, ColorRef fill, ColorRef outline = kInk, double width = 1) {
    std::vector<PointF> shape;
    for (const auto& [x, y] : points) shape.push_back(P(x, y));
    m_canvas.Polygon(shape, C(fill), C(outline), W(width));
  }
  void Poly(const std::vector<PointF>& units, ColorRef fill, ColorRef outline = kInk, double width = 1) {
    std::vector<PointF> shape;
    for (const PointF& p : units) shape.push_back(P(p.x, p.y));
    m_canvas.Polygon(shape, C(fill), C(outline), W(width));
  }
  void Oval(double left, double top, double right, double bottom, ColorRef fill, ColorRef outline = kInk,
            double width = 1) {
    m_canvas.Ellipse(R(left, top, right, bottom), C(fill), C(outline), W(width));
  }
  void Box(double left, double top, double right, double bottom, double radius, ColorRef fill,
           ColorRef outline = kInk, double width = 1) {
    // The corner radius is in units and grows with the picture. Unlike the line width, it has no
    // lower limit.
    m_canvas.RoundRect(R(left, top, right, bottom), radius * m_scale, C(fill), C(outline), W(width));
  }
  void Line(Points points, ColorRef color, double width = 1) {
    std::vector<PointF> line;
    for (const auto& [x, y] : points) line.push_back(P(x, y));
    m_canvas.Stroke(line, C(color), W(width));
  }
  void Line(const std::vector<PointF>& units, ColorRef color, double width = 1) {
    std::vector<PointF> line;
    for (const PointF& p : units) line.push_back(P(p.x, p.y));
    m_canvas.Stroke(line, C(color), W(width));
  }

 private:
  // Held by reference and shared with nested sketches, so the canvas must outlive them all.
  toolkit::Canvas& m_canvas;
  bool m_disabled;
  double m_scale = 1;
  double m_x = 0;
  double m_y = 0;
};

// Points on an arc around (cx, cy), angles in degrees (0 right, 90 down).
std::vector<PointF> Arc(double cx, double cy, double radius, double from, double to, int steps = 12) {
  std::vector<PointF> points;
  // The loop includes i == steps, so both ends of the arc are among the points: 12 steps give 13
  // points. `steps` must not be 0, as the angle is divided by it.
  for (int i = 0; i <= steps; ++i) {
    // An end above 360 carries the arc on through the right side: from 200 to 430 it covers 230
    // degrees, clockwise on the screen, and ends at 70.
    const double angle = (from + (to - from) * i / steps) * kPi / 180;
    points.push_back(PointF{cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
  }
  return points;
}

// ------------------------------------------------------------ the parts

void Envelope(Sketch& s, double left, double top, double right, double bottom, ColorRef body = kCream) {
  s.Box(left, top, right, bottom, 0.6, body);
  const double middle = (left + right) / 2;
  // The flap is a single bent line whose tip lies at 58 percent of the height. For an envelope
  // from (2.5, 5) to (13.5, 12.5) the tip is at (8, 9.35).
  s.Line({{left + 0.6, top + 0.6}, {middle, top + (bottom - top) * 0.58}, {right - 0.6, top + 0.6}}, kInk, 0.9);
}

void OpenEnvelope(Sketch& s, double left, double top, double right, double bottom) {
  const double middle = (left + right) / 2;
  // The raised flap reaches above `top` by 45 percent of the height, so the caller must leave room
  // there: with top 7 and bottom 14.5 its tip is at 3.625.
  const double flap = top - (bottom - top) * 0.45;
  // Painted from back to front: the flap, the letter, then the front of the envelope, which hides
  // the lower part of the letter so that it seems to stick out.
  s.Poly({{left, top}, {middle, flap}, {right, top}}, kPaper);
  s.Box(left + 1.5, flap + 1.5, right - 1.5, bottom - 1, 0.3, kPaper, kGrey, 0.7);
  s.Poly({{left, top}, {middle, top + (bottom - top) * 0.5}, {right, top}, {right, bottom}, {left, bottom}}, kLightGrey);
}

// A head and shoulders; `shirt` their colour.
void Person(Sketch& s, double cx, double top, double size, ColorRef shirt) {
  // The figure is `size` units high and just as wide at the shoulders, with cx as its middle. With
  // top 1 and size 14 the head runs from 1 to 6.88 and the shoulders from 9.12 to 15.
  const double head = size * 0.42;
  s.Poly({{cx - size * 0.5, top + size}, {cx - size * 0.5, top + size * 0.78}, {cx - size * 0.3, top + size * 0.58},
          {cx + size * 0.3, top + size * 0.58}, {cx + size * 0.5, top + size * 0.78}, {cx + size * 0.5, top + size}},
         shirt);
  s.Oval(cx - head / 2, top, cx + head / 2, top + head, kSkin, Rgb(120, 80, 50));
}

void Sheet(Sketch& s, double left, double top, double right, double bottom, ColorRef paper = kPaper) {
  // The folded corner is 3 units in every sheet, whatever its size, so a sheet has to be wider and
  // higher than that.
  const double fold = 3;
  // The outline leaves the upper right corner out, and the grey triangle after it is the paper
  // folded over along that cut.
  s.Poly({{left, top}, {right - fold, top}, {right, top + fold}, {right, bottom}, {left, bottom}}, paper);
  s.Poly({{right - fold, top}, {right - fold, top + fold}, {right, top + fold}}, kLightGrey, kInk, 0.8);
}

void TextLines(Sketch& s, double left, double top, double right, int lines, ColorRef color = kGrey) {
  // The lines are 2.2 units apart, and every second one ends 2 units earlier, like the uneven ends
  // of written text. From left 2.5 to right 6.5, the second line stops at 4.5.
  for (int i = 0; i < lines; ++i) s.Line({{left, top + i * 2.2}, {right - (i % 2) * 2, top + i * 2.2}}, color, 1);
}

// An arrow from (x0, y0) to (x1, y1) with its head at the end.
void Arrow(Sketch& s, double x0, double y0, double x1, double y1, ColorRef color, double width = 1.8) {
  // atan2 gives the direction for vertical arrows too, where a plain quotient would divide by
  // zero.
  const double angle = std::atan2(y1 - y0, x1 - x0);
  // The head has a fixed length of 2.8 units, independent of the line width, so the two ends
  // should lie farther apart than that.
  const double head = 2.8;
  const double bx = x1 - head * std::cos(angle), by = y1 - head * std::sin(angle);
  // The shaft stops at the base of the head, so a thick line does not stick out beside the tip.
  s.Line({{x0, y0}, {bx, by}}, color, width);
  // This vector stands at right angles to the arrow and is half the head's width, 2.1 units. For
  // an arrow from (6, 13) to (15.5, 13) the base is at x 12.7 and the corners at y 15.1 and 10.9.
  const double nx = -std::sin(angle) * head * 0.75, ny = std::cos(angle) * head * 0.75;
  s.Poly({{x1, y1}, {bx + nx, by + ny}, {bx - nx, by - ny}}, color, color, 0.6);
}

void Globe(Sketch& s, double left, double top, double size) {
  // The land is placed in fractions of the radius around the centre, so the same shapes serve the
  // large globe and the small ones.
  const double r = size / 2, cx = left + r, cy = top + r;
  s.Oval(left, top, left + size, top + size, kBlue, kDarkBlue);
  // Land.
  s.Poly({{cx - r * 0.55, cy - r * 0.6}, {cx - r * 0.05, cy - r * 0.75}, {cx + r * 0.1, cy - r * 0.3},
          {cx - r * 0.2, cy + r * 0.05}, {cx - r * 0.5, cy - r * 0.05}},
         kGreen, kNoColor);
  s.Poly({{cx + r * 0.25, cy + r * 0.05}, {cx + r * 0.75, cy - r * 0.1}, {cx + r * 0.6, cy + r * 0.55},
          {cx + r * 0.2, cy + r * 0.7}},
         kGreen, kNoColor);
  s.Oval(cx - r * 0.42, top + 0.3, cx + r * 0.42, top + size - 0.3, kNoColor, kLightBlue, 0.7);
  s.Line({{left + 0.5, cy}, {left + size - 0.5, cy}}, kLightBlue, 0.7);
  // The rim is drawn once more without a fill, so that it lies on top of the meridian and the
  // equator where they come close to it.
  s.Oval(left, top, left + size, top + size, kNoColor, kDarkBlue);
}

void Tower(Sketch& s, double left, double top, double right, double bottom, ColorRef lamp = kGreen) {
  s.Box(left, top, right, bottom, 0.8, kLightGrey, kDarkGrey);
  // The slots stop 3 units above the bottom, which keeps them clear of the lamp, whose top is 2.6
  // units above it. A tower from 2 to 15 gets slots at 4, 6.2, 8.4 and 10.6.
  for (double y = top + 2; y < bottom - 3; y += 2.2) s.Line({{left + 1.2, y}, {right - 1.2, y}}, kGrey, 0.8);
  s.Oval(right - 2.6, bottom - 2.6, right - 1.2, bottom - 1.2, lamp, kNoColor);
}

void Tray(Sketch& s, double left, double top, double right, double bottom, ColorRef colour = kBlue) {
  // The sides lean inwards by 1.5 units and the upper edge has a notch 2 units deep. The notch's
  // corners are measured from both sides, so a tray must be more than 7 units wide.
  s.Poly({{left, top}, {left + 1.5, bottom}, {right - 1.5, bottom}, {right, top}, {right - 2.5, top},
          {right - 3.5, top + 2}, {left + 3.5, top + 2}, {left + 2.5, top}},
         colour, kDarkBlue);
}

void Gear(Sketch& s, double cx, double cy, double radius, ColorRef colour) {
  std::vector<PointF> teeth;
  const int count = 8;
  // Even steps are teeth at the full radius, odd ones the gaps at 74 percent of it. The 16 steps
  // are 22.5 degrees apart, and each adds a corner 7 degrees to either side, 32 in all: the first
  // tooth spans -7 to 7 and the first gap 15.5 to 29.5.
  for (int i = 0; i < count * 2; ++i) {
    const double base = i * 360.0 / (count * 2);
    const double r = (i % 2 == 0) ? radius : radius * 0.74;
    for (double offset : {-7.0, 7.0}) {
      const double angle = (base + offset) * kPi / 180;
      teeth.push_back(PointF{cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
  }
  s.Poly(teeth, colour, kDarkGrey, 0.8);
  s.Oval(cx - radius * 0.32, cy - radius * 0.32, cx + radius * 0.32, cy + radius * 0.32, kPaper, kDarkGrey, 0.8);
}

void Folder(Sketch& s, double left, double top, double right, double bottom) {
  s.Poly({{left, top}, {left + 5, top}, {left + 6.5, top + 1.5}, {right, top + 1.5}, {right, bottom}, {left, bottom}},
         Rgb(232, 180, 60), Rgb(150, 100, 20));
  // The front is drawn over the back and starts 3.5 units below its top, so the tab and a strip of
  // the back stay visible.
  s.Poly({{left, top + 3.5}, {right, top + 3.5}, {right, bottom}, {left, bottom}}, kYellow, Rgb(150, 100, 20));
}

void Circle(Sketch& s, ColorRef fill, ColorRef outline) { s.Oval(1, 1, 15, 15, fill, outline); }

// ----------------------------------------------------------- the pictures

void Draw(Sketch& s, Picture picture) {
  // Within a case the order of the calls is the order of the layers, and later shapes cover
  // earlier ones. There is no default, so a compiler that checks switches over enums can name a
  // Picture without a case.
  switch (picture) {
    case Picture::kNone: return;
    case Picture::kProgram:
      s.Box(0.5, 0.5, 15.5, 15.5, 3, kBlue, kDarkBlue);
      s.Box(1.5, 1.5, 14.5, 8, 2.2, Rgb(90, 156, 230), kNoColor);
      Envelope(s, 2.5, 5, 13.5, 12.5, kPaper);
      s.Oval(10.5, 1.8, 14.2, 5.5, kGreen, kDarkGreen, 0.8);
      return;
    case Picture::kGlobe: Globe(s, 1, 1, 14); return;
    case Picture::kDoorOut:
      s.Box(2, 1, 10, 15, 0.4, Rgb(200, 200, 196), kDarkGrey);
      s.Poly({{2.5, 1.5}, {8, 3}, {8, 15.5}, {2.5, 14.5}}, kBrown, Rgb(96, 60, 30));
      s.Oval(6.2, 8, 7.4, 9.2, kYellow, kNoColor);
      Arrow(s, 8.5, 8.5, 15.5, 8.5, kGreen, 2);
      return;
    case Picture::kKey:
      s.Oval(1, 4, 8, 11, kYellow, Rgb(150, 110, 20));
      s.Oval(2.8, 6.4, 4.8, 8.4, kPaper, Rgb(150, 110, 20), 0.8);
      s.Poly({{7.5, 6.6}, {15, 6.6}, {15, 8.8}, {14, 8.8}, {14, 11}, {12.4, 11}, {12.4, 8.8}, {11.2, 8.8}, {11.2, 10.4},
              {9.8, 10.4}, {9.8, 8.8}, {7.5, 8.8}},
             kYellow, Rgb(150, 110, 20), 0.8);
      return;
    case Picture::kLights:
      s.Box(0.5, 3, 15.5, 13, 1.5, kDarkGrey, kInk);
      s.Oval(1.8, 5.6, 6.0, 9.8, kGreen, kNoColor);
      s.Oval(5.9, 5.6, 10.1, 9.8, kYellow, kNoColor);
      s.Oval(10.0, 5.6, 14.2, 9.8, kRed, kNoColor);
      s.Line({{2, 11.5}, {14, 11.5}}, kGrey, 0.8);
      return;
    case Picture::kMailboxes:
      // The connecting lines come first, so the globe and the two envelopes cover their ends.
      s.Line({{3.5, 5}, {3.5, 12.5}, {7, 12.5}}, kDarkGrey, 0.9);
      s.Line({{3.5, 8}, {7, 8}}, kDarkGrey, 0.9);
      Globe(s, 0.8, 0.5, 5.4);
      Envelope(s, 7, 6, 14.5, 10);
      Envelope(s, 7, 10.6, 14.5, 14.6);
      return;
    case Picture::kUser: Person(s, 8, 1, 14, kBlue); return;
    case Picture::kPostmaster:
      Person(s, 7, 1, 13, kGreen);
      Envelope(s, 9, 10, 15.5, 15);
      return;
    case Picture::kList:
      Sheet(s, 2, 0.5, 13, 15.5);
      for (int i = 0; i < 4; ++i) {
        s.Oval(3.6, 3 + i * 3, 5.4, 4.8 + i * 3, kBlue, kNoColor);
        s.Line({{6.6, 3.9 + i * 3}, {11, 3.9 + i * 3}}, kGrey);
      }
      Envelope(s, 9, 11, 15.5, 15.5);
      return;
    case Picture::kInfoServer:
      s.Poly({{1, 3}, {8, 4.5}, {8, 14.5}, {1, 13}}, kPaper);
      s.Poly({{15, 3}, {8, 4.5}, {8, 14.5}, {15, 13}}, kPaper);
      TextLines(s, 2.5, 6.5, 6.5, 3);
      s.Oval(9.2, 5.5, 14.2, 10.5, kBlue, kDarkBlue, 0.8);
      s.Oval(11.3, 6.3, 12.1, 7.1, kPaper, kNoColor);
      s.Line({{11.7, 8.1}, {11.7, 9.7}}, kPaper, 1);
      return;
    case Picture::kAutoresponder:
      Envelope(s, 0.5, 6, 11.5, 14.5);
      // The arrowhead after this is a fixed triangle set at the arc's starting point, about (7.4,
      // 4.7). If the arc's centre, radius or first angle changes, the triangle has to be moved by
      // hand.
      s.Line(Arc(11, 6, 3.8, 200, 430), kGreen, 1.6);
      s.Poly({{7.8, 4.4}, {6.2, 8}, {9.8, 7.6}}, kGreen, kGreen, 0.5);
      return;
    case Picture::kRobot:
      s.Line({{8, 0.8}, {8, 3}}, kDarkGrey, 1);
      s.Oval(6.8, 0.2, 9.2, 2.4, kRed, kNoColor);
      s.Box(2, 3, 14, 12.5, 2, kLightGrey, kDarkGrey);
      s.Oval(4, 5, 7, 8, kTeal, kInk, 0.8);
      s.Oval(9, 5, 12, 8, kTeal, kInk, 0.8);
      s.Line({{5, 10.4}, {11, 10.4}}, kDarkGrey, 1.2);
      s.Box(4.5, 12.5, 11.5, 15.5, 0.8, kGrey, kDarkGrey);
      return;
    case Picture::kAlias:
      s.Poly({{1, 5}, {5, 1.5}, {15, 1.5}, {15, 10}, {5, 10}}, kOrange, Rgb(150, 80, 20));
      s.Oval(3.6, 4.6, 5.4, 6.4, kPaper, Rgb(150, 80, 20), 0.8);
      TextLines(s, 7, 4.2, 13.5, 2, kPaper);
      Person(s, 11, 8, 7.5, kPurple);
      return;
    case Picture::kGroup:
      // The person at the back is drawn first, so the one in front overlaps it.
      Person(s, 10.5, 0.8, 10, kPurple);
      Person(s, 6, 4.5, 11, kBlue);
      return;
    case Picture::kShortcut:
      Sheet(s, 2, 0.5, 14, 15.5);
      TextLines(s, 4, 4, 11.5, 3);
      s.Box(1, 9.5, 8, 15.5, 0.5, kPaper, kInk, 0.9);
      // Here the arrowhead sits at the end of the arc, near (6.7, 11.4), and again does not follow
      // if the arc is changed.
      s.Line(Arc(7, 15, 3.6, 180, 265, 6), kBlue, 1.4);
      s.Poly({{7.6, 9.6}, {5.6, 11.6}, {8.2, 12.6}}, kBlue, kBlue, 0.5);
      return;
    case Picture::kForward:
      Envelope(s, 0.5, 3, 11.5, 11);
      Arrow(s, 6, 13, 15.5, 13, kBlue, 2);
      return;
    case Picture::kRelay:
      Tower(s, 0.5, 2, 5.5, 15);
      Tower(s, 10.5, 2, 15.5, 15);
      Arrow(s, 5.2, 6.5, 10.8, 6.5, kGreen, 1.5);
      Arrow(s, 10.8, 10.5, 5.2, 10.5, kBlue, 1.5);
      return;
    case Picture::kSystemBox:
      // The tray is drawn over the envelope, whose lower edge at 9 lies below the tray's upper
      // edge at 7, so the letter seems to lie in it.
      Envelope(s, 3.5, 2, 12.5, 9);
      Tray(s, 0.5, 7, 15.5, 14.5, kGrey);
      return;
    case Picture::kMailSystem:
      Envelope(s, 0.5, 2, 12, 10.5);
      Gear(s, 11, 11, 4.6, kGrey);
      return;
    case Picture::kFolder: Folder(s, 1, 2.5, 15, 14); return;
    case Picture::kHelp:
      Circle(s, kBlue, kDarkBlue);
      // The hook of the question mark starts at the left at 170 degrees, runs over the top at 270
      // and ends at the lower right at 400, which is 40.
      s.Line(Arc(8, 6, 2.6, 170, 400, 10), kPaper, 1.8);
      s.Line({{8.9, 8.3}, {8, 9.4}, {8, 10.2}}, kPaper, 1.8);
      s.Oval(7.1, 11.3, 8.9, 13.1, kPaper, kNoColor);
      return;
    case Picture::kAbout:
      Circle(s, kBlue, kDarkBlue);
      s.Oval(7, 3.5, 9, 5.5, kPaper, kNoColor);
      s.Line({{8, 7.4}, {8, 12.4}}, kPaper, 2);
      return;
    case Picture::kConnect:
      Globe(s, 6, 4, 9.5);
      Arrow(s, 0.8, 3.5, 7.5, 6.8, kGreen, 1.8);
      Arrow(s, 6.5, 12.5, 0.8, 12.5, kOrange, 1.6);
      return;
    case Picture::kInterrupt: {
      std::vector<PointF> octagon;
      for (int i = 0; i < 8; ++i) {
        // The half step of 22.5 degrees puts flat edges at the top, bottom and sides. Starting at
        // 0, the octagon would stand on a corner.
        const double angle = (22.5 + i * 45) * kPi / 180;
        octagon.push_back(PointF{8 + 7 * std::cos(angle), 8 + 7 * std::sin(angle)});
      }
      s.Poly(octagon, kRed, kDarkRed);
      s.Line({{4.5, 8}, {11.5, 8}}, kPaper, 2.2);
      return;
    }
    case Picture::kSettings: Gear(s, 8, 8, 7.2, Rgb(120, 140, 170)); return;
    case Picture::kMessageRead: OpenEnvelope(s, 1, 7, 15, 14.5); return;
    case Picture::kMessageUnread: Envelope(s, 1, 3.5, 15, 13, kYellow); return;
  }
}

// -------------------------------------------------------- the clip frames

// The clips are drawn on 32 by 16 units: the place the letter leaves at
// the left (10 units), the place it goes to at the right, the way between
// them.
void ClipPlaces(Sketch& s, unsigned clip) {
  // The right-hand places begin at 22.5 units or later, which is where the letter's right edge
  // stops in DrawAnimationFrame. A place that reaches farther left would be covered by the letter.
  switch (clip) {
    case kClipDelivery:
      Tray(s, 0.5, 8, 9.5, 14.5, kGrey);
      Globe(s, 23, 3.5, 8.5);
      return;
    case kClipSmtpServer:
      Globe(s, 0.5, 3.5, 8.5);
      Tray(s, 22.5, 8, 31.5, 14.5, kBlue);
      return;
    case kClipPop3: {
      Tray(s, 0.5, 8, 9.5, 14.5, kBlue);
      // Person is drawn in its usual 16-unit coordinates and shrunk to fit beside the way: its
      // centre at 8 lands at 22.5 + 8 * 0.58 = 27.14, and its height of 14 becomes 8.12 units.
      Sketch person(s, 22.5, 1.5, 0.58);
      Person(person, 8, 1, 14, kGreen);
      return;
    }
    case kClipPullwick:
      Tower(s, 2, 1.5, 8, 14.5, kOrange);
      Tray(s, 22.5, 8, 31.5, 14.5, kBlue);
      return;
    default: return;
  }
}

}  // namespace

void DrawPicture(toolkit::Canvas& canvas, Picture picture, const Rect& rect, bool disabled) {
  // An empty rectangle would give a scale of zero or less, so nothing is drawn.
  if (rect.IsEmpty()) return;
  Sketch s(canvas, rect, disabled);
  Draw(s, picture);
}

Picture MenuPictureAt(int index) {
  // A picture's position in the table is its image number. An entry inserted in the middle would
  // shift the numbers of those after it, so new ones belong at the end.
  static const Picture kPictures[] = {
      Picture::kGlobe,         Picture::kDoorOut, Picture::kLights, Picture::kMailboxes, Picture::kUser,
      Picture::kList,          Picture::kAutoresponder, Picture::kRobot, Picture::kAlias, Picture::kGroup,
      Picture::kShortcut,      Picture::kHelp,    Picture::kForward, Picture::kRelay,  Picture::kKey};
  // The size is cast to int so that a negative index is compared as a negative number. The numbers
  // 0 to 14 have pictures, and others give kNone, for which Draw paints nothing.
  return index >= 0 && index < int(std::size(kPictures)) ? kPictures[index] : Picture::kNone;
}

Picture TreePictureAt(int index) {
  // The tree's image numbers (store_controls.h): user box, domain, list,
  // information server, robot, alias, group, the mail system, the other
  // system boxes, postmaster, shortcut, forward, relay, folder.
  static const Picture kPictures[] = {
      Picture::kUser,      Picture::kGlobe,      Picture::kList,       Picture::kInfoServer, Picture::kRobot,
      Picture::kAlias,     Picture::kGroup,      Picture::kMailSystem, Picture::kSystemBox,  Picture::kPostmaster,
      Picture::kShortcut,  Picture::kForward,    Picture::kRelay,      Picture::kFolder};
  // The last number with a picture is 13, the folder. Both -1 and 14 give kNone.
  return index >= 0 && index < int(std::size(kPictures)) ? kPictures[index] : Picture::kNone;
}

Picture MessageMarkAt(int index) {
  if (index == 0) return Picture::kMessageRead;
  if (index == 1) return Picture::kMessageUnread;
  return Picture::kNone;
}

void RegisterPictureList(unsigned resourceId, std::vector<Picture> pictures) {
  // The painter is stored under the resource id as decimal text. It keeps its own copy of the
  // list, because it is called after this function has returned and its parameter is gone.
  toolkit::RegisterImagePainter(std::to_string(resourceId),
                                [pictures](toolkit::Canvas& canvas, int index, const Rect& rect, bool disabled) {
                                  // An index outside the list leaves the canvas as it is.
                                  if (index >= 0 && index < int(pictures.size()))
                                    DrawPicture(canvas, pictures[size_t(index)], rect, disabled);
                                });
}

void RegisterConsolePictures() {
  // Makes a painter out of a function that maps an image number to a picture. The function pointer
  // is captured by value, since the painter stays registered after `list` is gone.
  const auto list = [](Picture (*at)(int)) {
    return [at](toolkit::Canvas& canvas, int index, const Rect& rect, bool disabled) {
      DrawPicture(canvas, at(index), rect, disabled);
    };
  };
  toolkit::RegisterImagePainter(std::to_string(kMenuPictures), list(MenuPictureAt));
  toolkit::RegisterImagePainter("149", list(TreePictureAt));
  toolkit::RegisterImagePainter("154", list(MessageMarkAt));
  // The tray icon has a single picture, so the image index is ignored.
  toolkit::RegisterImagePainter(std::to_string(kTrayIcon),
                                [](toolkit::Canvas& canvas, int, const Rect& rect, bool disabled) {
                                  DrawPicture(canvas, Picture::kProgram, rect, disabled);
                                });
}

int AnimationFrameCount(unsigned clip) {
  switch (clip) {
    case kClipDelivery:
    case kClipPullwick:
    case kClipSmtpServer:
    case kClipPop3: return kAnimationFrames;
    // A count of 0 marks an unknown clip, and DrawAnimationFrame relies on it to return before it
    // divides by the count.
    default: return 0;
  }
}

void DrawAnimationFrame(toolkit::Canvas& canvas, unsigned clip, int frame, const Rect& rect) {
  const int count = AnimationFrameCount(clip);
  if (count == 0 || rect.IsEmpty()) return;
  // Wraps the frame number in both directions, as % keeps the sign of a negative number. With 8
  // frames, 9 becomes 1, and -1 becomes -1, then 7.
  frame = ((frame % count) + count) % count;
  Sketch s(canvas, rect, false, 32, 16);
  // The places are drawn before the dots and the letter, so the letter passes in front of them.
  ClipPlaces(s, clip);
  // The letter: beside the left place in frame 0, a step nearer the right
  // one in each frame after it, on a low arc over the way between them.
  const double t = double(frame) / (count - 1);
  // The letter is 6.5 units wide, so while x goes from 9.5 to 16 its right edge goes from 16 to
  // 22.5. The division by count - 1 lets the last frame reach the end exactly, and it needs at
  // least two frames.
  const double x = 9.5 + t * 6.5;
  // Half a sine wave: the lift is 0 in the first and last frame and 3 units halfway, so y goes
  // from 7 up to 4 and back to 7.
  const double lift = std::sin(t * kPi) * 3;
  const double y = 7 - lift;
  const ColorRef body = clip == kClipDelivery ? kCream : clip == kClipPop3 ? kPaper : kYellow;
  // The way: a dotted line under the letter.
  for (double dot = 11; dot < 22; dot += 2) s.Oval(dot - 0.35, 13.4, dot + 0.35, 14.1, kGrey, kNoColor);
  Envelope(s, x, y, x + 6.5, y + 4.5, body);
}

}  // namespace console
