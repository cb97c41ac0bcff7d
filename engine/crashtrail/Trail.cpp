#include "engine/crashtrail/Trail.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/crashtrail/SignalHandlers.h"
#include "engine/crashtrail/VersionRecord.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/SupportDirectory.h"

namespace nuvrel::crashtrail {

std::atomic<Trail*> g_trail{nullptr};
std::atomic<Layout*> g_layout{nullptr};

namespace {

thread_local ThreadTrail t_thread;

Slot* ownSlot(const Trail& trail, const ThreadTrail& thread) {
  if (trail.layout == nullptr || thread.slot < 0) return nullptr;
  return &trail.layout->slots[thread.slot];
}

// A fault mark stays only until the thread records anything again: the thread survived it.
void clearFaultMark(Slot& slot) {
  if (slot.faultSeq != 0) {
    slot.faultSeq = 0;
    slot.signal = 0;
  }
}

// The number goes in before the text: a crash that cuts the text short still leaves the entry
// in its place in time.
Entry& nextEntry(Trail& trail, Slot& slot) {
  Entry& entry = slot.notes[slot.nextNote & (kNoteCount - 1)];
  entry.seq = trail.noteSeq.fetch_add(1) + 1;
  slot.nextNote = (slot.nextNote + 1) & (kNoteCount - 1);
  return entry;
}

}  // namespace

std::string threadLabel(std::uint32_t number) {
  std::string label = "t";
  label += std::to_string(number);  // appended, not concatenated: GCC 12 warns falsely on "t" + text
  return label;
}

std::string trailFileName(std::int64_t pid, const char* extension) {
  return "crash-trail-" + std::to_string(pid) + extension;
}

const char* shortAction(const char* action) {
  if (action == nullptr) return "";
  if (std::strncmp(action, "OfxImageEffectAction", 20) == 0) return action + 20;
  if (std::strncmp(action, "OfxAction", 9) == 0) return action + 9;
  return action;
}

void writeFreshHeader(Layout& layout, std::int64_t pid, std::int64_t startTime) {
  std::memcpy(layout.magic, kMagic3, sizeof layout.magic);
  layout.slotCount = kSlotCount;
  layout.noteCount = kNoteCount;
  layout.pid = pid;
  layout.startTime = startTime;
}

Trail& Trail::get() {
  static Trail* const trail = new Trail();
  static Closer closer;
  return *trail;
}

namespace {

std::atomic<bool> g_noTrail{false};

}  // namespace

void keepNoTrail() { g_noTrail.store(true); }

Trail::Trail() {
  g_trail.store(this);
  // Nothing that goes wrong here may stop the caller's plug-in action: the trail then records
  // in memory only.
  // A support folder that another user controls is left alone: nothing of it is read or written.
  try {
    if (const std::optional<std::filesystem::path> folder =
            g_noTrail.load() ? std::nullopt : trustedSupportDirectory()) {
      // Earlier sessions first: this session's own file does not exist yet.
      collectCrashes(*folder);
      mapTrailFile(*folder);
      if (mapped) writeFirstVersionLine(*this, *folder);
    }
  } catch (...) {
  }
  if (layout == nullptr) {
    void* memory = ::operator new(sizeof(Layout), std::nothrow);
    if (memory != nullptr) {
      std::memset(memory, 0, sizeof(Layout));
      layout = static_cast<Layout*>(memory);
      writeFreshHeader(*layout, ::getpid(), std::time(nullptr));
    }
  }
  g_layout.exchange(layout);
  if (mapped && std::getenv("ZELV_NO_CRASH_HANDLER") == nullptr) installCrashHandlers(*layout);
}

// The file is made whole under a temporary name and renamed into place with its header complete:
// a half-made file under the final name would read as unreadable and be removed by another
// session collecting at the same moment. It is made exclusively, never through a link; from then
// on it is written live through its mapping, so it is never replaced.
void Trail::mapTrailFile(const std::filesystem::path& folder) {
  const pid_t pid = ::getpid();
  void* memory = MAP_FAILED;
  const auto fill = [&](int fd) {
    // Blocks are reserved now rather than sized sparsely: on a full disk a write into a sparse
    // mapped page raises SIGBUS in the middle of some plug-in action.
    if (::posix_fallocate(fd, 0, sizeof(Layout)) != 0) return false;
    memory = ::mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return false;
    // A new file of this size reads as zeros: the image needs only its header.
    writeFreshHeader(*static_cast<Layout*>(memory), pid, std::time(nullptr));
    return true;
  };
  const bool placed = makeFileInPlace(folder / trailFileName(pid, ".bin"), 0600, fill);
  if (placed) {
    layout = static_cast<Layout*>(memory);
    mapped = true;
  } else if (memory != MAP_FAILED) {
    ::munmap(memory, sizeof(Layout));
  }
}

ThreadTrail::~ThreadTrail() {
  Trail* trail = g_trail.load();
  if (slot < 0 || trail == nullptr || trail->layout == nullptr) return;
  std::lock_guard<std::mutex> lock(trail->mutex);
  Slot& own = trail->layout->slots[slot];
  // threadNumber and depth go together in one store, so the signal handler never sees a
  // freed slot that still claims a running action.
  const std::uint64_t zero = 0;
  std::memcpy(&own.threadNumber, &zero, sizeof zero);
  own.thread = 0;
}

ThreadTrail& thisThread(Trail& trail) {
  ThreadTrail& thread = t_thread;
  if (thread.number == 0) thread.number = trail.nextThreadNumber.fetch_add(1);
  // A thread that found no free slot looks again only every 256 calls: the search takes the mutex.
  if (thread.slot < 0 && (thread.attempts++ & 0xFF) == 0 && trail.layout != nullptr) {
    std::lock_guard<std::mutex> lock(trail.mutex);
    for (std::uint32_t i = 0; i < kSlotCount; ++i) {
      Slot& slot = trail.layout->slots[i];
      if (slot.threadNumber != 0) continue;
      std::memset(&slot, 0, sizeof slot);
      slot.thread = static_cast<std::uint64_t>(::pthread_self());
      slot.threadNumber = thread.number;
      thread.slot = static_cast<std::int32_t>(i);
      break;
    }
  }
  return thread;
}

void writeSlot(Trail& trail, ThreadTrail& thread) {
  Slot* slot = ownSlot(trail, thread);
  if (slot == nullptr) return;
  if (thread.frames.empty()) {
    slot->depth = 0;
    return;
  }
  const Frame& frame = thread.frames.back();
  setField(slot->pluginId, frame.pluginId);
  setField(slot->text, frame.text);
  setField(slot->action, frame.action);
  if (thread.frames.size() >= 2) {
    const Frame& outer = thread.frames[thread.frames.size() - 2];
    std::snprintf(slot->outer, sizeof slot->outer, "%s %s", outer.pluginId.c_str(),
                  shortAction(outer.action.c_str()));
  } else {
    slot->outer[0] = '\0';
  }
  slot->lastUpdate = std::time(nullptr);
  // Written last: a reader trusts the action fields only while depth is not 0.
  slot->depth = static_cast<std::int32_t>(thread.frames.size());
}

bool enter(std::string_view pluginId, std::string_view text, const char* action) {
  Trail& trail = Trail::get();
  ThreadTrail& thread = thisThread(trail);
  const bool outermost = thread.frames.empty();
  thread.frames.push_back(Frame{std::string(pluginId), std::string(text), action != nullptr ? action : ""});
  Slot* slot = ownSlot(trail, thread);
  if (slot != nullptr) clearFaultMark(*slot);
  try {
    writeSlot(trail, thread);
  } catch (...) {
  }
  if (outermost && slot != nullptr) {
    const Frame& frame = thread.frames.back();
    // The ">> " marks the start of an outermost action; the collection splits the notes there.
    Entry& entry = nextEntry(trail, *slot);
    std::snprintf(entry.text, sizeof entry.text, "t%u >> %s [%s] began", thread.number,
                  frame.pluginId.c_str(), shortAction(frame.action.c_str()));
  }
  return true;
}

void leave() {
  Trail& trail = Trail::get();
  ThreadTrail& thread = thisThread(trail);
  if (!thread.frames.empty()) thread.frames.pop_back();
  if (Slot* slot = ownSlot(trail, thread)) clearFaultMark(*slot);
  writeSlot(trail, thread);
}

void note(const char* name, const char* detail) {
  if (name == nullptr) return;
  Trail& trail = Trail::get();
  ThreadTrail& thread = thisThread(trail);
  Slot* slot = ownSlot(trail, thread);
  if (slot == nullptr) return;
  clearFaultMark(*slot);
  const char* sep = detail != nullptr ? " " : "";
  if (detail == nullptr) detail = "";
  Entry& entry = nextEntry(trail, *slot);
  if (thread.frames.empty()) {
    std::snprintf(entry.text, sizeof entry.text, "t%u (outside actions) %s%s%s", thread.number, name, sep,
                  detail);
  } else {
    const Frame& frame = thread.frames.back();
    std::snprintf(entry.text, sizeof entry.text, "t%u %s [%s] %s%s%s", thread.number, frame.pluginId.c_str(),
                  shortAction(frame.action.c_str()), name, sep, detail);
  }
}

ActionContext currentContext() {
  const ThreadTrail& thread = t_thread;
  if (thread.frames.empty()) return {};
  const Frame& frame = thread.frames.back();
  return {frame.pluginId, frame.text, frame.action};
}

std::string threadName() {
  Trail& trail = Trail::get();
  return threadLabel(thisThread(trail).number);
}

bool crashHandlersInstalled() {
  const Trail& trail = Trail::get();
  return trail.layout != nullptr && trail.layout->handlersInstalled != 0;
}

}  // namespace nuvrel::crashtrail
