#pragma once

// The engine's own OpenFX plug-ins. The host finds them here and from then on treats them as it
// treats any plug-in bundle.

#include <vector>

#include "platform/ofx/ofx_api.h"

namespace nuvrel::builtins {

// The records of every built-in, in their fixed order (the order they join the catalog in). Each
// call makes a new list; the records live for the whole process.
std::vector<OfxPlugin*> plugins();

OfxPlugin* mergePlugin();
OfxPlugin* mixerPlugin();
OfxPlugin* solidColorPlugin();
OfxPlugin* rgbSeparatorPlugin();
OfxPlugin* rgbCombinerPlugin();
OfxPlugin* colorPlugin();
OfxPlugin* keyerPlugin();
OfxPlugin* avidLutPlugin();
OfxPlugin* curvesPlugin();
OfxPlugin* lumaKeyPlugin();
OfxPlugin* hsvSaturationPlugin();
OfxPlugin* colorWarperPlugin();
OfxPlugin* blurPlugin();
OfxPlugin* sharpenPlugin();
OfxPlugin* lensPlugin();
OfxPlugin* glowPlugin();
OfxPlugin* cameraShakePlugin();
OfxPlugin* transformPlugin();
OfxPlugin* pointTrackerPlugin();
OfxPlugin* cornerPinTrackerPlugin();
OfxPlugin* motionTrackerPlugin();
OfxPlugin* cornerPinPlugin();
OfxPlugin* applyTrackingPlugin();
OfxPlugin* cropPlugin();
OfxPlugin* rotoPlugin();

}  // namespace nuvrel::builtins
