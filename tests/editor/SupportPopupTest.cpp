/*
 * Drives the support popup in a headless UI and checks the code it draws, the size of that code's
 * modules and what closes the popup. Each test opens the popup through a host that redraws it
 * every frame, then works from what ImGui holds after the last frame: the window's rectangle or
 * the vertices in its draw list. For the reading test, the black rectangles are turned back into a
 * module grid, which a QR reader decodes and compares with the tip link.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "QrReader.h"
#include "engine/editor/core/HeadlessUi.h"
#include "engine/editor/kit/SupportPopup.h"
#include "engine/updates/ReleaseList.h"

namespace nuvrel::editor {
namespace {

using testing::Bitmap;
using testing::QrReader;

// Compared as a whole colour, alpha included, so a translucent black shape does not count as part
// of the code.
constexpr ImU32 kBlack = IM_COL32(0, 0, 0, 255);

struct Rect {
  ImVec2 min, max;
};

// The opaque black rectangles the popup drew: the dark runs of its code.
std::vector<Rect> codeRects() {
  std::vector<Rect> rects;
  ImGuiWindow* window = ImGui::FindWindowByName("##support");
  if (window == nullptr) return rects;
  const ImVector<ImDrawVert>& vertices = window->DrawList->VtxBuffer;
  // A plain filled rectangle is four vertices in corner order, so i and i + 2 are its opposite
  // corners. A mismatch moves on by one vertex, because other shapes may use any number of them; a
  // match skips the whole quad.
  for (int i = 0; i + 3 < vertices.Size; ++i) {
    if (vertices[i].col != kBlack || vertices[i + 2].col != kBlack) continue;
    rects.push_back({vertices[i].pos, vertices[i + 2].pos});
    i += 3;
  }
  return rects;
}

// The code as drawn on screen, one square a module, with its quiet zone.
Bitmap rasterise(const std::vector<Rect>& rects, float module) {
  // Needs at least one rectangle, or these start values would go into the size. The bottom edge is
  // not measured, since the code is square and its width gives the rows too.
  float left = 1e9f, top = 1e9f, right = -1e9f;
  for (const Rect& r : rects) {
    left = std::min(left, r.min.x);
    top = std::min(top, r.min.y);
    right = std::max(right, r.max.x);
  }
  const int n = int(std::lround((right - left) / module));
  Bitmap bitmap;
  // Four light modules on each side: a code 21 modules wide gives a 29 x 29 bitmap.
  bitmap.width = bitmap.height = n + 8;
  bitmap.dark.assign(std::size_t(bitmap.width * bitmap.height), false);
  for (const Rect& r : rects) {
    for (int row = 0; row < n; ++row) {
      for (int col = 0; col < n; ++col) {
        // Sampling at module centres keeps half a module from every edge, so float rounding cannot
        // flip a cell. With 2-point modules, column 0 is tested at left + 1.
        const float x = left + (float(col) + 0.5f) * module, y = top + (float(row) + 0.5f) * module;
        if (x > r.min.x && x < r.max.x && y > r.min.y && y < r.max.y)
          bitmap.dark[std::size_t((row + 4) * bitmap.width + col + 4)] = true;
      }
    }
  }
  return bitmap;
}

struct PopupHost {
  SupportPopup popup;
  void draw() {
    // A window over the whole display lies behind the popup, so a click beside the popup still
    // lands on something.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("editor", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImGui::TextUnformatted("behind the popup");
    ImGui::End();
    drawSupportPopup(popup);
  }
  ImRect window() const {
    ImGuiWindow* w = ImGui::FindWindowByName("##support");
    return w != nullptr ? w->Rect() : ImRect();
  }
};

// Opens the popup in a display of the given size and lets it settle.
void open(HeadlessUi& ui, PopupHost& host) {
  // Returns void because ASSERT_TRUE may only be used in a function without a result.
  host.popup.openSupportPopup = true;
  ui.frames(3, [&] { host.draw(); });
  ASSERT_TRUE(host.popup.supportPopupOpen);
  EXPECT_FALSE(host.popup.openSupportPopup) << "the request is taken";
}

TEST(SupportPopupTest, CardsCodeReadsBackAsTheTipPage) {
  if (!QrReader::available()) GTEST_SKIP() << QrReader::missing();
  HeadlessUi ui;
  PopupHost host;
  open(ui, host);
  const std::vector<Rect> rects = codeRects();
  ASSERT_FALSE(rects.empty());
  QrReader reader;
  // A dark run may span several modules across but is one module tall, so the height gives the
  // module size.
  const float module = rects.front().max.y - rects.front().min.y;
  EXPECT_EQ(reader.decode({reader.write(rasterise(rects, module), 4)}),
            std::vector<std::string>{supportTipLink()});
  EXPECT_TRUE(isTrustedPageUrl(supportTipLink())) << "the link leads to a page of the maker's site";
}

TEST(SupportPopupTest, ModulesShrinkToTwoPointsAndGrowToFourAndAHalfRounded) {
  struct Case {
    ImVec2 display;
    float module;
  };
  // A window too small for the code keeps 2-point modules; a large screen stops at round(4.5).
  for (const Case& c : {Case{ImVec2(320, 260), 2.0f}, Case{ImVec2(3800, 2400), 5.0f}}) {
    HeadlessUi ui(c.display);
    PopupHost host;
    open(ui, host);
    const std::vector<Rect> rects = codeRects();
    ASSERT_FALSE(rects.empty());
    for (const Rect& r : rects)
      ASSERT_FLOAT_EQ(r.max.y - r.min.y, c.module) << c.display.x << " × " << c.display.y;
  }
}

TEST(SupportPopupTest, ClosesOnCloseEscapeAndClicksOutsideOnly) {
  enum class Act { ClickCard, ClickBackground, Escape, ClickClose };
  struct Case {
    Act act;
    bool staysOpen;
  };
  for (const Case& c : {Case{Act::ClickCard, true}, Case{Act::ClickBackground, false},
                        Case{Act::Escape, false}, Case{Act::ClickClose, false}}) {
    HeadlessUi ui;
    PopupHost host;
    open(ui, host);
    const auto draw = [&] { host.draw(); };
    // Taken before the action, while the popup is known to be open.
    const ImRect window = host.window();
    const float padding = 22.0f;  // the popup's padding at a display scale of 1
    switch (c.act) {
      case Act::ClickCard:
        ui.click(window.GetCenter(), draw);
        break;
      case Act::ClickBackground:
        ui.click(ImVec2(window.Min.x - 40, window.Min.y - 40), draw);
        break;
      case Act::Escape:
        ui.pressChord(im::Key_Escape, draw);
        break;
      case Act::ClickClose:
        // Aims at the middle of the bottom row: with a frame height of 20, that is 22 + 10 = 32
        // above the window's lower edge.
        ui.click(ImVec2(window.GetCenter().x, window.Max.y - padding - ImGui::GetFrameHeight() / 2), draw);
        break;
    }
    ui.frame(draw);
    EXPECT_EQ(host.popup.supportPopupOpen, c.staysOpen) << "case " << int(c.act);
  }
}

}  // namespace
}  // namespace nuvrel::editor
