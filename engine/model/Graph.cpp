/*
 * Edits and queries a directed graph held as two flat lists, nodes and the edges that join them by
 * id, and does the arithmetic between keyframes. The edits build on each other: addNode draws its
 * id from IdPool, connect asks reaches whether an edge would close a cycle, and insertAfter and
 * removeAndBridge rewire consumers through connect. Since restore takes its lists unchecked, the
 * queries must cope with repeated ids, cycles and edges without a node. Evaluation order comes
 * from an upstream walk ending at the chosen node. Pointers from the lookups reach into the lists,
 * so edits copy what they need before changing them.
 */
#include "engine/model/Graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/model/GraphWalk.h"

namespace nuvrel {

namespace {

constexpr std::uint32_t kLastId = std::numeric_limits<std::uint32_t>::max();

bool sameNumbers(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

Node plainNode(std::uint32_t id, NodeKind kind, std::string name, float x, float y) {
  Node node;
  node.id = id;
  node.kind = kind;
  node.name = std::move(name);
  node.x = x;
  node.y = y;
  return node;
}

// Copies of a node's outgoing picture edges; data edges stay with their sender.
std::vector<Edge> outgoingPictureEdges(const std::vector<Edge>& edges, std::uint32_t id) {
  std::vector<Edge> out;
  for (const Edge& e : edges)
    if (e.from == id && !Graph::isDataClip(e.clip)) out.push_back(e);
  return out;
}

// Hands out ids that no node holds and no edge names: an edge left naming a node the graph lacks
// would otherwise feed, or be fed by, the next node added. Normally that is `nextId`, counting up.
// Once the counter has reached the top of the id space (or a graph from outside left it on an id
// in use) counting on would wrap to 0 and then to ids of live nodes, so the lowest free id is
// taken instead.
class IdPool {
 public:
  IdPool(const std::vector<Node>& nodes, const std::vector<Edge>& edges) {
    // Room for the worst case, where both ends of each edge name ids that no node holds.
    used_.reserve(nodes.size() + 2 * edges.size());
    for (const Node& n : nodes) used_.insert(n.id);
    for (const Edge& e : edges) {
      used_.insert(e.from);
      used_.insert(e.to);
    }
  }

  // 0 only when every id is taken.
  std::uint32_t take(std::uint32_t& nextId) {
    std::uint32_t id = nextId;
    if (id != 0 && !used_.count(id)) {
      // At the top the counter stays put. The id is then marked as used, so the next call finds it
      // taken and turns to the lowest free one.
      if (id != kLastId) nextId = id + 1;
    } else {
      while (lowest_ != 0 && used_.count(lowest_)) ++lowest_;
      // The search steps from the last id to 0 by unsigned wrap, and 0 then means that nothing is
      // free.
      id = lowest_;
      if (id == 0) return 0;
    }
    // Marked at once, so that several takes from one pool, as in separateSharedIds, give different
    // ids.
    used_.insert(id);
    return id;
  }

 private:
  std::unordered_set<std::uint32_t> used_;
  // Moves only upwards: ids are never given back to a pool, so a later search need not start again
  // from 1.
  std::uint32_t lowest_ = 1;
};

}  // namespace

bool PluginRef::operator==(const PluginRef& other) const {
  return id == other.id && major == other.major && minor == other.minor && label == other.label &&
         grouping == other.grouping;
}

// Keys are compared place by place, so the same keys in another order make the values unequal.
bool ParamValue::operator==(const ParamValue& other) const {
  if (type != other.type || text != other.text || !sameNumbers(values, other.values)) return false;
  if (keys.size() != other.keys.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Keyframe& a = keys[i];
    const Keyframe& b = other.keys[i];
    if (!(a.time == b.time) || a.ease != b.ease || !sameNumbers(a.values, b.values)) return false;
  }
  return true;
}

Graph Graph::makeFilterGraph() {
  Graph g;
  g.nodes.push_back(plainNode(1, NodeKind::Input, "Source", 0.0f, 0.0f));
  g.nodes.push_back(plainNode(2, NodeKind::Output, "Output", 400.0f, 0.0f));
  g.edges.push_back({1, 2, "Source"});
  // Nodes and edges were put in directly, without addNode, so the counter has to be set by hand to
  // one past the largest id used.
  g.nextId = 3;
  return g;
}

Graph Graph::makeCompositeGraph() {
  Graph g;
  g.nodes.push_back(plainNode(1, NodeKind::Input, "Background", 0.0f, 0.0f));
  g.nodes.push_back(plainNode(2, NodeKind::Input, "Foreground", 0.0f, 140.0f));
  Node merge = plainNode(3, NodeKind::Effect, "Merge", 260.0f, 0.0f);
  merge.plugin = PluginRef{"com.quenmark.Merge", 1, 0, "Merge", "Quenmark"};
  g.nodes.push_back(std::move(merge));
  g.nodes.push_back(plainNode(4, NodeKind::Output, "Output", 520.0f, 0.0f));
  g.edges.push_back({1, 3, "Source"});
  g.edges.push_back({2, 3, "Foreground"});
  g.edges.push_back({3, 4, "Source"});
  g.nextId = 5;
  return g;
}

std::uint32_t Graph::addNode(Node node) {
  std::uint32_t id = IdPool(nodes, edges).take(nextId);
  if (id == 0) return 0;
  node.id = id;
  // A stored id belongs to the graph the node was read from and would make messages show a wrong
  // number here.
  node.storedId.reset();
  nodes.push_back(std::move(node));
  return id;
}

bool Graph::connect(std::uint32_t from, std::uint32_t to, const std::string& clip) {
  if (nodes.empty()) return false;
  const Node* target = findNode(to);
  if (!target) return false;
  if (from == to) return false;
  const Node* source = findNode(from);
  if (!source) return false;
  if (clip.empty()) return false;
  if (target->kind == NodeKind::Input) return false;
  if (source->kind == NodeKind::Output) return false;
  // An edge from `from` to `to` closes a cycle exactly when `from` can already be reached from
  // `to`. With 1 to 2 to 3 in place, connect(3, 1) finds 3 downstream of 1 and is refused.
  if (reaches(to, from)) return false;
  // Comes after the last refusal, so that a refused call leaves the old feed in place. It also
  // keeps a clip at one feed.
  disconnect(to, clip);
  edges.push_back({from, to, clip});
  return true;
}

bool Graph::disconnect(std::uint32_t id, const std::string& clip) {
  // Takes out every matching edge, as a restored graph may hold several for one clip.
  auto gone =
      std::remove_if(edges.begin(), edges.end(), [&](const Edge& e) { return e.to == id && e.clip == clip; });
  bool removed = gone != edges.end();
  edges.erase(gone, edges.end());
  return removed;
}

bool Graph::removeNode(std::uint32_t id) {
  auto it = std::find_if(nodes.begin(), nodes.end(), [id](const Node& n) { return n.id == id; });
  if (it == nodes.end()) return false;
  nodes.erase(it);
  edges.erase(
      std::remove_if(edges.begin(), edges.end(), [id](const Edge& e) { return e.from == id || e.to == id; }),
      edges.end());
  return true;
}

std::uint32_t Graph::insertAfter(std::uint32_t id, Node node) {
  const Node* anchor = findNode(id);
  if (!anchor || anchor->kind == NodeKind::Output) return 0;
  // Copied before anything changes, because connect erases from and appends to `edges`. Data edges
  // are left out and so stay attached to the anchor.
  std::vector<Edge> consumers = outgoingPictureEdges(edges, id);
  std::uint32_t added = addNode(std::move(node));
  if (added == 0) return 0;
  // Each connect replaces the consumer's feed from the anchor. With 1 feeding 2 and a new node 3,
  // the edge 1 to 2 becomes 3 to 2, and the call below adds 1 to 3.
  for (const Edge& e : consumers) connect(added, e.to, e.clip);
  connect(id, added, "Source");
  return added;
}

bool Graph::removeAndBridge(std::uint32_t id) {
  const Node* node = findNode(id);
  if (!node || node->kind != NodeKind::Effect) return false;
  // The "Source" feed is preferred, and without one the first edge into the node serves. In the
  // composite graph, removing node 3 therefore joins 1 to 4 and leaves 2 unconnected.
  const Edge* feed = inputEdge(id, "Source");
  if (!feed) {
    auto any = std::find_if(edges.begin(), edges.end(), [id](const Edge& e) { return e.to == id; });
    if (any != edges.end()) feed = &*any;
  }
  bool bridged = feed != nullptr;
  // The id is copied out because `feed` points into `edges`, which removeNode is about to change.
  std::uint32_t bridgeSource = bridged ? feed->from : 0;
  std::vector<Edge> consumers = outgoingPictureEdges(edges, id);
  removeNode(id);
  if (bridged)
    for (const Edge& e : consumers) connect(bridgeSource, e.to, e.clip);
  return true;
}

void Graph::restore(std::vector<Node> newNodes, std::vector<Edge> newEdges) {
  nodes = std::move(newNodes);
  edges = std::move(newEdges);
  std::uint32_t largest = 0;
  for (const Node& n : nodes) largest = std::max(largest, n.id);
  for (const Edge& e : edges) largest = std::max({largest, e.from, e.to});
  // With the last id in use there is no "one more": the counter stays at the top, and new ids
  // then come from the lowest free ones.
  nextId = largest == kLastId ? kLastId : std::max<std::uint32_t>(1, largest + 1);
}

bool Graph::separateSharedIds(bool repeats) {
  // Built before any renumbering, so it knows the ids of nodes further down the list and none of
  // them is given away early.
  IdPool pool(nodes, edges);
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(nodes.size());
  bool renumbered = false;
  std::size_t zeros = 0;
  std::uint32_t zeroTook = 0;
  for (Node& node : nodes) {
    const bool zero = node.id == 0;
    // With ids 5, 5, 0 and `nextId` 6, the first 5 stays, the second becomes 6 and the 0 becomes
    // 7. Without `repeats` both 5s stay and the 0 becomes 6.
    if (!zero && (seen.insert(node.id).second || !repeats)) continue;
    const std::uint32_t was = node.id;
    node.id = pool.take(nextId);
    // An id noted by an earlier pass is kept, since that is the one found in the file.
    if (!node.storedId) node.storedId = was;
    if (zero && ++zeros == 1) zeroTook = node.id;
    renumbered = true;
  }
  // 0 names no node, so an edge naming it can only mean the node stored with it: left naming 0,
  // the node would lose its connections, and a save would store the loss. Of two such nodes
  // neither is more likely than the other.
  if (zeros == 1)
    for (Edge& edge : edges) {
      if (edge.from == 0) edge.from = zeroTook;
      if (edge.to == 0) edge.to = zeroTook;
    }
  return renumbered;
}

// When an id is repeated the first holder answers, the same one that separateSharedIds lets keep
// the id.
const Node* Graph::findNode(std::uint32_t id) const {
  auto it = std::find_if(nodes.begin(), nodes.end(), [id](const Node& n) { return n.id == id; });
  return it == nodes.end() ? nullptr : &*it;
}

Node* Graph::findNode(std::uint32_t id) { return const_cast<Node*>(std::as_const(*this).findNode(id)); }

const Node* Graph::outputNode() const {
  auto it =
      std::find_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.kind == NodeKind::Output; });
  return it == nodes.end() ? nullptr : &*it;
}

