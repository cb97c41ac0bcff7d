/*
 * Draws icons and icon buttons in headless ImGui frames and checks their geometry, not their
 * pixels. drawOne gives each icon a fresh UI and measures the vertices that one drawIcon call
 * appends, and the tests compare that box with the requested size or stroke width. Buttons are
 * measured by their item rectangles instead.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/editor/core/HeadlessUi.h"
#include "engine/editor/kit/Icons.h"

namespace nuvrel::editor {
namespace {

// What one drawIcon call added to the window's draw list: vertices, and their bounding box.
struct Drawn {
  int vertices = 0;
  // The box starts inside out so that the first vertex replaces both corners. It stays that way if
  // nothing is drawn.
  ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
};

Drawn drawOne(ui::Icon icon, ImVec2 centre, float size, bool antiAliased = true) {
  HeadlessUi ui;
  Drawn drawn;
  ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 300));
    ImGui::Begin("icons", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Antialiasing adds a feathered fringe around shapes; without it the vertex extents are the
    // exact size of the stroke.
    if (!antiAliased) list->Flags &= ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill);
    // Begin may already have put the window's own background and border into this list, so
    // measuring starts after them.
    const int start = list->VtxBuffer.Size;
    ui::drawIcon(list, icon, centre, size, IM_COL32(240, 240, 240, 255));
    for (int i = start; i < list->VtxBuffer.Size; ++i) {
      const ImVec2 p = list->VtxBuffer[i].pos;
      drawn.min = ImVec2(std::min(drawn.min.x, p.x), std::min(drawn.min.y, p.y));
      drawn.max = ImVec2(std::max(drawn.max.x, p.x), std::max(drawn.max.y, p.y));
    }
    drawn.vertices = list->VtxBuffer.Size - start;
    ImGui::End();
  });
  return drawn;
}

TEST(IconsTest, EveryIconDrawsInsideItsBoxAndNothingOutside) {
  const ImVec2 centre(150.5f, 120.0f);
  for (float size : {14.0f, 40.0f}) {
    for (int i = 0; i < ui::kIconCount; ++i) {
      const Drawn drawn = drawOne(ui::Icon(i), centre, size);
      // This check has to stand beside the bounds: the inside-out box of an icon that drew nothing
      // would pass all four of them.
      EXPECT_GT(drawn.vertices, 0) << "icon " << i << " at " << size;
      // The box is the icon's size around its centre; antialiasing may feather one point past it.
      const float reach = size / 2 + 1.0f;
      // At size 14 the reach is 7 + 1 = 8, so x must stay within 142.5 and 158.5.
      EXPECT_GE(drawn.min.x, centre.x - reach) << "icon " << i << " at " << size;
      EXPECT_GE(drawn.min.y, centre.y - reach) << "icon " << i << " at " << size;
      EXPECT_LE(drawn.max.x, centre.x + reach) << "icon " << i << " at " << size;
      EXPECT_LE(drawn.max.y, centre.y + reach) << "icon " << i << " at " << size;
    }
  }
}

TEST(IconsTest, UnknownIconDrawsNothing) {
  // kIconCount is the first value past the last icon, and -1 covers the other end of the range.
  for (int value : {ui::kIconCount, 1000, -1})
    EXPECT_EQ(drawOne(ui::Icon(value), ImVec2(100, 100), 20).vertices, 0) << value;
}

TEST(IconsTest, StrokesNeverGetThinnerThanOneAndAQuarterPoints) {
  // The minus sign is one horizontal stroke: without antialiasing its height is the stroke width.
  const Drawn small = drawOne(ui::Icon::ZoomOut, ImVec2(100, 100), 8.0f, false);
  // At 40 the proportional width, 0.09 × 40 = 3.6, is above the minimum and is used as it is. The
  // two rules meet near size 13.9.
  const Drawn large = drawOne(ui::Icon::ZoomOut, ImVec2(100, 100), 40.0f, false);
  EXPECT_NEAR(small.max.y - small.min.y, 1.25f, 1e-3f) << "0.09 × 8 would be 0.72";
  EXPECT_NEAR(large.max.y - large.min.y, 0.09f * 40.0f, 1e-3f);
}

TEST(IconsTest, ButtonsTakeTheirSizes) {
  HeadlessUi ui;
  float frame = 0;
  ImVec2 icon, wideIcon, coffee, bug;
  ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("buttons", nullptr, ImGuiWindowFlags_NoTitleBar);
    // The frame height follows from the font and padding, so it is read in the same frame as the
    // buttons it is compared with.
    frame = ImGui::GetFrameHeight();
    ui::iconButton("##play", ui::Icon::Play);
    // GetItemRectSize reports the last item submitted, so each size must be read before the next
    // button is drawn.
    icon = ImGui::GetItemRectSize();
    ui::iconButton("##wide", ui::Icon::Play, 50.0f, true);
    wideIcon = ImGui::GetItemRectSize();
    ui::coffeeButton("##coffee");
    coffee = ImGui::GetItemRectSize();
    ui::bugButton("##bug", false);
    bug = ImGui::GetItemRectSize();
    ImGui::End();
  });
  EXPECT_FLOAT_EQ(icon.x, 1.2f * frame) << "width 0 is 1.2 frame heights";
  EXPECT_FLOAT_EQ(icon.y, frame);
  EXPECT_FLOAT_EQ(wideIcon.x, 50.0f);
  // The coffee button is one frame height square, unlike the wider default of iconButton.
  EXPECT_FLOAT_EQ(coffee.x, frame);
  EXPECT_FLOAT_EQ(coffee.y, frame);
  EXPECT_FLOAT_EQ(bug.x, frame);
}

}  // namespace
}  // namespace nuvrel::editor
