#include "engine/editor/keys/KeySelection.h"

#include <algorithm>
#include <tuple>

#include "engine/editor/keys/KeyRows.h"
#include "engine/editor/keys/KeyWriting.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor {

namespace {

SelectedKeys::Setting& settingFor(std::vector<SelectedKeys::Setting>& settings, Param& param) {
  for (SelectedKeys::Setting& s : settings)
    if (s.param == &param) return s;
  SelectedKeys::Setting s;
  s.param = &param;
  s.keys = param.keys();
  for (const auto& entry : param.keys()) s.eases[entry.first] = param.easeAt(entry.first);
  settings.push_back(std::move(s));
  return settings.back();
}

void writeSettings(const KeyEditContext& ctx, const SelectedKeys& selection) {
  for (const auto& [instance, settings] : selection.settings)
    setKeysBatch(ctx, *instance, std::vector<ParamKeys>(settings.begin(), settings.end()));
}

// The shape of a selected shape row, with the instance it is written back to; nothing when the
// node or its shape has gone.
std::optional<RotoShape> selectedShape(const KeyEditContext& ctx, std::uint32_t node, EffectInstance*& roto) {
  roto = ctx.graph.findNode(node) ? ctx.rotoInstanceOf(node) : nullptr;
  return shapeOf(roto);
}

bool onClip(double t, int last) { return t > -0.5 && t < last + 0.5; }

// Moves one setting's selected keys inside its copy. All of them leave the list before any is
// put back, so keys moving over each other's old places do not collide.
bool moveSetting(SelectedKeys::Setting& s, double delta, int last, bool ok) {
  std::vector<std::tuple<double, std::vector<double>, int>> moved;
  for (const double t : s.times) {
    auto key = s.keys.find(t);
    auto ease = s.eases.find(t);
    moved.emplace_back(t + delta, key == s.keys.end() ? std::vector<double>{} : key->second,
                       ease == s.eases.end() ? 0 : ease->second);
    if (key != s.keys.end()) s.keys.erase(key);
    if (ease != s.eases.end()) s.eases.erase(ease);
  }
  for (auto& [t, values, ease] : moved) {
    if (ok) ok = onClip(t, last) && !hasKeyNear(s.keys, t);
    s.keys[t] = std::move(values);
    s.eases[t] = ease;
  }
  return ok;
}

bool moveShape(RotoShape& shape, std::vector<double> selected, double delta, int last, bool ok) {
  auto isSelected = [&selected](double k) {
    return std::any_of(selected.begin(), selected.end(), [k](double g) { return std::abs(k - g) < 0.5; });
  };
  for (const double g : selected)
    for (const auto& key : shape.keys)
      if (ok && !isSelected(key.first) && std::abs(key.first - (g + delta)) < 0.5) ok = false;
  for (const double g : selected)
    if (ok && !onClip(g + delta, last)) ok = false;
  // The key nearest the direction of travel moves first, out of the way of the ones behind it.
  std::sort(selected.begin(), selected.end());
  if (delta > 0) std::reverse(selected.begin(), selected.end());
  for (const double g : selected)
    if (!shape.moveKey(g, g + delta)) ok = false;
  return ok;
}

void selectKeyable(KeyState& keys, std::uint32_t node, const EffectInstance& instance,
                   const std::string& prefix) {
  for (const auto& param : instance.handle->paramSet.params)
    if (keyable(*param))
      for (const auto& entry : param->keys())
        keys.selectedKeys.insert({node, prefix + param->name, entry.first});
}

}  // namespace

SelectedKeys gatherSelectedKeys(const KeyEditContext& ctx) {
  SelectedKeys selection;
  for (const KeyRef& ref : ctx.keys.selectedKeys) {
    if (!ctx.graph.findNode(ref.node)) continue;
    if (ref.row == kShapeRow) {
      selection.shapeTimes[ref.node].push_back(ref.time);
      continue;
    }
    std::string name;
    EffectInstance* instance = keyRowInstance(ctx, ref.node, ref.row, &name);
    Param* param = instance ? findParam(*instance, name) : nullptr;
    if (!param) continue;
    auto key = keyNear(param->keys(), ref.time);
    if (key == param->keys().end()) continue;
    SelectedKeys::Setting& s = settingFor(selection.settings[instance], *param);
    if (std::find(s.times.begin(), s.times.end(), key->first) == s.times.end()) s.times.push_back(key->first);
  }
  return selection;
}