Node* Graph::outputNode() { return const_cast<Node*>(std::as_const(*this).outputNode()); }

const Edge* Graph::inputEdge(std::uint32_t id, std::string_view clip) const {
  auto it =
      std::find_if(edges.begin(), edges.end(), [&](const Edge& e) { return e.to == id && e.clip == clip; });
  return it == edges.end() ? nullptr : &*it;
}

std::vector<Edge> Graph::inputEdges(std::uint32_t id) const {
  std::vector<Edge> out;
  for (const Edge& e : edges)
    if (e.to == id) out.push_back(e);
  return out;
}

bool Graph::reaches(std::uint32_t start, std::uint32_t target) const {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> downstream;
  for (const Edge& e : edges) downstream[e.from].push_back(e.to);
  // An explicit stack keeps a long chain from using up the call stack. A node reaches itself even
  // without edges, as `start` is the first id tested.
  std::vector<std::uint32_t> stack{start};
  std::unordered_set<std::uint32_t> visited;
  while (!stack.empty()) {
    std::uint32_t id = stack.back();
    stack.pop_back();
    if (id == target) return true;
    // Skipping visited ids ends the loop on a graph that already holds a cycle, and spares shared
    // branches a second walk.
    if (!visited.insert(id).second) continue;
    auto it = downstream.find(id);
    if (it != downstream.end()) stack.insert(stack.end(), it->second.begin(), it->second.end());
  }
  return false;
}

