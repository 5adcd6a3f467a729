// console/shell/frame_resources.h - the numbers of the frame's own texts
// and dialogs (our own, from 27300 up; English in shell_resources_en.cpp).
// The prompts of the frame's commands are the strings whose id is the
// command ("prompt\ntool tip", toolkit/command_texts.h).
#pragma once

namespace console {

enum FrameStringId : unsigned {
  kStrReady = 27300,            // the status bar's message pane when idle
  kStrIndicatorCaps = 27301,    // the lock indicators while the lock is on
  kStrIndicatorNum = 27302,
  kStrIndicatorScroll = 27303,
  kStrNoTrayStopQuestion = 27304,  // closing without a notification area
  kStrDialLogonIntro = 27310,   // %s: the dial-up entry
  kStrDialUserName = 27311,
  kStrDialPassword = 27312,
  kStrDialSavePassword = 27313,
  kCapDialLogon = 27314,
  kStrAnimationDelivery = 27320,  // the animations' tool tips
  kStrAnimationSmtpServer = 27321,
  kStrAnimationPop3 = 27322,
  kStrAnimationPullwick = 27323,
};

enum FrameDialogId : unsigned {
  kDlgDialLogon = 173,  // user name 1005, password 1006, save 1009
};

}  // namespace console
