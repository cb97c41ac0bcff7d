// The plug-in's parameters in the inspector: groups as collapsible sections, each parameter one row
// with a control chosen by the maker's widget property or by its OpenFX type, and every change
// committed as one parameter edit.

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <limits>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/inspector/InspectorText.h"
#include "engine/editor/keys/KeyWriting.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/ofxhost/ParamTree.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kPage = "OfxParamTypePage";
constexpr const char* kGroup = "OfxParamTypeGroup";
constexpr const char* kString = "OfxParamTypeString";

std::string widgetOf(const Param& param) { return param.props.getString("QuenmarkWidget", 0, ""); }

bool colourPanelWidget(const std::string& widget) {
  return widget == "wheel" || widget == "wheelrow" || widget.rfind("master:", 0) == 0;
}

std::vector<Param*> childrenFor(const EffectInstance& instance, const std::string& parent,
                                const ParamPass& pass) {
  if (pass.tree) return pass.tree->childrenOf(parent);
  if (!instance.handle) return {};
  return childrenOf(instance.handle->paramSet, parent);
}

// The rows from `first` that share its line: each but the last asks for no new line after it
// ("OfxParamPropLayoutHint" 2). A group ends the line.
int sharedLineLength(const std::vector<Param*>& rows, std::size_t first) {
  std::size_t last = first;
  while (last + 1 < rows.size() && rows[last + 1]->type != kGroup &&
         rows[last]->props.getInt("OfxParamPropLayoutHint", 0, 0) == 2)
    ++last;
  return int(last - first) + 1;
}

bool bounded(double lo, double hi) { return lo > -1e12 && hi < 1e12 && hi > lo; }

// The reset guard takes no layout room, but as an item of its own it would use up the width set for
// the control it guards.
void guardControl(bool hasDefault, float width) {
  if (!hasDefault) return;
  ui::resetGuard(ImVec2(width, ImGui::GetFrameHeight()));
  ImGui::SetNextItemWidth(width);
}

bool isDefault(const Param& param, const ParamValue& def) {
  if (!param.keys().empty()) return false;
  if (paramStorage(param.type) == 3) return param.text() == def.text;
  return param.values() == def.values;
}

// The typed value field at the right end of the slider just drawn, for tests and drivers.
void noteSliderField(UiPositions& positions, const std::string& name) {
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  positions[name] = {ImVec2(max.x - 0.5f * ui::valueFieldWidth(), 0.5f * (min.y + max.y)),
                     ImGui::GetFrameCount()};
}

}  // namespace

void GraphEditor::drawParamTree(const Node& node, EffectInstance& instance, const std::string& parent,
                                ParamPass& pass) {
  std::vector<Param*> rows;
  for (Param* child : childrenFor(instance, parent, pass))
    if (child->type != kPage && paramShown(node, instance, *child) &&
        (child->type != kGroup || groupHasContent(node, instance, *child, pass)))
      rows.push_back(child);
  int left = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->type == kGroup) {
      left = 0;
      drawParamGroup(node, instance, *rows[i], pass);
      continue;
    }
    const bool joined = left > 1;
    left = joined ? left - 1 : sharedLineLength(rows, i);
    inspector.sharedLine = SharedLine{left > 1 || joined ? left : 0, joined};
    drawParam(node, instance, *rows[i], pass);
    inspector.sharedLine = SharedLine{};
  }
}

bool GraphEditor::paramShown(const Node& node, const EffectInstance& instance, const Param& param) const {
  if (param.props.getInt("OfxParamPropSecret", 0, 0) != 0) return false;
  if (!widgetOf(param).empty()) return true;
  return showWhenOk(node, instance, param);
}

bool GraphEditor::showWhenOk(const Node& node, const EffectInstance& instance, const Param& param) const {
  if (const auto rule = parseShowWhen(param.props.getString("QuenmarkShowWhen", 0, ""))) {
    if (const Param* other = instance.handle ? instance.handle->paramSet.find(rule->param) : nullptr) {
      const std::vector<double> value = other->valueAt(double(currentFrame));
      if (value.empty() || roundToInt(value.front()) != rule->value) return false;
    }
  }
  const std::string needs = param.props.getString("QuenmarkNeedsData", 0, "");
  return needs.empty() || graph.inputEdge(node.id, "data:" + needs) != nullptr;
}

bool GraphEditor::groupHasContent(const Node& node, const EffectInstance& instance, const Param& group,
                                  const ParamPass& pass) const {
  for (const Param* child : childrenFor(instance, group.name, pass)) {
    if (child->type == kPage || !paramShown(node, instance, *child)) continue;
    if (child->type == kGroup ? groupHasContent(node, instance, *child, pass)
                              : !colourPanelWidget(widgetOf(*child)))
      return true;
  }
  return false;
}

