#include "engine/model/Version.h"

#include <algorithm>

namespace nuvrel {

namespace {

constexpr std::size_t kCountedDigits = 9;
constexpr std::size_t kMaxSinceLength = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Part i of a split version, 0 past its end.
std::uint64_t partAt(const std::vector<std::uint64_t>& parts, std::size_t i) {
  return i < parts.size() ? parts[i] : 0;
}

}  // namespace

std::vector<std::uint64_t> versionParts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  std::size_t at = 0;
  for (;;) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; at < version.size() && isDigit(version[at]); ++at, ++digits)
      if (digits < kCountedDigits) value = value * 10 + std::uint64_t(version[at] - '0');
    parts.push_back(value);
    std::size_t dot = version.find('.', at);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
  return parts;
}

std::int32_t compareVersions(std::string_view a, std::string_view b) {
  std::vector<std::uint64_t> pa = versionParts(a);
  std::vector<std::uint64_t> pb = versionParts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    if (partAt(pa, i) < partAt(pb, i)) return -1;
    if (partAt(pa, i) > partAt(pb, i)) return 1;
  }
  return 0;
}

std::string shortVersion(std::string_view version) {
  if (version.size() >= 3 && version.ends_with(".0") && std::count(version.begin(), version.end(), '.') >= 2)
    version.remove_suffix(2);
  return std::string(version);
}

bool sameMinorVersion(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  std::vector<std::uint64_t> pa = versionParts(a);
  std::vector<std::uint64_t> pb = versionParts(b);
  return partAt(pa, 0) == partAt(pb, 0) && partAt(pa, 1) == partAt(pb, 1);
}

std::string nodeNeedsVersion(const Node& node) {
  auto it = node.params.find("qmSince");
  if (it == node.params.end()) return {};
  const std::string& since = it->second.text;
  if (since.empty() || since.size() > kMaxSinceLength || !isDigit(since.front())) return {};
  if (!std::all_of(since.begin(), since.end(), [](char c) { return isDigit(c) || c == '.'; })) return {};
  return since;
}

bool fromNewerQuenmark(const Node& node, bool pluginMissing) {
  return pluginMissing && node.kind == NodeKind::Effect && Graph::isQuenmarkPlugin(node.plugin.id);
}

std::string newerNodeMessage(const Node& node, std::string_view runningVersion) {
  std::string needed = nodeNeedsVersion(node);
  std::string running = shortVersion(runningVersion);
  std::string opening = needed.empty() ? "This node comes from a newer Zelvo (this is " + running + "). "
                                       : "This node needs Zelvo " + shortVersion(needed) +
                                             " or later (this is " + running + "). ";
  return opening +
         "Update Zelvo to use it. Its settings are kept, and it passes its input through until then.";
}

std::string newerNodeBadge(const Node& node) {
  std::string needed = nodeNeedsVersion(node);
  return needed.empty() ? "Needs a newer Zelvo" : "Needs Zelvo " + shortVersion(needed);
}

}  // namespace nuvrel
