#pragma once

// The files the stand-in host writes: compressed PNG pictures, the folder they go into, and the
// frames an earlier, longer run left there. Every failure names the file and the system's reason.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvhost {

// Makes `folder` and its parents; false, with the sentence in `error`, when it cannot be made or
// is a file.
bool makeOutFolder(const std::filesystem::path& folder, std::string* error);

// Writes `width` x `height` 8-bit RGBA pixels (rows top to bottom, no padding) as a compressed
// PNG file; false, with the file and the reason in `error`, when it is not written whole.
bool writeRgbaPng(const std::filesystem::path& file, int width, int height,
                  const std::vector<std::uint8_t>& rgba, std::string* error);

// "STEM_NNNN.png" for frame `frame`.
std::string frameName(const std::string& stem, int frame);

// Removes the files "STEM_NNNN.png" numbered from `count` on, which an earlier, longer run left in
// `folder` and which would pass for this run's own; the names removed, in order.
std::vector<std::string> removeLeftFrames(const std::filesystem::path& folder, const std::string& stem,
                                          int count);

// The files "STEM_NNNN.png" in `folder`, in order: frames of an earlier run this one did not write.
std::vector<std::string> framesIn(const std::filesystem::path& folder, const std::string& stem);

// "frame_0048.png" for one name, "frame_0048.png ... frame_0099.png (52 files)" for more.
std::string nameRange(const std::vector<std::string>& names);

}  // namespace zelvhost