void GraphEditor::drawParamGroup(const Node& node, EffectInstance& instance, const Param& group,
                                 ParamPass& pass) {
  const std::string label = group.props.getString("OfxPropLabel", 0, group.name);
  const std::string hint = group.props.getString("OfxParamPropHint", 0, "");
  ImGui::PushID(group.name.c_str());
  ImGui::SetNextItemOpen(inspector.openGroupsRequest || groupOpenByDefault(group),
                         inspector.openGroupsRequest ? ImGuiCond_Always : ImGuiCond_Once);
  const std::string header = label.empty() ? group.name : label + "##header";
  const bool open = ui::collapsingSection(header.c_str());
  noteUiPosition(uiPositions, "group." + group.name);
  if (!hint.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint.c_str());
  if (open) {
    const float indent = 0.7f * ImGui::GetStyle().IndentSpacing;
    ImGui::Indent(indent);
    ImGui::BeginDisabled(group.props.getInt("OfxParamPropEnabled", 0, 1) == 0);
    drawParamTree(node, instance, group.name, pass);
    ImGui::EndDisabled();
    ImGui::Unindent(indent);
    ImGui::Spacing();
  }
  ImGui::PopID();
}

void GraphEditor::drawParam(const Node& node, EffectInstance& instance, Param& param, ParamPass& pass) {
  const std::string widget = widgetOf(param);
  const bool parametric = param.type == "OfxParamTypeParametric";
  if (!widget.empty()) {
    if (widget == "curves" && parametric)
      drawCurvesParam(node, instance, param);
    else if (widget == "huecurves" && parametric)
      drawHueCurvesParam(node, instance, param);
    else if (widget == "avidlut" && param.name == "lutName")
      drawAvidLutParam(node, instance, param);
    else if (widget == "cornermap")
      drawCornerMap(node, instance, param);
    else if (widget == "colorentry")
      drawColorEntry(node, instance, param);
    else if (widget == "qualifier" && !pass.qualifierDrawn) {
      pass.qualifierDrawn = true;
      drawQualifierPanel(node, instance);
    }
    return;
  }

  RowContext row;
  row.label = param.props.getString("OfxPropLabel", 0, param.name);
  row.hint = param.props.getString("OfxParamPropHint", 0, "");
  const bool enabled = param.props.getInt("OfxParamPropEnabled", 0, 1) != 0;
  std::optional<ParamValue> def = param.defaultValue();
  if (param.type == kString && stringMode(param) == "OfxParamStringIsLabel") def.reset();
  row.hasDefault = def.has_value();
  const std::string resetTip = param.type == kString ? "Option / Alt-click: reset to default"
                                                     : "Right-click or Option / Alt-click: reset to default";
  row.tooltip = !def ? row.hint : row.hint.empty() ? resetTip : row.hint + "\n\n" + resetTip;
  row.mask = renderer.instance(node.id) != &instance;
  row.valueKey = (row.mask ? std::string(kMaskPrefix) : std::string()) + param.name;
  row.fieldKey = std::to_string(node.id) + ":" + row.valueKey;
  row.keyed = keyable(param) ? &param : nullptr;

  ImGui::PushID(param.name.c_str());
  ImGui::BeginDisabled(!enabled);
  inspector.lastRow.set = false;
  ParamValue working{param.type, param.valueAt(double(currentFrame)), param.text(), {}};

  bool changed = false;
  const bool drawn = drawParamControl(node, instance, param, row, working, changed);
  if (drawn) {
    if (!row.hint.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", row.hint.c_str());
    const InspectorRow& last = inspector.lastRow;
    if (def && last.set) {
      const ImVec2 min = last.labelStart;
      const ImVec2 max(last.controlRight,
                       std::max(ImGui::GetItemRectMax().y, last.labelStart.y + ImGui::GetFrameHeight()));
      if (ui::resetClicked(min, max, param.type != kString) && !isDefault(param, *def)) {
        working = *def;
        working.keys.clear();
        changed = true;
      }
    }
    if (param.props.getPointer("OfxParamPropInteractV1", 0) != nullptr &&
        param.type != "OfxParamTypeCustom") {
      toControlColumn();
      ui::textMuted("Has its own control that Zelvo can't draw");
    }
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  if (changed) setParam(node, instance, param.name, working);
}

bool GraphEditor::drawParamControl(const Node& node, EffectInstance& instance, Param& param,
                                   const RowContext& row, ParamValue& working, bool& changed) {
  const std::string& type = param.type;
  const std::string anchor = "param." + row.valueKey;
  if (type == "OfxParamTypeChoice") {
    const float width = paramRow(&instance, row.keyed, row.label, row.tooltip);
    guardControl(row.hasDefault, width);
    changed = drawChoiceParam(node, instance, param, row, working);
  } else if (type == "OfxParamTypeBoolean") {
    const float width = paramRow(&instance, row.keyed, row.label, row.tooltip);
    guardControl(row.hasDefault, width);
    bool on = !working.values.empty() && working.values.front() != 0.0;
    if (ui::checkbox("##v", on)) {
      working.values = {on ? 1.0 : 0.0};
      changed = true;
    }
  } else if (type == "OfxParamTypeRGB" || type == "OfxParamTypeRGBA") {
    const float width = paramRow(&instance, row.keyed, row.label, row.tooltip);
    changed = drawColourControl(param, row, width, working);
  } else if (type == "OfxParamTypePushButton") {
    paramRow(nullptr, nullptr, "", row.hint);
    std::string text;
    for (const char* property :
         {"OfxPropLabel", "OfxPropLongLabel", "OfxPropShortLabel", "OfxParamPropScriptName"})
      if (text.empty()) text = param.props.getString(property, 0, "");
    if (text.empty()) text = param.name;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = std::max(ImGui::CalcTextSize(text.c_str()).x + 2.0f * style.FramePadding.x,
                                 6.0f * ImGui::GetFontSize());
    changed = ImGui::Button((text + "###button").c_str(), ImVec2(width, 0.0f));
  } else if (paramStorage(type) == 1 && type != "OfxParamTypeChoice") {
    const float width = paramRow(&instance, row.keyed, row.label, row.tooltip);
    changed = drawIntegerControl(node, param, row, width, working);
  } else if (paramStorage(type) == 2) {
    const float width = paramRow(&instance, row.keyed, row.label, row.tooltip);
    changed = drawDoubleControl(node, instance, param, row, width, working);
  } else if (type == kString) {
    changed = drawStringParam(param, row.label, row.tooltip, working.text);
  } else if (type == "OfxParamTypeStrChoice") {
    const float width = paramRow(nullptr, nullptr, row.label, row.tooltip);
    guardControl(row.hasDefault, width);
    changed = drawStrChoiceParam(param, row, working);
  } else if (type == "OfxParamTypeParametric") {
    paramRow(nullptr, nullptr, row.label, row.hint);
    std::size_t points = 0;
    for (const ParamCurve& curve : param.curves()) points += curve.size();
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%zu curve(s), %zu point(s) (curve editing comes later)", param.curves().size(),
                        points);
  } else if (type == "OfxParamTypeCustom") {
    paramRow(nullptr, nullptr, row.label, row.hint);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", param.props.getPointer("OfxParamPropInteractV1", 0) != nullptr
                                  ? "Has its own control that Zelvo can't draw"
                                  : "(custom, not editable here)");
  } else {
    return false;
  }
  noteUiPosition(uiPositions, anchor);
  // Inside the first field of a control with several, where a drag starts.
  if (const InspectorRow& last = inspector.lastRow; last.set) {
    const float middle = 0.5f * (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y);
    uiPositions[anchor + ".left"] = {ImVec2(last.controlLeft + 8.0f, middle), ImGui::GetFrameCount()};
  }
  return true;
}

