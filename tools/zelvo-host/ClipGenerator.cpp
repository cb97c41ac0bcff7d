#include "tools/zelvo-host/ClipGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "engine/model/ProcessMemory.h"

namespace zelvhost {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Lines first .. end of a width x height frame: a frame is drawn in bands of lines, so that the
// host makes an editor's frame on every worker without a whole float copy of it.
struct Canvas {
  std::vector<float>& rgba;
  int width;
  int height;
  int first;
  int end;

  float* at(int x, int y) {
    return rgba.data() + (std::size_t(y - first) * std::size_t(width) + std::size_t(x)) * 4;
  }
  void fill(int x0, int y0, int x1, int y1, float r, float g, float b, float a) {
    for (int y = std::max(y0, first); y < std::min(y1, end); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
        float* p = at(x, y);
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
      }
  }
};

// Seven segments a digit lights: top, upper right, lower right, bottom, lower left, upper left,
// middle.
constexpr unsigned char kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void drawDigit(Canvas& c, int digit, int x, int y, int size) {
  const int w = size / 2, t = std::max(1, size / 10);
  const int half = size / 2;
  const struct {
    int x0, y0, x1, y1;
  } bars[7] = {
      {x, y, x + w, y + t},                                // top
      {x + w - t, y, x + w, y + half},                     // upper right
      {x + w - t, y + half, x + w, y + size},              // lower right
      {x, y + size - t, x + w, y + size},                  // bottom
      {x, y + half, x + t, y + size},                      // lower left
      {x, y, x + t, y + half},                             // upper left
      {x, y + half - t / 2, x + w, y + half + t - t / 2},  // middle
  };
  for (int s = 0; s < 7; ++s)
    if (kSegments[digit] & (1 << s)) c.fill(bars[s].x0, bars[s].y0, bars[s].x1, bars[s].y1, 1, 1, 1, 1);
}

void drawCounter(Canvas& c, int frame) {
  const int size = std::max(8, c.height / 10);
  const int margin = size / 4;
  char text[16];
  std::snprintf(text, sizeof text, "%04d", std::clamp(frame, 0, 9999));
  const int advance = size / 2 + size / 5;
  c.fill(margin, margin, margin * 3 + advance * 4, margin * 3 + size, 0, 0, 0, 1);
  for (int i = 0; i < 4; ++i) drawDigit(c, text[i] - '0', margin * 2 + i * advance, margin * 2, size);
}

void mainFrame(Canvas& c, int frame, int frames) {
  // 75% bars in the usual order: white, yellow, cyan, green, magenta, red, blue, black.
  static const float kBars[8][3] = {{0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 0}, {0, 0.75f, 0.75f},
                                    {0, 0.75f, 0},         {0.75f, 0, 0.75f}, {0.75f, 0, 0},
                                    {0, 0, 0.75f},         {0, 0, 0}};
  const int barsEnd = c.height * 2 / 3;
  // The bars' lines are all alike, and so are the ramp's: each is worked out once and copied.
  for (int y = c.first; y < c.end; ++y) {
    const bool bars = y < barsEnd;
    if (y > c.first && bars == (y - 1 < barsEnd)) {
      std::memcpy(c.at(0, y), c.at(0, y - 1), std::size_t(c.width) * 4 * sizeof(float));
      continue;
    }
    for (int x = 0; x < c.width; ++x) {
      float* p = c.at(x, y);
      const float u = (x + 0.5f) / float(c.width);
      if (bars) {
        const float* bar = kBars[std::min(7, int(u * 8.0f))];
        p[0] = bar[0], p[1] = bar[1], p[2] = bar[2];
      } else {
        p[0] = p[1] = p[2] = u;
      }
      p[3] = 1.0f;
    }
  }
  // A disc on a slow wave from left to right, its rim smoothed over a pixel.
  const double t = frames > 1 ? double(frame) / double(frames - 1) : 0.0;
  const double cx = c.width * (0.12 + 0.76 * t);
  const double cy = c.height * (0.35 + 0.15 * std::sin(2.0 * kPi * t));
  const double r = c.height / 9.0;
  for (int y = std::max(c.first, int(cy - r - 2)); y < std::min(c.end, int(cy + r + 2)); ++y)
    for (int x = std::max(0, int(cx - r - 2)); x < std::min(c.width, int(cx + r + 2)); ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const float cover = float(std::clamp(r + 0.5 - d, 0.0, 1.0));
      float* p = c.at(x, y);
      for (int k = 0; k < 3; ++k) p[k] += (1.0f - p[k]) * cover;
    }
  drawCounter(c, frame);
}

void overlayFrame(Canvas& c, int frame, int frames) {
  const int top = c.height * 5 / 8, bottom = c.height * 7 / 8;
  c.fill(0, top, c.width, bottom, 0.1f, 0.15f, 0.35f, 0.6f);
  const double t = frames > 1 ? double(frame) / double(frames - 1) : 0.0;
  const int side = (bottom - top) / 2;
  const int x = int((c.width - side) * (1.0 - t));
  c.fill(x, top + side / 2, x + side, top + side / 2 + side, 1.0f, 0.85f, 0.3f, 1.0f);
}

void draw(ClipKind kind, Canvas& canvas, int frame, int frames) {
  if (kind == ClipKind::Main)
    mainFrame(canvas, frame, frames);
  else
    overlayFrame(canvas, frame, frames);
}

}  // namespace

