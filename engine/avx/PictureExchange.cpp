#include "engine/avx/PictureExchange.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/avx/AvxLog.h"
#include "engine/avx/ComputeLock.h"
#include "engine/avx/HostCall.h"
#include "engine/avx/ParallelRows.h"
#include "engine/image/CpuClones.h"
#include "engine/image/WideYCbCr.h"
#include "engine/model/PixelPool.h"

namespace zelv {

namespace {

using nuvrel::LineMapping;

const char* fieldModeName(int mode) {
  static const char* const kNames[] = {"progressive",         "merged fields",      "two-field",
                                       "segmented frame",     "single field F1",    "single field F2",
                                       "progressive F1 only", "progressive F2 only"};
  return mode >= 0 && mode < 8 ? kNames[mode] : "?";
}

const char* fieldName(int field) {
  static const char* const kNames[] = {"none", "F1", "F2", "both"};
  return field >= 0 && field < 4 ? kNames[field] : "?";
}

const char* levelsName(int code) {
  static const char* const kNames[] = {"not asked",  "undefined",  "video range",
                                       "full range", "normalized", "custom"};
  return code >= -1 && code <= 4 ? kNames[code + 1] : "?";
}

int componentBytes(int depth) { return depth == ImageRows::Bits8 ? 1 : depth == ImageRows::Bits16 ? 2 : 4; }

nuvrel::WideComponent wideComponent(int depth) {
  return depth == ImageRows::Bits16 ? nuvrel::WideComponent::Fixed16 : nuvrel::WideComponent::Float32;
}

// Each thread keeps two rows to convert whole host lines into before picking a window out of them.
std::array<std::vector<float>, 2>& scratchRows() {
  thread_local std::array<std::vector<float>, 2> rows;
  return rows;
}

float* scratchRow(int which, int width) {
  std::vector<float>& row = scratchRows()[std::size_t(which)];
  if (row.size() < std::size_t(width) * 4) row.resize(std::size_t(width) * 4);
  return row.data();
}

template <class T>
T loadAt(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The 8-bit code of a scaled component: rounded half away from zero and clamped to 0..255, NaN
// as 0. Components come from floats scaled by at most 255 plus a whole offset, so adding one half
// is exact and truncating after the clamp rounds exactly as std::round would.
inline std::uint8_t byteCode(double scaled) {
  if (std::isnan(scaled)) return 0;
  return std::uint8_t(std::clamp(scaled, 0.0, 255.0) + 0.5);
}

template <class T>
void storeAt(std::uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// ---- 8-bit rows of four bytes a pixel -----------------------------------------------------------
// The host's usual layouts, with the component offsets fixed so that a line runs on vector
// registers; the arithmetic is that of readComponent, readAlpha and byteCode, value for value.

struct FourBytes {
  int r, g, b, a;
};
constexpr FourBytes kFourByteOrders[] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}, {3, 2, 1, 0}};

// The index into kFourByteOrders of a layout, or -1.
int fourByteOrder(int r, int g, int b, int a) {
  for (int i = 0; i < int(std::size(kFourByteOrders)); ++i) {
    const FourBytes& o = kFourByteOrders[std::size_t(i)];
    if (o.r == r && o.g == g && o.b == b && o.a == a) return i;
  }
  return -1;
}

// Two pixels at a time on vector registers (the vector types lower to narrower registers where
// the processor has none this wide); the last odd pixel goes through the same arithmetic alone.
typedef std::uint8_t Bytes8 __attribute__((vector_size(8)));
typedef std::int32_t Ints4 __attribute__((vector_size(16)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef std::uint8_t Bytes32 __attribute__((vector_size(32)));
typedef std::uint32_t Words8 __attribute__((vector_size(32)));
typedef std::uint64_t Longs4 __attribute__((vector_size(32)));

// Whole pixels are read as words and vectors of wider lanes taken apart bytewise: byte k of a
// word or lane is the one at address + k.
static_assert(std::endian::native == std::endian::little);

template <int R, int G, int B, int A, bool kVideo, bool kPremultiply>
inline void readFourBytes(const std::uint8_t* line, int count, float* out) {
  // Colour on video levels is (code - 16) / 219, alpha always code / 255; every lane divides, as
  // readComponent does, rather than multiplying by a rounded reciprocal.
  constexpr float kOffset = kVideo ? 16.0f : 0.0f, kRange = kVideo ? 219.0f : 255.0f;
  const Floats8 offset = {kOffset, kOffset, kOffset, 0.0f, kOffset, kOffset, kOffset, 0.0f};
  const Floats8 range = {kRange, kRange, kRange, 255.0f, kRange, kRange, kRange, 255.0f};
  const Floats8 ones = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  const std::size_t pairs = std::size_t(count) / 2;
  for (std::size_t k = 0; k < pairs; ++k) {
    // Each code into the low byte of its own 32-bit lane, in RGBA order: a byte shuffle, where
    // converting eight bytes directly would go one byte at a time.
    const Longs4 pair = {loadAt<std::uint64_t>(line + k * 8), 0, 0, 0};
    const Bytes32 bytes = Bytes32(pair);
    const Ints8 codes = Ints8(__builtin_shufflevector(bytes, Bytes32{}, R, 32, 32, 32, G, 32, 32, 32, B, 32,
                                                      32, 32, A, 32, 32, 32, R + 4, 32, 32, 32, G + 4, 32, 32,
                                                      32, B + 4, 32, 32, 32, A + 4, 32, 32, 32));
    Floats8 v = (__builtin_convertvector(codes, Floats8) - offset) / range;
    // Lane 3 of each pixel is its alpha: the colour lanes are multiplied by it, alpha by one.
    if (kPremultiply)
      v *= __builtin_shufflevector(v, ones, 3, 3, 3, 8, 7, 7, 7, 8);
    else
      v = __builtin_shufflevector(v, ones, 0, 1, 2, 8, 4, 5, 6, 8);
    std::memcpy(out + k * 8, &v, sizeof v);
  }
  for (std::size_t x = pairs * 2; x < std::size_t(count); ++x) {
    const std::uint8_t* p = line + x * 4;
    float* o = out + x * 4;
    const float alpha = kPremultiply ? float(p[A]) / 255.0f : 1.0f;
    const float v[3] = {float(p[R]), float(p[G]), float(p[B])};
    for (int c = 0; c < 3; ++c) {
      const float component = (v[c] - kOffset) / kRange;
      o[c] = kPremultiply ? component * alpha : component;
    }
    o[3] = alpha;
  }
}

template <int R, int G, int B, int A>
NUVREL_AVX2_CLONES void readFourBytesAs(const std::uint8_t* line, int count, float* out, bool video,
                                        bool premultiply) {
  if (video)
    premultiply ? readFourBytes<R, G, B, A, true, true>(line, count, out)
                : readFourBytes<R, G, B, A, true, false>(line, count, out);
  else
    premultiply ? readFourBytes<R, G, B, A, false, true>(line, count, out)
                : readFourBytes<R, G, B, A, false, false>(line, count, out);
}

// byteCode without a branch: NaN fails both comparisons of the clamp and lands on 0.
inline std::uint8_t byteCodeOf(double scaled) {
  return std::uint8_t(int(std::min(std::max(0.0, scaled), 255.0) + 0.5));
}

// byteCodeOf on four lanes: the same comparisons, so NaN lands on 0 here too.
inline Ints4 byteCodes(const Doubles4& scaled) {
  const Doubles4 zero = {0.0, 0.0, 0.0, 0.0}, top = {255.0, 255.0, 255.0, 255.0};
  const Doubles4 half = {0.5, 0.5, 0.5, 0.5};
  const Doubles4 low = scaled > zero ? scaled : zero;
  return __builtin_convertvector((low < top ? low : top) + half, Ints4);
}

// Byte `at` of pixel `pixel` of two written pixels, as an index into 32 bytes of eight 32-bit codes
// (colour lanes 0..2 of a pixel; each code in its lane's first byte) followed by opaque alphas.
constexpr int byteAt(int pixel, int at, int r, int g, int b) {
  const int lane = at == r ? 0 : at == g ? 1 : at == b ? 2 : -1;
  return lane < 0 ? 32 : (pixel * 4 + lane) * 4;
}

// byteCodeOf(v * 255) on eight lanes in 32-bit integers, exact for every float: with v clamped
// to 0..1 (NaN to 0) and written m * 2^(e - 23), the code is (255 m + 2^(s - 1)) >> s for
// s = 23 - e, taken in two steps so that no sum leaves 32 bits. Every value below 2^-9 has code
// 0, which s = 33 gives as well: s stops there, and no shift reaches the lane's width.
inline void fullRangeCodes(const Floats8& v, Words8& codes) {
  const Floats8 zero = {}, one = Floats8{} + 1.0f;
  const Floats8 low = v > zero ? v : zero;
  const Words8 bits = Words8(low < one ? low : one);
  const Words8 most = Words8{} + 33;
  Words8 shift = 150 - (bits >> 23);
  shift = shift < most ? shift : most;
  const Words8 mantissa = (bits & 0x7FFFFF) | 0x800000;
  const Words8 sum = ((mantissa * 255) >> 1) + ((Words8{} + 1) << (shift - 2));
  codes = (sum >> (shift - 2)) >> 1;
}

// byteCodeOf(v * scale + offset) on eight lanes, in doubles as the scalar code.
inline void scaledCodes(const Floats8& v, const Doubles4& scales, const Doubles4& offsets, Words8& codes) {
  const Doubles4 first = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), Doubles4);
  const Doubles4 second = __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), Doubles4);
  codes = Words8(__builtin_shufflevector(byteCodes(first * scales + offsets),
                                         byteCodes(second * scales + offsets), 0, 1, 2, 3, 4, 5, 6, 7));
}

