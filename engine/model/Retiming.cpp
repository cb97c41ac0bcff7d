#include "engine/model/Retiming.h"

#include <cmath>

#include "engine/model/ShapeKeys.h"
#include "engine/model/TrackData.h"

namespace nuvrel {

namespace {

bool holdsTrackData(const std::string& name) {
  return name == "qmTrack" || name == "qmDataOut" || name == "qmMask:qmTrack";
}

bool shiftTrackText(std::string& text, double frames) {
  std::optional<TrackData> track = decodeTrackData(text);
  if (!track) return false;
  track->referenceFrame += frames;
  for (TrackPoint& point : track->points)
    for (TrackSample& sample : point.samples) sample.time += frames;
  text = encodeTrackData(*track);
  return true;
}

bool shiftShapeKeyText(std::string& text, double frames) {
  std::vector<ShapeKey> keys = decodeShapeKeys(text);
  if (keys.empty()) return false;
  for (ShapeKey& key : keys) key.time += frames;
  text = encodeShapeKeys(keys);
  return true;
}

}  // namespace

bool retimeKeys(Graph& graph, double length) {
  if (!(length >= 1.0)) return false;
  const double old = graph.settings.keyLength;
  graph.settings.keyLength = length;
  // An old length that is unknown (below 1, or not a number read from a damaged file) gives
  // nothing to scale from.
  if (!(old >= 1.0) || length == old) return false;
  const double factor = (length > 1.0 && old > 1.0) ? (length - 1.0) / (old - 1.0) : 1.0;
  bool changed = false;
  for (Node& node : graph.nodes) {
    for (auto& [name, param] : node.params) {
      for (Keyframe& key : param.keys) {
        const double scaled = key.time * factor;
        if (scaled != key.time) changed = true;
        key.time = scaled;
      }
    }
  }
  return changed;
}

bool shiftTracks(Graph& graph, double frames) {
  // A shift that is not a number would turn every sample time into NaN.
  if (frames == 0.0 || !std::isfinite(frames)) return false;
  bool shifted = false;
  for (Node& node : graph.nodes) {
    for (auto& [name, param] : node.params) {
      if (holdsTrackData(name))
        shifted = shiftTrackText(param.text, frames) || shifted;
      else if (name == "qmShapeKeys")
        shifted = shiftShapeKeyText(param.text, frames) || shifted;
    }
  }
  return shifted;
}

bool alignToSource(Graph& graph, const std::vector<Graph::SourcePosition>& positions) {
  if (positions.empty()) return false;
  GraphSettings& settings = graph.settings;
  if (!settings.anchored) {
    settings.anchor = positions.front();
    settings.anchored = true;
    return false;
  }
  for (const Graph::SourcePosition& position : positions) {
    if (position.source != settings.anchor.source) continue;
    const double before = settings.anchor.frame;
    settings.anchor.frame = position.frame;
    return shiftTracks(graph, before - position.frame);
  }
  return false;
}

}  // namespace nuvrel
