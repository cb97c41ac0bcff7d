// The keyframe panel under the graph: a ruler over the clip, a header line per effect node and a
// row per keyed setting, with every key a marker the user selects, drags, eases and deletes. The
// panel keeps no keys of its own: every frame it reads them afresh and writes each change at once.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/keys/KeyRows.h"
#include "engine/editor/keys/KeySelection.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/model/RotoShapeText.h"

namespace nuvrel::editor {

namespace {

constexpr ImU32 kAccent = IM_COL32(45, 140, 235, 255);
constexpr ImU32 kGrey = IM_COL32(152, 152, 152, 255);
constexpr ImU32 kKeyOrange = IM_COL32(255, 170, 40, 255);
constexpr const char* kFilterItems[] = {"All", "Selected Node Only"};

ImU32 withAlpha(ImU32 colour, int alpha) { return (colour & 0x00FFFFFFu) | (ImU32(alpha) << 24); }

bool isEffect(const Node& node) { return node.kind != NodeKind::Input && node.kind != NodeKind::Output; }

// A hint in the rows list, wrapped at the panel's edge: a narrow panel still shows all of it.
void hint(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// Where times sit on the track, computed once a frame.
struct TrackLayout {
  float left = 0, top = 0, labelWidth = 0, rulerWidth = 0, inner = 0, x0 = 0;
  int last = 0;

  float x(double t) const { return last == 0 ? x0 : x0 + float(t / last) * inner; }
  int frameAt(float screenX) const {
    if (last == 0) return 0;
    // The pointer may be nowhere (ImGui puts it at -FLT_MAX): clamp before turning it into a frame.
    const double f = std::round(double(screenX - x0) / inner * last);
    return f >= 0 ? int(std::min(f, double(last))) : 0;
  }
};

// The interaction of one frame of the rows list.
struct RowsFrame {
  std::vector<std::pair<KeyRef, ImVec2>> visibleKeys;
  bool keyHovered = false;
  bool trackHovered = false;
  bool rightClicked = false;
  int line = 0;
};

// One frame of the panel over the editor: where times sit on the track and what the rows list
// saw under the pointer.
class KeyPanel {
 public:
  explicit KeyPanel(GraphEditor& editor) : ed(editor) {}
  void draw();

 private:
  void topLine(const std::vector<double>& times);
  void ruler();
  void pruneSelection();
  void nodeLines(std::uint32_t id);
  void rowLine(std::uint32_t node, const KeyRow& row, bool highlight);
  bool keyMarker(std::uint32_t node, const KeyRow& row, double t, bool editable, float y, bool& underPointer);
  bool keyInput(const KeyRef& ref, const KeyRow& row, bool selected);
  void addKeyOnRow(std::uint32_t node, const KeyRow& row, int f);
  void marquee();

  GraphEditor& ed;
  TrackLayout lay;
  RowsFrame frame;
};

// ---- top line: arrows, frame label, ruler

void KeyPanel::topLine(const std::vector<double>& times) {
  const float fh = ImGui::GetFrameHeight();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::SetCursorScreenPos({lay.left, lay.top});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  const char* filterText = ed.keyFilter ? "the selected node's" : "any node's";
  auto arrow = [&](int direction) {
    const int target = ed.keyFrameFrom(times, ed.currentFrame, direction, lay.last);
    ImGui::BeginDisabled(target < 0);
    const bool clicked =
        ui::keyArrowButton(direction < 0 ? "##panelKeyPrev" : "##panelKeyNext", direction, {0.675f * fh, fh});
    ImGui::EndDisabled();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImVec2 centre{(min.x + max.x) / 2, (min.y + max.y) / 2};
    ed.keyState.keyArrowPositions[{"#keyframe-window", direction}] = {centre, ImGui::GetFrameCount()};
    noteUiPosition(ed.uiPositions, direction < 0 ? "keys.prev" : "keys.next");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      if (target >= 0)
        ImGui::SetTooltip("%s key (%s): frame %d", direction < 0 ? "Previous" : "Next", filterText, target);
      else
        ImGui::SetTooltip("No key (%s) %s this frame", filterText, direction < 0 ? "before" : "after");
    }
    if (clicked && target >= 0) ed.setFrame(target);
  };
  arrow(-1);
  ImGui::SameLine(0, 0);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", std::max(lay.last, 10));
  const float labelWidth =
      ImGui::CalcTextSize(("Frame " + std::string(std::char_traits<char>::length(digits), '0')).c_str()).x +
      style.ItemInnerSpacing.x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({labelWidth, fh});
  char frameText[32];
  std::snprintf(frameText, sizeof frameText, "Frame %d", ed.currentFrame);
  ImGui::GetWindowDrawList()->AddText({at.x, at.y + style.FramePadding.y},
                                      ImGui::GetColorU32(ImGuiCol_TextDisabled), frameText);
  ImGui::SameLine(0, 0);
  arrow(1);
  ImGui::PopStyleVar();
  ruler();
}

void KeyPanel::ruler() {
  const float fh = ImGui::GetFrameHeight(), lh = ImGui::GetTextLineHeight();
  const float rx = lay.left + lay.labelWidth;
  ImGui::SetCursorScreenPos({rx, lay.top});
  ImGui::InvisibleButton("##ruler", {lay.rulerWidth, fh});
  noteUiPosition(ed.uiPositions, "keys.ruler");
  const int under = lay.frameAt(ImGui::GetIO().MousePos.x);
  if (ImGui::IsItemActive()) {
    ed.setFrame(under);
  } else if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Frame %d (%.0f%% of the effect)\nClick or drag to go there", under,
                      lay.last == 0 ? 0.0 : 100.0 * under / lay.last);
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled({rx, lay.top}, {rx + lay.rulerWidth, lay.top + fh}, IM_COL32(43, 43, 43, 255), 3.0f);
  int step = 1;
  if (lay.last > 0) {
    step = 5000;
    for (const int s : {1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 5000})
      if (s * lay.inner / lay.last >= 5 * lh) {
        step = s;
        break;
      }
  }
  for (int k = 0; k <= lay.last; k += step) {
    const float x = std::floor(lay.x(k)) + 0.5f;
    list->AddLine({x, lay.top + 0.6f * fh}, {x, lay.top + fh}, kGrey);
    char number[16];
    std::snprintf(number, sizeof number, "%d", k);
    list->AddText({x + 3, lay.top + (0.6f * fh - lh) / 2 + 1}, kGrey, number);
  }
  const float cx = lay.x(ed.currentFrame);
  list->AddTriangleFilled({cx - 5, lay.top + fh - 7}, {cx + 5, lay.top + fh - 7}, {cx, lay.top + fh},
                          kAccent);
}

// ---- the panel

void KeyPanel::draw() {
  const float fh = ImGui::GetFrameHeight(), lh = ImGui::GetTextLineHeight();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 topLeft = ImGui::GetCursorScreenPos();
  lay.left = topLeft.x;
  lay.top = topLeft.y;
  lay.last = ed.lastFrame();
  const float avail = ImGui::GetContentRegionAvail().x;
  lay.labelWidth = std::min(0.35f * avail, 13 * lh);
  const float track = avail - lay.labelWidth - (ed.keyState.keyRowsScrollbar ? style.ScrollbarSize : 0.0f) -
                      style.ItemSpacing.x;
  lay.rulerWidth = std::max(track, 60.0f);
  lay.inner = std::max(lay.rulerWidth - fh, 20.0f);
  lay.x0 = lay.left + lay.labelWidth + fh / 2;

  const std::vector<double> times =
      ed.keyFilter ? (ed.selectedNode ? ed.keyTimes(ed.selectedNode) : std::vector<double>{})
                   : ed.keyTimes(0);
  topLine(times);

  ImGui::SetCursorScreenPos({lay.left, lay.top + fh + style.ItemSpacing.y});
  if (ImGui::BeginChild("##keyrows", {0, 0}, false, 0)) {
    const ImVec2 childMin = ImGui::GetWindowPos();
    const ImVec2 childMax{childMin.x + ImGui::GetWindowWidth(), childMin.y + ImGui::GetWindowHeight()};
    const float cx = std::floor(lay.x(ed.currentFrame)) + 0.5f;
    ImGui::GetWindowDrawList()->AddLine({cx, childMin.y}, {cx, childMax.y}, withAlpha(kAccent, 170));
    pruneSelection();
    bool anyNode = false;
    for (std::size_t i = 0; i < ed.graph.nodes.size(); ++i) {
      const Node& node = ed.graph.nodes[i];
      if (!isEffect(node) || (ed.keyFilter && node.id != ed.selectedNode)) continue;
      anyNode = true;
      nodeLines(node.id);
    }
    if (!anyNode) {
      hint(ed.keyFilter
               ? "Select a node to see its keyframes."
               : "Add a node to the graph, then key its settings with the diamonds in the inspector.");
    }
    marquee();
    ed.keyState.keyRowsScrollbar = ImGui::GetScrollMaxY() > 0;
    if (frame.rightClicked) ImGui::OpenPopup("##keymenu");
    ed.drawKeyMenu();
  }
  ImGui::EndChild();
  ed.handleKeyframeKeys();
}

void KeyPanel::pruneSelection() {
  const KeyEditContext ctx = ed.keyContext();
  std::map<std::uint32_t, std::optional<RotoShape>> shapes;
  for (auto it = ed.keyState.selectedKeys.begin(); it != ed.keyState.selectedKeys.end();) {
    const KeyRef& ref = *it;
    bool valid = !(ed.keyFilter && ref.node != ed.selectedNode) && ed.graph.findNode(ref.node);
    std::string name;
    EffectInstance* instance = valid ? editor::keyRowInstance(ctx, ref.node, ref.row, &name) : nullptr;
    if (!instance) {
      valid = false;
    } else if (ref.row == kShapeRow) {
      auto shape = shapes.find(ref.node);
      if (shape == shapes.end()) shape = shapes.emplace(ref.node, shapeOf(instance)).first;
      valid = shape->second && shape->second->animated && shape->second->keyedAt(ref.time);
    } else {
      const Param* param = findParam(*instance, name);
      valid = param && param->keys().count(ref.time);
    }
    it = valid ? std::next(it) : ed.keyState.selectedKeys.erase(it);
  }
}

void KeyPanel::nodeLines(std::uint32_t id) {
  const float fh = ImGui::GetFrameHeight(), lh = ImGui::GetTextLineHeight();
  const ImGuiStyle& style = ImGui::GetStyle();
  const Node& node = *ed.graph.findNode(id);
  std::vector<KeyRow> rows = keyRowsOf(ed.keyContext(), node);
  const bool highlight = !ed.keyFilter && id == ed.selectedNode;
  ImGui::PushID(int(id));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float childLeft = ImGui::GetWindowPos().x, childRight = childLeft + ImGui::GetWindowWidth();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled({childLeft, at.y}, {childRight, at.y + fh},
                      highlight ? withAlpha(kAccent, 46) : IM_COL32(255, 255, 255, 12), 2.0f);
  if (highlight) {
    const float bar = std::round(3 * ImGui::GetIO().FontGlobalScale);
    list->AddRectFilled({childLeft, at.y}, {childLeft + bar, at.y + fh}, kAccent, 2.0f,
                        ImDrawFlags_RoundCornersLeft);
  }
  const std::string label = ed.nodeLabel(node);
  ImGui::SetNextItemOpen(true, ImGuiCond_Once);
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  ImGui::PushClipRect({lay.left, at.y}, {lay.left + lay.labelWidth - 6, at.y + fh}, true);
  bool open = false;
  {
    ui::BoldScope bold;
    open = ImGui::TreeNodeEx("##node", ImGuiTreeNodeFlags_None, "%s", label.c_str());
  }
  ImGui::PopClipRect();
  ImGui::PopStyleColor();
  const float itemLeft = ImGui::GetItemRectMin().x, itemRight = ImGui::GetItemRectMax().x;
  if (ImGui::IsItemClicked()) ed.pendingSelect = id;
  noteUiPosition(ed.uiPositions, "keys.node." + std::to_string(id));
  ui::drawChevron(list, {itemLeft + style.FramePadding.x + lh / 2, at.y + fh / 2}, 0.35f * lh, open, kGrey);
  {
    ui::BoldScope bold;
    list->PushClipRect({lay.left, at.y}, {lay.left + lay.labelWidth - 6, at.y + fh}, true);
    list->AddText({itemLeft + lh + 2 * style.FramePadding.x, at.y + (fh - lh) / 2},
                  highlight ? IM_COL32(110, 178, 245, 255) : IM_COL32(214, 214, 214, 255), label.c_str());
    list->PopClipRect();
  }
  if (!rows.empty()) {
    const std::string count = std::to_string(rows.size());
    const float countX = itemRight + style.ItemInnerSpacing.x;
    if (countX + ImGui::CalcTextSize(count.c_str()).x <= lay.left + lay.labelWidth)
      list->AddText({countX, at.y + style.FramePadding.y}, kGrey, count.c_str());
    for (const KeyRow& row : rows)
      for (const auto& key : row.keys) {
        auto ease = row.eases.find(key.first);
        ed.drawKeyMarker(list, {lay.x(key.first), at.y + fh / 2}, 0.18f * fh, IM_COL32(130, 130, 130, 200),
                         ease == row.eases.end() ? 0 : ease->second);
      }
  }
  ++frame.line;
  if (open) {
    if (rows.empty()) hint("No keyframes. Click the diamond next to a setting in the inspector, or press '.");
    for (const KeyRow& row : rows) rowLine(id, row, highlight);
    ImGui::TreePop();
  } else {
    for (auto it = ed.keyState.selectedKeys.begin(); it != ed.keyState.selectedKeys.end();)
      it = it->node == id ? ed.keyState.selectedKeys.erase(it) : std::next(it);
  }
  ImGui::PopID();
}

void KeyPanel::rowLine(std::uint32_t node, const KeyRow& row, bool highlight) {
  const float fh = ImGui::GetFrameHeight();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushID(row.key.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float childLeft = ImGui::GetWindowPos().x, childRight = childLeft + ImGui::GetWindowWidth();
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (frame.line % 2 == 0)
    list->AddRectFilled({childLeft, at.y}, {childRight, at.y + fh}, IM_COL32(255, 255, 255, 5));
  if (highlight) list->AddRectFilled({childLeft, at.y}, {childRight, at.y + fh}, withAlpha(kAccent, 13));
  list->PushClipRect({lay.left, at.y}, {lay.left + lay.labelWidth - 6, at.y + fh}, true);
  list->AddText({at.x + style.IndentSpacing, at.y + style.FramePadding.y}, ImGui::GetColorU32(ImGuiCol_Text),
                row.label.c_str());
  list->PopClipRect();

  const bool editable = row.instance && (row.param || row.shape);
  ImGui::SetCursorScreenPos({lay.left + lay.labelWidth, at.y});
  ImGui::InvisibleButton("##row", {lay.rulerWidth, fh});
  ImGui::SetItemAllowOverlap();
  const bool rowHovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped);
  if (rowHovered) frame.trackHovered = true;
  noteUiPosition(ed.uiPositions, "keys.row." + std::to_string(node) + "." + row.key);

  bool keyUnderPointer = false;
  for (const auto& key : row.keys)
    if (keyMarker(node, row, key.first, editable, at.y, keyUnderPointer)) break;

  if (editable && rowHovered && !keyUnderPointer && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
    addKeyOnRow(node, row, lay.frameAt(ImGui::GetIO().MousePos.x));

  ImGui::SetCursorScreenPos({at.x, at.y + fh});
  ImGui::Dummy({lay.labelWidth + lay.rulerWidth, 0});
  ++frame.line;
  ImGui::PopID();
}

bool KeyPanel::keyMarker(std::uint32_t node, const KeyRow& row, double t, bool editable, float y,
                         bool& underPointer) {
  const float fh = ImGui::GetFrameHeight();
  const KeyRef ref{node, row.key, t};
  const bool selected = ed.keyState.selectedKeys.count(ref) > 0;
  const KeyDrag& drag = ed.keyState.keyDrag;
  double shown = t;
  if (drag.held == ref)
    shown = drag.target;
  else if (selected && drag.moveAll)
    shown = t + (drag.target - drag.held.time);
  const float xd = lay.x(shown);
  ImGui::PushID(reinterpret_cast<const char*>(&t), reinterpret_cast<const char*>(&t) + sizeof t);
  ImGui::SetCursorScreenPos({xd - 0.35f * fh, y});
  ImGui::InvisibleButton("##k", {0.7f * fh, fh},
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  noteUiPosition(ed.uiPositions, keyAnchor(node, row.key, t));
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  if (hovered) underPointer = true;
  if (editable && (hovered || active)) frame.keyHovered = true;
  auto easeIt = row.eases.find(t);
  const int ease = easeIt == row.eases.end() ? 0 : easeIt->second;
  const float radius = (hovered || active ? 0.32f : 0.27f) * fh;
  const ImU32 colour = selected ? IM_COL32(74, 160, 242, 255)
                       : hovered || active || std::abs(t - ed.currentFrame) < 0.5
                           ? kKeyOrange
                           : withAlpha(kKeyOrange, 200);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 centre{xd, y + fh / 2};
  ed.drawKeyMarker(list, centre, radius, colour, ease);
  if (selected) list->AddCircle(centre, radius + 3, IM_COL32(255, 255, 255, 255), 20, 1.5f);
  bool stop = false;
  if (editable) {
    frame.visibleKeys.emplace_back(ref, centre);
    stop = keyInput(ref, row, selected);
    if (hovered && !active && !ed.keyState.keyMarquee.active)
      ImGui::SetTooltip(
          "Frame %.0f (%.0f%%), %s\nClick: go there and select it (Shift: add to the selection). Drag: move "
          "it (a "
          "selected key: every selected key).\nRight-click: ease in / out, or delete it (a selected key: "
          "every "
          "selected key).",
          t, lay.last == 0 ? 0.0 : 100.0 * t / lay.last, keyEaseName(ease).c_str());
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
      ed.keyState.keyMenuKey = ref;
      frame.rightClicked = true;
    }
  }
  ImGui::PopID();
  return stop;
}

// Press, drag and release of one key; true when the row changed under the panel's feet.
bool KeyPanel::keyInput(const KeyRef& ref, const KeyRow& row, bool selected) {
  KeyDrag& drag = ed.keyState.keyDrag;
  if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    drag = {ref, ref.time, selected && ed.keyState.selectedKeys.size() >= 2};
    return false;
  }
  if (ImGui::IsItemActive() && drag.held == ref) drag.target = lay.frameAt(ImGui::GetIO().MousePos.x);
  if (!ImGui::IsItemDeactivated() || !(drag.held == ref)) return false;
  const double target = drag.target;
  const bool moveAll = drag.moveAll;
  drag = KeyDrag{};
  const double delta = target - ref.time;
  if (std::abs(delta) < 0.5) {
    if (!ImGui::GetIO().KeyShift)
      ed.keyState.selectedKeys = {ref};
    else if (!ed.keyState.selectedKeys.erase(ref))
      ed.keyState.selectedKeys.insert(ref);
    ed.setFrame(int(std::round(ref.time)));
    ed.pendingSelect = ref.node;
    return false;
  }
  if (moveAll) {
    ed.moveSelectedKeys(delta);
    return true;
  }
  if (hasKeyNear(row.keys, target)) return false;
  if (row.shape) {
    std::optional<RotoShape> shape = shapeOf(row.instance);
    if (shape && shape->moveKey(ref.time, target))
      ed.keyContext().writeShape(ref.node, *row.instance, *shape);
  } else {
    KeyMap keys = row.param->keys();
    EaseMap eases;
    for (const auto& entry : keys) eases[entry.first] = row.param->easeAt(entry.first);
    keys.erase(ref.time);
    eases.erase(ref.time);
    keys[target] = row.param->keys().at(ref.time);
    eases[target] = row.param->easeAt(ref.time);
    ed.setKeys(*row.instance, *row.param, keys, &eases);
  }
  ed.keyState.selectedKeys = {KeyRef{ref.node, ref.row, target}};
  return true;
}

void KeyPanel::addKeyOnRow(std::uint32_t node, const KeyRow& row, int f) {
  if (hasKeyNear(row.keys, f)) return;
  if (row.shape) {
    std::optional<RotoShape> shape = shapeOf(row.instance);
    if (!shape) return;
    if (shape->animated)
      shape->set(f, shape->at(f));
    else
      shape->toggleKey(f);
    ed.keyContext().writeShape(node, *row.instance, *shape);
    return;
  }
  KeyMap keys = row.param->keys();
  keys[f] = row.param->valueAt(f);
  ed.setKeys(*row.instance, *row.param, keys, nullptr);
}

void KeyPanel::marquee() {
  KeyMarquee& box = ed.keyState.keyMarquee;
  const ImGuiIO& io = ImGui::GetIO();
  const float scroll = ImGui::GetScrollY();
  if (!box.active && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
      ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !frame.keyHovered &&
      (frame.trackHovered || !ImGui::IsAnyItemHovered()))
    box = {true, false, io.KeyShift, {io.MousePos.x, io.MousePos.y + scroll}};
  if (!box.active) return;
  const ImVec2 start{box.start.x, box.start.y - scroll};
  const float threshold = io.MouseDragThreshold;
  if (std::abs(io.MousePos.x - start.x) > threshold || std::abs(io.MousePos.y - start.y) > threshold)
    box.moved = true;
  if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    if (box.moved) ui::drawMarquee(ImGui::GetWindowDrawList(), start, io.MousePos);
    return;
  }
  const bool additive = io.KeyShift || box.additive;
  if (!additive) ed.keyState.selectedKeys.clear();
  if (box.moved) {
    const ImVec2 lo{std::min(start.x, io.MousePos.x), std::min(start.y, io.MousePos.y)};
    const ImVec2 hi{std::max(start.x, io.MousePos.x), std::max(start.y, io.MousePos.y)};
    for (const auto& [ref, centre] : frame.visibleKeys)
      if (centre.x >= lo.x && centre.x <= hi.x && centre.y >= lo.y && centre.y <= hi.y)
        ed.keyState.selectedKeys.insert(ref);
  }
  box = KeyMarquee{};
}

}  // namespace

