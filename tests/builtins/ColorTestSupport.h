#pragma once

// Shared by the colour and keying node tests: renders on the CPU pass as the reference, and the
// check that a compute path gives the reference within a stated tolerance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "BuiltinTestSupport.h"

namespace nuvrel::builtintest {

using Inputs = std::map<std::string, EffectInstance::InputFetch>;

// The CPU pass's picture; fails the test when the render fails.
inline std::vector<float> cpuPass(EffectInstance& fx, const Inputs& in) {
  std::string error;
  ImagePtr out = renderOn(Path::Cpu, fx, in, &error);
  EXPECT_TRUE(out) << error;
  return out ? std::vector<float>(out->pixels) : std::vector<float>();
}

// Equal within `tolerance` relative to the larger of 1 and the wanted value (with `byPixel`, the
// wanted pixel's largest value); no NaN anywhere.
inline ::testing::AssertionResult closePixels(const std::vector<float>& got, const std::vector<float>& want,
                                              double tolerance, bool byPixel = false) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " floats, expected " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double g = got[i], w = want[i];
    double scale = std::max(1.0, std::fabs(w));
    if (byPixel)
      for (std::size_t k = i - i % 4; k < i - i % 4 + 4; ++k)
        scale = std::max(scale, std::fabs(double(want[k])));
    if (std::isnan(g) || std::isnan(w) || std::fabs(g - w) > tolerance * scale)
      return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << i % 4 << ": " << g
                                           << ", expected " << w << " (tolerance " << tolerance << ")";
  }
  return ::testing::AssertionSuccess();
}

// A test run on each compute path, against the CPU pass of the same instance.
class ComputeAgainstCpu : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (GetParam() == Path::ComputeOnOpenCl && !gpu::gpuHardware())
      GTEST_SKIP() << "no OpenCL device: " << gpu::gpuStatus();
  }
  std::vector<float> render(EffectInstance& fx, const Inputs& in) {
    std::string error;
    ImagePtr out = renderOn(GetParam(), fx, in, &error);
    EXPECT_TRUE(out) << pathName(GetParam()) << ": " << error;
    return out ? std::vector<float>(out->pixels) : std::vector<float>();
  }
  // The node with these settings renders the same picture on this path as on the CPU pass.
  void expectAgrees(const std::string& node, const ParamMap& params, const Inputs& in, double tolerance,
                    const std::string& label) {
    auto fx = instance(node, width, height, params);
    ASSERT_TRUE(fx) << label;
    const std::vector<float> want = cpuPass(*fx, in);
    EXPECT_TRUE(closePixels(render(*fx, in), want, tolerance))
        << node << ", " << label << ", " << pathName(GetParam());
  }

  int width = 23, height = 9;
};

const auto kComputePaths = ::testing::Values(Path::ComputeOnCpu, Path::ComputeOnOpenCl);

// Asks the instance whether it passes "Source" through at time 1.
inline bool namesSource(EffectInstance& fx) {
  PropertySet in, out;
  in.setDoubles(kOfxPropTime, {1.0});
  return fx.action(kOfxImageEffectActionIsIdentity, &in, &out) == kOfxStatOK &&
         out.getString(kOfxPropName, 0, "") == "Source";
}

inline ImagePtr solid(int w, int h, std::vector<float> rgba) {
  auto p = std::make_shared<ImageBuffer>(w, h);
  for (std::size_t i = 0; i < p->pixels.size(); ++i) p->pixels[i] = rgba[i % 4];
  return p;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace nuvrel::builtintest
