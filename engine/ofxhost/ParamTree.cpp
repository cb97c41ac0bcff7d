/*
 * Works out which group each parameter sits under from the parent names the parameters carry, and
 * answers questions about nesting and inherited secrecy. Building a tree resolves every parent
 * once and keeps raw pointers, so it must not outlive the set and does not see later parent
 * changes; secrecy is read afresh on each call. The free functions resolve anew from the set every
 * time.
 */
#include "engine/ofxhost/ParamTree.h"

#include <set>

namespace nuvrel {

namespace {

using ByName = std::map<std::string, Param*>;

ByName namesOf(const ParamSet& set) {
  ByName byName;
  for (const auto& p : set.params) byName.emplace(p->name, p.get());  // the first of a name wins
  return byName;
}

// The group `param` names as its parent, or null.
const Param* namedGroup(const ByName& byName, const Param* param) {
  auto it = byName.find(param->props.getString(kOfxParamPropParent, 0, ""));
  if (it == byName.end() || it->second->type != kOfxParamTypeGroup) return nullptr;
  return it->second;
}

// Lookups return references, so a miss needs objects that outlive the call.
const std::string kTopLevel;
const std::vector<Param*> kNoChildren;

// A cycle higher up does not concern `param`: only a walk that comes back to it puts it at the top.
std::string parentOf(const ByName& byName, const Param* param) {
  const Param* group = namedGroup(byName, param);
  if (!group || group == param) return {};
  std::set<const Param*> visited{param};
  for (const Param* c = group; c; c = namedGroup(byName, c)) {
    if (visited.count(c)) return c == param ? std::string() : group->name;
    visited.insert(c);
  }
  return group->name;
}

}  // namespace

ParamTree::ParamTree(const ParamSet& set) : byName(namesOf(set)), count(set.params.size()) {
  for (const auto& p : set.params) {
    std::string parent = parentOf(byName, p.get());
    // File the child before `parent` is moved from below; siblings keep definition order.
    children[parent].push_back(p.get());
    parents[p.get()] = std::move(parent);
  }
}

const std::string& ParamTree::effectiveParent(const Param* param) const {
  auto it = parents.find(param);
  return it == parents.end() ? kTopLevel : it->second;
}

const std::vector<Param*>& ParamTree::childrenOf(const std::string& group) const {
  auto it = children.find(group);
  return it == children.end() ? kNoChildren : it->second;
}

bool ParamTree::effectivelySecret(const Param* param) const {
  const Param* current = param;
  // Starts with the parameter itself, then climbs. The bound ends the walk even if the links were
  // to loop.
  for (std::size_t examined = 0; current && examined < count + 1; ++examined) {
    if (current->props.getInt(kOfxParamPropSecret, 0, 0) != 0) return true;
    const std::string& parent = effectiveParent(current);
    if (parent.empty()) return false;
    auto it = byName.find(parent);
    if (it == byName.end() || it->second->type != kOfxParamTypeGroup) return false;
    current = it->second;
  }
  return false;
}

std::string effectiveParent(const ParamSet& set, const Param* param) { return parentOf(namesOf(set), param); }

std::vector<Param*> childrenOf(const ParamSet& set, const std::string& group) {
  // The result is copied out before the temporary tree dies.
  return ParamTree(set).childrenOf(group);
}

bool effectivelySecret(const ParamSet& set, const Param* param) {
  return ParamTree(set).effectivelySecret(param);
}

bool groupOpenByDefault(const Param& param) { return param.props.getInt(kOfxParamPropGroupOpen, 0, 1) != 0; }

// A mode that matches none of the six known ones reads as single line.
std::string stringMode(const Param& param) {
  static const char* const kModes[] = {kOfxParamStringIsSingleLine, kOfxParamStringIsMultiLine,
                                       kOfxParamStringIsFilePath,   kOfxParamStringIsDirectoryPath,
                                       kOfxParamStringIsLabel,      kOfxParamStringIsRichTextFormat};
  const std::string mode = param.props.getString(kOfxParamPropStringMode, 0, kOfxParamStringIsSingleLine);
  for (const char* known : kModes)
    if (mode == known) return mode;
  return kOfxParamStringIsSingleLine;
}

bool filePathExists(const Param& param) {
  return param.props.getInt(kOfxParamPropStringFilePathExists, 0, 1) != 0;
}

}  // namespace nuvrel
