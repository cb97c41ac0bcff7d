#include "engine/editor/core/RecoveryFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

#include "engine/editor/core/PlatformServices.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/PrintableText.h"
#include "engine/model/Retiming.h"
#include "engine/model/StoredJson.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/trust/StoredFiles.h"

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
  if (line.size() == 21) return line.substr(16) == ".json";
  const char number = line[17];
  return line[16] == '-' && number >= '2' && number < char('1' + kRecoverySlots) &&
         line.substr(18) == ".json";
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
  if (slot <= 0) return hashName(key, "%016llx.json");
  return hashName(key, "%016llx") + "-" + std::to_string(std::min(slot, kRecoverySlots - 1) + 1) + ".json";
}

std::string savedMarkerName(const std::string& key) { return hashName(key, "saved-%016llx.txt"); }

fs::path writeSavedMarker(const fs::path& slot, const std::string& key) {
  const fs::path marker = slot.parent_path() / savedMarkerName(key);
  return replaceFileAlongPath(marker, slot.filename().string() + "\n", nullptr, NewFile::Private)
             ? marker
             : fs::path();
}

// Below the support directory as it stands, trusted or not: a folder that is refused is then named
// with why, where supportDirectory() would only give a path that holds nothing.
fs::path recoveryDirectory() { return quenmarkSupportDirectory() / "Recovery"; }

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

bool writeRecoveryFile(const RecoveryRecord& record, const fs::path& path, std::string* why) {
  const std::string text = recoveryToJson(record);
  if (!makeFolders(path.parent_path(), why)) return false;
  return replaceFileAlongPath(path, text, why, NewFile::Private);
}

bool removeSlot(const fs::path& path, std::string* why) {
  if (path.empty()) return true;
  std::string reason;
  const UniqueFd folder =
      openFolder(path.parent_path(), MissingFolders::Refuse, 0700, &reason, PathTrust::Owners);
  if (!folder) {
    if (errno == ENOENT) return true;
    if (why != nullptr) *why = reason;
    return false;
  }
  const std::string name = path.filename().string();
  if (!removeTreeAt(folder.get(), name)) {
    if (why != nullptr) *why = std::strerror(errno);
    return false;
  }
  removeTreeAt(folder.get(), name + ".tmp");
  // What writers of the slot that died left beside it, never the file of one still writing
  // (another editor of the same effect may be writing the slot now).
  removeLeftoverTempFilesOf(path);
  return true;
}

void removeWithTemp(const fs::path& path) { removeSlot(path); }

namespace {

// The slots are files: a folder in the Recovery folder is one a user or another program put there,
// and the sweep goes only so deep into those of the user's own.
constexpr int kSweptFolderDepth = 8;

fs::file_time_type lastChanged(const struct stat& st) {
  return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec)) +
                                           std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// Removes from the folder open as `folderFd` what is the user's own and older than the maximum age:
// a file, link or other entry goes; a folder of the user's own is swept in turn and goes once it is
// empty, when it was old itself. Another user's entry is theirs, whatever its age: it is neither
// removed nor entered, and a folder holding one stays. So is one a start moved aside, unread and
// unchanged: its age is what it had before it was moved.
void sweepOldEntries(int folderFd, fs::file_time_type now, int depth) {
  std::vector<std::string> names;
  folderNames(folderFd, names);
  for (const std::string& name : names) {
    struct stat st;
    if (isMovedAsideName(name) || ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_uid != ::geteuid())
      continue;
    const bool old = now - lastChanged(st) > kRecoveryMaxAge;
    if (!S_ISDIR(st.st_mode)) {
      if (old) ::unlinkat(folderFd, name.c_str(), 0);
      continue;
    }
    if (depth >= kSweptFolderDepth) continue;
    // Entered only as the folder that was looked at: never through a link put in its place.
    const UniqueFd inside(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat open;
    if (!inside || ::fstat(inside.get(), &open) != 0 || open.st_dev != st.st_dev || open.st_ino != st.st_ino)
      continue;
    sweepOldEntries(inside.get(), now, depth + 1);
    if (old) ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);  // stays while anything is left in it
  }
}

}  // namespace

void removeOldRecoveryFiles(const fs::path& dir, fs::file_time_type now) {
  // Through the folder the walk reached, and only one that passes the trust rule: what stands in
  // another user's folder is theirs, whatever its age.
  const UniqueFd folder = openFolder(dir, MissingFolders::Refuse, 0700, nullptr, PathTrust::Owners);
  if (folder) sweepOldEntries(folder.get(), now, 0);
}

void consumeSavedMarker(const fs::path& dir, const std::string& key) {
  const fs::path marker = dir / savedMarkerName(key);
  // Read as a record is: the marker decides which record goes.
  std::string text;
  if (!readRecoveryFile(marker, text)) return;
  const std::string line = text.substr(0, text.find('\n'));
  if (isSlotFileName(line)) removeWithTemp(dir / line);
  removeWithTemp(marker);
}

