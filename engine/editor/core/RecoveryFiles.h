#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/editor/core/History.h"
#include "engine/model/Graph.h"
#include "engine/model/RecoveryRecord.h"

namespace nuvrel::editor {

// The files that let an editing session outlive a crash of the host. Per session key there are
// a few slot files; a session writes into one that is neither offered back nor holds something
// that does not read, so an offer survives until the user answers it, and whatever is left of a
// record is never written over.

// Slot files per session key: the offered one, one to write, and room for those that do not read.
inline constexpr int kRecoverySlots = 8;

// Recovery files this much older than now are removed when an editor opens.
inline constexpr std::chrono::seconds kRecoveryMaxAge{30 * 24 * 3600};

// FNV-1a over the text with the recovery files' own start value.
std::uint64_t recoveryHash(std::string_view text);
// "%016llx.json" for slot 0, "%016llx-2.json" for slot 1 and so on up to "%016llx-8.json", of the
// key's hash.
std::string keyFileName(const std::string& key, int slot);
// "saved-%016llx.txt" of the key's hash.
std::string savedMarkerName(const std::string& key);

// Writes the saved marker of `key` beside the slot file `slot`, naming it; the marker's path, or
// an empty path when it could not be written.
std::filesystem::path writeSavedMarker(const std::filesystem::path& slot, const std::string& key);

// The support directory's "Recovery" folder (not created or judged here: the readers and writers of
// its files judge it as they walk to them).
std::filesystem::path recoveryDirectory();

// The local time as "%Y-%m-%d %H:%M".
std::string localTimeText(std::time_t when = std::time(nullptr));
// Effect nodes in the graph: what the banner counts.
int effectNodeCount(const Graph& graph);

// Writes the record as a whole new file that replaces `path` in one rename, so a crash at any
// moment leaves the previous complete file or the new one, and two writers of one slot never
// interleave. Creates the folder. False, with the reason in `why`, when it could not.
bool writeRecoveryFile(const RecoveryRecord& record, const std::filesystem::path& path,
                       std::string* why = nullptr);

// Removes the slot `path`, whatever stands there (a folder with all it holds, a link itself), and
// what writers of it that died left beside it, never the file of a writer still at work; all
// through the folder as the walk reaches it. True when nothing of the slot is left (also when there
// was none); false with the reason in `why` otherwise.
bool removeSlot(const std::filesystem::path& path, std::string* why = nullptr);
// removeSlot with errors ignored, for slots that are no longer needed.
void removeWithTemp(const std::filesystem::path& path);

// Removes every file of the user's own in `dir` last changed more than the maximum age before
// `now`, but those a start moved aside (see isMovedAsideName); a folder of the user's own there is
// swept likewise and goes once empty, when it is that old itself. Nothing of another user's is
// removed or entered, nor a folder that holds it.
void removeOldRecoveryFiles(const std::filesystem::path& dir, std::filesystem::file_time_type now);

// The marker an OK save left for the state it wrote: removes the slot it names, then the marker.
void consumeSavedMarker(const std::filesystem::path& dir, const std::string& key);

// A slot file of this session's key that does not read as a record: what may be left of work,
// shown with why it cannot be restored, and never written over.
struct UnreadableSlot {
  std::filesystem::path path;
  std::string reason;
  std::string discardFailure;  // why Discard could not delete it; empty until it failed
};

// What an opening finds: the newest slot of its key worth offering, and where to write.
struct RecoveryScan {
  std::optional<RecoveryRecord> offer;
  std::string refusal;                // why the offer cannot be restored; empty when it can
  std::filesystem::path offeredPath;  // empty without an offer
  std::vector<UnreadableSlot> unreadable;
  std::filesystem::path recoveryPath;  // a slot neither offered nor unreadable; empty: none is free
  std::string folderProblem;           // why the folder can't be used; empty when it can
};
// Reads every slot of `key`. A slot that holds the opened graph (once retimed to the clip's
// `frameCount`) is useless and removed; a slot that does not read is listed with the reason and
// kept, and one that holds another key's record is kept unlisted. A slot whose graph breaks a rule of the
// graph model is offered only when no other can be, with the rule. A folder that can't be used (refused by
// the trust rule, or unreachable) is read for nothing: the slots that stand in it are listed with its reason,
// and none is free.
RecoveryScan scanRecoverySlots(const std::filesystem::path& dir, const std::string& key, const Graph& opened,
                               int frameCount);

// One recovery write at a time on a thread of its own, which touches nothing but its own copies and
// the history state it was given (never changed once made).
class RecoveryWriter {
 public:
  RecoveryWriter() = default;
  ~RecoveryWriter() { wait(); }
  RecoveryWriter(const RecoveryWriter&) = delete;
  RecoveryWriter& operator=(const RecoveryWriter&) = delete;

