#pragma once

// The files the stand-in host writes: compressed PNG pictures and other output files, the folder
// they go into, the frames an earlier, longer run left there, and where the engine's log is. Every
// failure names the file and the system's reason.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/trust/FolderReach.h"

namespace zelvhost {

// A folder the host writes into, open, with the path the user named it by: every file written
// into it and every file removed from it is in the folder that was reached and checked once, even
// when its path leads elsewhere since.
struct OutFolder {
  std::filesystem::path path;
  nuvrel::UniqueFd handle;
  explicit operator bool() const { return bool(handle); }
};

// Makes `folder` and its parents, reached as nuvrel::openFolder does (a link in a
// shared folder is not followed), and opens it; an empty folder, with the sentence in `error`, when
// it cannot be made or reached, or is a file.
OutFolder makeOutFolder(const std::filesystem::path& folder, std::string* error);

// What became of a write beyond its answer: whether the new file took the name all the same (only
// the folder's flush failed), and whether the write failed for its name alone (another user's file,
// link or pipe stood there, a pipe, socket or device of any owner's, a folder, an entry it may not
// replace came there while the file was written, or its file system can't give the name soundly),
// so that the files after it can still be written.
struct Written {
  bool placed = false;
  bool nameTaken = false;
};

// Writes `bytes` as `name` in `folder` in the place of what is there: a link of the user's own
// there is replaced, never written through, and a file that cannot be written whole (a full disk)
// leaves the old one whole, with no piece of the new one beside it. In a folder others may change
// the new file is written in a private folder of the run's own made in it for the file, and moved
// from there to its name (see nuvrel::replaceFileInFolder). Another user's file, link or
// pipe at the name, there before or put there while the file was written, is left as it is: the new
// file takes the name only while it is free, or in the place of the very entry of the user's own
// that was looked at. False, with the file and the reason in `error`, when it is not written whole
// and safe; `outcome`, when given, says more.
bool writeOutputFile(const OutFolder& folder, const std::string& name, std::string_view bytes,
                     std::string* error, Written* outcome = nullptr);
// The same for the path `file`, whose folder must exist and is reached as makeOutFolder does.
bool writeOutputFile(const std::filesystem::path& file, std::string_view bytes, std::string* error);

// Writes `width` x `height` 8-bit RGBA pixels (rows top to bottom, no padding) as a compressed
// PNG file, as writeOutputFile does; false, with the file and the reason in `error`, when it is not
// written whole.
bool writeRgbaPng(const OutFolder& folder, const std::string& name, int width, int height,
                  std::span<const std::uint8_t> rgba, std::string* error, Written* outcome = nullptr);
bool writeRgbaPng(const std::filesystem::path& file, int width, int height,
                  std::span<const std::uint8_t> rgba, std::string* error);

// "STEM_NNNN.png" for frame `frame`.
std::string frameName(const std::string& stem, int frame);

// Removes the files "STEM_NNNN.png" numbered from `count` on, which an earlier, longer run left in
// `folder` and which would pass for this run's own; the names removed, in order. Only the user's
// own go: in a folder others share (a sticky /tmp, a 0777 folder), one of another user's is theirs,
// whoever runs, and its name goes to `others`, in order, for the run to say it was left.
std::vector<std::string> removeLeftFrames(const OutFolder& folder, const std::string& stem, int count,
                                          std::vector<std::string>* others = nullptr);
std::vector<std::string> removeLeftFrames(const std::filesystem::path& folder, const std::string& stem,
                                          int count, std::vector<std::string>* others = nullptr);

// The files "STEM_NNNN.png" in `folder`, in order: frames of an earlier run this one did not write.
std::vector<std::string> framesIn(const OutFolder& folder, const std::string& stem);
std::vector<std::string> framesIn(const std::filesystem::path& folder, const std::string& stem);

// "frame_0048.png" for one name, "frame_0048.png ... frame_0099.png (52 files)" for more.
std::string nameRange(const std::vector<std::string>& names);

// The engine's log, avx.log in the support folder; nothing, and why in `why`, when the folder is
// refused or could not be made, and so no log is kept.
std::optional<std::filesystem::path> avxLogFile(std::string* why = nullptr);

// The line that tells where the engine's log is: "avx.log: " and its path, or "avx.log: not kept: "
// and why, so that no one looks for a log that was never written.
std::string avxLogLine();

}  // namespace zelvhost
