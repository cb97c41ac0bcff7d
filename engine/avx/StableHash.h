#pragma once

// The 64-bit FNV-1a hash that keys the bridge's caches and diagnostics, and its text form.

#include <cstdint>
#include <string>
#include <string_view>

namespace nuvrel {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;

std::uint64_t stableHash(std::string_view bytes, std::uint64_t seed);

// The value as 16 lower-case hexadecimal digits.
std::string hex64(std::uint64_t value);

}  // namespace nuvrel
