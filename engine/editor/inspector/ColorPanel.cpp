// Colour parameters' own controls: the tint wheels of the colour panel with their sliders, the
// full colour entry (picker, RGB / HSV / Hex fields, swatch) and the swatch with its picker popup.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/inspector/InspectorText.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Widgets.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kResetTip = "Right-click or Option / Alt-click: reset to default";
constexpr double kPi = 3.14159265358979323846;

std::string widgetOf(const Param& param) { return param.props.getString("QuenmarkWidget", 0, ""); }

std::vector<double> defaults(const Param& param, std::size_t count) {
  std::vector<double> values = param.props.getDoubles("OfxParamPropDefault");
  values.resize(count, 0.0);
  return values;
}

ImU32 rimColour(double angle) {
  const auto channel = [&](double offset) { return int(255.0 * (0.45 * std::cos(angle - offset) + 0.5)); };
  return IM_COL32(channel(0.0), channel(2.0 * kPi / 3.0), channel(4.0 * kPi / 3.0), 255);
}

void drawWheel(ImDrawList* list, ImVec2 c, float r, double x, double y) {
  const ImU32 grey = IM_COL32(128, 128, 128, 255);
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  list->PrimReserve(72 * 3, 72 * 3);
  for (int i = 0; i < 72; ++i) {
    const double a0 = double(i) * 5.0 * kPi / 180.0, a1 = double(i + 1) * 5.0 * kPi / 180.0;
    const ImVec2 p0(c.x + float(std::cos(a0)) * r, c.y - float(std::sin(a0)) * r);
    const ImVec2 p1(c.x + float(std::cos(a1)) * r, c.y - float(std::sin(a1)) * r);
    const ImDrawIdx base = ImDrawIdx(list->_VtxCurrentIdx);
    list->PrimWriteVtx(c, uv, grey);
    list->PrimWriteVtx(p0, uv, rimColour(a0));
    list->PrimWriteVtx(p1, uv, rimColour(a1));
    list->PrimWriteIdx(base);
    list->PrimWriteIdx(ImDrawIdx(base + 1));
    list->PrimWriteIdx(ImDrawIdx(base + 2));
  }
  list->AddCircle(c, r, IM_COL32(20, 20, 24, 255), 64, 2.0f);
  const ImU32 hair = IM_COL32(40, 40, 40, 200);
  list->AddLine(ImVec2(c.x - 6, c.y), ImVec2(c.x + 6, c.y), hair, 1.0f);
  list->AddLine(ImVec2(c.x, c.y - 6), ImVec2(c.x, c.y + 6), hair, 1.0f);
  const ImVec2 marker(c.x + float(x) * r, c.y - float(y) * r);
  list->AddCircleFilled(marker, 6.0f, IM_COL32(0, 0, 0, 160));
  list->AddCircle(marker, 6.0f, IM_COL32(255, 255, 255, 255), 0, 2.0f);
}

}  // namespace

// A master or row slider; `resetFrom` is where its reset area starts.
static bool colourSlider(const Param& p, double time, const char* id, ImVec2 resetFrom, double& v) {
  const std::vector<double> now = p.valueAt(time);
  v = now.empty() ? 0.0 : now.front();
  const double def = p.props.getDouble("OfxParamPropDefault", 0, 0.0);
  const ImVec2 q = ImGui::GetCursorScreenPos();
  const float w = ImGui::CalcItemWidth(), h = ImGui::GetFrameHeight();
  ImGui::PushID(id);
  ui::resetGuard(ImVec2(w, h));
  ImGui::PopID();
  ImGui::SetNextItemWidth(w);
  bool changed =
      ui::sliderDouble(id, v, p.props.getDouble("OfxParamPropDisplayMin", 0, 0.0),
                       p.props.getDouble("OfxParamPropDisplayMax", 0, 1.0),
                       p.props.getDouble("OfxParamPropMin", 0, std::numeric_limits<double>::lowest()),
                       p.props.getDouble("OfxParamPropMax", 0, std::numeric_limits<double>::max()), def);
  ImGui::PushID(id);
  if (ui::resetClicked(resetFrom, ImVec2(q.x + w, q.y + h), true) && (v != def || !p.keys().empty())) {
    v = def;
    changed = true;
  }
  ImGui::PopID();
  return changed;
}

