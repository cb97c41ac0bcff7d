#pragma once

// A built-in's description written as a table: its descriptor texts, its clips, and each
// parameter with the properties it must carry. The editor hints a row does not list must be
// absent, so a hint set on the wrong parameter is caught as well as a missing one.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "BuiltinTestSupport.h"
#include "platform/ofx/quenmark_compute.h"

namespace nuvrel::builtintest {

using NumberProps = std::map<std::string, std::vector<double>>;
using TextProps = std::map<std::string, std::vector<std::string>>;

struct ParamRow {
  std::string name, type, label;
  bool hinted = false;
  NumberProps numbers;
  TextProps texts;
};

struct NodeTable {
  std::string name, label, description, since;
  // Clip name, label and whether it is optional, in the order defined.
  std::vector<std::tuple<std::string, std::string, bool>> clips;
  std::vector<ParamRow> params;
  // Nodes that never render a picture of their own do not ask for compute passes.
  bool computeSupported = true;
};

// The editor's hint properties, which no parameter carries unless its row says so.
inline const std::vector<std::string>& editorHints() {
  static const std::vector<std::string> hints = {"QuenmarkWidget", "QuenmarkShowWhen", kQuenmarkChoiceAliases,
                                                 "QuenmarkNewNodeValue", kOfxParamPropParent};
  return hints;
}

inline void expectParam(const Param& param, const ParamRow& row, const std::string& where) {
  EXPECT_EQ(param.name, row.name) << where;
  EXPECT_EQ(param.type, row.type) << where;
  const PropertySet& p = param.props;
  EXPECT_EQ(p.getString(kOfxPropLabel, 0, ""), row.label) << where;
  EXPECT_EQ(!p.getString(kOfxParamPropHint, 0, "").empty(), row.hinted) << where << " hint";
  for (const auto& [property, values] : row.numbers)
    EXPECT_EQ(p.getDoubles(property), values) << where << " " << property;
  for (const auto& [property, values] : row.texts)
    EXPECT_EQ(p.getStrings(property), values) << where << " " << property;
  for (const std::string& hint : editorHints())
    if (!row.texts.count(hint)) {
      EXPECT_EQ(p.getString(hint, 0, ""), "") << where << " " << hint;
    }
}

inline void expectDescribed(const NodeTable& table) {
  SCOPED_TRACE(table.name);
  HostedPlugin* plugin = builtin(table.name);
  ASSERT_NE(plugin, nullptr);
  const PropertySet& d = plugin->descriptor->props;
  EXPECT_EQ(d.getString(kOfxPropLabel, 0, ""), table.label);
  EXPECT_EQ(d.getString(kOfxImageEffectPluginPropGrouping, 0, ""), "Quenmark");
  EXPECT_EQ(d.getString(kOfxPropPluginDescription, 0, ""), table.description);
  EXPECT_EQ(d.getString("QuenmarkSince", 0, ""), table.since);
  EXPECT_EQ(d.getString(kQuenmarkComputeSupported, 0, ""), table.computeSupported ? "true" : "");

  const EffectHandle* general = plugin->contextDescriptor(kOfxImageEffectContextGeneral);
  ASSERT_NE(general, nullptr);
  ASSERT_EQ(general->clips.size(), table.clips.size());
  for (std::size_t i = 0; i < table.clips.size(); ++i) {
    const auto& [name, label, optional] = table.clips[i];
    EXPECT_EQ(general->clips[i]->name, name);
    EXPECT_EQ(general->clips[i]->props.getString(kOfxPropLabel, 0, ""), label) << name;
    EXPECT_EQ(general->clips[i]->props.getInt(kOfxImageClipPropOptional, 0, -1), optional ? 1 : 0) << name;
  }
  ASSERT_EQ(general->paramSet.params.size(), table.params.size());
  for (std::size_t i = 0; i < table.params.size(); ++i)
    expectParam(*general->paramSet.params[i], table.params[i], table.name + "." + table.params[i].name);
}

}  // namespace nuvrel::builtintest
