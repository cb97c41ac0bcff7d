/*
 * Folds bytes into a running 64-bit hash and prints such values as fixed-width text.
 */
#include "engine/avx/StableHash.h"

#include <cstdio>

namespace nuvrel {

std::uint64_t stableHash(std::string_view bytes, std::uint64_t seed) {
  std::uint64_t hash = seed;
  for (const char c : bytes) {
    // Without the unsigned char step, bytes from 0x80 up could sign-extend into the high bits.
    hash ^= std::uint64_t(static_cast<unsigned char>(c));
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace nuvrel