void GraphEditor::drawKeyframePanel() { KeyPanel(*this).draw(); }

void GraphEditor::handleKeyframeKeys() {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput || !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) ||
      keyState.keyDrag.held.node != 0 || ImGui::IsAnyItemActive() ||
      ImGui::IsMouseDown(ImGuiMouseButton_Left))
    return;
  const bool plainCommand = io.KeyCtrl && !io.KeyShift && !io.KeyAlt;
  if (im::isKeyPressed(im::Key_Delete, true) || im::isKeyPressed(im::Key_Backspace, true))
    deleteSelectedKeys();
  else if (plainCommand && im::isKeyPressed(im::Key_C, false))
    copySelectedKeys();
  else if (plainCommand && im::isKeyPressed(im::Key_V, false))
    pasteKeys();
}

// ---- the tab's header line

void GraphEditor::drawKeyframeTabRow(float rightEdge) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float lh = ImGui::GetTextLineHeight();
  const float widest =
      std::max(ImGui::CalcTextSize(kFilterItems[0]).x, ImGui::CalcTextSize(kFilterItems[1]).x);
  const float width = std::ceil(10 * ImGui::GetIO().FontGlobalScale + 0.35f * lh + widest +
                                2 * style.ItemInnerSpacing.x + style.FramePadding.x);
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float comboLeft = std::max(rightEdge - width, cursor.x);
  if (ImGui::GetTime() - keyState.keyNoticeTime < 4.0) {
    const float room = comboLeft - style.ItemSpacing.x - cursor.x;
    if (room > 2 * lh) {
      const float textWidth = ImGui::CalcTextSize(keyState.keyNotice.c_str()).x;
      ui::textClipped(keyState.keyNotice.c_str(), std::min(textWidth, room), IM_COL32(110, 178, 245, 255));
      ImGui::SameLine();
    }
  }
  ImGui::SetCursorScreenPos({comboLeft, cursor.y});
  ImGui::SetNextItemWidth(width);
  const bool open = ui::beginCombo("##keyFilter", kFilterItems[keyFilter ? 1 : 0]);
  noteUiPosition(uiPositions, "keys.filter");
  if (!open && ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Which keyframes the window shows: every node's (the selected node's stand out), or the selected "
        "node's "
        "only");
  if (!open) return;
  for (int i = 0; i < 2; ++i) {
    if (ImGui::Selectable(kFilterItems[i], keyFilter == (i == 1)) && keyFilter != (i == 1)) {
      keyFilter = i == 1;
      savePrefs();
    }
    noteUiPosition(uiPositions, std::string("keys.filter.") + kFilterItems[i]);
  }
  ImGui::EndCombo();
}

}  // namespace nuvrel::editor
