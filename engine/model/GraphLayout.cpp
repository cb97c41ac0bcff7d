/*
 * Turns a graph into canvas positions in stages that share tables keyed by node id. The edges into
 * each node are sorted by pin, nodes get columns, and trees are claimed starting from the output.
 * Each tree is then measured from its leaves up and placed from its root down, which gives every
 * node a vertical centre. Nodes with several consumers are shifted as far as their columns leave
 * room. Only the last stage turns columns into x and centres into top edges, so the stages must
 * run in this order.
 */
#include "engine/model/GraphLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/model/GraphWalk.h"

namespace nuvrel {

namespace {

bool isDataClip(std::string_view clip) { return clip.starts_with("data:"); }

// The working tables of one arrangement. Every walk is iterative, so a graph of any depth is
// laid out without deep recursion, and the claim marks keep every tree finite on cyclic graphs.
class Arrange {
 public:
  Arrange(const Graph& graph, const GraphLayoutOptions& options)
      : graph_(graph), options_(options), index_(graph) {}

  std::map<std::uint32_t, GraphLayoutPoint> run();

 private:
  float width(std::uint32_t id) const {
    const auto it = options_.sizes.find(id);
    return it == options_.sizes.end() ? 0.0f : it->second.width;
  }
  float height(std::uint32_t id) const {
    const auto it = options_.sizes.find(id);
    return it == options_.sizes.end() ? 0.0f : it->second.height;
  }

  void collectInputs();
  void assignColumns();
  void claim(std::uint32_t root);
  void measure(const std::vector<std::uint32_t>& tree);
  void place(const std::vector<std::uint32_t>& tree, float top);
  std::vector<std::uint32_t> subtree(std::uint32_t root) const;
  std::unordered_set<std::uint32_t> upstreamOfOutput() const;
  void centreShared();
  float block(std::uint32_t id) const;
  std::map<std::uint32_t, GraphLayoutPoint> positions() const;

  const Graph& graph_;
  const GraphLayoutOptions& options_;
  GraphIndex index_;
  std::vector<std::uint32_t> order_;  // the ids in node order, each once
  const Node* output_ = nullptr;
  int columns_ = 1;