void GraphEditor::drawColorPanel(const Node& node, EffectInstance& instance) {
  if (!instance.handle) return;
  const auto& params = instance.handle->paramSet.params;
  std::vector<Param*> wheels;
  for (const auto& p : params)
    if (widgetOf(*p) == "wheel") wheels.push_back(p.get());
  if (wheels.empty()) return;

  const double t = double(currentFrame);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float available = ImGui::GetContentRegionAvail().x;
  const float n = float(wheels.size());
  const float w = std::max((available - (n - 1.0f) * style.ItemSpacing.x) / n, 90.0f);
  const float r = std::min(w / 2.0f - 6.0f, 80.0f);
  const float fh = ImGui::GetFrameHeight();
  ui::sectionTitle("Color wheels");
  const float top = ImGui::GetCursorPosY();

  for (std::size_t i = 0; i < wheels.size(); ++i) {
    Param& wheel = *wheels[i];
    if (i > 0) {
      ImGui::SameLine();
      ImGui::SetCursorPosY(top);
    }
    ImGui::BeginGroup();
    ImGui::PushID(wheel.name.c_str());
    const float columnX = ImGui::GetCursorPosX();
    const std::string label = wheel.props.getString("OfxPropLabel", 0, wheel.name);
    ImGui::SetCursorPosX(columnX + (w - ImGui::CalcTextSize(label.c_str()).x) / 2.0f);
    ImGui::AlignTextToFramePadding();
    ui::textColored(ui::kSubtitleGrey, label.c_str());
    ImGui::SetCursorPosX(columnX);

    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 size(w, 2.0f * r + 4.0f);
    ui::resetGuard(size);
    ImGui::InvisibleButton("##wheel", size);
    noteUiPosition(uiPositions, "wheel." + wheel.name);
    const ImVec2 c(p.x + w / 2.0f, p.y + r + 2.0f);
    std::vector<double> v = wheel.valueAt(t);
    v.resize(2, 0.0);
    double x = v[0], y = v[1];
    const bool doubleClicked = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    if (ImGui::IsItemActive() && !doubleClicked) {
      const ImVec2 mouse = ImGui::GetIO().MousePos;
      double dx = (mouse.x - c.x) / r, dy = -(mouse.y - c.y) / r;
      const double length = std::hypot(dx, dy);
      if (length > 1.0) {
        dx /= length;
        dy /= length;
      }
      x = dx;
      y = dy;
      if (x != v[0] || y != v[1])
        setParam(node, instance, wheel.name, ParamValue{wheel.type, {x, y}, "", {}});
    }
    const bool hovered = ImGui::IsItemHovered();
    if ((hovered && doubleClicked) || ui::resetClicked(p, ImVec2(p.x + size.x, p.y + size.y), true)) {
      const std::vector<double> d = defaults(wheel, 2);
      x = d[0];
      y = d[1];
      setParam(node, instance, wheel.name, ParamValue{wheel.type, d, "", {}});
    }
    if (hovered) ImGui::SetTooltip("Drag to tint. Double-click, right-click or Option / Alt-click: reset");
    drawWheel(ImGui::GetWindowDrawList(), c, r, x, y);

    const std::string masterWidget = "master:" + wheel.name;
    for (const auto& master : params) {
      if (widgetOf(*master) != masterWidget) continue;
      keyButton(instance, {&wheel, master.get()});
      ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
      const float sliderWidth =
          std::max(w - (0.75f * fh + 2.0f * 0.45f * fh) - style.ItemInnerSpacing.x, 30.0f);
      ImGui::SetNextItemWidth(sliderWidth);
      double value = 0.0;
      if (colourSlider(*master, t, "##master", ImGui::GetCursorScreenPos(), value))
        setParam(node, instance, master->name, ParamValue{master->type, {value}, "", {}});
      noteUiPosition(uiPositions, "master." + master->name);
      noteValueField(node.id, master->name, sliderWidth);
    }
    ImGui::PopID();
    ImGui::EndGroup();
  }

  bool first = true;
  for (const auto& row : params) {
    if (widgetOf(*row) != "wheelrow" || row->props.getInt("OfxParamPropSecret", 0, 0) != 0) continue;
    if (first) ImGui::Spacing();
    first = false;
    ImGui::PushID(row->name.c_str());
    const std::string hint = row->props.getString("OfxParamPropHint", 0, "");
    const std::string tip = hint.empty() ? std::string(kResetTip) : hint + "\n\n" + kResetTip;
    const std::string label = row->props.getString("OfxPropLabel", 0, row->name);
    const float width = paramRow(&instance, row.get(), label, tip);
    double value = 0.0;
    if (colourSlider(*row, t, "##row", inspector.lastRow.labelStart, value))
      setParam(node, instance, row->name, ParamValue{row->type, {value}, "", {}});
    noteUiPosition(uiPositions, "param." + row->name);
    noteValueField(node.id, row->name, width);
    if (!hint.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint.c_str());
    ImGui::PopID();
  }
  ImGui::Separator();
}

