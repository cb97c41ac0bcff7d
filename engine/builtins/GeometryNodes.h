#pragma once

// What the geometry and tracking built-ins share: the track and shape texts they read from their
// hidden parameters (stored graphs may hold anything there), the track-smoothing parameters, the
// picture-quad answers, and the projective warp of both paths.

#include <optional>
#include <string>
#include <string_view>

#include "engine/builtins/Frame.h"
#include "engine/image/Geometry.h"
#include "engine/image/Perspective.h"
#include "engine/model/RotoShape.h"
#include "engine/model/TrackData.h"

namespace nuvrel::builtins {

// ---- texts of the hidden parameters

// Stored texts larger than this are not read at all: no tracker or roto tool writes one, and
// reading it would stall every render of the graph.
inline constexpr std::size_t kMaxStoredText = std::size_t(16) << 20;
// A track or shape with more than this, or with any value that is not a finite number of
// sensible size, reads as no track or no shape: one damaged number would otherwise turn a whole
// warp or matte into NaN or into a loop over a frame a million times wider than any picture.
inline constexpr std::size_t kMaxTrackPoints = 64;
inline constexpr std::size_t kMaxTrackSamples = std::size_t(1) << 20;
inline constexpr std::size_t kMaxShapeKeys = 100000;
inline constexpr std::size_t kMaxShapePoints = 10000;
inline constexpr double kMaxCoordinate = 1.0e6;  // pixels, and frames for times

// decodeTrackData under the limits above; no value for a text outside them.
std::optional<TrackData> decodeStoredTrack(std::string_view text);
// decodeRotoShape under the limits above; a shape without keys for a text outside them.
RotoShape decodeStoredShape(std::string_view text);
// A shape the matte can be made from: a first key of at least three points.
bool usableShape(const RotoShape& shape);

// ---- tracks fed to a node

// "trackSmooth" and "trackSmoothAmount" (shown while smoothing is on), both tied to the data
// input `dataName` for the editor.
void defineTrackSmoothing(const Suites& s, OfxParamSetHandle params, const char* dataName);

// The track in the string parameter `name`, smoothed when the node's "trackSmooth" is on at
// `time`; no value when the text holds no usable track.
std::optional<TrackData> readTrack(const Suites& s, OfxImageEffectHandle effect, const char* name,
                                   double time);

// A hidden string parameter: not persistent for the data fed by the renderer, persistent for
// the texts the editor writes.
void defineHiddenText(const Suites& s, OfxParamSetHandle params, const char* name, const char* label,
                      bool persistent);

// ---- picture quads

// The project frame in pixels: width = project width / pixel aspect (rounded, halves away from
// zero), height = project height, and the pixel aspect used (1 outside 0.1 .. 10).
struct ProjectFrame {
  double width = 0.0;
  double height = 0.0;
  double pixelAspect = 1.0;
};
ProjectFrame projectFrame(const Suites& s, OfxImageEffectHandle effect);

// "QuenmarkInputQuad" of the arguments, when they carry a usable one.
std::optional<PictureQuad> readInputQuad(const Suites& s, OfxPropertySetHandle args);
// Writes "QuenmarkOutputQuad": kOfxStatOK, or kOfxStatReplyDefault when it cannot be set.
OfxStatus answerQuad(const Suites& s, OfxPropertySetHandle outArgs, const PictureQuad& quad);
// The time of an action's in-arguments; 0 when it cannot be read.
double readTime(const Suites& s, OfxPropertySetHandle inArgs);

// ---- the projective warp

// How each output pixel finds its source: `map` takes the pixel centre (x + 0.5, y + 0.5, 1) to
// the source sample position (pixel indices, already less half a pixel) with the projective
// divide. The optional crop keeps the rectangle (in source pixels) with a soft inner edge.
struct Warp {
  Matrix3 map{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Points at or behind the camera (third row not above 0) stay transparent, and so do sample
  // positions that ran off the source.
  bool clipBehind = false;
  bool cropOn = false;
  double crop[4] = {0, 0, 0, 0};  // x0, y0, x1, y1
  double cropSoftness = 0.0;
};

// A map whose every entry is a finite number within float's range, as the device takes it.
bool usableMap(const Matrix3& m);
// The map that samples at `inverse` of the pixel centre, less half a pixel.
Matrix3 sampleMap(const Matrix3& inverse);

// The window of the output warped from the source, in the frame's absolute pixels; without a
// source it is cleared.
void warpOnCpu(const ClipImage& source, const ClipImage& output, const PixelRect& window, const Warp& warp);
// `qmWarp` over the whole w x h output from a w x h source.
bool warpOnDevice(const Suites& s, const void* source, void* output, int w, int h, const Warp& warp);

// Renders the output by the warp when there is one, else clears it: the render action's common
// road for Position, Corner Pin and Apply Tracking. The compute pass needs the source to cover
// exactly the output's bounds.
OfxStatus renderWarp(const Suites& s, const RenderArgs& args, const ClipImage& source,
                     const ClipImage& output, const std::optional<Warp>& warp);

}  // namespace nuvrel::builtins
