// What the stand-in host holds beside Zelvo's render keeps within the memory the process may use:
// the PNG frames in flight and a benchmark's kept frames take what the host's share leaves, and a
// job whose least does not fit is refused with what it needs. Every figure is worked out by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/zelvo-host/HostMemory.h"
#include "tools/zelvo-host/MainJob.h"

namespace zelvhost {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// Pixels x 4 bytes (8-bit RGBA) and x 16 (float RGBA): 7680x4320 is 33,177,600 pixels, 3840x2160
// 8,294,400, 1920x1080 2,073,600, 8192x8192 67,108,864.
constexpr std::uint64_t k8K = 33177600, k4K = 8294400, kHD = 2073600, k8192 = 67108864;

HostPictures pictures(std::uint64_t pixels, std::uint64_t hostBytesAPixel, std::size_t clips, bool writes) {
  HostPictures p;
  p.frameBytes = pixels * hostBytesAPixel;
  p.clips = clips;
  p.pngBytes = writes ? pixels * 4 : 0;
  p.renderBytes = pixels * 16;
  return p;
}

// In 2 GiB the host's quarter is 536,870,912 bytes, its output picture taken first. Thirteen
// frames (four writers, two queued each, and the one being filled) is the most asked for.
TEST(HostMemory, PngFramesInFlightTakeWhatTheQuarterLeavesBesideTheOutput) {
  const struct {
    const char* what;
    HostPictures pictures;
    std::uint64_t usable;
    std::size_t frames;
  } cases[] = {
      // 536,870,912 - 530,841,600 = 6,029,312: no room for a 132,710,400-byte frame, one all the same.
      {"7680x4320 float in 2 GiB", pictures(k8K, 16, 1, true), 2 * kGiB, 1},
      // 8192x8192 float: the output alone, 1,073,741,824 bytes, is past the quarter.
      {"8192x8192 float in 2 GiB", pictures(k8192, 16, 1, true), 2 * kGiB, 1},
      // (536,870,912 - 132,710,400) / 132,710,400 = 3.05.
      {"7680x4320 8-bit in 2 GiB", pictures(k8K, 4, 1, true), 2 * kGiB, 3},
      // (536,870,912 - 132,710,400) / 33,177,600 = 12.18.
      {"3840x2160 float in 2 GiB", pictures(k4K, 16, 1, true), 2 * kGiB, 12},
      // (1,073,741,824 - 530,841,600) / 132,710,400 = 4.09.
      {"7680x4320 float in 4 GiB", pictures(k8K, 16, 1, true), 4 * kGiB, 4},
      // (536,870,912 - 8,294,400) / 8,294,400 = 63.7: the most asked for.
      {"1920x1080 8-bit in 2 GiB", pictures(kHD, 4, 1, true), 2 * kGiB, 13},
      {"memory not known", pictures(k8K, 16, 1, true), 0, 13},
  };
  for (const auto& c : cases) EXPECT_EQ(pngFramesInFlight(c.pictures, c.usable, 13), c.frames) << c.what;
}

// A benchmark writes no files: its kept frames take the quarter beside the output, in 2 GiB
// 536,870,912 - the output.
TEST(HostMemory, ABenchmarkKeepsTheFramesItsClipsHaveRoomFor) {
  const struct {
    const char* what;
    HostPictures pictures;
    std::uint64_t usable;
    std::size_t wanted, kept;
  } cases[] = {
      // (536,870,912 - 132,710,400) / 132,710,400 = 3.05 of the 7 wanted.
      {"3840x2160 float in 2 GiB", pictures(k4K, 16, 1, false), 2 * kGiB, 7, 3},
      // Two clips: 404,160,512 / 265,420,800 = 1.52.
      {"3840x2160 float, two clips, in 2 GiB", pictures(k4K, 16, 2, false), 2 * kGiB, 7, 1},
      // (536,870,912 - 33,177,600) / 33,177,600 = 15.2: all 7 wanted.
      {"3840x2160 8-bit in 2 GiB", pictures(k4K, 4, 1, false), 2 * kGiB, 7, 7},
      // The same 15.2 of 13 wanted.
      {"1920x1080 float in 2 GiB", pictures(kHD, 16, 1, false), 2 * kGiB, 13, 13},
      // (1,073,741,824 - 132,710,400) / 132,710,400 = 7.09: all 7.
      {"3840x2160 float in 4 GiB", pictures(k4K, 16, 1, false), 4 * kGiB, 7, 7},
      // 8192x8192 float: the output alone is past 268,435,456; the frame asked for all the same.
      {"8192x8192 float in 1 GiB", pictures(k8192, 16, 1, false), kGiB, 7, 1},
      {"memory not known", pictures(k4K, 16, 1, false), 0, 7, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(benchFramesKept(c.pictures, c.usable, c.wanted), c.kept) << c.what;
}

// The least a job holds: the output, each clip's frame as the host holds it and as Zelvo reads it,
// one PNG frame and the program's eighth. In 2 GiB (2,147,483,648 bytes, the eighth 268,435,456):
// 7680x4320 float, one clip: 530,841,600 x 3 + 132,710,400 + 268,435,456 = 1,993,670,656, which
// fits. Two clips: 530,841,600 x 5 + 132,710,400 + 268,435,456 = 3,055,353,856, 907,870,208
// short. 8192x8192 float: 1,073,741,824 x 3 + 268,435,456 x 2 = 3,758,096,384, 1,610,612,736 short.
TEST(HostMemory, AJobWhoseLeastPassesTheBoundIsRefusedWithWhatItNeeds) {
  const struct {
    const char* what;
    HostPictures pictures;
    std::uint64_t usable;
    std::uint64_t least;
    std::string refusal;
  } cases[] = {
      {"7680x4320 float", pictures(k8K, 16, 1, true), 2 * kGiB, 1993670656, ""},
      {"7680x4320 float", pictures(k8K, 16, 2, true), 2 * kGiB, 3055353856,
       "7680x4320 float frames need at least 3.1 GB at once (the output, each clip's frame as zelvo-host "
       "holds it and as Zelvo reads it, a frame being written and the program itself), more than the 2.1 GB "
       "this process may use: 908 MB short"},
      {"8192x8192 float", pictures(k8192, 16, 1, true), 2 * kGiB, 3758096384,
       "8192x8192 float frames need at least 3.8 GB at once (the output, the clip's frame as zelvo-host "
       "holds it and as Zelvo reads it, a frame being written and the program itself), more than the 2.1 GB "
       "this process may use: 1.6 GB short"},
      // A benchmark writes nothing: 1,073,741,824 x 3 + 268,435,456 = 3,489,660,928 in 2 GiB,
      // 1,342,177,280 short.
      {"8192x8192 float", pictures(k8192, 16, 1, false), 2 * kGiB, 3489660928,
       "8192x8192 float frames need at least 3.5 GB at once (the output, the clip's frame as zelvo-host "
       "holds it and as Zelvo reads it, and the program itself), more than the 2.1 GB this process may use: "
       "1.3 GB short"},
      // No bound known: nothing to refuse (the least has no eighth of it).
      {"8192x8192 float", pictures(k8192, 16, 1, true), 0, 3489660928, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leastHostMemory(c.pictures, c.usable), c.least) << c.what;
    EXPECT_EQ(beyondProcessMemory(std::string(c.what) + " frames", c.pictures, c.usable), c.refusal)
        << c.what;
  }
}

// The main job's scenes as the plan counts them: 7680x4320 float host frames of 16 bytes a
// pixel, 8-bit ones of 4, PNG frames of 4, Zelvo's pictures of 16; two-field pictures hold both
// fields in one frame.
TEST(HostMemory, AScenesPicturesAreCountedAsTheHostMakesThem) {
  SceneSettings settings;
  settings.width = 7680, settings.height = 4320;
  settings.kind = PixelKind::Float;
  HostPictures p = scenePictures(settings, 1, true);
  EXPECT_EQ(p.frameBytes, k8K * 16);
  EXPECT_EQ(p.pngBytes, k8K * 4);
  EXPECT_EQ(p.renderBytes, k8K * 16);
  EXPECT_EQ(p.clips, 1u);
  settings.kind = PixelKind::Rgba8;
  settings.fields = true;
  p = scenePictures(settings, 2, false);
  EXPECT_EQ(p.frameBytes, k8K * 4);
  EXPECT_EQ(p.pngBytes, 0u);
  EXPECT_EQ(p.clips, 2u);
}

}  // namespace
}  // namespace zelvhost