bool GraphEditor::drawIntegerControl(const Node& node, const Param& param, const RowContext& row, float width,
                                     ParamValue& working) {
  const int dimension = std::clamp(paramDimension(param.type), 1, 3);
  int v[3] = {0, 0, 0};
  for (int i = 0; i < dimension && std::size_t(i) < working.values.size(); ++i)
    v[i] = roundToInt(working.values[i]);
  const int displayMin = param.props.getInt("OfxParamPropDisplayMin", 0, INT_MIN);
  const int displayMax = param.props.getInt("OfxParamPropDisplayMax", 0, INT_MAX);
  bool changed = false;
  if (dimension == 1 && displayMin >= -999999 && displayMax <= 999999 && displayMax > displayMin) {
    guardControl(row.hasDefault, width);
    changed =
        ui::sliderInt("##v", v[0], displayMin, displayMax, param.props.getInt("OfxParamPropMin", 0, INT_MIN),
                      param.props.getInt("OfxParamPropMax", 0, INT_MAX));
    noteSliderField(uiPositions, "param." + row.valueKey + ".field");
    noteValueField(node.id, row.valueKey, width);
  } else {
    changed = ImGui::DragScalarN("##v", ImGuiDataType_S32, v, dimension, 0.2f);
  }
  if (changed) working.values.assign(v, v + dimension);
  return changed;
}

