#include "engine/model/LibraryTrust.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/model/FolderReach.h"
#include "engine/model/PrintableText.h"

namespace nuvrel {

namespace fs = std::filesystem;

namespace {

// Deeper than any real chain of libraries pulling in libraries of their own.
constexpr int kDeepest = 32;
// Far beyond any real library's dynamic section and its names.
constexpr std::size_t kLargestDynamic = std::size_t(1) << 20;
constexpr std::size_t kLargestNames = std::size_t(16) << 20;

// What a library's dynamic section tells the loader about the code it pulls in.
struct DynamicNames {
  std::vector<std::string> needed;
  std::vector<std::string> rpath;
  std::vector<std::string> runpath;
  bool hasRunpath = false;  // then its RPATH is not used at all
};

// A folder list as the loader splits it: an empty part is the working folder.
std::vector<std::string> splitFolders(std::string_view list, std::string_view separators) {
  std::vector<std::string> folders;
  for (std::size_t start = 0;;) {
    const std::size_t end = list.find_first_of(separators, start);
    const std::string_view part = list.substr(start, end == std::string_view::npos ? end : end - start);
    folders.emplace_back(part.empty() ? std::string_view(".") : part);
    if (end == std::string_view::npos) return folders;
    start = end + 1;
  }
}

struct ElfCloser {
  Elf* elf;
  ~ElfCloser() { ::elf_end(elf); }
};

// The file offset of the address `address` of the library, by the segments the loader maps.
std::optional<GElf_Off> fileOffset(const std::vector<GElf_Phdr>& loads, GElf_Addr address) {
  for (const GElf_Phdr& load : loads)
    if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz)
      return load.p_offset + (address - load.p_vaddr);
  return std::nullopt;
}

// The names the dynamic segment of the library open as `fd` gives the loader, read as the loader
// reads them (through the program headers, not the section headers a linker may leave out); false
// with the reason in `why` when the segment can't be read. A file that is no ELF object names
// nothing: the loader refuses it itself.
bool readDynamicNames(int fd, DynamicNames& names, std::string& why) {
  const auto fail = [&](std::string reason) {
    why = std::move(reason);
    return false;
  };
  if (::elf_version(EV_CURRENT) == EV_NONE) return fail("the ELF reader is of another version");
  Elf* elf = ::elf_begin(fd, ELF_C_READ, nullptr);
  if (elf == nullptr) return fail(::elf_errmsg(-1));
  const ElfCloser closer{elf};
  if (::elf_kind(elf) != ELF_K_ELF) return true;
  std::size_t headers = 0;
  if (::elf_getphdrnum(elf, &headers) != 0) return fail(::elf_errmsg(-1));
  std::vector<GElf_Phdr> loads;
  std::optional<GElf_Phdr> dynamic;
  for (std::size_t i = 0; i < headers; ++i) {
    GElf_Phdr header;
    if (::gelf_getphdr(elf, int(i), &header) == nullptr) return fail(::elf_errmsg(-1));
    if (header.p_type == PT_LOAD) loads.push_back(header);
    if (header.p_type == PT_DYNAMIC) dynamic = header;
  }
  if (!dynamic) return true;  // linked statically: it pulls nothing in
  if (dynamic->p_filesz > kLargestDynamic) return fail("its dynamic segment is larger than any library's");
  Elf_Data* entries = ::elf_getdata_rawchunk(elf, off_t(dynamic->p_offset), dynamic->p_filesz, ELF_T_DYN);
  if (entries == nullptr) return fail(::elf_errmsg(-1));
  GElf_Addr strings = 0;
  GElf_Xword stringsSize = 0;
  std::vector<GElf_Dyn> named;
  const std::size_t entrySize = ::gelf_fsize(elf, ELF_T_DYN, 1, EV_CURRENT);
  for (std::size_t i = 0; entrySize > 0 && i < entries->d_size / entrySize; ++i) {
    GElf_Dyn entry;
    if (::gelf_getdyn(entries, int(i), &entry) == nullptr || entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_STRTAB) strings = entry.d_un.d_ptr;
    if (entry.d_tag == DT_STRSZ) stringsSize = entry.d_un.d_val;
    if (entry.d_tag == DT_NEEDED || entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH)
      named.push_back(entry);
  }
  if (named.empty()) return true;
  const std::optional<GElf_Off> at = fileOffset(loads, strings);
  if (!at || stringsSize == 0 || stringsSize > kLargestNames)
    return fail("its dynamic segment's names lie outside the file");
  Elf_Data* text = ::elf_getdata_rawchunk(elf, off_t(*at), stringsSize, ELF_T_BYTE);
  if (text == nullptr) return fail(::elf_errmsg(-1));
  const std::string_view all(static_cast<const char*>(text->d_buf), text->d_size);
  for (const GElf_Dyn& entry : named) {
    const std::size_t start = entry.d_un.d_val;
    const std::size_t end = start < all.size() ? all.find('\0', start) : std::string_view::npos;
    if (end == std::string_view::npos) return fail("a name of its dynamic segment lies outside its names");
    const std::string_view name = all.substr(start, end - start);
    if (entry.d_tag == DT_NEEDED) names.needed.emplace_back(name);
    if (entry.d_tag == DT_RPATH) names.rpath = splitFolders(name, ":");
    if (entry.d_tag == DT_RUNPATH) {
      names.runpath = splitFolders(name, ":");
      names.hasRunpath = true;
    }
  }
  if (names.hasRunpath) names.rpath.clear();
  return true;
}

// The folder `folder` of a library in `origin` as the loader reads it: "$ORIGIN" (or "${ORIGIN}")
// is the library's folder. The loader's other words ("$LIB", "$PLATFORM") stand for folders that
// differ between machines; a folder named so is not judged, and refused, with the reason in `why`.
std::optional<fs::path> expandOrigin(const std::string& folder, const fs::path& origin, std::string& why) {
  std::string expanded;
  for (std::size_t i = 0; i < folder.size();) {
    if (folder[i] != '$') {
      expanded += folder[i++];
      continue;
    }
    const std::string_view rest = std::string_view(folder).substr(i);
    const std::size_t length = rest.starts_with("${ORIGIN}") ? 9 : rest.starts_with("$ORIGIN") ? 7 : 0;
    const bool wordEnds =
        length == 9 || rest.size() == 7 ||
        (length == 7 && !std::isalnum(static_cast<unsigned char>(rest[7])) && rest[7] != '_');
    if (length == 0 || !wordEnds) {
      why = "it names the folder " + excerptText(folder) + ", whose \"$\" word this host does not follow";
      return std::nullopt;
    }
    expanded += origin.string();
    i += length;
  }
  return fs::path(expanded);
}

// The folders inside a search folder that the loader looks into first, for the processor's
// capabilities: which of them it uses differs between machines, so all of them are judged.
const std::vector<std::string>& capabilityFolders() {
  static const std::vector<std::string> folders = [] {
    // The folder itself first, then every folder inside it that the loader may look into, each
    // one after the folder holding it.
    std::vector<std::string> made = {
        "",   "glibc-hwcaps", "glibc-hwcaps/x86-64-v4", "glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v2",
        "tls"};
    const char* const words[] = {"haswell", "xeon_phi", "x86_64", "avx512_1"};
    for (const char* tls : {"tls/", ""}) {
      for (const char* first : words) {
        made.push_back(std::string(tls) + first);
        for (const char* second : words) made.push_back(std::string(tls) + first + "/" + second);
      }
    }
    return made;
  }();
  return folders;
}

// The names of the libraries this process holds already: the loader takes a needed library it
// holds by that name rather than look for it.
std::set<std::string> heldLibraryNames() {
  std::set<std::string> names;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
          static_cast<std::set<std::string>*>(out)->insert(fs::path(info->dlpi_name).filename().string());
        return 0;
      },
      &names);
  return names;
}

