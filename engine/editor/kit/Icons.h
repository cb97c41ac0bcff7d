#pragma once

#include <imgui.h>

#include <cstdint>

// The editor's small symbols, drawn as vector shapes so they stay sharp at any display scale, and
// the buttons that carry them.
namespace nuvrel::editor::ui {

enum class Icon : std::int32_t {
  First = 0,
  Previous = 1,
  Play = 2,
  Pause = 3,  // Play + 1: the play button shows it while playing
  Next = 4,
  Last = 5,
  Loop = 6,
  TrackBackward = 7,
  TrackBackOne = 8,
  TrackForwardOne = 9,
  TrackForward = 10,
  Stop = 11,
  ZoomOut = 12,
  ZoomIn = 13,
  Info = 14,
  Close = 15,
  CurveGraph = 16,
  Swap = 17,
  KeyLeft = 18,
  KeyRight = 19,
  Settings = 20,
};
inline constexpr int kIconCount = 21;

// Draws the icon centred at `centre`, `size` points across; an unknown value draws nothing.
void drawIcon(ImDrawList* drawList, Icon icon, ImVec2 centre, float size, ImU32 colour);

// A frame-high button showing the icon (labels begin with "##"); `width` 0 makes it 1.2 frame
// heights wide.
bool iconButton(const char* label, Icon icon, float width = 0.0f, bool active = false, bool framed = false);
// An unframed button with a small left (direction < 0) or right key arrow.
bool keyArrowButton(const char* label, int direction, ImVec2 size);
// The footer's support button: a take-away cup on green.
bool coffeeButton(const char* label);
// The footer's bug-report button; `open` while the report form is open.
bool bugButton(const char* label, bool open);

}  // namespace nuvrel::editor::ui
