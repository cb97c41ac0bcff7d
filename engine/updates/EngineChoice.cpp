#include "engine/updates/EngineChoice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include "engine/model/FileReplace.h"
#include "engine/model/FolderReach.h"
#include "engine/model/SupportDirectory.h"

namespace nuvrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kActiveName = "active";
constexpr std::string_view kInstallerPrefix = "installer ";
// A manifest is a few hundred bytes; anything near this is not one.
constexpr std::size_t kManifestLimit = 1 << 20;

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The manifest's own small reader: it accepts only flat objects of strings and integers, so a
// general JSON library (which the shell does not carry) is not needed to read it.
class ManifestReader {
 public:
  explicit ManifestReader(std::string_view text) : text_(text) {}

  std::optional<EngineManifest> read() {
    skipWhite();
    if (!take('{')) return std::nullopt;
    skipWhite();
    if (peek('}')) return std::nullopt;
    EngineManifest manifest;
    for (;;) {
      skipWhite();
      std::string key;
      if (!readString(key)) return std::nullopt;
      skipWhite();
      if (!take(':')) return std::nullopt;
      skipWhite();
      if (!readMember(key, manifest)) return std::nullopt;
      skipWhite();
      if (take('}')) break;
      if (!take(',')) return std::nullopt;
    }
    if (manifest.version.empty() || manifest.file.empty() || manifest.shellApi <= 0) return std::nullopt;
    return manifest;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  bool peek(char c) const { return !atEnd() && text_[pos_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  void skipWhite() {
    while (!atEnd() && isWhite(text_[pos_])) ++pos_;
  }

  bool readMember(const std::string& key, EngineManifest& manifest) {
    if (peek('"')) {
      std::string value;
      if (!readString(value)) return false;
      if (std::string* field = textField(key, manifest)) *field = std::move(value);
      return true;
    }
    std::int64_t number = 0;
    if (!readInteger(number)) return false;
    if (std::int32_t* field = numberField(key, manifest)) {
      // Taking the low 32 bits would turn a shell API of 2^32 + 1 into 1 and load an engine the
      // shell cannot serve; a number that does not fit is a damaged manifest.
      if (number < std::numeric_limits<std::int32_t>::min() ||
          number > std::numeric_limits<std::int32_t>::max())
        return false;
      *field = std::int32_t(number);
    }
    return true;
  }

  static std::string* textField(const std::string& key, EngineManifest& m) {
    if (key == "product") return &m.product;
    if (key == "version") return &m.version;
    if (key == "commit") return &m.commit;
    if (key == "platform") return &m.platform;
    if (key == "file") return &m.file;
    return nullptr;
  }
  static std::int32_t* numberField(const std::string& key, EngineManifest& m) {
    if (key == "build") return &m.build;
    if (key == "shell_api") return &m.shellApi;
    return nullptr;
  }

  bool readInteger(std::int64_t& out) {
    const std::size_t start = pos_;
    if (peek('-')) ++pos_;
    const std::size_t digits = pos_;
    while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return false;
    const auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, out);
    return ec == std::errc() && end == text_.data() + pos_;
  }

  bool readString(std::string& out) {
    if (!take('"')) return false;
    for (;;) {
      if (atEnd()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '/':
        case '\\':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (text_.size() - pos_ < 4) return false;
          int value = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(text_[pos_ + std::size_t(i)]);
            if (digit < 0) return false;
            value = value * 16 + digit;
          }
          if (value > 0x7F) return false;
          out += char(value);
          pos_ += 4;
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

void trimLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
}

// The active file names a few dozen bytes; anything near this is not one.
constexpr std::size_t kActiveLimit = 1 << 16;

// The active file as it may be obeyed: `distrust` says why it is not, when others could have
// changed it (the folder it names is then read only to say which choice was not obeyed).
struct Active {
  std::string folder;
  std::string tag;
  std::string distrust;
};

Active readActive(const fs::path& enginesDir) {
  // The file decides which library the host loads: it is obeyed under the rules its library is
  // loaded under, and never through a link another user may have planted.
  const fs::path file = enginesDir / kActiveName;
  Active active;
  std::string text;
  if (!readRegularFile(file, kActiveLimit, text, &active.distrust, PathTrust::Owners)) {
    if (errno != EPERM) return {};
    if (!readRegularFile(file, kActiveLimit, text)) text.clear();
  } else {
    active.distrust.clear();
  }
  std::istringstream in(text);
  if (!std::getline(in, active.folder)) return {};
  trimLineEnd(active.folder);
  for (std::string line; std::getline(in, line);) {
    trimLineEnd(line);
    if (line.starts_with(kInstallerPrefix)) active.tag = line.substr(kInstallerPrefix.size());
  }
  if (!isPlainName(active.folder)) active.folder.clear();
  return active;
}

// The manifest in `engineFolder`, when it may be obeyed; why not in `distrust`, when others could
// have changed it.
std::optional<EngineManifest> readManifest(const fs::path& engineFolder, std::string* distrust) {
  std::string text;
  std::string why;
  if (!readRegularFile(engineFolder / "engine.json", kManifestLimit, text, &why, PathTrust::Owners)) {
    if (errno == EPERM && distrust != nullptr) *distrust = std::move(why);
    return std::nullopt;
  }
  return parseEngineManifest(text);
}

}  // namespace

bool isPlainName(std::string_view name) {
  return name.find_first_of("/:\\") == std::string_view::npos && name != "." && name != "..";
}

std::string_view enginePlatformKey() { return "linux"; }

fs::path enginesDirectory() { return quenmarkSupportDirectory() / "engines"; }

std::string engineFolderName(std::string_view version, int build) {
  return std::string(version) + "-b" + std::to_string(build);
}

std::string installerTag(std::string_view version, std::string_view build) {
  return std::string(version) + "-b" + std::string(build);
}

std::optional<EngineManifest> parseEngineManifest(std::string_view text) {
  return ManifestReader(text).read();
}

std::optional<EngineManifest> readEngineManifest(const fs::path& engineFolder) {
  return readManifest(engineFolder, nullptr);
}

std::string engineManifestJson(const EngineManifest& m) {
  return "{\"product\": " + jsonString(m.product) + ", \"version\": " + jsonString(m.version) +
         ", \"build\": " + std::to_string(m.build) + ", \"commit\": " + jsonString(m.commit) +
         ", \"platform\": " + jsonString(m.platform) + ", \"shell_api\": " + std::to_string(m.shellApi) +
         ", \"file\": " + jsonString(m.file) + "}\n";
}

std::string readActiveEngine(const fs::path& enginesDir) {
  Active active = readActive(enginesDir);
  return active.distrust.empty() ? active.folder : std::string();
}

std::string readActiveInstaller(const fs::path& enginesDir) {
  Active active = readActive(enginesDir);
  return active.distrust.empty() ? active.tag : std::string();
}

std::optional<std::string> enginesDirectoryDistrust(const fs::path& enginesDir) {
  std::optional<std::string> why = untrustedPathReason(enginesDir);
  if (!why) return std::nullopt;
  return "Nothing is kept in " + enginesDir.string() + " because " + *why + ".";
}

bool writeActiveEngine(const fs::path& enginesDir, std::string_view folder, std::string_view tag,
                       std::string* error) {
  if (std::optional<std::string> distrust = enginesDirectoryDistrust(enginesDir)) {
    if (error != nullptr) *error = std::move(*distrust);
    return false;
  }
  makeFolders(enginesDir);
  const fs::path file = enginesDir / kActiveName;
  std::string why;
  const UniqueFd engines = openFolder(enginesDir, MissingFolders::Refuse, 0700, &why, PathTrust::Owners);
  if (!engines) {
    if (error != nullptr) *error = "Could not write " + file.string() + ": " + why + ".";
    return false;
  }
  std::string text = std::string(folder) + "\n";
  if (!folder.empty() && !tag.empty()) text += std::string(kInstallerPrefix) + std::string(tag) + "\n";
  // A link planted in the file's place is replaced by the rename, never written through; the file is
  // the user's alone, as a file others may write to is not obeyed.
  return replaceFileInFolder(engines.get(), std::string(kActiveName), text, file, error, NewFile::Private);
}

std::string_view engineFallbackText(EngineFallback fallback) {
  switch (fallback) {
    case EngineFallback::FilesMissing:
      return "its files are missing";
    case EngineFallback::NeedsNewerInstaller:
      return "it needs a newer Zelvo installer";
    case EngineFallback::LoadFailed:
      return "it couldn't be loaded";
    case EngineFallback::InstallerChanged:
      return "a newer installer was run since, and its version runs now";
    case EngineFallback::NotTrusted:
      return "another user could have changed its files";
    default:
      return "";
  }
}

EngineChoice chooseEngine(const fs::path& enginesDir, const fs::path& installerEngine, int shellApi,
                          std::string_view platformKey, std::string_view shellTag) {
  EngineChoice choice;
  choice.path = installerEngine;
  Active active = readActive(enginesDir);
  if (active.folder.empty()) return choice;

  const auto fallBack = [&choice, &active](EngineFallback why) {
    choice.fallback = why;
    choice.chosenFolder = active.folder;
    return choice;
  };
  if (!active.distrust.empty()) {
    choice.distrust = std::move(active.distrust);
    return fallBack(EngineFallback::NotTrusted);
  }
  if (!shellTag.empty() && !active.tag.empty() && active.tag != shellTag) {
    writeActiveEngine(enginesDir, "", "");
    return fallBack(EngineFallback::InstallerChanged);
  }
  const fs::path folderPath = enginesDir / active.folder;
  // The engines folder was found to be the user's own, but the version folder may be a link out of
  // it, and its manifest and library may belong to or be open to someone else: loading it runs
  // their code.
  const auto untrusted = [&](const fs::path& path) {
    std::optional<std::string> why = untrustedPathReason(path);
    if (why) choice.distrust = std::move(*why);
    return why.has_value();
  };
  if (untrusted(folderPath)) return fallBack(EngineFallback::NotTrusted);
  const std::optional<EngineManifest> manifest = readManifest(folderPath, &choice.distrust);
  if (!choice.distrust.empty()) return fallBack(EngineFallback::NotTrusted);
  if (!manifest || !isPlainName(manifest->file)) return fallBack(EngineFallback::FilesMissing);
  std::error_code error;
  if (!fs::is_regular_file(folderPath / manifest->file, error)) return fallBack(EngineFallback::FilesMissing);
  if (untrusted(folderPath / manifest->file)) return fallBack(EngineFallback::NotTrusted);
  if (manifest->shellApi > shellApi || manifest->platform != platformKey)
    return fallBack(EngineFallback::NeedsNewerInstaller);
  choice.path = folderPath / manifest->file;
  choice.folder = std::move(active.folder);
  return choice;
}

}  // namespace nuvrel
