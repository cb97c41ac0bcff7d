// Which source frames, relative to a time, rendering a node reads: what every plug-in on the way
// declares, plus what plug-ins were seen reading without declaring it.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/render/FrameCache.h"
#include "engine/render/GraphRenderer.h"

namespace nuvrel {

std::vector<double> GraphRenderer::framesIn(double lo, double hi) {
  std::vector<double> frames;
  const double last = std::ceil(hi - 0.000001);
  for (double frame = std::floor(lo + 0.000001); frame <= last && frames.size() < kMaxFramesPerClip;
       frame += 1.0) {
    // Far from zero a step of one frame no longer changes the number.
    if (!frames.empty() && frame == frames.back()) break;
    frames.push_back(frame);
  }
  if (frames.empty()) frames.push_back(lo);
  return frames;
}

std::vector<double> GraphRenderer::readTimes(const Runtime& rt, const std::string& clip, double time,
                                             const FramesNeeded& declared) {
  std::vector<double> times;
  // A clip the plug-in has no answer for is one it does not have: its node fails and passes on
  // what comes in at its own time.
  if (!declaredFrames(declared, clip, times)) times.push_back(time);
  if (auto read = rt.undeclaredReads.find(clip); read != rt.undeclaredReads.end())
    for (double offset : read->second) times.push_back(time + offset);
  // Whatever the plug-in declares, its input is read at its own time: the host looks at it there
  // (whether it is opaque, whether it shows while the plug-in's picture is black), and a mask
  // mixes the node's picture with it.
  if (std::find(times.begin(), times.end(), time) == times.end()) times.push_back(time);
  return times;
}

std::pair<double, double> GraphRenderer::inputReach(double time, std::uint32_t node) {
  const std::vector<std::uint32_t> order = node ? graph_.evaluationOrder(node) : graph_.evaluationOrder();
  if (order.empty()) return {0.0, 0.0};
  makeInstances(order);
  double earliest = 0.0, latest = 0.0;
  for (const auto& [key, planned] : planReads(time, order, false)) {
    const Node* n = index_->node(key.first);
    if (!n || n->kind != NodeKind::Input) continue;
    earliest = std::min(earliest, key.second - time);
    latest = std::max(latest, key.second - time);
  }
  return {earliest, latest};
}

}  // namespace nuvrel
