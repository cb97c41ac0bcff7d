#pragma once

// Which settings take keys, and the two write paths through which every key edit reaches the live
// instance and then the graph: a setting's whole key list at once.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/editor/keys/KeyEditContext.h"
#include "engine/model/RotoShape.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Param.h"

namespace nuvrel::editor {

using KeyMap = std::map<double, std::vector<double>>;
using EaseMap = std::map<double, int>;

// Whether a setting can carry keys: a number-stored type that is not secret, or a parametric
// setting that declares itself animatable. A number-stored setting that declares itself not
// animatable is still keyable.
bool keyable(const Param& param);

// The key that counts as on time `t`: the first key after t - 0.5, when it lies before t + 0.5.
template <class Map>
auto keyNear(Map& keys, double t) -> decltype(keys.begin()) {
  auto it = keys.upper_bound(t - 0.5);
  return it != keys.end() && it->first < t + 0.5 ? it : keys.end();
}
template <class Map>
bool hasKeyNear(const Map& keys, double t) {
  return keyNear(keys, t) != keys.end();
}

// Replaces one setting's keys. Without `eases` every key keeps the ease the setting has at that
// exact time (a new time is Linear); with them, a time they lack is Linear.
void setKeys(const KeyEditContext& ctx, EffectInstance& instance, Param& param, const KeyMap& keys,
             const EaseMap* eases);
// Replaces the key lists of several settings of one instance in one pass, then copies the
// instance's values into the graph. A setting left without keys keeps the value it showed on the
// current frame. False, with a notice saying why, when the instance refuses a list: that setting
// keeps its keys.
bool setKeysBatch(const KeyEditContext& ctx, EffectInstance& instance, const std::vector<ParamKeys>& lists);

// The distinct key times, ascending, of one effect node (or of every effect node for 0), read
// from the graph: its settings' keys (mask settings only while the mask is on) and its animated
// roto shapes.
std::vector<double> keyTimes(const Graph& graph, std::uint32_t node);

// The whole frame of the nearest key more than half a frame after (direction >= 0) or before
// `frame` among the keys inside the clip; -1 when there is none. `times` ascending.
int keyFrameFrom(const std::vector<double>& times, int frame, int direction, int last);

// The key cell's click over settings of one instance keyed together: removes their keys on the
// current frame when every one has a key there, otherwise keys each on exactly the current frame.
void toggleKeysAtFrame(const KeyEditContext& ctx, EffectInstance& instance,
                       const std::vector<Param*>& params);

// The shape held in the instance's "qmRotoShape"; nothing when the instance has no such setting.
std::optional<RotoShape> shapeOf(const EffectInstance* instance);

// The setting of that name in the instance, or null.
Param* findParam(const EffectInstance& instance, const std::string& name);
// The setting's "OfxPropLabel", its name when that is missing.
std::string paramLabel(const Param& param);

}  // namespace nuvrel::editor
