// The stand-in host's own pictures, made from float lines and shown as 8-bit bytes: both spread their
// lines over bands of threads, so every line must land once, in its own place, whatever the height.

#include <gtest/gtest.h>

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
    const std::vector<std::uint8_t> shown = displayBytes(*image);
    ASSERT_EQ(shown.size(), std::size_t(t.width) * std::size_t(t.height) * 4);
    for (int line = 0; line < t.height; ++line)
      for (int x = 0; x < t.width; ++x)
        for (int c = 0; c < 4; ++c) {
          // The host stores the rounded code itself; the display bytes are opaque.
          if (t.kind == PixelKind::Rgba8)
            ASSERT_EQ(image->lineBytes(line)[x * 4 + c], codeAt(x, line, c)) << t.height << " " << line;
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

}  // namespace
}  // namespace zelvhost
