#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/Points.h"

namespace nuvrel {

// One tracked position of one point at one frame.
struct TrackSample {
  double time = 0.0;
  Vec2 position;
  float score = 1.0f;      // the tracker's confidence, 0 to 1
  bool reference = false;  // trackers take their pattern from reference samples and never overwrite them
};

// One tracked point: its samples sorted by time (at most one within 1e-6 of any time) and an
// offset added to every interpolated position.
struct TrackPoint {
  std::vector<TrackSample> samples;
  Vec2 offset;

  // The sample within 1e-6 of `time`, if any.
  std::optional<TrackSample> sampleAt(double time) const;
  // Replaces the sample at the same time (all fields, its time included) or inserts in time order.
  // False, with the point untouched, for a sample whose time, position or score is not a finite
  // number: the text could not hold it.
  bool set(const TrackSample& sample);
  // Removes the first sample within 1e-6 of `time`; true if one was removed.
  bool erase(double time);
  // The linearly interpolated position plus `offset`, held at the ends; false with no samples.
  bool positionAt(double time, Vec2& position) const;
  // The reference sample to track from at `time`: the nearest one on the side the tracker comes
  // from (direction < 0: backwards, else forwards), else the nearest on either side.
  std::optional<TrackSample> referenceFor(double time, int direction) const;
};

// A whole track: "point" (one point), "cornerpin" (four) or "planar" (four corners and the
// centre); the model itself ties neither the point count nor the kind to a list.
struct TrackData {
  std::string kind = "point";
  std::vector<TrackPoint> points;
  double referenceFrame = 0.0;  // the frame from which followers measure the track's motion
};

// The "track 1" text: a header line, then per point a "point" line followed by its "s" lines.
// A reference frame or offset that is not a finite number is written as 0, such a sample not at
// all, so that the text reads back as it was written.
std::string encodeTrackData(const TrackData& track);

// No value when the text does not start with a "track 1" header; damaged lines after the
// header are skipped one by one, and a reference frame that is not a finite number reads as 0.
// When given, `dropped` receives one sentence per value left out or replaced (empty for none).
std::optional<TrackData> decodeTrackData(std::string_view text, std::string* dropped = nullptr);

}  // namespace nuvrel
