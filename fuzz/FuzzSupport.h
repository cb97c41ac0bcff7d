// What the fuzz targets share: the input as text, and a stop that libFuzzer reports as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nuvrel::fuzz {

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// A broken promise of the code under test: the fuzzer keeps the input that led here.
[[noreturn]] inline void broken() { __builtin_trap(); }

}  // namespace nuvrel::fuzz
