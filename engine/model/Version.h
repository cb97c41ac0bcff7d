#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel {

// "1.2b7.3" -> 1, 2, 3; trailing zero parts dropped, at least one part kept.
std::vector<std::uint64_t> versionParts(std::string_view version);
std::int32_t compareVersions(std::string_view a, std::string_view b);
std::string shortVersion(std::string_view version);
bool sameMinorVersion(std::string_view a, std::string_view b);

// The version a built-in node records that it needs ("qmSince"), or "" when it holds none usable.
std::string nodeNeedsVersion(const Node& node);
bool fromNewerQuenmark(const Node& node, bool pluginMissing);
std::string newerNodeMessage(const Node& node, std::string_view runningVersion);
std::string newerNodeBadge(const Node& node);

}  // namespace nuvrel