// Whole pixels: the colour's codes and an opaque alpha, which a lender's alpha may replace later.
template <int R, int G, int B, bool kFullRange>
inline void writeFourBytes(const float* pixels, int count, std::uint8_t* out, double scale, double offset) {
  const Doubles4 scales = {scale, scale, scale, scale}, offsets = {offset, offset, offset, offset};
  const Bytes32 opaque = ~Bytes32{};
  const std::size_t pairs = std::size_t(count) / 2;
  for (std::size_t k = 0; k < pairs; ++k) {
    Floats8 v;
    std::memcpy(&v, pixels + k * 8, sizeof v);
    Words8 codes;
    if (kFullRange)
      fullRangeCodes(v, codes);
    else
      scaledCodes(v, scales, offsets, codes);
    const Bytes8 placed =
        __builtin_shufflevector(Bytes32(codes), opaque, byteAt(0, 0, R, G, B), byteAt(0, 1, R, G, B),
                                byteAt(0, 2, R, G, B), byteAt(0, 3, R, G, B), byteAt(1, 0, R, G, B),
                                byteAt(1, 1, R, G, B), byteAt(1, 2, R, G, B), byteAt(1, 3, R, G, B));
    std::memcpy(out + k * 8, &placed, sizeof placed);
  }
  for (std::size_t x = pairs * 2; x < std::size_t(count); ++x) {
    const float* in = pixels + x * 4;
    std::uint8_t* p = out + x * 4;
    p[0] = p[1] = p[2] = p[3] = 255;
    p[R] = byteCodeOf(double(in[0]) * scale + offset);
    p[G] = byteCodeOf(double(in[1]) * scale + offset);
    p[B] = byteCodeOf(double(in[2]) * scale + offset);
  }
}

