// The variables through which the OpenCL runtime and the window's GL driver pick code to load:
// each folder and file they name, each file of the kind the library loads from such a folder, and
// each library a vendor file or manifest names by its path, must be the user's or root's and
// writable by nobody else, as must every folder on the way; a missing one passes only where
// nobody else could make it. Every case runs as root, with the planted folders and libraries of
// uid 65534's, and as that second user, with root's folders open to every user and a third user's.
// The expected sentences are written out from the rule, not taken from the judge.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/trust/DriverVariables.h"
#include "tests/support/AnswerAs.h"

extern char** environ;

namespace nuvrel {
namespace driver_variables_test {

namespace fs = std::filesystem;
using testsupport::answerAs;
using testsupport::kSecondUser;

// Every variable either judge reads, cleared in the child before a case sets its own.
const char* const kJudged[] = {"LD_LIBRARY_PATH",
                               "OCL_ICD_VENDORS",
                               "OPENCL_VENDOR_PATH",
                               "OPENCL_LAYERS",
                               "OCL_ICD_FILENAMES",
                               "OPENCL_LAYER_PATH",
                               "COMPILER_PATH",
                               "LIBGL_DRIVERS_PATH",
                               "LIBGL_DRIVERS_DIR",
                               "GBM_DRIVERS_PATH",
                               "MESA_LOADER_DRIVER_OVERRIDE",
                               "GBM_BACKEND",
                               "__GLX_VENDOR_LIBRARY_NAME",
                               "__GLX_FORCE_VENDOR_LIBRARY_0",
                               "LIBVA_DRIVER_NAME",
                               "GBM_BACKENDS_PATH",
                               "LIBVA_DRIVERS_PATH",
                               "__EGL_VENDOR_LIBRARY_DIRS",
                               "__EGL_EXTERNAL_PLATFORM_CONFIG_DIRS",
                               "VK_LAYER_PATH",
                               "VK_ADD_LAYER_PATH",
                               "VK_IMPLICIT_LAYER_PATH",
                               "VK_ADD_IMPLICIT_LAYER_PATH",
                               "__EGL_VENDOR_LIBRARY_FILENAMES",
                               "__EGL_EXTERNAL_PLATFORM_CONFIG_FILENAMES",
                               "VK_ICD_FILENAMES",
                               "VK_DRIVER_FILES",
                               "VK_ADD_DRIVER_FILES"};

// Below a fresh folder of `me`'s: "mine" (the user's, with the user's libraries, vendor files and
// manifests naming them), "theirs" (another user's, holding the same), "open" (root's, writable by
// every user), "shared" (root's, sticky, as /tmp) and "mixed" (the user's, holding a library of the
// other user's). Another user is uid 65534 for root, and a third user for 65534.
class DriverWorld {
 public:
  explicit DriverWorld(uid_t me) : me_(me), other_(me == 0 ? kSecondUser : 54321) {
    std::string pattern = (fs::temp_directory_path() / "zelvo-driver-vars-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    own(root_, me_, 0755);
    plantKinds("mine", me_);
    plantKinds("theirs", other_);
    plantKinds("open", 0);
    own(root_ / "open", 0, 0777);
    folder("shared", 0, 01777);
    folder("mixed", me_, 0755);
    file("mixed/libmine.so", me_);
    file("mixed/libtheirs.so.1", other_);
    // A vendor file and a manifest of the user's that name the other user's library.
    folder("naming", me_, 0755);
    file("naming/x.icd", me_, (root_ / "theirs/lib.so").string() + "\n");
    folder("naming/egl", me_, 0755);
    file("naming/egl/10_x.json", me_, manifest((root_ / "theirs/lib.so").string()));
    file("naming/relative.json", me_, manifest("../theirs/lib.so"));
    file("naming/broken.json", me_, "{ \"ICD\": ");
    // The loader's inner folders and Mesa's "tls" folder, of the other user's, in the user's own.
    folder("hwcaps", me_, 0755);
    folder("hwcaps/glibc-hwcaps", me_, 0755);
    folder("hwcaps/glibc-hwcaps/x86-64-v3", other_, 0755);
    folder("dri", me_, 0755);
    file("dri/swrast_dri.so", me_);
    folder("dri/tls", other_, 0755);
    // A library of the user's folder that is a link to where anyone may make the file.
    folder("dangling", me_, 0755);
    fs::create_symlink(root_ / "shared/gone.so", root_ / "dangling/libgone.so");
    EXPECT_EQ(::lchown((root_ / "dangling/libgone.so").c_str(), me_, me_), 0);
  }
  ~DriverWorld() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  DriverWorld(const DriverWorld&) = delete;
  DriverWorld& operator=(const DriverWorld&) = delete;

  const fs::path& root() const { return root_; }
  uid_t other() const { return other_; }

 private:
  static std::string manifest(const std::string& library) {
    return "{ \"file_format_version\": \"1.0.0\", \"ICD\": { \"library_path\": \"" + library + "\" } }\n";
  }
  static void own(const fs::path& path, uid_t owner, mode_t mode) {
    EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  void folder(const std::string& name, uid_t owner, mode_t mode) const {
    EXPECT_EQ(::mkdir((root_ / name).c_str(), 0700), 0) << name;
    own(root_ / name, owner, mode);
  }
  void file(const std::string& name, uid_t owner, const std::string& text = "code") const {
    std::ofstream(root_ / name) << text;
    own(root_ / name, owner, 0644);
  }
  // A folder of each kind the libraries take code from, everything in it `owner`'s.
  void plantKinds(const std::string& at, uid_t owner) const {
    folder(at, owner, 0755);
    file(at + "/lib.so", owner);
    folder(at + "/vendors", owner, 0755);
    file(at + "/vendors/x.icd", owner, (root_ / at / "lib.so").string() + "\n");
    folder(at + "/egl", owner, 0755);
    file(at + "/egl/10_x.json", owner, manifest((root_ / at / "lib.so").string()));
    folder(at + "/bin", owner, 0755);
    file(at + "/bin/ld", owner);
  }

  uid_t me_;
  uid_t other_;
  fs::path root_;
};

enum class Judge { OpenCl, OpenGl };

struct Case {
  const char* name;
  Judge judge;
  const char* variable;
  const char* value;     // {root} stands for the world's folder
  const char* expected;  // the whole sentence, {root} and {other} standing in; empty: it passes
};

std::string filled(std::string text, const DriverWorld& w) {
  for (const auto& [token, value] : {std::pair<std::string, std::string>{"{root}", w.root().string()},
                                     {"{other}", std::to_string(w.other())}})
    for (std::size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
  return text;
}

const Case kCases[] = {
    // The OpenCL ICD loader's vendors: a folder, one vendor file, one library.
    {"the user's own vendor folder", Judge::OpenCl, "OCL_ICD_VENDORS", "{root}/mine/vendors", ""},
    {"another user's vendor folder", Judge::OpenCl, "OCL_ICD_VENDORS", "{root}/theirs/vendors",
     "OCL_ICD_VENDORS names {root}/theirs/vendors: {root}/theirs belongs to another user (uid {other})"},
    {"root's vendor folder open to every user", Judge::OpenCl, "OCL_ICD_VENDORS", "{root}/open/vendors",
     "OCL_ICD_VENDORS names {root}/open/vendors: {root}/open is writable by every user"},
    {"the user's vendor file naming another user's library", Judge::OpenCl, "OCL_ICD_VENDORS",
     "{root}/naming",
     "OCL_ICD_VENDORS names {root}/naming, which holds the vendor file {root}/naming/x.icd, which names the "
     "library {root}/theirs/lib.so: {root}/theirs belongs to another user (uid {other})"},
    {"one vendor file of the user's", Judge::OpenCl, "OCL_ICD_VENDORS", "{root}/mine/vendors/x.icd", ""},
    {"one vendor file of another user's", Judge::OpenCl, "OCL_ICD_VENDORS", "{root}/theirs/vendors/x.icd",
     "OCL_ICD_VENDORS names {root}/theirs/vendors/x.icd: {root}/theirs belongs to another user (uid "
     "{other})"},
    {"another user's library in the user's folder as the one vendor", Judge::OpenCl, "OCL_ICD_VENDORS",
     "{root}/mixed/libtheirs.so.1",
     "OCL_ICD_VENDORS names {root}/mixed/libtheirs.so.1: {root}/mixed/libtheirs.so.1 belongs to another user "
     "(uid {other})"},
    {"a vendor library by a bare name", Judge::OpenCl, "OCL_ICD_VENDORS", "libpocl.so.2.10.0", ""},
    {"another user's vendor path", Judge::OpenCl, "OPENCL_VENDOR_PATH", "{root}/theirs/vendors",
     "OPENCL_VENDOR_PATH names {root}/theirs/vendors: {root}/theirs belongs to another user (uid {other})"},
    {"a layer in root's folder open to every user", Judge::OpenCl, "OPENCL_LAYERS",
     "{root}/mine/lib.so:{root}/open/lib.so",
     "OPENCL_LAYERS names {root}/open/lib.so (its library 2 of 2): {root}/open is writable by every user"},
    {"the Khronos loader's library list", Judge::OpenCl, "OCL_ICD_FILENAMES", "{root}/theirs/lib.so",
     "OCL_ICD_FILENAMES names {root}/theirs/lib.so: {root}/theirs belongs to another user (uid {other})"},
    // Where PoCL's compiler driver finds the linker it runs for every kernel.
    {"the user's own programs first on PATH", Judge::OpenCl, "PATH", "{root}/mine/bin:/usr/bin", ""},
    {"root's folder open to every user on PATH", Judge::OpenCl, "PATH", "/usr/bin:{root}/open/bin",
     "PATH names {root}/open/bin (its folder 2 of 2): {root}/open is writable by every user"},
    {"another user's compiler folder", Judge::OpenCl, "COMPILER_PATH", "{root}/theirs/bin",
     "COMPILER_PATH names {root}/theirs/bin: {root}/theirs belongs to another user (uid {other})"},
    // LD_LIBRARY_PATH, searched first by every bare name the drivers load.
    {"a library folder not yet made in a shared sticky folder", Judge::OpenCl, "LD_LIBRARY_PATH",
     "{root}/shared/later",
     "LD_LIBRARY_PATH names {root}/shared/later: it is not there for this user, and another user could put "
     "it "
     "there: {root}/shared is writable by every user"},
    {"a library folder not yet made in the user's own", Judge::OpenGl, "LD_LIBRARY_PATH",
     "{root}/mine/later/lib", ""},
    {"another user's library in the user's library folder", Judge::OpenGl, "LD_LIBRARY_PATH", "{root}/mixed",
     "LD_LIBRARY_PATH names {root}/mixed, which holds the library {root}/mixed/libtheirs.so.1: "
     "{root}/mixed/libtheirs.so.1 belongs to another user (uid {other})"},
    {"another user's folder among the loader's inner folders", Judge::OpenCl, "LD_LIBRARY_PATH",
     "{root}/mine;{root}/hwcaps",
     "LD_LIBRARY_PATH names {root}/hwcaps (its folder 2 of 2): {root}/hwcaps/glibc-hwcaps/x86-64-v3 belongs "
     "to "
     "another user (uid {other})"},
    {"a library that is a link to where anyone may make it", Judge::OpenGl, "LD_LIBRARY_PATH",
     "{root}/dangling",
     "LD_LIBRARY_PATH names {root}/dangling, which holds the library {root}/dangling/libgone.so: it is not "
     "there "
     "for this user, and another user could put it there: {root}/shared is writable by every user"},
    // Mesa's drivers, and the names that choose among them.
    {"the user's own driver folder", Judge::OpenGl, "LIBGL_DRIVERS_PATH", "{root}/mine", ""},
    {"another user's driver folder", Judge::OpenGl, "LIBGL_DRIVERS_PATH",
     "/usr/lib/x86_64-linux-gnu/dri:{root}/theirs",
     "LIBGL_DRIVERS_PATH names {root}/theirs (its folder 2 of 2): {root}/theirs belongs to another user (uid "
     "{other})"},
    {"another user's tls folder in the user's driver folder", Judge::OpenGl, "LIBGL_DRIVERS_PATH",
     "{root}/dri",
     "LIBGL_DRIVERS_PATH names {root}/dri: {root}/dri/tls belongs to another user (uid {other})"},
    {"root's driver folder open to every user, by its older name", Judge::OpenGl, "LIBGL_DRIVERS_DIR",
     "{root}/open", "LIBGL_DRIVERS_DIR names {root}/open: {root}/open is writable by every user"},
    {"a driver by its name", Judge::OpenGl, "MESA_LOADER_DRIVER_OVERRIDE", "swrast", ""},
    {"a driver name that is a path", Judge::OpenGl, "MESA_LOADER_DRIVER_OVERRIDE", "../../../{root}/theirs/x",
     "MESA_LOADER_DRIVER_OVERRIDE names \"../../../{root}/theirs/x\": a name is wanted there, and a path "
     "would "
     "lead the library out of the folders judged"},
    {"a GLX vendor by its name", Judge::OpenGl, "__GLX_VENDOR_LIBRARY_NAME", "mesa", ""},
    {"a GLX vendor forced for a screen by a path", Judge::OpenGl, "__GLX_FORCE_VENDOR_LIBRARY_0", "../x",
     "__GLX_FORCE_VENDOR_LIBRARY_0 names \"../x\": a name is wanted there, and a path would lead the library "
     "out "
     "of the folders judged"},
    {"root's GBM backend folder open to every user", Judge::OpenGl, "GBM_BACKENDS_PATH", "{root}/open",
     "GBM_BACKENDS_PATH names {root}/open: {root}/open is writable by every user"},
    {"another user's VA-API driver folder", Judge::OpenGl, "LIBVA_DRIVERS_PATH", "{root}/theirs",
     "LIBVA_DRIVERS_PATH names {root}/theirs: {root}/theirs belongs to another user (uid {other})"},
    // Manifests naming a library: libglvnd's EGL vendors, the Vulkan loader's drivers and layers.
    {"the user's own EGL vendor folder", Judge::OpenGl, "__EGL_VENDOR_LIBRARY_DIRS", "{root}/mine/egl", ""},
    {"the user's EGL vendor naming another user's library", Judge::OpenGl, "__EGL_VENDOR_LIBRARY_DIRS",
     "{root}/naming/egl",
     "__EGL_VENDOR_LIBRARY_DIRS names {root}/naming/egl, which holds the manifest "
     "{root}/naming/egl/10_x.json, "
     "which names the library {root}/theirs/lib.so: {root}/theirs belongs to another user (uid {other})"},
    {"another user's EGL vendor file", Judge::OpenGl, "__EGL_VENDOR_LIBRARY_FILENAMES",
     "{root}/theirs/egl/10_x.json",
     "__EGL_VENDOR_LIBRARY_FILENAMES names {root}/theirs/egl/10_x.json: {root}/theirs belongs to another "
     "user "
     "(uid {other})"},
    {"a Vulkan driver naming a library beside its manifest", Judge::OpenGl, "VK_ICD_FILENAMES",
     "{root}/naming/relative.json",
     "VK_ICD_FILENAMES names {root}/naming/relative.json, which names the library ../theirs/lib.so: "
     "{root}/theirs belongs to another user (uid {other})"},
    {"a Vulkan driver manifest that does not read", Judge::OpenGl, "VK_DRIVER_FILES",
     "{root}/naming/broken.json",
     "VK_DRIVER_FILES names {root}/naming/broken.json: it does not read as JSON, so the library it names "
     "can't be "
     "judged"},
    {"a folder of Vulkan layers open to every user", Judge::OpenGl, "VK_LAYER_PATH", "{root}/open/egl",
     "VK_LAYER_PATH names {root}/open/egl: {root}/open is writable by every user"},
};

// What the judge says of `c` in a process of `me`'s where only the case's variable is set.
std::string judged(uid_t me, const DriverWorld& w, const Case& c) {
  return answerAs(me, [&] {
    for (const char* name : kJudged) ::unsetenv(name);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv(c.variable, filled(c.value, w).c_str(), 1);
    const std::optional<std::string> said =
        c.judge == Judge::OpenCl ? openClVariablesDistrust() : openGlVariablesDistrust();
    return said ? *said : std::string();
  });
}

void judgeEveryCase(uid_t me) {
  const DriverWorld w(me);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judged(me, w, c), filled(c.expected, w));
  }
}

TEST(DriverVariables, EachFolderAndLibraryTheyNameIsJudgedAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's folders needs root (chown to uid 65534)";
  judgeEveryCase(0);
}

TEST(DriverVariables, EachFolderAndLibraryTheyNameIsJudgedAsASecondUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root (setuid to uid 65534)";
  judgeEveryCase(kSecondUser);
}

// With nothing set, the system's own folders pass: the vendor folder /etc/OpenCL/vendors and what
// its vendor files name, and the PATH a shell gives.
TEST(DriverVariables, TheSystemsOwnFoldersPass) {
  const std::string said = answerAs(::geteuid(), [] {
    for (const char* name : kJudged) ::unsetenv(name);
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    std::string text;
    if (const std::optional<std::string> cl = openClVariablesDistrust()) text += *cl;
    if (const std::optional<std::string> gl = openGlVariablesDistrust()) text += *gl;
    return text;
  });
  EXPECT_EQ(said, "");
}

}  // namespace driver_variables_test
}  // namespace nuvrel
