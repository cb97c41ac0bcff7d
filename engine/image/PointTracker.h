#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/image/Geometry.h"
#include "engine/model/ImageBuffer.h"
#include "engine/model/TrackData.h"

namespace nuvrel {

// A small luma pattern cut around a point, row 0 lowest. 0 × 0 stands for nothing captured.
struct TrackPatch {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<float> samples;
};

// Where a pattern was found: its centre in frame pixels (sub-pixel) and the normalised
// cross-correlation there, clamped to 0..1.
struct PatchMatch {
  bool found = false;
  Vec2 position;
  float score = 0.0f;
};

// Which samples clearTrack removes relative to a frame f.
enum class TrackClear : std::int32_t {
  All = 0,     // every sample
  Ahead = 1,   // time > f + 0.5
  Behind = 2,  // time < f - 0.5
};

// Radii come from stored node parameters; they are held to these bounds so that a damaged or
// absurd value cannot make a single search take minutes.
inline constexpr double kMaxPatchRadius = 64.0;
inline constexpr double kMaxSearchRadius = 256.0;
// At most this many correlation threads per search.
inline constexpr int kMaxCorrelationThreads = 16;

TrackPatch capturePatch(const ImageBuffer& picture, Vec2 centre, Vec2 radius);

// Finds `patch` in `picture` within `searchRadius` of `predicted`. `maxThreads` only lowers the
// number of correlation threads (1 keeps the search on the calling thread).
PatchMatch matchPatch(const TrackPatch& patch, const ImageBuffer& picture, Vec2 predicted, Vec2 searchRadius,
                      int maxThreads = kMaxCorrelationThreads);

// Half-resolution copy (mean of 2 × 2 values); an odd last column or row is dropped.
std::vector<float> halve(const std::vector<float>& values, int width, int height, int& halfWidth,
                         int& halfHeight);

// Normalised cross-correlation of the patch (with its sum and energy Σp² − S²/n) at nx × ny
// placements over the region; −1 where the region under the patch has no texture. Large searches
// run on worker threads, all joined before the return; if one cannot be started, those already
// running are joined and the error is rethrown.
void correlate(const std::vector<float>& patch, int patchWidth, int patchHeight, double patchSum,
               double patchEnergy, const std::vector<float>& region, int regionWidth, int nx, int ny,
               std::vector<double>& scores, int maxThreads = kMaxCorrelationThreads);

// The smoothing width in frames for an amount of 0..100.
double trackSmoothingSigma(double amount, double frameRate);

// A copy in which each sample position is the value of a Gaussian-weighted straight line fitted
// through its neighbours in time, so that steady motion survives at the ends of the track.
TrackData smoothTrack(const TrackData& track, double amount, double frameRate);

// Removes the samples `mode` names relative to `frame`, leaving a point track a reference sample
// to track from.
void clearTrack(TrackData& track, double frame, TrackClear mode, std::span<const Vec2> fallback);

// The tracked frame nearest to `frame` from which tracking in `direction` can start, or −1.
int nearestTrackedFrame(const TrackData& track, int frame, int direction, int lastFrame);

// Frame count of a timecode text ("hh:mm:ss:ff", ";" or "," marking drop-frame).
bool timecodeFrames(std::string_view text, int frameRate, double& frames);

namespace detail {

// Starts one thread running the given work.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Runs band(0) … band(count − 1) on threads made by `start` and joins them all. When a start
// fails, the threads already started are joined before the error is rethrown, so no joinable
// thread is ever destroyed.
void runBands(int count, const std::function<void(int)>& band, const ThreadStarter& start);

// correlate with the threads made by `start`.
void correlateWith(const std::vector<float>& patch, int patchWidth, int patchHeight, double patchSum,
                   double patchEnergy, const std::vector<float>& region, int regionWidth, int nx, int ny,
                   std::vector<double>& scores, int maxThreads, const ThreadStarter& start);

}  // namespace detail

}  // namespace nuvrel
