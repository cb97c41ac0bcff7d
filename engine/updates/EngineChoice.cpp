#include "engine/updates/EngineChoice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"

namespace nuvrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kActiveName = "active";
constexpr std::string_view kManifestName = "engine.json";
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

// What `why`, the reason readRegularFile or openRegularFile gave for `file`, says, as a clause that
// names the file: the reason speaks of "it" when the fault is the file's own, and names the part
// of the path at fault otherwise.
std::string aboutFile(const fs::path& file, const std::string& why) {
  if (why.starts_with("it ")) return printablePath(file) + why.substr(2);
  if (why.starts_with('/')) return why;
  return printablePath(file) + ": " + why;
}

// Which fallback a file of the choice that is there but was not read gives, by the errno of the
// read: a rule about other users refused its path, or it was not read for what stands there (a
// link, a named pipe, a folder) or for the system's reason.
EngineFallback unreadFile(int code) {
  return code == EPERM ? EngineFallback::NotTrusted : EngineFallback::FilesUnreadable;
}

// The active file as it may be obeyed: `problem` says why it is not, when it is there but can't be
// obeyed (the folder it names is then read only to say which choice was not obeyed, where that
// does not mean reading what is no file of the user's).
struct Active {
  std::string folder;
  std::string tag;
  EngineFallback problem = EngineFallback::None;
  std::string reason;
};

// The regular file `name` standing in `folder` itself, read only to name the choice it holds when
// it is not obeyed: never through a link at its own name (whatever that leads to is no choice of
// the user's, and its first line could be anything the user may read), nor one that would have
// the read wait. False when it is no such file.
bool readUnlinkedFile(const fs::path& folder, const std::string& name, std::string& text) {
  text.clear();
  const UniqueFd dir = openFolder(folder, MissingFolders::Refuse, 0700, nullptr);
  if (!dir) return false;
  const UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || std::uintmax_t(st.st_size) > kActiveLimit)
    return false;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + std::size_t(n) > kActiveLimit) return false;
    text.append(chunk, std::size_t(n));
  }
  return true;
}

Active readActive(const fs::path& enginesDir) {
  // The file decides which library the host loads: it is obeyed under the rules its library is
  // loaded under, and never through a link, not even one of the user's: the program never makes
  // one there. A link is not read at all, not even to name the choice.
  const fs::path file = enginesDir / kActiveName;
  Active active;
  std::string text;
  std::string why;
  if (!readRegularFile(file, kActiveLimit, text, &why, PathTrust::Owners)) {
    const int code = errno;
    if (code == ENOENT) return {};
    active.problem = unreadFile(code);
    active.reason = aboutFile(file, why);
    if (code != EPERM || !readUnlinkedFile(enginesDir, std::string(kActiveName), text)) text.clear();
  }
  std::istringstream in(text);
  if (!std::getline(in, active.folder)) {
    active.folder.clear();
    return active;
  }
  trimLineEnd(active.folder);
  for (std::string line; std::getline(in, line);) {
    trimLineEnd(line);
    if (line.starts_with(kInstallerPrefix)) active.tag = line.substr(kInstallerPrefix.size());
  }
  if (!isPlainName(active.folder)) active.folder.clear();
  return active;
}

// The text of the manifest in `engineFolder`, read only as the user's own regular file; false with
// the reason in `why` and errno set when it is not read.
bool readManifestText(const fs::path& engineFolder, std::string& text, std::string* why) {
  return readRegularFile(engineFolder / kManifestName, kManifestLimit, text, why, PathTrust::Owners);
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
  std::string text;
  if (!readManifestText(engineFolder, text, nullptr)) return std::nullopt;
  return parseEngineManifest(text);
}

