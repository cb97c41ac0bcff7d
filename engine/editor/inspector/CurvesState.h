#pragma once

#include <imgui.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/image/Curves.h"
#include "engine/image/HueCurves.h"
#include "engine/image/Keying.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel::editor {

// Which curve of a node's curve editor is shown, and its selected point (-1 none).
struct CurvesView {
  std::int32_t channel = 0;
  std::int32_t selected = -1;
};

// A point drag of a curve editor; one for the whole editor.
struct CurvesDrag {
  std::uint32_t node = 0;
  std::int32_t channel = 0;
  std::int32_t point = -1;
  Curve startCurve;
  ImVec2 grab{0.0f, 0.0f};
  ImVec2 press{0.0f, 0.0f};
  bool moved = false;
};

// The histogram of the picture that feeds a node, recounted when the node, its source, the frame
// or the source's picture changes (a new picture at most every 0.2 s).
template <typename Histogram>
struct HistogramCache {
  std::uint32_t node = 0;
  std::uint32_t sourceNode = 0;
  std::int32_t frame = -1;
  std::uint64_t key = 0;
  double time = -1e9;
  std::shared_ptr<const Histogram> histogram;
  std::shared_ptr<const ImageBuffer> picture;  // the hue histogram keeps what it counted
};

// The hue the Color Warper overlay's reticle stands on, while it stands on a colour.
struct WarperHover {
  std::uint32_t node = 0;
  float hue = 0.0f;
  std::int32_t frame = -1;
};

// The drag of a qualifier bar: handle 0 low softness, 1 low end, 2 high end, 3 high softness,
// 4 the whole range.
struct QualifierDrag {
  std::string channel;
  std::int32_t handle = -1;
  float startMouseX = 0.0f;
  QualifierRange startRange{true, 0.0, 1.0, 0.0, 0.0};
};

}  // namespace nuvrel::editor
