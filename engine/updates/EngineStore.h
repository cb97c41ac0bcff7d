#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/Zip.h"
#include "engine/updates/EngineChoice.h"
#include "engine/updates/ReleaseList.h"

namespace nuvrel {

// The public half of the key that signs engine packages, as an uncompressed P-256 point. The
// only key installation accepts; its private half never leaves the maker's release machine.
extern const std::array<std::uint8_t, 65> kEngineSigningKey;

// The most an engine package may unpack to.
constexpr std::size_t kEngineUnpackLimit = std::size_t(1) << 30;

struct InstalledEngine {
  std::string folder;
  EngineManifest manifest;
};

// The engines installed side by side in one engines directory. Holds no state of its own: every
// call looks at the directory, so two stores on one directory agree. A directory another user
// controls is used for nothing: no engine in it is listed, and nothing is installed, chosen,
// removed or cleaned up there.
class EngineStore {
 public:
  EngineStore(std::filesystem::path enginesDir, std::span<const std::uint8_t> publicKey,
              std::size_t unpackLimit = kEngineUnpackLimit);

  // Why the directory is used for nothing, as a whole sentence; nothing when it is the user's own.
  std::optional<std::string> distrust() const;
  // Complete engines of this platform whose folder is named after their own version, newest first.
  std::vector<InstalledEngine> installed(std::string_view platform) const;
  bool isInstalled(std::string_view version, int build) const;
  // The folder the active file names; empty when it names none or the directory is used for nothing.
  std::string chosen() const;
  bool setActive(std::string_view folder, std::string_view installerTag, std::string* error = nullptr) const;
  bool remove(std::string_view folder, std::string_view runningFolder, std::string* error = nullptr) const;
  // Checks size, digest and signature before anything is unpacked, then puts the engine's folder in
  // place in one step. On failure nothing of the attempt is left behind and an installed copy of
  // the same version is kept as it was.
  bool install(std::string_view package, const Release& release, const EnginePackage& engine,
               std::string_view platform, std::string* error = nullptr) const;

 private:
  bool placeFolder(const std::vector<ZipEntry>& entries, const std::string& folder, std::string* error) const;

  std::filesystem::path dir_;
  std::vector<std::uint8_t> key_;
  std::size_t unpackLimit_;
};

}  // namespace nuvrel
