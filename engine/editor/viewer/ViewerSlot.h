#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/model/Graph.h"
#include "engine/model/ImageBuffer.h"
#include "engine/model/PixelPool.h"

namespace nuvrel::editor {

// Which picture a viewer shows or wants. The mode is the Keyer preview mode of a rendered picture,
// -1 for a tracking plate and -2 for the renderer's latest finished picture shown in its place.
struct PreviewKey {
  int frame = -1;
  std::int64_t generation = -1;
  std::uint32_t node = 0;
  int mode = 0;

  bool operator==(const PreviewKey& other) const = default;
};

// One viewer's picture and view.
struct ViewerSlot {
  std::uint64_t texture = 0;  // display texture handle, also the UI's texture id; 0 none
  int textureWidth = 0;
  int textureHeight = 0;
  ImVec2 imageMin{0, 0}, imageMax{0, 0};  // where the picture was drawn this frame
  ImVec2 rectMin{0, 0}, rectMax{0, 0};    // the viewer area this frame
  float zoom = 1.0f;
  ImVec2 pan{0, 0};
  bool panning = false;
  int activeScrollbar = -1;
  float grabOffset = 0.0f;
  ImagePtr picture;
  HeldPictures held;    // what `picture` keeps, stated against the render cache's budget
  std::string message;  // shown in red above the picture; empty when none
  bool needsUpload = false;
  PreviewKey shown;
  PreviewKey wanted;
  bool pending = false;
  bool matte = false;
};

// What the renderer last said about a viewer's wanted picture.
struct SlotStatus {
  int state = 0;  // BackgroundRenderer::ResultState
  std::string failure;
  double pendingSince = -1.0;
  // The progress the progress box drew last; below 0 when it told none.
  double drawnProgress = -1.0;
  // The wire that closes a loop above the viewed node, as last looked for: the walk costs a pass
  // over the graph, so it is made again only when the graph or the viewed node changed.
  std::int64_t loopCheckedAt = -1;
  std::uint32_t loopCheckedFor = 0;
  std::optional<Edge> loop;
  // The nodes the viewed picture is made from, the viewed node among them, as last worked out (a
  // walk up the graph, made again only when the graph or the viewed node changed).
  std::int64_t madeFromAt = -1;
  std::uint32_t madeFromFor = 0;
  std::unordered_set<std::uint32_t> madeFrom;
  // A failed node among them is told in the warnings above the pictures this frame.
  bool nodeWarned = false;
};

// The Keyer's preview modes, by number.
inline constexpr const char* kPreviewLabels[] = {"Result", "Alpha", "Inner", "Outer", "Original"};

}  // namespace nuvrel::editor
