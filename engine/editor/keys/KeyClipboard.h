#pragma once

// The key clipboard text ("Zelvo keys 1"): keys travelling between settings, nodes and editor
// windows through the system clipboard. The reader is strict and bounded, since any program can
// put text there: a text that breaks a rule gives nothing at all, never a part of a clipboard.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

struct ClipKey {
  // Frames after the earliest copied key.
  double time = 0.0;
  int ease = 0;
  // A setting's key: its values, one per component, or a parametric setting's packed curve set.
  // A shape key: the outline, three numbers a point, four more for each smooth point.
  std::vector<double> values;
};

struct ClipRow {
  // The row key of a setting row (a parameter name, or "qmMask:" and one); empty for a shape row.
  std::string name;
  bool shape = false;
  std::vector<ClipKey> keys;
  // Shape rows: "b" for a smooth point, "l" for a corner, one letter a point; empty when every
  // point is a corner.
  std::string kinds;
};

struct KeyClipboard {
  std::vector<ClipRow> rows;
};

// Rows without keys are left out.
std::string encodeKeyClipboard(const KeyClipboard& clipboard);
// Nothing when the text breaks any rule of the format or its limits.
std::optional<KeyClipboard> decodeKeyClipboard(std::string_view text);

namespace keyclip_detail {

inline constexpr std::string_view kHeader = "Zelvo keys 1";
inline constexpr std::size_t kMaxTextBytes = 8388608;
inline constexpr std::size_t kMaxRows = 512;
inline constexpr std::size_t kMaxKeyLines = 100000;
inline constexpr std::size_t kMaxValuesPerKey = 30000;
inline constexpr std::size_t kMaxTokenBytes = 40;
inline constexpr double kMaxAbsTime = 1e9;
inline constexpr std::size_t kMaxEscapedName = 768;
inline constexpr std::size_t kMaxName = 256;
inline constexpr std::size_t kMinKinds = 3;
inline constexpr std::size_t kMaxKinds = 10000;

std::string escapeName(const std::string& name);
// False, with `out` holding what was decoded so far, for a name that breaks a rule.
bool unescapeName(std::string_view text, std::string& out);
// One whole finite number as the C library's strtod reads it in the C locale (exponents and
// hexadecimal forms included), whatever the process locale.
bool parseNumber(std::string_view token, double& out);
// The bytes after `pos` up to the next space, leading spaces skipped; empty at the line's end.
std::string_view nextToken(std::string_view line, std::size_t& pos);
// Whether `count` numbers make one outline of a shape row with these kinds.
bool shapeValuesFit(const std::string& kinds, std::size_t count);

}  // namespace keyclip_detail

}  // namespace nuvrel