  std::unordered_set<std::uint32_t> ids;
  std::unordered_map<std::uint32_t, int> column;
  std::unordered_map<std::uint32_t, std::vector<const Edge*>> inputs;
  // A set, so a consumer fed twice by one node counts once in centreShared's mean.
  std::unordered_map<std::uint32_t, std::set<std::uint32_t>> consumers;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  // True when the edge that claimed the node is a data clip; place ignores such children when
  // centring their parent.
  std::unordered_map<std::uint32_t, bool> viaData;
  std::unordered_set<std::uint32_t> claimed;
  std::unordered_map<std::uint32_t, float> extent;
  // Vertical middle of each node; positions subtracts half the height to get the top.
  std::unordered_map<std::uint32_t, float> centre;
};

void Arrange::collectInputs() {
  for (std::uint32_t id : order_) {
    const auto order = options_.inputOrder.find(id);
    auto key = [&](const Edge* e) -> std::size_t {
      // Without a pin list, Source comes first and data clips last. With a list of two names, the
      // second gets 1, an unlisted ordinary clip 2 and an unlisted data clip 3.
      if (order == options_.inputOrder.end()) return e->clip == "Source" ? 0 : isDataClip(e->clip) ? 2 : 1;
      const auto& names = order->second;
      const auto found = std::find(names.begin(), names.end(), e->clip);
      if (found != names.end()) return std::size_t(found - names.begin());
      return names.size() + (isDataClip(e->clip) ? 1 : 0);
    };
    std::vector<const Edge*> edges;
    for (std::size_t e : index_.inputsOf(id)) {
      const Edge& edge = graph_.edges[e];
      if (ids.count(edge.from) == 0) continue;
      consumers[edge.from].insert(id);
      edges.push_back(&edge);
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [&](const Edge* a, const Edge* b) { return key(a) < key(b); });
    inputs[id] = std::move(edges);
  }
}

// Longest path from the sources. On an acyclic graph the repeated relaxation passes end at the
// longest path, which one topological sweep finds directly; only a cyclic graph read from
// outside takes the bounded passes themselves.
void Arrange::assignColumns() {
  std::vector<const Edge*> known;
  for (const Edge& edge : graph_.edges)
    if (ids.count(edge.from) != 0 && ids.count(edge.to) != 0) known.push_back(&edge);
  for (std::uint32_t id : order_) column[id] = 0;

  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> out;
  std::unordered_map<std::uint32_t, std::size_t> pending;
  for (const Edge* edge : known) {
    out[edge->from].push_back(edge->to);
    ++pending[edge->to];
  }
  std::vector<std::uint32_t> ready;
  // A node is released once its last incoming edge is counted off, so its column is final by then.
  // Edges A to B, A to C and B to C give columns 0, 1 and 2.
  for (std::uint32_t id : order_)
    if (pending[id] == 0) ready.push_back(id);
  std::size_t done = 0;
  while (!ready.empty()) {
    const std::uint32_t id = ready.back();
    ready.pop_back();
    ++done;
    for (std::uint32_t to : out[id]) {
      column[to] = std::max(column[to], column[id] + 1);
      if (--pending[to] == 0) ready.push_back(to);
    }
  }
  // Nodes on a cycle or fed from one never become ready, so the count falls short. The pass limit
  // then stops the growth that a cycle would keep up forever.
  if (done != order_.size()) {
    for (auto& entry : column) entry.second = 0;
    for (std::size_t pass = 0; pass < graph_.nodes.size(); ++pass) {
      bool changed = false;
      for (const Edge* edge : known) {
        if (column[edge->to] <= column[edge->from]) {
          column[edge->to] = column[edge->from] + 1;
          changed = true;
        }
      }
      if (!changed) break;
    }
  }

  for (const Node& node : graph_.nodes)
    if (node.kind == NodeKind::Input) column[node.id] = 0;
  int last = 0;
  for (const auto& entry : column) last = std::max(last, entry.second);
  columns_ = last + 1;
  if (output_ != nullptr) {
    // Moves the output past every other node, so it is alone in its column. With the output at 1
    // and an unconnected branch reaching 3, it goes to 4.
    int& outputColumn = column[output_->id];
    for (std::uint32_t id : order_)
      if (id != output_->id && column[id] >= outputColumn) outputColumn = column[id] + 1;
    columns_ = std::max(columns_, outputColumn + 1);
  }
}

void Arrange::claim(std::uint32_t root) {
  // Depth first: an input is claimed, with everything it reaches, before the next input is seen.
  claimed.insert(root);
  std::vector<std::pair<std::uint32_t, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    // Both names refer into the stack, and the push that ends the loop body may move its storage,
    // so neither may be used after it.
    auto& [v, next] = stack.back();
    const std::vector<const Edge*>& in = inputs[v];
    if (next >= in.size()) {
      stack.pop_back();
      continue;
    }
    const Edge* edge = in[next++];
    // A claimed node stays with its first parent. That makes the children lists a forest and ends
    // the walk on cycles.
    if (claimed.count(edge->from) != 0) continue;
    const std::uint32_t s = edge->from;
    children[v].push_back(s);
    viaData[s] = isDataClip(edge->clip);
    claimed.insert(s);
    stack.emplace_back(s, 0);
  }
}

// Height of the stacked children with the gaps between them: 100 and 60 at spacing 40 give 200.
// The children must be measured first, as at() throws on a missing extent.
float Arrange::block(std::uint32_t id) const {
  const auto it = children.find(id);
  if (it == children.end() || it->second.empty()) return 0.0f;
  float sum = 0.0f;
  for (std::uint32_t c : it->second) sum += extent.at(c);
  return sum + float(it->second.size() - 1) * options_.spacing;
}

std::vector<std::uint32_t> Arrange::subtree(std::uint32_t root) const {
  std::vector<std::uint32_t> result;
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    const std::uint32_t v = stack.back();
    stack.pop_back();
    result.push_back(v);
    const auto it = children.find(v);
    // Pushed in reverse so the first child is popped first, giving the pre-order that measure and
    // place rely on.
    if (it != children.end()) stack.insert(stack.end(), it->second.rbegin(), it->second.rend());
  }
  return result;
}

// `tree` is a subtree in pre-order, so walking it backwards meets children before parents.
void Arrange::measure(const std::vector<std::uint32_t>& tree) {
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) extent[*it] = std::max(height(*it), block(*it));
}

