#include "engine/editor/keys/KeyCopyPaste.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/editor/keys/KeyClipboard.h"
#include "engine/editor/keys/KeyRows.h"
#include "engine/editor/keys/KeyWriting.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/ofxhost/ParamTree.h"

namespace nuvrel::editor {

namespace {

std::string counted(const char* verb, int n) {
  return std::string(verb) + " " + std::to_string(n) + (n == 1 ? " key" : " keys");
}

// The node keys can go into: an effect node with a live instance.
bool takesKeys(const KeyEditContext& ctx, std::uint32_t id) {
  const Node* node = id ? ctx.graph.findNode(id) : nullptr;
  return node && node->kind != NodeKind::Input && node->kind != NodeKind::Output && ctx.renderer.instance(id);
}

ClipRow& rowFor(KeyClipboard& clip, const KeyRef& ref, const RotoShape* shape) {
  for (ClipRow& row : clip.rows)
    if (shape ? row.shape : !row.shape && row.name == ref.row) return row;
  ClipRow row;
  row.shape = shape != nullptr;
  if (shape)
    row.kinds = rotoKinds(shape->keys.front().second);
  else
    row.name = ref.row;
  clip.rows.push_back(std::move(row));
  return clip.rows.back();
}

// The key the reference names, as a clipboard key at relative time `r`; false when it has gone.
bool copyKey(const KeyEditContext& ctx, const KeyRef& ref, double r, KeyClipboard& clip) {
  std::string name;
  EffectInstance* instance = keyRowInstance(ctx, ref.node, ref.row, &name);
  if (!instance) return false;
  if (ref.row == kShapeRow) {
    const std::optional<RotoShape> shape = shapeOf(instance);
    if (!shape || !shape->animated || !shape->keyedAt(ref.time)) return false;
    auto key = std::find_if(shape->keys.begin(), shape->keys.end(),
                            [&ref](const auto& k) { return std::abs(k.first - ref.time) < 0.5; });
    if (key == shape->keys.end()) return false;
    rowFor(clip, ref, &*shape).keys.push_back({r, shape->easeAt(ref.time), rotoKeyValues(key->second)});
    return true;
  }
  const Param* param = findParam(*instance, name);
  if (!param) return false;
  auto key = keyNear(param->keys(), ref.time);
  if (key == param->keys().end()) return false;
  rowFor(clip, ref, nullptr).keys.push_back({r, param->easeAt(key->first), key->second});
  return true;
}

struct PasteRun {
  explicit PasteRun(const KeyEditContext& context) : ctx(context) {}

  const KeyEditContext& ctx;
  std::uint32_t target = 0;
  int pasted = 0;
  int skipped = 0;
  std::vector<KeyRef> landed;
  std::map<EffectInstance*, std::vector<ParamKeys>> lists;
  std::map<EffectInstance*, std::unique_ptr<ParamTree>> trees;

  bool onClip(double t) const { return t >= 0 && t <= ctx.lastFrame; }

  const ParamTree& treeOf(EffectInstance& instance) {
    std::unique_ptr<ParamTree>& tree = trees[&instance];
    if (!tree) tree = std::make_unique<ParamTree>(instance.handle->paramSet);
    return *tree;
  }

  void land(const std::string& row, double t) {
    landed.push_back({target, row, t});
    ++pasted;
  }

  // Every shape row starts again from the stored shape; the last one's result is what is written.
  RotoShape shapeRow(const ClipRow& row, EffectInstance* roto) {
    RotoShape shape = shapeOf(roto).value_or(RotoShape{});
    const RotoPoints* first = shape.keys.empty() ? nullptr : &shape.keys.front().second;
    const bool sameOutline = first && first->size() >= 3 && rotoKinds(*first) == row.kinds;
    for (const ClipKey& key : row.keys) {
      const double t = ctx.currentFrame + key.time;
      RotoPoints points;
      if (!sameOutline || !rotoPointsFromValues(key.values, row.kinds, points) ||
          points.size() != first->size() || !onClip(t)) {
        ++skipped;
        continue;
      }
      if (!shape.animated) shape.toggleKey(t);
      shape.set(t, points);
      shape.setEase(t, key.ease);
      first = &shape.keys.front().second;
      land(kShapeRow, t);
    }
    return shape;
  }

