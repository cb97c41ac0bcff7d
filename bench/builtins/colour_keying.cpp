// Color Correction, Curves and Keyer rendered through the OpenFX host at UHD: the compute pass on
// the CPU device against the CPU pass and against a frame copy (see BuiltinRenders.h).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "bench/builtins/BuiltinRenders.h"
#include "engine/ofxhost/Param.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel {
namespace {

constexpr int kW = 3840, kH = 2160;

ParamValue number(double v) { return {kOfxParamTypeDouble, {v}, "", {}}; }
ParamValue choice(int v) { return {kOfxParamTypeChoice, {double(v)}, "", {}}; }
ParamValue wheel(double x, double y) { return {kOfxParamTypeDouble2D, {x, y}, "", {}}; }

// A green screen with grain and a subject, so the keyer's matte has edges to clean.
ImageBuffer greenScreen() {
  ImageBuffer p = bench::opaquePicture(kW, kH, 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* px = p.at(x, y);
      const bool subject = (x - kW / 2) * (x - kW / 2) + (y - kH / 2) * (y - kH / 2) < kH * kH / 9;
      const float base[3] = {subject ? 0.8f : 0.15f, subject ? 0.45f : 0.7f, subject ? 0.35f : 0.25f};
      for (int c = 0; c < 3; ++c) px[c] = base[c] + 0.1f * (px[c] - 0.5f);
    }
  return p;
}

void run(benchmark::State& state, EffectInstance* fx, const ImageBuffer& source) {
  if (!fx) {
    state.SkipWithError("the built-in did not load");
    return;
  }
  auto picture = std::make_shared<ImageBuffer>(source);
  bench::timeAgainstCpuAndCopy(state, *fx, {{"Source", [picture](double) { return picture; }}}, source);
}

void BM_ColorCorrection(benchmark::State& state) {
  auto fx = bench::builtinInstance("com.quenmark.Color", kW, kH,
                                   {{"lift", wheel(0.1, -0.2)},
                                    {"gamma", wheel(-0.1, 0.1)},
                                    {"gain", wheel(0.2, 0.1)},
                                    {"exposure", number(0.7)},
                                    {"exposureCurve", choice(3)},
                                    {"temperature", number(20)},
                                    {"contrast", number(1.2)},
                                    {"saturation", number(1.3)},
                                    {"hueShift", number(10)}});
  run(state, fx.get(), bench::opaquePicture(kW, kH, 1));
}

void BM_Curves(benchmark::State& state) {
  auto fx = bench::builtinInstance("com.quenmark.Curves", kW, kH, {});
  if (fx) {
    // An S curve on RGB, a lift on red and a Luminance curve: four of the five tables on.
    OfxParamHandle curves = fx->handle->paramSet.find("curves")->handle();
    const OfxParametricParameterSuiteV1* suite = suites::parametric();
    const double points[3][3][2] = {{{0.0, 0.05}, {0.5, 0.5}, {1.0, 0.95}},
                                    {{0.0, 0.0}, {0.4, 0.5}, {1.0, 1.0}},
                                    {{0.0, 0.1}, {0.6, 0.55}, {1.0, 0.9}}};
    const int index[3] = {0, 1, 4};
    for (int c = 0; c < 3; ++c) {
      suite->parametricParamDeleteAllControlPoints(curves, index[c]);
      for (const auto& p : points[c])
        suite->parametricParamAddControlPoint(curves, index[c], 0.0, p[0], p[1], false);
    }
  }
  run(state, fx.get(), bench::opaquePicture(kW, kH, 2));
}

void BM_Keyer(benchmark::State& state) {
  auto fx = bench::builtinInstance("com.quenmark.Keyer", kW, kH,
                                   {{"method", choice(0)},
                                    {"cleanBlack", number(2)},
                                    {"shrinkGrow", number(-1)},
                                    {"soften", number(3)},
                                    {"inOutRatio", number(0.3)}});
  run(state, fx.get(), greenScreen());
}

BENCHMARK(BM_ColorCorrection)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curves)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keyer)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
