#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/image/CubeLut.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel::editor {

// How a viewer shows a float picture on an 8-bit display.
struct ViewerTransform {
  bool legalToFull = false;  // expand 16-235 to full range first
  int gamma = 0;             // 0 none, 1 Rec.709 to sRGB, 2 Rec.709 to gamma 2.2
  std::shared_ptr<const CubeLut> lut;
  int alphaView = 0;  // 0 colour as it is, 1 alpha as grey, 2 colour over a checkerboard
};

// Width x height x 4 bytes (RGBA), the top row of the displayed picture first; empty for an empty
// picture or one whose pixels are not in memory.
std::vector<std::uint8_t> toDisplayRGBA8(const ImageBuffer& picture, const ViewerTransform& transform);
// The same into `out`, resized to fit: a buffer kept from the last picture of the size is written
// over without being allocated and cleared again, which a viewer refreshing its picture saves.
void toDisplayRGBA8(const ImageBuffer& picture, const ViewerTransform& transform,
                    std::vector<std::uint8_t>& out);
// The same into `out`, which holds width x height x 4 bytes; false (nothing written) for a picture
// that gives none. The rows are written on the worker threads, each its own band: memory not yet
// touched is faulted in there, not by the caller alone.
bool toDisplayRGBA8(const ImageBuffer& picture, const ViewerTransform& transform, std::uint8_t* out);

}  // namespace nuvrel::editor