namespace {

// Whether anything stands at the slot's name in a folder that is not read (a link counts as itself).
bool standsThere(const fs::path& slot) {
  const UniqueFd folder = openFolder(slot.parent_path(), MissingFolders::Refuse, 0700, nullptr);
  struct stat st;
  return folder && ::fstatat(folder.get(), slot.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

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

// The slots of `key` found in a folder that can't be used, listed as unread; the folder's reason is
// said once, above them.
RecoveryScan refusedFolderScan(const fs::path (&slots)[kRecoverySlots], std::string problem) {
  RecoveryScan scan;
  for (const fs::path& slot : slots)
    if (standsThere(slot))
      scan.unreadable.push_back({slot, "the folder it is in can't be used, as said above", {}});
  scan.folderProblem = std::move(problem);
  return scan;
}

}  // namespace

RecoveryScan scanRecoverySlots(const fs::path& dir, const std::string& key, const Graph& opened,
                               int frameCount) {
  fs::path slots[kRecoverySlots];
  for (int slot = 0; slot < kRecoverySlots; ++slot) slots[slot] = dir / keyFileName(key, slot);
  {
    // Judged once for all its slots: a folder that is refused or can't be reached holds nothing
    // this session may read or write, and a slot is not "unreadable" for the folder's reason
    // unless it is there at all.
    std::string why;
    const UniqueFd folder = openFolder(dir, MissingFolders::Refuse, 0700, &why, PathTrust::Owners);
    if (!folder && errno != ENOENT) {
      // The rule's own sentence names the folder at fault; the walk's would name the path twice.
      const std::optional<std::string> refused = pathTrustProblem(dir);
      return refusedFolderScan(slots, refused ? *refused : why);
    }
  }
  RecoveryScan scan;
  std::optional<fs::file_time_type> offeredTime;
  int offeredSlot = -1;
  bool taken[kRecoverySlots] = {};
  for (int slot = 0; slot < kRecoverySlots; ++slot) {
    std::string reason;
    std::optional<RecoveryRecord> record = readSlot(slots[slot], reason);
    if (!reason.empty()) {
      // The file is named for this key: it is this effect's, whatever is left of it.
      scan.unreadable.push_back({slots[slot], reason, {}});
      taken[slot] = true;
      continue;
    }
    if (!record) continue;
    // Another effect's record under this one's name is not this session's to offer, nor to write over.
    if (record->key != key) {
      taken[slot] = true;
      continue;
    }
    retimeKeys(record->graph, std::max(frameCount, 1));
    if (record->graph.sameAs(opened)) {
      removeWithTemp(slots[slot]);
      continue;
    }
    const std::optional<fs::file_time_type> time = modifiedAt(slots[slot]);
    // Checked as every stored graph is: restored, a graph the model refuses would be saved into
    // the effect, which would then not open. A slot that can be restored goes first.
    std::string refusal = record->refusal;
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
  for (int slot = 0; slot < kRecoverySlots && scan.recoveryPath.empty(); ++slot)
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

namespace {

// A reason is a sentence the program made, but it may name a path and quote what a record held:
// a banner shows it as one short line, however long the parts it was made of. Its parts are shown
// already (a backslash in them doubled once), and the banner's own sentence ends it.
std::string shownReason(const std::string& reason) {
  return printableLine(withoutFullStop(reason), kPathQuoteBytes);
}

}  // namespace

std::string recoveryBannerText(const RecoveryRecord& record, const std::string& refusal) {
  // Counted in the graph itself: the record's own count is only what its writer said.
  const int count = effectNodeCount(record.graph);
  const std::string nodes = std::to_string(count) + (count == 1 ? " node" : " nodes");
  const std::string refused = " This autosave can't be restored: " + shownReason(refusal) + ".";
  if (!record.okAt.empty()) {
    return "On " + excerptText(record.okAt) + " OK saved " + nodes +
           " into this effect, but it doesn't have them now: Media Composer may not have kept them (or the "
           "effect "
           "was undone or replaced since)." +
           (refusal.empty() ? " Restore brings them back; press OK to keep them." : refused);
  }
  return "Zelvo closed unexpectedly while this effect was being edited (" +
         (record.time.empty() ? std::string("time unknown") : excerptText(record.time)) + ", " + nodes +
         ")." + (refusal.empty() ? "" : refused);
}

std::string unreadableBannerText(const UnreadableSlot& slot) {
  std::string text = "An autosave of this effect can't be read, so it can't be restored: " +
                     shownReason(plainReaderReason(slot.reason)) + " (" +
                     printablePath(slot.path.filename()) + ").";
  return text + discardFailureText(slot.discardFailure);
}

std::string discardFailureText(const std::string& failure) {
  return failure.empty() ? std::string() : " Discard couldn't delete it: " + shownReason(failure) + ".";
}

std::string autosaveProblemText(const std::string& problem, const std::string& lastWritten) {
  return "Your changes are not being autosaved: " + shownReason(problem) +
         ". If Zelvo closes unexpectedly, what you changed since " +
         (lastWritten.empty() ? std::string("the window opened") : excerptText(lastWritten)) + " is lost.";
}

std::string noFreeSlotText() {
  return "every autosave place of this effect holds an autosave that is offered or can't be read; "
         "Discard one to make room";
}

bool RecoveryWriter::busy() const {
  return task_.valid() && task_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool RecoveryWriter::start(std::string key, HistoryGraphPtr state, fs::path path) {
  if (busy() || !state) return false;
  task_ = std::async(std::launch::async, [key = std::move(key), state = std::move(state),
                                          path = std::move(path), first = onWriterThread]() mutable {
    if (first) first();
    const RecoveryRecord record = makeRecoveryRecord(std::move(key), state->graph(), false);
    state.reset();
    std::string why;
    if (writeRecoveryFile(record, path, &why)) return std::string();
    return why.empty() ? std::string("it couldn't be written") : why;
  });
  return true;
}

void RecoveryWriter::wait() {
  if (task_.valid()) task_.wait();
}

std::optional<std::string> RecoveryWriter::takeOutcome() {
  if (!task_.valid() || busy()) return std::nullopt;
  return task_.get();
}

}  // namespace nuvrel::editor
