#pragma once

#include <cstdint>

// RGBA8 textures of the window's GL context, for pictures the UI shows. Names are GL's own
// (never 0 for a texture); 0 means none could be made.
namespace nuvrel::window {

std::uint32_t createRgbaTexture(int width, int height, const std::uint8_t* rgba);
// Replaces the whole picture of a texture made with the same size.
void replaceRgbaTexture(std::uint32_t texture, int width, int height, const std::uint8_t* rgba);
void deleteTexture(std::uint32_t texture);
// Returns once the GL has carried out everything asked of it so far: a software GL copies a
// texture's bytes, and first touches its memory, only when it gets to them.
void finishGl();

}  // namespace nuvrel::window
