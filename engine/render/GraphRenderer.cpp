// The renderer's runtimes: one live instance per effect node, kept across graph changes for as
// long as the node still names the same plug-in version and context.

#include "engine/render/GraphRenderer.h"

#include <unordered_set>

#include "engine/model/GraphAssign.h"
#include "engine/model/ValuePrint.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel {

namespace {

std::string versionText(std::int32_t major, std::int32_t minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

bool sameVersionAndId(const PluginRef& a, const PluginRef& b) {
  return a.id == b.id && a.major == b.major && a.minor == b.minor;
}

// A node stored without its plug-in's label (hand-written graphs often are) is named in messages
// by the label the plug-in gives itself, as the editor names it.
void takePluginLabel(PluginRef& ref, const HostedPlugin* plugin) {
  if (!ref.label.empty() || plugin == nullptr || !plugin->descriptor) return;
  if (std::string label = plugin->label(); label != ref.id) ref.label = std::move(label);
}

}  // namespace

GraphRenderer::GraphRenderer(PluginCatalog& catalog)
    : catalog_(catalog), index_(std::make_unique<GraphIndex>(graph_)) {}

GraphRenderer::~GraphRenderer() {
  suspects.clear();
  renderFailures.clear();
  overrides_.clear();
  runtimes_.clear();
}

void GraphRenderer::setProject(const ProjectSettings& settings) {
  project_ = settings;
  for (auto& [id, rt] : runtimes_) {
    if (rt.instance) rt.instance->setProject(settings);
    if (rt.maskInstance) rt.maskInstance->setProject(settings);
  }
}

void GraphRenderer::setRenderControl(RenderControl* control) {
  renderControl_ = control;
  for (auto& [id, rt] : runtimes_) {
    if (rt.instance) rt.instance->renderControl = control;
    if (rt.maskInstance) rt.maskInstance->renderControl = control;
  }
}

void GraphRenderer::setComputeAllowed(bool allowed) {
  computeAllowed_ = allowed;
  for (auto& [id, rt] : runtimes_) {
    if (rt.instance) rt.instance->computeAllowed = allowed;
    if (rt.maskInstance) rt.maskInstance->computeAllowed = allowed;
  }
}

void GraphRenderer::setOverrides(std::uint32_t node, std::map<std::string, ParamValue> overrides) {
  overrideNode_ = node;
  overrides_ = std::move(overrides);
}

bool GraphRenderer::resolveRuntime(const Node& node, Runtime& rt) {
  rt.ref = node.plugin;
  rt.context = node.context;
  rt.instance.reset();
  rt.plugin = nullptr;
  rt.status = {};
  rt.deferred = false;

  const PluginResolution found = catalog_.resolve(rt.ref.id, rt.ref.major, rt.ref.minor);
  if (found.status == ResolveStatus::OtherMajor) {
    std::string versions;
    for (const PluginInfo* info : found.candidates)
      versions += (versions.empty() ? "" : ", ") + versionText(info->versionMajor, info->versionMinor);
    rt.status = {NodeState::Incompatible,
                 "Incompatible version installed (" + versions + "), needs " + describePlugin(rt.ref)};
    return false;
  }
  if (found.status == ResolveStatus::NotInstalled || !found.match) {
    rt.status = {NodeState::NotInstalled, "Not installed: " + describePlugin(rt.ref)};
    return false;
  }

  std::string error;
  HostedPlugin* plugin = catalog_.load(*found.match, &error);
  if (!plugin) {
    rt.plugin = catalog_.hosted(*found.match);
    rt.status = {NodeState::LoadFailed, "Failed to load " + describePlugin(rt.ref) + ": " + error};
    return false;
  }
  rt.plugin = plugin;
  takePluginLabel(rt.ref, plugin);
  if (found.status == ResolveStatus::OlderMinor)
    rt.status = {NodeState::OlderMinor,
                 "Saved with v" + versionText(rt.ref.major, rt.ref.minor) + ", using older v" +
                     versionText(found.match->versionMajor, found.match->versionMinor)};
  return true;
}

void GraphRenderer::createInstance(const Node& node, Runtime& rt) {
  rt.deferred = false;
  rt.applied = {};
  rt.captured = {};
  const std::string context = rt.context.empty() ? rt.plugin->preferredContext() : rt.context;
  std::string error;
  rt.instance = EffectInstance::create(*rt.plugin, context, &error, &project_, &node.params);
  if (!rt.instance) {
    rt.status = {NodeState::LoadFailed, "Failed to create " + describePlugin(rt.ref) + ": " + error};
    return;
  }
  rt.instance->setProject(project_);
  rt.instance->computeAllowed = computeAllowed_;
  rt.instance->renderControl = renderControl_;
}

void GraphRenderer::applyStoredValues(const Node& node, Runtime& rt, bool reused) {
  EffectInstance& fx = *rt.instance;
  const std::uint64_t stored = paramMapPrint(node.params);
  const bool reset = reused && resetMissingParams;
  if (reused && (rt.applied.withReset || !reset) && rt.applied.holds(fx.valuesPrint(), stored)) return;
  const auto agreed = [&] { rt.applied = {fx.valuesPrint(), stored, true, reset}; };
  const bool notify = reused && notifyParamChanges;
  ParamMap before;
  if (notify) before = fx.captureParams();
  if (reset) fx.resetParamsNotIn(node.params);
  std::string error;
  if (!fx.applyParams(node.params, &error)) {
    // A stored value its parameter cannot take: rendered with the parameter as it was, the node
    // would show what nobody stored, and be saved back so. It passes its input on and says why.
    rt.instance.reset();
    rt.status = {NodeState::LoadFailed, "Failed to create " + describePlugin(rt.ref) + ": " + error};
    return;
  }
  if (!notify) {
    agreed();
    return;
  }
  std::vector<std::string> changed;
  for (const auto& [name, value] : fx.captureParams()) {
    auto it = before.find(name);
    if (it == before.end() || !(it->second == value)) changed.push_back(name);
  }
  if (!changed.empty()) {
    fx.paramsChanged(changed, changeTime);
    // The plug-in may have answered the change by setting values of its own; the stored ones win.
    fx.applyParams(node.params);
  }
  agreed();
}

bool GraphRenderer::holdsStoredValues(const Node& node) const {
  const Runtime* rt = runtime(node.id);
  if (rt == nullptr || !rt->instance || (resetMissingParams && !rt->applied.withReset)) return false;
  return rt->applied.holds(rt->instance->valuesPrint(), paramMapPrint(node.params));
}

void GraphRenderer::setGraph(const Graph& graph) {
  // With deferOffPath only the nodes the output's picture is made of get their instances here.
  std::set<std::uint32_t> used;
  if (deferOffPath)
    for (std::uint32_t id : graph.evaluationOrder()) used.insert(id);
  // The runtimes stay in their map and the graph's copy is assigned over the old one: a graph at
  // the node limit that gained or lost a node costs no new map and no new copy of every node.
  // Runtimes that are not taken over end together after the loop, as a fresh map would end them.
  std::vector<Runtime> ended;
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(graph.nodes.size());
  for (const Node& node : graph.nodes) {
    // Kinds read from outside may hold other values: all but inputs and outputs are effects.
    if (node.kind == NodeKind::Input || node.kind == NodeKind::Output || !seen.insert(node.id).second)
      continue;
    auto [slot, added] = runtimes_.try_emplace(node.id);
    Runtime& rt = slot->second;
    bool reused = false;
    if (!added) {
      if (sameVersionAndId(rt.ref, node.plugin) && rt.context == node.context &&
          rt.status.state != NodeState::LoadFailed) {
        rt.ref = node.plugin;
        takePluginLabel(rt.ref, rt.plugin);
        if (rt.status.state == NodeState::RenderFailed) rt.status = {};
        reused = true;
      } else {
        ended.push_back(std::move(rt));
        rt = Runtime{};
      }
    }
    if (!reused) rt.deferred = resolveRuntime(node, rt);
    if (rt.deferred && (!deferOffPath || used.count(node.id))) {
      createInstance(node, rt);
      reused = false;
    }
    if (rt.instance) applyStoredValues(node, rt, reused);
    syncMask(node, rt);
  }
  for (auto it = runtimes_.begin(); it != runtimes_.end();) {
    if (seen.count(it->first) != 0) {
      ++it;
      continue;
    }
    ended.push_back(std::move(it->second));
    it = runtimes_.erase(it);
  }
  ended.clear();

  assignGraph(graph_, graph);
  index_ = std::make_unique<GraphIndex>(graph_);
  for (const Node& node : graph_.nodes)
    if (auto it = runtimes_.find(node.id); it != runtimes_.end()) noteWrongEdge(node, it->second);
  feedDataInputs();
}

// An edge into a clip the plug-in doesn't have is known from the graph alone: the node says so
// from the start, as its renders will, instead of once the first render runs into it.
void GraphRenderer::noteWrongEdge(const Node& node, Runtime& rt) {
  if (node.bypass || !rt.instance) return;
  if (rt.status.state != NodeState::Ok && rt.status.state != NodeState::OlderMinor) return;
  if (const std::string wrong = unknownClipEdge(node.id, *rt.instance); !wrong.empty())
    rt.status = {NodeState::RenderFailed, describePlugin(rt.ref) + ": " + describeNode(node) + ": " + wrong};
}

void GraphRenderer::makeInstances(const std::vector<std::uint32_t>& order) {
  for (std::uint32_t id : order) {
    auto it = runtimes_.find(id);
    const Node* node = index_->node(id);
    if (it == runtimes_.end() || !it->second.deferred || !node) continue;
    Runtime& rt = it->second;
    createInstance(*node, rt);
    if (!rt.instance) continue;
    applyStoredValues(*node, rt, false);
    syncMask(*node, rt);
    noteWrongEdge(*node, rt);
    feedData(id, rt);
  }
}

NodeStatus GraphRenderer::status(std::uint32_t node) const {
  const Runtime* rt = runtime(node);
  return rt ? rt->status : NodeStatus{};
}

std::vector<std::pair<std::uint32_t, NodeStatus>> GraphRenderer::problems() const {
  std::vector<std::pair<std::uint32_t, NodeStatus>> list;
  for (const auto& [id, rt] : runtimes_)
    if (rt.status.state != NodeState::Ok) list.emplace_back(id, rt.status);
  return list;
}

const GraphRenderer::Runtime* GraphRenderer::runtime(std::uint32_t node) const {
  auto it = runtimes_.find(node);
  return it == runtimes_.end() ? nullptr : &it->second;
}

EffectInstance* GraphRenderer::instance(std::uint32_t node) const {
  const Runtime* rt = runtime(node);
  return rt ? rt->instance.get() : nullptr;
}

EffectInstance* GraphRenderer::maskInstance(std::uint32_t node) const {
  const Runtime* rt = runtime(node);
  return rt ? rt->maskInstance.get() : nullptr;
}

EffectInstance* GraphRenderer::makeInstance(std::uint32_t node) {
  makeInstances({node});
  return instance(node);
}

std::size_t GraphRenderer::instanceCount() const {
  std::size_t count = 0;
  for (const auto& [id, rt] : runtimes_) count += (rt.instance ? 1 : 0) + (rt.maskInstance ? 1 : 0);
  return count;
}

HostedPlugin* GraphRenderer::hostedPlugin(std::uint32_t node) const {
  const Runtime* rt = runtime(node);
  return rt ? rt->plugin : nullptr;
}

ImagePtr GraphRenderer::blank() const {
  return std::make_shared<ImageBuffer>(project_.width, project_.height);
}

bool GraphRenderer::lastRenderOnGpu(std::uint32_t node) const {
  const EffectInstance* fx = instance(node);
  return fx && fx->lastRenderOnGpu;
}

bool GraphRenderer::lastRenderSuspect(std::uint32_t node) const {
  if (node == 0 || suspects.empty()) return false;
  for (std::uint32_t id : graph_.evaluationOrder(node))
    if (suspects.count(id)) return true;
  return false;
}

const Edge* GraphRenderer::inputEdge(const Graph& graph, const GraphIndex& index, std::uint32_t node,
                                     std::string_view clip) {
  for (std::size_t i : index.inputsOf(node))
    if (graph.edges[i].clip == clip) return &graph.edges[i];
  return nullptr;
}

std::vector<std::uint32_t> GraphRenderer::pictureInputs(const Graph& graph, const GraphIndex& index,
                                                        std::uint32_t node, bool existing) {
  std::vector<std::uint32_t> sources;
  auto consider = [&](const Edge& e) {
    if (!existing || index.hasNode(e.from)) sources.push_back(e.from);
  };
  if (const Edge* source = inputEdge(graph, index, node, "Source")) consider(*source);
  for (std::size_t i : index.inputsOf(node))
    if (!Graph::isDataClip(graph.edges[i].clip)) consider(graph.edges[i]);
  return sources;
}

}  // namespace nuvrel
