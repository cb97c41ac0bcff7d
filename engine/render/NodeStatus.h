#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/Graph.h"
#include "engine/ofxhost/RenderControl.h"

namespace nuvrel {

// What became of a node's plug-in instance and of its last render.
enum class NodeState : std::int32_t {
  Ok = 0,
  OlderMinor = 1,
  NotInstalled = 2,
  Incompatible = 3,
  LoadFailed = 4,
  RenderFailed = 5,
};

struct NodeStatus {
  NodeState state = NodeState::Ok;
  std::string message;
};

// The one name under which every message shows a plug-in: "Merge (com.quenmark.Merge) v1.0".
std::string describePlugin(const PluginRef& ref);

// A node as messages about it name it: "node 3", or "node 3 \"Blur\"" when it has a name.
std::string describeNode(const Node& node);

// The nodes' problems as one text, sentences apart by "; ", each node as `graph` names it (a failed
// render's message names its node already), the nodes taken in the order the graph lists them.
// Nodes in a row whose sentences differ only in the node take one sentence with their count: nodes
// that stand next to one another in the graph's list of nodes, whatever their ids, as a range
// (a chain whose last 674 nodes fail for one reason reads "node 2 ... to node 675 ... (674
// nodes)"), others by the first few, the rest counted. Past a few sentences the nodes left are
// only counted. An older minor version renders all the same and is left out.
std::string problemsText(const Graph& graph,
                         const std::vector<std::pair<std::uint32_t, NodeStatus>>& problems);

// The node's plug-in cannot run at all (as opposed to one whose render failed).
bool isUnavailable(NodeState state);

}  // namespace nuvrel