std::vector<float> clipFrame(ClipKind kind, int width, int height, int frame, int frames) {
  width = std::max(width, 0), height = std::max(height, 0);
  std::vector<float> rgba(std::size_t(width) * std::size_t(height) * 4, 0.0f);
  Canvas canvas{rgba, width, height, 0, height};
  draw(kind, canvas, frame, frames);
  return rgba;
}

ClipBuffers clipBuffers(std::size_t frameBytes, std::uint64_t usable) {
  constexpr std::size_t kMost = ClipInput::kKept + ClipInput::kMostSparesAhead;
  std::size_t room = kMost;
  if (usable > 0 && frameBytes > 0)
    room = std::size_t(std::min<std::uint64_t>(usable / 8 / frameBytes, kMost));
  room = std::max<std::size_t>(room, 1);
  ClipBuffers buffers;
  buffers.kept = std::min(ClipInput::kKept, (room + 1) / 2);
  buffers.mostSparesAhead = room - buffers.kept;
  buffers.sparesAhead = std::min(ClipInput::kSparesAhead, buffers.mostSparesAhead);
  return buffers;
}

ClipInput::ClipInput(ClipKind kind, const ImageSpec& spec, int frames)
    : ClipInput(kind, spec, frames, nuvrel::usableMemory()) {}

ClipInput::ClipInput(ClipKind kind, const ImageSpec& spec, int frames, std::uint64_t usable)
    : ClipInput(kind, spec, frames, clipBuffers(HostImage::bufferBytes(spec), usable)) {}

ClipInput::ClipInput(ClipKind kind, const ImageSpec& spec, int frames, const ClipBuffers& buffers)
    : HostImageInput(AcfRef<HostImage>()),
      kind_(kind),
      spec_(spec),
      frames_(std::max(frames, 1)),
      bufferBytes_(HostImage::bufferBytes(spec)),
      buffers_(buffers) {
  kept = std::max<std::size_t>(buffers_.kept, 1);
  if (bufferBytes_ >= kSparesFromBytes) makeSparesAhead(buffers_.sparesAhead);
}

std::size_t ClipInput::heldBytes() {
  std::size_t bytes = 0;
  for (const auto& [frame, image] : images_) bytes += image->buffer.size();
  std::lock_guard<std::mutex> lock(spareMutex_);
  for (const nuvrel::LedgerBytes& spare : spares_) bytes += spare.size();
  return bytes;
}

