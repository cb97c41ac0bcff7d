// Which frames an idle window draws: a frame goes to the screen when it draws anything other than
// the one before it, and the window settles once frames stop changing.

#include <gtest/gtest.h>
#include <imgui.h>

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
  for (int i = 0; i < FramePacer::kFramesAfterEvent; ++i) {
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
    for (int i = 0; i < FramePacer::kFramesAfterEvent; ++i) EXPECT_FALSE(frame()) << c.what << " " << i;
  }
}

}  // namespace
}  // namespace nuvrel::editor
