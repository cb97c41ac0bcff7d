// Moving a node's stored parameter values into an effect instance and back, resetting what is not
// stored, turning an editor's edit into a value or a key, and telling the plug-in what changed.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/model/PrintableText.h"
#include "engine/model/TextNumbers.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Param.h"
#include "platform/ofx/quenmark_compute.h"

namespace nuvrel {

namespace {

bool persistent(const Param& param) { return param.props.getInt(kOfxParamPropPersistant, 0, 1) != 0; }

std::vector<double> sized(std::vector<double> values, const Param& param) {
  values.resize(std::size_t(paramDimension(param.type)), 0.0);
  return values;
}

// The index `label` names among the options, when one does.
int optionIndex(const std::vector<std::string>& options, const std::string& label) {
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i] == label) return int(i);
  return -1;
}

// Steps shared by loading a stored choice and an editor's edit: a stored index that still names the
// label stands; otherwise the label finds its option; a label no option knows keeps the index.
std::vector<double> matchedChoice(const std::vector<std::string>& options, const std::string& label,
                                  std::vector<double> values) {
  if (!values.empty()) {
    const double first = values[0];
    if (first >= 0 && first == std::floor(first) && first < double(options.size()) &&
        options[std::size_t(first)] == label)
      return values;
  }
  if (int index = optionIndex(options, label); index >= 0) return {double(index)};
  return values;
}

// Renamed options: "old=new" entries, followed in list order so that renames chain.
std::string aliased(const Param& param, const std::vector<std::string>& options, std::string label) {
  if (optionIndex(options, label) >= 0) return label;
  for (const std::string& entry : param.props.getStrings(kQuenmarkChoiceAliases))
    if (entry.size() > label.size() && entry.compare(0, label.size(), label) == 0 &&
        entry[label.size()] == '=')
      label = entry.substr(label.size() + 1);
  return label;
}

std::string frameText(double time) {
  std::string text;
  appendShortest(text, time);
  return text;
}

// Why the parameter cannot take the stored value as a whole; empty when it can. A list with one
// key it cannot hold is refused whole: applied without that key it would animate differently from
// what was stored, and be stored back so.
std::string unusable(const Param& param, const ParamValue& stored) {
  const bool parametric = param.type == kOfxParamTypeParametric;
  const int storage = paramStorage(param.type);
  if (!parametric && storage != 1 && storage != 2) return {};  // no numbers: nothing to refuse
  if (!allFinite(stored.values)) return "its value holds a number that is not finite";
  for (const Keyframe& key : stored.keys) {
    if (!std::isfinite(key.time))
      return "one of its keys is at time " + frameText(key.time) + ", which is no frame";
    if (!allFinite(key.values))
      return "its key at frame " + frameText(key.time) + " holds a number that is not finite";
    if (parametric && key.values.empty())
      return "its key at frame " + frameText(key.time) + " holds no curves";
  }
  return {};
}

// The stored keys, every one of which the parameter can hold (checked by `unusable`).
void setKeys(Param& param, const std::vector<Keyframe>& keys, bool resize) {
  ParamKeyMap::Map map;
  std::map<double, std::int32_t> eases;
  for (const Keyframe& key : keys) {
    map[key.time] = resize ? sized(key.values, param) : key.values;
    if (key.ease != 0) eases[key.time] = key.ease;
  }
  param.setKeys(std::move(map));
  param.setEases(std::move(eases));
}

void applyOne(Param& param, const ParamValue& stored) {
  if (param.type == kOfxParamTypeParametric) {
    param.decodeCurves(stored.values);
    setKeys(param, stored.keys, false);
    return;
  }
  const int storage = paramStorage(param.type);
  if (storage == 0) return;
  if (storage == 3) {
    param.setText(stored.text);
    return;
  }
  std::vector<double> values = stored.values;
  if (param.type == kOfxParamTypeChoice && !stored.text.empty()) {
    const std::vector<std::string> options = param.props.getStrings(kOfxParamPropChoiceOption);
    values = matchedChoice(options, aliased(param, options, stored.text), std::move(values));
  }
  param.setValues(sized(std::move(values), param));
  setKeys(param, stored.keys, true);
}

std::vector<Keyframe> keyframesOf(const Param& param) {
  std::vector<Keyframe> keys;
  for (const auto& [time, values] : param.keys()) keys.push_back({time, values, param.easeAt(time)});
  return keys;
}

PropertySet changeArguments() {
  PropertySet in;
  in.setString(kOfxPropChangeReason, kOfxChangeUserEdited);
  return in;
}

}  // namespace

bool EffectInstance::applyParams(const ParamMap& values, std::string* error) {
  bool taken = true;
  for (const auto& [name, stored] : values) {
    Param* param = handle->paramSet.find(name);
    if (!param || param->type != stored.type) continue;
    if (const std::string why = unusable(*param, stored); !why.empty()) {
      if (error && taken)
        *error =
            "the stored value of " + quotedName(name) + " was refused, the setting left as it was: " + why;
      taken = false;
      continue;
    }
    applyOne(*param, stored);
  }
  return taken;
}

