#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nuvrel {

// Replaces the file at `path` with `bytes`: writes a new file beside it (created exclusively),
// flushes it and renames it over the old one, so a crash leaves either the old or the new file
// and never half of one. On failure no temporary file is left behind and `error`, when given,
// gets an English sentence.
bool replaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error = nullptr);

// Reads at most `limit` bytes of a file; false when the file cannot be opened or is larger.
bool readFileLimited(const std::filesystem::path& path, std::size_t limit, std::string& out,
                     std::string* error = nullptr);

}  // namespace nuvrel
