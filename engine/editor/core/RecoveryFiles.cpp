#include "engine/editor/core/RecoveryFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <system_error>

#include "engine/editor/core/PlatformServices.h"
#include "engine/model/FileReplace.h"
#include "engine/model/FolderReach.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/PrintableText.h"
#include "engine/model/Retiming.h"

namespace nuvrel::editor {

namespace fs = std::filesystem;

namespace {

std::string hashName(const std::string& key, const char* format) {
  char name[40];
  std::snprintf(name, sizeof name, format, static_cast<unsigned long long>(recoveryHash(key)));
  return name;
}

bool isHexDigits(std::string_view text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A marker's line names a slot file of this folder and nothing else.
bool isSlotFileName(const std::string& line) {
  if (line.size() != 21 && line.size() != 23) return false;
  if (!isHexDigits(std::string_view(line).substr(0, 16))) return false;
  return line.substr(16) == (line.size() == 21 ? ".json" : "-2.json");
}

std::optional<fs::file_time_type> modifiedAt(const fs::path& path) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}

}  // namespace

std::uint64_t recoveryHash(std::string_view text) {
  std::uint64_t h = 0x14650fb0739d0383ull;
  for (unsigned char byte : text) h = (h ^ byte) * 0x100000001b3ull;
  return h;
}

std::string keyFileName(const std::string& key, int slot) {
  return hashName(key, slot == 0 ? "%016llx.json" : "%016llx-2.json");
}

std::string savedMarkerName(const std::string& key) { return hashName(key, "saved-%016llx.txt"); }

fs::path writeSavedMarker(const fs::path& slot, const std::string& key) {
  const fs::path marker = slot.parent_path() / savedMarkerName(key);
  return replaceFileAlongPath(marker, slot.filename().string() + "\n", nullptr, NewFile::Private)
             ? marker
             : fs::path();
}

fs::path recoveryDirectory() { return supportDirectory() / "Recovery"; }

std::string localTimeText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return {};
  return text;
}

int effectNodeCount(const Graph& graph) {
  int count = 0;
  for (const Node& node : graph.nodes)
    if (node.kind != NodeKind::Input && node.kind != NodeKind::Output) ++count;
  return count;
}

bool writeRecoveryFile(const RecoveryRecord& record, const fs::path& path) {
  const std::string text = recoveryToJson(record);
  makeFolders(path.parent_path());
  return replaceFileAlongPath(path, text, nullptr, NewFile::Private);
}

void removeWithTemp(const fs::path& path) {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove(path, ignored);
  fs::path plainTemp = path;
  plainTemp += ".tmp";
  fs::remove(plainTemp, ignored);
  // What writers of the slot that died left beside it, never the file of one still writing
  // (another editor of the same effect may be writing the slot now).
  removeLeftoverTempFilesOf(path);
}

void removeOldRecoveryFiles(const fs::path& dir, fs::file_time_type now) {
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::optional<fs::file_time_type> modified = modifiedAt(it->path());
    std::error_code ignored;
    if (modified && now - *modified > kRecoveryMaxAge) fs::remove_all(it->path(), ignored);
  }
}

void consumeSavedMarker(const fs::path& dir, const std::string& key) {
  const fs::path marker = dir / savedMarkerName(key);
  // Read as a record is: the marker decides which record goes.
  std::string text;
  if (!readRecoveryFile(marker, text)) return;
  const std::string line = text.substr(0, text.find('\n'));
  if (isSlotFileName(line)) removeWithTemp(dir / line);
  std::error_code ignored;
  fs::remove(marker, ignored);
}

namespace {

// One slot's record, or nothing with the reason in `reason` (empty when the slot is empty).
std::optional<RecoveryRecord> readSlot(const fs::path& slot, std::string& reason) {
  std::string text, error;
  if (!readRecoveryFile(slot, text, &error)) {
    // An empty slot is no record; anything else standing there is this effect's, unread.
    if (errno != ENOENT) reason = error;
    return std::nullopt;
  }
  std::optional<RecoveryRecord> record = recoveryFromJson(text, &error);
  if (!record) reason = error.empty() ? "it does not read as an autosave" : error;
  return record;
}

}  // namespace

