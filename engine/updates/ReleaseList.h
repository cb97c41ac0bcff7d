#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The maker's list of published releases and the questions the update panels ask of it.
namespace nuvrel {

struct ReleaseFile {
  std::string url;
  std::string file;
  std::string sha256;  // hexadecimal as published
  std::uint64_t size = 0;
};

// A package the editor can install by itself: signed with the engine-signing key.
struct EnginePackage : ReleaseFile {
  std::string signature;  // Base64 of the raw 64-byte r and s
  std::string signatureAlg;
  int shellApi = 0;
};

struct ReleasePlatform {
  std::string minOs;
  bool requiresInstaller = true;
  std::string installerReason;
  std::optional<ReleaseFile> installer;
  std::optional<EnginePackage> engine;
};

struct ReleaseNotice {
  std::string level;
  std::string text;
  std::string url;
};

struct Release {
  std::string version;
  int build = 0;
  std::string channel = "stable";
  std::string date;
  std::string status;
  std::string statusNote;
  std::string summary;
  std::string notesUrl;
  std::string downloadPage;
  std::map<std::string, ReleasePlatform> platforms;
};

struct ReleaseList {
  int schema = 1;
  std::string downloadPage;
  std::optional<ReleaseNotice> notice;
  std::vector<Release> releases;
};

// How a release can be had on this machine.
enum UpdateRoute : int {
  kRouteNone = 0,
  kRouteInstaller = 1,  // its installer or a download page
  kRouteEngine = 2,     // installed in the app from its signed engine package
};

// Exactly three dotted decimal numbers, each fitting an int; leading zeros are fine.
std::optional<std::array<int, 3>> parseVersion(std::string_view version);
// -1, 0 or 1 as A is older than, the same as or newer than B. A parsable version beats one that
// is not; two unparsable versions are equal whatever their builds.
int compareReleases(std::string_view versionA, int buildA, std::string_view versionB, int buildB);
// The build as a number when it is a positive decimal, else 0.
int buildNumber(std::string_view build);

// None, with `error` set, when the text is not a JSON object or not of schema 1. Everything
// below the top level is lenient: wrong types count as absent.
std::optional<ReleaseList> parseReleaseList(std::string_view text, std::string* error = nullptr);

std::string platformKey();
bool knownReleaseStatus(std::string_view status);
UpdateRoute updateRoute(const Release& release, std::string_view platform, int shellApi);
std::optional<Release> newerRelease(const ReleaseList& list, std::string_view platform,
                                    std::string_view currentVersion, int currentBuild, bool allowBeta);
std::optional<Release> findRelease(const ReleaseList& list, std::string_view version, int build);

// Whether an address may be opened in the browser as a page of the maker's site (`base`, scheme
// and host without a trailing slash): the host must be exactly the site's, and the text must hold
// nothing a browser or a command line could read as a second argument or markup.
bool isTrustedPageUrl(std::string_view address, std::string_view base);
bool isTrustedPageUrl(std::string_view address);

}  // namespace nuvrel
