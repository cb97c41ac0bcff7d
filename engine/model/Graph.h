#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nuvrel {

// What a node is. Kinds read from outside may hold other values; everything that is not an
// input or an output is treated as an effect.
enum class NodeKind : std::uint32_t { Input = 0, Output = 1, Effect = 2 };

struct PluginRef {
  std::string id;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::string label;
  std::string grouping;

  bool operator==(const PluginRef& other) const;
};

// 0 Linear, 1 Ease In, 2 Ease Out, 3 Ease In/Out; anything else counts as Linear.
struct Keyframe {
  double time = 0.0;
  std::vector<double> values;
  std::int32_t ease = 0;
};

struct ParamValue {
  std::string type;
  std::vector<double> values;
  std::string text;
  std::vector<Keyframe> keys;

  // Exact comparison: a NaN anywhere makes two values unequal (Graph::sameAs is the tolerant one).
  bool operator==(const ParamValue& other) const;
};

using ParamMap = std::map<std::string, ParamValue>;

struct Node {
  std::uint32_t id = 0;
  NodeKind kind = NodeKind::Effect;
  std::string name;
  PluginRef plugin;
  std::string context;
  ParamMap params;
  bool bypass = false;
  float x = 0.0f;
  float y = 0.0f;
  // The id the stored graph holds the node under, when its reader had to give it another (0, or
  // one an earlier node holds): messages name the node by it, as the user finds it in the file.
  // Never stored; a node added to a graph has none.
  std::optional<std::uint32_t> storedId;

  // The id messages name the node by.
  std::uint32_t shownId() const { return storedId.value_or(id); }
};

struct Edge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::string clip;
};

struct GraphSourcePosition {
  std::string source;
  double frame = 0.0;
};

struct GraphSettings {
  std::string backend = "cpu";
  double keyLength = 0.0;
  bool anchored = false;
  GraphSourcePosition anchor;
  bool forceRealtime = false;
};

// The document every subsystem edits, renders and stores. A plain value: copy it to hand it on.
struct Graph {
  using SourcePosition = GraphSourcePosition;

  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::uint32_t nextId = 1;
  GraphSettings settings;

  // ---- factory graphs
  static Graph makeFilterGraph();
  static Graph makeCompositeGraph();

  // ---- editing; a refusal leaves the graph unchanged
  // Gives the node the id `nextId` and counts on. Once the counter has reached the top of the id
  // space the lowest free id is taken instead, so an id never wraps to 0 or to a node in use.
  // Returns the new id; 0 only when every id is taken.
  std::uint32_t addNode(Node node);
  // Feeds clip `clip` of `to` from `from`, replacing its old feed; refuses cycles, feeding an input
  // and reading from the output.
  bool connect(std::uint32_t from, std::uint32_t to, const std::string& clip);
  bool disconnect(std::uint32_t id, const std::string& clip);
  bool removeNode(std::uint32_t id);
  std::uint32_t insertAfter(std::uint32_t id, Node node);
  bool removeAndBridge(std::uint32_t id);
  // Takes nodes and edges as they are (read from outside: nothing is checked) and sets `nextId` past
  // the largest id a node or an edge names. Settings stay.
  void restore(std::vector<Node> newNodes, std::vector<Edge> newEdges);
  // Renumbers nodes whose id is 0 and, with `repeats`, those holding an id an earlier node holds.
  // The new ids are ones no node and no edge names, so that a renumbered node never takes over an
  // edge meant for a node the graph lacks. Edges stay with the first holder of an id; those naming
  // 0 follow the node of id 0 when there is one, and are left naming 0 when there are more, since
  // which of them they meant can't be told. Each renumbered node keeps the id it had as its
  // `storedId`. Returns whether any node was renumbered.
  bool separateSharedIds(bool repeats = true);

  // ---- structure
  // Absent results are null pointers; they point into `nodes` / `edges` and die with the next edit.
  const Node* findNode(std::uint32_t id) const;
  Node* findNode(std::uint32_t id);
  const Node* outputNode() const;
  Node* outputNode();
  const Edge* inputEdge(std::uint32_t id, std::string_view clip) const;
  std::vector<Edge> inputEdges(std::uint32_t id) const;
  bool reaches(std::uint32_t start, std::uint32_t target) const;
  // Inputs before their consumers, depth first in edge order, the node itself last; empty when the
  // node is missing or its upstream holds a cycle. Without an id: that of the first output node.
  std::vector<std::uint32_t> evaluationOrder() const;
  std::vector<std::uint32_t> evaluationOrder(std::uint32_t id) const;

  // ---- queries (GraphQueries.cpp)
  static std::uint64_t inputHash(std::string_view sourceName);
  std::map<std::uint32_t, std::uint64_t> contentHashes() const;
  bool sameAs(const Graph& other) const;
  // The parts of sameAs: one node against another, the settings against others.
  static bool sameNode(const Node& a, const Node& b);
  static bool sameSettings(const GraphSettings& a, const GraphSettings& b);
  static bool isQuenmarkPlugin(std::string_view pluginId);
  static bool isPicturePassThrough(std::string_view pluginId);
  static bool canMask(const Node& node);
  static bool maskOn(const Node& node);
  static ParamMap maskParams(const Node& node);
  bool realtime() const;
  static bool isDataClip(std::string_view clip);
};

// ---- keyframe easing
std::string keyEaseName(std::int32_t ease);
double easeBetweenKeys(double t, std::int32_t leftEase, std::int32_t rightEase);

// Where `time` lies between the key times `a` and `b` (a < b) as a fraction from 0 to 1: 0 at or
// before `a` (and for NaN), 1 at or after `b`. Sound for any finite key times: keys towards the
// two ends of the doubles are further apart than a double holds, and are then measured at half
// scale instead of giving infinity and NaN.
double keyFraction(double time, double a, double b);

// The value the fraction `u` of the way from `v0` to `v1` (`v1` itself from 1 on), finite whenever
// both are, also when their difference is not.
double mixKeyValues(double v0, double v1, double u);

}  // namespace nuvrel
