#include "engine/editor/tracking/TrackerParams.h"

#include "engine/editor/inspector/ParamValues.h"
#include "engine/model/TextNumbers.h"
#include "engine/model/WorkerPool.h"

namespace nuvrel::editor::tracking {

double paramValue(const EffectInstance& instance, const std::string& name, double time, std::size_t index,
                  double fallback) {
  const std::vector<double> values = detail::values(instance, name, time);
  return index < values.size() ? values[index] : fallback;
}

std::string boxParam(const std::string& name, int index, int count) {
  return count == 4 ? name + std::to_string(index + 1) : name;
}

Vec2 boxHalf(const EffectInstance& instance, const std::string& name, int index, int count, double time,
             double fallback) {
  const std::vector<double> values = detail::values(instance, boxParam(name, index, count), time);
  const double width = values.empty() ? fallback : values[0];
  const double height = values.size() < 2 ? fallback : values[1];
  return {width / 2.0, height / 2.0};
}

Vec2 defaultBoxPosition(int index, int count, double width, double height) {
  if (count == 1) return {0.5 * width, 0.5 * height};
  static constexpr double kFractions[4][2] = {{0.3, 0.3}, {0.7, 0.3}, {0.7, 0.7}, {0.3, 0.7}};
  const auto& f = kFractions[index & 3];
  return {f[0] * width, f[1] * height};
}

void surfaceDeltas(const EffectInstance& instance, Vec2 out[4]) {
  for (int k = 0; k < 4; ++k)
    out[k] = {paramValue(instance, kSurfaceParams[k], 0.0, 0, 0.0),
              paramValue(instance, kSurfaceParams[k], 0.0, 1, 0.0)};
}

void runSearches(const ImageBuffer& plate, std::vector<PatternSearch>& searches) {
  WorkerPool::shared().forEach(unsigned(searches.size()), [&](unsigned k) {
    PatternSearch& s = searches[k];
    s.match = matchPatch(*s.patch, plate, s.predicted, s.search, 1);
  });
}

bool stopsAtClipEnd(TrackingState& state, int next, int direction, int frameCount) {
  if (next >= 0 && next < frameCount) return false;
  state.trackStopReason = direction > 0 ? "the end of the clip" : "the start of the clip";
  state.trackMessage = state.trackPrefix + "Reached " + state.trackStopReason + ".";
  return true;
}

std::string fixedText(double value, int precision) {
  std::string text;
  appendFixed(text, value, precision);
  return text;
}

ParamValue textValue(std::string text) {
  ParamValue value;
  value.type = "OfxParamTypeString";
  value.text = std::move(text);
  return value;
}

ParamValue double2DValue(Vec2 v) {
  ParamValue value;
  value.type = "OfxParamTypeDouble2D";
  value.values = {v.x, v.y};
  return value;
}

}  // namespace nuvrel::editor::tracking
