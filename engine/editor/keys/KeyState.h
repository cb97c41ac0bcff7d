#pragma once

// What the keyframe tools keep between UI frames, and the records their operations pass around.
// The keys themselves live in the live instances and in the graph; nothing here caches them.

#include <imgui.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace nuvrel {
struct Param;
class EffectInstance;
}  // namespace nuvrel

namespace nuvrel::editor {

// One key of one row of the keyframe panel. The row key names where the key lives: "##shape" for
// the node's roto shape, "qmMask:" and a name for a setting of its roto mask, else a setting of
// the node's own instance.
struct KeyRef {
  std::uint32_t node = 0;
  std::string row;
  double time = 0.0;

  bool operator<(const KeyRef& o) const {
    return std::tie(node, row, time) < std::tie(o.node, o.row, o.time);
  }
  bool operator==(const KeyRef& o) const { return node == o.node && row == o.row && time == o.time; }
};

// The name under which the keyframe panel records a key's marker for tests and drivers.
inline std::string keyAnchor(std::uint32_t node, const std::string& row, double time) {
  return "keys.key." + std::to_string(node) + "." + row + "." + std::to_string(static_cast<long long>(time));
}

inline constexpr const char* kShapeRow = "##shape";
inline constexpr const char* kMaskPrefix = "qmMask:";

// The complete new key list of one setting: every key edit is written as a whole list.
struct ParamKeys {
  Param* param = nullptr;
  std::map<double, std::vector<double>> keys;
  // A key time without an entry is Linear.
  std::map<double, int> eases;
};

// A working copy of the key selection, made afresh by each operation that needs one.
struct SelectedKeys {
  struct Setting : ParamKeys {
    // The setting's own key times the selection matched, each once, in selection order.
    std::vector<double> times;
  };
  // Per instance, one entry per setting with selected keys, in order of first appearance.
  std::map<EffectInstance*, std::vector<Setting>> settings;
  // Per node, the selected times of its shape row as the selection holds them.
  std::map<std::uint32_t, std::vector<double>> shapeTimes;
};

struct KeyDrag {
  // Node 0: no key held.
  KeyRef held;
  double target = 0.0;
  // Releasing moves every selected key, not just the held one.
  bool moveAll = false;
};

struct KeyMarquee {
  bool active = false;
  bool moved = false;
  bool additive = false;
  // Screen x; y in the rows list's scrolled content.
  ImVec2 start{0, 0};
};

// The keyframe tools' part of the editor, held by the editor as one member.
struct KeyState {
  std::set<KeyRef> selectedKeys;
  KeyDrag keyDrag;
  KeyMarquee keyMarquee;
  KeyRef keyMenuKey;
  bool keyRowsScrollbar = false;
  std::string keyNotice;
  double keyNoticeTime = -1e9;
  // The node whose keys were last copied; paste falls back to it.
  std::uint32_t copiedKeysNode = 0;
  // Commands from a driver outside the window, oldest first; one runs per UI frame.
  std::vector<std::string> commandQueue;
  // (id, direction) -> (centre on screen, UI frame it was drawn in).
  std::map<std::pair<std::string, int>, std::pair<ImVec2, int>> keyArrowPositions;
  std::map<std::string, ImVec2> keyMenuItemPositions;
};

}  // namespace nuvrel::editor
