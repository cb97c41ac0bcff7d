#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ofx/ofx_api.h"

namespace nuvrel {

// What a plug-in answered when asked its clip preferences. The host grants none of it (every clip
// is RGBA float, premultiplied, at the project's aspect and rate); it is kept to show the user.
struct ClipPreferences {
  bool asked = false;
  int status = kOfxStatReplyDefault;
  std::map<std::string, std::string> components;
  std::map<std::string, std::string> depths;
  std::map<std::string, double> pixelAspects;
  double frameRate = 0.0;
  std::string fieldOrder;
  std::string premultiplication;
  bool continuousSamples = false;
  bool frameVarying = false;
};

// x1, y1, x2, y2 in canonical coordinates.
using Rect = std::array<double, 4>;
// Per input clip, the (first, last) frame ranges a render at one time reads.
using FramesNeeded = std::map<std::string, std::vector<std::pair<double, double>>>;

// How much of a plug-in's frames-needed answer the host takes: more ranges per clip, or a wider
// range, would have the renderer fetch without end.
inline constexpr int kMaxFrameRangesPerClip = 64;
inline constexpr double kMaxFrameRangeReach = 1000.0;

}  // namespace nuvrel