void GraphEditor::drawColorEntry(const Node& node, EffectInstance& instance, const Param& param) {
  std::vector<double> now = param.valueAt(double(currentFrame));
  now.resize(3, 0.0);
  float rgb[3] = {float(now[0]), float(now[1]), float(now[2])};
  const float asRead[3] = {rgb[0], rgb[1], rgb[2]};
  ImGui::PushID(param.name.c_str());
  const std::string label = param.props.getString("OfxPropLabel", 0, param.name);
  ui::sectionTitle(label.c_str());
  const ImGuiStyle& style = ImGui::GetStyle();
  const float W = std::min(ImGui::GetContentRegionAvail().x, 280.0f);

  ImGui::SetNextItemWidth(W);
  ImGui::ColorPicker3("##picker", rgb,
                      ImGuiColorEditFlags_PickerHueWheel | ImGuiColorEditFlags_Float |
                          ImGuiColorEditFlags_NoSidePreview | ImGuiColorEditFlags_NoInputs |
                          ImGuiColorEditFlags_NoOptions);
  bool reset = false;
  ImGui::PushID("picker");
  reset = ui::resetClicked(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true);
  ImGui::PopID();

  if (Param* found = instance.handle ? instance.handle->paramSet.find(param.name) : nullptr) {
    keyButton(instance, {found});
    ImGui::SameLine();
  }
  int& mode = inspector.colorEntryMode;
  ImGui::RadioButton("RGB", &mode, 0);
  noteUiPosition(uiPositions, "colorentry.rgb");
  ImGui::SameLine();
  ImGui::RadioButton("HSV", &mode, 1);
  noteUiPosition(uiPositions, "colorentry.hsv");
  ImGui::SameLine();
  ImGui::RadioButton("Hex", &mode, 2);
  noteUiPosition(uiPositions, "colorentry.hex");
  ImGui::SameLine();
  colorSwatch("##swatch", label.c_str(), rgb, 3, false);

  const ImVec2 R = ImGui::GetCursorScreenPos();
  if (mode == 0) {
    ImGui::SetNextItemWidth(W);
    ImGui::ColorEdit3("##rgb", rgb,
                      ImGuiColorEditFlags_Float | ImGuiColorEditFlags_DisplayRGB | ImGuiColorEditFlags_HDR |
                          ImGuiColorEditFlags_NoSmallPreview | ImGuiColorEditFlags_NoOptions |
                          ImGuiColorEditFlags_NoPicker);
  } else if (mode == 1) {
    float h = 0, s = 0, v = 0;
    ImGui::ColorConvertRGBtoHSV(rgb[0], rgb[1], rgb[2], h, s, v);
    float hsv[3] = {h * 360.0f, s * 100.0f, v * 100.0f};
    const char* formats[3] = {"H %.1f deg", "S %.1f%%", "V %.1f%%"};
    const float speeds[3] = {0.5f, 0.25f, 0.25f};
    const float maxima[3] = {360.0f, 100.0f, 1000.0f};
    const float fieldWidth = (W - 2.0f * style.ItemSpacing.x) / 3.0f;
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) ImGui::SameLine();
      ImGui::SetNextItemWidth(fieldWidth);
      const std::string id = "##hsv" + std::to_string(i);
      changed = ImGui::DragFloat(id.c_str(), &hsv[i], speeds[i], 0.0f, maxima[i], formats[i],
                                 ImGuiSliderFlags_AlwaysClamp) ||
                changed;
      noteUiPosition(uiPositions, "colorentry.hsv" + std::to_string(i));
    }
    if (changed)
      ImGui::ColorConvertHSVtoRGB(std::fmod(hsv[0], 360.0f) / 360.0f, hsv[1] / 100.0f, hsv[2] / 100.0f,
                                  rgb[0], rgb[1], rgb[2]);
  } else {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s", colorHexText({rgb[0], rgb[1], rgb[2]}).c_str());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("#");
    ImGui::SameLine(0.0f, 2.0f);
    ImGui::SetNextItemWidth(std::max(W - ImGui::CalcTextSize("#").x - 2.0f, 60.0f));
    if (ImGui::InputText("##hex", hex, sizeof hex,
                         ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase |
                             ImGuiInputTextFlags_AutoSelectAll))
      if (const auto typed = colorFromHex(hex)) std::copy(typed->begin(), typed->end(), rgb);
    noteUiPosition(uiPositions, "colorentry.hexfield");
    if (ImGui::IsItemActive()) inspector.textFieldActive = true;
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Six hex digits, e.g. FF8800 (8-bit; values above 1 are clipped)\n%s", kResetTip);
  }
  ImGui::PushID("numbers");
  reset = ui::resetClicked(R, ImVec2(R.x + W, ImGui::GetItemRectMax().y), true) || reset;
  ImGui::PopID();

  bool write = false;
  if (reset) {
    const std::vector<double> d = defaults(param, 3);
    for (int i = 0; i < 3; ++i) rgb[i] = float(d[std::size_t(i)]);
    write = !param.keys().empty() || !std::equal(rgb, rgb + 3, asRead);
  } else {
    write = !std::equal(rgb, rgb + 3, asRead);
  }
  if (write)
    setParam(node, instance, param.name, ParamValue{"OfxParamTypeRGB", {rgb[0], rgb[1], rgb[2]}, "", {}});
  ImGui::PopID();
}