bool GraphEditor::drawDoubleControl(const Node& node, const EffectInstance& instance, const Param& param,
                                    const RowContext& row, float width, ParamValue& working) {
  const int dimension = std::clamp(paramDimension(param.type), 1, 4);
  double v[4] = {0, 0, 0, 0};
  for (int i = 0; i < dimension && std::size_t(i) < working.values.size(); ++i) v[i] = working.values[i];
  constexpr double kLowest = std::numeric_limits<double>::lowest(),
                   kHighest = std::numeric_limits<double>::max();
  const double hardMin = param.props.getDouble("OfxParamPropMin", 0, kLowest);
  const double hardMax = param.props.getDouble("OfxParamPropMax", 0, kHighest);
  double lo = param.props.getDouble("OfxParamPropDisplayMin", 0, kLowest);
  double hi = param.props.getDouble("OfxParamPropDisplayMax", 0, kHighest);
  if (!bounded(lo, hi)) {
    lo = hardMin;
    hi = hardMax;
  }
  const bool rangeBounded = bounded(lo, hi);
  const float speed = rangeBounded ? float((hi - lo) / 2000.0) : 0.01f;

  const std::string linkName = param.props.getString("QuenmarkLinkedBy", 0, "");
  const Param* link =
      !linkName.empty() && instance.handle ? instance.handle->paramSet.find(linkName) : nullptr;
  std::vector<double> linkValue;
  if (link) linkValue = link->valueAt(double(currentFrame));
  bool changed = false;
  if (dimension == 2 && link && !linkValue.empty() && linkValue.front() != 0.0) {
    const float inner = ImGui::GetStyle().ItemInnerSpacing.x;
    const float field = std::max((width - inner) * 0.5f, 20.0f);
    v[1] = v[0];
    ImGui::BeginGroup();
    ImGui::SetNextItemWidth(field);
    changed = ImGui::DragScalar("##first", ImGuiDataType_Double, &v[0], speed, nullptr, nullptr, "%.3f");
    ImGui::SameLine(0.0f, inner);
    ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(field);
    double y = v[0];
    ImGui::DragScalar("##second", ImGuiDataType_Double, &y, speed, nullptr, nullptr, "%.3f");
    ImGui::EndDisabled();
    ImGui::EndGroup();
    if (changed) v[1] = v[0];
  } else if (dimension == 1 && rangeBounded) {
    guardControl(row.hasDefault, width);
    std::optional<double> reset;
    if (row.hasDefault)
      if (const auto def = param.defaultValue(); def && !def->values.empty()) reset = def->values.front();
    changed = ui::sliderDouble("##v", v[0], lo, hi, hardMin, hardMax, reset);
    noteSliderField(uiPositions, "param." + row.valueKey + ".field");
    noteValueField(node.id, row.valueKey, width);
  } else {
    changed = ImGui::DragScalarN("##v", ImGuiDataType_Double, v, dimension, speed, nullptr, nullptr, "%.3f");
  }
  if (changed) working.values.assign(v, v + dimension);
  return changed;
}

bool GraphEditor::drawColourControl(const Param& param, const RowContext& row, float width,
                                    ParamValue& working) {
  const int dimension = param.type == "OfxParamTypeRGBA" ? 4 : 3;
  float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (int i = 0; i < dimension && std::size_t(i) < working.values.size(); ++i)
    colour[i] = float(working.values[i]);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float fh = ImGui::GetFrameHeight();
  ImGui::BeginGroup();
  ImGui::SetNextItemWidth(std::max(width - fh - style.ItemInnerSpacing.x, 40.0f));
  const ImGuiColorEditFlags flags = ImGuiColorEditFlags_NoPicker | ImGuiColorEditFlags_NoOptions |
                                    ImGuiColorEditFlags_NoSmallPreview | ImGuiColorEditFlags_HDR |
                                    ImGuiColorEditFlags_Float;
  bool changed =
      dimension == 4 ? ImGui::ColorEdit4("##rgb", colour, flags) : ImGui::ColorEdit3("##rgb", colour, flags);
  ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
  if (row.hasDefault) ui::resetGuard(ImVec2(fh, fh));
  changed =
      colorSwatch("##swatch", row.label.c_str(), colour, dimension, inspector.openColorRequest) || changed;
  inspector.openColorRequest = false;
  ImGui::EndGroup();
  if (changed) working.values.assign(colour, colour + dimension);
  return changed;
}

}  // namespace nuvrel::editor
