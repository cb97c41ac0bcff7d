/*
 * Keys a premultiplied RGBA picture by brightness, writing either the keyed picture or its matte.
 * Each pixel is divided by its alpha, reduced to one key value and ramped to a matte, which may be
 * blurred and inverted before it is applied. Brights are mirrored first, so one ramp serves both
 * ends of the range.
 */
#include "engine/image/LumaKey.h"

#include <algorithm>
#include <cmath>

#include "engine/image/Filters.h"

namespace nuvrel {

namespace {

// NaN counts as 0: a pixel that is not a number is keyed out rather than poisoning the blur.
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

float finiteOr(double v, double fallback) { return float(std::isfinite(v) ? v : fallback); }

void straightColour(const float* px, float* rgb) {
  const float a = px[3];
  // Near-zero alpha gives black instead of a huge quotient; lumaKeyPixel multiplies by alpha
  // again, so such a pixel stays practically empty.
  for (int i = 0; i < 3; ++i) rgb[i] = a > 1e-6f ? px[i] / a : 0.0f;
}

}  // namespace

float lumaKeyLevel(const LumaKeySettings& settings) {
  // A white level of 0.8 becomes 0.2; a white-ish 0.9 mirrors to 0.1, falls below it and is
  // removed.
  if (settings.keyOut == LumaKeyOut::Brights) return 1.0f - finiteOr(settings.whiteLevel, 1.0);
  return finiteOr(settings.blackLevel, 0.0);
}

float lumaKeyValue(const float* rgb, LumaKeyOut keyOut, LumaKeyFrom keyFrom) {
  float v[3] = {rgb[0], rgb[1], rgb[2]};
  if (keyOut == LumaKeyOut::Brights)
    for (float& c : v) c = 1.0f - c;
  if (keyFrom == LumaKeyFrom::BrightestChannel) return std::max({v[0], v[1], v[2]});
  return 0.2126f * v[0] + 0.7152f * v[1] + 0.0722f * v[2];
}

float lumaKeyRamp(float value, float level, float range) {
  // With level 0.2 and range 0.1, a value of 0.25 gives a matte of 0.5.
  if (range > 1e-6f) return clamp01((value - level) / range);
  // Zero and negative ranges land here too, and a value equal to the level is removed.
  return value > level ? 1.0f : 0.0f;
}

void lumaKeyPixel(const float* source, float matte, LumaKeyOut keyOut, LumaKeyFrom keyFrom,
                  LumaKeyOutput output, float* out) {
  const float a = source[3];
  const float m = clamp01(matte);
  if (output == LumaKeyOutput::Matte) {
    out[0] = out[1] = out[2] = m * a;
    out[3] = 1.0f;
    return;
  }
  const bool brights = keyOut == LumaKeyOut::Brights;
  float v[3];
  straightColour(source, v);
  if (brights)
    for (float& c : v) c = 1.0f - c;
  float kept = m;
  if (keyFrom == LumaKeyFrom::BrightestChannel) {
    // The light is kept whole where the matte covers at least the brightest channel.
    const float kv = std::min(std::max({v[0], v[1], v[2]}), 1.0f);
    // For v = (0.5, 0.25, 0), a matte of 0.5 keeps the light whole, while 0.25 halves it. Black
    // skips the division.
    kept = kv > 1e-6f && m / kv < 1.0f ? m / kv : 1.0f;
  }
  // Brights mirror back against the matte rather than 1, because the result is premultiplied; with
  // kept equal to m this is the source colour times m.
  for (int i = 0; i < 3; ++i) out[i] = brights ? a * (m - v[i] * kept) : a * v[i] * kept;
  out[3] = m * a;
}

void lumaKeyImage(const ImageBuffer& source, ImageBuffer& destination, const LumaKeySettings& settings,
                  const RowParallel& parallel) {
  if (&source == &destination) {
    // The reset below happens before the source is read, so keying in place needs a copy.
    const ImageBuffer copy = source;
    lumaKeyImage(copy, destination, settings, parallel);
    return;
  }
  destination.reset(source.width, source.height);
  const std::size_t count = source.pixelCount();
  if (count == 0 || source.pixels.size() < count * 4) return;
  // Enum values outside the declared ones fall back to the defaults.
  const LumaKeyOut keyOut = settings.keyOut == LumaKeyOut::Brights ? LumaKeyOut::Brights : LumaKeyOut::Darks;
  const LumaKeyFrom keyFrom =
      settings.keyFrom == LumaKeyFrom::BrightestChannel ? LumaKeyFrom::BrightestChannel : LumaKeyFrom::Luma;
  const LumaKeyOutput output =
      settings.output == LumaKeyOutput::Matte ? LumaKeyOutput::Matte : LumaKeyOutput::KeyedPicture;
  const float level = lumaKeyLevel(settings);
  const float range = finiteOr(settings.range, 0.0);
  const double blur = std::isfinite(settings.blur) ? settings.blur : 0.0;

  const float* src = source.pixels.data();
  float* dst = destination.pixels.data();
  const auto matteOf = [&](const float* px) {
    float rgb[3];
    straightColour(px, rgb);
    return lumaKeyRamp(lumaKeyValue(rgb, keyOut, keyFrom), level, range);
  };
  const auto write = [&](std::size_t i, float m) {
    lumaKeyPixel(src + i * 4, settings.invert ? 1.0f - m : m, keyOut, keyFrom, output, dst + i * 4);
  };
  // Every pixel on its own: the rows are spread, each band walking the pixels of its rows.
  const std::size_t w = std::size_t(source.width);
  const auto eachPixel = [&](const auto& fn) {
    forEachRowRange(parallel, source.height, [&](int begin, int end) {
      for (std::size_t i = std::size_t(begin) * w; i < std::size_t(end) * w; ++i) fn(i);
    });
  };
  if (!(blur > 0.0)) {
    eachPixel([&](std::size_t i) { write(i, matteOf(src + i * 4)); });
    return;
  }
  ImageBuffer matte(source.width, source.height);
  float* mp = matte.pixels.data();
  // The whole matte must exist before the blur, hence separate passes; all four channels match, so
  // reading the first back is enough.
  eachPixel([&](std::size_t i) { std::fill(mp + i * 4, mp + i * 4 + 4, matteOf(src + i * 4)); });
  blurImage(matte, matte, blur, blur, parallel);
  eachPixel([&](std::size_t i) { write(i, matte.pixels[i * 4]); });
}

}  // namespace nuvrel
