// Lost-save diagnostics: when Media Composer renders a graph the open editor wrote (a live save)
// or the graph saved with OK, the log says so; a save with OK that no render picks up within ten
// minutes is logged as not rendered.

#include <cstdio>
#include <list>
#include <mutex>
#include <utility>

#include "engine/avx/AvxLog.h"
#include "engine/avx/StableHash.h"

namespace zelv {

namespace {

using Clock = DiagnosticClock;

// What the open editor window has written, shared between the window's calls and the renders under
// `mutex`. `reported` limits the log to one line for each opening of the window.
struct LivePushes {
  std::mutex mutex;
  bool windowOpen = false;
  bool reported = false;
  std::list<std::pair<std::uint64_t, std::size_t>> pushes;  // (hash, length), oldest first
  Clock::time_point openedAt{};
};

// The latest save with OK that no render has matched yet. There is one slot: a newer save replaces
// the older one, and `files` are deleted once the save is seen rendering.
struct PendingSave {
  std::mutex mutex;
  bool pending = false;
  std::uint64_t hash = 0;
  std::size_t length = 0;
  Clock::time_point savedAt{};
  std::vector<std::filesystem::path> files;
};

LivePushes& livePushes() {
  static LivePushes state;
  return state;
}

PendingSave& pendingSave() {
  static PendingSave state;
  return state;
}

std::uint64_t blobHash(std::string_view blob) { return nuvrel::stableHash(blob, nuvrel::kFnvOffsetBasis); }

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A cheap filter ahead of hashing: a graph whose length matches no push cannot be one of them. The
// caller must hold the state's mutex.
bool pushedLengthMatches(LivePushes& state, std::size_t length) {
  for (const auto& push : state.pushes)
    if (push.second == length) return true;
  return false;
}

void checkLivePushes(std::string_view blob, Clock::time_point now) {
  LivePushes& state = livePushes();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.windowOpen || state.reported || !pushedLengthMatches(state, blob.size())) return;
  }
  // Hashed without the lock, so a large graph does not hold up the window's calls.
  const std::uint64_t hash = blobHash(blob);
  double seconds = 0;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Checked again because the window may have closed, or another render may have reported, while
    // the lock was free.
    if (!state.windowOpen || state.reported) return;
    bool hit = false;
    for (const auto& push : state.pushes) hit = hit || push.first == hash;
    if (!hit) return;
    state.reported = true;
    seconds = secondsBetween(state.openedAt, now);
  }
  char line[160];
  std::snprintf(
      line, sizeof line,
      "render: Media Composer renders a graph the open Zelvo window wrote %.0f s after it opened (live "
      "saves reach it before OK)",
      seconds);
  logAvx(line);
}

void checkPendingSave(std::string_view blob, Clock::time_point now) {
  PendingSave& state = pendingSave();
  std::unique_lock<std::mutex> lock(state.mutex);
  if (!state.pending) return;
  // The age is looked at only when some render arrives, so the message can come later than ten
  // minutes, and without renders not at all. The files stay on disk in this case.
  if (now - state.savedAt > std::chrono::seconds(600)) {
    state.pending = false;
    logAvx("render: the graph saved with OK 10 minutes ago was not rendered since (other effects were)");
    return;
  }
  // Another length means another graph; the save stays pending and no hash is computed.
  if (blob.size() != state.length) return;
  const std::uint64_t expected = state.hash;
  lock.unlock();
  const std::uint64_t hash = blobHash(blob);
  if (hash != expected) return;
  lock.lock();
  // A newer save may have taken the slot during hashing. Its hash differs, so it is left pending
  // for its own render.
  if (!state.pending || state.hash != expected) return;
  state.pending = false;
  // Taken out under the lock so that deleting the files and writing the log happen after it is
  // released.
  std::vector<std::filesystem::path> files = std::move(state.files);
  state.files.clear();
  const double seconds = secondsBetween(state.savedAt, now);
  lock.unlock();
  for (const std::filesystem::path& file : files) {
    // With an error code passed in, a file that is already gone or cannot be deleted does not
    // throw, and the remaining files are still tried.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  char line[128];
  std::snprintf(line, sizeof line,
                "render: Media Composer renders the graph saved with OK %.1f s ago (autosave dropped)",
                seconds);
  logAvx(line);
}

}  // namespace

void noteWindowOpenAt(bool open, Clock::time_point now) {
  LivePushes& state = livePushes();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.windowOpen = open;
  // Emptied on opening and on closing, so pushes from one window are not credited to the next.
  state.pushes.clear();
  if (open) {
    state.reported = false;
    state.openedAt = now;
  }
}

void noteWindowOpen(bool open) { noteWindowOpenAt(open, Clock::now()); }

void notePushed(std::string_view blob) {
  const std::uint64_t hash = blobHash(blob);
  LivePushes& state = livePushes();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Keeps the eight newest pushes; a ninth drops the oldest, and a render of that one is no longer
  // recognised.
  if (state.pushes.size() >= 8) state.pushes.pop_front();
  state.pushes.emplace_back(hash, blob.size());
}

void noteSavedAt(std::string_view blob, std::vector<std::filesystem::path> files, Clock::time_point now) {
  const std::uint64_t hash = blobHash(blob);
  PendingSave& state = pendingSave();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.pending = true;
  state.files = std::move(files);
  state.hash = hash;
  state.length = blob.size();
  state.savedAt = now;
}

void noteSaved(std::string_view blob, std::vector<std::filesystem::path> files) {
  noteSavedAt(blob, std::move(files), Clock::now());
}

void noteRenderedAt(std::string_view blob, Clock::time_point now) {
  // These checks only feed the log and tidy up files, so nothing they throw may reach the render
  // that called them.
  try {
    checkLivePushes(blob, now);
    checkPendingSave(blob, now);
  } catch (...) {
  }
}

void noteRendered(std::string_view blob) { noteRenderedAt(blob, Clock::now()); }

}  // namespace zelv
