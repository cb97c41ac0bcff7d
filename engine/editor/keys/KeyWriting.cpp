#include "engine/editor/keys/KeyWriting.h"

#include <algorithm>
#include <cmath>

#include "engine/model/RotoShapeText.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kRotoPlugin = "com.quenmark.Roto";
constexpr const char* kShapeParam = "qmRotoShape";

bool isEffect(const Node& node) { return node.kind != NodeKind::Input && node.kind != NodeKind::Output; }

}  // namespace

EffectInstance* KeyEditContext::rotoInstanceOf(std::uint32_t node) const {
  if (rotoInstance) return rotoInstance(node);
  const Node* n = graph.findNode(node);
  if (!n || !isEffect(*n)) return nullptr;
  if (n->plugin.id == kRotoPlugin) return renderer.instance(node);
  return Graph::maskOn(*n) ? renderer.maskInstance(node) : nullptr;
}

void KeyEditContext::writeShape(std::uint32_t node, EffectInstance& instance, const RotoShape& shape) const {
  if (setRotoShape) {
    setRotoShape(node, instance, shape);
    return;
  }
  instance.editParam(kShapeParam, ParamValue{"OfxParamTypeString", {}, encodeRotoShape(shape), {}},
                     currentFrame);
  renderer.captureParams(graph);
  if (previewDirty) *previewDirty = true;
}

bool keyable(const Param& param) {
  if (param.props.getInt(kOfxParamPropSecret, 0, 0) != 0) return false;
  if (param.type == kOfxParamTypeParametric) return param.props.getInt(kOfxParamPropAnimates, 0, 0) != 0;
  const int storage = paramStorage(param.type);
  return storage == 1 || storage == 2;
}

void setKeys(const KeyEditContext& ctx, EffectInstance& instance, Param& param, const KeyMap& keys,
             const EaseMap* eases) {
  ParamKeys list{&param, keys, {}};
  for (const auto& entry : keys) {
    const double t = entry.first;
    int ease = 0;
    if (eases) {
      if (auto it = eases->find(t); it != eases->end()) ease = it->second;
    } else {
      ease = param.easeAt(t);
    }
    list.eases[t] = ease;
  }
  setKeysBatch(ctx, instance, {list});
}

bool setKeysBatch(const KeyEditContext& ctx, EffectInstance& instance, const std::vector<ParamKeys>& lists) {
  ParamMap values;
  for (const ParamKeys& list : lists) {
    if (!list.param) continue;
    ParamValue value;
    value.type = list.param->type;
    value.values = list.keys.empty() ? list.param->valueAt(ctx.currentFrame) : list.param->values();
    for (const auto& [t, numbers] : list.keys) {
      auto ease = list.eases.find(t);
      value.keys.push_back(Keyframe{t, numbers, ease == list.eases.end() ? 0 : ease->second});
    }
    values[list.param->name] = std::move(value);
  }
  std::string refused;
  const bool taken = instance.applyParams(values, &refused);
  ctx.renderer.captureParams(ctx.graph);
  if (ctx.previewDirty) *ctx.previewDirty = true;
  if (!taken) ctx.notice("Keys not changed: " + refused);
  return taken;
}

std::vector<double> keyTimes(const Graph& graph, std::uint32_t node) {
  std::vector<double> times;
  for (const Node& n : graph.nodes) {
    if (!isEffect(n) || (node != 0 && n.id != node)) continue;
    const bool maskOn = Graph::maskOn(n);
    for (const auto& [name, value] : n.params) {
      const bool mask = name.rfind(kMaskPrefix, 0) == 0;
      if (mask && !maskOn) continue;
      for (const Keyframe& key : value.keys) times.push_back(key.time);
      if (name == kShapeParam || (mask && name.compare(7, std::string::npos, kShapeParam) == 0)) {
        const RotoShape shape = decodeRotoShape(value.text);
        if (shape.animated)
          for (const auto& key : shape.keys) times.push_back(key.first);
      }
    }
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

int keyFrameFrom(const std::vector<double>& times, int frame, int direction, int last) {
  auto inClip = [last](double t) { return t > -0.5 && t < last + 0.5; };
  if (direction >= 0) {
    for (const double t : times)
      if (t > frame + 0.5 && inClip(t)) return int(std::round(t));
  } else {
    for (auto it = times.rbegin(); it != times.rend(); ++it)
      if (*it < frame - 0.5 && inClip(*it)) return int(std::round(*it));
  }
  return -1;
}

void toggleKeysAtFrame(const KeyEditContext& ctx, EffectInstance& instance,
                       const std::vector<Param*>& params) {
  if (params.empty()) return;
  const double f = ctx.currentFrame;
  const bool keyedHere =
      std::all_of(params.begin(), params.end(), [f](const Param* p) { return hasKeyNear(p->keys(), f); });
  for (Param* param : params) {
    KeyMap keys = param->keys();
    if (keyedHere) {
      if (auto it = keyNear(keys, f); it != keys.end()) keys.erase(it);
    } else {
      keys[f] = param->valueAt(f);
    }
    setKeys(ctx, instance, *param, keys, nullptr);
  }
}

std::optional<RotoShape> shapeOf(const EffectInstance* instance) {
  const Param* param = instance ? findParam(*instance, kShapeParam) : nullptr;
  if (!param) return std::nullopt;
  return decodeRotoShape(param->text());
}

Param* findParam(const EffectInstance& instance, const std::string& name) {
  return instance.handle ? instance.handle->paramSet.find(name) : nullptr;
}

std::string paramLabel(const Param& param) { return param.props.getString(kOfxPropLabel, 0, param.name); }

}  // namespace nuvrel::editor
