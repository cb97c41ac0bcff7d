// The renderer's runtimes: one live instance per effect node, kept across graph changes for as
// long as the node still names the same plug-in version and context.

#include "engine/render/GraphRenderer.h"

#include <cstring>
#include <unordered_set>

#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashSummary.h"
#include "engine/model/PrintableText.h"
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

// Why a render leaves the plug-in out: the crash list holds a certain record of the version that
// would run (the one loaded, else the node's) crashing the host. Empty when it runs. Worded as the
// inspector's banner is, which offers the way back.
std::string crashHoldBack(const PluginRef& ref, const HostedPlugin* plugin) {
  crashtrail::Crash crash;
  if (!crashtrail::certainCrashOf(ref.id, plugin ? plugin->versionMajor() : ref.major,
                                  plugin ? plugin->versionMinor() : ref.minor, &crash))
    return {};
  return crashtrail::editorHoldBackText(crash);
}

// Runtimes of one plug-in version share their reason, read once a walk.
std::string holdBackKey(const GraphRenderer::Runtime& rt) {
  return rt.ref.id + '\t' + std::to_string(rt.plugin ? rt.plugin->versionMajor() : rt.ref.major) + '.' +
         std::to_string(rt.plugin ? rt.plugin->versionMinor() : rt.ref.minor);
}

// Alike bit for bit, as the values' print reads them: 0 and -0 differ, and so may two NaNs.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool sameStoredValue(const ParamValue& a, const ParamValue& b) {
  if (a.type != b.type || a.text != b.text || !sameBits(a.values, b.values) || a.keys.size() != b.keys.size())
    return false;
  for (std::size_t k = 0; k < a.keys.size(); ++k)
    if (std::memcmp(&a.keys[k].time, &b.keys[k].time, sizeof(double)) != 0 ||
        a.keys[k].ease != b.keys[k].ease || !sameBits(a.keys[k].values, b.keys[k].values))
      return false;
  return true;
}

// Everything of a node the renderer reads: all but where it stands in the graph view.
bool sameStored(const Node& a, const Node& b) {
  if (a.id != b.id || a.kind != b.kind || a.bypass != b.bypass || a.name != b.name ||
      !(a.plugin == b.plugin) || a.context != b.context || a.params.size() != b.params.size())
    return false;
  for (auto ia = a.params.begin(), ib = b.params.begin(); ia != a.params.end(); ++ia, ++ib)
    if (ia->first != ib->first || !sameStoredValue(ia->second, ib->second)) return false;
  return true;
}

bool sameEdge(const Edge& a, const Edge& b) { return a.from == b.from && a.to == b.to && a.clip == b.clip; }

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
  rt.leftOut.clear();
  rt.leftOutBundle.clear();
  rt.leftOutCrashed = false;
  rt.deferred = false;
  rt.heldBack.clear();

  // A renderer that leaves out what crashed in any action runs another version in its place, as
  // one that crashed while it was set up gives way for every renderer.
  const PluginCatalog::HoldBack holding = holdBackCrashed ? PluginCatalog::HoldBack::AnyCrash
                                                          : PluginCatalog::HoldBack::Setup;
  const PluginResolution found = catalog_.resolve(rt.ref.id, rt.ref.major, rt.ref.minor, holding);
  if (found.status == ResolveStatus::OtherMajor) {
    std::string versions;
    for (const PluginInfo* info : found.candidates)
      versions += (versions.empty() ? "" : ", ") + versionText(info->versionMajor, info->versionMinor);
    rt.status = {NodeState::Incompatible,
                 "Incompatible version installed (" + versions + "), needs " + describePlugin(rt.ref)};
    return false;
  }
  if (found.status == ResolveStatus::NotInstalled || !found.match) {
    // Installed, but refused before it was loaded: the user is told where and why, not that it
    // is missing.
    if (const std::optional<PluginRegistry::LeftOutBundle> left = catalog_.leftOutHolding(rt.ref.id)) {
      rt.status = {NodeState::NotInstalled, "Left out of the plug-in search: " + describePlugin(rt.ref) +
                                                " in " + printablePath(left->bundle) + ": " + left->why};
      rt.leftOut = left->why;
      rt.leftOutBundle = left->bundle;
      rt.leftOutCrashed = left->kind != PluginRegistry::LeftOutKind::Distrusted;
    } else {
      rt.status = {NodeState::NotInstalled, "Not installed: " + describePlugin(rt.ref)};
    }
    return false;
  }

  std::string error;
  bool heldBack = false;
  HostedPlugin* plugin = catalog_.load(*found.match, &error, &heldBack);
  if (!plugin) {
    if (heldBack) rt.heldBack = error;
    rt.plugin = catalog_.hosted(*found.match);
    rt.status = {NodeState::LoadFailed, "Failed to load " + describePlugin(rt.ref) + ": " + error};
    return false;
  }
  rt.plugin = plugin;
  takePluginLabel(rt.ref, plugin);
  if (found.heldBackNewer != nullptr)
    // Which version runs, and why not the newer one.
    rt.status = {NodeState::OlderMinor,
                 "Using v" + versionText(found.match->versionMajor, found.match->versionMinor) + ": v" +
                     versionText(found.heldBackNewer->versionMajor, found.heldBackNewer->versionMinor) +
                     " is held back, since " + catalog_.holdBackText(*found.heldBackNewer, holding)};
  else if (found.status == ResolveStatus::OlderMinor)
    rt.status = {NodeState::OlderMinor,
                 "Saved with v" + versionText(rt.ref.major, rt.ref.minor) + ", using older v" +
                     versionText(found.match->versionMajor, found.match->versionMinor)};
  return true;
}