template <int R, int G, int B>
NUVREL_AVX2_CLONES void writeFourBytesAs(const float* pixels, int count, std::uint8_t* out, double scale,
                                         double offset) {
  if (scale == 255.0 && offset == 0.0)
    writeFourBytes<R, G, B, true>(pixels, count, out, scale, offset);
  else
    writeFourBytes<R, G, B, false>(pixels, count, out, scale, offset);
}

// Whether any pixel of an 8-bit line of whole 32-bit pixels has an alpha (at bit `shift`) of 1 to
// 254; one pass without an early exit runs on vector registers.
NUVREL_AVX2_CLONES bool partlyTransparentWords(const std::uint8_t* line, int count, unsigned shift) {
  // Code - 1 below 254 as unsigned words: 0 wraps around to the top, 255 is 254.
  const Words8 one = Words8{} + 1, partial = Words8{} + 254, low = Words8{} + 0xFF;
  const std::size_t blocks = std::size_t(count) / 8;
  Words8 found = {};
  for (std::size_t k = 0; k < blocks; ++k) {
    Words8 words;
    std::memcpy(&words, line + k * 32, sizeof words);
    found |= Words8((((words >> shift) & low) - one) < partial);
  }
  bool any = false;
  for (int i = 0; i < 8; ++i) any |= found[i] != 0;
  for (std::size_t x = blocks * 8; x < std::size_t(count); ++x)
    any |= std::uint8_t((loadAt<std::uint32_t>(line + x * 4) >> shift) - 1) < 254;
  return any;
}

// The alpha byte (at bit `from`) of each 32-bit pixel of `source` swapped into the pixel of `out`
// (at bit `to`) with a mask, on vector registers.
NUVREL_AVX2_CLONES void lendAlphaWords(const std::uint8_t* source, std::uint8_t* out, int count,
                                       unsigned from, unsigned to) {
  const std::uint32_t keep = ~(std::uint32_t(0xFF) << to);
  for (std::size_t x = 0; x < std::size_t(count); ++x) {
    const std::uint32_t alpha = (loadAt<std::uint32_t>(source + x * 4) >> from) & 0xFF;
    storeAt<std::uint32_t>(out + x * 4, (loadAt<std::uint32_t>(out + x * 4) & keep) | alpha << to);
  }
}

using ReadFour = void (*)(const std::uint8_t*, int, float*, bool, bool);
using WriteFour = void (*)(const float*, int, std::uint8_t*, double, double);
constexpr ReadFour kReadFour[] = {readFourBytesAs<0, 1, 2, 3>, readFourBytesAs<2, 1, 0, 3>,
                                  readFourBytesAs<1, 2, 3, 0>, readFourBytesAs<3, 2, 1, 0>};
constexpr WriteFour kWriteFour[] = {writeFourBytesAs<0, 1, 2>, writeFourBytesAs<2, 1, 0>,
                                    writeFourBytesAs<1, 2, 3>, writeFourBytesAs<3, 2, 1>};

// A host call's answer, or the value given when the host has none.
template <class T, class Call>
T ask(Call&& call, T fallback) {
  T value = fallback;
  if (ACFFAILED(call(&value))) return fallback;
  return value;
}

}  // namespace

// ---- Texts -----------------------------------------------------------------------------------

std::string ImageInfo::levels() const {
  std::string text = std::string("levels ") + levelsName(levelsCode);
  if (!ok) return text;
  if (videoLevels) return text + " (applied: 16-235 -> 0-1)";
  if (depthText == "8-bit") return text + " (read as 0-255 -> 0-1)";
  return text + " (not applied: " + depthText + " read as normalized)";
}

std::string mappingName(const LineMapping& m) {
  switch (m.kind) {
    case LineMapping::LinePointers:
      return "line pointers";
    case LineMapping::Centred:
      return "raw buffer, " + std::to_string(m.count) + " lines centered";
    case LineMapping::OneField:
      return "raw buffer, one field of " + std::to_string(m.count) + " lines stretched to the frame" +
             (m.parity ? " (lower field)" : "");
    default:
      return "?";
  }
}

std::string ImageInfo::describe() const {
  char text[640];
  std::snprintf(
      text, sizeof text,
      "Avid sends %s %s -> Zelvo processes 32-bit float | %dx%d at (%d,%d), PAR %.3f, %s, %s, %s, %s, "
      "field %s; buffer %zu B = %d lines of %zu B, line 0 at %s%lld, read via %s",
      depthText.c_str(), colorSpaceText.c_str(), width, height, x, y, pixelAspect, levels().c_str(),
      bottomLineFirst ? "bottom line first" : "top line first", progressive ? "progressive" : "interlaced",
      fieldModeName(fieldMode), fieldName(field), std::size_t(bufferBytes), bufferLines, std::size_t(stride),
      line0Missing ? "(null) " : "raw+", (long long)line0Offset, mappingName(mapping).c_str());
  const std::string body = text;
  return ok ? body : "unsupported pixel format (not RGB 8/16-bit/float or 8-bit YCbCr): " + body;
}

std::string ImageInfo::summary() const {
  char text[400];
  const std::string mapped = ok ? mappingName(mapping) : "UNSUPPORTED";
  std::snprintf(text, sizeof text,
                "%s %s %dx%d at (%d,%d), %s, field %s (top %s), buffer %d lines, PAR %.4f, %s",
                depthText.c_str(), colorSpaceText.c_str(), width, height, x, y, fieldModeName(fieldMode),
                fieldName(field), fieldName(topField), bufferLines, pixelAspect, mapped.c_str());
  std::string result = std::string(text) + ", " + levels();
  if (hostRowBytes != 0 && hostRowBytes != stride)
    result += ", rows " + std::to_string(stride) + " bytes apart (Media Composer says " +
              std::to_string(hostRowBytes) + ")";
  return result;
}

