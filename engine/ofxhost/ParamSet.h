#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ofxhost/Param.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel {

// The parameters of one effect, behind the plug-in's OfxParamSetHandle. The set has no properties
// of its own: its owner effect's property set stands in for it.
struct ParamSet {
  static constexpr std::uint32_t kTag = 0x50534554;  // "PSET"

  std::uint32_t tag = kTag;
  EffectHandle* owner = nullptr;
  // In definition order; the addresses stay put for as long as the set lives.
  std::vector<std::unique_ptr<Param>> params;

  ParamSet() = default;
  ParamSet(const ParamSet&) = delete;
  ParamSet& operator=(const ParamSet&) = delete;
  ~ParamSet() { tag = 0; }

  static ParamSet* fromHandle(OfxParamSetHandle handle);
  OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }

  Param* find(const std::string& name) const;

  // The mark of the latest write of anything its parameters hold, their properties included
  // (Param::changeMark); 0 while none was written. Each parameter hands its marks on here.
  std::uint64_t mark() const { return mark_; }
  void noteChange(std::uint64_t mark) { mark_ = mark; }

 private:
  std::uint64_t mark_ = 0;
};

}  // namespace nuvrel
