/*
 * Blurs a device picture in place with up to six kernel runs that bounce between it and one spare
 * picture, keeping track of which of the two holds the latest result.
 */
#include "engine/builtins/BoxBlur.h"

#include <utility>

#include "assets/kernels/qm_kernels.h"

namespace nuvrel::builtins {

namespace {

// Three box passes along one axis, ping-ponging between `from` and `to`; the result ends in `to`.
bool boxPasses(const Suites& s, int kernel, int grid, void* from, void* to, int w, int h, int r) {
  auto block = kernelBlock<QmBoxParams>(w, h);
  block.r = r;
  void* in = from;
  void* out = to;
  // Passes 1 and 3 write `to`, pass 2 writes back over `from`, so the input is lost.
  for (int pass = 0; pass < 3; ++pass, std::swap(in, out))
    if (!runKernel(s, kernel, grid, 1, out, in, nullptr, nullptr, block)) return false;
  return true;
}

}  // namespace

bool gpuBoxBlur(const Suites& s, void* picture, int w, int h, int rx, int ry) {
  if (rx < 1 && ry < 1) return true;
  void* spare = temporaryPicture(s, w, h);
  if (!spare) return false;
  void* result = picture;
  void* other = spare;
  if (rx >= 1) {
    if (!boxPasses(s, qmBoxHId, h, result, other, w, h, rx)) return false;
    std::swap(result, other);
  }
  if (ry >= 1) {
    if (!boxPasses(s, qmBoxVId, w, result, other, w, h, ry)) return false;
    std::swap(result, other);
  }
  // One blurred axis leaves the result in the spare picture and needs this copy; two axes swap
  // twice and end in `picture`.
  return result == picture || copyOnDevice(s, result, picture, w, h);
}

}  // namespace nuvrel::builtins
