#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel {

// One gzip member (no name, time 0, level 6); empty only when the compressor fails.
std::string gzipCompress(std::string_view bytes);

// The contents of the first member, or no value when it is damaged or inflates past `maximum`.
std::optional<std::string> gzipDecompress(std::string_view bytes, std::size_t maximum);

}  // namespace nuvrel