ParamMap EffectInstance::captureParams() const {
  ParamMap captured;
  for (const auto& param : handle->paramSet.params) {
    if (!persistent(*param)) continue;
    ParamValue value;
    value.type = param->type;
    if (param->type == kOfxParamTypeParametric) {
      value.values = Param::encodeCurveSet(param->curves());
      value.keys = keyframesOf(*param);
    } else if (const int storage = paramStorage(param->type); storage == 0) {
      continue;
    } else if (storage == 3) {
      value.text = param->text();
    } else {
      value.values = param->values();
      value.keys = keyframesOf(*param);
      if (param->type == kOfxParamTypeChoice && !value.values.empty()) {
        const std::vector<std::string> options = param->props.getStrings(kOfxParamPropChoiceOption);
        const double index = std::round(value.values[0]);  // halves away from zero
        if (index >= 0 && index < double(options.size())) value.text = options[std::size_t(index)];
      }
    }
    captured[param->name] = std::move(value);
  }
  return captured;
}

std::uint64_t EffectInstance::valuesPrint() const {
  // Every write of what a parameter holds, its choice options included, takes a new mark from the
  // one process-wide counter and hands it to the parameter set: its mark moves on with each write
  // and never comes back, not on this instance nor on any other. The parameters of an instance
  // are made once, each given its default (a write) as it is made, and never go.
  return handle->paramSet.mark();
}

void EffectInstance::resetParamsNotIn(const ParamMap& values) {
  for (const auto& param : handle->paramSet.params) {
    if (!persistent(*param) || param->type == kOfxParamTypeParametric || paramStorage(param->type) == 0)
      continue;
    auto it = values.find(param->name);
    if (it == values.end() || it->second.type != param->type) param->resetToDefault();
  }
}

bool EffectInstance::editParam(const std::string& name, const ParamValue& edited, double time) {
  Param* param = handle->paramSet.find(name);
  if (!param || !std::isfinite(time)) return false;
  ParamValue value = edited;
  const int storage = paramStorage(param->type);
  if ((storage == 1 || storage == 2) && !allFinite(value.values)) return false;
  const bool keyed = storage == 1 || storage == 2 || param->type == kOfxParamTypeParametric;
  // Editing a keyed parameter without keys of its own means "this value at this frame".
  if (value.keys.empty() && !param->keys().empty() && keyed) {
    ParamKeyMap keys = param->keys();
    std::vector<double> keyValues = value.values;
    if (param->type == kOfxParamTypeChoice && !value.text.empty())
      keyValues = matchedChoice(param->props.getStrings(kOfxParamPropChoiceOption), value.text, keyValues);
    std::int32_t ease = param->easeAt(time);
    // A key within half a frame is the one being edited: it is replaced and lends its easing.
    if (auto near = keys.upper_bound(time - 0.5); near != keys.end() && near->first < time + 0.5) {
      ease = param->easeAt(near->first);
      keys.erase(near->first);
    }
    if (!keys.set(time, keyValues)) return false;
    value.keys.clear();
    for (const auto& [t, v] : keys) value.keys.push_back({t, v, t == time ? ease : param->easeAt(t)});
    value.text.clear();
  }
  if (!applyParams({{name, value}})) return false;
  paramsChanged({name}, time);
  return true;
}

void EffectInstance::paramsChanged(const std::vector<std::string>& names, double time) {
  instanceChanged(kOfxTypeParameter, names, time);
  // The parameters a plug-in names as slaves of its clip preferences change what it answers.
  if (!created) return;
  const std::vector<std::string> slaves =
      handle->props.getStrings(kOfxImageEffectPropClipPreferencesSlaveParam);
  for (const std::string& name : names)
    if (std::find(slaves.begin(), slaves.end(), name) != slaves.end()) {
      askClipPreferences();
      return;
    }
}

void EffectInstance::clipsChanged(const std::vector<std::string>& names, double time) {
  instanceChanged(kOfxTypeClip, names, time);
}

void EffectInstance::instanceChanged(const char* type, const std::vector<std::string>& names, double time) {
  if (!created || names.empty()) return;
  const bool clips = std::strcmp(type, kOfxTypeClip) == 0;
  currentTime = time;
  PropertySet around = changeArguments();
  action(kOfxActionBeginInstanceChanged, &around, nullptr);
  for (const std::string& name : names) {
    if (clips ? !handle->findClip(name) : !handle->paramSet.find(name)) continue;
    PropertySet in = changeArguments();
    in.setString(kOfxPropType, type);
    in.setString(kOfxPropName, name);
    in.setDoubles(kOfxPropTime, {time});
    in.setDoubles(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    action(kOfxActionInstanceChanged, &in, nullptr);
  }
  PropertySet end = changeArguments();
  action(kOfxActionEndInstanceChanged, &end, nullptr);
}

}  // namespace nuvrel
