// Avid LUT with a LUT placed in a project's LUT folder under a temporary home folder: the same
// pixels as the LUT applied directly, the mix, LUTs of the sizes tools write, and a LUT that can't
// be used failing the render, its problem reported once as the instance's persistent error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ColorTestSupport.h"
#include "engine/image/AvidLuts.h"
#include "engine/image/CubeLut.h"
#include "engine/ofxhost/Host.h"

namespace nuvrel::builtintest {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 23, kH = 9;

// A 3D LUT whose channels mix, so that a lookup of the wrong corner or axis order shows.
const char* const kWarmCube =
    "TITLE \"Warm\"\nLUT_3D_SIZE 2\n"
    "0.1 0.0 0.2\n0.9 0.1 0.2\n0.0 0.8 0.1\n1.0 0.9 0.0\n"
    "0.2 0.1 0.7\n0.8 0.3 0.9\n0.1 0.7 0.9\n0.95 0.95 0.95\n";

ParamValue text(const std::string& value) { return {kOfxParamTypeString, {}, value, {}}; }

// A home folder of the test's own, with one project whose LUT folder holds "Warm.cube"; the
// host's LUT folders are chosen again from it, and the messages the host posts are counted.
class AvidLutHome {
 public:
  AvidLutHome() {
    static std::atomic<int> counter{0};
    home_ = fs::temp_directory_path() /
            ("zelvo-avidlut-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    if (const char* old = std::getenv("HOME")) savedHome_ = old;
    ::setenv("HOME", home_.c_str(), 1);
    const fs::path project = home_ / "Documents" / "Avid Projects" / "Zelvo Test";
    fs::create_directories(project / "LUTs");
    std::ofstream(lutFile()) << kWarmCube;
    std::ofstream(project / "LUTs" / "Broken.cube") << "LUT_3D_SIZE 2\n0 0 0\n";
    resetAvidLutRoots();
    setAvidProject("Zelvo Test", project);
    Host::get().setMessageHandler(
        [this](const std::string&, const std::string& text) { posted.push_back(text); });
  }
  ~AvidLutHome() {
    Host::get().setMessageHandler(nullptr);
    setAvidProject("", {});
    if (savedHome_)
      ::setenv("HOME", savedHome_->c_str(), 1);
    else
      ::unsetenv("HOME");
    resetAvidLutRoots();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  fs::path lutFile() const {
    return home_ / "Documents" / "Avid Projects" / "Zelvo Test" / "LUTs" / "Warm.cube";
  }

  std::vector<std::string> posted;

 private:
  fs::path home_;
  std::optional<std::string> savedHome_;
};

// The picture as the LUT maps it when applied directly: straight colour through the LUT, the
// source and the result mixed, premultiplied again.
std::vector<float> lookedUp(const ImageBuffer& source, const CubeLut& lut, float mix) {
  std::vector<float> out = source.pixels;
  for (std::size_t i = 0; i < out.size(); i += 4) {
    const float al = source.pixels[i + 3];
    float rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = al > 1e-6f ? source.pixels[i + std::size_t(c)] / al : 0.0f;
    lut.apply(rgb);
    for (int c = 0; c < 3; ++c)
      out[i + std::size_t(c)] = source.pixels[i + std::size_t(c)] * (1.0f - mix) + rgb[c] * al * mix;
  }
  return out;
}

ParamMap warm(double mix) {
  return {{"lutName", text("Warm")}, {"lutScope", text("Project")}, {"mix", number(mix)}};
}

TEST(AvidLut, AChosenLutGivesTheSamePixelsAsTheLutAppliedDirectly) {
  AvidLutHome home;
  const std::optional<CubeLut> lut = CubeLut::load(home.lutFile());
  ASSERT_TRUE(lut);
  const ImagePtr source = picture(kW, kH, 17, Cover::Awkward);
  for (const double mix : {100.0, 50.0, 250.0}) {
    auto fx = instance("AvidLut", kW, kH, warm(mix));
    ASSERT_TRUE(fx);
    EXPECT_FALSE(namesSource(*fx)) << mix;
    EXPECT_TRUE(closePixels(cpuPass(*fx, {{"Source", still(source)}}),
                            lookedUp(*source, *lut, float(std::min(mix, 100.0) / 100)), 1e-6))
        << "mix " << mix;
  }
  EXPECT_TRUE(home.posted.empty()) << home.posted.front();
  // No mix leaves the picture as it is.
  auto none = instance("AvidLut", kW, kH, warm(0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(namesSource(*none));
}

// The render of a LUT that can't be used fails on the path, with the problem in its reason.
std::string failedRender(Path path, EffectInstance& fx, const ImagePtr& source) {
  std::string error;
  const ImagePtr out = renderOn(path, fx, {{"Source", still(source)}}, &error);
  EXPECT_FALSE(out) << pathName(path);
  return error;
}

TEST(AvidLut, AnUnusableLutFailsTheRenderAndSaysWhyOnce) {
  AvidLutHome home;
  const ImagePtr source = picture(kW, kH, 18, Cover::Holes);
  auto fx = instance("AvidLut", kW, kH);
  ASSERT_TRUE(fx);
  const struct {
    const char* name;
    std::string problem;  // empty: the LUT works and the message is withdrawn
  } steps[] = {
      {"", "No LUT chosen"}, {"Cold", "LUT not found: Cold (Project)"}, {"Warm", ""}, {"", "No LUT chosen"}};
  std::size_t posts = 0;
  for (const auto& step : steps) {
    ASSERT_TRUE(fx->editParam("lutName", text(step.name), 1.0));
    // Asked twice, the same answer is reported only the first time. A LUT that can't be used
    // is no reason to pass the source on.
    for (int ask = 0; ask < 2; ++ask) EXPECT_FALSE(namesSource(*fx)) << step.name;
    EXPECT_EQ(fx->handle->persistentText, step.problem) << step.name;
    if (step.problem.empty()) continue;
    EXPECT_EQ(fx->handle->persistentType, kOfxMessageError) << step.name;
    ASSERT_EQ(home.posted.size(), ++posts) << step.name;
    EXPECT_NE(home.posted.back().find(step.problem), std::string::npos) << home.posted.back();
    // The host hears of the failure with the problem, as of any render that fails.
    EXPECT_EQ(failedRender(Path::Cpu, *fx, source), "render failed: Failed (" + step.problem + ")");
  }
  ASSERT_EQ(home.posted.size(), posts);
  // A broken file is reported with the file and the reader's reason.
  ASSERT_TRUE(fx->editParam("lutName", text("Broken"), 1.0));
  EXPECT_FALSE(namesSource(*fx));
  const std::string broken = "LUT can't be read: Broken (Project) - " +
                             (home.lutFile().parent_path() / "Broken.cube").string() +
                             ": line 1: LUT_3D_SIZE 2 calls for 8 entries, found 1";
  EXPECT_EQ(fx->handle->persistentText, broken);
  EXPECT_EQ(failedRender(Path::Cpu, *fx, source), "render failed: Failed (" + broken + ")");
  // Without a mix the picture is the source whatever became of the LUT: nothing fails.
  ASSERT_TRUE(fx->editParam("mix", number(0), 1.0));
  EXPECT_TRUE(namesSource(*fx));
  EXPECT_TRUE(samePixels(cpuPass(*fx, {{"Source", still(source)}}), source->pixels));
}

class AvidLutFailure : public OnEveryPath {};

// On the compute paths as on the CPU pass: no picture, and the same reason.
TEST_P(AvidLutFailure, ALutThatIsNotFoundFailsOnEveryPath) {
  AvidLutHome home;
  const ImagePtr source = picture(kW, kH, 23, Cover::Holes);
  auto fx = instance("AvidLut", kW, kH, {{"lutName", text("Absent")}, {"lutScope", text("Project")}});
  ASSERT_TRUE(fx);
  EXPECT_EQ(failedRender(GetParam(), *fx, source), "render failed: Failed (LUT not found: Absent (Project))");
}

INSTANTIATE_TEST_SUITE_P(Paths, AvidLutFailure, kAllPaths, pathLabel);

// A LUT of real size as grading tools write it. 1D: red inverted, green halved, blue squared (the
// square is interpolated between entries, so it is met within a step's curvature). 3D: a linear
// mix of the channels, which trilinear lookup reproduces exactly at any size.
std::string realLut(int size, bool is3D) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(9);
  const double top = size - 1;
  if (!is3D) {
    text << "LUT_1D_SIZE " << size << "\n";
    for (int i = 0; i < size; ++i) {
      const double v = i / top;
      text << 1.0 - v << " " << 0.5 * v << " " << v * v << "\n";
    }
    return text.str();
  }
  text << "LUT_3D_SIZE " << size << "\n";
  for (int b = 0; b < size; ++b)
    for (int g = 0; g < size; ++g)
      for (int r = 0; r < size; ++r)
        text << 0.5 * g / top + 0.25 << " " << b / top << " " << 1.0 - r / top << "\n";
  return text.str();
}

// What the LUTs above make of one straight colour, worked out from their formulas.
std::array<double, 3> realLutOf(const float* straight, bool is3D) {
  std::array<double, 3> v{};
  for (int c = 0; c < 3; ++c) v[std::size_t(c)] = std::clamp(double(straight[c]), 0.0, 1.0);
  if (is3D) return {0.5 * v[1] + 0.25, v[2], 1.0 - v[0]};
  return {1.0 - v[0], 0.5 * v[1], v[2] * v[2]};
}

class AvidLutSizes : public OnEveryPath {};

TEST_P(AvidLutSizes, LutsOfTheSizesToolsWriteAreApplied) {
  AvidLutHome home;
  const ImagePtr source = picture(kW, kH, 21, Cover::Holes);
  const struct {
    int size;
    bool is3D;
    double tolerance;  // the 1D square between entries: (1 / (size - 1))^2 / 4, plus float rounding
  } cases[] = {{1024, false, 1e-6}, {4096, false, 1e-6}, {17, true, 2e-6}, {33, true, 2e-6}};
  const auto nameOf = [](const auto& c) {
    return std::string(c.is3D ? "Lattice" : "Curve") + std::to_string(c.size);
  };
  for (const auto& c : cases)
    std::ofstream(home.lutFile().parent_path() / (nameOf(c) + ".cube")) << realLut(c.size, c.is3D);
  rescanAvidLuts();
  for (const auto& c : cases) {
    const std::string name = nameOf(c);
    auto fx = instance("AvidLut", kW, kH,
                       {{"lutName", text(name)}, {"lutScope", text("Project")}, {"mix", number(100)}});
    ASSERT_TRUE(fx);
    EXPECT_FALSE(namesSource(*fx)) << name << ": " << fx->handle->persistentText;
    std::vector<float> want = source->pixels;
    for (std::size_t i = 0; i < want.size(); i += 4) {
      const float al = want[i + 3];
      float straight[3];
      for (int k = 0; k < 3; ++k) straight[k] = al > 1e-6f ? want[i + std::size_t(k)] / al : 0.0f;
      const std::array<double, 3> mapped = realLutOf(straight, c.is3D);
      for (int k = 0; k < 3; ++k) want[i + std::size_t(k)] = float(mapped[std::size_t(k)] * al);
    }
    EXPECT_TRUE(closePixels(render(*fx, {{"Source", still(source)}}), want, c.tolerance)) << name;
  }
  EXPECT_TRUE(home.posted.empty()) << home.posted.front();
}

INSTANTIATE_TEST_SUITE_P(Paths, AvidLutSizes, kAllPaths, pathLabel);

// Resolve's form: a shaper over 0..2 that keeps red, turns green round and brings blue to a
// quarter plus half of itself, then a lattice over 0..1 of a linear mix. Both are linear between
// their entries, which the lookups reproduce exactly, so the pixels are the formulas'.
std::string resolveLut() {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << "LUT_1D_SIZE 5\nLUT_1D_INPUT_RANGE 0 2\nLUT_3D_SIZE 3\nLUT_3D_INPUT_RANGE 0 1\n";
  for (int i = 0; i < 5; ++i) {
    const double t = i / 4.0;
    text << t << " " << 1.0 - t << " " << 0.25 + 0.5 * t << "\n";
  }
  for (int b = 0; b < 3; ++b)
    for (int g = 0; g < 3; ++g)
      for (int r = 0; r < 3; ++r)
        text << 0.5 * g / 2.0 + 0.25 << " " << b / 2.0 << " " << 1.0 - r / 2.0 << "\n";
  return text.str();
}

std::array<double, 3> resolveLutOf(const float* straight) {
  double t[3];
  for (int c = 0; c < 3; ++c) t[c] = std::clamp(double(straight[c]) / 2.0, 0.0, 1.0);
  const double shaped[3] = {t[0], 1.0 - t[1], 0.25 + 0.5 * t[2]};
  return {0.5 * shaped[1] + 0.25, shaped[2], 1.0 - shaped[0]};
}

ParamMap resolve(double mix) {
  return {{"lutName", text("Resolve")}, {"lutScope", text("Project")}, {"mix", number(mix)}};
}

class AvidLutResolve : public OnEveryPath {};

TEST_P(AvidLutResolve, AShaperAndLatticeFileGoesThroughTheShaperThenTheLattice) {
  AvidLutHome home;
  std::ofstream(home.lutFile().parent_path() / "Resolve.cube") << resolveLut();
  rescanAvidLuts();
  // Colours up to 2, over the whole of the shaper's domain.
  ImagePtr source = picture(kW, kH, 24, Cover::Holes);
  for (std::size_t i = 0; i < source->pixels.size(); ++i)
    if (i % 4 != 3) source->pixels[i] *= 2.0f;
  auto fx = instance("AvidLut", kW, kH, resolve(100));
  ASSERT_TRUE(fx);
  EXPECT_FALSE(namesSource(*fx)) << fx->handle->persistentText;
  std::vector<float> want = source->pixels;
  for (std::size_t i = 0; i < want.size(); i += 4) {
    const float al = want[i + 3];
    float straight[3];
    for (int k = 0; k < 3; ++k) straight[k] = al > 1e-6f ? want[i + std::size_t(k)] / al : 0.0f;
    const std::array<double, 3> mapped = resolveLutOf(straight);
    for (int k = 0; k < 3; ++k) want[i + std::size_t(k)] = float(mapped[std::size_t(k)] * al);
  }
  EXPECT_TRUE(closePixels(render(*fx, {{"Source", still(source)}}), want, 2e-6));
  EXPECT_TRUE(home.posted.empty()) << home.posted.front();
}

INSTANTIATE_TEST_SUITE_P(Paths, AvidLutResolve, kAllPaths, pathLabel);

TEST(AvidLut, ALatticeTooLargeToApplySaysSoAndFailsTheRender) {
  AvidLutHome home;
  constexpr int kSize = kLargestLutSize + 1;
  {
    std::ofstream out(home.lutFile().parent_path() / "Huge.cube");
    out << "LUT_3D_SIZE " << kSize << "\n";
    for (long i = 0; i < long(kSize) * kSize * kSize; ++i) out << "0 0 0\n";
  }
  const ImagePtr source = picture(kW, kH, 22, Cover::Holes);
  auto fx = instance("AvidLut", kW, kH, {{"lutName", text("Huge")}, {"lutScope", text("Project")}});
  ASSERT_TRUE(fx);
  EXPECT_FALSE(namesSource(*fx));
  const std::string problem =
      "LUT can't be used: Huge (Project) - a 3D LUT of size 130 is larger than the 129 Zelvo applies";
  EXPECT_EQ(fx->handle->persistentText, problem);
  ASSERT_EQ(home.posted.size(), 1u);
  EXPECT_EQ(failedRender(Path::Cpu, *fx, source), "render failed: Failed (" + problem + ")");
}

TEST(AvidLut, AShaperTooLongToApplySaysSoAndFailsTheRender) {
  AvidLutHome home;
  constexpr int kShaper = kLargest1DLutSize + 1;
  {
    std::ofstream out(home.lutFile().parent_path() / "Long.cube");
    out << "LUT_1D_SIZE " << kShaper << "\nLUT_3D_SIZE 2\n";
    for (long i = 0; i < kShaper + 8; ++i) out << "0 0 0\n";
  }
  const ImagePtr source = picture(kW, kH, 25, Cover::Holes);
  auto fx = instance("AvidLut", kW, kH, {{"lutName", text("Long")}, {"lutScope", text("Project")}});
  ASSERT_TRUE(fx);
  EXPECT_FALSE(namesSource(*fx));
  const std::string problem =
      "LUT can't be used: Long (Project) - a shaper of 1048577 entries is larger than the 1048576 Zelvo "
      "applies";
  EXPECT_EQ(fx->handle->persistentText, problem);
  EXPECT_EQ(failedRender(Path::Cpu, *fx, source), "render failed: Failed (" + problem + ")");
}

class AvidLutOnDevice : public ComputeAgainstCpu {};

TEST_P(AvidLutOnDevice, TheLutKernelMatchesTheCpuPass) {
  AvidLutHome home;
  const Inputs in = {{"Source", still(picture(width, height, 19, Cover::Awkward))}};
  // Trilinear weights in float on both sides, summed in another order by the kernel.
  std::ofstream(home.lutFile().parent_path() / "Resolve.cube") << resolveLut();
  rescanAvidLuts();
  for (const double mix : {100.0, 35.0}) {
    expectAgrees("AvidLut", warm(mix), in, 1e-6, "mix " + std::to_string(mix));
    expectAgrees("AvidLut", resolve(mix), in, 1e-6, "shaper and lattice, mix " + std::to_string(mix));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, AvidLutOnDevice, kComputePaths, pathLabel);

}  // namespace
}  // namespace nuvrel::builtintest
