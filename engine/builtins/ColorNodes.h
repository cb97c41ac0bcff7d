#pragma once

// What the colour nodes share: the render of a node that changes each pixel of "Source" on its
// own, and the parametric curve parameters of Curves and Color Warper.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/builtins/Frame.h"
#include "engine/image/Curves.h"

namespace nuvrel::builtins {

// ---- one pixel at a time

// A colour node's work for one render: `pixel` maps a premultiplied source pixel (CPU pass; null
// copies it), `span` when set maps a run of them with the same bits, `kernel` writes the output
// device picture from the source one (compute pass; null copies it on the device).
struct PixelPass {
  std::function<void(const float* in, float* out)> pixel;
  std::function<void(const float* in, float* out, int count)> span;
  std::function<bool(const Suites& s, const void* source, void* output, int w, int h)> kernel;
};

// The render of a node with one input whose output pixel depends only on the source pixel at the
// same place. The CPU pass writes the render window, transparent black where the source has no
// pixel; the compute pass writes the whole output, clearing it without a source and failing when
// the source does not cover it exactly. `prepare` reads the node's settings at the render time.
OfxStatus renderPixelwise(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                          const std::function<PixelPass(double time)>& prepare);

// The pass of a node whose work is sampled tables built for this render: `pixel` on the CPU, and on
// the device `kernel` with the block `block` fills along with the tables it lays out. Tables that
// change nothing copy the picture.
template <typename Tables, typename Block>
PixelPass tablePass(Tables tables, void (*pixel)(const Tables&, const float*, float*), int kernel,
                    Block (*block)(const Tables&, int w, int h, std::vector<float>& data)) {
  if (tables.identity()) return PixelPass{};
  auto shared = std::make_shared<const Tables>(std::move(tables));
  PixelPass pass;
  pass.pixel = [shared, pixel](const float* in, float* out) { pixel(*shared, in, out); };
  pass.kernel = [shared, kernel, block](const Suites& s, const void* source, void* output, int w, int h) {
    std::vector<float> data;
    const Block b = block(*shared, w, h, data);
    return runKernel(s, kernel, w, h, output, source, nullptr, nullptr, b, data.data(), int(data.size()));
  };
  return pass;
}

// Lays a table of `size` floats into slot `index` of `data` (resized to hold `count` slots); false,
// leaving the slot zero, for a table that is off or of another size.
bool packTable(const std::vector<float>& values, int index, int size, int count, std::vector<float>& data);

// The render of a key that works on the whole picture: `cpu` on the CPU pass (its rows on the
// host's threads), `device` on a compute pass, each with the settings `read` gives at the render
// time.
template <typename Settings>
OfxStatus renderKey(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                    Settings (*read)(const Suites&, OfxImageEffectHandle, double),
                    void (*cpu)(const ImageBuffer&, ImageBuffer&, const Settings&, const RowParallel&),
                    bool (*device)(const Suites&, const Settings&, const void*, void*, int, int)) {
  return renderWhole(
      s, effect, inArgs,
      [&](const ImageBuffer& source, ImageBuffer& output, double time, double) {
        cpu(source, output, read(s, effect, time), hostRowParallel(s));
      },
      [&](const void* source, void* output, int w, int h, double time, double) {
        return device(s, read(s, effect, time), source, output, w, h);
      });
}

// A double parameter read at a time, made safe to use: `fallback` when it is not finite, else
// clamped to lo..hi (a range that also keeps it inside float).
double readBounded(const Suites& s, OfxImageEffectHandle effect, const char* name, double time, double lo,
                   double hi, double fallback);

// ---- parametric curves

// One curve of a parametric parameter as the editor shows it.
struct CurveLook {
  const char* label;
  double colour[3];
};

// Defines a parametric parameter of one curve per look over the range 0..1, with the editor's
// widget; its property set, or null when the host refused it.
OfxPropertySetHandle defineCurveParam(const Suites& s, OfxParamSetHandle params, const char* name,
                                      const char* label, const char* hint, const char* widget,
                                      const std::vector<CurveLook>& looks, bool animates);

// The control points of curve `index` at `time`, at most `limit` of them (a point that cannot be
// read is skipped). False, `out` untouched, without the parametric suite, the parameter or a
// count for that curve.
bool readCurvePoints(const Suites& s, OfxImageEffectHandle effect, const char* name, int index, double time,
                     int limit, Curve& out);

}  // namespace nuvrel::builtins
