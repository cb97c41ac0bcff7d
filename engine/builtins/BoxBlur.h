#pragma once

// The box blur of the compute path: the Blur and Sharpen filters run it, and so do the keys that
// soften their mattes with it.

#include "engine/builtins/Frame.h"

namespace nuvrel::builtins {

// Blurs a w x h device picture in place by three box passes of radius rx along the rows and ry
// along the columns (an axis below 1 is left alone), as blurImage does on the CPU. False when a
// scratch picture or a run fails.
bool gpuBoxBlur(const Suites& s, void* picture, int w, int h, int rx, int ry);

}  // namespace nuvrel::builtins
