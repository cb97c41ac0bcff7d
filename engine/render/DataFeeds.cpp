// Parameter values flowing between the graph and the live instances: values the plug-ins changed
// copied back into the nodes, and data texts handed from producing nodes to their consumers.

#include <optional>

#include "engine/model/ValuePrint.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/render/GraphRenderer.h"

namespace nuvrel {

namespace {

constexpr const char* kDataOut = "qmDataOut";
constexpr std::string_view kDataIn = "qmData_";
constexpr const char* kMaskOn = "qmMask:on";
constexpr const char* kMaskPrefix = "qmMask:";
constexpr const char* kMaskOutput = "qmMask:output";

// A stored value of another type is kept unless the instance's parameter holds something of its
// own: keys, or values that differ from its default.
bool holdsOwnValue(const EffectInstance& fx, const std::string& name) {
  const Param* p = fx.handle->paramSet.find(name);
  if (!p) return false;
  if (!p->keys().empty()) return true;
  switch (paramStorage(p->type)) {
    case 1:
    case 2: {
      std::vector<double> defaults = p->props.getDoubles(kOfxParamPropDefault);
      defaults.resize(std::size_t(paramDimension(p->type)), 0.0);
      return p->values() != defaults;
    }
    case 3:
      return p->text() != p->props.getString(kOfxParamPropDefault, 0, "");
    default:
      return false;
  }
}

void mergeCaptured(const EffectInstance& fx, const std::string& prefix, ParamMap& stored) {
  for (auto& [name, captured] : fx.captureParams()) {
    const std::string key = prefix + name;
    auto it = stored.find(key);
    if (it == stored.end()) {
      stored.emplace(key, captured);
      continue;
    }
    ParamValue& old = it->second;
    if (old.type != captured.type && !holdsOwnValue(fx, name)) continue;
    // A choice the instance could not name keeps the option text it was stored under.
    std::string text = captured.type == kOfxParamTypeChoice && captured.text.empty() && !old.text.empty() &&
                               old.values == captured.values
                           ? old.text
                           : captured.text;
    old = captured;
    old.text = std::move(text);
  }
}

}  // namespace

void GraphRenderer::captureParams(Graph& graph) const {
  for (Node& node : graph.nodes) {
    const Runtime* rt = runtime(node.id);
    if (!rt || !rt->instance) continue;
    // Merging is idempotent: the same instance values into the same node values change nothing.
    const std::uint64_t own = rt->instance->valuesPrint(), stored = paramMapPrint(node.params);
    ValuePrint both;
    both.add(own);
    both.add(std::uint64_t(rt->maskInstance ? 1 : 0));
    if (rt->maskInstance) both.add(rt->maskInstance->valuesPrint());
    if (rt->captured.holds(both.value(), stored)) continue;
    mergeCaptured(*rt->instance, "", node.params);
    if (rt->maskInstance && node.params.count(kMaskOn)) {
      // The mask instance's output is forced while it renders; that value never reaches the node.
      std::optional<ParamValue> output;
      if (auto it = node.params.find(kMaskOutput); it != node.params.end()) output = it->second;
      mergeCaptured(*rt->maskInstance, kMaskPrefix, node.params);
      if (output)
        node.params[kMaskOutput] = *output;
      else
        node.params.erase(kMaskOutput);
    }
    const std::uint64_t merged = paramMapPrint(node.params);
    rt->captured = {both.value(), merged, true, false};
    // The node now holds the instance's own values where it held others: applying it gives the
    // instance back unchanged, so an agreement the instance kept since it was applied still holds.
    if (rt->applied.holds(own, stored)) rt->applied.node = merged;
  }
}

std::string GraphRenderer::dataOutput(std::uint32_t node) const {
  if (const EffectInstance* fx = instance(node))
    if (const Param* p = fx->handle->paramSet.find(kDataOut)) return p->text();
  if (const Node* n = index_->node(node))
    if (auto it = n->params.find(kDataOut); it != n->params.end()) return it->second.text;
  return {};
}

void GraphRenderer::feedData(std::uint32_t node, Runtime& rt) {
  if (!rt.instance) return;
  EffectInstance& fx = *rt.instance;
  for (const auto& param : fx.handle->paramSet.params) {
    if (!std::string_view(param->name).starts_with(kDataIn)) continue;
    const std::string name = param->name;
    const Edge* feed = inputEdge(graph_, *index_, node, "data:" + name.substr(kDataIn.size()));
    std::string text = feed ? dataOutput(feed->from) : std::string();
    if (param->text() == text) continue;
    fx.applyParams({{name, ParamValue{kOfxParamTypeString, {}, std::move(text), {}}}});
  }
}

void GraphRenderer::feedDataInputs() {
  for (auto& [id, rt] : runtimes_)
    if (rt.instance && rt.readsData) feedData(id, rt);
}

}  // namespace nuvrel
