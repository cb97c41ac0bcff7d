// LUT files come from any grading tool. Reading a .cube or a .3dl text must never crash, and a
// LUT it accepts maps any colour, however broken, without reading outside its table.
#include <cmath>
#include <limits>

#include "engine/image/CubeLut.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  if (size == 0) return 0;
  // The first byte chooses the reader, the rest is the file.
  const std::string_view text = fuzz::textOf(data + 1, size - 1);
  std::string error;
  auto lut = data[0] & 1 ? CubeLut::parse3dl(text, &error) : CubeLut::parse(text, &error);
  if (!lut) {
    if (error.empty()) fuzz::broken();
    return 0;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float colours[] = {0.0f, 0.5f, 1.0f, 1.0f, -1e30f, 1e30f, INFINITY, nan, 0.25f, nan, 2.0f, 1.0f};
  lut->applyRgba(colours, 3);
  return 0;
}
