#pragma once

// The byte layout of the trail files. Format 3 is what this build writes; formats 2 and 1 were
// written by earlier builds and are only read, so that their crashes are still reported.
// Integers are in the machine's byte order: a trail file is read only on the machine that wrote it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nuvrel::crashtrail {

inline constexpr std::uint32_t kSlotCount = 128;
inline constexpr std::uint32_t kNoteCount = 64;
inline constexpr std::uint32_t kOutsideFaultCount = 4;

struct Entry {
  std::uint64_t seq;  // 0: never written since the slot was taken
  char text[136];
};

struct Slot {
  std::uint32_t threadNumber;  // 0: free
  std::int32_t depth;          // nested plug-in actions; 0: outside
  std::int32_t nextNote;
  std::int32_t signal;
  std::uint64_t thread;
  std::int64_t lastUpdate;
  std::uint64_t faultSeq;
  char pluginId[128];
  char text[384];
  char action[64];
  char outer[192];
  Entry notes[kNoteCount];
};

struct OutsideFault {
  std::uint64_t seq;  // 0: unused
  std::uint64_t thread;
  std::int32_t signal;
  // The bundle whose code faulted, by the number the session's versions file gives it; 0: none or
  // not known. Earlier builds left this zero and never read it.
  std::uint32_t bundle;
};

struct Layout {
  char magic[8];
  std::uint32_t slotCount;
  std::uint32_t noteCount;
  std::int64_t pid;
  std::int64_t startTime;
  std::int32_t closedCleanly;
  std::int32_t handlersInstalled;
  std::int64_t latestFaultTime;
  OutsideFault outsideFaults[kOutsideFaultCount];
  Slot slots[kSlotCount];
};

static_assert(sizeof(Entry) == 144);
static_assert(offsetof(Slot, thread) == 16 && offsetof(Slot, faultSeq) == 32);
static_assert(offsetof(Slot, pluginId) == 40 && offsetof(Slot, text) == 168);
static_assert(offsetof(Slot, action) == 552 && offsetof(Slot, outer) == 616);
static_assert(offsetof(Slot, notes) == 808 && sizeof(Slot) == 10024);
static_assert(sizeof(OutsideFault) == 24);
static_assert(offsetof(Layout, latestFaultTime) == 40 && offsetof(Layout, outsideFaults) == 48);
static_assert(offsetof(Layout, slots) == 144 && sizeof(Layout) == 1283216);

inline constexpr char kMagic3[8] = {'Z', 'E', 'L', 'V', 'T', 'R', 'L', '3'};
inline constexpr char kMagic2[8] = {'Z', 'E', 'L', 'V', 'T', 'R', 'L', '2'};
inline constexpr char kMagic1[8] = {'Z', 'E', 'L', 'V', 'T', 'R', 'L', '1'};

// Format 2: one fault slot in the header instead of a mark on each slot.
struct SlotV2 {
  std::uint32_t threadNumber;
  std::int32_t depth;
  std::int32_t nextNote;
  std::int32_t unused;
  std::uint64_t thread;
  std::int64_t lastUpdate;
  char pluginId[128];
  char text[384];
  char action[64];
  char outer[192];
  Entry notes[kNoteCount];
};

struct LayoutV2 {
  char magic[8];
  std::uint32_t slotCount;
  std::uint32_t noteCount;
  std::int64_t pid;
  std::int64_t startTime;
  std::uint32_t faultSlot;  // kSlotCount or more: no fault inside an action
  std::int32_t faultSignal;
  std::int64_t latestFaultTime;
  std::int32_t closedCleanly;
  std::int32_t unused;
  SlotV2 slots[kSlotCount];
};

static_assert(offsetof(SlotV2, pluginId) == 32 && offsetof(SlotV2, notes) == 800 && sizeof(SlotV2) == 10016);
static_assert(offsetof(LayoutV2, closedCleanly) == 48 && offsetof(LayoutV2, slots) == 56);
static_assert(sizeof(LayoutV2) == 1282104);

// Format 1: one record for the whole process, notes without sequence numbers.
struct LayoutV1 {
  char magic[8];
  std::int32_t inAction;
  std::int32_t nextNote;
  std::int64_t pid;
  std::int64_t lastUpdate;
  char pluginId[160];
  char text[512];
  char action[64];
  char notes[256][120];
};

static_assert(offsetof(LayoutV1, pluginId) == 32 && offsetof(LayoutV1, notes) == 768);
static_assert(sizeof(LayoutV1) == 31488);

// A text field holds at most its size minus one bytes and a NUL; longer texts are cut byte for byte.
template <std::size_t N>
void setField(char (&field)[N], std::string_view text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Readers stop at the first NUL or at the field's end, so a field without terminator still reads.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// An action name without its OpenFX prefix: "OfxImageEffectActionRender" gives "Render".
const char* shortAction(const char* action);

// Writes the header of a fresh format-3 image into zeroed memory.
void writeFreshHeader(Layout& layout, std::int64_t pid, std::int64_t startTime);

}  // namespace nuvrel::crashtrail