// Why the folder `folder` fails PathTrust::Installed, or, where it is missing, the nearest folder
// above it that exists: whoever may add a name there may make the folder and fill it. A sticky
// folder such as /tmp, fine on the way to a file of the user's own, fails here.
// `present` says whether `folder` itself is there.
std::optional<std::string> existingFolderProblem(fs::path folder, bool* present = nullptr) {
  if (folder.empty()) folder = ".";
  if (present != nullptr) *present = false;
  for (bool first = true;; first = false) {
    std::string why;
    if (openFolder(folder, MissingFolders::Refuse, 0700, &why, PathTrust::Installed)) {
      if (present != nullptr) *present = first;
      return std::nullopt;
    }
    // What this process may not enter, or is no folder, the loader can't take anything from.
    if (errno == EACCES || errno == ENOTDIR) return std::nullopt;
    if (errno != ENOENT) {
      // The sentence names the part at fault; the folder is named by the caller.
      const std::string named = "cannot reach the folder " + printablePath(folder) + ": ";
      return why.starts_with(named) ? why.substr(named.size()) : why;
    }
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
    if (folder.empty()) folder = ".";
  }
}

// One judgement of a library and all it pulls in, each folder and library judged once.
class PulledInJudge {
 public:
  PulledInJudge() : held_(heldLibraryNames()) {
    // The loader ignores LD_LIBRARY_PATH in a program run with more rights than its user's.
    const char* list = std::getenv("LD_LIBRARY_PATH");
    if (list != nullptr && *list != '\0' && ::getauxval(AT_SECURE) == 0)
      libraryPath_ = splitFolders(list, ":;");
  }

