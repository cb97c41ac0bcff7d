#include "engine/image/WideYCbCr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nuvrel {

namespace {

double readComponent(const std::uint8_t* group, int position, WideComponent component) {
  if (component == WideComponent::Float32) {
    float v;
    std::memcpy(&v, group + std::size_t(position) * 4, 4);
    return v;
  }
  std::int16_t v;
  std::memcpy(&v, group + std::size_t(position) * 2, 2);
  return v / 16384.0;
}

void writeComponent(std::uint8_t* group, int position, WideComponent component, double value) {
  if (component == WideComponent::Float32) {
    const float v = float(value);
    std::memcpy(group + std::size_t(position) * 4, &v, 4);
    return;
  }
  // NaN stores 0 rather than reaching the conversion.
  const double code = std::isnan(value) ? 0.0 : std::clamp(std::round(value * 16384.0), -32768.0, 32767.0);
  const auto v = std::int16_t(code);
  std::memcpy(group + std::size_t(position) * 2, &v, 2);
}

}  // namespace

void cbycryWideToRgba(const std::uint8_t* line, int width, float* rgba, YCbCrMatrix matrix,
                      WideComponent component, CbYCrYOrder order) {
  if (line == nullptr || rgba == nullptr || width < 1) return;
  const ChromaFactors factors = chromaFactors(matrix);
  const std::size_t groupBytes = std::size_t(componentBytes(component)) * 4;
  double cb = 0.0, cr = 0.0, luma = 0.0;
  const auto write = [&](int x, double Y) { ycbcrToRgba(factors, Y, cb, cr, rgba + std::size_t(x) * 4); };
  for (int x = 0; x < width; x += 2) {
    const std::uint8_t* g = line + std::size_t(x / 2) * groupBytes;
    const int available = x + 1 < width ? 4 : 2;
    // As with 8-bit codes: positions beyond the group's components keep the last value read.
    const auto readable = [available](int pos) { return pos >= 0 && pos < available; };
    if (readable(order.cb)) cb = readComponent(g, order.cb, component);
    if (readable(order.y0))
      luma = readComponent(g, order.y0, component);
    else if (available == 2 && readable(order.y1))
      luma = readComponent(g, order.y1, component);
    if (readable(order.cr)) cr = readComponent(g, order.cr, component);
    write(x, luma);
    if (available == 4) {
      if (readable(order.y1)) luma = readComponent(g, order.y1, component);
      write(x + 1, luma);
    }
  }
}

void rgbaToCbycryWide(const float* rgba, int width, std::uint8_t* out, YCbCrMatrix matrix,
                      WideComponent component, CbYCrYOrder order) {
  if (rgba == nullptr || out == nullptr || width < 1) return;
  const LumaWeights k = weightsOf(matrix);
  const std::size_t groupBytes = std::size_t(componentBytes(component)) * 4;
  for (int x = 0; x < width; x += 2) {
    const float* p0 = rgba + std::size_t(x) * 4;
    const float* p1 = x + 1 < width ? p0 + 4 : p0;
    const double Y0 = k.kr * p0[0] + k.kg * p0[1] + k.kb * p0[2];
    const double Y1 = k.kr * p1[0] + k.kg * p1[1] + k.kb * p1[2];
    const double cb = ((p0[2] - Y0) + (p1[2] - Y1)) * 0.5 / (2.0 * (1.0 - k.kb));
    const double cr = ((p0[0] - Y0) + (p1[0] - Y1)) * 0.5 / (2.0 * (1.0 - k.kr));
    const double values[4] = {cb, Y0, cr, Y1};
    const int positions[4] = {order.cb, order.y0, order.cr, order.y1};
    const int available = x + 1 < width ? 4 : 2;
    std::uint8_t* g = out + std::size_t(x / 2) * groupBytes;
    for (int i = 0; i < 4; ++i)
      if (positions[i] >= 0 && positions[i] < available)
        writeComponent(g, positions[i], component, values[i]);
  }
}

}  // namespace nuvrel
