#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/KernelLibrary.h"
#include "tests/gpu/GpuTestSupport.h"
#include "tests/support/GroupsOfUsers.h"

namespace nuvrel::gpu {
namespace {

using testing::FakeDevice;
using testing::ScopedHome;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(GpuSwitch, ReadsTheEnvironmentAndTheSettingsFile) {
  struct Case {
    const char* env;   // null: ZELV_GPU not set
    const char* file;  // null: no compute.txt
    bool on;
  };
  const Case cases[] = {
      {nullptr, nullptr, true},
      {nullptr, "gpu=0\n", false},
      {nullptr, "gpu=1\ngpu=0\n", false},
      {nullptr, "gpu=0", false},  // the last line needs no newline
      {nullptr, "gpu=1\n", true},
      {nullptr, "gpu=0 \n", true},  // not exactly the line
      {nullptr, "GPU=0\n", true},
      {nullptr, "gpu=0\r\n", true},
      {nullptr, " gpu=0\n", true},
      {nullptr, "", true},
      {"0", nullptr, false},
      {"0", "gpu=1\n", false},  // the environment switches off whatever the file says
      {"1", "gpu=0\n", false},  // but it never forces the GPU on
      {"1", nullptr, true},
      {"", nullptr, true},
      {"00", nullptr, true},
  };
  for (const Case& c : cases) {
    ScopedHome home;
    if (c.env) setenv("ZELV_GPU", c.env, 1);
    if (c.file) writeFile(settingsFile(), c.file);
    EXPECT_EQ(readGpuSwitch(), c.on) << (c.env ? c.env : "(unset)") << " / "
                                     << (c.file ? c.file : "(no file)");
  }
}

TEST(GpuSwitch, SettingItRewritesTheFileAndChoosesTheDevices) {
  ScopedHome home;
  const std::filesystem::path file =
      home.dir() / "Library" / "Application Support" / "Quenmark" / "Zelvo" / "compute.txt";
  EXPECT_EQ(settingsFile(), file);
  writeFile(file, "something else\nkept?\n");

  setGpuEnabled(false);
  EXPECT_EQ(readFile(file), "gpu=0\n");
  EXPECT_FALSE(gpuEnabled());
  EXPECT_EQ(gpu(), nullptr);
  EXPECT_EQ(active(), cpu());

  setenv("ZELV_GPU", "0", 1);  // read once: the environment no longer matters after a set
  setGpuEnabled(true);
  EXPECT_EQ(readFile(file), "gpu=1\n");
  EXPECT_TRUE(gpuEnabled());
  EXPECT_EQ(gpu(), gpuHardware());
  EXPECT_EQ(active(), gpuHardware() ? gpuHardware() : cpu());
}

TEST(GpuSwitch, AnUnwritableFileStillSwitchesThisProcess) {
  ScopedHome home;
  writeFile(home.dir() / "Library", "a file where the folder should be");
  setGpuEnabled(false);
  EXPECT_FALSE(gpuEnabled());
  setGpuEnabled(true);
  EXPECT_TRUE(gpuEnabled());
}

// A support folder other users can write to is used for nothing, and a link planted in the
// file's place is neither read nor written through: writing replaces it with the file.
TEST(GpuSwitch, AnUntrustedFolderOrALinkInTheFilesPlaceIsNotUsed) {
  struct Case {
    const char* what;
    std::filesystem::perms mode;
    bool link;         // compute.txt is a link to a file elsewhere holding "gpu=0"
    const char* file;  // what compute.txt holds beforehand; null: no file
  };
  using std::filesystem::perms;
  const Case cases[] = {
      {"folder writable by all, no file", perms::owner_all | perms::others_all, false, nullptr},
      {"folder writable by all, a file", perms::owner_all | perms::others_all, false, "gpu=0\n"},
      {"folder writable by the group", perms::owner_all | perms::group_all, false, "gpu=0\n"},
      {"a link in a private folder", perms::owner_all, true, nullptr},
  };
  for (const Case& c : cases) {
    ScopedHome home;
    const std::filesystem::path folder =
        home.dir() / "Library" / "Application Support" / "Quenmark" / "Zelvo";
    std::filesystem::create_directories(folder);
    for (std::filesystem::path p = folder; p != home.dir(); p = p.parent_path())
      std::filesystem::permissions(p, perms::owner_all);
    std::filesystem::permissions(folder, c.mode);
    if ((c.mode & perms::group_write) != perms::none) nuvrel::testsupport::shareWithAnotherUsersGroup(folder);
    const std::filesystem::path file = folder / "compute.txt", target = home.dir() / "elsewhere.txt";
    writeFile(target, "gpu=0\n");
    if (c.link) std::filesystem::create_symlink(target, file);
    if (c.file) writeFile(file, c.file);

    EXPECT_TRUE(readGpuSwitch()) << c.what;  // the "gpu=0" there is not read
    setGpuEnabled(true);
    EXPECT_EQ(readFile(target), "gpu=0\n") << c.what;
    if (c.link)  // the link is replaced by the file, never written through
      EXPECT_EQ(readFile(file), "gpu=1\n") << c.what;
    else if (c.file)
      EXPECT_EQ(readFile(file), c.file) << c.what;
    else
      EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
    std::filesystem::permissions(folder, perms::owner_all);
  }
}

TEST(DeviceChoice, OverrideComesFirstAndTheCpuIsAlwaysThere) {
  ScopedHome home;
  FakeDevice fake;
  setGpuEnabled(false);
  overrideGpu(&fake);
  EXPECT_EQ(gpu(), &fake);
  EXPECT_EQ(active(), &fake);
  overrideGpu(nullptr);
  EXPECT_EQ(gpu(), nullptr);
  EXPECT_EQ(active(), cpu());

  EXPECT_EQ(cpu(), cpu());
  EXPECT_EQ(cpu()->name(), "CPU");
  if (Device* hardware = gpuHardware()) {
    EXPECT_EQ(gpuStatus(), hardware->name());
  } else {
    // Without a device the status says why, in the OpenCL layer's own words.
    EXPECT_THAT(gpuStatus(), ::testing::HasSubstr("OpenCL"));
  }
}

TEST(KernelTable, NamesAndIds) {
  struct Case {
    int id;
    const char* name;
  };
  for (const Case& c : {Case{0, "qmCopy"}, Case{3, "qmFromHalf"}, Case{8, "qmCombine"}, Case{17, "qmBoxH"},
                        Case{27, "qmLut"}, Case{43, "qmHueCurves"}})
    EXPECT_STREQ(kernelName(c.id), c.name) << c.id;
  EXPECT_EQ(kernelName(44), nullptr);
  EXPECT_EQ(kernelName(-1), nullptr);
  EXPECT_EQ(kernelCount(), 44);

  std::set<std::string> names;
  for (int id = 0; id < kernelCount(); ++id) names.insert(kernelName(id));
  EXPECT_EQ(names.size(), 44u);
}

// Blocks are plain runs of 32-bit fields, so both compilers lay them out alike; the counts are
// the fields each block has.
TEST(KernelTable, BlocksHaveNoGaps) {
  struct Case {
    std::size_t size, fields;
    const char* name;
  };
  const Case cases[] = {
      {sizeof(QmImageParams), 4, "Image"},
      {sizeof(QmCropParams), 11, "Crop"},
      {sizeof(QmColorParams), 32, "Color"},
      {sizeof(QmFillParams), 8, "Fill"},
      {sizeof(QmSeparateParams), 6, "Separate"},
      {sizeof(QmCombineParams), 7, "Combine"},
      {sizeof(QmBlendParams), 8, "Blend"},
      {sizeof(QmWarpParams), 23, "Warp"},
      {sizeof(QmWarpMultiParams), 9, "WarpMulti"},
      {sizeof(QmLensParams), 13, "Lens"},
      {sizeof(QmDirBlurParams), 8, "DirBlur"},
      {sizeof(QmRadialBlurParams), 7, "RadialBlur"},
      {sizeof(QmMosaicParams), 7, "Mosaic"},
      {sizeof(QmBoxParams), 5, "Box"},
      {sizeof(QmSharpenParams), 6, "Sharpen"},
      {sizeof(QmKeyMatteParams), 31, "KeyMatte"},
      {sizeof(QmMinMaxParams), 6, "MinMax"},
      {sizeof(QmKeyRatioParams), 5, "KeyRatio"},
      {sizeof(QmKeyFinalParams), 12, "KeyFinal"},
      {sizeof(QmRotoParams), 9, "Roto"},
      {sizeof(QmLutParams), 21, "Lut"},
      {sizeof(QmEdgeLevelParams), 6, "EdgeLevel"},
      {sizeof(QmCurvesParams), 22, "Curves"},
      {sizeof(QmLumaKeyParams), 11, "LumaKey"},
      {sizeof(QmGlowPrefilterParams), 10, "GlowPrefilter"},
      {sizeof(QmGlowLevelParams), 8, "GlowLevel"},
      {sizeof(QmGlowFinalParams), 16, "GlowFinal"},
      {sizeof(QmHsvSatParams), 6, "HsvSat"},
      {sizeof(QmHueCurvesParams), 10, "HueCurves"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.size, c.fields * 4) << c.name;
  for (int id = 0; id < kernelCount(); ++id) EXPECT_GE(kernelInfo(id)->blockSize, 16u) << kernelName(id);
}

// The text kept for the run-time compiler is exactly the files the engine compiles.
TEST(KernelTable, EmbeddedTextIsTheCompiledSource) {
  const std::filesystem::path dir = std::filesystem::path(ZELVO_SOURCE_DIR) / "assets" / "kernels";
  std::string expected = "#define QM_KERNEL_BODIES 1\n";
  for (const char* file : {"qm_prelude.h", "qm_kernels.h", "qm_blend.h", "qm_warp.h", "qm_blur.h",
                           "qm_glow.h", "qm_keyer.h", "qm_roto.h", "qm_color.h", "qm_curves.h"})
    expected += readFile(dir / file);
  EXPECT_EQ(std::string(kernelSource()), expected);
  for (int id = 0; id < kernelCount(); ++id) {
    if (!kernelInfo(id)->cpu) continue;
    EXPECT_NE(expected.find(std::string("QM_KERNEL(") + kernelName(id) + ","), std::string::npos)
        << kernelName(id);
  }
}

}  // namespace
}  // namespace nuvrel::gpu
