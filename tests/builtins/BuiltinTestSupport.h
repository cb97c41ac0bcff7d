#pragma once

// Shared by the built-in plug-in tests: the built-ins as the host's catalog lists them, instances
// with stored parameter values, pictures to feed them, and a render on each of the three paths
// (the CPU pass, a compute pass on the CPU device, a compute pass on the OpenCL device).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/Residency.h"
#include "engine/model/Graph.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel::builtintest {

// A catalog without outside plug-ins: only the built-ins.
inline PluginCatalog& catalog() {
  static PluginCatalog* made = [] {
    auto* c = new PluginCatalog;
    c->scan({});
    return c;
  }();
  return *made;
}

// The built-in "com.quenmark." + name, loaded and described by the catalog.
inline HostedPlugin* builtin(const std::string& name) {
  const PluginResolution r = catalog().resolve("com.quenmark." + name, 1, 0);
  if (!r.match) return nullptr;
  std::string error;
  HostedPlugin* plugin = catalog().load(*r.match, &error);
  EXPECT_TRUE(plugin) << name << ": " << error;
  return plugin;
}

inline ParamValue number(double v) { return {kOfxParamTypeDouble, {v}, "", {}}; }
inline ParamValue choice(int v) { return {kOfxParamTypeChoice, {double(v)}, "", {}}; }
inline ParamValue boolean(bool on) { return {kOfxParamTypeBoolean, {on ? 1.0 : 0.0}, "", {}}; }
inline ParamValue rgb(double r, double g, double b) { return {kOfxParamTypeRGB, {r, g, b}, "", {}}; }

inline std::unique_ptr<EffectInstance> instance(const std::string& name, int w, int h,
                                                const ParamMap& values = {}) {
  HostedPlugin* plugin = builtin(name);
  if (!plugin) return nullptr;
  const ProjectSettings project{w, h, 1.0, 24.0, 100.0};
  std::string error;
  auto made = EffectInstance::create(*plugin, kOfxImageEffectContextGeneral, &error, &project, &values);
  EXPECT_TRUE(made) << name << ": " << error;
  // Our host keeps numbers that are not finite out of a parameter, but another host may hand the
  // plug-in whatever its project holds: such values are put into the parameter as that host would.
  if (made)
    for (const auto& [param, stored] : values) {
      const bool broken =
          std::any_of(stored.values.begin(), stored.values.end(), [](double v) { return !std::isfinite(v); });
      if (Param* p = made->handle->paramSet.find(param); p && broken && stored.keys.empty())
        p->setValues(stored.values);
    }
  return made;
}

// Premultiplied noise of w x h; `alpha` chooses the coverage: opaque, ramps of partial cover with
// holes of none, or super-white and negative values as well.
enum class Cover { Opaque, Holes, Awkward };
inline ImagePtr picture(int w, int h, std::uint32_t seed, Cover cover = Cover::Holes) {
  auto p = std::make_shared<ImageBuffer>(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* px = p->at(x, y);
      float a = 1.0f;
      if (cover != Cover::Opaque) a = (x + y) % 5 == 0 ? 0.0f : unit(rng);
      for (int c = 0; c < 3; ++c) px[c] = unit(rng) * a;
      if (cover == Cover::Awkward && x % 3 == 1) px[y % 3] = y % 2 ? 1.75f : -0.25f;
      px[3] = a;
    }
  return p;
}

// A picture that stays the same for every frame asked.
inline EffectInstance::InputFetch still(ImagePtr p) {
  return [p](double) { return p; };
}

enum class Path { Cpu, ComputeOnCpu, ComputeOnOpenCl };
inline const char* pathName(Path p) {
  return p == Path::Cpu            ? "CPU pass"
         : p == Path::ComputeOnCpu ? "compute on the CPU device"
                                   : "compute on OpenCL";
}

const auto kAllPaths = ::testing::Values(Path::Cpu, Path::ComputeOnCpu, Path::ComputeOnOpenCl);
// The name a path's instance of a test carries.
inline std::string pathLabel(const ::testing::TestParamInfo<Path>& p) {
  return p.param == Path::Cpu            ? "CpuPass"
         : p.param == Path::ComputeOnCpu ? "ComputeOnCpuDevice"
                                         : "ComputeOnOpenCl";
}

// Renders one frame on the path; null when the render failed (with the reason in `error`) or
// the path was not the one taken. Throws nothing; the OpenCL path needs a device (see
// openClDevice()).
inline ImagePtr renderOn(Path path, EffectInstance& fx,
                         const std::map<std::string, EffectInstance::InputFetch>& in,
                         std::string* error = nullptr, double time = 1.0) {
  gpu::overrideGpu(path == Path::Cpu            ? nullptr
                   : path == Path::ComputeOnCpu ? gpu::cpu()
                                                : gpu::gpuHardware());
  fx.computeAllowed = path != Path::Cpu;
  fx.computeFailures = 0;
  std::string e;
  ImagePtr out = fx.render(time, in, &e);
  gpu::overrideGpu(nullptr);
  if (error) *error = e;
  if (!out || fx.lastRenderOnGpu != (path != Path::Cpu)) {
    if (error && out) *error = "the render took the other path";
    return nullptr;
  }
  if (!gpu::ensureHost(*out)) return nullptr;
  return out;
}

// A test run once per path; the OpenCL run is skipped on a machine without a device.
class OnEveryPath : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (GetParam() == Path::ComputeOnOpenCl && !gpu::gpuHardware())
      GTEST_SKIP() << "no OpenCL device: " << gpu::gpuStatus();
  }
  // The picture rendered on this test's path; fails the test when the render fails.
  std::vector<float> render(EffectInstance& fx, const std::map<std::string, EffectInstance::InputFetch>& in) {
    std::string error;
    ImagePtr out = renderOn(GetParam(), fx, in, &error);
    EXPECT_TRUE(out) << pathName(GetParam()) << ": " << error;
    return out ? std::vector<float>(out->pixels) : std::vector<float>();
  }
};

// Float-for-float equality, NaN equal to NaN; the first difference in the message.
inline ::testing::AssertionResult samePixels(const std::vector<float>& got, const std::vector<float>& want,
                                             float tolerance = 0.0f) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " floats, expected " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(got[i]) && std::isnan(want[i])) continue;
    if (got[i] == want[i] || std::fabs(got[i] - want[i]) <= tolerance) continue;
    return ::testing::AssertionFailure()
           << "pixel " << i / 4 << " channel " << i % 4 << ": " << got[i] << ", expected " << want[i];
  }
  return ::testing::AssertionSuccess();
}

}  // namespace nuvrel::builtintest