bool moveSelectedKeys(const KeyEditContext& ctx, double delta) {
  SelectedKeys selection = gatherSelectedKeys(ctx);
  bool ok = true;
  for (auto& entry : selection.settings)
    for (SelectedKeys::Setting& s : entry.second) ok = moveSetting(s, delta, ctx.lastFrame, ok);
  std::map<std::uint32_t, RotoShape> shapes;
  for (const auto& [node, times] : selection.shapeTimes) {
    EffectInstance* roto = nullptr;
    RotoShape shape = selectedShape(ctx, node, roto).value_or(RotoShape{});
    // A still shape shows no keys, so none of its keys can be selected.
    if (!shape.animated) continue;
    ok = moveShape(shape, times, delta, ctx.lastFrame, ok);
    shapes[node] = std::move(shape);
  }
  if (!ok) {
    ctx.notice("Not moved: a key would land on another key or off the clip");
    return false;
  }
  writeSettings(ctx, selection);
  for (const auto& [node, shape] : shapes) {
    EffectInstance* roto = nullptr;
    if (selectedShape(ctx, node, roto)) ctx.writeShape(node, *roto, shape);
  }
  std::set<KeyRef> moved;
  for (KeyRef ref : ctx.keys.selectedKeys) {
    ref.time += delta;
    moved.insert(std::move(ref));
  }
  ctx.keys.selectedKeys = std::move(moved);
  return true;
}

void easeSelectedKeys(const KeyEditContext& ctx, int ease) {
  SelectedKeys selection = gatherSelectedKeys(ctx);
  for (auto& entry : selection.settings)
    for (SelectedKeys::Setting& s : entry.second)
      for (const double t : s.times) s.eases[t] = ease;
  writeSettings(ctx, selection);
  for (const auto& [node, times] : selection.shapeTimes) {
    EffectInstance* roto = nullptr;
    std::optional<RotoShape> shape = selectedShape(ctx, node, roto);
    if (!shape) continue;
    for (const double t : times) shape->setEase(t, ease);
    ctx.writeShape(node, *roto, *shape);
  }
}

void deleteSelectedKeys(const KeyEditContext& ctx) {
  if (ctx.keys.selectedKeys.empty()) return;
  SelectedKeys selection = gatherSelectedKeys(ctx);
  int count = 0;
  for (auto& entry : selection.settings)
    for (SelectedKeys::Setting& s : entry.second)
      for (const double t : s.times) {
        s.keys.erase(t);
        s.eases.erase(t);
        ++count;
      }
  writeSettings(ctx, selection);
  for (const auto& [node, times] : selection.shapeTimes) {
    EffectInstance* roto = nullptr;
    std::optional<RotoShape> shape = selectedShape(ctx, node, roto);
    if (!shape) continue;
    // Removing the last key turns the shape still; the times after that delete nothing.
    for (const double t : times) {
      if (!shape->animated) break;
      if (!shape->keyedAt(t)) continue;
      shape->toggleKey(t);
      ++count;
    }
    ctx.writeShape(node, *roto, *shape);
  }
  ctx.keys.selectedKeys.clear();
  ctx.notice(count == 1 ? "Deleted 1 key" : "Deleted " + std::to_string(count) + " keys");
}

void selectAllKeysOfNode(const KeyEditContext& ctx, std::uint32_t node) {
  EffectInstance* own = ctx.graph.findNode(node) ? ctx.renderer.instance(node) : nullptr;
  if (!own) return;
  ctx.keys.selectedKeys.clear();
  selectKeyable(ctx.keys, node, *own, "");
  EffectInstance* roto = ctx.rotoInstanceOf(node);
  if (!roto) return;
  if (roto != own) selectKeyable(ctx.keys, node, *roto, kMaskPrefix);
  if (const std::optional<RotoShape> shape = shapeOf(roto); shape && shape->animated)
    for (const auto& key : shape->keys) ctx.keys.selectedKeys.insert({node, kShapeRow, key.first});
}

std::uint32_t keySelectionNode(const KeyState& keys) {
  if (keys.selectedKeys.empty()) return 0;
  const std::uint32_t node = keys.selectedKeys.begin()->node;
  return keys.selectedKeys.rbegin()->node == node ? node : 0;
}

}  // namespace nuvrel::editor
