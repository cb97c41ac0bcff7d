#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/Scopes.h"

namespace nuvrel::editor {

// The scopes panel's own state: the one plot it keeps as a texture, and what it measured last.
// The shared scope settings (open, type, source) live in the editor's core.
struct ScopesState {
  std::uint32_t scopesSeenSelection = 0;  // the selection handled last
  // The type and source combos have no room on the tab row and head the panel instead.
  bool scopeControlsInPanel = false;

  // The plot: (type, node, frame, picture key) -> texture. Reset together by releaseScopeTexture.
  int scopePlotType = 0;
  std::uint32_t scopePlotNode = 0;
  int scopePlotFrame = -1;
  std::uint64_t scopePlotKey = 0;
  double scopePlotTime = -1e9;  // UI time of the last plot attempt
  bool scopePlotValid = false;
  std::uint64_t scopeTexture = 0;
  std::int32_t scopeTextureSize[2] = {0, 0};
  std::vector<float> scopeLumaCurve;  // histogram only: 256 values, bin / peak
  ScopeHistogram scopeHistogram;

  // Where the last frame drew the plot area, and the readout under the pointer (empty when none):
  // the tooltip shows it, and it tells a driver what a user would read.
  ImVec2 plotMin{0.0f, 0.0f};
  ImVec2 plotMax{0.0f, 0.0f};
  std::string readout;
  double plotHoveredSince = -1.0;  // the plot's own hover delay
};

}  // namespace nuvrel::editor
