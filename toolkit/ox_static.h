// toolkit/ox_static.h - ChvOXStatic (a static text with its own colours,
// font, tooltip and optional fit-to-text size), ChvOXStaticMeter (a bar in
// three colour zones up to a position of 0..100 with the text "%d%%") and
// ChvOXStaticHyperLink (underlined, runs a COXLinkAction when clicked).
// Contract: user-interface thread only. The renderer hands text extents
// (TextMeasure) and calls the Draw and On operations; the models keep all
// state and decisions.
#pragma once
#include <functional>
#include <string>

#include "toolkit/canvas.h"
#include "toolkit/ox_link_action.h"
#include "toolkit/window_model.h"

namespace toolkit {

class ChvOXStatic : public CWindowModel {
 public:
  ChvOXStatic();
  ~ChvOXStatic() override = default;

  // Attaching to the window: saved rectangle, tooltip, font.
  virtual bool Initialize();
  // Text measuring of the renderer's font (own font when made).
  void SetTextMeasure(std::function<Size(const std::string&)> measure) { m_measure = std::move(measure); }

  void SetTextColor(ColorRef color, bool redraw = true);
  ColorRef GetTextColor() const { return m_textColor; }
  void SetBkColor(ColorRef color, bool redraw = true);
  ColorRef GetBkColor() const { return m_bkColor; }
  void SetToolTipText(const std::string& text);
  const std::string& GetToolTipText() const { return m_toolTipText; }
  void EnableToolTip(bool enable);
  bool IsToolTipEnabled() const { return m_toolTipEnabled; }
  void SetFitToText(bool fit);
  bool IsTextStyle() const;

  void SetWindowText(const std::string& text) override;
  void OnSize(Size size);
  // Fills the client area; true.
  virtual bool DrawBackground(Canvas& canvas);
  // The text colour the static draws its text in.
  virtual ColorRef CtlColor();
  virtual void UpdateToolTipText();
  void FitToText();

 protected:
  virtual bool SetupFont();
  Size MeasureText(const std::string& text) const;

  ColorRef m_textColor;
  ColorRef m_bkColor;
  bool m_toolTipEnabled = false;
  std::string m_toolTipText;
  bool m_fitToText = false;
  Rect m_savedRect;
  bool m_explicitToolTip = false;
  bool m_fontReady = false;
  Rect m_toolRect;  // the tooltip's tool 1

 private:
  std::function<Size(const std::string&)> m_measure;
};

class ChvOXStaticMeter : public ChvOXStatic {
 public:
  ChvOXStaticMeter();
  void SetRange(int firstBound, int secondBound);
  void SetColors(ColorRef low, ColorRef middle, ColorRef high);
  // The previous position; a change sets the text "%d%%".
  int SetPos(int position);
  int GetPos() const { return m_position; }
  bool DrawBackground(Canvas& canvas) override;

  ColorRef m_highColor = 0x0000FF;
  ColorRef m_middleColor = 0x00FFFF;
  ColorRef m_lowColor = 0x00FF00;
  int m_firstBound = 50;
  int m_secondBound = 75;
  int m_position = 0;
};

class ChvOXStaticHyperLink : public ChvOXStatic {
 public:
  ChvOXStaticHyperLink();
  void SetLinkAction(const COXLinkAction& action);
  const COXLinkAction& GetLinkAction() const { return m_linkAction; }
  ColorRef CtlColor() override;
  void UpdateToolTipText() override;
  // Runs the action (with the window text for an empty file this once).
  virtual void OnClick();
  bool IsVisited() const { return m_visited; }

  ColorRef m_unvisitedColor = 0xFF0000;
  ColorRef m_visitedColor = 0x800080;
  bool m_visited = false;
  COXLinkAction m_linkAction;
  bool m_useText = true;
  bool m_reportErrors = true;
};

}  // namespace toolkit