  std::optional<std::string> library(const fs::path& path, int fd, const std::vector<fs::path>& loaderRpath,
                                     int depth) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return printablePath(path) + " can't be examined: " + std::strerror(errno);
    if (!judged_.emplace(st.st_dev, st.st_ino).second) return std::nullopt;
    if (depth > kDeepest)
      return printablePath(path) + " pulls in libraries deeper than " + std::to_string(kDeepest);
    DynamicNames names;
    std::string why;
    if (!readDynamicNames(fd, names, why))
      return "the dynamic segment of " + printablePath(path) + " can't be read: " + why;
    const fs::path origin = path.parent_path();
    std::vector<fs::path> rpath, runpath;
    for (auto [from, to] : {std::pair{&names.rpath, &rpath}, std::pair{&names.runpath, &runpath}}) {
      for (const std::string& folder : *from) {
        const std::optional<fs::path> expanded = expandOrigin(folder, origin, why);
        if (!expanded) return printablePath(path) + ": " + why;
        if (std::optional<std::string> problem = searchFolder(*expanded))
          return printablePath(path) + " takes libraries from " + printablePath(*expanded) + ": " + *problem;
        to->push_back(*expanded);
      }
    }
    // Searched before LD_LIBRARY_PATH only where there is no RUNPATH: this library's RPATH, then
    // that of the library that pulled it in, and so on up.
    std::vector<fs::path> rpaths = rpath;
    rpaths.insert(rpaths.end(), loaderRpath.begin(), loaderRpath.end());
    const std::vector<fs::path> before = names.hasRunpath ? std::vector<fs::path>{} : rpaths;
    for (const std::string& needed : names.needed)
      if (std::optional<std::string> problem = neededLibrary(path, needed, before, runpath, rpaths, depth))
        return problem;
    return std::nullopt;
  }

 private:
  // Why the loader's search of `folder` and of the capability folders in it may take what another
  // user put there; nothing when it may not.
  std::optional<std::string> searchFolder(const fs::path& folder) {
    const auto [known, fresh] = folders_.try_emplace(folder.string());
    if (fresh)
      for (const std::string& inner : capabilityFolders()) {
        const fs::path searched = inner.empty() ? folder : folder / inner;
        bool present = false;
        if ((known->second.problem = existingFolderProblem(searched, &present))) break;
        if (present) known->second.present.push_back(searched);
      }
    return known->second.problem;
  }

  // Why the library named `needed` by `path` may not run here: judged in each folder the loader
  // would look for it in, before the system's own; nothing when it passes or comes from the system.
  std::optional<std::string> neededLibrary(const fs::path& path, const std::string& needed,
                                           const std::vector<fs::path>& rpath,
                                           const std::vector<fs::path>& runpath,
                                           const std::vector<fs::path>& rpaths, int depth) {
    const std::string whose = printablePath(path) + " needs " + excerptText(needed);
    // A name with a slash is a path of its own, from the working folder.
    if (needed.find('/') != std::string::npos) return candidate(whose, fs::absolute(needed), rpaths, depth);
    if (held_.count(needed) != 0) return std::nullopt;
    std::vector<fs::path> searched = rpath;
    for (const std::string& folder : libraryPath_) {
      if (std::optional<std::string> problem = searchFolder(folder))
        return whose + ", looked for in " + printablePath(folder) + " (LD_LIBRARY_PATH): " + *problem;
      searched.push_back(folder);
    }
    searched.insert(searched.end(), runpath.begin(), runpath.end());
    // Every copy the loader might take, whichever capability folder it prefers on this machine;
    // each folder searched was judged, and its folders that are there noted, on the way here.
    for (const fs::path& folder : searched)
      for (const fs::path& present : folders_[folder.string()].present)
        if (std::optional<std::string> problem = candidate(whose, present / needed, rpaths, depth))
          return problem;
    return std::nullopt;
  }

  // The library at `file`, judged with what it pulls in when it exists and the loader could open it.
  std::optional<std::string> candidate(const std::string& whose, const fs::path& file,
                                       const std::vector<fs::path>& rpath, int depth) {
    std::string why;
    const UniqueFd fd(openRegularFile(file, &why, PathTrust::Installed));
    if (!fd) {
      if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return std::nullopt;
      return whose + ", found as " + printablePath(file) + ": " + why;
    }
    return library(file, fd.get(), rpath, depth + 1);
  }

  std::set<std::string> held_;
  std::vector<std::string> libraryPath_;
  std::set<std::pair<dev_t, ino_t>> judged_;
  // Each search folder judged: why it fails, or the folders of it the loader may look into that
  // are there.
  struct SearchFolder {
    std::optional<std::string> problem;
    std::vector<fs::path> present;
  };
  std::map<std::string, SearchFolder> folders_;
};

}  // namespace

std::optional<std::string> pulledInCodeDistrust(const fs::path& path, int fd) {
  return PulledInJudge().library(path, fd, {}, 0);
}

std::optional<std::string> libraryDistrust(const fs::path& path) {
  std::string why;
  const UniqueFd fd(openRegularFile(path, &why, PathTrust::Installed));
  if (fd) return pulledInCodeDistrust(path, fd.get());
  if (errno == EPERM) return why;
  if (errno != ENOENT) return printablePath(path) + " can't be opened: " + why;
  // Missing: the loader says so itself, unless another user could put it there before it looks.
  if (std::optional<std::string> problem = existingFolderProblem(path.parent_path()))
    return printablePath(path) + " does not exist, and " + *problem;
  return std::nullopt;
}

}  // namespace nuvrel
