#pragma once

// Texts crossing the host boundary: the host's wide texts (32-bit code points) into UTF-8, and
// our UTF-8 texts into wide ones for definitions.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/avx/acf_types.h"

namespace acf {

// UTF-8 of a wide text in a buffer of `capacity` characters: up to the first NUL, or the whole
// buffer when the host filled it without one. A null text is empty. Code points that are not
// Unicode scalar values become U+FFFD.
std::string toUtf8(const wchar_t* text, std::size_t capacity);

// The same for a NUL-terminated text.
std::string toUtf8(const wchar_t* text);

// ASCII texts widened character by character for definitions.
std::wstring widen(std::string_view text);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper-case hexadecimal.
std::string uidText(const acfUID& uid);

}  // namespace acf
