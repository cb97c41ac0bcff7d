#pragma once

// What Merge and Mixer share: the blend-mode and edge-fill parameters, one layer's settings, and
// laying one layer over the output on either path.

#include <string>

#include "engine/builtins/Frame.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel::builtins {

// A Choice of the 27 blend modes, by their names, default "Normal".
void defineBlendModeParam(const Suites& s, OfxParamSetHandle params, const char* name, const char* label,
                          const char* parent);
// The prefix's "fillEdges" switch and "fillEdgeSize" width (shown while the switch is on).
void defineEdgeFill(const Suites& s, OfxParamSetHandle params, const std::string& prefix, const char* parent);
// The edge-fill width in force at `time`: 0 while the prefix's fill is off or missing, else its
// size, at least 1.
double edgeFillBand(const Suites& s, OfxImageEffectHandle effect, const std::string& prefix, double time);

// Writes into `destination` (w x h, on the compute pass's device) the source picture with its
// see-through parts filled from its edges, as fillFromEdges does on the CPU. False on any failed
// run or scratch picture; the destination is then undefined.
bool gpuFillFromEdges(const Suites& s, const void* source, void* destination, int w, int h, double band);

// One layer's blend: the prefix's "mode" (clamped to the modes), "opacity" and edge-fill band.
struct LayerBlend {
  int mode = 0;
  float opacity = 0.0f;
  double band = 0.0;
};
LayerBlend readLayerBlend(const Suites& s, OfxImageEffectHandle effect, const std::string& prefix,
                          double time);

// The CPU path: the window of the output becomes the background (transparent black where it has
// no pixel), then each layer is blended over it inside the layer's bounds; rows spread through
// `parallel`.
void fillWithBackground(const RowParallel& parallel, const ClipImage& output, const PixelRect& window,
                        const ClipImage& background);
void blendLayerOnCpu(const RowParallel& parallel, const ClipImage& output, const PixelRect& window,
                     const ClipImage& layer, const LayerBlend& blend);

// The compute path: `qmBlend` of a (may be null) and the layer b (may be null) into the output.
bool blendOnDevice(const Suites& s, void* output, const void* a, const void* b, int w, int h, int mode,
                   float opacity);
// The layer as the blend should see it: itself, or its edge-filled copy in `scratch` (taken from
// the pass the first time it is needed and reused after). Null when a fill step failed.
const void* layerOnDevice(const Suites& s, const ClipImage& layer, double band, int w, int h, void*& scratch);

}  // namespace nuvrel::builtins
