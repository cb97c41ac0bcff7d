#pragma once

// The process-wide trail object and the per-thread state behind the recording functions of
// CrashTrail.h. Private to the crash trail's sources and its tests.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/TrailLayout.h"

namespace nuvrel::crashtrail {

// One plug-in action on a thread's stack.
struct Frame {
  std::string pluginId;
  std::string text;
  std::string action;
};

struct ThreadTrail {
  std::uint32_t number = 0;  // 0 until the thread first records something
  std::int32_t slot = -1;    // -1 while the thread has no slot in the file
  std::uint32_t attempts = 0;
  std::vector<Frame> frames;  // innermost last

  ThreadTrail() = default;
  ThreadTrail(const ThreadTrail&) = delete;
  ThreadTrail& operator=(const ThreadTrail&) = delete;
  ~ThreadTrail();  // gives the slot back when the thread ends
};

class Trail {
 public:
  // The process's trail, started on the first call and never destroyed.
  static Trail& get();

  // Its destructor runs among the exit-time destructors: it takes the crash handlers away and
  // marks the file as closed cleanly, which tells the next session that nothing crashed.
  struct Closer {
    ~Closer();
  };

  // Collects the trails of dead sessions in `folder` into the crash list and `collected`.
  // Callers hold `mutex` unless the trail is still being built.
  void collectCrashes(const std::filesystem::path& folder);

  Layout* layout = nullptr;  // the mapped file, a heap copy, or null
  bool mapped = false;
  std::mutex mutex;  // slot assignment and release, the versions record, `collected`
  std::atomic<std::uint64_t> noteSeq{0};
  std::atomic<std::uint32_t> nextThreadNumber{1};
  std::filesystem::path versionsPath;
  std::set<std::string> notedVersions;
  std::vector<Crash> collected;
  std::atomic<bool> collectedPending{false};

 private:
  Trail();
  void mapTrailFile(const std::filesystem::path& folder);
};

// Set as the first step of the trail's construction.
extern std::atomic<Trail*> g_trail;
// Published once the header is written; the signal handler reads only this.
extern std::atomic<Layout*> g_layout;

// The calling thread's trail state, with a number and, when one is free, a slot.
ThreadTrail& thisThread(Trail& trail);

// Copies the thread's innermost action into its slot.
void writeSlot(Trail& trail, ThreadTrail& thread);

// A thread's name in the trail: "t" and its number.
std::string threadLabel(std::uint32_t number);

// The support directory's file names for the trail of process `pid`.
std::string trailFileName(std::int64_t pid, const char* extension);

}  // namespace nuvrel::crashtrail
