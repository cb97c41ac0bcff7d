// What each built-in says it keeps of its own while it renders on the CPU, which the host plans a
// frame's memory with, against what the kernel counts it holding: never less than measured (a
// frame planned with less would take memory the plan left to others), and less than a picture
// more (a frame planned with more is refused where it would fit).

#include <malloc.h>

#include <fstream>
#include <sstream>

#include "engine/model/PixelPool.h"
#include "platform/ofx/quenmark_compute.h"
#include "tests/builtins/BuiltinTestSupport.h"

namespace nuvrel::builtintest {
namespace {

constexpr int kSide = 1024;
constexpr double kPicture = double(kSide) * kSide * 16;

// The process's resident memory now and at most since the peak was last started over, in bytes,
// as /proc/self/status tells them.
struct Resident {
  double now = 0, peak = 0;
};
Resident resident() {
  std::ifstream in("/proc/self/status");
  std::string line;
  Resident r;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    double kb = 0;
    fields >> name >> kb;
    if (name == "VmRSS:") r.now = kb * 1024;
    if (name == "VmHWM:") r.peak = kb * 1024;
  }
  return r;
}

bool startPeakOver() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5\n";
  out.flush();
  return bool(out);
}

struct Node {
  const char* name;
  ParamMap params;
  std::vector<std::string> clips;
};

// Each with values that make it render rather than hand its source on.
const std::vector<Node>& nodes() {
  static const std::vector<Node> table = {
      {"Blur", {}, {"Source"}},
      {"Sharpen", {}, {"Source"}},
      {"Lens", {}, {"Source"}},
      {"Glow", {}, {"Source"}},
      {"Keyer", {}, {"Source"}},
      {"LumaKey", {}, {"Source"}},
      {"CameraShake", {}, {"Source"}},
      {"CornerPin", {}, {"Source"}},
      {"Color", {{"saturation", number(1.3)}, {"contrast", number(1.15)}}, {"Source"}},
      {"HsvSaturation", {{"satGain", number(1.5)}}, {"Source"}},
      {"Crop", {{"left", number(100)}, {"softness", number(20)}}, {"Source"}},
      {"Transform2D", {{"rotation", number(12)}, {"scale", number(90)}}, {"Source"}},
      {"Merge", {{"opacity", number(0.5)}}, {"Source", "Foreground"}},
      {"Mixer", {}, {"Source", "Layer1", "Layer2", "Layer3", "Layer4"}},
      {"RGBSeparator", {}, {"Source"}},
      {"RGBCombiner", {}, {"Source", "Green", "Blue"}},
      {"SolidColor", {}, {}},
  };
  return table;
}

class WorkingPictures : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory and quarantine grow the resident memory beside the "
                    "plug-ins' own";
#endif
    if (!startPeakOver()) GTEST_SKIP() << "the system does not let the peak resident memory start over";
    // Blocks the heap would keep once freed would be reused unseen by the next render's peak:
    // every large block is mapped for itself and unmapped when it goes.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  }
};

// Measured at 1024x1024 (16 MiB a picture) after a render that made the plug-in's lasting state
// (tables, threads), with the pool of idle pictures emptied: the peak's growth, less the result,
// in pictures.
TEST_F(WorkingPictures, EachBuiltInSaysWhatItKeepsAsMeasured) {
  for (const Node& node : nodes()) {
    HostedPlugin* plugin = builtin(node.name);
    ASSERT_TRUE(plugin) << node.name;
    std::unique_ptr<EffectInstance> fx = instance(node.name, kSide, kSide, node.params);
    ASSERT_TRUE(fx) << node.name;
    const int said = fx->handle->props.getInt(kQuenmarkWorkingPictures, 0, -1);
    ASSERT_GE(said, 0) << node.name << " says nothing of what it keeps";
    const ImagePtr source = picture(kSide, kSide, 7);
    std::map<std::string, EffectInstance::InputFetch> in;
    for (const std::string& clip : node.clips) in[clip] = still(source);
    std::string error;
    ASSERT_TRUE(renderOn(Path::Cpu, *fx, in, &error)) << node.name << ": " << error;
    trimPixelPool(0);
    ASSERT_TRUE(startPeakOver());
    const Resident before = resident();
    ImagePtr out = renderOn(Path::Cpu, *fx, in, &error);
    const Resident after = resident();
    ASSERT_TRUE(out) << node.name << ": " << error;
    const double working = (after.peak - before.now) / kPicture - 1.0;
    EXPECT_GE(said, working - 0.05) << node.name << " keeps " << working << " pictures of its own";
    EXPECT_LT(said, working + 1.0) << node.name << " keeps " << working << " pictures of its own";
    out.reset();
    trimPixelPool(0);
  }
}

}  // namespace
}  // namespace nuvrel::builtintest
