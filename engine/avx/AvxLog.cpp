#include "engine/avx/AvxLog.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "engine/model/SupportDirectory.h"
#include "platform/avx/AcfText.h"
#include "platform/avx/acf_ids.h"

namespace zelv {

namespace {

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

// Appending unless the file has grown past the limit or cannot be measured; then it starts over.
std::ios::openmode openModeFor(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return std::ios::app;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kAvxLogLimit) return std::ios::trunc;
  return std::ios::app;
}

std::string localTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) == 0) return std::string();
  return stamp;
}

}  // namespace

std::filesystem::path avxLogPath() { return nuvrel::quenmarkSupportDirectory() / "avx.log"; }

void logAvx(std::string_view text) {
  try {
    std::lock_guard<std::mutex> lock(logMutex());
    const std::filesystem::path path = avxLogPath();
    std::ofstream out(path, std::ios::binary | std::ios::out | openModeFor(path));
    if (!out) return;
    std::string line = localTimeStamp();
    line += "  ";
    line.append(text);
    line += '\n';
    out.write(line.data(), std::streamsize(line.size()));
  } catch (...) {
  }
}

void logAvxChange(std::string_view topic, std::string_view text) {
  struct Topic {
    std::string last;
    std::int32_t count = 0;
  };
  static std::mutex mutex;
  static std::map<std::string, Topic, std::less<>> topics;
  try {
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto found = topics.find(topic);
      if (found == topics.end()) found = topics.emplace(std::string(topic), Topic{}).first;
      Topic& entry = found->second;
      if (entry.count > 0 && (entry.last == text || entry.count >= 300)) return;
      entry.last.assign(text);
      ++entry.count;
    }
    std::string line(topic);
    line += ": ";
    line.append(text);
    logAvx(line);
  } catch (...) {
  }
}

bool firstSeen(std::string_view topic, std::string_view key) {
  static std::mutex mutex;
  static std::map<std::string, std::set<std::string, std::less<>>, std::less<>> seen;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = seen.find(topic);
  if (found == seen.end())
    found = seen.emplace(std::string(topic), std::set<std::string, std::less<>>{}).first;
  std::set<std::string, std::less<>>& keys = found->second;
  if (keys.size() >= 64) return false;
  return keys.emplace(key).second;
}

std::string describeUid(const acfUID& uid) {
  if (uid == AVXATTR_Effect_Realtime) return "Realtime";
  return acf::uidText(uid);
}

}  // namespace zelv
