// Which frames an idle window draws: a frame goes to the screen when it draws anything other than
// the one before it, and the window settles once frames stop changing.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <functional>
#include <string>

#include "engine/editor/core/FramePacer.h"
#include "engine/editor/core/HeadlessUi.h"

namespace nuvrel::editor {
namespace {

// One window with a line of text and a picture, as the viewer draws one.
struct Scene {
  std::string text = "Frame 12";
  ImTextureID texture = reinterpret_cast<ImTextureID>(std::uintptr_t(7));
  ImVec2 pictureAt{40.0f, 60.0f};
  ImU32 colour = IM_COL32(255, 112, 98, 255);
  bool clipped = false;

  void draw() const {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("scene", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colour), "%s", text.c_str());
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (clipped) list->PushClipRect(ImVec2(0, 0), ImVec2(100, 100), true);
    list->AddImage(texture, pictureAt, ImVec2(pictureAt.x + 160, pictureAt.y + 90));
    if (clipped) list->PopClipRect();
    ImGui::End();
  }
};

// Frames drawn at every tick after the last thing that moved: ImGui takes a frame or two to settle
// what an event started (a popup opening, a hover taking effect), and one more shows it settled.
constexpr int kFramesAfterAnEvent = 3;

std::uint64_t drawnOf(HeadlessUi& ui, const Scene& scene) {
  ui.frame([&] { scene.draw(); });
  return FramePacer::drawnHash(ImGui::GetDrawData());
}

TEST(FramePacerTest, EveryChangeOnTheScreenChangesWhatAFrameIsSaidToDraw) {
  HeadlessUi ui;
  const Scene base;
  const std::uint64_t drawn = drawnOf(ui, base);
  EXPECT_EQ(drawnOf(ui, base), drawn) << "the same frame again";
  struct Case {
    const char* what;
    std::function<void(Scene&)> change;
  };
  const Case cases[] = {
      {"another text", [](Scene& s) { s.text = "Frame 13"; }},
      {"another texture", [](Scene& s) { s.texture = reinterpret_cast<ImTextureID>(std::uintptr_t(8)); }},
      {"the picture a pixel to the right", [](Scene& s) { s.pictureAt.x += 1.0f; }},
      {"another colour", [](Scene& s) { s.colour = IM_COL32(255, 153, 77, 255); }},
      {"the picture clipped", [](Scene& s) { s.clipped = true; }},
  };
  for (const Case& c : cases) {
    Scene changed = base;
    c.change(changed);
    EXPECT_NE(drawnOf(ui, changed), drawn) << c.what;
  }
}

TEST(FramePacerTest, AFrameGoesToTheScreenOnlyWhenItDrawsSomethingNew) {
  HeadlessUi ui;
  Scene scene;
  FramePacer pacer;
  const auto frame = [&](bool busy = false, std::uint64_t uploads = 0) {
    ui.frame([&] { scene.draw(); });
    return pacer.frameChanged(ImGui::GetDrawData(), busy, uploads);
  };
  EXPECT_TRUE(frame()) << "the first frame";
  EXPECT_FALSE(pacer.settled());
  // Unchanged frames are not drawn again; after a few the window settles.
  for (int i = 0; i < kFramesAfterAnEvent; ++i) {
    EXPECT_FALSE(pacer.settled()) << i;
    EXPECT_FALSE(frame()) << i;
  }
  EXPECT_TRUE(pacer.settled());

  struct Case {
    const char* what;
    std::function<bool()> frameAfter;  // whether that frame went to the screen
    bool drawn;
  };
  const Case cases[] = {
      {"a new text",
       [&] {
         scene.text += "!";
         return frame();
       },
       true},
      {"a picture uploaded into the same texture", [&] { return frame(false, 1); }, true},
      {"a window uncovered",
       [&] {
         pacer.redrawNext();
         return frame();
       },
       true},
      {"a busy editor drawing the same", [&] { return frame(true); }, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(pacer.settled()) << c.what;
    EXPECT_EQ(c.frameAfter(), c.drawn) << c.what;
    EXPECT_FALSE(pacer.settled()) << c.what << ": the window draws at every tick again";
    for (int i = 0; i < kFramesAfterAnEvent; ++i) EXPECT_FALSE(frame()) << c.what << " " << i;
  }
}

// The pacer's clock is the caller's: these frames happen at the times given, as the window's
// loop would start them, and the content says what it draws as a number.
using Clock = FramePacer::Clock;
using std::chrono::milliseconds;

// A tick of the 60 Hz clock: 1/60 s, 16 666.7 us, to the nearest microsecond.
constexpr std::chrono::microseconds kTick{16667};

// A pacer past its first frames with nothing moving, each drawing `drawn`; its last frame, at
// `at`, asked for `wish`.
FramePacer settledAt(Clock::time_point at, std::uint64_t drawn = 1, FramePacer::Wish wish = {}) {
  FramePacer pacer(at - milliseconds(500));
  while (!pacer.settled()) {
    pacer.startFrame(pacer.dueAt(false), false, false);
    pacer.frameDrawn(drawn, {}, 0);
  }
  pacer.startFrame(at, false, false);
  pacer.frameDrawn(drawn, wish, 0);
  return pacer;
}

TEST(FramePacerTest, ASettledWindowDrawsItsNextFrameWhenTheContentNextChanges) {
  const Clock::time_point at = Clock::time_point() + std::chrono::hours(1);
  struct Case {
    const char* what;
    FramePacer::Wish wish;  // what the frame at `at` asked for
    std::uint64_t drawn;    // what it drew: 1 is what the screen shows
    bool eventsWaiting;
    Clock::duration next;  // when the next frame is due, after `at`
  };
  const Case cases[] = {
      {"nothing timed: the idle look", {}, 1, false, milliseconds(100)},
      {"a change in 40 ms", {false, 0.040}, 1, false, milliseconds(40)},
      {"a change in 70 ms", {false, 0.070}, 1, false, milliseconds(70)},
      {"a change sooner than a tick waits for the tick", {false, 0.001}, 1, false, kTick},
      {"a change past due waits for the tick", {false, -0.005}, 1, false, kTick},
      {"a change just past the idle look stands for it", {false, 0.120}, 1, false, milliseconds(120)},
      {"a change long past the idle look comes after the look", {false, 0.250}, 1, false, milliseconds(100)},
      {"every tick", {true}, 1, false, kTick},
      {"every tick, with a change in 40 ms", {true, 0.040}, 1, false, kTick},
      {"an event waiting", {false, 0.040}, 1, true, kTick},
      {"a frame that drew something new without a word", {}, 2, false, kTick},
  };
  for (const Case& c : cases) {
    FramePacer pacer = settledAt(at - milliseconds(200));
    pacer.startFrame(at, false, false);
    pacer.frameDrawn(c.drawn, c.wish, 0);
    const auto due = pacer.dueAt(c.eventsWaiting);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(due - at).count(),
              std::chrono::duration_cast<std::chrono::microseconds>(c.next).count())
        << c.what;
  }
}

// A render's elapsed seconds in tenths, the only thing moving: one frame at each tenth, each
// drawing the next, and none between them. A second of it is ten frames.
TEST(FramePacerTest, AClockInTenthsCostsTenFramesASecondEachDrawingTheNextTenth) {
  const Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
  const auto tenthsAt = [&](Clock::time_point t) {
    return std::uint64_t(std::chrono::duration_cast<milliseconds>(t - start).count() / 100);
  };
  const auto wishAt = [&](Clock::time_point t) {
    const auto into = std::chrono::duration_cast<std::chrono::microseconds>(t - start).count() % 100000;
    return FramePacer::Wish{false, (100000 - into) / 1e6 + 0.001};
  };
  FramePacer pacer = settledAt(start, tenthsAt(start), wishAt(start));
  int frames = 0, unchanged = 0;
  std::uint64_t last = tenthsAt(start);
  for (Clock::time_point now = pacer.dueAt(false); now < start + std::chrono::seconds(1) + milliseconds(50);
       now = pacer.dueAt(false)) {
    pacer.startFrame(now, false, false);
    ++frames;
    const std::uint64_t drawn = tenthsAt(now);
    EXPECT_EQ(drawn, last + 1) << "frame " << frames << " shows the next tenth";
    last = drawn;
    if (!pacer.frameDrawn(drawn, wishAt(now), 0)) ++unchanged;
  }
  EXPECT_EQ(frames, 10);
  EXPECT_EQ(unchanged, 0);
}

// Input while the clock runs brings frames at every tick for a while (a popup opening takes a
// frame or two to settle); then the window is back to the clock's own times.
TEST(FramePacerTest, AnEventBetweenTheClocksChangesBringsFramesAtTheTicksThenTheClocksTimesAgain) {
  const Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
  FramePacer pacer = settledAt(start, 1, {false, 0.1});
  ASSERT_EQ(pacer.dueAt(false), start + milliseconds(100));
  // A key pressed 30 ms in: its frame comes at once (a tick has passed since the last), and the
  // ticks go on from the last one's.
  const Clock::time_point pressed = start + milliseconds(30);
  ASSERT_EQ(pacer.dueAt(true), start + kTick);
  pacer.startFrame(pressed, true, false);
  pacer.frameDrawn(2, {false, 0.070}, 0);
  Clock::time_point now = pressed;
  for (int i = 0; i < kFramesAfterAnEvent; ++i) {
    const Clock::time_point due = pacer.dueAt(false);
    EXPECT_EQ(due, start + (i + 2) * kTick) << "frame " << i << " after the key, at the tick after the last";
    now = due;
    pacer.startFrame(now, false, false);
    pacer.frameDrawn(2, {false, 0.1 - std::chrono::duration<double>(now - start).count()}, 0);
  }
  EXPECT_TRUE(pacer.settled());
  EXPECT_EQ(pacer.dueAt(false), start + milliseconds(100)) << "the clock's next tenth";
}

}  // namespace
}  // namespace nuvrel::editor
