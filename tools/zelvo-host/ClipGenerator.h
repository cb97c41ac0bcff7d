#pragma once

// The clips the main job renders: generated frame by frame, so every frame differs and every kind
// of picture content shows what a graph does to it. And the host input that hands them out, which
// can keep chosen frames back for a while as a host still reading media does.

#include <map>
#include <set>
#include <vector>

#include "tools/zelvo-host/RenderHost.h"

namespace zelvhost {

enum class ClipKind {
  // Colour bars, a bright disc moving over them, a grey ramp and a frame counter.
  Main,
  // A translucent band with a moving light square, transparent elsewhere: the upper track.
  Overlay,
};

// Frame `frame` of a clip of `frames` frames: float RGBA with straight alpha, rows from the top.
std::vector<float> clipFrame(ClipKind kind, int width, int height, int frame, int frames);

// An image input serving the frames of a generated clip (frames outside the clip are its ends).
class ClipInput final : public HostImageInput {
 public:
  ClipInput(ClipKind kind, const ImageSpec& spec, int frames);

  // Frames that answer "not yet" to their first `lateTimes` requests.
  std::set<int> lateFrames;
  int lateTimes = 0;
  // Every request per frame, "not yet" answers included.
  std::map<int, int> requests;

  // How many of the latest pictures are kept (a benchmark keeps all it times, so that making
  // pictures, the host's work, stays out of its figures).
  std::size_t kept = kKept;

  // The picture of a frame, made on first use; only the latest `kept` are kept.
  AcfRef<HostImage> image(int frame);

  ACFRESULT GetImage(acfSInt32 frame, acfSInt32 field, acfSInt32 fieldMode, IAVXImage** out) override;
  ACFRESULT GetBounds(acfSInt32 frame, acfSInt32 field, acfSInt32 fieldMode, AVXRect* out) override;

  static constexpr std::size_t kKept = 8;

 private:
  static constexpr int kLinesAtOnce = 16;
  AcfRef<HostImage> madeImage(int frame, std::vector<std::uint8_t> recycled) const;

  const ClipKind kind_;
  const ImageSpec spec_;
  const int frames_;
  std::map<int, AcfRef<HostImage>> images_;
};

}  // namespace zelvhost
