#include "engine/image/Geometry.h"
