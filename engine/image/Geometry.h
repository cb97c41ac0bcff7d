#pragma once

#include <array>

#include "engine/model/Points.h"

namespace nuvrel {

// Nine doubles in row-major order acting on (x, y, 1) with the projective divide.
using Matrix3 = std::array<double, 9>;

}  // namespace nuvrel