std::vector<std::uint32_t> Graph::evaluationOrder() const {
  const Node* out = outputNode();
  return out ? evaluationOrder(out->id) : std::vector<std::uint32_t>{};
}

std::vector<std::uint32_t> Graph::evaluationOrder(std::uint32_t id) const {
  if (!findNode(id)) return {};
  UpstreamWalk walk = walkUpstream(*this, id);
  if (walk.closingEdge) return {};
  // The move is needed: returning a member of a local object would otherwise copy the list.
  return std::move(walk.order);
}

std::string keyEaseName(std::int32_t ease) {
  switch (ease) {
    case 1:
      return "Ease In";
    case 2:
      return "Ease Out";
    case 3:
      return "Ease In/Out";
    default:
      return "Linear";
  }
}

double keyFraction(double time, double a, double b) {
  // Written negated so that a NaN time lands here. Past both tests `a` < `time` < `b` holds, so
  // the span below is never 0.
  if (!(time > a)) return 0.0;
  if (!(time < b)) return 1.0;
  const double span = b - a;
  // With a = -1.5e308, b = 1.5e308 and time 0 the span is infinite; halved first, it is 0.75e308 /
  // 1.5e308 = 0.5.
  const double f = std::isfinite(span) ? (time - a) / span : (time / 2 - a / 2) / (b / 2 - a / 2);
  return std::clamp(f, 0.0, 1.0);
}

double mixKeyValues(double v0, double v1, double u) {
  if (u >= 1.0) return v1;
  const double v = v0 + (v1 - v0) * u;
  // Weighting each end separately avoids the overflowing difference: from -1.5e308 to 1.5e308 at
  // 0.25 gives -1.125e308 + 0.375e308 = -0.75e308.
  return std::isfinite(v) ? v : v0 * (1.0 - u) + v1 * u;
}

// A segment is shaped by the key it leaves and the key it enters: the left one counts only for
// easing out, the right one only for easing in. At t = 0.25 easing out gives 0.0625, easing in
// 0.4375, both 0.15625 and neither 0.25.
double easeBetweenKeys(double t, std::int32_t leftEase, std::int32_t rightEase) {
  t = std::clamp(t, 0.0, 1.0);
  bool easeOut = leftEase == 2 || leftEase == 3;
  bool easeIn = rightEase == 1 || rightEase == 3;
  if (easeOut && easeIn) return (3.0 - 2.0 * t) * t * t;
  if (easeOut) return t * t;
  if (easeIn) return 1.0 - (1.0 - t) * (1.0 - t);
  return t;
}

}  // namespace nuvrel
