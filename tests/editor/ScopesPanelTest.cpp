// The scopes panel through the headless harness: pictures of a known colour come through the
// viewer's renders, and the plots, readouts and commands are checked against values worked out by
// hand from the Rec. 709 weights and the scope scales (waveform -0.05 .. 1.1 over its rows,
// vectorscope -0.62 .. 0.62 over 256 cells).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "ClosingWindow.h"
#include "EditorFixture.h"
#include "engine/editor/core/EditorWindow.h"

namespace nuvrel::editor::testing {
namespace {

// Rec. 709 luma of pure red, and its colour differences.
constexpr double kRedLuma = 0.2126;
constexpr double kRedCb = (0.0 - kRedLuma) / 1.8556;  // -0.11457
constexpr double kRedCr = (1.0 - kRedLuma) / 1.5748;  // 0.5

int waveformRowOf(double value, int rows) { return int(std::floor((value + 0.05) / 1.15 * rows)); }
int vectorscopeCellOf(double v) { return int(std::floor((v + 0.62) * 256.0 / 1.24)); }

struct Pixel {
  int r, g, b;
};

class ScopesPanelTest : public EditorFixture {
 protected:
  void SetUp() override {
    source.fill[0] = 1.0f;
    source.fill[1] = 0.0f;
    source.fill[2] = 0.0f;
  }

  // The picture of the clip straight through: the scopes measure the output, which is the source.
  void openRed(int type) {
    open(Graph::makeFilterGraph());
    editor->scopesOpen = true;
    editor->scopesForColorNodes = false;
    editor->scopesType = type;
  }

