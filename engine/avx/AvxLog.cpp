#include "engine/avx/AvxLog.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "engine/gpu/OpenClDevice.h"
#include "engine/trust/FileReplace.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "platform/avx/AcfText.h"
#include "platform/avx/acf_ids.h"

namespace zelv {

namespace {

// Recursive: writing a line may report a log with several names, in a line of its own.
std::recursive_mutex& logMutex() {
  static std::recursive_mutex m;
  return m;
}

// What the OpenFX plug-in search left out, and why, is told where the user reads of the host's
// events: set before any scan, as the library is loaded.
const bool kCatalogReported = [] {
  nuvrel::setCatalogReport([](const std::string& line) { logAvx("OpenFX plug-in search: " + line); });
  return true;
}();

// So is a file of the program's that was found with another name too and so not written into, or
// a log moved aside: where the log can't take it either, the error output does.
const bool kFilesReported = [] {
  nuvrel::setFileReport([](const std::string& sentence) { logAvxOrSay(sentence); });
  return true;
}();

// So is OpenCL turned off for a variable of its runtime's that names code another user could have
// put there: the render goes on on the CPU.
const bool kOpenClRefusalReported = [] {
  nuvrel::gpu::setOpenClRefusalReport([](const std::string& sentence) { logAvx(sentence); });
  return true;
}();

}  // namespace

std::filesystem::path avxLogPath() { return nuvrel::quenmarkSupportDirectory() / "avx.log"; }

void logAvx(std::string_view text) {
  try {
    std::lock_guard<std::recursive_mutex> lock(logMutex());
    // Only ever the user's own file in a folder no one else controls: the engine may run as root,
    // and a link planted as the log would have it append to, or empty, any file.
    const std::optional<std::filesystem::path> folder = nuvrel::trustedSupportDirectory();
    if (!folder) return;
    nuvrel::appendToFile(*folder / "avx.log", nuvrel::avxLogLine(text), kAvxLogLimit);
  } catch (...) {
  }
}

void logAvxOrSay(std::string_view text) {
  try {
    std::lock_guard<std::recursive_mutex> lock(logMutex());
    std::string why;
    const std::optional<std::filesystem::path> folder = nuvrel::trustedSupportDirectory(&why);
    if (folder)
      nuvrel::appendToAvxLogOrSay(*folder, text);
    else
      nuvrel::sayOnErrorOutput(text, "its folder is refused: " + why);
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