bool isSingleFieldMode(int fieldMode) { return fieldMode >= 4 && fieldMode <= 7; }

LineRange renderLines(IAVXImage* image, int field) {
  checkHostCall("renderLines");
  if (!image) return {};
  const int mode = ask<acfSInt32>([&](acfSInt32* v) { return image->GetFieldMode(v); }, 0);
  const int imageField = ask<acfSInt32>([&](acfSInt32* v) { return image->GetField(v); }, 0);
  const int top = ask<acfSInt32>([&](acfSInt32* v) { return image->GetTopField(v); }, 0);
  if (mode == 1 || ((mode == 2 || mode == 3) && imageField == 3)) return {field == top ? 0 : 1, 2};
  return {};
}

// ---- Preparing ---------------------------------------------------------------------------------

bool ImageRows::readFormat(IAVXImage* image) {
  AcfRef<IAVXImageFormat> format;
  if (ACFFAILED(image->GetImageFormat(format.putTyped())) || !format) return false;
  info_.progressive = ask<acfBool>([&](acfBool* v) { return format->GetProgressive(v); }, 1) != 0;
  const int depthCode = ask<acfSInt32>([&](acfSInt32* v) { return format->GetComponentDepth(v); }, 0);
  switch (depthCode) {
    case 1:
      depth_ = Bits8;
      info_.depthText = "8-bit";
      break;
    case 3:
      depth_ = Bits16;
      info_.depthText = "16-bit (2.14)";
      break;
    case 6:
      depth_ = Float;
      info_.depthText = "32-bit float";
      break;
    default:
      info_.depthText = "unsupported depth";
      return false;
  }
  info_.bottomLineFirst = ask<acfSInt32>([&](acfSInt32* v) { return format->GetLineOrder(v); }, 0) == 1;
  info_.levelsCode = ask<acfSInt32>([&](acfSInt32* v) { return format->GetLevels(v); }, 0);
  const auto index = [&](int which) {
    return ask<acfSInt32>([&](acfSInt32* v) { return format->GetComponentIndex(which, v); }, -1);
  };
  const int colorSpace = ask<acfSInt32>([&](acfSInt32* v) { return format->GetColorSpace(v); }, 0);
  if (colorSpace == 2) {
    info_.colorSpaceText = "RGB";
    const int components = ask<acfSInt32>([&](acfSInt32* v) { return format->GetComponentCount(v); }, 0);
    bytesPerPixel_ = ask<acfSInt32>([&](acfSInt32* v) { return format->GetPixelSize(v); }, 0);
    red_ = index(0);
    green_ = index(1);
    blue_ = index(2);
    alpha_ = components >= 4 ? index(3) : -1;
    info_.videoLevels = depth_ == Bits8 && info_.levelsCode == 1;
    // Every index the host names must lie inside its pixel, or reading would run past it.
    const int size = componentBytes(depth_);
    const auto inside = [&](int i) { return i >= 0 && std::int64_t(i + 1) * size <= bytesPerPixel_; };
    if (!inside(alpha_)) alpha_ = -1;
    return inside(red_) && inside(green_) && inside(blue_) && bytesPerPixel_ >= 3 * size;
  }
  if (colorSpace == 3 || colorSpace == 4) {
    ycbcr_ = true;
    rec709_ = colorSpace == 4;
    info_.colorSpaceText = rec709_ ? "YCbCr 4:2:2 Rec.709" : "YCbCr 4:2:2 Rec.601";
    const int cb = index(6), y0 = index(4), cr = index(7), y1 = index(5);
    const bool small = cb >= 0 && y0 >= 0 && cr >= 0 && y1 >= 0 && cb < 4 && y0 < 4 && cr < 4 && y1 < 4;
    if (small && ((1 << cb) | (1 << y0) | (1 << cr) | (1 << y1)) == 0xF) order_ = {cb, y0, cr, y1};
    // Two components a pixel. 16-bit and float components are normalised, as RGB of those depths.
    bytesPerPixel_ = 2 * componentBytes(depth_);
    info_.videoLevels = depth_ == Bits8 && info_.levelsCode != 2;
    const int packing = ask<acfSInt32>([&](acfSInt32* v) { return format->GetPacking(v); }, 0);
    const int subsampling = ask<acfSInt32>([&](acfSInt32* v) { return format->GetSubsampling(v); }, 0);
    const int pixelSize = ask<acfSInt32>([&](acfSInt32* v) { return format->GetPixelSize(v); }, 0);
    // An 8-bit layout that reports a wider depth is refused rather than read past its lines.
    const bool fits = depth_ == Bits8 || pixelSize >= bytesPerPixel_;
    return fits && packing == 1 && subsampling == 2;
  }
  info_.colorSpaceText = "unsupported color space";
  return false;
}

