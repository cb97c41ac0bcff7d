#pragma once

// 4:2:2 YCbCr with 16-bit or float components. Each group of two pixels holds four components
// (Cb, first Y, Cr, second Y) at the positions of a CbYCrYOrder, counted in components, not bytes.
// The values are normalised as the host's RGB of those depths are, with no video levels: luma 0..1
// and chroma centred on 0 (-0.5..0.5); 16-bit components are signed 2.14 fixed point (16384 is
// 1.0). The matrices and the chroma sharing are those of the 8-bit codes.

#include <cstdint>

#include "engine/image/PixelFormats.h"

namespace nuvrel {

enum class WideComponent { Fixed16, Float32 };

// Bytes of one component.
inline int componentBytes(WideComponent component) { return component == WideComponent::Fixed16 ? 2 : 4; }

// One row of `width` pixels to RGBA of alpha 1, unclamped. A lone last pixel has two components.
void cbycryWideToRgba(const std::uint8_t* line, int width, float* rgba, YCbCrMatrix matrix,
                      WideComponent component, CbYCrYOrder order);

// `width` RGBA pixels (alpha ignored, colour as given) to a row of components; a lone last pixel
// is paired with itself and writes two. 16-bit codes are rounded half away from zero and kept in
// -32768..32767.
void rgbaToCbycryWide(const float* rgba, int width, std::uint8_t* out, YCbCrMatrix matrix,
                      WideComponent component, CbYCrYOrder order);

}  // namespace nuvrel
