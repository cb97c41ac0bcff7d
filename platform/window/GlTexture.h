#pragma once

#include <cstdint>

// RGBA8 textures of the window's GL context, for pictures the UI shows. Names are GL's own
// (never 0 for a texture); 0 means none could be made.
namespace nuvrel::window {

std::uint32_t createRgbaTexture(int width, int height, const std::uint8_t* rgba);
// Replaces the whole picture of a texture made with the same size.
void replaceRgbaTexture(std::uint32_t texture, int width, int height, const std::uint8_t* rgba);
void deleteTexture(std::uint32_t texture);

}  // namespace nuvrel::window
