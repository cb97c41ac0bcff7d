#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvrel {

// Standard alphabet, always padded with "=".
std::string base64Encode(std::string_view bytes);

// Skips white space, takes padding as optional; no value for any other character or a lone
// trailing character.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace nuvrel
