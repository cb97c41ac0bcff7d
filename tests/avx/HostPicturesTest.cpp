// The stand-in host's own pictures, made from float lines and shown as 8-bit bytes: both spread their
// lines over bands of threads, so every line must land once, in its own place, whatever the height.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/zelvo-host/ClipGenerator.h"
#include "tools/zelvo-host/RenderHost.h"

namespace zelvhost {
namespace {

// An 8-bit code that differs from line to line, pixel to pixel and channel to channel.
int codeAt(int x, int line, int c) { return (line * 7 + x * 3 + c * 11) % 256; }

std::vector<float> codedPicture(int width, int height) {
  std::vector<float> rgba(std::size_t(width) * std::size_t(height) * 4);
  for (int line = 0; line < height; ++line)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c)
        rgba[(std::size_t(line) * std::size_t(width) + std::size_t(x)) * 4 + std::size_t(c)] =
            float(codeAt(x, line, c)) / 255.0f;
  return rgba;
}

// Heights from one line to many bands' worth, with bands that do not divide them evenly.
TEST(HostPictures, EveryLineIsMadeAndShownInItsPlace) {
  const struct {
    PixelKind kind;
    int width, height;
  } cases[] = {{PixelKind::Rgba8, 3, 1},   {PixelKind::Rgba8, 5, 17},  {PixelKind::Rgba8, 7, 101},
               {PixelKind::Rgba8, 1, 333}, {PixelKind::Rgb16, 9, 250}, {PixelKind::Float, 4, 129}};
  for (const auto& t : cases) {
    ImageSpec spec;
    spec.kind = t.kind;
    spec.width = t.width;
    spec.height = t.height;
    const AcfRef<HostImage> image = imageOf(spec, codedPicture(t.width, t.height));
    const nuvrel::LedgerBytes shown = displayBytes(*image);
    ASSERT_EQ(shown.size(), std::size_t(t.width) * std::size_t(t.height) * 4);
    // Bytes kept from an earlier frame of the same size are written over in full.
    nuvrel::LedgerBytes kept(shown.size(), 0xAB);
    displayBytes(*image, kept);
    ASSERT_EQ(kept, shown) << pixelKindName(t.kind) << " " << t.width << "x" << t.height;
    for (int line = 0; line < t.height; ++line)
      for (int x = 0; x < t.width; ++x)
        for (int c = 0; c < 4; ++c) {
          // The host stores the rounded code itself; the display bytes are opaque.
          if (t.kind == PixelKind::Rgba8) {
            ASSERT_EQ(image->lineBytes(line)[x * 4 + c], codeAt(x, line, c)) << t.height << " " << line;
          }
          const int expected = c == 3 ? 255 : codeAt(x, line, c);
          ASSERT_EQ(shown[(std::size_t(line) * std::size_t(t.width) + std::size_t(x)) * 4 + std::size_t(c)],
                    expected)
              << pixelKindName(t.kind) << " " << t.width << "x" << t.height << " line " << line << " x " << x
              << " channel " << c;
        }
  }
}

// The clip input draws its frames a few lines at a time on many threads; the frame drawn whole and
// stored in one piece is the reference. Heights cut the disc, the counter and the bars across bands.
TEST(HostPictures, ClipFramesMadeInBandsEqualTheWholeFrame) {
  const struct {
    ClipKind kind;
    int width, height, frame;
  } cases[] = {{ClipKind::Main, 96, 54, 0},
               {ClipKind::Main, 64, 257, 5},
               {ClipKind::Main, 33, 1, 3},
               {ClipKind::Overlay, 50, 123, 7},
               {ClipKind::Main, 200, 113, 11}};
  constexpr int kFrames = 12;
  for (const auto& t : cases) {
    ImageSpec spec;
    spec.kind = PixelKind::Float;
    spec.width = t.width;
    spec.height = t.height;
    const AcfRef<HostImage> whole = imageOf(spec, clipFrame(t.kind, t.width, t.height, t.frame, kFrames));
    AcfRef<ClipInput> clip(new ClipInput(t.kind, spec, kFrames));
    const AcfRef<HostImage> banded = clip->image(t.frame);
    ASSERT_EQ(banded->buffer.size(), whole->buffer.size());
    for (int line = 0; line < t.height; ++line)
      ASSERT_EQ(0, std::memcmp(banded->lineBytes(line), whole->lineBytes(line),
                               std::size_t(t.width) * std::size_t(whole->bytesPerPixel())))
          << t.width << "x" << t.height << " frame " << t.frame << " line " << line;
  }
}

// 8-bit codes are rounded with halves away from zero and held to 0..255; something that is not a
// number stores 0. Video levels put 0..1 on 16..235 and leave alpha on the full range.
TEST(HostPictures, EightBitCodesAreRoundedAndHeld) {
  const std::vector<float> rgba = {0.5f, 0.25f, -0.25f, 0.5f, 1.5f, std::nanf(""), 0.1f, 0.125f};
  const struct {
    int levels;
    std::uint8_t codes[8];
  } cases[] = {
      // 127.5, 63.75, clamped, 127.5 | clamped, NaN, 25.50000038 (0.1f), 31.875
      {2, {128, 64, 0, 128, 255, 0, 26, 32}},
      // 16 + 219 v: 125.5, 70.75, -38.75 | 344.5, NaN, 37.90000033; alpha as above
      {1, {126, 71, 0, 128, 255, 0, 38, 32}},
  };
  for (const auto& t : cases) {
    ImageSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.levels = t.levels;
    const AcfRef<HostImage> image = imageOf(spec, rgba);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(image->lineBytes(0)[i], t.codes[i]) << "levels " << t.levels << " value " << i;
  }
}

// A clip played through makes each new frame in the buffer of one it no longer keeps. What that
// buffer held must not show: each frame equals the same frame drawn whole into a fresh image, line
// padding included. Widths leave padding at the ends of lines; one clip holds a single field.
TEST(HostPictures, ClipFramesInRecycledBuffersEqualFreshOnes) {
  const struct {
    PixelKind kind;
    int width, height, fieldMode;
  } cases[] = {{PixelKind::Rgba8, 37, 29, 0}, {PixelKind::Float, 21, 40, 0}, {PixelKind::Rgba8, 50, 31, 4}};
  constexpr int kFrames = 12;
  for (const auto& t : cases) {
    ImageSpec spec;
    spec.kind = t.kind;
    spec.width = t.width;
    spec.height = t.height;
    spec.fieldMode = t.fieldMode;
    spec.field = t.fieldMode == 4 ? 1 : 0;
    AcfRef<ClipInput> clip(new ClipInput(ClipKind::Main, spec, kFrames));
    clip->kept = 1;
    const std::uint8_t* last = nullptr;
    for (int frame = 0; frame < 6; ++frame) {
      const AcfRef<HostImage> made = clip->image(frame);
      const AcfRef<HostImage> fresh =
          imageOf(spec, clipFrame(ClipKind::Main, t.width, t.height, frame, kFrames));
      ASSERT_EQ(made->buffer, fresh->buffer) << t.width << "x" << t.height << " frame " << frame;
      // The frame before was let go, so its buffer took this one.
      if (last) {
        EXPECT_EQ(made->buffer.data(), last) << t.width << "x" << t.height << " frame " << frame;
      }
      last = made->buffer.data();
    }
  }
}

// A frame whose clip has no buffer to take over (it keeps fewer frames than it may, or the oldest
// is still held, as a viewer may hold it) takes one made ahead on the clip's own thread, so that
// the asking thread (the editor's UI thread) never allocates and clears a frame. Without them every
// such frame is allocated on the call, as a small clip, which keeps no thread for them, does
// unasked. Frames hold what fresh ones hold either way.
TEST(HostPictures, FramesAskedForWhileTheKeptOnesAreHeldTakeBuffersMadeAhead) {
  ImageSpec spec;
  spec.width = 40, spec.height = 23;
  const struct {
    const char* what;
    int sparesAhead;  // -1: as the clip chooses
    int madeOnCall;   // of the 6 frames asked for, all the while held
  } cases[] = {{"a small clip's own choice", -1, 6},
               {"none made ahead", 0, 6},
               {"one made ahead", 1, 0},
               {"two made ahead", 2, 0}};
  constexpr int kFrames = 12;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    AcfRef<ClipInput> clip(new ClipInput(ClipKind::Main, spec, kFrames));
    clip->kept = 2;
    if (t.sparesAhead >= 0) clip->makeSparesAhead(std::size_t(t.sparesAhead));
    std::vector<AcfRef<HostImage>> held;
    for (int frame = 0; frame < 6; ++frame) {
      clip->waitForSpares();
      held.push_back(clip->image(frame));
      for (std::size_t other = 0; other + 1 < held.size(); ++other)
        ASSERT_NE(held.back()->buffer.data(), held[other]->buffer.data()) << "frame " << frame;
    }
    EXPECT_EQ(clip->buffersMadeOnCall(), t.madeOnCall);
    for (int frame = 0; frame < 6; ++frame) {
      const AcfRef<HostImage> fresh =
          imageOf(spec, clipFrame(ClipKind::Main, spec.width, spec.height, frame, kFrames));
      EXPECT_EQ(held[std::size_t(frame)]->buffer, fresh->buffer) << "frame " << frame;
    }
  }
}

