#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nuvrel {

// Replaces the file at `path` with `bytes`: writes a new file beside it (created exclusively),
// flushes it to the disk, renames it over the old one and flushes the folder, so a crash or a
// power cut leaves either the old or the new file and never half of one, and a true answer means
// the new file is on the disk. On failure no temporary file is left behind and `error`, when
// given, gets an English sentence.
bool replaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error = nullptr);

enum class LinkRule { Follow, Refuse };

// Reads at most `limit` bytes of a file; false when the file cannot be opened or is larger. With
// LinkRule::Refuse a link in the file's place is not opened.
bool readFileLimited(const std::filesystem::path& path, std::size_t limit, std::string& out,
                     std::string* error = nullptr, LinkRule links = LinkRule::Follow);

// Flushes the folder's list of entries to the disk, so that a rename or a new entry in it
// outlasts a power cut. False when the folder can't be opened or flushed.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace nuvrel
