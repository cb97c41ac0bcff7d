#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace nuvrel::testsupport {

// How many regular files lie anywhere below `folder`; 0 for a folder that is not there.
inline std::size_t filesBelow(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file()) ++count;
  return count;
}

}  // namespace nuvrel::testsupport