// A frame whose held oldest came back (nobody else holds it) still takes that one's buffer: the
// buffers made ahead are kept for frames that cannot.
TEST(HostPictures, ALetGoFrameIsReusedBeforeABufferMadeAhead) {
  ImageSpec spec;
  spec.width = 40, spec.height = 23;
  AcfRef<ClipInput> clip(new ClipInput(ClipKind::Main, spec, 12));
  clip->kept = 1;
  clip->makeSparesAhead(1);
  clip->waitForSpares();
  const std::uint8_t* first = clip->image(0)->buffer.data();
  EXPECT_EQ(clip->image(1)->buffer.data(), first);
  EXPECT_EQ(clip->buffersMadeOnCall(), 0);
}

// The host's own frames, those it keeps and the buffers it makes ahead, take at most an eighth of
// the memory the process may use, and always the frame asked for; half the room is kept frames.
// By hand: a 3840x2160 float frame is 3840 x 16 x 2160 = 132,710,400 bytes, an 8-bit one a
// quarter of that, 33,177,600; an eighth of 2 GiB is 268,435,456.
TEST(HostPictures, AClipsFramesKeepWithinAnEighthOfTheMemoryTheProcessMayUse) {
  constexpr std::size_t k4kFloat = 132710400, k4k8Bit = 33177600;
  constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
  const struct {
    const char* what;
    std::size_t frameBytes;
    std::uint64_t usable;
    ClipBuffers buffers;  // kept, made ahead at first, made ahead at most
  } cases[] = {
      {"4K float, memory not known", k4kFloat, 0, {8, 8, 10}},
      {"4K float in 2 GiB: room for 2", k4kFloat, 2 * kGiB, {1, 1, 1}},
      {"4K float in 1 GiB: room for 1", k4kFloat, kGiB, {1, 0, 0}},
      {"4K float in 512 MiB: no room, the frame asked for all the same", k4kFloat, kGiB / 2, {1, 0, 0}},
      {"4K 8-bit in 2 GiB: room for 8", k4k8Bit, 2 * kGiB, {4, 4, 4}},
      {"4K float in 64 GiB: room for 64, as many as ever", k4kFloat, 64 * kGiB, {8, 8, 10}},
      {"room for 3", 100, 8 * 300 + 799, {2, 1, 1}},
      {"room for 17", 100, 8 * 1700, {8, 8, 9}},
      {"room for 18", 100, 8 * 1800, {8, 8, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(clipBuffers(c.frameBytes, c.usable), c.buffers) << c.what;
}

// What a clip holds after a run of frames, buffers made ahead refilled, never passes that room
// however many buffers it is asked to make ahead. 64x16 8-bit frames: lines of 256 bytes, 4,096
// bytes a frame.
TEST(HostPictures, AClipHoldsNoMoreFramesThanItsMemoryAllows) {
  ImageSpec spec;
  spec.width = 64, spec.height = 16;
  constexpr std::size_t kFrame = 4096;
  const struct {
    const char* what;
    std::uint64_t usable;
    std::size_t buffers;  // held in all
  } cases[] = {
      {"memory not known: 8 kept and 10 ahead", 0, 18},
      {"room for one", 8 * kFrame, 1},
      {"room for two", 8 * 2 * kFrame, 2},
      {"room for five, and a little", 8 * 5 * kFrame + 8 * kFrame - 1, 5},
      {"room for a hundred", 8 * 100 * kFrame, 18},
  };
  for (const auto& c : cases) {
    AcfRef<ClipInput> clip(new ClipInput(ClipKind::Main, spec, 30, c.usable));
    clip->makeSparesAhead(20);
    clip->waitForSpares();
    for (int frame = 0; frame < 12; ++frame) {
      clip->image(frame);
      clip->waitForSpares();
      EXPECT_LE(clip->heldBytes(), c.buffers * kFrame) << c.what << ", frame " << frame;
    }
    EXPECT_EQ(clip->heldBytes(), c.buffers * kFrame) << c.what;
  }
}

}  // namespace
}  // namespace zelvhost
