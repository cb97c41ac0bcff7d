// Avid LUT with a LUT placed in a project's LUT folder under a temporary home folder: the same
// pixels as the LUT applied directly, the mix, and the problem reported once as the instance's
// persistent message while the picture passes through.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

TEST(AvidLut, AnUnusableLutPassesThePictureThroughAndSaysWhyOnce) {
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
    // Asked twice, the same answer is reported only the first time.
    for (int ask = 0; ask < 2; ++ask) EXPECT_EQ(namesSource(*fx), !step.problem.empty()) << step.name;
    EXPECT_EQ(fx->handle->persistentText, step.problem) << step.name;
    if (!step.problem.empty()) {
      ASSERT_EQ(home.posted.size(), ++posts) << step.name;
      EXPECT_NE(home.posted.back().find(step.problem), std::string::npos) << home.posted.back();
    }
  }
  ASSERT_EQ(home.posted.size(), posts);
  // A broken file is reported with the reader's reason, and the picture still comes through.
  ASSERT_TRUE(fx->editParam("lutName", text("Broken"), 1.0));
  EXPECT_TRUE(namesSource(*fx));
  EXPECT_EQ(fx->handle->persistentText.rfind("LUT can't be read: Broken (Project) - ", 0), 0u)
      << fx->handle->persistentText;
  EXPECT_TRUE(samePixels(cpuPass(*fx, {{"Source", still(source)}}), source->pixels));
}

class AvidLutOnDevice : public ComputeAgainstCpu {};

TEST_P(AvidLutOnDevice, TheLutKernelMatchesTheCpuPass) {
  AvidLutHome home;
  const Inputs in = {{"Source", still(picture(width, height, 19, Cover::Awkward))}};
  // Trilinear weights in float on both sides, summed in another order by the kernel.
  for (const double mix : {100.0, 35.0})
    expectAgrees("AvidLut", warm(mix), in, 1e-6, "mix " + std::to_string(mix));
}

INSTANTIATE_TEST_SUITE_P(Paths, AvidLutOnDevice, kComputePaths, pathLabel);

}  // namespace
}  // namespace nuvrel::builtintest
