#pragma once

// The inspector's texts and small number rules, apart from the drawing so they can be checked on
// their own: the crash banner, the diagnostics text, the hexadecimal colour text, the new-node
// values a plug-in asks for and the visibility rule of a parameter.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/crashtrail/CrashList.h"
#include "engine/model/Graph.h"
#include "engine/ofxhost/Param.h"
#include "engine/render/NodeStatus.h"

namespace nuvrel {
class HostedPlugin;
class EffectInstance;
}  // namespace nuvrel

namespace nuvrel::editor {

// A path's text as UTF-8, for tooltips.
std::string pathText(const std::filesystem::path& path);

// To the nearest integer, halves away from zero; NaN gives 0 and the ends of the int range hold.
int roundToInt(double value);

// The banner over a node whose plug-in crashed the host in an earlier run; `now` 0 is the clock.
std::string crashBannerText(const crashtrail::Crash& crash, std::int64_t now = 0);

// Everything known about how a node's plug-in behaves in this host, one fact a line. Any source
// may be missing.
struct DiagnosticsFacts {
  const Node* node = nullptr;
  NodeStatus status;
  const HostedPlugin* plugin = nullptr;
  const crashtrail::Crash* crash = nullptr;
  const EffectInstance* instance = nullptr;
  std::int64_t now = 0;  // 0: the clock
};
std::string diagnosticsText(const DiagnosticsFacts& facts);

// "RRGGBB" of a colour, each component clamped to 0..1 and rounded to eight bits.
std::string colorHexText(const std::array<float, 3>& rgb);
// Exactly six hexadecimal digits, high byte red; nothing for any other text.
std::optional<std::array<float, 3>> colorFromHex(std::string_view text);

// The value a plug-in asks new nodes to start with (its "QuenmarkNewNodeValue"), read the same in
// every locale; nothing when it asks for none or the text does not fit the parameter.
std::optional<ParamValue> newNodeValue(const Param& param);

// A "QuenmarkShowWhen" rule split into the parameter it names and the value that parameter must
// have; nothing for a text without a colon.
struct ShowWhenRule {
  std::string param;
  int value = 0;
};
std::optional<ShowWhenRule> parseShowWhen(std::string_view text);

}  // namespace nuvrel::editor
