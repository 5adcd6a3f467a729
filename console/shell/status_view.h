// console/shell/status_view.h - the status view: one lamp per service
// (SMTP delivery, SMTP server, POP3, Pullwick, the plug-in service), the
// counts of waiting messages, the connection, the disk meter, a web link
// and the server's log. Fed by the update hints of the engines (through
// the frame) and by the status publisher's counts.
// Contract: every operation runs on the user-interface thread; other
// threads reach the view only by posting (PostToUiThread, the frame's
// update message). Snapshot() may be called from any thread: it reads a
// copy kept under a lock, which the view refreshes whenever a label
// changes.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "toolkit/ox_static.h"

namespace console {

class IServerControl;

// Update hints of the views (wParam of HV_UPDATE_SERVER_VIEWS; the
// document's own 0 and 101 travel the same way).
enum ViewUpdateHint : uint32_t {
  kHintSheetClosed = 0,
  kHintNewBox = 101,
  kHintSelectedItem = 104,
  kHintActivityBegins = 200,
  kHintActivityEnds = 201,
  kHintRoutePassDone = 300,
  kHintBoxCreated = 301,
  kHintBoxChanged = 302,
  kHintBoxDeleted = 303,
  // The console changed the store (CConsoleContext::StoreChanged): the
  // views read it again.
  kHintStoreChanged = 304,
  kHintCycleBegins = 350,
  kHintCycleEnds = 351,
  kHintDiskPause = 360,
};
inline constexpr intptr_t kHintDialUp = 352;
// Activity kinds.
enum ActivityKind : int {
  kKindRelayDelivery = 1,
  kKindDirectDelivery = 2,
  kKindSmtpSession = 3,
  kKindPop3Session = 4,
  kKindPullwick = 5,
  kKindHttpStart = 7,
  kKindPluginSession = 8,
};

// Label colours (COLORREF: 0x00BBGGRR).
inline constexpr uint32_t kColourYellow = 0x00FFFF;
inline constexpr uint32_t kColourGreen = 0x00FF00;
inline constexpr uint32_t kColourRed = 0x0000FF;
inline constexpr uint32_t kColourWhite = 0xFFFFFF;
inline constexpr uint32_t kColourBlack = 0x000000;

// The label texts the publisher writes, as the view shows them.
struct StatusSnapshot {
  std::string connection;
  std::string pop3;
  std::string pullwick;
  std::string smtpServer;
  std::string smtpTransport;
  std::string plugin;
};

// An animation control: a clip of frames (console/pictures.h) that plays
// from a first to a last frame, repeating, or stands on one frame.
class CAnimateCtrl {
 public:
  // Opens a clip: its first frame, not playing; false for a clip that does
  // not exist (nothing shows).
  bool Open(unsigned clip);
  // Plays from `from` to `to` (-1: the last frame) `repeat` times (-1:
  // without end).
  bool Play(int from, int to, int repeat);
  // Stops on the frame it shows.
  void Stop();
  void Seek(int frame);
  // A tick of the clip's timer (every kAnimationFrameMs): the next frame
  // while playing; true when the frame shown changed.
  bool OnTick();
  bool IsPlaying() const { return m_playing; }
  unsigned Clip() const { return m_clip; }
  int Frame() const { return m_frame; }

 private:
  unsigned m_clip = 0;
  int m_count = 0;
  int m_frame = 0;
  int m_from = 0, m_to = 0, m_repeat = 0;
  bool m_playing = false;
};

class CPelmoraView {
 public:
  CPelmoraView(IServerControl& server);

  // The labels, as coloured statics.
  toolkit::ChvOXStatic connectionLabel, deliveryLabel, smtpServerLabel, pullwickLabel, pop3Label, pluginLabel,
      outgoingLabel, inProgressLabel;
  toolkit::ChvOXStaticMeter diskMeter;
  toolkit::ChvOXStaticHyperLink webLink;
  bool pluginRowShown = false;

  // The activity counters, never below 0.
  int deliveryActive = 0, smtpServerActive = 0, pop3Active = 0, pullwickActive = 0, pluginActive = 0;
  // The animations of the delivery, the SMTP server, POP3 and Pullwick
  // (clips 196, 198, 199 and 197): playing while their service is busy.
  CAnimateCtrl deliveryAnimation, smtpServerAnimation, pop3Animation, pullwickAnimation;

  // Opens the animations, resets the display, sets up the link, shows the
  // plug-in row.
  void OnInitialUpdate();
  void ResetStatusDisplay();
  void OnUpdate(uint32_t hint, intptr_t object);
  // The publisher's counts (user-interface thread). routingBusy: the
  // in-progress label shows string 807 and only the out-box was counted.
  void ShowCounts(bool routingBusy, int32_t inProgress, int32_t outgoing);
  // The disk meter: the used percentage of the store's volume.
  void ShowDiskUsage(int32_t percent);
  // Remote mode: what the running server published in its "Status"
  // section. A service whose text is the idle text (any letter case) is
  // idle, the stopped and paused texts down (red), any other text busy;
  // empty texts change nothing.
  void ShowRemoteStatus(const StatusSnapshot& status, int32_t diskUsage, bool hasDisk);

  // Any thread: the label texts as last shown.
  StatusSnapshot Snapshot() const;
  // The renderer's listener: a label changed.
  void SetChangeListener(std::function<void()> listener) { m_onChange = std::move(listener); }

 private:
  void SetLabel(toolkit::ChvOXStatic& label, uint32_t text, uint32_t background, const std::string& value);
  void SetColour(toolkit::ChvOXStatic& label, uint32_t text);
  // Plays an animation from its first to its last frame without end, or
  // stops it on its first frame.
  void Animate(CAnimateCtrl& animation, bool play);
  int* Counter(int kind);
  void UpdateSnapshot();

  IServerControl& m_server;
  mutable std::mutex m_snapshotMutex;  // guards m_snapshot
  StatusSnapshot m_snapshot;
  std::function<void()> m_onChange;
};

}  // namespace console
