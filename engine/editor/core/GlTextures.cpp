#include "engine/editor/core/GlTextures.h"

#include "platform/window/GlTexture.h"

namespace nuvrel::editor {

GlTextures::~GlTextures() {
  for (const auto& [handle, size] : sizes_) window::deleteTexture(std::uint32_t(handle));
}

std::uint64_t GlTextures::upload(const ImageBuffer& picture, std::uint64_t previous,
                                 const ViewerTransform& transform) {
  toDisplayRGBA8(picture, transform, bytes_);
  const std::vector<std::uint8_t>& bytes = bytes_;
  if (previous != 0) {
    const auto it = sizes_.find(previous);
    if (it != sizes_.end() && !bytes.empty() && it->second.width == picture.width &&
        it->second.height == picture.height) {
      window::replaceRgbaTexture(std::uint32_t(previous), picture.width, picture.height, bytes.data());
      noteHeld();
      return previous;
    }
    release(previous);
  }
  if (bytes.empty()) return 0;
  const std::uint32_t texture = window::createRgbaTexture(picture.width, picture.height, bytes.data());
  if (texture == 0) return 0;
  sizes_[texture] = WindowSize{picture.width, picture.height};
  noteHeld();
  return texture;
}

void GlTextures::release(std::uint64_t handle) {
  const auto it = sizes_.find(handle);
  if (it == sizes_.end()) return;
  window::deleteTexture(std::uint32_t(handle));
  sizes_.erase(it);
  noteHeld();
}

void GlTextures::noteHeld() {
  std::size_t total = bytes_.capacity();
  for (const auto& [handle, size] : sizes_) total += std::size_t(size.width) * std::size_t(size.height) * 4;
  held_.set(total);
}

}  // namespace nuvrel::editor