void GraphRenderer::createInstance(const Node& node, Runtime& rt) {
  rt.deferred = false;
  rt.readsData = false;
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
  for (const auto& param : rt.instance->handle->paramSet.params)
    rt.readsData = rt.readsData || std::string_view(param->name).starts_with("qmData_");
}

void GraphRenderer::applyStoredValues(const Node& node, Runtime& rt, bool reused) {
  EffectInstance& fx = *rt.instance;
  if (!rt.storedPrintKnown) {
    rt.storedPrint = paramMapPrint(node.params);
    rt.storedPrintKnown = true;
  }
  const std::uint64_t stored = rt.storedPrint;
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

GraphRenderer::Changes GraphRenderer::changesFrom(const Graph& graph) const {
  Changes changes;
  changes.nodes.reserve(graph.nodes.size());
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const Node& node = graph.nodes[i];
    // Nodes mostly keep their places: the one at the same place first, else the one of that id.
    const Node* was =
        i < graph_.nodes.size() && graph_.nodes[i].id == node.id ? &graph_.nodes[i] : index_->node(node.id);
    if (was == nullptr || !sameStored(*was, node)) {
      changes.nodes.push_back(Changes::Kept::Changed);
    } else {
      changes.nodes.push_back(was->x == node.x && was->y == node.y ? Changes::Kept::Same
                                                                   : Changes::Kept::Moved);
    }
  }
  // The edges both graphs share at their start and at their end are fed as before; a node that
  // any edge between them goes into, in either graph, is fed otherwise.
  const std::vector<Edge>&before = graph_.edges, &after = graph.edges;
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && sameEdge(before[head], after[head])) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         sameEdge(before[before.size() - 1 - tail], after[after.size() - 1 - tail]))
    ++tail;
  for (std::size_t e = head; e + tail < before.size(); ++e) changes.refed.insert(before[e].to);
  for (std::size_t e = head; e + tail < after.size(); ++e) changes.refed.insert(after[e].to);
  changes.sameEdges = before.size() == after.size() && head == before.size();
  // A node fed from a node that changed needs no new look: a wrong edge is one into a clip its
  // plug-in lacks, whatever feeds it, and the status that names the feeding node is looked at
  // again anyway, since every hand-over clears it first.
  return changes;
}

void GraphRenderer::takeGraph(const Graph& graph, const Changes& changes) {
  bool samePlaces = graph.nodes.size() == graph_.nodes.size();
  if (graph_.nodes.capacity() < graph.nodes.size())
    graph_.nodes.reserve(std::max(graph.nodes.size(), 2 * graph_.nodes.capacity()));
  const std::size_t kept = std::min(graph.nodes.size(), graph_.nodes.size());
  for (std::size_t i = 0; i < kept; ++i) {
    Node& to = graph_.nodes[i];
    const Node& from = graph.nodes[i];
    if (to.id != from.id) {
      samePlaces = false;
      to = from;
    } else if (changes.nodes[i] == Changes::Kept::Changed) {
      to = from;
    } else if (changes.nodes[i] == Changes::Kept::Moved) {
      to.x = from.x;
      to.y = from.y;
    }
  }
  graph_.nodes.erase(graph_.nodes.begin() + std::ptrdiff_t(kept), graph_.nodes.end());
  graph_.nodes.insert(graph_.nodes.end(), graph.nodes.begin() + std::ptrdiff_t(kept), graph.nodes.end());
  if (!changes.sameEdges) graph_.edges = graph.edges;
  graph_.nextId = graph.nextId;
  graph_.settings = graph.settings;
  // The index holds places in the lists, which stay as long as no node or edge moved.
  if (!samePlaces || !changes.sameEdges) index_ = std::make_unique<GraphIndex>(graph_);
}