// Two passes over one pre-order list. Forwards, a parent's band is known before it is split among
// its children; backwards, the children's centres are known before the parent is centred on them.
void Arrange::place(const std::vector<std::uint32_t>& tree, float top) {
  std::unordered_map<std::uint32_t, float> tops{{tree.front(), top}};
  for (std::uint32_t v : tree) {
    const auto it = children.find(v);
    if (it == children.end()) continue;
    float band = tops[v] + (extent[v] - block(v)) / 2.0f;
    for (std::uint32_t c : it->second) {
      tops[c] = band;
      band += extent[c] + options_.spacing;
    }
  }
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    const std::uint32_t v = *it;
    const float vTop = tops[v];
    std::optional<float> first, last;
    if (const auto kids = children.find(v); kids != children.end()) {
      for (std::uint32_t c : kids->second) {
        if (viaData[c]) continue;
        if (!first) first = centre[c];
        last = centre[c];
      }
    }
    // Aims midway between the first and last child not claimed through a data clip. Childless
    // nodes 100 and 60 high, in a band from 0 with spacing 40, have centres 50 and 170, so the
    // parent aims at 110.
    float preferred = first ? (*first + *last) / 2.0f : vTop + extent[v] / 2.0f;
    const float low = vTop + height(v) / 2.0f;
    // The clamp keeps the node inside its own band and so off neighbouring trees. The max keeps
    // the range valid if rounding puts high just below low.
    const float high = std::max(vTop + extent[v] - height(v) / 2.0f, low);
    if (preferred < low)
      preferred = low;
    else if (preferred > high)
      preferred = high;
    centre[v] = preferred;
  }
}

std::unordered_set<std::uint32_t> Arrange::upstreamOfOutput() const {
  std::unordered_set<std::uint32_t> reached;
  if (output_ == nullptr) return reached;
  std::vector<std::uint32_t> stack{output_->id};
  reached.insert(output_->id);
  while (!stack.empty()) {
    const std::uint32_t v = stack.back();
    stack.pop_back();
    const auto it = inputs.find(v);
    if (it == inputs.end()) continue;
    for (const Edge* edge : it->second)
      if (reached.insert(edge->from).second) stack.push_back(edge->from);
  }
  return reached;
}

void Arrange::centreShared() {
  const std::unordered_set<std::uint32_t> upstream = upstreamOfOutput();
  std::unordered_map<int, std::vector<std::uint32_t>> byColumn;
  for (std::uint32_t id : order_) byColumn[column[id]].push_back(id);
  std::vector<std::uint32_t> visit = order_;
  // Rightmost columns go first, so a node's consumers have normally settled before the node is
  // drawn toward them.
  std::stable_sort(visit.begin(), visit.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return column[a] > column[b]; });
  const float spacing = options_.spacing;

  for (std::uint32_t u : visit) {
    std::vector<std::uint32_t> counted;
    // A node that feeds the output is drawn only toward consumers that feed it too, so side
    // branches don't pull on it. With fewer than two such consumers it stays where place put it.
    for (std::uint32_t c : consumers[u])
      if (upstream.count(u) == 0 || upstream.count(c) != 0) counted.push_back(c);
    if (counted.size() < 2) continue;
    float sum = 0.0f;
    for (std::uint32_t c : counted) sum += centre[c];
    float d = sum / float(counted.size()) - centre[u];
    if (std::fabs(d) < 0.5f) continue;

    const std::vector<std::uint32_t> moving = subtree(u);
    const std::unordered_set<std::uint32_t> inMoving(moving.begin(), moving.end());
    // Cuts the shift to the free room in each column the subtree touches. With a bottom at 100, a
    // neighbour's top at 180 and spacing 40, a shift of 100 becomes 40. The 0.01 tolerance lets a
    // neighbour exactly one spacing away still block despite rounding.
    for (std::uint32_t v : moving) {
      const float vTop = centre[v] - height(v) / 2.0f, vBottom = centre[v] + height(v) / 2.0f;
      for (std::uint32_t w : byColumn[column[v]]) {
        if (inMoving.count(w) != 0) continue;
        const float wTop = centre[w] - height(w) / 2.0f, wBottom = centre[w] + height(w) / 2.0f;
        if (d > 0.0f && vBottom - 0.01f <= wTop - spacing)
          d = std::min(d, wTop - spacing - vBottom);
        else if (d < 0.0f && vTop + 0.01f >= wBottom + spacing)
          d = std::max(d, wBottom + spacing - vTop);
      }
    }
    for (std::uint32_t v : moving) centre[v] += d;
  }
}