RecoveryScan scanRecoverySlots(const fs::path& dir, const std::string& key, const Graph& opened,
                               int frameCount) {
  const fs::path slots[2] = {dir / keyFileName(key, 0), dir / keyFileName(key, 1)};
  RecoveryScan scan;
  std::optional<fs::file_time_type> offeredTime;
  int offeredSlot = -1;
  bool taken[2] = {false, false};
  for (int slot = 0; slot < 2; ++slot) {
    std::string reason;
    std::optional<RecoveryRecord> record = readSlot(slots[slot], reason);
    if (!reason.empty()) {
      // The file is named for this key: it is this effect's, whatever is left of it.
      scan.unreadable.push_back({slots[slot], reason});
      taken[slot] = true;
    }
    if (!record || record->key != key) continue;
    retimeKeys(record->graph, std::max(frameCount, 1));
    if (record->graph.sameAs(opened)) {
      removeWithTemp(slots[slot]);
      continue;
    }
    const std::optional<fs::file_time_type> time = modifiedAt(slots[slot]);
    // Checked as every stored graph is: restored, a graph the model refuses would be saved into
    // the effect, which would then not open. A slot that can be restored goes first.
    std::string refusal = brokenGraphRule(record->graph);
    const bool newer = time && (!offeredTime || *time > *offeredTime);
    const bool better = refusal.empty() != scan.refusal.empty() ? refusal.empty() : newer;
    if (!scan.offer || better) {
      scan.offer = std::move(record);
      scan.refusal = std::move(refusal);
      offeredTime = time;
      offeredSlot = slot;
    }
  }
  if (offeredSlot >= 0) {
    scan.offeredPath = slots[offeredSlot];
    taken[offeredSlot] = true;
  }
  for (int slot = 0; slot < 2 && scan.recoveryPath.empty(); ++slot)
    if (!taken[slot]) scan.recoveryPath = slots[slot];
  return scan;
}

RecoveryRecord makeRecoveryRecord(std::string key, Graph graph, bool okNow) {
  RecoveryRecord record;
  record.key = std::move(key);
  record.time = localTimeText();
  if (okNow) record.okAt = record.time;
  record.nodes = effectNodeCount(graph);
  record.graph = std::move(graph);
  return record;
}

std::string recoveryBannerText(const RecoveryRecord& record, const std::string& refusal) {
  // Counted in the graph itself: the record's own count is only what its writer said.
  const int count = effectNodeCount(record.graph);
  const std::string nodes = std::to_string(count) + (count == 1 ? " node" : " nodes");
  const std::string refused = " This autosave can't be restored: " + refusal + ".";
  if (!record.okAt.empty()) {
    return "On " + printableText(record.okAt) + " OK saved " + nodes +
           " into this effect, but it doesn't have them now: Media Composer may not have kept them (or the "
           "effect "
           "was undone or replaced since)." +
           (refusal.empty() ? " Restore brings them back; press OK to keep them." : refused);
  }
  return "Zelvo closed unexpectedly while this effect was being edited (" +
         (record.time.empty() ? std::string("time unknown") : printableText(record.time)) + ", " + nodes +
         ")." + (refusal.empty() ? "" : refused);
}

std::string unreadableBannerText(const UnreadableSlot& slot) {
  return "An autosave of this effect can't be read, so it can't be restored: " + printableText(slot.reason) +
         " (" + printableText(slot.path.filename().string()) + ").";
}

bool RecoveryWriter::busy() const {
  return task_.valid() && task_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool RecoveryWriter::start(RecoveryRecord record, fs::path path) {
  if (busy()) return false;
  task_ = std::async(std::launch::async, [record = std::move(record), path = std::move(path)] {
    writeRecoveryFile(record, path);
  });
  return true;
}

void RecoveryWriter::wait() {
  if (task_.valid()) task_.wait();
}

}  // namespace nuvrel::editor