bool ImageRows::prepare(IAVXImage* image) {
  checkHostCall("prepare");
  *this = ImageRows();
  if (!image) return false;
  info_.width = ask<acfSInt32>([&](acfSInt32* v) { return image->GetWidth(v); }, 0);
  info_.height = ask<acfSInt32>([&](acfSInt32* v) { return image->GetHeight(v); }, 0);
  image->GetOrigin(&info_.x, &info_.y);
  info_.pixelAspect = ask<double>([&](double* v) { return image->GetPixelAspectRatio(v); }, 1.0);
  info_.fieldMode = ask<acfSInt32>([&](acfSInt32* v) { return image->GetFieldMode(v); }, 0);
  info_.field = ask<acfSInt32>([&](acfSInt32* v) { return image->GetField(v); }, 0);
  info_.topField = ask<acfSInt32>([&](acfSInt32* v) { return image->GetTopField(v); }, 0);
  info_.singleFieldMode = isSingleFieldMode(info_.fieldMode);
  info_.ok = readFormat(image);
  fourBytes_ = !ycbcr_ && depth_ == Bits8 && bytesPerPixel_ == 4 && alpha_ >= 0
                   ? fourByteOrder(red_, green_, blue_, alpha_)
                   : -1;
  if (!info_.ok || info_.width <= 0 || info_.height <= 0) return false;

  packedRowBytes_ = std::uint64_t(info_.width) * std::uint64_t(bytesPerPixel_);
  std::vector<std::uint8_t*> addresses(std::size_t(info_.height), nullptr);
  for (int line = 0; line < info_.height; ++line) {
    void* address = nullptr;
    if (ACFSUCCEEDED(image->GetLineAddress(line, &address)))
      addresses[std::size_t(line)] = static_cast<std::uint8_t*>(address);
  }
  void* base = nullptr;
  if (ACFFAILED(image->GetBaseAddress(&base))) base = nullptr;
  info_.bufferBytes = ask<std::uint64_t>([&](std::uint64_t* v) { return image->GetBufferSize(v); }, 0);
  info_.stride = packedRowBytes_;
  for (int i = 1; i < info_.height; ++i) {
    const std::uint8_t* a = addresses[std::size_t(i - 1)];
    const std::uint8_t* b = addresses[std::size_t(i)];
    if (!a || !b) continue;
    const std::uint64_t distance = std::uint64_t(a > b ? a - b : b - a);
    if (distance >= packedRowBytes_) info_.stride = distance;
    break;
  }
  info_.hostRowBytes = ask<std::uint64_t>([&](std::uint64_t* v) { return image->GetRowBytes(v); }, 0);
  info_.line0Missing = addresses[0] == nullptr;
  if (addresses[0] && base) info_.line0Offset = addresses[0] - static_cast<std::uint8_t*>(base);
  info_.bufferLines =
      info_.stride ? int(std::min<std::uint64_t>(info_.bufferBytes / info_.stride, 1u << 30)) : 0;
  fillLineTable(image, addresses, static_cast<std::uint8_t*>(base));
  prepared_ = true;
  return true;
}

void ImageRows::fillLineTable(IAVXImage*, const std::vector<std::uint8_t*>& addresses, std::uint8_t* base) {
  const int lines = info_.height;
  const bool lowerField =
      (info_.field == 1 || info_.field == 2) && info_.topField != 0 && info_.field != info_.topField;
  const bool line0BelowBase = addresses[0] && base && addresses[0] < base;
  info_.mapping = nuvrel::chooseLineMapping(lines, base ? info_.bufferLines : 0, info_.singleFieldMode,
                                            line0BelowBase, lowerField);
  lines_.assign(std::size_t(lines), nullptr);
  secondLines_.assign(std::size_t(lines), nullptr);
  writable_.assign(std::size_t(lines), true);
  const LineMapping& m = info_.mapping;
  const bool bottomFirst = info_.bottomLineFirst;
  const std::uint64_t stride = info_.stride;
  switch (m.kind) {
    case LineMapping::LinePointers:
      for (int j = 0; j < lines; ++j)
        lines_[std::size_t(j)] = addresses[std::size_t(bottomFirst ? lines - 1 - j : j)];
      break;
    case LineMapping::Centred: {
      const int count = std::min(m.count, info_.bufferLines);
      for (int k = 0; k < count && m.offset + k < lines; ++k)
        lines_[std::size_t(m.offset + k)] = base + stride * std::uint64_t(bottomFirst ? count - 1 - k : k);
      break;
    }
    case LineMapping::OneField: {
      const auto bufferLine = [&](int fieldLine) {
        return base + stride * std::uint64_t(bottomFirst ? info_.bufferLines - 1 - fieldLine : fieldLine);
      };
      for (int j = 0; j < lines; ++j) {
        int first = 0, second = 0, fieldLine = 0;
        double weight = 0.0;
        if (nuvrel::fieldSource(m, j, first, second, weight)) {
          lines_[std::size_t(j)] = bufferLine(first);
          secondLines_[std::size_t(j)] = weight > 0.0 ? bufferLine(second) : nullptr;
        }
        writable_[std::size_t(j)] = nuvrel::fieldOwnsLine(m, j, fieldLine);
      }
      break;
    }
    default:
      break;
  }
}

// ---- Pixels ------------------------------------------------------------------------------------

float ImageRows::readComponent(const std::uint8_t* pixel, int index) const {
  switch (depth_) {
    case Float:
      return loadAt<float>(pixel + std::size_t(index) * 4);
    case Bits16:
      return float(loadAt<std::int16_t>(pixel + std::size_t(index) * 2)) * (1.0f / 16384.0f);
    default: {
      const float v = pixel[index];
      return info_.videoLevels ? (v - 16.0f) / 219.0f : v / 255.0f;
    }
  }
}

void ImageRows::writeComponent(std::uint8_t* pixel, int index, float value) const {
  switch (depth_) {
    case Float:
      storeAt<float>(pixel + std::size_t(index) * 4, value);
      break;
    case Bits16: {
      // NaN stores 0 rather than reaching the conversion.
      const double scaled = std::isnan(value) ? 0.0 : std::round(double(value) * 16384.0);
      storeAt<std::int16_t>(pixel + std::size_t(index) * 2,
                            std::int16_t(std::clamp(scaled, -32768.0, 32767.0)));
      break;
    }
    default:
      pixel[index] = byteCode(info_.videoLevels ? double(value) * 219.0 + 16.0 : double(value) * 255.0);
      break;
  }
}