std::map<std::uint32_t, GraphLayoutPoint> Arrange::positions() const {
  const std::size_t n = std::size_t(columns_);
  std::vector<std::vector<std::uint32_t>> members(n);
  for (std::uint32_t id : order_) members[std::size_t(column.at(id))].push_back(id);
  std::vector<float> widths(n, 0.0f);
  float total = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    for (std::uint32_t id : members[k]) widths[k] = std::max(widths[k], width(id));
    total += widths[k];
  }

  float gap = 0.0f;
  float limit = std::numeric_limits<float>::infinity();
  if (options_.wrapWidth > 0.0f) {
    limit = options_.wrapWidth;
    if (n > 1) {
      // Shares the leftover width among the gaps: 1000 with four columns totalling 700 gives 100.
      // When the minimum is forced instead, the columns may no longer fit and the loop below wraps
      // them.
      gap = (options_.wrapWidth - total) / float(n - 1);
      if (gap < options_.minColumnGap)
        gap = options_.minColumnGap;
      else if (gap > options_.maxColumnGap)
        gap = options_.maxColumnGap;
    }
  } else if (n > 1) {
    gap = options_.minColumnGap;
  }

  auto top = [&](std::uint32_t id) { return centre.at(id) - height(id) / 2.0f; };
  std::vector<float> x(n, 0.0f);
  std::vector<std::size_t> row(n, 0);
  bool folded = false;
  std::size_t currentRow = 0;
  float cursor = widths[0] + gap;
  for (std::size_t k = 1; k < n; ++k) {
    // The cursor test lets a column wider than the limit stay at the start of a row instead of
    // opening another.
    if (cursor > 0.0f && cursor + widths[k] > limit) {
      // The last column never opens a row; it is folded under the column before it.
      if (k == n - 1) {
        folded = true;
        x[k] = x[k - 1];
        row[k] = row[k - 1];
        break;
      }
      ++currentRow;
      cursor = 0.0f;
    }
    x[k] = cursor;
    row[k] = currentRow;
    cursor += widths[k] + gap;
  }

  struct Range {
    float top = std::numeric_limits<float>::infinity();
    float bottom = -std::numeric_limits<float>::infinity();
    bool empty() const { return top > bottom; }
    void add(float t, float b) {
      top = std::min(top, t);
      bottom = std::max(bottom, b);
    }
  };
  std::vector<Range> columnRange(n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::uint32_t id : members[k]) columnRange[k].add(top(id), top(id) + height(id));
  std::vector<Range> rowRange(currentRow + 1);
  // The folded column hangs below the last row, so no later row has to make room for it.
  for (std::size_t k = 0; k < n; ++k)
    if (!(folded && k == n - 1) && !members[k].empty())
      rowRange[row[k]].add(columnRange[k].top, columnRange[k].bottom);
  std::vector<float> offset(rowRange.size(), 0.0f);
  std::optional<float> lastBottom;
  for (std::size_t r = 0; r < rowRange.size(); ++r) {
    if (rowRange[r].empty()) continue;
    // The first row that has nodes is shifted to start at 0. If it spans -20 to 180, it gets 20
    // and ends at 200; at spacing 40, a next row with its top at 50 gets 230.
    offset[r] = lastBottom ? *lastBottom + 2.0f * options_.spacing - rowRange[r].top : -rowRange[r].top;
    lastBottom = offset[r] + rowRange[r].bottom;
  }

  std::map<std::uint32_t, GraphLayoutPoint> result;
  // An empty column still has infinite bounds, so stacking needs nodes in both columns.
  const bool stackFolded = folded && !members[n - 1].empty() && !members[n - 2].empty();
  for (std::uint32_t id : order_) {
    const std::size_t k = std::size_t(column.at(id));
    float y = top(id) + offset[row[k]];
    if (stackFolded && k == n - 1)
      y = top(id) - columnRange[k].top + columnRange[k - 1].bottom + offset[row[k - 1]] + options_.spacing;
    result[id] = {x[k], y};
  }
  return result;
}

std::map<std::uint32_t, GraphLayoutPoint> Arrange::run() {
  if (graph_.nodes.empty()) return {};
  for (const Node& node : graph_.nodes)
    if (ids.insert(node.id).second) order_.push_back(node.id);
  output_ = graph_.outputNode();
  collectInputs();
  assignColumns();

  std::vector<std::uint32_t> roots;
  if (output_ != nullptr) roots.push_back(output_->id);
  for (std::uint32_t id : order_)
    if ((output_ == nullptr || id != output_->id) && consumers[id].empty()) roots.push_back(id);
  // Offering every node as a root picks up cycles that no earlier root reaches; the claimed test
  // skips the rest. Each id thus gets the centre that positions looks up with at().
  roots.insert(roots.end(), order_.begin(), order_.end());

  float cursor = 0.0f;
  for (std::uint32_t root : roots) {
    if (claimed.count(root) != 0) continue;
    claim(root);
    const std::vector<std::uint32_t> tree = subtree(root);
    measure(tree);
    place(tree, cursor);
    cursor += extent[root] + options_.spacing;
  }
  // Waits until all trees are placed, because a node's consumers can sit in different trees.
  centreShared();
  return positions();
}

}  // namespace

std::map<std::uint32_t, GraphLayoutPoint> arrangeGraph(const Graph& graph,
                                                       const GraphLayoutOptions& options) {
  // The tables are filled but never cleared, so each call uses a fresh object.
  return Arrange(graph, options).run();
}

}  // namespace nuvrel
