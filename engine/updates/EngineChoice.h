#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Which engine library runs: the manifests of installed engines, the user's recorded choice and
// the decision between them. Built into the shell as well as the engine, so it keeps no state and
// takes no lock.
namespace nuvrel {

// What one installed engine folder says about itself in its "engine.json".
struct EngineManifest {
  std::string product;
  std::string version;
  std::int32_t build = 0;
  std::string commit;
  std::string platform;
  std::int32_t shellApi = 0;
  std::string file;
};

// Why the engine recorded in the active file is not the one that runs. Stored values: the shell
// passes them to the engine as a plain 32-bit number.
enum class EngineFallback : std::int32_t {
  None = 0,
  FilesMissing = 1,
  NeedsNewerInstaller = 2,
  LoadFailed = 3,
  InstallerChanged = 4,
  NotTrusted = 5,
  FilesUnreadable = 6,
};

struct EngineChoice {
  std::filesystem::path path;  // the library to load
  std::string folder;          // engines-directory folder of that library; empty for the installer's
  EngineFallback fallback = EngineFallback::None;
  std::string chosenFolder;  // the recorded folder that is not used; empty without a fallback
  // Why, as a clause naming the file at fault, when the fallback's own words are not all there is
  // to say: the rule another user's files fail (NotTrusted), or what stands where the active file,
  // a manifest or a library should be and why it is not read (FilesUnreadable).
  std::string reason;
};

// What an installed engine folder holds, judged once for every use: the engines the store lists
// are those the shell would load.
struct EngineFolderCheck {
  std::optional<EngineManifest> manifest;         // when its files pass
  std::filesystem::path library;                  // the library the manifest names, when its files pass
  EngineFallback problem = EngineFallback::None;  // FilesMissing, FilesUnreadable or NotTrusted
  std::string reason;                             // as EngineChoice::reason
};

// Judges the engine folder `engineFolder`: that it, its manifest and its library are the user's
// own and writable by nobody else (see untrustedPathReason), that the manifest is a regular file
// the manifest reader accepts, and that the library it names is a regular file in the folder.
// Whether the engine suits this shell (its platform and shell API) is left to the caller.
EngineFolderCheck checkEngineFolder(const std::filesystem::path& engineFolder);

// The key that engine manifests and release lists use for this platform. Every comparison of a
// platform key goes through here so that a port changes one line.
std::string_view enginePlatformKey();

// Whether a folder or file name read from the engines directory or a manifest is one path
// component inside its folder, never a way out of it.
bool isPlainName(std::string_view name);

std::filesystem::path enginesDirectory();

// Why nothing may be written, unpacked or removed in the engines directory `enginesDir`, as a whole
// sentence: it or a folder above it is another user's or open to others (see untrustedPathReason),
// and whoever controls it decides what the shell loads. Nothing when it is the user's own.
std::optional<std::string> enginesDirectoryDistrust(const std::filesystem::path& enginesDir);

std::string engineFolderName(std::string_view version, int build);
std::string installerTag(std::string_view version, std::string_view build);

std::optional<EngineManifest> parseEngineManifest(std::string_view text);
// The manifest of `engineFolder`; nothing when it can't be read or is refused, and also when
// another user could have changed it (see untrustedPathReason): it names the library to load.
std::optional<EngineManifest> readEngineManifest(const std::filesystem::path& engineFolder);
std::string engineManifestJson(const EngineManifest& manifest);

// The two lines of the active file; empty when there is none, and also when another user could
// have changed it (see untrustedPathReason): it is then not obeyed.
std::string readActiveEngine(const std::filesystem::path& enginesDir);
std::string readActiveInstaller(const std::filesystem::path& enginesDir);
// Replaces the active file; false, with nothing written and the reason in `error`, also when the
// engines directory is not the user's own.
bool writeActiveEngine(const std::filesystem::path& enginesDir, std::string_view folder,
                       std::string_view installerTag, std::string* error = nullptr);

// Why the active file in `enginesDir` is there but not obeyed (a link, a named pipe, a folder,
// another user's), as chooseEngine's reason says it; empty when it is obeyed or there is none.
// Changes nothing: a window that tells why the chosen engine was not used asks it on every frame.
std::string activeFileProblem(const std::filesystem::path& enginesDir);

// A sentence fragment that follows "wasn't used: " in the shell's log; empty for None and for
// values outside the enumeration.
std::string_view engineFallbackText(EngineFallback fallback);

// The engine recorded in the active file when that file is the user's own regular file (writable
// by nobody else) and checkEngineFolder passes the engine's folder, else the installer's with the
// reason. An active file that is there but is not read (a link, a named pipe, another user's) is
// no silent "no choice": the fallback says so, with the folder it names when it can be read.
EngineChoice chooseEngine(const std::filesystem::path& enginesDir,
                          const std::filesystem::path& installerEngine, int shellApi,
                          std::string_view platformKey, std::string_view installerTag);

}  // namespace nuvrel
