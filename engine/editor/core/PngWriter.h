#pragma once

#include <cstdint>
#include <string>

namespace nuvrel::editor {

// Saves 8-bit RGBA pixels as a PNG file made of stored (uncompressed) deflate blocks, so no
// compression library is needed. `rgba` points at the top row; rows are `stride` bytes apart.
// True when the whole file was written. It takes the place of what is there as
// replaceFileAlongPath does: a link is replaced, never written through, and a file that cannot be
// written whole leaves the old one as it was. A size below 1 writes nothing and gives false. When
// it gives false, `error` (when given) gets an English sentence naming the file and the reason.
bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgba, int stride,
              std::string* error = nullptr);

}  // namespace nuvrel::editor
