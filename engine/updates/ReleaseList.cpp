#include "engine/updates/ReleaseList.h"

#include <climits>
#include <nlohmann/json.hpp>

#include "engine/model/StoredJson.h"
#include "engine/updates/EngineChoice.h"
#include "engine/updates/SiteAddress.h"

namespace nuvrel {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kSignatureAlgorithm = "ecdsa-p256-sha256";
constexpr std::size_t kDigestHexLength = 64;

// Decimal digits only, at least one, fitting an int.
std::optional<int> parseDigits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return int(value);
}

std::string str(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A 32-bit number; one the list writes wider reads as none rather than wrapping onto another.
int int32Of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  return intInRange<std::int32_t>(*it).value_or(0);
}

template <typename File>
std::optional<File> fileFrom(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return std::nullopt;
  File file;
  file.url = str(*it, "url");
  file.file = str(*it, "file");
  if (file.url.empty() || file.file.empty()) return std::nullopt;
  file.sha256 = str(*it, "sha256");
  auto size = it->find("size");
  if (size != it->end() && size->is_number_unsigned()) file.size = size->get<std::uint64_t>();
  if constexpr (std::is_same_v<File, EnginePackage>) {
    file.signature = str(*it, "signature");
    file.signatureAlg = str(*it, "signature_alg");
    file.shellApi = int32Of(*it, "shell_api");
  }
  return file;
}

ReleasePlatform platformFrom(const Json& object) {
  ReleasePlatform platform;
  platform.minOs = str(object, "min_os");
  auto installerOnly = object.find("requires_installer");
  if (installerOnly != object.end() && installerOnly->is_boolean())
    platform.requiresInstaller = installerOnly->get<bool>();
  platform.installerReason = str(object, "installer_reason");
  platform.installer = fileFrom<ReleaseFile>(object, "installer");
  platform.engine = fileFrom<EnginePackage>(object, "engine");
  return platform;
}

std::optional<Release> releaseFrom(const Json& object) {
  Release release;
  release.version = str(object, "version");
  if (!parseVersion(release.version)) return std::nullopt;
  release.build = int32Of(object, "build");
  std::string channel = str(object, "channel");
  if (!channel.empty()) release.channel = std::move(channel);
  release.date = str(object, "date");
  release.status = str(object, "status");
  release.statusNote = str(object, "status_note");
  release.summary = str(object, "summary");
  release.notesUrl = str(object, "notes_url");
  release.downloadPage = str(object, "download_page");
  auto platforms = object.find("platforms");
  if (platforms != object.end() && platforms->is_object())
    for (const auto& [key, value] : platforms->items())
      if (value.is_object()) release.platforms[key] = platformFrom(value);
  return release;
}

// A schema of 1 as the list's number: fractions cut toward zero, true as 1. Compared as a double
// so that a huge number is never converted to an int.
bool isSchemaOne(const Json& document) {
  auto it = document.find("schema");
  if (it == document.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (!it->is_number()) return false;
  const double value = it->get<double>();
  return value >= 1.0 && value < 2.0;
}

bool supported(const Release& release) {
  return release.status == "supported" || release.status == "deprecated";
}

bool canInstallEngine(const ReleasePlatform& entry, int shellApi) {
  if (entry.requiresInstaller || shellApi <= 0 || !entry.engine) return false;
  const EnginePackage& engine = *entry.engine;
  return engine.shellApi > 0 && engine.shellApi <= shellApi && engine.signatureAlg == kSignatureAlgorithm &&
         !engine.signature.empty() && engine.sha256.size() == kDigestHexLength && engine.size != 0;
}

std::optional<ReleaseList> refuse(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return std::nullopt;
}

}  // namespace

std::optional<std::array<int, 3>> parseVersion(std::string_view version) {
  std::array<int, 3> parts{};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? version.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    auto part = parseDigits(version.substr(0, dot));
    if (!part) return std::nullopt;
    parts[i] = *part;
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  }
  return parts;
}

