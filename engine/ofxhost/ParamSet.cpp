/*
 * Turns a plug-in's handle into a set only when its leading tag matches, and finds parameters by
 * exact name in definition order.
 */
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel {

ParamSet* ParamSet::fromHandle(OfxParamSetHandle handle) {
  return handleTag(handle) == kTag ? reinterpret_cast<ParamSet*>(handle) : nullptr;
}

Param* ParamSet::find(const std::string& name) const {
  for (const std::unique_ptr<Param>& p : params)
    if (p->name == name) return p.get();
  return nullptr;
}

}  // namespace nuvrel
