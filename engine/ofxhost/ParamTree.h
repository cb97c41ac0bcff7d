#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/ofxhost/Param.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel {

// How an effect's parameters are shown: each under the group its "OfxParamPropParent" names, in
// definition order. Only groups are parents; a parent that is missing, not a group, or would make
// the parameter its own ancestor puts it at the top level (the empty name). Pages play no part.
// Holds pointers into the set it was built from and sees no later change to it.
class ParamTree {
 public:
  explicit ParamTree(const ParamSet& set);

  const std::string& effectiveParent(const Param* param) const;
  // The empty name gives the top level.
  const std::vector<Param*>& childrenOf(const std::string& group) const;
  // Secret itself, or inside a group that is.
  bool effectivelySecret(const Param* param) const;

  std::map<const Param*, std::string> parents;
  std::map<std::string, std::vector<Param*>> children;
  std::map<std::string, Param*> byName;
  std::size_t count = 0;
};

std::string effectiveParent(const ParamSet& set, const Param* param);
std::vector<Param*> childrenOf(const ParamSet& set, const std::string& group);
bool effectivelySecret(const ParamSet& set, const Param* param);

bool groupOpenByDefault(const Param& param);
// One of the six string modes; anything else reads as single line.
std::string stringMode(const Param& param);
bool filePathExists(const Param& param);

}  // namespace nuvrel
