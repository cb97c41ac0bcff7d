#include "engine/render/NodeStatus.h"

namespace nuvrel {

std::string describePlugin(const PluginRef& ref) {
  return (ref.label.empty() ? ref.id : ref.label) + " (" + ref.id + ") v" + std::to_string(ref.major) + "." +
         std::to_string(ref.minor);
}

std::string describeNode(const Node& node) {
  return "node " + std::to_string(node.id) + (node.name.empty() ? "" : " \"" + node.name + "\"");
}

bool isUnavailable(NodeState state) {
  return state == NodeState::NotInstalled || state == NodeState::Incompatible ||
         state == NodeState::LoadFailed;
}

}  // namespace nuvrel
