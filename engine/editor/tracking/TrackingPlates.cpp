// Pictures the tools need at once, on the UI thread: a node's plate (the picture that feeds it),
// a synchronous render of one node with the editor's own renderer, and what the viewer shows for
// the node being tracked.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/tracking/TrackerParams.h"
#include "engine/gpu/Residency.h"
#include "engine/render/PictureLifetimes.h"

namespace nuvrel::editor {

namespace {

constexpr int kPrefetchReach = 25;
constexpr std::size_t kMostRetriedFrames = 51;
constexpr std::size_t kMostPlates = 9;

// The edge that brings a node its picture: "Source", else its first input that is not data.
std::optional<Edge> sourceEdge(const Graph& graph, std::uint32_t node) {
  if (const Edge* edge = graph.inputEdge(node, "Source")) return *edge;
  for (const Edge& edge : graph.inputEdges(node))
    if (!Graph::isDataClip(edge.clip)) return edge;
  return std::nullopt;
}

bool isEffect(const Node& node) { return node.kind == NodeKind::Effect; }

// One picture the caller already has, offered to the renderer in place of rendering that node.
class Known final : public GraphRenderer::Cache {
 public:
  Known(std::uint32_t node, std::int32_t frame, ImagePtr picture)
      : node_(node), frame_(frame), picture_(std::move(picture)) {}
  ImagePtr find(std::uint32_t node, double time) override {
    if (!std::isfinite(time) || node != node_ || std::round(time) != double(frame_)) return nullptr;
    return picture_;
  }
  void store(std::uint32_t, double, ImagePtr) override {}

