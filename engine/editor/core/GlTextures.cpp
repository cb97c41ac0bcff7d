/*
 * Turns pictures into RGBA8 bytes in one reused buffer and hands those bytes to OpenGL textures,
 * whose names serve as the handles callers keep. An upload converts first, then picks its target:
 * the caller's previous texture if the size matches, else the prepared one, else a new one. A size
 * map records the textures handed out, while the prepared texture stays outside it until an upload
 * claims it. The byte total of buffer and textures is restated as they change.
 */
#include "engine/editor/core/GlTextures.h"

#include <imgui.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/editor/viewer/DisplayConversion.h"
#include "engine/model/WorkerPool.h"
#include "platform/window/GlTexture.h"

namespace nuvrel::editor {

namespace {

// Bytes one worker clears at a time when a texture is prepared.
constexpr std::size_t kSpreadBytes = std::size_t(1) << 20;

}  // namespace

GlTextures::~GlTextures() {
  for (const auto& [handle, size] : sizes_) window::deleteTexture(std::uint32_t(handle));
  window::deleteTexture(prepared_);
}

std::uint32_t GlTextures::prepare(int width, int height) {
  // A texture already waiting is returned whatever size is asked for now.
  if (prepared_ != 0) return prepared_;
  if (width <= 0 || height <= 0) return 0;
  // The conversion's bytes and the texture's memory are touched here, once, so that the first
  // picture pays neither for faulting them in: written over with black, waited for.
  const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
  holdBytes(size);
  WorkerPool::shared().forSlices(size, kSpreadBytes, [this](std::size_t first, std::size_t end) {
    std::memset(bytes_.get() + first, 0, end - first);
  });
  prepared_ = window::createRgbaTexture(width, height, bytes_.get());
  if (prepared_ != 0) {
    preparedSize_ = WindowSize{width, height};
    window::finishGl();
  }
  noteHeld();
  return prepared_;
}

void GlTextures::drawPreparedUnseen(ImDrawList& list) const {
  if (prepared_ == 0) return;
  list.AddImage(reinterpret_cast<ImTextureID>(std::uintptr_t(prepared_)), ImVec2(0.0f, 0.0f),
                ImVec2(1.0f, 1.0f), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32(0, 0, 0, 1));
}

std::uint64_t GlTextures::upload(const ImageBuffer& picture, std::uint64_t previous,
                                 const ViewerTransform& transform) {
  // Converted before any texture is touched. If this fails, the previous texture is still released
  // below and 0 returned, so the caller must keep the returned handle and drop the old one.
  const bool shown = convert(picture, transform);
  if (previous != 0) {
    const auto it = sizes_.find(previous);
    if (it != sizes_.end() && shown && it->second.width == picture.width &&
        it->second.height == picture.height) {
      window::replaceRgbaTexture(std::uint32_t(previous), picture.width, picture.height, bytes_.get());
      noteHeld();
      return previous;
    }
    release(previous);
  }
  if (!shown) return 0;
  std::uint32_t texture = 0;
  if (prepared_ != 0 && preparedSize_.width == picture.width && preparedSize_.height == picture.height) {
    // The swap leaves prepared_ at 0, so the texture has one owner from here on: sizes_, once it
    // is entered below.
    std::swap(texture, prepared_);
    window::replaceRgbaTexture(texture, picture.width, picture.height, bytes_.get());
  } else {
    window::deleteTexture(prepared_);
    prepared_ = 0;
    texture = window::createRgbaTexture(picture.width, picture.height, bytes_.get());
  }
  if (texture == 0) return 0;
  sizes_[texture] = WindowSize{picture.width, picture.height};
  noteHeld();
  return texture;
}

bool GlTextures::convert(const ImageBuffer& picture, const ViewerTransform& transform) {
  if (picture.width <= 0 || picture.height <= 0 || picture.pixels.size() < picture.pixelCount() * 4)
    return false;
  // Widened before multiplying, so the product is not computed in int: 3840 by 2160 needs
  // 33,177,600 bytes.
  holdBytes(std::size_t(picture.width) * std::size_t(picture.height) * 4);
  return toDisplayRGBA8(picture, transform, bytes_.get());
}

void GlTextures::holdBytes(std::size_t size) {
  if (size <= bytesCapacity_) return;
  // Allocated uncleared: whoever fills it writes every byte.
  bytes_.reset();
  // The old block goes first, so the two never coexist, and a capacity of 0 stays true if the
  // allocation throws.
  bytesCapacity_ = 0;
  bytes_.reset(new std::uint8_t[size]);
  bytesCapacity_ = size;
}

void GlTextures::release(std::uint64_t handle) {
  const auto it = sizes_.find(handle);
  // Unknown handles, 0 among them, are ignored.
  if (it == sizes_.end()) return;
  window::deleteTexture(std::uint32_t(handle));
  sizes_.erase(it);
  noteHeld();
}

void GlTextures::noteHeld() {
  // Summed afresh: one 1920 by 1080 texture plus a buffer of that size gives 16,588,800 bytes.
  std::size_t total = bytesCapacity_;
  for (const auto& [handle, size] : sizes_) total += std::size_t(size.width) * std::size_t(size.height) * 4;
  if (prepared_ != 0) total += std::size_t(preparedSize_.width) * std::size_t(preparedSize_.height) * 4;
  held_.set(total);
}

}  // namespace nuvrel::editor
