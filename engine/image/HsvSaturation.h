#pragma once

#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// Multiplies a premultiplied pixel's HSV saturation by `gain` while its brightest channel stays;
// greys and transparent pixels pass untouched. `out` may be `in`. A gain that is not finite
// counts as 1.
void hsvSaturationPixel(float gain, const float* in, float* out);

// hsvSaturationPixel over every host pixel, in place.
void applyHsvSaturation(ImageBuffer& picture, double gain);

}  // namespace nuvrel