EngineFolderCheck checkEngineFolder(const fs::path& engineFolder) {
  EngineFolderCheck check;
  const auto fail = [&check](EngineFallback problem, std::string reason) {
    check.problem = problem;
    check.reason = std::move(reason);
    return check;
  };
  // The engines folder may be the user's own while the version folder is a link out of it, and its
  // manifest and library may belong to or be open to someone else: loading it runs their code.
  if (std::optional<std::string> why = untrustedPathReason(engineFolder))
    return fail(EngineFallback::NotTrusted, std::move(*why));
  const fs::path manifestFile = engineFolder / kManifestName;
  std::string text;
  std::string why;
  if (!readManifestText(engineFolder, text, &why)) {
    const int code = errno;
    if (code == ENOENT) return fail(EngineFallback::FilesMissing, {});
    return fail(unreadFile(code), aboutFile(manifestFile, why));
  }
  std::optional<EngineManifest> manifest = parseEngineManifest(text);
  if (!manifest)
    return fail(EngineFallback::FilesMissing, printablePath(manifestFile) + " is no manifest Zelvo reads");
  if (!isPlainName(manifest->file)) return fail(EngineFallback::FilesMissing, {});
  // The library may be a link (an installation makes none, but a user may), followed as the walk
  // follows links; it must lead to a regular file, which is then judged where it is.
  const fs::path library = engineFolder / manifest->file;
  const int fd = openRegularFile(library, &why);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) return fail(EngineFallback::FilesMissing, {});
    return fail(unreadFile(code), aboutFile(library, why));
  }
  ::close(fd);
  if (std::optional<std::string> distrust = untrustedPathReason(library))
    return fail(EngineFallback::NotTrusted, std::move(*distrust));
  check.manifest = std::move(manifest);
  check.library = library;
  return check;
}

std::string engineManifestJson(const EngineManifest& m) {
  return "{\"product\": " + jsonString(m.product) + ", \"version\": " + jsonString(m.version) +
         ", \"build\": " + std::to_string(m.build) + ", \"commit\": " + jsonString(m.commit) +
         ", \"platform\": " + jsonString(m.platform) + ", \"shell_api\": " + std::to_string(m.shellApi) +
         ", \"file\": " + jsonString(m.file) + "}\n";
}

std::string readActiveEngine(const fs::path& enginesDir) {
  Active active = readActive(enginesDir);
  return active.problem == EngineFallback::None ? active.folder : std::string();
}

std::string readActiveInstaller(const fs::path& enginesDir) {
  Active active = readActive(enginesDir);
  return active.problem == EngineFallback::None ? active.tag : std::string();
}

std::optional<std::string> enginesDirectoryDistrust(const fs::path& enginesDir) {
  std::optional<std::string> why = untrustedPathReason(enginesDir);
  if (!why) return std::nullopt;
  return "Nothing is kept in " + printablePath(enginesDir) + " because " + *why + ".";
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
    if (error != nullptr) *error = "Could not write " + printablePath(file) + ": " + why + ".";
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
    case EngineFallback::FilesUnreadable:
      return "its files can't be read";
    default:
      return "";
  }
}

std::string activeFileProblem(const fs::path& enginesDir) { return readActive(enginesDir).reason; }

EngineChoice chooseEngine(const fs::path& enginesDir, const fs::path& installerEngine, int shellApi,
                          std::string_view platformKey, std::string_view shellTag) {
  EngineChoice choice;
  choice.path = installerEngine;
  Active active = readActive(enginesDir);
  const auto fallBack = [&choice, &active](EngineFallback why, std::string reason) {
    choice.fallback = why;
    choice.chosenFolder = active.folder;
    choice.reason = std::move(reason);
    return choice;
  };
  // Also when the folder it names can't be told: a choice that is there is never dropped unsaid.
  if (active.problem != EngineFallback::None) return fallBack(active.problem, std::move(active.reason));
  if (active.folder.empty()) return choice;
  if (!shellTag.empty() && !active.tag.empty() && active.tag != shellTag) {
    writeActiveEngine(enginesDir, "", "");
    return fallBack(EngineFallback::InstallerChanged, {});
  }
  EngineFolderCheck check = checkEngineFolder(enginesDir / active.folder);
  if (check.problem != EngineFallback::None) return fallBack(check.problem, std::move(check.reason));
  if (check.manifest->shellApi > shellApi || check.manifest->platform != platformKey)
    return fallBack(EngineFallback::NeedsNewerInstaller, {});
  choice.path = std::move(check.library);
  choice.folder = std::move(active.folder);
  return choice;
}

}  // namespace nuvrel
