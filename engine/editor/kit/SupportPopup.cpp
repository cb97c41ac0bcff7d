#include "engine/editor/kit/SupportPopup.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/updates/SiteAddress.h"

namespace nuvrel::editor {
namespace {

constexpr const char* kPopupId = "##support";
constexpr const char* kTitle = "Buy the developers a coffee";
constexpr const char* kRecipientName = "The Zelvo team";
constexpr const char* kRecipientHandle = "@quenmark";
constexpr const char* kServiceName = "Quenmark Tips";
constexpr const char* kScanText = "Scan with your phone's camera";
constexpr const char* kAmountText = "$5 suggested, any amount is welcome";

constexpr float kNameScale = 1.7f;
constexpr float kHandleScale = 1.15f;
constexpr float kServiceScale = 1.45f;
constexpr float kTitleScale = 1.25f;

float px(float value) { return std::round(value); }

float textWidth(const char* text, float scale, bool bold) {
  ui::FontScope font(scale, bold);
  return ImGui::CalcTextSize(text).x;
}

struct Layout {
  float padding, cardTop, cardBottom, gapUnderTitle, smallGap, textGap;
  float closeWidth;
  float module;  // points per module
  float cardWidth, cardHeight, contentWidth;
  float windowWidth, windowHeight;
};

Layout layoutFor(int modules) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float s = im::extraStyle().FontScaleDpi;
  const float lh = ImGui::GetTextLineHeight();
  const float frame = ImGui::GetFrameHeight();
  Layout l{};
  l.padding = px(22 * s);
  l.cardTop = px(18 * s);
  l.cardBottom = px(16 * s);
  l.gapUnderTitle = px(14 * s);
  l.smallGap = px(4 * s);
  l.textGap = px(12 * s);
  l.closeWidth = std::max(4 * style.FramePadding.x + ImGui::CalcTextSize("Close").x, 6 * lh);
  const float outside = frame + kTitleScale * lh + 2 * l.padding + l.gapUnderTitle + l.textGap + lh +
                        l.smallGap + lh + l.textGap;
  const float inside =
      l.cardTop + kNameScale * lh + l.smallGap + kHandleScale * lh + kServiceScale * lh + l.cardBottom;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float room =
      std::min(0.96f * viewport->WorkSize.y - outside - inside, 0.96f * viewport->WorkSize.x - 2 * l.padding);
  const float n = float(modules);
  l.module = std::max(std::min(px(4.5f * s), std::floor(room / (n + 8))), 2.0f);
  const float quiet = (n + 8) * l.module;
  l.cardWidth = px(std::max(2 * l.cardTop + textWidth(kRecipientName, kNameScale, true), quiet));
  l.cardHeight = quiet + inside;
  l.contentWidth = std::max({l.cardWidth, textWidth(kTitle, kTitleScale, true),
                             textWidth(kScanText, 1.0f, false), textWidth(kAmountText, 1.0f, false)});
  l.windowWidth = px(2 * l.padding + l.contentWidth);
  l.windowHeight = px(outside + l.cardHeight);
  return l;
}

// Draws one line centred on x at y (rounded) and moves y down by its line height.
void centredLine(float x, float& y, const char* text, float scale, bool bold, ImU32 colour) {
  ui::FontScope font(scale, bold);
  const float width = ImGui::CalcTextSize(text).x;
  ImGui::GetWindowDrawList()->AddText(ImVec2(px(x - width / 2), px(y)), colour, text);
  y += ImGui::GetTextLineHeight();
}

// One black rectangle per run of dark modules in a row.
void drawCode(ImDrawList* list, const QrCode& code, float left, float top, float m) {
  for (int r = 0; r < code.size; ++r) {
    const float y0 = px(top + float(r) * m), y1 = px(top + float(r + 1) * m);
    for (int a = 0; a < code.size;) {
      if (!code.dark(r, a)) {
        ++a;
        continue;
      }
      int b = a;
      while (b < code.size && code.dark(r, b)) ++b;
      list->AddRectFilled(ImVec2(px(left + float(a) * m), y0), ImVec2(px(left + float(b) * m), y1),
                          IM_COL32(0, 0, 0, 255));
      a = b;
    }
  }
}

// The card: name, handle, the code in its quiet zone and the service's name. Returns its bottom.
float drawCard(const Layout& l, const QrCode& code, float x, float y) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float top = px(y + l.gapUnderTitle);
  const float left = px(x - l.cardWidth / 2);
  const float bottom = top + px(l.cardHeight);
  list->AddRectFilled(ImVec2(left, top), ImVec2(left + l.cardWidth, bottom), IM_COL32(255, 255, 255, 255),
                      14 * im::extraStyle().FontScaleDpi);
  y = top + l.cardTop;
  centredLine(x, y, kRecipientName, kNameScale, true, IM_COL32(40, 40, 44, 255));
  y += l.smallGap;
  centredLine(x, y, kRecipientHandle, kHandleScale, false, IM_COL32(112, 112, 118, 255));
  const float m = l.module;
  const float n = float(code.size);
  const float codeTop = y + 4 * m;
  drawCode(list, code, px(x - n * m / 2), codeTop, m);
  y = codeTop + n * m + 4 * m;
  centredLine(x, y, kServiceName, kServiceScale, true, IM_COL32(28, 28, 30, 255));
  return bottom;
}

}  // namespace

std::string supportTipLink() { return siteBaseAddress() + "/tip?amount=5"; }

const QrCode& supportPayCode() {
  // A failed encoding keeps the empty code: the card then shows only its margins.
  static const QrCode code = [] {
    QrCode made = encodeQrText(supportTipLink(), QrEcc::Medium, -1);
    return made.valid ? made : QrCode{};
  }();
  return code;
}

void drawSupportPopup(SupportPopup& popup) {
  if (popup.openSupportPopup) {
    ImGui::OpenPopup(kPopupId);
    popup.openSupportPopup = false;
  }
  popup.supportPopupOpen = ImGui::IsPopupOpen(kPopupId);
  if (!popup.supportPopupOpen) return;

  const QrCode& code = supportPayCode();
  const Layout l = layoutFor(code.size);
  if (!ui::beginCentredModal(kPopupId, ImVec2(l.windowWidth, l.windowHeight), l.padding)) {
    popup.supportPopupOpen = false;
    return;
  }

  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float x = px(cursor.x + l.contentWidth / 2);
  float y = cursor.y;
  centredLine(x, y, kTitle, kTitleScale, true, ui::kBright);
  y = drawCard(l, code, x, y) + l.textGap;
  centredLine(x, y, kScanText, 1.0f, false, ui::kSubtitleGrey);
  y += l.smallGap;
  centredLine(x, y, kAmountText, 1.0f, false, ui::kSubtitleGrey);

  ImGui::SetCursorScreenPos(ImVec2(px(x - l.closeWidth / 2), px(y + l.textGap)));
  const bool closeClicked = ImGui::Button("Close", ImVec2(l.closeWidth, ImGui::GetFrameHeight()));
  ImGui::SetItemDefaultFocus();
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 max(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
  const bool clickedOutside =
      ImGui::IsMouseClicked(0) && !ImGui::IsWindowAppearing() && !ImGui::IsMouseHoveringRect(min, max, false);
  if (closeClicked || im::escapeClosesPopup() || clickedOutside) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace nuvrel::editor