float ImageRows::readAlpha(const std::uint8_t* pixel) const {
  if (alpha_ < 0) return 1.0f;
  switch (depth_) {
    case Float:
      return loadAt<float>(pixel + std::size_t(alpha_) * 4);
    case Bits16:
      return float(loadAt<std::int16_t>(pixel + std::size_t(alpha_) * 2)) * (1.0f / 16384.0f);
    default:
      return pixel[alpha_] / 255.0f;
  }
}

void ImageRows::convertLine(const std::uint8_t* line, int count, bool withAlpha, float* out) const {
  if (ycbcr_) {
    const auto matrix = rec709_ ? nuvrel::YCbCrMatrix::Rec709 : nuvrel::YCbCrMatrix::Rec601;
    if (depth_ == Bits8)
      nuvrel::cbycry8ToRgba(line, count, out, matrix, info_.videoLevels, order_);
    else
      nuvrel::cbycryWideToRgba(line, count, out, matrix, wideComponent(depth_), order_);
    return;
  }
  if (fourBytes_ >= 0) {
    kReadFour[fourBytes_](line, count, out, info_.videoLevels, withAlpha);
    return;
  }
  for (int x = 0; x < count; ++x) {
    const std::uint8_t* p = line + std::size_t(x) * std::size_t(bytesPerPixel_);
    float* o = out + std::size_t(x) * 4;
    o[0] = readComponent(p, red_);
    o[1] = readComponent(p, green_);
    o[2] = readComponent(p, blue_);
    o[3] = 1.0f;
    if (!withAlpha) continue;
    const float a = readAlpha(p);
    const float alpha = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
    o[0] *= alpha;
    o[1] *= alpha;
    o[2] *= alpha;
    o[3] = alpha;
  }
}

bool ImageRows::partlyTransparent(const std::uint8_t* line, int count) const {
  const std::size_t bpp = std::size_t(bytesPerPixel_);
  if (depth_ == Bits8 && bpp == 4) return partlyTransparentWords(line, count, unsigned(alpha_) * 8);
  if (depth_ == Bits8) {
    bool found = false;
    for (std::size_t x = 0; x < std::size_t(count); ++x)
      found |= std::uint8_t(line[x * bpp + std::size_t(alpha_)] - 1) < 254;
    return found;
  }
  for (int x = 0; x < count; ++x) {
    const float a = std::clamp(readAlpha(line + std::size_t(x) * bpp), 0.0f, 1.0f);
    if (a > 0.0f && a != 1.0f) return true;
  }
  return false;
}

std::uint8_t* ImageRows::lineAt(int line) const {
  return prepared_ && line >= 0 && line < info_.height ? lines_[std::size_t(line)] : nullptr;
}

void ImageRows::readFrameRow(int frameLine, int width, int xOffset, int yOffset, bool withAlpha,
                             float* out) const {
  const float fill[4] = {0.0f, 0.0f, 0.0f, withAlpha ? 0.0f : 1.0f};
  const auto fillRow = [&] {
    for (int x = 0; x < width; ++x) std::memcpy(out + std::size_t(x) * 4, fill, sizeof fill);
  };
  const long long hostLine = prepared_ ? (long long)frameLine + yOffset - info_.y : -1;
  const std::uint8_t* line =
      hostLine >= 0 && hostLine < info_.height ? lines_[std::size_t(hostLine)] : nullptr;
  if (!line) return fillRow();
  const std::uint8_t* second = secondLines_[std::size_t(hostLine)];
  const long long shift = (long long)info_.x - xOffset;
  const long long skip = std::max(0LL, -shift);
  const long long end = std::min((long long)width - shift, (long long)info_.width);
  if (skip >= end) return fillRow();
  if (shift == 0 && width == info_.width && !second) {
    // The line covers the row exactly: nothing is left to fill.
    convertLine(line, info_.width, withAlpha, out);
    return;
  }
  fillRow();
  if (shift >= 0 && width - shift >= info_.width && !second) {
    convertLine(line, info_.width, withAlpha, out + std::size_t(shift) * 4);
    return;
  }
  float* a = scratchRow(0, info_.width);
  convertLine(line, info_.width, withAlpha, a);
  if (second) {
    float* b = scratchRow(1, info_.width);
    convertLine(second, info_.width, withAlpha, b);
    for (std::size_t i = 0; i < std::size_t(info_.width) * 4; ++i) a[i] = 0.5f * a[i] + 0.5f * b[i];
  }
  std::memcpy(out + std::size_t(shift + skip) * 4, a + std::size_t(skip) * 4, std::size_t(end - skip) * 16);
}

bool ImageRows::writable(int line) const { return lineAt(line) != nullptr && writable_[std::size_t(line)]; }

int ImageRows::lentAlpha(int line, int count, const ImageRows* source) const {
  if (ycbcr_ || alpha_ < 0 || !source || !source->hasAlpha() || source->depth_ != depth_) return 0;
  if (!source->lineAt(line)) return 0;
  return std::max(0, std::min({count, info_.width, source->info_.width}));
}

void ImageRows::writeLine(int line, const float* pixels, int count, const ImageRows* source) const {
  // The picture is premultiplied, the host's colour straight beside the alpha the source lends:
  // divided by that alpha, a semi-transparent pixel goes back as it came instead of darkened.
  const int lent = writable(line) ? lentAlpha(line, count, source) : 0;
  if (lent > 0 && source->partlyTransparent(source->lineAt(line), lent)) {
    float* straight = scratchRow(0, count);
    std::memcpy(straight, pixels, std::size_t(count) * 16);
    const std::uint8_t* from = source->lineAt(line);
    for (int x = 0; x < lent; ++x) {
      const float a = std::clamp(
          source->readAlpha(from + std::size_t(x) * std::size_t(source->bytesPerPixel_)), 0.0f, 1.0f);
      if (!(a > 0.0f) || a == 1.0f) continue;
      for (int c = 0; c < 3; ++c) {
        float& v = straight[std::size_t(x) * 4 + std::size_t(c)];
        v = float(double(v) / double(a));
      }
    }
    pixels = straight;
  }
  writePixels(line, pixels, count, source, AlphaFrom::Source);
}