  // Draws frames until the plot of the wanted type is on a texture (the viewer renders on its own
  // thread, and the scopes take its cached picture).
  bool waitForPlot(int type, double seconds = kPictureWaitSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frames(1);
      const ScopesState& s = editor->scopes;
      if (s.scopePlotValid && s.scopePlotType == type && s.scopeTexture != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::pair<int, int> plotSize() const { return textures.sizes.at(editor->scopes.scopeTexture); }

  // Texture pixel (x, y), the top row first as it is shown.
  Pixel plotPixel(int x, int y) const {
    const auto& bytes = textures.pixels.at(editor->scopes.scopeTexture);
    const std::size_t i = (std::size_t(y) * std::size_t(plotSize().first) + std::size_t(x)) * 4;
    return {bytes[i], bytes[i + 1], bytes[i + 2]};
  }

  // The brightest pixel (sum of red, green and blue) within columns [x0, x1).
  std::pair<int, int> brightest(int x0, int x1) const {
    int best = -1;
    std::pair<int, int> at{-1, -1};
    for (int y = 0; y < plotSize().second; ++y)
      for (int x = x0; x < x1; ++x) {
        const Pixel p = plotPixel(x, y);
        if (p.r + p.g + p.b > best) {
          best = p.r + p.g + p.b;
          at = {x, y};
        }
      }
    return at;
  }

  // Hovers the plot at a point and returns the readout the panel shows there.
  std::string readoutAt(ImVec2 point) {
    ui.mouseMove(point);
    frames(2);
    return editor->scopes.readout;
  }

  // The UI font's line height, as the panels measure it inside a frame.
  float lineHeight() {
    float height = 0.0f;
    ui.frame([&] { height = ImGui::GetTextLineHeight(); });
    return height;
  }
};

TEST_F(ScopesPanelTest, AVectorscopeOfPureRedLandsOnTheRedTarget) {
  openRed(2);
  ASSERT_TRUE(waitForPlot(2));
  ASSERT_EQ(plotSize(), std::make_pair(256, 256));
  // Every sample lies in one cell; its glow fades around it, so the brightest pixel is that cell.
  const auto [x, y] = brightest(0, 256);
  EXPECT_EQ(x, vectorscopeCellOf(kRedCb));        // 104
  EXPECT_EQ(255 - y, vectorscopeCellOf(kRedCr));  // row 231 from the bottom
  const Pixel cell = plotPixel(x, y);
  EXPECT_GT(cell.r, 240);
  EXPECT_LT(cell.g, 120);
  EXPECT_LT(cell.b, 120);
  // Outside the scope's circle only the panel's own grey shows.
  const Pixel corner = plotPixel(0, 0);
  EXPECT_EQ(corner.r, 35);
  EXPECT_EQ(corner.g, 35);

  // On screen: the R target at 100% and the plotted cell are the same spot, and the readout there
  // says red's Cb and Cr.
  const ScopesState& s = editor->scopes;
  const float w = s.plotMax.x - s.plotMin.x, h = s.plotMax.y - s.plotMin.y;
  const ImVec2 centre(std::round(s.plotMin.x + w / 2), std::round(s.plotMin.y + h / 2));
  const float radius = std::floor(std::min(w, h)) / 2;
  const float k = radius / 0.62f;
  const ImVec2 target(centre.x + float(kRedCb) * k, centre.y - float(kRedCr) * k);
  const ImVec2 cellCentre(centre.x - radius + (float(x) + 0.5f) / 256.0f * 2 * radius,
                          centre.y - radius + (float(y) + 0.5f) / 256.0f * 2 * radius);
  const float cellSize = 2 * radius / 256.0f;
  EXPECT_NEAR(cellCentre.x, target.x, cellSize);
  EXPECT_NEAR(cellCentre.y, target.y, cellSize);

  double cb = 0, cr = 0, angle = 0;
  const std::string text = readoutAt(target);
  ASSERT_EQ(std::sscanf(text.c_str(), "Cb %lf  Cr %lf", &cb, &cr), 2) << text;
  EXPECT_NEAR(cb, kRedCb, 1.0 / k + 0.0005);
  EXPECT_NEAR(cr, kRedCr, 1.0 / k + 0.0005);
  // Red's hue angle: atan2(0.5, -0.1146) = 102.9 degrees.
  ASSERT_NE(text.find("\xC2\xB7  "), std::string::npos) << text;
  angle = std::atof(text.c_str() + text.find("\xC2\xB7  ") + 4);
  EXPECT_NEAR(angle, std::atan2(kRedCr, kRedCb) * 180.0 / M_PI, 1.0);
}

TEST_F(ScopesPanelTest, WaveformAndParadePlaceEachLevelOnItsRow) {
  openRed(0);
  ASSERT_TRUE(waitForPlot(0));
  // 64 sampled columns (the clip is 64 wide, sampled at every pixel), 256 rows.
  ASSERT_EQ(plotSize(), std::make_pair(64, 256));
  EXPECT_EQ(255 - brightest(0, 64).second, waveformRowOf(kRedLuma, 256));  // row 58
  const Pixel trace = plotPixel(10, 255 - waveformRowOf(kRedLuma, 256));
  EXPECT_NEAR(trace.r, 186, 1);
  EXPECT_NEAR(trace.g, 236, 1);
  EXPECT_NEAR(trace.b, 196, 1);

  editor->scopesType = 1;
  ASSERT_TRUE(waitForPlot(1));
  ASSERT_EQ(plotSize(), std::make_pair(192, 256));
  // Red at 1.0 in the red third, green and blue at 0 in theirs, each in its channel's colour.
  struct Third {
    int first;
    double level;
    Pixel colour;
  };
  for (const Third& third :
       {Third{0, 1.0, {236, 88, 84}}, Third{64, 0.0, {92, 200, 108}}, Third{128, 0.0, {86, 146, 242}}}) {
    const auto [x, y] = brightest(third.first, third.first + 64);
    EXPECT_EQ(255 - y, waveformRowOf(third.level, 256)) << "third from column " << third.first;
    const Pixel p = plotPixel(x, y);
    EXPECT_NEAR(p.r, third.colour.r, 1);
    EXPECT_NEAR(p.g, third.colour.g, 1);
    EXPECT_NEAR(p.b, third.colour.b, 1);
  }
}

TEST_F(ScopesPanelTest, WaveformReadoutGivesPercentAndTenBitCode) {
  openRed(0);
  ASSERT_TRUE(waitForPlot(0));
  const ScopesState& s = editor->scopes;
  const float lh = lineHeight();
  const float top = std::round(s.plotMin.y + lh / 2), bottom = std::round(s.plotMax.y - lh / 2);
  const float x = std::round(s.plotMax.x - 20.0f);
  // The pointer sits on whole pixels, so a level between two rows reads to within one row's worth.
  const double row = 1.15 / (bottom - top);
  for (const double level : {1.0, 0.25, 0.0}) {
    const float y = std::round(bottom - (bottom - top) * float((level + 0.05) / 1.15));
    double percent = 0;
    long code = 0;
    const std::string text = readoutAt(ImVec2(x, y));
    ASSERT_EQ(std::sscanf(text.c_str(), "Luma %lf%%  \xC2\xB7  10-bit %ld", &percent, &code), 2) << text;
    EXPECT_NEAR(percent, level * 100.0, row * 100.0 + 0.05) << text;
    EXPECT_NEAR(double(code), level * 1023.0, row * 1023.0 + 1.0) << text;
  }
  // The bottom edge of the scale is a whole pixel: exactly -5 %, 10-bit code -51 (-51.15 rounded).
  EXPECT_EQ(readoutAt(ImVec2(x, bottom)), "Luma -5.0%  \xC2\xB7  10-bit -51");
}

TEST_F(ScopesPanelTest, HistogramCountsEachChannelAndReadsTheRightEdgeAsLevel255) {
  openRed(3);
  ASSERT_TRUE(waitForPlot(3));
  ASSERT_EQ(plotSize(), std::make_pair(256, 128));
  // Red sits in bin 255, green and blue in bin 0, luma in bin round(0.2126 x 255) = 54. The only
  // filled bin between the ends is luma's, so it sets the scale: red's bar is full height.
  const ScopesState& s = editor->scopes;
  ASSERT_EQ(s.scopeLumaCurve.size(), 256u);
  EXPECT_FLOAT_EQ(s.scopeLumaCurve[54], 1.0f);
  EXPECT_FLOAT_EQ(s.scopeLumaCurve[53], 0.0f);
  // Full coverage is 0.85: red's column mixes 0.85 x (0.85, 0.2, 0.2) over the background 27.
  const auto expect = [](double r, double g, double b) {
    const auto byte = [](double v) { return int(std::lround(std::min(v, 1.0) * 255.0)); };
    const double bg = 27.0 / 255.0, c = 0.85;
    return Pixel{byte(bg + r * c), byte(bg + g * c), byte(bg + b * c)};
  };
  const Pixel redBar = plotPixel(255, 64), greenBlueBar = plotPixel(0, 64), empty = plotPixel(128, 64);
  const Pixel wantRed = expect(0.85, 0.2, 0.2), wantGreenBlue = expect(0.18 + 0.18, 0.75 + 0.32, 0.24 + 0.95);
  EXPECT_NEAR(redBar.r, wantRed.r, 1);
  EXPECT_NEAR(redBar.g, wantRed.g, 1);
  EXPECT_NEAR(greenBlueBar.r, wantGreenBlue.r, 1);
  EXPECT_EQ(greenBlueBar.g, 255);
  EXPECT_EQ(greenBlueBar.b, 255);
  EXPECT_EQ(empty.r, 27);

  const float lh = lineHeight();
  const float right = std::round(s.plotMax.x - 4.0f) - 0.5f;
  const float middle = std::round((s.plotMin.y + s.plotMax.y - 1.35f * lh) / 2);
  EXPECT_EQ(readoutAt(ImVec2(right, middle)), "Level 255 (100.0%): R 100.0%  G 0.0%  B 0.0%  Luma 0.0%");
  const float left = std::round(s.plotMin.x + 4.0f) + 0.5f;
  EXPECT_EQ(readoutAt(ImVec2(left, middle)), "Level 0 (0.0%): R 0.0%  G 100.0%  B 100.0%  Luma 0.0%");
}

TEST_F(ScopesPanelTest, ReleasingTheTextureFreesItAndForgetsThePlot) {
  openRed(3);
  ASSERT_TRUE(waitForPlot(3));
  const std::uint64_t texture = editor->scopes.scopeTexture;
  ASSERT_EQ(textures.pixels.count(texture), 1u);
  editor->releaseScopeTexture(textures);
  EXPECT_EQ(textures.pixels.count(texture), 0u);
  EXPECT_FALSE(editor->scopes.scopePlotValid);
  EXPECT_EQ(editor->scopes.scopeTexture, 0u);
  EXPECT_EQ(editor->scopes.scopePlotNode, 0u);
  EXPECT_TRUE(editor->scopes.scopeLumaCurve.empty());
  EXPECT_EQ(editor->scopes.scopeHistogram.samples, 0);
  // Drawn again, the panel plots anew onto a fresh texture.
  ASSERT_TRUE(waitForPlot(3));
  EXPECT_NE(editor->scopes.scopeTexture, 0u);
}

TEST_F(ScopesPanelTest, PlotIsNotRebuiltWhileNothingChanged) {
  openRed(0);
  ASSERT_TRUE(waitForPlot(0));
  // Let the viewer settle, then count uploads of the scope's texture alone.
  frames(30);
  const std::uint64_t texture = editor->scopes.scopeTexture;
  const std::vector<std::uint8_t> before = textures.pixels.at(texture);
  const int plotTime = int(editor->scopes.scopePlotTime * 1000);
  frames(30);
  EXPECT_EQ(int(editor->scopes.scopePlotTime * 1000), plotTime) << "the plot was attempted again";
  EXPECT_EQ(textures.pixels.at(texture), before);
}

TEST_F(ScopesPanelTest, ColourNodesOpenTheScopesAndOtherNodesCloseWhatTheyOpened) {
  open();
  editor->scopesOpen = false;
  editor->scopesForColorNodes = true;
  std::uint32_t colour = 0, blur = 0;
  for (const Node& node : editor->graph.nodes) {
    if (node.plugin.id == "com.quenmark.Color") colour = node.id;
    if (node.plugin.id == "com.quenmark.Blur") blur = node.id;
  }
  ASSERT_NE(colour, 0u);
  ASSERT_NE(blur, 0u);
  const auto select = [&](std::uint32_t id) {
    editor->selectedNode = id;
    editor->updateScopesForSelection();
  };
  frames(1);
  select(colour);
  EXPECT_TRUE(editor->scopesOpen);
  EXPECT_TRUE(editor->scopesAutoOpened);
  EXPECT_TRUE(editor->narrowShowsScopes);
  select(blur);
  EXPECT_FALSE(editor->scopesOpen);

  // Opened by the user first: a colour node and then a blur leave them open.
  editor->showScopes(true);
  select(colour);
  select(blur);
  EXPECT_TRUE(editor->scopesOpen);
  select(0);
  EXPECT_TRUE(editor->scopesOpen);

  // A selection made while a button is held counts only after the release.
  editor->showScopes(false);
  ui.mouseButton(0, true);
  frames(1);
  select(colour);
  EXPECT_FALSE(editor->scopesOpen);
  ui.mouseButton(0, false);
  frames(1);
  select(colour);
  EXPECT_TRUE(editor->scopesOpen);

  // The preference off: nothing opens by itself.
  editor->showScopes(false);
  editor->scopesForColorNodes = false;
  select(blur);
  select(colour);
  EXPECT_FALSE(editor->scopesOpen);
}

TEST_F(ScopesPanelTest, CommandsChangeTypeSourceAndPanelsAndRefuseUnknownWords) {
  open();
  struct Case {
    const char* command;
    bool handled;
    int type;
    int source;
  };
  editor->scopesType = 0;
  editor->scopesSource = 0;
  const Case cases[] = {
      {"scopes:vectorscope", true, 2, 0},     {"scopes:parade", true, 1, 0},
      {"scopes:histogram", true, 3, 0},       {"scopes:waveform", true, 0, 0},
      {"scopes:vector", false, 0, 0},         {"scopes:", false, 0, 0},
      {"scopes-source:viewer2", true, 0, 2},  {"scopes-source:viewer1", true, 0, 1},
      {"scopes-source:selected", true, 0, 0}, {"scopes-source:viewer3", false, 0, 0},
      {"scopes-source:Viewer1", false, 0, 0}, {"open-scope", false, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editor->runScopesCommand(c.command), c.handled) << c.command;
    EXPECT_EQ(editor->scopesType, c.type) << c.command;
    EXPECT_EQ(editor->scopesSource, c.source) << c.command;
  }
  EXPECT_TRUE(editor->runScopesCommand("open-scopes"));
  EXPECT_TRUE(editor->scopesOpen);
  EXPECT_TRUE(editor->runScopesCommand("close-scopes"));
  EXPECT_FALSE(editor->scopesOpen);
  EXPECT_TRUE(editor->runScopesCommand("open-settings"));
  EXPECT_TRUE(editor->settingsState.openSettingsPopup);

  // Through the editor's queue, one command a frame, as a driver outside the window sends them.
  editor->queueKeyCommands("open-scopes,scopes:histogram,scopes-source:viewer1");
  frames(3);
  EXPECT_TRUE(editor->scopesOpen);
  EXPECT_EQ(editor->scopesType, 3);
  EXPECT_EQ(editor->scopesSource, 1);
}

TEST_F(ScopesPanelTest, KeyframeToggleAndCommandBringThePanelForward) {
  open();
  struct Case {
    bool keyframesOpen, narrow, scopesInFront;
    bool wantOpen, wantScopesInFront;
  };
  // Closed: opens in front. Open behind the scopes (narrow): comes forward and stays open.
  // Open and in front: closes.
  for (const Case& c : {Case{false, false, true, true, false}, Case{true, true, true, true, false},
                        Case{true, true, false, false, false}, Case{true, false, true, false, true}}) {
    editor->keyframesOpen = c.keyframesOpen;
    editor->narrowLayout = c.narrow;
    editor->narrowShowsScopes = c.scopesInFront;
    editor->toggleKeyframes();
    EXPECT_EQ(editor->keyframesOpen, c.wantOpen);
    EXPECT_EQ(editor->narrowShowsScopes, c.wantScopesInFront);
  }
  // "open-keyframes" never closes the panel.
  editor->keyframesOpen = true;
  editor->narrowLayout = false;
  EXPECT_TRUE(editor->runScopesCommand("open-keyframes"));
  EXPECT_TRUE(editor->keyframesOpen);
}

TEST_F(ScopesPanelTest, SourcesPickTheSelectedNodeOrAViewersNodeAndFallBackToTheOutput) {
  open();
  const Node* output = editor->graph.outputNode();
  ASSERT_NE(output, nullptr);
  std::uint32_t blur = 0;
  for (const Node& node : editor->graph.nodes)
    if (node.plugin.id == "com.quenmark.Blur") blur = node.id;
  editor->selectedNode = 0;
  editor->scopesSource = 0;
  EXPECT_EQ(editor->scopesNode(), output->id);
  editor->selectedNode = blur;
  EXPECT_EQ(editor->scopesNode(), blur);
  // Viewer 2 while one viewer shows measures viewer 1, which shows the selection.
  editor->scopesSource = 2;
  editor->dual = false;
  EXPECT_EQ(editor->scopesNode(), blur);
  editor->dual = true;
  editor->viewerNode[0] = blur;
  editor->viewerNode[1] = 0;
  EXPECT_EQ(editor->scopesNode(), output->id);
  editor->scopesSource = 1;
  EXPECT_EQ(editor->scopesNode(), blur);
}

TEST_F(ScopesPanelTest, TheBackTabSwapsPanelsInTheNarrowLayout) {
  open();
  editor->keyframesOpen = true;
  editor->scopesOpen = true;
  editor->narrowShowsScopes = true;
  ui.frames(1, drawer());
  // The harness window is wide: make the left column narrow by the graph's share.
  editor->graphWidthRatio = 0.2f;
  frames(2);
  ASSERT_TRUE(editor->narrowLayout);
  ASSERT_TRUE(click("scopes:backTab"));
  EXPECT_FALSE(editor->narrowShowsScopes);
  // The keyframes row, with its own back tab, is laid out from the next frame on.
  frames(1);
  ASSERT_TRUE(click("scopes:backTab"));
  EXPECT_TRUE(editor->narrowShowsScopes);
}

// ---- on a real window

// The vectorscope and the waveform of a red clip drawn into a real window: the screenshots are
// kept beside the test program with where the plot was, for check_scopes_screenshot.py.
TEST(OnDisplayScopes, VectorscopeAndWaveformOfARedClip) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  TemporaryHome home;
  FakeFrameSource source;
  source.width = 320;
  source.height = 180;
  source.fill[0] = 1.0f;
  source.fill[1] = 0.0f;
  source.fill[2] = 0.0f;
  const std::filesystem::path folder = std::filesystem::path(ZELVO_BINARY_DIR) / "tests" / "editor";
  nlohmann::json report;
  for (const auto& [type, name] : {std::pair{2, "vectorscope"}, std::pair{0, "waveform"}}) {
    GraphEditor editor(builtinCatalog(), Graph::makeFilterGraph(), source, 0);
    editor.scopesOpen = true;
    editor.scopesType = type;
    const std::filesystem::path shot = folder / ("scopes-" + std::string(name) + ".png");
    std::filesystem::remove(shot);
    // Noted while the window draws: closing it releases the plot and forgets where it was.
    float lineHeight = 0.0f;
    ImVec2 plotMin, plotMax;
    ClosingWindow window(editor, [&] {
      lineHeight = ImGui::GetTextLineHeight();
      plotMin = editor.scopes.plotMin;
      plotMax = editor.scopes.plotMax;
      return editor.scopes.scopePlotValid && editor.scopes.scopePlotType == editor.scopesType;
    });
    EditorWindowOptions options;
    options.width = 1280, options.height = 720;
    options.screenshotPath = shot.string();
    EXPECT_TRUE(runTestWindow(window, options))
        << "the scopes showed no plot within " << kWindowWait.count() << " s";
    ASSERT_TRUE(std::filesystem::exists(shot));
    EXPECT_TRUE(window.shown) << "the window closed before the scopes showed their plot";
    report[name] = {{"file", shot.filename().string()},
                    {"plot", {plotMin.x, plotMin.y, plotMax.x, plotMax.y}},
                    {"lineHeight", lineHeight}};
  }
  std::ofstream(folder / "scopes-screenshot.json") << report.dump(1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
