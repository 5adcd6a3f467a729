// console/shell/status_view.cpp - the status lights and counts.
#include "console/shell/status_view.h"

#include <algorithm>
#include <cctype>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pictures.h"
#include "console/server_control.h"
#include "platform/string_resources.h"
#include "toolkit/ox_link_action.h"

namespace console {

namespace {

// Turns server hints, message counts and a remote server's published texts into coloured labels, a
// disk meter and small animations. OnUpdate keeps a count of running activities per service and
// derives label and animation from it, while ShowCounts and ShowRemoteStatus take values worked
// out elsewhere. Text changes end in UpdateSnapshot, which copies the service labels under a mutex
// so that another thread can read them through Snapshot without touching the controls.
// OnInitialUpdate has to open the clips before an animation can play.
std::string Text(unsigned id) { return platform::LoadStringResource(id); }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The cast matters because toupper is undefined for negative char values. Comparison goes byte
  // by byte, so a multi-byte letter matches only as far as its single bytes do.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

bool CAnimateCtrl::Open(unsigned clip) {
  m_count = AnimationFrameCount(clip);
  // A clip without frames leaves m_count at 0, and Play then refuses, so a missing clip shows as a
  // still control and not as an error.
  m_clip = m_count > 0 ? clip : 0;
  m_frame = 0;
  m_playing = false;
  return m_count > 0;
}

// An out-of-range end means the last frame, so with 10 frames Play(0, -1, -1) runs 0 to 9. A
// negative repeat runs until Stop; a repeat of 0 shows the first frame without playing. A bad
// start is refused before any field changes.
bool CAnimateCtrl::Play(int from, int to, int repeat) {
  if (m_count == 0) return false;
  if (to < 0 || to >= m_count) to = m_count - 1;
  if (from < 0 || from > to) return false;
  m_from = from;
  m_to = to;
  m_repeat = repeat;
  m_frame = from;
  m_playing = repeat != 0;
  return true;
}

void CAnimateCtrl::Stop() { m_playing = false; }

void CAnimateCtrl::Seek(int frame) {
  if (m_count > 0) m_frame = std::clamp(frame, 0, m_count - 1);
}

// Answers true only when the visible frame changed, so the caller knows whether to repaint.
bool CAnimateCtrl::OnTick() {
  if (!m_playing) return false;
  if (m_frame < m_to) {
    ++m_frame;
    return true;
  }
  // The last frame: again from the first, as often as asked.
  if (m_repeat > 0 && --m_repeat == 0) {
    m_playing = false;
    return false;
  }
  // A range of one frame wraps onto itself, which needs no repaint.
  const bool changed = m_frame != m_from;
  m_frame = m_from;
  return changed;
}

CPelmoraView::CPelmoraView(IServerControl& server) : m_server(server) {
  for (toolkit::ChvOXStatic* label : {&connectionLabel, &deliveryLabel, &smtpServerLabel, &pullwickLabel, &pop3Label,
                                      &pluginLabel, &outgoingLabel, &inProgressLabel}) {
    label->SetTextColor(kColourWhite, false);
    label->SetBkColor(kColourBlack, false);
  }
}

// The text is set before UpdateSnapshot, which reads it back from the control; the other way
// round, the snapshot would lag one change behind.
void CPelmoraView::SetLabel(toolkit::ChvOXStatic& label, uint32_t text, uint32_t background, const std::string& value) {
  label.SetTextColor(text, false);
  label.SetBkColor(background, false);
  label.SetWindowText(value);
  label.Invalidate();
  UpdateSnapshot();
}

// Changes no text, so the snapshot stays valid and only the change callback runs.
void CPelmoraView::SetColour(toolkit::ChvOXStatic& label, uint32_t text) {
  label.SetTextColor(text, false);
  label.Invalidate();
  if (m_onChange) m_onChange();
}

void CPelmoraView::UpdateSnapshot() {
  {
    // The inner block releases the mutex before m_onChange runs, so a callback may call Snapshot
    // without meeting a lock this thread still holds. The two count labels are not part of the
    // snapshot.
    std::scoped_lock lock(m_snapshotMutex);
    m_snapshot.connection = connectionLabel.GetWindowText();
    m_snapshot.pop3 = pop3Label.GetWindowText();
    m_snapshot.pullwick = pullwickLabel.GetWindowText();
    m_snapshot.smtpServer = smtpServerLabel.GetWindowText();
    m_snapshot.smtpTransport = deliveryLabel.GetWindowText();
    m_snapshot.plugin = pluginLabel.GetWindowText();
  }
  if (m_onChange) m_onChange();
}

StatusSnapshot CPelmoraView::Snapshot() const {
  std::scoped_lock lock(m_snapshotMutex);
  // The copy is made while the lock is held, so the caller gets texts from one moment and owns
  // them.
  return m_snapshot;
}

void CPelmoraView::Animate(CAnimateCtrl& animation, bool play) {
  // Without this test a repeated start would throw a running animation back to its first frame.
  if (play == animation.IsPlaying()) return;
  if (play) {
    animation.Play(0, -1, -1);
  } else {
    animation.Stop();
    // Stop alone would freeze the picture in mid-movement; frame 0 is the resting picture.
    animation.Seek(0);
  }
  if (m_onChange) m_onChange();
}

void CPelmoraView::OnInitialUpdate() {
  pop3Animation.Open(kClipPop3);
  deliveryAnimation.Open(kClipDelivery);
  smtpServerAnimation.Open(kClipSmtpServer);
  pullwickAnimation.Open(kClipPullwick);
  // Must be set before ResetStatusDisplay, which writes the plug-in label only when the row is
  // shown.
  pluginRowShown = true;
  ResetStatusDisplay();
  webLink.SetWindowText(Text(kStrWebLink));
  webLink.SetToolTipText(Text(kStrWebLinkTip));
  webLink.EnableToolTip(true);
  toolkit::COXLinkAction action;
  action.m_file = Text(kStrWebLink);
  webLink.SetLinkAction(action);
}

// Paints the resting state: services idle, counts at zero, the line by its Dialup setting
// (permanent when missing). The activity counters are left alone, so later end hints still match
// their begins.
void CPelmoraView::ResetStatusDisplay() {
  int32_t dialup = 0;
  ReadSettingNumberInto("Connection", "Dialup", dialup);
  if (dialup == 0)
    SetLabel(connectionLabel, kColourGreen, kColourBlack, Text(kStrPermanentLine));
  else
    SetLabel(connectionLabel, kColourYellow, kColourBlack, Text(kStrDialupDown));
  if (pluginRowShown) SetLabel(pluginLabel, kColourYellow, kColourBlack, Text(kStrIdle));
  for (toolkit::ChvOXStatic* label : {&deliveryLabel, &smtpServerLabel, &pullwickLabel, &pop3Label})
    SetLabel(*label, kColourYellow, kColourBlack, Text(kStrIdle));
  diskMeter.SetRange(75, 90);
  diskMeter.SetBkColor(kColourBlack, false);
  diskMeter.SetColors(0xFF0000, kColourYellow, kColourRed);
  diskMeter.SetTextColor(kColourWhite, false);
  diskMeter.Invalidate();
  SetLabel(outgoingLabel, kColourWhite, kColourBlack, "0");
  SetLabel(inProgressLabel, kColourWhite, kColourBlack, "0");
  // Lays the stopped and paused states over the idle texts just written, which would otherwise
  // hide them.
  OnUpdate(kHintRoutePassDone, 0);
}

// Both delivery kinds share one counter, so their label shows the sum. Null means a kind without a
// counter, for which OnUpdate skips counting and the kind's label.
int* CPelmoraView::Counter(int kind) {
  switch (kind) {
    case kKindRelayDelivery:
    case kKindDirectDelivery: return &deliveryActive;
    case kKindSmtpSession: return &smtpServerActive;
    case kKindPop3Session: return &pop3Active;
    case kKindPullwick: return &pullwickActive;
    case kKindPluginSession: return &pluginActive;
    default: return nullptr;
  }
}

// The steps run in order and a later one may repaint a label set by an earlier one, so their order
// decides what is seen. The object is an activity kind for begin and end hints, but a marker or
// flag for others.
void CPelmoraView::OnUpdate(uint32_t hint, intptr_t object) {
  const std::string stopped = Text(kStrStopped);
  // 1. Listeners that are not there (all of them while paused).
  const int pop3 = m_server.GetListenerState(kListenerPop3);
  // A negative POP3 state skips the check for all three listeners; 0 marks a listener as stopped.
  if (pop3 >= 0) {
    if (pop3 == 0) SetLabel(pop3Label, kColourRed, kColourBlack, stopped);
    if (m_server.GetListenerState(kListenerSmtp) == 0) SetLabel(smtpServerLabel, kColourRed, kColourBlack, stopped);
    if (pluginRowShown && m_server.GetListenerState(kListenerPlugin) == 0)
      SetLabel(pluginLabel, kColourRed, kColourBlack, stopped);
  }
  // 2. Stopping.
  if (m_server.IsServerStopping()) {
    for (toolkit::ChvOXStatic* label :
         {&pop3Label, &smtpServerLabel, &deliveryLabel, &pullwickLabel, &inProgressLabel, &outgoingLabel})
      SetLabel(*label, kColourRed, kColourBlack, stopped);
    if (pluginRowShown) SetLabel(pluginLabel, kColourRed, kColourBlack, stopped);
  }
  // 3. Paused. Decision: the four labels also read string 27030 ("Paused"),
  // so the administrator sees why they are red.
  const bool paused = m_server.IsServerPaused();
  // Comes after the stopping step, so when both hold, these four labels read paused and not
  // stopped.
  if (paused) {
    for (toolkit::ChvOXStatic* label : {&deliveryLabel, &pullwickLabel, &inProgressLabel, &outgoingLabel})
      SetLabel(*label, kColourRed, kColourBlack, Text(kStrPaused));
  }
  int* counter = Counter(static_cast<int>(object));
  CAnimateCtrl* animation = nullptr;
  toolkit::ChvOXStatic* label = nullptr;
  switch (object) {
    case kKindRelayDelivery:
    case kKindDirectDelivery:
      animation = &deliveryAnimation;
      label = &deliveryLabel;
      break;
    case kKindSmtpSession:
      animation = &smtpServerAnimation;
      label = &smtpServerLabel;
      break;
    case kKindPluginSession:
      animation = &smtpServerAnimation;  // the plug-in shares the SMTP server's animation
      label = &pluginLabel;
      break;
    case kKindPop3Session:
      animation = &pop3Animation;
      label = &pop3Label;
      break;
    case kKindPullwick:
      animation = &pullwickAnimation;
      label = &pullwickLabel;
      break;
    default: break;
  }
  // 4 and 5. The counters and animations.
  if (hint == kHintActivityBegins && counter != nullptr) {
    // Counting goes on while paused, though the animation does not start, so that each end hint
    // still finds its begin.
    ++*counter;
    if (*counter == 1 && !paused) Animate(*animation, true);
  }
  if (hint == kHintActivityEnds && counter != nullptr) {
    // An end hint without a begin is ignored at 0; a negative count would make the next begin
    // reach 0 instead of 1.
    if (*counter > 0) --*counter;
    if (*counter == 0) Animate(*animation, false);
  }
  // 6. The dial-up line.
  if (!paused && object == kHintDialUp) {
    if (hint == kHintCycleBegins) SetLabel(connectionLabel, kColourGreen, kColourBlack, Text(kStrDialupUp));
    if (hint == kHintCycleEnds) SetLabel(connectionLabel, kColourYellow, kColourBlack, Text(kStrDialupDown));
  }
  // 7. Resumed after a pause for disk space.
  if (hint == kHintDiskPause && object == 1) ResetStatusDisplay();
  // 8. The kind's label.
  if (!paused && (hint == kHintActivityBegins || hint == kHintActivityEnds) && counter != nullptr && label != nullptr) {
    // With three sessions running, one end hint leaves 2: the label stays green and its text is
    // formatted with 2. At 0 it turns yellow and idle.
    if (*counter >= 1)
      SetLabel(*label, kColourGreen, kColourBlack, platform::FormatStringResource(kStrBusy, {*counter}));
    else
      SetLabel(*label, kColourYellow, kColourBlack, Text(kStrIdle));
  }
}

// While routing is busy the publisher does not count the messages in progress and passes 0, so the
// label shows the routing text instead of that number.
void CPelmoraView::ShowCounts(bool routingBusy, int32_t inProgress, int32_t outgoing) {
  SetLabel(outgoingLabel, kColourWhite, kColourBlack, std::to_string(outgoing));
  if (routingBusy)
    SetLabel(inProgressLabel, kColourWhite, kColourBlack, Text(kStrRouting));
  else
    SetLabel(inProgressLabel, kColourWhite, kColourBlack, std::to_string(inProgress));
}

void CPelmoraView::ShowDiskUsage(int32_t percent) {
  diskMeter.SetPos(percent);
  diskMeter.Invalidate();
  if (m_onChange) m_onChange();
}

void CPelmoraView::ShowRemoteStatus(const StatusSnapshot& status, int32_t diskUsage, bool hasDisk) {
  // Only the text is replaced; the label keeps the colour it had.
  if (!status.connection.empty()) connectionLabel.SetWindowText(status.connection);
  if (hasDisk) ShowDiskUsage(diskUsage);
  const std::string idle = Text(kStrIdle), stopped = Text(kStrStopped), paused = Text(kStrPaused);
  // Decision: a stopped or paused service reads red, as in the server's
  // own window, not green like a busy one.
  auto down = [&](const std::string& text) { return SameNoCase(text, stopped) || SameNoCase(text, paused); };
  // A busy text is known only by exclusion, since it carries a changing number and cannot be
  // compared with a fixed string. Any other unknown text therefore counts as busy too.
  auto busy = [&](const std::string& text) { return !text.empty() && !SameNoCase(text, idle) && !down(text); };
  const std::pair<toolkit::ChvOXStatic*, const std::string*> services[] = {
      {&smtpServerLabel, &status.smtpServer}, {&deliveryLabel, &status.smtpTransport}, {&pop3Label, &status.pop3},
      {&pullwickLabel, &status.pullwick},     {&pluginLabel, &status.plugin}};
  for (const auto& [label, text] : services) {
    if (text->empty()) continue;
    SetLabel(*label, down(*text) ? kColourRed : busy(*text) ? kColourGreen : kColourYellow, kColourBlack, *text);
  }
  // Empty texts (nothing published yet) change nothing.
  const std::pair<CAnimateCtrl*, const std::string*> animations[] = {{&smtpServerAnimation, &status.smtpServer},
                                                                     {&deliveryAnimation, &status.smtpTransport},
                                                                     {&pop3Animation, &status.pop3},
                                                                     {&pullwickAnimation, &status.pullwick}};
  // The plug-in is not in this list: its text colours its own label but does not drive the
  // animation it shares with the SMTP server.
  for (const auto& [animation, text] : animations)
    if (!text->empty()) Animate(*animation, busy(*text));
  // The connection text was set without SetLabel, so it reaches the snapshot here even when each
  // service text is empty.
  UpdateSnapshot();
}

}  // namespace console
