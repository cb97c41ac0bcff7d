#pragma once

#include <string_view>

namespace nuvrel {

// Whether an opening bracket or brace of `text` arrives while `limit` are already open, looking
// only outside string literals. Pasted and recovered texts are checked with it before parsing,
// since the JSON parser recurses once per level and a crafted text could exhaust the stack.
bool jsonNestsDeeperThan(std::string_view text, int limit);

// The limit of the clipboard and recovery texts: 64 open levels are read, a 65th is refused.
inline constexpr int kStoredJsonDepth = 64;

}  // namespace nuvrel
