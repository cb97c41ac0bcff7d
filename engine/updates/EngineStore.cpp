#include "engine/updates/EngineStore.h"

#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include "engine/model/Base64.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/updates/Digest.h"
#include "engine/updates/FolderTree.h"

namespace nuvrel {

namespace fs = std::filesystem;

const std::array<std::uint8_t, 65> kEngineSigningKey = {
    0x04, 0x95, 0x60, 0xc5, 0xfb, 0x69, 0x0b, 0x2b, 0xdf, 0x74, 0xf2, 0x28, 0xb4, 0x4c, 0x32, 0x5a, 0xd6,
    0xff, 0xe4, 0x72, 0xf2, 0xa4, 0x41, 0xff, 0x0d, 0x7e, 0xc2, 0xa5, 0xf4, 0xed, 0x1d, 0x24, 0xd7, 0xda,
    0x10, 0x4c, 0xb1, 0x40, 0x6c, 0x5d, 0x9a, 0x92, 0xed, 0x01, 0xc6, 0xea, 0x0b, 0x5b, 0xe3, 0x64, 0xac,
    0x6e, 0x81, 0x32, 0x88, 0x64, 0x8a, 0x4e, 0x99, 0x60, 0xa0, 0xe9, 0x94, 0x66, 0x8a};

namespace {

constexpr std::string_view kSignatureAlgorithm = "ecdsa-p256-sha256";
constexpr std::string_view kManifestName = "engine.json";
constexpr std::string_view kProduct = "zelvo";
constexpr std::size_t kRawSignatureBytes = 64;
constexpr int kStagingAttempts = 16;

constexpr const char* kInUse =
    "This version is already installed and in use. Restart Media Composer to replace it.";

bool fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

std::string systemError(int code) { return std::generic_category().message(code); }

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string randomSuffix() {
  std::random_device device("/dev/urandom");
  return std::to_string(device() % 1000000u);
}

// Two entries of one name would let the checked manifest differ from the one that lands, and an
// entry below another file entry cannot be written at all: both are refused before anything is.
std::optional<std::string> layoutProblem(const std::vector<ZipEntry>& entries) {
  std::set<std::string_view> files;
  for (const ZipEntry& entry : entries)
    if (!files.insert(entry.name).second) return "zip entry named twice";
  for (const ZipEntry& entry : entries)
    for (std::size_t slash = entry.name.find('/'); slash != std::string::npos;
         slash = entry.name.find('/', slash + 1))
      if (files.contains(std::string_view(entry.name).substr(0, slash))) return "zip entry inside a file";
  return std::nullopt;
}

struct LoadedSearch {
  dev_t device;
  ino_t inode;
  bool found = false;
};

// Whether a library loaded in this process lives in `folder` or below it. Swapping such a folder
// would pull the files from under the running engine.
bool holdsLoadedLibrary(const fs::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  LoadedSearch search{st.st_dev, st.st_ino};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<LoadedSearch*>(data);
        if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
        struct stat up;
        for (fs::path p = fs::path(info->dlpi_name).parent_path(); !p.empty(); p = p.parent_path()) {
          if (::stat(p.c_str(), &up) == 0 && up.st_dev == s->device && up.st_ino == s->inode) {
            s->found = true;
            return 1;
          }
          if (p == p.parent_path()) break;
        }
        return 0;
      },
      &search);
  return search.found;
}