void GraphRenderer::setGraph(const Graph& graph) {
  // With deferOffPath only the nodes the output's picture is made of get their instances here.
  std::set<std::uint32_t> used;
  if (deferOffPath)
    for (std::uint32_t id : graph.evaluationOrder()) used.insert(id);
  // At the node limit an edit changes a node or two: what the graph's statuses and data feeds
  // make of the nodes that did not change, and of their inputs, stays as it was.
  const Changes changes = changesFrom(graph);
  std::vector<std::uint32_t> recheck;
  // Per plug-in id, why it is held back (holdBackCrashed): the crash list is read once a call.
  std::unordered_map<std::string, std::string> heldBack;
  const std::uint64_t call = ++setGraphCalls_;
  // The runtimes stay in their map and the graph's copy is assigned over the old one: a graph at
  // the node limit that gained or lost a node costs no new map and no new copy of every node.
  // Runtimes that are not taken over end together after the loop, as a fresh map would end them.
  std::vector<Runtime> ended;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const Node& node = graph.nodes[i];
    // Kinds read from outside may hold other values: all but inputs and outputs are effects.
    if (node.kind == NodeKind::Input || node.kind == NodeKind::Output) continue;
    auto [slot, added] = runtimes_.try_emplace(node.id);
    Runtime& rt = slot->second;
    if (rt.metBy == call) continue;  // an id an earlier node holds is that node's
    rt.metBy = call;
    const bool same = changes.nodes[i] != Changes::Kept::Changed;
    bool reused = false, cleared = false;
    if (!added) {
      if (sameVersionAndId(rt.ref, node.plugin) && rt.context == node.context &&
          rt.status.state != NodeState::LoadFailed) {
        rt.ref = node.plugin;
        takePluginLabel(rt.ref, rt.plugin);
        cleared = rt.status.state == NodeState::RenderFailed;
        if (cleared) rt.status = {};
        reused = true;
      } else {
        ended.push_back(std::move(rt));
        rt = Runtime{};
        rt.metBy = call;
      }
    }
    if (!same) rt.storedPrintKnown = false;
    if (!reused) rt.deferred = resolveRuntime(node, rt);
    const bool wanted = rt.deferred && (!deferOffPath || used.count(node.id));
    // Making the instance runs the plug-in, and so may whatever the owner does with it after: a
    // plug-in held back gets none while its record stands, and one cleared gets it from here on.
    if (wanted && holdBackCrashed) {
      auto [reason, fresh] = heldBack.try_emplace(holdBackKey(rt));
      if (fresh) reason->second = crashHoldBack(rt.ref, rt.plugin);
      rt.heldBack = reason->second;
      if (!rt.heldBack.empty() &&
          (rt.status.state == NodeState::Ok || rt.status.state == NodeState::OlderMinor))
        rt.status = {NodeState::RenderFailed,
                     describePlugin(rt.ref) + ": " + describeNode(node) + ": " + rt.heldBack};
    }
    if (wanted && rt.heldBack.empty()) {
      createInstance(node, rt);
      reused = false;
    }
    // A node, its instance and its feeds as they were leave its status as it was.
    if (!same || !reused || cleared || changes.refed.count(node.id)) recheck.push_back(node.id);
    if (rt.instance) applyStoredValues(node, rt, reused);
    syncMask(node, rt);
  }
  for (auto it = runtimes_.begin(); it != runtimes_.end();) {
    if (it->second.metBy == call) {
      ++it;
      continue;
    }
    ended.push_back(std::move(it->second));
    it = runtimes_.erase(it);
  }
  ended.clear();

  takeGraph(graph, changes);
  for (std::uint32_t id : recheck)
    if (auto it = runtimes_.find(id); it != runtimes_.end())
      if (const Node* node = index_->node(id)) noteWrongEdge(*node, it->second);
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

bool GraphRenderer::runs(const Node& node, const Runtime* runtime) {
  return !node.bypass && runtime && runtime->instance && runtime->heldBack.empty();
}

void GraphRenderer::makeInstances(const std::vector<std::uint32_t>& order, bool walk) {
  if (walk && holdBackCrashed) {
    std::unordered_map<std::string, std::string> reasons;
    for (std::uint32_t id : order)
      // A plug-in that did not load has nothing to run; one held back from loading keeps its reason.
      if (auto it = runtimes_.find(id); it != runtimes_.end() && it->second.plugin != nullptr) {
        Runtime& rt = it->second;
        auto [reason, fresh] = reasons.try_emplace(holdBackKey(rt));
        if (fresh) reason->second = crashHoldBack(rt.ref, rt.plugin);
        rt.heldBack = reason->second;
      }
  }
  for (std::uint32_t id : order) {
    auto it = runtimes_.find(id);
    const Node* node = index_->node(id);
    if (it == runtimes_.end() || !it->second.deferred || !node) continue;
    Runtime& rt = it->second;
    if (holdBackCrashed && !walk) rt.heldBack = crashHoldBack(rt.ref, rt.plugin);
    if (holdBackCrashed && !rt.heldBack.empty()) continue;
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
  makeInstances({node}, false);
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
  ImagePtr picture = std::make_shared<ImageBuffer>(project_.width, project_.height);
  std::lock_guard<std::mutex> lock(blanksMutex_);
  blanks_.insert(picture->serial);
  return picture;
}

bool GraphRenderer::madeBlank(const ImageBuffer& picture) const {
  std::lock_guard<std::mutex> lock(blanksMutex_);
  return blanks_.count(picture.serial) != 0;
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
