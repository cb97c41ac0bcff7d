#pragma once

#include <string>
#include <string_view>

#include "engine/model/RotoShape.h"

namespace nuvrel {

// The "roto 1" / "roto 2" text of a shape: version 2 exactly when the first key has a smooth point.
std::string encodeRotoShape(const RotoShape& shape);

// Never fails: an unreadable header or kinds line gives a still shape without keys, and key
// lines that cannot be read are skipped.
RotoShape decodeRotoShape(std::string_view text);

}  // namespace nuvrel