ClipInput::~ClipInput() {
  {
    std::lock_guard<std::mutex> lock(spareMutex_);
    stopSpares_ = true;
  }
  spareChanged_.notify_all();
  if (spareMaker_.joinable()) spareMaker_.join();
}

void ClipInput::makeSparesAhead(std::size_t count) {
  count = std::min(count, buffers_.mostSparesAhead);
  {
    std::lock_guard<std::mutex> lock(spareMutex_);
    sparesWanted_ = count;
    if (spares_.size() > count) spares_.resize(count);
  }
  spareChanged_.notify_all();
  if (count == 0 || bufferBytes_ == 0 || spareMaker_.joinable()) return;
  try {
    spareMaker_ = std::thread([this] { makeSpares(); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(spareMutex_);
    sparesWanted_ = 0;  // every frame is made in its own buffer, as without spares
  }
}

void ClipInput::waitForSpares() {
  std::unique_lock<std::mutex> lock(spareMutex_);
  spareChanged_.wait(lock, [&] { return stopSpares_ || spares_.size() >= sparesWanted_; });
}

void ClipInput::makeSpares() {
  std::unique_lock<std::mutex> lock(spareMutex_);
  for (;;) {
    spareChanged_.wait(lock, [&] { return stopSpares_ || spares_.size() < sparesWanted_; });
    if (stopSpares_) return;
    makingSpare_ = true;
    lock.unlock();
    nuvrel::LedgerBytes spare;
    try {
      // Made ahead only from room the ledger has: the render's idle pictures stay where they are.
      const nuvrel::LedgerGiversAside aside;
      spare.assign(bufferBytes_, 0);
    } catch (const std::bad_alloc&) {
    }
    lock.lock();
    makingSpare_ = false;
    if (spare.size() == bufferBytes_) {
      // Fewer may be wanted by now (a benchmark wants none).
      if (spares_.size() < sparesWanted_) spares_.push_back(std::move(spare));
    } else
      sparesWanted_ = 0;  // out of memory: the frames take their chances one at a time
    spareChanged_.notify_all();
  }
}

nuvrel::LedgerBytes ClipInput::takeSpare() {
  std::unique_lock<std::mutex> lock(spareMutex_);
  if (spares_.empty() && sparesWanted_ > 0) {
    // Asked for faster than made: more are kept from now on. The one being made is further on
    // than a buffer this thread would start now.
    sparesWanted_ = std::min(sparesWanted_ + 1, buffers_.mostSparesAhead);
    spareChanged_.notify_all();
    spareChanged_.wait(lock, [&] { return !spares_.empty() || !makingSpare_ || stopSpares_; });
  }
  if (spares_.empty()) return {};
  nuvrel::LedgerBytes spare = std::move(spares_.back());
  spares_.pop_back();
  spareChanged_.notify_all();
  return spare;
}

AcfRef<HostImage> ClipInput::image(int frame) {
  frame = std::clamp(frame, 0, frames_ - 1);
  const auto found = images_.find(frame);
  if (found != images_.end()) return found->second;
  // Renders move forward through the clip: the earliest frames are the ones not asked again. The
  // buffer of one nobody else holds any more takes the new frame; else one made ahead does. A
  // clip played through then neither clears nor faults in fresh memory for a frame on the thread
  // that asks for it.
  nuvrel::LedgerBytes buffer;
  if (images_.size() >= std::max<std::size_t>(kept, 1)) {
    HostImage& oldest = *images_.begin()->second;
    if (oldest.references() == 1) buffer = std::move(oldest.buffer);
    images_.erase(images_.begin());
  }
  if (buffer.size() != bufferBytes_) buffer = takeSpare();
  if (buffer.size() != bufferBytes_) ++madeOnCall_;
  AcfRef<HostImage> made = madeImage(frame, std::move(buffer));
  images_.emplace(frame, made);
  return made;
}

// Each worker draws a few lines at a time into a small buffer of its own and hands them to the
// image: an editor asks for frames from its UI thread, one after another, so a frame must be quick
// to make and must not need a float copy of itself. Most lines of a clip's frame repeat the line
// above (the bars, the ramp, the band), and a line is stored from its values alone: a repeated line
// takes the stored bytes of the one above instead of being converted again. A recycled buffer
// still holds an earlier frame: every line is written over, its padding too.
AcfRef<HostImage> ClipInput::madeImage(int frame, nuvrel::LedgerBytes recycled) const {
  AcfRef<HostImage> made(new HostImage(spec_, std::move(recycled)));
  const int w = std::max(spec_.width, 0), h = std::max(spec_.height, 0);
  const std::size_t lineSize = std::size_t(w) * std::size_t(made->bytesPerPixel());
  const std::size_t lineFloats = std::size_t(w) * 4;
  forLineBands(h, [&](int bandFirst, int bandEnd) {
    Scratch scratch = takeScratch();
    std::vector<float>& lines = scratch.lines;
    std::vector<float>& storedValues = scratch.stored;
    storedValues.resize(lineFloats);
    const std::uint8_t* stored = nullptr;  // the bytes of the line last converted, its values above
    for (int first = bandFirst; first < bandEnd; first += kLinesAtOnce) {
      const int end = std::min(bandEnd, first + kLinesAtOnce);
      lines.assign(std::size_t(end - first) * lineFloats, 0.0f);
      Canvas canvas{lines, w, h, first, end};
      draw(kind_, canvas, frame, frames_);
      for (int line = first; line < end; ++line) {
        std::uint8_t* bytes = made->lineBytes(line);
        if (!bytes) continue;  // a line of the field the image doesn't hold
        const float* values = canvas.at(0, line);
        if (stored && std::memcmp(values, storedValues.data(), lineFloats * sizeof(float)) == 0) {
          std::memcpy(bytes, stored, std::size_t(made->stride));
          continue;
        }
        made->setLine(line, values);
        std::memset(bytes + lineSize, 0, std::size_t(made->stride) - lineSize);
        std::memcpy(storedValues.data(), values, lineFloats * sizeof(float));
        stored = bytes;
      }
    }
    giveScratch(std::move(scratch));
  });
  return made;
}

ClipInput::Scratch ClipInput::takeScratch() const {
  std::lock_guard<std::mutex> lock(scratchMutex_);
  if (scratch_.empty()) return {};
  Scratch scratch = std::move(scratch_.back());
  scratch_.pop_back();
  return scratch;
}

void ClipInput::giveScratch(Scratch scratch) const {
  std::lock_guard<std::mutex> lock(scratchMutex_);
  scratch_.push_back(std::move(scratch));
}

ACFRESULT ClipInput::GetImage(acfSInt32 frame, acfSInt32, acfSInt32, IAVXImage** out) {
  if (!out) return ACF_E_POINTER;
  *out = nullptr;
  const int asked = ++requests[frame];
  if (lateFrames.count(frame) && asked <= lateTimes) return AVX_E_DATA_NOT_AVAILABLE;
  try {
    *out = image(frame).release();
  } catch (const std::bad_alloc& refused) {
    // Nothing is thrown across the interface: the effect hears that the host has no memory for
    // the frame, and the host keeps the reason to say.
    refusal = refused.what();
    return ACF_E_OUTOFMEMORY;
  }
  return ACF_OK;
}

ACFRESULT ClipInput::GetBounds(acfSInt32, acfSInt32, acfSInt32, AVXRect* out) {
  if (!out) return ACF_E_POINTER;
  *out = {spec_.x, spec_.y, spec_.x + spec_.width, spec_.y + spec_.height};
  return ACF_OK;
}

}  // namespace zelvhost