bool GraphEditor::colorSwatch(const char* id, const char* label, float* colour, int components,
                              bool openNow) {
  const float h = ImGui::GetFrameHeight();
  const ImVec4 shown(colour[0], colour[1], colour[2], components == 4 ? colour[3] : 1.0f);
  const bool clicked = ImGui::ColorButton(
      id, shown, ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_AlphaPreviewHalf, ImVec2(h, h));
  ImGui::PushID(id);
  if (clicked || openNow) {
    ImGui::OpenPopup("##colorpicker");
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + 2.0f));
  }
  bool changed = false;
  if (ImGui::BeginPopup("##colorpicker")) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    const float x =
        std::max(ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x - h, ImGui::GetCursorPosX());
    ImGui::SetCursorPosX(x);
    if (closeButton("##close")) ImGui::CloseCurrentPopup();
    ImGui::SetNextItemWidth(15.0f * ImGui::GetTextLineHeight());
    if (components == 4)
      changed = ImGui::ColorPicker4("##picker", colour,
                                    ImGuiColorEditFlags_Float | ImGuiColorEditFlags_AlphaBar |
                                        ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoOptions);
    else
      changed = ImGui::ColorPicker3(
          "##picker", colour,
          ImGuiColorEditFlags_Float | ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoOptions);
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return changed;
}

bool GraphEditor::closeButton(const char* id) {
  const float h = ImGui::GetFrameHeight();
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(h, h));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const ImVec2 centre(0.5f * (min.x + max.x), 0.5f * (min.y + max.y));
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (ImGui::IsItemHovered()) {
    list->AddRectFilled(
        min, max, ImGui::GetColorU32(ImGui::IsItemActive() ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
        ImGui::GetStyle().FrameRounding);
    ui::drawIcon(list, ui::Icon::Close, centre, ImGui::GetTextLineHeight(), ui::kBright);
    ImGui::SetTooltip("Close");
  } else {
    ui::drawIcon(list, ui::Icon::Close, centre, ImGui::GetTextLineHeight(), ui::kMutedGrey);
  }
  return clicked;
}

}  // namespace nuvrel::editor
