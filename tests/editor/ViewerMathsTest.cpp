#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/editor/viewer/ViewerMaths.h"

namespace nuvrel::editor {
namespace {

namespace fs = std::filesystem;

TEST(ViewerMathsTest, TicksTakeTheFirstSpacingFourPointsApart) {
  struct Case {
    double pointsPerFrame, rate;
    int minor, major;
  };
  const Case cases[] = {
      {3.96, 25.0, 25, 125},  // 1 frame is 3.96 points: every second, every 5 s major
      {4.0, 25.0, 1, 25},     // every frame, every second major
      {1.0, 24.0, 24, 120},
      {0.1, 29.97, 150, 300},           // 30 frames a second: 1 s is 3 points, 5 s is 15
      {0.01, 59.94, 600, 1800},         // 60 fps: 5 s is 3 points, 10 s is 6
      {2.0, 0.4, 5, 10},                // rates below 1 count as 1 frame a second
      {4.0 / 90000.0, 25.0, 90000, 0},  // one hour is the last spacing: no major
      {1e-6, 25.0, 0, 0},
  };
  for (const Case& c : cases) {
    const TickSpacing spacing = tickSpacing(c.pointsPerFrame, c.rate);
    EXPECT_EQ(spacing.minor, c.minor) << c.pointsPerFrame << " points at " << c.rate << " fps";
    EXPECT_EQ(spacing.major, c.major) << c.pointsPerFrame << " points at " << c.rate << " fps";
  }
}

TEST(ViewerMathsTest, CachedFramesBecomeRuns) {
  using Runs = std::vector<std::pair<int, int>>;
  EXPECT_EQ(frameRuns({1, 2, 3, 7, 9, 10}), (Runs{{1, 3}, {7, 7}, {9, 10}}));
  EXPECT_EQ(frameRuns({0}), (Runs{{0, 0}}));
  EXPECT_TRUE(frameRuns({}).empty());
}

// Playback over many UI frames of the harness's 1/60 s.
int playFor(int uiFrames, double rate, int start, int last, bool loop, bool* playing = nullptr) {
  double clock = 0.0;
  int frame = start;
  bool on = true;
  for (int i = 0; i < uiFrames && on; ++i) {
    const PlaybackStep step = stepPlayback(clock, 1.0 / 60.0, rate, frame, last, loop);
    frame = step.frame;
    on = step.playing;
  }
  if (playing) *playing = on;
  return frame;
}

TEST(ViewerMathsTest, PlaybackRunsAtTheClipsRate) {
  // 61 UI frames are 1.0167 s: 24.4 frames at 24 fps, 25.4 at 25, 1.02 at the 1 fps floor.
  EXPECT_EQ(playFor(61, 24.0, 0, 100, true), 24);
  EXPECT_EQ(playFor(61, 25.0, 0, 100, true), 25);
  EXPECT_EQ(playFor(61, 0.5, 0, 100, true), 1);
  EXPECT_EQ(playFor(61, 60.0, 0, 100, true), 61) << "one frame per UI frame at most";
  bool playing = true;
  // At 24 fps from frame 40 of 0..47: 7 frames reach the end, the 8th wraps or stops.
  EXPECT_EQ(playFor(21, 24.0, 40, 47, true, &playing), 0);
  EXPECT_TRUE(playing);
  EXPECT_EQ(playFor(21, 24.0, 40, 47, false, &playing), 47);
  EXPECT_FALSE(playing);
  EXPECT_EQ(playFor(30, 24.0, 0, 0, true, &playing), 0);
  EXPECT_FALSE(playing) << "a one-frame clip does not loop";
}

TEST(ViewerMathsTest, APlaybackStallAdvancesOneFrameAndKeepsAtMostOnePeriod) {
  double clock = 0.0;
  const PlaybackStep step = stepPlayback(clock, 1.0, 25.0, 3, 100, true);
  EXPECT_EQ(step.frame, 4);
  EXPECT_DOUBLE_EQ(clock, 0.04);
  EXPECT_EQ(stepPlayback(clock, 0.0, 25.0, 4, 100, true).frame, 5) << "the period kept plays the next frame";
  EXPECT_DOUBLE_EQ(clock, 0.0);
}

TEST(ViewerMathsTest, ZoomKeepsThePicturePointUnderThePointer) {
  const ImVec2 base(160, 90), centre(200, 150), point(250, 120);
  float zoom = 2.0f;
  ImVec2 pan(0.1f, -0.05f);
  // Where the pointer lies on the picture, in picture sizes from its centre.
  const auto under = [&] {
    const ImVec2 shown(base.x * zoom, base.y * zoom);
    return ImVec2((point.x - (centre.x + pan.x * shown.x)) / shown.x,
                  (point.y - (centre.y + pan.y * shown.y)) / shown.y);
  };
  const ImVec2 before = under();
  zoomAround(zoom, pan, base, centre, point, 3.0f);
  EXPECT_FLOAT_EQ(zoom, 3.0f);
  EXPECT_NEAR(under().x, before.x, 1e-6);
  EXPECT_NEAR(under().y, before.y, 1e-6);

  zoomAround(zoom, pan, base, centre, centre, 2.0f);
  const ImVec2 kept = pan;
  zoomAround(zoom, pan, base, centre, centre, 100.0f);
  EXPECT_FLOAT_EQ(zoom, kMaxViewerZoom);
  EXPECT_NEAR(pan.x, kept.x, 1e-6) << "around the centre the pan stays";
  zoomAround(zoom, pan, base, centre, centre, 0.001f);
  EXPECT_FLOAT_EQ(zoom, kMinViewerZoom);
}

TEST(ViewerMathsTest, PanStopsAtTheEdgesOrTheMargin) {
  struct Case {
    float pan, viewer, shown, expected;
  };
  const Case cases[] = {
      {0.9f, 100, 50, 0.5f},  // a smaller picture moves until its edge meets the viewer's: 25 points
      {-0.2f, 100, 50, -0.2f},
      {1.0f, 100, 300, 140.0f / 300.0f},  // a larger one shows 40 points of background at most
      {-1.0f, 100, 300, -140.0f / 300.0f},
      {NAN, 100, 300, 0.0f},
      {INFINITY, 100, 300, 0.0f},
      {0.3f, 100, 0, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(clampPanAxis(c.pan, c.viewer, c.shown, 40.0f), c.expected) << c.pan << " " << c.shown;
}

TEST(ViewerMathsTest, ScrollThumbFollowsThePan) {
  // Track 10..210, viewer 100 of a 300-point picture, margins 40: travel 280, thumb 100 x 200 / 380.
  const float length = 100.0f * 200.0f / 380.0f;
  ScrollThumb centred = scrollThumb(10, 200, 100, 300, 0.0f, 40, 18);
  EXPECT_FLOAT_EQ(centred.range, 280.0f);
  EXPECT_FLOAT_EQ(centred.length, length);
  EXPECT_FLOAT_EQ(centred.start, 10.0f + (200.0f - length) / 2);
  EXPECT_FLOAT_EQ(scrollThumb(10, 200, 100, 300, 140.0f / 300.0f, 40, 18).start, 10.0f) << "left edge shown";
  EXPECT_FLOAT_EQ(scrollThumb(10, 200, 100, 300, -140.0f / 300.0f, 40, 18).start, 210.0f - length);
  EXPECT_FLOAT_EQ(panForThumb(0.0f, centred, 300), 140.0f / 300.0f);
  EXPECT_FLOAT_EQ(panForThumb(1.0f, centred, 300), -140.0f / 300.0f);
  EXPECT_FLOAT_EQ(panForThumb(0.5f, centred, 300), 0.0f);
  EXPECT_FLOAT_EQ(scrollThumb(0, 100, 100, 20000, 0, 40, 18).length, 18.0f) << "the thumb never gets thinner";
}

// Ten units a character, whatever its bytes.
float tenPerCharacter(const std::string& text) {
  float width = 0.0f;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) width += 10.0f;
  return width;
}

TEST(ViewerMathsTest, LongLabelsShortenKeepingTheirNumber) {
  struct Case {
    const char* label;
    float room;
    const char* expected;
  };
  const Case cases[] = {
      {"Keyer 12", 100, "Keyer 12"},
      {"Keyer 12", 60, "Ke\xE2\x80\xA6 12"},
      {"Keyer 12", 5, "\xE2\x80\xA6 12"},
      {"Blur", 25, "B\xE2\x80\xA6"},
      {"Big Node", 50, "Big\xE2\x80\xA6"},      // the blank left at the end goes
      {"Version 2a", 60, "Versi\xE2\x80\xA6"},  // not a closing number
      {"\xC3\x9Cn\xC3\xAF"
       "code",
       40, "\xC3\x9Cn\xC3\xAF\xE2\x80\xA6"},  // whole characters go
  };
  for (const Case& c : cases)
    EXPECT_EQ(shortenLabel(c.label, c.room, tenPerCharacter), c.expected) << c.label;
  EXPECT_EQ(cutWithDots("Rendering Blur", 80, tenPerCharacter), "Rende...");
  EXPECT_EQ(cutWithDots("Loading", 80, tenPerCharacter), "Loading");
}

// Memory is told in gigabytes of 10^9 bytes, the unit "GB" names; a GiB (2^30 bytes) is 7.4 % more.
TEST(ViewerMathsTest, MemoryFiguresAreDecimalGigabytes) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0"},
      {1073741824, "1.1"},          // 1 GiB
      {6764573491, "6.8"},          // 6.3 GiB, a budget
      {8418135654, "8.4"},          // 7.84 GiB
      {949999999, "0.9"},           // 0.949999999
      {950000001, "1.0"},           // 0.950000001
      {12345678901234, "12345.7"},  // far past any budget
  };
  for (const auto& c : cases) EXPECT_EQ(gigabytes(c.bytes), c.text) << c.bytes;
}

// Worked by hand: the rest is the whole less the three headings, never below nothing.
TEST(ViewerMathsTest, TheMemoryLineNamesItsUnitAndCountsWhatNoHeadingHolds) {
  const struct {
    MemoryUse use;
    const char* text;
  } cases[] = {
      // 7.84 GiB held, 6.0 GB of it under headings: 2.418135654 GB under none.
      {{8418135654, 3000000000, 2000000000, 1000000000},
       "Memory: the editor holds 8.4 GB (cache 3.0 GB, host frames, viewers and plates 2.0 GB, pictures "
       "between renders 1.0 GB, other 2.4 GB)"},
      {{734003200, 0, 33177600, 265420800},
       "Memory: the editor holds 0.7 GB (cache 0.0 GB, host frames, viewers and plates 0.0 GB, pictures "
       "between renders 0.3 GB, other 0.4 GB)"},
      // Pictures not yet faulted in count under their heading but not in what the process holds.
      {{1000000000, 1200000000, 0, 0},
       "Memory: the editor holds 1.0 GB (cache 1.2 GB, host frames, viewers and plates 0.0 GB, pictures "
       "between renders 0.0 GB, other 0.0 GB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(memoryText(c.use), c.text) << c.use.resident;
}

// The whole under the budget may pass it (pictures held outside the cache are not the cache's to
// give up, nor what the process holds apart from pictures); a budget of nothing is no limit, not a
// limit of 0 GB. Once the process's own memory is measured, the line names it; past the budget the
// viewer says so.
TEST(ViewerMathsTest, TheBudgetLineShowsTheWholeItGoverns) {
  const struct {
    std::uint64_t whole, budget, apart;
    const char* text;
    const char* over;
  } cases[] = {
      // A quarter of 2 GiB: 536870912 bytes, 0.54 GB; 0.31 GB held of it.
      {310000000, 536870912, 0,
       "Under that budget in all: 0.3 of 0.5 GB: the cache, the render in progress, host frames, viewers, "
       "plates and idle pool arrays",
       ""},
      {860000000, 536870912, 0,
       "Under that budget in all: 0.9 of 0.5 GB: the cache, the render in progress, host frames, viewers, "
       "plates and idle pool arrays",
       "Memory: the editor holds 860 MB, more than its budget of 537 MB; the cache keeps only what the rest "
       "leaves (the pictures shown and the render in progress cannot give way)."},
      {1260000000, 0, 0,
       "Under that budget in all: 1.3 GB (no limit): the cache, the render in progress, host frames, "
       "viewers, plates and idle pool arrays",
       ""},
      // 0.22 GB of the whole is the process's own.
      {520000000, 536870912, 220000000,
       "Under that budget in all: 0.5 of 0.5 GB: the cache, the render in progress, host frames, viewers, "
       "plates, idle pool arrays and 0.2 GB the process holds apart from pictures (code, window, host)",
       ""},
      {600000000, 536870912, 280000000,
       "Under that budget in all: 0.6 of 0.5 GB: the cache, the render in progress, host frames, viewers, "
       "plates, idle pool arrays and 0.3 GB the process holds apart from pictures (code, window, host)",
       "Memory: the editor holds 600 MB, more than its budget of 537 MB; the cache keeps only what the rest "
       "leaves (280 MB of it is the process's own apart from pictures; the pictures shown and the render in "
       "progress cannot give way)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(budgetText(c.whole, c.budget, c.apart), c.text) << c.whole;
    EXPECT_EQ(overBudgetText(c.whole, c.budget, c.apart), c.over) << c.whole;
  }
}

class LutScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root = fs::temp_directory_path() / ("zelvo-lut-scan-" + std::to_string(random()));
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path touch(const fs::path& relative) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
    return path;
  }
  static std::vector<std::string> names(const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const fs::path& file : files) out.push_back(file.filename().string());
    return out;
  }

  fs::path root;
};

TEST_F(LutScanTest, FindsCubeFilesOfBothFoldersSortedByName) {
  touch("own/b.cube");
  touch("own/A.CUBE");
  touch("own/x.3dl");
  touch("own/notes.txt");
  touch("own/sub/c.cube");
  touch("own/d1/d2/d3/d4/d5/d6/six.cube");       // depth 6: listed
  touch("own/d1/d2/d3/d4/d5/d6/d7/seven.cube");  // depth 7: never reached
  const fs::path shared = touch("shared/b.cube");
  touch("elsewhere/linked.cube");
  fs::create_symlink(root / "elsewhere/linked.cube", root / "shared/link.cube");
  fs::create_directories(root / "shared/folder.cube");  // a folder, not a file
  const std::vector<fs::path> files = findCubeFiles({root / "own", root / "missing", root / "shared"});
  EXPECT_EQ(names(files),
            (std::vector<std::string>{"A.CUBE", "b.cube", "b.cube", "c.cube", "link.cube", "six.cube"}));
  // The two of one name stay apart by their folders.
  EXPECT_TRUE(files[1] == shared || files[2] == shared);
  EXPECT_NE(files[1], files[2]);
}

TEST_F(LutScanTest, StopsAtTheCapForBothFoldersTogether) {
  for (int i = 0; i < 300; ++i) touch("one/lut" + std::to_string(i) + ".cube");
  for (int i = 0; i < 260; ++i) touch("two/more" + std::to_string(i) + ".cube");
  const std::vector<fs::path> files = findCubeFiles({root / "one", root / "two"});
  EXPECT_EQ(files.size(), kMostLutFiles);
  int fromOne = 0;
  for (const fs::path& file : files) fromOne += file.parent_path() == root / "one";
  EXPECT_EQ(fromOne, 300) << "the first folder is walked whole first";
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  }));
}

}  // namespace
}  // namespace nuvrel::editor