int compareReleases(std::string_view versionA, int buildA, std::string_view versionB, int buildB) {
  auto a = parseVersion(versionA);
  auto b = parseVersion(versionB);
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  if (*a != *b) return *a < *b ? -1 : 1;
  return buildA < buildB ? -1 : buildA > buildB ? 1 : 0;
}

int buildNumber(std::string_view build) {
  if (!build.empty() && build.front() == '-') return 0;  // a negative build counts as none
  return parseDigits(build).value_or(0);
}

std::optional<ReleaseList> parseReleaseList(std::string_view text, std::string* error) {
  // Checked before parsing: the parser and the tree it builds recurse once per level.
  if (jsonNestsDeeperThan(text, kStoredJsonDepth)) return refuse(error, "nested too deeply");
  // The stored texts' parser, which says where a text stops reading and refuses a NUL byte, a key
  // given twice and a UTF-16 text, none of which is a list the server meant.
  Json document;
  try {
    document = parseStoredJson(text);
  } catch (const StoredJsonError& e) {
    if (error != nullptr) *error = std::string("not a JSON object (") + e.what() + ")";
    return std::nullopt;
  }
  if (!document.is_object()) return refuse(error, "not a JSON object");
  if (!isSchemaOne(document)) return refuse(error, "unsupported release list schema");
  ReleaseList list;
  list.downloadPage = str(document, "download_page");
  auto notice = document.find("notice");
  if (notice != document.end() && notice->is_object()) {
    ReleaseNotice n{str(*notice, "level"), str(*notice, "text"), str(*notice, "url")};
    if (!n.text.empty()) list.notice = std::move(n);
  }
  auto releases = document.find("releases");
  if (releases != document.end() && releases->is_array())
    for (const Json& element : *releases)
      if (element.is_object())
        if (auto release = releaseFrom(element)) list.releases.push_back(std::move(*release));
  return list;
}

std::string platformKey() { return std::string(enginePlatformKey()); }

bool knownReleaseStatus(std::string_view status) {
  return status == "supported" || status == "deprecated" || status == "withdrawn";
}

UpdateRoute updateRoute(const Release& release, std::string_view platform, int shellApi) {
  if (!supported(release)) return kRouteNone;
  auto entry = release.platforms.find(std::string(platform));
  if (entry == release.platforms.end()) return kRouteNone;
  if (canInstallEngine(entry->second, shellApi)) return kRouteEngine;
  if (entry->second.installer || !release.downloadPage.empty()) return kRouteInstaller;
  return kRouteNone;
}

std::optional<Release> newerRelease(const ReleaseList& list, std::string_view platform,
                                    std::string_view currentVersion, int currentBuild, bool allowBeta) {
  const Release* best = nullptr;
  for (const Release& release : list.releases) {
    if (!supported(release)) continue;
    if (release.channel != "stable" && !(allowBeta && release.channel == "beta")) continue;
    if (!release.platforms.contains(std::string(platform))) continue;
    // A current version that does not parse (a developer build) is older than every release.
    if (compareReleases(release.version, release.build, currentVersion, currentBuild) <= 0) continue;
    if (best == nullptr || compareReleases(release.version, release.build, best->version, best->build) > 0)
      best = &release;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<Release> findRelease(const ReleaseList& list, std::string_view version, int build) {
  for (const Release& release : list.releases)
    if (release.version == version && release.build == build) return release;
  return std::nullopt;
}

bool isTrustedPageUrl(std::string_view address, std::string_view base) {
  if (base.empty() || !address.starts_with(base)) return false;
  if (address.size() > base.size() && address[base.size()] != '/') return false;
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || c == '"' || c == '<' || c == '>' || c == '\\') return false;
  }
  return true;
}

bool isTrustedPageUrl(std::string_view address) { return isTrustedPageUrl(address, siteBaseAddress()); }

}  // namespace nuvrel
