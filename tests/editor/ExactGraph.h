#pragma once

// Every field of a graph written out, each real as its bits: two graphs print the same exactly when
// they hold the same, the sign of a zero and a NaN's payload included, and a failing comparison
// shows where they part.

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "engine/model/Graph.h"

namespace nuvrel::editor::testing {

inline std::string realBits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::ostringstream out;
  out << value << "#" << std::hex << bits;
  return out.str();
}

inline std::string realBits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::ostringstream out;
  out << value << "#" << std::hex << bits;
  return out.str();
}

inline std::string exactGraph(const Graph& graph) {
  std::ostringstream out;
  out << "next " << graph.nextId << "\n";
  const GraphSettings& s = graph.settings;
  out << "settings " << s.backend << " " << realBits(s.keyLength) << " " << s.anchored << " "
      << s.anchor.source << " " << realBits(s.anchor.frame) << " " << s.forceRealtime << "\n";
  for (const Node& n : graph.nodes) {
    out << "node " << n.id << " kind " << std::uint32_t(n.kind) << " name '" << n.name << "' plugin '"
        << n.plugin.id << "' " << n.plugin.major << "." << n.plugin.minor << " '" << n.plugin.label << "' '"
        << n.plugin.grouping << "' context '" << n.context << "' bypass " << n.bypass << " at "
        << realBits(n.x) << " " << realBits(n.y) << "\n";
    for (const auto& [name, value] : n.params) {
      out << "  param '" << name << "' " << value.type << " text '" << value.text << "' values";
      for (double v : value.values) out << " " << realBits(v);
      out << "\n";
      for (const Keyframe& key : value.keys) {
        out << "    key " << realBits(key.time) << " ease " << key.ease << " values";
        for (double v : key.values) out << " " << realBits(v);
        out << "\n";
      }
    }
  }
  for (const Edge& e : graph.edges) out << "edge " << e.from << " -> " << e.to << " '" << e.clip << "'\n";
  return out.str();
}

}  // namespace nuvrel::editor::testing
