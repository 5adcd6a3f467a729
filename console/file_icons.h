// console/file_icons.h - the small pictures of file types (GetFileIcon's
// kinds, core/host_utils.h), drawn by the console itself on the toolkit's
// canvas: a sheet of paper with a folded corner, a band in the kind's
// colour across its foot and a mark of the kind above it.
// Contract: any thread with its own canvas; drawing only.
#pragma once
#include "core/host_utils.h"
#include "toolkit/canvas.h"

namespace console {

// The size of the pictures in the lists (the small-icon size).
inline constexpr int kFileIconSize = 16;

// The colour of the kind's band (a kind outside the table: the generic one).
toolkit::ColorRef FileIconColor(IconHandle icon);
// Draws the picture of the kind into the rectangle; kNoIcon draws nothing.
void DrawFileIcon(toolkit::Canvas& canvas, const toolkit::Rect& rect, IconHandle icon);

}  // namespace console
