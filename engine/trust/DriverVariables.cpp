#include "engine/trust/DriverVariables.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"

extern char** environ;

namespace nuvrel {

namespace {

namespace fs = std::filesystem;

using Problem = std::optional<std::string>;

// Vendor files and manifests name a library in a line or a few: a larger file is no file of theirs.
constexpr std::size_t kManifestBytes = std::size_t(1) << 20;
// The kernel's own bound on the links of one path.
constexpr int kMostLinks = 40;

std::optional<std::string> valueOf(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Whether a failure to open a path leaves nothing there for this user to load: it is missing, a
// file stands where a folder would, or a folder on the way is closed to this user.
bool nothingThere(int code) { return code == ENOENT || code == ENOTDIR || code == EACCES; }

// openFolder's sentence without its opening words, which the sentences here say their own way.
std::string folderReason(const std::string& why, const fs::path& path) {
  const std::string opening = "cannot reach the folder " + printablePath(path) + ": ";
  return why.starts_with(opening) ? why.substr(opening.size()) : why;
}

// The folder `path` stands in, by its names, as the kernel goes through them: "." for a name in the
// working folder, the path itself for the root.
fs::path folderAbove(const fs::path& path) {
  if (!path.has_relative_path()) return path;
  const fs::path above = path.parent_path();
  return above.empty() ? fs::path(".") : above;
}

// Why something another user put at `path`, where this user finds nothing, could be what the
// library loads; nothing when only the user or root could put it there. The nearest folder above
// that exists must be one nobody else may add to, and a link that leads nowhere is judged by
// where it leads.
Problem missingProblem(const fs::path& path, int links = 0) {
  if (links > kMostLinks) return std::string("too many links on the way");
  const fs::path named = path.has_filename() ? path : path.parent_path();
  const fs::path above = folderAbove(named);
  if (above == named) return std::nullopt;  // the root, or the working folder: both are there
  std::string why;
  const UniqueFd folder = openFolder(above, MissingFolders::Refuse, 0, &why, PathTrust::Installed);
  if (!folder) {
    if (nothingThere(errno)) return missingProblem(above, links);
    return folderReason(why, above);
  }
  const std::string name = named.filename().string();
  if (name == "." || name == "..") return std::nullopt;
  struct stat st;
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return nothingThere(errno) ? Problem()
                               : printablePath(named) + " can't be examined: " + std::strerror(errno);
  if (!S_ISLNK(st.st_mode)) return std::nullopt;
  std::string target(std::size_t(PATH_MAX), '\0');
  const ssize_t length = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
  if (length < 0) return printablePath(named) + " can't be read as a link: " + std::strerror(errno);
  target.resize(std::size_t(length));
  const fs::path to(target);
  return missingProblem(to.is_absolute() ? to : above / to, links + 1);
}

constexpr const char* kNotThere = "it is not there for this user, and another user could put it there: ";

// Why code taken from the folder `path` may be another user's; the folder open in `opened` when it
// is there and passes.
Problem folderProblem(const fs::path& path, UniqueFd* opened = nullptr) {
  std::string why;
  UniqueFd folder = openFolder(path, MissingFolders::Refuse, 0, &why, PathTrust::Installed);
  if (folder) {
    if (opened) *opened = std::move(folder);
    return std::nullopt;
  }
  if (!nothingThere(errno)) return folderReason(why, path);
  if (Problem problem = missingProblem(path)) return kNotThere + *problem;
  return std::nullopt;
}

// Why the file at `path`, which a library loads or reads the name of a library from, may be
// another user's; what it holds in `content` when asked for and it passes.
Problem fileProblem(const fs::path& path, std::string* content = nullptr) {
  std::string why;
  if (content != nullptr) {
    if (readRegularFile(path, kManifestBytes, *content, &why, PathTrust::Installed)) return std::nullopt;
  } else if (const int fd = openRegularFile(path, &why, PathTrust::Installed); fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  const int code = errno;
  // A folder is loaded as nothing, and only who may write above it could put a file in its place.
  if (code == EISDIR) return folderProblem(path);
  if (!nothingThere(code)) return why;
  if (Problem problem = missingProblem(path)) return kNotThere + *problem;
  return std::nullopt;
}

// Who names what is judged, as the sentence starts: "LD_LIBRARY_PATH names /a (its folder 2 of
// 3)", and what that leads on to: "…, whose vendor file /b/x.icd names the library /c/y.so".
struct Naming {
  std::string subject;

  std::string sentence(const std::string& problem) const { return subject + ": " + problem; }
  Naming then(const std::string& more) const { return {subject + ", " + more}; }
};

Naming naming(const char* variable, const std::string& entry, std::size_t index, std::size_t count,
              const char* noun) {
  std::string subject = std::string(variable) + " names " + printablePath(entry);
  if (count > 1)
    subject +=
        " (its " + std::string(noun) + " " + std::to_string(index + 1) + " of " + std::to_string(count) + ")";
  return {subject};
}

// The entries of a list variable; an empty one stands for the working folder, as the loader and
// the shell take it.
std::vector<std::string> entriesOf(std::string_view value, std::string_view separators = ":") {
  std::vector<std::string> entries;
  for (std::size_t at = 0;;) {
    const std::size_t end = value.find_first_of(separators, at);
    const std::string_view entry = value.substr(at, end == std::string_view::npos ? end : end - at);
    entries.emplace_back(entry.empty() ? "." : entry);
    if (end == std::string_view::npos) return entries;
    at = end + 1;
  }
}

// A library a vendor file or a manifest names. By a path it is judged where the loader would open
// it: a relative one from the working folder, as dlopen takes it, and from `base`, the manifest's
// folder, where the library reading it looks first. A bare name is looked for in LD_LIBRARY_PATH,
// whose folders are judged themselves, and then in the system's own folders.
Problem libraryProblem(const Naming& named, const std::string& library, const fs::path& base = {}) {
  if (library.find('/') == std::string::npos) return std::nullopt;
  const Naming which = named.then("which names the library " + printablePath(library));
  const fs::path path(library);
  if (Problem problem = fileProblem(path)) return which.sentence(*problem);
  if (!path.is_absolute() && !base.empty())
    if (Problem problem = fileProblem(base / path)) return which.sentence(*problem);
  return std::nullopt;
}

// The library an OpenCL vendor file names on its first line, as the ICD loader reads it; a line
// with spaces or a carriage return at its end is judged as it stands and without them.
Problem icdProblem(const Naming& named, const std::string& content) {
  const std::string line = content.substr(0, content.find('\n'));
  if (Problem problem = libraryProblem(named, line)) return problem;
  const std::size_t kept = line.find_last_not_of(" \t\r");
  const std::string trimmed = kept == std::string::npos ? std::string() : line.substr(0, kept + 1);
  if (trimmed != line) return libraryProblem(named, trimmed);
  return std::nullopt;
}

// Every "library_path" a manifest holds, wherever it stands in it: the Vulkan loader's driver and
// layer manifests and libglvnd's EGL vendor files put it in an object of their own.
void libraryPaths(const nlohmann::json& node, std::vector<std::string>& found) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if (key == "library_path" && value.is_string()) found.push_back(value.get<std::string>());
      libraryPaths(value, found);
    }
  } else if (node.is_array()) {
    for (const nlohmann::json& value : node) libraryPaths(value, found);
  }
}

Problem manifestProblem(const Naming& named, const fs::path& manifest, const std::string& content) {
  const nlohmann::json parsed = nlohmann::json::parse(content, nullptr, false);
  if (parsed.is_discarded())
    return named.sentence("it does not read as JSON, so the library it names can't be judged");
  std::vector<std::string> libraries;
  libraryPaths(parsed, libraries);
  for (const std::string& library : libraries)
    if (Problem problem = libraryProblem(named, library, folderAbove(manifest))) return problem;
  return std::nullopt;
}

// What a library does with a file it takes from a folder.
enum class Use { Loads, ReadsVendorFile, ReadsManifest };

// What a library takes from a folder a variable names: which entries (by name), how it uses them,
// and the folders inside it that it looks into too.
struct FolderUse {
  const char* holds;  // what an entry is, for the sentence
  bool (*takes)(std::string_view name);
  Use use = Use::Loads;
  std::vector<const char*> inner = {};
};

// Judges one file a library takes: loaded, or read for the library it names.
Problem entryProblem(const Naming& named, const fs::path& file, Use use) {
  std::string content;
  if (Problem problem = fileProblem(file, use == Use::Loads ? nullptr : &content))
    return named.sentence(*problem);
  if (use == Use::ReadsVendorFile) return icdProblem(named, content);
  if (use == Use::ReadsManifest) return manifestProblem(named, file, content);
  return std::nullopt;
}

// The folder `folder`, each entry of it the library takes and each inner folder it looks into.
Problem folderUseProblem(const Naming& named, const fs::path& folder, const FolderUse& use) {
  UniqueFd open;
  if (Problem problem = folderProblem(folder, &open)) return named.sentence(*problem);
  if (open) {
    std::vector<std::string> names;
    if (!folderNames(open.get(), names))
      return named.sentence(printablePath(folder) + " can't be read: " + std::strerror(errno));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (!use.takes(name)) continue;
      const fs::path file = folder / name;
      struct stat st;
      // A folder of such a name is loaded as nothing, and the folder holding it passed.
      if (::fstatat(open.get(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
      const Naming entry =
          named.then("which holds the " + std::string(use.holds) + " " + printablePath(file));
      if (Problem problem = entryProblem(entry, file, use.use)) return problem;
    }
  }
  for (const char* inner : use.inner)
    if (Problem problem = folderUseProblem(named, folder / inner, {use.holds, use.takes, use.use}))
      return problem;
  return std::nullopt;
}

bool hasLibrarySuffix(std::string_view name) { return name.find(".so") != std::string_view::npos; }
bool isMesaDriver(std::string_view name) { return name.ends_with("_dri.so"); }
bool isGbmBackend(std::string_view name) { return name.ends_with("_gbm.so"); }
bool isVaDriver(std::string_view name) { return name.ends_with("_drv_video.so"); }
bool isVendorFile(std::string_view name) { return name.ends_with(".icd"); }
bool isManifest(std::string_view name) { return name.ends_with(".json"); }
// The linker the compiler driver looks for by name: "ld", or the target's "x86_64-linux-gnu-ld".
bool isLinker(std::string_view name) { return name == "ld" || name.ends_with("-ld"); }
bool anyEntry(std::string_view) { return true; }

// The loader looks into these inside each folder of LD_LIBRARY_PATH first, as this system's glibc
// lists them for an x86-64 processor (LD_DEBUG=libs shows the list).
const FolderUse kLibraryFolder{"library",
                               hasLibrarySuffix,
                               Use::Loads,
                               {"glibc-hwcaps/x86-64-v4", "glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v2",
                                "tls/x86_64/x86_64", "tls/x86_64", "tls", "x86_64/x86_64", "x86_64"}};
// Mesa tries "tls/NAME_dri.so" in each of its driver folders before "NAME_dri.so".
const FolderUse kMesaDriverFolder{"driver", isMesaDriver, Use::Loads, {"tls"}};
const FolderUse kGbmBackendFolder{"backend", isGbmBackend};
const FolderUse kVaDriverFolder{"driver", isVaDriver};
const FolderUse kVendorFolder{"vendor file", isVendorFile, Use::ReadsVendorFile};
const FolderUse kManifestFolder{"manifest", isManifest, Use::ReadsManifest};
const FolderUse kLinkerFolder{"linker", isLinker};
// The compiler driver takes programs and the objects it links into every kernel from these.
const FolderUse kCompilerFolder{"file", anyEntry};
const FolderUse kLayerLibraryFolder{"layer", hasLibrarySuffix};

// The first problem `judge` finds with an entry of the list variable `variable`, given how the
// sentence names it (`noun`: what an entry is) and the entry.
template <class Judge>
Problem listProblem(const char* variable, const char* noun, const Judge& judge,
                    std::string_view separators = ":") {
  const std::optional<std::string> value = valueOf(variable);
  if (!value) return std::nullopt;
  const std::vector<std::string> entries = entriesOf(*value, separators);
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (Problem problem = judge(naming(variable, entries[i], i, entries.size(), noun), entries[i]))
      return problem;
  return std::nullopt;
}

// Each folder a list variable names, judged for `use`.
Problem folderListProblem(const char* variable, const FolderUse& use) {
  return listProblem(variable, "folder", [&use](const Naming& named, const std::string& folder) {
    return folderUseProblem(named, folder, use);
  });
}

// Each library a list variable names by its path.
Problem libraryListProblem(const char* variable) {
  return listProblem(variable, "library", [](const Naming& named, const std::string& library) -> Problem {
    if (library.find('/') == std::string::npos) return std::nullopt;
    if (Problem problem = fileProblem(library)) return named.sentence(*problem);
    return std::nullopt;
  });
}

// Each manifest a list variable names, or each folder of them: the Vulkan loader takes either.
Problem manifestListProblem(const char* variable) {
  return listProblem(variable, "manifest", [](const Naming& named, const std::string& manifest) {
    struct stat st;
    const bool folder = ::stat(manifest.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return folder ? folderUseProblem(named, manifest, kManifestFolder)
                  : entryProblem(named, manifest, Use::ReadsManifest);
  });
}

// A variable that holds the name of a driver or a vendor, which the library turns into a file name
// in the folders judged: a path there would lead out of them.
Problem nameProblem(const char* variable, const std::string& value) {
  if (value.find('/') == std::string::npos) return std::nullopt;
  return std::string(variable) + " names " + quotedName(value) +
         ": a name is wanted there, and a path would lead the library out of the folders judged";
}

Problem namedVariableProblem(const char* variable) {
  const std::optional<std::string> value = valueOf(variable);
  return value ? nameProblem(variable, *value) : std::nullopt;
}

// The folders an entry of LD_LIBRARY_PATH stands for once the loader has replaced $ORIGIN (the
// program's folder), $LIB and $PLATFORM in it, as this system's glibc does (LD_DEBUG=libs shows
// them); another "$" stays as it is.
std::string loaderExpanded(std::string entry) {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  const char* platform = reinterpret_cast<const char*>(::getauxval(AT_PLATFORM));
  struct Token {
    std::string_view braced, plain;
    std::string replacement;
  };
  const Token tokens[] = {
      {"${ORIGIN}", "$ORIGIN", ec ? std::string("$ORIGIN") : program.parent_path().string()},
      {"${LIB}", "$LIB", "lib/x86_64-linux-gnu"},
      {"${PLATFORM}", "$PLATFORM", platform != nullptr ? platform : "x86_64"},
  };
  for (const Token& token : tokens)
    for (const std::string_view written : {token.braced, token.plain})
      for (std::size_t at = entry.find(written); at != std::string::npos;
           at = entry.find(written, at + token.replacement.size()))
        entry.replace(at, written.size(), token.replacement);
  return entry;
}

// Every library the drivers and the ICD loader load by a bare name is looked for in the folders of
// LD_LIBRARY_PATH first: each of them, each library in it and the folders inside it the loader
// looks into. The loader passes it over in a program run with more rights than its user's.
Problem libraryPathProblem() {
  if (::getauxval(AT_SECURE) != 0) return std::nullopt;
  return listProblem(
      "LD_LIBRARY_PATH", "folder",
      [](const Naming& named, const std::string& folder) {
        return folderUseProblem(named, loaderExpanded(folder), kLibraryFolder);
      },
      ":;");
}

// OCL_ICD_VENDORS, as ocl-icd takes it: a folder of vendor files in place of /etc/OpenCL/vendors;
// else, ending in ".icd", one vendor file (a bare name is looked for in the vendor folder first,
// then in the working folder); else a library loaded as the one vendor. The vendor folder is then
// OPENCL_VENDOR_PATH, or /etc/OpenCL/vendors, whose vendor files are judged too for the libraries
// they name.
Problem vendorsProblem() {
  const std::optional<std::string> vendors = valueOf("OCL_ICD_VENDORS");
  const std::optional<std::string> vendorPath = valueOf("OPENCL_VENDOR_PATH");
  const fs::path vendorFolder = vendorPath ? fs::path(*vendorPath) : fs::path("/etc/OpenCL/vendors");
  if (vendorPath)
    if (Problem problem = folderUseProblem({"OPENCL_VENDOR_PATH names " + printablePath(*vendorPath)},
                                           vendorFolder, kVendorFolder))
      return problem;
  if (!vendors) {
    if (vendorPath) return std::nullopt;
    return folderUseProblem({"the OpenCL vendor folder " + printablePath(vendorFolder)}, vendorFolder,
                            kVendorFolder);
  }
  const Naming named{"OCL_ICD_VENDORS names " + printablePath(*vendors)};
  struct stat st;
  if (::stat(vendors->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return folderUseProblem(named, *vendors, kVendorFolder);
  if (vendors->ends_with(".icd")) {
    if (vendors->find('/') == std::string::npos)
      if (Problem problem = entryProblem(named, vendorFolder / *vendors, Use::ReadsVendorFile))
        return problem;
    return entryProblem(named, *vendors, Use::ReadsVendorFile);
  }
  if (vendors->find('/') == std::string::npos) return std::nullopt;
  if (Problem problem = fileProblem(*vendors)) return named.sentence(*problem);
  return std::nullopt;
}

// libglvnd's GLX takes a vendor by name for every screen from __GLX_FORCE_VENDOR_LIBRARY_<n>.
Problem forcedGlxVendorsProblem() {
  constexpr std::string_view kPrefix = "__GLX_FORCE_VENDOR_LIBRARY_";
  for (char** at = environ; at != nullptr && *at != nullptr; ++at) {
    const std::string_view entry(*at);
    const std::size_t equals = entry.find('=');
    if (!entry.starts_with(kPrefix) || equals == std::string_view::npos) continue;
    const std::string name(entry.substr(0, equals));
    if (Problem problem = nameProblem(name.c_str(), std::string(entry.substr(equals + 1)))) return problem;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> openClVariablesDistrust() {
  if (Problem problem = libraryPathProblem()) return problem;
  if (Problem problem = vendorsProblem()) return problem;
  // ocl-icd loads each library OPENCL_LAYERS names as a layer; the Khronos loader, which can stand
  // in for it as libOpenCL.so.1, reads the other two.
  for (const char* variable : {"OPENCL_LAYERS", "OCL_ICD_FILENAMES"})
    if (Problem problem = libraryListProblem(variable)) return problem;
  if (Problem problem = folderListProblem("OPENCL_LAYER_PATH", kLayerLibraryFolder)) return problem;
  // PoCL links each kernel it compiles into a library it loads, with the linker its compiler
  // driver finds through COMPILER_PATH, then PATH.
  if (Problem problem = folderListProblem("COMPILER_PATH", kCompilerFolder)) return problem;
  return folderListProblem("PATH", kLinkerFolder);
}

std::optional<std::string> openGlVariablesDistrust() {
  // GLFW loads the X extension libraries and libGL by name, libglvnd its vendor library, Mesa the
  // libraries of its drivers.
  if (Problem problem = libraryPathProblem()) return problem;
  for (const char* variable : {"LIBGL_DRIVERS_PATH", "LIBGL_DRIVERS_DIR", "GBM_DRIVERS_PATH"})
    if (Problem problem = folderListProblem(variable, kMesaDriverFolder)) return problem;
  for (const char* variable :
       {"MESA_LOADER_DRIVER_OVERRIDE", "GBM_BACKEND", "__GLX_VENDOR_LIBRARY_NAME", "LIBVA_DRIVER_NAME"})
    if (Problem problem = namedVariableProblem(variable)) return problem;
  if (Problem problem = forcedGlxVendorsProblem()) return problem;
  if (Problem problem = folderListProblem("GBM_BACKENDS_PATH", kGbmBackendFolder)) return problem;
  if (Problem problem = folderListProblem("LIBVA_DRIVERS_PATH", kVaDriverFolder)) return problem;
  for (const char* variable :
       {"__EGL_VENDOR_LIBRARY_DIRS", "__EGL_EXTERNAL_PLATFORM_CONFIG_DIRS", "VK_LAYER_PATH",
        "VK_ADD_LAYER_PATH", "VK_IMPLICIT_LAYER_PATH", "VK_ADD_IMPLICIT_LAYER_PATH"})
    if (Problem problem = folderListProblem(variable, kManifestFolder)) return problem;
  for (const char* variable : {"__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_EXTERNAL_PLATFORM_CONFIG_FILENAMES",
                               "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "VK_ADD_DRIVER_FILES"})
    if (Problem problem = manifestListProblem(variable)) return problem;
  return std::nullopt;
}

}  // namespace nuvrel