  void paramRow(const ClipRow& row) {
    std::string name;
    EffectInstance* instance = keyRowInstance(ctx, target, row.name, &name);
    Param* param = instance ? findParam(*instance, name) : nullptr;
    // A setting that declares itself not animatable is keyable all the same, as everywhere else.
    if (!param || !keyable(*param) || treeOf(*instance).effectivelySecret(param)) {
      skipped += int(row.keys.size());
      return;
    }
    ParamKeys list{param, param->keys(), {}};
    for (const auto& entry : param->keys()) list.eases[entry.first] = param->easeAt(entry.first);
    bool any = false;
    for (const ClipKey& key : row.keys) {
      const double t = ctx.currentFrame + key.time;
      if (!keyValuesFit(*param, key.values) || !onClip(t)) {
        ++skipped;
        continue;
      }
      if (auto near = keyNear(list.keys, t); near != list.keys.end()) {
        list.eases.erase(near->first);
        list.keys.erase(near);
      }
      list.keys[t] = fitKeyValues(*param, key.values);
      list.eases[t] = key.ease;
      land(row.name, t);
      any = true;
    }
    if (any) lists[instance].push_back(std::move(list));
  }
};

}  // namespace

std::optional<std::string> copySelectedKeys(const KeyEditContext& ctx) {
  const std::set<KeyRef>& selected = ctx.keys.selectedKeys;
  // The set is ordered by node first: its ends differ exactly when it spans several nodes.
  if (!selected.empty() &&
      (selected.begin()->node != selected.rbegin()->node || selected.begin()->node == 0)) {
    ctx.notice("Copy works on one node's keys at a time");
    return std::nullopt;
  }
  const std::uint32_t node = selected.empty() ? 0 : selected.begin()->node;
  if (selected.empty() || !ctx.graph.findNode(node) || !ctx.renderer.instance(node)) {
    ctx.notice("Select keys to copy first");
    return std::nullopt;
  }
  double t0 = 1e300;
  for (const KeyRef& ref : selected) t0 = std::min(t0, ref.time);
  KeyClipboard clip;
  int count = 0;
  for (const KeyRef& ref : selected)
    if (copyKey(ctx, ref, ref.time - t0, clip)) ++count;
  if (count == 0) {
    ctx.notice("Nothing to copy");
    return std::nullopt;
  }
  ctx.keys.copiedKeysNode = node;
  ctx.notice(counted("Copied", count));
  return encodeKeyClipboard(clip);
}

void pasteKeys(const KeyEditContext& ctx, std::string_view text) {
  const std::optional<KeyClipboard> clip = decodeKeyClipboard(text);
  if (!clip) {
    ctx.notice("The clipboard has no keys");
    return;
  }
  PasteRun run(ctx);
  run.target = takesKeys(ctx, ctx.selectedNode)          ? ctx.selectedNode
               : takesKeys(ctx, ctx.keys.copiedKeysNode) ? ctx.keys.copiedKeysNode
                                                         : 0;
  if (!run.target) {
    ctx.notice("Select a node to paste the keys into");
    return;
  }
  EffectInstance* roto = ctx.rotoInstanceOf(run.target);
  std::optional<RotoShape> shape;
  for (const ClipRow& row : clip->rows) {
    if (row.shape)
      shape = run.shapeRow(row, roto);
    else
      run.paramRow(row);
  }
  // A refused list keeps its notice, which says why; the paste goes no further.
  for (const auto& [instance, lists] : run.lists)
    if (!setKeysBatch(ctx, *instance, lists)) return;
  if (shape && roto) ctx.writeShape(run.target, *roto, *shape);
  if (run.pasted > 0) ctx.keys.selectedKeys = std::set<KeyRef>(run.landed.begin(), run.landed.end());
  std::string notice = run.pasted == 0 ? "Nothing to paste here" : counted("Pasted", run.pasted);
  if (run.skipped > 0) notice += " (" + std::to_string(run.skipped) + " skipped)";
  ctx.notice(std::move(notice));
}

void addKeyframeAll(const KeyEditContext& ctx) {
  if (!takesKeys(ctx, ctx.selectedNode)) return;
  const Node& node = *ctx.graph.findNode(ctx.selectedNode);
  EffectInstance* own = ctx.renderer.instance(node.id);
  EffectInstance* roto = ctx.rotoInstanceOf(node.id);
  const int t = ctx.currentFrame;
  int count = 0;
  for (EffectInstance* instance : {own, roto != own ? roto : nullptr}) {
    if (!instance) continue;
    const ParamTree tree(instance->handle->paramSet);
    std::vector<ParamKeys> lists;
    for (const auto& owned : instance->handle->paramSet.params) {
      Param& param = *owned;
      if (!keyable(param) || tree.effectivelySecret(&param) || !ctx.shown(node, *instance, param) ||
          hasKeyNear(param.keys(), t))
        continue;
      ParamKeys list{&param, param.keys(), {}};
      for (const auto& entry : param.keys()) list.eases[entry.first] = param.easeAt(entry.first);
      list.keys[t] = param.valueAt(t);
      lists.push_back(std::move(list));
    }
    if (lists.empty()) continue;
    setKeysBatch(ctx, *instance, lists);
    count += int(lists.size());
  }
  std::optional<RotoShape> shape = shapeOf(roto);
  if (shape && !shape->keys.empty() && shape->keys.front().second.size() >= 3 &&
      !(shape->animated && shape->keyedAt(t))) {
    if (shape->animated)
      shape->set(t, shape->at(t));
    else
      shape->toggleKey(t);
    ctx.writeShape(node.id, *roto, *shape);
    ++count;
  }
  const std::string frame = " on frame " + std::to_string(t);
  ctx.notice(count == 0   ? "Already keyed" + frame
             : count == 1 ? "Keyed 1 setting" + frame
                          : "Keyed " + std::to_string(count) + " settings" + frame);
}

bool keyValuesFit(const Param& param, const std::vector<double>& values) {
  if (param.type == kOfxParamTypeParametric) {
    const int curves = std::max(param.props.getInt(kOfxParamPropParametricDimension, 0, 1), 1);
    return Param::decodeCurveSet(values).size() == std::size_t(curves);
  }
  return values.size() == std::size_t(paramDimension(param.type));
}

std::vector<double> fitKeyValues(const Param& param, std::vector<double> values) {
  if (param.type == kOfxParamTypeChoice) {
    const double options = double(param.props.getStrings(kOfxParamPropChoiceOption).size());
    for (double& v : values) v = std::clamp(std::round(v), 0.0, std::max(options - 1, 0.0));
  } else if (param.type == kOfxParamTypeBoolean) {
    for (double& v : values) v = v == 0 ? 0 : 1;
  } else if (param.type == kOfxParamTypeParametric) {
    ParamCurveSet curves = Param::decodeCurveSet(values);
    for (ParamCurve& curve : curves) {
      curve.erase(std::remove_if(curve.begin(), curve.end(),
                                 [](const ParamCurvePoint& p) {
                                   return !std::isfinite(p.first) || !std::isfinite(p.second);
                                 }),
                  curve.end());
      std::sort(curve.begin(), curve.end());
    }
    values = Param::encodeCurveSet(curves);
  } else {
    const bool integers = paramStorage(param.type) == 1;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (integers) values[i] = std::round(values[i]);
      const double lo = param.props.getDouble(kOfxParamPropMin, int(i), -1e300);
      const double hi = param.props.getDouble(kOfxParamPropMax, int(i), 1e300);
      // Bounds far out are the host's "unbounded", not a limit the user chose.
      if (lo > -1e12 && hi < 1e12 && hi >= lo) values[i] = std::clamp(values[i], lo, hi);
    }
  }
  return values;
}

}  // namespace nuvrel::editor
