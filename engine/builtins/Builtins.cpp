#include "engine/builtins/Builtins.h"

namespace nuvrel::builtins {

namespace {

using Accessor = OfxPlugin* (*)();

// One slot per built-in, in catalog order. Stored graphs and the editor's menus follow this
// order, so a plug-in keeps its place; a slot still empty is a built-in not yet in this engine.
constexpr Accessor kOrder[] = {
    mergePlugin,          // Merge
    mixerPlugin,          // Mixer
    transformPlugin,      // Transform2D ("Position")
    pointTrackerPlugin,   // PointTracker
    cornerPinTrackerPlugin,  // CornerPinTracker
    motionTrackerPlugin,  // MotionTracker
    cornerPinPlugin,      // CornerPin
    applyTrackingPlugin,  // ApplyTracking
    colorPlugin,          // Color ("Color Correction")
    keyerPlugin,          // Keyer
    solidColorPlugin,     // SolidColor
    cropPlugin,           // Crop
    rotoPlugin,           // Roto
    blurPlugin,           // Blur
    sharpenPlugin,        // Sharpen
    lensPlugin,           // Lens
    rgbSeparatorPlugin,   // RGBSeparator
    rgbCombinerPlugin,    // RGBCombiner
    avidLutPlugin,        // AvidLut
    curvesPlugin,         // Curves
    lumaKeyPlugin,        // LumaKey
    glowPlugin,           // Glow
    hsvSaturationPlugin,  // HsvSaturation
    colorWarperPlugin,    // ColorWarper
    cameraShakePlugin,    // CameraShake
};
static_assert(sizeof(kOrder) / sizeof(kOrder[0]) == 25);

}  // namespace

std::vector<OfxPlugin*> plugins() {
  std::vector<OfxPlugin*> records;
  records.reserve(std::size(kOrder));
  for (Accessor accessor : kOrder)
    if (accessor) records.push_back(accessor());
  return records;
}

}  // namespace nuvrel::builtins