 private:
  std::uint32_t node_;
  std::int32_t frame_;
  ImagePtr picture_;
};

// Holds an offset of the input reach to the prefetch window; a reach that is not a number reads none.
double reachBound(double offset, bool earliest) {
  if (!std::isfinite(offset)) return 0.0;
  return earliest ? std::max(std::floor(offset), double(-kPrefetchReach))
                  : std::min(std::ceil(offset), double(kPrefetchReach));
}

}  // namespace

ImagePtr GraphEditor::renderHere(std::int32_t frame, std::uint32_t node,
                                 const std::pair<std::uint32_t, ImagePtr>* known) {
  const int count = source.frameCount();
  const int last = count < 2 ? 0 : count - 1;
  const auto [earliest, latest] = renderer.inputReach(double(frame), node);
  const int lo = std::clamp(int(double(frame) + reachBound(earliest, true)), 0, last);
  const int hi = std::clamp(int(double(frame) + reachBound(latest, false)), 0, last);

  using SourceKey = std::pair<std::string, int>;
  std::map<SourceKey, ImagePtr> sources;
  std::unique_ptr<Known> knownCache;
  if (known && known->second)
    if (const Node* from = graph.findNode(known->first)) {
      if (from->kind == NodeKind::Input)
        sources[{from->name, frame}] = known->second;
      else if (isEffect(*from))
        knownCache = std::make_unique<Known>(from->id, frame, known->second);
    }

  // The frames fetched are held for the whole render, beside what it renders: counted as for a
  // frame the host asks for, against the budget the background renderer's renders share, before
  // anything is fetched.
  const std::uint64_t budget = background ? background->memoryBudget() : 0;
  std::vector<std::string> inputs;
  for (const std::uint32_t id : graph.evaluationOrder(node))
    if (const Node* input = graph.findNode(id); input && input->kind == NodeKind::Input)
      inputs.push_back(input->name);
  const ProjectSettings& project = renderer.project();
  auto beyondBudget = [&](std::uint64_t fetched) {
    return picturesBeyondBudget(std::to_string(frame),
                                hostRenderPictures(renderer.picturesNeeded(double(frame), node), fetched),
                                project.width, project.height, budget);
  };
  const std::uint64_t window = std::uint64_t(inputs.size()) * std::uint64_t(hi - lo + 1);
  if (std::string beyond = beyondBudget(window); !beyond.empty()) {
    // Nothing renders: what the last render left unprepared says nothing of this one.
    renderer.unpreparedReads.clear();
    tracking.plateProblem = std::move(beyond);
    return nullptr;
  }
  for (const std::string& name : inputs)
    for (int f = lo; f <= hi; ++f)
      if (!sources.count({name, f})) sources[{name, f}] = sourceFrame(name, f);

  // Plug-in worker threads may call this during the render: the map is only read meanwhile.
  std::mutex missingMutex;
  std::set<SourceKey> missing;
  auto fetch = [&](const std::string& name, double time) -> ImagePtr {
    const int f = std::isfinite(time) ? int(std::clamp(std::round(time), 0.0, double(last))) : 0;
    if (const auto it = sources.find({name, f}); it != sources.end()) return it->second;
    std::lock_guard<std::mutex> lock(missingMutex);
    missing.insert({name, f});
    return nullptr;
  };

  struct Scope {
    GraphRenderer& renderer;
    ~Scope() {
      renderer.cache = nullptr;
      renderer.pictureBudget = 0;
    }
  } scope{renderer};
  renderer.cache = knownCache.get();
  renderer.pictureBudget = budget;
  std::string error;
  ImagePtr result = renderer.render(double(frame), fetch, &error, node);
  if (!missing.empty() && missing.size() <= kMostRetriedFrames) {
    // The frames a plug-in read beyond the window join those held.
    if (std::string beyond = beyondBudget(sources.size() + missing.size()); !beyond.empty()) {
      tracking.plateProblem = std::move(beyond);
      return nullptr;
    }
    for (const SourceKey& key : missing) sources[key] = sourceFrame(key.first, key.second);
    missing.clear();
    result = renderer.render(double(frame), fetch, &error, node);
  }
  tracking.plateProblem = result ? std::string() : error;
  return result;
}

ImagePtr GraphEditor::plateFor(std::uint32_t node, std::int32_t frame) {
  const PlateKey key{node, frame};
  if (const auto it = tracking.plateCache.find(key); it != tracking.plateCache.end()) return it->second;
  const std::optional<Edge> edge = sourceEdge(graph, node);
  if (!edge) return nullptr;
  ImagePtr plate = renderHere(frame, edge->from);
  // A plate that lacks what a plug-in read (its status says so) is not kept: the next ask renders
  // it again.
  if (!renderer.unpreparedReads.empty()) return plate;
  auto& cache = tracking.plateCache;
  if (cache.size() >= kMostPlates) {
    // The farthest frame goes first: tracking moves on to the neighbours of the frame asked for.
    auto farthest = cache.begin();
    for (auto it = cache.begin(); it != cache.end(); ++it)
      if (std::abs(std::int64_t(it->first.second) - frame) >
          std::abs(std::int64_t(farthest->first.second) - frame))
        farthest = it;
    cache.erase(farthest);
  }
  cache[key] = plate;
  notePlates();
  return plate;
}

void GraphEditor::renderTrackPicture(std::uint32_t node, std::int32_t frame) {
  const Node* target = graph.findNode(node);
  if (!target || target->bypass || !isEffect(*target) || !Graph::maskOn(*target) ||
      !Graph::isQuenmarkPlugin(target->plugin.id))
    return;
  const auto cached = tracking.plateCache.find({node, frame});
  if (cached == tracking.plateCache.end() || !cached->second) return;
  const std::optional<Edge> edge = sourceEdge(graph, node);
  if (!edge) return;
  // Another picture input fed by an outside plug-in would be rendered again here, at its cost.
  for (const Edge& other : graph.inputEdges(node)) {
    if (Graph::isDataClip(other.clip) || other.from == edge->from) continue;
    for (const std::uint32_t id : graph.evaluationOrder(other.from)) {
      const Node* upstream = graph.findNode(id);
      if (upstream && isEffect(*upstream) && !upstream->bypass &&
          !Graph::isQuenmarkPlugin(upstream->plugin.id))
        return;
    }
  }
  if (viewTarget(0) != node && !(dual && viewTarget(1) == node)) return;
  const Node* from = graph.findNode(edge->from);
  if (!from || (isEffect(*from) && (from->bypass || !renderer.instance(from->id)))) return;
  const std::pair<std::uint32_t, ImagePtr> known{from->id, cached->second};
  if (ImagePtr picture = renderHere(frame, node, &known)) {
    tracking.trackPicture = TrackPicture(node, frame, std::move(picture));
    notePlates();
  }
}

void GraphEditor::notePlates() {
  std::size_t bytes = gpu::heldBytes(tracking.trackPicture.picture.get());
  for (const auto& [key, plate] : tracking.plateCache) bytes += gpu::heldBytes(plate.get());
  tracking.heldPlates.set(bytes);
}

ImagePtr GraphEditor::trackingPlate(std::uint32_t node) const {
  if (node == 0 || tracking.trackingDirection == 0 || node != tracking.trackingNode) return nullptr;
  const Node* target = graph.findNode(node);
  if (!target || target->bypass) return nullptr;
  if (Graph::maskOn(*target))
    return tracking.trackPicture.node == node && tracking.trackPicture.frame == currentFrame
               ? tracking.trackPicture.picture
               : nullptr;
  const std::string& id = target->plugin.id;
  if (id != tracking::kPointTracker && id != tracking::kMotionTracker && id != tracking::kCornerPinTracker &&
      id != tracking::kRotoPlugin)
    return nullptr;
  const auto it = tracking.plateCache.find({node, currentFrame});
  return it == tracking.plateCache.end() ? nullptr : it->second;
}

}  // namespace nuvrel::editor
