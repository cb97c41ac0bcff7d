/*
 * Settles pixel aspects, line mappings, placements and render sizes from plain numbers. An aspect
 * is first sifted by plausiblePixelAspect, whose 0 means unknown, and the callers then fall back
 * to another source. chooseLineMapping produces the mapping that fieldSource and fieldOwnsLine
 * read, so offset, count and parity must keep one meaning across the three. alignedToFrame decides
 * whether placeForWindow scales.
 */
#include "engine/avx/Placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/image/PixelFormats.h"

namespace nuvrel {

namespace {

// Sizes this close count as the same: hosts pad or crop a few pixels at the edges.
constexpr int kSizeSlack = 8;

bool withinSlack(int a, int b) { return std::abs(a - b) <= kSizeSlack; }

// A single field's aspect is twice or half the frame's; the tolerances are not symmetric because
// the common half-aspect values lie closer together.
bool isFieldAspectOf(double imageAspect, double displayAspect) {
  const double ratio = imageAspect / displayAspect;
  return std::fabs(ratio - 2.0) < 0.1 || std::fabs(ratio - 0.5) < 0.03;
}

}  // namespace

double plausiblePixelAspect(double aspect) { return aspect > 0.3 && aspect < 3.5 ? aspect : 0.0; }

double choosePixelAspect(double imageAspect, bool singleField, double displayAspect) {
  const double image = plausiblePixelAspect(imageAspect);
  const double display = plausiblePixelAspect(displayAspect);
  if (image <= 0.0) return display > 0.0 ? display : 1.0;
  // The display aspect must be known here because it is the divisor. An image at 1.8 on a 0.9
  // display gives a ratio of 2, so a single field gets 0.9.
  if (singleField && display > 0.0 && isFieldAspectOf(image, display)) return display;
  return image;
}

double windowPixelAspect(double imageAspect, double displayAspect) {
  return choosePixelAspect(imageAspect, true, displayAspect);
}

double pixelAspectFromDisplay(double displayAspectRatio, int frameWidth, int frameHeight) {
  if (frameWidth <= 0 || frameHeight <= 0) return 0.0;
  return plausiblePixelAspect(displayAspectRatio * frameHeight / frameWidth);
}

LineMapping chooseLineMapping(int lines, int bufferLines, bool singleField, bool line0BelowBase,
                              bool lowerField) {
  LineMapping m;
  if (lines <= 0 || bufferLines <= 0) return m;
  if (bufferLines >= lines) {
    if (!line0BelowBase) return m;
    m.kind = LineMapping::Centred;
    m.count = std::min(lines, bufferLines);
    m.offset = (lines - m.count) / 2;
    return m;
  }
  const long long twice = 2LL * bufferLines;
  const bool fits = twice <= lines + 1LL;
  // A flagged single field may be shorter than half the image, while an unflagged buffer must be
  // half of it to within one line. With 1080 lines and 536 in the buffer, the flag gives OneField
  // at offset (1080 - 1072) / 2 = 4; without it the buffer is Centred at 272.
  const bool oneField = singleField ? fits : (std::llabs(twice - lines) <= 1 && fits);
  m.count = bufferLines;
  if (oneField) {
    m.kind = LineMapping::OneField;
    m.offset = int(std::max(0LL, (lines - twice) / 2));
    m.parity = lowerField ? 1 : 0;
  } else {
    m.kind = LineMapping::Centred;
    m.offset = (lines - bufferLines) / 2;
  }
  return m;
}

bool fieldSource(const LineMapping& m, int frameLine, int& first, int& second, double& weight) {
  if (m.kind != LineMapping::OneField || m.count <= 0) return false;
  const long long r = (long long)frameLine - m.offset;
  // r may equal 2 * count: with parity 1 the last field line sits at 2 * count - 1, and the line
  // below repeats it. On false the outputs stay untouched.
  if (r < 0 || r > 2LL * m.count) return false;
  const long long d = r - m.parity;
  weight = 0.0;
  if (d <= 0) {
    first = second = 0;
    return true;
  }
  first = int(std::min<long long>(m.count - 1, d / 2));
  second = std::min(m.count - 1, first + 1);
  if (d % 2 != 0 && second != first)
    weight = 0.5;
  else
    second = first;
  return true;
}

bool fieldOwnsLine(const LineMapping& m, int frameLine, int& fieldLine) {
  if (m.kind != LineMapping::OneField || m.count <= 0) return false;
  const long long d = (long long)frameLine - m.offset - m.parity;
  // Negative d needs its own test: -2 is even and would otherwise yield field line -1.
  if (d < 0 || d % 2 != 0 || d / 2 >= m.count) return false;
  fieldLine = int(d / 2);
  return true;
}

bool alignedToFrame(const ImageGeometry& g, int frameWidth, int frameHeight) {
  if (frameWidth <= 0 || frameHeight <= 0) return true;
  return withinSlack(g.width, frameWidth) && withinSlack(g.height, frameHeight);
}

Placement placeAtPosition(const ImageGeometry& g, int frameWidth, int frameHeight, int originX, int originY) {
  Placement p;
  p.frameWidth = frameWidth > 0 ? frameWidth : g.width;
  p.frameHeight = frameHeight > 0 ? frameHeight : g.height;
  p.x = frameWidth > 0 ? double(g.x) - originX : 0.0;
  p.y = frameHeight > 0 ? double(g.y) - originY : 0.0;
  p.matchesFrame = alignedToFrame(g, frameWidth, frameHeight);
  return p;
}

Placement placeForWindow(const ImageGeometry& g, int frameWidth, int frameHeight, double displayPixelAspect) {
  const bool unscaled = g.width < 1 || g.height < 1 || frameWidth <= 0 || frameHeight <= 0 ||
                        alignedToFrame(g, frameWidth, frameHeight);
  if (unscaled) {
    Placement p;
    p.frameWidth = frameWidth > 0 ? frameWidth : g.width;
    p.frameHeight = frameHeight > 0 ? frameHeight : g.height;
    p.x = frameWidth > 0 ? g.x : 0;
    p.y = frameHeight > 0 ? g.y : 0;
    p.matchesFrame = alignedToFrame(g, frameWidth, frameHeight);
    return p;
  }
  const double image = plausiblePixelAspect(g.pixelAspect);
  const double display = plausiblePixelAspect(displayPixelAspect);
  // If just one aspect is known it stands in for the other, so h becomes 1 and nothing is
  // corrected.
  const double f = image > 0.0 ? image : (display > 0.0 ? display : 1.0);
  const double gAspect = display > 0.0 ? display : (image > 0.0 ? image : 1.0);
  double h = f / gAspect;
  if (std::fabs(h - 1.0) < 0.01) h = 1.0;
  // The smaller factor keeps the whole image inside the frame. For 720x480 at aspect 0.9 in
  // 1920x1080 at 1.0, s = min(2.963, 2.25) = 2.25, so scaleX is 2.025, the width 1458 and x = 231.
  const double s = std::min(frameWidth / (g.width * h), double(frameHeight) / g.height);
  Placement p;
  p.frameWidth = frameWidth;
  p.frameHeight = frameHeight;
  p.scaled = true;
  p.matchesFrame = false;
  p.scaleX = h * s;
  p.scaleY = s;
  p.x = (frameWidth - p.scaleX * g.width) / 2.0;
  p.y = (frameHeight - p.scaleY * g.height) / 2.0;
  return p;
}

std::string describePlacement(const ImageGeometry& g, const Placement& p) {
  char text[200];
  if (p.scaled)
    std::snprintf(text, sizeof text, "fitted: %dx%d scaled %.3f x %.3f to (%.1f,%.1f) in the %dx%d frame",
                  g.width, g.height, p.scaleX, p.scaleY, p.x, p.y, p.frameWidth, p.frameHeight);
  else
    std::snprintf(text, sizeof text, "unscaled at (%.0f,%.0f) in the %dx%d frame%s", p.x, p.y, p.frameWidth,
                  p.frameHeight, p.matchesFrame ? "" : " (NOT the frame's size)");
  return text;
}

// A size below the frame's is measured against the frame: 960 of 1920 gives 0.5. The full size
// counts only with useFull, when it exceeds size and size equals the frame's or no frame size is
// known.
double positionScale(double size, double frameSize, double fullSize, bool useFull) {
  double s = 1.0;
  if (size <= 0.0)
    s = 1.0;
  else if (size < frameSize)
    s = size / frameSize;
  else if (fullSize <= size || !useFull || (frameSize > 0.0 && size != frameSize))
    s = 1.0;
  else
    s = size / fullSize;
  return std::clamp(s, 0.0625, 1.0);
}

RenderSize graphRenderSize(int w, int h, int W, int H) {
  const RenderSize output{w, h, false};
  if (W > 16384 || H > 16384 || w <= 0 || h <= 0 || W <= 0 || H <= 0) return output;
  if (w > W || h > H || (w + kSizeSlack >= W && h + kSizeSlack >= H)) return output;
  // Compares the enlargement of the two sides: 960x540 to 1920x1080 gives 2 / 2 = 1 and takes the
  // frame's size, while 1440x1080 gives 1.333 / 1 and keeps the output's.
  const double shapes = (double(W) / w) / (double(H) / h);
  if (std::fabs(shapes - 1.0) <= 0.02) return {W, H, true};
  return output;
}

std::shared_ptr<ImageBuffer> resizedPicture(const std::shared_ptr<ImageBuffer>& picture, int width,
                                            int height) {
  if (width <= 0 || height <= 0 || !picture || picture->width <= 0 || picture->height <= 0) return nullptr;
  // The caller gets the same shared buffer here, not a copy, so writing to the result would alter
  // the original.
  if (picture->width == width && picture->height == height) return picture;
  auto resized = std::make_shared<ImageBuffer>(width, height);
  scaleInto(*picture, *resized, 0.0, 0.0, double(width) / picture->width, double(height) / picture->height,
            {0.0f, 0.0f, 0.0f, 0.0f}, 0, -1);
  return resized;
}

}  // namespace nuvrel
