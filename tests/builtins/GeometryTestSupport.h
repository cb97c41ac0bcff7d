#pragma once

// Shared by the geometry and tracking built-ins' tests: parameter values of the kinds they take,
// track texts, and pictures that tell where a rendered pixel was sampled from.

#include <cmath>
#include <string>
#include <vector>

#include "BuiltinTestSupport.h"
#include "ColorTestSupport.h"
#include "engine/model/TrackData.h"

namespace nuvrel::builtintest {

inline ParamValue pair(double x, double y) { return {kOfxParamTypeDouble2D, {x, y}, "", {}}; }
inline ParamValue text(const std::string& t) { return {kOfxParamTypeString, {}, t, {}}; }

// A track of the kind whose points each follow their samples (time, x, y); reference frame 0.
inline std::string trackText(const std::string& kind, const std::vector<std::vector<TrackSample>>& points) {
  TrackData track;
  track.kind = kind;
  for (const auto& samples : points) track.points.push_back({samples, {}});
  return encodeTrackData(track);
}

// One point moving through (time, x, y).
inline std::string pointTrack(const std::vector<std::array<double, 3>>& path) {
  std::vector<TrackSample> samples;
  for (const auto& [t, x, y] : path) samples.push_back({t, {x, y}, 1.0f, t == path.front()[0]});
  return trackText("point", {samples});
}

// Red and green hold each pixel centre's x and y, so bilinear sampling reproduces the position
// sampled: a rendered pixel names its source point exactly.
inline ImagePtr ramp(int w, int h) {
  auto p = std::make_shared<ImageBuffer>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* px = p->at(x, y);
      px[0] = float(x) + 0.5f;
      px[1] = float(y) + 0.5f;
      px[3] = 1.0f;
    }
  return p;
}

// Where the source point sampled at output pixel (x, y) came from, when all of it was inside.
struct Sampled {
  bool inside = false;
  double x = 0.0, y = 0.0;
};
inline Sampled sampledAt(const std::vector<float>& rendered, int w, int x, int y) {
  const float* px = rendered.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
  return {px[3] == 1.0f, px[0], px[1]};
}

// Every pixel transparent black, and none of them NaN.
inline bool transparent(const std::vector<float>& pixels) {
  for (float v : pixels)
    if (v != 0.0f) return false;
  return !pixels.empty();
}

}  // namespace nuvrel::builtintest
