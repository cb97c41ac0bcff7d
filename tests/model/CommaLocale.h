#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace nuvrel::testing {

// Switches the C library's number formatting to a locale whose decimal mark is a comma, as a
// host application may do, and restores it afterwards. The locale is compiled into a temporary
// folder when the system has not generated it.
class CommaLocale {
 public:
  CommaLocale() {
    saved_ = std::setlocale(LC_NUMERIC, nullptr);
    if (tryLocale()) return;
    folder_ = std::filesystem::temp_directory_path() / ("zelvo-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    std::string command =
        "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      ::setenv("LOCPATH", folder_.c_str(), 1);
      tryLocale();
    }
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, saved_.c_str());
    if (!folder_.empty()) {
      ::unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  bool active() const { return active_; }

 private:
  bool tryLocale() {
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && std::localeconv()->decimal_point[0] == ',';
    return active_;
  }

  std::string saved_;
  std::filesystem::path folder_;
  bool active_ = false;
};

}  // namespace nuvrel::testing
