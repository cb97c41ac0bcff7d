#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <stdexcept>
#include <string>

namespace nuvrel::testing {

// Where the tests' set-up step compiles the comma-decimal locale when the system has not
// generated it; tests never compile it themselves, since two of them doing so at once raced.
inline const std::string kTestLocaleFolder = std::string(ZELVO_BINARY_DIR) + "/locales";

// Switches the C library's and the C++ global locale to one whose decimal mark is a comma, as a
// host application may do, and restores both afterwards.
class CommaLocale {
 public:
  CommaLocale() {
    saved_ = std::setlocale(LC_ALL, nullptr);
    if (enter()) return;
    // Only the build tree's copy is left; LOCPATH is read again by every setlocale call.
    const char* previous = std::getenv("LOCPATH");
    if (previous) previousPath_ = previous;
    hadPath_ = previous != nullptr;
    ::setenv("LOCPATH", kTestLocaleFolder.c_str(), 1);
    changedPath_ = true;
    enter();
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, saved_.c_str());
    std::locale::global(std::locale::classic());
    if (!changedPath_) return;
    if (hadPath_)
      ::setenv("LOCPATH", previousPath_.c_str(), 1);
    else
      ::unsetenv("LOCPATH");
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool active() const { return active_; }
  // Why a test that needs the locale is skipped: only when neither copy of it exists.
  static std::string missing() {
    return std::string("no de_DE.UTF-8 locale on this system and none made in ") + kTestLocaleFolder +
           " (the set-up test says why)";
  }

 private:
  bool enter() {
    active_ = false;
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) return false;
    try {
      std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
      std::setlocale(LC_ALL, saved_.c_str());
      return false;
    }
    active_ = std::localeconv()->decimal_point[0] == ',';
    return active_;
  }

  std::string saved_;
  std::string previousPath_;
  bool hadPath_ = false;
  bool changedPath_ = false;
  bool active_ = false;
};

}  // namespace nuvrel::testing
