/*
 * Answers read-only questions about a graph: whether it equals another, what content each node
 * stands for, which mask settings a node holds and whether the graph counts as realtime. Content
 * hashes are built from the sources onward, each node folding in the hashes of the nodes it waits
 * for, with finished ones kept so that shared nodes are hashed once. Equality is stricter, as it
 * also compares ids, positions and settings, which do not enter the hash values.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "engine/model/Graph.h"
#include "engine/model/GraphWalk.h"

namespace nuvrel {

namespace {

// Separate start values keep the same text from hashing alike as an input name and as a data clip.
constexpr std::uint64_t kInputStart = 0x47eb93145801899aULL;
constexpr std::uint64_t kNodeStart = 0x14650fb0739d0383ULL;
constexpr std::uint64_t kPassThroughStart = 0x76a16b532bb74bceULL;
constexpr std::uint64_t kDataClipStart = 0x502d8200b93605cfULL;

constexpr std::string_view kMaskPrefix = "qmMask:";
constexpr std::string_view kMaskSwitch = "qmMask:on";

// 64-bit FNV-1a with a start value per purpose; numbers go in as 8 little-endian bytes.
class Fnv {
 public:
  explicit Fnv(std::uint64_t start) : h_(start) {}

  void byte(std::uint8_t b) { h_ = (h_ ^ b) * 0x100000001b3ULL; }
  void number(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(std::uint8_t(v >> (8 * i)));
  }
  void signedNumber(std::int64_t v) { number(std::uint64_t(v)); }
  // Both zeros hash alike, in line with sameReal, where 0.0 equals -0.0.
  void real(double v) { number(v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v)); }
  void text(std::string_view s) {
    // The length goes first, so "ab" then "c" feeds different bytes from "a" then "bc".
    number(s.size());
    for (char c : s) byte(std::uint8_t(c));
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_;
};

void absorbParams(Fnv& h, const ParamMap& params) {
  for (const auto& [name, p] : params) {
    h.text(name);
    h.text(p.type);
    h.text(p.text);
    h.number(p.values.size());
    for (double v : p.values) h.real(v);
    h.number(p.keys.size());
    for (const Keyframe& k : p.keys) {
      h.real(k.time);
      h.signedNumber(k.ease);
      for (double v : k.values) h.real(v);
    }
  }
}

// A data edge contributes only the text of the sender's qmDataOut parameter, not the sender's
// hash. Without a sender or that parameter, the result is the bare start value.
std::uint64_t dataClipValue(const GraphIndex& index, std::uint32_t id) {
  Fnv h(kDataClipStart);
  const Node* sender = index.node(id);
  if (!sender) return h.value();
  auto it = sender->params.find("qmDataOut");
  if (it == sender->params.end()) return h.value();
  h.text(it->second.text);
  return h.value();
}

// What a node's hash waits for: the upstream nodes whose hashes it absorbs, in absorption order.
struct HashFrame {
  std::uint32_t id;
  const Node* node;
  std::vector<const Edge*> inputs;  // sorted by clip (all kinds but pass-through)
  std::vector<std::uint32_t> waitsFor;
  // Its size also marks progress: it is the index in waitsFor of the next hash to request.
  std::vector<std::uint64_t> upstream;  // hashes delivered so far, same order as waitsFor
};

// NaN equals NaN here; with plain == a graph holding one would differ from its own copy.
bool sameReal(double a, double b) { return a == b || (a != a && b != b); }

bool sameReals(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameReal);
}

bool sameParams(const ParamMap& a, const ParamMap& b) {
  // Equal sizes let both iterators advance together without running past either end.
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    const ParamValue& pa = ia->second;
    const ParamValue& pb = ib->second;
    if (ia->first != ib->first || pa.type != pb.type || pa.text != pb.text ||
        !sameReals(pa.values, pb.values))
      return false;
    if (pa.keys.size() != pb.keys.size()) return false;
    for (std::size_t k = 0; k < pa.keys.size(); ++k) {
      const Keyframe& ka = pa.keys[k];
      const Keyframe& kb = pb.keys[k];
      if (!sameReal(ka.time, kb.time) || ka.ease != kb.ease || !sameReals(ka.values, kb.values)) return false;
    }
  }
  return true;
}

}  // namespace

bool Graph::sameNode(const Node& a, const Node& b) {
  return a.id == b.id && a.kind == b.kind && a.name == b.name && a.plugin == b.plugin &&
         a.context == b.context && a.bypass == b.bypass && sameReal(a.x, b.x) && sameReal(a.y, b.y) &&
         sameParams(a.params, b.params);
}

bool Graph::sameSettings(const GraphSettings& s, const GraphSettings& o) {
  return s.backend == o.backend && sameReal(s.keyLength, o.keyLength) && s.anchored == o.anchored &&
         s.anchor.source == o.anchor.source && sameReal(s.anchor.frame, o.anchor.frame) &&
         s.forceRealtime == o.forceRealtime;
}

std::uint64_t Graph::inputHash(std::string_view sourceName) {
  Fnv h(kInputStart);
  h.text(sourceName);
  return h.value();
}

// Hashes every node with the memo in `result`. The walk keeps its own stack of frames rather than
// recursing, since a graph read from a host project can be an arbitrarily long chain; the order
// of visits is that of a depth-first recursion, so a cycle is cut at the same edge (the input
// that closes it counts as 0).
std::map<std::uint32_t, std::uint64_t> Graph::contentHashes() const {
  GraphIndex index(*this);
  std::map<std::uint32_t, std::uint64_t> result;
  std::unordered_set<std::uint32_t> computing;
  std::vector<HashFrame> stack;

  auto makeFrame = [&](std::uint32_t id, const Node* node) {
    HashFrame f{id, node, {}, {}, {}};
    const auto& feeds = index.inputsOf(id);
    // A pass-through waits only for its first Source edge, so its parameters and other inputs
    // never reach its hash. With no such edge, finish uses 0.
    if (node->kind == NodeKind::Effect && isPicturePassThrough(node->plugin.id)) {
      for (std::size_t e : feeds)
        if (edges[e].clip == "Source") {
          f.waitsFor.push_back(edges[e].from);
          break;
        }
      return f;
    }
    if (node->kind == NodeKind::Input) return f;
    for (std::size_t e : feeds) f.inputs.push_back(&edges[e]);
    // Sorting by clip makes the hash independent of edge order, except among edges that share a
    // clip.
    std::stable_sort(f.inputs.begin(), f.inputs.end(),
                     [](const Edge* a, const Edge* b) { return a->clip < b->clip; });
    for (const Edge* e : f.inputs)
      if (!isDataClip(e->clip)) f.waitsFor.push_back(e->from);
    return f;
  };

  auto finish = [&](const HashFrame& f) {
    const Node& n = *f.node;
    if (n.kind == NodeKind::Input) return inputHash(n.name);
    if (n.kind == NodeKind::Effect && isPicturePassThrough(n.plugin.id)) {
      Fnv h(kPassThroughStart);
      h.number(f.upstream.empty() ? 0 : f.upstream.front());
      return h.value();
    }
    Fnv h(kNodeStart);
    h.number(std::uint64_t(n.kind));
    h.text(n.plugin.id);
    // Major takes the upper 32 bits and minor the lower, so 2.1 becomes 0x200000001. The inner
    // casts stop a negative minor from spreading its sign into the upper half.
    h.number((std::uint64_t(std::uint32_t(n.plugin.major)) << 32) | std::uint32_t(n.plugin.minor));
    h.text(n.context);
    h.number(n.bypass ? 1 : 0);
    absorbParams(h, n.params);
    std::size_t next = 0;
    for (const Edge* e : f.inputs) {
      h.text(e->clip);
      // Data edges have no entry in upstream, so next advances only on the others. It stays in
      // step because makeFrame filled waitsFor from this same sorted list with the same test.
      h.number(isDataClip(e->clip) ? dataClipValue(index, e->from) : f.upstream[next++]);
    }
    return h.value();
  };

  // Either the finished value of `id` now, or a new frame pushed to compute it.
  auto request = [&](std::uint32_t id, std::uint64_t& value) {
    if (auto it = result.find(id); it != result.end()) {
      value = it->second;
      return true;
    }
    const Node* node = index.node(id);
    // An id still being computed closes a cycle and reads as 0, like an id no node holds. That 0
    // is not stored in result, so the node's own hash still gets recorded when its frame finishes.
    if (!node || computing.count(id)) {
      value = 0;
      return true;
    }
    computing.insert(id);
    stack.push_back(makeFrame(id, node));
    return false;
  };

  for (const Node& n : nodes) {
    std::uint64_t ignored;
    if (request(n.id, ignored)) continue;
    while (!stack.empty()) {
      HashFrame& top = stack.back();
      if (top.upstream.size() < top.waitsFor.size()) {
        std::uint64_t value;
        // When request returns false it has pushed a frame, which may move the stack's storage, so
        // top must not be touched again in this turn.
        if (request(top.waitsFor[top.upstream.size()], value)) top.upstream.push_back(value);
        continue;
      }
      // The id is copied before the pop destroys the frame, and the hash then goes to the frame
      // that asked for it. For a chain A to B to C requested at C, A finishes first and delivers
      // to B.
      std::uint64_t h = finish(top);
      std::uint32_t id = top.id;
      computing.erase(id);
      result.emplace(id, h);
      stack.pop_back();
      if (!stack.empty()) stack.back().upstream.push_back(h);
    }
  }
  return result;
}

// List order counts: the same nodes or edges in another order make the graphs differ.
bool Graph::sameAs(const Graph& other) const {
  if (nextId != other.nextId) return false;
  if (edges.size() != other.edges.size()) return false;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& a = edges[i];
    const Edge& b = other.edges[i];
    if (a.from != b.from || a.to != b.to || a.clip != b.clip) return false;
  }
  if (nodes.size() != other.nodes.size()) return false;
  if (!sameSettings(settings, other.settings)) return false;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!sameNode(nodes[i], other.nodes[i])) return false;
  return true;
}

bool Graph::isQuenmarkPlugin(std::string_view pluginId) { return pluginId.starts_with("com.quenmark."); }

bool Graph::isPicturePassThrough(std::string_view pluginId) {
  return pluginId == "com.quenmark.PointTracker" || pluginId == "com.quenmark.MotionTracker" ||
         pluginId == "com.quenmark.CornerPinTracker";
}

bool Graph::canMask(const Node& node) {
  return node.kind == NodeKind::Effect && node.plugin.id != "com.quenmark.Roto" &&
         !isPicturePassThrough(node.plugin.id);
}

// Only the first stored value decides. A missing parameter or an empty value list means off, and
// keyframes are not consulted.
bool Graph::maskOn(const Node& node) {
  if (!canMask(node)) return false;
  auto it = node.params.find(std::string(kMaskSwitch));
  return it != node.params.end() && !it->second.values.empty() && it->second.values.front() != 0.0;
}

// Sorted keys keep the prefixed names together, so the walk can stop at the first name without the
// prefix. "qmMask:size" would come out as "size"; the switch shares the prefix and has to be
// skipped. The result does not depend on the mask being on.
ParamMap Graph::maskParams(const Node& node) {
  ParamMap out;
  for (auto it = node.params.lower_bound(std::string(kMaskPrefix)); it != node.params.end(); ++it) {
    if (!std::string_view(it->first).starts_with(kMaskPrefix)) break;
    if (it->first == kMaskSwitch) continue;
    out.emplace(it->first.substr(kMaskPrefix.size()), it->second);
  }
  return out;
}

// One effect that is neither bypassed nor matched by the id prefix makes this false unless
// realtime is forced. A graph without nodes gives true, as all_of does on an empty range.
bool Graph::realtime() const {
  if (settings.forceRealtime) return true;
  return std::all_of(nodes.begin(), nodes.end(), [](const Node& n) {
    return n.kind != NodeKind::Effect || n.bypass || isQuenmarkPlugin(n.plugin.id);
  });
}

bool Graph::isDataClip(std::string_view clip) { return clip.starts_with("data:"); }

}  // namespace nuvrel
