#pragma once

namespace nuvrel::editor {

inline constexpr float kMinGraphZoom = 0.3f;
inline constexpr float kMaxGraphZoom = 2.0f;

// The zoom held within its range.
float clampGraphZoom(float zoom);
// The zoom shown: the nearest 0.05 step (halves away from zero) within the range.
float stepGraphZoom(float zoom);

}  // namespace nuvrel::editor
