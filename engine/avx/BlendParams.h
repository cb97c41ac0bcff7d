#pragma once

// The blend effect's two variants and its parameters: identifiers, labels, ranges. Shared by the
// registration, the effect's render and its overlay.

#include <array>
#include <cstdint>
#include <string>

#include "platform/avx/acf_types.h"

namespace zelv::blend {

enum Variant : std::int32_t { Standard = 0, Realtime = 1 };

// Parameter and layout item numbers, 0 to 12.
enum Index : std::int32_t {
  kMode = 0,
  kOpacity = 1,
  kPositionOn = 2,
  kPositionX = 3,
  kPositionY = 4,
  kScale = 5,
  kRotation = 6,
  kAnchorX = 7,
  kAnchorY = 8,
  kShearX = 9,
  kShearY = 10,
  kFillOn = 11,
  kEdge = 12,
};

// One of the eight position values (indices 3 to 10), in index order.
struct PositionParam {
  Index index;
  const wchar_t* label;
  const wchar_t* tooltip;
  double minimum;
  double maximum;
  double increment;
};

extern const std::array<PositionParam, 8> kPosition;

std::wstring effectName(Variant variant);

// A variant's identifiers: its base with the index in the last byte.
acfUID paramId(Variant variant, std::int32_t index);
acfUID layoutId(Variant variant, std::int32_t index);
acfUID modeItemId(Variant variant, std::int32_t mode);

acfUID effectComponentId(Variant variant);
acfUID effectClassId(Variant variant);
acfUID overlayComponentId(Variant variant);
acfUID overlayClassId(Variant variant);

// The minimum and maximum of a position value; false for any other index.
bool range(std::int32_t index, double& minimum, double& maximum);

}  // namespace zelv::blend
