#include "engine/render/NodeStatus.h"

#include "engine/model/PrintableText.h"

namespace nuvrel {

std::string describePlugin(const PluginRef& ref) {
  const std::string version = " v" + std::to_string(ref.major) + "." + std::to_string(ref.minor);
  // Without a label of its own the identifier names it, once.
  if (ref.label.empty() || ref.label == ref.id) return printableText(ref.id) + version;
  return printableText(ref.label) + " (" + printableText(ref.id) + ")" + version;
}

std::string describeNode(const Node& node) {
  return "node " + std::to_string(node.id) + (node.name.empty() ? "" : " " + quotedName(node.name));
}

bool isUnavailable(NodeState state) {
  return state == NodeState::NotInstalled || state == NodeState::Incompatible ||
         state == NodeState::LoadFailed;
}

}  // namespace nuvrel
