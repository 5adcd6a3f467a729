// toolkit/image_painters.h - the pictures of image lists that are drawn in
// code: the owner of an image list (by its source key) registers a painter
// that draws picture `index` into a rectangle of the list's image size; the
// renderer asks it whenever it shows an image of that list.
// Contract: register before the lists are shown (user-interface thread);
// the painters live for the process. A list without a painter shows no
// pictures.
#pragma once
#include <functional>
#include <string>

#include "toolkit/canvas.h"

namespace toolkit {

// Draws picture `index` into `rect`; `disabled`: the greyed look of a
// disabled command.
using ImagePainter = std::function<void(Canvas& canvas, int index, const Rect& rect, bool disabled)>;

// Registers (or replaces) the painter of the lists with this source key.
void RegisterImagePainter(const std::string& sourceKey, ImagePainter painter);
// Draws image `index` of the list at `at` with its painter; false when the
// list has none (nothing is drawn).
bool PaintListImage(Canvas& canvas, const ImageList& list, int index, Point at, bool disabled);
bool HasImagePainter(const std::string& sourceKey);

// The grey of a colour for a disabled picture: its brightness, lifted
// towards the face colour so that the picture recedes.
ColorRef DisabledInk(ColorRef color);

}  // namespace toolkit
