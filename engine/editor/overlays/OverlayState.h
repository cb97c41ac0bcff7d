#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/image/Keying.h"
#include "engine/model/Graph.h"
#include "engine/model/Points.h"
#include "engine/model/TrackData.h"

namespace nuvrel {
class EffectInstance;
}

namespace nuvrel::editor {

// The one drag of all viewer overlays: which slot it started in, which handle of the overlay (and
// which of several items) it holds, and where the mouse and the parameters stood at its start.
struct OverlayDrag {
  std::int32_t slot = -1;
  std::int32_t handle = -1;
  std::int32_t item = 0;
  ImVec2 startMouse{0.0f, 0.0f};
  std::vector<double> startValues;
};

// The Keyer's qualifier stroke over the picture: frame pixels, and replace (0), add (1) or
// subtract (2), fixed when the stroke starts.
struct KeyerPick {
  std::vector<Vec2> stroke;
  std::int32_t mode = 0;
};

// One HSL qualifier channel of a Keyer ("hue", "sat" or "lum") at a time, or its declared defaults.
// A missing Enable parameter reads as on, a missing value as 0.
QualifierRange qualifierRange(const EffectInstance& instance, const std::string& channel, double time,
                              bool defaults);

namespace detail {

// The overlay input of one viewer slot, captured once per drawOverlay before any overlay runs.
struct OverlayInput {
  bool hovered = false;
  bool activated = false;
  bool active = false;
  bool deactivated = false;
  ImVec2 mouse{0.0f, 0.0f};
};
extern OverlayInput g_in;

bool hasOwnOverlay(const Node& node);
bool isTracker(const Node& node);
bool isAnyTracker(const Node& node);

// The track a node follows, from one of its hidden text parameters, smoothed by the node's own
// smoothing settings; none when the text is no track.
std::optional<TrackData> followedTrack(const EffectInstance& instance, const std::string& name, double time,
                                       double frameRate);

// An instance's current text, or its values at a time, by parameter name; empty when the instance
// has no parameter of that name.
std::string paramText(const EffectInstance& instance, const std::string& name);
std::vector<double> paramValues(const EffectInstance& instance, const std::string& name, double time);
// The first value, or `fallback` when there is none.
double paramNumber(const EffectInstance& instance, const std::string& name, double time, double fallback);
// Two values; a missing second value takes the fallback of the first.
Vec2 paramPair(const EffectInstance& instance, const std::string& name, double time, double fallback);

// Frame pixels (origin bottom-left, y up) of a W × H project to the screen rectangle the viewer
// drew the picture in, and back.
struct FrameToScreen {
  ImVec2 r0{0.0f, 0.0f}, r1{0.0f, 0.0f};
  double width = 1.0, height = 1.0;

  ImVec2 screen(Vec2 p) const {
    return ImVec2(float(r0.x + p.x / width * (r1.x - r0.x)), float(r1.y - p.y / height * (r1.y - r0.y)));
  }
  Vec2 frame(ImVec2 s) const {
    return {(s.x - r0.x) / double(r1.x - r0.x) * width, (r1.y - s.y) / double(r1.y - r0.y) * height};
  }
  // A movement of the mouse in screen points, in frame pixels.
  Vec2 movement(ImVec2 d) const {
    return {d.x / double(r1.x - r0.x) * width, -d.y / double(r1.y - r0.y) * height};
  }
};

// The handles' look, shared by every overlay.
inline constexpr ImU32 kHandleColour = IM_COL32(255, 196, 64, 230);
inline constexpr ImU32 kCurrentColour = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 kShadowColour = IM_COL32(0, 0, 0, 160);

// The picking cursor: a ring with four ticks round the mouse, over its shadow.
void drawReticle(ImDrawList* list, ImVec2 at, ImU32 colour);

// A filled square handle over its shadow.
void drawSquareHandle(ImDrawList* list, ImVec2 at, float halfSize, ImU32 colour);

}  // namespace detail
}  // namespace nuvrel::editor
