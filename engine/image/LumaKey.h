#pragma once

#include <cstdint>

#include "engine/image/RowParallel.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// Which end of the picture is removed: the black bottom or the white top.
enum class LumaKeyOut : std::int32_t { Darks = 0, Brights = 1 };
// "Luma (Rec.709)" or "Brightest channel".
enum class LumaKeyFrom : std::int32_t { Luma = 0, BrightestChannel = 1 };
// "Keyed picture" or "Matte".
enum class LumaKeyOutput : std::int32_t { KeyedPicture = 0, Matte = 1 };

struct LumaKeySettings {
  LumaKeyOut keyOut = LumaKeyOut::Darks;
  LumaKeyFrom keyFrom = LumaKeyFrom::Luma;
  double blackLevel = 0.0;  // Darks: at or below this the picture is gone
  double whiteLevel = 1.0;  // Brights: at or above this the picture is gone
  double range = 0.1;       // how far past the level the picture becomes solid
  double blur = 0.0;        // blur of the matte in pixels
  bool invert = false;
  LumaKeyOutput output = LumaKeyOutput::KeyedPicture;
};

// Keys `source` into `destination` (another buffer), reset to the source's size first.
// Rows spread through `parallel` when given; the result is the same either way.
void lumaKeyImage(const ImageBuffer& source, ImageBuffer& destination, const LumaKeySettings& settings,
                  const RowParallel& parallel = {});

// The level in the space of Darks: 1 - whiteLevel for Brights, else blackLevel.
float lumaKeyLevel(const LumaKeySettings& settings);
// The key value of a straight colour; Brights mirror it first so that white reads as 0.
float lumaKeyValue(const float* rgb, LumaKeyOut keyOut, LumaKeyFrom keyFrom);
// The matte of a key value: a ramp of width `range` from `level`, or a hard step.
float lumaKeyRamp(float value, float level, float range);
// One output pixel from a premultiplied source pixel and its matte.
void lumaKeyPixel(const float* source, float matte, LumaKeyOut keyOut, LumaKeyFrom keyFrom,
                  LumaKeyOutput output, float* out);

}  // namespace nuvrel
