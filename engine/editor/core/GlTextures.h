#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/editor/core/EditorWindow.h"
#include "engine/model/PixelPool.h"

struct ImDrawList;

namespace nuvrel::editor {

// The window's texture host: RGBA8 GL textures of the window's context, one per handle. A picture
// of the size the previous texture already has is written into it; any other size gets a new one.
class GlTextures final : public TextureHost {
 public:
  ~GlTextures() override;
  std::uint64_t upload(const ImageBuffer& picture, std::uint64_t previous,
                       const ViewerTransform& transform) override;
  void release(std::uint64_t handle) override;
  // Makes, ahead of the first picture, a texture of this size for the first upload of a picture
  // that size to fill, and the conversion's bytes for it: a software OpenGL takes over a tenth of
  // a second to make one at 4K, and faulting in the memory of both takes as long again, which
  // then falls before the window's first frame instead of on the frame that shows the first
  // picture. The texture's name, 0 when none was made; an upload of another size lets it go.
  std::uint32_t prepare(int width, int height);
  // Draws from the prepared texture, unseen (one pixel, black at the least opacity the draw list
  // still draws, behind every window), into `list`. A software OpenGL compiles the program that
  // samples a texture of this kind the first time it draws from one, a tenth of a second on a busy
  // machine: drawn on the window's first frame, before the window shows, that no longer falls on
  // the frame that shows the first picture. Nothing when no texture is prepared.
  void drawPreparedUnseen(ImDrawList& list) const;
  // Textures handed out and not yet given back.
  std::size_t liveCount() const { return sizes_.size(); }

 private:
  // The picture's display bytes into bytes_; false when it gives none.
  bool convert(const ImageBuffer& picture, const ViewerTransform& transform);
  // Makes bytes_ hold at least `size` bytes.
  void holdBytes(std::size_t size);
  void noteHeld();

  std::map<std::uint64_t, WindowSize> sizes_;
  std::uint32_t prepared_ = 0;
  WindowSize preparedSize_;
  // The last conversion, reused by the next: allocated uncleared, as the conversion writes every
  // byte, so that a 4K picture's first upload leaves faulting its memory in to the conversion's
  // worker threads instead of clearing it on the UI thread first.
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t bytesCapacity_ = 0;
  // The textures' RGBA8 bytes and the conversion's, stated against the render cache's budget: a
  // software GL keeps textures in this process, and a GPU driver keeps a copy of them here too.
  HeldPictures held_;
};

}  // namespace nuvrel::editor