// The engines folder, open for the *at calls, reached under the rules its trust check applies, so
// that what is installed or removed is in the folder that was checked.
int openFolder(const fs::path& path) {
  const UniqueFd folder = nuvrel::openFolder(path, MissingFolders::Refuse, 0700, nullptr, PathTrust::Owners);
  return folder ? ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A staging folder's name: "." + the engine folder + "-" + a number.
bool isStagingName(std::string_view name) {
  const std::size_t dash = name.rfind('-');
  return name.size() > 2 && name.front() == '.' && dash != std::string_view::npos && dash > 1 &&
         allDigits(name.substr(dash + 1));
}

// Whether `name` in the folder `dirFd` is still the folder open as `fd`.
bool isStillNamed(int dirFd, const std::string& name, int fd) {
  struct stat byName;
  struct stat open;
  return ::fstatat(dirFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
}

bool syncFolderFd(int fd, const fs::path& path, std::string* error) {
  if (::fsync(fd) == 0) return true;
  return fail(error, "Couldn't write to " + printablePath(path) + ": " + systemError(errno));
}

// Takes the staging folder's lock without waiting; an installation holds it from the folder's
// making until the folder has been put in place.
bool lockFolder(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Removes what installations that died left in the engines folder: staging folders whose lock
// no process holds, and temporary files of writers that are gone.
void removeLeftovers(const fs::path& dir) {
  UniqueFd engines(openFolder(dir));
  if (engines.get() < 0) return;
  std::vector<std::string> names;
  folderNames(engines.get(), names);
  for (const std::string& name : names) {
    if (!isStagingName(name)) continue;
    UniqueFd staged(openFolderAt(engines.get(), name));
    if (staged.get() >= 0 && lockFolder(staged.get())) removeTreeAt(engines.get(), name);
  }
  // What writers of the active file that died left beside it.
  removeLeftoverTempFilesOf(dir / "active");
}

}  // namespace

EngineStore::EngineStore(fs::path enginesDir, std::span<const std::uint8_t> publicKey,
                         std::size_t unpackLimit)
    : dir_(std::move(enginesDir)), key_(publicKey.begin(), publicKey.end()), unpackLimit_(unpackLimit) {
  if (!distrust()) removeLeftovers(dir_);
}

std::optional<std::string> EngineStore::distrust() const { return enginesDirectoryDistrust(dir_); }

std::vector<InstalledEngine> EngineStore::installed(std::string_view platform) const {
  std::vector<InstalledEngine> engines;
  if (distrust()) return engines;
  const UniqueFd folder(openFolder(dir_));
  std::vector<std::string> names;
  if (!folder || !folderNames(folder.get(), names)) return engines;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Only folders (a link to one counts): the active file and the shell's log stand beside them.
    struct stat st;
    if (name.front() == '.' || ::fstatat(folder.get(), name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode))
      continue;
    // Judged as the shell judges the engine it is to load, so that no version is offered that
    // would then not run.
    EngineFolderCheck check = checkEngineFolder(dir_ / name);
    if (!check.manifest || check.manifest->platform != platform ||
        name != engineFolderName(check.manifest->version, check.manifest->build))
      continue;
    engines.push_back({name, std::move(*check.manifest)});
  }
  std::stable_sort(engines.begin(), engines.end(), [](const InstalledEngine& a, const InstalledEngine& b) {
    return compareReleases(a.manifest.version, a.manifest.build, b.manifest.version, b.manifest.build) > 0;
  });
  return engines;
}

bool EngineStore::isInstalled(std::string_view version, int build) const {
  if (distrust()) return false;
  const EngineFolderCheck check = checkEngineFolder(dir_ / engineFolderName(version, build));
  return check.manifest && check.manifest->version == version && check.manifest->build == build;
}

std::string EngineStore::chosen() const { return distrust() ? std::string() : readActiveEngine(dir_); }

bool EngineStore::setActive(std::string_view folder, std::string_view installerTag,
                            std::string* error) const {
  return writeActiveEngine(dir_, folder, installerTag, error);
}

bool EngineStore::remove(std::string_view folder, std::string_view runningFolder, std::string* error) const {
  if (folder.empty() || !isPlainName(folder) || folder.front() == '.')
    return fail(error, "That version can't be removed.");
  if (folder == runningFolder)
    return fail(error,
                "This version is running now. Choose another one, restart Media Composer, then remove it.");
  if (std::optional<std::string> why = distrust()) return fail(error, std::move(*why));
  if (readActiveEngine(dir_) == folder) writeActiveEngine(dir_, "", "");
  UniqueFd engines(openFolder(dir_));
  if (engines.get() < 0) {
    if (errno == ENOENT) return true;
    return fail(error, "Couldn't remove it: " + systemError(errno));
  }
  if (!removeTreeAt(engines.get(), std::string(folder)))
    return fail(error, "Couldn't remove it: " + systemError(errno));
  return true;
}

bool EngineStore::install(std::string_view package, const Release& release, const EnginePackage& engine,
                          std::string_view platform, std::string* error) const {
  if (package.size() != engine.size)
    return fail(error, "The download is incomplete (" + std::to_string(package.size()) + " of " +
                           std::to_string(engine.size) + " bytes).");
  const Digest256 digest = sha256(package);
  if (toHex(digest.data(), digest.size()) != lowerAscii(engine.sha256))
    return fail(error, "The download doesn't match its checksum.");
  if (engine.signatureAlg != kSignatureAlgorithm)
    return fail(error, "The download is signed in a way this Zelvo doesn't know.");
  const std::optional<std::string> signature = base64Decode(engine.signature);
  if (!signature || signature->size() != kRawSignatureBytes ||
      !verifyEcdsaP256(
          key_, digest,
          std::span(reinterpret_cast<const std::uint8_t*>(signature->data()), signature->size())))
    return fail(error, "The download isn't signed by Quenmark, so it wasn't installed.");

  std::string zipError;
  std::optional<std::vector<ZipEntry>> entries = readZip(package, unpackLimit_, &zipError);
  if (entries) {
    if (std::optional<std::string> problem = layoutProblem(*entries)) {
      zipError = *problem;
      entries.reset();
    }
  }
  if (!entries) return fail(error, "The download can't be unpacked (" + zipError + ").");
  auto named = [&](std::string_view name) {
    return std::find_if(entries->begin(), entries->end(), [&](const ZipEntry& e) { return e.name == name; });
  };
  auto manifestEntry = named(kManifestName);
  if (manifestEntry == entries->end())
    return fail(error, "The download isn't an Zelvo engine (no engine.json).");
  std::optional<EngineManifest> manifest = parseEngineManifest(manifestEntry->data);
  if (!manifest || manifest->product != kProduct) return fail(error, "The download isn't an Zelvo engine.");
  if (manifest->version != release.version || manifest->build != release.build ||
      manifest->platform != platform || manifest->shellApi != engine.shellApi)
    return fail(error, "The download is a different version than the release list says.");
  if (!isPlainName(manifest->file) || named(manifest->file) == entries->end())
    return fail(error, "The download is missing the engine library.");
  return placeFolder(*entries, engineFolderName(release.version, release.build), error);
}

// Unpacks into a fresh hidden folder beside the final one, then puts it in place with one
// rename: an installed copy of the same version is exchanged, not deleted first, so a failure at
// any point leaves that version as it was.
bool EngineStore::placeFolder(const std::vector<ZipEntry>& entries, const std::string& folder,
                              std::string* error) const {
  if (std::optional<std::string> why = distrust()) return fail(error, std::move(*why));
  makeFolders(dir_);
  UniqueFd engines(openFolder(dir_));
  if (engines.get() < 0)
    return fail(error, "Couldn't write to " + printablePath(dir_) + ": " + systemError(errno));
  if (holdsLoadedLibrary(dir_ / folder)) return fail(error, kInUse);

  // A fresh folder of our own, locked before anything goes in: one left by another installation
  // that is still running is never reused or deleted, and a store opening meanwhile leaves ours.
  std::string staging;
  UniqueFd staged;
  for (int attempt = 0; attempt < kStagingAttempts && staged.get() < 0; ++attempt) {
    staging = "." + folder + "-" + randomSuffix();
    if (::mkdirat(engines.get(), staging.c_str(), 0700) != 0) {
      if (errno != EEXIST) break;
      continue;
    }
    staged.reset(openFolderAt(engines.get(), staging));
    if (staged.get() >= 0 &&
        !(lockFolder(staged.get()) && isStillNamed(engines.get(), staging, staged.get())))
      staged.reset();  // a store opening at that moment took it for a leftover
  }
  if (staged.get() < 0)
    return fail(error, "Couldn't write to " + printablePath(dir_) + ": " + systemError(errno));

  const auto abandon = [&](std::string text) {
    removeTreeAt(engines.get(), staging);
    return fail(error, std::move(text));
  };
  for (const ZipEntry& entry : entries)
    if (!createFileAt(staged.get(), entry.name, entry.data))
      return abandon("Couldn't write " + printablePath(dir_ / staging / entry.name) + ".");
  // Every file and folder is on the disk before the new folder takes the final name, and the
  // engines folder after it: a power cut leaves the old version or the new one, whole.
  if (!syncTreeAt(staged.get())) return abandon("Couldn't write " + printablePath(dir_ / staging) + ".");
  if (::renameat2(engines.get(), staging.c_str(), engines.get(), folder.c_str(), RENAME_NOREPLACE) == 0)
    return syncFolderFd(engines.get(), dir_, error);
  if (errno != EEXIST ||
      ::renameat2(engines.get(), staging.c_str(), engines.get(), folder.c_str(), RENAME_EXCHANGE) != 0)
    return abandon(kInUse);
  if (!syncFolderFd(engines.get(), dir_, error)) return false;
  // The staging name now holds the version that was installed before.
  removeTreeAt(engines.get(), staging);
  return true;
}

}  // namespace nuvrel
