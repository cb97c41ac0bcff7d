#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel {

// Lookup tables for the walks over a whole graph, so that a walk over a long chain stays linear
// instead of searching the node and edge lists at every step. Valid while the graph is unchanged.
class GraphIndex {
 public:
  explicit GraphIndex(const Graph& graph);
  // The tables point into the graph: one that would be gone before them is never indexed.
  explicit GraphIndex(const Graph&& graph) = delete;

  // The first node with the id, or null.
  const Node* node(std::uint32_t id) const;
  bool hasNode(std::uint32_t id) const { return node(id) != nullptr; }

  // Indexes into graph.edges of the edges that feed the node, in edge order.
  const std::vector<std::size_t>& inputsOf(std::uint32_t id) const;

 private:
  const Graph& graph_;
  std::unordered_map<std::uint32_t, std::size_t> firstNode_;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> inputs_;
};

// The depth-first walk behind Graph::evaluationOrder from node `id`: the nodes in that order, and,
// when the walk meets a node it is still inside of, the index into graph.edges of the edge that
// led back to it (the walk stops there, its order unfinished).
struct UpstreamWalk {
  std::vector<std::uint32_t> order;
  std::optional<std::size_t> closingEdge;
};
UpstreamWalk walkUpstream(const Graph& graph, std::uint32_t id);

// The edge that closes a cycle upstream of node `id` (0: the graph's output node), as the
// evaluation order meets it; null when there is none.
const Edge* cycleEdge(const Graph& graph, std::uint32_t id = 0);

// An id that more than one node holds (the first such repeat in node order), if any.
std::optional<std::uint32_t> sharedNodeId(const Graph& graph);

// The first rule of the graph model that `graph` breaks, as one sentence naming the nodes: two
// nodes of one id, more than one output node, or an input of a node fed by more than one edge.
// Empty when it keeps them. Graphs read from outside keep whatever they were given until this
// is asked. Nodes are named by the id they were stored with, as the user knows them.
std::string brokenGraphRule(const Graph& graph);

// What a reader does with nodes that share an id other than 0: keep them for the rules to refuse
// (or, pasting, to keep the first of), or (for effects saved by earlier versions) give the later
// ones ids of their own.
enum class RepeatedIds { Keep, Separate };

// The first step every reader of a stored graph takes: nodes of id 0 get ids no node and no edge
// names (and, with RepeatedIds::Separate, so do later holders of a shared id), their old ids kept
// as their `storedId`. Returns the sentence the graph is refused with when an edge names 0 while two nodes
// were stored with 0, the edge named by its place (`where` in front: "graph." for a graph inside
// another document), the graph then left as it was; empty otherwise.
std::string renumberStoredIds(Graph& graph, RepeatedIds repeated, std::string_view where);

// What RepeatedIds::Separate did to `graph` as it was read, one sentence for people: which nodes
// shared which id and that the later of them were read without the edges that name it, and so
// are in the picture no more. Empty when no node that shared an id other than 0 was renumbered.
std::string separatedIdsNote(const Graph& graph);

// The one order every reader of a stored graph takes: renumberStoredIds, and only then the graph
// judged by the rules of the graph model (brokenGraphRule, naming nodes as stored). Returns the
// sentence the graph is refused with, empty when it is sound.
std::string settleStoredGraph(Graph& graph, RepeatedIds repeated, std::string_view where = {});

// A fault of the wiring of the nodes the output's picture is made of, whatever those nodes do.
struct WiringProblem {
  enum class Kind {
    NoOutput,       // the graph has no output node
    OutputUnfed,    // nothing is connected to the output
    MissingSource,  // an edge comes from a node the graph lacks: `node`'s input `clip` gets nothing
    InputNotGiven,  // the input `node` is not one the host gives: it gives nothing
  };
  Kind kind = Kind::NoOutput;
  std::string text;  // one English phrase
  std::uint32_t node = 0;
  std::string clip{};
  std::string named{};  // how `text` names `node`
};

// The faults of the wiring of `graph`, the output's first (`hostInputs` names the inputs the host
// gives). Only nodes the output's picture is made of count. What each does to the picture depends
// on the nodes: a frame is black where nothing reaches the output, but a missing picture that goes
// into an input a plug-in can do without leaves that input empty and the rest of the picture there.
std::vector<WiringProblem> wiringProblems(const Graph& graph, const std::vector<std::string>& hostInputs);

// The phrases of wiringProblems alone.
std::vector<std::string> blackWiring(const Graph& graph, const std::vector<std::string>& hostInputs);

}  // namespace nuvrel
