// console/pictures.h - the console's own pictures, drawn in code on the
// toolkit's canvas: the menu pictures (bitmap 256), the tree's (149), the
// message list's read and unread marks (154), the toolbars', the program's
// icon (218) and the four animation clips of the status view (196 to 199).
// Each picture is drawn in a 16-unit square scaled to the rectangle it is
// given, so one drawing serves the 16-pixel menus, the 20-pixel toolbars and
// the larger icons.
// Contract: drawing only, on the caller's canvas; RegisterConsolePictures
// (user-interface thread) makes the image lists of the console show them.
#pragma once
#include <utility>
#include <vector>

#include "toolkit/canvas.h"

namespace console {

enum class Picture : int {
  kNone,
  kProgram,         // the program's icon: an envelope on a blue tile with a lamp
  kGlobe,           // a domain; connecting to the world
  kDoorOut,         // logging out
  kKey,             // logging in
  kLights,          // the status view
  kMailboxes,       // the mailboxes view
  kUser,            // a user box
  kPostmaster,      // the postmaster
  kList,            // a mailing list
  kInfoServer,      // an information server
  kAutoresponder,   // an autoresponder
  kRobot,           // a robot box
  kAlias,           // an alias
  kGroup,           // a group
  kShortcut,        // a mailing-list shortcut
  kForward,         // a forwarding box
  kRelay,           // a relay box
  kSystemBox,       // the in-box, the out-box and the other system boxes
  kMailSystem,      // the mail-system box
  kFolder,          // a folder
  kHelp,            // help topics
  kAbout,           // about the program
  kConnect,         // connect now
  kInterrupt,       // interrupt the connections
  kSettings,        // the server's settings
  kMessageRead,     // a message that was read
  kMessageUnread,   // a message not read yet
};
inline constexpr int kPictureCount = static_cast<int>(Picture::kMessageUnread) + 1;

// Draws the picture into the rectangle (centred in its largest square);
// disabled: in greys.
void DrawPicture(toolkit::Canvas& canvas, Picture picture, const toolkit::Rect& rect, bool disabled = false);

// The pictures of the image lists the console names by number: index ->
// picture (kNone past the end).
Picture MenuPictureAt(int index);     // bitmap 256
Picture TreePictureAt(int index);     // bitmap 149
Picture MessageMarkAt(int index);     // bitmap 154

// Registers the painters of bitmaps 256, 149 and 154 and of the program's
// icon 218 (one picture, any size).
void RegisterConsolePictures();
// Registers an image list whose index i shows pictures[i] (the toolbars').
void RegisterPictureList(unsigned resourceId, std::vector<Picture> pictures);

// The status view's animation clips: a letter travelling between two
// places, one clip per service. Frame 0 is the clip's still picture.
enum AnimationClip : unsigned {
  kClipDelivery = 196,    // from the out-box to the world
  kClipPullwick = 197,    // from a remote server into the in-box
  kClipSmtpServer = 198,  // from the world into the in-box
  kClipPop3 = 199,        // from a box to its user
};
inline constexpr int kAnimationFrames = 8;
inline constexpr int kAnimationFrameMs = 110;
// The clip's size in pixels.
inline constexpr int kAnimationWidth = 48;
inline constexpr int kAnimationHeight = 24;
// 0 for a clip that does not exist.
int AnimationFrameCount(unsigned clip);
// Draws a frame (taken modulo the clip's count) into the rectangle.
void DrawAnimationFrame(toolkit::Canvas& canvas, unsigned clip, int frame, const toolkit::Rect& rect);

}  // namespace console