void ImageRows::writePixels(int line, const float* pixels, int count, const ImageRows* source,
                            AlphaFrom alphaFrom) const {
  if (!writable(line)) return;
  std::uint8_t* out = lines_[std::size_t(line)];
  count = std::min(count, info_.width);
  if (count <= 0) return;
  if (ycbcr_) {
    const auto matrix = rec709_ ? nuvrel::YCbCrMatrix::Rec709 : nuvrel::YCbCrMatrix::Rec601;
    if (depth_ == Bits8)
      nuvrel::rgbaToCbycry8(pixels, count, out, matrix, info_.videoLevels, order_);
    else
      nuvrel::rgbaToCbycryWide(pixels, count, out, matrix, wideComponent(depth_), order_);
    return;
  }
  const std::size_t bpp = std::size_t(bytesPerPixel_);
  if (depth_ == Bits8) {
    // The same codes as writeComponent, without asking the depth for every component.
    const double scale = info_.videoLevels ? 219.0 : 255.0;
    const double offset = info_.videoLevels ? 16.0 : 0.0;
    if (fourBytes_ >= 0) kWriteFour[fourBytes_](pixels, count, out, scale, offset);
    for (int x = 0; fourBytes_ < 0 && x < count; ++x) {
      std::uint8_t* p = out + std::size_t(x) * bpp;
      const float* in = pixels + std::size_t(x) * 4;
      p[red_] = byteCode(double(in[0]) * scale + offset);
      p[green_] = byteCode(double(in[1]) * scale + offset);
      p[blue_] = byteCode(double(in[2]) * scale + offset);
    }
  } else {
    for (int x = 0; x < count; ++x) {
      std::uint8_t* p = out + std::size_t(x) * bpp;
      const float* in = pixels + std::size_t(x) * 4;
      writeComponent(p, red_, in[0]);
      writeComponent(p, green_, in[1]);
      writeComponent(p, blue_, in[2]);
    }
  }
  if (alpha_ < 0) return;
  const std::size_t size = std::size_t(componentBytes(depth_));
  const std::size_t at = std::size_t(alpha_) * size;
  int lent = 0;
  if (alphaFrom == AlphaFrom::Pixels) {
    for (int x = 0; x < count; ++x) {
      // Alpha is never on video levels.
      const float a = pixels[std::size_t(x) * 4 + 3];
      std::uint8_t* p = out + std::size_t(x) * bpp;
      if (depth_ == Bits8)
        p[at] = std::uint8_t(std::isnan(a) ? 0.0f : std::clamp(std::round(a * 255.0f), 0.0f, 255.0f));
      else
        writeComponent(p, alpha_, a);
    }
    return;
  }
  lent = lentAlpha(line, count, source);
  if (lent > 0) lendAlpha(out, source->lineAt(line), *source, lent);
  for (int x = lent; x < count; ++x) {
    std::uint8_t* p = out + std::size_t(x) * bpp + at;
    if (depth_ == Float)
      storeAt<float>(p, 1.0f);
    else if (depth_ == Bits16)
      storeAt<std::int16_t>(p, 16384);
    else
      *p = 255;
  }
}

void ImageRows::lendAlpha(std::uint8_t* out, const std::uint8_t* from, const ImageRows& source,
                          int count) const {
  const std::size_t bpp = std::size_t(bytesPerPixel_), sourceBpp = std::size_t(source.bytesPerPixel_);
  if (depth_ == Bits8 && bpp == 4 && sourceBpp == 4) {
    lendAlphaWords(from, out, count, unsigned(source.alpha_) * 8, unsigned(alpha_) * 8);
    return;
  }
  const std::size_t size = std::size_t(componentBytes(depth_));
  const std::uint8_t* in = from + std::size_t(source.alpha_) * size;
  std::uint8_t* to = out + std::size_t(alpha_) * size;
  for (std::size_t x = 0; x < std::size_t(count); ++x) {
    if (size == 1)
      to[x * bpp] = in[x * sourceBpp];
    else if (size == 2)
      std::memcpy(to + x * bpp, in + x * sourceBpp, 2);
    else
      std::memcpy(to + x * bpp, in + x * sourceBpp, 4);
  }
}

void ImageRows::copyLine(const ImageRows& source, int line) const {
  const std::uint8_t* from = source.lineAt(line);
  if (!writable(line) || !from || from == lines_[std::size_t(line)]) return;
  std::memmove(lines_[std::size_t(line)], from,
               std::size_t(std::min(source.packedRowBytes_, packedRowBytes_)));
}

void ImageRows::convertLineFrom(const ImageRows& source, int line, std::vector<float>& row) const {
  const std::uint8_t* from = source.lineAt(line);
  if (!writable(line) || !from) return;
  const int width = source.info_.width;
  row.resize(std::size_t(width) * 4);
  // The colour as stored, with the alpha beside it: a pass-through must not premultiply.
  source.convertLine(from, width, false, row.data());
  if (source.hasAlpha())
    for (int x = 0; x < width; ++x)
      row[std::size_t(x) * 4 + 3] = std::clamp(
          source.readAlpha(from + std::size_t(x) * std::size_t(source.bytesPerPixel_)), 0.0f, 1.0f);
  writePixels(line, row.data(), width, nullptr, AlphaFrom::Pixels);
}

