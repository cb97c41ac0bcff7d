#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

struct ZipEntry {
  std::string name;
  std::string data;
};

// Whether an entry name may become a path below an install folder: relative, no "." or ".."
// parts, no empty parts, no control characters, colons or backslashes, at most 512 bytes.
bool isSafeArchivePath(std::string_view path);

// The file entries of an archive held in memory. Sizes are counted as the data inflates, so an
// archive cannot claim small sizes and deliver more than `maximum` bytes in total.
std::optional<std::vector<ZipEntry>> readZip(std::string_view archive, std::size_t maximum,
                                             std::string* error = nullptr);

// An archive of the entries in order, deflated at level 6; empty on failure.
std::string writeZip(const std::vector<ZipEntry>& entries);

}  // namespace nuvrel
