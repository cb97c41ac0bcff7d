#include "engine/model/ProcessMemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/model/TextNumbers.h"

namespace nuvrel {

namespace {

// The older memory controller states "no limit" as the largest page-aligned signed 64-bit number;
// anything this large is no limit on a real machine.
constexpr std::uint64_t kNoLimitAbove = std::uint64_t(1) << 62;

}  // namespace

std::uint64_t memoryLimitIn(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value >= kNoLimitAbove) return 0;
  return value;
}

namespace {

std::uint64_t machineMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
}

std::uint64_t addressSpaceLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return std::uint64_t(limit.rlim_cur);
}

}  // namespace

std::uint64_t leastLimit(std::uint64_t machine, std::uint64_t addressSpace, std::uint64_t group) {
  std::uint64_t least = 0;
  for (const std::uint64_t figure : {machine, addressSpace, group})
    if (figure != 0 && (least == 0 || figure < least)) least = figure;
  return least;
}

void forEachGroupUpwards(const std::string& membership, const std::filesystem::path& root,
                         const std::function<void(const std::filesystem::path&, bool)>& visit) {
  std::istringstream lines(membership);
  std::string line;
  // Lines read "<id>:<controllers>:<path>": id 0 with no controllers is the unified hierarchy.
  while (std::getline(lines, line)) {
    const std::size_t first = line.find(':'),
                      second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string group = line.substr(second + 1);
    while (!group.empty() && group.front() == '/') group.erase(0, 1);
    while (!group.empty() && group.back() == '/') group.pop_back();
    if (group.find("..") != std::string::npos) continue;
    std::stringstream names(controllers);
    std::string name;
    bool memory = false;
    while (std::getline(names, name, ',')) memory = memory || name == "memory";
    const auto upwards = [&](const std::filesystem::path& hierarchy, bool unified) {
      std::string at = group;
      while (true) {
        visit(at.empty() ? hierarchy : hierarchy / at, unified);
        if (at.empty()) return;
        const std::size_t slash = at.rfind('/');
        at.resize(slash == std::string::npos ? 0 : slash);
      }
    };
    if (controllers.empty()) {
      upwards(root, true);
      upwards(root / "unified", true);
    } else if (memory) {
      upwards(root / "memory", false);
    }
  }
}

std::optional<std::uint64_t> groupOomKills(const std::filesystem::path& folder, bool unified) {
  std::ifstream in(folder / (unified ? "memory.events" : "memory.oom_control"));
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "oom_kill") return value;
  return std::nullopt;
}

std::uint64_t groupMemoryLimit(const std::string& membership, const std::filesystem::path& root) {
  std::uint64_t lowest = 0;
  forEachGroupUpwards(membership, root, [&](const std::filesystem::path& folder, bool unified) {
    lowest =
        leastLimit(lowest, memoryLimitIn(folder / (unified ? "memory.max" : "memory.limit_in_bytes")), 0);
  });
  return lowest;
}

std::uint64_t usableMemoryUnder(const std::filesystem::path& membershipFile,
                                const std::filesystem::path& groupRoot) {
  std::ifstream in(membershipFile);
  std::stringstream membership;
  membership << in.rdbuf();
  return leastLimit(machineMemory(), addressSpaceLimit(), groupMemoryLimit(membership.str(), groupRoot));
}

std::uint64_t usableMemory() {
  static const std::uint64_t usable = usableMemoryUnder("/proc/self/cgroup", "/sys/fs/cgroup");
  return usable;
}

std::uint64_t hostRenderMemory() {
  const char* text = std::getenv(kRenderMemoryVariable);
  if (!text || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(text, &end, 10);
  return end && *end == '\0' ? std::uint64_t(bytes) : 0;
}

std::string memoryText(std::uint64_t bytes) {
  std::string text;
  if (bytes >= 1000000000) {
    appendFixed(text, double(bytes) / 1e9, 1);
    return text + " GB";
  }
  const bool large = bytes >= 1000000;
  appendFixed(text, std::ceil(double(bytes) / (large ? 1e6 : 1e3)), 0);
  return text + (large ? " MB" : " kB");
}

}  // namespace nuvrel
