#pragma once

#include <string>
#include <string_view>

#include "engine/model/RotoShape.h"

namespace nuvrel {

// The "roto 1" / "roto 2" text of a shape: version 2 exactly when the first key has a smooth point.
// A key holding a value that is not a finite number is left out, as the reader would drop it.
std::string encodeRotoShape(const RotoShape& shape);

// Never fails: an unreadable header or kinds line gives a still shape without keys, and key
// lines that cannot be read (a value in them that is not a finite number included) are skipped.
// When given, `dropped` receives one sentence per line left out (empty when none was).
RotoShape decodeRotoShape(std::string_view text, std::string* dropped = nullptr);

}  // namespace nuvrel
