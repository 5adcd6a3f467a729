// toolkit/image_painters.cpp - the registry of drawn pictures.
#include "toolkit/image_painters.h"

#include <map>

namespace toolkit {

namespace {

std::map<std::string, ImagePainter>& Painters() {
  // Never deleted, so code running during process exit can still look up a painter.
  static auto* painters = new std::map<std::string, ImagePainter>();  // for the process's life
  return *painters;
}

}  // namespace

void RegisterImagePainter(const std::string& sourceKey, ImagePainter painter) {
  Painters()[sourceKey] = std::move(painter);
}

bool HasImagePainter(const std::string& sourceKey) { return Painters().count(sourceKey) != 0; }

bool PaintListImage(Canvas& canvas, const ImageList& list, int index, Point at, bool disabled) {
  auto it = Painters().find(list.sourceKey);
  // An empty function can be registered and would throw when called, so it counts as no painter
  // here, though HasImagePainter still reports the key.
  if (it == Painters().end() || !it->second || list.imageWidth <= 0 || list.imageHeight <= 0 || index < 0)
    return false;
  it->second(canvas, index, Rect{at.x, at.y, at.x + list.imageWidth, at.y + list.imageHeight}, disabled);
  return true;
}

ColorRef DisabledInk(ColorRef color) {
  // Without this, "no colour" would turn into an opaque grey and fill shapes meant to stay open.
  if (color == kNoColor) return color;
  const int luma = (RedOf(color) * 30 + GreenOf(color) * 59 + BlueOf(color) * 11) / 100;
  // Maps brightness 0..255 to grey 110..230: Rgb(200, 10, 10) has luma 67 and becomes 141.
  const int grey = 110 + luma * 120 / 255;
  return Rgb(grey, grey, grey);
}

}  // namespace toolkit