bool ImageRows::sameLayout(const ImageRows& o) const {
  if (ycbcr_ != o.ycbcr_ || depth_ != o.depth_ || bytesPerPixel_ != o.bytesPerPixel_ ||
      info_.videoLevels != o.info_.videoLevels)
    return false;
  if (ycbcr_)
    return rec709_ == o.rec709_ && order_.cb == o.order_.cb && order_.y0 == o.order_.y0 &&
           order_.cr == o.order_.cr && order_.y1 == o.order_.y1;
  return red_ == o.red_ && green_ == o.green_ && blue_ == o.blue_ && alpha_ == o.alpha_;
}

// ---- Whole images ------------------------------------------------------------------------------

nuvrel::ImageGeometry geometry(const ImageInfo& info) {
  return {info.width, info.height, info.x, info.y, info.pixelAspect};
}

ImageInfo inspect(IAVXImage* image) {
  ImageRows rows;
  rows.prepare(image);
  return rows.info();
}

bool readImage(IAVXImage* image, nuvrel::ImageBuffer& picture, int frameWidth, int frameHeight, int originX,
               int originY, bool withAlpha, ImageInfo* info) {
  ImageRows rows;
  const bool prepared = rows.prepare(image);
  if (info) *info = rows.info();
  if (!prepared) return false;
  const nuvrel::Placement placement =
      nuvrel::placeAtPosition(geometry(rows.info()), frameWidth, frameHeight, originX, originY);
  return readPlaced(rows, placement, picture, withAlpha);
}

bool readPlaced(const ImageRows& rows, const nuvrel::Placement& placement, nuvrel::ImageBuffer& picture,
                bool withAlpha, const RowsWritten& written) {
  if (placement.frameWidth <= 0 || placement.frameHeight <= 0 || !rows.prepared()) return false;
  const ImageInfo& info = rows.info();
  const int W = placement.frameWidth;
  const int H = placement.frameHeight;
  // Every row of the picture (and of the whole image below) is written, filled where uncovered.
  if (!placement.scaled) {
    nuvrel::resetUncleared(picture, W, H);
    const int xOffset = info.x - int(std::lround(placement.x));
    const int yOffset = info.y - int(std::lround(placement.y));
    // A few rows at a time, so that those told of are still in the caches.
    constexpr int kRowsTold = 8;
    nuvrel::parallelRows(
        H,
        [&](int first, int end) {
          for (int from = first; from < end; from += kRowsTold) {
            const int to = std::min(end, from + kRowsTold);
            for (int i = from; i < to; ++i)
              rows.readFrameRow(i, W, xOffset, yOffset, withAlpha, picture.row(H - 1 - i));
            if (written) written(H - to, H - from, H - first);
          }
        },
        nuvrel::kMinRowsPerBand);
    return true;
  }
  nuvrel::ImageBuffer whole;
  nuvrel::resetUncleared(whole, info.width, info.height);
  nuvrel::parallelRows(
      info.height,
      [&](int first, int end) {
        for (int i = first; i < end; ++i)
          rows.readFrameRow(i, info.width, info.x, info.y, withAlpha, whole.row(info.height - 1 - i));
      },
      nuvrel::kMinRowsPerBand);
  nuvrel::resetUncleared(picture, W, H);
  const std::array<float, 4> background = {0.0f, 0.0f, 0.0f, withAlpha ? 0.0f : 1.0f};
  nuvrel::parallelRows(
      H,
      [&](int first, int end) {
        nuvrel::scaleInto(whole, picture, placement.x, placement.y, placement.scaleX, placement.scaleY,
                          background, first, end);
      },
      nuvrel::kMinRowsPerBand);
  return true;
}

bool writeImage(const nuvrel::ImageBuffer& picture, IAVXImage* output, IAVXImage* source, LineRange lines) {
  ImageRows out;
  if (!out.prepare(output) || !picture.hasHostPixels() || picture.pixels.size() < picture.pixelCount() * 4)
    return false;
  ImageRows lender;
  const bool lends = source && lender.prepare(source);
  const int width = std::min(picture.width, out.info().width);
  const int rows = std::min(picture.height, out.info().height);
  const int step = std::max(1, lines.step);
  const int first = std::max(0, lines.first);
  const int count = first < rows ? (rows - first + step - 1) / step : 0;
  nuvrel::parallelRows(
      count,
      [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
          const int pos = first + i * step;
          out.writeLine(pos, picture.row(picture.height - 1 - pos), width, lends ? &lender : nullptr);
        }
      },
      nuvrel::kMinRowsPerBand);
  return true;
}

void copyImage(IAVXImage* source, IAVXImage* destination, LineRange lines) {
  if (!source) return;
  ImageRows from, to;
  if (!from.prepare(source) || !to.prepare(destination)) return;
  const bool raw = to.sameLayout(from);
  if (!raw)
    logAvxChange("pass-through", "converts " + from.info().depthText + " " + from.info().colorSpaceText +
                                     " to " + to.info().depthText + " " + to.info().colorSpaceText +
                                     " line by line");
  const int step = lines.step > 1 ? lines.step : 1;
  const int first = std::max(0, lines.first);
  const int count = first < to.info().height ? (to.info().height - first + step - 1) / step : 0;
  nuvrel::parallelRows(
      count,
      [&](int begin, int end) {
        std::vector<float> row;
        for (int i = begin; i < end; ++i) {
          const int line = first + i * step;
          if (raw)
            to.copyLine(from, line);
          else
            to.convertLineFrom(from, line, row);
        }
      },
      nuvrel::kMinRowsPerBand);
}

}  // namespace zelv
