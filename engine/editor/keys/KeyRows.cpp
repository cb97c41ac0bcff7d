#include "engine/editor/keys/KeyRows.h"

#include <map>
#include <memory>

#include "engine/ofxhost/ParamSet.h"
#include "engine/ofxhost/ParamTree.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kRotoPlugin = "com.quenmark.Roto";

// The indices of the labels that at least one other label equals.
std::vector<std::size_t> sharedLabels(const std::vector<std::string>& labels) {
  std::map<std::string, int> counts;
  for (const std::string& label : labels) ++counts[label];
  std::vector<std::size_t> shared;
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (counts[labels[i]] > 1) shared.push_back(i);
  return shared;
}

// A shape row needs a first key of at least three points: anything less is no outline.
bool shapeRow(EffectInstance* roto, bool ownShape, KeyRow& row, KeyRowLabelInput& input) {
  const std::optional<RotoShape> shape = shapeOf(roto);
  if (!shape || shape->keys.empty() || shape->keys.front().second.size() < 3) return false;
  row.instance = roto;
  row.key = kShapeRow;
  row.shape = true;
  if (shape->animated)
    for (const auto& key : shape->keys) {
      row.keys[key.first] = {};
      row.eases[key.first] = shape->easeAt(key.first);
    }
  input = {kShapeRow, ownShape ? "Shape" : "Roto shape", "", ""};
  return true;
}

void settingRows(EffectInstance& instance, const std::string& prefix, std::vector<KeyRow>& rows,
                 std::vector<KeyRowLabelInput>& inputs) {
  const ParamSet& set = instance.handle->paramSet;
  std::unique_ptr<ParamTree> tree;
  for (const auto& owned : set.params) {
    Param& param = *owned;
    if (!keyable(param) || param.keys().empty()) continue;
    if (!tree) tree = std::make_unique<ParamTree>(set);
    KeyRow row;
    row.param = &param;
    row.instance = &instance;
    row.key = prefix + param.name;
    row.keys = param.keys();
    for (const auto& [t, ease] : param.eases()) row.eases[t] = ease;
    KeyRowLabelInput input;
    input.id = row.key;
    input.label = (prefix.empty() ? "" : "Roto: ") + paramLabel(param);
    const std::string& parent = tree->effectiveParent(&param);
    if (const Param* group = parent.empty() ? nullptr : set.find(parent)) input.group = paramLabel(*group);
    if (param.props.getString("QuenmarkWidget", 0, "").rfind("master:", 0) == 0) input.suffix = " master";
    rows.push_back(std::move(row));
    inputs.push_back(std::move(input));
  }
}

void storedRows(const Node& node, std::vector<KeyRow>& rows, std::vector<KeyRowLabelInput>& inputs) {
  for (const auto& [name, value] : node.params) {
    if (value.keys.empty()) continue;
    KeyRow row;
    row.key = name;
    for (const Keyframe& key : value.keys) {
      row.keys[key.time] = key.values;
      row.eases[key.time] = key.ease;
    }
    rows.push_back(std::move(row));
    inputs.push_back({name, name, "", ""});
  }
}

}  // namespace

std::vector<std::string> keyRowLabels(const std::vector<KeyRowLabelInput>& inputs) {
  std::vector<std::string> labels;
  for (const KeyRowLabelInput& input : inputs) labels.push_back(input.label.empty() ? input.id : input.label);
  for (std::size_t i : sharedLabels(labels)) labels[i] += inputs[i].suffix;
  // Each pass looks afresh, so a label an earlier pass made unique is left alone.
  std::vector<std::size_t> shared = sharedLabels(labels);
  for (std::size_t i : shared)
    if (!inputs[i].group.empty()) labels[i] += " (" + inputs[i].group + ")";
  shared = sharedLabels(labels);
  for (std::size_t i : shared) labels[i] += " (" + inputs[i].id + ")";
  return labels;
}

std::vector<KeyRow> keyRowsOf(const KeyEditContext& ctx, const Node& node) {
  std::vector<KeyRow> rows;
  std::vector<KeyRowLabelInput> inputs;
  if (EffectInstance* own = ctx.renderer.instance(node.id)) {
    EffectInstance* roto = ctx.rotoInstanceOf(node.id);
    EffectInstance* mask = roto != own ? roto : nullptr;
    KeyRow row;
    KeyRowLabelInput input;
    if (roto && shapeRow(roto, roto == own, row, input)) {
      rows.push_back(std::move(row));
      inputs.push_back(std::move(input));
    }
    settingRows(*own, "", rows, inputs);
    if (mask) settingRows(*mask, kMaskPrefix, rows, inputs);
  } else {
    storedRows(node, rows, inputs);
  }
  const std::vector<std::string> labels = keyRowLabels(inputs);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].label = labels[i];
  return rows;
}

EffectInstance* keyRowInstance(const KeyEditContext& ctx, std::uint32_t node, const std::string& rowKey,
                               std::string* name) {
  if (rowKey == kShapeRow) {
    if (name) *name = rowKey;
    return ctx.rotoInstanceOf(node);
  }
  if (rowKey.rfind(kMaskPrefix, 0) == 0) {
    if (name) *name = rowKey.substr(7);
    const Node* n = ctx.graph.findNode(node);
    if (!n || n->plugin.id == kRotoPlugin) return nullptr;
    return ctx.rotoInstanceOf(node);
  }
  if (name) *name = rowKey;
  return ctx.renderer.instance(node);
}

}  // namespace nuvrel::editor
