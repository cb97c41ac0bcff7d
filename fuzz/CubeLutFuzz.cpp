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
  // What every LUT a reader returns holds: a table of the size it states over a domain of some
  // width, and a shaper only before a lattice, whole too.
  const std::uint64_t n = std::uint64_t(lut->size);
  if (lut->size < 2 || lut->table.size() != 3 * (lut->is3D ? n * n * n : n)) fuzz::broken();
  for (std::size_t k = 0; k < 3; ++k)
    if (!(lut->domainMax[k] > lut->domainMin[k])) fuzz::broken();
  if (lut->shaperSize == 0
          ? !lut->shaper.empty()
          : !lut->is3D || lut->shaperSize < 2 || lut->shaper.size() != 3 * std::size_t(lut->shaperSize))
    fuzz::broken();
  for (std::size_t k = 0; k < 3 && lut->shaperSize != 0; ++k)
    if (!(lut->shaperMax[k] > lut->shaperMin[k])) fuzz::broken();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float colours[] = {0.0f, 0.5f, 1.0f, 1.0f, -1e30f, 1e30f, INFINITY, nan, 0.25f, nan, 2.0f, 1.0f};
  lut->applyRgba(colours, 3);
  return 0;
}
