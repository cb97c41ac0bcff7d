// GLFW's start and the X libraries it loads, as the loader has them mapped.

#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/window/GlWindow.h"

namespace nuvrel::editor {
namespace {

// Where the loader has mapped the library whose file name starts with `name`, from its own list of
// what the process has loaded; 0 when it is not loaded.
std::uintptr_t glfwLibraryBase(const std::string& name) {
  struct Search {
    const std::string* name;
    std::uintptr_t base;
  } search{&name, 0};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const std::string path = info->dlpi_name ? info->dlpi_name : "";
        const std::string file = path.substr(path.find_last_of('/') + 1);
        if (file.rfind(*s->name, 0) != 0) return 0;
        s->base = info->dlpi_addr;
        return 1;
      },
      &search);
  return search.base;
}

class OnDisplayGlfwStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
};

// The X extension libraries GLFW loads for its display stay where they were mapped, through every
// window's end and every later look at the display: a start after an end would map them again
// where another thread's memory may have stood in between.
TEST_F(OnDisplayGlfwStart, TheXLibrariesItLoadsStayWhereTheyWereMapped) {
  const char* const libraries[] = {"libXrandr.so", "libXinerama.so", "libXcursor.so", "libXi.so"};
  std::uintptr_t bases[std::size(libraries)] = {};
  std::string error;
  {
    std::unique_ptr<window::GlWindow> win = window::GlWindow::open({"GLFW start", 320, 200, 0, 0}, &error);
    ASSERT_TRUE(win) << error;
    int loaded = 0;
    for (std::size_t i = 0; i < std::size(libraries); ++i)
      loaded += (bases[i] = glfwLibraryBase(libraries[i])) != 0;
    if (loaded == 0) GTEST_SKIP() << "this GLFW loaded none of libXrandr, libXinerama, libXcursor and libXi";
  }
  const auto stayed = [&](const char* after) {
    for (std::size_t i = 0; i < std::size(libraries); ++i) {
      if (bases[i] != 0) {
        EXPECT_EQ(glfwLibraryBase(libraries[i]), bases[i]) << libraries[i] << " " << after;
      }
    }
  };
  stayed("after the window's end");
  ASSERT_TRUE(window::GlWindow::displayAvailable(&error)) << error;
  stayed("after a look at whether a window could open");
  window::Rect area;
  window::GlWindow::monitorWorkArea(area);
  stayed("after a look at the monitor's work area");
  std::unique_ptr<window::GlWindow> win = window::GlWindow::open({"GLFW start", 320, 200, 0, 0}, &error);
  ASSERT_TRUE(win) << error;
  stayed("with a second window open");
}

}  // namespace
}  // namespace nuvrel::editor
