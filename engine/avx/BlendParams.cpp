/*
 * Holds the table of position values and derives each variant's identifiers, so that the standard
 * and the realtime effect share one numbering and differ only in their names, bases and class
 * identifiers.
 */
#include "engine/avx/BlendParams.h"

#include "engine/avx/Identifiers.h"

namespace zelv::blend {

// The limits here are the ones range() returns and the overlay clamps to. A scale of 0 means full
// size and -100 shrinks the clip to nothing.
const std::array<PositionParam, 8> kPosition = {{
    {kPositionX, L"X", L"Move right (+) or left (-), pixels", -4000, 4000, 1},
    {kPositionY, L"Y", L"Move up (+) or down (-), pixels", -4000, 4000, 1},
    {kScale, L"Scale", L"Bigger (+) or smaller (-), percent", -100, 400, 0.1},
    {kRotation, L"Rotation", L"Degrees, clockwise", -360, 360, 0.1},
    {kAnchorX, L"Anchor X", L"Pivot for scale and rotation, pixels right of the center", -4000, 4000, 1},
    {kAnchorY, L"Anchor Y", L"Pivot for scale and rotation, pixels above the center", -4000, 4000, 1},
    {kShearX, L"Shear X", L"Slant horizontally, percent", -100, 100, 0.1},
    {kShearY, L"Shear Y", L"Slant vertically, percent", -100, 100, 0.1},
}};

namespace {

// Replaces the last byte rather than adding to it, and keeps only the low 8 bits of the value: 256
// would give the same identifier as 0.
acfUID withLastByte(acfUID base, std::int32_t value) {
  base.Data4[7] = std::uint8_t(value);
  return base;
}

bool realtime(Variant variant) { return variant == Realtime; }

}  // namespace

std::wstring effectName(Variant variant) { return realtime(variant) ? L"Q_Blend Realtime" : L"Q_Blend"; }

// For kScale the result is the variant's base with 5 as its last byte.
acfUID paramId(Variant variant, std::int32_t index) {
  return withLastByte(realtime(variant) ? PID_ZELV_BlendRT_Base : PID_ZELV_Blend_Base, index);
}

acfUID layoutId(Variant variant, std::int32_t index) {
  return withLastByte(realtime(variant) ? LID_ZELV_BlendRT_Base : LID_ZELV_Blend_Base, index);
}

acfUID modeItemId(Variant variant, std::int32_t mode) {
  return withLastByte(realtime(variant) ? UID_ZELV_BlendRT_ModeItem_Base : UID_ZELV_Blend_ModeItem_Base,
                      mode);
}

acfUID effectComponentId(Variant variant) {
  return realtime(variant) ? EID_ZELV_BlendRealtime : EID_ZELV_Blend;
}

acfUID effectClassId(Variant variant) {
  return realtime(variant) ? CLSID_ZELV_BlendRealtime : CLSID_ZELV_Blend;
}

acfUID overlayComponentId(Variant variant) {
  return realtime(variant) ? CompID_ZELV_BlendRealtimeOverlay : CompID_ZELV_BlendOverlay;
}

acfUID overlayClassId(Variant variant) {
  return realtime(variant) ? CLSID_ZELV_BlendRealtimeOverlay : CLSID_ZELV_BlendOverlay;
}

// Searches by the index field, not by array position, and leaves both outputs untouched when it
// returns false.
bool range(std::int32_t index, double& minimum, double& maximum) {
  for (const PositionParam& p : kPosition) {
    if (p.index != index) continue;
    minimum = p.minimum;
    maximum = p.maximum;
    return true;
  }
  return false;
}

}  // namespace zelv::blend
