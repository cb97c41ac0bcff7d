#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ClosingWindow.h"
#include "EditorFakes.h"
#include "EditorFixture.h"
#include "engine/editor/core/EditorWindow.h"
#include "engine/editor/core/GlTextures.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/model/PixelPool.h"
#include "platform/window/Desktop.h"
#include "platform/window/GlWindow.h"
#include "platform/window/InputQueue.h"

namespace nuvrel::editor {
namespace {

// An editor that counts its frames and closes when told to.
class CountingEditor final : public EditorWindowContent {
 public:
  bool draw(TextureHost&) override {
    ++frames;
    ImGui::Begin("counting");
    ImGui::Text("frame %d", frames);
    ImGui::End();
    return closed;
  }
  void cancel(Closed r) override {
    if (closed) return;
    closed = true;
    reason = r;
  }
  bool requestCancel(Closed r) override {
    cancel(r);
    return true;
  }
  bool savedWindowSize(int& w, int& h) override {
    w = 3000, h = 2000;
    return true;
  }
  void saveWindowSize(int w, int h) override { saved = {w, h}; }
  void releaseUiResources(TextureHost&) override { ++releases; }
  bool accepted() const override { return false; }

  int frames = 0;
  int releases = 0;
  bool closed = false;
  Closed reason = Closed::Open;
  std::pair<int, int> saved{0, 0};
};

TEST(WindowTest, ClosedReasonsReadAsTheLogWritesThem) {
  const std::pair<int, const char*> cases[] = {{0, "still open"},
                                               {1, "OK"},
                                               {2, "Cancel"},
                                               {3, "the window's close button"},
                                               {4, "ended by Media Composer (no OK or Cancel)"},
                                               {5, "closed by a smoke test"},
                                               {9, "?"}};
  for (const auto& [value, text] : cases) EXPECT_STREQ(closedText(Closed(value)), text) << value;
}

TEST(WindowTest, InitialSizeFitsTheScreenAndTheMinimum) {
  struct Case {
    bool remember;
    std::optional<WindowSize> saved, screen;
    WindowSize expected;
  };
  const Case cases[] = {
      {true, WindowSize{3000, 2000}, WindowSize{1920, 1050}, {1920, 1050}},
      {true, WindowSize{600, 400}, WindowSize{1920, 1050}, {800, 500}},
      {true, std::nullopt, WindowSize{1000, 700}, {1000, 700}},
      {true, std::nullopt, std::nullopt, {1400, 860}},
      {false, WindowSize{3000, 2000}, WindowSize{1000, 700}, {1400, 860}},
      {false, std::nullopt, std::nullopt, {1400, 860}},
  };
  for (const Case& c : cases) {
    EditorWindowOptions options;
    options.rememberSize = c.remember;
    const WindowSize size = initialWindowSize(options, c.saved, c.screen);
    EXPECT_EQ(size.width, c.expected.width);
    EXPECT_EQ(size.height, c.expected.height);
  }
  EditorWindowOptions small;
  small.width = 640, small.height = 480;
  EXPECT_EQ(initialWindowSize(small, std::nullopt, std::nullopt).width, 640) << "exact without rememberSize";
}

TEST(WindowTest, WithoutADisplayNoWindowOpensAndTheEditorStaysOpen) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  CountingEditor editor;
  EditorWindowOptions options;
  options.maxFrames = 3;
  EXPECT_FALSE(runEditorWindow(editor, options));
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(editor.frames, 0);
  EXPECT_EQ(editor.reason, Closed::Open);
}

// Events written short: "K65+" key 65 down, "K65-" up, "K65*" the window system's repeat of it held,
// "B0+" button 0 down, "C97" character 97, "M10,20" the pointer moved there, "S0,1" a wheel turn.
window::InputEvent event(const std::string& text) {
  window::InputEvent e;
  const int number = std::atoi(text.c_str() + 1);
  const std::size_t comma = text.find(',');
  switch (text[0]) {
    case 'K':
    case 'B':
      e.kind = text[0] == 'K' ? window::InputKind::Key : window::InputKind::Button;
      e.code = number;
      e.down = text.back() != '-';
      e.repeat = text.back() == '*';
      break;
    case 'C':
      e.kind = window::InputKind::Character;
      e.code = number;
      break;
    default:
      e.kind = text[0] == 'M' ? window::InputKind::Move : window::InputKind::Scroll;
      e.x = number;
      e.y = std::atof(text.c_str() + comma + 1);
  }
  return e;
}

std::string written(const window::InputEvent& e) {
  switch (e.kind) {
    case window::InputKind::Key:
      return "K" + std::to_string(e.code) + (e.repeat ? "*" : e.down ? "+" : "-");
    case window::InputKind::Button:
      return "B" + std::to_string(e.code) + (e.down ? "+" : "-");
    case window::InputKind::Character:
      return "C" + std::to_string(e.code);
    case window::InputKind::Move:
      return "M" + std::to_string(int(e.x)) + "," + std::to_string(int(e.y));
    case window::InputKind::Scroll:
      return "S" + std::to_string(int(e.x)) + "," + std::to_string(int(e.y));
  }
  return "?";
}

TEST(InputQueueTest, EachFrameSeesAtMostOneChangeOfAKeyOrButtonAndNothingIsLost) {
  struct Case {
    const char* what;
    std::vector<std::string> events;  // as the window's callbacks saw them between two frames
    std::vector<std::vector<std::string>> frames;
  };
  const Case cases[] = {
      {"nothing", {}, {{}}},
      {"a tap of Return (257) without hold", {"K257+", "K257-"}, {{"K257+"}, {"K257-"}}},
      {"a quick double tap",
       {"K256+", "K256-", "K256+", "K256-"},
       {{"K256+"}, {"K256-"}, {"K256+"}, {"K256-"}}},
      {"\"ab\" typed fast",
       {"K65+", "C97", "K65-", "K66+", "C98", "K66-"},
       {{"K65+", "C97"}, {"K65-", "K66+", "C98"}, {"K66-"}}},
      {"Ctrl+Z (341, 90) tapped", {"K341+", "K90+", "K90-", "K341-"}, {{"K341+", "K90+"}, {"K90-", "K341-"}}},
      {"a click acts where it happened",
       {"M10,20", "B0+", "M30,40", "B0-"},
       {{"M10,20", "B0+"}, {"M30,40", "B0-"}}},
      {"a double click", {"B0+", "B0-", "B0+", "B0-"}, {{"B0+"}, {"B0-"}, {"B0+"}, {"B0-"}}},
      {"typing and the wheel after a click wait for it",
       {"B1+", "B0+", "C120", "S0,1", "B1-"},
       {{"B1+", "B0+"}, {"C120", "S0,1", "B1-"}}},
      {"keys after a button's change wait", {"B0+", "K257+", "B0-"}, {{"B0+"}, {"K257+", "B0-"}}},
      {"a held key's repeat is a change of its own",
       {"K341+", "K90+", "K90*", "K65+"},
       {{"K341+", "K90+"}, {"K90*", "K65+"}}},
      {"Ctrl let go while D (68) is still down waits for the frame after D's press",
       {"K345+", "K68+", "K345-", "K68-"},
       {{"K345+", "K68+"}, {"K345-", "K68-"}}},
      {"Shift (340) pressed after a key waits, and so does a modifier pressed after the next",
       {"K65+", "K340+", "K66+", "K341+", "K65-"},
       {{"K65+"}, {"K340+", "K66+"}, {"K341+", "K65-"}}},
      {"modifiers before a key's press share its frame",
       {"K341+", "K340+", "K90+"},
       {{"K341+", "K340+", "K90+"}}},
      {"a key's release does not hold a modifier back", {"K68-", "K341-"}, {{"K68-", "K341-"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window::InputQueue queue;
    for (const std::string& e : c.events) queue.push(event(e));
    for (const std::vector<std::string>& expected : c.frames) {
      std::vector<std::string> got;
      for (const window::InputEvent& e : queue.takeFrame()) got.push_back(written(e));
      EXPECT_EQ(got, expected);
    }
    EXPECT_TRUE(queue.empty()) << "every event was handed on";
  }
}

// A press carries the modifiers the window system says were held at it ("K68+^2": D pressed with
// Ctrl, the bits being Shift 1, Ctrl 2, Alt 4, Super 8): a modifier whose own press or release
// never came (it changed while another window had the keyboard) is pressed or released before it.
TEST(InputQueueTest, PressesBringTheModifiersTheWindowSystemSaysWereHeld) {
  struct Case {
    const char* what;
    std::vector<std::string> events;
    std::vector<std::vector<std::string>> frames;
  };
  const Case cases[] = {
      {"Ctrl held since before the window had the keyboard", {"K68+^2"}, {{"K341+", "K68+"}}},
      {"Ctrl let go while another window had the keyboard",
       {"K341+", "K68+^0"},
       {{"K341+"}, {"K341-", "K68+"}}},
      {"the right Ctrl and Shift as the queue knows them",
       {"K345+", "K340+", "K90+^3"},
       {{"K345+", "K340+", "K90+"}}},
      {"Shift and Ctrl of which only Shift was seen", {"K340+", "K90+^3"}, {{"K340+", "K341+", "K90+"}}},
      {"Alt and Super with a button's press", {"B0+^12"}, {{"K342+", "K343+", "B0+"}}},
      {"a repeat, as a press", {"K341+", "K68+^2", "K68*^0"}, {{"K341+", "K68+"}, {"K341-", "K68*"}}},
      {"a release brings none", {"K341+", "K68-^0", "B0-^0"}, {{"K341+", "K68-", "B0-"}}},
      {"a modifier's own press brings none", {"K341+^0"}, {{"K341+"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window::InputQueue queue;
    for (const std::string& e : c.events) {
      const std::size_t mark = e.find('^');
      if (mark == std::string::npos) {
        queue.push(event(e));
      } else {
        queue.push(event(e.substr(0, mark)), std::atoi(e.c_str() + mark + 1));
      }
    }
    for (const std::vector<std::string>& expected : c.frames) {
      std::vector<std::string> got;
      for (const window::InputEvent& e : queue.takeFrame()) got.push_back(written(e));
      EXPECT_EQ(got, expected);
    }
    EXPECT_TRUE(queue.empty()) << "every event was handed on";
  }
}

// A held key's repeats as the window system sends them, about 30 a second, against frames that
// each take 300 ms: nine come in while one frame is drawn. The script: events as in the table
// above, "|" a frame taking what it can; each frame's events are written out in the same way.
TEST(InputQueueTest, HeldKeysRepeatAtMostOnceAFrameAndStopAtTheirRelease) {
  const std::string nine = " K262* K262* K262* K262* K262* K262* K262* K262* K262* ";
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> frames;  // what each "|" takes, its events between spaces
  };
  const Case cases[] = {
      {"Right (262) held over three slow frames",
       "K262+ |" + nine + "|" + nine + "| K262- |",
       {"K262+", "K262*", "K262*", "K262-"}},
      {"released while its repeats wait: the release comes next, the repeats never",
       "K262+ |" + nine + "K262- | |",
       {"K262+", "K262-", ""}},
      {"a click behind the release is not held up",
       "K262+ |" + nine + "K262- B0+ B0- | |",
       {"K262+", "K262- B0+", "B0-"}},
      {"a quick tap with a repeat between keeps its press", "K32+ K32* K32- | |", {"K32+", "K32-"}},
      {"two keys held together keep a repeat each",
       "K262+ K264+ | K262* K264* K262* K264* |",
       {"K262+ K264+", "K262* K264*"}},
      {"a held letter's typing all comes, its repeats once",
       "K65+ C97 | K65* C97 K65* C97 K65* C97 |",
       {"K65+ C97", "C97 C97 K65* C97"}},
      {"Ctrl+Shift+Z tapped twice right after a held arrow's release",
       "K262+ |" + nine + "K262- K341+ K340+ K90+ K90- K340- K341- K341+ K340+ K90+ K90- K340- K341- | | | |",
       {"K262+", "K262- K341+ K340+ K90+", "K90- K340- K341-", "K341+ K340+ K90+", "K90- K340- K341-"}},
      {"a release drops only the repeats of the press before it",
       "K90+ | K90* K90- K90+ K90* K90- | | |",
       {"K90+", "K90-", "K90+", "K90-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window::InputQueue queue;
    std::vector<std::string> got;
    std::istringstream script(c.script);
    for (std::string token; script >> token;) {
      if (token != "|") {
        queue.push(event(token));
        continue;
      }
      std::string frame;
      for (const window::InputEvent& e : queue.takeFrame()) frame += (frame.empty() ? "" : " ") + written(e);
      got.push_back(frame);
    }
    EXPECT_EQ(got, c.frames);
    EXPECT_TRUE(queue.empty()) << "every event left was handed on";
  }
}

// While the keyboard focus is on its way to a text field, typing waits, and keys after it keep their
// place behind it. With no field to take it, typing comes last in its frame, so that what a frame
// could not use goes back in front of what came later without passing anything.
TEST(InputQueueTest, TypingWaitsForTheFieldThatWillTakeItInItsOrder) {
  window::InputQueue queue;
  for (const char* e : {"K341-", "C108", "K69+", "C101", "K69-", "C110", "K257+"}) queue.push(event(e));
  const auto take = [&](window::Typing typing) {
    std::vector<std::string> got;
    for (const window::InputEvent& e : queue.takeFrame(typing)) got.push_back(written(e));
    return got;
  };
  using window::Typing;
  EXPECT_EQ(take(Typing::Hold), std::vector<std::string>{"K341-"});
  EXPECT_EQ(take(Typing::Hold), std::vector<std::string>{}) << "nothing passes the held character";
  EXPECT_EQ(take(Typing::Last), std::vector<std::string>{"C108"});
  queue.putBack({event("C108")});
  EXPECT_EQ(take(Typing::Take), (std::vector<std::string>{"C108", "K69+", "C101"}));
  EXPECT_EQ(take(Typing::Take), (std::vector<std::string>{"K69-", "C110", "K257+"}));
  EXPECT_TRUE(queue.empty());
}

// The tests below draw into a real window; ctest runs them under a virtual X server.
class OnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
};

TEST_F(OnDisplay, SmokeTestLimitClosesAfterItsFramesAndWritesTheScreenshot) {
  const std::filesystem::path shot = std::filesystem::temp_directory_path() / "zelvo-window-test.png";
  std::filesystem::remove(shot);
  CountingEditor editor;
  EditorWindowOptions options;
  options.maxFrames = 3;
  options.width = 900, options.height = 600;
  options.screenshotPath = shot.string();
  EXPECT_FALSE(runEditorWindow(editor, options));
  EXPECT_EQ(editor.frames, 3);
  EXPECT_EQ(editor.reason, Closed::SmokeTest);
  EXPECT_EQ(editor.releases, 1);
  EXPECT_EQ(editor.saved, std::make_pair(0, 0)) << "no size is stored without rememberSize";
  EXPECT_GT(std::filesystem::file_size(shot), std::uintmax_t(900 * 600 * 4));
  std::filesystem::remove(shot);
}

// An editor that closes on its first frame and then still has something to end: its render
// thread, which here ends once the window has drawn three frames after the close (or, should the
// window stop drawing, after a minute, which the test reports).
class EndingEditor final : public EditorWindowContent {
 public:
  bool draw(TextureHost&) override {
    closedAt = ImGui::GetFrameCount();
    return true;
  }
  std::string stillEnding() override {
    ++asked;
    if (ImGui::GetFrameCount() >= closedAt + 3) return {};
    if (std::chrono::steady_clock::now() > giveUp) {
      timedOut = true;
      return {};
    }
    return "Closing: waiting for the test's thread";
  }
  void cancel(Closed) override {}
  bool requestCancel(Closed) override { return true; }
  bool savedWindowSize(int&, int&) override { return false; }
  void saveWindowSize(int, int) override {}
  void releaseUiResources(TextureHost&) override {}
  bool accepted() const override { return false; }

  int closedAt = -1;
  int asked = 0;
  bool timedOut = false;
  std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
};

// The window stays, drawn frame after frame, until the closed editor has ended what it still
// waits for: it neither goes with a thread of the editor's still running nor stops drawing.
TEST_F(OnDisplay, AClosedEditorsWindowIsDrawnUntilTheEditorHasEnded) {
  EndingEditor editor;
  runEditorWindow(editor, EditorWindowOptions{});
  EXPECT_GE(editor.closedAt, 0);
  EXPECT_FALSE(editor.timedOut) << "the window stopped drawing while the editor ended";
  EXPECT_GE(editor.asked, 2) << "the window went without waiting for the editor";
}

TEST_F(OnDisplay, RememberedSizeIsFittedToTheScreenAndStoredAgain) {
  CountingEditor editor;
  EditorWindowOptions options;
  options.rememberSize = true;
  options.maxFrames = 1;
  window::Rect area;
  ASSERT_TRUE(window::GlWindow::monitorWorkArea(area));
  runEditorWindow(editor, options);
  EXPECT_LE(editor.saved.first, area.width);
  EXPECT_LE(editor.saved.second, area.height);
  EXPECT_GE(editor.saved.first, kMinWindowWidth);
  EXPECT_LT(editor.saved.first, 3000);
}

// A panel opened from inside a frame runs frames of its own and hands the editor's frame back.
class PanelOpeningEditor final : public EditorWindowContent {
 public:
  bool draw(TextureHost&) override {
    ++frames;
    ImGui::Begin("outer");
    if (frames == 2) {
      ImGuiContext* before = ImGui::GetCurrentContext();
      ranModal = runModalFrames([this] {
        ImGui::Begin("panel");
        ImGui::Button("Choose");
        ImGui::End();
        nestedContext = ImGui::GetCurrentContext();
        return ++panelFrames == 3;
      });
      contextRestored = ImGui::GetCurrentContext() == before && nestedContext != before;
    }
    ImGui::Text("frame %d", frames);
    ImGui::End();
    return frames == 4;
  }
  void cancel(Closed) override {}
  bool requestCancel(Closed) override { return true; }
  bool savedWindowSize(int&, int&) override { return false; }
  void saveWindowSize(int, int) override {}
  void releaseUiResources(TextureHost&) override {}
  bool accepted() const override { return true; }

  int frames = 0;
  int panelFrames = 0;
  bool ranModal = false;
  bool contextRestored = false;
  ImGuiContext* nestedContext = nullptr;
};

TEST_F(OnDisplay, PanelFramesRunInsideAnEditorFrame) {
  PanelOpeningEditor editor;
  EXPECT_TRUE(runEditorWindow(editor, EditorWindowOptions{}));
  EXPECT_TRUE(editor.ranModal);
  EXPECT_EQ(editor.panelFrames, 3);
  EXPECT_EQ(editor.frames, 4);
  EXPECT_TRUE(editor.contextRestored);
  EXPECT_FALSE(runModalFrames([] { return true; })) << "no window runs any more";
}

TEST_F(OnDisplay, TexturesAreReusedForTheSameSizeAndReplacedForAnother) {
  std::string error;
  auto win = window::GlWindow::open({"textures", 320, 200, 0, 0}, &error);
  ASSERT_NE(win, nullptr) << error;
  const std::size_t before = heldPictureBytes();
  {
    GlTextures textures;
    const ViewerTransform plain;
    const std::uint64_t first = textures.upload(ImageBuffer(16, 8), 0, plain);
    ASSERT_NE(first, 0u);
    // The texture's RGBA8 bytes and the conversion's count against the render cache's budget.
    EXPECT_EQ(heldPictureBytes() - before, 16u * 8 * 4 + 16 * 8 * 4);
    EXPECT_EQ(textures.upload(ImageBuffer(16, 8), first, plain), first);
    const std::uint64_t other = textures.upload(ImageBuffer(8, 8), first, plain);
    EXPECT_NE(other, 0u);
    EXPECT_EQ(textures.liveCount(), 1u) << "the old texture was released";
    EXPECT_EQ(heldPictureBytes() - before, 8u * 8 * 4 + 16 * 8 * 4) << "the conversion keeps its array";
    EXPECT_EQ(textures.upload(ImageBuffer(0, 0), other, plain), 0u) << "nothing to show gives no texture";
    EXPECT_EQ(textures.liveCount(), 0u);
    const std::uint64_t last = textures.upload(ImageBuffer(4, 4), 0, plain);
    textures.release(last);
    textures.release(0);
    EXPECT_EQ(textures.liveCount(), 0u);
  }
  EXPECT_EQ(heldPictureBytes(), before);
}

TEST_F(OnDisplay, APreparedTextureTakesTheFirstPictureOfItsSizeAndGoesForAnother) {
  std::string error;
  auto win = window::GlWindow::open({"textures", 320, 200, 0, 0}, &error);
  ASSERT_NE(win, nullptr) << error;
  const std::size_t before = heldPictureBytes();
  const ViewerTransform plain;
  {
    GlTextures textures;
    const std::uint32_t prepared = textures.prepare(16, 8);
    ASSERT_NE(prepared, 0u);
    EXPECT_EQ(textures.prepare(16, 8), prepared) << "one is kept ready at a time";
    EXPECT_EQ(heldPictureBytes() - before, 16u * 8 * 4 + 16 * 8 * 4)
        << "the texture and the conversion's bytes, counted against the budget while they wait";
    EXPECT_EQ(textures.liveCount(), 0u);
    EXPECT_EQ(textures.upload(ImageBuffer(16, 8), 0, plain), prepared);
    EXPECT_EQ(textures.liveCount(), 1u);
    EXPECT_EQ(heldPictureBytes() - before, 16u * 8 * 4 + 16 * 8 * 4) << "the texture and the conversion";
  }
  EXPECT_EQ(heldPictureBytes(), before);
  {
    GlTextures textures;
    const std::uint32_t prepared = textures.prepare(16, 8);
    ASSERT_NE(prepared, 0u);
    const std::uint64_t other = textures.upload(ImageBuffer(8, 8), 0, plain);
    EXPECT_NE(other, 0u);
    EXPECT_EQ(heldPictureBytes() - before, 8u * 8 * 4 + 16 * 8 * 4)
        << "the prepared texture was let go; the conversion's bytes are kept for the next";
    EXPECT_NE(textures.prepare(8, 8), 0u) << "and another can be made";
  }
  EXPECT_EQ(heldPictureBytes(), before);
}

// A window's content over one editor, with the steps a test plays in `play`, after each frame the
// editor drew while it was open.
class PlayedWindow : public EditorWindowContent {
 public:
  explicit PlayedWindow(GraphEditor& shown) : editor(shown) {}
  bool draw(TextureHost& host) override { return editor.draw(host) || play(); }
  void cancel(Closed reason) override { editor.cancel(reason); }
  bool requestCancel(Closed reason) override { return editor.requestCancel(reason); }
  bool savedWindowSize(int&, int&) override { return false; }
  void saveWindowSize(int, int) override {}
  void releaseUiResources(TextureHost& host) override {
    ++windowsShown;  // each window's end releases the UI's resources
    editor.releaseUiResources(host);
  }
  bool accepted() const override { return editor.accepted; }

  int windowsShown = 0;

 protected:
  // True once the editor has closed.
  virtual bool play() = 0;
  GraphEditor& editor;
};

// The Add Node popup, opened on "blur" once the viewer shows its picture, then a key tapped by
// xdotool as real X input: pressed and released at once, well inside one UI frame. The window
// closes once the popup has gone, or at the test's time bound when the tap was never seen.
class TappingWindow final : public PlayedWindow {
 public:
  TappingWindow(GraphEditor& shown, std::string key) : PlayedWindow(shown), key_(std::move(key)) {}

  bool tapSent = false;
  bool popupClosed() const { return step_ == 3 && tapSent; }
  // Where the steps stood when the window closed.
  const char* reached() const {
    static const char* const kSteps[] = {"the viewer showed no picture", "the popup did not show",
                                         "the tap did not close the popup", "the popup closed"};
    return kSteps[step_];
  }

 private:
  bool play() override {
    ImVec2 centre;
    const bool popupShown = uiPosition(editor.uiPositions, "addNode:search", centre);
    if (step_ == 0 && !editor.viewerPending(0) && editor.viewerSlots[0].texture != 0) {
      editor.openAddNode("blur", 0);
      step_ = 1;
    } else if (step_ == 1 && popupShown && ++popupFrames_ == 3) {  // the search field has the focus
      tapSent = window::launchDetached("xdotool", {"key", "--delay", "0", key_});
      step_ = tapSent ? 2 : 3;
    } else if (step_ == 2 && !popupShown) {
      step_ = 3;
    }
    if (step_ < 3) return false;
    editor.cancel(Closed::SmokeTest);
    return true;
  }

  std::string key_;
  int step_ = 0;
  int popupFrames_ = 0;
};

TEST_F(OnDisplay, KeysTappedWithoutHoldReachTheAddNodePopup) {
  const auto blurs = [](const GraphEditor& editor) {
    int count = 0;
    for (const Node& node : editor.graph.nodes) count += node.plugin.id == "com.quenmark.Blur";
    return count;
  };
  struct Case {
    const char* key;
    int blursAdded;  // Return adds the highlighted match, Escape closes without adding
  };
  for (const Case& c : {Case{"Return", 1}, Case{"Escape", 0}}) {
    SCOPED_TRACE(c.key);
    testing::TemporaryHome home;
    testing::FakeFrameSource source;
    GraphEditor editor(testing::builtinCatalog(), zelvhost::demoGraph(), source, 0);
    const int before = blurs(editor);
    TappingWindow window(editor, c.key);
    EditorWindowOptions options;
    options.width = 1280, options.height = 720;
    EXPECT_TRUE(testing::runTestWindow(window, options))
        << window.reached() << " within " << testing::kWindowWait.count() << " s";
    if (!window.tapSent) GTEST_SKIP() << "xdotool is absent, so no key can be tapped";
    EXPECT_TRUE(window.popupClosed()) << "the tap never reached the popup";
    EXPECT_EQ(blurs(editor) - before, c.blursAdded);
  }
}

// Real X input sent by xdotool once the editor is ready for it: a click at an anchor, then the keys
// given, then F12 (bound to nothing). The window closes in the frame F12's press reaches, when every
// key before it has reached a frame too; `atEnd` looks at the editor then.
class XdotoolWindow final : public PlayedWindow {
 public:
  // The point to click once it has been drawn in three frames in a row; none while not ready.
  using Target = std::function<std::optional<ImVec2>(const GraphEditor&)>;
  XdotoolWindow(GraphEditor& shown, Target target, std::vector<std::string> keys,
                std::function<void(const GraphEditor&)> atEnd)
      : PlayedWindow(shown), target_(std::move(target)), keys_(std::move(keys)), atEnd_(std::move(atEnd)) {}

  bool sent = false;
  bool finished() const { return step_ == 2; }

 private:
  bool play() override {
    const std::optional<ImVec2> at = step_ == 0 ? target_(editor) : std::nullopt;
    shownFrames_ = at ? shownFrames_ + 1 : 0;
    if (at && shownFrames_ == 3) {
      // The window has the keyboard focus; the pointer goes to the point in it and clicks there.
      std::vector<std::string> script = {
          "getwindowfocus",           "mousemove", "--window", "%1", std::to_string(int(at->x)),
          std::to_string(int(at->y)), "click",     "1"};
      script.insert(script.end(), keys_.begin(), keys_.end());
      script.insert(script.end(), {"key", "F12"});
      sent = window::launchDetached("xdotool", script);
      step_ = sent ? 1 : 2;
    } else if (step_ == 1 && im::isKeyPressed(im::Key_F12, false)) {
      atEnd_(editor);
      step_ = 2;
    }
    if (step_ < 2) return false;
    editor.cancel(Closed::SmokeTest);
    return true;
  }

  Target target_;
  std::vector<std::string> keys_;
  std::function<void(const GraphEditor&)> atEnd_;
  int step_ = 0;
  int shownFrames_ = 0;
};

// Each Ctrl+D duplicates the selected node once, whether the window system delivers Ctrl's release
// in the same UI frame as D's press or not: xdotool's `key ctrl+d` lets go of Ctrl before D, about
// as fast as it pressed them, and a roll lets go of Ctrl while D is still held.
TEST_F(OnDisplay, CtrlChordsActOnceEachHoweverTheirReleasesFallInTheFrames) {
  constexpr int kTaps = 16;
  struct Case {
    const char* what;
    std::vector<std::string> tap;  // xdotool's commands for one Ctrl+D
  };
  const Case cases[] = {
      {"typed", {"key", "--delay", "12", "ctrl+d"}},
      {"rolled", {"keydown", "ctrl", "keydown", "d", "keyup", "ctrl", "sleep", "0.05", "keyup", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryHome home;
    testing::FakeFrameSource source;
    GraphEditor editor(testing::builtinCatalog(), zelvhost::demoGraph(), source, 0);
    std::uint32_t blur = 0;
    for (const Node& node : editor.graph.nodes)
      if (node.plugin.id == "com.quenmark.Blur") blur = node.id;
    ASSERT_NE(blur, 0u);
    const std::size_t before = editor.graph.nodes.size();
    std::vector<std::string> chords;
    for (int i = 0; i < kTaps; ++i) chords.insert(chords.end(), c.tap.begin(), c.tap.end());
    std::size_t after = 0;
    // The click on the node's title selects it and leaves the pointer over the graph.
    XdotoolWindow window(
        editor,
        [blur](const GraphEditor& e) {
          ImVec2 title;
          return e.nodeTitlePosition(blur, title) ? std::optional<ImVec2>(title) : std::nullopt;
        },
        chords, [&after](const GraphEditor& e) { after = e.graph.nodes.size(); });
    EditorWindowOptions options;
    options.width = 1280, options.height = 720;
    EXPECT_TRUE(testing::runTestWindow(window, options)) << "F12 never reached the window";
    if (!window.sent) GTEST_SKIP() << "xdotool is absent, so no key can be sent";
    ASSERT_TRUE(window.finished());
    EXPECT_EQ(after - before, std::size_t(kTaps));
  }
}

// One Escape with Settings' "Scopes measure" list open closes the list and leaves Settings open.
TEST_F(OnDisplay, EscapeWithTheSettingsListOpenClosesOnlyTheList) {
  testing::TemporaryHome home;
  testing::FakeFrameSource source;
  GraphEditor editor(testing::builtinCatalog(), zelvhost::demoGraph(), source, 0);
  editor.settingsState.openSettingsPopup = true;
  int popupsOpen = -1;
  bool settingsOpen = false;
  // The click opens the list; Escape comes after it.
  XdotoolWindow window(
      editor,
      [](const GraphEditor& e) {
        ImVec2 list;
        return uiPosition(e.uiPositions, "settings:scopesSource", list) ? std::optional<ImVec2>(list)
                                                                        : std::nullopt;
      },
      {"key", "Escape"},
      [&](const GraphEditor& e) {
        popupsOpen = ImGui::GetCurrentContext()->OpenPopupStack.Size;
        settingsOpen = e.settingsState.settingsPopupOpen;
      });
  EditorWindowOptions options;
  options.width = 1280, options.height = 720;
  EXPECT_TRUE(testing::runTestWindow(window, options)) << "F12 never reached the window";
  if (!window.sent) GTEST_SKIP() << "xdotool is absent, so no key can be sent";
  EXPECT_EQ(popupsOpen, 1);
  EXPECT_TRUE(settingsOpen);
}

}  // namespace
}  // namespace nuvrel::editor