  // A write is still running (asked without waiting).
  bool busy() const;
  // Starts writing the record of `state` for `key`, made on the writer's thread; false (and nothing
  // started) while the previous write runs.
  bool start(std::string key, HistoryGraphPtr state, std::filesystem::path path);
  void wait();
  // How the last write ended, once, when it has: empty when the record was written, else why not.
  // Nothing while a write runs or when no write ended since the last answer.
  std::optional<std::string> takeOutcome();

  // Run first on the writer's thread: lets a test hold a write until the UI has edited on.
  std::function<void()> onWriterThread;

 private:
  std::future<std::string> task_;
};

// The editor's recovery and live-save state.
struct RecoveryState {
  std::filesystem::path recoveryPath;      // this session's slot; empty: the session has no recovery
  std::filesystem::path offeredPath;       // the slot whose record the banner offers
  std::uint64_t recoveryWrittenAt = 0;     // the history's change count at the last write
  double lastRecoveryWrite = -1e9;         // steady-clock seconds of the last attempt
  std::optional<RecoveryRecord> offer;     // what the banner offers back
  std::string offerRefusal;                // why the offer cannot be restored; empty when it can
  std::vector<UnreadableSlot> unreadable;  // shown with Discard until discarded
  std::string offerDiscardFailure;         // why Discard could not delete the offered slot
  std::string autosaveProblem;             // why the session's autosaves are not kept; empty when they are
  std::string lastAutosaveAt;              // local time of the last autosave written
  bool keepRecoveryFiles = false;          // the end of the window kept the slot
  int uncaughtAtStart = std::uncaught_exceptions();
  std::uint64_t liveSavedAt = 0;
  double lastLiveSave = -1e9;
  // The last record or live save holds a graph the history had not taken (written while the user
  // was busy), and when the busy editor last looked for one.
  bool recordAhead = false;
  bool liveAhead = false;
  double lastBusyLook = -1e9;
  double liveSaveInterval = 10.0;
  RecoveryWriter writer;  // last: destroying it waits for a running write
};

// A record of `graph` for `key` written now; `okNow` notes that OK wrote (or tried to write) it.
RecoveryRecord makeRecoveryRecord(std::string key, Graph graph, bool okNow);

// The recovery banner's sentence for an offered record, and why it cannot be restored when given.
std::string recoveryBannerText(const RecoveryRecord& record, const std::string& refusal = {});
// The banner's sentence for a slot that does not read.
std::string unreadableBannerText(const UnreadableSlot& slot);
// The sentence added to a record's when Discard could not delete it; empty without a failure.
std::string discardFailureText(const std::string& failure);
// The banner's line while the session's autosaves are not kept: why, and since when the changes
// are at stake (`lastWritten`, the time of the last autosave, empty when there was none).
std::string autosaveProblemText(const std::string& problem, const std::string& lastWritten);
// Why a session has no slot of its own when every slot holds something it must not write over.
std::string noFreeSlotText();

}  // namespace nuvrel::editor
